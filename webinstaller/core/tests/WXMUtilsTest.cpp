// The installer's utilities in a sandbox with the `open` stand-in: the
// sign-in browser (found, missing, unsupported; a URL reaching it whole; the
// fallback to the default browser), Activity Monitor, the temporary-folder
// checks and the error-type names.

#include "webinstaller/core/WXMUtils.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/root/MachineFiles.h"
#include "testing/Sandbox.h"
#include "testing/WaitUntil.h"
#include "webinstaller/core/ApplicationContext.h"

namespace {

namespace fs = std::filesystem;
using webinstaller::WebSSOBrowserInfo;
namespace WXMUtils = webinstaller::WXMUtils;

constexpr const char* kLaunches = "/private/var/db/lumora/Launches";

// An application bundle whose program is the desktop-app stand-in, which
// records each start with its arguments.
void layApp(lumora::testing::Sandbox& box, const std::string& folder, const std::string& name,
            const std::string& bundleId) {
  const std::string bundle = folder + "/" + name + ".app";
  box.writeFile(bundle + "/Contents/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>" + bundleId + "</string>"
                "<key>CFBundleExecutable</key><string>" + name + "</string></dict></plist>");
  box.installProgram(bundle + "/Contents/MacOS/" + name, DESKTOPAPP_STANDIN);
}

WebSSOBrowserInfo browserInfo(const std::string& browser) {
  WebSSOBrowserInfo info;
  info.browser = browser;
  std::string key = browser;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  info.browserKey = key;
  return info;
}

class Utilities : public ::testing::Test {
 protected:
  void SetUp() override {
    box.installProgram("/usr/bin/open", OPEN_STANDIN);
    layApp(box, "/Applications", "Google Chrome", "com.google.Chrome");
  }
  void TearDown() override { webinstaller::ApplicationContext::deleteInstance(); }

  // The lines of a record file once it holds at least `count`.
  std::vector<std::string> lines(const std::string& file, size_t count) {
    std::vector<std::string> out;
    lumora::testing::waitUntil([&] {
      out.clear();
      if (!box.exists(file)) return false;
      const std::string text = box.readFile(file);
      for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
           start = end + 1)
        out.push_back(text.substr(start, end - start));
      return out.size() >= count;
    });
    return out;
  }

  lumora::testing::Sandbox box;
};

TEST_F(Utilities, BrowsersByTheirConfiguredName) {
  struct Case {
    const char* browser;
    bool installed;
    const char* reason;
    bool command;
  } cases[] = {
      {"Chrome", true, "", true},
      {"cHROME", true, "", true},
      {"firefox", false, "browser-not-installed", true},
      {"Seamonkey", false, "browser-not-installed", true},
      {"", false, "browser-not-supported", false},
      {"edge", false, "browser-not-supported", false},
  };
  for (const Case& c : cases) {
    const WebSSOBrowserInfo info = browserInfo(c.browser);
    std::string reason;
    EXPECT_EQ(WXMUtils::isBrowserInstalled(info, reason), c.installed) << c.browser;
    EXPECT_EQ(reason, c.reason) << c.browser;
    std::vector<std::string> command;
    EXPECT_EQ(WXMUtils::getOpenUrlCommand(info, "https://x.test/", command), c.command);
  }
  std::vector<std::string> command;
  ASSERT_TRUE(WXMUtils::getOpenUrlCommand(browserInfo("Opera"), "https://x.test/a b", command));
  EXPECT_EQ(command, (std::vector<std::string>{box.path("/usr/bin/open"), "-a", "Opera",
                                               "https://x.test/a b"}));
}

TEST_F(Utilities, TheUrlReachesTheBrowserAsOneArgument) {
  const std::string url = "https://sso.example.test/start?a=1&b=\"two words\" 'x';$(touch y)|z";
  EXPECT_TRUE(webinstaller::openUrlInExternalBrowser(browserInfo("CHROME"), url));
  const std::vector<std::string> launches = lines(kLaunches, 1);
  ASSERT_EQ(launches.size(), 1u);
  // The stand-in writes "|" between its arguments: the URL is the last field whole.
  EXPECT_EQ(launches[0], "Google Chrome|0|" + url);
  EXPECT_FALSE(box.exists(lumora::platform::files::kOpenedURLsFile));
  EXPECT_FALSE(box.exists("/y"));
}

TEST_F(Utilities, FailingOrUnknownBrowsersFallBackToTheDefault) {
  // Firefox is supported but not installed: `open` fails. An empty name is
  // no browser of the table at all.
  EXPECT_TRUE(webinstaller::openUrlInExternalBrowser(browserInfo("Firefox"), "https://a.test/1"));
  EXPECT_TRUE(webinstaller::openUrlInExternalBrowser(browserInfo(""), "https://a.test/2"));
  EXPECT_EQ(lines(lumora::platform::files::kOpenedURLsFile, 2),
            (std::vector<std::string>{"https://a.test/1", "https://a.test/2"}));
  EXPECT_FALSE(box.exists(kLaunches));
}

TEST_F(Utilities, ActivityMonitorStartsFromUtilities) {
  EXPECT_FALSE(WXMUtils::openActivityMonitor());
  layApp(box, "/Applications/Utilities", "Activity Monitor", "com.apple.ActivityMonitor");
  EXPECT_TRUE(WXMUtils::openActivityMonitor());
  EXPECT_EQ(lines(kLaunches, 1), std::vector<std::string>{"Activity Monitor|0"});
}

TEST_F(Utilities, TemporaryFolderChecks) {
  std::string tmp;
  std::string privateTmp;
  ASSERT_TRUE(WXMUtils::getTmpDirectoryPermission(tmp));
  ASSERT_TRUE(WXMUtils::getPrivateTmpDirectoryPermission(privateTmp));
  EXPECT_EQ(tmp, "1023");
  EXPECT_EQ(privateTmp, "1023");  // no private/tmp here: the root's tmp
  EXPECT_TRUE(WXMUtils::isTmpAccessible());

  fs::permissions(box.makeDir("/private/tmp"), fs::perms(0700));
  ASSERT_TRUE(WXMUtils::getPrivateTmpDirectoryPermission(privateTmp));
  EXPECT_EQ(privateTmp, "448");
  // The probe succeeds, so the odd private folder does not matter.
  EXPECT_TRUE(WXMUtils::isTmpAccessible());

  // A tmp that is a file refuses the probe; with private/tmp sticky again
  // the tmp's own mode still fails the check.
  fs::permissions(box.path("/private/tmp"), fs::perms(01777));
  fs::remove_all(box.path("/tmp"));
  box.writeFile("/tmp", "");
  fs::permissions(box.path("/tmp"), fs::perms(0644));
  EXPECT_FALSE(WXMUtils::isTmpAccessible());
  fs::remove(box.path("/tmp"));
  EXPECT_FALSE(WXMUtils::getTmpDirectoryPermission(tmp));
  fs::permissions(box.makeDir("/tmp"), fs::perms(01777));
}

TEST_F(Utilities, ErrorTypeNames) {
  const std::pair<int, const char*> types[] = {
      {0, "invalid"}, {1, "pkr"}, {2, "qzim"}, {3, "wxm"}, {4, "invalid"}, {-1, "invalid"}};
  for (const auto& [type, name] : types) EXPECT_EQ(webinstaller::getErrorTypeString(&type), name);
  EXPECT_EQ(webinstaller::getErrorTypeString(nullptr), "invalid");
}

TEST_F(Utilities, BrowserInfoIsReadOnceFromTheConfiguration) {
  webinstaller::ApplicationContext::getInstance()->configXml.setValueForKey("browser", "FireFox");
  WebSSOBrowserInfo* info = WebSSOBrowserInfo::getInstance();
  EXPECT_EQ(info->browser, "FireFox");
  EXPECT_EQ(info->browserKey, "firefox");
  webinstaller::ApplicationContext::getInstance()->configXml.setValueForKey("browser", "Opera");
  EXPECT_EQ(WebSSOBrowserInfo::getInstance(), info);
  EXPECT_EQ(info->browser, "FireFox");
}

}  // namespace
