#pragma once
// The reader's flags for every parse of the JSON layer: the default grammar
// (no comments, no trailing commas, no NaN), read without recursion so that
// a deeply nested text cannot overflow the stack.

#include <rapidjson/reader.h>

namespace meridot::detail {
constexpr unsigned kJsonParseFlags = rapidjson::kParseDefaultFlags | rapidjson::kParseIterativeFlag;
}
