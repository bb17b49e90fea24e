/*
 * Keeps one 38-character workflow id in a file for each workflow type, and makes the time stamps,
 * lower-case GUIDs and platform text that events carry. GetWorkflowID, after deleting the old file
 * when an install workflow starts anew, hands over to fetchWorkflowID, which finds the path, tries
 * to read an id and otherwise makes and stores a new one. Nothing is kept in memory between calls,
 * so the file alone makes two calls agree. Time stamps go through getTimeStr, whether for now or
 * for a given instant.
 */
#include "utility-services/events/AnalyticsUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/folders/FolderWalk.h"
#include "platform/folders/Folders.h"
#include "utility/FileUtils.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"

using KIVAUtils::AnalyticsUtils;
using KIVAUtils::FileUtils;

namespace AnalyticsFramework {
namespace {

// The 36 characters of a GUID and its two braces.
constexpr size_t kWorkflowIDLength = 38;
constexpr size_t kReadLimit = 4096;

// The file's first bytes, when it is a regular file reached without any link
// (the folder belongs to the user, the reader may be root).
bool readWithoutLinks(const std::string& path, std::string& content) {
  content.clear();
  if (FileUtils::CheckFileType(path, true) != FileUtils::FILE_TYPE_NO_LINK) return false;
  // O_NOFOLLOW refuses a link put in the file's place after the type check above, and O_NONBLOCK
  // keeps the open from hanging on a FIFO, which fstat then rejects.
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // Asks the opened descriptor, not the path, so the answer holds for the very file that is read.
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[kReadLimit];
  while (ok && content.size() < kReadLimit) {
    ssize_t n = read(fd, buffer, kReadLimit - content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(buffer, size_t(n));
  }
  close(fd);
  return ok;
}

}  // namespace

std::string getWorkflowIDfilePath(AnalyticsUtils::WorkflowIdType type) {
  const char* name = type == AnalyticsUtils::WORKFLOW_ID_BOOTSTRAP ? "temp_qbt_wid"
                     : type == AnalyticsUtils::WORKFLOW_ID_INSTALL ? "temp_ins_qbt_wid"
                                                                   : nullptr;
  std::string folder;
  // An unknown type gives an empty path, on which fetchWorkflowID returns an empty id and
  // removeWorkflowID has nothing to do.
  if (!name || !FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_KIVA, folder)) return {};
  return FileUtils::JoinedPath(folder, {name});
}

std::string fetchWorkflowID(AnalyticsUtils::WorkflowIdType type) {
  const std::string path = getWorkflowIDfilePath(type);
  if (path.empty()) return {};
  std::string content;
  // Length alone decides: 40 characters give their first 38, while 37 lead to a new id.
  if (readWithoutLinks(path, content) && content.size() >= kWorkflowIDLength)
    return content.substr(0, kWorkflowIDLength);

  std::string guid;
  // The default already has its braces and 38 characters, so once stored it passes the length
  // check of the next call.
  const std::string id = KIVAUtils::StringUtils::GUIDString(guid) && !guid.empty()
                             ? "{" + guid + "}"
                             : std::string(kDefaultWorkflowID);
  // The folder and the file belong to the user whose folder it is, also when
  // an elevated process makes them; a link in their place is replaced.
  std::string folder;
  // The id is returned even when it could not be stored; the next call then makes another one.
  if (FileUtils::CreateDirectoryAtPath(FileUtils::PATH_TYPE_USER_KIVA, folder, true) &&
      FileUtils::CreateFileWithContentAtPath(path, id, nullptr, false))
    lumora::platform::folders::handToHomeOwner({path});
  return id;
}

bool removeWorkflowID(AnalyticsUtils::WorkflowIdType type) {
  const std::string path = getWorkflowIDfilePath(type);
  struct stat st {};
  // lstat sees a link itself, so a link whose target is gone still counts as a file to remove.
  if (path.empty() || lstat(path.c_str(), &st) != 0) return true;
  // The folder is the user's: the file goes from its folder's descriptor,
  // never through a link put in the path.
  std::string name;
  const lumora::platform::folders::Folder folder = lumora::platform::folders::openParent(path, name);
  return folder && unlinkat(folder.fd(), name.c_str(), 0) == 0;
}

void getCurrentTimeStr(std::string& out) {
  timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  getTimeStr(now, out);
}

void getTimeStr(const timespec& now, std::string& out) {
  tm local {};
  localtime_r(&now.tv_sec, &local);
  char date[64];
  char zone[16];
  strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
  strftime(zone, sizeof zone, "%z", &local);  // +hhmm
  char stamp[128];
  // Nanoseconds are divided down, not rounded: 250999999 gives .250. With a zone of +0200 the text
  // ends in ".250+0200", and the split below makes that "+02:00".
  snprintf(stamp, sizeof stamp, "%s.%03ld%s", date, long(now.tv_nsec / 1000000), zone);
  // The zone offset gets a colon between its hours and minutes.
  std::string text = stamp;
  // Protects the subtraction below: size() is unsigned, and size() - 2 would wrap round for a
  // shorter text.
  if (text.size() < 2) {
    out = text;
    return;
  }
  char joined[256];
  snprintf(joined, sizeof joined, "%s:%s", text.substr(0, text.size() - 2).c_str(),
           text.substr(text.size() - 2).c_str());
  out = joined;
}

bool getGUIDString(std::string& out) {
  std::string guid;
  if (!KIVAUtils::StringUtils::GUIDString(guid) || guid.empty()) return false;
  out = KIVAUtils::StringUtils::ToLower(guid);
  return true;
}

bool copyStr(char* dst, int size, const char* src) {
  if (!dst || !src) return false;
  if (size > 0) {
    // One byte is kept for the terminator: size 3 and "guid" give n = 2 and the copy "gu". With a
    // size of 0 or less dst is not touched.
    const size_t n = std::min(strlen(src), static_cast<size_t>(size) - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
  }
  // Tells about the source only; a copy that was cut short also gives true.
  return *src != '\0';
}

void initializeCOM() {}
void unInitializeCOM() {}

}  // namespace AnalyticsFramework

namespace KIVAUtils {

std::string AnalyticsUtils::GetWorkflowID(WorkflowIdType type, bool startNew) {
  // startNew has no effect on the bootstrap id, which keeps its file.
  if (type == WORKFLOW_ID_INSTALL && startNew) AnalyticsFramework::removeWorkflowID(type);
  return AnalyticsFramework::fetchWorkflowID(type);
}

std::string AnalyticsUtils::GetSourcePlatform() {
  OSUtils::OSArchitecture architecture;
  if (!OSUtils::GetCurrentOSArchitecture(architecture)) return "NA";
  if (architecture == OSUtils::OS_ARCH_X64) return "Mac-x86:64";
  if (architecture == OSUtils::OS_ARCH_ARM64) return "Mac-ARM-x86:64";
  return "NA";
}

}  // namespace KIVAUtils
