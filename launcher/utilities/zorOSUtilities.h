#pragma once
// File and folder helpers of the bootstrap launcher. No object is needed:
// every member is static.

#include <string>

class zorOSUtilities {
 public:
  // False for a null pointer, else whether a file or folder exists there.
  static bool isFilePresent(const char* path);
  // The older application manager's utilities folder without a trailing
  // separator; false when it cannot be resolved.
  static bool utilGetZorQVNPath(std::string& path);
  // The system root's tmp folder with a trailing separator; always true.
  static bool utilGetTempPath(std::string& path);
  // Removes a file or folder (with its contents). An empty path sets -80 and
  // gives true, as does a path where nothing exists; a failed removal stores
  // the system's error number and gives false. The flag is not read.
  static bool utilDeleteFile(const std::string& path, int& errorCode, bool flag = false);
  // A new random UUID: upper-case hexadecimal with dashes, no braces
  // ("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"). Always true.
  static bool utilGetUUIDString(std::string& out);
  // Autorelease pools have no counterpart here: a pool is a token that the
  // caller gives back to utilReleasePool.
  static void* utilGetPool();
  static void utilReleasePool(void* pool);
  // Creates the folder with its missing parents; true when it exists after.
  static bool utilCreateDirectoryPath(const std::string& path);
  // Creates the run's own folder, the root's tmp folder + a new UUID, and
  // gives its path. The folder is made exclusively, mode 0700: an existing
  // name (a link included) fails, so nobody else can own or pre-place it.
  static bool utilCreateAndGetTempFolderPath(std::string& path);
  // The exclusive 0700 creation above for a given path: false when anything
  // exists there or the folder cannot be made private.
  static bool createPrivateFolder(const std::string& path);
};
