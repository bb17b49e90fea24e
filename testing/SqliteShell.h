#pragma once
// The sqlite3 shell as a second program on a database file: tests read what
// the system wrote, make fixtures the way other programs would, and hold
// locks from another process.

#include <memory>
#include <string>

namespace lumora::testing {

class ChildProcess;

struct ShellResult {
  int status = -1;     // exit code of the shell
  std::string output;  // standard output and error
};

// Runs `sql` (statements or dot-commands, several allowed) on the file.
ShellResult sqliteShell(const std::string& database, const std::string& sql);

// A sqlite3 process that holds an exclusive lock on a database until
// released or destroyed. Marker files go into `workFolder`.
class ShellExclusiveLock {
 public:
  ShellExclusiveLock(const std::string& database, const std::string& workFolder);
  ~ShellExclusiveLock();
  ShellExclusiveLock(const ShellExclusiveLock&) = delete;
  ShellExclusiveLock& operator=(const ShellExclusiveLock&) = delete;

  // True once the shell holds the lock, within `timeoutMs`.
  bool waitLocked(int timeoutMs);
  // Lets go; true once the shell has ended, within `timeoutMs`.
  bool release(int timeoutMs = 20000);

 private:
  std::string lockedMarker_;
  std::string releaseMarker_;
  std::unique_ptr<ChildProcess> shell_;
};

}  // namespace lumora::testing
