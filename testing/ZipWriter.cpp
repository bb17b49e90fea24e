/*
 * Builds ZIP archives in memory for tests, along with bare deflate, gzip and LZMA2 streams. The
 * add methods prepare an entry's stored bytes, checksum and size and pass them to addRaw(), which
 * appends them to entries_ unchecked, so a test can also describe an entry falsely. Nothing is
 * laid out before bytes() walks the list and writes local records, central directory and end
 * record; write() puts that result in a file. Entries appear in the order they were added.
 */
#include "testing/ZipWriter.h"

#include <lzma.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/Files.h"

namespace lumora::testing {
namespace {

// ZIP numbers are little-endian whatever the machine: 0x04034b50 comes out of put32() as 50 4b 03
// 04, the "PK" mark of a local header.
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

lzma_options_lzma lzmaOptions(uint32_t preset) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, preset)) throw std::runtime_error("bad LZMA preset");
  return options;
}

}  // namespace

uint32_t ZipWriter::crc32Of(const std::string& data) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string ZipWriter::deflateRaw(const std::string& data, int level) {
  // Negative window bits tell zlib to leave out header and checksum, the form a ZIP entry holds;
  // 15 is the largest window, 32 KiB.
  return deflateStream(data, level, -15);
}

std::string ZipWriter::gzip(const std::string& data, int level) {
  // Adding 16 makes zlib write a gzip header and trailer.
  return deflateStream(data, level, 15 + 16);
}

std::string ZipWriter::deflateStream(const std::string& data, int level, int windowBits) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound() gives the worst-case size, so a single deflate() call with Z_FINISH can
  // complete. Any result but Z_STREAM_END is thus a failure.
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// The result has no .xz container, so it names neither its dictionary size nor a checksum.
// lzma2Payload() puts the needed property byte in front.
std::string ZipWriter::rawLzma2(const std::string& data, uint32_t preset) {
  lzma_options_lzma options = lzmaOptions(preset);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  size_t position = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const uint8_t*>(data.data()),
                             data.size(), reinterpret_cast<uint8_t*>(out.data()), &position,
                             out.size()) != LZMA_OK)
    throw std::runtime_error("lzma_raw_buffer_encode");
  out.resize(position);
  return out;
}

std::string ZipWriter::lzma2Payload(const std::string& data, uint32_t preset) {
  lzma_options_lzma options = lzmaOptions(preset);
  lzma_filter filter{LZMA_FILTER_LZMA2, &options};
  uint8_t property = 0;
  // LZMA2 properties are a single byte that encodes the dictionary size, so one uint8_t is room
  // enough.
  if (lzma_properties_encode(&filter, &property) != LZMA_OK)
    throw std::runtime_error("lzma_properties_encode");
  return std::string(1, static_cast<char>(property)) + rawLzma2(data, preset);
}

// Gives the payload of `size` equal bytes without ever holding them: one 1 MiB piece is fed again
// and again. A size of 2.5 MiB goes in as 1, 1 and 0.5 MiB; only the compressed output grows in
// memory.
std::string ZipWriter::lzma2PayloadOfFill(uint64_t size, char fill, uint32_t preset) {
  lzma_options_lzma options = lzmaOptions(preset);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint8_t property = 0;
  if (lzma_properties_encode(&filters[0], &property) != LZMA_OK)
    throw std::runtime_error("lzma_properties_encode");
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) throw std::runtime_error("lzma_raw_encoder");
  const std::string piece(1 << 20, fill);
  std::string out(1, static_cast<char>(property));
  uint8_t buffer[65536];
  uint64_t left = size;
  lzma_ret ret = LZMA_OK;
  do {
    // Refills only once the encoder has used up the piece, as next_in must not move while input is
    // pending.
    if (s.avail_in == 0 && left > 0) {
      const size_t n = left < piece.size() ? static_cast<size_t>(left) : piece.size();
      s.next_in = reinterpret_cast<const uint8_t*>(piece.data());
      s.avail_in = n;
      left -= n;
    }
    s.next_out = buffer;
    s.avail_out = sizeof buffer;
    // LZMA_FINISH starts as soon as the last piece is handed over, not when it is consumed. From
    // then on liblzma allows no new input, which holds because `left` stays 0. With size 0 the
    // first call already finishes, giving a valid empty stream.
    ret = lzma_code(&s, left == 0 ? LZMA_FINISH : LZMA_RUN);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - s.avail_out);
  } while (ret == LZMA_OK);
  lzma_end(&s);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma_code");
  return out;
}

void ZipWriter::addFile(const std::string& name, const std::string& data, Method method,
                        uint32_t mode) {
  // Checksum and size are those of the plain data, whichever way it is stored. A method other than
  // kDeflated is written as kStored.
  const std::string stored = method == kDeflated ? deflateRaw(data) : data;
  addRaw(name, stored, method == kDeflated ? kDeflated : kStored, crc32Of(data),
         static_cast<uint32_t>(data.size()), "", mode);
}

void ZipWriter::addDirectory(const std::string& name, uint32_t mode) {
  addRaw(name, "", kStored, 0, 0, "", mode);
}

// The target path is the entry's content. Only the file type bits in `mode` make it a link, so a
// caller passing its own mode must include them.
void ZipWriter::addSymlink(const std::string& name, const std::string& target, uint32_t mode) {
  addRaw(name, target, kStored, crc32Of(target), static_cast<uint32_t>(target.size()), "", mode);
}

void ZipWriter::addTree(const std::string& prefix, const std::string& folder) {
  namespace fs = std::filesystem;
  // The iteration order is unspecified, so tests should not rely on the order of entries. Folders
  // get no entry, which drops empty ones.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const auto mode = static_cast<uint32_t>(entry.status().permissions()) & 07777;
    // 0100000 is the Unix type of a regular file: permissions 0644 become 0100644.
    addFile(prefix + "/" + fs::relative(entry.path(), folder).string(), readWholeFile(entry.path().string()),
            kStored, 0100000 | mode);
  }
}

// Here checksum and both sizes describe the compressed payload, not the data. The data's length
// travels as decimal text in the local extra field, "1000" for 1,000 bytes.
void ZipWriter::addLzma2(const std::string& name, const std::string& data, Method method,
                         uint32_t preset, uint32_t mode) {
  const std::string payload = lzma2Payload(data, preset);
  addRaw(name, payload, method, crc32Of(payload), static_cast<uint32_t>(payload.size()),
         std::to_string(data.size()), mode);
}

void ZipWriter::addRaw(const std::string& name, const std::string& stored, uint16_t method,
                       uint32_t crc, uint32_t uncompressedSize, const std::string& localExtra,
                       uint32_t mode) {
  // The Unix mode belongs in the upper 16 bits of the external attributes: 0100644 becomes
  // 0x81a40000.
  entries_.push_back({name, stored, method, crc, uncompressedSize, localExtra, mode << 16});
}

std::string ZipWriter::bytes() const {
  std::string out;
  std::string central;
  for (const auto& e : entries_) {
    // Taken before the local header is written, because the central directory must point at that
    // header's start.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0x0800);  // UTF-8 names
    put16(out, e.method);
    put16(out, 0);
    // A fixed time and date make equal entries give equal bytes. 0x21 is month 1 and day 1 (1 << 5
    // | 1); plain zero would name no valid month or day.
    put16(out, 0x21);
    put32(out, e.crc);
    put32(out, static_cast<uint32_t>(e.stored.size()));
    put32(out, e.uncompressedSize);
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, static_cast<uint32_t>(e.localExtra.size()));
    out += e.name;
    out += e.localExtra;
    out += e.stored;

    put32(central, 0x02014b50);
    put16(central, (3 << 8) | 20);  // made on Unix
    put16(central, 20);
    put16(central, 0x0800);
    put16(central, e.method);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, e.crc);
    put32(central, static_cast<uint32_t>(e.stored.size()));
    put32(central, e.uncompressedSize);
    put16(central, static_cast<uint32_t>(e.name.size()));
    // The central record has no extra field, so what addLzma2() puts in localExtra is found only
    // through the local header.
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.external);
    put32(central, offset);
    central += e.name;
  }
  // Has to be read before the directory is appended, as the end record gives the directory's
  // start.
  const uint32_t centralOffset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint32_t>(entries_.size()));
  put16(out, static_cast<uint32_t>(entries_.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, centralOffset);
  put16(out, 0);
  return out;
}

bool ZipWriter::write(const std::string& path) const {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const std::string data = bytes();
  file.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(file);
}

}  // namespace lumora::testing
