#pragma once
// Stateless text operations shared by every deliverable. All texts are byte
// strings; the native encoding is UTF-8, so the native/UTF-8 conversions copy.
//
// Operations that log take a trailing untyped logger: a kiva::AbstractLogger*
// or null (then the module's logging hooks are used). Lines are at WARN.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KIVAUtils {

class StringUtils {
 public:
  StringUtils() = delete;

  // Five numbers a.b.c.d.e, most significant first. Value-initialise before
  // parsing: numbers the text does not give keep their value.
  struct PackageVersion {
    int64_t parts[5];
  };

  // Encodings.
  static bool NativeToUTF8(const char* text, std::string& out, void* logger = nullptr);
  static bool NativeToUTF8(const std::string& text, std::string& out, void* logger = nullptr);
  static std::string NativeToUTF8(const std::string& text, void* logger = nullptr);
  static bool UTF8ToNative(const char* text, std::string& out, void* logger = nullptr);
  static bool UTF8ToNative(const std::string& text, std::string& out, void* logger = nullptr);
  static std::string UTF8ToNative(const std::string& text, void* logger = nullptr);
  // Canonical composition (NFC). False, with out untouched, for invalid UTF-8.
  static bool UTF8ToNFCNative(const char* text, std::string& out, void* logger = nullptr);
  static bool UTF8ToNFCNative(const std::string& text, std::string& out, void* logger = nullptr);
  static bool IsMultiByte(const std::wstring& text);

  // Numbers and pointers.
  static int32_t UTF8ToInt(const std::string& text, void* logger = nullptr);
  static int32_t NativeStringToInt(const std::string& text, void* logger = nullptr);
  static int64_t UTF8ToLong(const std::string& text, void* logger = nullptr);
  static int64_t NativeStringToLong(const std::string& text, void* logger = nullptr);
  static bool IntToNativeString(int32_t value, std::string& out, void* logger = nullptr);
  static std::string IntToNativeString(int32_t value);
  static std::string IntToUTF8(int32_t value);
  static bool LongToNativeString(int64_t value, std::string& out);
  static std::string LongToUTF8(int64_t value);
  static bool DoubleToNativeString(double value, std::string& out);
  static bool PtrToNativeStr(const void* pointer, std::string& out, void* logger = nullptr);
  static void* NativeStrToPtr(const std::string& text, void* logger = nullptr);

  // GUIDs and Base64.
  static bool GUIDString(std::string& out);
  static bool GUIDToBase64(std::string& guid, void* logger = nullptr);
  // Appends to out (not cleared first).
  static bool EncodeDataInBase64(const unsigned char* data, int32_t length, std::string& out,
                                 void* logger = nullptr);
  // `text` is NUL-terminated; `length` only has to be non-zero.
  static bool DecodeBase64Data(const char* text, int32_t length, std::string& out,
                               void* logger = nullptr);
  // On success *buffer (when buffer is not null and bytes were decoded) gets a
  // new[] array the caller delete[]s.
  static bool DecodeBase64Data(const char* text, int32_t length, unsigned char** buffer,
                               size_t& outLength, void* logger = nullptr);

  // URLs.
  static bool GetURLEncodedString(std::string& text);
  static bool GetURLDecodedString(std::string& text);
  // The encoded copy; empty when the text is not valid UTF-8.
  static std::string URLEncoded(const std::string& text);
  static bool GetURLQueryParamsList(const std::string& url,
                                    std::map<std::string, std::string>& params);

  // Splitting, joining, editing.
  static uint32_t SplitStrings(std::vector<std::string>& out, const std::string& text,
                               const std::string& separator);
  // Appends to out; only the last piece is split further.
  static uint32_t SplitStrings(std::vector<std::string>& out, const std::string& text,
                               const std::vector<std::string>& separators);
  static std::string CombineStrings(const std::vector<std::string>& pieces,
                                    const std::string& separator);
  static std::string Trim(const std::string& text, const std::string& characters);
  static void Replace(std::string& text, const std::string& find, const std::string& replacement);
  template <typename CharT>
  static std::basic_string<CharT> StringFindAndReplace(std::basic_string<CharT> text,
                                                       const std::basic_string<CharT>& find,
                                                       const std::basic_string<CharT>& replacement);
  static std::string ToLower(const std::string& text);
  static std::string ToUpper(const std::string& text);
  static void AppendQuotedString(std::string& list, const std::string& value);
  // The text with "&", "<", ">", '"' and "'" as HTML character references,
  // for texts of other processes that a page inserts as HTML.
  static std::string htmlEscape(const std::string& text);

  // Formatting and errors. The result holds at most 4095 bytes.
  static std::string StdStringFromStringWithFormat(const char* format, ...)
      __attribute__((format(printf, 1, 2)));
  static bool StringCopy(char* destination, int32_t destinationSize, const char* source,
                         int32_t sourceLength, void* logger = nullptr);
  // -1 means the calling thread's errno.
  static std::string GetLastErrorString(int32_t errorNumber);

  // Regular expressions (Perl syntax), searched anywhere in the text.
  static bool MatchRegularExpression(const std::string& pattern, const std::string& text,
                                     bool caseSensitive);
  static std::string ReplaceRegularExpression(const std::string& pattern, const std::string& text,
                                              const std::string& replacement, bool caseSensitive);

  // Inflates the first gzip member. False, with out untouched, for data
  // without a gzip header or cut short or corrupt, and for one that inflates
  // to more than `limit` bytes; empty input gives true.
  static bool GunzipString(const std::string& compressed, std::string& out,
                           size_t limit = SIZE_MAX);

  // Versions.
  static bool GetPackageVersionFromPackageVersionString(const std::string& text,
                                                        PackageVersion& version);
  static bool GetPackageVersionStringFromPackageVersion(const PackageVersion& version,
                                                        std::string& out);
  static int32_t ComparePackageVersion(const PackageVersion& a, const PackageVersion& b);
  static int32_t CompareNumericalVersionStrings(const std::string& a, const std::string& b);
};

template <typename CharT>
std::basic_string<CharT> StringUtils::StringFindAndReplace(
    std::basic_string<CharT> text, const std::basic_string<CharT>& find,
    const std::basic_string<CharT>& replacement) {
  if (find.empty()) return text;
  size_t position = 0;
  while ((position = text.find(find, position)) != std::basic_string<CharT>::npos) {
    text.replace(position, find.size(), replacement);
    position += replacement.size();
  }
  return text;
}

// One number per dotted component, each read as NativeStringToLong reads it.
std::vector<int64_t> GetVersionAsArray(const std::string& text);

}  // namespace KIVAUtils

using KIVAUtils::StringUtils;
