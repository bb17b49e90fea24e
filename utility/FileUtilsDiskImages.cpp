// Disk images, library versions, bundles, volumes and the file browser.
#include <fcntl.h>
#include <plist/plist.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/plist/Plist.h"
#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "platform/system/SystemFacts.h"
#include "platform/task/Task.h"
#include "platform/volumes/Volumes.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/OSUtils.h"
#include "utility/ProcessUtils.h"

namespace KIVAUtils {
namespace {

namespace lp = lumora::platform;
namespace fs = std::filesystem;

constexpr const char* kComponent = "FileUtils";
constexpr const char* kHdiutil = "/usr/bin/hdiutil";
constexpr const char* kDiskutil = "/usr/sbin/diskutil";
// Compared with words read by host32, so only an image stored in the host's own byte order
// matches.
constexpr uint32_t kMachO64 = 0xFEEDFACF;
constexpr uint32_t kFatMagic = 0xCAFEBABE;
// The universal magic as a little-endian host reads it: the file holds the bytes CA FE BA BE,
// which host32 turns into 0xBEBAFECA there and into kFatMagic on a big-endian host.
constexpr uint32_t kFatCigam = 0xBEBAFECA;
constexpr uint32_t kSegment64 = 0x19;
constexpr size_t kTrailerSize = 512;
// The largest trailer property list read; real ones are far smaller.
constexpr uint64_t kMaxEmbeddedData = 64ull << 20;
// The largest "__info_plist" section parsed.
constexpr uint64_t kMaxInfoPlist = 1ull << 20;

#define FLOG(logger, level, ...) UtilLog(logger, level, kComponent, __VA_ARGS__)

// hdiutil info -plist, parsed; nullopt when the tool failed or said nothing.
std::optional<lp::Plist> hdiutilInfo(lp::Task::Output output, bool& toolFailed) {
  std::string text;
  int status = -1;
  // toolFailed covers a tool that could not be run or that exited with anything but 0. Empty or
  // unparsable output also gives nullopt but leaves toolFailed false, so MountDmgAtPath can tell
  // the two cases apart and log only the first.
  toolFailed = !lp::Task::run(lp::sysPath(kHdiutil), {"info", "-plist"}, output, text, status) ||
               status != 0;
  if (toolFailed || text.empty()) return std::nullopt;
  auto parsed = lp::Plist::parse(text);
  if (!parsed || !parsed->isDict()) return std::nullopt;
  return parsed;
}

// The dictionaries of the array under `key`; false when it is no array.
bool dictArray(plist_t dict, const char* key, std::vector<plist_t>& out) {
  // A null dict is accepted and counts as having no array. The nodes put into `out` still belong
  // to the parsed tree, so the caller's Plist must outlive the vector, and none of them may be
  // freed.
  plist_t array = dict ? plist_dict_get_item(dict, key) : nullptr;
  if (!array || plist_get_node_type(array) != PLIST_ARRAY) return false;
  for (uint32_t i = 0; i < plist_array_get_size(array); ++i) {
    plist_t item = plist_array_get_item(array, i);
    if (item && plist_get_node_type(item) == PLIST_DICT) out.push_back(item);
  }
  return true;
}

// A missing key and a value of another type both give nullopt, while an empty string present in
// the dictionary gives an empty text. Callers rely on that difference.
std::optional<std::string> stringItem(plist_t dict, const char* key) {
  plist_t item = plist_dict_get_item(dict, key);
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  char* value = nullptr;
  // libplist hands back a newly allocated copy, so it has to be released with free once its text
  // is in `out`.
  plist_get_string_val(item, &value);
  std::string out = value ? value : "";
  free(value);
  return out;
}

// Both sides of a path comparison go through this, so two spellings that the conversion brings to
// the same text compare equal. Its result is not looked at: the path is used as the call left it.
std::string standardised(std::string path) {
  FileUtils::ConvertPathToOSPath(path);
  return path;
}

// Trailing slashes go first, so "/Volumes/Kit/Setup.app/" gives "Setup.app" and not an empty name.
// The loop stops at one character, which makes "/" give an empty text.
std::string lastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A plain byte comparison that knows nothing of path parts: "/Volumes/Kit" is a prefix of
// "/Volumes/Kit 2". End the prefix with "/" where a whole folder name has to match.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The running program's bundle, or the folder of a bare executable.
std::string mainBundlePath() {
  const std::string exe = lp::processes::selfExecutablePath();
  const std::string bundle = lp::processes::bundleOfExecutable(exe);
  if (!bundle.empty()) return bundle;
  return fs::path(exe).parent_path().string();
}

bool sameContents(const fs::path& a, const fs::path& b);

bool sameFileBytes(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  char ba[65536], bb[65536];
  // The last, short read sets both eof and fail and so ends the loop after its bytes were
  // compared. Files of exactly 65536 bytes need a second round, in which both reads deliver 0
  // bytes.
  while (fa && fb) {
    fa.read(ba, sizeof ba);
    fb.read(bb, sizeof bb);
    if (fa.gcount() != fb.gcount() || std::memcmp(ba, bb, static_cast<size_t>(fa.gcount())) != 0)
      return false;
  }
  // The loop also ends on a read error; only two streams that both reached their end count as
  // equal.
  return fa.eof() && fb.eof();
}

// The file manager's contents comparison: same kind, same bytes, same link
// targets, folders with the same names holding the same contents.
bool sameContents(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // The status of a link itself is taken, not that of its target, so a link never equals the file
  // it names and a linked folder is not walked into. A path that does not exist matches nothing,
  // not even another missing one.
  const auto sa = fs::symlink_status(a, ec);
  if (ec) return false;
  const auto sb = fs::symlink_status(b, ec);
  if (ec || sa.type() != sb.type()) return false;
  if (fs::is_symlink(sa)) return fs::read_symlink(a, ec) == fs::read_symlink(b, ec) && !ec;
  // The sizes are compared before any content, so files of different length are told apart without
  // being read.
  if (fs::is_regular_file(sa))
    return fs::file_size(a, ec) == fs::file_size(b, ec) && !ec && sameFileBytes(a, b);
  if (!fs::is_directory(sa)) return false;
  std::vector<std::string> na, nb;
  // `ec` catches only a failure to open the folder. Advancing the iterator in this loop can throw
  // instead, so a caller has to be ready for a filesystem exception, as GetSelfDmgPath is with its
  // try block.
  for (const auto& e : fs::directory_iterator(a, ec)) na.push_back(e.path().filename().string());
  if (ec) return false;
  for (const auto& e : fs::directory_iterator(b, ec)) nb.push_back(e.path().filename().string());
  if (ec) return false;
  // Directory iteration has no fixed order. Once sorted, the two lists can be compared directly,
  // and equal lists mean that each name below exists on both sides.
  std::sort(na.begin(), na.end());
  std::sort(nb.begin(), nb.end());
  if (na != nb) return false;
  for (const auto& n : na)
    if (!sameContents(a / n, b / n)) return false;
  return true;
}

// A read-only private mapping of a whole file.
class MappedFile {
 public:
  // false with the step that failed in `failedStep` (0 open, 1 status, 2 map).
  bool open(const std::string& path, int& failedStep) {
    // Meant to be called once per object: a second call would overwrite the descriptor and mapping
    // that the destructor has to release. After a failed step the descriptor may stay open until
    // the destructor closes it.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      failedStep = 0;
      return false;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      failedStep = 1;
      return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    // mmap refuses a length of 0, so an empty file is reported as a failed map (step 2) without
    // making the call.
    void* data = size_ ? ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0) : MAP_FAILED;
    if (data == MAP_FAILED) {
      failedStep = 2;
      return false;
    }
    data_ = static_cast<const unsigned char*>(data);
    return true;
  }
  ~MappedFile() {
    if (data_) ::munmap(const_cast<unsigned char*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }
  // Written with a subtraction because offset + length could wrap around. With a size of 100, an
  // offset of 90 and a length of 2^64 - 1 the sum would wrap to 89 and pass; here the length is
  // compared with 10 and refused.
  bool has(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // Copies the bytes because `at` need not be aligned for a 32-bit load. Neither this nor the
  // other readers check the range, so call has() for it first.
  uint32_t host32(uint64_t at) const {
    uint32_t v;
    std::memcpy(&v, data_ + at, 4);
    return v;
  }
  uint64_t host64(uint64_t at) const {
    uint64_t v;
    std::memcpy(&v, data_ + at, 8);
    return v;
  }
  // Puts the value together byte by byte, which gives the same result on every host. The universal
  // header needs this, since its fields are big-endian.
  uint32_t big32(uint64_t at) const {
    const unsigned char* p = data_ + at;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  }

 private:
  int fd_ = -1;
  const unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

bool openMapped(MappedFile& file, const std::string& path, void* logger) {
  // The failure is logged here, with the text that fits the failed step, so callers only have to
  // return false.
  int step = 0;
  if (file.open(path, step)) return true;
  if (step == 0)
    FLOG(logger, 50, "Error Failed open the dylib %s while getting its version", path.c_str());
  else if (step == 1)
    FLOG(logger, 50, "Error Failed to fstat file '%s' while getting its version", path.c_str());
  else
    FLOG(logger, 50, "Error Failed map the dylib %s while getting its version", path.c_str());
  return false;
}

// CFBundleVersion of a property list's bytes into `version`.
bool versionFromInfoPlist(const unsigned char* bytes, uint64_t size,
                          StringUtils::PackageVersion& version) {
  // The size comes from the file being examined, so it is limited before that many bytes are
  // copied. The caller must already have checked that the range lies inside the mapping.
  if (size == 0 || size > kMaxInfoPlist) return false;
  // The mapped bytes are not a terminated string, so they are copied by length. Zero bytes at the
  // end are then cut off so that the parser sees only the document.
  std::string text(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  while (!text.empty() && text.back() == '\0') text.pop_back();
  auto plist = lp::Plist::parse(text);
  if (!plist || !plist->isDict()) return false;
  auto value = plist->getString("CFBundleVersion");
  if (!value) return false;
  return StringUtils::GetPackageVersionFromPackageVersionString(*value, version);
}

// Walks the load commands of the 64-bit Mach-O image at `base`; every offset
// is checked against the file before it is read.
bool machOVersion(const MappedFile& file, uint64_t base, bool verbose,
                  StringUtils::PackageVersion& version, void* logger) {
  // The 64-bit header takes 32 bytes, with the number of load commands at 16 and the first command
  // right behind it. `base` is 0 for a single image and the start of the slice in a universal
  // file.
  if (!file.has(base, 32) || file.host32(base) != kMachO64) return false;
  const uint32_t ncmds = file.host32(base + 16);
  uint64_t at = base + 32;
  for (uint32_t i = 0; i < ncmds && file.has(at, 8); ++i) {
    const uint32_t cmd = file.host32(at);
    const uint32_t cmdsize = file.host32(at + 4);
    if (verbose) FLOG(logger, 30, "Type of load command 0x%x", cmd);
    // A command includes its own 8 bytes of type and size. Without the lower limit a size of 0
    // would leave `at` in place and repeat the same command up to ncmds times; the range check
    // covers every read inside the command below.
    if (cmdsize < 8 || !file.has(at, cmdsize)) return false;
    // A segment command has 72 fixed bytes before its section records. A shorter one could not
    // hold the section count at 64.
    if (cmd == kSegment64 && cmdsize >= 72) {
      // Mach-O names fill up to 16 bytes and need no terminator, so the 17th byte guarantees one
      // for strcmp. The same holds for sectname.
      char segname[17] = {0};
      std::memcpy(segname, file.data() + at + 8, 16);
      const uint32_t nsects = file.host32(at + 64);
      if (verbose)
        FLOG(logger, 30, "Segment loaded: %s and it contains sections: %d", segname,
             static_cast<int>(nsects));
      if (std::strcmp(segname, "__TEXT") == 0 && nsects > 0) {
        for (uint32_t s = 0; s < nsects; ++s) {
          // Section records are 80 bytes each and follow the fixed part. With two sections cmdsize
          // is 72 + 160 = 232; a claimed third record would start at 232 and end at 312, so the
          // next line stops there, whatever nsects says.
          const uint64_t sect = at + 72 + 80ull * s;
          if (sect + 80 > at + cmdsize) break;
          char sectname[17] = {0};
          std::memcpy(sectname, file.data() + sect, 16);
          if (std::strcmp(sectname, "__info_plist") != 0) continue;
          const uint64_t size = file.host64(sect + 40);
          // Section offsets count from the start of the image, not of the file. In a slice that
          // begins at 16384, a section at 4096 is found at 20480. The size is read as 64 bits, the
          // offset as 32.
          const uint64_t offset = base + file.host32(sect + 48);
          if (!file.has(offset, size)) return false;
          // The first matching section settles the result: if its property list cannot be used, no
          // later section or command is tried.
          return versionFromInfoPlist(file.data() + offset, size, version);
        }
      }
    }
    at += cmdsize;
  }
  return false;
}

// Our own libraries are ELF files that carry their Info.plist in a section
// named "__info_plist".
bool elfVersion(const MappedFile& file, StringUtils::PackageVersion& version) {
  const unsigned char* d = file.data();
  if (!file.has(0, 64) || std::memcmp(d, "\x7f" "ELF", 4) != 0 || d[4] != 2 || d[5] != 1)
    return false;  // 64-bit little-endian only
  // The header fields used here are the file offset of the section table, then the size of one
  // record, the number of records and the index of the section that holds the names.
  const uint64_t shoff = file.host64(0x28);
  uint16_t shentsize, shnum, shstrndx;
  std::memcpy(&shentsize, d + 0x3a, 2);
  std::memcpy(&shnum, d + 0x3c, 2);
  std::memcpy(&shstrndx, d + 0x3e, 2);
  // A record under 64 bytes could not hold the fields read below. The index test also refuses a
  // table with no records, and the product is formed in 64 bits so that it cannot overflow before
  // has() checks it.
  if (shentsize < 64 || shstrndx >= shnum || !file.has(shoff, uint64_t{shentsize} * shnum))
    return false;
  const uint64_t strHeader = shoff + uint64_t{shentsize} * shstrndx;
  const uint64_t strOffset = file.host64(strHeader + 0x18);
  const uint64_t strSize = file.host64(strHeader + 0x20);
  if (!file.has(strOffset, strSize)) return false;
  static const char kName[] = "__info_plist";
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint64_t h = shoff + uint64_t{shentsize} * i;
    const uint32_t name = file.host32(h);
    // sizeof kName is 13 and includes the terminating zero, so "__info_plist2" does not match. The
    // first two tests keep the comparison inside the name table, and name >= strSize has to come
    // first or the subtraction would wrap.
    if (name >= strSize || strSize - name < sizeof kName ||
        std::memcmp(d + strOffset + name, kName, sizeof kName) != 0)
      continue;
    const uint64_t offset = file.host64(h + 0x18);
    const uint64_t size = file.host64(h + 0x20);
    if (!file.has(offset, size)) return false;
    return versionFromInfoPlist(d + offset, size, version);
  }
  return false;
}

}  // namespace

// Attaches the image at mountPoint; if that fails, looks through the tool's list for the same
// image already mounted elsewhere. A false result leaves mountedPath empty, and mountedNow has a
// meaning only when the result is true.
bool FileUtils::MountDmgAtPath(const std::string& dmgPath, const std::string& mountPoint,
                               std::string& mountedPath, bool, bool& mountedNow, void* logger) {
  unsigned long error = 0, status = 1;
  const bool ran = ProcessUtils::LaunchProcess(
      lp::sysPath(kHdiutil),
      {"attach", dmgPath, "-noverify", "-noautoopen", "-nobrowse", "-noautofsck", "-readonly",
       "-quiet", "-mountpoint", mountPoint},
      error, true, status);
  // Starting the tool is not enough, it must also exit with 0. `status` begins as 1, so a value
  // that was never filled in counts as a failure.
  if (ran && status == 0) {
    mountedPath = mountPoint;
    mountedNow = true;
    return true;
  }
  FLOG(logger, 50, "NOTE Failed to mount the package dmg. checking if already mounted...");
  mountedPath.clear();
  bool toolFailed = false;
  auto info = hdiutilInfo(lp::Task::Output::kStandardOutput, toolFailed);
  if (toolFailed) {
    FLOG(logger, 50, "Error Failed to find the already mounted location ....");
    return false;
  }
  std::vector<plist_t> images;
  if (!info || !dictArray(info->raw(), "images", images)) return false;
  const std::string wanted = standardised(dmgPath);
  for (plist_t image : images) {
    auto path = stringItem(image, "image-path");
    if (!path || standardised(*path) != wanted) continue;
    std::vector<plist_t> entities;
    if (!dictArray(image, "system-entities", entities)) return false;
    // One image can have several entities, and those without a mount point, such as an entry for
    // the whole disk, are passed over. The first one that has a mount point supplies the path.
    for (plist_t entity : entities)
      if (auto mount = stringItem(entity, "mount-point")) {
        mountedPath = *mount;
        mountedNow = false;
        break;
      }
    break;
  }
  return !mountedPath.empty();
}

bool FileUtils::UnmountDmgAtPath(const std::string& path, void* logger) {
  // As in MountDmgAtPath, the starting value of 1 keeps an unset status from passing as success.
  unsigned long error = 0, status = 1;
  if (ProcessUtils::LaunchProcess(lp::sysPath(kHdiutil), {"detach", path, "-quiet"}, error, true,
                                  status) &&
      status == 0)
    return true;
  FLOG(logger, 50, "Error Failed to unmount");
  return false;
}

bool FileUtils::GetDmgPathFromMountPath(const std::string& mountPath, std::string& dmgPath) {
  if (mountPath.empty()) return false;
  FLOG(nullptr, 30, "DMGMount path is %s ", mountPath.c_str());
  bool toolFailed = false;
  auto info = hdiutilInfo(lp::Task::Output::kOutputAndError, toolFailed);
  std::vector<plist_t> images;
  if (!info || !dictArray(info->raw(), "images", images)) return false;
  for (plist_t image : images) {
    std::vector<plist_t> entities;
    // The result is ignored on purpose of the search: an image without entities leaves the list
    // empty and the next image is tried.
    dictArray(image, "system-entities", entities);
    for (plist_t entity : entities) {
      // A missing key gives nullopt, which never equals a text, so entities that lack one of the
      // two keys can still match by the other.
      if (stringItem(entity, "mount-point") == mountPath ||
          stringItem(entity, "dev-entry") == mountPath) {
        // True means that the mount was matched. If the image's entry has no path, dmgPath comes
        // back empty, so callers that need the path must test for that.
        dmgPath = stringItem(image, "image-path").value_or("");
        return true;
      }
    }
  }
  return false;
}

bool FileUtils::GetSelfDmgPath(const std::string& sourcePath, std::string& dmgPath,
                               std::string& mountPath) {
  // The contents comparison can throw while it walks folders. Any standard exception ends up at
  // the common exit below, as false with an empty dmgPath.
  try {
    const std::string bundle = mainBundlePath();
    std::string appPath = bundle;
    FLOG(nullptr, 30, "getSelfDmgPath sourcePathValue: %s appPath: %s ", sourcePath.c_str(),
         appPath.c_str());
    // With a source folder given, the program is looked for there under its own bundle name:
    // "/Volumes/Kit" and a bundle "/Applications/Setup.app" give "/Volumes/Kit/Setup.app".
    if (!sourcePath.empty()) appPath = JoinedPath(sourcePath, {lastComponent(bundle)});
    OSUtils::OSVersion os;
    OSUtils::GetCurrentOSVersion(os);
    // Chooses how a volume is recognised. 10.11 is old and goes by path; 10.12 and 11.0 are not,
    // and there a volume matches when an item of the same name at its top has the same contents as
    // the app.
    const bool old = os.major < 10 || (os.major == 10 && os.minor < 12);
    if (old && !startsWith(appPath, lp::sysPath("/Volumes"))) {
      dmgPath.clear();
      return false;
    }
    const std::string volumes = lp::sysPath("/Volumes/");
    for (const auto& volume : lp::mountedVolumes()) {
      std::string candidate = volume.mountPoint;
      // The closing slash makes the prefix tests respect folder names: "/Volumes/Kit/" does not
      // match an app below "/Volumes/Kit 2".
      if (candidate.empty() || candidate.back() != '/') candidate += '/';
      if (!startsWith(candidate, volumes)) continue;
      const bool holds = old ? startsWith(appPath, candidate)
                             : sameContents(appPath, candidate + lastComponent(appPath));
      if (!holds) continue;
      // The first volume that holds the app decides. If it is not removable, or the tool lists no
      // image for it, the search ends with false. mountPath may have been set by then, so use it
      // only after a true result.
      if (volume.facts.removable) {
        mountPath = volume.mountPoint;
        if (GetDmgPathFromMountPath(mountPath, dmgPath)) return true;
      }
      dmgPath.clear();
      return false;
    }
  } catch (const std::exception&) {
  }
  dmgPath.clear();
  return false;
}

bool FileUtils::GetMountPathForTranslocatedApp(const std::string&, std::string&) { return false; }

bool FileUtils::GetEmbeddedDataFromDMG(const std::string& dmgPath, std::string& data) {
  FLOG(nullptr, 30, "Mounted DMG path : %s", dmgPath.c_str());
  FILE* file = fopen(dmgPath.c_str(), "rb");
  if (!file) {
    FLOG(nullptr, 50, "Unable to read DMG file from path: %s", dmgPath.c_str());
    return false;
  }
  bool ok = false;
  unsigned char trailer[kTrailerSize];
  struct stat st {};
  // The order matters: the size test comes before the seek, whose target would be negative for a
  // file shorter than the trailer. `data` is left as it was on every failure.
  if (fstat(fileno(file), &st) == 0 && st.st_size >= static_cast<off_t>(kTrailerSize) &&
      fseeko(file, st.st_size - static_cast<off_t>(kTrailerSize), SEEK_SET) == 0 &&
      fread(trailer, 1, kTrailerSize, file) == kTrailerSize) {
    // The trailer's numbers are big-endian; shifting in one byte at a time reads them correctly on
    // any host.
    auto be64 = [&](size_t at) {
      uint64_t v = 0;
      for (size_t i = 0; i < 8; ++i) v = (v << 8) | trailer[at + i];
      return v;
    };
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    const uint64_t offset = be64(0xD8);
    uint64_t length = be64(0xE0);
    // Only what the file holds is read, and never more than a sane amount.
    if (offset < size) {
      // A length that runs past the end is cut, not refused: in a file of 1000 bytes, offset 900
      // and length 300 give 100 bytes. The subtraction cannot wrap because offset < size was
      // tested first.
      if (length > size - offset) length = size - offset;
      if (length <= kMaxEmbeddedData && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0) {
        std::string bytes(static_cast<size_t>(length), '\0');
        // Shrinks the buffer to what was really read. The text then ends at its first zero byte,
        // or keeps its full length when it has none.
        bytes.resize(fread(bytes.data(), 1, bytes.size(), file));
        data = bytes.substr(0, bytes.find('\0'));
        ok = true;
      }
    }
  }
  if (!ok) FLOG(nullptr, 50, "The trailer of %s does not point at data inside it", dmgPath.c_str());
  fclose(file);
  return ok;
}

bool FileUtils::GetDynamicLibraryVersion(const std::string& path,
                                         StringUtils::PackageVersion& version, void* logger) {
  bool ok = false;
  {
    // The inner block ends this mapping before GetUniversalDynamicLibraryVersion opens and maps
    // the same file again.
    MappedFile file;
    if (!openMapped(file, path, logger)) return false;
    // A file under 4 bytes gets the magic 0. It then goes to elfVersion, which refuses it for
    // being shorter than an ELF header.
    const uint32_t magic = file.has(0, 4) ? file.host32(0) : 0;
    if (magic == kFatMagic || magic == kFatCigam) {
      FLOG(logger, 30,
           "Dynamic library is universal so calling the GetUniversalDynamicLibraryVersion method");
    } else {
      ok = magic == kMachO64 ? machOVersion(file, 0, false, version, logger)
                             : elfVersion(file, version);
      if (ok)
        FLOG(logger, 30, "Version for the dylib %s successfully obtained", path.c_str());
      else
        FLOG(logger, 50, "Error Failed to get the dylib %s  version", path.c_str());
      return ok;
    }
  }
  return GetUniversalDynamicLibraryVersion(path, version, logger);
}

bool FileUtils::GetUniversalDynamicLibraryVersion(const std::string& path,
                                                  StringUtils::PackageVersion& version,
                                                  void* logger) {
  MappedFile file;
  if (!openMapped(file, path, logger)) return false;
  bool ok = false;
  // The universal header and the first architecture record, big-endian.
  if (file.has(0, 8 + 20) && file.big32(4) >= 1) {
    // The header takes 8 bytes, and the slice's file offset lies 8 bytes into the first record, so
    // it is read at 16. The bytes 00 00 40 00 there mean a slice at 16384. Only this first
    // architecture is examined.
    const uint64_t offset = file.big32(8 + 8);
    if (file.has(offset, 4)) {
      const uint32_t magic = file.host32(offset);
      if (magic != kMachO64)
        FLOG(logger, 50, "magic value of dylib not matched %x", magic);
      else
        ok = machOVersion(file, offset, true, version, logger);
    }
  }
  if (ok)
    FLOG(logger, 30, "Version for the dylib %s successfully obtained", path.c_str());
  else
    FLOG(logger, 50, "Error Failed to get the dylib %s  version", path.c_str());
  return ok;
}

bool FileUtils::GetBundleExecutablePath(const std::string& bundlePath,
                                        std::string& executablePath) {
  struct stat st {};
  if (bundlePath.empty() || ::stat(bundlePath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return false;
  // Cleared only after the folder test, so a false result leaves the caller's text alone. From
  // here on the result is true, and an empty path says that no usable executable was found.
  executablePath.clear();
  auto info = lp::Plist::load(bundlePath + "/Contents/Info.plist");
  if (!info || !info->isDict()) return true;
  const auto name = info->getString("CFBundleExecutable");
  if (!name || name->empty()) return true;
  const std::string exe = bundlePath + "/Contents/MacOS/" + *name;
  // stat follows links, so a link to a regular file is accepted, while a folder of that name is
  // not.
  if (::stat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode)) executablePath = exe;
  return true;
}

bool FileUtils::getApplicationVersion(const std::string& appPath, std::string& version) {
  std::string plistPath = appPath;
  if (!AppendPath(plistPath, "/Contents/Info.plist")) return false;
  auto info = lp::Plist::load(plistPath);
  if (!info || !info->isDict()) return false;
  auto value = info->getString("CFBundleShortVersionString");
  // `version` is assigned only once the value is known to exist, so it keeps its old text on every
  // failure.
  if (!value) return false;
  version = *value;
  return true;
}

bool FileUtils::GetVolumeNameOfPath(const std::string& path, std::string& name, void*) {
  // Only an absolute path has a mount point.
  if (path.empty() || path[0] != '/') return false;
  lp::VolumeFacts facts;
  if (!lp::volumeFactsOfPath(path, facts)) return false;
  name = facts.name;
  return true;
}

bool FileUtils::isPathANetworkDrive(const std::string& path) {
  lp::FileSystemStats stats;
  if (path.empty() || !lp::fileSystemStats(path, stats)) return false;
  // A remote source ("server:/export", "//host/share") or a network file
  // system type. Linux's pseudo file systems (tmpfs, overlay, proc) name no
  // device either, but they are local.
  const std::string& from = stats.mountedFrom;
  // "server:/export" counts as remote, but a source that begins with a single "/" is local even if
  // ":/" appears later in it. from[0] is reached only after a match, so `from` is not empty there.
  if (from.compare(0, 2, "//") == 0 || (from.find(":/") != std::string::npos && from[0] != '/'))
    return true;
  static const char* const kNetworkTypes[] = {"afpfs", "smbfs", "nfs",  "nfs4",      "cifs",
                                              "smb3",  "webdav", "ceph", "glusterfs", "fuse.sshfs"};
  // Catches mounts whose source has neither form, such as an sshfs source "host:" with no path
  // behind it. Type names must match exactly.
  for (const char* type : kNetworkTypes)
    if (stats.typeName == type) return true;
  return false;
}

bool FileUtils::IsDriveSSD(std::string& path, bool& isSolidState) {
  std::string text;
  int status = 0;
  if (!lp::Task::run(lp::sysPath(kDiskutil), {"info", path}, lp::Task::Output::kStandardOutput,
                     text, status))
    return false;
  // Set before the search, so output without a "Solid State:" line gives true with isSolidState
  // false.
  isSolidState = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a newline; it then ends at the end of the text, and start = end + 1
    // lets the loop finish.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t label = line.find("Solid State:");
    if (label != std::string::npos) {
      // 12 is the length of "Solid State:". From "   Solid State:   Yes" this leaves "   Yes", and
      // the next line strips the blanks; a value of blanks only becomes empty and counts as no.
      std::string value = line.substr(label + 12);
      value.erase(0, value.find_first_not_of(" \t"));
      isSolidState = value.find("Yes") != std::string::npos;
      break;
    }
    start = end + 1;
  }
  return true;
}

bool FileUtils::LocateFile(const std::string& path, void* logger) {
  // stat follows links, so a link whose target is gone is reported as not present.
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    FLOG(logger, 40, "LocateFile : File to locate not present at location '%s'", path.c_str());
    return false;
  }
  // The result says that the file exists, not that a file manager showed it.
  lp::revealInFileBrowser(path);
  return true;
}

bool FileUtils::OpenDirectoryAtPath(const std::string& path, void* logger) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    FLOG(logger, 40, "Directory to open not present at location '%s'", path.c_str());
    return false;
  }
  return true;
}

}  // namespace KIVAUtils
