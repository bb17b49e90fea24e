// Latency of meridot_ingest_submitEvent while the network is slow: 2 KiB
// events submitted batched to an ingest instance whose anon line encrypts
// them, posting through the host bridge's HTTP handler to the services
// simulator over https, which holds every post for 2 s before answering. The
// floor, in the same run: the same event texts encrypted and pushed straight
// into an event store of the same limits. A submit must never wait for the
// network, so its p99 should stay near the floor, far below the 2 s hold.
// The peer: write(2) appending the same records, encrypted beforehand, each
// with its 4-byte length, to one file.
//
//   ingest_submit_bench [events]   (default 10000)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "analytics/bridge/MeridotIngestHttpHandler.h"
#include "analytics/meridot-ingest/api/Meridot.h"
#include "analytics/meridot-ingest/api/MeridotHttp.h"
#include "analytics/meridot-ingest/event/EventStore.h"
#include "analytics/meridot-ingest/session/tests/FakeInstance.h"
#include "analytics/meridot-internal/meridot-core/crypt/Crypt.h"
#include "analytics/meridot-internal/meridot-core/fs/Filesystem.h"
#include "analytics/meridot-service/config/IngestConfig.h"
#include "analytics/meridot-service/ingest/IngestAPI.h"
#include "platform/plist/Plist.h"
#include "testing/services-sim/Ingest.h"
#include "testing/services-sim/SecureSimulator.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/net/TestCertificates.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kHoldMs = 2000;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::string eventText(int i) {
  std::string text = "{\"n\":\"" + std::to_string(i) + "\",\"event.workflow\":\"Bench\",\"pad\":\"";
  text.append(2048 - text.size() - 2, 'a' + i % 26);
  return text + "\"}";
}

struct Figures {
  double p50, p99, max, perSecond;
};

Figures figures(std::vector<double> latencies, double totalSeconds) {
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    return latencies[std::min(latencies.size() - 1, static_cast<size_t>(q * latencies.size()))];
  };
  return {at(0.50), at(0.99), latencies.back(), latencies.size() / totalSeconds};
}

void print(const char* what, const Figures& f) {
  std::printf("%-34s p50 %8.1f us  p99 %8.1f us  max %9.1f us  %8.0f events/s\n", what, f.p50,
              f.p99, f.max, f.perSecond);
}

}  // namespace

int main(int argc, char** argv) {
  namespace sim = lumora::standins::sim;
  char* end = nullptr;
  const long asked = argc == 2 ? std::strtol(argv[1], &end, 10) : 10000;
  if (argc > 2 || (argc == 2 && (*end || asked < 100))) {
    std::fprintf(stderr, "usage: %s [events, at least 100]\n", argv[0]);
    return 2;
  }
  const int total = static_cast<int>(asked);
  lumora::testing::Sandbox box;
  lumora::testing::TempDir certDir{"bench-certs"};
  std::unique_ptr<lumora::testing::TestCertificates> certs;
  std::unique_ptr<sim::ServicesSimulator> started;
  if (!sim::startOverTls(certDir.path(), certs, started)) return 1;
  sim::ServicesSimulator& server = *started;
  sim::IngestService ingest(server);
  sim::Fault hold;
  hold.path = "/ingest";
  hold.delayMs = kHoldMs;
  server.addFault(hold);
  lumora::platform::Plist hosts;
  hosts.setString("Stage", "127.0.0.1:" + std::to_string(server.port()));
  if (!hosts.save(box.path(meridot::service::ingest::kIngestHostsPlist))) return 1;
  meridot::testing::ScriptedNetwork network;

  std::vector<std::string> events;
  for (int i = 0; i < total; ++i) events.push_back(eventText(i));

  // The SDK through the host bridge's handler.
  meridot_http_setNewSessionCallback(&MeridotIngestHttpHandler::newSessionCallback);
  meridot_http_setDeleteSessionCallback(&MeridotIngestHttpHandler::deleteSessionCallback);
  meridot_http_setSendRequestCallback(&MeridotIngestHttpHandler::sendRequestCallback);
  meridot_http_setCancelRequestCallback(&MeridotIngestHttpHandler::cancelRequestCallback);
  if (meridot_setIngestConfig("bench-guid", meridot_environment_stage, "bench", "bench-key",
                              meridot_source_type_host, meridot_source_category_desktop,
                              meridot_consent_default) != 0)
    return 2;
  void* instance = nullptr;
  if (meridot_ingest_start("bench-guid", "{}", nullptr, &instance) != 0) return 3;
  meridot_online();
  network.monitor->updateNetworkState(meridot::NetworkState::online);
  // Returns once the lines have their states (the meta line's code is ignored).
  meridot_ingest_flush(instance, nullptr, nullptr);

  std::vector<double> latencies;
  latencies.reserve(events.size());
  const auto start = Clock::now();
  for (const std::string& event : events) {
    const auto before = Clock::now();
    if (meridot_ingest_submitEvent(instance, event.c_str(), 1, 0, 0) != 0) return 4;
    latencies.push_back(micros(Clock::now() - before));
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  size_t postsBegun = 0;
  for (const auto& request : server.requests()) postsBegun += request.path == "/ingest";
  const size_t postsAnswered = ingest.received().size();
  const Figures submit = figures(latencies, took);

  // The floor: the same texts encrypted and pushed into a store of the
  // default limits.
  const auto limits = meridot::service::config::ingest::Config::getDefaultConfig().reserved.filerotation;
  const meridot::Path folder = meridot::Filesystem::getDataPath(true) / "floor" / "anon_events";
  meridot::Filesystem::makeDirectories(folder);
  std::vector<double> floorLatencies;
  floorLatencies.reserve(events.size());
  double floorTook;
  {
    meridot::Crypt crypt("bench pass phrase");
    auto store = meridot::getQueue(
        folder, nullptr,
        meridot::QueueParams{"floor", limits.eventFileRotationSize, limits.eventFolderSize,
                             static_cast<int64_t>(limits.eventFileRetentionPeriod)});
    const auto floorStart = Clock::now();
    for (const std::string& event : events) {
      const auto before = Clock::now();
      store->push(crypt.encrypt(event));
      floorLatencies.push_back(micros(Clock::now() - before));
    }
    floorTook = std::chrono::duration<double>(Clock::now() - floorStart).count();
  }
  const Figures floor = figures(floorLatencies, floorTook);

  // The peer: the same records, encrypted beforehand, appended by write(2).
  std::vector<std::string> records;
  {
    meridot::Crypt crypt("bench pass phrase");
    for (const std::string& event : events) {
      std::string record = crypt.encrypt(event);
      const uint32_t length = static_cast<uint32_t>(record.size());
      records.push_back(std::string(reinterpret_cast<const char*>(&length), 4) + record);
    }
  }
  const std::string appendFile = (folder / "append").toString();
  const int fd = ::open(appendFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return 5;
  std::vector<double> appendLatencies;
  appendLatencies.reserve(records.size());
  const auto appendStart = Clock::now();
  for (const std::string& record : records) {
    const auto before = Clock::now();
    if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) return 5;
    appendLatencies.push_back(micros(Clock::now() - before));
  }
  const double appendTook = std::chrono::duration<double>(Clock::now() - appendStart).count();
  ::close(fd);
  const Figures append = figures(appendLatencies, appendTook);

  std::printf("%d events of 2 KiB, batched and encrypted; every post held %d ms\n", total, kHoldMs);
  print("meridot_ingest_submitEvent", submit);
  print("encrypt + store push", floor);
  print("peer: write(2) append", append);
  std::printf("against write(2): submit p50 %.1fx, p99 %.1fx; store push p50 %.1fx, p99 %.1fx\n",
              submit.p50 / append.p50, submit.p99 / append.p99, floor.p50 / append.p50,
              floor.p99 / append.p99);
  std::printf("while submitting (%.2f s) %zu posts began, %zu were answered\n", took, postsBegun,
              postsAnswered);
  meridot_exit();
  MeridotIngestHttpHandler::Finalize();
  return 0;
}
