/*
 * Lets a test running as root act as another local account and record what a folder tree holds.
 * The ids from nobodyUser feed asOtherUser, whose body runs in a forked child and can pass the
 * descriptor it gets to swapForLink. Changes the body makes to variables stay in the child, so
 * only its bool comes back, as the exit status.
 */
#include "testing/OtherUser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "testing/ForkedChild.h"

namespace lumora::testing {

bool nobodyUser(OtherUser& out) {
  const passwd* pw = getpwnam("nobody");
  if (!pw) return false;
  out.uid = pw->pw_uid;
  out.gid = pw->pw_gid;
  return true;
}

bool asOtherUser(const OtherUser& user, const std::string& folder,
                 const std::function<bool(int folder)>& body) {
  ForkedChild child([&](ForkedChild&) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 2;
    // Root is given up last: after setuid the process could no longer change its groups or group
    // id.
    if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) return 3;
    if (getuid() != user.uid || geteuid() != user.uid) return 4;
    return body(fd) ? 0 : 1;
  });
  // Only a body that returned true exits with 0; a false body (1) and a failed setup (2 to 4) all
  // give false.
  return child.join() == 0;
}

bool swapForLink(int folder, const std::string& name, const std::string& target) {
  const std::string aside = name + ".moved";
  return renameat(folder, name.c_str(), folder, aside.c_str()) == 0 &&
         symlinkat(target.c_str(), folder, name.c_str()) == 0;
}

std::map<std::string, std::string> folderSnapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  auto note = [&](const std::string& path) {
    struct stat st {};
    // lstat notes a link as itself, so a file swapped for a link shows up as a changed mode.
    if (lstat(path.c_str(), &st) != 0) return;
    std::ostringstream line;
    line << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path);
      line << " " << std::string(std::istreambuf_iterator<char>(in), {});
    }
    out[path] = line.str();
  };
  note(root);
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    note(it->path().string());
  return out;
}

}  // namespace lumora::testing
