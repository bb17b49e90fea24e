// open -a <application> [--args] [arguments...]
//
// Starts the application, a bundle path ("/Applications/X.app") or a name
// looked up in /Applications and /Applications/Utilities under the system
// root (LUMORA_ROOT), with the arguments, and returns without waiting for
// it. Exit status 0 when the application started, 1 otherwise.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"

namespace lp = lumora::platform;

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder; a failed stat counts as
// no folder.
bool isFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A slash anywhere in the argument makes it a path, tested as given and without the system root.
// An empty result means that nothing was found.
std::string findApplication(const std::string& app) {
  if (app.find('/') != std::string::npos) return isFolder(app) ? app : "";
  // "Notes" becomes "Notes.app" while "Notes.app" stays as it is.
  const std::string bundle = app.size() > 4 && app.compare(app.size() - 4, 4, ".app") == 0
                                 ? app
                                 : app + ".app";
  // The order decides: a bundle in the first folder hides one of the same name in Utilities.
  for (const char* folder : {"/Applications/", "/Applications/Utilities/"}) {
    const std::string candidate = lp::sysPath(folder + bundle);
    if (isFolder(candidate)) return candidate;
  }
  return {};
}

// Trailing slashes go first, since otherwise the name after the last slash would be empty.
// "/Applications/X.app/" gives the name "X" and, unless the plist names another,
// "/Applications/X.app/Contents/MacOS/X".
std::string executableOf(std::string bundle) {
  while (bundle.size() > 1 && bundle.back() == '/') bundle.pop_back();
  std::string name = bundle.substr(bundle.rfind('/') + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0)
    name.erase(name.size() - 4);
  // A plist that does not load, or a missing or empty key, leaves the name taken from the folder.
  if (auto info = lp::Plist::load(bundle + "/Contents/Info.plist"))
    if (auto exe = info->getString("CFBundleExecutable"); exe && !exe->empty()) name = *exe;
  const std::string path = bundle + "/Contents/MacOS/" + name;
  return access(path.c_str(), X_OK) == 0 ? path : "";
}

int usage() {
  std::fprintf(stderr, "Usage: open -a <application> [--args] [arguments ...]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::string(argv[1]) != "-a") return usage();
  const std::string app = argv[2];
  std::vector<std::string> args(argv + 3, argv + argc);
  // Just a leading "--args" is dropped; a later one reaches the application as an ordinary
  // argument.
  if (!args.empty() && args.front() == "--args") args.erase(args.begin());

  const std::string bundle = findApplication(app);
  // A missing bundle and a bundle without an executable both end as an empty string and share one
  // message.
  const std::string exe = bundle.empty() ? "" : executableOf(bundle);
  if (exe.empty()) {
    std::fprintf(stderr, "Unable to find application named '%s'\n", app.c_str());
    return 1;
  }
  pid_t pid = 0;
  int error = 0;
  if (!lp::processes::spawn(exe, args, {}, pid, error)) {
    std::fprintf(stderr, "Unable to start '%s'\n", exe.c_str());
    return 1;
  }
  return 0;
}
