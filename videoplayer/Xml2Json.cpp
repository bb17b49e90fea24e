/*
 * Turns XML into compact JSON by parsing it into a RapidXml tree, walking that tree recursively
 * and writing the result with RapidJSON. Each element picks its JSON form from its attributes and
 * children, and a helper class merges children that share a name. Most strings in the JSON tree
 * are references into the parse buffer, so the buffer must live, unchanged, until the writer has
 * finished. Failures in parsing or conversion are caught, logged and answered with "{}".
 */
#include "videoplayer/Xml2Json.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <rapidxml/rapidxml.hpp>

#include <string_view>
#include <unordered_map>
#include <vector>

#include "utility/LogHooks.h"

namespace {

using Node = rapidxml::xml_node<char>;
using Allocator = rapidjson::Document::AllocatorType;

// Mismatched closing tags are refused too: such text is not well-formed.
constexpr int kParseFlags = rapidxml::parse_default | rapidxml::parse_validate_closing_tags;

// Refers to the characters in the parse buffer without copying them. The explicit size makes it
// independent of a terminating zero.
rapidjson::Value text(const Node* node) {
  return rapidjson::Value(rapidjson::StringRef(node->value(), node->value_size()));
}

// Declared ahead because convert and addChildren call each other, one level of recursion for each
// level of nesting.
rapidjson::Value convert(const Node* element, Allocator& allocator);

// The members of an object, in the order that taking a repeated name's
// member out (the last member moves into its place) and appending it again
// gives. A small object is searched directly; past kIndexFrom members a name
// index keeps each step constant-time.
class Members {
 public:
  Members(rapidjson::Value& object, Allocator& allocator) : object_(object), allocator_(allocator) {}

  // A new name is appended as a plain value. A second value turns the member into an array of two,
  // and later ones are pushed onto that array. RapidJSON moves values on assignment and insertion,
  // so `value` is empty afterwards and the old array is not copied.
  void add(std::string_view name, rapidjson::Value value) {
    const size_t at = find(name);
    if (at == kNone) {
      if (indexed_) index_.emplace(name, object_.MemberCount());
      object_.AddMember(key(name), value, allocator_);
      if (!indexed_ && object_.MemberCount() >= kIndexFrom) buildIndex();
      return;
    }
    auto member = object_.MemberBegin() + static_cast<std::ptrdiff_t>(at);
    // No element converts to an array, so an array is a name seen before.
    rapidjson::Value values;
    if (member->value.IsArray()) {
      values = member->value;
    } else {
      values.SetArray();
      values.PushBack(member->value, allocator_);
    }
    values.PushBack(value, allocator_);
    // Example: adding a = 4 to {a:1, b:2, c:3} finds `at` = 0 and `last` = 2. Removing "a" moves
    // "c" into place 0 and the array is appended, which gives {c:3, b:2, a:[1,4]}.
    const size_t last = object_.MemberCount() - 1;
    if (at == last) {
      member->value = values;  // already the last member: the order stays
      return;
    }
    if (indexed_) {
      const auto moved = object_.MemberBegin() + static_cast<std::ptrdiff_t>(last);
      index_[std::string_view(moved->name.GetString(), moved->name.GetStringLength())] = at;
      index_[name] = last;
    }
    object_.RemoveMember(member);
    object_.AddMember(key(name), values, allocator_);
  }

 private:
  static constexpr size_t kIndexFrom = 16;
  static constexpr size_t kNone = static_cast<size_t>(-1);

  static rapidjson::Value key(std::string_view name) {
    return rapidjson::Value(rapidjson::StringRef(name.data(), name.size()));
  }
  static std::string_view nameOf(const rapidjson::Value& name) {
    return std::string_view(name.GetString(), name.GetStringLength());
  }
  size_t find(std::string_view name) const {
    if (indexed_) {
      auto found = index_.find(name);
      return found == index_.end() ? kNone : found->second;
    }
    size_t at = 0;
    for (auto m = object_.MemberBegin(); m != object_.MemberEnd(); ++m, ++at)
      if (nameOf(m->name) == name) return at;
    return kNone;
  }
  void buildIndex() {
    index_.reserve(2 * kIndexFrom);
    size_t at = 0;
    for (auto m = object_.MemberBegin(); m != object_.MemberEnd(); ++m, ++at) index_.emplace(nameOf(m->name), at);
    indexed_ = true;
  }

  rapidjson::Value& object_;
  Allocator& allocator_;
  bool indexed_ = false;
  std::unordered_map<std::string_view, size_t> index_;
};

// Text and CDATA share the name "#text", so mixed content gathers like repeated elements. The
// content x<b/>y becomes {"b":null,"#text":["x","y"]}: the second text moves the member behind
// "b". Other node types are dropped.
void addChildren(const Node* element, Members& members, Allocator& allocator) {
  for (const Node* child = element->first_node(); child; child = child->next_sibling()) {
    switch (child->type()) {
      case rapidxml::node_element:
        members.add(std::string_view(child->name(), child->name_size()), convert(child, allocator));
        break;
      case rapidxml::node_data:
      case rapidxml::node_cdata:
        members.add("#text", text(child));
        break;
      default:
        break;
    }
  }
}

// The form depends on what the element holds: <a>x</a> gives "x", <a/> gives null, and <a
// k="1">x</a> gives {"#text":"x","@k":"1"}. A lone text comes before the attributes, other
// children after them. Lone CDATA does not count as single text, so it gives {"#text":"x"} even
// without attributes.
rapidjson::Value convert(const Node* element, Allocator& allocator) {
  const Node* first = element->first_node();
  const bool singleText = first && !first->next_sibling() && first->type() == rapidxml::node_data;
  rapidjson::Value object(rapidjson::kObjectType);
  Members members(object, allocator);
  if (element->first_attribute()) {
    if (singleText) members.add("#text", text(first));
    for (const auto* attribute = element->first_attribute(); attribute; attribute = attribute->next_attribute()) {
      // The prefixed name exists only in this local string, so it is copied with the allocator.
      // The attribute's value can stay a reference, because it lies in the parse buffer.
      const std::string name = "@" + std::string(attribute->name(), attribute->name_size());
      rapidjson::Value value(rapidjson::StringRef(attribute->value(), attribute->value_size()));
      object.AddMember(rapidjson::Value(name.data(), static_cast<rapidjson::SizeType>(name.size()), allocator),
                       value, allocator);
    }
    if (!singleText) addChildren(element, members, allocator);
    return object;
  }
  if (!first) return rapidjson::Value(rapidjson::kNullType);
  if (singleText) return text(first);
  addChildren(element, members, allocator);
  return object;
}

}  // namespace

std::string xml2json(const std::string& xml) {
  // RapidXml parses in place: it works on a copy of its own.
  std::vector<char> buffer(xml.begin(), xml.end());
  // RapidXml reads up to a terminating zero, which the copied characters lack. It also keeps the
  // buffer non-empty for an empty input; that parses to no nodes and gives "{}" without a log
  // line.
  buffer.push_back('\0');
  try {
    rapidxml::xml_document<char> document;
    document.parse<kParseFlags>(buffer.data());
    rapidjson::Document json;
    json.SetObject();
    auto& allocator = json.GetAllocator();
    // Only elements at the top level become members, so <data><t>x</t></data> gives
    // {"data":{"t":"x"}}.
    for (const Node* node = document.first_node(); node; node = node->next_sibling()) {
      if (node->type() != rapidxml::node_element) continue;
      json.AddMember(rapidjson::Value(rapidjson::StringRef(node->name(), node->name_size())),
                     convert(node, allocator), allocator);
    }
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    json.Accept(writer);
    return std::string(out.GetString(), out.GetSize());
  } catch (const rapidxml::parse_error& error) {
    // The parser reports a pointer into the buffer; subtracting the start makes it an offset. It
    // is logged as -1 when there is no position.
    const long offset = error.where<char>() ? static_cast<long>(error.where<char>() - buffer.data()) : -1;
    KIVAUtils::UtilLog(nullptr, 40, "xml2json", "Text is not well-formed XML (%s at offset %ld)", error.what(),
                       offset);
  } catch (const std::exception& error) {
    KIVAUtils::UtilLog(nullptr, 40, "xml2json", "Cannot convert the text (%s)", error.what());
  } catch (...) {
    KIVAUtils::UtilLog(nullptr, 40, "xml2json", "Cannot convert the text");
  }
  // Reached only after one of the handlers above; the caller still gets valid JSON, an empty
  // object.
  return "{}";
}
