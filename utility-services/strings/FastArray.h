#pragma once
// The store behind format-2 dictionaries: rows of entries addressed by global
// ids, with 1021 hash lists of ids. Later files layer onto earlier ones (new
// values for known keys), and text entries read afterwards are added here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "utility-services/strings/KStringPrivate.h"

namespace tekvane_private {

class RefCountObj {
 public:
  virtual ~RefCountObj() = default;
};

// Reads integers and units of a file held in memory, in the file's byte
// order, and never past its end.
class BinaryCursor {
 public:
  BinaryCursor(const uint8_t* data, size_t size, size_t pos, bool bigEndian)
      : data_(data), size_(size), pos_(pos), big_(bigEndian) {}
  bool U8(uint8_t& v);
  bool U16(uint16_t& v);
  bool U32(uint32_t& v);
  bool U64(uint64_t& v);
  bool Bytes(size_t count, std::string& out);
  // True when `count` items of `width` bytes are still there.
  bool Has(uint64_t count, size_t width) const;
  size_t Pos() const { return pos_; }
  size_t Remaining() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_;
  bool big_;
};

// One row: the fields of a format-2 file, in machine byte order, plus the
// per-entry replacement texts.
struct cFarray {
  uint32_t baseId = 0;
  bool hasKeys = true;
  uint32_t entryCount = 0;
  uint32_t liveCount = 0;
  uint32_t bucketCount = 0;
  std::vector<int32_t> keyOffsets;
  std::vector<uint16_t> keyLengths;
  std::vector<int32_t> valueOffsets;
  std::vector<uint16_t> valueLengths;
  std::string keyData;
  std::string valueData;  // UTF-16, machine order
  std::vector<uint16_t> bucketHashes;
  std::vector<std::vector<uint32_t>> bucketLists;
  std::vector<uint32_t> accelEntries;  // ascending
  std::vector<int32_t> accelOffsets;
  std::vector<uint16_t> accelLengths;
  std::string accelData;  // UTF-16, machine order
  std::vector<std::optional<std::string>> keyRepl;
  std::vector<std::optional<std::u16string>> valueRepl;
  std::vector<std::optional<std::u16string>> accelRepl;

  // Parses one row at the cursor; false when the row is damaged (a field
  // runs past the data, or an offset, index or bucket is out of range).
  // UTF-16 data is brought to machine order when swapUnits is set.
  bool Read(BinaryCursor& in, bool swapUnits);
  // 0 for a dead entry and in a row without keys.
  size_t KeyLength(uint32_t index) const;
  // False for an entry without a key.
  bool KeyOf(uint32_t index, std::string& key) const;
  std::u16string ValueOf(uint32_t index) const;
  void SetValue(uint32_t index, const std::u16string& value);
  // Marks the entry dead (key and value length 0).
  void Kill(uint32_t index);
  // -1 when the entry has no accelerator text.
  long AccelIndex(uint32_t index) const;
};

class FastArray : public RefCountObj {
 public:
  enum ReadResult { kRowAdded, kRowDropped, kRefused };

  FastArray() = default;

  // Reads one row of a format-2 file (after its header text) and layers it
  // onto what is loaded. A damaged row is refused and changes nothing.
  ReadResult Read(BinaryCursor& in, bool swap);

  // The global id of the key, or -1.
  int64_t FindId(const std::string& key) const;
  std::u16string GetValue(int64_t id) const;
  bool IsValidId(int64_t id) const;
  // A text entry: replaces the value of a known key, else appends to the
  // row for additions (a new one after every 100 entries).
  void Add(const std::string& key, const std::u16string& value);

  // Accelerator texts: kept and replaceable, never returned by lookups.
  std::optional<std::u16string> GetAccelerator(int64_t id) const;
  bool SetAccelerator(int64_t id, const std::u16string& text);

  uint32_t TotalEntries() const { return total_; }
  uint32_t LiveEntries() const { return live_; }
  size_t RowCount() const { return rows_.size(); }

 private:
  cFarray* RowOf(int64_t id, uint32_t& index) const;
  int64_t FindInList(uint32_t hash, const std::string& key) const;

  uint32_t total_ = 0;
  uint32_t live_ = 0;
  std::vector<std::unique_ptr<cFarray>> rows_;
  cFarray* additions_ = nullptr;
  std::array<std::vector<uint32_t>, kHashTableSize> accel_;
  bool swap_ = false;
};

}  // namespace tekvane_private
