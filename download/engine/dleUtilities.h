#pragma once
// The download engine's file steps and room questions with its own codes and
// log lines. The steps themselves are utility/FileUtils' and
// platform/folders', the volume's room and the user's quota
// platform/volumes/Room.h's; here a failure's errno becomes the engine's
// platform code. Failures give false
// and, where an `error` out value is taken, a platform code in it (errno for
// file creation and sizing, else a Cocoa file error code; a want of room is
// the engine's disk-full code in either case). Whether a file or folder is
// there is FileUtils::PathExists' to tell.

#include <cstdint>
#include <string>

#include "download/engine/Private.h"

class dleUtilities {
 public:
  // The platform code for a failed file operation's errno: no room (a full
  // volume, an exhausted quota, a file-size limit) gives the engine's
  // disk-full code, anything else the errno itself.
  static uint64_t platformCodeFromErrno(int e);

  static bool createFile(const char* path, uint64_t& error);
  static bool extendFileSize(const char* path, uint64_t& error, uint64_t size, bool flag);
  static bool deleteFile(const char* path, uint64_t& error);
  static bool createDirectory(const char* path, uint64_t& error);
  static bool deleteDirectory(const char* path, uint64_t& error);
  // Fails when `newPath` exists.
  static bool renameFile(const char* newPath, const char* oldPath, uint64_t& error);

  // 0: no quota applies; 1: `available` set; -1: the query failed.
  static int32_t util_getAvailableQuotaSize(const char* path, uint64_t& available);
  // Whether the user's quota and the volume of `path` have room for `size`
  // bytes; false also when either cannot be read. `error` is set to 0.
  static bool utilHaveEnoughSpace(const char* path, uint64_t size, uint64_t& error);

  // The same question with the unreadable cases told apart: they are no
  // full disk. `error` receives the errno of a failed query.
  enum class Room { Enough, NotEnough, Unknown };
  static Room utilRoomForSize(const char* path, uint64_t size, uint64_t& error);

  // The quota arithmetic of util_getAvailableQuotaSize: 0 without a limit,
  // else 1 with `available` set.
  static int32_t quotaAvailable(uint64_t softLimit, uint64_t hardLimit, uint64_t bytesInUse,
                                uint64_t& available);

  static bool getInt32FromString(const char* text, int32_t& value);
  static bool getInt64FromString(const char* text, uint64_t length, uint64_t& value);
  static bool getStringFromInt64(uint64_t value, std::string& text);
  static bool utilGetStringFromNativeString(const std::string& in, std::string& out);
  static bool utilGetNativeStringFromString(const std::string& in, std::string& out);
  static uint64_t osStringLength(const std::string& text);
};
