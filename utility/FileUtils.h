#pragma once
// The file-system toolbox of every deliverable: well-known folders by
// number, path text, tests, creation, copy, move, rename, delete, listings
// and whole-file reads and writes. All operations are static and keep no
// state; failures come back as false (or an empty text), never as an
// exception. Operations that log take a trailing untyped logger: a
// kiva::AbstractLogger* or null (see utility/LogHooks.h).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "utility/StringUtils.h"

namespace KIVAUtils {

class FileUtils {
 public:
  // Interop constants: the same value names the same folder in every
  // deliverable, elevated or not.
  enum PathType {
    PATH_TYPE_APPLICATIONS = 0,
    PATH_TYPE_NO_FOLDER_1 = 1,
    PATH_TYPE_APP_SUPPORT = 2,
    PATH_TYPE_APP_SUPPORT_2 = 3,
    PATH_TYPE_NO_FOLDER_4 = 4,
    PATH_TYPE_NO_FOLDER_5 = 5,
    PATH_TYPE_NO_FOLDER_6 = 6,
    PATH_TYPE_NO_FOLDER_7 = 7,
    PATH_TYPE_NO_FOLDER_8 = 8,
    PATH_TYPE_USER_HOME = 9,
    PATH_TYPE_CONSOLE_USER_HOME = 10,
    PATH_TYPE_USER_DOCUMENTS = 11,
    PATH_TYPE_NO_FOLDER_12 = 12,
    PATH_TYPE_USER_APP_SUPPORT = 13,
    PATH_TYPE_USERS_SHARED = 14,
    PATH_TYPE_NO_FOLDER_15 = 15,
    PATH_TYPE_UTILITIES = 16,
    PATH_TYPE_LAUNCH_AGENTS = 17,
    PATH_TYPE_TMP = 18,
    PATH_TYPE_APP_PATH = 19,
    PATH_TYPE_APP_FOLDER = 20,
    PATH_TYPE_ZARVO_COMMON = 21,
    PATH_TYPE_ZARVO_COMMON_2 = 22,
    PATH_TYPE_ZARVO_COMMON_3 = 23,
    PATH_TYPE_USER_ZARVO = 24,
    PATH_TYPE_SHARED_ZARVO = 25,
    PATH_TYPE_KIVA = 26,
    PATH_TYPE_USER_KIVA = 27,
    PATH_TYPE_SHARED_KIVA = 28,
    PATH_TYPE_ZOR_UTILITIES = 29,
    PATH_TYPE_VONAPP = 30,
    PATH_TYPE_USER_VONAPP = 31,
    PATH_TYPE_ZOR_REFS = 32,
    PATH_TYPE_ZDC_REFS = 33,
    PATH_TYPE_ZDC_REFS_2 = 34,
    PATH_TYPE_ZARVO_DESKTOP_COMMON = 35,
    PATH_TYPE_ZARVO_DESKTOP_COMMON_2 = 36,
    PATH_TYPE_LUMORA_UTILITIES = 37,
    PATH_TYPE_LUMORA_UTILITIES_2 = 38,
    PATH_TYPE_LIBRARY_PREFERENCES = 39,
    PATH_TYPE_USER_PREFERENCES = 40,
    PATH_TYPE_USER_LOGS = 41,
    PATH_TYPE_LIBRARY = 42,
    PATH_TYPE_USER_LIBRARY = 43,
    PATH_TYPE_USER_DESKTOP = 44,
    PATH_TYPE_USER_DOWNLOADS = 45,
    PATH_TYPE_RDK = 46,
    PATH_TYPE_RDK_2 = 47,
  };

  // CheckFileType results.
  enum { FILE_TYPE_NO_LINK = 0, FILE_TYPE_SYMLINK = 1, FILE_TYPE_PARENT_SYMLINK = 2,
         FILE_TYPE_HARD_LINKED = 3 };

  // ---- Well-known folders ----
  // Resolves `type` into `path` (replaced, not appended to). The user values
  // are the console user's folders when a root process asks. False for the
  // values without a folder, values outside 0-47, and when the folder's
  // lookup fails (then `path` is left alone).
  [[nodiscard]] static bool GetDirectoryPath(PathType type, std::string& path, void* logger = nullptr);
  // Appends the protected folders (system folders and the login user's home).
  static bool GetZarvoSpecialPaths(std::vector<std::string>& paths);
  // A volume root, or exactly (byte for byte) one of the protected folders.
  static bool IsOSSpecialPath(const std::string& path, void* logger = nullptr);
  static bool IsZarvoSpecialPath(const std::string& path, void* logger = nullptr);
  static bool IsVolumeRoot(const std::string& path, void* logger = nullptr);

  // ---- Path text ----
  [[nodiscard]] static bool RemoveSeparatorAtEnd(std::string& path);
  // A value from outside (a product code, platform or version) that may
  // become one part of a path: letters, digits, "_", "-" and ".", at most
  // kMaxPathNameLength bytes, and not "." or "..". Anything else could name
  // another folder, so no path is built from it.
  static constexpr size_t kMaxPathNameLength = 128;
  static bool IsPathName(const std::string& text);
  static bool ConvertPathToOSPath(std::string& path);
  [[nodiscard]] static bool getAbsoluteFilePath(const std::string& path, std::string& absolute);
  [[nodiscard]] static bool GetParentDirectory(std::string& path);
  [[nodiscard]] static bool AppendPath(std::string& base, const std::string& component,
                                       void* logger = nullptr);
  // `base` with each part appended as AppendPath does; empty when one append
  // fails (an empty base or part), so a half-built path is never used.
  static std::string JoinedPath(std::string base, const std::vector<std::string>& parts);
  static bool GetFileNameFromPath(const std::string& path, std::string& name,
                                  void* logger = nullptr);
  static std::string RenameExtension(const std::string& path, const std::string& extension);
  static std::string GetRelativePath(const std::string& base, const std::string& full);
  static std::string GetUniquifiedFileInDirectory(const std::string& folder,
                                                  const std::string& name);

  // ---- Tests and queries ----
  static bool PathExists(const std::string& path, void* logger = nullptr);
  static bool PathExists(const std::string& path, bool& isDirectory, void* logger = nullptr);
  static bool isDirectoryEmpty(const std::string& path);
  [[nodiscard]] static bool isDriveCaseSensitive(const std::string& path, bool& caseSensitive);
  [[nodiscard]] static bool GetFileSize(const std::string& path, uint64_t& size);
  [[nodiscard]] static bool GetPermissionsOfFileAtPath(const std::string& path, std::string& permissions);
  static int CheckFileType(const std::string& path, bool checkParents = false,
                           bool checkHardLinks = false);
  static std::string GetExistentParentDirectory(const std::string& path);

  // ---- Creation and attributes ----
  [[nodiscard]] static bool CreateDirectoryAtPath(const std::string& path, bool setPermissions = false,
                                    void* logger = nullptr);
  [[nodiscard]] static bool CreateDirectoryAtPathEx(const std::string& path, void* logger = nullptr,
                                      bool setPermissions = false);
  [[nodiscard]] static bool CreateDirectoryAtPath(PathType type, std::string& path, bool setPermissions = false);
  [[nodiscard]] static bool SetMode(const std::string& path, int mode);
  [[nodiscard]] static bool HideDirectoryAtPath(const std::string& path, void* logger = nullptr);
  [[nodiscard]] static bool UnHideDirectoryAtPath(const std::string& path, void* logger = nullptr);
  [[nodiscard]] static bool SetWorkingDirectory(const std::string& path);
  static bool FlushFileBuffers(const std::string& path);

  // ---- Copy, move, rename, delete ----
  [[nodiscard]] static bool RenamePathToPath(const std::string& from, const std::string& to,
                               bool unused = false, void* logger = nullptr);
  [[nodiscard]] static bool RenamePathToPath(const std::string& from, const std::string& to,
                               std::multimap<std::string, std::string>& unusedMap,
                               bool unused = false, void* logger = nullptr);
  // An existing destination is replaced only once the move has worked; when
  // it fails the old destination is put back.
  [[nodiscard]] static bool MovePathToPath(const std::string& from, const std::string& to, bool unused = false,
                             bool copyWhenRenameFails = false, void* logger = nullptr);
  [[nodiscard]] static bool CopyFileFromSourceToDestination(const std::string& from, const std::string& to,
                                              bool overwrite = false, bool unused1 = false,
                                              bool unused2 = false, void* logger = nullptr);
  [[nodiscard]] static bool CopyFileToDirectory(const std::string& from, const std::string& folder,
                                  bool overwrite = false, bool unused1 = false,
                                  bool unused2 = false, void* logger = nullptr);
  [[nodiscard]] static bool utilCopySrcFolderToDstFolder(const std::string& from, const std::string& to,
                                           bool unused1 = false, bool unused2 = false);
  [[nodiscard]] static bool DeleteFileAtPath(const std::string& path, bool unused = false,
                               void* logger = nullptr);
  // With refuseSpecialPaths a protected path is refused; a recursive delete
  // also refuses, on canonical paths, anything at or above a protected
  // folder or a user's home.
  [[nodiscard]] static bool DeleteDirectoryAtPath(const std::string& path, std::vector<std::string>& unusedList,
                                    bool recursive, bool unused, void* logger, bool logSuccess,
                                    bool refuseSpecialPaths);
  [[nodiscard]] static bool DeleteDirectoryAtPath(const std::string& path, bool recursive = false,
                                    bool unused = false, void* logger = nullptr,
                                    bool logSuccess = false, bool refuseSpecialPaths = true);
  // Deletes the files with `extension` below `folder` except the paths
  // listed in `keep` (full paths, separated by blanks, ",", ";", "|" or ":").
  static void DeleteFilesWithExtension(const std::string& folder, const std::string& extension,
                                       const std::string& keep, void* logger = nullptr);

  // ---- With the reason of a failure: 0, or the errno ----
  // For callers that turn the reason into codes of their own. Each step goes
  // by the folder's descriptor, never through a link another user put in the
  // path (platform/folders/FolderWalk.h), and logs nothing.
  // A new, empty regular file: EEXIST when anything is at `path` already.
  [[nodiscard]] static int CreateNewFile(const std::string& path, unsigned mode = 0644);
  // Sets the length of the existing regular file at `path` (longer: a hole).
  [[nodiscard]] static int SetFileLength(const std::string& path, uint64_t length);
  // Removes `path` and, when it is a folder, everything below it; a link
  // goes itself and nothing it names is touched. 0 when nothing is there.
  [[nodiscard]] static int RemoveTree(const std::string& path);
  // Moves the file `from` to `to`, never over anything already at `to`
  // (EEXIST). Onto another volume the bytes and mode are copied and the
  // original then removed; a failed step leaves the original and no copy.
  [[nodiscard]] static int MoveFileWithoutReplacing(const std::string& from, const std::string& to);

  // ---- Listings (appended to `paths`; full paths) ----
  static bool GetFilePathsAtPath(const std::string& folder, std::vector<std::string>& paths,
                                 bool recursive = false, void* logger = nullptr);
  static bool GetDirectoryPathsAtPath(const std::string& folder, std::vector<std::string>& paths,
                                      void* logger = nullptr);
  static bool GetFilePathsWithExtensionAtPath(const std::string& folder,
                                              const std::string& extension,
                                              std::vector<std::string>& paths,
                                              bool recursive = false, void* logger = nullptr);

  // ---- File contents ----
  // A text document: only a regular file within fileio::kMaxDocumentBytes
  // is read (platform/fileio/FileIO.h), so no path handed in blocks the
  // reader or exhausts its memory.
  [[nodiscard]] static bool LoadContentOfFileAtPath(const std::string& path, std::string& text,
                                      void* logger = nullptr);
  [[nodiscard]] static bool LoadContentOfFileAtPath(const std::string& path, size_t maxBytes,
                                      std::vector<char>& data, void* logger = nullptr);
  [[nodiscard]] static bool LoadContentOfFileAtPath(const std::string& path, std::vector<char>& data,
                                      void* logger = nullptr);
  // Inflates the gzip member in `from` into `to`, a new file, a piece at a
  // time, so that neither file needs to fit in memory; both are opened by
  // their folders' descriptors, never through a link. False for data that is
  // no whole gzip member, that inflates past `limit` bytes (0: none, else
  // `overLimit` set), a failed write, or anything already at `to`; what was
  // written by then stays for the caller to remove.
  [[nodiscard]] static bool GunzipFile(const std::string& from, const std::string& to,
                                       uint64_t limit, bool& overLimit);
  // Written atomically. Unless `allowLinks`, a path below a linked folder is
  // refused and a link at the path itself is replaced, not followed.
  [[nodiscard]] static bool CreateFileWithContentAtPath(const std::string& path, const std::string& content,
                                          void* logger = nullptr, bool allowLinks = false);

  // ---- Tokens (utility/TokenResolver.h) ----
  // `text` with its [Token]s replaced by a fresh resolver; true when the
  // result is not empty.
  static bool ResolveToken(const std::string& text, std::string& resolved, bool flag);

  // ---- Disk images, libraries, bundles, volumes (FileUtilsDiskImages.cpp) ----
  // Disk images go through the `hdiutil` tool at /usr/bin/hdiutil under the
  // system root; `mountedNow` tells whether this call attached the image.
  [[nodiscard]] static bool MountDmgAtPath(const std::string& dmgPath, const std::string& mountPoint,
                             std::string& mountedPath, bool unused, bool& mountedNow,
                             void* logger = nullptr);
  [[nodiscard]] static bool UnmountDmgAtPath(const std::string& path, void* logger = nullptr);
  // By mount point or device entry, compared exactly.
  [[nodiscard]] static bool GetDmgPathFromMountPath(const std::string& mountPath, std::string& dmgPath);
  [[nodiscard]] static bool GetSelfDmgPath(const std::string& sourcePath, std::string& dmgPath,
                             std::string& mountPath);
  // Always false here: Linux never moves an application it starts.
  [[nodiscard]] static bool GetMountPathForTranslocatedApp(const std::string& url,
                                             std::string& untranslocatedPath);
  // The XML property list the image's 512-byte trailer points at.
  [[nodiscard]] static bool GetEmbeddedDataFromDMG(const std::string& dmgPath, std::string& data);
  // CFBundleVersion of the "__info_plist" section of a Mach-O image (single
  // or universal) or of an ELF library.
  [[nodiscard]] static bool GetDynamicLibraryVersion(const std::string& path,
                                       StringUtils::PackageVersion& version,
                                       void* logger = nullptr);
  [[nodiscard]] static bool GetUniversalDynamicLibraryVersion(const std::string& path,
                                                StringUtils::PackageVersion& version,
                                                void* logger = nullptr);
  [[nodiscard]] static bool GetBundleExecutablePath(const std::string& bundlePath, std::string& executablePath);
  [[nodiscard]] static bool getApplicationVersion(const std::string& appPath, std::string& version);
  [[nodiscard]] static bool GetVolumeNameOfPath(const std::string& path, std::string& name,
                                  void* logger = nullptr);
  static bool isPathANetworkDrive(const std::string& path);
  // Asks the `diskutil` tool (/usr/sbin/diskutil under the root).
  [[nodiscard]] static bool IsDriveSSD(std::string& path, bool& isSolidState);
  // LocateFile shows the file in the desktop's file manager when there is one;
  // OpenDirectoryAtPath has no folder browser to open here and only checks.
  static bool LocateFile(const std::string& path, void* logger = nullptr);
  static bool OpenDirectoryAtPath(const std::string& path, void* logger = nullptr);
};

}  // namespace KIVAUtils
