// XMLParser2 documents and XPath queries from outside: the input's first
// line is a query, the rest a document. The query runs from the document and
// from its root, the tree is walked and written out, and edited.
#include <cstdint>
#include <string>
#include <vector>

#include "utility/XMLParser2.h"

using KIVAUtils::XMLParser2;
using KIVAUtils::ZDNode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\n');
  const std::string query = input.substr(0, cut);
  const std::string document = cut == std::string::npos ? input : input.substr(cut + 1);
  XMLParser2 xml;
  xml.initWithXMLString(document);
  ZDNode root = nullptr;
  xml.getRootNode(root);
  for (const ZDNode& context : {ZDNode(nullptr), root}) {
    std::string value;
    std::vector<std::string> values;
    int count = 0;
    xml.nodeExistsXQuery(query, context);
    xml.stringValueForXQuery(query, value, context);
    xml.stringValueListForXQuery(query, values, &count, context);
    const std::vector<ZDNode> nodes = xml.getNodeListForXQuery(query, &count, context);
    xml.getNodeValueAtIndexFromNodeList(nodes, 0, value);
    xml.getNodeAtIndexFromNodeList(nodes, count);
    if (ZDNode node = xml.getNodeForXQuery(query, context)) {
      std::string text;
      xml.getNodeTag(node, text);
      xml.getXMLStringOfNode(node, text);
      xml.getNodeXMLString(node, text);
      xml.getNodeFirstChildString(node, text);
      xml.getMapFromNode(node);
      xml.getMapOfNode(node);
      xml.getAttrsMapOfNode(node);
      int children = 0;
      xml.getChildrenNodeList(node, &children);
    }
  }
  if (root) {
    xml.addChildToNode("added", "value", root);
    xml.addAttributeToNode(root, "attribute", "a\"b<c");
    // A copy of what the query selects (never the root's own ancestor).
    ZDNode copy = xml.getNodeForXQuery(query);
    if (copy && copy != root) xml.addChildToNode(copy, root);
  }
  xml.setValueForXQuery(query, "set");
  std::string out;
  xml.getXMLString(out);
  XMLParser2 again;
  again.initWithXMLString(out);
  return 0;
}
