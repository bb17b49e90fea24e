// The ZIP end record and central-directory records of an archive held in
// memory, as the extractor reads them from a file.
#include <cstdint>
#include <cstring>

#include "utility-services/archives/ZipDirectory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace zd = KIVAUtils::ZipDirectory;
  const zd::ByteReader read = [&](uint64_t offset, void* buffer, size_t length) {
    if (offset > size || length > size - offset) return false;
    std::memcpy(buffer, data + offset, length);
    return true;
  };
  zd::EndRecord end;
  if (!zd::readEndRecord(read, size, end)) return 0;
  uint64_t position = end.centralOffset;
  for (uint64_t i = 0; i < end.entryCount && i < 4096; ++i) {
    zd::CentralRecord record;
    if (!zd::readCentralRecord(read, end, position, record)) break;
    position += record.recordSize;
  }
  return 0;
}
