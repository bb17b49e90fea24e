/*
 * Finds a ZIP archive's central directory and decodes its records, fetching bytes through a
 * caller-supplied reader. readEndRecord must succeed first, since the EndRecord it fills supplies
 * the directory's bounds and the shift that readCentralRecord applies to stated offsets. Both
 * return false on a failed read or inconsistent sizes, and assign their output only once
 * everything has been checked. No state is kept between calls.
 */
#include "utility-services/archives/ZipDirectory.h"

#include <vector>

namespace KIVAUtils::ZipDirectory {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kLocator64Signature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kEnd64Size = 56;
constexpr size_t kCentralSize = 46;
// The end record lies within the last 64 KiB (its comment) and its own size.
constexpr uint64_t kMaxBack = 0xffff + kEndSize;

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  // Each byte is widened before shifting; as a plain int, a top byte of 0x80 or more shifted by 24
  // would reach the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const unsigned char* p) {
  return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

// The ZIP64 end record named by the locator just before the end record.
bool readEnd64(const ByteReader& read, uint64_t fileSize, uint64_t endPos, EndRecord& end) {
  if (endPos < kLocatorSize) return false;
  unsigned char loc[kLocatorSize];
  if (!read(endPos - kLocatorSize, loc, sizeof loc) || le32(loc) != kLocator64Signature)
    return false;
  const uint64_t pos = le64(loc + 8);
  // Testing pos > fileSize first keeps the unsigned subtraction from wrapping.
  if (pos > fileSize || fileSize - pos < kEnd64Size) return false;
  unsigned char rec[kEnd64Size];
  if (!read(pos, rec, sizeof rec) || le32(rec) != kEnd64Signature) return false;
  end.entryCount = le64(rec + 32);
  end.centralSize = le64(rec + 40);
  end.centralOffset = le64(rec + 48);
  // The directory is followed by this record rather than by the classic one, so the caller must
  // measure the directory's end from here.
  end.endRecordPosition = pos;
  return true;
}

}  // namespace

bool readEndRecord(const ByteReader& read, uint64_t fileSize, EndRecord& end) {
  if (fileSize < kEndSize) return false;
  // At most 65557 bytes (65535 + 22) are read; a 1000-byte file is read whole, with tailStart 0.
  const uint64_t back = fileSize < kMaxBack ? fileSize : kMaxBack;
  std::vector<unsigned char> tail(static_cast<size_t>(back));
  const uint64_t tailStart = fileSize - back;
  if (!read(tailStart, tail.data(), tail.size())) return false;
  // The last signature wins, as in the ZIP reader.
  for (size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (le32(&tail[i]) != kEndSignature) continue;
    const unsigned char* r = &tail[i];
    EndRecord found;
    found.endRecordPosition = tailStart + i;
    found.entryCount = le16(r + 10);
    found.centralSize = le32(r + 12);
    found.centralOffset = le32(r + 16);
    EndRecord zip64 = found;
    if (readEnd64(read, fileSize, found.endRecordPosition, zip64)) found = zip64;
    // The directory ends where the end record begins; what lies before the
    // directory's stated offset is data in front of the archive.
    if (found.centralOffset > found.endRecordPosition ||
        found.centralSize > found.endRecordPosition - found.centralOffset)
      return false;
    // With the directory stated at offset 500, 200 bytes long, and the end record at 800, this
    // gives 800 - 700 = 100 bytes in front.
    found.bytesBefore = found.endRecordPosition - (found.centralOffset + found.centralSize);
    end = found;
    return true;
  }
  return false;
}

bool readCentralRecord(const ByteReader& read, const EndRecord& end, uint64_t position,
                       CentralRecord& record) {
  // The position is in the archive's own stated offsets, not the file's. The order of the tests
  // keeps each subtraction from wrapping.
  if (position < end.centralOffset || position - end.centralOffset > end.centralSize ||
      end.centralSize - (position - end.centralOffset) < kCentralSize)
    return false;
  const uint64_t remaining = end.centralSize - (position - end.centralOffset);
  unsigned char h[kCentralSize];
  const uint64_t physical = position + end.bytesBefore;
  if (!read(physical, h, sizeof h) || le32(h) != kCentralSignature) return false;
  const uint64_t nameLength = le16(h + 28);
  const uint64_t extraLength = le16(h + 30);
  const uint64_t commentLength = le16(h + 32);
  const uint64_t total = kCentralSize + nameLength + extraLength + commentLength;
  // The comment is counted but not read, so its length must be checked here too.
  if (total > remaining) return false;
  std::vector<unsigned char> rest(static_cast<size_t>(nameLength + extraLength));
  if (!rest.empty() && !read(physical + kCentralSize, rest.data(), rest.size())) return false;

  CentralRecord r;
  r.versionMadeBy = le16(h + 4);
  r.method = le16(h + 10);
  r.crc = le32(h + 16);
  r.compressedSize = le32(h + 20);
  r.uncompressedSize = le32(h + 24);
  r.externalAttributes = le32(h + 38);
  r.localHeaderOffset = le32(h + 42);
  r.name.assign(reinterpret_cast<const char*>(rest.data()), static_cast<size_t>(nameLength));
  // Adding this to the position gives the place where the next record would start.
  r.recordSize = total;

  // ZIP64 extra field: the 64-bit values of the fields stored as all ones,
  // in this order.
  const unsigned char* extra = rest.data() + nameLength;
  size_t at = 0;
  // Each extra field has a 4-byte header, id then size, followed by its data.
  while (at + 4 <= extraLength) {
    const uint16_t id = le16(extra + at);
    const uint16_t size = le16(extra + at + 2);
    if (at + 4 + size > extraLength) break;
    if (id == 0x0001) {
      const unsigned char* v = extra + at + 4;
      size_t left = size;
      // Absent values take no space: if just the compressed size is all ones, it is the first 8
      // bytes.
      auto take = [&](uint64_t& field) {
        if (left < 8) return false;
        field = le64(v);
        v += 8;
        left -= 8;
        return true;
      };
      // The uncompressed size comes first here, although the fixed header stores the compressed
      // size first; swapping these lines would exchange the two sizes.
      if (le32(h + 24) == 0xffffffffu && !take(r.uncompressedSize)) return false;
      if (le32(h + 20) == 0xffffffffu && !take(r.compressedSize)) return false;
      if (le32(h + 42) == 0xffffffffu && !take(r.localHeaderOffset)) return false;
      break;
    }
    at += 4 + size;
  }
  record = r;
  return true;
}

}  // namespace KIVAUtils::ZipDirectory
