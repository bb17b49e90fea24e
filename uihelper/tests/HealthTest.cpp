// The health monitor: its samples and batches, the event list, the report
// over the bus and the memory limit.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>

#include "platform/root/SystemRoot.h"
#include "standins/libraries/ferroxwrapper/FerroxWrapperRecord.h"
#include "testing/Files.h"
#include "testing/ForkedChild.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "uihelper/ApplicationContext.h"
#include "uihelper/HealthMonitor.h"
#include "utility/FileUtils.h"
#include "utility/XMLParser2.h"

using zarvo::UVXHelper::ApplicationContext;

using KIVAUtils::HealthData;
using KIVAUtils::HealthEvent;
using KIVAUtils::HealthMonitor;
namespace fs = std::filesystem;

namespace {

// The monitor calls its report function on its own thread while the test polls the size, so both
// take the mutex.
struct Reports {
  std::mutex mutex;
  std::vector<std::vector<HealthEvent>> batches;
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex);
    return batches.size();
  }
};

// Samples 100 s apart whose memory is `memory[i]` KiB (the last repeated).
HealthMonitor::Sampler samples(std::vector<uint64_t> memory, std::atomic<int>& taken) {
  // Sample i has clock 1000 + 100 * i and CPU time 10 * i, so sample 1 reads 1100 and 10. The
  // index is held at the last memory value, since the monitor may go on sampling past the list
  // before the test stops it. The counter is taken by reference and must outlive the monitor.
  return [memory, &taken] {
    const int i = taken++;
    HealthData sample;
    sample.wallClock = 1000 + 100 * i;
    sample.cpuMs = 10 * i;
    sample.memoryKiB = memory[std::min<size_t>(i, memory.size() - 1)];
    return sample;
  };
}

std::vector<std::string> wrapperSends() {
  std::vector<std::string> out;
  std::ifstream in(lumora::platform::sysPath(lumora::ferroxstandin::kRecordFile));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("sendMessage|", 0) == 0) out.push_back(line);
  return out;
}

void installWrapper() {
  std::string folder;
  EXPECT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON,
                                         folder));
  fs::create_directories(folder + "/TKW");
  fs::copy_file(FERROX_WRAPPER_STANDIN, folder + "/TKW/FerroxWrapper.dylib",
                fs::copy_options::overwrite_existing);
}

// A log that has not been created yet gives an empty string, so searches in it simply find
// nothing.
std::string helperLog(lumora::testing::Sandbox& sandbox) {
  const std::string path = sandbox.home() + "/Library/Logs/Lumora/ZQZ/ZQZ.log";
  return fs::exists(path) ? lumora::testing::readWholeFile(path) : "";
}

}  // namespace

// The first sample only sets the baseline. The second is compared with it and reported at once as
// a batch of one, and later events are gathered in threes.
TEST(HealthMonitorTest, FirstReportAtOnceThenEveryThirdSample) {
  Reports reports;
  std::atomic<int> taken{0};
  std::vector<KIVAUtils::HealthData::HealthParams> params;
  {
    // The monitor lives in an inner block so that its thread has ended before the batches are read
    // without the lock below.
    HealthMonitor monitor(
        [&](HealthData::HealthParams& p, const std::vector<HealthEvent>& events) {
          std::lock_guard<std::mutex> lock(reports.mutex);
          reports.batches.push_back(events);
          params.push_back(p);
        },
        10, 3, "ZQHP:Renderer", "process-monitor", samples({4000, 5000, 3000}, taken));
    ASSERT_TRUE(lumora::testing::waitUntil([&] { return reports.size() >= 2; }));
  }
  ASSERT_GE(reports.batches.size(), 2u);
  ASSERT_EQ(reports.batches[0].size(), 1u);
  // Sample 1 less sample 0: time 1100 - 1000 = 100, CPU 10 - 0 = 10, memory 5000 - 4000 = 1000.
  // The totals are those of sample 1 itself.
  const HealthEvent& first = reports.batches[0][0];
  EXPECT_EQ(first, (HealthEvent{{"event.event_code", "health-check"},
                                {"qzd.process_name", "ZQHP:Renderer"},
                                {"qzd.workflow", "process-monitor"},
                                {"qzd.rel_time_elapsed", "100"},
                                {"qzd.total_time_elapsed", "1100"},
                                {"qzd.rel_cpu_usage", "10"},
                                {"qzd.total_cpu_usage", "10"},
                                {"qzd.rel_memory_usage", "1000"},
                                {"qzd.total_memory_usage", "5000"},
                                {"qzd.sample_counter", "0"}}));
  // The counter runs on across batches: 0 went out alone, so this batch holds 1, 2 and 3.
  ASSERT_EQ(reports.batches[1].size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(reports.batches[1][i].at("qzd.sample_counter"), std::to_string(i + 1));
  // A drop in memory from 5000 to 3000 KiB.
  EXPECT_EQ(reports.batches[1][0].at("qzd.rel_memory_usage"), "-2000");
  EXPECT_EQ(params[0].totalMemory, 5000);
  EXPECT_EQ(params[0].relativeTime, 100);
}

TEST(HealthMonitorTest, EventListHasItsParametersInKeyOrder) {
  // The parameters are given out of order on purpose; the expected text below has them sorted by
  // key.
  HealthEvent event{{"qzd.workflow", "w"}, {"event.event_code", "health-check"},
                    {"qzd.sample_counter", "0"}};
  KIVAUtils::XMLParser2 parser;
  ASSERT_TRUE(HealthMonitor::GetIngestEvent({event, event}, parser, true));
  std::string xml;
  ASSERT_TRUE(parser.getXMLString(xml));
  // Whitespace between tags is removed, so the check does not depend on how the parser indents its
  // output.
  xml = std::regex_replace(xml, std::regex(R"(>\s+<)"), "><");
  const std::string one =
      "<event><projectName>debug</projectName><eventParamData>"
      "<eventParam name=\"event.event_code\">health-check</eventParam>"
      "<eventParam name=\"qzd.sample_counter\">0</eventParam>"
      "<eventParam name=\"qzd.workflow\">w</eventParam></eventParamData></event>";
  EXPECT_NE(xml.find("<eventList>" + one + one + "</eventList>"), std::string::npos) << xml;
}

TEST(HealthMonitorTest, DestroyingTheMonitorWhileItWaitsEndsItAtOnce) {
  std::atomic<int> taken{0};
  Reports reports;
  auto monitor = std::make_unique<HealthMonitor>(
      [&](HealthData::HealthParams&, const std::vector<HealthEvent>& events) {
        std::lock_guard<std::mutex> lock(reports.mutex);
        reports.batches.push_back(events);
      },
      3600000, 3, "p", "w", samples({1}, taken));
  ASSERT_TRUE(lumora::testing::waitUntil([&] { return reports.size() == 1; }));
  monitor.reset();  // would wait an hour if the wake event were not signalled
  // Two samples are the baseline and the one reported. A third would mean that the wake-up was
  // taken for the end of an interval, and a second batch that the teardown had sent a report.
  EXPECT_EQ(taken.load(), 2);
  EXPECT_EQ(reports.size(), 1u);
}

TEST(HealthMonitorTest, ReportGoesOverTheBusToTheCommonService) {
  lumora::testing::Sandbox sandbox;
  // The wrapper library carries its own root code, which reads the environment.
  setenv("LUMORA_ROOT", sandbox.root().c_str(), 1);
  installWrapper();
  // The settings must exist before the context is initialised. The hour-long interval leaves room
  // for the first report only, which is why exactly one send can be expected below.
  sandbox.writeFile(kUIHelperSettingsPlist,
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>HealthIntervalMs"
                    "</key><integer>3600000</integer></dict></plist>");
  ApplicationContext* context = ApplicationContext::GetInstance();
  context->initialize(ApplicationContext::PROCESS_TYPE_RENDERER);
  // The log is read only if the wait fails, to show how far the helper got.
  ASSERT_TRUE(lumora::testing::waitUntil([] { return !wrapperSends().empty(); })) << helperLog(sandbox);
  ApplicationContext::DestroyInstance();
  ApplicationContext::isShuttingDown = false;
  const auto sends = wrapperSends();
  ASSERT_EQ(sends.size(), 1u);
  const std::string prefix = "sendMessage|ferrox.SuiteMessage.zqzk.app.sendAnalyticsRequest|ZDCS|";
  ASSERT_EQ(sends[0].rfind(prefix, 0), 0u) << sends[0];
  const std::string xml =
      std::regex_replace(sends[0].substr(prefix.size()), std::regex(R"(>(\s|\\n)+<)"), "><");
  // This report carries measured values, so only the fixed parts are compared: the event code,
  // counter 0, a numeric CPU total and the message name after the list.
  EXPECT_TRUE(std::regex_search(
      xml, std::regex("<data><eventXml><eventList><event><projectName>debug</projectName>"
                      "<eventParamData><eventParam name=\"event.event_code\">health-check"
                      "</eventParam>.*<eventParam name=\"qzd.sample_counter\">0</eventParam>"
                      "<eventParam name=\"qzd.total_cpu_usage\">[0-9]+</eventParam>.*"
                      "</eventParamData></event></eventList></eventXml>"
                      "<eventMessage>zqzk.analytics.ingest.sendEventList</eventMessage></data>")))
      << xml;
  EXPECT_NE(helperLog(sandbox).find("Health data sent to ZDCS: "), std::string::npos);
}

// The context is never initialised here, so it has no bus client although the wrapper library is
// installed. Health data passed to it must end in a log line and not in a send.
TEST(HealthMonitorTest, WithoutABusClientNothingIsSent) {
  lumora::testing::Sandbox sandbox;
  setenv("LUMORA_ROOT", sandbox.root().c_str(), 1);
  installWrapper();
  ApplicationContext* context = ApplicationContext::GetInstance();
  HealthData::HealthParams params;
  context->onHealthData(params, {HealthEvent{{"event.event_code", "health-check"}}});
  ApplicationContext::DestroyInstance();
  EXPECT_TRUE(wrapperSends().empty());
  EXPECT_NE(helperLog(sandbox).find("Health data processing error"), std::string::npos);
}

// Both limits are strict and must be passed together. One above each, 524288001 and 3600001, ends
// the process with code 1; with either value exactly at its limit it carries on and returns 0.
TEST(HealthMonitorTest, MemoryLimitEndsTheRendererOnlyAtBothThresholds) {
  struct Case {
    int64_t memoryKiB, seconds;
    int exitCode;
  };
  const Case cases[] = {{524288001, 3600001, 1}, {524288000, 3600001, 0}, {524288001, 3600000, 0}};
  for (const Case& c : cases) {
    lumora::testing::Sandbox sandbox;
    // Reaching the limit ends the whole process, so every case runs in a forked child and is
    // judged by its exit code.
    lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild&) {
      ApplicationContext* context = ApplicationContext::GetInstance();
      HealthData::HealthParams params;
      params.totalMemory = c.memoryKiB;
      params.relativeTime = c.seconds;
      context->onHealthData(params, {});
      return 0;
    });
    EXPECT_EQ(child.join(), c.exitCode) << c.memoryKiB << " " << c.seconds;
    // The log must agree with the exit code: the line is there when the child was ended by the
    // limit and missing when it returned normally.
    EXPECT_EQ(helperLog(sandbox).find("Memory Limit Reached, Quitting") != std::string::npos,
              c.exitCode == 1);
  }
}
