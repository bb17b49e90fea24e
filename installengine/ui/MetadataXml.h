#pragma once
// What the product metadata's readers share: the ways of reading a value
// out of a description file, and their log line.

#include <string>
#include <utility>
#include <vector>

#include "installengine/log/EngineLog.h"
#include "utility/XMLParser1.h"

// Every line of the product metadata carries the component "ESDProductData".
#define ESDLOG(level, ...) \
  installengine::engineLog(level, installengine::metadata::kComponent, "", __VA_ARGS__)

namespace installengine::metadata {

inline constexpr const char* kComponent = "ESDProductData";


// The text of the first node the query selects; `fallback` when none.
inline std::string stringValue(KIVAUtils::XMLParser1& doc, const std::string& query,
                               const std::string& fallback = std::string()) {
  std::string value = fallback;
  doc.stringValueForXQuery(query, value);
  return value;
}

// The XML of the selected element's first child that is no comment, with
// its escapes kept; empty when the element is missing or empty.
inline std::string innerXml(KIVAUtils::XMLParser1& doc, const std::string& query) {
  std::string value;
  if (KIVAUtils::ZDNode node = doc.getNodeForXQuery(query)) doc.getNodeXMLString(node, value);
  return value;
}

// The element children of `node`, in document order (text between them left out).
inline std::vector<KIVAUtils::ZDNode> elementChildren(KIVAUtils::XMLParser1& doc,
                                                      KIVAUtils::ZDNode node) {
  std::vector<KIVAUtils::ZDNode> elements;
  int count = 0;
  KIVAUtils::ZDNodeList list = doc.getChildrenNodeList(node, &count);
  for (int i = 0; i < count; ++i) {
    KIVAUtils::ZDNode child = doc.getNodeAtIndexFromNodeList(list, i);
    // Only elements (and attributes, which are no children) give a map entry.
    if (!doc.getMapOfNode(child).empty()) elements.push_back(child);
  }
  return elements;
}

// The element's tag, or empty.
inline std::string tagOf(KIVAUtils::XMLParser1& doc, KIVAUtils::ZDNode node) {
  std::string tag;
  doc.getNodeTag(node, tag);
  return tag;
}

}  // namespace installengine::metadata
