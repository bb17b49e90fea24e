#pragma once
// Percent escapes of URL texts, and file URLs of paths: what the system's URL
// calls do on macOS. Callers pick the bytes that stay as they are, because
// each kind of address (a query value, a path, a whole address) keeps its own.

#include <string>
#include <string_view>

namespace lumora::platform::url {

// Bytes kept as they are besides the ASCII letters and digits.
// Letters, digits and the marks: a text that goes into any part of an address.
inline constexpr std::string_view kMarks = "-_.!~*'()";
// The unreserved characters: a query value.
inline constexpr std::string_view kUnreserved = "-._~";
// The unreserved characters and "/": a path whose other characters all escape.
inline constexpr std::string_view kUnreservedPath = "/-._~";
// A path with its sub-delimiters, ":" and "@" left readable.
inline constexpr std::string_view kPathCharacters = "/-._~!$&'()*+,;=:@";
// Everything that may stand in an address as it is.
inline constexpr std::string_view kAddressCharacters = "-._~:/?@!$&'()*+,;=";

// Every byte that is not an ASCII letter, a digit or one of `keep` becomes "%"
// and two upper-case hexadecimal digits. NUL always escapes.
std::string encode(std::string_view text, std::string_view keep);

// Every "%" followed by two hexadecimal digits becomes that byte; any other
// "%" stays as it is. With `plusAsSpace` (form bodies) "+" becomes a blank.
std::string decodeLenient(std::string_view text, bool plusAsSpace = false);

// The same, but false (with `out` untouched) at a "%" that two hexadecimal
// digits do not follow.
bool decodeStrict(std::string_view text, std::string& out);

// "file://" and the path encoded with `keep`.
std::string fileUrl(std::string_view path, std::string_view keep);

}  // namespace lumora::platform::url
