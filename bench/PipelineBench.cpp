// Events drained per second by one event line from a store of 10,000
// encrypted 2 KiB events to the services simulator's ingest collector over
// https on loopback, against a plain loop of libcurl POSTs of the same gzip
// bodies (one easy handle, so one kept-alive connection) to the same
// endpoint. The line drains twice: through a host that sends on one kept
// easy handle as the loop does (against the loop, and against a loop that
// also gzips each batch text before its post, at the line's settings), and
// through the HttpStream test host. Then
// the time and heap
// allocations to build and compress one batch of 50 events, against zlib
// compressing the same text in this process. Both comparisons run ours and
// the peer alternately (bench/Pairs.h) and compare what they produced: the
// bodies the collector received, and the decompressed batch.
//
//   pipeline_bench [events]   (default 10000)
#include <curl/curl.h>
#include <zlib.h>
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
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <algorithm>
#include <vector>

#include "bench/Pairs.h"
#include "analytics/meridot-ingest/config/IngestConfigProvider.h"
#include "analytics/meridot-ingest/event/EventBuilder.h"
#include "analytics/meridot-ingest/pipeline/Compressor.h"
#include "analytics/meridot-ingest/pipeline/Pipeline.h"
#include "analytics/meridot-ingest/session/Session.h"
#include "analytics/meridot-ingest/api/MeridotHttp.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-service/ingest/IngestAPI.h"
#include "platform/plist/Plist.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/Gzip.h"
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

std::string zlibGzip(const std::string& in);

// The same bodies POSTed one after the other on one easy handle. With
// `compress` the inputs are the batch texts, each gzipped in the loop just
// before its post.
double curlLoop(const std::vector<std::string>& bodies, const std::string& url,
                const std::string& caFile, bool compress = false) {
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
  std::string compressed;
  for (const std::string& input : bodies) {
    if (compress) compressed = zlibGzip(input);
    const std::string& body = compress ? compressed : input;
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    if (curl_easy_perform(curl) != CURLE_OK) std::fprintf(stderr, "curl post failed\n");
  }
  const double took = seconds(Clock::now() - start);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return took;
}

// A host that sends each request inside the send callback on one libcurl
// easy handle it keeps, so over one kept-alive connection as the loop's,
// and reports the answer before the callback returns.
class KeptHandleHost {
 public:
  explicit KeptHandleHost(std::string caFile)
      : caFile_(std::move(caFile)), curl_(curl_easy_init()), entries_(64) {}
  ~KeptHandleHost() {
    if (current() == this) current() = nullptr;
    curl_easy_cleanup(curl_);
  }

  void install() {
    current() = this;
    meridot_http_setNewSessionCallback([]() -> void* { return current(); });
    meridot_http_setDeleteSessionCallback([](void*) {});
    meridot_http_setSendRequestCallback(&KeptHandleHost::send);
    // Nothing to cancel: a request has ended when its send returns.
    meridot_http_setCancelRequestCallback([](void*, unsigned long) { return 0; });
  }

 private:
  static KeptHandleHost*& current() {
    static KeptHandleHost* host = nullptr;
    return host;
  }

  static size_t collect(char* data, size_t size, size_t count, void* to) {
    static_cast<std::string*>(to)->append(data, size * count);
    return size * count;
  }

  static int send(void* session, meridot_http_verb verb, const char* url, unsigned long,
                  void* context, unsigned long* requestId) {
    // The session is the engine's, from whichever host it was made with.
    KeptHandleHost* host = current();
    if (!host || !url) return meridot_http_error_invalid_input;
    std::lock_guard<std::mutex> lock(host->mutex_);
    *requestId = ++host->requests_;
    CURL* curl = host->curl_;
    unsigned count = 0;
    meridot_http_onRequestHeaders(session, host->entries_.data(),
                                  static_cast<unsigned>(host->entries_.size()), &count, context);
    curl_slist* headers = nullptr;
    for (unsigned i = 0; i < count; ++i)
      headers = curl_slist_append(
          headers, (std::string(host->entries_[i].name) + ": " + host->entries_[i].value).c_str());
    unsigned long long length = 0;
    meridot_http_onRequestBodyLength(session, &length, context);
    std::string& body = host->body_;
    body.resize(length);
    for (unsigned long long at = 0; at < length;) {
      unsigned long long written = 0;
      meridot_http_onRequestBody(session, at, &body[at], &written, length - at, context);
      if (written == 0) break;
      at += written;
    }
    std::string answer, fields;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_CAINFO, host->caFile_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (verb == meridot_http_verb_post) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &fields);
    const CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    if (rc != CURLE_OK) {
      meridot_http_onCompletion(session, meridot_http_error_unknown, curl_easy_strerror(rc),
                                context);
      return 0;
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const std::string line = "HTTP/1.1 " + std::to_string(status);
    meridot_http_onResponseStatus(session, line.c_str(), static_cast<int>(status), "", context);
    // "Name: value" lines after the status line.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (size_t at = fields.find("\r\n"); at != std::string::npos;) {
      const size_t start = at + 2;
      at = fields.find("\r\n", start);
      if (at == std::string::npos) break;
      const std::string field = fields.substr(start, at - start);
      const size_t colon = field.find(':');
      if (colon == std::string::npos) continue;
      std::string value = field.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      pairs.emplace_back(field.substr(0, colon), std::move(value));
    }
    std::vector<meridot_http_response_header> records;
    for (const auto& [name, value] : pairs) records.push_back({name.c_str(), value.c_str()});
    meridot_http_onResponseHeaders(session, records.data(), static_cast<unsigned>(records.size()),
                                   context);
    if (!answer.empty())
      meridot_http_onResponseBody(session, 0, answer.data(), answer.size(), context);
    meridot_http_onCompletion(session, meridot_http_error_none, "", context);
    return 0;
  }

  std::mutex mutex_;
  const std::string caFile_;
  CURL* curl_;
  std::vector<meridot_http_request_header> entries_;
  std::string body_;
  unsigned long requests_ = 0;
};

// gzip of `in` at zlib's default level, what the line's compressor makes.
std::string zlibGzip(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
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
  const int pairs = lumora::bench::takePairsFlag(argc, argv);
  char* end = nullptr;
  const long asked = argc == 2 ? std::strtol(argv[1], &end, 10) : 10000;
  if (argc > 2 || (argc == 2 && (*end || asked < 50))) {
    std::fprintf(stderr, "usage: %s [--pairs=N] [events, at least 50]\n", argv[0]);
    return 2;
  }
  const int total = static_cast<int>(asked);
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
  if (!hosts.save(box.path(meridot::service::ingest::kIngestHostsPlist))) return 1;
  lumora::testing::StreamHost streamHost;
  KeptHandleHost keptHost(certs->caFile());
  streamHost.install();
  // The engine takes its session from the host installed now; the kept
  // handle's host works with any session.
  meridot::Session::getInstance().getTransferEngine();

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
  for (int i = 0; i < total; ++i) events.push_back(eventText(i));
  // What the collector received since `from`, in order: each side's output.
  auto receivedSince = [&](size_t from, std::vector<std::string>* bodies) {
    const auto received = ingest.received();
    std::string all;
    for (size_t i = from; i < received.size(); ++i) {
      all += received[i].body;
      if (bodies) bodies->push_back(received[i].body);
    }
    return all;
  };
  std::vector<std::string> lastBodies;
  size_t posts = 0;
  auto drainLine = [&](bool throughStreams) {
    if (throughStreams)
      streamHost.install();
    else
      keptHost.install();
    // A fresh folder per run, so every run drains the same store.
    static int run = 0;
    const meridot::Path runFolder = folder / std::to_string(run++);
    meridot::Filesystem::makeDirectories(runFolder);
    meridot::Pipeline line(provider, runFolder, {}, "bench", true, true, true);
    line.postProcess = [](const std::string& event, bool) { return event; };
    for (const std::string& event : events) line.submitEvent(event, true);
    const size_t from = ingest.received().size();
    const auto start = Clock::now();
    line.changeState(meridot::State::On);
    while (line.count() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lumora::bench::Side side;
    side.seconds = seconds(Clock::now() - start);
    lastBodies.clear();
    side.output = receivedSince(from, &lastBodies);
    posts = lastBodies.size();
    return side;
  };
  auto drainLoop = [&] {
    const size_t from = ingest.received().size();
    lumora::bench::Side side;
    side.seconds = curlLoop(lastBodies, server.baseURL() + "/ingest", certs->caFile());
    side.output = receivedSince(from, nullptr);
    return side;
  };
  // The loop that also gzips each batch text itself, at the line's fixed
  // settings, before posting it: the collector must receive the same bytes.
  auto compressingLoop = [&] {
    std::vector<std::string> texts;
    for (const std::string& body : lastBodies) texts.push_back(lumora::testing::gunzip(body).value_or(""));
    const size_t from = ingest.received().size();
    lumora::bench::Side side;
    side.seconds = curlLoop(texts, server.baseURL() + "/ingest", certs->caFile(), true);
    side.output = receivedSince(from, nullptr);
    return side;
  };
  // The goal's row: the host sends on one kept easy handle, the loop's kind
  // of connection, so the ratio is the line's own work against the loop.
  // The second row keeps the HttpStream test host (a worker thread and a
  // transfer lane per exchange, over a kept connection too).
  for (const bool throughStreams : {false, true}) {
    drainLine(throughStreams);  // the loop's first bodies
    const auto drain = lumora::bench::runPairs(
        "drain " + std::to_string(total) + " encrypted 2 KiB events" +
            (throughStreams ? ", HttpStream host" : ", kept-handle host"),
        "libcurl loop", pairs, [&] { return drainLine(throughStreams); }, drainLoop);
    std::printf("     %zu posts a drain; line %.0f events/s, loop %.0f events/s\n", posts,
                total / drain.ours, total / drain.peer);
    if (throughStreams) continue;
    // The same drain against a loop that pays for the gzip too: the ratio
    // is the line's work outside the compression its format fixes.
    const auto gzipped = lumora::bench::runPairs(
        "drain " + std::to_string(total) + " encrypted 2 KiB events, kept-handle host",
        "libcurl loop + zlib gzip", pairs, [&] { return drainLine(false); }, compressingLoop);
    std::printf("     loop with gzip %.0f events/s\n", total / gzipped.peer);
  }

  // One batch of 50: ours builds and compresses it; the peer compresses the
  // same text with zlib. Each side decompressed must give that text.
  const std::vector<std::string> batch(events.begin(), events.begin() + 50);
  const std::string text = meridot::EventBuilder::batch(batch);
  const int rounds = 200;
  uint64_t allocations = 0;
  size_t compressedSize = 0;
  auto oursBatch = [&] {
    std::string compressed;
    const uint64_t before = g_allocations.load();
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
      const std::string body = meridot::EventBuilder::batch(batch);
      meridot::Compressor(2000000000, -1).compress(compressed, body.data(), body.size());
    }
    lumora::bench::Side side;
    side.seconds = seconds(Clock::now() - start) / rounds;
    allocations = (g_allocations.load() - before) / rounds;
    compressedSize = compressed.size();
    side.output = lumora::testing::gunzip(compressed).value_or("");
    return side;
  };
  auto zlibBatch = [&] {
    std::string compressed;
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) compressed = zlibGzip(text);
    lumora::bench::Side side;
    side.seconds = seconds(Clock::now() - start) / rounds;
    side.output = lumora::testing::gunzip(compressed).value_or("");
    side.ok = side.output == text;
    return side;
  };
  lumora::bench::runPairs("build + compress a batch of 50", "zlib", pairs, oursBatch, zlibBatch);
  std::printf("     %zu bytes in, %zu out, %llu allocations a batch\n", text.size(),
              compressedSize, static_cast<unsigned long long>(allocations));
  return lumora::bench::pairsExitCode();
}
