/*
 * Loads an XML text into a pugixml tree, answers XPath queries on it, changes it and writes it
 * back out as UTF-8. Callers hold bare pointers to tree nodes; two small helpers turn these into
 * pugixml's node type and back, and an empty node becomes a null pointer. Queries run inside a
 * wrapper that turns exceptions into a fallback result. Elements made on their own live in a
 * second, scratch tree and reach the document as copies. Load before querying, and drop old
 * handles after loading again.
 */
#include "utility/XMLParser2.h"

#include <pugixml.hpp>

#include <exception>

#include "platform/fileio/FileIO.h"
#include "utility/FileUtils.h"

namespace KIVAUtils {
namespace {

// Appends on each call, because pugixml may hand over one output in several chunks.
struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
};

pugi::xml_node node(ZDNode handle) {
  return pugi::xml_node(static_cast<pugi::xml_node_struct*>(handle));
}

ZDNode handle(const pugi::xml_node& n) { return n.internal_object(); }

// The text of a query item: a node's child value, an attribute's value.
std::string itemText(const pugi::xpath_node& item) {
  // The attribute is tested first: for an attribute item node() is empty, and the second return
  // would give an empty text.
  if (item.attribute()) return item.attribute().value();
  return item.node().child_value();
}

std::string raw(const pugi::xml_node& n) {
  StringWriter writer;
  n.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return writer.text;
}

// Adds both the element and its text or neither: if the text cannot be stored, the new element is
// taken out again and an empty node returned.
pugi::xml_node appendTextElement(pugi::xml_node parent, const std::string& name,
                                 const std::string& value) {
  pugi::xml_node element = parent.append_child(name.c_str());
  if (!element) return element;
  pugi::xml_node text = element.append_child(pugi::node_pcdata);
  if (!text || !text.set_value(value.c_str())) {
    parent.remove_child(element);
    return pugi::xml_node();
  }
  return element;
}

// pugixml reports an expression it rejects, or one that yields no node set,
// by throwing; no query may let that escape.
template <typename F, typename R>
R guarded(F f, R fallback) {
  try {
    return f();
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace

XMLParser2::XMLParser2() : document_(new pugi::xml_document) {}

XMLParser2::XMLParser2(void*) : XMLParser2() {}

// Defined here, where pugi::xml_document is complete; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
XMLParser2::~XMLParser2() = default;

bool XMLParser2::initWithXMLPath(const std::string& path) {
  std::string data;
  // load_buffer copies the bytes, so data may go out of scope afterwards. A failed read skips the
  // parse but still reaches the reset, which drops an earlier document too.
  if (lumora::platform::fileio::readDocument(path, data) &&
      document_->load_buffer(data.data(), data.size()))
    return true;
  // Nothing of a document that failed half way stays behind.
  document_->reset();
  return false;
}

// The text ends at its first NUL byte and is taken as UTF-8, whereas the load from a path passes a
// length and lets pugixml detect the encoding.
bool XMLParser2::initWithXMLString(const std::string& text) {
  if (document_->load_string(text.c_str())) return true;
  document_->reset();
  return false;
}

namespace {

// A relative query such as item/name starts at the context, but one with a leading slash starts at
// the root of the tree that holds the context.
pugi::xml_node contextOf(const pugi::xml_document& doc, const ZDNode& context) {
  return context ? node(context) : static_cast<pugi::xml_node>(doc);
}

}  // namespace

// Only nodes count: a query that selects an attribute gives false here, though
// stringValueForXQuery can read its value.
bool XMLParser2::nodeExistsXQuery(const std::string& query, const ZDNode& context) {
  return guarded(
      [&] { return static_cast<bool>(contextOf(*document_, context).select_node(query.c_str()).node()); },
      false);
}

ZDNode XMLParser2::getNodeForXQuery(const std::string& query, const ZDNode& context) {
  return guarded(
      [&] { return handle(contextOf(*document_, context).select_node(query.c_str()).node()); },
      ZDNode(nullptr));
}

bool XMLParser2::stringValueForXQuery(const std::string& query, std::string& value,
                                      const ZDNode& context) {
  return guarded(
      [&] {
        pugi::xpath_node item = contextOf(*document_, context).select_node(query.c_str());
        if (!item) return false;
        value = itemText(item);
        return true;
      },
      false);
}

bool XMLParser2::stringValueListForXQuery(const std::string& query,
                                          std::vector<std::string>& values, int* count,
                                          const ZDNode& context) {
  // A null count is refused before the query runs, so values stays as it was.
  if (!count) return false;
  return guarded(
      [&] {
        pugi::xpath_node_set items = contextOf(*document_, context).select_nodes(query.c_str());
        // select_nodes does not promise document order, so the set is sorted before it is read.
        items.sort();
        // Results are added behind what values already holds, while count covers this query alone:
        // 2 old strings and 3 matches leave 5 strings and a count of 3. A rejected query changes
        // neither.
        for (const pugi::xpath_node& item : items) values.push_back(itemText(item));
        *count = static_cast<int>(items.size());
        return true;
      },
      false);
}

std::vector<ZDNode> XMLParser2::getNodeListForXQuery(const std::string& query, int* count,
                                                     const ZDNode& context) {
  std::vector<ZDNode> nodes;
  if (!count) return nodes;
  nodes = guarded(
      [&] {
        std::vector<ZDNode> found;
        pugi::xpath_node_set items = contextOf(*document_, context).select_nodes(query.c_str());
        items.sort();
        // An attribute item adds a null handle, so positions and count still match the selected
        // set.
        for (const pugi::xpath_node& item : items) found.push_back(handle(item.node()));
        return found;
      },
      std::vector<ZDNode>());
  *count = static_cast<int>(nodes.size());
  return nodes;
}

ZDNode XMLParser2::getNodeAtIndexFromNodeList(const std::vector<ZDNode>& list, int32_t index) {
  // With 3 handles, 0 to 2 are valid; -1 and 3 give null.
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return nullptr;
  return list[static_cast<size_t>(index)];
}

bool XMLParser2::getNodeValueAtIndexFromNodeList(const std::vector<ZDNode>& list, int32_t index,
                                                 std::string& value) {
  ZDNode n = getNodeAtIndexFromNodeList(list, index);
  if (!n) return false;
  value = node(n).child_value();
  return true;
}

std::vector<ZDNode> XMLParser2::getChildrenNodeList(ZDNode n, int* count) {
  std::vector<ZDNode> nodes;
  if (!n || !count) return nodes;
  // Text children are listed beside elements, so an element holding some text and then one element
  // gives 2 handles.
  for (pugi::xml_node child : node(n).children()) nodes.push_back(handle(child));
  *count = static_cast<int>(nodes.size());
  return nodes;
}

// The default parse drops declarations, comments and doctypes, so after a load the first child is
// the top element. An empty document sets root to null and gives false.
bool XMLParser2::getRootNode(ZDNode& root) {
  pugi::xml_node first = document_->first_child();
  root = handle(first);
  return static_cast<bool>(first);
}

bool XMLParser2::getNodeTag(ZDNode n, std::string& tag) {
  if (!n) return false;
  tag = node(n).name();
  return true;
}

bool XMLParser2::getXMLStringOfNode(ZDNode n, std::string& xml) {
  if (!n) return false;
  xml = raw(node(n));
  return true;
}

// Writes only the first child, which may be a text node: for a holding b and then c, the result is
// b with its content. getXMLStringOfNode would include a itself.
bool XMLParser2::getNodeXMLString(ZDNode n, std::string& xml) {
  if (!n) return false;
  pugi::xml_node first = node(n).first_child();
  if (!first) return false;
  xml = raw(first);
  return true;
}

bool XMLParser2::getNodeFirstChildString(ZDNode n, std::string& xml) {
  return getNodeXMLString(n, xml);
}

std::map<std::string, std::string> XMLParser2::getMapFromNode(ZDNode n) {
  std::map<std::string, std::string> map;
  if (!n) return map;
  for (pugi::xml_node child : node(n).children()) {
    // A text node carries its text itself and has no children, so child_value() would be empty for
    // it.
    bool text = child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata;
    // emplace keeps the first entry of a name: two item children with 1 and 2 give item = 1. Text
    // children share the empty name as their key.
    map.emplace(child.name(), text ? child.value() : child.child_value());
  }
  return map;
}

std::map<std::string, std::string> XMLParser2::getMapOfNode(ZDNode n) {
  std::map<std::string, std::string> map;
  if (!n) return map;
  map.emplace(node(n).name(), node(n).child_value());
  return map;
}

std::map<std::string, std::string> XMLParser2::getAttrsMapOfNode(ZDNode n) {
  std::map<std::string, std::string> map;
  if (!n) return map;
  for (pugi::xml_attribute a : node(n).attributes()) map.emplace(a.name(), a.value());
  return map;
}

// The new element belongs to the scratch tree, not the document, and loading another document
// leaves it alone. Pass its handle to the addChildToNode overload that takes a node to put it into
// the document.
bool XMLParser2::createNodeWithNameAndValue(const std::string& name, const std::string& value,
                                            ZDNode& n) {
  if (!scratch_) scratch_.reset(new pugi::xml_document);
  pugi::xml_node element = appendTextElement(*scratch_, name, value);
  n = handle(element);
  return static_cast<bool>(element);
}

bool XMLParser2::addChildToNode(const std::string& name, const std::string& value, ZDNode parent,
                                ZDNode& child) {
  child = nullptr;
  if (!parent) return false;
  pugi::xml_node element = appendTextElement(node(parent), name, value);
  child = handle(element);
  return static_cast<bool>(element);
}

bool XMLParser2::addChildToNode(const std::string& name, const std::string& value,
                                ZDNode parent) {
  ZDNode child = nullptr;
  return addChildToNode(name, value, parent, child);
}

bool XMLParser2::addChildToNode(ZDNode& n, ZDNode parent) {
  if (!n || !parent) return false;
  // A copy is needed because pugixml moves nodes only within one document. The source stays where
  // it was, and n keeps its old handle if the copy fails.
  pugi::xml_node copy = node(parent).append_copy(node(n));
  if (!copy) return false;
  n = handle(copy);
  return true;
}

bool XMLParser2::addAttributeToNode(ZDNode n, const std::string& name, const std::string& value) {
  if (!n) return false;
  pugi::xml_attribute a = node(n).append_attribute(name.c_str());
  // A node that cannot bear attributes, such as a text node, gives an empty attribute and so
  // false.
  return a && a.set_value(value.c_str());
}

bool XMLParser2::addMapToNode(ZDNode n, const std::map<std::string, std::string>& map) {
  if (!n) return false;
  bool all = true;
  // Children are added in key order. A failed entry does not stop the rest, so false can still
  // mean that some were added.
  for (const auto& entry : map)
    if (!appendTextElement(node(n), entry.first, entry.second)) all = false;
  return all;
}

bool XMLParser2::setValueForXQuery(const std::string& query, const std::string& value) {
  return guarded(
      [&] {
        pugi::xpath_node item = document_->select_node(query.c_str());
        if (item.attribute()) return item.attribute().set_value(value.c_str());
        if (!item.node()) return false;
        // Replaces the first text child, or creates one if there is none; child elements stay.
        // Only the first match is changed.
        return item.node().text().set(value.c_str());
      },
      false);
}

bool XMLParser2::deleteNode(ZDNode n) {
  if (!n) return false;
  pugi::xml_node target = node(n);
  pugi::xml_node parent = target.parent();
  // The document node has no parent and is refused. Handles to nodes below the target die with it.
  return parent && parent.remove_child(target);
}

bool XMLParser2::getXMLString(std::string& xml) {
  StringWriter writer;
  // Unlike the output for a single node, save puts an XML declaration in front if the tree has
  // none.
  document_->save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  xml = writer.text;
  return true;
}

bool XMLParser2::writeXMLToFilePathInUTF8(const std::string& path, bool allowLinks) {
  if (path.empty()) return false;
  StringWriter writer;
  document_->save(writer, "\t", pugi::format_indent, pugi::encoding_utf8);
  return FileUtils::CreateFileWithContentAtPath(path, writer.text, nullptr, allowLinks);
}

}  // namespace KIVAUtils
