/*
 * Builds complete dictionary files in memory as byte strings, so that tests can load them, or
 * damage them first, without touching the disk. The format writers group entries by hash bucket,
 * collect keys and values, and append each field through a small byte writer in the byte order
 * that the format needs. Offsets and lengths are computed from the collected data, so the variable
 * parts are gathered before the tables that describe them are written. Two helpers at the end
 * close the loop by feeding such bytes to a dictionary and returning a looked-up text as UTF-16
 * units.
 */
#pragma once
// A small writer of dictionary files for the tests: text files in 8-bit and
// UTF-16, and the binary formats 1.0, 1.5 and 2.

#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "utility-services/strings/KString.h"
#include "utility-services/strings/KStringPrivate.h"

namespace dictfix {

struct Entry {
  std::string key;
  std::u16string value;
  std::optional<std::u16string> accel;
};

// Uses the library's own hash and table size, so that an entry lands in the bucket where a lookup
// searches for it.
inline uint32_t Bucket(const std::string& key) {
  return tekvane_private::KeyHash(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                                  tekvane_private::kHashTableSize);
}

// Append-only byte buffer whose integers follow the order chosen at construction. Each append
// returns the object, so a record can be written as one chain.
class Out {
 public:
  explicit Out(bool big = false) : big_(big) {}
  Out& u8(uint8_t v) {
    s_.push_back(char(v));
    return *this;
  }
  Out& u16(uint16_t v) { return put(v, 2); }
  Out& u32(uint32_t v) { return put(v, 4); }
  Out& u64(uint64_t v) { return put(v, 8); }
  Out& bytes(const std::string& b) {
    s_ += b;
    return *this;
  }
  Out& units(const std::u16string& u) {
    for (char16_t c : u) u16(c);
    return *this;
  }
  const std::string& str() const { return s_; }

 private:
  Out& put(uint64_t v, int width) {
    for (int i = 0; i < width; ++i) {
      // For a width of 4, big-endian order shifts by 24, 16, 8, 0 and little-endian by 0, 8, 16,
      // 24.
      int shift = big_ ? 8 * (width - 1 - i) : 8 * i;
      s_.push_back(char((v >> shift) & 0xFF));
    }
    return *this;
  }
  std::string s_;
  bool big_;
};

// The signature is 21 bytes, which puts major at offset 21, minor at 22 and encoding at 23. The
// header is thus 24 bytes long, or 25 with the order byte.
inline std::string Header(uint8_t major, uint8_t minor, uint8_t encoding,
                          std::optional<uint8_t> order = std::nullopt) {
  Out o;
  o.bytes("KString Binary Format").u8(major).u8(minor).u8(encoding);
  if (order) o.u8(*order);
  return o.str();
}

inline std::string Utf16(const std::u16string& u, bool big) {
  Out o(big);
  o.units(u);
  return o.str();
}

// Groups entries by bucket, keeping the order of first appearance; a bucket
// can be forced per key (to misplace an entry).
inline std::vector<std::pair<uint32_t, std::vector<size_t>>> Buckets(
    const std::vector<Entry>& entries, const std::map<std::string, uint32_t>& forced = {}) {
  std::vector<std::pair<uint32_t, std::vector<size_t>>> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    auto f = forced.find(entries[i].key);
    uint32_t b = f != forced.end() ? f->second : Bucket(entries[i].key);
    auto it = out.begin();
    while (it != out.end() && it->first != b) ++it;
    if (it == out.end()) {
      out.push_back({b, {}});
      // push_back may reallocate and invalidate the iterator, so it is taken again from the
      // vector.
      it = out.end() - 1;
    }
    it->second.push_back(i);
  }
  return out;
}

// Format 1.0: values UTF-16 little-endian (encoding 0) or the given 8-bit bytes.
inline std::string Format10(const std::vector<Entry>& entries, uint8_t encoding = 0,
                            const std::map<std::string, std::string>& eightBit = {}) {
  auto buckets = Buckets(entries);
  // The data block is built first because the bucket table, which precedes it in the file, needs
  // its offsets.
  Out data;
  std::vector<uint32_t> offsets;
  const uint32_t origin = 1000;  // offsets may start anywhere
  for (auto& [b, list] : buckets) {
    offsets.push_back(origin + uint32_t(data.str().size()));
    for (size_t i : list) {
      // With a nonzero encoding the entry's own value is ignored and eightBit must hold the key;
      // at() throws if it does not.
      std::string value = encoding ? eightBit.at(entries[i].key) : Utf16(entries[i].value, false);
      data.u64(entries[i].key.size()).bytes(entries[i].key).u64(value.size()).bytes(value);
    }
  }
  Out o;
  // The count is one higher than the number of buckets because a closing row follows, whose offset
  // marks the end of the last bucket's data.
  o.bytes(Header(1, 0, encoding)).u16(uint16_t(buckets.size() + 1));
  for (size_t j = 0; j < buckets.size(); ++j) o.u16(uint16_t(buckets[j].first)).u16(0).u32(offsets[j]);
  o.u16(0).u16(0).u32(origin + uint32_t(data.str().size()));
  return o.str() + data.str();
}

// Format 1.5: values UTF-16 big-endian.
inline std::string Format15(const std::vector<Entry>& entries,
                            const std::map<std::string, uint32_t>& forced = {},
                            bool littleWithMark = false) {
  auto buckets = Buckets(entries, forced);
  Out o(true);
  o.bytes(Header(1, 5, 0)).u32(uint32_t(buckets.size()));
  uint32_t words = 0;
  // Each bucket stores its running end index, counted in words, with two words (key length and
  // value length) per entry. Buckets of one and two entries give 2 and 6.
  for (auto& bucket : buckets) o.u32(words += uint32_t(2 * bucket.second.size()));
  // With littleWithMark the value starts with a byte order mark and is little-endian, while the
  // integers around it stay big-endian. The mark's two bytes count in the value length.
  auto valueOf = [&](size_t i) {
    return littleWithMark ? Utf16(u"\uFEFF" + entries[i].value, false)
                          : Utf16(entries[i].value, true);
  };
  for (auto& bucket : buckets)
    for (size_t i : bucket.second) o.u32(uint32_t(entries[i].key.size())).u32(uint32_t(valueOf(i).size()));
  for (auto& bucket : buckets) o.u16(uint16_t(bucket.first));
  // Keys and values are packed in the same order as the length pairs, with no offsets. A reader
  // finds each one by summing the lengths before it.
  for (auto& bucket : buckets)
    for (size_t i : bucket.second) o.bytes(entries[i].key).bytes(valueOf(i));
  return o.str();
}

// Content of one format 2 row plus switches for unusual files. An unset liveCount is written as
// the number of entries.
struct Row {
  explicit Row(std::vector<Entry> e, uint32_t base = 0) : entries(std::move(e)), baseId(base) {}
  std::vector<Entry> entries;
  uint32_t baseId = 0;
  std::optional<uint32_t> liveCount;
  bool hasKeys = true;
  std::string headerText = "built by the tests";
};

// Format 2, one row; version 2.1 with a byte-order byte, or 2.0 without.
inline std::string Format2(const Row& row, bool big = false, bool withOrderByte = true) {
  Out o(big);
  o.bytes(withOrderByte ? Header(2, 1, 0, uint8_t(big ? 1 : 0)) : Header(2, 0, 0));
  o.u32(uint32_t(row.headerText.size())).bytes(row.headerText);
  const auto& e = row.entries;
  std::string keyData, valueData, accelData;
  std::vector<uint32_t> keyOffsets, valueOffsets;
  for (const Entry& entry : e) {
    // Offsets are relative to the start of the key data: keys of 10 and 7 bytes start at 0 and 10.
    // Value offsets work the same way.
    keyOffsets.push_back(uint32_t(keyData.size()));
    keyData += entry.key;
    valueOffsets.push_back(uint32_t(valueData.size()));
    valueData += Utf16(entry.value, big);
  }
  auto buckets = Buckets(e);
  o.u32(row.baseId).u8(row.hasKeys ? 'Y' : 'N').u32(uint32_t(e.size()));
  // Without keys the bucket count is zero, and the key size, key tables, key data and bucket
  // blocks are left out altogether.
  o.u32(row.liveCount.value_or(uint32_t(e.size()))).u32(uint32_t(row.hasKeys ? buckets.size() : 0));
  if (row.hasKeys) o.u32(uint32_t(keyData.size()));
  o.u32(uint32_t(valueData.size()));
  if (row.hasKeys) {
    for (uint32_t off : keyOffsets) o.u32(off);
    for (const Entry& entry : e) o.u16(uint16_t(entry.key.size()));
  }
  for (uint32_t off : valueOffsets) o.u32(off);
  // Lengths are byte counts in 16 bits, so a value can hold at most 32767 units here.
  for (const Entry& entry : e) o.u16(uint16_t(entry.value.size() * 2));
  if (row.hasKeys) o.bytes(keyData);
  o.bytes(valueData);
  if (row.hasKeys) {
    // Bucket numbers, bucket sizes and entry indices form three separate arrays. The indices of
    // one bucket follow directly after those of the previous one.
    for (auto& bucket : buckets) o.u16(uint16_t(bucket.first));
    for (auto& bucket : buckets) o.u32(uint32_t(bucket.second.size()));
    for (auto& bucket : buckets)
      for (size_t i : bucket.second) o.u32(uint32_t(i));
  }
  std::vector<uint32_t> accelIndex, accelOffsets, accelLengths;
  for (size_t i = 0; i < e.size(); ++i) {
    // Only entries with an accelerator take part, and the stored index ties each text back to its
    // entry. If there are none, the zero count ends the file.
    if (!e[i].accel) continue;
    accelIndex.push_back(uint32_t(i));
    accelOffsets.push_back(uint32_t(accelData.size()));
    std::string bytes = Utf16(*e[i].accel, big);
    accelLengths.push_back(uint32_t(bytes.size()));
    accelData += bytes;
  }
  o.u32(uint32_t(accelIndex.size()));
  if (!accelIndex.empty()) {
    o.u32(uint32_t(accelData.size()));
    for (uint32_t v : accelIndex) o.u32(v);
    for (uint32_t v : accelOffsets) o.u32(v);
    for (uint32_t v : accelLengths) o.u16(uint16_t(v));
    o.bytes(accelData);
  }
  return o.str();
}

// Text file: one entry per line ($$$/key=value, value written as given).
inline std::string TextUtf16(const std::u16string& text, bool big) {
  // The byte order mark is added here, so the text itself should not start with one.
  return std::string(big ? "\xFE\xFF" : "\xFF\xFE") + Utf16(text, big);
}

inline std::u16string Text(tekvane::Dictionary& dict, const char* key) {
  tekvane::KString s = dict.Lookup(key, nullptr);
  return s.Private().Run().Units();
}

inline void ReadString(tekvane::Dictionary& dict, const std::string& bytes) {
  std::istringstream in(bytes);
  dict.Read(&in);
}

}  // namespace dictfix
