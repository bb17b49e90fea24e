#pragma once
// The launcher's steps around the package library that need no running
// state machine: the install request record, the two error translations, the
// package service address, reading the application list, choosing the
// library inside a download, the progress scale and the error screen's text.
// The workflow manager calls them from its states.

#include <cstdint>
#include <map>
#include <string>

#include "sdk/pkr/PKRLibraryInterface.h"  // CallBackInfo, the status table

class QBTUtils;

extern "C" {
// The request handed to pkr_startWorkflow and pkr_startWorkflowWithData. The
// texts stay the launcher's and valid for the whole call.
struct PKRWorkflowRequest {
  int32_t installationMode;
  int32_t padding;
  int32_t (*progressCallback)(CallBackInfo* info);
  const char* applicationXML;  // the desktop-app entry of the list
  const char* proxyUserName;   // empty text when none
  const char* proxyPassword;   // empty text when none
};
}

static_assert(offsetof(PKRWorkflowRequest, installationMode) == 0, "PKRWorkflowRequest layout");
static_assert(offsetof(PKRWorkflowRequest, progressCallback) == 8, "PKRWorkflowRequest layout");
static_assert(offsetof(PKRWorkflowRequest, applicationXML) == 16, "PKRWorkflowRequest layout");
static_assert(offsetof(PKRWorkflowRequest, proxyUserName) == 24, "PKRWorkflowRequest layout");
static_assert(offsetof(PKRWorkflowRequest, proxyPassword) == 32, "PKRWorkflowRequest layout");
static_assert(sizeof(PKRWorkflowRequest) == sizeof(PKRRequestInfo), "PKRWorkflowRequest layout");

namespace qbt {

// Callback answers to the package library.
enum CallbackAnswer : int32_t {
  kAnswerContinue = 0,
  kAnswerUndecided = 2,
  kAnswerDeclinedQuit = 3,
  kAnswerCancel = 4,
  kAnswerRetry = 5,
};

int32_t getPKRErrorCodeForPDMErrorCode(int32_t errorType);
// The status's name from the event-tracking client's table, else its number.
std::string getPKRErrorCodeString(int32_t status);

// `base` followed by the pairs in the map's order: "?" first, "&" between,
// key "=" value as they are.
std::string getResolvedPackageServiceUrl(const std::string& base,
                                         const std::multimap<std::string, std::string>& query);
// The list request's query: both names, the platform and the OS version.
std::multimap<std::string, std::string> applicationListQuery(bool arm64,
                                                             const std::string& osVersion);

// What readApplicationInfoXML keeps of a list.
struct ApplicationList {
  std::string launcherEntryXml;    // the "QZQBT" entry, with the list's cdn
  std::string desktopAppEntryXml;  // the "Lumora" entry (mode 1: the whole file)
  std::string countryCode;         // the list's, when it has one
};

// Reads the list at `path` for the installation mode; false for a list the
// mode refuses (error 48 for the caller). `manifestUrl` is the product
// information's application manifest address.
bool readApplicationInfoXML(const std::string& path, int32_t installationMode,
                            const std::string& manifestUrl, ApplicationList& list);

// The desktop app's available version, from its entry; false when it does not parse.
bool availableDesktopAppVersion(const std::string& desktopAppEntryXml, std::string& version);
// The library entry's package version and its manifest address (one
// beginning with "/" is joined to the entry's cdn/secure text as it is).
std::string availableLibraryVersion(const std::string& launcherEntryXml);
std::string libraryManifestUrl(const std::string& launcherEntryXml);
// True when the library at `installedPath` is as new as `available` or
// newer (a missing file or unreadable version counts as 0.0.0.0).
bool installedLibraryIsCurrent(const std::string& installedPath, const std::string& available);

// The library of a finished download into `folder`: beside its one ".pkrx"
// file, else folder/"ZarvoPKR.dylib".
std::string libraryInDownloadFolder(const std::string& folder);

// Copies `source` (a regular file, not a link, of at most `maxBytes`) to
// folder/name, the folder made 0700 when missing and required to be a real
// folder of this user without group or other rights; `copy` receives the
// copy's path. A package library is checked and loaded only from such a
// copy, and a named application list read only from one, so nobody but this
// user can change the file between the check and its use.
bool copyIntoPrivateFolder(const std::string& source, const std::string& folder,
                           const std::string& name, uint64_t maxBytes, std::string& copy);
constexpr uint64_t kMaxListBytes = 16u << 20;
constexpr uint64_t kMaxLibraryBytes = 512u << 20;

// The overall percentage of a library progress p (p x 0.95 + 5 for p in
// 0..100, else 0) and the event value (its whole part, else empty).
double overallPercentage(float p);
std::string progressEventValue(float p);

// The error screen's message for `errorCode`.
struct ErrorScreen {
  enum Kind { kNone, kNetworkTitle, kProxyDialog, kWarning, kFatal } kind = kNone;
  std::string message;
  bool supportLink = false;
};
ErrorScreen errorScreenFor(int32_t errorCode, bool recoverable, const QBTUtils& strings,
                           const std::string& osName);

}  // namespace qbt
