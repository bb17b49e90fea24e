// Events through the analytics event store against a plain append of the same
// length-prefixed records to one file, in the same run: events per second
// written (one push each) and read (peek and pop in batches of 50) for 200 B,
// 2 KiB and 50 KiB events with 10 MiB parts, plain and encrypted, and the
// write system calls per pushed event (/proc/self/io "syscw").
//
//   store:  meridot::EventStore (a part file per 10 MiB, header commit per push)
//   append: one file, each record a 4-byte length and the bytes, flushed per record
//
// Pair: the same two comparisons for 200 B, 2 KiB and 50 KiB plain events,
// ours and the append alternately (bench/Pairs.h); the records each side
// wrote or read are compared. A timed read collects them into memory made
// ready beforehand, so that growing the output is no part of either side. Goal: events/s at least 0.5x the append's, so
// a time ratio of at most 2.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/filesystem/operations.hpp>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analytics/meridot-ingest/event/EventStore.h"
#include "bench/Pairs.h"
#include "analytics/meridot-internal/meridot-core/crypt/Crypt.h"

namespace {

constexpr uint64_t kPart = 10 * 1024 * 1024;
constexpr int kBatch = 50;

uint64_t writeCalls() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "syscw:") return value;
  return 0;
}

// A fresh folder for one benchmark, removed afterwards.
struct Folder {
  Folder() {
    const char* tmp = getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/store-bench-XXXXXX";
    if (!mkdtemp(&path[0])) abort();
  }
  ~Folder() { boost::filesystem::remove_all(path); }
  std::string path;
};

std::unique_ptr<meridot::Queue> openStore(const std::string& folder) {
  return meridot::getQueue(meridot::Path(folder), nullptr,
                           meridot::QueueParams{"bench", kPart, uint64_t(1) << 40, INT64_MAX});
}

// Events of `size` bytes, JSON-like text; encrypted when asked.
struct Events {
  Events(size_t size, bool encrypted) : crypt("bench pass phrase"), encrypted(encrypted) {
    plain.assign(size, 'a');
    plain.front() = '{';
    plain.back() = '}';
  }
  std::string next() const { return encrypted ? crypt.encrypt(plain) : plain; }
  meridot::Crypt crypt;
  bool encrypted;
  std::string plain;
};

void finish(benchmark::State& state, uint64_t events, uint64_t writesBefore) {
  state.SetItemsProcessed(static_cast<int64_t>(events));
  state.counters["writes_per_event"] =
      static_cast<double>(writeCalls() - writesBefore) / static_cast<double>(events);
}

void StorePush(benchmark::State& state) {
  Folder folder;
  auto store = openStore(folder.path);
  Events events(state.range(0), state.range(1));
  const uint64_t before = writeCalls();
  for (auto _ : state) store->push(events.next());
  finish(state, state.iterations(), before);
}

void AppendPush(benchmark::State& state) {
  Folder folder;
  std::ofstream out(folder.path + "/events", std::ios::binary | std::ios::app);
  Events events(state.range(0), state.range(1));
  const uint64_t before = writeCalls();
  for (auto _ : state) {
    const std::string record = events.next();
    const uint32_t length = static_cast<uint32_t>(record.size());
    out.write(reinterpret_cast<const char*>(&length), 4);
    out.write(record.data(), record.size());
    out.flush();
  }
  finish(state, state.iterations(), before);
}

void StoreRead(benchmark::State& state) {
  Folder folder;
  auto store = openStore(folder.path);
  Events events(state.range(0), state.range(1));
  for (int64_t i = 0; i < state.max_iterations * kBatch; ++i) store->push(events.next());
  const uint64_t before = writeCalls();
  for (auto _ : state) {
    auto batch = store->peek(kBatch);
    if (events.encrypted)
      for (auto& record : batch) benchmark::DoNotOptimize(events.crypt.decrypt(record));
    store->pop(batch.size());
  }
  finish(state, state.iterations() * kBatch, before);
}

void AppendRead(benchmark::State& state) {
  Folder folder;
  Events events(state.range(0), state.range(1));
  {
    std::ofstream out(folder.path + "/events", std::ios::binary);
    for (int64_t i = 0; i < state.max_iterations * kBatch; ++i) {
      const std::string record = events.next();
      const uint32_t length = static_cast<uint32_t>(record.size());
      out.write(reinterpret_cast<const char*>(&length), 4);
      out.write(record.data(), record.size());
    }
  }
  std::ifstream in(folder.path + "/events", std::ios::binary);
  const uint64_t before = writeCalls();
  for (auto _ : state) {
    // A batch of texts, as a peek returns it.
    std::vector<std::string> batch(kBatch);
    for (auto& record : batch) {
      uint32_t length = 0;
      in.read(reinterpret_cast<char*>(&length), 4);
      record.resize(length);
      in.read(&record[0], length);
      if (events.encrypted) benchmark::DoNotOptimize(events.crypt.decrypt(record));
    }
    benchmark::DoNotOptimize(batch);
  }
  finish(state, state.iterations() * kBatch, before);
}

// Iterations fixed per size, so the disk holds at most a few hundred MiB.
#define EVENT_BENCH(fn, per)                                                               \
  BENCHMARK(fn)->Args({200, 0})->Args({200, 1})->Iterations(40000 / per)->UseRealTime();   \
  BENCHMARK(fn)->Args({2048, 0})->Args({2048, 1})->Iterations(10000 / per)->UseRealTime(); \
  BENCHMARK(fn)->Args({51200, 0})->Args({51200, 1})->Iterations(1000 / per)->UseRealTime()

EVENT_BENCH(StorePush, 1);
EVENT_BENCH(AppendPush, 1);
EVENT_BENCH(StoreRead, kBatch);
EVENT_BENCH(AppendRead, kBatch);

using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void appendRecord(std::ofstream& out, const std::string& record) {
  const uint32_t length = static_cast<uint32_t>(record.size());
  out.write(reinterpret_cast<const char*>(&length), 4);
  out.write(record.data(), record.size());
  out.flush();
}

// Room for `bytes` of read records, its pages touched, so that collecting
// the output inside a timing costs each side one copy and no page faults.
std::string outputRoom(size_t bytes) {
  std::string all(bytes, '\0');
  all.clear();
  return all;
}

std::string readAppended(std::ifstream& in, int count, std::string all = {}) {
  for (int i = 0; i < count; ++i) {
    uint32_t length = 0;
    in.read(reinterpret_cast<char*>(&length), 4);
    std::string record(length, '\0');
    in.read(&record[0], length);
    all += record;
  }
  return all;
}

std::string readStore(meridot::Queue& store, int count, std::string all = {}) {
  // A part ends with a batch shorter than 50.
  for (int done = 0; done < count;) {
    const auto batch = store.peek(kBatch);
    if (batch.empty()) break;
    for (auto& record : batch) all += record;
    store.pop(batch.size());
    done += static_cast<int>(batch.size());
  }
  return all;
}

// `count` events of `size` bytes pushed, and read back in batches of 50.
void pairsFor(size_t size, int count, int pairs) {
  Events events(size, false);
  const std::string label = std::to_string(count) + " events of " + std::to_string(size) + " B";
  auto storePush = [&] {
    Folder folder;
    auto store = openStore(folder.path);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) store->push(events.next());
    lumora::bench::Side side;
    side.seconds = since(start);
    side.output = readStore(*store, count);
    return side;
  };
  auto appendPush = [&] {
    Folder folder;
    std::ofstream out(folder.path + "/events", std::ios::binary | std::ios::app);
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) appendRecord(out, events.next());
    lumora::bench::Side side;
    side.seconds = since(start);
    out.close();
    std::ifstream in(folder.path + "/events", std::ios::binary);
    side.output = readAppended(in, count);
    return side;
  };
  lumora::bench::runPairs("push " + label, "append", pairs, storePush, appendPush);
  auto storeRead = [&] {
    Folder folder;
    auto store = openStore(folder.path);
    for (int i = 0; i < count; ++i) store->push(events.next());
    std::string room = outputRoom(size * count);
    const auto start = Clock::now();
    lumora::bench::Side side;
    side.output = readStore(*store, count, std::move(room));
    side.seconds = since(start);
    return side;
  };
  auto appendRead = [&] {
    Folder folder;
    {
      std::ofstream out(folder.path + "/events", std::ios::binary);
      for (int i = 0; i < count; ++i) appendRecord(out, events.next());
    }
    std::ifstream in(folder.path + "/events", std::ios::binary);
    std::string room = outputRoom(size * count);
    const auto start = Clock::now();
    lumora::bench::Side side;
    side.output = readAppended(in, count, std::move(room));
    side.seconds = since(start);
    return side;
  };
  lumora::bench::runPairs("read " + label, "append", pairs, storeRead, appendRead);
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = lumora::bench::takePairsFlag(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  pairsFor(200, 20000, pairs);
  pairsFor(2048, 10000, pairs);
  pairsFor(51200, 1000, pairs);
  return lumora::bench::pairsExitCode();
}
