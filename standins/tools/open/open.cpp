// open -a <application> [--args] [arguments...]
// open <URL>
//
// Starts the application, a bundle path ("/Applications/X.app") or a name
// looked up in /Applications and /Applications/Utilities under the system
// root (LUMORA_ROOT), with the arguments, and returns without waiting for
// it. Exit status 0 when the application started, 1 otherwise.
//
// There is no browser to hand an address to: a URL ("scheme:" and more) is
// appended as one line to files::kOpenedURLsFile under the root, where tests
// read what the system asked to open. Exit status 0 when it was recorded.
//
// open <file>
//
// Starts the application the application registry gives for the document's
// extension, with the document's path as its argument, and appends the path
// to files::kOpenedFilesFile. Exit status 1 when no application takes it.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/appregistry/AppRegistry.h"
#include "platform/plist/Plist.h"
#include "platform/processes/Processes.h"
#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"

namespace lp = lumora::platform;

namespace {

bool isFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string findApplication(const std::string& app) {
  if (app.find('/') != std::string::npos) return isFolder(app) ? app : "";
  const std::string bundle = app.size() > 4 && app.compare(app.size() - 4, 4, ".app") == 0
                                 ? app
                                 : app + ".app";
  for (const char* folder : {"/Applications/", "/Applications/Utilities/"}) {
    const std::string candidate = lp::sysPath(folder + bundle);
    if (isFolder(candidate)) return candidate;
  }
  return {};
}

std::string executableOf(std::string bundle) {
  while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
  std::string name = bundle.substr(bundle.rfind('/') + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0)
    name.erase(name.size() - 4);
  if (auto info = lp::Plist::load(bundle + "/Contents/Info.plist"))
    if (auto exe = info->getString("CFBundleExecutable"); exe && !exe->empty()) name = *exe;
  const std::string path = bundle + "/Contents/MacOS/" + name;
  return access(path.c_str(), X_OK) == 0 ? path : "";
}

int usage() {
  std::fprintf(stderr, "Usage: open -a <application> [--args] [arguments ...]\n       open <URL>\n       open <file>\n");
  return 1;
}

// A scheme (a letter, then letters, digits, "+", "-", ".") and a colon.
bool isURL(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
      !std::isalpha(static_cast<unsigned char>(text[0])))
    return false;
  for (size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Appends one line to a record file under the root.
int record(const char* macPath, const std::string& text) {
  const std::string file = lp::sysPath(macPath);
  const std::string folder = file.substr(0, file.rfind('/'));
  std::string partial;
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    partial = folder.substr(0, at);
    if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) break;
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "Unable to record '%s'\n", text.c_str());
    return 1;
  }
  // One write: lines of several callers do not interleave.
  const std::string line = text + "\n";
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok ? 0 : 1;
}

bool start(const std::string& exe, const std::vector<std::string>& args) {
  pid_t pid = 0;
  int error = 0;
  if (!lp::processes::spawn(exe, args, {}, pid, error)) {
    std::fprintf(stderr, "Unable to start '%s'\n", exe.c_str());
    return false;
  }
  return true;
}

int openDocument(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "The file %s does not exist.\n", path.c_str());
    return 1;
  }
  for (const std::string& bundle : lp::apps::applicationsForDocument(path)) {
    const std::string exe = executableOf(bundle);
    if (exe.empty()) continue;
    if (!start(exe, {path})) return 1;
    return record(lp::files::kOpenedFilesFile, path);
  }
  std::fprintf(stderr, "No application knows how to open %s.\n", path.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && isURL(argv[1])) return record(lp::files::kOpenedURLsFile, argv[1]);
  if (argc == 2 && argv[1][0] != '-') return openDocument(argv[1]);
  if (argc < 3 || std::string(argv[1]) != "-a") return usage();
  const std::string app = argv[2];
  std::vector<std::string> args(argv + 3, argv + argc);
  if (!args.empty() && args.front() == "--args") args.erase(args.begin());

  const std::string bundle = findApplication(app);
  const std::string exe = bundle.empty() ? "" : executableOf(bundle);
  if (exe.empty()) {
    std::fprintf(stderr, "Unable to find application named '%s'\n", app.c_str());
    return 1;
  }
  return start(exe, args) ? 0 : 1;
}
