#pragma once
// An XML document over the system's DOM parser (libxml2): loaded once from a
// file or a text, queried with XPath location paths, walked through opaque
// node handles, extended and written out. Handles belong to the parser and
// stay valid until it is destroyed; callers never free them.
//
// External entities, DTDs and the network are never loaded: documents come
// from files and from servers we do not control.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KIVAUtils {

typedef void* ZDNode;
typedef void* ZDNodeList;

class XMLParser1 {
 public:
  XMLParser1();
  explicit XMLParser1(void* logger);
  ~XMLParser1();
  XMLParser1(const XMLParser1&) = delete;
  XMLParser1& operator=(const XMLParser1&) = delete;

  void setLogger(void* logger);
  bool isInitialized() const;
  bool isInvalidAccess();

  bool initWithXMLPath(const std::string& path);
  bool initWithXMLString(const std::string& text);

  bool nodeExistsXQuery(const std::string& query);
  bool stringValueForXQuery(const std::string& query, std::string& value);
  bool stringValueListForXQuery(const std::string& query, std::vector<std::string>& values,
                                int* count);
  ZDNode getNodeForXQuery(const std::string& query);
  ZDNodeList getNodeListForXQuery(const std::string& query, int* count);

  ZDNode getNodeAtIndexFromNodeList(ZDNodeList list, int32_t index);
  bool getNodeValueAtIndexFromNodeList(ZDNodeList list, int32_t index, std::string& value);
  ZDNodeList getChildrenNodeList(ZDNode node, int* count);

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
  bool addChildToNode(const std::string& name, const std::string& value, ZDNode parent);
  bool addChildToNode(const std::string& name, const std::string& value, ZDNode parent,
                      ZDNode& child);
  bool addChildToNode(ZDNode newNode, ZDNode parent);
  bool addAttributeToNode(ZDNode node, const std::string& name, const std::string& value);
  bool addMapToNode(ZDNode node, const std::map<std::string, std::string>& map);
  bool setValueForXQuery(const std::string& query, const std::string& value);
  bool deleteNode(ZDNode node);

  bool getXMLString(std::string& xml);
  bool writeXMLToFilePathInUTF8(const std::string& path, bool allowLinks);

 private:
  struct Retained;
  enum class QueryStatus { kOk, kError };

  void log(int32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Evaluates `query` on the document; `nodes` receives the items of a node
  // set in document order. On an error `error` holds the engine's text.
  QueryStatus evaluate(const std::string& query, std::vector<void*>& nodes, std::string& error);
  bool serialise(std::string& out);
  // Keeps a node that left the document alive until the parser goes, so that
  // a stale handle never points into freed memory.
  void retire(void* node);

  void* logger_ = nullptr;
  std::unique_ptr<Retained> retained_;
  void* document_ = nullptr;
};

}  // namespace KIVAUtils
