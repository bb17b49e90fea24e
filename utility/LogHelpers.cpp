/*
 * Turns times into local date texts, edits path strings, and finds, renames and copies log files.
 * The path functions work on the text alone, so a path need not exist. Folder lookups and the link
 * check go to the functions of LogPlatform.h, while opening, removing and renaming go to those of
 * LogFile.h. getOffSetDate and the one-argument appendTimeStampToFile only read the clock and
 * leave the work to the variant that takes a time.
 */
#include "utility/LogHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/fileio/FileIO.h"
#include "platform/folders/FolderWalk.h"
#include "platform/folders/Folders.h"
#include "utility/LogFile.h"
#include "utility/LogPlatform.h"

namespace kiva {
namespace {

bool formatLocal(time_t when, const char* format, std::string& out) {
  tm local{};
  if (!localtime_r(&when, &local)) return false;
  char buffer[64];
  const size_t n = strftime(buffer, sizeof buffer, format, &local);
  // strftime returns 0 when the text and its terminator do not fit, and the buffer is then
  // undefined, so `out` is left as it was.
  if (n == 0) return false;
  out.assign(buffer, n);
  return true;
}

// Start of the last component: the position after the last "/".
size_t lastComponentStart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Position of the extension's dot in the last component, or npos. A name
// that begins with its only dot (".profile") has no extension.
size_t extensionDot(const std::string& path) {
  const size_t start = lastComponentStart(path);
  const size_t dot = path.find_last_of('.');
  // The last dot can lie in a folder name: in "/a.b/c" it is at 2 while the last component starts
  // at 5, so there is no extension.
  if (dot == std::string::npos || dot < start || dot == start) return std::string::npos;
  return dot;
}

// mkdir that accepts an existing folder; a folder it makes for a root process
// in a user's home is handed to that user. By descriptor: the home is the
// user's, and a link in it is never followed.
bool makeUserFolder(const std::string& path, mode_t mode) {
  std::vector<std::string> created;
  const bool made =
      lumora::platform::folders::makeFolder(path, mode, nullptr, &created, false).valid();
  lumora::platform::folders::handToHomeOwner(created);
  return made;
}

}  // namespace

bool getCurrentTime(timeval& now) { return gettimeofday(&now, nullptr) == 0; }

bool getDatetime(std::string& out) { return formatLocal(time(nullptr), "%Y-%m-%d %H-%M-%S", out); }

bool getOffSetDate(std::string& out, int days) { return getOffSetDateFrom(time(nullptr), out, days); }

bool getOffSetDateFrom(time_t base, std::string& out, int days) {
  tm local{};
  if (!localtime_r(&base, &local)) return false;
  // Noon of the wanted day: far from midnight whatever the day's length.
  local.tm_mday += days;
  local.tm_hour = 12;
  local.tm_min = 0;
  local.tm_sec = 0;
  // -1 lets mktime find out whether summer time holds on the wanted day; the flag of the base day
  // could move the hour.
  local.tm_isdst = -1;
  // mktime also brings a day outside the month into range: 3 March with `days` -5 gives day -2,
  // which becomes 26 February in a common year.
  const time_t when = mktime(&local);
  if (when == static_cast<time_t>(-1)) return false;
  return formatLocal(when, "%Y-%m-%d", out);
}

void getLogMessage(char* buffer, size_t size, const char* format, va_list* args) {
  // A size of 0 would wrap to a huge limit, and 1 would leave no room for the terminator. This
  // return leaves the buffer untouched; past it, `*args` is used up and must not be read again.
  if (!buffer || size < 2 || !format || !args) return;
  vsnprintf(buffer, size - 1, format, *args);
}

std::string getStringFromInt(int value) {
  char buffer[16];
  snprintf(buffer, sizeof buffer, "%d", value);
  return buffer;
}

bool getUserFolder(std::string& out) { return detail::loginUserHome(out); }

bool getUserFolderPath(std::string& out) {
  detail::loginUserHome(out);
  return true;
}

bool getTempPath(std::string& out) { return detail::loginUserLogs(out); }

// `out` is set only once both folders are there, so setLogLevel can fall back to getTempPath on
// false. Library comes before Logs, the parent first.
bool getMarkerLogsPath(std::string& out) {
  std::string home;
  if (!detail::consoleUserHome(home) || home.empty()) return false;
  const std::string library = home + "/Library";
  const std::string logs = library + "/Logs";
  if (!makeUserFolder(library, 0700) || !makeUserFolder(logs, 0700)) return false;
  out = logs;
  return true;
}

// Joins with one slash at the seam: "/a//" and "//b" give "/a/b". An empty path takes the
// component without its leading slashes; a component that is empty or only slashes returns false
// and leaves the path unchanged.
bool appendPath(std::string& path, const std::string& component) {
  size_t first = component.find_first_not_of('/');
  if (first == std::string::npos) return false;
  if (path.empty()) {
    path = component.substr(first);
    return true;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path != "/") path += '/';
  path += component.substr(first);
  return true;
}

void removeLastPathComponent(std::string& path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    path.clear();
    return;
  }
  // The root is kept: "/a" has its slash at 0 and becomes "/", while "/a/b" is cut at 2 to "/a".
  path.erase(slash == 0 ? 1 : slash);
}

void changeFileExtension(std::string& path, const std::string& extension) {
  removeFileExtension(path);
  addFileExtension(path, extension);
}

void addFileExtension(std::string& path, const std::string& extension) {
  path += '.';
  path += extension;
}

void removeFileExtension(std::string& path) {
  const size_t dot = extensionDot(path);
  if (dot != std::string::npos) path.erase(dot);
}

bool getFileExtension(const std::string& path, std::string& out) {
  const size_t dot = extensionDot(path);
  if (dot == std::string::npos) return false;
  out = path.substr(dot + 1);
  return true;
}

bool getFilePathBaseName(const std::string& path, std::string& out) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  out = trimmed.substr(lastComponentStart(trimmed));
  if (out.empty() && trimmed == "/") out = "/";
  return !out.empty();
}

bool isFileName(const std::string& text) {
  return !text.empty() && text.find('/') == std::string::npos && text != "." && text != "..";
}

bool fileExistsAtPath(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool folderExitsAtPath(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool createDirectoryPath(const std::string& path) {
  return !path.empty() && lumora::platform::folders::makeFolders(path, 0755, nullptr);
}

bool renamePathToPath(const std::string& from, const std::string& to) {
  return detail::renameLogEntry(from, to, true);
}

bool getFileSize(const std::string& path, int64_t& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  size = static_cast<int64_t>(st.st_size);
  return true;
}

bool copyContentOfFileToFile(const std::string& source, const std::string& destination,
                             bool skipLinkCheck) {
  if (!skipLinkCheck) {
    const int links = detail::checkFileType(destination, true, true);
    // Code 1 is a link at the destination itself: it is removed so that openLogFile can make a
    // regular file there. Codes 2 and 3 end the copy before anything is opened.
    if (links == 1) {
      if (!detail::removeLogEntry(destination)) return false;
    } else if (links != 0) {
      return false;
    }
  }
  // A log path swapped for a link must not copy the link's target into a
  // file that others can read.
  const int in = detail::openLogFileForReading(source);
  if (in < 0) return false;
  bool created = false;
  int modeError = 0;
  const int out = detail::openLogFile(destination, false, created, modeError);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = ftruncate(out, 0) == 0;
  char buffer[4096];
  while (ok) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    ok = lumora::platform::fileio::writeAll(out, buffer, static_cast<size_t>(n));
  }
  ::close(in);
  // Some file systems report a failed write only at close, so this result counts too.
  if (::close(out) != 0) ok = false;
  return ok;
}

bool appendTimeStampToFile(std::string& path) { return appendTimeStampToFile(path, time(nullptr)); }

bool appendTimeStampToFile(std::string& path, time_t when) {
  std::string stamp;
  // The stamp is formed first, so a failure leaves the path alone. The extension is taken off and
  // put back behind the stamp. Two calls within one second give the same name.
  if (!formatLocal(when, "%Y-%m-%d %H-%M-%S", stamp)) return false;
  std::string extension;
  const bool hasExtension = getFileExtension(path, extension);
  removeFileExtension(path);
  path += ' ';
  path += stamp;
  if (hasExtension) addFileExtension(path, extension);
  return true;
}

bool utilGetCurrentOSVersion(int& major, int& minor, int& patch) {
  return detail::osVersion(major, minor, patch);
}

}  // namespace kiva
