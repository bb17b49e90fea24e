/*
 * Gives framework objects an intrusive reference count and texts a single UTF-8 form. An object
 * carries its own count through IMPLEMENT_REFCOUNTING, and CefRefPtr raises and lowers it through
 * the virtual AddRef and Release, so the count works the same on both sides of the library border.
 * The release that brings the count to zero deletes the object. CefString stores UTF-8 bytes; its
 * UTF-16 and wide constructors encode into them through appendUtf8, and the conversions back
 * decode through forEachCodePoint.
 */
#pragma once
// Counted references and strings of the embedded browser framework's wrapper
// classes, as far as the UI helper uses them. Objects cross between the
// program and the framework library as these C++ interfaces, so both sides
// are built from these headers by the same compiler.

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

// Interfaces derive from this virtually, so a class that implements several of them still has one
// set of counting operations and one count.
class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  // True when this call deleted the object.
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;
  virtual bool HasAtLeastOneRef() const = 0;

 protected:
  // Protected, so that nobody deletes an object through this interface; its end comes through
  // Release.
  virtual ~CefBaseRefCounted() {}
};

// The atomic count behind IMPLEMENT_REFCOUNTING.
class CefRefCount {
 public:
  // Relaxed order is enough here, because whoever adds a reference already has access to the
  // object. Release needs the stronger order so that the deleting thread sees the writes of the
  // others.
  void AddRef() const { count_.fetch_add(1, std::memory_order_relaxed); }
  // True when the count dropped to zero.
  bool Release() const { return count_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return count_.load(std::memory_order_acquire) == 1; }
  bool HasAtLeastOneRef() const { return count_.load(std::memory_order_acquire) >= 1; }

 private:
  // Starts at 0, not 1: a new object belongs to nobody until the first CefRefPtr takes it. Mutable
  // because counting is also done on const objects.
  mutable std::atomic<int32_t> count_{0};
};

// Gives a class its four counting operations and the count as its last field.
#define IMPLEMENT_REFCOUNTING(ClassName)                              \
 public:                                                              \
  void AddRef() const override { ref_count_.AddRef(); }               \
  bool Release() const override {                                     \
    if (ref_count_.Release()) {                                       \
      delete static_cast<const ClassName*>(this);                     \
      return true;                                                    \
    }                                                                 \
    return false;                                                     \
  }                                                                   \
  bool HasOneRef() const override { return ref_count_.HasOneRef(); }  \
  bool HasAtLeastOneRef() const override { return ref_count_.HasAtLeastOneRef(); } \
                                                                      \
 private:                                                             \
  CefRefCount ref_count_

// Owns one counted reference while ptr_ is not null and gives it back in the destructor.
template <class T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  // Adds a reference of its own; a pointer that already comes with one goes through adopt instead.
  CefRefPtr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  CefRefPtr(const CefRefPtr& other) : CefRefPtr(other.ptr_) {}
  // Takes part only when U* converts to T*, as from a derived class to its interface, so unrelated
  // pointers fail to compile.
  template <class U, class = typename std::enable_if<std::is_convertible<U*, T*>::value>::type>
  CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
  // The reference changes hands without touching the count; the source must become null, or its
  // destructor would release it too.
  CefRefPtr(CefRefPtr&& other) noexcept : ptr_(other.ptr_) { other.ptr_ = nullptr; }
  ~CefRefPtr() {
    if (ptr_) ptr_->Release();
  }
  // The copy counts the new object before the swap, and the old one is released when the copy dies
  // at the end. Self-assignment therefore cannot bring the count to zero midway.
  CefRefPtr& operator=(const CefRefPtr& other) {
    CefRefPtr copy(other);
    swap(copy);
    return *this;
  }
  CefRefPtr& operator=(CefRefPtr&& other) noexcept {
    CefRefPtr moved(std::move(other));
    swap(moved);
    return *this;
  }
  CefRefPtr& operator=(T* p) {
    CefRefPtr copy(p);
    swap(copy);
    return *this;
  }
  CefRefPtr& operator=(std::nullptr_t) {
    CefRefPtr empty;
    swap(empty);
    return *this;
  }
  T* get() const { return ptr_; }
  // Neither this nor the dereference below checks for null; the caller tests the pointer first.
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  bool operator==(const CefRefPtr& other) const { return ptr_ == other.ptr_; }
  bool operator!=(const CefRefPtr& other) const { return ptr_ != other.ptr_; }
  bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }
  bool operator!=(std::nullptr_t) const { return ptr_ != nullptr; }
  void swap(CefRefPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

  // Takes over a reference that the caller already holds.
  static CefRefPtr adopt(T* p) {
    // Sets the field directly, since the constructor from T* would call AddRef. An object that
    // arrives with count 1 stays at 1.
    CefRefPtr r;
    r.ptr_ = p;
    return r;
  }

 private:
  T* ptr_ = nullptr;
};

// A text as the framework passes it: kept as UTF-8, converted to UTF-16 and
// to wide characters on request. Conversions of valid text are lossless;
// invalid sequences become U+FFFD.
class CefString {
 public:
  CefString() = default;
  // A null pointer becomes the empty text, because std::string must not be built from null.
  CefString(const char* utf8) : utf8_(utf8 ? utf8 : "") {}
  CefString(const std::string& utf8) : utf8_(utf8) {}
  CefString(const std::wstring& wide);
  CefString(const std::u16string& utf16);

  std::string ToString() const { return utf8_; }
  std::wstring ToWString() const;
  std::u16string ToString16() const;
  bool empty() const { return utf8_.empty(); }
  // Counts UTF-8 bytes, not characters: U+20AC alone has length 3.
  size_t length() const { return utf8_.size(); }
  const char* c_str() const { return utf8_.c_str(); }

  bool operator==(const CefString& o) const { return utf8_ == o.utf8_; }
  bool operator!=(const CefString& o) const { return utf8_ != o.utf8_; }
  bool operator<(const CefString& o) const { return utf8_ < o.utf8_; }

 private:
  std::string utf8_;
};

namespace cef_string_detail {

// Writes the shortest UTF-8 form, for example U+20AC as E2 82 AC. It does not check its input, so
// callers replace surrogates and numbers above 0x10FFFF beforehand.
inline void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

inline bool validScalar(char32_t c) { return c < 0x110000 && (c < 0xD800 || c > 0xDFFF); }

// The code points of UTF-8 text, U+FFFD for each invalid sequence.
template <class F>
void forEachCodePoint(const std::string& s, F&& f) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    // The top bits of the lead byte give the length of the sequence. Continuation bytes and bytes
    // from 0xF8 up match no pattern and get 0, which marks them invalid.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    // Tested before the loop, so that a sequence cut off at the end of the text is not read past
    // it.
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char n = static_cast<unsigned char>(s[i + k]);
      if ((n & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (n & 0x3F);
    }
    // The smallest code point that needs each length, indexed by that length. It rejects overlong
    // forms: C0 80 decodes to 0, which is below 0x80.
    static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (ok && (c < kMin[len] || !validScalar(c))) ok = false;
    if (!ok) {
      f(U'\xFFFD');
      // Moves on by one byte, not by the claimed length, so a valid character right after a broken
      // lead byte is kept. A cut-off E2 82 yields two U+FFFD.
      ++i;
      continue;
    }
    f(c);
    i += len;
  }
}

}  // namespace cef_string_detail

inline CefString::CefString(const std::wstring& wide) {
  // Takes each wide character as a whole code point, which fits a 32-bit wchar_t as on macOS;
  // surrogate halves are not joined here but replaced.
  for (wchar_t w : wide) {
    const char32_t c = static_cast<char32_t>(w);
    cef_string_detail::appendUtf8(utf8_, cef_string_detail::validScalar(c) ? c : U'\xFFFD');
  }
}

inline CefString::CefString(const std::u16string& utf16) {
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    // Joins a high half with the low half after it: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
    // = 0x1F600. The bound on i + 1 keeps a high half at the end from reading further.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      // The low half is used up; without this step it would come round again as a lone surrogate.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = U'\xFFFD';
    }
    cef_string_detail::appendUtf8(utf8_, c);
  }
}

inline std::wstring CefString::ToWString() const {
  std::wstring out;
  cef_string_detail::forEachCodePoint(utf8_, [&](char32_t c) { out += static_cast<wchar_t>(c); });
  return out;
}

inline std::u16string CefString::ToString16() const {
  std::u16string out;
  cef_string_detail::forEachCodePoint(utf8_, [&](char32_t c) {
    // Splits code points beyond 16 bits into two halves, the reverse of the constructor: 0x1F600
    // less 0x10000 is 0xF600, which gives D83D and DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  });
  return out;
}
