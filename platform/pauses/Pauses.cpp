#include "platform/pauses/Pauses.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace lumora::platform::pauses {
namespace {

// Opened once; only an existing regular file is appended to, never created.
// Only a test build records its pauses.
int logFd() {
#ifndef LUMORA_TEST_BUILD
  return -1;
#else
  static const int fd = [] {
    const char* path = std::getenv("LUMORA_PAUSE_LOG");
    if (!path || !*path) return -1;
    const int opened = ::open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (opened >= 0 && (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(opened);
      return -1;
    }
    return opened;
  }();
  return fd;
#endif
}

long long nowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

void write(const char* name, long long start, long long end) {
  char line[160];
  const int n = std::snprintf(line, sizeof line, "%s %d %lld %lld\n", name, static_cast<int>(getpid()),
                              start, end);
  // One short write per line: appends of the processes never interleave.
  if (n > 0 && n < static_cast<int>(sizeof line)) (void)!::write(logFd(), line, static_cast<size_t>(n));
}

}  // namespace

bool recording() { return logFd() >= 0; }

void pause(const char* name, std::chrono::nanoseconds length) {
  if (!recording()) {
    std::this_thread::sleep_for(length);
    return;
  }
  const long long start = nowNs();
  std::this_thread::sleep_for(length);
  write(name, start, nowNs());
}

void Poll::wait(std::chrono::nanoseconds period) {
  if (!recording()) {
    std::this_thread::sleep_for(period);
    return;
  }
  start_ = nowNs();
  std::this_thread::sleep_for(period);
  end_ = nowNs();
}

void Poll::wait(std::chrono::nanoseconds period, const std::function<void(std::chrono::nanoseconds)>& waitFor) {
  if (!recording()) {
    waitFor(period);
    return;
  }
  start_ = nowNs();
  waitFor(period);
  end_ = nowNs();
}

void Poll::found() {
  if (start_ != 0) write(name_, start_, end_);
  start_ = 0;
}

Recorded::Recorded(const char* name) : name_(name), start_(recording() ? nowNs() : 0) {}

Recorded::~Recorded() {
  if (start_ != 0) write(name_, start_, nowNs());
}

}  // namespace lumora::platform::pauses
