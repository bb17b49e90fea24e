// The file commands: tests, reads and deletes of files an applet names, the
// application's path and a volume's name. Pages of every applet and other
// processes reach them, so each acts only inside the folders it serves.

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "core/CoreCommands.h"
#include "core/CoreLog.h"
#include "core/CoreSettings.h"
#include "core/FilePaths.h"
#include "utility/FileUtils.h"
#include "utility/XMLParser2.h"

namespace fs = std::filesystem;
using KIVAUtils::FileUtils;

namespace {

constexpr const char* kComponent = "CoreCommandHandler";
constexpr const char* kUndefined = "Undefined";

// Keeps data that does not parse apart from data without a path, so that takeFilePath can log each
// under its own text.
enum class PathData { kParsed, kUnparsable, kNoPath };

// Reads the `//filePath` text of the request's XML into `path`. Empty data counts as unparsable,
// and an element with no text counts as no path.
PathData pathOf(const MessageObject& request, std::string& path) {
  KIVAUtils::XMLParser2 xml;
  if (request.xmlData.empty() || !xml.initWithXMLString(request.xmlData)) return PathData::kUnparsable;
  // Cleared first, so that text the caller left in `path` cannot pass for a result when the query
  // finds nothing.
  path.clear();
  xml.stringValueForXQuery("//filePath", path);
  return path.empty() ? PathData::kNoPath : PathData::kParsed;
}

// Links resolved; for a missing path, its nearest existing folder's.
std::string canonicalForm(const std::string& path) {
  // The error_code overloads report a failure through `ec` instead of throwing. The empty string
  // returned then lies inside no folder, so the caller refuses the path.
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return "";
  // Trailing slashes go, so that "/data/app/" compares equal to "/data/app"; the root "/" keeps
  // its only character.
  std::string text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Expects both arguments in canonical form. A common prefix is not enough, because the next
// character must be a separator: for the folder "/data/app", "/data/app/x" has '/' at index 9 and
// passes, while "/data/app2/x" has '2' there and fails.
bool liesInside(const std::string& path, const std::string& folder) {
  // Without this test an empty folder would match every absolute path: a prefix of length 0 is
  // always equal and path[0] is '/'.
  if (folder.empty() || path.empty()) return false;
  // The root needs its own case, since it already ends in the separator and path[1] is the first
  // letter of a name.
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            (folder == "/" || path[folder.size()] == '/'));
}

bool insideAny(const std::string& path, const std::vector<std::string>& folders) {
  // Path and folder are both resolved before they are compared. On macOS "/tmp" links to
  // "/private/tmp", so resolving one side alone would refuse files that belong there. Resolving
  // also removes "..", so "/data/app/../other" is judged as "/data/other".
  const std::string canonical = canonicalForm(path);
  for (const std::string& folder : folders)
    if (liesInside(canonical, canonicalForm(folder))) return true;
  return false;
}

// A folder type that cannot be looked up is left out, which narrows what is allowed; an empty list
// makes insideAny refuse everything.
std::vector<std::string> folders(std::initializer_list<FileUtils::PathType> types) {
  std::vector<std::string> out;
  for (FileUtils::PathType type : types) {
    std::string path;
    if (FileUtils::GetDirectoryPath(type, path) && !path.empty()) out.push_back(path);
  }
  return out;
}

// Where a file may be deleted: the user's data, logs and caches, and the root's tmp.
bool deletable(const std::string& path) {
  // Narrower than isReadablePath: the home folder is readable as a whole, but of it only the
  // folders listed here and Library/Caches are open to deletion.
  std::vector<std::string> allowed = folders({FileUtils::PATH_TYPE_USER_APP_SUPPORT, FileUtils::PATH_TYPE_USER_KIVA,
                                              FileUtils::PATH_TYPE_USER_LOGS, FileUtils::PATH_TYPE_TMP});
  std::string home;
  if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_HOME, home)) allowed.push_back(home + "/Library/Caches");
  return insideAny(path, allowed);
}

bool takePath(const char* name, const char* noPathText, const MessageObject& request, std::string& path) {
  return core::takeFilePath(kComponent, name, noPathText, request, path);
}

bool readable(const std::string& path) { return core::isReadablePath(path); }

// Only logs; each command picks its own answer for a refused path.
void refused(const char* name, const char* why, const std::string& path) {
  core::log(core::kWarn, kComponent, "%s: Refused path %s: %s", name, why, path.c_str());
}

}  // namespace

namespace core {

// Judges where a path lies, not whether anything is there: a missing file inside one of the
// folders passes, and the caller finds out when it uses the path.
bool isReadablePath(const std::string& path) {
  return insideAny(path, folders({FileUtils::PATH_TYPE_USER_HOME, FileUtils::PATH_TYPE_ZARVO_COMMON,
                                  FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON,
                                  FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON_2, FileUtils::PATH_TYPE_LUMORA_UTILITIES,
                                  FileUtils::PATH_TYPE_LUMORA_UTILITIES_2, FileUtils::PATH_TYPE_TMP}));
}

bool takeFilePath(const char* component, const char* name, const char* noPathText, const MessageObject& request,
                  std::string& path) {
  switch (pathOf(request, path)) {
    case PathData::kUnparsable:
      core::log(core::kWarn, component, "%s: Error occurred in parsing xml data: %s", name, request.xmlData.c_str());
      return false;
    case PathData::kNoPath:
      core::log(core::kWarn, component, "%s: %s in xml data: %s", name, noPathText, request.xmlData.c_str());
      return false;
    case PathData::kParsed:
      return true;
  }
  return false;
}

}  // namespace core

// A request without a path answers "Undefined", but a refused path answers "false", just as a
// missing file does; only the log tells these two apart.
std::string FileExists(const MessageObject& request) {
  std::string path;
  if (!takePath("FileExists", "File path is not specified", request, path)) return kUndefined;
  if (!readable(path)) {
    refused("FileExists", "outside the folders it may look in", path);
    return "false";
  }
  core::log(core::kInfo, kComponent, "FileExists: Checking existence of file at path: %s", path.c_str());
  return FileUtils::PathExists(path) ? "true" : "false";
}

std::string GetFileContent(const MessageObject& request) {
  std::string path;
  if (!takePath("GetFileContent", "File path not specified", request, path)) return kUndefined;
  if (!readable(path)) {
    refused("GetFileContent", "outside the folders it may look in", path);
    return kUndefined;
  }
  struct stat info {};
  // The size is tested before the load, so that a file too large never reaches memory. The limit
  // itself is allowed: with a limit of 1000 bytes, 1000 are read and 1001 refused. When stat
  // fails, the load below is left to report it.
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_size > core::readSettings().maxFileContentBytes) {
    refused("GetFileContent", "larger than the size limit", path);
    return kUndefined;
  }
  core::log(core::kInfo, kComponent, "GetFileContent: Getting contents of file at path: %s", path.c_str());
  std::string text;
  if (!FileUtils::LoadContentOfFileAtPath(path, text)) {
    core::log(core::kWarn, kComponent, "GetFileContent: Some error occured while getting contents of file at path: %s",
              path.c_str());
    return kUndefined;
  }
  return text;
}

// Answers "Undefined" without a path and "false" both for a refused path and for a failed
// deletion.
std::string DeleteFile(const MessageObject& request) {
  std::string path;
  if (!takePath("DeleteFile", "File path not specified", request, path)) return kUndefined;
  if (!deletable(path)) {
    refused("DeleteFile", "outside the folders it may delete in", path);
    return "false";
  }
  core::log(core::kInfo, kComponent, "DeleteFile: Deleting file at path: %s", path.c_str());
  return FileUtils::DeleteFileAtPath(path) ? "true" : "false";
}

std::string GetVolumeNameOfPath(const MessageObject& request) {
  std::string path;
  if (!takePath("GetVolumeNameOfPath", "File path not specified", request, path)) return kUndefined;
  if (!readable(path)) {
    refused("GetVolumeNameOfPath", "outside the folders it may look in", path);
    return kUndefined;
  }
  std::string name;
  return FileUtils::GetVolumeNameOfPath(path, name) ? name : kUndefined;
}

// Only checks that a path is given: no folder tokens are defined.
std::string GetDirectoryPath(const MessageObject& request) {
  std::string path;
  // The log names this command ResolveFolderToken, so search for that name rather than the
  // function's.
  if (!takePath("ResolveFolderToken", "File path not specified", request, path)) return kUndefined;
  return "";
}

std::string GetAppPath(const MessageObject&) {
  std::string path;
  // `&&` binds tighter than `?:`, so the path is returned only when the lookup succeeds and the
  // text is not empty.
  return FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, path) && !path.empty() ? path : kUndefined;
}
