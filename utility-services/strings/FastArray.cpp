/*
 * Keeps dictionary entries in rows whose global ids follow one another without gaps, and finds
 * them by key through lists of ids, one list per hash. Read parses a row, moves its base id to the
 * current total and enters its keys in accel_; Add does the same for single entries in rows of its
 * own. A lookup compares the candidates of one list and turns an id into row and index with RowOf.
 * Replacement texts take precedence over the data that came from the file.
 */
#include "utility-services/strings/FastArray.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tekvane_private {
namespace {

constexpr uint32_t kAdditionsPerRow = 100;

void SwapUnits(std::string& data) {
  // Swaps the two bytes of each UTF-16 unit; an odd last byte stays as it is.
  for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
}

std::u16string UnitsAt(const std::string& data, size_t offset, size_t bytes) {
  std::u16string units(bytes / 2, u'\0');
  // An entry of length 0 may carry an offset that SpansFit never checked, so nothing is read for
  // it. memcpy also spares the byte data from having to be aligned for 16-bit access.
  if (!units.empty()) std::memcpy(units.data(), data.data() + offset, units.size() * 2);
  return units;
}

// An entry of `count` offsets and lengths lies inside `size` bytes.
bool SpansFit(const std::vector<int32_t>& offsets, const std::vector<uint16_t>& lengths,
              size_t size, bool evenLengths) {
  for (size_t i = 0; i < lengths.size(); ++i) {
    if (lengths[i] == 0) continue;
    if (evenLengths && lengths[i] % 2 != 0) return false;
    // The sum is taken in 64 bits so that it cannot wrap. Offset 6 with length 4 fits 10 bytes but
    // not 9.
    if (offsets[i] < 0 || uint64_t(offsets[i]) + lengths[i] > size) return false;
  }
  return true;
}

}  // namespace

// ---- cursor

bool BinaryCursor::Has(uint64_t count, size_t width) const {
  // Dividing the rest instead of multiplying the count avoids overflow. With 10 bytes left and
  // width 4, a count of 2 passes and 3 does not.
  return count <= Remaining() / width;
}

bool BinaryCursor::U8(uint8_t& v) {
  // A failed read leaves both the value and the position unchanged, here and in the other readers.
  if (!Has(1, 1)) return false;
  v = data_[pos_++];
  return true;
}

bool BinaryCursor::U16(uint16_t& v) {
  if (!Has(1, 2)) return false;
  const uint8_t* p = data_ + pos_;
  v = big_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  pos_ += 2;
  return true;
}

bool BinaryCursor::U32(uint32_t& v) {
  if (!Has(1, 4)) return false;
  const uint8_t* p = data_ + pos_;
  v = 0;
  // Takes the most significant byte first in either order. Big-endian 00 00 01 02 and
  // little-endian 02 01 00 00 both give 258.
  for (int i = 0; i < 4; ++i) v = (v << 8) | p[big_ ? i : 3 - i];
  pos_ += 4;
  return true;
}

bool BinaryCursor::U64(uint64_t& v) {
  if (!Has(1, 8)) return false;
  const uint8_t* p = data_ + pos_;
  v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[big_ ? i : 7 - i];
  pos_ += 8;
  return true;
}

bool BinaryCursor::Bytes(size_t count, std::string& out) {
  if (!Has(count, 1)) return false;
  out.assign(reinterpret_cast<const char*>(data_ + pos_), count);
  pos_ += count;
  return true;
}

// ---- one row

bool cFarray::Read(BinaryCursor& in, bool swapUnits) {
  // The fields are read strictly in file order: the counts, then the offset and length tables, the
  // key and value bytes, the hash lists and last the accelerator texts. A false return may leave
  // this row half filled, so the caller has to discard it.
  uint8_t keysFlag = 0;
  uint32_t keyBytes = 0, valueBytes = 0;
  if (!in.U32(baseId) || !in.U8(keysFlag) || !in.U32(entryCount) || !in.U32(liveCount) ||
      !in.U32(bucketCount))
    return false;
  hasKeys = keysFlag != 'N';
  if (hasKeys && !in.U32(keyBytes)) return false;
  if (!in.U32(valueBytes) || liveCount > entryCount) return false;

  auto readI32 = [&in](uint32_t count, std::vector<int32_t>& out) {
    // Checked before the resize, so a damaged count cannot cause a huge allocation. It also means
    // the single reads below cannot fail, which is why their results are ignored.
    if (!in.Has(count, 4)) return false;
    out.resize(count);
    for (auto& v : out) {
      uint32_t u;
      in.U32(u);
      v = int32_t(u);
    }
    return true;
  };
  auto readU16 = [&in](uint32_t count, std::vector<uint16_t>& out) {
    if (!in.Has(count, 2)) return false;
    out.resize(count);
    for (auto& v : out) in.U16(v);
    return true;
  };
  auto readU32 = [&in](uint32_t count, std::vector<uint32_t>& out) {
    if (!in.Has(count, 4)) return false;
    out.resize(count);
    for (auto& v : out) in.U32(v);
    return true;
  };

  if (hasKeys && (!readI32(entryCount, keyOffsets) || !readU16(entryCount, keyLengths)))
    return false;
  if (!readI32(entryCount, valueOffsets) || !readU16(entryCount, valueLengths)) return false;
  if (!hasKeys) {
    // Sized only now that the file has shown it holds that many entries.
    keyOffsets.assign(entryCount, 0);
    keyLengths.assign(entryCount, 0);
  }
  if (hasKeys && !in.Bytes(keyBytes, keyData)) return false;
  if (!in.Bytes(valueBytes, valueData)) return false;
  if (hasKeys) {
    std::vector<uint32_t> sizes;
    if (!readU16(bucketCount, bucketHashes) || !readU32(bucketCount, sizes)) return false;
    bucketLists.resize(bucketCount);
    for (uint32_t b = 0; b < bucketCount; ++b) {
      // The hash becomes an index into FastArray's accel_ and must stay below the table size. The
      // indexes in the lists count from the start of this row, not from the start of the store.
      if (bucketHashes[b] >= kHashTableSize || !readU32(sizes[b], bucketLists[b])) return false;
      for (uint32_t index : bucketLists[b])
        if (index >= entryCount) return false;
    }
  }
  uint32_t accelCount = 0;
  if (!in.U32(accelCount)) return false;
  if (accelCount) {
    uint32_t accelBytes = 0;
    if (!in.U32(accelBytes) || !readU32(accelCount, accelEntries) ||
        !readI32(accelCount, accelOffsets) || !readU16(accelCount, accelLengths) ||
        !in.Bytes(accelBytes, accelData))
      return false;
    // The entries must ascend strictly, because AccelIndex searches them by halving; this also
    // rules out two texts for one entry.
    for (size_t i = 0; i < accelEntries.size(); ++i)
      if (accelEntries[i] >= entryCount || (i && accelEntries[i] <= accelEntries[i - 1]))
        return false;
    if (!SpansFit(accelOffsets, accelLengths, accelData.size(), true)) return false;
  }
  if (hasKeys && !SpansFit(keyOffsets, keyLengths, keyData.size(), false)) return false;
  if (!SpansFit(valueOffsets, valueLengths, valueData.size(), true)) return false;

  // Only the UTF-16 data needs this. Keys are single bytes, and the cursor has already converted
  // the numbers.
  if (swapUnits) {
    SwapUnits(valueData);
    SwapUnits(accelData);
  }
  // One empty replacement slot per entry, so that the other methods can use an entry's index
  // without a size check.
  keyRepl.resize(entryCount);
  valueRepl.resize(entryCount);
  accelRepl.resize(accelCount);
  return true;
}

size_t cFarray::KeyLength(uint32_t index) const {
  if (!hasKeys) return 0;
  return keyRepl[index] ? keyRepl[index]->size() : keyLengths[index];
}

bool cFarray::KeyOf(uint32_t index, std::string& key) const {
  // Returning here for length 0 also keeps an unchecked offset from being used below.
  if (KeyLength(index) == 0) return false;
  if (keyRepl[index])
    key = *keyRepl[index];
  else
    key.assign(keyData, size_t(keyOffsets[index]), keyLengths[index]);
  return true;
}

std::u16string cFarray::ValueOf(uint32_t index) const {
  if (valueRepl[index]) return *valueRepl[index];
  return UnitsAt(valueData, size_t(valueOffsets[index]), valueLengths[index]);
}

void cFarray::SetValue(uint32_t index, const std::u16string& value) { valueRepl[index] = value; }

void cFarray::Kill(uint32_t index) {
  // In a row without keys the lengths are 0 already.
  if (hasKeys) keyLengths[index] = 0;
  keyRepl[index].reset();
  valueLengths[index] = 0;
  valueRepl[index].reset();
}

long cFarray::AccelIndex(uint32_t index) const {
  auto it = std::lower_bound(accelEntries.begin(), accelEntries.end(), index);
  if (it == accelEntries.end() || *it != index) return -1;
  return long(it - accelEntries.begin());
}

// ---- the store

cFarray* FastArray::RowOf(int64_t id, uint32_t& index) const {
  if (id < 0) return nullptr;
  // Finds the first row that starts after the id and steps back one. With rows based at 0, 100 and
  // 250, id 120 lands in the row at 100 with index 20. This relies on rows_ being sorted by base
  // id, which holds because rows are appended at the current total.
  auto it = std::upper_bound(rows_.begin(), rows_.end(), id,
                             [](int64_t v, const std::unique_ptr<cFarray>& row) {
                               return v < int64_t(row->baseId);
                             });
  if (it == rows_.begin()) return nullptr;
  cFarray* row = (--it)->get();
  // Past the last row's end there is no entry, although a row starts before the id.
  if (id >= int64_t(row->baseId) + row->entryCount) return nullptr;
  index = uint32_t(id - row->baseId);
  return row;
}

bool FastArray::IsValidId(int64_t id) const {
  uint32_t index = 0;
  cFarray* row = RowOf(id, index);
  // In a row with keys, length 0 means the entry is dead; in a row without keys each id in range
  // is valid.
  return row && (!row->hasKeys || row->KeyLength(index) != 0);
}

int64_t FastArray::FindInList(uint32_t hash, const std::string& key) const {
  std::string candidate;
  // Different keys can share a hash, so the key itself is compared. If a key is listed twice, the
  // id entered first wins.
  for (uint32_t id : accel_[hash]) {
    uint32_t index = 0;
    cFarray* row = RowOf(id, index);
    if (row && row->KeyOf(index, candidate) && candidate == key) return id;
  }
  return -1;
}

int64_t FastArray::FindId(const std::string& key) const {
  return FindInList(KeyHash(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                            kHashTableSize),
                    key);
}

std::u16string FastArray::GetValue(int64_t id) const {
  uint32_t index = 0;
  cFarray* row = RowOf(id, index);
  if (!row || (row->hasKeys && row->KeyLength(index) == 0)) return {};
  return row->ValueOf(index);
}

FastArray::ReadResult FastArray::Read(BinaryCursor& in, bool swap) {
  swap_ = swap;
  auto fresh = std::make_unique<cFarray>();
  if (!fresh->Read(in, swap)) return kRefused;
  // Ids have 32 bits. Both refusals come before rows_, accel_ and the totals are touched.
  if (uint64_t(total_) + fresh->entryCount > std::numeric_limits<uint32_t>::max()) return kRefused;

  // A row either starts the store, continues it at its total, or (base id 0)
  // is layered onto it: its keys replace the values of known ones.
  bool layered = false;
  if (total_ > 0) {
    if (fresh->baseId != 0 && fresh->baseId != total_) return kRowDropped;
    layered = fresh->baseId == 0;
  }
  // The base id from the file has served its purpose; from here on the row takes the next free
  // ids. With 5 entries loaded, a layered row starts at 5.
  fresh->baseId = total_;
  cFarray* row = fresh.get();
  rows_.push_back(std::move(fresh));  // in place, so duplicates within the row are found

  std::vector<uint32_t> touched;
  std::string key;
  for (uint32_t b = 0; b < row->bucketLists.size(); ++b) {
    // The hash comes from the file and is not computed again. FindId looks only in the list chosen
    // by KeyHash, so a key is found only where the two agree.
    uint32_t hash = row->bucketHashes[b];
    for (uint32_t index : row->bucketLists[b]) {
      uint32_t id = row->baseId + index;
      if (layered) {
        if (!row->KeyOf(index, key)) continue;
        int64_t existing = FindInList(hash, key);
        // The same entry was listed twice in the file; it is already entered.
        if (existing == int64_t(id)) continue;
        // The known key keeps its old id and only takes the new value. If 2 of 3 live keys are
        // known in a store of 5, both copies are killed, the live count of the row falls to 1, and
        // the store ends with 8 ids and 6 live entries.
        if (existing >= 0) {
          uint32_t existingIndex = 0;
          cFarray* owner = RowOf(existing, existingIndex);
          owner->SetValue(existingIndex, row->ValueOf(index));
          row->Kill(index);
          if (row->liveCount) --row->liveCount;
          continue;
        }
      }
      accel_[hash].push_back(id);
      touched.push_back(hash);
    }
  }

  if (row->liveCount == 0) {
    // Dropped: its ids were never handed out, so take them off the lists.
    uint32_t base = row->baseId;
    // Ids from this row are the only ones at or above its base, so the comparison removes exactly
    // those. Values already handed to older entries stay replaced even though the row goes.
    for (uint32_t hash : touched) {
      auto& list = accel_[hash];
      list.erase(std::remove_if(list.begin(), list.end(), [base](uint32_t v) { return v >= base; }),
                 list.end());
    }
    rows_.pop_back();
    return kRowDropped;
  }
  total_ += row->entryCount;
  live_ += row->liveCount;
  additions_ = nullptr;  // keep the ids of the row for additions contiguous
  return kRowAdded;
}

void FastArray::Add(const std::string& key, const std::u16string& value) {
  int64_t id = FindId(key);
  // A known key keeps its id, so the totals do not change.
  if (id >= 0) {
    uint32_t index = 0;
    RowOf(id, index)->SetValue(index, value);
    return;
  }
  // With the id range used up, a new key is dropped without notice.
  if (total_ == std::numeric_limits<uint32_t>::max()) return;
  // An open row for additions is the last in rows_, so its next index always matches total_. After
  // a file row is added or the row is full, a new one starts here.
  if (!additions_) {
    auto row = std::make_unique<cFarray>();
    row->baseId = total_;
    row->hasKeys = true;
    // The raw pointer stays valid when rows_ grows, since the vector moves only the owning
    // pointers and not the rows.
    additions_ = row.get();
    rows_.push_back(std::move(row));
  }
  cFarray& row = *additions_;
  // The offset and the capped length do not locate any text here. Key and value are read from the
  // replacement slots, which hold them in full.
  row.keyOffsets.push_back(0);
  row.keyLengths.push_back(uint16_t(std::min<size_t>(key.size(), 0xFFFF)));
  row.keyRepl.emplace_back(key);
  row.valueOffsets.push_back(0);
  row.valueLengths.push_back(uint16_t(std::min<size_t>(value.size() * 2, 0xFFFF)));
  row.valueRepl.emplace_back(value);
  ++row.entryCount;
  ++row.liveCount;
  accel_[KeyHash(reinterpret_cast<const uint8_t*>(key.data()), key.size(), kHashTableSize)]
      .push_back(total_);
  ++total_;
  ++live_;
  if (row.entryCount >= kAdditionsPerRow) additions_ = nullptr;
}

std::optional<std::u16string> FastArray::GetAccelerator(int64_t id) const {
  uint32_t index = 0;
  cFarray* row = RowOf(id, index);
  if (!row) return std::nullopt;
  // Accelerator texts have their own numbering: k is the position among the entries that have one,
  // not the entry's index.
  long k = row->AccelIndex(index);
  if (k < 0) return std::nullopt;
  if (row->accelRepl[size_t(k)]) return *row->accelRepl[size_t(k)];
  return UnitsAt(row->accelData, size_t(row->accelOffsets[size_t(k)]), row->accelLengths[size_t(k)]);
}

bool FastArray::SetAccelerator(int64_t id, const std::u16string& text) {
  uint32_t index = 0;
  cFarray* row = RowOf(id, index);
  if (!row) return false;
  long k = row->AccelIndex(index);
  // Only an existing accelerator text can be replaced; none is created for an entry without one.
  if (k < 0) return false;
  row->accelRepl[size_t(k)] = text;
  return true;
}

}  // namespace tekvane_private
