/*
 * Carries out the path and file work of the utilities: looking up well-known folders, editing path
 * text, testing, creating, moving, deleting, listing and reading. Folder lookups run through
 * resolve, listings through listFolder, and deleted folder trees through RemoveTree after a check
 * against the protected places. Renames, moves and removals work on an opened parent folder plus a
 * name rather than on the whole path text. Many methods answer true or false and log the reason,
 * while CreateNewFile, SetFileLength, RemoveTree and MoveFileWithoutReplacing return 0 or an errno
 * value.
 */
#include "utility/FileUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <iconv.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <zlib.h>

#include "platform/fileflags/FileFlags.h"
#include "platform/fileio/FileIO.h"
#include "platform/folders/FolderWalk.h"
#include "platform/folders/Folders.h"
#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "platform/users/Users.h"
#include "platform/volumes/Volumes.h"
#include "utility/LogHooks.h"
#include "utility/LogLevel.h"
#include "utility/StringUtils.h"
#include "utility/Utf8.h"

namespace fs = std::filesystem;
namespace lp = lumora::platform;
using lp::folders::Directory;

namespace KIVAUtils {
namespace {

const char* const kComponent = "FileUtils";

// The protected folders of the machine, as macOS locations, in their order.
const char* const kProtectedFolders[] = {
    "/Applications", "/Library", "/Library/Application Support", "/Library/Preferences",
    "/System", "/Users", "/usr", "/var", "/bin", "/sbin", "/etc", "/private", "/usr/local"};

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Looks at the entry itself, so a link whose target is missing still counts as present. PathExists
// follows the link and calls the same path missing.
bool lexists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// Follows links: a link to a folder is a folder here.
bool isFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives an empty string when either part is empty, because JoinedPath reports failure that way.
std::string joined(std::string base, const std::string& component) {
  return FileUtils::JoinedPath(std::move(base), {component});
}

// "/a/b" gives "/a", a bare "name" gives "." and an empty path stays empty.
std::string parentOf(std::string path) {
  return FileUtils::GetParentDirectory(path) ? path : std::string();
}

// ---- Well-known folder lookups ----

bool local(Directory directory, std::string& out) {
  return lp::folders::localDirectory(directory, out);
}

bool forLoginUser(Directory directory, std::string& out) {
  lp::users::UserEntry user;
  return lp::users::loginUser(user) && lp::folders::userDirectory(directory, user, out);
}

bool loginUserHome(std::string& out) {
  lp::users::UserEntry user;
  if (!lp::users::loginUser(user)) return false;
  out = user.home;
  return true;
}

// Falls back to the login user's home when there is no console user or that user's home is
// unknown.
bool consoleUserHome(std::string& out) {
  lp::users::ConsoleUser console;
  if (lp::users::consoleUser(console)) {
    std::string home = lp::userHome(console.name);
    if (!home.empty()) {
      out = home;
      return true;
    }
  }
  return loginUserHome(out);
}

// The running application: its bundle when the executable lies in one,
// else the executable itself.
bool runningAppPath(std::string& out) {
  const std::string exe = lp::processes::selfExecutablePath();
  if (exe.empty()) return false;
  const std::string bundle = lp::processes::bundleOfExecutable(exe);
  out = bundle.empty() ? exe : bundle;
  return true;
}

// Creates one folder of the user's logs path; an existing folder is fine.
bool makeLogsFolder(const std::string& path) {
  // The list is handed on whether or not makeFolder succeeded, so folders made before a failure
  // are covered too.
  std::vector<std::string> created;
  const bool made = lp::folders::makeFolder(path, 0700, nullptr, &created, false).valid();
  lp::folders::handToHomeOwner(created);
  return made;
}

// Maps a folder type to its path. Most cases only put text together, so a returned path need not
// exist; PATH_TYPE_USER_LOGS is the one that creates folders. A type without a case gives false.
bool resolve(unsigned type, std::string& path) {
  std::string base;
  switch (type) {
    case FileUtils::PATH_TYPE_APPLICATIONS:
      return local(Directory::Applications, path);
    case FileUtils::PATH_TYPE_APP_SUPPORT:
    case FileUtils::PATH_TYPE_APP_SUPPORT_2:
      return local(Directory::ApplicationSupport, path);
    case FileUtils::PATH_TYPE_USER_HOME:
      return loginUserHome(path);
    case FileUtils::PATH_TYPE_CONSOLE_USER_HOME:
      return consoleUserHome(path);
    case FileUtils::PATH_TYPE_USER_DOCUMENTS:
      return forLoginUser(Directory::Documents, path);
    case FileUtils::PATH_TYPE_USER_APP_SUPPORT:
      return forLoginUser(Directory::ApplicationSupport, path);
    case FileUtils::PATH_TYPE_USERS_SHARED:
      if (!local(Directory::Users, base)) return false;
      path = base + "/Shared";
      return true;
    case FileUtils::PATH_TYPE_UTILITIES:
      if (!local(Directory::Applications, base)) return false;
      path = base + "/Utilities";
      return true;
    case FileUtils::PATH_TYPE_LAUNCH_AGENTS:
      // Kept as text: callers expect exactly this spelling.
      if (!local(Directory::ApplicationSupport, base)) return false;
      // The text is not tidied: a base of "/Library/Application Support" gives
      // "/Library/Application Support/../LaunchAgents/", which leads to /Library/LaunchAgents.
      path = base + "/../LaunchAgents/";
      return true;
    case FileUtils::PATH_TYPE_TMP:
      path = lp::sysPath("/tmp");
      return true;
    case FileUtils::PATH_TYPE_APP_PATH:
      return runningAppPath(path);
    case FileUtils::PATH_TYPE_APP_FOLDER:
      if (!runningAppPath(base)) return false;
      // For an application in a bundle this is the folder that holds the bundle, not the one
      // inside it that holds the executable.
      path = parentOf(base);
      return true;
    case FileUtils::PATH_TYPE_ZARVO_COMMON:
    case FileUtils::PATH_TYPE_ZARVO_COMMON_2:
    case FileUtils::PATH_TYPE_ZARVO_COMMON_3:
    case FileUtils::PATH_TYPE_KIVA:
    case FileUtils::PATH_TYPE_VONAPP:
    case FileUtils::PATH_TYPE_ZOR_REFS:
    case FileUtils::PATH_TYPE_ZDC_REFS:
    case FileUtils::PATH_TYPE_ZDC_REFS_2:
    case FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON:
    case FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON_2:
    case FileUtils::PATH_TYPE_RDK:
    case FileUtils::PATH_TYPE_RDK_2: {
      if (!local(Directory::ApplicationSupport, base)) return false;
      base += "/Zarvo";
      // Adds the part below /Zarvo. The three PATH_TYPE_ZARVO_COMMON types have no case here and
      // keep the plain folder.
      switch (type) {
        case FileUtils::PATH_TYPE_KIVA: base += "/KIVA"; break;
        case FileUtils::PATH_TYPE_VONAPP: base += "/KIVA/VonApp"; break;
        case FileUtils::PATH_TYPE_ZOR_REFS: base += "/ZarvoApplicationManager/ZORRefs"; break;
        case FileUtils::PATH_TYPE_ZDC_REFS:
        case FileUtils::PATH_TYPE_ZDC_REFS_2: base += "/ZDCRefs"; break;
        case FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON:
        case FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON_2: base += "/Zarvo Desktop Common"; break;
        case FileUtils::PATH_TYPE_RDK:
        case FileUtils::PATH_TYPE_RDK_2: base += "/RDK"; break;
        default: break;
      }
      path = base;
      return true;
    }
    case FileUtils::PATH_TYPE_USER_ZARVO:
    case FileUtils::PATH_TYPE_USER_KIVA:
    case FileUtils::PATH_TYPE_USER_VONAPP:
      if (!forLoginUser(Directory::ApplicationSupport, base)) return false;
      base += "/Zarvo";
      // PATH_TYPE_USER_ZARVO matches neither test and keeps the base as it is.
      if (type == FileUtils::PATH_TYPE_USER_KIVA) base += "/KIVA";
      if (type == FileUtils::PATH_TYPE_USER_VONAPP) base += "/KIVA/VonApp";
      path = base;
      return true;
    case FileUtils::PATH_TYPE_SHARED_ZARVO:
    case FileUtils::PATH_TYPE_SHARED_KIVA:
      if (!local(Directory::Users, base)) return false;
      path = base + "/Shared/Zarvo" + (type == FileUtils::PATH_TYPE_SHARED_KIVA ? "/KIVA" : "");
      return true;
    case FileUtils::PATH_TYPE_ZOR_UTILITIES:
    case FileUtils::PATH_TYPE_LUMORA_UTILITIES:
    case FileUtils::PATH_TYPE_LUMORA_UTILITIES_2:
      if (!local(Directory::Applications, base)) return false;
      // Both results end in a slash. AppendPath copes with that and adds no second one.
      path = base + "/Utilities" +
             (type == FileUtils::PATH_TYPE_ZOR_UTILITIES ? "/Zarvo Application Manager/"
                                                         : "/Zarvo Lumora/");
      return true;
    case FileUtils::PATH_TYPE_LIBRARY_PREFERENCES:
      if (!local(Directory::Library, base)) return false;
      path = base + "/Preferences";
      return true;
    case FileUtils::PATH_TYPE_USER_PREFERENCES:
      if (!forLoginUser(Directory::Library, base)) return false;
      path = base + "/Preferences";
      return true;
    case FileUtils::PATH_TYPE_USER_LOGS: {
      std::string home;
      if (!loginUserHome(home)) return false;
      const std::string library = home + "/Library";
      const std::string logs = library + "/Logs";
      // Library comes first because Logs lies inside it. The lookup fails when either folder
      // cannot be made.
      if (!makeLogsFolder(library) || !makeLogsFolder(logs)) return false;
      path = logs;
      return true;
    }
    case FileUtils::PATH_TYPE_LIBRARY:
      return local(Directory::Library, path);
    case FileUtils::PATH_TYPE_USER_LIBRARY:
      return forLoginUser(Directory::Library, path);
    case FileUtils::PATH_TYPE_USER_DESKTOP:
      return forLoginUser(Directory::Desktop, path);
    case FileUtils::PATH_TYPE_USER_DOWNLOADS:
      return forLoginUser(Directory::Downloads, path);
    default:
      return false;
  }
}

// Mount point of the volume holding `path`, walking up past missing parts.
bool mountPointOfPath(std::string path, std::string& mountPoint) {
  while (true) {
    // A relative path is refused: walking up from it ends at ".", which says nothing about the
    // root the caller meant.
    if (path.empty() || path[0] != '/') return false;
    if (lp::FileSystemStats stats; lp::fileSystemStats(path, stats)) {
      mountPoint = stats.mountedOn;
      return true;
    }
    // Only a missing part or an overlong name is worth a try one level up. Other errors, such as a
    // refused access, end the search without an answer. The test reads the errno that
    // fileSystemStats left, so nothing may be called in between.
    if (errno != ENOENT && errno != ENAMETOOLONG) return false;
    std::string parent = parentOf(path);
    // The root is its own parent; without this test the loop would not end there.
    if (parent == path) return false;
    path = parent;
  }
}

// Canonical form for comparisons: links resolved where the path exists.
std::string canonical(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  // When the file system cannot answer, the text alone is tidied; links stay unresolved in that
  // case.
  if (ec) p = fs::path(path).lexically_normal();
  // Trailing slashes are cut so that "/a/" and "/a" compare equal, while the root keeps its one
  // slash.
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// True when `path` is `folder` or one of its ancestors.
bool isAtOrAbove(const std::string& path, const std::string& folder) {
  // Compares text alone, so both arguments must already be in canonical form.
  if (path == folder) return true;
  if (path == "/") return true;
  // The character after the common part must be a slash: "/Lib" begins "/Library" but is not above
  // it, whereas "/Library" is above "/Library/Preferences".
  return folder.size() > path.size() && folder.compare(0, path.size(), path) == 0 &&
         folder[path.size()] == '/';
}

// What a recursive delete must never reach: the protected folders (on this
// root and on the machine itself), the users' homes, and volume roots.
bool isProtectedTree(const std::string& path) {
  // The target is resolved first, so a link to a guarded folder is judged by where it leads.
  // Guarded folders and their ancestors are refused; a folder below one, such as /Library/Example,
  // passes unless it holds another guarded folder or is a volume root.
  const std::string target = canonical(path);
  std::vector<std::string> guarded;
  FileUtils::GetZarvoSpecialPaths(guarded);
  for (const char* folder : kProtectedFolders) guarded.push_back(folder);
  lp::users::ConsoleUser console;
  if (lp::users::consoleUser(console)) guarded.push_back(lp::userHome(console.name));
  const std::string users = lp::sysPath("/Users");
  if (DIR* dir = opendir(users.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      // Shared is not a user's home, so folders under /Users/Shared stay deletable. The users
      // folder itself is guarded through the list above.
      if (name == "." || name == ".." || name == "Shared") continue;
      if (isFolder(joined(users, name))) guarded.push_back(joined(users, name));
    }
    closedir(dir);
  }
  for (const std::string& folder : guarded)
    if (!folder.empty() && isAtOrAbove(target, canonical(folder))) return true;
  std::string mountPoint;
  // A volume root is refused even when no guarded folder lies on that volume.
  return mountPointOfPath(target, mountPoint) && mountPoint == target;
}

// Text in another encoding that the file announces with a byte-order mark.
bool decodeWithMark(const std::string& raw, std::string& out) {
  const char* from = nullptr;
  // The mark takes two bytes in either byte order and is cut off before the conversion, so it does
  // not end up in the text.
  size_t skip = 2;
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF &&
      static_cast<unsigned char>(raw[1]) == 0xFE)
    from = "UTF-16LE";
  else if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFE &&
           static_cast<unsigned char>(raw[1]) == 0xFF)
    from = "UTF-16BE";
  if (!from) return false;
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string input = raw.substr(skip);
  // Two bytes of UTF-16 become at most three of UTF-8, and a four-byte surrogate pair becomes
  // four, so twice the input size has room for the whole result.
  std::string result(input.size() * 2 + 4, '\0');
  char* in = input.data();
  size_t inLeft = input.size();
  char* outPtr = result.data();
  size_t outLeft = result.size();
  const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  // Invalid text, or a file cut off in the middle of a character, fails as a whole; out keeps its
  // old value.
  if (rc == static_cast<size_t>(-1) || inLeft != 0) return false;
  result.resize(result.size() - outLeft);
  out = result;
  return true;
}

// Copies a file, a link (as a link) or a folder tree; fails when anything
// stands at `to`.
bool copyItem(const std::string& from, const std::string& to) {
  // Both tests look at the entry itself, so a link without a target blocks the destination and can
  // also be copied as a source.
  if (lexists(to) || !lexists(from)) return false;
  std::error_code ec;
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  return !ec;
}

// Blocks until the tool has ended. An exit status other than 0 counts as failure, just like a tool
// that could not be started.
bool runAndWait(const std::string& tool, const std::vector<std::string>& args) {
  pid_t pid = 0;
  int error = 0;
  if (!lp::processes::spawn(tool, args, {}, pid, error)) return false;
  int status = -1;
  return lp::processes::waitForExit(pid, status) && status == 0;
}

// Positions past the end count as a boundary, so the last entry of the list needs no separator
// after it.
bool isKeepBoundary(const std::string& keep, size_t at) {
  if (at >= keep.size()) return true;
  const char c = keep[at];
  return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ';' || c == '|' ||
         c == ':' || c == '"' || c == '\'';
}

// Whether `keep` lists `path` as a whole entry.
bool isListed(const std::string& keep, const std::string& path) {
  // A hit inside a longer entry does not end the search. For "/a/b.log" in "/a/b.log.old,/a/b.log"
  // the first hit is followed by a dot and fails, the second reaches the end of the list and
  // counts.
  for (size_t at = keep.find(path); at != std::string::npos; at = keep.find(path, at + 1)) {
    const bool startOk = at == 0 || isKeepBoundary(keep, at - 1);
    if (startOk && isKeepBoundary(keep, at + path.size())) return true;
  }
  return false;
}

// Appends to paths without clearing it. The flat listing gives either folders or everything else,
// while the recursive one gives both and does not look at foldersOnly. An error, including a
// folder that cannot be opened, ends the walk quietly and keeps what was found so far.
void listFolder(const std::string& folder, bool recursive, bool foldersOnly,
                const std::string& extension, bool filter, std::vector<std::string>& paths) {
  std::error_code ec;
  if (!recursive) {
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code sec;
      if (foldersOnly) {
        // Follows links, so a link to a folder is listed among the folders.
        if (fs::is_directory(it->path(), sec)) paths.push_back(joined(folder, name));
        continue;
      }
      // Looks at the entry itself: a real folder is left out, but a link to a folder stays in the
      // file listing.
      if (fs::is_directory(it->symlink_status(sec))) continue;
      // The name must be longer than the extension: "a.log" matches ".log", a file called just
      // ".log" does not.
      if (filter && !(name.size() > extension.size() &&
                      name.compare(name.size() - extension.size(), extension.size(),
                                   extension) == 0))
        continue;
      paths.push_back(joined(folder, name));
    }
    return;
  }
  // Folders that may not be read are passed over instead of ending the walk, and links to folders
  // are listed but not entered.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec),
      end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string relative = it->path().lexically_relative(folder).string();
    // The test runs on the path below the folder, so for "sub/a.log" it is the end of "a.log" that
    // decides.
    if (filter && !(relative.size() > extension.size() &&
                    relative.compare(relative.size() - extension.size(), extension.size(),
                                     extension) == 0))
      continue;
    paths.push_back(joined(folder, relative));
  }
}

}  // namespace

// ---------------------------------------------------------------- folders

bool FileUtils::GetDirectoryPath(PathType type, std::string& path, void* /*logger*/) {
  const unsigned value = static_cast<unsigned>(type);
  // The cast to unsigned turns a negative type into a very large number, so this one test refuses
  // values on both sides of the range.
  if (value > 47) return false;
  // Resolved into a local string, so the caller's path keeps its value when the lookup fails.
  std::string result;
  if (!resolve(value, result)) return false;
  path = result;
  return true;
}

// Appends to the list without clearing it and returns true in every case. The login user's home is
// left out when it cannot be found.
bool FileUtils::GetZarvoSpecialPaths(std::vector<std::string>& paths) {
  for (const char* folder : kProtectedFolders) paths.push_back(lp::sysPath(folder));
  std::string home;
  if (GetDirectoryPath(PATH_TYPE_USER_HOME, home)) paths.push_back(home);
  return true;
}

bool FileUtils::IsOSSpecialPath(const std::string& path, void* logger) {
  if (IsVolumeRoot(path)) {
    UtilLog(logger, kiva::WARN, kComponent, "Path %s is a special path: Volume Root",
            path.c_str());
    return true;
  }
  std::vector<std::string> list;
  GetZarvoSpecialPaths(list);
  for (const std::string& entry : list) {
    // An exact comparison of text: "/Library" is found, "/Library/" is not. isProtectedTree makes
    // the comparison that resolves links and trailing slashes.
    if (entry == path) {
      UtilLog(logger, kiva::WARN, kComponent, "Path %s is a special path: System path",
              path.c_str());
      return true;
    }
  }
  return false;
}

bool FileUtils::IsZarvoSpecialPath(const std::string& path, void* logger) {
  return IsOSSpecialPath(path, logger);
}

bool FileUtils::IsVolumeRoot(const std::string& path, void* /*logger*/) {
  std::string mountPoint;
  // For a missing path the search climbs to an existing ancestor and finds that one's mount point,
  // which differs from the path, so the answer is false.
  return mountPointOfPath(path, mountPoint) && mountPoint == path;
}

// ---------------------------------------------------------------- path text

bool FileUtils::IsPathName(const std::string& text) {
  // Accepts one plain name of ASCII letters, digits, dot, underscore and hyphen. A slash is not
  // among them, so the text cannot lead into another folder; "." and ".." would pass the character
  // test and are therefore refused here.
  if (text.empty() || text.size() > kMaxPathNameLength || text == "." || text == "..") return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool FileUtils::RemoveSeparatorAtEnd(std::string& path) {
  // An empty input is the one failure. "/a//" becomes "/a", and a path of slashes alone becomes
  // empty.
  if (path.empty()) return false;
  while (!path.empty() && path.back() == '/') path.pop_back();
  return true;
}

// Rewrites the path as text, in three steps: backslashes become slashes, a leading ~ becomes a
// home folder, then doubled separators, "." and ".." are worked out. "/a\b//./../c" first becomes
// "/a/b//./../c" and ends as "/a/c". Links are not looked at, so ".." removes the name before it
// even where that name is a link.
bool FileUtils::ConvertPathToOSPath(std::string& path) {
  StringUtils::Replace(path, "\\", "/");
  if (!path.empty() && path[0] == '~') {
    const size_t slash = path.find('/');
    // The user name is what stands between ~ and the first slash. In "~/x" it is empty, which
    // stands for the user the process runs as.
    const std::string user = path.substr(1, slash == std::string::npos ? slash : slash - 1);
    std::string home;
    if (user.empty()) {
      lp::users::UserEntry self;
      if (lp::users::lookupUser(geteuid(), self)) home = lp::userHome(self.name);
    } else if (lp::users::UserEntry entry; lp::users::lookupUser(user, entry) || !lp::isRealRoot()) {
      home = lp::userHome(user);
    }
    // When no home is found the ~ stays in the text and is treated like an ordinary name.
    if (!home.empty()) path = home + (slash == std::string::npos ? "" : path.substr(slash));
  }
  if (path.empty()) return true;
  const bool absolute = path[0] == '/';
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    // A "." at the start of a relative path is kept, so "./a" stays "./a", while "a/./b" becomes
    // "a/b".
    if (part.empty() || (part == "." && (absolute || !parts.empty()))) {
      // doubled separator or a reference to the folder itself
    } else if (part == ".." && absolute) {
      // Above the root there is nothing to remove, so "/../a" gives "/a". In a relative path the
      // ".." is kept as a part instead.
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string result = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) result += (i ? "/" : "") + parts[i];
  path = result.empty() ? "." : result;
  return true;
}

bool FileUtils::getAbsoluteFilePath(const std::string& path, std::string& absolute) {
  char buffer[PATH_MAX];
  // realpath needs the file to exist. On failure the caller gets the input back unchanged together
  // with false, so the output can still be shown in a message.
  if (path.empty() || !realpath(path.c_str(), buffer)) {
    absolute = path;
    return false;
  }
  absolute = buffer;
  return true;
}

bool FileUtils::GetParentDirectory(std::string& path) {
  if (path.empty()) return false;
  // dirname may write into the text it is given, so it works on a copy ending in a NUL. "/" gives
  // "/" and "." gives "."; the loops that climb by calling this method stop when the parent equals
  // the path.
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  path = dirname(buffer.data());
  return true;
}

bool FileUtils::AppendPath(std::string& base, const std::string& component, void* /*logger*/) {
  if (base.empty() || component.empty()) return false;
  // Leading slashes of the component are dropped, so exactly one separator is added: "/a" with
  // "//b" gives "/a/b", and so does "/a/" with "b". An absolute component therefore lands below
  // the base and does not replace it.
  size_t skip = component.find_first_not_of('/');
  if (skip == std::string::npos) skip = component.size();
  if (base.back() != '/') base += '/';
  base += component.substr(skip);
  return true;
}

// One empty part, or an empty base, empties the whole result; callers have to treat an empty
// string as failure.
std::string FileUtils::JoinedPath(std::string base, const std::vector<std::string>& parts) {
  for (const std::string& part : parts)
    if (!AppendPath(base, part)) return std::string();
  return base;
}

bool FileUtils::GetFileNameFromPath(const std::string& path, std::string& name, void* /*logger*/) {
  const size_t slash = path.rfind('/');
  // Without a slash the caller's name is left as it was, and the result is still true. A path
  // ending in a slash gives an empty name.
  if (slash != std::string::npos) name = path.substr(slash + 1);
  return true;
}

// The new extension has to bring its own dot: "/a/b.txt" with ".log" gives "/a/b.log". A path
// without a dot has the extension added at its end.
std::string FileUtils::RenameExtension(const std::string& path, const std::string& extension) {
  const size_t dot = path.rfind('.');
  return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

// Walks both texts side by side, skipping separators of either kind and ignoring the case of
// letters. For "/A/B" and "/a//b/c" the base is used up after "b", the next slash is skipped and
// "c" is returned. An empty string means that full does not lie below base.
std::string FileUtils::GetRelativePath(const std::string& base, const std::string& full) {
  if (base.size() >= full.size()) return {};
  size_t i = 0, j = 0;
  while (i < base.size()) {
    if (isSeparator(base[i])) {
      ++i;
      continue;
    }
    if (j >= full.size()) return {};
    if (isSeparator(full[j])) {
      ++j;
      continue;
    }
    if (std::tolower(static_cast<unsigned char>(base[i])) !=
        std::tolower(static_cast<unsigned char>(full[j])))
      return {};
    ++i;
    ++j;
  }
  while (j < full.size() && isSeparator(full[j])) ++j;
  return full.substr(j);
}

// When "a.txt" is taken the method tries "a(1).txt", then "a(2).txt"; a name without a dot gets
// the number at its end. The free name is only looked up, not reserved, so another process can
// still take it before the caller creates the file.
std::string FileUtils::GetUniquifiedFileInDirectory(const std::string& folder,
                                                    const std::string& name) {
  std::string candidate = joined(folder, name);
  const size_t dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  for (int n = 1;; ++n) {
    // The bound ends the search before the counter could overflow; the candidate is then returned
    // untested.
    if (!PathExists(candidate) || n == 2147483647) return candidate;
    candidate = joined(folder, stem + "(" + std::to_string(n) + ")" + extension);
  }
}

// ---------------------------------------------------------------- tests

bool FileUtils::PathExists(const std::string& path, void* /*logger*/) {
  struct stat st {};
  // Follows links, so a link whose target is gone counts as missing.
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

bool FileUtils::PathExists(const std::string& path, bool& isDirectory, void* /*logger*/) {
  struct stat st {};
  const bool exists = !path.empty() && stat(path.c_str(), &st) == 0;
  // Written in both outcomes, so the caller's variable is false when nothing is there.
  isDirectory = exists && S_ISDIR(st.st_mode);
  return exists;
}

bool FileUtils::isDirectoryEmpty(const std::string& path) {
  if (path.empty()) return false;
  DIR* dir = opendir(path.c_str());
  // A folder that cannot be opened is reported as not empty, as is a path that is no folder.
  if (!dir) return false;
  bool empty = true;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // A folder with nothing but .DS_Store is empty here, yet the non-recursive
    // DeleteDirectoryAtPath refuses it, because that method counts such a file as an entry.
    if (name == "." || name == ".." || name == ".DS_Store") continue;
    empty = false;
    break;
  }
  closedir(dir);
  return empty;
}

bool FileUtils::isDriveCaseSensitive(const std::string& path, bool& caseSensitive) {
  lp::VolumeFacts facts;
  if (!lp::volumeFactsOfPath(path, facts)) return false;
  caseSensitive = facts.caseSensitive;
  return true;
}

bool FileUtils::GetFileSize(const std::string& path, uint64_t& size) {
  size = 0;
  struct stat st {};
  // The size is that of the entry itself: for a link, the link and not its target. On failure size
  // is already 0.
  if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
  size = static_cast<uint64_t>(st.st_size);
  return true;
}

bool FileUtils::GetPermissionsOfFileAtPath(const std::string& path, std::string& permissions) {
  struct stat st {};
  if (path.empty() || lstat(path.c_str(), &st) != 0) return false;
  // The number is written in decimal: mode 0755 comes out as "493".
  permissions = std::to_string(st.st_mode & 07777);
  return true;
}

int FileUtils::CheckFileType(const std::string& path, bool checkParents, bool checkHardLinks) {
  struct stat st {};
  // A missing path is not an error. With checkParents its parent folders are still examined, which
  // suits a file about to be created.
  const bool known = lstat(path.c_str(), &st) == 0;
  if (known && S_ISLNK(st.st_mode)) return FILE_TYPE_SYMLINK;
  if (checkHardLinks && known && st.st_nlink > 1) return FILE_TYPE_HARD_LINKED;
  if (!checkParents) return FILE_TYPE_NO_LINK;
  // Folders below /var (the per-user temporary folders) are allowed although
  // the top of that tree may be a link.
  const std::string var = lp::sysPath("/var");
  std::string current = path;
  while (true) {
    std::string parent = current;
    // The walk ends at the root, at "." or just below /var. For /var/folders/x/f it examines
    // /var/folders/x and /var/folders, but not /var itself.
    if (!GetParentDirectory(parent) || parent == current || parent == var)
      return FILE_TYPE_NO_LINK;
    struct stat pst {};
    if (lstat(parent.c_str(), &pst) == 0 && S_ISLNK(pst.st_mode)) return FILE_TYPE_PARENT_SYMLINK;
    current = parent;
  }
}

// Returns the path itself when it exists, otherwise the nearest ancestor that does. A relative
// path of which nothing exists ends at ".".
std::string FileUtils::GetExistentParentDirectory(const std::string& path) {
  if (path.empty()) return ".";
  std::string current = path;
  while (!PathExists(current)) {
    std::string parent = current;
    if (!GetParentDirectory(parent) || parent == current) break;
    current = parent;
  }
  return current;
}

// ---------------------------------------------------------------- creation

bool FileUtils::CreateDirectoryAtPath(const std::string& path, bool setPermissions, void* logger) {
  return CreateDirectoryAtPathEx(path, logger, setPermissions);
}

bool FileUtils::CreateDirectoryAtPathEx(const std::string& path, void* logger,
                                        bool setPermissions) {
  mode_t mode = 0777 & ~lp::folders::processUmask();
  bool setOwner = false;
  uid_t owner = 0;
  gid_t group = 0;
  if (setPermissions) {
    // New folders take owner and group from the nearest folder that already exists.
    const std::string ancestor = GetExistentParentDirectory(path);
    UtilLog(logger, kiva::INFO, kComponent,
            " shouldSetPermission is true, parent folder found  =  %s ", ancestor.c_str());
    struct stat st {};
    // An ancestor that is itself a link gives no owner; the new folders are then treated as if
    // none had been asked for, apart from the mode 0775.
    if (lstat(ancestor.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
      UtilLog(logger, kiva::INFO, kComponent, "shouldSetPermission is true,owner =%d,group =%d",
              static_cast<int>(st.st_uid), static_cast<int>(st.st_gid));
      setOwner = true;
      owner = st.st_uid;
      group = st.st_gid;
    }
    mode = 0775;
  }
  std::vector<std::string> created;
  // Owner and mode go on each new folder's descriptor as it is made, so a
  // folder swapped for a link meanwhile is never what is changed.
  const lp::folders::Owner folderOwner{owner, group};
  // The owner is passed on only in a root process, since an ordinary one cannot give folders away.
  const bool ok =
      lp::folders::makeFolder(path, mode, setOwner && geteuid() == 0 ? &folderOwner : nullptr,
                              &created)
          .valid();
  // With no owner taken from an ancestor, the new folders go through handToHomeOwner instead.
  if (!setOwner) lp::folders::handToHomeOwner(created);
  if (!ok) {
    UtilLog(logger, kiva::ERROR, kComponent, "Failed to create directory at path ex %s ",
            path.c_str());
    return false;
  }
  return true;
}

bool FileUtils::CreateDirectoryAtPath(PathType type, std::string& path, bool setPermissions) {
  if (!GetDirectoryPath(type, path)) return false;
  // An existing folder is accepted as it stands: its owner and mode are not touched, even with
  // setPermissions.
  if (PathExists(path)) return true;
  const bool userFolder = type == PATH_TYPE_USER_ZARVO || type == PATH_TYPE_USER_KIVA;
  // The two user folder types do not inherit the owner of an ancestor; the block below gives them
  // to the console user.
  if (!CreateDirectoryAtPathEx(path, nullptr, userFolder ? false : setPermissions)) return false;
  if (userFolder && setPermissions) {
    // Mode and owner are set through this descriptor, and O_NOFOLLOW refuses a link in the last
    // place, so they land on the folder itself and not on something a link names.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      fchmod(fd, 0755);
      lp::users::ConsoleUser console;
      if (lp::users::consoleUser(console) && console.known)
        if (fchown(fd, console.uid, console.gid) != 0) {
          // Not fatal: the folder exists and is usable by its creator.
        }
      close(fd);
    }
  }
  return true;
}

bool FileUtils::SetMode(const std::string& path, int mode) {
  return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool FileUtils::HideDirectoryAtPath(const std::string& path, void* logger) {
  bool isDirectory = false;
  if (!PathExists(path, isDirectory) || !isDirectory) {
    UtilLog(logger, kiva::WARN, kComponent, "Directory to open not present at location '%s'",
            path.c_str());
    return false;
  }
  // The present flags are read first and written back with one bit added, so the folder's other
  // flags survive.
  uint32_t flags = 0;
  if (!lp::fileflags::getFlags(path, flags)) return false;
  return lp::fileflags::setFlags(path, flags | lp::fileflags::kHidden);
}

bool FileUtils::UnHideDirectoryAtPath(const std::string& path, void* logger) {
  bool isDirectory = false;
  if (!PathExists(path, isDirectory) || !isDirectory) {
    UtilLog(logger, kiva::WARN, kComponent, "Directory to open not present at location '%s'",
            path.c_str());
    return false;
  }
  uint32_t flags = 0;
  if (!lp::fileflags::getFlags(path, flags)) return false;
  // Clears the hidden bit alone and keeps the other flags.
  return lp::fileflags::setFlags(path, flags & ~lp::fileflags::kHidden);
}

bool FileUtils::SetWorkingDirectory(const std::string& path) { return chdir(path.c_str()) == 0; }

bool FileUtils::FlushFileBuffers(const std::string& /*path*/) { return true; }

// ---------------------------------------------------------------- copy, move, delete

// Renames and moves work in the descriptors of both parents, each reached
// without following another user's link: a root process moving in a user's
// folder moves what is there and nothing a link names.
bool FileUtils::RenamePathToPath(const std::string& from, const std::string& to, bool /*unused*/,
                                 void* logger) {
  const int error = lp::folders::renamePath(from, to);
  if (error == 0) return true;
  UtilLog(logger, kiva::ERROR, kComponent,
          "Failed to rename Error code (%d:%s) the directory from %s to %s.", error,
          strerror(error), from.c_str(), to.c_str());
  return false;
}

bool FileUtils::RenamePathToPath(const std::string& from, const std::string& to,
                                 std::multimap<std::string, std::string>& /*unusedMap*/,
                                 bool unused, void* logger) {
  return RenamePathToPath(from, to, unused, logger);
}

// Works in stages, each used when the one before failed: a plain rename, a rename after the old
// destination has been set aside under another name, then a copy followed by deleting the source.
// If the last stage fails too, the old destination is put back and a parent folder made here is
// removed.
bool FileUtils::MovePathToPath(const std::string& from, const std::string& to, bool /*unused*/,
                               bool copyWhenRenameFails, void* logger) {
  std::string fromName, toName;
  const lp::folders::Folder fromFolder = lp::folders::openParent(from, fromName);
  struct stat source {};
  // The entry itself is examined, so a link can be moved even when its target is missing.
  if (!fromFolder || fstatat(fromFolder.fd(), fromName.c_str(), &source, AT_SYMLINK_NOFOLLOW) != 0) {
    UtilLog(logger, kiva::ERROR, kComponent, "MovePathToPath: inSrcPath doesn't exist");
    return false;
  }
  const bool isDirectory = S_ISDIR(source.st_mode);
  const std::string parent = parentOf(to);
  bool createdParent = false;
  // Remembered so that a failed move takes away only a folder it made, not one that was there
  // before.
  if (!PathExists(parent)) createdParent = CreateDirectoryAtPathEx(parent, nullptr, false);
  const lp::folders::Folder toFolder = lp::folders::openParent(to, toName);
  if (!toFolder) {
    UtilLog(logger, kiva::ERROR, kComponent, "MovePathToPath: cannot open the folder of %s: %s",
            to.c_str(), strerror(errno));
    if (createdParent) (void)DeleteDirectoryAtPath(parent, true, false, nullptr, true, true);
    return false;
  }
  const int fromFd = fromFolder.fd(), toFd = toFolder.fd();
  // A rename replaces an existing file in one step, and most moves end here. It fails between
  // volumes, and when the destination is a folder with something in it.
  if (renameat(fromFd, fromName.c_str(), toFd, toName.c_str()) == 0) return true;

  auto present = [toFd](const std::string& name) {
    struct stat st {};
    return fstatat(toFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  };
  // The old destination is only set aside, so that a move that fails from
  // here on can put it back.
  std::string aside;
  if (present(toName)) {
    const std::string stem = "." + toName + ".replaced";
    aside = stem;
    // For "x" the names tried are ".x.replaced", ".x.replaced(1)" and so on, up to number 9999.
    for (int n = 1; present(aside) && n < 10000; ++n) aside = stem + "(" + std::to_string(n) + ")";
    // NOREPLACE makes this fail rather than overwrite an entry that took the name since the test.
    // An empty aside then records that the old destination is still in place.
    if (renameat2(toFd, toName.c_str(), toFd, aside.c_str(), RENAME_NOREPLACE) != 0) aside.clear();
  }
  // The move has worked by then: an old destination that stays is only logged.
  auto dropAside = [&] {
    if (aside.empty()) return;
    if (lp::folders::removeTree(toFd, aside) != 0)
      UtilLog(logger, kiva::WARN, kComponent, "MovePathToPath: could not delete %s",
              joined(parent, aside).c_str());
  };

  // Succeeds where the old destination was what stood in the way; between volumes it fails again
  // and leaves the work to the copy.
  bool moved = renameat(fromFd, fromName.c_str(), toFd, toName.c_str()) == 0;
  // Only a real file or folder is copied, never a link; a folder's copy goes by path.
  const bool copyable = isDirectory || S_ISREG(source.st_mode);
  // The destination must be free by now. If it could not be set aside, nothing is copied over it.
  if (!moved && copyWhenRenameFails && copyable && !present(toName)) {
    if (isDirectory) {
      if (utilCopySrcFolderToDstFolder(from, to)) {
        if (!DeleteDirectoryAtPath(from, true, false, nullptr, true, true))
          UtilLog(logger, kiva::WARN, kComponent, "MovePathToPath: could not delete %s", from.c_str());
        // The move counts as done once the copy is complete. A source that cannot be deleted is
        // logged and stays behind.
        moved = true;
      }
    } else if (lp::folders::copyFile(fromFd, fromName, toFd, toName) == 0) {
      if (unlinkat(fromFd, fromName.c_str(), 0) != 0)
        UtilLog(logger, kiva::WARN, kComponent, "MovePathToPath: could not delete %s", from.c_str());
      moved = true;
    }
  }
  if (moved) {
    dropAside();
    return true;
  }

  // With nothing set aside there is nothing to put back, so whatever stands at the destination is
  // left alone.
  if (!aside.empty()) {
    // Whatever a failed copy left at the destination gives way to the original.
    if (present(toName)) (void)lp::folders::removeTree(toFd, toName);  // best effort
    (void)renameat(toFd, aside.c_str(), toFd, toName.c_str());
  }
  if (createdParent) (void)DeleteDirectoryAtPath(parent, true, false, nullptr, true, true);  // best effort
  return false;
}

bool FileUtils::CopyFileFromSourceToDestination(const std::string& from, const std::string& to,
                                                bool overwrite, bool /*unused1*/,
                                                bool /*unused2*/, void* logger) {
  bool fromIsDirectory = false;
  // The destination is deleted only after the source is known to exist and to be no folder, so a
  // wrong source path does not cost the caller the old file.
  if (overwrite && PathExists(from, fromIsDirectory) && !fromIsDirectory) {
    if (!DeleteFileAtPath(to)) {
      UtilLog(logger, kiva::ERROR, kComponent, "Unable to delete destination file '%s'.",
              to.c_str());
      return false;
    }
  }
  const std::string parent = parentOf(to);
  // A parent that cannot be made fails the copy, which logs it.
  if (!PathExists(parent)) (void)CreateDirectoryAtPathEx(parent, nullptr, false);
  // copyItem refuses a destination that exists, so without overwrite an existing file makes the
  // copy fail and stays as it was.
  if (!copyItem(from, to)) {
    UtilLog(logger, kiva::ERROR, kComponent,
            "Error Failed to copy src file '%s' to dst file '%s'.", from.c_str(), to.c_str());
    return false;
  }
  return true;
}

bool FileUtils::CopyFileToDirectory(const std::string& from, const std::string& folder,
                                    bool overwrite, bool unused1, bool unused2, void* logger) {
  std::string name;
  GetFileNameFromPath(from, name);
  std::string to = folder;
  // Fails when the folder or the name is empty, for example for a source path that ends in a
  // slash.
  if (!AppendPath(to, name)) return false;
  return CopyFileFromSourceToDestination(from, to, overwrite, unused1, unused2, logger);
}

bool FileUtils::utilCopySrcFolderToDstFolder(const std::string& from, const std::string& to,
                                             bool /*unused1*/, bool /*unused2*/) {
  const std::string ditto = lp::sysPath("/usr/bin/ditto");
  bool isDirectory = false;
  // The source may also be a link to a folder, because PathExists follows links. A missing ditto
  // tool gives false, not an exception.
  if (!PathExists(ditto) || !PathExists(from, isDirectory) || !isDirectory) return false;
  // --noqtn tells ditto not to carry quarantine information over to the copy.
  return runAndWait(ditto, {"--noqtn", from, to});
}

bool FileUtils::DeleteFileAtPath(const std::string& path, bool /*unused*/, void* /*logger*/) {
  // Nothing to delete counts as success, so callers need not test first. DeleteDirectoryAtPath
  // differs and returns false for a missing path.
  if (!PathExists(path)) return true;
  // In the folder's descriptor, reached without following another user's link.
  std::string name;
  const lp::folders::Folder folder = lp::folders::openParent(path, name);
  if (!folder) return false;
  if (::unlinkat(folder.fd(), name.c_str(), 0) == 0) return true;
  // EISDIR means that the entry is a folder. It is then removed as one, which works when it is
  // empty; a folder with entries stays and the result is false.
  return errno == EISDIR && ::unlinkat(folder.fd(), name.c_str(), AT_REMOVEDIR) == 0;
}

bool FileUtils::DeleteDirectoryAtPath(const std::string& path,
                                      std::vector<std::string>& /*unusedList*/, bool recursive,
                                      bool /*unused*/, void* logger, bool logSuccess,
                                      bool refuseSpecialPaths) {
  if (path.empty()) return false;
  // The exact comparison applies to both kinds of delete. The wider check against ancestors is
  // added for a recursive one, because that could reach a protected folder lying further down.
  if (refuseSpecialPaths && (IsOSSpecialPath(path) || (recursive && isProtectedTree(path)))) {
    UtilLog(logger, kiva::WARN, kComponent, "Directory to delete: %s is a special path, skipping.",
            path.c_str());
    return false;
  }
  if (!recursive) {
    // A folder that cannot be listed counts as empty here.
    if (DIR* dir = opendir(path.c_str())) {
      bool hasEntries = false;
      while (dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
          hasEntries = true;
          break;
        }
      }
      closedir(dir);
      // A folder with entries is refused without a log line; deleting its contents has to be asked
      // for with recursive.
      if (hasEntries) return false;
    }
  }
  std::error_code ec;
  // Tests the entry itself, so a link without a target can still be deleted. A missing path
  // becomes an error here and gives false.
  if (!lexists(path)) {
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  } else {
    const int rc = RemoveTree(path);
    if (rc != 0) ec = std::error_code(rc, std::generic_category());
  }
  if (ec) {
    UtilLog(logger, kiva::WARN, kComponent, "Failed to remove file. Error: %s",
            ec.message().c_str());
    return false;
  }
  if (logSuccess)
    UtilLog(logger, kiva::INFO, kComponent, "Successfully deleted directory from path: %s. Recursive: %d",
            path.c_str(), recursive ? 1 : 0);
  return true;
}

bool FileUtils::DeleteDirectoryAtPath(const std::string& path, bool recursive, bool unused,
                                      void* logger, bool logSuccess, bool refuseSpecialPaths) {
  std::vector<std::string> list;
  return DeleteDirectoryAtPath(path, list, recursive, unused, logger, logSuccess,
                               refuseSpecialPaths);
}

// Goes through the whole tree below the folder. keep must spell a path as the listing does, that
// is, beginning with folder as it was passed in. A file that cannot be deleted is logged and the
// loop goes on; the caller gets no result.
void FileUtils::DeleteFilesWithExtension(const std::string& folder, const std::string& extension,
                                         const std::string& keep, void* logger) {
  std::vector<std::string> list;
  // The list is complete before the first delete, so removing files does not disturb the walk.
  GetFilePathsWithExtensionAtPath(folder, extension, list, true);
  for (const std::string& path : list) {
    if (isListed(keep, path)) {
      UtilLog(logger, kiva::INFO, kComponent, "Excluding File from delete : %s", path.c_str());
      continue;
    }
    if (DeleteFileAtPath(path))
      UtilLog(logger, kiva::INFO, kComponent, "Deleted File : %s", path.c_str());
    else
      UtilLog(logger, kiva::INFO, kComponent, "Failed to delete File : %s", path.c_str());
  }
}

// ---------------------------------------------------------------- with the errno

int FileUtils::CreateNewFile(const std::string& path, unsigned mode) {
  if (path.empty()) return EINVAL;
  // O_EXCL makes an existing path fail with EEXIST, so a returned 0 means that this call created
  // the file.
  const int fd = lp::folders::openFile(path, O_WRONLY | O_CREAT | O_EXCL, static_cast<mode_t>(mode));
  if (fd < 0) return errno;
  ::close(fd);
  return 0;
}

int FileUtils::SetFileLength(const std::string& path, uint64_t length) {
  if (path.empty()) return EINVAL;
  // Without O_CREAT a missing file is an error and is not created. A longer length extends the
  // file with zero bytes, a shorter one cuts it.
  const int fd = lp::folders::openFile(path, O_WRONLY);
  if (fd < 0) return errno;
  // errno is kept before close, which could overwrite it.
  const int e = ::ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : errno;
  ::close(fd);
  return e;
}

int FileUtils::RemoveTree(const std::string& path) {
  if (path.empty()) return EINVAL;
  // Step by step in each folder's descriptor: a folder of the tree swapped
  // for a link meanwhile goes itself, and nothing where it points is removed.
  std::string name;
  const lp::folders::Folder parent = lp::folders::openParent(path, name);
  // The errno comes from openParent, so it has to be read before another call is made.
  return parent ? lp::folders::removeTree(parent.fd(), name) : errno;
}

int FileUtils::MoveFileWithoutReplacing(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return EINVAL;
  const int e = lp::folders::renamePath(from, to, RENAME_NOREPLACE);
  // EXDEV alone leads on to the copy. Success and other errors, such as EEXIST for a taken
  // destination, are returned as they are.
  if (e != EXDEV) return e;
  // Another volume: a copy by descriptors, then the original goes; the copy
  // goes again when the original cannot, so the file is never in two places.
  std::string fromName, toName;
  const lp::folders::Folder fromFolder = lp::folders::openParent(from, fromName);
  if (!fromFolder) return errno;
  const lp::folders::Folder toFolder = lp::folders::openParent(to, toName);
  if (!toFolder) return errno;
  int copied = lp::folders::copyFile(fromFolder.fd(), fromName, toFolder.fd(), toName);
  if (copied == 0 && ::unlinkat(fromFolder.fd(), fromName.c_str(), 0) != 0) {
    // The reason is saved before the copy is removed, since that second unlinkat can change errno.
    // The caller learns why the original could not go.
    copied = errno;
    ::unlinkat(toFolder.fd(), toName.c_str(), 0);
  }
  return copied;
}

// ---------------------------------------------------------------- listings

bool FileUtils::GetFilePathsAtPath(const std::string& folder, std::vector<std::string>& paths,
                                   bool recursive, void* /*logger*/) {
  // Results are added to what the list already holds. An unreadable folder adds nothing and still
  // gives true, so an empty list is no proof of an empty folder.
  listFolder(folder, recursive, false, "", false, paths);
  return true;
}

bool FileUtils::GetDirectoryPathsAtPath(const std::string& folder,
                                        std::vector<std::string>& paths, void* /*logger*/) {
  // Lists one level and leaves plain files out.
  listFolder(folder, false, true, "", false, paths);
  return true;
}

bool FileUtils::GetFilePathsWithExtensionAtPath(const std::string& folder,
                                                const std::string& extension,
                                                std::vector<std::string>& paths, bool recursive,
                                                void* /*logger*/) {
  // "log" and ".log" mean the same, so callers may pass either form.
  const std::string dotted = !extension.empty() && extension[0] == '.' ? extension : "." + extension;
  listFolder(folder, recursive, false, dotted, true, paths);
  return true;
}

// ---------------------------------------------------------------- contents

bool FileUtils::LoadContentOfFileAtPath(const std::string& path, std::string& text,
                                        void* /*logger*/) {
  if (!PathExists(path)) return false;
  std::string raw;
  if (!lp::fileio::readDocument(path, raw)) return false;
  // UTF-8 is tried first and needs no mark; if it has one, the three bytes are cut off. UTF-16
  // with a mark cannot be taken for it, because the bytes FF and FE do not occur in valid UTF-8.
  if (detail::isValidUtf8(raw)) {
    const bool mark = raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0;
    text = mark ? raw.substr(3) : raw;
    return true;
  }
  std::string decoded;
  // Text that is neither valid UTF-8 nor marked UTF-16 is refused, and the caller's text keeps its
  // value.
  if (!decodeWithMark(raw, decoded)) return false;
  text = decoded;
  return true;
}

bool FileUtils::LoadContentOfFileAtPath(const std::string& path, size_t maxBytes,
                                        std::vector<char>& data, void* /*logger*/) {
  // Cleared before the first test, so after a failure the caller holds no data from an earlier
  // read.
  data.clear();
  // Opening a folder as a stream can succeed, so folders are refused before that.
  if (isFolder(path)) return false;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size > 0) {
    // A larger file is not an error: its first maxBytes bytes are returned with true.
    const size_t wanted = std::min(static_cast<uint64_t>(size), static_cast<uint64_t>(maxBytes));
    data.resize(wanted);
    in.seekg(0);
    in.read(data.data(), static_cast<std::streamsize>(wanted));
    // Cut to what was really read, in case the file became shorter after its size was taken.
    data.resize(static_cast<size_t>(in.gcount()));
  }
  return true;
}

bool FileUtils::LoadContentOfFileAtPath(const std::string& path, std::vector<char>& data,
                                        void* logger) {
  return LoadContentOfFileAtPath(path, SIZE_MAX, data, logger);
}

// Unpacks piece by piece through two buffers of 256 KiB, so memory use does not grow with the
// file. A limit of 0 means no limit, and overLimit tells a result that grew too large from other
// failures. The target must not exist yet; after a failure the part written so far is left for the
// caller to remove.
bool FileUtils::GunzipFile(const std::string& from, const std::string& to, uint64_t limit,
                           bool& overLimit) {
  overLimit = false;
  const int in = lp::folders::openFile(from, O_RDONLY);
  if (in < 0) return false;
  const int out = lp::folders::openFile(to, O_WRONLY | O_CREAT | O_EXCL, 0666);
  if (out < 0) {
    ::close(in);
    return false;
  }
  z_stream z{};
  bool ok = inflateInit2(&z, 31) == Z_OK;
  // Kept apart from ok, which can turn false later: inflateEnd has to run exactly when the
  // initialisation worked.
  const bool initialised = ok;
  std::vector<char> input(256u << 10), output(256u << 10);
  uint64_t written = 0;
  int status = Z_OK;
  while (ok && status != Z_STREAM_END) {
    // More input is read only once the last block is used up, because one block of input can fill
    // the output buffer several times.
    if (z.avail_in == 0) {
      const ssize_t n = ::read(in, input.data(), input.size());
      // A read interrupted by a signal is tried again.
      if (n < 0 && errno == EINTR) continue;
      // At an early end of the input status has not reached Z_STREAM_END, which makes the result
      // false.
      if (n <= 0) break;  // cut short, or unreadable
      z.avail_in = static_cast<uInt>(n);
      z.next_in = reinterpret_cast<Bytef*>(input.data());
    }
    z.next_out = reinterpret_cast<Bytef*>(output.data());
    z.avail_out = static_cast<uInt>(output.size());
    status = inflate(&z, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    const size_t n = output.size() - z.avail_out;
    written += n;
    // Tested before the block is written, so the file does not grow past the limit. With a limit
    // of 300000 a first full block of 262144 bytes is written; a second full one brings the count
    // to 524288 and is dropped.
    if (limit && written > limit) {
      overLimit = true;
      break;
    }
    if (n && !lp::fileio::writeAll(out, output.data(), n)) ok = false;
  }
  if (initialised) inflateEnd(&z);
  ::close(in);
  // A delayed write error can show up at close, so a failure here counts as well.
  if (::close(out) != 0) ok = false;
  return ok && status == Z_STREAM_END && !overLimit;
}

bool FileUtils::CreateFileWithContentAtPath(const std::string& path, const std::string& content,
                                            void* /*logger*/, bool allowLinks) {
  if (path.empty()) return false;
  // Without allowLinks a link among the parent folders refuses the write, while a link at the path
  // itself is deleted first, so that the content goes into a new file and not to the link's
  // target.
  if (!allowLinks) {
    const int type = CheckFileType(path, true, false);
    if (type == FILE_TYPE_PARENT_SYMLINK) return false;
    if (type == FILE_TYPE_SYMLINK && !DeleteFileAtPath(path)) return false;
  }
  // The file gets 0666 less the umask, as any file the process creates.
  return lp::fileio::writeFileAtomically(path, content, 0666);
}

}  // namespace KIVAUtils
