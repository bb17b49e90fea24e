#include "analytics/meridot-ingest/pipeline/Compressor.h"

#include <zlib.h>

#include <stdexcept>

namespace meridot {

void Compressor::compress(std::string& out, const char* data, size_t length) const {
  if (length > inputLimit_)
    throw std::runtime_error("size may use more memory than intended when decompressing");
  z_stream stream{};
  if (deflateInit2(&stream, level_, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflate init failed");
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream.avail_in = static_cast<uInt>(length);
  // Each pass offers length / 2 + 1024 bytes of room; a pass that leaves
  // some of it free has finished the stream.
  const size_t room = length / 2 + 1024;
  size_t written = 0;
  out.clear();
  for (;;) {
    if (out.size() < written + room) out.resize(written + room);
    stream.next_out = reinterpret_cast<Bytef*>(&out[written]);
    stream.avail_out = static_cast<uInt>(room);
    deflate(&stream, Z_FINISH);
    written += room - stream.avail_out;
    if (stream.avail_out != 0) break;
  }
  deflateEnd(&stream);
  out.resize(written);
}

}  // namespace meridot
