#pragma once
// The launcher's two downloads through the package download manager: the
// package service's application list (one file) and the package library
// (its manifest, validation, bits and actions). Both poll every 100 ms.

#include <cstdint>
#include <functional>
#include <string>

#include "download/packages/PDMTypes.h"
#include "utility/AbstractLogger.h"

namespace qbt {

// The intercept of every download started here: a progress report is logged
// as "Progress of PDM is <n>" (standard output is kept for what a person
// reads); always 0.
class PdmProgressPrinter : public zarvo::PackageDownloadManager::IPdmIntercept {
 public:
  int32_t execute(zarvo::PackageDownloadManager::PDMInterceptType& type, void* data,
                  uint32_t size) override;
};

struct DownloadResult {
  bool started = false;  // initialize and startWorkflow succeeded
  int32_t errorType = 0;
  bool recoverable = false;
  bool closed = false;  // closed on the desktop app's cancel
};

struct DownloadSource {
  std::string url;
  std::string folder;  // the operation location
  std::string proxyUserName, proxyPassword;
  kiva::AbstractLogger* logger = nullptr;  // handed over as "PDM"
};

// applications.xml into `folder` (a file there is replaced); after a network
// error (206) of an earlier attempt it first waits a second.
DownloadResult downloadApplicationList(const DownloadSource& source, bool afterNetworkError);

// What an update run does when the library download pauses on an error.
struct PauseAnswer {
  enum Action { kStop, kKeepPolling, kResume, kClose } action = kStop;
  std::string proxyUserName, proxyPassword;  // fresh, when set, for kResume
};

// The library's package into `folder`. `onPause` (update runs only; null
// otherwise) is asked each time the download pauses on an error.
DownloadResult downloadPackageLibrary(const DownloadSource& source,
                                      const std::function<PauseAnswer()>& onPause);

}  // namespace qbt
