#pragma once
// UTF-8 helpers of the utility library.

#include <cstdint>
#include <string>

namespace KIVAUtils {

// Appends the UTF-8 form of a code point up to U+10FFFF. Callers that decode
// UTF-16 decide themselves what a lone surrogate becomes.
void appendUtf8(std::string& out, uint32_t codePoint);

}  // namespace KIVAUtils

namespace KIVAUtils::detail {

// True when every byte belongs to a well-formed UTF-8 sequence of a Unicode
// scalar value: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& text);

}  // namespace KIVAUtils::detail
