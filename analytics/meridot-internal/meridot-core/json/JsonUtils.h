#pragma once
// Validity test, flat text maps and the merge of one JSON object into another.

#include <rapidjson/document.h>

#include <string>
#include <unordered_map>

namespace meridot {

// True only when `text` is one JSON object; otherwise a warning is written.
bool validJSON(const std::string& text);
// The string members of the top level of a JSON object; the first occurrence
// of a name wins. Throws std::system_error: invalid_json for a text that is
// not an object, or the parser's code.
std::unordered_map<std::string, std::string> parseMap(std::string text);
// A flat object of text members, in the map's order. Keys and values are
// copied as written, without escaping: test the result with validJSON.
std::string stringify(std::unordered_map<std::string, std::string> map);
// A string value's characters, or any other value as compact JSON.
std::string getValueAsString(const rapidjson::Value& value);
// Merges the object `extra` into the object `data` (compact JSON). Data that
// is not an object becomes "{}"; an extra that is not one changes nothing.
void mergeJSON(std::string& data, const std::string& extra);
// Each member of `source` in order: appended when `target` lacks it, merged
// when both values are objects, otherwise the target's value is replaced.
void mergeRecursively(rapidjson::Value& target, const rapidjson::Value& source,
                      rapidjson::Document::AllocatorType& allocator);

}  // namespace meridot
