#include "platform/http/HttpStream.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "standins/services-sim/ServicesSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/Sandbox.h"

namespace h = lumora::platform::http;
namespace sim = lumora::standins::sim;

namespace {

struct Served {
  lumora::testing::Sandbox box;
  lumora::testing::TempDir fixtures{"lumora-fixtures"};
  std::unique_ptr<sim::ServicesSimulator> server;
  std::string content;

  explicit Served(size_t size = 100000) {
    content.resize(size);
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + (i * 7) % 26);
    std::ofstream(fixtures.file("file.bin"), std::ios::binary) << content;
    sim::ServicesSimulator::Options o;
    o.fixturesDir = fixtures.path();
    server = std::make_unique<sim::ServicesSimulator>(o);
    if (!server->start()) throw std::runtime_error(server->lastError());
  }
  std::string url(const std::string& path) const { return server->baseURL() + path; }
};

std::string readToEnd(h::HttpStream& s) {
  std::string out;
  char buf[4096];
  for (int i = 0; i < 100000; ++i) {
    s.waitForEvent(1000);
    long n = s.read(buf, sizeof buf);
    if (n > 0) out.append(buf, static_cast<size_t>(n));
    if (n < 0 || s.status() == h::HttpStream::kAtEnd || s.status() == h::HttpStream::kError) break;
  }
  return out;
}

}  // namespace

TEST(HttpStream, ReadsAWholeAnswerThroughASmallBuffer) {
  Served s(1 << 20);
  h::Request r;
  r.url = s.url("/file.bin");
  r.bufferLimit = 16384;  // far smaller than the answer: the transfer pauses and resumes
  h::HttpStream stream;
  ASSERT_TRUE(stream.open(r));
  std::string body = readToEnd(stream);
  EXPECT_EQ(stream.status(), h::HttpStream::kAtEnd);
  EXPECT_EQ(body.size(), s.content.size());
  EXPECT_TRUE(body == s.content);
  auto header = stream.responseHeader();
  ASSERT_TRUE(header);
  EXPECT_EQ(header->status, 200);
  EXPECT_EQ(header->field("content-length"), std::to_string(s.content.size()));
}
