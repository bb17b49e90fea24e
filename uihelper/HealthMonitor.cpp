#include "uihelper/HealthMonitor.h"

#include <utility>

namespace KIVAUtils {

HealthMonitor::HealthMonitor(HealthCallback callback, uint64_t intervalMs, uint32_t batchSize,
                             const std::string& processName, const std::string& workflow)
    : callback_(std::move(callback)),
      intervalMs_(intervalMs),
      batchSize_(batchSize),
      processName_(processName),
      workflow_(workflow) {}

HealthMonitor::~HealthMonitor() = default;

}  // namespace KIVAUtils
