#include "analytics/meridot-ingest/pipeline/Compressor.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace meridot {

namespace {

struct DeflateEnd {
  void operator()(z_stream* stream) const { deflateEnd(stream); }
};

}  // namespace

void Compressor::compress(std::string& out, const char* data, size_t length) const {
  if (length > inputLimit_)
    throw std::runtime_error("size may use more memory than intended when decompressing");
  z_stream stream{};
  if (deflateInit2(&stream, level_, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate init failed");
  const std::unique_ptr<z_stream, DeflateEnd> ending(&stream);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(length);
  // Each pass offers length / 2 + 1024 bytes of room; a pass that leaves
  // some of it free has finished the stream. The room is not zero-filled
  // first (std::string::resize would): deflate writes what is kept.
  const size_t room = length / 2 + 1024;
  std::unique_ptr<char[]> buffer(new char[room]);
  size_t capacity = room;
  size_t written = 0;
  for (;;) {
    if (capacity < written + room) {
      std::unique_ptr<char[]> grown(new char[written + room]);
      std::memcpy(grown.get(), buffer.get(), written);
      buffer = std::move(grown);
      capacity = written + room;
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer.get() + written);
    stream.avail_out = static_cast<uInt>(room);
    deflate(&stream, Z_FINISH);
    written += room - stream.avail_out;
    if (stream.avail_out != 0) break;
  }
  out.assign(buffer.get(), written);
}

}  // namespace meridot
