#pragma once
// JsonCpp helpers of the interface's sign-in classes.

#include <json/json.h>

#include <string>

#include "utility/JsonReading.h"

namespace webinstaller {

// False for a text that is not JSON or nests too deep; never throws.
inline bool parseJson(const std::string& text, Json::Value& value) { return KIVAUtils::parseJsonText(text, value); }

// A member's text; empty when missing or not a text.
inline std::string jsonText(const Json::Value& object, const char* name) {
  if (!object.isObject()) return std::string();
  const Json::Value& value = object[name];
  return value.isString() ? value.asString() : std::string();
}

// JsonCpp's compact form: no blanks, members in key order, a line feed at the end.
inline std::string compactJsonLine(const Json::Value& value) { return KIVAUtils::compactJson(value) + "\n"; }

}  // namespace webinstaller
