#pragma once
// The renderer's health monitor: samples of the process's time, CPU time and
// memory, taken on a timer thread and handed in batches to a callback that
// sends them over the message bus.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "utility/EventUtils.h"

namespace KIVAUtils {

class XMLParser2;

class HealthData {
 public:
  // The difference of two samples; "relative" is the newer minus the older.
  struct HealthParams {
    int64_t relativeTime = 0;  // seconds
    int64_t totalTime = 0;     // seconds since the epoch
    int64_t relativeCPU = 0;   // ms
    int64_t totalCPU = 0;      // ms
    int64_t relativeMemory = 0;  // KiB
    int64_t totalMemory = 0;     // KiB
  };

  int64_t wallClock = 0;  // seconds since the epoch
  int32_t threadOnly = 0;  // the calling thread's CPU time instead of the process's
  uint64_t cpuNs = 0;
  uint64_t cpuMs = 0;
  uint64_t memoryKiB = 0;  // 0 when unreadable

  // Fills the sample; true when the memory could be read.
  bool calculate();
  HealthParams getHealthParams(const HealthData& older) const;
  // One health event from this sample and the older one; always true.
  bool getHealthIngestParams(std::map<std::string, std::string>& event, const HealthData& older,
                             const std::string& processName, const std::string& workflow,
                             void* logger = nullptr) const;
};

typedef std::map<std::string, std::string> HealthEvent;
typedef std::function<void(HealthData::HealthParams&, const std::vector<HealthEvent>&)>
    HealthCallback;

// Runs `tick` on a thread of its own: at once when `startAtOnce`, then every
// `intervalMs`, `repeat` times (-1: until stopped).
class Timer {
 public:
  Timer(bool startAtOnce, uint64_t intervalMs, int64_t repeat, std::function<void()> tick);
  // Stops the timer and joins its thread; a tick under way finishes first.
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  void stop();
  bool running() const { return running_; }

 private:
  void run(bool startAtOnce, uint64_t intervalMs, int64_t repeat, std::function<void()> tick);

  std::thread thread_;
  std::atomic<bool> running_{true};
  KIVA_Event_t wake_ = nullptr;
};

class HealthMonitor {
 public:
  // Where samples come from; tests inject their own.
  typedef std::function<HealthData()> Sampler;

  // Takes the first sample and starts the timer thread.
  HealthMonitor(HealthCallback callback, uint64_t intervalMs, uint32_t batchSize,
                const std::string& processName, const std::string& workflow,
                Sampler sampler = Sampler());
  ~HealthMonitor();
  HealthMonitor(const HealthMonitor&) = delete;
  HealthMonitor& operator=(const HealthMonitor&) = delete;

  // "<eventList>" with one "<event>" per map, its parameters in key order.
  static bool GetIngestEvent(const std::vector<HealthEvent>& events, XMLParser2& parser,
                             bool debug);

 private:
  void tick();

  HealthData previous_;
  HealthData lastReported_;
  std::unique_ptr<Timer> timer_;
  std::vector<HealthEvent> pending_;

  HealthCallback callback_;
  Sampler sampler_;
  std::string processName_;
  std::string workflow_;
  uint64_t sampleCounter_ = 0;
  uint32_t countdown_ = 1;
  uint32_t batchSize_;
};

}  // namespace KIVAUtils
