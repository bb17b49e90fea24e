/*
 * Drives the sqlite3 shell as a separate process, either for one batch of SQL or as the holder of
 * a lock. The lock holder is steered by two marker files in the work folder: its script touches
 * one after BEGIN EXCLUSIVE, then polls for the other before COMMIT. A test constructs it, calls
 * waitLocked() and later release().
 */
#include "testing/SqliteShell.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/task/Task.h"
#include "testing/ChildProcess.h"

namespace lumora::testing {
namespace {

constexpr const char kShell[] = "/usr/bin/sqlite3";

}  // namespace

ShellResult sqliteShell(const std::string& database, const std::string& sql) {
  ShellResult result;
  // When run() answers false, -1 replaces whatever it left in the status.
  if (!platform::Task::run(kShell, {"-batch", database, sql}, platform::Task::Output::kOutputAndError,
                           result.output, result.status))
    result.status = -1;
  return result;
}

ShellExclusiveLock::ShellExclusiveLock(const std::string& database, const std::string& workFolder)
    : lockedMarker_(workFolder + "/shell-locked"), releaseMarker_(workFolder + "/shell-release") {
  const std::string script = workFolder + "/shell-lock.sql";
  std::ofstream out(script, std::ios::trunc);
  // The shell polls for the release marker with a deadline of its own (60 s),
  // so a test that fails early never leaves it holding the lock for long.
  out << "BEGIN EXCLUSIVE;\n"
      << ".shell touch '" << lockedMarker_ << "'\n"
      << ".shell i=0; while [ ! -e '" << releaseMarker_
      << "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
      << "COMMIT;\n";
  // Closing flushes the script, so the check sees late write errors and the shell reads the whole
  // file.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + script);
  shell_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{kShell, "-batch", database, ".read '" + script + "'"});
}

ShellExclusiveLock::~ShellExclusiveLock() { release(); }

bool ShellExclusiveLock::waitLocked(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (access(lockedMarker_.c_str(), F_OK) != 0) {
    // A shell that has ended cannot create the marker any more, so waiting on would be useless.
    if (std::chrono::steady_clock::now() > deadline || !shell_->running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool ShellExclusiveLock::release(int timeoutMs) {
  // The destructor calls this again after an explicit release; the empty pointer makes that
  // harmless.
  if (!shell_) return true;
  // The temporary stream closes with this statement, so the marker exists before the wait begins.
  std::ofstream(releaseMarker_).put('\n');
  const bool ended = shell_->wait(timeoutMs) != -1;
  shell_.reset();
  return ended;
}

}  // namespace lumora::testing
