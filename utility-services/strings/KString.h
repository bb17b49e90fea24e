#pragma once
// The KString library: localisation dictionaries that map keys of the form
// $$$/Some/Key to user-interface texts in UTF-16. Dictionary files are text
// (8-bit or UTF-16, one $$$/Key=Value entry per line) or binary (see
// FORMAT-dictionary.md); Read tells them apart by the binary magic.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <istream>

// Marks the library's interface version; it does nothing.
void KStringLibVersion_5_2();

namespace tekvane_private {
class Dictionary;
class KString;
}  // namespace tekvane_private

namespace tekvane {

// Four-character codes carried by ZSErrException.
constexpr uint32_t FourCharCode(char a, char b, char c, char d) {
  return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) |
         (uint32_t(uint8_t(c)) << 8) | uint32_t(uint8_t(d));
}
constexpr uint32_t kErrBuffer = FourCharCode('B', 'U', 'F', 'F');     // caller's buffer too small
constexpr uint32_t kErrParameter = FourCharCode('P', 'A', 'R', 'M');  // conversion buffer too small

class ZSErrException : public std::exception {
 public:
  explicit ZSErrException(uint32_t code);
  uint32_t code() const { return code_; }
  const char* what() const noexcept override { return text_; }

 private:
  uint32_t code_;
  char text_[5];
};

// Which 8-bit encoding a text is in: 0 none, 1 UTF-8, any other value the
// system's default 8-bit encoding.
struct EncodingInfo {
  int32_t encoding = 0;
};

// An immutable UTF-16 text; copies share their units.
class KString {
 public:
  KString();
  explicit KString(const tekvane_private::KString& text);
  KString(const KString& other);
  KString& operator=(const KString& other);
  ~KString();

  // Units of the text plus one for a terminating NUL.
  size_t GetUnicodeSize() const;
  // Copies at most count - 1 units and a NUL after them. When count is below
  // GetUnicodeSize() and throwIfShort is set, throws ZSErrException('BUFF')
  // after copying the shortened text. A null buffer or a count of 0 copies
  // nothing (and throws when asked to).
  void GetUnicode(uint16_t* buffer, size_t count, bool throwIfShort) const;

  const tekvane_private::KString& Private() const { return *impl_; }

 private:
  tekvane_private::KString* impl_;
};

class Dictionary {
 public:
  Dictionary();
  ~Dictionary();
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  // Adds the entries of one dictionary file; later entries override earlier
  // ones with the same key. Nothing is reported: what could be read stays.
  // The stream must be seekable.
  void Read(std::istream* stream);

  // The text for a key literal "$$$/Key" or "$$$/Key=Default text"; the
  // default (escape-converted) when the key is missing, else an empty text.
  // `encoding` applies to the default only; null reads it as ISO 8859-1.
  KString Lookup(const char* key, const EncodingInfo* encoding) const;

  tekvane_private::Dictionary& Private() { return *impl_; }
  const tekvane_private::Dictionary& Private() const { return *impl_; }

 private:
  tekvane_private::Dictionary* impl_;
};

}  // namespace tekvane
