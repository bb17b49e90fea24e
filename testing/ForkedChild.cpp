/*
 * Runs a function in a forked process and links it to the parent by two pipes, one for each
 * direction. The parent uses expect, send, kill and join, the body uses tell and hear. Both kill
 * and join reap the child, so a parent calls just one of them, once.
 */
#include "testing/ForkedChild.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace lumora::testing {

ForkedChild::ForkedChild(std::function<int(ForkedChild&)> body) {
  if (pipe(toParent_) != 0 || pipe(toChild_) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(toParent_[0]);
    // While the child held its own copy of this write end, hear would never see end of file after
    // the parent has gone.
    close(toChild_[1]);
    // Stays 99 when the body throws, so join returns 99 for an escaped exception.
    int rc = 99;
    try {
      rc = body(*this);
    } catch (...) {
    }
    _exit(rc);
  }
  close(toParent_[1]);
  close(toChild_[0]);
}

ForkedChild::~ForkedChild() {
  if (!reaped_ && pid_ > 0) kill(SIGKILL);
  if (toParent_[0] >= 0) close(toParent_[0]);
  if (toChild_[1] >= 0) close(toChild_[1]);
}

char ForkedChild::expect(int timeoutMs) {
  pollfd p{toParent_[0], POLLIN, 0};
  int rc;
  while ((rc = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  if (rc <= 0) return '\0';
  char c = '\0';
  return read(toParent_[0], &c, 1) == 1 ? c : '\0';
}

void ForkedChild::send(char c) {
  if (write(toChild_[1], &c, 1) != 1) throw std::runtime_error("cannot reach the child");
}

int ForkedChild::kill(int signal) {
  ::kill(pid_, signal);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return status;
}

int ForkedChild::join() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ForkedChild::tell(char c) {
  if (write(toParent_[1], &c, 1) != 1) _exit(98);
}

char ForkedChild::hear() {
  char c = '\0';
  ssize_t n;
  while ((n = read(toChild_[0], &c, 1)) < 0 && errno == EINTR) {
  }
  return n == 1 ? c : '\0';
}

}  // namespace lumora::testing
