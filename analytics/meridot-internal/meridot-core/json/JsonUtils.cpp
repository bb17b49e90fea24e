#include "analytics/meridot-internal/meridot-core/json/JsonUtils.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>

#include "analytics/meridot-internal/meridot-core/json/JsonFlags.h"
#include "analytics/meridot-internal/meridot-core/json/JsonParser.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

namespace meridot {

bool validJSON(const std::string& text) {
  rapidjson::Document document;
  document.Parse<detail::kJsonParseFlags>(text.data(), text.size());
  const bool parsed = !document.HasParseError() && document.IsObject();
  if (parsed && detail::jsonNestingDepth(text.data(), text.size()) <= detail::kJsonMaxDepth) return true;
  MERIDOT_LOG(meridot_loglevel_warn, "json", "validJSON", "utils", 77,
              "invalid json=%s parse err='%s' at %zu", text.c_str(),
              parsed ? "Nested too deep." : rapidjson::GetParseError_En(document.GetParseError()),
              document.GetErrorOffset());
  return false;
}

std::unordered_map<std::string, std::string> parseMap(std::string text) {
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
    auto found = target.FindMember(member->name);
    if (found == target.MemberEnd()) {
      target.AddMember(rapidjson::Value(member->name, allocator),
                       rapidjson::Value(member->value, allocator), allocator);
    } else if (found->value.IsObject() && member->value.IsObject()) {
      mergeRecursively(found->value, member->value, allocator);
    } else {
      found->value.CopyFrom(member->value, allocator);
    }
  }
}

void mergeJSON(std::string& data, const std::string& extra) {
  if (!validJSON(data)) {
    MERIDOT_LOG(meridot_loglevel_warn, "json", "mergeJSON", "utils", 83, "invalid json data=%s",
                data.c_str());
    data = "{}";
  }
  if (!validJSON(extra)) {
    MERIDOT_LOG(meridot_loglevel_warn, "json", "mergeJSON", "utils", 87, "invalid json extra=%s",
                extra.c_str());
    return;
  }
  rapidjson::Document target;
  rapidjson::Document source(&target.GetAllocator());
  target.Parse<detail::kJsonParseFlags>(data.data(), data.size());
  source.Parse<detail::kJsonParseFlags>(extra.data(), extra.size());
  mergeRecursively(target, source, target.GetAllocator());
  data = getValueAsString(target);
}

}  // namespace meridot
