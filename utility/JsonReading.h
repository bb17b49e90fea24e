#pragma once
// JsonCpp reading that never throws. Texts from outside (answers of the
// services, page messages, files other programs wrote) may nest deeper than
// the reader's depth limit, which JsonCpp reports by throwing; every reader
// of such a text goes through here and sees a plain parse failure instead.
// Header-only: its users already link JsonCpp, the utility library does not.

#include <json/json.h>

#include <exception>
#include <memory>
#include <string>

namespace KIVAUtils {

// The deepest nesting read (JsonCpp's own default); a deeper text fails.
constexpr int kJsonDepthLimit = 1000;

// Parses [begin, end) with `builder`'s settings and the depth limit above.
// False, with the reason in `errors` (when given), for a text that is not
// JSON, nests too deep or exhausts the memory; `value` then holds what was
// read before the fault, as with JsonCpp itself.
inline bool parseJsonText(Json::CharReaderBuilder builder, const char* begin, const char* end,
                          Json::Value& value, std::string* errors = nullptr) {
  builder["stackLimit"] = kJsonDepthLimit;
  try {
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(begin, end, &value, errors);
  } catch (const std::exception& e) {  // Json::Exception, std::bad_alloc
    if (errors) *errors = e.what();
    return false;
  }
}

inline bool parseJsonText(const Json::CharReaderBuilder& builder, const std::string& text, Json::Value& value,
                          std::string* errors = nullptr) {
  return parseJsonText(builder, text.data(), text.data() + text.size(), value, errors);
}

// With JsonCpp's default settings.
inline bool parseJsonText(const std::string& text, Json::Value& value, std::string* errors = nullptr) {
  return parseJsonText(Json::CharReaderBuilder(), text, value, errors);
}

// The settings of JsonCpp's older Json::Reader (no trailing commas, no
// byte-order mark), for the readers that used it.
inline Json::CharReaderBuilder olderReaderSettings() {
  Json::CharReaderBuilder builder;
  builder["allowTrailingCommas"] = false;
  builder["skipBom"] = false;
  return builder;
}

// The one-line form without blanks, as Json::FastWriter wrote it but without
// its closing line feed.
inline std::string compactJson(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// A member as text: a text as it is, nothing for a missing or null member,
// anything else as compact JSON.
inline std::string memberText(const Json::Value& object, const char* name) {
  if (!object.isObject() || !object.isMember(name)) return std::string();
  const Json::Value& value = object[name];
  if (value.isString()) return value.asString();
  if (value.isNull()) return std::string();
  return compactJson(value);
}

}  // namespace KIVAUtils
