/*
 * Wraps one libxml2 document: parses it, answers XPath queries, edits nodes and writes the tree
 * back as UTF-8. The handles given out are raw node pointers, and node lists are vectors of them.
 * Both stay valid until the parser object is destroyed, because nodes taken out of the tree are
 * unlinked and recorded in Retained instead of being freed. One of the two init methods has to
 * succeed before queries work; a failed one leaves the object empty, so it can be tried again.
 * Queries go through evaluate, and edits that attach a child go through appendChild.
 */
#include "utility/XMLParser1.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/fileio/FileIO.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"

namespace KIVAUtils {
namespace {

const char kComponent[] = "XMLParser";

// No document we read may pull in other files or reach the network. libxml2
// 2.9 has no per-parse resource hook, so the refusal is process-wide; nothing
// in this system needs external entities.
xmlParserInputPtr refuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) {
  return nullptr;
}

// Both constructors and parse call this, so the loader is in place before a document is read.
// call_once keeps two threads from initialising libxml2 together.
void initLibxml() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(refuseExternalEntity);
  });
}

std::string trimmed(const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string toString(const xmlChar* text) {
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

const xmlChar* X(const std::string& text) { return reinterpret_cast<const xmlChar*>(text.c_str()); }

xmlNodePtr asNode(void* handle) { return static_cast<xmlNodePtr>(handle); }

// These kinds hold their text in the node itself and not in children, which is why
// setValueForXQuery can change them in place.
bool isTextLike(xmlNodePtr node) {
  switch (node->type) {
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
      return true;
    default:
      return false;
  }
}

// Whitespace-only text between elements carries no data and would defeat the
// writer's indentation.
void dropBlankText(xmlNodePtr parent) {
  // A first pass looks for element children, since blanks count as data without them: a lone space
  // inside an element is kept, but spaces around a child element go.
  bool hasElement = false;
  for (xmlNodePtr c = parent->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) hasElement = true;
  for (xmlNodePtr c = parent->children; c;) {
    // Read now, because c may be freed below.
    xmlNodePtr next = c->next;
    if (c->type == XML_ELEMENT_NODE) {
      dropBlankText(c);
    } else if (hasElement && c->type == XML_TEXT_NODE && xmlIsBlankNode(c)) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    }
    c = next;
  }
}

xmlDocPtr parse(const std::string& data, const char* url, std::string& error) {
  initLibxml();
  // xmlCtxtReadMemory takes the length as an int, so more than 2147483647 bytes would not fit the
  // cast below.
  if (data.size() > static_cast<size_t>(INT_MAX)) {
    error = "document too large";
    return nullptr;
  }
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) {
    error = "out of memory";
    return nullptr;
  }
  // Entities declared inside the document are expanded; external ones fail
  // to load (see refuseExternalEntity) and the external subset is not read.
  const int options = XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NODICT |
                      XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, data.data(), static_cast<int>(data.size()), url,
                                    nullptr, options);
  // The last error belongs to the context, so its text is copied before the context is freed. The
  // fixed text covers a failure that left no message.
  if (!doc || !ctxt->wellFormed) {
    xmlErrorPtr e = xmlCtxtGetLastError(ctxt);
    error = trimmed(e && e->message ? e->message : "the text is not well-formed XML");
    if (doc) xmlFreeDoc(doc);
    doc = nullptr;
  }
  xmlFreeParserCtxt(ctxt);
  // Has to happen before handles are given out, because it frees nodes. The cast works because
  // xmlDoc and xmlNode begin with the same fields, children among them.
  if (doc) dropBlankText(reinterpret_cast<xmlNodePtr>(doc));
  return doc;
}

// data is the error string that evaluate puts in userData. A later report overwrites an earlier
// one, so the last message is kept.
void captureXPathError(void* data, xmlErrorPtr error) {
  if (data && error) *static_cast<std::string*>(data) = trimmed(error->message);
}

// Appends without libxml2's merging of adjacent text nodes, which would free
// a node whose handle the caller still holds.
void appendChild(xmlNodePtr parent, xmlNodePtr child) {
  // The child must already be unlinked: its sibling links are overwritten here and its old
  // neighbours are not mended. xmlSetTreeDoc moves the whole subtree, so a node made without a
  // document takes on the parent's.
  if (child->doc != parent->doc) xmlSetTreeDoc(child, parent->doc);
  child->parent = parent;
  child->next = nullptr;
  child->prev = parent->last;
  if (parent->last)
    parent->last->next = child;
  else
    parent->children = child;
  parent->last = child;
}

// Climbs from node to the top. addChildToNode uses it to keep a node from being put below itself,
// which would turn the parent links into a loop.
bool isAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node) {
  for (xmlNodePtr n = node; n; n = n->parent)
    if (n == candidate) return true;
  return false;
}

// Compact XML text of one node; an attribute as name="value".
std::string dumpNode(xmlNodePtr node) {
  xmlBufferPtr buffer = xmlBufferCreate();
  if (!buffer) return std::string();
  xmlNodeDump(buffer, node->doc, node, 0, 0);
  std::string text = toString(xmlBufferContent(buffer));
  xmlBufferFree(buffer);
  // libxml2 writes an attribute with the space that separates it from what comes before; that
  // space is cut here.
  if (node->type == XML_ATTRIBUTE_NODE && !text.empty() && text[0] == ' ') text.erase(0, 1);
  return text;
}

// Joins the text of the whole subtree: an element holding x and then a child holding y gives xy.
// On failure value is left alone.
bool stringValue(xmlNodePtr node, std::string& value) {
  xmlChar* content = xmlNodeGetContent(node);
  if (!content) return false;
  value = toString(content);
  xmlFree(content);
  return true;
}

}  // namespace

// Owns what the handles point to until the parser is destroyed. Lists sit behind unique_ptr so
// that their addresses, which callers hold, stay the same when the outer vector grows.
struct XMLParser1::Retained {
  std::vector<xmlDocPtr> documents;
  std::vector<std::unique_ptr<std::vector<void*>>> lists;
  // Created nodes and nodes taken out of the document.
  std::vector<xmlNodePtr> detached;
  std::unordered_set<xmlNodePtr> detachedSet;

  ~Retained() {
    // Only trees that are still on their own are freed here; a detached node
    // that went back into a tree is freed with that tree. Every parent is read
    // before anything is freed.
    std::vector<xmlNodePtr> roots;
    // If A was deleted, and B was then deleted and put under A, both are listed but A alone has no
    // parent; freeing A frees B with it.
    for (xmlNodePtr n : detached)
      if (!n->parent) roots.push_back(n);
    // xmlFreeNode looks at the node's document, so loose trees have to go before the documents.
    for (xmlNodePtr n : roots) xmlFreeNode(n);
    for (xmlDocPtr d : documents) xmlFreeDoc(d);
  }
};

XMLParser1::XMLParser1() : retained_(new Retained) { initLibxml(); }

XMLParser1::XMLParser1(void* logger) : logger_(logger), retained_(new Retained) { initLibxml(); }

XMLParser1::~XMLParser1() = default;

void XMLParser1::setLogger(void* logger) { logger_ = logger; }

void XMLParser1::log(int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  UtilLogV(logger_, level, kComponent, format, args);
  va_end(args);
}

bool XMLParser1::isInitialized() const { return document_ != nullptr; }

// Query methods put this first in their conditions, so evaluate is not reached without a document.
bool XMLParser1::isInvalidAccess() {
  if (document_) return false;
  log(20, "XML Not initialized");
  return true;
}

void XMLParser1::retire(void* handle) {
  xmlNodePtr node = asNode(handle);
  // The set keeps a node that is deleted, put back and deleted again from being listed twice,
  // which would free it twice at the end.
  if (retained_->detachedSet.insert(node).second) retained_->detached.push_back(node);
}

bool XMLParser1::initWithXMLPath(const std::string& path) {
  if (document_) {
    log(40, "Error Description : XML is already initialized, trying to initilize again.");
    return false;
  }
  std::string data;
  if (!lumora::platform::fileio::readDocument(path, data)) {
    // Saved before logging, which may change errno.
    const int err = errno;
    log(40, "ERROR invalid xml file path. Could not read data from path %s", path.c_str());
    log(40, "Error Description %s", lumora::platform::fileio::describeReadFailure(err).c_str());
    return false;
  }
  std::string error;
  xmlDocPtr doc = parse(data, path.c_str(), error);
  if (!doc) {
    log(40, "Error in initWithXMLPath %s", path.c_str());
    log(40, "Error Description %s", error.c_str());
    return false;
  }
  // retained_ owns the document; document_ just points to it and doubles as the mark that the
  // parser is initialised.
  retained_->documents.push_back(doc);
  document_ = doc;
  return true;
}

bool XMLParser1::initWithXMLString(const std::string& text) {
  if (document_) {
    log(40, "Error Description : XML is already initialized, tring to initilize again.");
    return false;
  }
  std::string error;
  xmlDocPtr doc = parse(text, nullptr, error);
  if (!doc) {
    log(20, "Error in initWithXMLString, error description - %s", error.c_str());
    return false;
  }
  retained_->documents.push_back(doc);
  document_ = doc;
  return true;
}

// An expression that yields a number, string or boolean, such as count(//a), succeeds with no
// nodes. No namespace prefixes are registered, so //n:item is an error, and //item does not match
// elements in a default namespace.
XMLParser1::QueryStatus XMLParser1::evaluate(const std::string& query, std::vector<void*>& nodes,
                                             std::string& error) {
  nodes.clear();
  auto* doc = static_cast<xmlDocPtr>(document_);
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  if (!ctx) {
    error = "out of memory";
    return QueryStatus::kError;
  }
  ctx->error = captureXPathError;
  ctx->userData = &error;
  xmlXPathObjectPtr result = xmlXPathEval(X(query), ctx);
  QueryStatus status = QueryStatus::kOk;
  if (!result) {
    if (error.empty()) error = "invalid expression";
    status = QueryStatus::kError;
  } else if (result->type == XPATH_NODESET && result->nodesetval) {
    for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
      xmlNodePtr n = result->nodesetval->nodeTab[i];
      // Namespace items are copies owned by the result; they cannot be handles.
      if (n && n->type != XML_NAMESPACE_DECL) nodes.push_back(n);
    }
  }
  // Frees the result's own array and not the document's nodes, so the pointers collected above
  // stay good.
  if (result) xmlXPathFreeObject(result);
  xmlXPathFreeContext(ctx);
  return status;
}

bool XMLParser1::nodeExistsXQuery(const std::string& query) {
  std::vector<void*> nodes;
  std::string error;
  if (isInvalidAccess() || evaluate(query, nodes, error) != QueryStatus::kOk || nodes.empty()) {
    log(20, "Node count < 0 in nodeExistsXQuery for query - %s", query.c_str());
    return false;
  }
  return true;
}

bool XMLParser1::stringValueForXQuery(const std::string& query, std::string& value) {
  std::vector<void*> nodes;
  std::string error;
  if (isInvalidAccess() || evaluate(query, nodes, error) != QueryStatus::kOk || nodes.empty()) {
    log(20, "Node count < 0 in stringValueForXQuery for query - %s", query.c_str());
    return false;
  }
  std::string text;
  if (!stringValue(asNode(nodes[0]), text)) {
    log(20, "Error is accessing property value in stringValueForXQuery for query - %s",
        query.c_str());
    return false;
  }
  value = text;
  return true;
}

bool XMLParser1::stringValueListForXQuery(const std::string& query,
                                          std::vector<std::string>& values, int* count) {
  if (count) *count = 0;
  std::vector<void*> nodes;
  // Logged when isInvalidAccess ends the condition before evaluate has run.
  std::string error = "XML Not initialized";
  if (isInvalidAccess() || evaluate(query, nodes, error) != QueryStatus::kOk) {
    log(40, "Error in stringValueListForXQuery for query - %s - err( %s )", query.c_str(),
        error.c_str());
    return false;
  }
  int added = 0;
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::string text;
    if (!stringValue(asNode(nodes[i]), text)) {
      log(40, "stringValueListForXQuery - %s - NULL at %d", query.c_str(), static_cast<int>(i));
      continue;
    }
    // Adds to what the caller already has: with 2 values present and 3 found, values ends up with
    // 5 and count is 3. No match is still a success here, unlike in stringValueForXQuery.
    values.push_back(text);
    ++added;
  }
  if (count) *count = added;
  return true;
}

ZDNode XMLParser1::getNodeForXQuery(const std::string& query) {
  std::vector<void*> nodes;
  std::string error;
  if (isInvalidAccess() || evaluate(query, nodes, error) != QueryStatus::kOk || nodes.empty()) {
    log(20, "Node count < 0 in getNodeForXQuery for query - %s", query.c_str());
    return nullptr;
  }
  return nodes[0];
}

// No match gives null and a count of 0. The list is a snapshot: later edits do not alter it, and
// nodes deleted since can still be read through it.
ZDNodeList XMLParser1::getNodeListForXQuery(const std::string& query, int* count) {
  if (count) *count = 0;
  std::vector<void*> nodes;
  std::string error = "XML Not initialized";
  if (isInvalidAccess() || evaluate(query, nodes, error) != QueryStatus::kOk) {
    log(20, "Node Not found in getNodeListForXQuery for query - %s - err( %s )", query.c_str(),
        error.c_str());
    return nullptr;
  }
  if (nodes.empty()) return nullptr;
  // Taken before the move below empties nodes.
  if (count) *count = static_cast<int>(nodes.size());
  retained_->lists.emplace_back(new std::vector<void*>(std::move(nodes)));
  return retained_->lists.back().get();
}

ZDNode XMLParser1::getNodeAtIndexFromNodeList(ZDNodeList list, int32_t index) {
  if (isInvalidAccess()) {
    log(20, "Error in getNodeAtIndexFromNodeList");
    return nullptr;
  }
  if (!list) {
    log(20, "Error in getNodeAtIndexFromNodeList, ZDNodeList is NULL");
    return nullptr;
  }
  // list must come from getNodeListForXQuery or getChildrenNodeList, as its type cannot be checked
  // through the pointer.
  auto* nodes = static_cast<std::vector<void*>*>(list);
  if (index < 0 || static_cast<size_t>(index) >= nodes->size()) {
    log(20, "Error in getNodeAtIndexFromNodeList, invalid index - %d ", index);
    return nullptr;
  }
  return (*nodes)[static_cast<size_t>(index)];
}

bool XMLParser1::getNodeValueAtIndexFromNodeList(ZDNodeList list, int32_t index,
                                                 std::string& value) {
  ZDNode node = getNodeAtIndexFromNodeList(list, index);
  if (!node) return false;
  std::string text;
  // Success means that the index was good; a node without content leaves value as it was.
  if (stringValue(asNode(node), text)) value = text;
  return true;
}

ZDNodeList XMLParser1::getChildrenNodeList(ZDNode node, int* count) {
  if (!count) return nullptr;
  *count = 0;
  if (!node) return nullptr;
  // A node without children gives an empty list, where a query without matches gives null.
  auto nodes = std::make_unique<std::vector<void*>>();
  xmlNodePtr n = asNode(node);
  // A namespace record is laid out differently from xmlNode, so its children must not be read.
  if (n->type != XML_NAMESPACE_DECL)
    for (xmlNodePtr c = n->children; c; c = c->next)
      if (c->type != XML_COMMENT_NODE) nodes->push_back(c);
  *count = static_cast<int>(nodes->size());
  retained_->lists.push_back(std::move(nodes));
  return retained_->lists.back().get();
}

bool XMLParser1::getRootNode(ZDNode& root) {
  if (!document_) {
    log(20, "Error in getRootNode");
    return false;
  }
  // Null once the root element has been deleted; the call still returns true because a document is
  // loaded.
  root = xmlDocGetRootElement(static_cast<xmlDocPtr>(document_));
  return true;
}

bool XMLParser1::getNodeTag(ZDNode node, std::string& tag) {
  if (isInvalidAccess()) {
    log(20, "Error in getNodeTag");
    return false;
  }
  if (!node) {
    log(20, "Error in getNodeTag, node is null");
    return false;
  }
  // The local name without its prefix: n:item gives item. A text node gives the word text.
  tag = toString(asNode(node)->name);
  return true;
}

bool XMLParser1::getXMLStringOfNode(ZDNode node, std::string& xml) {
  if (isInvalidAccess()) {
    log(20, "Error invalid access in getNodeXMLStringOfNode");
    return false;
  }
  if (!node) {
    log(20, "Error in getNodeXMLString, node is null");
    return false;
  }
  // The three XML text methods differ in what they pick. For an element holding a comment and then
  // b, this one returns the whole element, getNodeXMLString returns b, and getNodeFirstChildString
  // returns the comment.
  xml = dumpNode(asNode(node));
  return true;
}

bool XMLParser1::getNodeXMLString(ZDNode node, std::string& xml) {
  if (isInvalidAccess()) {
    log(20, "Error in getNodeXMLString");
    return false;
  }
  if (!node) {
    log(20, "Error in getNodeXMLString, node is null");
    return false;
  }
  xmlNodePtr first = asNode(node)->children;
  if (!first) {
    log(20, "Error in getNodeXMLString, current node is null");
    return false;
  }
  while (first && first->type == XML_COMMENT_NODE) first = first->next;
  // The children were comments alone, which fails without a log entry.
  if (!first) return false;
  xml = dumpNode(first);
  return true;
}

bool XMLParser1::getNodeFirstChildString(ZDNode node, std::string& xml) {
  if (isInvalidAccess()) {
    log(20, "Error in getNodeFirstChildString");
    return false;
  }
  if (!node) {
    log(20, "Error in getNodeFirstChildString, node is null!");
    return false;
  }
  xmlNodePtr first = asNode(node)->children;
  if (!first) {
    log(20, "Error in getNodeFirstChildString, curNode is null!");
    return false;
  }
  xml = dumpNode(first);
  return true;
}

std::map<std::string, std::string> XMLParser1::getMapFromNode(ZDNode node) {
  std::map<std::string, std::string> map;
  if (isInvalidAccess()) {
    log(20, "Error in getMapFromNode");
    return map;
  }
  if (!node) {
    log(20, "getMapFromNode ... node is null");
    return map;
  }
  // Only element children name an entry; text and comments between them do not.
  for (xmlNodePtr c = asNode(node)->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    std::string value;
    stringValue(c, value);
    // emplace keeps the first of equal names: a child k with 1 followed by a child k with 2 gives
    // 1. Nested elements are flattened to their joined text.
    map.emplace(toString(c->name), value);
  }
  return map;
}

std::map<std::string, std::string> XMLParser1::getMapOfNode(ZDNode node) {
  std::map<std::string, std::string> map;
  if (isInvalidAccess()) {
    log(20, "Error in getMapOfNode");
    return map;
  }
  if (!node) {
    log(20, "Error in getMapOfNode, node is null");
    return map;
  }
  xmlNodePtr n = asNode(node);
  // Elements and attributes have a name of their own to serve as the key; other kinds give an
  // empty map.
  if (n->type != XML_ELEMENT_NODE && n->type != XML_ATTRIBUTE_NODE) return map;
  std::string value;
  stringValue(n, value);
  map.emplace(toString(n->name), value);
  return map;
}

std::map<std::string, std::string> XMLParser1::getAttrsMapOfNode(ZDNode node) {
  std::map<std::string, std::string> map;
  if (isInvalidAccess()) {
    log(20, "Error in getAttrsMapOfNode");
    return map;
  }
  if (!node) {
    log(20, "Error in getAttrsMapOfNode, node is null");
    return map;
  }
  xmlNodePtr n = asNode(node);
  if (n->type != XML_ELEMENT_NODE) return map;
  for (xmlAttrPtr a = n->properties; a; a = a->next) {
    std::string value;
    stringValue(reinterpret_cast<xmlNodePtr>(a), value);
    // Keyed by local name, so id and n:id share a key and the one met first stays. libxml2 keeps
    // namespace declarations apart from the attributes, so they do not appear.
    map.emplace(toString(a->name), value);
  }
  return map;
}

bool XMLParser1::createNodeWithNameAndValue(const std::string& name, const std::string& value,
                                            ZDNode& node) {
  auto* doc = static_cast<xmlDocPtr>(document_);
  // The value is not passed here because libxml2 would read entity references in it. The text node
  // below takes it literally, so a&b is stored as typed and escaped when written. Without a
  // document the node is still made, and appendChild later gives it the parent's.
  xmlNodePtr element = name.empty() ? nullptr : xmlNewDocNode(doc, nullptr, X(name), nullptr);
  xmlNodePtr text = element ? xmlNewDocText(doc, X(value)) : nullptr;
  if (!text) {
    if (element) xmlFreeNode(element);
    log(20, "Error in createNodeWithNameAndValue, XML Not initialized.");
    return false;
  }
  appendChild(element, text);
  // From here on the parser owns the element, even if the caller does not attach it.
  retire(element);
  node = element;
  return true;
}

bool XMLParser1::addChildToNode(const std::string& name, const std::string& value,
                                ZDNode parent) {
  ZDNode child = nullptr;
  return addChildToNode(name, value, parent, child);
}

bool XMLParser1::addChildToNode(const std::string& name, const std::string& value, ZDNode parent,
                                ZDNode& child) {
  if (!parent || asNode(parent)->type != XML_ELEMENT_NODE) {
    log(20, "Error in createNodeWithNameAndValue, node is null!");
    return false;
  }
  ZDNode created = nullptr;
  if (!createNodeWithNameAndValue(name, value, created)) {
    log(20, "createNodeWithNameAndValue fails inside addChildToNode!");
    return false;
  }
  // The new node stays on the detached list, but once it has a parent the destructor leaves it to
  // the tree.
  appendChild(asNode(parent), asNode(created));
  child = created;
  return true;
}

bool XMLParser1::addChildToNode(ZDNode newNode, ZDNode parent) {
  xmlNodePtr node = asNode(newNode);
  xmlNodePtr target = asNode(parent);
  // Attributes, documents and a node's own subtree cannot take the new place.
  if (!node || !target || target->type != XML_ELEMENT_NODE ||
      (node->type != XML_ELEMENT_NODE && !isTextLike(node)) || isAncestorOrSelf(node, target)) {
    log(20, "Error in addChildToNode, newNode or node is null!");
    return false;
  }
  // Comes first because appendChild overwrites the links without mending the old neighbours. The
  // call therefore moves a node and does not copy it.
  if (node->parent) xmlUnlinkNode(node);
  retire(node);
  appendChild(target, node);
  return true;
}

bool XMLParser1::addAttributeToNode(ZDNode node, const std::string& name,
                                    const std::string& value) {
  if (!node) {
    log(20, "Error in addAttributeToNode, node is null!");
    return false;
  }
  xmlNodePtr n = asNode(node);
  if (n->type != XML_ELEMENT_NODE || name.empty()) return false;
  // An existing attribute keeps its value and counts as success: an id of 1 stays 1 when 2 is
  // added. setValueForXQuery with a query for the attribute changes it.
  if (xmlHasProp(n, X(name))) return true;
  return xmlNewProp(n, X(name), X(value)) != nullptr;
}

bool XMLParser1::addMapToNode(ZDNode node, const std::map<std::string, std::string>& map) {
  bool result = false;
  // Children are appended in key order, the map's own. An empty map adds nothing and returns
  // false.
  for (const auto& entry : map) result = addChildToNode(entry.first, entry.second, node);
  return result;
}

bool XMLParser1::setValueForXQuery(const std::string& query, const std::string& value) {
  if (!document_) {
    log(40, "setValueForXQuery...XMLParser not initialized");
    return false;
  }
  if (query.empty()) {
    log(40, "setValueForXQuery...invalid arguments");
    return false;
  }
  xmlNodePtr node = asNode(getNodeForXQuery(query));
  if (!node || (node->type != XML_ELEMENT_NODE && node->type != XML_ATTRIBUTE_NODE &&
                !isTextLike(node))) {
    log(40, "setValueForXQuery...no node for XQuery");
    return false;
  }
  if (isTextLike(node)) {
    xmlNodeSetContent(node, X(value));
    return true;
  }
  // Made before the old children go, so running out of memory leaves the node unchanged.
  xmlNodePtr text = xmlNewDocText(node->doc, X(value));
  if (!text) return false;
  // Child elements go as well as text. They are retired and not freed, as the caller may hold
  // handles to them; xmlUnlinkNode moves node->children on, which ends the loop.
  while (xmlNodePtr c = node->children) {
    xmlUnlinkNode(c);
    retire(c);
  }
  appendChild(node, text);
  return true;
}

bool XMLParser1::deleteNode(ZDNode node) {
  if (!node) {
    log(20, "Error in deleteNode, node is null!");
    return false;
  }
  xmlNodePtr n = asNode(node);
  if (n->type == XML_DOCUMENT_NODE || n->type == XML_HTML_DOCUMENT_NODE) return false;
  // The node leaves the tree but stays usable, so addChildToNode can put it back. A second delete
  // changes nothing: there is no parent left, and retire ignores a node it has listed.
  if (n->parent) xmlUnlinkNode(n);
  retire(n);
  return true;
}

bool XMLParser1::serialise(std::string& out) {
  xmlChar* buffer = nullptr;
  int size = 0;
  // Written as UTF-8 whatever the document declared; the declaration says so.
  xmlDocDumpFormatMemoryEnc(static_cast<xmlDocPtr>(document_), &buffer, &size, "UTF-8", 1);
  if (!buffer) return false;
  // Copied by size, after which the buffer goes back through xmlFree. The 1 passed above asks for
  // indentation, which relies on dropBlankText having removed blanks between elements.
  out.assign(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
  xmlFree(buffer);
  return true;
}

bool XMLParser1::getXMLString(std::string& xml) {
  if (!document_ || !serialise(xml)) {
    log(20, "Error in getXMLString");
    return false;
  }
  return true;
}

bool XMLParser1::writeXMLToFilePathInUTF8(const std::string& path, bool allowLinks) {
  std::string text;
  // The text is complete before the path is touched, so a failure to serialise leaves an existing
  // file as it was.
  if (path.empty() || !document_ || !serialise(text)) return false;
  return FileUtils::CreateFileWithContentAtPath(path, text, logger_, allowLinks);
}

}  // namespace KIVAUtils
