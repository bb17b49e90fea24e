/*
 * Returns the process-wide override while one is set, else the bundle under the system root if
 * this process can read it; the lock covers only the override, not the file check.
 */
#include "platform/http/TrustSettings.h"

#include <unistd.h>

#include <mutex>

#include "platform/root/SystemRoot.h"

namespace lumora::platform::http {
namespace {
std::mutex gMutex;
std::string gOverride;
}  // namespace

void setTrustedCABundle(const std::string& pemPath) {
  std::lock_guard<std::mutex> lock(gMutex);
  gOverride = pemPath;
}

std::string trustedCABundle() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gOverride.empty()) return gOverride;
  }
  const std::string file = sysPath(kTrustedCABundleFile);
  if (::access(file.c_str(), R_OK) == 0) return file;
  return {};
}

}  // namespace lumora::platform::http
