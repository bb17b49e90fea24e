/*
 * Checks, reads, writes and merges JSON object texts. validJSON is the gate for parseMap and
 * mergeJSON: it accepts only an object whose nesting stays within kJsonMaxDepth, so the recursive
 * merge and writer get input of bounded depth. parseMap throws on bad input, whereas mergeJSON
 * logs it and carries on with what is usable.
 */
#include "analytics/meridot-internal/meridot-core/json/JsonUtils.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <memory>

#include "analytics/meridot-internal/meridot-core/json/JsonFlags.h"
#include "analytics/meridot-internal/meridot-core/json/JsonParser.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

namespace meridot {

namespace {

// What a check needs of a text's values: the root's kind and the deepest
// nesting. Read as events, with no document built and no second pass.
struct Shape : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Shape> {
  bool rootSeen = false;
  bool rootIsObject = false;
  size_t depth = 0;
  size_t deepest = 0;

  // The base handler sends scalars, strings and names here, so a text that is a lone value marks
  // the root as seen and leaves rootIsObject false.
  bool Default() {
    rootSeen = true;
    return true;
  }
  // Only the first event decides the root's kind: for [{}] the array sets it to false, and the
  // inner object merely raises deepest to 2.
  bool open(bool object) {
    if (!rootSeen) rootIsObject = object;
    rootSeen = true;
    if (++depth > deepest) deepest = depth;
    return true;
  }
  bool StartObject() { return open(true); }
  bool StartArray() { return open(false); }
  bool EndObject(rapidjson::SizeType) {
    --depth;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth;
    return true;
  }
};

}  // namespace

bool validJSON(const std::string& text) {
  // Read as a NUL-terminated text, which RapidJSON scans in blocks; a NUL
  // inside the text ends it as the end of a counted text would.
  rapidjson::StringStream in(text.c_str());
  // The reader copies each string onto its stack: room for an event's
  // longest string from the start, instead of growing to it step by step.
  constexpr size_t kStackStart = 64 * 1024;
  // A 100-byte text starts with 164 bytes of stack, a 1 MB text with 65536; the stack still grows
  // if a string needs more.
  rapidjson::Reader reader(nullptr, std::min(text.size() + 64, kStackStart));
  Shape shape;
  const rapidjson::ParseResult result = reader.Parse<detail::kJsonParseFlags>(in, shape);
  const bool parsed = !result.IsError() && shape.rootIsObject;
  // A depth of exactly 1000 passes and 1001 is refused.
  if (parsed && shape.deepest <= detail::kJsonMaxDepth) return true;
  MERIDOT_LOG(meridot_loglevel_warn, "json", "validJSON", "utils", 77,
              "invalid json=%s parse err='%s' at %zu", text.c_str(),
              parsed ? "Nested too deep." : rapidjson::GetParseError_En(result.Code()),
              result.Offset());
  return false;
}

std::unordered_map<std::string, std::string> parseMap(std::string text) {
  // Without this check malformed text would surface as a parser code instead. Numbers, nested
  // values and other members that are not strings pass it but do not enter the map.
  if (!validJSON(text)) throw make_system_error(meridot_error_invalid_json);
  std::unordered_map<std::string, std::string> map;
  std::error_code result = JsonStreamParser::parse(text, std::make_shared<StringMapParser>(map));
  if (result) throw std::system_error(result);
  return map;
}

std::string stringify(std::unordered_map<std::string, std::string> map) {
  if (map.empty()) return "{}";
  std::string text = "{";
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) text += ",";
    first = false;
    text += "\"" + key + "\":\"" + value + "\"";
  }
  return text + "}";
}

std::string getValueAsString(const rapidjson::Value& value) {
  // A string comes back bare, without quotes or escapes, so the string "5" and the number 5 give
  // the same result. Other kinds are written as JSON.
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

void mergeRecursively(rapidjson::Value& target, const rapidjson::Value& source,
                      rapidjson::Document::AllocatorType& allocator) {
  if (!target.IsObject() || !source.IsObject()) return;
  for (auto member = source.MemberBegin(); member != source.MemberEnd(); ++member) {
    // Looked up afresh for each member, because AddMember may move the target's members and
    // invalidate earlier iterators.
    auto found = target.FindMember(member->name);
    if (found == target.MemberEnd()) {
      // Name and value are deep copies made with the target's allocator, as the source is const
      // and must stay intact.
      target.AddMember(rapidjson::Value(member->name, allocator),
                       rapidjson::Value(member->value, allocator), allocator);
    } else if (found->value.IsObject() && member->value.IsObject()) {
      mergeRecursively(found->value, member->value, allocator);
    } else {
      // Anything but a pair of objects is replaced whole, and null is no exception:
      // {"a":{"x":1},"b":2} merged with {"a":{"y":3},"b":[4]} gives {"a":{"x":1,"y":3},"b":[4]}.
      found->value.CopyFrom(member->value, allocator);
    }
  }
}

void mergeJSON(std::string& data, const std::string& extra) {
  if (!validJSON(data)) {
    MERIDOT_LOG(meridot_loglevel_warn, "json", "mergeJSON", "utils", 83, "invalid json data=%s",
                data.c_str());
    // Done before `extra` is checked, so when both are invalid the caller is left with "{}".
    data = "{}";
  }
  if (!validJSON(extra)) {
    MERIDOT_LOG(meridot_loglevel_warn, "json", "mergeJSON", "utils", 87, "invalid json extra=%s",
                extra.c_str());
    return;
  }
  rapidjson::Document target;
  // Shares the target's allocator, so the target must be declared first and outlive the source.
  rapidjson::Document source(&target.GetAllocator());
  target.Parse<detail::kJsonParseFlags>(data.data(), data.size());
  source.Parse<detail::kJsonParseFlags>(extra.data(), extra.size());
  mergeRecursively(target, source, target.GetAllocator());
  data = getValueAsString(target);
}

}  // namespace meridot
