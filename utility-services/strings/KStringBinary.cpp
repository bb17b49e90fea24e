// Binary dictionary files (formats 1.0, 1.5 and 2; see FORMAT-dictionary.md).
// Every count, length, offset and bucket is checked against the data before it
// is used: a damaged file adds nothing and clears the validity flag.

#include <cstring>
#include <iterator>

#include "utility-services/strings/FastArray.h"
#include "utility-services/strings/KStringPrivate.h"

namespace tekvane_private {
namespace {

// Loads a binary dictionary into the Dictionary's hash table or, for format 2, into its fast
// array. ReadBinary takes the whole stream into memory, picks a reader by the version bytes and
// turns a reader's false into a cleared valid_. The 1.x readers walk a bucket directory with a
// BinaryCursor, decode values through DecodeValue and hand the staged buckets to InsertStaged as
// their last step. ReadFormat2 leaves its entries to FastArray::Read and sets the members only
// after that has accepted the data.
constexpr bool kMachineBigEndian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
constexpr size_t kMagicLength = 21;

struct StagedEntry {
  std::string key;
  std::u16string value;
};

struct StagedBucket {
  uint32_t bucket;
  std::vector<StagedEntry> entries;
};

// Buckets are read whole before any goes in, so a damaged file adds nothing.
void InsertStaged(HashTableGeneric& table, std::vector<StagedBucket>& staged) {
  // Buckets go in file order, so when a bucket number occurs twice the later group is chained
  // ahead of the earlier one.
  for (StagedBucket& bucket : staged) {
    std::vector<HashItem*> items;
    for (StagedEntry& entry : bucket.entries)
      items.push_back(new DictionaryEntry(entry.key, UnicodeRun(entry.value)));
    table.InsertAhead(bucket.bucket, std::move(items));
  }
}

// A 1.x value: UTF-16 (format 1.0 in machine order, 1.5 big-endian with an
// optional byte-order mark), or 8-bit text when the header names an encoding.
bool DecodeValue(const std::string& bytes, uint8_t encoding, bool bigEndian, bool honourMark,
                 std::u16string& value) {
  if (encoding != 0) {
    tekvane::EncodingInfo info;
    info.encoding = encoding;
    value = UnicodeUtil::ToUnicode(bytes, &info);
    return true;
  }
  // An odd byte count cannot be UTF-16; the callers then reject the whole file.
  if (bytes.size() % 2 != 0) return false;
  value.clear();
  value.reserve(bytes.size() / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    auto b0 = uint8_t(bytes[i]), b1 = uint8_t(bytes[i + 1]);
    value.push_back(bigEndian ? char16_t(b0 << 8 | b1) : char16_t(b1 << 8 | b0));
  }
  if (honourMark && !value.empty()) {
    if (value[0] == 0xFEFF) {
      value.erase(0, 1);
    } else if (value[0] == 0xFFFE) {
      // Read as big-endian, a little-endian mark appears as FFFE, so the remaining units are
      // swapped: bytes FF FE 41 00 are read as FFFE 4100 and end as 0041.
      value.erase(0, 1);
      for (char16_t& u : value) u = char16_t((u >> 8) | (u << 8));
    }
  }
  return true;
}

}  // namespace

void Dictionary::ReadBinary(std::istream& in) {
  std::vector<uint8_t> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  BinaryCursor header(data.data(), data.size(), kMagicLength, false);
  uint8_t major = 0, minor = 0, encoding = 0, order = 0;
  if (!header.U8(major) || !header.U8(minor) || !header.U8(encoding)) {
    valid_ = false;
    return;
  }
  // Minor versions 1 to 127 carry a byte-order byte; 2.0 has none, so order stays 0 and the file
  // is read as little-endian. Majors above 2 are tested too: a 3.1 file that ends here clears the
  // flag, though no reader takes that version.
  if (major >= 2 && minor >= 1 && minor <= 127 && !header.U8(order)) {
    valid_ = false;
    return;
  }
  bool ok = true;
  if (major == 2 && minor <= 127)
    ok = ReadFormat2(data, header.Pos(), (order & 1) != 0);
  else if (major == 1 && minor == 5)
    ok = ReadFormat15(data, header.Pos(), encoding);
  else if (major == 1 && minor == 0)
    ok = ReadFormat10(data, header.Pos(), encoding);
  // Other versions load nothing and are no error.
  if (!ok) valid_ = false;
}

bool Dictionary::ReadFormat10(const std::vector<uint8_t>& data, size_t pos, uint8_t encoding) {
  BinaryCursor in(data.data(), data.size(), pos, false);
  uint16_t count = 0;
  if (!in.U16(count)) return false;
  // The last directory record only closes the bucket before it, so fewer than two records hold no
  // entries.
  if (count < 2) return true;
  std::vector<uint16_t> buckets(count);
  std::vector<uint32_t> offsets(count);
  for (uint16_t j = 0; j < count; ++j) {
    uint16_t unused = 0;
    if (!in.U16(buckets[j]) || !in.U16(unused) || !in.U32(offsets[j])) return false;
  }
  const size_t entriesStart = in.Pos();
  const size_t available = data.size() - entriesStart;
  std::vector<StagedBucket> staged;
  for (uint16_t j = 0; j + 1 < count; ++j) {
    if (buckets[j] >= kHashTableSize) return false;
    // Offsets count from the first one and may not fall. With 100, 130, 130 the first bucket spans
    // bytes 0 to 30 and the second is empty.
    if (offsets[j] < offsets[0] || offsets[j + 1] < offsets[j]) return false;
    const size_t from = offsets[j] - offsets[0], to = offsets[j + 1] - offsets[0];
    if (to > available) return false;
    // The cursor stops at this bucket's end, so an entry that runs past it fails even when the
    // file has more bytes.
    BinaryCursor entries(data.data(), entriesStart + to, entriesStart + from, false);
    StagedBucket bucket{buckets[j], {}};
    while (entries.Remaining() > 0) {
      uint64_t keyLength = 0, valueLength = 0;
      StagedEntry entry;
      std::string valueBytes;
      // The 64-bit lengths are checked against the remaining bytes before the cast to size_t,
      // which could cut them short on a 32-bit build.
      if (!entries.U64(keyLength) || !entries.Has(keyLength, 1) ||
          !entries.Bytes(size_t(keyLength), entry.key) || !entries.U64(valueLength) ||
          !entries.Has(valueLength, 1) || !entries.Bytes(size_t(valueLength), valueBytes))
        return false;
      if (!DecodeValue(valueBytes, encoding, kMachineBigEndian, false, entry.value)) return false;
      bucket.entries.push_back(std::move(entry));
    }
    staged.push_back(std::move(bucket));
  }
  InsertStaged(table_, staged);
  return true;
}

bool Dictionary::ReadFormat15(const std::vector<uint8_t>& data, size_t pos, uint8_t encoding) {
  BinaryCursor in(data.data(), data.size(), pos, true);
  uint32_t count = 0;
  // Checking the space first keeps a damaged count from sizing the vector, and is why the reads in
  // the loop need no test.
  if (!in.U32(count) || !in.Has(count, 4)) return false;
  std::vector<uint32_t> ends(count);
  for (uint32_t i = 0; i < count; ++i) {
    in.U32(ends[i]);
    // Each entry takes two length words, key then value, and each end is a running total. Ends 4,
    // 4, 6 give the first bucket two entries, the second none and the third one.
    if (ends[i] % 2 != 0 || (i && ends[i] < ends[i - 1])) return false;
  }
  const uint32_t words = count ? ends.back() : 0;
  if (!in.Has(words, 4)) return false;
  std::vector<uint32_t> lengths(words);
  for (auto& length : lengths) in.U32(length);
  if (!in.Has(count, 2)) return false;
  std::vector<uint16_t> buckets(count);
  for (auto& bucket : buckets) {
    in.U16(bucket);
    if (bucket >= kHashTableSize) return false;
  }
  std::vector<StagedBucket> staged;
  uint32_t word = 0;
  for (uint32_t i = 0; i < count; ++i) {
    StagedBucket bucket{buckets[i], {}};
    for (; word < ends[i]; word += 2) {
      StagedEntry entry;
      std::string valueBytes;
      if (!in.Bytes(lengths[word], entry.key) || !in.Bytes(lengths[word + 1], valueBytes))
        return false;
      if (!DecodeValue(valueBytes, encoding, true, true, entry.value)) return false;
      bucket.entries.push_back(std::move(entry));
    }
    staged.push_back(std::move(bucket));
  }
  InsertStaged(table_, staged);
  return true;
}

bool Dictionary::ReadFormat2(const std::vector<uint8_t>& data, size_t pos, bool bigEndian) {
  BinaryCursor in(data.data(), data.size(), pos, bigEndian);
  uint32_t textLength = 0;
  std::string text;
  if (!in.U32(textLength) || !in.Bytes(textLength, text)) return false;
  // Further format 2 files are read into the array the dictionary already has; a newly made one is
  // kept only on success.
  std::shared_ptr<FastArray> store = fastArray_ ? fastArray_ : std::make_shared<FastArray>();
  if (store->Read(in, bigEndian != kMachineBigEndian) == FastArray::kRefused) return false;
  fastArray_ = std::move(store);
  headerText_ = std::move(text);
  format_ = 2;
  return true;
}

}  // namespace tekvane_private
