#pragma once
// The KString library's implementation classes: shared text runs, the hash
// table of entries, the text readers, the encoding procedures and the
// dictionary itself. Only the library and its tests include this header.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "utility-services/strings/KString.h"

namespace tekvane_private {

class FastArray;

enum EndianT { kEndianNative = 0, kEndianLittle = 1, kEndianBig = 2 };

constexpr uint32_t kHashTableSize = 1021;

// The key hash shared by the hash table and the fast array: every s-th byte,
// s = n / 5 for keys of 5 bytes or more, else every byte.
uint32_t KeyHash(const uint8_t* bytes, size_t length, uint32_t tableSize);

// An immutable byte buffer shared by reference count: copies share the bytes.
class ByteRun {
 public:
  ByteRun();  // the one shared empty run
  explicit ByteRun(std::string bytes);
  ByteRun(const void* bytes, size_t length);

  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(bytes_->data()); }
  size_t ByteLength() const { return bytes_->size(); }
  bool Empty() const { return bytes_->empty(); }

 private:
  std::shared_ptr<const std::string> bytes_;
};

// UTF-16 units in the machine's byte order.
class UnicodeRun : public ByteRun {
 public:
  UnicodeRun() = default;
  explicit UnicodeRun(const std::u16string& units);

  size_t Length() const { return ByteLength() / 2; }
  char16_t At(size_t index) const;
  std::u16string Units() const;
};

class HashItem {
 public:
  virtual void Serialize(std::ostream& out, bool binary, const tekvane::EncodingInfo* encoding,
                         EndianT order = kEndianNative) const = 0;
  virtual void SerializeKey(std::ostream& out, bool binary, const tekvane::EncodingInfo* encoding,
                            EndianT order) const;
  virtual void SerializeValue(std::ostream& out, bool binary,
                              const tekvane::EncodingInfo* encoding, EndianT order) const;
  virtual ~HashItem() = default;
  virtual uint32_t Hash(uint32_t tableSize) const = 0;
  virtual bool operator==(const HashItem& other) const = 0;

  HashItem* next = nullptr;
};

class ByteRunKey : public HashItem {
 public:
  // With copy set the key keeps its own bytes; otherwise it borrows them for
  // its lifetime (search probes).
  ByteRunKey(const uint8_t* bytes, size_t length, bool copy);
  void Serialize(std::ostream& out, bool binary, const tekvane::EncodingInfo* encoding,
                 EndianT order = kEndianNative) const override;
  void SerializeKey(std::ostream& out, bool binary, const tekvane::EncodingInfo* encoding,
                    EndianT order) const override;
  uint32_t Hash(uint32_t tableSize) const override;
  bool operator==(const HashItem& other) const override;

  const uint8_t* KeyBytes() const { return bytes_; }
  size_t KeyLength() const { return length_; }
  bool OwnsBytes() const { return owns_; }

 private:
  std::string owned_;
  const uint8_t* bytes_;
  size_t length_;
  bool owns_;
};

class DictionaryEntry : public ByteRunKey {
 public:
  DictionaryEntry(const std::string& key, UnicodeRun value);
  void Serialize(std::ostream& out, bool binary, const tekvane::EncodingInfo* encoding,
                 EndianT order = kEndianNative) const override;
  void SerializeValue(std::ostream& out, bool binary, const tekvane::EncodingInfo* encoding,
                      EndianT order) const override;
  const UnicodeRun& GetValue() const { return value_; }

 private:
  UnicodeRun value_;
};

// 1021 chains of items; owns them. Remembers where its last search ended so
// that the item found can be removed.
class HashTableGeneric {
 public:
  HashTableGeneric();
  ~HashTableGeneric();
  HashTableGeneric(const HashTableGeneric&) = delete;
  HashTableGeneric& operator=(const HashTableGeneric&) = delete;

  // Finds and remembers the item, for RemoveFound.
  HashItem* Find(const HashItem& probe);
  // Finds without remembering: safe for concurrent lookups.
  const HashItem* Search(const HashItem& probe) const;
  // Removes and deletes the item the last successful Find returned.
  void RemoveFound();
  void InsertAtHead(HashItem* item);
  // Chains `items` (in their order) ahead of what `bucket` holds.
  void InsertAhead(uint32_t bucket, std::vector<HashItem*> items);
  size_t Count() const;

 private:
  HashItem* buckets_[kHashTableSize] = {};
  uint32_t foundBucket_ = 0;
  HashItem* foundItem_ = nullptr;
  HashItem* foundPrevious_ = nullptr;
};

// Text readers: each ReadALine returns a NUL-terminated UTF-16 line owned by
// the reader (valid until the next call), or null at the end of the text.
class DictionaryReader {
 public:
  explicit DictionaryReader(std::istream& in) : in_(in) {}
  virtual ~DictionaryReader() = default;
  virtual const char16_t* ReadALine() = 0;

 protected:
  std::istream& in_;
  std::u16string line_;
};

class MultibyteReader : public DictionaryReader {
 public:
  using DictionaryReader::DictionaryReader;
  const char16_t* ReadALine() override;
};

class UnicodeReader : public DictionaryReader {
 public:
  using DictionaryReader::DictionaryReader;
  const char16_t* ReadALine() override;
  virtual bool ReadACharacter(unsigned short& character);
};

class ByteSwapUnicodeReader : public UnicodeReader {
 public:
  using UnicodeReader::UnicodeReader;
  bool ReadACharacter(unsigned short& character) override;
};

// The conversion procedures behind UnicodeUtil; a program may replace them.
// Size: an upper bound of the UTF-16 units `length` bytes become. ToUnicode:
// converts into `out` of `capacity` units and returns the units written, -1
// for bytes that are invalid in the encoding, -2 when the result does not fit.
// FromUnicode: false when the text cannot be expressed in the encoding.
struct UnicodeConversion {
  using SizeProc = size_t (*)(const char* bytes, size_t length, int32_t selector);
  using ToUnicodeProc = long (*)(const char* bytes, size_t length, int32_t selector,
                                 char16_t* out, size_t capacity);
  using FromUnicodeProc = bool (*)(const char16_t* units, size_t length, int32_t selector,
                                   std::string& out);
  SizeProc size;
  ToUnicodeProc toUnicode;
  FromUnicodeProc fromUnicode;

  static UnicodeConversion Defaults();
  static UnicodeConversion Current();
  static void Replace(const UnicodeConversion& procedures);
};

class UnicodeUtil {
 public:
  // Selector 1 is UTF-8; any other encoding, and none, is the system's
  // default 8-bit encoding. Invalid bytes give an empty text; a result that
  // does not fit the sized buffer throws ZSErrException('PARM').
  static std::u16string ToUnicode(const std::string& bytes, const tekvane::EncodingInfo* encoding);
  static std::string FromUnicode(const std::u16string& units, const tekvane::EncodingInfo* encoding);
  // Each byte one unit of the same value.
  static std::u16string FromLatin1(const std::string& bytes);
};

// The two escape passes applied to text values and lookup defaults:
// backslash and caret escapes, then #{name} and #{code point} references
// with the platform sections (#{macos} ... #{mswindows}).
std::u16string ConvertEscapes(const std::u16string& text);

class KString {
 public:
  KString() = default;
  explicit KString(UnicodeRun run) : run_(std::move(run)) {}
  const UnicodeRun& Run() const { return run_; }

 private:
  UnicodeRun run_;
};

class Dictionary {
 public:
  Dictionary();
  ~Dictionary();

  void Read(std::istream& in);
  KString Lookup(const char* key, const tekvane::EncodingInfo* encoding) const;

  // Cleared by any read error or rejected line; nothing outside reads it
  // but tests.
  bool IsValid() const { return valid_; }
  int Format() const { return format_; }
  const std::string& HeaderText() const { return headerText_; }
  const std::shared_ptr<FastArray>& Fast() const { return fastArray_; }
  size_t HashEntryCount() const { return table_.Count(); }

  // Adds one line of a text file; false (and the validity flag cleared) when
  // the line is rejected.
  bool AddLine(const std::u16string& line);

 private:
  void ReadText(std::istream& in, int kind);
  void ReadBinary(std::istream& in);
  bool ReadFormat10(const std::vector<uint8_t>& data, size_t pos, uint8_t encoding);
  bool ReadFormat15(const std::vector<uint8_t>& data, size_t pos, uint8_t encoding);
  bool ReadFormat2(const std::vector<uint8_t>& data, size_t pos, bool bigEndian);
  void Store(const std::string& key, const std::u16string& value);
  UnicodeRun Find(const std::string& key, bool& found) const;

  HashTableGeneric table_;
  bool valid_ = true;
  std::shared_ptr<FastArray> fastArray_;
  int format_ = 0;
  std::string headerText_;
};

}  // namespace tekvane_private
