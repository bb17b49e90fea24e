/*
 * Answers whether an application bundle with a given identifier and version is on the machine, and
 * where it lies. nrGetNative_InstallState gathers candidate paths, either the one bundle the
 * system reports for the identifier or the openers of a document type, reads each candidate's
 * information dictionary into a map, and takes the first whose identifier, version and location
 * pass. Results go back through fixed buffers in the caller's record, so no memory changes hands.
 */
#include "installengine/db/NativeProductInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "installengine/db/VopsiPath.h"
#include "platform/appregistry/AppRegistry.h"
#include "platform/root/SystemRoot.h"

namespace apps = lumora::platform::apps;

namespace {

// mkdtemp rewrites the trailing X characters in place, so they must stay at the end.
constexpr const char kTemplate[] = "/tmp/.tempdirXXXXXXXX";

std::string value(const std::map<std::string, std::string>& info, const char* key) {
  auto it = info.find(key);
  return it == info.end() ? std::string() : it->second;
}

// The applications that open a document with the extension: the workspace
// is asked about a real, empty probe file in a private folder of its own.
std::vector<std::string> openersOf(const std::string& extension) {
  std::vector<std::string> candidates;
  const std::string pattern = lumora::platform::sysPath(kTemplate);
  // mkdtemp needs a writable buffer. The zero fill supplies the terminator, because the copy below
  // takes only the pattern's own bytes.
  std::vector<char> folder(std::max<size_t>(1024, pattern.size() + 1), '\0');
  std::memcpy(folder.data(), pattern.c_str(), pattern.size());
  if (!mkdtemp(folder.data())) return candidates;
  std::string probe;
  if (vopsiPathAppend(folder.data(), "test." + extension, probe)) {
    const int fd = open(probe.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      candidates = apps::applicationsForDocument(probe);
      unlink(probe.c_str());
    }
  }
  // rmdir removes only an empty folder, so the probe has to be unlinked first.
  rmdir(folder.data());
  return candidates;
}

// Text over 1023 bytes is cut to leave room for the terminator.
void copyOut(char (&out)[1024], const std::string& text) {
  const size_t n = std::min(text.size(), sizeof out - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

bool nrVersionMatches(const std::string& bundleVersion, const std::string& requested) {
  if (bundleVersion.compare(0, requested.size(), requested) != 0) return false;
  // The prefix is already equal here, so a differing size means a longer bundleVersion and the
  // index is in range: with 1.2 requested and 1.20 found, it reads the 0 at index 3 and refuses.
  return requested.empty() || bundleVersion.size() == requested.size() ||
         bundleVersion[requested.size()] == '.';
}

bool nrGetBundleInfo(const std::string& bundlePath, std::map<std::string, std::string>& info) {
  std::vector<std::pair<std::string, std::string>> entries;
  if (!apps::infoDictionaryStrings(bundlePath, entries)) return false;
  for (auto& entry : entries) info.insert(std::move(entry));
  info.insert({"ApplicationBundlePath", bundlePath});
  return true;
}

extern "C" int nrGetNative_InstallState(NativeProductInfo* info) {
  if (!info || !info->bundleId || !info->version) return 1;
  // The outputs are cleared before the search, so a miss leaves no earlier result in a reused
  // record.
  info->isInstalled = false;
  info->installDir[0] = '\0';
  info->bundlePath[0] = '\0';
  const std::string bundleId = info->bundleId;
  const std::string version = info->version;

  std::vector<std::string> candidates;
  if (!info->extension || !*info->extension) {
    const std::string path = apps::applicationForBundleIdentifier(bundleId);
    if (!path.empty()) candidates.push_back(path);
  } else {
    candidates = openersOf(info->extension);
  }
  std::vector<std::map<std::string, std::string>> bundles;
  for (const std::string& candidate : candidates) {
    std::map<std::string, std::string> bundle;
    if (nrGetBundleInfo(candidate, bundle)) bundles.push_back(std::move(bundle));
  }

  for (const auto& bundle : bundles) {
    if (value(bundle, "CFBundleIdentifier") != bundleId) continue;
    std::string bundleVersion = value(bundle, "CFBundleVersion");
    if (bundleVersion.empty()) bundleVersion = value(bundle, "CFBundleShortVersionString");
    // The requested version must end where a version field ends: a plain
    // prefix would take 1.20 for 1.2.
    if (!nrVersionMatches(bundleVersion, version)) continue;
    const std::string path = value(bundle, "ApplicationBundlePath");
    // An application in a trash folder is not installed.
    if (path.find("/.Trash/") != std::string::npos || path.find("/.Trashes/") != std::string::npos)
      continue;
    std::string parent;
    vopsiPathParent(path, parent);
    info->isInstalled = true;
    copyOut(info->bundlePath, path);
    copyOut(info->installDir, parent);
    break;
  }
  // A bundle that was not found also gives 0; only isInstalled tells the two apart.
  return 0;
}
