#pragma once
// A child program whose output is read through a pipe, as a task object with
// an output pipe would be on macOS. Started with posix_spawn, never through a
// shell; the child's LUMORA_ROOT is the caller's system root, so system tools
// it starts see the same machine.

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumora::platform {

class Task {
 public:
  enum class Output {
    kStandardOutput,      // standard error stays the caller's
    kOutputAndError,      // both into the one pipe
  };

  Task() = default;
  ~Task();  // waits for a child that was not waited for
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // `args` excludes argv[0] (which is `path`). False with `error` = errno.
  [[nodiscard]] bool start(const std::string& path, const std::vector<std::string>& args, Output output,
             int& error);
  // Everything the child writes until it closes the pipe. At most `limit`
  // bytes are kept; the rest is read and dropped so the child never blocks.
  std::string readToEnd(size_t limit = 16u << 20);
  // The exit code, or 128 + the signal that ended the child. False when there
  // is no child or waiting failed.
  [[nodiscard]] bool wait(int& status);

  // Starts, reads to the end and waits. False when the program could not run.
  [[nodiscard]] static bool run(const std::string& path, const std::vector<std::string>& args, Output output,
                  std::string& text, int& status);

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
};

}  // namespace lumora::platform
