/*
 * Fetches a log collection tool, checks its signature on a private copy, runs it as the console
 * user and reports the outcome as an event. Starting the workflow prepares the work folder and
 * hands over to a collect thread, which goes through download, configuration, launch and clean-up,
 * skipping later steps once one fails. During the launch a second thread looks for the tool's
 * process ID, which later picks out the right archive. The destructor raises a stop flag, kills
 * the tool and joins both threads, because they work on this object's members.
 */
#include "webinstaller/ui/LwtWorkflowHandler.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/folders/FolderWalk.h"
#include "platform/root/SystemRoot.h"
#include "platform/users/Users.h"
#include "utility-services/crypto/CryptUtils.h"
#include "utility/FileUtils.h"
#include "utility/ProcessUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/AssetDownloader.h"
#include "webinstaller/core/InterfaceLayer.h"
#include "webinstaller/core/WXMLog.h"
#include "webinstaller/core/WorkflowManager.h"
#include "webinstaller/ui/UserProfile.h"
#include "webinstaller/ui/ViewMediatorBase.h"

namespace webinstaller {

using KIVAUtils::FileUtils;
using KIVAUtils::XMLParser1;
using KIVAUtils::ZDNode;

namespace {

constexpr const char* kComponent = "LwtWorkflowHandler";
// With the 100 ms pause in watchLWTProcessID, twenty tries mean about two seconds of looking.
constexpr int kPidTries = 20;
// 512 shifted by 20 bits is 536870912 bytes. This limit and the entry limit cover the whole copied
// tree, not one file.
constexpr uint64_t kMaxBundleBytes = 512ull << 20;
constexpr int kMaxBundleDepth = 32;
constexpr int kMaxBundleEntries = 20000;

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Owns one descriptor and closes it on each way out of a scope. Copying is deleted because two
// owners would close the same number twice; -1 means nothing is held.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The user the tool runs as, who must be able to read what it is given: the
// console user for a root process, else the process's own user.
bool toolUser(lumora::platform::users::UserEntry& user) {
  return lumora::platform::users::loginUser(user);
}

// A single write may take only part of the data, so the loop goes on from what is done. An
// interrupted write is retried, while a write of zero bytes counts as failure so that the loop
// can't spin.
bool writeAll(int fd, const std::string& content) {
  for (size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes folder/name as a new file made beside it (never through a link),
// mode 0600 and owned by the tool's user, then renamed over the name, so a
// link or file planted at the name is replaced, never written through.
bool writeToolFile(const std::string& folder, const std::string& name, const std::string& content) {
  // The folder is opened once and later steps work relative to this descriptor, so they stay in
  // the same folder even if its path is changed meanwhile.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) return false;
  std::string id;
  KIVAUtils::StringUtils::GUIDString(id);
  const std::string temporary = "." + name + "." + id;
  Fd out(::openat(dir.fd, temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) return false;
  // The mode given at creation is reduced by the process's umask, so it is set again here to be
  // exactly 0600.
  bool ok = writeAll(out.fd, content) && ::fchmod(out.fd, 0600) == 0;
  lumora::platform::users::UserEntry user;
  if (ok && ::geteuid() == 0 && toolUser(user) && user.uid != 0)
    ok = ::fchown(out.fd, user.uid, user.gid) == 0;
  // The content is flushed before the rename, so the final name doesn't appear until the data has
  // been written out. The chain stops at the first failure and leaves the old file in place.
  ok = ok && ::fsync(out.fd) == 0 && ::renameat(dir.fd, temporary.c_str(), dir.fd, name.c_str()) == 0;
  if (!ok) {
    ::unlinkat(dir.fd, temporary.c_str(), 0);
    return false;
  }
  ::fsync(dir.fd);
  return true;
}

// Copies the tree at `source` (opened under `fromDir`) into a new folder
// `name` of `toDir`: folders and regular files only, read through
// descriptors that never follow a link; anything else fails the copy.
bool copyTree(int fromDir, const std::string& source, int toDir, const std::string& name,
              int depth, uint64_t& bytes, int& entries) {
  // Depth starts at 0, so levels 0 to 32 pass. The count includes the top folder: entry 20000 is
  // accepted and entry 20001 fails the copy.
  if (depth > kMaxBundleDepth || ++entries > kMaxBundleEntries) return false;
  // O_NONBLOCK keeps the open from waiting forever on a pipe, whose type is known only after the
  // fstat below.
  Fd from(::openat(fromDir, source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (from.fd < 0 || ::fstat(from.fd, &st) != 0) return false;
  if (S_ISREG(st.st_mode)) {
    // The total is passed by reference through the recursion, so many small files use up the limit
    // just as one large file does.
    bytes += static_cast<uint64_t>(st.st_size);
    if (bytes > kMaxBundleBytes) return false;
    // Only the question whether anyone may execute the file is kept: 0700 becomes 0755 and 0600
    // becomes 0644. Read access for others lets the tool's user run a copy owned by root.
    const mode_t mode = (st.st_mode & 0111) ? 0755 : 0644;
    Fd to(::openat(toDir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (to.fd < 0) return false;
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(from.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      if (!writeAll(to.fd, std::string(buffer, static_cast<size_t>(n)))) return false;
    }
    return ::fchmod(to.fd, mode) == 0;
  }
  if (!S_ISDIR(st.st_mode)) return false;
  if (::mkdirat(toDir, name.c_str(), 0755) != 0) return false;
  Fd to(::openat(toDir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (to.fd < 0) return false;
  // closedir closes the descriptor it was given, so the listing gets a duplicate. The original is
  // still needed to open the children and is closed by its owner.
  DIR* listing = ::fdopendir(::dup(from.fd));
  if (!listing) return false;
  bool ok = true;
  while (ok) {
    // readdir returns null both at the end and on an error. Only errno tells them apart, so it
    // must be cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (!entry) {
      ok = errno == 0;
      break;
    }
    const std::string child = entry->d_name;
    if (child == "." || child == "..") continue;
    // The first child that fails ends the loop and the whole copy. What was copied so far stays
    // behind, and the caller's clean-up of the copy folder removes it.
    ok = copyTree(from.fd, child, to.fd, child, depth + 1, bytes, entries);
  }
  ::closedir(listing);
  return ok;
}

// A new private folder of the root's tmp for the checked copy: only its
// owner writes there; the tool's user may pass through it when it is not
// the owner, so that the copy can be run but not changed.
bool makeCopyFolder(std::string& folder) {
  std::string id;
  KIVAUtils::StringUtils::GUIDString(id);
  const std::string path = KIVAUtils::FileUtils::JoinedPath(lumora::platform::sysPath("/tmp"), {id});
  // Mode set on the new folder's descriptor, never through its name again.
  const lumora::platform::folders::Folder made = lumora::platform::folders::makeNewFolder(path, 0700);
  if (!made) return false;
  lumora::platform::users::UserEntry user;
  // Mode 0711 lets the other user reach a path it knows but not list or change the folder. If the
  // installer isn't root, 0700 stays, because owner and tool user are then the same.
  if (::geteuid() == 0 && toolUser(user) && user.uid != 0 && ::fchmod(made.fd(), 0711) != 0) {
    ::rmdir(path.c_str());
    return false;
  }
  char resolved[PATH_MAX];
  // Links in the path are resolved, such as /tmp on macOS. The folder is later compared as a
  // prefix with the paths of running processes, and an unresolved path might not match.
  if (!::realpath(path.c_str(), resolved)) {
    ::rmdir(path.c_str());
    return false;
  }
  folder = resolved;
  return true;
}

// The work folder, 0700 and handed to the tool's user; made here so that
// nothing planted beforehand is used.
bool makeWorkFolder(const std::string& folder) {
  const lumora::platform::folders::Folder dir = lumora::platform::folders::makeNewFolder(folder, 0700);
  if (!dir) return false;
  lumora::platform::users::UserEntry user;
  // Ownership is handed over only when a root process works for another user. Otherwise the
  // creator already is the right owner.
  if (::geteuid() == 0 && toolUser(user) && user.uid != 0 &&
      ::fchown(dir.fd(), user.uid, user.gid) != 0)
    return false;
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

LwtWorkflowHandler::~LwtWorkflowHandler() {
  // Raised before anything else, so that a collect thread that hasn't launched the tool yet gives
  // up and no event is sent.
  stopping_ = true;
  // The tool may still be starting: kill until the collect thread is done.
  while (collecting_ && !finished) {
    std::string prefix;
    {
      // The path is copied under the lock and the kill runs without it, so the collect thread
      // isn't blocked meanwhile.
      std::lock_guard<std::mutex> hold(copyLock_);
      prefix = copyFolder_;
    }
    if (!prefix.empty()) KIVAUtils::ProcessUtils::KillAllProcessInstances(kProcessName, prefix + "/");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Joined, not cancelled: the thread works on this object's members.
  if (collectThread.getHandle()) collectThread.waitForFinish();
  if (pidWatcherThread.getHandle()) pidWatcherThread.waitForFinish();
  // Both threads have been joined by now, so the folder can be read without the lock.
  if (!copyFolder_.empty()) (void)FileUtils::DeleteDirectoryAtPath(copyFolder_, true);  // best effort
}

void LwtWorkflowHandler::startLwtWorkflow(const std::string& code) {
  ApplicationContext* context = ApplicationContext::getInstance();
  wxmLog(kiva::INFO, kComponent, "", "Inside startLwtWorkflow, LWT workflow started.");
  // One collection at a time: its members belong to the running one.
  if (collecting_) return;
  // The previous collection is over, but its thread handle may still be open and must be joined
  // before the object is used for a new thread.
  if (collectThread.getHandle()) collectThread.waitForFinish();
  // Read again when the result arrives. If it is no longer set by then, the event reports that the
  // user left.
  if (context->workflowManager) context->workflowManager->lwtRunning = true;
  errorCode = code;
  finished = false;
  lwtProcessId.clear();

  std::string folder = context->getTempLocation();
  bool made = !folder.empty() && FileUtils::AppendPath(folder, "LWT");
  if (made) {
    struct stat st {};
    // lstat looks at the entry itself, so a link at this name is unlinked and the folder it points
    // to is left alone.
    if (::lstat(folder.c_str(), &st) == 0) {
      // An old folder that stays is not worked in: its content is not ours.
      if (S_ISDIR(st.st_mode))
        made = FileUtils::DeleteDirectoryAtPath(folder, true);
      else
        ::unlink(folder.c_str());
    }
    made = made && makeWorkFolder(folder);
  }
  if (!made) {
    // The final step computes the duration from this value, so it needs setting on this early way
    // out too.
    startTime = nowSeconds();
    performPostLWtWorkflowActions(LWT_FOLDER_FAILED);
    return;
  }
  // Must be set before the thread starts, since the download and the configuration both read it
  // there.
  lwtFolder = folder;
  // The quit's yes took the close button away; the collection's screens offer it again.
  if (InterfaceLayer* layer = interfaceLayer()) layer->updateWindowCloseButton(true);
  if (ViewMediatorBase* mediator = context->viewMediator.get()) mediator->showLWTProgress();
  startTime = nowSeconds();

  // Set before the thread exists, so a second start is refused from the first moment. If no thread
  // can be made, the same work runs on the calling thread, which is then blocked until the
  // collection ends.
  collecting_ = true;
  if (!collectThread.createNativeThread(&LwtWorkflowHandler::collectThreadProc, this)) {
    wxmLog(kiva::WARN, kComponent, "", "Inside startLwtWorkflow, failed to create a new Lwt thread.");
    downloadLWTandCollectLogs();
  }
}

void LwtWorkflowHandler::collectThreadProc(void* handler) {
  static_cast<LwtWorkflowHandler*>(handler)->downloadLWTandCollectLogs();
}

void LwtWorkflowHandler::downloadLWTandCollectLogs() {
  wxmLog(kiva::INFO, kComponent, "", "Inside downloadLWTandCollectLogs.");
  std::string executable;
  int32_t result = downloadLWT(executable);
  if (result == LWT_SUCCESS) {
    wxmLog(kiva::INFO, kComponent, "", "Inside downloadLWTandCollectLogs, LWT downloaded.");
    const std::string folder = lwtFolder;
    std::string configPath;
    result = createLWTConfigFile(folder, configPath);
    // The launch returns the tool's own status when it ran, so a result after this line may be a
    // code that the tool chose.
    if (result == LWT_SUCCESS) result = launchLWTBinary(executable, configPath);
    // The token lives only as long as the tool.
    std::string token = folder;
    // Reached after a failed configuration or launch as well, because the token file may have been
    // written before the failure.
    if (FileUtils::AppendPath(token, kTokenFile)) ::unlink(token.c_str());
  }
  {
    std::lock_guard<std::mutex> hold(copyLock_);
    // Deleting and clearing happen under one lock, so another thread sees either the folder's path
    // or an empty string, not the path of a folder already removed.
    if (!copyFolder_.empty()) (void)FileUtils::DeleteDirectoryAtPath(copyFolder_, true);  // best effort
    copyFolder_.clear();
  }
  performPostLWtWorkflowActions(result);
  // Cleared last: once it is false a new start may overwrite the error code and start time that
  // the step above still reads.
  collecting_ = false;
}

int32_t LwtWorkflowHandler::downloadLWT(std::string& executable) {
  wxmLog(kiva::INFO, kComponent, "", "Inside downloadLWT, downloading LWT");
  executable.clear();
  const std::string manifest = ApplicationContext::getInstance()->getLwtManifestUrl();
  AssetDownloader downloader;
  // An empty manifest address counts as a failed download, and the downloader isn't called for it.
  if (manifest.empty() || !downloader.downloadPackage(manifest, lwtFolder, false)) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside downloadLWT, LWT download fails");
    return LWT_DOWNLOAD_FAILED;
  }
  const std::string downloaded = FileUtils::JoinedPath(lwtFolder, {kExecutable});
  struct stat st {};
  // Because lstat doesn't follow links, a link in place of the executable is refused like a
  // missing file.
  if (::lstat(downloaded.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return LWT_EXECUTABLE_MISSING;

  // Checked and run from a copy nobody else can change in between.
  std::string folder;
  if (!makeCopyFolder(folder)) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside downloadLWT, could not make a private copy of the LWT");
    return LWT_EXECUTABLE_MISSING;
  }
  {
    std::lock_guard<std::mutex> hold(copyLock_);
    // Recorded before the copying starts, so a copy that fails halfway is still found and deleted
    // by the clean-up.
    copyFolder_ = folder;
  }
  bool copied = false;
  {
    Fd from(::open(lwtFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Fd to(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    uint64_t bytes = 0;
    int entries = 0;
    // Only the bundle is copied; other files that the download left in the work folder stay out of
    // the checked copy.
    copied = from.fd >= 0 && to.fd >= 0 &&
             copyTree(from.fd, kBundle, to.fd, kBundle, 0, bytes, entries);
  }
  std::string copy = KIVAUtils::FileUtils::JoinedPath(folder, {kExecutable});
  if (!copied || ::lstat(copy.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside downloadLWT, could not make a private copy of the LWT");
    return LWT_EXECUTABLE_MISSING;
  }

  std::string chain;
  // The names are read from the copy, not from the download, so the file that is checked is the
  // one that is launched.
  if (KIVAUtils::CryptUtils::GetFileDSCANameChain(copy, chain) != 0) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside downloadLWT, could not get the CANameChain of the LWT %s",
           copy.c_str());
    return LWT_CHAIN_UNREADABLE;
  }
  if (!KIVAUtils::CryptUtils::VerifyZarvoChainCertificate(chain)) {
    wxmLog(kiva::ERROR, kComponent, "",
           "Inside downloadLWT, LWT validation failed, certificate didnt match to Zarvo certificate! "
           "CANameChain: %s",
           chain.c_str());
    return LWT_CHAIN_MISMATCH;
  }
  wxmLog(kiva::INFO, kComponent, "", "Inside downloadLWT, LWT validation successful");
  // Handed out only after the certificate check. On each earlier return it is still empty, and the
  // launch refuses an empty path.
  executable = copy;
  return LWT_SUCCESS;
}

int32_t LwtWorkflowHandler::createLWTConfigFile(const std::string& folder, std::string& configPath) {
  std::string token;
  // Without a profile the token stays empty. The file is then written with no content, and the
  // workflow goes on.
  if (UserProfile* profile = ApplicationContext::getInstance()->userProfile.get())
    token = profile->copyOf(&UserProfile::accessToken);
  std::string tokenPath = folder;
  if (folder.empty() || !FileUtils::AppendPath(tokenPath, kTokenFile) ||
      !writeToolFile(folder, kTokenFile, token)) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside createLWTConfigFile, could not make OrnToken file");
    return LWT_TOKEN_FILE_FAILED;
  }
  wxmLog(kiva::INFO, kComponent, "", "Inside createLWTConfigFile, token file created");

  XMLParser1 document;
  if (!getLWTConfigXml(tokenPath, document)) return LWT_CONFIG_FAILED;
  configPath = folder;
  if (!FileUtils::AppendPath(configPath, kConfigFile)) {
    configPath.clear();
    return LWT_CONFIG_FAILED;
  }
  struct stat st {};
  // A name that doesn't exist makes lstat fail and passes this test. Only a link that can't be
  // removed stops the configuration.
  if (::lstat(configPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      ::unlink(configPath.c_str()) != 0) {
    wxmLog(kiva::ERROR, kComponent, "",
           "Inside createLWTConfigFile, could not delete symlink xml at path = %s", configPath.c_str());
    return LWT_CONFIG_FAILED;
  }
  std::string text;
  if (!document.getXMLString(text) || !writeToolFile(folder, kConfigFile, text)) {
    wxmLog(kiva::WARN, kComponent, "", "Inside createLWTConfigFile, could not write xml at path = %s ",
           configPath.c_str());
    return LWT_CONFIG_FAILED;
  }
  wxmLog(kiva::INFO, kComponent, "", "Inside createLWTConfigFile, configXml file created");
  return LWT_SUCCESS;
}

bool LwtWorkflowHandler::getLWTConfigXml(const std::string& tokenPath, XMLParser1& document) {
  if (!document.initWithXMLString("<logs></logs>")) {
    wxmLog(kiva::ERROR, kComponent, "",
           "Inside getLWTConfigXml, could not make root node with initWithString");
    return false;
  }
  ZDNode root = nullptr;
  if (!document.getRootNode(root) || !root) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside getLWTConfigXml, not able to retrieve rootnode");
    return false;
  }
  bool ok = true;
  // The helpers share one flag. After the first failure the short-circuit turns later calls into
  // no-ops that yield null nodes, so the building code needs no checks and the flag is returned
  // once at the end.
  auto child = [&](ZDNode parent, const char* name, const std::string& text) {
    ZDNode node = nullptr;
    ok = ok && document.addChildToNode(name, text, parent, node) && node;
    return node;
  };
  auto attribute = [&](ZDNode node, const char* name, const char* value) {
    ok = ok && document.addAttributeToNode(node, name, value);
  };
  auto log = [&](const char* id) {
    ZDNode node = child(root, "log", "");
    attribute(node, "id", id);
    return node;
  };
  auto folder = [&](ZDNode parent, const char* getfull) {
    ZDNode node = child(parent, "folder", "");
    attribute(node, "value", "TRUE");
    attribute(node, "getfull", getfull);
  };

  ZDNode token = log("ORN");
  // Names the token file by its path; the token itself isn't put into the configuration.
  attribute(token, "value", tokenPath.c_str());

  ZDNode user = log("Lumora");
  child(user, "root_path", "userLogs");
  child(user, "extended_path", "Lumora/");
  child(user, "destination_folder", "LogwellPath_userTemp");
  folder(user, "TRUE");

  // Uses the same id as the entry before it. The two differ in root path and destination, one for
  // the user's logs and one for the library's.
  ZDNode system = log("Lumora");
  child(system, "root_path", "LibraryLogs");
  child(system, "extended_path", "Lumora/");
  child(system, "destination_folder", "LogwellPath_systemTemp");
  folder(system, "TRUE");

  ZDNode client = log("VRTClient.log");
  child(client, "root_path", "userLogs");
  child(client, "destination_folder", "LogwellPath_userTemp");
  // Unlike the other folder entries this one has getfull set to FALSE, and it carries a nested
  // list of file names with the single value "VRT".
  folder(client, "FALSE");
  ZDNode restrict = child(client, "restrictFiles", "");
  attribute(restrict, "value", "FALSE");
  ZDNode names = child(restrict, "restrictFileNames", "");
  ZDNode only = child(names, "restrictFileName", "");
  attribute(only, "value", "VRT");

  ZDNode clientFolder = log("VRTClientFolder");
  child(clientFolder, "root_path", "userLogs");
  child(clientFolder, "extended_path", "VRT");
  child(clientFolder, "destination_folder", "LogwellPath_userTemp/VRT/");
  folder(clientFolder, "TRUE");
  return ok;
}

int32_t LwtWorkflowHandler::launchLWTBinary(const std::string& executable,
                                            const std::string& configPath) {
  wxmLog(kiva::INFO, kComponent, "", "Inside launchLWTBinary.");
  if (executable.empty()) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside launchLWTBinary, LwtBinary path invalid");
    return LWT_EXECUTABLE_MISSING;
  }
  if (configPath.empty()) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside launchLWTBinary, lwtConfigXml  path invalid");
    return LWT_CONFIG_FAILED;
  }
  const std::vector<std::string> args = {"sourceApp=LQA", "hostName=QZDI",
                                         "configFile=" + configPath};
  // Tested right before the launch, so an object that is being destroyed doesn't start a tool it
  // would then have to kill.
  if (stopping_) return LWT_LAUNCH_FAILED;
  // Must be cleared before the watcher starts. Left set from an earlier run, it would end the
  // watcher's loop before its first look.
  stopWatching_ = false;
  // A missing watcher isn't fatal. The process ID then stays unknown, and the archive can be named
  // only if the log folder holds exactly one file.
  if (!pidWatcherThread.createNativeThread(&LwtWorkflowHandler::watchLWTProcessID, this))
    wxmLog(kiva::WARN, kComponent, "", "Inside launchLWTBinary, failed to create lwtProcessIDThread.");

  // Always as the console user: the tool collects that user's logs and
  // must not run with the installer's rights.
  unsigned long error = 0, status = 0;
  const bool launched =
      KIVAUtils::ProcessUtils::LaunchProcessDeElevated(executable, args, error, true, status);
  // Set before the join, so the watcher leaves at its next test and doesn't use up its remaining
  // tries.
  stopWatching_ = true;
  if (pidWatcherThread.getHandle()) pidWatcherThread.waitForFinish();
  if (!launched) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside launchLWTBinary, launch failed %d",
           static_cast<int>(error));
    return LWT_LAUNCH_FAILED;
  }
  wxmLog(kiva::INFO, kComponent, "", "Inside launchLWTBinary, LWT launched successfully");
  // The status goes on as the workflow's result, so only a value equal to LWT_SUCCESS leads to the
  // search for the archive.
  return static_cast<int32_t>(status);
}

void LwtWorkflowHandler::watchLWTProcessID(void* handler) {
  auto* self = static_cast<LwtWorkflowHandler*>(handler);
  for (int i = 0; i < kPidTries && !self->stopWatching_; ++i) {
    if (self->getLWTProcessID()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool LwtWorkflowHandler::getLWTProcessID() {
  std::string prefix;
  {
    std::lock_guard<std::mutex> hold(copyLock_);
    prefix = copyFolder_;
  }
  std::vector<KIVAUtils::ProcessUtils::ProcessInfo> processes;
  if (prefix.empty() || !KIVAUtils::ProcessUtils::GetRunningProcesses(processes)) return false;
  // The slash makes the prefix end at a folder boundary: "/tmp/ab/" doesn't match a program under
  // "/tmp/abc/".
  prefix += "/";
  for (const auto& process : processes) {
    // Only the copy this run started: other users' or other runs' tools are
    // none of its business.
    if (process.processName != kProcessName ||
        process.executablePath.compare(0, prefix.size(), prefix) != 0)
      continue;
    {
      std::lock_guard<std::mutex> hold(copyLock_);
      lwtProcessId = std::to_string(process.pid);
    }
    wxmLog(kiva::INFO, kComponent, "", "Inside getLWTProcessID, LWT process ID received.");
    return true;
  }
  return false;
}

// Returns a copy made under the lock, because the watcher thread may be writing the ID at the same
// time.
std::string LwtWorkflowHandler::currentProcessId() const {
  std::lock_guard<std::mutex> hold(copyLock_);
  return lwtProcessId;
}

bool LwtWorkflowHandler::getLWTLogsFolder(std::string& path) {
  return FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_LOGS, path) &&
         FileUtils::AppendPath(path, "LWT");
}

// Finds the ID only as a whole number. For "123" in "ZarvoLogs_1234_123.zip" the hit at position
// 10 is followed by a digit and is passed over; the search resumes at 11 and accepts the hit at
// 15. An empty ID matches nothing.
bool LwtWorkflowHandler::containsProcessId(const std::string& name, const std::string& pid) {
  if (pid.empty()) return false;
  for (size_t at = name.find(pid); at != std::string::npos; at = name.find(pid, at + 1)) {
    const bool before = at > 0 && isDigit(name[at - 1]);
    const bool after = at + pid.size() < name.size() && isDigit(name[at + pid.size()]);
    if (!before && !after) return true;
  }
  return false;
}

int32_t LwtWorkflowHandler::getUploadedLogFileName(std::string& name) {
  wxmLog(kiva::INFO, kComponent, "", "Inside getUploadedLogFileName.");
  std::string folder;
  bool isFolder = false;
  std::vector<std::string> files;
  if (!getLWTLogsFolder(folder) || !FileUtils::PathExists(folder, isFolder) || !isFolder ||
      !FileUtils::GetFilePathsAtPath(folder, files, false)) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside getUploadedLogFileName, not able to get Logs file Dir");
    return LWT_NO_ARCHIVE;
  }
  if (files.empty()) {
    wxmLog(kiva::ERROR, kComponent, "", "Inside getUploadedLogFileName, no Logs file preset in Dir %s",
           folder.c_str());
    return LWT_NO_ARCHIVE;
  }
  constexpr const char* kPrefix = "ZarvoLogs";
  // With a known ID only a file carrying that ID is accepted. There is no fallback to another
  // file, which could belong to a different run.
  if (!lwtProcessId.empty()) {
    for (const std::string& file : files) {
      std::string fileName;
      if (!FileUtils::GetFileNameFromPath(file, fileName) || fileName.empty()) {
        wxmLog(kiva::WARN, kComponent, "", "Inside getUploadedLogFileName, not able to get Logs file name");
        continue;
      }
      if (!containsProcessId(fileName, lwtProcessId)) continue;
      const size_t at = fileName.find(kPrefix);
      if (at != std::string::npos) {
        // Drops whatever stands before the prefix: "a_ZarvoLogs_12.zip" is reported as
        // "ZarvoLogs_12.zip".
        name = fileName.substr(at);
        return LWT_SUCCESS;
      }
      wxmLog(kiva::WARN, kComponent, "",
             "Inside getUploadedLogFileName, ZarvoLogs prefix not present in log file name %s",
             fileName.c_str());
    }
    return LWT_NO_ARCHIVE;
  }
  // Without an ID a single file is taken as this run's archive. With several there is no way to
  // choose, so none is reported.
  if (files.size() == 1) {
    const size_t at = files.front().find(kPrefix);
    if (at == std::string::npos) return LWT_NO_ARCHIVE;
    name = files.front().substr(at);
    return LWT_SUCCESS;
  }
  wxmLog(kiva::ERROR, kComponent, "",
         "Inside getUploadedLogFileName, process ID unknown and Multiple Logs file present ");
  return LWT_NO_ARCHIVE;
}

void LwtWorkflowHandler::performPostLWtWorkflowActions(int32_t result) {
  ApplicationContext* context = ApplicationContext::getInstance();
  wxmLog(kiva::INFO, kComponent, "", "Inside performPostLWtWorkflowActions.");
  InterfaceLayer::EventParams fields;
  fields["event.error_code"] = errorCode;
  // Whole seconds since the start, as text: a start at 100 and an end at 160 give "60".
  fields["event.count"] = std::to_string(nowSeconds() - startTime);
  bool error = false;
  std::string archive;
  WorkflowManager* workflow = context->workflowManager.get();
  if (workflow && workflow->lwtRunning) {
    finished = true;
    if (ViewMediatorBase* mediator = context->viewMediator.get()) mediator->showLWTComplete();
    // The lookup can turn a success into LWT_NO_ARCHIVE, so the test below must come after it and
    // look at the result again.
    if (result == LWT_SUCCESS) result = getUploadedLogFileName(archive);
    if (result != LWT_SUCCESS) {
      fields["qzi.sub_error_code"] = std::to_string(result);
      error = true;
    }
  } else {
    // The sub-code here is fixed to the user having left, while the error flag still follows the
    // real result. A finished collection is thus sent as a success that carries this code.
    fields["qzi.sub_error_code"] = std::to_string(static_cast<int>(LWT_USER_LEFT));
    error = result != LWT_SUCCESS;
  }
  // A collection stopped at the run's end sends nothing.
  if (stopping_) return;
  // The archive name is filled only when the lookup succeeded, and is empty in the other cases.
  if (InterfaceLayer* layer = interfaceLayer())
    layer->sendIngestEvent("", "Log Collection", error ? "error" : "success", "log", archive, fields);
}

}  // namespace webinstaller
