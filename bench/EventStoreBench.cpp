// Events through the analytics event store against a plain append of the same
// length-prefixed records to one file, in the same run: events per second
// written (one push each) and read (peek and pop in batches of 50) for 200 B,
// 2 KiB and 50 KiB events with 10 MiB parts, plain and encrypted, and the
// write system calls per pushed event (/proc/self/io "syscw").
//
//   store:  meridot::EventStore (a part file per 10 MiB, header commit per push)
//   append: one file, each record a 4-byte length and the bytes, flushed per record
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/filesystem/operations.hpp>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analytics/meridot-ingest/event/EventStore.h"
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

}  // namespace

BENCHMARK_MAIN();
