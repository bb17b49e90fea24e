#pragma once
// The one UTF-8 validity test of the utility library. Internal to it.

#include <string>

namespace KIVAUtils::detail {

// True when every byte belongs to a well-formed UTF-8 sequence of a Unicode
// scalar value: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& text);

}  // namespace KIVAUtils::detail
