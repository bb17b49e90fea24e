// The engine's log callback from several threads at once, each with a
// component of its own: under ThreadSanitizer no report, and every line of
// the log file carries the component its thread logged with.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installengine/app/ApplicationContext.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"

using installengine::ApplicationContext;

namespace {

TEST(EngineLogRace, ThreadsLoggingWithTheirOwnComponentsKeepThemApart) {
  lumora::testing::Sandbox box;
  ApplicationContext::getInstance();
  constexpr int kThreads = 6;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      const std::string component = "Component" + std::string(t + 1, 'x');
      const std::string module = "Module" + std::to_string(t);
      for (int i = 0; i < kLines; ++i)
        ApplicationContext::logMessage(30, module.c_str(), component.c_str(), nullptr, "",
                                       "thread %d line %d", t, i);
    });
  for (std::thread& thread : threads) thread.join();
  ApplicationContext::deleteInstance();

  const std::string log =
      lumora::testing::readWholeFile(box.home() + "/Library/Logs/Lumora/ZQZ/ZarvoDownload/VXInstaller.log");
  std::istringstream lines(log);
  const std::regex numbered("thread ([0-9]+) line [0-9]+");
  int seen = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, numbered)) continue;
    ++seen;
    const int t = std::stoi(match[1]);
    // Sub-domain and component, the third and fourth naming texts.
    const std::string fields =
        " | Module" + std::to_string(t) + " | Component" + std::string(t + 1, 'x') + " | ";
    EXPECT_NE(line.find(fields), std::string::npos) << line;
  }
  EXPECT_EQ(seen, kThreads * kLines);
}

}  // namespace
