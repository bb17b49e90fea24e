// The privileged helper tool: a daemon that blessing installs under the
// root's Library/PrivilegedHelperTools and starts. It serves `<action>`
// requests on its service socket and answers with `<output>` documents.
//
//   <label> --root=<system root> --label=<label>
//
// The first process binds a socket beside the service socket, starts the
// serving process, writes its pid file, renames its socket over the service
// socket (the clients of a tool that served until then reach this one from
// then on) and exits 0, so that whoever started it knows it is ready. The
// server ends when its installed program is removed, or when another tool
// has taken the service socket over; a program replaced under it alone
// does not end it, so a blessing killed before it started the new tool
// leaves this one serving.
//
// What it does for a createProcess request:
// - the client must be root, the tool's own user or the console user (the
//   kernel's peer credentials);
// - a client that is neither root nor the tool's own user must hold the
//   administrator right by the platform's rule (platform/auth), checked for
//   every request; without it the request is refused with errCode -60005
//   (the system's "authorization denied") and a log line naming its uid and
//   pid. In a test build an "allow" in the machine's authorisation setting,
//   a file only root or the tool's user may write, stands for that right;
// - the program must be named in the AllowedPrograms array (or lie in one of
//   the AllowedFolders) of /Library/Preferences/<label>.plist, a file that
//   only root or the tool's user may write; the program must be an absolute
//   path without links, a regular executable file of root or the tool's
//   user, not writable by group or others, in folders no one else may change;
// - dependencies are copied with the client's own rights, never the tool's;
//   a relative destination is a folder below the one holding the program's
//   bundle, and a file already in place is not copied;
// - the program runs without a shell, told the client's pid and uid from the
//   peer credentials (LUMORA_REQUESTER_PID, LUMORA_REQUESTER_UID), never
//   from the request; with waitForFinish its exit code is the reply's
//   retCode, else retCode is 0 once it started.
// Failures answer result "Fail" with errCode: 1 unreadable request, 2 unknown
// action, 3 program not allowed, 4 a dependency could not be copied, 5 the
// program could not be started, -60005 the client lacks the administrator
// right.
//
// Connections: a client that is not allowed is closed as soon as its peer
// credentials are read, before it holds anything of the tool's. Allowed
// clients are served on up to 16 connections at once; one that sits idle
// (after it connected, or after its last reply) longer than the setting
// "IdleConnectionSeconds" of the allow-list file (default 60) is closed, and
// when all 16 are taken the one idle longest makes room for a newcomer. A
// connection whose request is being carried out is never closed.
//
// The log (/Library/Logs/<label>.log) names the client and the program, never
// the arguments, which may carry secrets; outside text in it has its control
// characters escaped, so a request cannot end a line or forge one.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <pthread.h>
#include <thread>
#include <vector>

#include "platform/auth/Authorization.h"
#include "platform/fileio/FileIO.h"
#include "platform/plist/Plist.h"
#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "platform/users/Users.h"
#include "platform/xpc/XPCConnection.h"
#include "utility/LogText.h"
#include "utility/XMLParser2.h"

namespace fs = std::filesystem;
namespace lp = lumora::platform;

namespace {

std::string g_label = "com.zarvo.zqz.installer.v2";
std::mutex g_logMutex;

// Lines carry outside text (paths, the root): escaped here, once for all of
// them, so that no request ends a line or forges one.
void logLine(const std::string& message) {
  const std::string text = kiva::escapeControlCharacters(message);
  std::lock_guard<std::mutex> hold(g_logMutex);
  std::ofstream out(lp::sysPath("/Library/Logs/" + g_label + ".log"), std::ios::app);
  if (!out) return;
  char stamp[32];
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  out << stamp << " [" << getpid() << "] " << text << "\n";
}

std::string reply(bool success, int code) {
  KIVAUtils::XMLParser2 doc;
  doc.initWithXMLString("<output></output>");
  KIVAUtils::ZDNode root = nullptr;
  doc.getRootNode(root);
  doc.addChildToNode("result", success ? "Success" : "Fail", root);
  doc.addChildToNode(success ? "retCode" : "errCode", std::to_string(code), root);
  std::string text;
  doc.getXMLString(text);
  return text;
}

bool ownedByTrustedUser(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

// No one but root or the tool's user can change the file or swap it.
bool isTrustedFile(const std::string& path, std::string& why) {
  std::error_code ec;
  if (path.empty() || path[0] != '/') {
    why = "not an absolute path";
    return false;
  }
  fs::path canonical = fs::canonical(path, ec);
  if (ec || canonical.string() != path) {
    why = "not a canonical path without links";
    return false;
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    why = "not a regular file";
    return false;
  }
  if (!ownedByTrustedUser(st) || (st.st_mode & 022)) {
    why = "owned or writable by another user";
    return false;
  }
  for (fs::path dir = canonical.parent_path();; dir = dir.parent_path()) {
    struct stat ds;
    if (lstat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) {
      why = "a folder above it cannot be checked";
      return false;
    }
    bool othersMayWrite = (ds.st_mode & 022) != 0;
    bool sticky = (ds.st_mode & S_ISVTX) != 0;
    if (!ownedByTrustedUser(ds) || (othersMayWrite && !(sticky && ds.st_uid == 0))) {
      why = "a folder above it may be changed by another user";
      return false;
    }
    if (dir == dir.root_path()) break;
  }
  return true;
}

// The allow-list file, when only root or the tool's user can have written it.
std::optional<lp::Plist> trustedConfig(std::string& why) {
  const std::string configPath = lp::sysPath("/Library/Preferences/" + g_label + ".plist");
  struct stat st;
  if (lstat(configPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ownedByTrustedUser(st) ||
      (st.st_mode & 022)) {
    why = "no trusted allow-list";
    return std::nullopt;
  }
  auto config = lp::Plist::load(configPath);
  if (!config) why = "unreadable allow-list";
  return config;
}

bool isAllowedProgram(const std::string& path, std::string& why) {
  auto config = trustedConfig(why);
  if (!config) return false;
  bool listed = false;
  for (const std::string& allowed : config->getStringArray("AllowedPrograms"))
    if (allowed == path) listed = true;
  for (std::string folder : config->getStringArray("AllowedFolders")) {
    if (folder.empty()) continue;
    if (folder.back() != '/') folder += '/';
    if (path.compare(0, folder.size(), folder) == 0) listed = true;
  }
  if (!listed) {
    why = "not on the allow-list";
    return false;
  }
  if (!isTrustedFile(path, why)) return false;
  if (access(path.c_str(), X_OK) != 0) {
    why = "not executable";
    return false;
  }
  return true;
}

struct Copy {
  std::string source, destination;
  bool folder;
};

// The folder holding the bundle `program` lies in (its own folder outside a bundle).
fs::path folderOfBundle(const std::string& program) {
  fs::path p(program);
  for (fs::path at = p.parent_path(); at.has_relative_path(); at = at.parent_path())
    if (at.extension() == ".app") return at.parent_path();
  return p.parent_path();
}

// Copies in a child that holds only the client's rights. A relative
// destination is a folder below the one holding the launched bundle, where
// the file keeps its name; a file already in place is left alone.
bool copyAsClient(std::vector<Copy> copies, const std::string& program, uid_t uid,
                  std::string& why) {
  if (copies.empty()) return true;
  for (Copy& c : copies) {
    if (c.source.empty() || c.source[0] != '/' || c.destination.empty()) {
      why = "dependency paths must be absolute";
      return false;
    }
    if (c.destination[0] != '/') {
      fs::path to = folderOfBundle(program) / c.destination;
      if (!c.folder) to /= fs::path(c.source).filename();
      c.destination = to.lexically_normal().string();
    }
  }
  lp::users::UserEntry user;
  std::vector<gid_t> groups;
  const bool drop = geteuid() == 0 && uid != 0;
  if (drop) {
    if (!lp::users::lookupUser(uid, user) || (groups = lp::users::groupsOf(user)).empty()) {
      why = "the client's user is unknown";
      return false;
    }
  }
  pid_t child = fork();
  if (child < 0) {
    why = "fork failed";
    return false;
  }
  if (child == 0) {
    if (drop && (setgroups(groups.size(), groups.data()) != 0 || setgid(user.gid) != 0 ||
                 setuid(user.uid) != 0 || setuid(0) == 0))
      _exit(2);
    for (const Copy& c : copies) {
      std::error_code ec;
      fs::path to(c.destination);
      if (!c.folder && fs::equivalent(c.source, to, ec)) continue;
      ec.clear();
      if (to.has_parent_path()) fs::create_directories(to.parent_path(), ec);
      ec.clear();
      if (c.folder)
        fs::copy(c.source, to,
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                     fs::copy_options::overwrite_existing,
                 ec);
      else
        fs::copy_file(c.source, to, fs::copy_options::overwrite_existing, ec);
      if (ec) _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = "copying failed";
    return false;
  }
  return true;
}

// The answer to a request whose client lacks the administrator right.
constexpr int kAuthorizationDenied = lp::auth::kDenied;

#ifdef LUMORA_TEST_BUILD
// A test build's stand-in for an administrator's consent: the machine's
// authorisation setting says "allow", in a file no one else can have written.
bool testSettingAllows() {
  const std::string path = lp::sysPath(lp::auth::kSettingFile);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !ownedByTrustedUser(st) ||
      (st.st_mode & 022))
    return false;
  std::ifstream in(path);
  std::string setting;
  return std::getline(in, setting) && setting == "allow";
}
#else
bool testSettingAllows() { return false; }
#endif

// Whether the client may have a program started with the tool's rights:
// root and the tool's own user gain nothing by it; anyone else must hold the
// administrator right.
bool mayActFor(uid_t uid, pid_t pid) {
  if (uid == 0 || uid == geteuid()) return true;
  return testSettingAllows() || lp::auth::holdsAdministratorRight(uid, pid);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string handleRequest(const std::string& request, pid_t peerPid, uid_t peerUid) {
  KIVAUtils::XMLParser2 doc;
  if (!doc.initWithXMLString(request)) {
    logLine("unreadable request from uid " + std::to_string(peerUid) + " pid " +
            std::to_string(peerPid));
    return reply(false, 1);
  }
  std::string type;
  doc.stringValueForXQuery("/action/actionType", type);
  if (type != "createProcess") {
    logLine("unknown action from uid " + std::to_string(peerUid) + " pid " +
            std::to_string(peerPid));
    return reply(false, 2);
  }
  std::string path, wait;
  doc.stringValueForXQuery("/action/actionArgs/processPath", path);
  doc.stringValueForXQuery("/action/actionArgs/waitForFinish", wait);
  const bool waitForFinish = lower(wait) == "true";
  std::vector<std::string> args;
  int count = 0;
  doc.stringValueListForXQuery("/action/actionArgs/cmdArgs/cmdArg", args, &count);
  std::vector<Copy> copies;
  for (const char* kind : {"file", "folder"}) {
    for (KIVAUtils::ZDNode node :
         doc.getNodeListForXQuery(std::string("/action/actionArgs/dependencies/") + kind, &count)) {
      Copy c;
      c.folder = std::string(kind) == "folder";
      doc.stringValueForXQuery("source", c.source, node);
      doc.stringValueForXQuery("destination", c.destination, node);
      copies.push_back(c);
    }
  }
  logLine("createProcess from uid " + std::to_string(peerUid) + " pid " +
          std::to_string(peerPid) + ": " + path + " (" + std::to_string(args.size()) +
          " arguments, " + std::to_string(copies.size()) + " dependencies, waitForFinish " +
          (waitForFinish ? "true" : "false") + ")");
  if (!mayActFor(peerUid, peerPid)) {
    logLine("refused createProcess from uid " + std::to_string(peerUid) + " pid " +
            std::to_string(peerPid) + ": no administrator right");
    return reply(false, kAuthorizationDenied);
  }
  std::string why;
  if (!isAllowedProgram(path, why)) {
    logLine("refused " + path + ": " + why);
    return reply(false, 3);
  }
  if (!copyAsClient(copies, path, peerUid, why)) {
    logLine("dependencies of " + path + ": " + why);
    return reply(false, 4);
  }
  pid_t pid = 0;
  int error = 0;
  lp::processes::SpawnOptions options;
  options.quietOutput = true;
  // The program may outlive the one that asked for it; it is told who that
  // was, as the kernel names the peer.
  options.extraEnvironment.push_back(std::string(lp::processes::kRequesterPidVariable) + "=" +
                                     std::to_string(peerPid));
  options.extraEnvironment.push_back(std::string(lp::processes::kRequesterUidVariable) + "=" +
                                     std::to_string(peerUid));
  if (!lp::processes::spawn(path, args, options, pid, error)) {
    logLine("starting " + path + " failed: errno " + std::to_string(error));
    return reply(false, 5);
  }
  if (!waitForFinish) {
    lp::processes::reapInBackground(pid);
    logLine("started " + path + " as pid " + std::to_string(pid));
    return reply(true, 0);
  }
  int status = 0;
  if (!lp::processes::waitForExit(pid, status)) {
    logLine("waiting for " + path + " (pid " + std::to_string(pid) + ") failed");
    return reply(false, 5);
  }
  logLine(path + " (pid " + std::to_string(pid) + ") ended with " + std::to_string(status));
  return reply(true, status);
}

bool isAllowedClient(uid_t uid) {
  if (uid == 0 || uid == geteuid()) return true;
  lp::users::ConsoleUser console;
  return lp::users::consoleUser(console) && console.known && console.uid == uid;
}

// Connections served at once.
constexpr size_t kMaxConnections = 16;
// How long an allowed connection may sit idle by default. The clients connect
// with their first request and send any later one right after the reply to
// the one before (the longest gap seen is well under a second), so a minute
// leaves ample room and frees a slot held by a client that went quiet.
constexpr int64_t kDefaultIdleSeconds = 60;
constexpr const char* kConnectionThreadName = "tool-client";

using Clock = std::chrono::steady_clock;

struct Connection {
  int fd = -1;
  pid_t pid = 0;
  uid_t uid = 0;
  std::mutex mutex;
  bool busy = false;                // a request is being carried out
  bool cut = false;                 // shut down by the server loop
  Clock::time_point lastActive;     // connected, or last reply sent
  std::atomic<bool> done{false};
  std::thread thread;
};

// The connection's fd is closed by the server loop once the thread ended. A
// request that arrives on a connection the loop has just cut is not carried
// out: its client sees the connection close without an answer.
void serveClient(Connection& c) {
  // Named, so that its connection threads are told from any a runtime adds.
  pthread_setname_np(pthread_self(), kConnectionThreadName);
  std::string request;
  while (lp::xpc::readFrame(c.fd, request)) {
    {
      std::lock_guard<std::mutex> hold(c.mutex);
      if (c.cut) break;
      c.busy = true;
    }
    std::string answer;
    try {
      answer = handleRequest(request, c.pid, c.uid);
    } catch (...) {
      answer = reply(false, 1);
    }
    const bool sent = lp::xpc::writeFrame(c.fd, answer);
    {
      std::lock_guard<std::mutex> hold(c.mutex);
      c.busy = false;
      c.lastActive = Clock::now();
    }
    if (!sent) break;
  }
  c.done = true;
}

// Under c.mutex: shuts the connection down once, waking its thread.
void cutLocked(Connection& c) {
  c.cut = true;
  shutdown(c.fd, SHUT_RDWR);
}

// Joins the connections that ended and closes those idle too long.
void tendConnections(std::list<std::unique_ptr<Connection>>& connections,
                     std::chrono::seconds idleTime) {
  const auto now = Clock::now();
  for (auto it = connections.begin(); it != connections.end();) {
    Connection& c = **it;
    if (c.done) {
      c.thread.join();
      close(c.fd);
      it = connections.erase(it);
      continue;
    }
    std::lock_guard<std::mutex> hold(c.mutex);
    if (!c.busy && !c.cut && now - c.lastActive > idleTime) {
      logLine("closing an idle connection of uid " + std::to_string(c.uid));
      cutLocked(c);
    }
    ++it;
  }
}

// Makes room for one more connection: true when fewer than the maximum are
// served, or the one idle longest was closed for it.
bool makeRoom(std::list<std::unique_ptr<Connection>>& connections) {
  size_t served = 0;
  Connection* oldest = nullptr;
  for (const auto& c : connections) {
    std::lock_guard<std::mutex> hold(c->mutex);
    if (c->cut || c->done) continue;
    ++served;
    if (!c->busy && (!oldest || c->lastActive < oldest->lastActive)) oldest = c.get();
  }
  if (served < kMaxConnections) return true;
  if (!oldest) return false;
  std::lock_guard<std::mutex> hold(oldest->mutex);
  if (oldest->busy || oldest->cut) return false;
  logLine("closing the longest idle connection, of uid " + std::to_string(oldest->uid) +
          ", to serve another");
  cutLocked(*oldest);
  return true;
}

// Refusals are logged at most once a second, so that a client reconnecting
// in a loop cannot fill the log.
class RefusalLog {
 public:
  void note(uid_t uid, pid_t pid) {
    const auto now = Clock::now();
    if (now - last_ < std::chrono::seconds(1)) {
      ++unlogged_;
      return;
    }
    std::string line = "refused client uid " + std::to_string(uid) + " pid " + std::to_string(pid);
    if (unlogged_ > 0) line += " (and " + std::to_string(unlogged_) + " refused before)";
    logLine(line);
    last_ = now;
    unlogged_ = 0;
  }

 private:
  Clock::time_point last_{};
  uint64_t unlogged_ = 0;
};

std::chrono::seconds idleTimeSetting() {
  std::string why;
  auto config = trustedConfig(why);
  const int64_t seconds =
      config ? config->getInt("IdleConnectionSeconds").value_or(kDefaultIdleSeconds)
             : kDefaultIdleSeconds;
  return std::chrono::seconds(seconds > 0 ? seconds : kDefaultIdleSeconds);
}

ino_t inodeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Removes the sockets that starts killed before they renamed theirs into
// place left beside the service socket ("<socket>.<pid>.new", the pid gone).
void removeLeftSockets(const std::string& socketPath) {
  const fs::path service(socketPath);
  const std::string prefix = service.filename().string() + ".", suffix = ".new";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(service.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    struct stat st;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (lstat(entry.path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && !lp::processes::isAlive(pid))
      unlink(entry.path().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--root=", 0) == 0) root = arg.substr(7);
    if (arg.rfind("--label=", 0) == 0) g_label = arg.substr(8);
  }
  if (!root.empty()) {
    lp::setSystemRoot(root);
    setenv("LUMORA_ROOT", root.c_str(), 1);  // programs it starts live under the same root
  }
  signal(SIGPIPE, SIG_IGN);
  const std::string installed = lp::sysPath("/Library/PrivilegedHelperTools/" + g_label);
  const std::string socketPath = lp::xpc::servicePath(g_label);
  removeLeftSockets(socketPath);
  const std::string ownSocket = socketPath + "." + std::to_string(getpid()) + ".new";
  int listener = lp::xpc::listenAt(ownSocket);
  if (listener < 0) {
    logLine("cannot listen at " + ownSocket + ": " + strerror(errno));
    return 1;
  }
  // The socket keeps its inode when renamed: the server tells by it whether
  // the service socket is still its own.
  const ino_t socketInode = inodeOf(ownSocket);
  pid_t server = fork();
  if (server < 0) {
    unlink(ownSocket.c_str());
    return 1;
  }
  if (server > 0) {
    const bool recorded = lp::fileio::writeFileAtomically(
        lp::sysPath("/private/var/run/" + g_label + ".pid"), std::to_string(server) + "\n", 0644);
    if (!recorded || rename(ownSocket.c_str(), socketPath.c_str()) != 0) {
      kill(server, SIGTERM);
      unlink(ownSocket.c_str());
      return 1;
    }
    return 0;
  }
  setsid();
  int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
  }
  logLine("serving " + socketPath);
  const std::chrono::seconds idleTime = idleTimeSetting();
  std::list<std::unique_ptr<Connection>> connections;
  RefusalLog refusals;
  auto lastInstallCheck = Clock::now();
  for (;;) {
    tendConnections(connections, idleTime);
    // Checked by time, not only when the socket is quiet: a client connecting
    // in a loop must not keep a replaced tool serving. Until the first
    // process has renamed the socket into place, it is found at its own path.
    if (Clock::now() - lastInstallCheck >= std::chrono::milliseconds(250)) {
      if (inodeOf(installed) == 0) break;
      if (inodeOf(socketPath) != socketInode && inodeOf(ownSocket) != socketInode) break;
      lastInstallCheck = Clock::now();
    }
    pollfd p = {listener, POLLIN, 0};
    int r = poll(&p, 1, 250);
    if (r == 0) continue;
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    auto c = std::make_unique<Connection>();
    c->fd = client;
    gid_t gid = 0;
    if (!lp::xpc::peerCredentials(client, c->pid, c->uid, gid) || !isAllowedClient(c->uid)) {
      refusals.note(c->uid, c->pid);
      close(client);
      continue;
    }
    if (!makeRoom(connections)) {
      logLine("refused a connection: " + std::to_string(kMaxConnections) +
              " requests are being carried out");
      close(client);
      continue;
    }
    c->lastActive = Clock::now();
    try {
      Connection* raw = c.get();
      c->thread = std::thread([raw] { serveClient(*raw); });
      connections.push_back(std::move(c));
    } catch (...) {
      close(client);
    }
  }
  for (auto& c : connections) shutdown(c->fd, SHUT_RDWR);
  for (auto& c : connections) {
    c->thread.join();
    close(c->fd);
  }
  logLine("stopping");
  close(listener);
  // The programs it started run on; the threads that reap them end with it.
  (void)lp::processes::endBackgroundReaping(std::chrono::milliseconds(0));
  _exit(0);
}
