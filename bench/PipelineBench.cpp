// Events drained per second by one event line from a store of 10,000
// encrypted 2 KiB events, through the libcurl test host (HttpStream) to the
// services simulator's ingest collector over https on loopback, against a
// plain loop of libcurl POSTs of the same gzip bodies (one easy handle, so
// one kept-alive connection) to the same endpoint; and the time and heap
// allocations to build and compress one batch of 50 events, against
// `gzip -c` of the same text, in the same run.
//
//   pipeline_bench [events]   (default 10000)
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analytics/meridot-ingest/config/IngestConfigProvider.h"
#include "analytics/meridot-ingest/event/EventBuilder.h"
#include "analytics/meridot-ingest/pipeline/Compressor.h"
#include "analytics/meridot-ingest/pipeline/Pipeline.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-service/ingest/IngestAPI.h"
#include "platform/plist/Plist.h"
#include "standins/services-sim/Ingest.h"
#include "standins/services-sim/SecureSimulator.h"
#include "standins/services-sim/ServicesSimulator.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/meridot/StreamHost.h"
#include "testing/net/TestCertificates.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string eventText(int i) {
  std::string text = "{\"n\":" + std::to_string(i) + ",\"event.workflow\":\"Bench\",\"pad\":\"";
  text.append(2048 - text.size() - 2, 'a' + i % 26);
  return text + "\"}";
}

// BENCH_LOG=1 writes the SDK's info lines to stderr.
class StderrLogger : public meridot::FormattedLogger {
 public:
  using FormattedLogger::FormattedLogger;
  void processFormattedStatement(meridot_loglevel, const char*, std::string&& line) override {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
};

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The same bodies POSTed one after the other on one easy handle.
double curlLoop(const std::vector<std::string>& bodies, const std::string& url,
                const std::string& caFile) {
  CURL* curl = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "content-type: application/json");
  headers = curl_slist_append(headers, "content-encoding: gzip");
  headers = curl_slist_append(headers, "x-api-key: bench-key");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  const auto start = Clock::now();
  for (const std::string& body : bodies) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (curl_easy_perform(curl) != CURLE_OK) std::fprintf(stderr, "curl post failed\n");
  }
  const double took = seconds(Clock::now() - start);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return took;
}

double gzipRun(const std::string& input, const std::string& output) {
  const auto start = Clock::now();
  pid_t pid;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  char* argv[] = {const_cast<char*>("gzip"), const_cast<char*>("-c"), nullptr};
  if (posix_spawnp(&pid, "gzip", &actions, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return seconds(Clock::now() - start);
}

}  // namespace

void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  namespace sim = lumora::standins::sim;
  const int total = argc > 1 ? std::atoi(argv[1]) : 10000;
  if (getenv("BENCH_LOG")) meridot::setLogger(std::make_unique<StderrLogger>(meridot_loglevel_info));
  lumora::testing::Sandbox box;
  lumora::testing::TempDir certDir{"bench-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> started;
  if (!sim::startOverTls(certDir.path(), certs, started)) return 1;
  sim::ServicesSimulator& server = *started;
  sim::IngestService ingest(server);
  lumora::platform::Plist hosts;
  hosts.setString("Stage", "127.0.0.1:" + std::to_string(server.port()));
  hosts.save(box.path(meridot::service::ingest::kIngestHostsPlist));
  lumora::testing::StreamHost host;
  host.install();

  meridot::IngestConfigProvider provider("bench", [](const std::string&) {
    auto config = meridot::service::config::ingest::Config::getDefaultConfig();
    config.ingest.apiKey = "bench-key";
    // A part file ends with a short batch, so the last events of the store
    // leave on the timer.
    config.reserved.event.batchInterval = 5;
    return config;
  });
  const meridot::Path folder =
      meridot::Filesystem::getDataPath(true) / "bench" / "v1" / "0" / "anon_events";
  meridot::Filesystem::makeDirectories(folder);
  std::vector<std::string> events;
  {
    meridot::Pipeline line(provider, folder, {}, "bench", true, true, true);
    line.postProcess = [](const std::string& event, bool) { return event; };
    for (int i = 0; i < total; ++i) {
      events.push_back(eventText(i));
      line.submitEvent(events.back(), true);
    }
    const auto start = Clock::now();
    line.changeState(meridot::State::On);
    while (line.count() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double took = seconds(Clock::now() - start);
    std::printf("line: %d encrypted 2 KiB events drained in %.3f s: %.0f events/s (%zu posts)\n",
                total, took, total / took, ingest.received().size());
  }
  std::vector<std::string> bodies;
  for (const auto& request : ingest.received()) bodies.push_back(request.body);
  const double curlTook =
      curlLoop(bodies, server.baseURL() + "/ingest", certs->caFile());
  std::printf("curl: the same %zu gzip bodies in %.3f s: %.0f events/s\n", bodies.size(),
              curlTook, total / curlTook);

  // One batch of 50: build and compress, averaged.
  const std::vector<std::string> batch(events.begin(), events.begin() + 50);
  const int rounds = 200;
  std::string compressed;
  const uint64_t before = g_allocations.load();
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) {
    const std::string body = meridot::EventBuilder::batch(batch);
    meridot::Compressor(2000000000, -1).compress(compressed, body.data(), body.size());
  }
  const double each = seconds(Clock::now() - start) / rounds;
  const double allocations = double(g_allocations.load() - before) / rounds;
  const std::string body = meridot::EventBuilder::batch(batch);
  const std::string input = certDir.path() + "/batch.json";
  const std::string output = certDir.path() + "/batch.json.gz";
  std::ofstream(input, std::ios::binary) << body;
  double gzipTotal = 0;
  const int gzipRounds = 20;
  for (int i = 0; i < gzipRounds; ++i) gzipTotal += gzipRun(input, output);
  std::ifstream gz(output, std::ios::binary | std::ios::ate);
  std::printf("batch of 50 (%zu bytes): build+compress %.3f ms, %.1f allocations, %zu bytes out; "
              "gzip -c %.3f ms, %lld bytes out\n",
              body.size(), each * 1e3, allocations, compressed.size(), gzipTotal / gzipRounds * 1e3,
              static_cast<long long>(gz.tellg()));
  return 0;
}
