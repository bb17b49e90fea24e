// Encodings of the KString library. The "system default 8-bit encoding" is
// Mac OS Roman, the 8-bit encoding of the platform these dictionaries were
// made for; iconv knows it as "MACINTOSH".

#include <errno.h>
#include <iconv.h>

#include <mutex>

#include "utility-services/strings/KStringPrivate.h"

namespace tekvane_private {
namespace {

// Both names state the byte order, so iconv neither expects nor writes a byte order mark and the
// units match char16_t in memory.
const char* kUnicodeName = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? "UTF-16BE" : "UTF-16LE";

// Only 1 selects UTF-8. Every other value, 0 included, falls back to Mac OS Roman.
const char* EightBitName(int32_t selector) { return selector == 1 ? "UTF-8" : "MACINTOSH"; }

// Owns one iconv descriptor for one conversion. Copying is deleted because two destructors would
// close the same descriptor.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // iconv_open reports failure as -1 cast to iconv_t, not as null. Check this before calling
  // run().
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // -1 invalid input, -2 output too small, else the bytes written.
  long run(const char* in, size_t inLength, char* out, size_t outCapacity) {
    char* inPtr = const_cast<char*>(in);
    char* outPtr = out;
    size_t inLeft = inLength;
    size_t outLeft = outCapacity;
    if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == size_t(-1))
      return errno == E2BIG ? -2 : -1;
    // A null input flushes the descriptor, so an encoding with shift states can write its closing
    // bytes. They count towards the result.
    if (iconv(cd_, nullptr, nullptr, &outPtr, &outLeft) == size_t(-1))
      return errno == E2BIG ? -2 : -1;
    return long(outCapacity - outLeft);
  }

 private:
  iconv_t cd_;
};

// One UTF-16 unit per byte for both encodings is an upper bound: Mac OS
// Roman is one character per byte, and UTF-8 needs at least one byte per unit.
size_t DefaultSize(const char*, size_t length, int32_t) { return length; }

// Capacity and result are in UTF-16 units while run() works in bytes, hence the factor 2. Error
// codes must skip the division: -1 / 2 is 0 and would look like an empty success.
long DefaultToUnicode(const char* bytes, size_t length, int32_t selector, char16_t* out,
                      size_t capacity) {
  if (length == 0) return 0;
  Iconv cd(kUnicodeName, EightBitName(selector));
  if (!cd.ok()) return -1;
  long written = cd.run(bytes, length, reinterpret_cast<char*>(out), capacity * 2);
  return written < 0 ? written : written / 2;
}

bool DefaultFromUnicode(const char16_t* units, size_t length, int32_t selector, std::string& out) {
  out.clear();
  if (length == 0) return true;
  Iconv cd(EightBitName(selector), kUnicodeName);
  if (!cd.ok()) return false;
  // Four bytes per unit is always enough: UTF-8 needs at most three for a single unit and four for
  // a surrogate pair.
  std::string buffer(length * 4, '\0');
  long written = cd.run(reinterpret_cast<const char*>(units), length * 2, buffer.data(),
                        buffer.size());
  if (written < 0) return false;
  buffer.resize(size_t(written));
  out = std::move(buffer);
  return true;
}

std::mutex& ProcMutex() {
  static std::mutex m;
  return m;
}

// Returns a reference to the shared set, so callers hold ProcMutex while they use it.
UnicodeConversion& Procs() {
  static UnicodeConversion procs = UnicodeConversion::Defaults();
  return procs;
}

}  // namespace

UnicodeConversion UnicodeConversion::Defaults() {
  return {&DefaultSize, &DefaultToUnicode, &DefaultFromUnicode};
}

// Returns a copy, so conversions run without holding the lock.
UnicodeConversion UnicodeConversion::Current() {
  std::lock_guard<std::mutex> lock(ProcMutex());
  return Procs();
}

// A null member selects the default for that procedure, so the stored set has no null pointers.
void UnicodeConversion::Replace(const UnicodeConversion& procedures) {
  std::lock_guard<std::mutex> lock(ProcMutex());
  UnicodeConversion defaults = Defaults();
  Procs() = {procedures.size ? procedures.size : defaults.size,
             procedures.toUnicode ? procedures.toUnicode : defaults.toUnicode,
             procedures.fromUnicode ? procedures.fromUnicode : defaults.fromUnicode};
}

std::u16string UnicodeUtil::ToUnicode(const std::string& bytes,
                                      const tekvane::EncodingInfo* encoding) {
  if (bytes.empty()) return {};
  int32_t selector = encoding ? encoding->encoding : 0;
  // One snapshot serves both calls, so a concurrent Replace cannot pair one set's size with
  // another set's converter.
  UnicodeConversion procs = UnicodeConversion::Current();
  size_t units = procs.size(bytes.data(), bytes.size(), selector);
  std::u16string out(units, u'\0');
  long written = procs.toUnicode(bytes.data(), bytes.size(), selector, out.data(), out.size());
  // A buffer that is too small, or a count larger than the buffer, throws. Other negative results,
  // such as invalid input, give an empty string.
  if (written == -2 || written > long(units)) throw tekvane::ZSErrException(tekvane::kErrParameter);
  if (written < 0) return {};
  out.resize(size_t(written));
  return out;
}

std::string UnicodeUtil::FromUnicode(const std::u16string& units,
                                     const tekvane::EncodingInfo* encoding) {
  std::string out;
  int32_t selector = encoding ? encoding->encoding : 0;
  if (!UnicodeConversion::Current().fromUnicode(units.data(), units.size(), selector, out))
    return {};
  return out;
}

std::u16string UnicodeUtil::FromLatin1(const std::string& bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  // The unsigned type matters: a signed char 0xE9 would widen to U+FFE9 instead of U+00E9.
  for (unsigned char c : bytes) out.push_back(char16_t(c));
  return out;
}

}  // namespace tekvane_private
