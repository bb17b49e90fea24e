/*
 * Implements stateless text helpers: number and pointer conversion, Base64, percent-encoding,
 * splitting, regular expressions, gzip inflation and version comparison. Larger operations are
 * built from smaller ones: the version functions split on dots and then parse each piece, and the
 * GUID conversion strips punctuation, reads hex pairs and calls the Base64 encoder. Conversions
 * that can fail work on a local string and hand it over at the end, so false leaves the caller's
 * value as it was; StringCopy differs and leaves a shortened text. Parsing a number reports no
 * error: text without digits reads as 0. The only shared data are constants, among them the Base64
 * decode table.
 */
#include "utility/StringUtils.h"

#include <utf8proc.h>
#include <uuid/uuid.h>
#include <zlib.h>

#include <boost/regex.hpp>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "platform/url/PercentEncoding.h"
#include "utility/LogHooks.h"
#include "utility/Utf8.h"

namespace KIVAUtils {
namespace {

const char kComponent[] = "StringUtils";
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kBase64Alphabet, indexed by byte: 'A' gives 0, 'B' 1, '/' 63. Bytes outside the
// alphabet also give 0, so the table cannot tell them from 'A'; padding has to be recognised
// before its values are used.
struct DecodeTable {
  unsigned char value[256];
  DecodeTable() {
    std::memset(value, 0, sizeof value);
    for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<unsigned char>(i);
  }
};
const DecodeTable kDecode;  // complete before main, so before first use

void warn(void* logger, const char* message) {
  // The message goes in as an argument of "%s", so a percent sign in it is not read as a format
  // directive.
  UtilLog(logger, kiva::WARN, kComponent, "%s", message);
}

// The decoding shared by both DecodeBase64Data forms.
bool decodeBase64(const char* text, std::string& bytes) {
  std::string kept;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Spaces and line breaks lie below 48 and are dropped, so wrapped Base64 decodes too. '=' is
    // 61 and stays, because the groups below need the padding; '+' (43) and '/' (47) lie below the
    // range and need their own tests.
    if ((c >= 48 && c <= 122) || c == '+' || c == '/') kept.push_back(static_cast<char>(c));
  }
  // Counted after the dropping, so line breaks do not upset the length. A text with nothing kept
  // has size 0, passes, and decodes to no bytes.
  if (kept.size() % 4 != 0) return false;
  bytes.clear();
  for (size_t i = 0; i < kept.size(); i += 4) {
    const char* g = kept.data() + i;
    // One byte needs 8 bits, six from the first symbol and two from the second, so neither of them
    // may be padding.
    if (g[0] == '=' || g[1] == '=') return false;
    unsigned v[4];
    for (int k = 0; k < 4; ++k) v[k] = kDecode.value[static_cast<unsigned char>(g[k])];
    // Four 6-bit values make 24 bits, read back as three bytes. "TWFu" has the values 19, 22, 5
    // and 46, which give 0x4D616E, the text "Man".
    uint32_t triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Two padding signs leave one byte: "TQ==" gives 0x4D, "M". A '=' in third place followed by a
    // symbol is refused.
    if (g[2] == '=') {
      if (g[3] != '=') return false;
      bytes.push_back(static_cast<char>((triple >> 16) & 0xFF));
    } else if (g[3] == '=') {
      bytes.push_back(static_cast<char>((triple >> 16) & 0xFF));
      bytes.push_back(static_cast<char>((triple >> 8) & 0xFF));
    } else {
      bytes.push_back(static_cast<char>((triple >> 16) & 0xFF));
      bytes.push_back(static_cast<char>((triple >> 8) & 0xFF));
      bytes.push_back(static_cast<char>(triple & 0xFF));
    }
  }
  return true;
}

}  // namespace

namespace detail {

// Steps through the text one code point at a time; utf8proc_iterate returns the bytes it used, or
// a negative error. The length is explicit, so an embedded NUL is just another code point, and an
// empty text is valid.
bool isValidUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t cp;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

}  // namespace detail

// Picks the length by the size of cp and puts six bits in each continuation byte: 0x20AC becomes
// E2 82 AC. The value is not checked, so keeping out surrogates and values above 0x10FFFF is up to
// the caller.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// ---- Encodings ----

bool StringUtils::NativeToUTF8(const char* text, std::string& out, void*) {
  // A null pointer counts as empty text, because assigning null to a std::string is undefined.
  out = text ? text : "";
  return true;
}
bool StringUtils::NativeToUTF8(const std::string& text, std::string& out, void*) {
  out = text;
  return true;
}
std::string StringUtils::NativeToUTF8(const std::string& text, void*) { return text; }
bool StringUtils::UTF8ToNative(const char* text, std::string& out, void*) {
  out = text ? text : "";
  return true;
}
bool StringUtils::UTF8ToNative(const std::string& text, std::string& out, void*) {
  out = text;
  return true;
}
std::string StringUtils::UTF8ToNative(const std::string& text, void*) { return text; }

bool StringUtils::UTF8ToNFCNative(const std::string& text, std::string& out, void*) {
  if (!detail::isValidUtf8(text)) return false;
  utf8proc_uint8_t* composed = nullptr;
  // Without the NULLTERM option the given length counts, so embedded NULs are kept. As an example,
  // 65 CC 81 ("e" and a combining acute) becomes C3 A9.
  utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                    static_cast<utf8proc_ssize_t>(text.size()), &composed,
                                    static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (n < 0 || !composed) {
    // The library allocates the result with malloc, hence free and not delete. Freeing null does
    // nothing, so one branch serves both kinds of failure.
    free(composed);
    return false;
  }
  out.assign(reinterpret_cast<char*>(composed), static_cast<size_t>(n));
  free(composed);
  return true;
}
bool StringUtils::UTF8ToNFCNative(const char* text, std::string& out, void* logger) {
  return UTF8ToNFCNative(std::string(text ? text : ""), out, logger);
}

// True once a character lies beyond the one-byte range 0 to 255: U+00E9 (233) does not count,
// U+20AC (8364) does. The cast makes a negative wchar_t compare as a large value.
bool StringUtils::IsMultiByte(const std::wstring& text) {
  for (wchar_t c : text)
    if (static_cast<uint32_t>(c) > 255) return true;
  return false;
}

// ---- Numbers and pointers ----

int32_t StringUtils::UTF8ToInt(const std::string& text, void*) { return std::atoi(text.c_str()); }
// Reads leading decimal digits and ignores what follows: "12abc" gives 12. Unlike
// NativeStringToLong it knows no hex, so "0x10" gives 0.
int32_t StringUtils::NativeStringToInt(const std::string& text, void*) {
  return std::atoi(text.c_str());
}
int64_t StringUtils::UTF8ToLong(const std::string& text, void*) { return std::atoll(text.c_str()); }

int64_t StringUtils::NativeStringToLong(const std::string& text, void*) {
  if (text.empty()) return 0;
  std::istringstream in(text);
  long long value = 0;
  // Hex is chosen only by a prefix at the very start: "0x1F" gives 31. Otherwise the stream reads
  // decimal, so a leading zero does not mean octal and "010" gives 10.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    in >> std::hex >> value;
  else
    in >> value;
  // A failed read leaves 0; an out-of-range one the largest or smallest value.
  return value;
}

bool StringUtils::IntToNativeString(int32_t value, std::string& out, void*) {
  out = std::to_string(value);
  return true;
}
std::string StringUtils::IntToNativeString(int32_t value) { return std::to_string(value); }
std::string StringUtils::IntToUTF8(int32_t value) { return std::to_string(value); }
bool StringUtils::LongToNativeString(int64_t value, std::string& out) {
  out = std::to_string(static_cast<long long>(value));
  return true;
}
std::string StringUtils::LongToUTF8(int64_t value) { return std::to_string(static_cast<long>(value)); }
bool StringUtils::DoubleToNativeString(double value, std::string& out) {
  // "%f" writes every integer digit and six decimals, so 1.5 becomes "1.500000". The largest
  // double has 309 integer digits, about 317 characters with sign, point and decimals, which fits.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%f", value);
  out = buffer;
  return true;
}

bool StringUtils::PtrToNativeStr(const void* pointer, std::string& out, void*) {
  // Not "%p": glibc writes "(nil)" for null, callers expect "0x0".
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(pointer));
  out = buffer;
  return true;
}

// Reads back what PtrToNativeStr writes, and also plain decimal: "0xff" and "255" give the same
// address. Text without a number gives null.
void* StringUtils::NativeStrToPtr(const std::string& text, void*) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    void* pointer = nullptr;
    if (std::sscanf(text.c_str(), "%p", &pointer) != 1) return nullptr;
    return pointer;
  }
  return reinterpret_cast<void*>(static_cast<intptr_t>(std::atoll(text.c_str())));
}

// ---- GUIDs and Base64 ----

bool StringUtils::GUIDString(std::string& out) {
  uuid_t id;
  uuid_generate_random(id);
  // 32 hex digits, four hyphens and the closing NUL make 37.
  char text[37];
  uuid_unparse_upper(id, text);
  out = text;
  return true;
}

// Turns a GUID into 22 URL-safe characters, in place. Its 32 hex digits are 16 bytes in written
// order, which encode to 24 characters ending in "==".
bool StringUtils::GUIDToBase64(std::string& guid, void* logger) {
  std::string hex = guid;
  for (const char* drop : {"}", "{", "-"}) Replace(hex, drop, "");
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    std::string pair = hex.substr(i, 2);
    // strtol gives 0 for a pair that is not hex, so malformed digits do not make the call fail.
    bytes.push_back(static_cast<char>(std::strtol(pair.c_str(), nullptr, 16) & 0xFF));
  }
  std::string encoded;
  // The encoder refuses a length of 0, so an empty GUID or "{}" ends here with guid unchanged.
  if (!EncodeDataInBase64(reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int32_t>(bytes.size()), encoded, nullptr)) {
    warn(logger, "Failed to convert GUID to Base64");
    return false;
  }
  for (char& c : encoded) {
    if (c == '/') c = '_';
    else if (c == '+') c = '-';
  }
  // Drops the "==" that 16 bytes leave. The cut of two relies on that length: 15 bytes would
  // encode without padding, and the cut would take data.
  encoded.resize(encoded.size() >= 2 ? encoded.size() - 2 : 0);
  guid = encoded;
  return true;
}

bool StringUtils::EncodeDataInBase64(const unsigned char* data, int32_t length, std::string& out,
                                     void* logger) {
  if (!data || length <= 0) {
    warn(logger, "Invalid arguments to utilEncodeDataInBase64.");
    return false;
  }
  size_t n = static_cast<size_t>(length);
  // Room for four characters per started group of three bytes, added to what out already holds: 16
  // bytes need 18 / 3 * 4 = 24.
  out.reserve(out.size() + (n + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t t = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out.push_back(kBase64Alphabet[(t >> 18) & 63]);
    out.push_back(kBase64Alphabet[(t >> 12) & 63]);
    out.push_back(kBase64Alphabet[(t >> 6) & 63]);
    out.push_back(kBase64Alphabet[t & 63]);
  }
  // A single byte left over fills two symbols, the second with four zero bits at its end: 'M' (77)
  // gives values 19 and 16, "TQ==".
  if (n - i == 1) {
    uint32_t t = data[i] << 16;
    out.push_back(kBase64Alphabet[(t >> 18) & 63]);
    out.push_back(kBase64Alphabet[(t >> 12) & 63]);
    out += "==";
  } else if (n - i == 2) {
    // Two bytes left over fill three symbols and need one padding sign: "Ma" gives "TWE=".
    uint32_t t = (data[i] << 16) | (data[i + 1] << 8);
    out.push_back(kBase64Alphabet[(t >> 18) & 63]);
    out.push_back(kBase64Alphabet[(t >> 12) & 63]);
    out.push_back(kBase64Alphabet[(t >> 6) & 63]);
    out.push_back('=');
  }
  return true;
}

bool StringUtils::DecodeBase64Data(const char* text, int32_t length, std::string& out,
                                   void* logger) {
  if (!text || length == 0) {
    warn(logger, "Invalid arguments to utilDecodeBase64Data.");
    return false;
  }
  std::string bytes;
  if (!decodeBase64(text, bytes)) {
    warn(logger, "Failed to decode from base 64.");
    return false;
  }
  // Assigned only once the whole text has decoded, since decodeBase64 may have filled part of its
  // result before it fails.
  out = bytes;
  return true;
}

bool StringUtils::DecodeBase64Data(const char* text, int32_t length, unsigned char** buffer,
                                   size_t& outLength, void* logger) {
  std::string bytes;
  if (!DecodeBase64Data(text, length, bytes, logger)) return false;
  outLength = bytes.size();
  // When no bytes were decoded the call still succeeds with outLength 0, and *buffer keeps its old
  // value, so the caller should set it to null beforehand. The array has no closing NUL; outLength
  // is its only measure.
  if (buffer && !bytes.empty()) {
    *buffer = new unsigned char[bytes.size()];
    std::memcpy(*buffer, bytes.data(), bytes.size());
  }
  return true;
}

// ---- URLs ----

bool StringUtils::GetURLEncodedString(std::string& text) {
  // Checked before anything is changed, so on false the caller still has the original text.
  if (!detail::isValidUtf8(text)) return false;
  text = lumora::platform::url::encode(text, lumora::platform::url::kMarks);
  return true;
}

std::string StringUtils::URLEncoded(const std::string& text) {
  std::string out = text;
  return GetURLEncodedString(out) ? out : std::string();
}

bool StringUtils::GetURLDecodedString(std::string& text) {
  if (text.empty()) return true;
  if (!detail::isValidUtf8(text)) return false;
  std::string out;
  // The result is checked again because escapes can produce bytes the input did not show: "%FF" is
  // valid ASCII, but the byte FF is never valid UTF-8.
  if (!lumora::platform::url::decodeStrict(text, out) || !detail::isValidUtf8(out)) return false;
  text = out;
  return true;
}

bool StringUtils::GetURLQueryParamsList(const std::string& url,
                                        std::map<std::string, std::string>& params) {
  if (url.empty()) return false;
  size_t q = url.find('?');
  // An address without a query is a success that adds nothing. The map is not cleared here or
  // below, so entries from earlier calls stay.
  if (q == std::string::npos) return true;
  std::vector<std::string> pieces;
  SplitStrings(pieces, url.substr(q + 1), "&");
  for (const auto& piece : pieces) {
    std::vector<std::string> parts;
    // A piece without '=' is skipped, while "a=" stores an empty value. Names and values are
    // stored as written, without decoding, and a repeated name keeps the last value.
    if (SplitStrings(parts, piece, "=") >= 2) params[parts[0]] = parts[1];
  }
  return true;
}

// ---- Splitting, joining, editing ----

uint32_t StringUtils::SplitStrings(std::vector<std::string>& out, const std::string& text,
                                   const std::string& separator) {
  out.clear();
  // Empty text gives no pieces. Otherwise n separators give n + 1 pieces, empty ones included:
  // "a,,b" gives "a", "" and "b".
  if (text.empty()) return 0;
  if (separator.empty()) {
    out.push_back(text);
    return 1;
  }
  size_t start = 0, hit;
  while ((hit = text.find(separator, start)) != std::string::npos) {
    out.push_back(text.substr(start, hit - start));
    start = hit + separator.size();
  }
  out.push_back(text.substr(start));
  return static_cast<uint32_t>(out.size());
}

uint32_t StringUtils::SplitStrings(std::vector<std::string>& out, const std::string& text,
                                   const std::vector<std::string>& separators) {
  // Earlier entries of out stay, so the return value counts only the pieces added here. Unlike the
  // single-separator form, empty text adds one empty piece.
  const size_t before = out.size();
  out.push_back(text);
  bool again = true;
  while (again) {
    again = false;
    // A copy is needed because out.back() is shortened below and push_back may move the elements.
    const std::string copy = out.back();
    // The order of the list decides, not the position in the text. "a,b;c" with {",", ";"} gives
    // "a", "b", "c"; with {";", ","} it gives "a,b" and "c", because the first part is not looked
    // at again.
    for (const auto& separator : separators) {
      if (separator.empty()) continue;
      size_t hit = copy.find(separator);
      if (hit == std::string::npos) continue;
      out.back() = copy.substr(0, hit);
      std::string rest = copy.substr(hit + separator.size());
      // A separator at the very end is removed without adding an empty piece: "a," gives just "a".
      if (!rest.empty()) {
        out.push_back(rest);
        again = true;
        break;
      }
    }
  }
  return static_cast<uint32_t>(out.size() - before);
}

std::string StringUtils::CombineStrings(const std::vector<std::string>& pieces,
                                        const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += separator;
    out += pieces[i];
  }
  return out;
}

std::string StringUtils::Trim(const std::string& text, const std::string& characters) {
  if (characters.empty()) return text;
  // The characters form a set, not a prefix. Trimming "-" from "--a-b-" finds first 2 and last 4
  // and keeps "a-b". Once a first is found a last exists too, so only the first search needs the
  // npos test.
  size_t first = text.find_first_not_of(characters);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

void StringUtils::Replace(std::string& text, const std::string& find,
                          const std::string& replacement) {
  // The search goes on behind each inserted replacement, so a replacement that contains the
  // searched text, such as "'" to "''", does not loop.
  text = StringFindAndReplace<char>(text, find, replacement);
}

std::string StringUtils::htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Each input character is looked at once, so the "&" of an inserted reference is not escaped
  // again. Text that is already escaped does change: "&lt;" becomes "&amp;lt;".
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string StringUtils::ToLower(const std::string& text) {
  std::string out = text;
  // Works byte by byte under the C locale. The cast is needed because tolower is undefined for
  // negative values, which the bytes of non-ASCII characters would be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string StringUtils::ToUpper(const std::string& text) {
  std::string out = text;
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

void StringUtils::AppendQuotedString(std::string& list, const std::string& value) {
  // The comma depends on list being non-empty, so a list is built by repeated calls from an empty
  // string: a and then it's give 'a','it''s'.
  if (!list.empty()) list += ",";
  list += "'";
  list += StringFindAndReplace<char>(value, "'", "''");
  list += "'";
}

// ---- Formatting and errors ----

std::string StringUtils::StdStringFromStringWithFormat(const char* format, ...) {
  if (!format) return {};
  char buffer[4096];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // A text that is too long is cut, not refused: vsnprintf then returns the length it would have
  // needed, and only a negative result means failure.
  if (n < 0) return {};
  return buffer;
}

bool StringUtils::StringCopy(char* destination, int32_t destinationSize, const char* source,
                             int32_t, void* logger) {
  if (!destination || !source) {
    warn(logger, "srcPtr or dstPtr is NULL");
    return false;
  }
  if (destinationSize <= 0) {
    warn(logger, "destination or source length is zero");
    return false;
  }
  size_t size = static_cast<size_t>(destinationSize);
  size_t length = std::strlen(source);
  // Leaves a byte for the NUL. With size 4, "abc" fits whole; "abcd" is stored as "abc" and the
  // call returns false, with the destination still terminated.
  size_t copied = length < size ? length : size - 1;
  std::memcpy(destination, source, copied);
  destination[copied] = '\0';
  if (length < size) return true;
  warn(logger, "Failed to Copy SrcStr to DestStr, error: destination buffer is small");
  return false;
}

std::string StringUtils::GetLastErrorString(int32_t errorNumber) {
  // errno is read before any other call, since later library calls may change it.
  int number = errorNumber == -1 ? errno : errorNumber;
  char buffer[256];
  // This is the GNU form of strerror_r, which returns the text and may not use the buffer at all,
  // so the returned pointer is the one to read.
  const char* text = strerror_r(number, buffer, sizeof buffer);
  return "Error " + std::to_string(number) + " " + (text ? text : "");
}

// ---- Regular expressions ----

bool StringUtils::MatchRegularExpression(const std::string& pattern, const std::string& text,
                                         bool caseSensitive) {
  try {
    boost::regex::flag_type flags = boost::regex::perl;
    if (!caseSensitive) flags |= boost::regex::icase;
    boost::regex expression(pattern, flags);
    return boost::regex_search(text, expression);
  } catch (...) {
    return false;
  }
}

std::string StringUtils::ReplaceRegularExpression(const std::string& pattern,
                                                  const std::string& text,
                                                  const std::string& replacement,
                                                  bool caseSensitive) {
  try {
    boost::regex::flag_type flags = boost::regex::perl;
    if (!caseSensitive) flags |= boost::regex::icase;
    boost::regex expression(pattern, flags);
    // Replaces every match; the replacement may refer to groups as $1. A pattern that fails gives
    // an empty string, not the original text.
    return boost::regex_replace(text, expression, replacement);
  } catch (...) {
    return {};
  }
}

// ---- Compression ----

bool StringUtils::GunzipString(const std::string& compressed, std::string& out, size_t limit) {
  if (compressed.empty()) {
    out.clear();
    return true;
  }
  // At least 1, because half of a one-byte input is 0 and a full buffer would then never grow.
  const size_t growth = compressed.size() / 2 > 0 ? compressed.size() / 2 : 1;
  // One byte past the limit tells an answer of exactly `limit` bytes from a
  // longer one; a bomb stops there instead of filling the memory.
  const size_t cap = limit == SIZE_MAX ? limit : limit + 1;
  std::string buffer(std::min(compressed.size(), cap), '\0');
  z_stream stream{};
  // 15 is the largest window size, and adding 16 makes zlib accept only a gzip header, so
  // zlib-wrapped or raw deflate data fails.
  if (inflateInit2(&stream, 31) != Z_OK) return false;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  size_t used = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    if (used >= cap) break;
    // Growing only when full means inflate gets output space on each round. Input that ends too
    // early then makes no progress and returns Z_BUF_ERROR, which ends the loop.
    if (used == buffer.size()) buffer.resize(std::min(buffer.size() + growth, cap), '\0');
    // Set anew each round, since resize may have moved the buffer.
    stream.next_out = reinterpret_cast<Bytef*>(&buffer[used]);
    stream.avail_out = static_cast<uInt>(buffer.size() - used);
    status = inflate(&stream, Z_SYNC_FLUSH);
    used = buffer.size() - stream.avail_out;
  }
  // Called before the result is judged, so that a refused stream releases its zlib state as well.
  const bool closed = inflateEnd(&stream) == Z_OK;
  // Only a stream that reached its end is whole: a body cut short must not
  // pass for a complete one.
  if (!closed || status != Z_STREAM_END || used > limit) return false;
  buffer.resize(used);
  out.swap(buffer);
  return true;
}

// ---- Versions ----

bool StringUtils::GetPackageVersionFromPackageVersionString(const std::string& text,
                                                            PackageVersion& version) {
  std::vector<std::string> pieces;
  SplitStrings(pieces, text, ".");
  // Pieces after the fifth are ignored and missing ones leave their slot alone: "1.2.3" sets three
  // numbers. A piece without digits sets 0.
  for (size_t i = 0; i < pieces.size() && i < 5; ++i)
    version.parts[i] = static_cast<int64_t>(NativeStringToInt(pieces[i]));
  return true;
}

bool StringUtils::GetPackageVersionStringFromPackageVersion(const PackageVersion& version,
                                                            std::string& out) {
  out.clear();
  // Writes all five numbers, so "1.2.3" parsed into a zeroed version comes back as "1.2.3.0.0".
  for (int i = 0; i < 5; ++i) {
    if (i) out += ".";
    out += std::to_string(static_cast<long long>(version.parts[i]));
  }
  return true;
}

int32_t StringUtils::ComparePackageVersion(const PackageVersion& a, const PackageVersion& b) {
  // The first difference decides, and by number, not as text: 2.10 is above 2.9.
  for (int i = 0; i < 5; ++i) {
    if (a.parts[i] < b.parts[i]) return -1;
    if (a.parts[i] > b.parts[i]) return 1;
  }
  return 0;
}

std::vector<int64_t> GetVersionAsArray(const std::string& text) {
  std::vector<std::string> pieces;
  StringUtils::SplitStrings(pieces, text, ".");
  std::vector<int64_t> out;
  out.reserve(pieces.size());
  // An empty component counts as 0, so "1..2" gives 1, 0, 2; empty text gives no numbers at all.
  for (const auto& piece : pieces) out.push_back(StringUtils::NativeStringToLong(piece));
  return out;
}

int32_t StringUtils::CompareNumericalVersionStrings(const std::string& a, const std::string& b) {
  const auto va = GetVersionAsArray(a);
  const auto vb = GetVersionAsArray(b);
  for (size_t i = 0; i < va.size() && i < vb.size(); ++i) {
    if (va[i] < vb[i]) return -1;
    if (va[i] > vb[i]) return 1;
  }
  // With equal common parts the longer version is the greater, even if the rest is zero: "1.2"
  // against "1.2.0" gives -1.
  if (va.size() < vb.size()) return -1;
  if (va.size() > vb.size()) return 1;
  return 0;
}

}  // namespace KIVAUtils
