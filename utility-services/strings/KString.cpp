// The KString library: text runs, hash table, text readers, the dictionary.

#include "utility-services/strings/KString.h"

#include <cstring>

#include "utility-services/strings/FastArray.h"
#include "utility-services/strings/KStringPrivate.h"

void KStringLibVersion_5_2() {}

namespace tekvane_private {
namespace {

constexpr bool kMachineBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
constexpr char kBinaryMagic[] = "KString Binary Format";
constexpr size_t kMagicLength = 21;
// The array also holds the terminating zero, hence 22 against 21.
static_assert(sizeof kBinaryMagic == kMagicLength + 1, "magic");

const std::shared_ptr<const std::string>& EmptyBytes() {
  // One buffer shared by the empty runs, so that such a run still has a string to point to. The
  // static is created on first use, which C++ makes safe between threads.
  static const std::shared_ptr<const std::string> empty = std::make_shared<const std::string>();
  return empty;
}

bool WantBig(EndianT order) {
  return order == kEndianBig || (order == kEndianNative && kMachineBigEndian);
}

void PutUnit(std::ostream& out, char16_t unit, EndianT order) {
  char bytes[2];
  // U+0041 is written as 00 41 in big-endian order and as 41 00 in little-endian order.
  if (WantBig(order)) {
    bytes[0] = char(unit >> 8);
    bytes[1] = char(unit & 0xFF);
  } else {
    bytes[0] = char(unit & 0xFF);
    bytes[1] = char(unit >> 8);
  }
  out.write(bytes, 2);
}

void PutLength(std::ostream& out, uint64_t length, EndianT order) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) {
    // Length 258 ends in 01 02 in big-endian order and begins with 02 01 in little-endian order.
    int shift = WantBig(order) ? 8 * (7 - i) : 8 * i;
    bytes[i] = char((length >> shift) & 0xFF);
  }
  out.write(bytes, 8);
}

// A double quote that is not directly preceded by a backslash.
size_t FindUnescapedQuote(const std::u16string& text, size_t from) {
  for (size_t p = from; p < text.size(); ++p)
    if (text[p] == u'"' && (p == 0 || text[p - 1] != u'\\')) return p;
  return std::u16string::npos;
}

enum TextKind { kEightBit = 0, kUTF16Little = 1, kUTF16Big = 2 };

}  // namespace

// Samples the key instead of reading all of it: below 10 bytes each byte counts, while a 12-byte
// key gives step 2 and uses bytes 0, 2, 4, 6, 8 and 10. "Host" in a table of 1021 goes 72, 373,
// 820, 831. FastArray uses hashes stored in files, so a change here would make those entries
// impossible to find.
uint32_t KeyHash(const uint8_t* bytes, size_t length, uint32_t tableSize) {
  if (length == 0 || tableSize == 0) return 0;
  size_t step = length >= 5 ? length / 5 : 1;
  uint32_t h = 0;
  for (size_t i = 0; i < length; i += step) h = (h * 32 + bytes[i]) % tableSize;
  return h;
}

// ---- runs

ByteRun::ByteRun() : bytes_(EmptyBytes()) {}

// An empty string uses the shared buffer instead of allocating one.
ByteRun::ByteRun(std::string bytes)
    : bytes_(bytes.empty() ? EmptyBytes() : std::make_shared<const std::string>(std::move(bytes))) {}

ByteRun::ByteRun(const void* bytes, size_t length)
    : ByteRun(std::string(static_cast<const char*>(bytes), length)) {}

// The length handed on is in bytes, two per unit, and the units stay in machine order.
UnicodeRun::UnicodeRun(const std::u16string& units)
    : ByteRun(units.data(), units.size() * sizeof(char16_t)) {}

char16_t UnicodeRun::At(size_t index) const {
  char16_t unit;
  // Copied bytewise because the buffer is a byte string; the index must be below Length().
  std::memcpy(&unit, Bytes() + 2 * index, 2);
  return unit;
}

std::u16string UnicodeRun::Units() const {
  std::u16string units(Length(), u'\0');
  if (!units.empty()) std::memcpy(units.data(), Bytes(), units.size() * 2);
  return units;
}

// ---- hash items

void HashItem::SerializeKey(std::ostream&, bool, const tekvane::EncodingInfo*, EndianT) const {}
void HashItem::SerializeValue(std::ostream&, bool, const tekvane::EncodingInfo*, EndianT) const {}

// With copy set the key holds its own bytes. Without it the key only points at the caller's, which
// must outlive it; that suits the short-lived probes in Store and Find.
ByteRunKey::ByteRunKey(const uint8_t* bytes, size_t length, bool copy) : length_(length), owns_(copy) {
  if (copy) {
    owned_.assign(reinterpret_cast<const char*>(bytes), length);
    // Set only after owned_ is filled, because it points into that string.
    bytes_ = reinterpret_cast<const uint8_t*>(owned_.data());
  } else {
    bytes_ = bytes;
  }
}

uint32_t ByteRunKey::Hash(uint32_t tableSize) const { return KeyHash(bytes_, length_, tableSize); }

bool ByteRunKey::operator==(const HashItem& other) const {
  auto* key = dynamic_cast<const ByteRunKey*>(&other);
  // A plain key equals a DictionaryEntry with the same bytes, since the entry is a ByteRunKey too.
  // This is what lets a probe find an entry. Length 0 is settled without memcmp.
  return key && key->length_ == length_ && (length_ == 0 || std::memcmp(key->bytes_, bytes_, length_) == 0);
}

// Text form: a double quote, the key as UTF-16 units, "=". Binary form: the
// key's length (64 bits) and bytes.
void ByteRunKey::SerializeKey(std::ostream& out, bool binary, const tekvane::EncodingInfo*,
                              EndianT order) const {
  if (binary) {
    PutLength(out, length_, order);
    out.write(reinterpret_cast<const char*>(bytes_), std::streamsize(length_));
    return;
  }
  // The quote opened here is closed by SerializeValue.
  PutUnit(out, u'"', order);
  // Each key byte becomes one unit of the same number.
  for (size_t i = 0; i < length_; ++i) PutUnit(out, bytes_[i], order);
  PutUnit(out, u'=', order);
}

void ByteRunKey::Serialize(std::ostream& out, bool binary, const tekvane::EncodingInfo* encoding,
                           EndianT order) const {
  SerializeKey(out, binary, encoding, order);
}

DictionaryEntry::DictionaryEntry(const std::string& key, UnicodeRun value)
    : ByteRunKey(reinterpret_cast<const uint8_t*>(key.data()), key.size(), true),
      value_(std::move(value)) {}

// Text form: the value with LF, double quote and CR escaped, then a closing
// double quote and LF. Binary form: length (64 bits) and bytes, 8-bit text
// when an encoding is given, else UTF-16.
void DictionaryEntry::SerializeValue(std::ostream& out, bool binary,
                                     const tekvane::EncodingInfo* encoding, EndianT order) const {
  // In text form, key Host with value a"b comes out as "Host=a\"b" followed by LF once the key has
  // been written.
  std::u16string units = value_.Units();
  if (binary) {
    if (encoding) {
      std::string bytes = UnicodeUtil::FromUnicode(units, encoding);
      // The length counts the converted bytes, so the conversion has to come first.
      PutLength(out, bytes.size(), order);
      out.write(bytes.data(), std::streamsize(bytes.size()));
    } else {
      PutLength(out, units.size() * 2, order);
      // Written unit by unit, since the stored units are in machine order and the output may need
      // the other.
      for (char16_t u : units) PutUnit(out, u, order);
    }
    return;
  }
  for (char16_t u : units) {
    if (u == 10 || u == 13 || u == u'"') {
      PutUnit(out, u'\\', order);
      PutUnit(out, u == 10 ? u'n' : u == 13 ? u'r' : u'"', order);
    } else {
      PutUnit(out, u, order);
    }
  }
  PutUnit(out, u'"', order);
  PutUnit(out, 10, order);
}

void DictionaryEntry::Serialize(std::ostream& out, bool binary,
                                const tekvane::EncodingInfo* encoding, EndianT order) const {
  // The key has to go first: it writes the opening quote and the separator that the value's text
  // relies on.
  SerializeKey(out, binary, encoding, order);
  SerializeValue(out, binary, encoding, order);
}

// ---- hash table

HashTableGeneric::HashTableGeneric() = default;

HashTableGeneric::~HashTableGeneric() {
  for (HashItem*& head : buckets_) {
    while (head) {
      // The link is read before the item that holds it is deleted. The table owns the items in its
      // buckets.
      HashItem* next = head->next;
      delete head;
      head = next;
    }
  }
}

// Besides the result, this remembers the bucket, the item and the one before it, which RemoveFound
// needs to unlink without a second search. Search does the same lookup without touching that
// state.
HashItem* HashTableGeneric::Find(const HashItem& probe) {
  foundBucket_ = probe.Hash(kHashTableSize);
  foundPrevious_ = nullptr;
  for (HashItem* item = buckets_[foundBucket_]; item; foundPrevious_ = item, item = item->next) {
    if (*item == probe) {
      foundItem_ = item;
      return item;
    }
  }
  foundItem_ = nullptr;
  return nullptr;
}

const HashItem* HashTableGeneric::Search(const HashItem& probe) const {
  for (const HashItem* item = buckets_[probe.Hash(kHashTableSize)]; item; item = item->next)
    if (*item == probe) return item;
  return nullptr;
}

void HashTableGeneric::RemoveFound() {
  // Nothing happens unless the last Find succeeded and no insertion or removal came after it.
  if (!foundItem_) return;
  // Without a previous item the found one is the head, so the bucket itself is relinked.
  if (foundPrevious_)
    foundPrevious_->next = foundItem_->next;
  else
    buckets_[foundBucket_] = foundItem_->next;
  delete foundItem_;
  foundItem_ = nullptr;
  foundPrevious_ = nullptr;
}

// Takes ownership of the item and does not check for an equal one already in the table.
void HashTableGeneric::InsertAtHead(HashItem* item) {
  uint32_t bucket = item->Hash(kHashTableSize);
  item->next = buckets_[bucket];
  buckets_[bucket] = item;
  // The remembered position may be stale now. Had the found item been the head, removing it would
  // also unlink the new item in front of it.
  foundItem_ = nullptr;
}

void HashTableGeneric::InsertAhead(uint32_t bucket, std::vector<HashItem*> items) {
  // Ownership passes to the table in any case, so items for a bucket out of range are deleted.
  if (bucket >= kHashTableSize) {
    for (HashItem* item : items) delete item;
    return;
  }
  // Inserting from the back keeps the given order: a and b put before c give a, b, c. Lookups take
  // the first match, so these items hide equal ones behind them.
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    (*it)->next = buckets_[bucket];
    buckets_[bucket] = *it;
  }
  foundItem_ = nullptr;
}

size_t HashTableGeneric::Count() const {
  size_t count = 0;
  for (const HashItem* head : buckets_)
    for (const HashItem* item = head; item; item = item->next) ++count;
  return count;
}

// ---- text readers

const char16_t* MultibyteReader::ReadALine() {
  std::string bytes;
  for (;;) {
    int c = in_.get();
    // A zero byte or the end of input returns the text collected so far, and null only when there
    // is none.
    if (c == std::char_traits<char>::eof() || c == 0) {
      if (bytes.empty()) return nullptr;
      break;
    }
    // CR LF ends the line at CR and then yields an empty line for LF, which ReadText skips.
    if (c == '\r' || c == '\n') break;
    bytes.push_back(char(c));
  }
  line_ = UnicodeUtil::ToUnicode(bytes, nullptr);
  // The pointer is good only until the next call, which overwrites line_.
  return line_.c_str();
}

bool UnicodeReader::ReadACharacter(unsigned short& character) {
  char bytes[2];
  in_.read(bytes, 2);
  // A single byte left at the end makes no character and ends the input.
  if (in_.gcount() != 2) return false;
  std::memcpy(&character, bytes, 2);
  return true;
}

bool ByteSwapUnicodeReader::ReadACharacter(unsigned short& character) {
  if (!UnicodeReader::ReadACharacter(character)) return false;
  // On a little-endian machine the big-endian bytes 00 41 are read as 0x4100 and become 0x0041
  // here.
  character = static_cast<unsigned short>((character >> 8) | (character << 8));
  return true;
}

const char16_t* UnicodeReader::ReadALine() {
  line_.clear();
  for (;;) {
    unsigned short c = 0;
    if (!ReadACharacter(c) || c == 0) {
      if (line_.empty()) return nullptr;
      break;
    }
    // U+2028 and U+2029 are Unicode's line and paragraph separators.
    if (c == 13 || c == 10 || c == 0x2028 || c == 0x2029) break;
    line_.push_back(char16_t(c));
  }
  return line_.c_str();
}

// ---- dictionary

Dictionary::Dictionary() = default;
Dictionary::~Dictionary() = default;

// Finds out the form of the data by reading ahead and then returning to the start, so the stream
// must be able to seek. Afterwards the binary or the text reader begins at the original position.
void Dictionary::Read(std::istream& in) {
  try {
    std::streampos start = in.tellg();
    if (start == std::streampos(-1)) {
      valid_ = false;
      return;
    }
    unsigned char bom[2] = {0, 0};
    in.read(reinterpret_cast<char*>(bom), 2);
    int kind = kEightBit;
    // FF FE is the UTF-16 mark for little-endian order, and FE FF the one for big-endian order.
    if (in.gcount() == 2 && bom[0] == 0xFF && bom[1] == 0xFE) kind = kUTF16Little;
    if (in.gcount() == 2 && bom[0] == 0xFE && bom[1] == 0xFF) kind = kUTF16Big;
    if (kind == kEightBit) {
      // The flags must be cleared first, because seekg does nothing on a stream whose short read
      // has set the fail bit.
      in.clear();
      in.seekg(start);
    }
    char head[kMagicLength];
    in.read(head, kMagicLength);
    // Fewer than 21 bytes, not counting a byte-order mark, are rejected even if they would make a
    // valid text line.
    if (in.gcount() != std::streamsize(kMagicLength)) {
      valid_ = false;
      return;
    }
    in.clear();
    in.seekg(start);
    if (!in) {
      valid_ = false;
      return;
    }
    if (std::memcmp(head, kBinaryMagic, kMagicLength) == 0)
      ReadBinary(in);
    else
      ReadText(in, kind);
  } catch (...) {
    // Conversion errors and stream failures end the read; what was read stays.
    valid_ = false;
  }
}

void Dictionary::ReadText(std::istream& in, int kind) {
  std::unique_ptr<DictionaryReader> reader;
  if (kind == kEightBit) {
    reader = std::make_unique<MultibyteReader>(in);
  } else {
    in.ignore(2);  // the byte-order mark belongs to no line
    // Swapping is needed when the file's order differs from the machine's.
    bool swap = (kind == kUTF16Big) != kMachineBigEndian;
    if (swap)
      reader = std::make_unique<ByteSwapUnicodeReader>(in);
    else
      reader = std::make_unique<UnicodeReader>(in);
  }
  while (const char16_t* line = reader->ReadALine()) {
    // Copied, since the reader reuses its buffer for the next line.
    std::u16string text(line);
    if (text.empty() || text == u"\uFEFF") continue;
    // The result is not used: a bad line clears valid_, but the lines after it are still read.
    AddLine(text);
  }
}

// Takes the text between the first two unescaped quotes, drops a leading $$$ and splits at the
// first equals sign. "$$$/App/Title=Hello" gives the key /App/Title and the value Hello. A line
// without quotes is taken whole, and one without a closing quote runs to its end.
bool Dictionary::AddLine(const std::u16string& line) {
  std::u16string entry = line;
  size_t open = FindUnescapedQuote(line, 0);
  if (open != std::u16string::npos) {
    size_t close = FindUnescapedQuote(line, open + 1);
    entry = line.substr(open + 1, close == std::u16string::npos ? std::u16string::npos
                                                                 : close - open - 1);
  }
  if (!entry.empty() && entry[0] == u'$') {
    // A leading $ has to be part of $$$; anything else makes the dictionary invalid and stores
    // nothing.
    if (entry.compare(0, 3, u"$$$") != 0) {
      valid_ = false;
      return false;
    }
    entry.erase(0, 3);
  }
  size_t equals = entry.find(u'=');
  std::u16string keyUnits = entry.substr(0, equals);
  // Only the first equals sign separates, so the value may contain more of them. Without one the
  // whole entry is the key and the value is empty.
  std::u16string value = equals == std::u16string::npos ? std::u16string() : entry.substr(equals + 1);
  std::string key;
  key.reserve(keyUnits.size());
  for (char16_t u : keyUnits) key.push_back(char(u & 0xFF));  // keys are ASCII
  // Escapes are resolved last, so an escaped character cannot act as a quote or separator.
  Store(key, ConvertEscapes(value));
  return true;
}

void Dictionary::Store(const std::string& key, const std::u16string& value) {
  if (format_ == 2 && fastArray_) {
    fastArray_->Add(key, value);
    return;
  }
  ByteRunKey probe(reinterpret_cast<const uint8_t*>(key.data()), key.size(), false);
  // Find has to come directly before RemoveFound, which acts on the position it remembered.
  // Removing the old entry first means a later line for the same key wins.
  if (table_.Find(probe)) table_.RemoveFound();
  table_.InsertAtHead(new DictionaryEntry(key, UnicodeRun(value)));
}

// The flag tells a key with an empty value from a missing one; both return an empty run.
UnicodeRun Dictionary::Find(const std::string& key, bool& found) const {
  found = false;
  if (format_ == 2 && fastArray_) {
    int64_t id = fastArray_->FindId(key);
    if (id < 0) return {};
    found = true;
    return UnicodeRun(fastArray_->GetValue(id));
  }
  ByteRunKey probe(reinterpret_cast<const uint8_t*>(key.data()), key.size(), false);
  // The cast of a null search result is null too, so one test covers both.
  auto* entry = dynamic_cast<const DictionaryEntry*>(table_.Search(probe));
  if (!entry) return {};
  found = true;
  return entry->GetValue();
}

// The key uses the syntax of the text files, with the text after the equals sign as fallback. For
// "$$$/App/Title=Hello" the name /App/Title is looked up and Hello is used when it is missing.
KString Dictionary::Lookup(const char* key, const tekvane::EncodingInfo* encoding) const {
  if (!key || !*key) return {};
  std::string literal(key);
  if (literal[0] == '$') {
    if (literal.compare(0, 3, "$$$") != 0) return {};
    literal.erase(0, 3);
  }
  size_t equals = literal.find('=');
  std::string name = literal.substr(0, equals);
  std::string fallback = equals == std::string::npos ? std::string() : literal.substr(equals + 1);
  bool found = false;
  UnicodeRun value = Find(name, found);
  // A stored value wins even when it is empty.
  if (found) return KString(value);
  if (fallback.empty()) return {};
  // With no encoding, or encoding number 0, the fallback is taken as Latin-1.
  std::u16string units = encoding && encoding->encoding != 0
                             ? UnicodeUtil::ToUnicode(fallback, encoding)
                             : UnicodeUtil::FromLatin1(fallback);
  return KString(UnicodeRun(ConvertEscapes(units)));
}

}  // namespace tekvane_private

// ---- public classes

namespace tekvane {

ZSErrException::ZSErrException(uint32_t code) : code_(code) {
  // Splits the code into four characters from the top byte down, so 0x41424344 reads "ABCD".
  for (int i = 0; i < 4; ++i) text_[i] = char((code >> (24 - 8 * i)) & 0xFF);
  text_[4] = '\0';
}

KString::KString() : impl_(new tekvane_private::KString()) {}
KString::KString(const tekvane_private::KString& text) : impl_(new tekvane_private::KString(text)) {}
// Copies get a text object of their own, so each destructor deletes only what it owns.
KString::KString(const KString& other) : impl_(new tekvane_private::KString(*other.impl_)) {}
KString& KString::operator=(const KString& other) {
  if (this != &other) *impl_ = *other.impl_;
  return *this;
}
KString::~KString() { delete impl_; }

// Counts the terminating zero, which makes it the buffer size GetUnicode needs for the full text.
size_t KString::GetUnicodeSize() const { return impl_->Run().Length() + 1; }

// The count is in units and includes the terminating zero. For a text of 5 units and a count of 4,
// three units and a zero are written.
void KString::GetUnicode(uint16_t* buffer, size_t count, bool throwIfShort) const {
  if (!buffer || count == 0) {
    if (throwIfShort) throw ZSErrException(kErrBuffer);
    return;
  }
  const tekvane_private::UnicodeRun& run = impl_->Run();
  size_t units = std::min(count - 1, run.Length());
  if (units) std::memcpy(buffer, run.Bytes(), units * 2);
  buffer[units] = 0;
  // Thrown only after the shortened text is in place and terminated, so the buffer is usable in
  // either case.
  if (count < GetUnicodeSize() && throwIfShort) throw ZSErrException(kErrBuffer);
}

Dictionary::Dictionary() : impl_(new tekvane_private::Dictionary()) {}
Dictionary::~Dictionary() { delete impl_; }

void Dictionary::Read(std::istream* stream) {
  // A null stream is ignored and leaves the dictionary as it was.
  if (stream) impl_->Read(*stream);
}

KString Dictionary::Lookup(const char* key, const EncodingInfo* encoding) const {
  return KString(impl_->Lookup(key, encoding));
}

}  // namespace tekvane
