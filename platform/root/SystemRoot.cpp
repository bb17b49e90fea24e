#include "platform/root/SystemRoot.h"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

extern char** environ;

namespace lumora::platform {
namespace {

std::string normalise(std::string root) {
  if (root.empty()) root = "/";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string fromEnvironment() {
  const char* env = std::getenv("LUMORA_ROOT");
  return normalise(env ? env : "/");
}

// Static storage only, never destroyed (the mutex's destructor is trivial):
// threads that outlive main (a process reaper, a detached worker) still
// resolve paths while the exit handlers run, and a module that carries its
// own copy of this code leaves nothing behind on the heap when unloaded.
std::mutex rootMutex;
char rootValue[PATH_MAX];  // under rootMutex; empty until first used
// A root that does not fit, kept on the heap (no path under it would fit).
std::string* longRoot = nullptr;

void store(const std::string& root) {
  if (root.size() < sizeof rootValue) {
    std::memcpy(rootValue, root.c_str(), root.size() + 1);
    return;
  }
  rootValue[0] = '\0';
  if (!longRoot) longRoot = new std::string;
  *longRoot = root;
}

}  // namespace

std::string systemRoot() {
  std::lock_guard<std::mutex> lock(rootMutex);
  if (!rootValue[0] && !longRoot) store(fromEnvironment());
  return rootValue[0] ? std::string(rootValue) : *longRoot;
}

void setSystemRoot(const std::string& root) {
  std::lock_guard<std::mutex> lock(rootMutex);
  store(root.empty() ? fromEnvironment() : normalise(root));
}

bool isRealRoot() { return systemRoot() == "/"; }

std::string sysPath(const std::string& macPath) {
  const std::string root = systemRoot();
  if (root == "/") return macPath;
  if (macPath.empty()) return root;
  if (macPath[0] != '/') return root + "/" + macPath;
  return root + macPath;
}

std::string macPathOf(const std::string& path) {
  const std::string root = systemRoot();
  if (root == "/") return path;
  if (path == root) return "/";
  if (path.compare(0, root.size(), root) == 0 && path.size() > root.size() &&
      path[root.size()] == '/')
    return path.substr(root.size());
  return path;
}

std::string userHome(const std::string& name) {
  if (name.empty()) return {};
  if (!isRealRoot()) return sysPath("/Users/" + name);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return {};
  return found->pw_dir ? found->pw_dir : "";
}

std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "LUMORA_ROOT=", 12) != 0) env.emplace_back(*e);
  env.push_back("LUMORA_ROOT=" + systemRoot());
  return env;
}

}  // namespace lumora::platform
