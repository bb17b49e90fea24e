// The platform commands: whether a URL's host can be reached, directly or
// through the configured proxies, and opening a document with its
// application.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <optional>

#include "core/CoreCommands.h"
#include "core/CoreLog.h"
#include "core/CoreSettings.h"
#include "core/ExternalGateway.h"
#include "core/FilePaths.h"
#include "platform/root/SystemRoot.h"
#include "platform/task/Task.h"
#include "platform/http/ProxySettings.h"
#include "platform/reachability/Reachability.h"
#include "utility/XMLParser2.h"

namespace http = lumora::platform::http;
namespace reachability = lumora::platform::reachability;

namespace {

constexpr const char* kComponent = "CoreCommandHandlerWin";

// Both bits are masked and the result is compared with kReachable alone, so a host that can be
// reached only after a connection is set up counts as not reachable. Other bits in flags have no
// effect.
bool reachable(uint32_t flags) {
  return (flags & (reachability::kReachable | reachability::kConnectionRequired)) == reachability::kReachable;
}

bool hasScheme(const std::string& url) {
  const size_t colon = url.find(':');
  // The cast matters because isalpha is undefined for negative values, which a plain char may hold
  // for non-ASCII bytes.
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// One proxy's answer; nullopt when it is not configured or cannot be tested.
std::optional<bool> throughProxy(bool https) {
  // The https argument picks which of the two proxies is tested; it does not change how the test
  // is made. The result keeps "no answer" apart from "not reachable", and online() goes on to its
  // next step only for the former.
  const std::optional<http::ProxySettings> settings = http::readProxySettings();
  if (!settings) return std::nullopt;
  const bool enabled = https ? settings->httpsEnabled : settings->httpEnabled;
  const std::string& host = https ? settings->httpsHost : settings->httpHost;
  const bool portIsNumber = https ? settings->httpsPortIsNumber : settings->httpPortIsNumber;
  // A switched-off proxy, an empty host, a host of 1024 bytes or more, or a port that is no number
  // yields no answer instead of false.
  if (!enabled || host.empty() || host.size() >= 1024 || !portIsNumber) return std::nullopt;
  for (unsigned char c : host)
    if (c > 0x7f) return std::nullopt;
  const std::optional<uint32_t> flags = reachability::flagsForHost(host);
  if (!flags) return std::nullopt;
  return reachable(*flags);
}

// The flags of the URL's own host come first. Nonzero flags settle the answer, zero flags lead on
// to the proxies, and a failed query skips the proxies and ends in false.
bool online(const std::string& url) {
  if (!hasScheme(url)) {
    core::log(core::kWarn, kComponent, "Invalid URL(%s) passed ... \"http://\" may not be given.", url.c_str());
    return false;
  }
  const std::optional<http::URLParts> parts = http::splitURL(url);
  if (!parts || parts->host.empty()) {
    core::log(core::kWarn, kComponent, "Invalid URL(%s) passed ... host in the url is empty.", url.c_str());
    return false;
  }
  const std::optional<uint32_t> flags = reachability::flagsForHost(parts->host);
  // Nonzero flags are final even when they mean no: kConnectionRequired alone returns false here
  // without a proxy being asked.
  if (flags && *flags != 0) return reachable(*flags);
  if (flags) {
    // Each proxy is read afresh: the settings may change between the tests.
    if (std::optional<bool> answer = throughProxy(false)) return *answer;
    // Asked only when the HTTP proxy gave no answer. The condition tests whether the optional
    // holds a value, so an HTTP proxy found unreachable has already returned false above.
    if (std::optional<bool> answer = throughProxy(true)) return *answer;
  }
  core::log(core::kTrace, kComponent,
            "Got error while checking for internet connection status. Will return default false.");
  return false;
}

// Why a document may not be opened, or null: only a plain document is
// handed on, never something that would run.
const char* notADocument(const std::string& path) {
  // The tests run in order and the first match wins. Each text completes the "Refused path" log
  // line in OpenFile, which is why they read as fragments.
  if (!core::isReadablePath(path)) return "outside the folders it may open from";
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return nullptr;  // the tool reports it missing
  // stat follows symbolic links, so the type and the mode bits tested here are those of the link's
  // target.
  if (!S_ISREG(info.st_mode)) return "that is no regular file";
  // One execute bit is enough, whoever it is for: mode 0644 passes, 0744 and 0645 are refused.
  if (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return "of an executable file";
  const size_t dot = path.rfind('.');
  // A slash after the last dot means the dot belongs to a folder name: "/a.b/readme" has no
  // extension, while "/a.b/x.txt" gives ".txt".
  const std::string extension = dot == std::string::npos || path.find('/', dot) != std::string::npos
                                    ? ""
                                    : path.substr(dot);
  if (extension == ".desktop" || extension == ".app") return "of a desktop entry or bundle";
  if (path.find(".app/") != std::string::npos) return "inside a bundle";
  char head[2] = {0, 0};
  // O_NONBLOCK keeps the open from waiting, as it would on a pipe without a writer, and O_CLOEXEC
  // keeps the descriptor out of programs started meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got == 2 && head[0] == '#' && head[1] == '!') return "of a script";
  }
  return nullptr;
}

}  // namespace

// The reply tells three cases apart: "Undefined" when no path could be taken from the request,
// "false" when the path was refused or the tool failed, and "true" when the tool ended with status
// 0.
std::string OpenFile(const MessageObject& request) {
  std::string path;
  if (!core::takeFilePath(kComponent, "OpenFile", "File path is not specified", request, path)) return "Undefined";
  if (const char* why = notADocument(path)) {
    core::log(core::kWarn, kComponent, "OpenFile: Refused path %s: %s", why, path.c_str());
    return "false";
  }
  // The tool runs directly, without a shell: the path stays one argument.
  std::string output;
  // Starts at a value that is no success, so only a run that reports 0 leads to "true".
  int status = -1;
  if (!lumora::platform::Task::run(lumora::platform::sysPath("/usr/bin/open"), {path},
                                   lumora::platform::Task::Output::kOutputAndError, output, status) ||
      status != 0) {
    core::log(core::kWarn, kComponent, "OpenFile: Some problem occurred while opening file: %s", path.c_str());
    return "false";
  }
  return "true";
}

// The answer is returned in every case; an asynchronous request also gets it as an OnlineStatus
// message. A request that cannot be parsed returns early and sends no message.
std::string IsOnline(const MessageObject& request) {
  KIVAUtils::XMLParser2 xml;
  if (request.xmlData.empty() || !xml.initWithXMLString(request.xmlData)) {
    core::log(core::kWarn, kComponent, "IsOnline: Error occurred in parsing xml data: %s", request.xmlData.c_str());
    return "Undefined";
  }
  std::string url;
  xml.stringValueForXQuery("//url", url);
  if (url.empty()) {
    core::log(core::kTrace, kComponent, "IsOnline: URL is empty using the default url");
    // If the default is empty too, online() finds no scheme in it and the answer is "false".
    url = core::readSettings().defaultOnlineURL;
  }
  const std::string answer = online(url) ? "true" : "false";
  if (request.isAsync) {
    MessageObject status;
    status.targetType = "Applet";
    status.message = "OnlineStatus";
    // The source fields of the request become the target fields, so the message goes back to the
    // instance that asked. Its data is an empty element named after the answer, <true/> or
    // <false/>.
    status.targetID = request.sourceID;
    status.targetVersion = request.sourceVersion;
    status.targetInstanceID = request.sourceInstanceID;
    status.isAsync = true;
    status.xmlData = "<" + answer + "/>";
    ExternalGateway::GetInstance()->handleMessage(status);
  }
  return answer;
}
