/*
 * Starts Xvfb as a child process, learns its display number through a pipe and points this
 * process's environment at it. The constructor does not throw for a server that fails to start but
 * leaves pid_ at -1 and a reason in error_. startWindowManager() comes after that, since its child
 * finds the server through the DISPLAY set here. The destructor undoes it in reverse: window
 * manager, server, environment, and lastly the temporary folder as a member.
 */
#include "testing/XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "testing/ChildProcess.h"

namespace lumora::testing {
namespace {
const char* const kXvfb = "/usr/bin/Xvfb";
}

XServer::XServer() {
  if (access(kXvfb, X_OK) != 0) {
    error_ = "Xvfb is not installed (Debian package xvfb)";
    return;
  }
  int fds[2];
  // Close-on-exec keeps both ends out of programs that other code may start meanwhile.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "no pipe for Xvfb";
    return;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    error_ = "cannot fork Xvfb";
    return;
  }
  if (pid == 0) {
    const int fd = dup(fds[1]);  // without close-on-exec
    const std::string fdText = std::to_string(fd);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    closeDescriptorsAtExec(fd);
    // With -noreset the server keeps its state when the last client disconnects.
    execl(kXvfb, "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
          "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent held its own write end, the read below would never see the end of the pipe if
  // Xvfb died.
  close(fds[1]);
  // Xvfb writes the display number once it accepts clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The number may come in pieces, and only the newline proves it complete: after "1" could still
  // come "2\n". The deadline covers the whole loop, not each read.
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[32];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    number.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    error_ = "Xvfb did not start";
    return;
  }
  // Set only now, so running() is false after every early return above.
  pid_ = pid;
  display_ = ":" + number.substr(0, number.find('\n'));
  home_ = std::make_unique<TempDir>("lumora-desktop");
  const std::map<std::string, std::string> environment = {
      {"DISPLAY", display_},
      {"XDG_CONFIG_HOME", home_->file("config")},
      {"XDG_CACHE_HOME", home_->file("cache")},
      {"XDG_DATA_HOME", home_->file("data")},
      {"GSETTINGS_BACKEND", "memory"},
  };
  for (const auto& [name, value] : environment) {
    const char* before = std::getenv(name.c_str());
    // An unset variable is kept as nullopt, apart from one set to empty, so the destructor can
    // unset it again.
    previous_[name] = before ? std::optional<std::string>(before) : std::nullopt;
    setenv(name.c_str(), value.c_str(), 1);
  }
}

bool XServer::startWindowManager(WindowManager kind) {
  const bool compositing = kind == WindowManager::kCompositing;
  const char* const program = compositing ? "/usr/bin/xfwm4" : "/usr/bin/openbox";
  // A second call answers true without starting anything, even when it asks for the other kind.
  if (pid_ <= 0 || windowManager_ > 0) return windowManager_ > 0;
  if (access(program, X_OK) != 0) {
    error_ = std::string(program) + " is not installed (Debian package " + (compositing ? "xfwm4" : "openbox") + ")";
    return false;
  }
  static const char* const kSessionBus = "/usr/bin/dbus-run-session";
  if (compositing && access(kSessionBus, X_OK) != 0) {
    error_ = "dbus-run-session is not installed (Debian package dbus-daemon)";
    return false;
  }
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // A group of its own: the bus and the services it starts end with it.
    setpgid(0, 0);
    const int devnull = open("/dev/null", O_RDWR);
    const int log = open(home_->file("windowmanager.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(devnull, 0);
    dup2(log, 1);
    dup2(log, 2);
    closeDescriptorsAtExec();
    if (compositing)
      execl(kSessionBus, "dbus-run-session", "--", program, "--compositor=on", "--sm-client-disable",
            static_cast<char*>(nullptr));
    else
      execl(program, "openbox", "--sm-disable", static_cast<char*>(nullptr));
    // Reached only when exec failed. The parent does not see this: it has already answered true on
    // the strength of the fork.
    _exit(127);
  }
  // Parent and child both set the group, so it exists whichever of them runs first.
  setpgid(pid, pid);
  windowManager_ = pid;
  return true;
}

XServer::~XServer() {
  if (windowManager_ > 0) {
    // The negative number signals the whole process group, including a session bus and its
    // services.
    kill(-windowManager_, SIGTERM);
    waitpid(windowManager_, nullptr, 0);
  }
  // Without a server the environment was never changed, so there is nothing to restore.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    // Polling no descriptors is just a sleep of 20 ms.
    pollfd none{-1, 0, 0};
    poll(&none, 0, 20);
  }
  for (const auto& [name, value] : previous_) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

}  // namespace lumora::testing
