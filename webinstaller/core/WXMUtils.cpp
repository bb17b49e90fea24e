/*
 * Answers questions about the machine for the workflow steps and opens pages and programs through
 * the system's `open` tool. The browser functions share one table, searched by the lower-cased key
 * of the configured browser: it supplies the bundle identifier for the installed check and the
 * application name for the command. Opening a URL builds that command, runs it, reports the
 * outcome as an event and turns to the default browser when the command cannot be built or fails.
 * The two functions for the log collector's flag work on the interface's values under the shared
 * values lock.
 */
#include "webinstaller/core/WXMUtils.h"

#include <mutex>

#include "platform/root/SystemRoot.h"
#include "utility/FileUtils.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ConfigXml.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/RunFacts.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WebInstallerUtils.h"

namespace webinstaller {

using KIVAUtils::FileUtils;

namespace {

constexpr const char* kUtilsComponent = "WXMUtils";
constexpr const char* kBrowserComponent = "openUrlInExternalBrowser";
// On this platform the root's tmp is a real folder with the sticky mode
// (there is no link to a private folder), so both texts expect 01777.
constexpr const char* kExpectedTmpPermission = "1023";

// `key` is compared with the configured name, `application` is the name given to `open -a`, and
// `bundleId` finds the installed copy.
struct Browser {
  const char* key;
  const char* application;
  const char* bundleId;
};

constexpr Browser kBrowsers[] = {
    {"chrome", "Google Chrome", "com.google.Chrome"},
    {"firefox", "Firefox", "org.mozilla.firefox"},
    {"safari", "Safari", "com.apple.Safari"},
    {"opera", "Opera", "com.operasoftware.Opera"},
    {"seamonkey", "Seamonkey", "org.mozilla.SeaMonkey"},
};

// The comparison is exact, so a key in the table must be lower case to match a `browserKey`. The
// result points into the constant table and stays valid; null means the browser is not listed.
const Browser* findBrowser(const std::string& key) {
  for (const Browser& browser : kBrowsers)
    if (key == browser.key) return &browser;
  return nullptr;
}

// The words are not quoted, so "Google Chrome" can no longer be told from two arguments. The text
// suits a log line, while the launch uses the vector itself.
std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// The first word is the program and the rest are its arguments. The return value tells whether the
// launch worked and `status` how the program ended, so a caller has to look at both. An empty
// command returns before `status` is reset and leaves it as the caller set it.
bool launchAndWait(const std::vector<std::string>& command, unsigned long& status) {
  if (command.empty()) return false;
  unsigned long error = 0;
  status = 0;
  const std::vector<std::string> arguments(command.begin() + 1, command.end());
  return KIVAUtils::ProcessUtils::LaunchProcess(command.front(), arguments, error, true, status);
}

// One event the two ways: event tracking and ingest.
void sendBrowserEvent(const std::string& name, const std::string& value,
                      InterfaceLayer::EventParams& evqParams,
                      const InterfaceLayer::EventParams& ingestParams) {
  // Without an interface both events are dropped, and the browser is opened all the same.
  InterfaceLayer* layer = interfaceLayer();
  if (!layer) return;
  layer->sendServiceEvent(name, evqParams);
  layer->sendIngestEvent(name, "SSO", "render", "system-browser", value, ingestParams);
}

}  // namespace

WebSSOBrowserInfo* WebSSOBrowserInfo::getInstance() {
  static WebSSOBrowserInfo* instance = nullptr;
  if (!instance) {
    // The object is not freed, so a returned pointer stays valid for the rest of the process. A
    // later change of the configured browser is not picked up.
    instance = new WebSSOBrowserInfo();
    instance->browser = run::config().getBrowser();
    instance->browserKey = KIVAUtils::StringUtils::ToLower(instance->browser);
  }
  return instance;
}

namespace WXMUtils {

bool getTmpDirectoryPermission(std::string& permission) {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, path)) {
    wxmLog(kiva::ERROR, kUtilsComponent, "",
           "Inside getTmpDirectoryPermission. Error in fetching tmp path");
    return false;
  }
  if (!FileUtils::GetPermissionsOfFileAtPath(path, permission)) {
    wxmLog(kiva::ERROR, kUtilsComponent, "",
           "Inside getTmpDirectoryPermission. Error in fetching tmp permission");
    return false;
  }
  wxmLog(kiva::INFO, kUtilsComponent, "",
         "Inside getTmpDirectoryPermission. Permission of /tmp is %s", permission.c_str());
  return true;
}

bool getPrivateTmpDirectoryPermission(std::string& permission) {
  std::string path;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, path)) {
    wxmLog(kiva::ERROR, kUtilsComponent, "",
           "Inside getPrivateTmpDirectoryPermission. Error in fetching privateTmp path");
    return false;
  }
  // The root's private/tmp when it has one, else its tmp itself.
  const std::string privateTmp = lumora::platform::sysPath("/private/tmp");
  if (FileUtils::PathExists(privateTmp)) path = privateTmp;
  if (!FileUtils::GetPermissionsOfFileAtPath(path, permission)) {
    wxmLog(kiva::ERROR, kUtilsComponent, "",
           "Inside getPrivateTmpDirectoryPermission. Error in fetching privateTmp permission");
    return false;
  }
  wxmLog(kiva::INFO, kUtilsComponent, "",
         "Inside getPrivateTmpDirectoryPermission. Permission of /private/tmp is %s",
         permission.c_str());
  return true;
}

// Creating a folder under a fresh GUID name is the real test, and its success settles the answer.
// If a step of it fails, the permissions decide: both folders must read exactly "1023", so a
// folder with mode 0777, which reads "511", counts as inaccessible.
bool isTmpAccessible() {
  std::string probe;
  std::string guid;
  if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, probe) &&
      KIVAUtils::StringUtils::GUIDString(guid) && FileUtils::AppendPath(probe, guid) &&
      FileUtils::CreateDirectoryAtPath(probe))
    return true;
  std::string privateTmp;
  std::string tmp;
  getPrivateTmpDirectoryPermission(privateTmp);
  getTmpDirectoryPermission(tmp);
  if (privateTmp == kExpectedTmpPermission && tmp == kExpectedTmpPermission) return true;
  wxmLog(kiva::INFO, kUtilsComponent, "",
         "Inside isTmpAccessible. /tmp(%s) & /private/tmp(%s) are inaccessible on the machine",
         tmp.c_str(), privateTmp.c_str());
  return false;
}

bool openActivityMonitor() {
  unsigned long status = 0;
  return launchAndWait({lumora::platform::sysPath("/usr/bin/open"), "-a", "Activity Monitor"},
                       status) &&
         status == 0;
}

// The table is searched first, so a browser that is not listed gives "browser-not-supported" even
// if it is installed. `reason` is written only when the result is false.
bool isBrowserInstalled(const WebSSOBrowserInfo& info, std::string& reason) {
  const Browser* browser = findBrowser(info.browserKey);
  if (!browser) {
    reason = "browser-not-supported";
    return false;
  }
  std::string path;
  // The path itself is not used. The lookup refuses a copy in a trash folder, so such a browser
  // counts as not installed.
  if (KIVAUtils::BundleUtils::GetAppPathForBundleIdentifier(browser->bundleId, path) &&
      !path.empty())
    return true;
  reason = "browser-not-installed";
  return false;
}

// Does not check that the browser is installed; if `open` then fails, openUrlInExternalBrowser
// falls back to the default browser. `command` is unchanged when the result is false.
bool getOpenUrlCommand(const WebSSOBrowserInfo& info, const std::string& url,
                       std::vector<std::string>& command) {
  const Browser* browser = findBrowser(info.browserKey);
  if (!browser) return false;
  command = {lumora::platform::sysPath("/usr/bin/open"), "-a", browser->application, url};
  return true;
}

}  // namespace WXMUtils

bool openUrlInExternalBrowser(const WebSSOBrowserInfo& info, const std::string& url) {
  // The same browser name goes out under a different key on each of the two event channels.
  InterfaceLayer::EventParams evqParams = {{"webSSOBrowser", info.browser}};
  const InterfaceLayer::EventParams ingestParams = {{"consumer.name", info.browser}};
  std::vector<std::string> command;
  if (!WXMUtils::getOpenUrlCommand(info, url, command)) {
    sendBrowserEvent("qbt-webSSO-openBrowser-unidentified", "default-system-browser", evqParams,
                     ingestParams);
    wxmLog(kiva::INFO, kBrowserComponent, "",
           "Browser %s unidentified. Opening URL in default browser", info.browser.c_str());
    KIVAUtils::ProcessUtils::OpenURL(url, false);
    return true;
  }
  const std::string text = joined(command);
  wxmLog(kiva::INFO, kBrowserComponent, "", "Browser identified. Command is %s", text.c_str());
  unsigned long status = 0;
  // A launch that fails can leave `status` at 0, which the next test would take for success. It
  // becomes 1 here, so the fallback runs; a status that is already nonzero is kept for the log.
  if (!launchAndWait(command, status) && status == 0) status = 1;
  if (status == 0) {
    sendBrowserEvent("qbt-webSSO-openBrowser-success", "browser", evqParams, ingestParams);
    return true;
  }
  sendBrowserEvent("qbt-webSSO-openBrowser-fallback", "system-browser", evqParams, ingestParams);
  wxmLog(kiva::ERROR, kBrowserComponent, "",
         "Command %s failed with return code %d. Opening URL in default browser", text.c_str(),
         static_cast<int>(status));
  KIVAUtils::ProcessUtils::OpenURL(url, false);
  return true;
}

std::string getErrorTypeString(const int* type) {
  if (!type) return "invalid";
  switch (*type) {
    case 1:
      return "pkr";
    case 2:
      return "qzim";
    case 3:
      return "wxm";
    default:
      return "invalid";
  }
}

namespace WXMUtils {

bool isLwtFeatureOn() {
  InterfaceLayer* layer = interfaceLayer();
  if (!layer) return false;
  // The mutex is not recursive: a caller must not hold it already, and the interface call made
  // below must not take it.
  std::lock_guard<std::mutex> lock(run::valuesLock());
  InitFeatureValues values;
  layer->getInitFeatureValues(values);
  return values.enableLwt;
}

void switchLwtFeatureOff() {
  InterfaceLayer* layer = interfaceLayer();
  if (!layer) return;
  // One hold of the lock covers reading the values, clearing the flag and writing the whole set
  // back. With the lock released in between, a value stored meanwhile by the gateway's reader
  // thread would be overwritten with the older one.
  std::lock_guard<std::mutex> lock(run::valuesLock());
  InitFeatureValues values;
  layer->getInitFeatureValues(values);
  values.enableLwt = false;
  layer->applyInitFeatureValues(values);
}

}  // namespace WXMUtils
}  // namespace webinstaller
