// Tasks through the analytics SDK's serial queues against a boost asio strand
// on a thread_pool of the same size, in the same run: throughput through one
// queue and spread over 100 queues, and the latency from enqueue to run.
//
//   sdk:        meridot::SerialQueue on the SDK's default pool
//   tenra_asio: the same serial queue logic over an asio thread_pool
//   asio:       asio strands on an asio thread_pool
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "analytics/meridot-internal/meridot-core/utils/SerialQueue.h"
#include "analytics/tenra/Executors.h"
#include "analytics/tenra/SerialQueue.h"

namespace {

using Clock = std::chrono::steady_clock;

// hardware_concurrency() may return 0 when the count is unknown, so the floor of 2 keeps the pool
// usable and leaves room for parallel work.
size_t poolSize() { return std::max<size_t>(2, std::thread::hardware_concurrency()); }

// Built on the first call and then shared by both asio contenders, so thread start-up isn't
// repeated for each benchmark.
boost::asio::thread_pool& asioPool() {
  static boost::asio::thread_pool pool(poolSize());
  return pool;
}

// Spins with a yield instead of blocking. The acquire load pairs with the release operations in
// the posted tasks.
void waitUntil(const std::atomic<int64_t>& counter, int64_t value) {
  while (counter.load(std::memory_order_acquire) < value) std::this_thread::yield();
}

// One kind of queue, behind one enqueue call.
struct SdkQueues {
  explicit SdkQueues(size_t n) {
    for (size_t i = 0; i < n; ++i) queues.push_back(std::make_unique<meridot::SerialQueue>());
  }
  template <typename F>
  void post(size_t i, F&& f) {
    queues[i]->enqueue(std::forward<F>(f));
  }
  std::vector<std::unique_ptr<meridot::SerialQueue>> queues;
};

struct TenraAsioQueues {
  explicit TenraAsioQueues(size_t n) {
    // The pool only supplies threads here; keeping tasks in order is left to each tenra queue.
    auto executor = [](tenra::task<void()> work) {
      boost::asio::post(asioPool(), std::move(work));
    };
    for (size_t i = 0; i < n; ++i) queues.emplace_back(executor);
  }
  template <typename F>
  void post(size_t i, F&& f) {
    queues[i].post(std::forward<F>(f));
  }
  std::vector<tenra::serial_queue_t> queues;
};

struct AsioStrands {
  using Strand = boost::asio::strand<boost::asio::thread_pool::executor_type>;
  explicit AsioStrands(size_t n) {
    // Each strand runs its own handlers one at a time, while different strands can run in parallel
    // on the shared pool.
    for (size_t i = 0; i < n; ++i) strands.push_back(boost::asio::make_strand(asioPool()));
  }
  template <typename F>
  void post(size_t i, F&& f) {
    boost::asio::post(strands[i], std::forward<F>(f));
  }
  std::vector<Strand> strands;
};

template <typename Queues>
void Throughput(benchmark::State& state) {
  const size_t queueCount = static_cast<size_t>(state.range(0));
  constexpr int64_t kTasks = 20000;
  Queues queues(queueCount);
  std::atomic<int64_t> done{0};
  int64_t expected = 0;
  for (auto _ : state) {
    // Tasks go round robin: with 100 queues each gets 200 of the 20000, with one queue the index
    // is always 0.
    for (int64_t i = 0; i < kTasks; ++i)
      queues.post(static_cast<size_t>(i) % queueCount,
                  [&done] { done.fetch_add(1, std::memory_order_release); });
    // The counter is never reset, so the target grows with it: 20000, then 40000. Waiting here
    // also ensures that no task still has to touch `done` when it goes out of scope.
    expected += kTasks;
    waitUntil(done, expected);
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
  state.counters["asio_threads"] = static_cast<double>(poolSize());
  state.counters["sdk_threads"] = static_cast<double>(tenra::detail::pool_thread_count());
}

// Posts one task at a time and waits for it, so samples show hand-off to an idle queue, not time
// spent behind a backlog.
template <typename Queues>
void Latency(benchmark::State& state) {
  constexpr int kSamples = 2000;
  Queues queues(1);
  std::vector<double> micros;
  micros.reserve(kSamples);
  for (auto _ : state) {
    // Samples restart each iteration, so the percentiles describe the last one only.
    micros.clear();
    for (int s = 0; s < kSamples; ++s) {
      std::atomic<int64_t> ranAt{0};
      auto posted = Clock::now();
      queues.post(0, [&ranAt] {
        // Zero means "not run yet", so the tick count is stored plus one and reduced again after
        // the wait: 500 is stored as 501.
        ranAt.store(Clock::now().time_since_epoch().count() + 1, std::memory_order_release);
      });
      waitUntil(ranAt, 1);
      auto ran = Clock::time_point(Clock::duration(ranAt.load() - 1));
      micros.push_back(std::chrono::duration<double, std::micro>(ran - posted).count());
    }
  }
  std::sort(micros.begin(), micros.end());
  // With 2000 sorted samples these are indexes 1000 and 1980.
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

// Wall time is used because the tasks run on pool threads, whose work the benchmark thread's CPU
// time would miss.
BENCHMARK_TEMPLATE(Throughput, SdkQueues)->Arg(1)->Arg(100)->UseRealTime();
BENCHMARK_TEMPLATE(Throughput, TenraAsioQueues)->Arg(1)->Arg(100)->UseRealTime();
BENCHMARK_TEMPLATE(Throughput, AsioStrands)->Arg(1)->Arg(100)->UseRealTime();
BENCHMARK_TEMPLATE(Latency, SdkQueues)->Iterations(3)->UseRealTime();
BENCHMARK_TEMPLATE(Latency, TenraAsioQueues)->Iterations(3)->UseRealTime();
BENCHMARK_TEMPLATE(Latency, AsioStrands)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
