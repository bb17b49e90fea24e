/*
 * Turns bytes into percent escapes and back, one byte at a time and without regard to character
 * encoding. Both decoders share escapeAt() to recognise an escape and differ in what they do when
 * it finds none: one copies the "%", the other gives up.
 */
#include "platform/url/PercentEncoding.h"

namespace lumora::platform::url {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The byte of the escape at `i`, or -1 when no well-formed escape starts there.
int escapeAt(std::string_view text, size_t i) {
  // Index i + 2 must exist: for "%4" at i = 0, 2 >= 2 holds and the escape is refused.
  if (text[i] != '%' || i + 2 >= text.size()) return -1;
  const int high = hexValue(text[i + 1]);
  const int low = hexValue(text[i + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

}  // namespace

std::string encode(std::string_view text, std::string_view keep) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that c >> 4 stays within 0 to 15: 0xC3 gives digits 12 and 3, "%C3".
  for (unsigned char c : text) {
    if (isAsciiAlnum(c) || (c != '\0' && keep.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string decodeLenient(std::string_view text, bool plusAsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const int byte = escapeAt(text, i);
    if (byte >= 0) {
      out += static_cast<char>(byte);
      // Skips the two digits, while the loop's own step passes the "%". The new byte is not looked
      // at again, so "%2541" ends as "%41".
      i += 2;
    } else {
      out += plusAsSpace && text[i] == '+' ? ' ' : text[i];
    }
  }
  return out;
}

bool decodeStrict(std::string_view text, std::string& out) {
  // Built aside, so that a bad escape late in the text leaves `out` as it was.
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    const int byte = escapeAt(text, i);
    if (byte < 0) return false;
    decoded += static_cast<char>(byte);
    i += 2;
  }
  out = std::move(decoded);
  return true;
}

std::string fileUrl(std::string_view path, std::string_view keep) {
  return "file://" + encode(path, keep);
}

}  // namespace lumora::platform::url
