#pragma once
// Writes ZIP archives for tests: stored, deflated and raw LZMA2 entries (one
// dictionary byte, then the raw stream, the size as the local extra field),
// folders, links, and hand-made entries with any name, size or check value,
// so that tests can build damaged and hostile archives too.

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::testing {

class ZipWriter {
 public:
  enum Method : uint16_t { kStored = 0, kDeflated = 8, kBzip2Number = 12 };

  // Unix modes go to the upper half of the external attributes.
  void addFile(const std::string& name, const std::string& data, Method method = kDeflated,
               uint32_t mode = 0100644);
  void addDirectory(const std::string& name, uint32_t mode = 040755);
  void addSymlink(const std::string& name, const std::string& target, uint32_t mode = 0120777);
  // Every regular file below `folder`, stored as "<prefix>/<relative path>"
  // with its permission bits.
  void addTree(const std::string& prefix, const std::string& folder);
  // A package-archive entry: LZMA2 property byte + raw LZMA2 stream of `data`,
  // stored under `method` (0 or 12), local extra field = decimal size text.
  void addLzma2(const std::string& name, const std::string& data, Method method = kStored,
                uint32_t preset = 6, uint32_t mode = 0100644);
  // Everything as given: the stored bytes, the stated sizes and CRC.
  void addRaw(const std::string& name, const std::string& stored, uint16_t method, uint32_t crc,
              uint32_t uncompressedSize, const std::string& localExtra, uint32_t mode);

  // Bytes of an LZMA2 entry's data as addLzma2 stores it.
  static std::string lzma2Payload(const std::string& data, uint32_t preset = 6);
  // The same for `size` copies of `fill`, encoded piece by piece, so that a
  // large entry needs no copy of its data in memory.
  static std::string lzma2PayloadOfFill(uint64_t size, char fill, uint32_t preset = 6);
  // The raw LZMA2 stream alone (what `xz --format=raw` reads).
  static std::string rawLzma2(const std::string& data, uint32_t preset = 6);
  static std::string deflateRaw(const std::string& data, int level = 6);
  // A gzip stream (what a server sends as "Content-Encoding: gzip").
  static std::string gzip(const std::string& data, int level = 6);
  static uint32_t crc32Of(const std::string& data);

  std::string bytes() const;
  bool write(const std::string& path) const;
  size_t entryCount() const { return entries_.size(); }

 private:
  // zlib's windowBits: -15 raw deflate, 15 + 16 gzip.
  static std::string deflateStream(const std::string& data, int level, int windowBits);
  struct Entry {
    std::string name;
    std::string stored;
    uint16_t method;
    uint32_t crc;
    uint32_t uncompressedSize;
    std::string localExtra;
    uint32_t external;
  };
  std::vector<Entry> entries_;
};

}  // namespace lumora::testing
