/*
 * Walks JSON documents by dotted path and renders what it finds as text. getJsonValueFromPath does
 * the walking for both converters; jsonGetMap then calls jsonGetValue for each member, and
 * jsonGetValue calls itself with an empty path for nested elements. The references handed out
 * point into the caller's document or at one static null, so the document must outlive their use.
 */
#include "installengine/core/JSONUtils.h"

#include <cstdio>
#include <vector>

#include "utility/StringUtils.h"

namespace {

using KIVAUtils::StringUtils;

constexpr const char* kJoin = "{|}";

// Misses need a referent that outlives the call, so they share one static null.
const Json::Value& sharedNull() {
  static const Json::Value null;
  return null;
}

}  // namespace

const Json::Value& JSONUtils::getJsonValueFromPath(const Json::Value& root,
                                                   const std::string& path) {
  if (path.empty() || path == ".") return root;
  std::vector<std::string> components;
  StringUtils::SplitStrings(components, path, ".");
  const Json::Value* current = &root;
  for (const std::string& component : components) {
    if (component.empty()) continue;
    // This check must precede find, which accepts only objects and null.
    if (!current->isObject()) return sharedNull();
    const Json::Value* member = current->find(component.data(), component.data() + component.size());
    if (!member) return sharedNull();
    current = member;
  }
  return *current;
}

bool JSONUtils::jsonGetValue(const Json::Value& root, std::string& value, const std::string& path,
                             bool recurse) {
  const Json::Value& v = getJsonValueFromPath(root, path);
  switch (v.type()) {
    case Json::nullValue: value.clear(); return true;
    case Json::intValue: value = std::to_string(v.asLargestInt()); return true;
    case Json::uintValue: value = std::to_string(v.asLargestUInt()); return true;
    case Json::realValue: {
      // The largest double has 309 digits before the point, so sign, point, decimals and
      // terminator fit easily; 1.5 becomes "1.500".
      char text[512];
      std::snprintf(text, sizeof text, "%.3f", v.asDouble());
      value = text;
      return true;
    }
    case Json::stringValue: value = StringUtils::UTF8ToNative(v.asString()); return true;
    case Json::booleanValue: value = v.asBool() ? "true" : "false"; return true;
    case Json::arrayValue:
      if (recurse) {
        std::vector<std::string> parts;
        for (const Json::Value& element : v) {
          std::string text;
          // The result is ignored because a nested array or object returns false even when it
          // fills text. [1,[2,3],null] gives "1{|}2{|}3": the null yields an empty text and drops
          // out.
          jsonGetValue(element, text, "", true);
          if (!text.empty()) parts.push_back(text);
        }
        value = StringUtils::CombineStrings(parts, kJoin);
      }
      return false;
    case Json::objectValue:
      if (recurse) {
        std::vector<std::string> parts;
        for (const std::string& name : v.getMemberNames()) {
          std::string text;
          jsonGetValue(v[name], text, "", true);
          // Unlike in arrays, an empty member keeps its name: {"a":1,"b":null} gives "a=1{|}b".
          parts.push_back(text.empty() ? name : name + "=" + text);
        }
        value = StringUtils::CombineStrings(parts, kJoin);
      }
      return false;
  }
  return false;
}

bool JSONUtils::jsonGetMap(const Json::Value& root, std::map<std::string, std::string>& values,
                           const std::string& path, unsigned flags) {
  const Json::Value& v = getJsonValueFromPath(root, path);
  const std::string prefix = path == "." ? std::string() : StringUtils::UTF8ToNative(path);
  if (!v.isObject()) return false;
  bool written = false;
  for (const std::string& name : v.getMemberNames()) {
    std::string text;
    // Arrays and objects return false and are skipped, whereas a null member returns true and is
    // written with an empty text.
    if (!jsonGetValue(v[name], text, "", (flags & 1u) != 0)) continue;
    const std::string nativeName = StringUtils::UTF8ToNative(name);
    // With bit 1 set, path "a.b" and member "c" give the key "a.b.c"; without it the key is "c".
    values[(flags & 2u) ? prefix + "." + nativeName : nativeName] = text;
    written = true;
  }
  return written;
}
