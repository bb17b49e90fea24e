/*
 * Answers who the users around a process are, from the passwd database, a machine file and the
 * environment. consoleUser() finds a name and then looks it up; loginUser() builds on it to choose
 * between that user and the effective one; homeOwnerOf() tries both of their homes before it reads
 * a name out of the path itself. Results go into the caller's struct as copies.
 */
#include "platform/users/Users.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"

namespace lumora::platform::users {
namespace {

// sysconf gives -1 when it knows no size, hence the fallback. The passwd strings point into this
// buffer, so fill() has to copy them while it is alive.
std::vector<char> pwBuffer() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  return std::vector<char>(size > 0 ? static_cast<size_t>(size) : 16384);
}

void fill(const passwd& pw, UserEntry& out) {
  out.name = pw.pw_name ? pw.pw_name : "";
  out.uid = pw.pw_uid;
  out.gid = pw.pw_gid;
  out.home = pw.pw_dir ? pw.pw_dir : "";
}

std::string trimmed(const std::string& text) {
  const char* space = " \t\r\n";
  const auto begin = text.find_first_not_of(space);
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

// Works on the text alone: "/a/../b/" becomes "/b", but symbolic links are not followed.
std::string normal(const std::string& path) {
  std::string p = std::filesystem::path(path).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// True when `path` lies strictly below `folder`.
bool isBelow(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  const std::string f = normal(folder);
  const std::string p = normal(path);
  // "/" already ends in the slash that the general test looks for after the folder.
  if (f == "/") return p.size() > 1 && p[0] == '/';
  // The slash test keeps "/Users/bob2" from counting as below "/Users/bob".
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/';
}

}  // namespace

bool lookupUser(const std::string& name, UserEntry& out) {
  if (name.empty()) return false;
  std::vector<char> buffer = pwBuffer();
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  fill(*found, out);
  return true;
}

bool lookupUser(uid_t uid, UserEntry& out) {
  std::vector<char> buffer = pwBuffer();
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  fill(*found, out);
  return true;
}

std::vector<gid_t> groupsOf(const UserEntry& user) {
  int count = 32;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  for (int attempt = 0; attempt < 4; ++attempt) {
    // When the array is too small, getgrouplist fails and puts the needed count in n. The next
    // attempt uses that size; several are allowed because the groups may grow in between. A
    // failure that asks for no more room ends the loop.
    int n = count;
    if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<size_t>(n));
      return groups;
    }
    if (n <= count) break;
    count = n;
    groups.resize(static_cast<size_t>(count));
  }
  return {};
}

bool consoleUser(ConsoleUser& out) {
  out = ConsoleUser{};
  // A file that opens settles the matter: if its first line is blank, the name stays empty and the
  // fallbacks below are not tried.
  std::ifstream in(sysPath(files::kConsoleUserFile));
  if (in) {
    std::string line;
    std::getline(in, line);
    out.name = trimmed(line);
  } else if (const char* sudo = std::getenv("SUDO_USER"); sudo && *sudo) {
    out.name = sudo;
  } else {
    UserEntry self;
    if (lookupUser(getuid(), self)) out.name = self.name;
  }
  if (out.name.empty()) return false;
  UserEntry entry;
  if (lookupUser(out.name, entry)) {
    // A name without a database entry still counts as a console user, with `known` left false.
    out.known = true;
    out.uid = entry.uid;
    out.gid = entry.gid;
  }
  return true;
}

bool loginUser(UserEntry& out) {
  const uid_t euid = geteuid();
  ConsoleUser console;
  UserEntry entry;
  bool found = false;
  if (euid == 0 && consoleUser(console) && console.known && console.uid != euid)
    found = lookupUser(console.name, entry);
  if (!found) found = lookupUser(euid, entry);
  if (!found) return false;
  // The database's home is replaced by the one mapped under the system root, which homeOwnerOf()
  // compares paths with.
  entry.home = userHome(entry.name);
  out = entry;
  return !out.home.empty();
}

bool homeOwnerOf(const std::string& path, UserEntry& out) {
  ConsoleUser console;
  if (consoleUser(console) && console.known && isBelow(path, userHome(console.name)))
    return lookupUser(console.name, out);
  UserEntry login;
  if (loginUser(login) && isBelow(path, login.home)) {
    out = login;
    return true;
  }
  if (!isRealRoot()) {
    const std::string users = sysPath("/Users");
    if (!isBelow(path, users)) return false;
    // isBelow() has made sure that a slash and more text follow the users folder. For
    // "/Users/daemon/x/y" under the root, rest is "daemon/x/y" and name is "daemon".
    std::string rest = normal(path).substr(normal(users).size() + 1);
    std::string name = rest.substr(0, rest.find('/'));
    // Without a slash in rest, the path is the home folder itself, not something inside it.
    if (name == "Shared" || rest.find('/') == std::string::npos) return false;
    return lookupUser(name, out);
  }
  return false;
}

}  // namespace lumora::platform::users
