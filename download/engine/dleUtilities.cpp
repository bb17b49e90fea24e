/*
 * Runs the download engine's file and folder steps, answers whether a download of a given size
 * fits, and converts numbers to and from text. The file steps hand the work to shared helpers that
 * return an errno or set it, then turn a failure into a code for the caller and in several cases a
 * log line. The room question asks for the user's quota first and the volume's free space second,
 * both at the nearest existing folder, since the target file may not exist yet. No state is kept
 * between calls.
 */
#include "download/engine/dleUtilities.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "download/engine/DLEFileCodes.h"
#include "download/engine/dleLogger.h"
#include "platform/folders/FolderWalk.h"
#include "platform/folders/Folders.h"
#include "platform/http/StreamError.h"
#include "platform/volumes/Room.h"
#include "utility/FileUtils.h"

namespace folders = lumora::platform::folders;
using KIVAUtils::FileUtils;
using lumora::platform::http::cocoaFileErrorFromErrno;

namespace {

// Appears only in log text; the caller receives the bare number without its domain.
const char* kCocoaDomain = "NSCocoaErrorDomain";

// The nearest existing folder at or above `path` (the file may not exist yet).
std::string existingPath(const char* path) {
  // A null or empty path has no parent to look for, so the question is put to the root folder
  // instead.
  if (!path || !*path) return "/";
  return FileUtils::GetExistentParentDirectory(path);
}

}  // namespace

uint64_t dleUtilities::platformCodeFromErrno(int e) {
  // The shared Cocoa mapping decides which errnos mean a want of room, so no second list of them
  // has to be kept in step here.
  if (cocoaFileErrorFromErrno(e) == lumora::platform::http::kCocoaFileWriteOutOfSpace)
    return kDLEDiskFullCode;
  return static_cast<uint64_t>(e);
}

// The partial file lies in the caller's folder, which may be a user's while
// the engine runs as root: the file steps go by the folder's descriptor and
// never through a link or hard link the user put there.
bool dleUtilities::createFile(const char* path, uint64_t& error) {
  // Only asked for when nothing is there yet: a file that appeared meanwhile is not ours to empty.
  const int e = path ? FileUtils::CreateNewFile(path) : EINVAL;
  if (e != 0) {
    DLELog(kiva::ERROR, "Error creating local file. Error code: %d - message: %s", e, strerror(e));
    error = platformCodeFromErrno(e);
    return false;
  }
  return true;
}

bool dleUtilities::extendFileSize(const char* path, uint64_t& error, uint64_t size, bool) {
  // A null path is turned into EINVAL and takes the same failure route as a refused resize. On
  // success error keeps whatever the caller had in it.
  const int e = path ? FileUtils::SetFileLength(path, size) : EINVAL;
  if (e != 0) error = platformCodeFromErrno(e);
  return e == 0;
}

bool dleUtilities::deleteFile(const char* path, uint64_t& error) {
  if (!path) {
    // Stored unsigned, -80 becomes 2^64 - 80; casting the code back to a signed type gives -80
    // again.
    error = static_cast<uint64_t>(-80);
    DLELog(kiva::WARN, "deleteFile : invalid filePath to delete");
    return false;
  }
  DLELog(kiva::TRACE, "deleteFile : going to delete filePath - %s", path);
  const int e = folders::removeFile(path);
  // A file that is already gone counts as deleted, so the call can be repeated, and error is left
  // untouched.
  if (e == ENOENT) {
    DLELog(kiva::TRACE, "File does not exist!");
    return true;
  }
  if (e != 0) {
    error = static_cast<uint64_t>(cocoaFileErrorFromErrno(e));
    DLELog(kiva::ERROR, "deleteFile : failed to delete %s. %s", path, strerror(e));
    return false;
  }
  return true;
}

bool dleUtilities::createDirectory(const char* path, uint64_t& error) {
  if (!path || !*path) {
    error = static_cast<uint64_t>(cocoaFileErrorFromErrno(EINVAL));
    return false;
  }
  // By descriptor: the engine runs as root and its folders may lie in a
  // user's home, where a folder of the path may be swapped for a link.
  if (!folders::makeFolders(path, 0777 & ~folders::processUmask(), nullptr)) {
    error = static_cast<uint64_t>(cocoaFileErrorFromErrno(errno));
    return false;
  }
  return true;
}

bool dleUtilities::deleteDirectory(const char* path, uint64_t& error) {
  const int e = path ? FileUtils::RemoveTree(path) : EINVAL;
  if (e != 0) {
    error = static_cast<uint64_t>(cocoaFileErrorFromErrno(e));
    DLELog(kiva::ERROR, "Unable to delete directory %s. Error is %d and error domain is %s. %s",
           path ? path : "", static_cast<int>(error), kCocoaDomain, strerror(e));
    return false;
  }
  return true;
}

bool dleUtilities::renameFile(const char* newPath, const char* oldPath, uint64_t& error) {
  if (!newPath || !oldPath) {
    DLELog(kiva::WARN, "invalid params for renameFile");
    return false;
  }
  // The helper takes the source first, the reverse of this method's own parameter order.
  const int e = FileUtils::MoveFileWithoutReplacing(oldPath, newPath);
  if (e == 0) return true;
  error = static_cast<uint64_t>(cocoaFileErrorFromErrno(e));
  DLELog(kiva::ERROR, "Failed to rename the file from %s to %s. Error is %d and error domain is %s",
         oldPath, newPath, static_cast<int>(error), kCocoaDomain);
  return false;
}

int32_t dleUtilities::quotaAvailable(uint64_t soft, uint64_t hard, uint64_t used,
                                     uint64_t& available) {
  // The soft limit wins whenever one is set, even if the hard limit is higher; the hard limit
  // counts only when the soft one is zero.
  const uint64_t limit = soft ? soft : hard;
  if (limit == 0) {
    DLELog(kiva::TRACE,
           "Note there is Quota on system and not configured or zero quotaLimit specified for this "
           "user. Treating as quota not enabled.");
    return 0;
  }
  // Usage may already be above the soft limit, and the unsigned subtraction would then wrap to a
  // huge number. With soft 100, hard 200 and used 130 the result is 0, not 70; with used 60 it is
  // 40.
  available = limit > used ? limit - used : 0;
  DLELog(kiva::TRACE, "outAvailableQuotaSize (%llu) ?", static_cast<unsigned long long>(available));
  return 1;
}

int32_t dleUtilities::util_getAvailableQuotaSize(const char* path, uint64_t& available) {
  lumora::platform::BlockQuota quota;
  switch (lumora::platform::userBlockQuota(existingPath(path), quota)) {
    // available stays unset here, so a caller must look at the return value before reading it.
    case lumora::platform::QuotaAnswer::None: return 0;
    case lumora::platform::QuotaAnswer::FormatFailed: {
      // Copied before logging, because the log call may itself change errno.
      const int e = errno;
      DLELog(kiva::ERROR,
             "Error util_GetQuotaSize got (%d) while querying isQutoaEnabled. Errorno (%d). error "
             "msg -- %s",
             -1, e, strerror(e));
      return -1;
    }
    case lumora::platform::QuotaAnswer::QuotaFailed: {
      const int e = errno;
      DLELog(kiva::TRACE, "isQutoaEnabled %d userID %d ", 1, static_cast<int>(geteuid()));
      DLELog(kiva::ERROR,
             "Error util_GetQuotaSize got error (%d) while querying quota information. Errorno "
             "(%d). error msg -- %s",
             -1, e, strerror(e));
      return -1;
    }
    case lumora::platform::QuotaAnswer::Known: break;
  }
  DLELog(kiva::TRACE, "isQutoaEnabled %d userID %d ", 1, static_cast<int>(geteuid()));
  DLELog(kiva::TRACE, "dqb_bsoftlimit (%llu) ?", static_cast<unsigned long long>(quota.softLimit));
  DLELog(kiva::TRACE, "dqb_bhardlimit (%llu) ?", static_cast<unsigned long long>(quota.hardLimit));
  DLELog(kiva::TRACE, "dqb_curbytes (%llu) ?", static_cast<unsigned long long>(quota.used));
  return quotaAvailable(quota.softLimit, quota.hardLimit, quota.used, available);
}

dleUtilities::Room dleUtilities::utilRoomForSize(const char* path, uint64_t size, uint64_t& error) {
  error = 0;
  uint64_t quota = 0;
  const int32_t q = util_getAvailableQuotaSize(path, quota);
  if (q == 1) {
    DLELog(kiva::TRACE, "availableQuotaSize ... %llu", static_cast<unsigned long long>(quota));
    // The comparison is strict, as it is for free space below: a size equal to the remaining quota
    // is refused, so 100 bytes need at least 101 available. A quota that passes does not settle
    // the matter, as the volume must still have room.
    if (size >= quota) return Room::NotEnough;
  } else if (q == -1) {
    DLELog(kiva::ERROR, "Error util_GetQuotaSize got error.");
    return Room::Unknown;
  }
  uint64_t free = 0;
  if (!lumora::platform::availableBytes(existingPath(path), free)) {
    // Taken before the log call, which could overwrite errno.
    error = static_cast<uint64_t>(errno);
    DLELog(kiva::TRACE, "freeDiskSpace ... %llu", 0ULL);
    return Room::Unknown;
  }
  DLELog(kiva::TRACE, "freeDiskSpace ... %llu", static_cast<unsigned long long>(free));
  return size < free ? Room::Enough : Room::NotEnough;
}

bool dleUtilities::utilHaveEnoughSpace(const char* path, uint64_t size, uint64_t& error) {
  const bool enough = utilRoomForSize(path, size, error) == Room::Enough;
  // Drops the errno that utilRoomForSize may have stored; a caller that must tell a full disk from
  // a failed query has to call that method directly.
  error = 0;
  return enough;
}

bool dleUtilities::getInt32FromString(const char* text, int32_t& value) {
  // strtol skips leading blanks, accepts a sign and stops at the first other character: "12ab"
  // gives 12 and "abc" gives 0. The return value is true in each case, so it does not tell a real
  // zero from text without a number.
  value = text ? static_cast<int32_t>(strtol(text, nullptr, 10)) : 0;
  return true;
}

// Reads exactly length characters, so the text needs no terminator. Each must be a digit: blanks
// and signs are refused, and "12a" with length 3 gives false and 0, not 12. A length of 0 gives
// true and 0, even for null text.
bool dleUtilities::getInt64FromString(const char* text, uint64_t length, uint64_t& value) {
  value = 0;
  for (uint64_t i = 0; i < length; ++i) {
    if (!text || text[i] < '0' || text[i] > '9') {
      value = 0;
      return false;
    }
    // Each digit shifts the earlier ones up one decimal place: "407" runs through 4, 40 and 407.
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  return true;
}

bool dleUtilities::getStringFromInt64(uint64_t value, std::string& text) {
  // The largest 64-bit value has 20 digits, so the text and its terminator fit.
  char buf[32];
  snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(value));
  text = buf;
  return true;
}

bool dleUtilities::utilGetStringFromNativeString(const std::string& in, std::string& out) {
  out = in;
  return true;
}

bool dleUtilities::utilGetNativeStringFromString(const std::string& in, std::string& out) {
  out = in;
  return true;
}

// Counts bytes, not characters: a letter that takes two bytes in UTF-8 adds 2.
uint64_t dleUtilities::osStringLength(const std::string& text) { return text.size(); }
