#pragma once
// The reader's flags for every parse of the JSON layer: the default grammar
// (no comments, no trailing commas, no NaN), read without recursion so that
// a deeply nested text cannot overflow the stack.

#include <rapidjson/reader.h>

#include <cstddef>

namespace meridot::detail {
constexpr unsigned kJsonParseFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag;

// A document read into a DOM is copied, merged and written by recursion:
// deeper texts are refused before that.
constexpr size_t kJsonMaxDepth = 1000;

// The deepest nesting of arrays and objects in a well-formed JSON text. The
// reader ends a text at its first NUL, and so does this count.
inline size_t jsonNestingDepth(const char* text, size_t size) {
  size_t depth = 0;
  size_t deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}
}  // namespace meridot::detail
