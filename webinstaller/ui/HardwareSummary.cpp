/*
 * Builds a JSON summary of the machine, returns it as text and stores a copy as
 * hardwareConfig.json in the Lumora/ZQZ folder under the user's logs. FetchHardwareSummary first
 * looks for a marker file there; if it is accepted, its content is returned in place of a
 * measurement. Otherwise the operating system section is built, measure adds the remaining ones,
 * and the text is written through a temporary file. Files and folders are opened relative to
 * already opened folder descriptors, so a path swapped in the meantime does not redirect them.
 * Failing to store the copy does not fail the call.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json/json.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <random>

#include "utility-services/installshared/VXSharedUtils.h"
#include "platform/fileio/FileIO.h"
#include "platform/folders/FolderWalk.h"
#include "platform/users/Users.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/LogLevel.h"
#include "utility/OSUtils.h"
#include "webinstaller/ui/HardwareUtils.h"
#include "webinstaller/ui/JsonText.h"

namespace lp = lumora::platform;

namespace KIVAUtils {
namespace HardwareUtils {
namespace {

constexpr const char* kComponent = "HardwareUtils";
// When this file exists and passes the checks, its content is returned unchanged: nothing is
// measured and the summary file is not written.
constexpr const char* kMarkerName = "HWCheckMarker.trace";
constexpr const char* kSummaryName = "hardwareConfig.json";

// Closes a descriptor at scope end.
struct Descriptor {
  // A value of -1 means that nothing is held, so the result of a failed open can be wrapped
  // directly and tested afterwards.
  int fd = -1;
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// The folder's descriptor, `base` and each of `names` below it opened
// without following a link the user put there (the Logs folder lies in the
// user's home); -1 when one is missing or a link.
int openFolderBelow(const std::string& base, const std::vector<std::string>& names) {
  // release hands the descriptor over, so from here on this function must close it.
  int fd = lp::folders::openFolder(base).release();
  for (const std::string& name : names) {
    if (fd < 0) return -1;
    // O_NOFOLLOW concerns only the last component of a path. Opening one name at a time from its
    // parent applies the check to each folder below the base.
    const int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // The parent is closed whether or not the child opened. After a failure fd becomes -1, which
    // either ends the loop at its next turn or is returned as it is.
    close(fd);
    fd = next;
  }
  return fd;
}

std::string logsFolder() {
  std::string folder;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_LOGS, folder)) return std::string();
  return folder;
}

// The marker counts only as a regular file of the console user or root that
// nobody else may write: another local user must not choose the summary.
bool readTrustedMarker(int folder, std::string& content) {
  // O_NONBLOCK keeps the open from waiting if a named pipe lies under this name; the regular-file
  // test below then turns it away.
  const int fd = openat(folder, kMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  Descriptor marker(fd);
  struct stat st {};
  // The checks use the open descriptor and not the path, so they concern the same file that is
  // read afterwards. A mode of 0644 passes, while 0664 or 0666 is refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & (S_IWGRP | S_IWOTH))) return false;
  lp::users::ConsoleUser user;
  // Without a known console user only a file owned by root can be accepted.
  const bool consoleOwned = lp::users::consoleUser(user) && user.known && st.st_uid == user.uid;
  if (st.st_uid != 0 && !consoleOwned) return false;
  // Refuses an oversized file before reading. The limit is tested again in the loop because the
  // file can grow after fstat.
  if (st.st_size < 0 || static_cast<size_t>(st.st_size) > lp::fileio::kMaxDocumentBytes) return false;
  std::string text;
  char buffer[8192];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      // A signal can interrupt a read before any data arrives; this is no error and the read is
      // repeated.
      if (errno == EINTR) continue;
      return false;
    }
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > lp::fileio::kMaxDocumentBytes) return false;
  }
  // The output is set only after the whole file was read, so a failed read leaves the caller's
  // string as it was.
  content = text;
  return true;
}

// Gives a summary folder to the console user with mode 0755 at most, so only
// that user (and root) may place files in it.
void settleFolder(int fd, bool created) {
  lp::users::ConsoleUser user;
  if (lp::users::consoleUser(user) && user.known && fchown(fd, user.uid, user.gid) != 0) {
    // Not root: the folder stays the process's own.
  }
  struct stat st {};
  // A folder made in this run gets 0755. For an existing one the mask only takes permissions away:
  // 0777 becomes 0755, while 0700 stays 0700.
  if (fstat(fd, &st) == 0) fchmod(fd, created ? 0755 : (st.st_mode & 0755));
}

// Written atomically in the folder's descriptor: a fresh file (never a link's
// target), mode 0644, the console user's, renamed over the old one.
bool writeSummaryFile(int folder, const std::string& content) {
  std::random_device random;
  // The random suffix keeps two runs from using the same temporary name. Should the name exist
  // anyway, O_EXCL makes the open fail and nothing is overwritten.
  const std::string temporary = std::string(".") + kSummaryName + "." + std::to_string(random());
  // Created with 0600 so that other users cannot open the file while it is incomplete; the final
  // mode is set after the content is written.
  const int fd = openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  {
    // This scope closes the file before the rename, while ok lives outside it to carry the result
    // on.
    Descriptor file(fd);
    for (size_t done = 0; ok && done < content.size();) {
      const ssize_t wrote = write(fd, content.data() + done, content.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      // write may take only part of the data: if 4096 of 10000 bytes were written, the next turn
      // starts at 4096 with 5904 left. A result of 0 counts as failure, since repeating it could
      // loop forever.
      ok = wrote > 0;
      if (ok) done += static_cast<size_t>(wrote);
    }
    lp::users::ConsoleUser user;
    if (ok && lp::users::consoleUser(user) && user.known && fchown(fd, user.uid, user.gid) != 0) {
      // Not root: the file stays the process's own.
    }
    // The content is flushed before the rename, so the final name is not moved onto a file whose
    // data has yet to be handed to the disk.
    ok = ok && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
  }
  // The rename replaces the old summary in one step, so a reader sees either the old or the new
  // file. On any failure the temporary file is removed and the old summary stays.
  if (!ok || renameat(folder, temporary.c_str(), folder, kSummaryName) != 0) {
    unlinkat(folder, temporary.c_str(), 0);
    return false;
  }
  // Flushes the folder entry changed by the rename. The result is not checked because the new file
  // is already in place.
  fsync(folder);
  return true;
}

// Each query stands alone: one that fails is logged and its key is left out, while "type" is
// present in any case.
Json::Value operatingSystem(void* logger) {
  Json::Value os(Json::objectValue);
  os["type"] = "mac";
  OSUtils::OSVersion version;
  if (OSUtils::GetCurrentOSVersion(version)) {
    UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | fetched current OS version");
    std::string text;
    if (OSUtils::GetOSVersionStringFromOSVersion(version, text) && !text.empty())
      os["version"] = text;
    else
      UtilLog(logger, kiva::ERROR, kComponent,
              "In HardwareUtils::FetchHardwareSummary. GetOSVersionStringFromOSVersion API Failed");
    std::string name;
    if (OSUtils::GetCurrentOSName(version, name) && !name.empty())
      os["name"] = name;
    else
      UtilLog(logger, kiva::ERROR, kComponent,
              "In HardwareUtils::FetchHardwareSummary. GetCurrentOSName API Failed");
  } else {
    UtilLog(logger, kiva::ERROR, kComponent,
            "In HardwareUtils::FetchHardwareSummary. GetCurrentOSVersion API Failed");
  }
  OSUtils::OSBitness bitness;
  if (OSUtils::GetCurrentOSBitness(bitness)) {
    UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | fetched OS bitness");
    // The enum value is stored as its number in text form, unlike osArch below, which uses a name
    // from a table.
    os["architecture"] = std::to_string(static_cast<int>(bitness));
  } else {
    UtilLog(logger, kiva::ERROR, kComponent,
            "In HardwareUtils::FetchHardwareSummary. GetCurrentOSBitness API Failed");
  }
  OSUtils::OSArchitecture architecture;
  if (OSUtils::GetCurrentOSArchitecture(architecture)) {
    UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | fetched OS Architecture");
    // A value outside the table ends the measurement (out_of_range).
    os["osArch"] = OSArchitectureNames().at(architecture);
  } else {
    UtilLog(logger, kiva::ERROR, kComponent,
            "In HardwareUtils::FetchHardwareSummary. GetCurrentOSArchitecture API Failed");
  }
  return os;
}

// Needs both the free space and the name of the system volume. If either is missing, the whole
// "volumes" key is left out, since no entry could be marked primary.
void volumes(Json::Value& root, void* logger) {
  std::map<std::string, std::string> freeSpace;
  if (!GetFreeSpaceOnVolumes(freeSpace)) {
    UtilLog(logger, kiva::ERROR, kComponent, "In HardwareUtils::FetchHardwareSummary. GetFreeSpaceOnHD API Failed");
    return;
  }
  UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | fetched free space on HD");
  std::string systemDrive;
  if (!GetSystemDrive(systemDrive, logger)) {
    UtilLog(logger, kiva::ERROR, kComponent, "In HardwareUtils::FetchHardwareSummary. GetSystemDrive API Failed");
    return;
  }
  UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | fetched system drive");
  Json::Value list(Json::arrayValue);
  for (const auto& [name, space] : freeSpace) {
    Json::Value volume(Json::objectValue);
    // Flags are stored as the texts "true" and "false", in the same form as isPrimary in the
    // display records.
    volume["isPrimary"] = systemDrive.find(name) != std::string::npos ? "true" : "false";
    volume["name"] = name;
    volume["freeSpaceInGB"] = space;
    list.append(volume);
  }
  root["volumes"] = list;
}

void processor(Json::Value& root, void* logger) {
  std::map<std::string, std::string> details;
  // An empty result counts as a failure here, so a "processor" section has at least one detail
  // from this call.
  if (!HardwareUtils::CPUUtils::GetCPUDetails(details, logger) || details.empty()) {
    UtilLog(logger, kiva::ERROR, kComponent, "In HardwareUtils::FetchHardwareSummary. GetCPUDetails API Failed");
    return;
  }
  UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | fetched CPU details");
  Json::Value cpu(Json::objectValue);
  for (const auto& [key, value] : details) cpu[key] = value;
  std::vector<std::string> features;
  std::string vendor;
  // The instruction sets are an addition to the section: if they cannot be read, the details
  // gathered above are still stored. On Arm the call succeeds with both results empty, and neither
  // key is written.
  if (GetSIMDInstructions(getCachedOSArchitecture(), features, vendor)) {
    if (!features.empty()) {
      Json::Value list(Json::arrayValue);
      for (const std::string& feature : features) list.append(feature);
      cpu["instructionSet"] = list;
    } else {
      UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | Instruction set list is empty");
    }
    if (!vendor.empty()) cpu["vendorName"] = vendor;
    UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | fetched HW SIMD details");
  } else {
    UtilLog(logger, kiva::ERROR, kComponent, "In HardwareUtils::FetchHardwareSummary.  HW SIMD details API Failed");
  }
  root["processor"] = cpu;
}

void graphics(Json::Value& root, void* logger) {
  std::vector<DisplayRecord> displays;
  std::string openGLVersion;
  // On failure the section is left out entirely, including the OpenGL version that GetGPUDetails
  // may already have set.
  if (!GetGPUDetails(displays, openGLVersion, logger)) {
    UtilLog(logger, kiva::ERROR, kComponent, "In HardwareUtils::FetchHardwareSummary. GetGPUDetails API Failed");
    return;
  }
  UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | fetched GPU details");
  if (!openGLVersion.empty()) root["openGLVersion"] = openGLVersion;
  // The OpenGL version above is kept even when there are no displays to list.
  if (displays.empty()) return;
  Json::Value list(Json::arrayValue);
  for (const DisplayRecord& record : displays) {
    Json::Value display(Json::objectValue);
    for (const auto& [key, value] : record) display[key] = value;
    list.append(display);
  }
  root["displays"] = list;
}

// Adds its sections to root one after another. If one throws, those already stored remain, and the
// caller still writes them out.
void measure(Json::Value& root, void* logger) {
  volumes(root, logger);
  std::string ram;
  if (GetMachineRAM(ram, logger) && !ram.empty()) {
    UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | fetched machine RAM");
    root["ramInGB"] = ram;
  } else {
    UtilLog(logger, kiva::ERROR, kComponent, "In HardwareUtils::FetchHardwareSummary. GetMachineRAM API Failed");
  }
  processor(root, logger);
  char ratio[64];
  std::snprintf(ratio, sizeof ratio, "%f", static_cast<double>(utilGetDpiRatio()));
  root["dpiRatio"] = ratio;
  UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | fetched machine DPI");
  graphics(root, logger);
  std::string app, version;
  // Each step needs the one before it: app starts as the utilities folder, is extended to the
  // application's path, and is read for a version only if that path exists. When any step fails
  // the key is simply absent.
  if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES, app, logger) &&
      FileUtils::AppendPath(app, "ZQZ/Lumora.app") && FileUtils::PathExists(app) &&
      FileUtils::getApplicationVersion(app, version)) {
    root["zqzVersion"] = version;
    UtilLog(logger, kiva::DEBUG, kComponent, "HardwareUtils::FetchHardwareSummary | fetched ZQZ path");
  }
}

}  // namespace

// Only builds the path and creates nothing. AppendPath extends the string in place, so the result
// ends in Lumora/ZQZ; an empty result means that the logs folder is unknown or the path could not
// be built.
std::string hardwareSummaryFolder() {
  std::string folder = logsFolder();
  if (folder.empty() || !FileUtils::AppendPath(folder, "Lumora") || !FileUtils::AppendPath(folder, "ZQZ"))
    return std::string();
  return folder;
}

// True means that summary holds a usable text, from the marker or from a measurement, even if it
// could not be stored. False is returned only when an exception reaches the outer handler.
bool FetchHardwareSummary(std::string& summary, void* logger) {
  UtilLog(logger, kiva::INFO, kComponent, "Inside HardwareUtils::FetchHardwareSummary");
  try {
    const std::string logs = logsFolder();
    const std::string folder = hardwareSummaryFolder();
    std::string marker = folder;
    // This look by path only avoids needless work when there is no marker. Whether the file counts
    // is decided on the opened descriptor below, and if it is refused the measurement goes ahead.
    if (!folder.empty() && FileUtils::AppendPath(marker, kMarkerName) && FileUtils::PathExists(marker)) {
      UtilLog(logger, kiva::INFO, "checkHardwareRequirements", "Loading local file HWCheckMarker.trace...");
      Descriptor dir(openFolderBelow(logs, {"Lumora", "ZQZ"}));
      std::string content;
      if (dir.fd >= 0 && readTrustedMarker(dir.fd, content)) {
        summary = content;
        return true;
      }
    }

    Json::Value root(Json::objectValue);
    // Runs outside the inner try, so an exception here ends the whole call with false. One thrown
    // in measure costs only the sections not yet added.
    root["os"] = operatingSystem(logger);
    try {
      measure(root, logger);
    } catch (const std::exception&) {
      UtilLog(logger, kiva::ERROR, kComponent,
              "In HardwareUtils::FetchHardwareSummary. Exception in fetching additional summary.");
    }
    // Set before any folder is touched, so each later early return still delivers the summary.
    summary = webinstaller::compactJsonLine(root);

    bool isDirectory = false;
    std::string lumoraPath = logs;
    // Both "existed" answers must be taken before the folder is created, because afterwards they
    // would be true in any case. They decide whether settleFolder sets the full mode or only
    // removes permissions.
    const bool lumoraExisted = !logs.empty() && FileUtils::AppendPath(lumoraPath, "Lumora") &&
                               FileUtils::PathExists(lumoraPath, isDirectory);
    const bool existed = !folder.empty() && FileUtils::PathExists(folder, isDirectory);
    if (folder.empty() || (!existed && !FileUtils::CreateDirectoryAtPath(folder, true, logger))) {
      UtilLog(logger, kiva::ERROR, kComponent,
              "In HardwareUtils::FetchHardwareSummary. Failed to create directory at path %s", folder.c_str());
      return true;
    }
    // The folders are opened again step by step because the creation above worked on a path, which
    // may lead through a link. The outer descriptor is kept since its folder has to be settled
    // too.
    Descriptor lumora(openFolderBelow(logs, {"Lumora"}));
    Descriptor dir(lumora.fd >= 0 ? openat(lumora.fd, "ZQZ", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1);
    if (dir.fd < 0) {
      // A link in place of a folder: nothing is written through it.
      UtilLog(logger, kiva::ERROR, kComponent,
              "In HardwareUtils::FetchHardwareSummary. Failed to create directory at path %s", folder.c_str());
      return true;
    }
    // Owner and mode are settled before the file is written, the outer folder first, so other
    // users can no longer replace entries by the time the summary is put in place.
    settleFolder(lumora.fd, !lumoraExisted);
    settleFolder(dir.fd, !existed);
    // A failed write is only logged: the caller already has the text, and the stored file is just
    // a copy.
    if (!writeSummaryFile(dir.fd, summary))
      UtilLog(logger, kiva::ERROR, kComponent,
              "In HardwareUtils::FetchHardwareSummary. CreateFileWithContentAtPath API Failed");
    return true;
  } catch (const std::exception&) {
    UtilLog(logger, kiva::ERROR, kComponent, "In HardwareUtils::FetchHardwareSummary. Exception in fetching summary.");
    return false;
  }
}

}  // namespace HardwareUtils
}  // namespace KIVAUtils
