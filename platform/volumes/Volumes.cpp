/*
 * Describes volumes from two sources: the kernel's mount table and a plist of recorded facts keyed
 * by macOS mount path. Paths under the system root are turned into macOS paths before they are
 * looked up in the plist, and recorded mounts are turned back with sysPath(). fileSystemStats()
 * finds the mount that holds a path, and volumeFactsOfPath() passes that mount on to
 * volumeFactsAt(). Writers take FactsLock before loading the plist and hold it until the save;
 * readers take no lock.
 */
#include "platform/volumes/Volumes.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"

namespace lumora::platform {
namespace {

struct LinuxMount {
  dev_t device = 0;
  std::string mountPoint;
  std::string source;
  std::string type;
};

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Three characters must follow the backslash. "a\040b" becomes "a b", as octal 040 is 32;
    // skipping the digits also keeps a decoded backslash from starting another escape.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::vector<LinuxMount> linuxMounts() {
  std::vector<LinuxMount> mounts;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Splitting at blanks works because blanks inside paths are still escaped here; unescape()
    // runs on the single fields afterwards.
    std::istringstream fields(line);
    std::vector<std::string> parts;
    std::string field;
    while (fields >> field) parts.push_back(field);
    size_t dash = 0;
    // A varying number of optional fields stands before the "-", so type and source are found
    // relative to it. With no optional field the dash is at index 6; a dash of 0 means none was
    // found, and the line is skipped.
    for (size_t i = 6; i < parts.size(); ++i)
      if (parts[i] == "-") {
        dash = i;
        break;
      }
    if (parts.size() < 5 || dash == 0 || dash + 2 >= parts.size()) continue;
    unsigned major = 0, minor = 0;
    const dev_t device =
        std::sscanf(parts[2].c_str(), "%u:%u", &major, &minor) == 2 ? makedev(major, minor) : 0;
    mounts.push_back({device, unescape(parts[4]), unescape(parts[dash + 2]), parts[dash + 1]});
  }
  return mounts;
}

// Linux type names where macOS calls the same file system otherwise.
std::string macTypeName(const std::string& linuxType) {
  if (linuxType == "cifs" || linuxType == "smb3") return "smbfs";
  if (linuxType == "nfs4") return "nfs";
  if (linuxType == "vfat") return "msdos";
  return linuxType;
}

// True when `path` is `prefix` or lies below it (component-wise).
bool isAtOrBelow(const std::string& path, const std::string& prefix) {
  // "/" needs its own case, since the test below expects a slash after the prefix.
  if (prefix == "/") return !path.empty() && path[0] == '/';
  // "/Volumes/AB" is not below "/Volumes/A": the character after the prefix is "B", not a slash.
  return path == prefix ||
         (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
          path[prefix.size()] == '/');
}

std::string lastComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string factsFile() { return sysPath(files::kVolumeFactsPlist); }

Plist loadFacts() {
  // A file that is missing or holds no dictionary counts as no facts, so readers fall back to
  // their defaults.
  auto loaded = Plist::load(factsFile());
  if (loaded && loaded->isDict()) return *loaded;
  return Plist();
}

std::vector<std::string> factKeys(const Plist& facts) {
  std::vector<std::string> keys;
  plist_dict_iter it = nullptr;
  plist_dict_new_iter(facts.raw(), &it);
  if (!it) return keys;
  for (;;) {
    char* key = nullptr;
    plist_t value = nullptr;
    plist_dict_next_item(facts.raw(), it, &key, &value);
    if (!key) break;
    // Entries that are not dictionaries are passed over. The key is a copy owned by this loop and
    // must be freed, as must the iterator; the value still belongs to the plist.
    if (value && plist_get_node_type(value) == PLIST_DICT) keys.push_back(key);
    free(key);
  }
  free(it);
  return keys;
}

std::string canonical(const std::string& path) {
  char buffer[PATH_MAX];
  if (!realpath(path.c_str(), buffer)) return {};
  return buffer;
}

// The longest recorded mount point (a macOS location) holding macPath.
std::optional<std::string> recordedMountOf(const Plist& facts, const std::string& macPath) {
  std::optional<std::string> best;
  // With "/Volumes/A" and "/Volumes/A/B" recorded, a file in the latter gets the longer key. "/"
  // is left out because it would match any absolute path and hide the real mounts from
  // fileSystemStats().
  for (const auto& key : factKeys(facts))
    if (key != "/" && isAtOrBelow(macPath, key) && (!best || key.size() > best->size()))
      best = key;
  return best;
}

VolumeFacts factsFrom(const Plist& facts, const std::string& macMount) {
  VolumeFacts out;
  // These defaults stand for whatever the entry lacks; a volume without a recorded name is called
  // after its folder.
  out.name = macMount == "/" ? "Macintosh HD" : lastComponent(macMount);
  auto entry = facts.getDict(macMount);
  if (!entry) return out;
  if (auto v = entry->getString("VolumeName")) out.name = *v;
  if (auto v = entry->getBool("CaseSensitive")) out.caseSensitive = *v;
  if (auto v = entry->getBool("SolidState")) out.solidState = *v;
  if (auto v = entry->getBool("Removable")) out.removable = *v;
  if (auto v = entry->getString("ImagePath")) out.imagePath = *v;
  if (auto v = entry->getString("DeviceEntry")) out.deviceEntry = *v;
  return out;
}

// Holds an exclusive lock on the facts plist's lock file while alive.
class FactsLock {
 public:
  FactsLock() {
    // The lock sits on a file beside the plist, so it can be taken before the plist exists. flock
    // blocks until another holder lets go.
    fd_ = ::open((factsFile() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FactsLock() {
    // Closing the descriptor releases the lock; the lock file itself stays.
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

bool mountDeviceOf(const std::string& path, std::string& device) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  // The last mount of the device wins, as the kernel stacks them.
  const LinuxMount* found = nullptr;
  // Kept in a local because `found` points into it.
  const auto mounts = linuxMounts();
  for (const auto& m : mounts)
    if (m.device == st.st_dev) found = &m;
  if (!found) {
    errno = ENOENT;
    return false;
  }
  device = found->source;
  return true;
}

bool fileSystemStats(const std::string& path, FileSystemStats& stats) {
  struct stat st {};
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  if (::stat(path.c_str(), &st) != 0) return false;
  // Mount points are compared as text, so symbolic links in the path have to be resolved first.
  const std::string real = canonical(path);
  if (real.empty()) return false;

  const Plist facts = loadFacts();
  const std::string root = systemRoot();
  const bool underRoot = isAtOrBelow(real, root);
  if (underRoot) {
    // A recorded volume is answered from the plist alone, and the mount table is not read. The
    // source is MountedFrom, else DeviceEntry, else empty.
    if (auto mount = recordedMountOf(facts, macPathOf(real))) {
      auto entry = facts.getDict(*mount);
      stats.mountedOn = sysPath(*mount);
      stats.mountedFrom = entry ? entry->getString("MountedFrom").value_or(
                                      entry->getString("DeviceEntry").value_or(""))
                                : "";
      stats.typeName = entry ? entry->getString("FileSystemType").value_or("hfs") : "hfs";
      return true;
    }
  }

  const LinuxMount* best = nullptr;
  const auto mounts = linuxMounts();
  // The longest mount point wins, and ">=" lets the later of two equal ones win: with "/", "/data"
  // and "/data" again, a file in /data gets the third, which is mounted on top.
  for (const auto& m : mounts)
    if (isAtOrBelow(real, m.mountPoint) && (!best || m.mountPoint.size() >= best->mountPoint.size()))
      best = &m;
  if (!best) {
    errno = EIO;
    return false;
  }
  stats.mountedOn = best->mountPoint;
  stats.mountedFrom = best->source;
  stats.typeName = macTypeName(best->type);
  // A sandbox root is the startup volume of its own machine.
  if (underRoot && !isAtOrBelow(best->mountPoint, root)) stats.mountedOn = root;
  if (underRoot) {
    // Here the entry for "/", which recordedMountOf() leaves out, can still replace the source and
    // type that the kernel gave.
    if (auto entry = facts.getDict(macPathOf(stats.mountedOn))) {
      if (auto v = entry->getString("MountedFrom")) stats.mountedFrom = *v;
      if (auto v = entry->getString("FileSystemType")) stats.typeName = *v;
    }
  }
  return true;
}

VolumeFacts volumeFactsAt(const std::string& mountPoint) {
  std::string mac = macPathOf(mountPoint);
  // A mount point outside the system root has no place in the sandbox machine and is looked up
  // under its own path.
  if (!isAtOrBelow(mountPoint, systemRoot())) mac = mountPoint;
  return factsFrom(loadFacts(), mac);
}

bool volumeFactsOfPath(const std::string& path, VolumeFacts& facts) {
  FileSystemStats stats;
  if (!fileSystemStats(path, stats)) return false;
  facts = volumeFactsAt(stats.mountedOn);
  return true;
}

std::vector<MountedVolume> mountedVolumes() {
  const std::string root = systemRoot();
  const Plist facts = loadFacts();
  std::vector<MountedVolume> volumes;
  // The startup volume comes first whether or not the root is a mount of its own, which is why the
  // loop below leaves the root out.
  volumes.push_back({root, factsFrom(facts, "/")});
  for (const auto& m : linuxMounts())
    if (m.mountPoint != root && isAtOrBelow(m.mountPoint, root))
      volumes.push_back({m.mountPoint, factsFrom(facts, macPathOf(m.mountPoint))});
  for (const auto& key : factKeys(facts))
    if (key != "/") volumes.push_back({sysPath(key), factsFrom(facts, key)});
  return volumes;
}

namespace {

bool recordFacts(const std::string& mac, const VolumeFacts& volume, const std::string& typeName) {
  // Taken before loading: two writers that loaded the same state would otherwise each save it, and
  // the later save would lose the other's entry.
  FactsLock lock;
  if (!lock.held()) return false;
  Plist facts = loadFacts();
  // The entry starts empty and takes nothing over from an earlier one. MountedFrom is not written,
  // so fileSystemStats() reports DeviceEntry as the source of a volume recorded here.
  Plist entry;
  entry.setString("VolumeName", volume.name);
  entry.setBool("CaseSensitive", volume.caseSensitive);
  entry.setBool("SolidState", volume.solidState);
  entry.setBool("Removable", volume.removable);
  entry.setString("FileSystemType", typeName);
  // Empty texts are left out; factsFrom() then gives back the same empty default.
  if (!volume.imagePath.empty()) entry.setString("ImagePath", volume.imagePath);
  if (!volume.deviceEntry.empty()) entry.setString("DeviceEntry", volume.deviceEntry);
  facts.setDict(mac, entry);
  return facts.save(factsFile());
}

}  // namespace

bool recordVolume(const std::string& mountPoint, const VolumeFacts& volume,
                  const std::string& typeName) {
  if (!isAtOrBelow(mountPoint, systemRoot())) return false;
  const std::string mac = macPathOf(mountPoint);
  // The startup volume cannot be recorded by its mount point; recordStartupVolume() is the way to
  // write "/".
  if (mac == "/" || mac.empty()) return false;
  return recordFacts(mac, volume, typeName);
}

bool recordStartupVolume(const VolumeFacts& volume) { return recordFacts("/", volume, "hfs"); }

bool forgetVolume(const std::string& mountPoint) {
  const std::string mac = macPathOf(mountPoint);
  FactsLock lock;
  if (!lock.held()) return false;
  Plist facts = loadFacts();
  // Nothing is saved when there is no entry to remove, and the startup volume's entry cannot be
  // removed here.
  if (mac == "/" || !facts.has(mac)) return false;
  facts.remove(mac);
  return facts.save(factsFile());
}

}  // namespace lumora::platform
