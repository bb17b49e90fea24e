#pragma once
// The renderer's health monitor: samples of the process's time, CPU time and
// memory sent over the message bus. The sampling thread is not built yet:
// a monitor made now only keeps its settings.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace KIVAUtils {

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
};

typedef std::map<std::string, std::string> HealthEvent;
typedef std::function<void(HealthData::HealthParams&, const std::vector<HealthEvent>&)>
    HealthCallback;

class HealthMonitor {
 public:
  HealthMonitor(HealthCallback callback, uint64_t intervalMs, uint32_t batchSize,
                const std::string& processName, const std::string& workflow);
  ~HealthMonitor();
  HealthMonitor(const HealthMonitor&) = delete;
  HealthMonitor& operator=(const HealthMonitor&) = delete;

 private:
  HealthCallback callback_;
  uint64_t intervalMs_;
  uint32_t batchSize_;
  std::string processName_;
  std::string workflow_;
};

}  // namespace KIVAUtils
