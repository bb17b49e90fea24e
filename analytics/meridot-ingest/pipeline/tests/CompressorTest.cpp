// The line's gzip stream: byte for byte what zlib makes at the same settings
// in one call, and back to the input when inflated, for inputs that finish in
// the first pass and inputs (incompressible) that need more than one.

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "analytics/meridot-ingest/pipeline/Compressor.h"
#include "testing/Gzip.h"

namespace meridot::testing {
namespace {

// One deflate call into a buffer large enough for any outcome.
std::string referenceGzip(const std::string& in, int level) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, in.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(generator() & 0xff);
  return out;
}

std::string batchText(int events) {
  std::string body = "{\"events\":[";
  for (int i = 0; i < events; ++i) {
    body += i ? ",\n" : "\n";
    body += "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(2000, 'a' + i % 26) + "\"}";
  }
  return body + "\n]}";
}

TEST(CompressorTest, WritesZlibsGzipStreamOfEachInputWhateverTheNumberOfPasses) {
  struct Case {
    const char* name;
    std::string input;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"one byte", "x"},
      {"batch of 50", batchText(50)},
      // Output longer than length / 2 + 1024: a second pass.
      {"random 4 KiB", randomBytes(4096, 1)},
      {"random 300 KiB", randomBytes(300 * 1024, 2)},
      // Incompressible bytes that still fit the first pass.
      {"random then text", randomBytes(1500, 3) + std::string(3000, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int level : {-1, 9}) {
      std::string out = "left over from before";
      Compressor(2000000000, level).compress(out, c.input.data(), c.input.size());
      EXPECT_EQ(out, referenceGzip(c.input, level));
      EXPECT_EQ(lumora::testing::gunzip(out), c.input);
    }
  }
}

TEST(CompressorTest, AnInputPastTheLimitIsRefusedAndTheLimitItselfIsNot) {
  const std::string input(100, 'a');
  std::string out;
  EXPECT_THROW(Compressor(99, -1).compress(out, input.data(), input.size()), std::runtime_error);
  Compressor(100, -1).compress(out, input.data(), input.size());
  EXPECT_EQ(lumora::testing::gunzip(out), input);
}

TEST(CompressorTest, AnUnknownLevelCannotStartDeflate) {
  std::string out;
  EXPECT_THROW(Compressor(100, 42).compress(out, "abc", 3), std::runtime_error);
}

}  // namespace
}  // namespace meridot::testing
