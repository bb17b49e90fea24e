#pragma once
// The two ZIP structures the extractor reads itself: the end record (for the
// central directory's offset) and one central-directory record (for the
// entry's local-header offset and its exact name length), which the ZIP
// reader does not hand out. Every length read from the archive is checked
// against the archive's size before it is used.

#include <cstdint>
#include <functional>
#include <string>

namespace KIVAUtils::ZipDirectory {

// Reads exactly `size` bytes at `offset`; false when they are not there.
using ByteReader = std::function<bool(uint64_t offset, void* buffer, size_t size)>;

struct EndRecord {
  uint64_t entryCount = 0;
  uint64_t centralSize = 0;
  uint64_t centralOffset = 0;  // as the records give it
  uint64_t bytesBefore = 0;    // data in front of the archive proper
  uint64_t endRecordPosition = 0;
};

struct CentralRecord {
  uint32_t versionMadeBy = 0;
  uint32_t method = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t localHeaderOffset = 0;  // as the record gives it
  uint32_t externalAttributes = 0;
  std::string name;                // exactly as stored, NUL bytes included
  uint64_t recordSize = 0;         // header, name, extra field and comment
};

// The end record (ZIP64 when present). False for a file without one.
bool readEndRecord(const ByteReader& read, uint64_t fileSize, EndRecord& end);

// The record at `position` (an offset inside the central directory as the
// records count it). False when it is not a whole record inside the directory.
bool readCentralRecord(const ByteReader& read, const EndRecord& end, uint64_t position,
                       CentralRecord& record);

}  // namespace KIVAUtils::ZipDirectory
