#pragma once
// The XML document interface of XMLParser1 over pugixml, with XPath 1.0
// queries that may start from a context node. A node's text here is its
// first text child's value, not all text below it. The class never logs.
//
// Node handles point at pugixml's nodes; they stay valid until the node is
// removed, the document is loaded again or the parser is destroyed.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pugi {
class xml_document;
}

namespace KIVAUtils {

typedef void* ZDNode;

class XMLParser2 {
 public:
  XMLParser2();
  explicit XMLParser2(void* logger);
  ~XMLParser2();
  XMLParser2(const XMLParser2&) = delete;
  XMLParser2& operator=(const XMLParser2&) = delete;

  void setLogger(void*) {}
  bool isInitialized() const { return true; }

  // A failed load leaves the document empty.
  bool initWithXMLPath(const std::string& path);
  bool initWithXMLString(const std::string& text);

  // A null context evaluates on the whole document. A query that is not
  // valid XPath, or does not select nodes, gives false, null or nothing.
  bool nodeExistsXQuery(const std::string& query, const ZDNode& context = nullptr);
  ZDNode getNodeForXQuery(const std::string& query, const ZDNode& context = nullptr);
  bool stringValueForXQuery(const std::string& query, std::string& value,
                            const ZDNode& context = nullptr);
  bool stringValueListForXQuery(const std::string& query, std::vector<std::string>& values,
                                int* count, const ZDNode& context = nullptr);
  std::vector<ZDNode> getNodeListForXQuery(const std::string& query, int* count,
                                           const ZDNode& context = nullptr);

  ZDNode getNodeAtIndexFromNodeList(const std::vector<ZDNode>& list, int32_t index);
  bool getNodeValueAtIndexFromNodeList(const std::vector<ZDNode>& list, int32_t index,
                                       std::string& value);
  std::vector<ZDNode> getChildrenNodeList(ZDNode node, int* count);

  bool getRootNode(ZDNode& root);
  bool getNodeTag(ZDNode node, std::string& tag);
  bool getXMLStringOfNode(ZDNode node, std::string& xml);
  bool getNodeXMLString(ZDNode node, std::string& xml);
  bool getNodeFirstChildString(ZDNode node, std::string& xml);
  std::map<std::string, std::string> getMapFromNode(ZDNode node);
  std::map<std::string, std::string> getMapOfNode(ZDNode node);
  std::map<std::string, std::string> getAttrsMapOfNode(ZDNode node);

  bool createNodeWithNameAndValue(const std::string& name, const std::string& value,
                                  ZDNode& node);
  bool addChildToNode(const std::string& name, const std::string& value, ZDNode parent,
                      ZDNode& child);
  bool addChildToNode(const std::string& name, const std::string& value, ZDNode parent);
  // Appends a deep copy of `node` and hands back the copy's handle in `node`.
  bool addChildToNode(ZDNode& node, ZDNode parent);
  bool addAttributeToNode(ZDNode node, const std::string& name, const std::string& value);
  bool addMapToNode(ZDNode node, const std::map<std::string, std::string>& map);
  bool setValueForXQuery(const std::string& query, const std::string& value);
  bool deleteNode(ZDNode node);

  bool getXMLString(std::string& xml);
  // Tab-indented UTF-8, written to a temporary file that then takes the
  // path's place.
  bool writeXMLToFilePathInUTF8(const std::string& path, bool allowLinks);

 private:
  std::unique_ptr<pugi::xml_document> document_;
  std::unique_ptr<pugi::xml_document> scratch_;
};

}  // namespace KIVAUtils
