/*
 * Implements the launcher's file and folder helpers on top of FileUtils, StringUtils,
 * Boost.Filesystem and POSIX calls. Results go into reference parameters, and the return value
 * tells whether the call worked. The run's temporary folder combines three of the helpers: the tmp
 * path, a new UUID and the exclusive creation of a private folder.
 */
#include "launcher/utilities/zorOSUtilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <boost/filesystem.hpp>

#include "platform/root/SystemRoot.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"

using KIVAUtils::FileUtils;

namespace {
// The token utilGetPool hands out; nothing is pooled on this platform.
struct Pool {};
}  // namespace

bool zorOSUtilities::isFilePresent(const char* path) {
  return path != nullptr && FileUtils::PathExists(path);
}

bool zorOSUtilities::utilGetZorQVNPath(std::string& path) {
  std::string folder;
  // Works on a local copy, so the caller's path keeps its old value when either step fails.
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZOR_UTILITIES, folder) ||
      !FileUtils::RemoveSeparatorAtEnd(folder))
    return false;
  path = folder;
  return true;
}

bool zorOSUtilities::utilGetTempPath(std::string& path) {
  path = lumora::platform::sysPath("/tmp") + "/";
  return true;
}

bool zorOSUtilities::utilDeleteFile(const std::string& path, int& errorCode, bool) {
  if (path.empty()) errorCode = -80;
  // lstat instead of stat, so a link whose target is missing still counts as present and gets
  // removed. remove_all then deletes the link itself and not what it points to.
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0) return true;
  boost::system::error_code error;
  // The overload with an error code reports failure through it instead of throwing, which lets the
  // number be handed to the caller.
  boost::filesystem::remove_all(path, error);
  if (error) {
    errorCode = error.value();
    return false;
  }
  return true;
}

bool zorOSUtilities::utilGetUUIDString(std::string& out) {
  return KIVAUtils::StringUtils::GUIDString(out);
}

void* zorOSUtilities::utilGetPool() { return new Pool; }

void zorOSUtilities::utilReleasePool(void* pool) { delete static_cast<Pool*>(pool); }

bool zorOSUtilities::utilCreateDirectoryPath(const std::string& path) {
  return !path.empty() && FileUtils::CreateDirectoryAtPath(path, false);
}

bool zorOSUtilities::createPrivateFolder(const std::string& path) {
  // mkdir fails when the name exists in any form, so success means that this call made the folder.
  // There is no check beforehand, which would leave a gap between looking and creating.
  if (path.empty() || mkdir(path.c_str(), 0700) != 0) return false;
  // mkdir never follows a link at the last name; the mode is set exactly,
  // whatever the umask, on the folder just made.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // The umask can only take bits away from mkdir's mode: 0277 would turn 0700 into 0500. Going
  // through the descriptor changes the folder that was opened, even if the name is changed
  // meanwhile.
  const bool ok = fchmod(fd, 0700) == 0;
  close(fd);
  return ok;
}

bool zorOSUtilities::utilCreateAndGetTempFolderPath(std::string& path) {
  std::string temp, id;
  utilGetTempPath(temp);
  utilGetUUIDString(id);
  // The caller's path is set only once the folder exists, so a failure leaves it as it was.
  if (!createPrivateFolder(temp + id)) return false;
  path = temp + id;
  return true;
}
