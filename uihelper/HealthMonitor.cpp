/*
 * Samples time, CPU and memory on a timer thread, turns each sample into an event of differences
 * to the one before, and hands the events to a callback in batches. The constructor takes the
 * baseline sample, then starts the timer; from then on the batch, the counters and the previous
 * sample belong to the timer thread and need no lock. The destructor joins that thread before
 * anything it uses goes away. GetIngestEvent is separate and turns such events into XML.
 */
#include "uihelper/HealthMonitor.h"

#include <time.h>

#include <utility>

#include "platform/guard/Guarded.h"
#include "uihelper/Log.h"
#include "utility/LogHooks.h"
#include "utility/ProcessUtils.h"
#include "utility/XMLParser2.h"

namespace KIVAUtils {

bool HealthData::calculate() {
  wallClock = static_cast<int64_t>(::time(nullptr));
  timespec cpu{};
  // Seconds and nanoseconds are joined before the division: 2 s and 345678901 ns give 2345678901
  // ns, hence 2345 ms. A failing clock gives 0.
  cpuNs = clock_gettime(threadOnly ? CLOCK_THREAD_CPUTIME_ID : CLOCK_PROCESS_CPUTIME_ID, &cpu) == 0
              ? static_cast<uint64_t>(cpu.tv_sec) * 1000000000ull + static_cast<uint64_t>(cpu.tv_nsec)
              : 0;
  cpuMs = cpuNs / 1000000;
  uint64_t bytes = 0;
  const bool read = ProcessUtils::GetProcessRunningMemory(bytes);
  memoryKiB = read ? bytes >> 10 : 0;
  return read;
}

HealthData::HealthParams HealthData::getHealthParams(const HealthData& older) const {
  HealthParams params;
  params.relativeTime = wallClock - older.wallClock;
  params.totalTime = wallClock;
  // The unsigned values are cast before subtracting so that a drop stays negative: 50000 KiB after
  // 51200 KiB gives -1200, not a huge number.
  params.relativeCPU = static_cast<int64_t>(cpuMs) - static_cast<int64_t>(older.cpuMs);
  params.totalCPU = static_cast<int64_t>(cpuMs);
  params.relativeMemory = static_cast<int64_t>(memoryKiB) - static_cast<int64_t>(older.memoryKiB);
  params.totalMemory = static_cast<int64_t>(memoryKiB);
  return params;
}

bool HealthData::getHealthIngestParams(std::map<std::string, std::string>& event,
                                       const HealthData& older, const std::string& processName,
                                       const std::string& workflow, void* logger) const {
  const HealthParams p = getHealthParams(older);
  UtilLog(logger, 30, "HealthData",
          "getHealthIngestParams: process: %s, workflow: %s, rel_time: %lld, total_time: %lld, "
          "rel_cpu: %lld, total_cpu: %lld, rel_mem: %lld, total_mem: %lld",
          processName.c_str(), workflow.c_str(), static_cast<long long>(p.relativeTime),
          static_cast<long long>(p.totalTime), static_cast<long long>(p.relativeCPU),
          static_cast<long long>(p.totalCPU), static_cast<long long>(p.relativeMemory),
          static_cast<long long>(p.totalMemory));
  event["event.event_code"] = "health-check";
  event["qzd.process_name"] = processName;
  event["qzd.workflow"] = workflow;
  event["qzd.rel_time_elapsed"] = std::to_string(p.relativeTime);
  event["qzd.total_time_elapsed"] = std::to_string(p.totalTime);
  event["qzd.rel_cpu_usage"] = std::to_string(p.relativeCPU);
  event["qzd.total_cpu_usage"] = std::to_string(p.totalCPU);
  event["qzd.rel_memory_usage"] = std::to_string(p.relativeMemory);
  event["qzd.total_memory_usage"] = std::to_string(p.totalMemory);
  return true;
}

// The thread starts in the body, not in the initialiser list, because thread_ is declared before
// running_ and wake_, and the new thread uses both at once.
Timer::Timer(bool startAtOnce, uint64_t intervalMs, int64_t repeat, std::function<void()> tick)
    : wake_(EventUtils::CreateEvnt()) {
  // A tick that throws ends the timer, as a stop does.
  thread_ = std::thread([this, startAtOnce, intervalMs, repeat, tick = std::move(tick)]() mutable {
    if (!lumora::runGuarded("health timer", [&] { run(startAtOnce, intervalMs, repeat, std::move(tick)); },
                            [](const std::string& line) { UVX_LOG(50, "HealthMonitor", "%s", line.c_str()); }))
      running_ = false;
  });
}

Timer::~Timer() {
  stop();
  if (thread_.joinable()) thread_.join();
  EventUtils::DestroyEvent(wake_);
}

void Timer::stop() {
  // The flag is cleared before the event is set, so a thread that wakes up already sees the timer
  // as stopped.
  running_ = false;
  EventUtils::SetEvnt(wake_);
}

void Timer::run(bool startAtOnce, uint64_t intervalMs, int64_t repeat,
                std::function<void()> tick) {
  const int64_t wait = static_cast<int64_t>(intervalMs);
  if (!startAtOnce && EventUtils::WaitforEvent(wake_, wait) == 2) {
    running_ = false;
    return;
  }
  // There is no wait after the last tick: a repeat of 3 runs tick, wait, tick, wait, tick. A
  // repeat of 0 never ticks. The wait begins when a tick has finished, so the time between two
  // starts is the interval plus the tick's own duration.
  for (int64_t done = 0; running_ && (repeat < 0 || done < repeat); ++done) {
    tick();
    if (!running_ || (repeat >= 0 && done + 1 >= repeat)) break;
    if (EventUtils::WaitforEvent(wake_, wait) == 2) break;
  }
  running_ = false;
}

HealthMonitor::HealthMonitor(HealthCallback callback, uint64_t intervalMs, uint32_t batchSize,
                             const std::string& processName, const std::string& workflow,
                             Sampler sampler)
    : callback_(std::move(callback)),
      sampler_(std::move(sampler)),
      processName_(processName),
      workflow_(workflow),
      batchSize_(batchSize) {
  if (!sampler_) sampler_ = [] {
      HealthData sample;
      sample.calculate();
      return sample;
    };
  // The baseline must exist before the timer does, because the timer ticks at once and the first
  // event is measured against it.
  previous_ = sampler_();
  timer_.reset(new Timer(true, intervalMs, -1, [this] { tick(); }));
}

HealthMonitor::~HealthMonitor() {
  // Members are destroyed in reverse order of declaration, so the callback and sampler would go
  // before timer_ and a running tick could still call them. Resetting the timer here joins its
  // thread first.
  timer_.reset();
  pending_.clear();
}

void HealthMonitor::tick() {
  const HealthData sample = sampler_();
  HealthEvent event;
  sample.getHealthIngestParams(event, previous_, processName_, workflow_);
  event["qzd.sample_counter"] = std::to_string(sampleCounter_);
  pending_.push_back(std::move(event));
  // The countdown starts at 1, so the first tick reports a single event at once. With a batch size
  // of 3, the next two ticks only collect and the third reports three events. Batch sizes 0 and 1
  // both report on every tick.
  if (countdown_ > 1) {
    --countdown_;
  } else {
    // These differences span only the last interval, not the whole batch; the earlier intervals
    // are in the pending events.
    HealthData::HealthParams params = sample.getHealthParams(previous_);
    if (callback_) callback_(params, pending_);
    lastReported_ = sample;
    pending_.clear();
    countdown_ = batchSize_;
  }
  ++sampleCounter_;
  previous_ = sample;
}

bool HealthMonitor::GetIngestEvent(const std::vector<HealthEvent>& events, XMLParser2& parser,
                                   bool debug) {
  if (!parser.initWithXMLString("<eventList/>")) return false;
  ZDNode list = nullptr;
  if (!parser.getRootNode(list)) return false;
  // Each event is built from the inside out: parameters, then the event around them, then the
  // list. No events leaves a bare root and still succeeds, while a failure part way leaves the
  // events added so far in the parser.
  for (const HealthEvent& event : events) {
    XMLParser2 paramData;
    ZDNode params = nullptr;
    if (!paramData.initWithXMLString("<eventParamData/>") || !paramData.getRootNode(params))
      return false;
    for (const auto& [key, value] : event) {  // a std::map: ascending key order
      ZDNode param = nullptr;
      if (!paramData.addChildToNode("eventParam", value, params, param) ||
          !paramData.addAttributeToNode(param, "name", key))
        return false;
    }
    XMLParser2 eventDoc;
    ZDNode eventNode = nullptr;
    if (!eventDoc.initWithXMLString("<event/>") || !eventDoc.getRootNode(eventNode)) return false;
    if (debug && !eventDoc.addChildToNode("projectName", "debug", eventNode)) return false;
    if (!eventDoc.addChildToNode(params, eventNode)) return false;
    if (!parser.addChildToNode(eventNode, list)) return false;
  }
  return true;
}

}  // namespace KIVAUtils
