/*
 * Turns the path of a double-clicked package into a route and delivers it one way: as an XML
 * message if the desktop app runs, else as launch arguments. A failed message is not followed by a
 * launch.
 */
#include "pluginagent/DoubleClickHandler.h"

#include <cctype>

#include "pluginagent/FerroxControlWrapper.h"
#include "pluginagent/FerroxMessageWrapper.h"

namespace tska {
namespace {

constexpr const char* kDesktopAppId = "KQZK";
constexpr const char* kDeepLinkDestination = "ZDCS";
constexpr const char* kDeepLinkType = "ferrox.SuiteMessage.zqzk.app.deepLink.request";
constexpr const char* kPackageEnding = ".qzx";
constexpr const char* kWorkflow = "routeToPath";
constexpr const char* kRoutePrefix = "/kmq/action/doubleClick?filePath=";

// The route is element text, so a path with "&" or "<" would break the XML. Quotes may stay as
// they are there.
std::string xmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool DoubleClickHandler::handleRequest(const std::string& path) {
  std::string lowered = path;
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string ending = kPackageEnding;
  // The size test keeps the subtraction from wrapping below zero for paths shorter than the
  // ending.
  if (lowered.size() < 4 || lowered.compare(lowered.size() - ending.size(), ending.size(), ending) != 0)
    return false;
  if (path.find('"') != std::string::npos) return false;
  // Uses the path as given, not the lowered copy: "/tmp/A.QZX" passes the check and keeps its
  // capitals.
  const std::string route = std::string(kRoutePrefix) + "\"" + path + "\"";
  if (FerroxControlWrapper::instance()->isAppRunning(kDesktopAppId)) {
    const std::string payload = std::string("<data><workflow>") + kWorkflow + "</workflow><routePath>" +
                                xmlText(route) + "</routePath></data>";
    return FerroxMessageWrapper::instance()->sendMessage(kDeepLinkDestination, "", kDeepLinkType,
                                                         payload);
  }
  return FerroxControlWrapper::instance()->launchApp(
      kDesktopAppId, std::string("--workflow=") + kWorkflow + " --routePath=" + route);
}

}  // namespace tska
