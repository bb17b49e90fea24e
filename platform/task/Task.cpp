/*
 * Runs a child program and collects what it writes. start() spawns it with one pipe and keeps the
 * pid and the read end; readToEnd() drains that end, and wait() reaps the child and closes the
 * pipe. The calls belong in that order: a child that fills the pipe blocks until someone reads, so
 * waiting first on a talkative child would not return. run() does the three steps in one go.
 */
#include "platform/task/Task.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/root/SystemRoot.h"



namespace lumora::platform {

Task::~Task() {
  // Closed here so that a child still writing ends; wait() must not close
  // the number again, which may by then belong to another file.
  if (pipe_ >= 0) ::close(pipe_);
  pipe_ = -1;
  int status = 0;
  if (pid_ > 0) (void)wait(status);  // reaps it; nobody asked for the status
}

bool Task::start(const std::string& path, const std::vector<std::string>& args, Output output,
                 int& error) {
  if (pid_ > 0) {
    error = EBUSY;
    return false;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe ends are close-on-exec, but the copies dup2 makes are not, so the child keeps just
  // these copies.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  if (output == Output::kOutputAndError)
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  // The tool gets its output pipe and the standard descriptors, nothing else.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // envp and argv hold pointers into these strings, so env and argStore must stay unchanged until
  // posix_spawn returns.
  std::vector<std::string> env = childEnvironment();
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argStore;
  argStore.push_back(path);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The caller's write end is closed on both outcomes; while it stayed open, readToEnd would not
  // see the end of the pipe.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    // posix_spawn returns the error number instead of setting errno.
    error = rc;
    return false;
  }
  pid_ = pid;
  pipe_ = fds[0];
  return true;
}

std::string Task::readToEnd(size_t limit) {
  std::string out;
  if (pipe_ < 0) return out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(pipe_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // With limit 10, 8 bytes kept and 5 read, room is 2 and three bytes are dropped.
    const size_t room = limit > out.size() ? limit - out.size() : 0;
    out.append(buffer, static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room);
  }
  return out;
}

bool Task::wait(int& status) {
  if (pid_ <= 0) return false;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  // Cleared even when waitpid failed, so that the destructor does not wait for the same pid again.
  pid_ = -1;
  if (pipe_ >= 0) {
    ::close(pipe_);
    pipe_ = -1;
  }
  if (r < 0) return false;
  // An exit code of 3 gives 3; an end by SIGKILL (9) gives 137.
  status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return true;
}

bool Task::run(const std::string& path, const std::vector<std::string>& args, Output output,
               std::string& text, int& status) {
  Task task;
  int error = 0;
  if (!task.start(path, args, output, error)) return false;
  text = task.readToEnd();
  return task.wait(status);
}

}  // namespace lumora::platform
