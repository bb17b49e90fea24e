#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/root/MachineFiles.h"
#include "testing/Sandbox.h"
#include "utility/ProcessUtils.h"

using KIVAUtils::ProcessUtils;
using lumora::testing::Sandbox;

namespace {

// The addresses the `open` stand-in recorded, waiting until `count` are there.
std::vector<std::string> openedURLs(Sandbox& box, size_t count) {
  std::vector<std::string> lines;
  // On timeout the lines found so far are returned, so a missing address fails the caller's
  // comparison instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    lines.clear();
    if (box.exists(lumora::platform::files::kOpenedURLsFile)) {
      const std::string text = box.readFile(lumora::platform::files::kOpenedURLsFile);
      // Only text ended by a newline counts, so a half-written last address is left for the next
      // pass.
      for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
           start = end + 1)
        lines.push_back(text.substr(start, end - start));
    }
    if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

TEST(OpenURL, AddressesReachTheToolWithTheirParameters) {
  Sandbox box;
  box.installProgram("/usr/bin/open", OPEN_STANDIN);
  // Parameters start with "?" or, after an existing query, "&", and go before any "#" fragment.
  // Spaces and shell characters must arrive unchanged.
  struct Case {
    const char* url;
    bool addParameters;
    const char* opened;
  } cases[] = {
      {"https://example.test/plans#monthly", true,
       "https://example.test/plans?mv=product&mv2=zqzk#monthly"},
      {"https://example.test/plans?plan=1&x=y", true,
       "https://example.test/plans?plan=1&x=y&mv=product&mv2=zqzk"},
      {"https://example.test/a b;$(touch x)", true,
       "https://example.test/a b;$(touch x)?mv=product&mv2=zqzk"},
      {"https://example.test/plain#f", false, "https://example.test/plain#f"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    EXPECT_TRUE(ProcessUtils::OpenURL(c.url, c.addParameters)) << c.url;
    expected.push_back(c.opened);
  }
  // The vectors compare in order, so addresses must be recorded in call order.
  EXPECT_EQ(openedURLs(box, expected.size()), expected);
  EXPECT_FALSE(ProcessUtils::OpenURL("", true));
}

TEST(OpenURL, TrueEvenWhenNothingCanOpenIt) {
  Sandbox box;  // no open tool at all
  EXPECT_TRUE(ProcessUtils::OpenURL("https://example.test/", true));
}
