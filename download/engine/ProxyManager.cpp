/*
 * Keeps a copy of the proxy settings and hands it out under a mutex. gProxyDict() compares the
 * settings file's size and modification time with those last seen and reads the settings again
 * only when they differ.
 */
#include "download/engine/ProxyManager.h"

#include <sys/stat.h>

#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"

ProxyManager::ProxyManager() { obtainProxySettings(); }

bool ProxyManager::changedOnDisk() {
  struct stat st {};
  const std::string file = lumora::platform::sysPath(lumora::platform::files::kProxySettingsPlist);
  const bool exists = ::stat(file.c_str(), &st) == 0;
  // A missing file counts as size -1 and time zero, so it causes a read when it vanishes or
  // appears, not on each call.
  const off_t size = exists ? st.st_size : -1;
  const bool changed = size != size_ || st.st_mtim.tv_sec != stamp_.tv_sec ||
                       st.st_mtim.tv_nsec != stamp_.tv_nsec;
  size_ = size;
  stamp_ = exists ? st.st_mtim : timespec{};
  return changed;
}

void ProxyManager::obtainProxySettings() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Records the file's stamp before the read, so the next gProxyDict() notices a change made
  // meanwhile.
  changedOnDisk();
  settings_ = lumora::platform::http::readProxySettings();
}

void ProxyManager::proxyHasChanged() {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = lumora::platform::http::readProxySettings();
}

std::optional<lumora::platform::http::ProxySettings> ProxyManager::gProxyDict() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (changedOnDisk()) settings_ = lumora::platform::http::readProxySettings();
  return settings_;
}

void ProxyManager::setGProxyDict(
    const std::optional<lumora::platform::http::ProxySettings>& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Holds until the settings are next read.
  settings_ = settings;
}
