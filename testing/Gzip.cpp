/*
 * Inflates a gzip stream held in memory, 64 KiB at a time, and returns the text only if the stream
 * ends exactly where the input does.
 */
#include "testing/Gzip.h"

#include <zlib.h>

namespace lumora::testing {

std::optional<std::string> gunzip(const std::string& in) {
  z_stream z{};
  // 15 is the largest window size; adding 16 makes zlib expect a gzip header and trailer.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buffer[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

}  // namespace lumora::testing
