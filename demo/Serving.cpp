/*
 * Forks a detached server process and ties it to its callers through two pipes, a pid file and a
 * log. The child builds the machine and sends one byte back over the ready pipe, which the
 * starting process blocks on. After that the child sleeps on a second pipe that its signal handler
 * writes to. A later stop, usually from another process, finds it by the pid file and judges its
 * end by the log's last line.
 */
#include "Serving.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "testing/WaitUntil.h"

namespace demo {

namespace {

constexpr std::chrono::hours kLifetime(2);

// A stop signal writes to this pipe, which the server waits on.
int stopWrite = -1;
void onStop(int) {
  const char byte = 's';
  if (stopWrite >= 0) (void)!::write(stopWrite, &byte, 1);
}

int serverMain(const std::string& folder, int ready, const std::function<bool()>& lay,
               const std::function<bool()>& takeDown) {
  auto tell = [&](char what) {
    if (ready < 0) return;
    (void)!::write(ready, &what, 1);
    ::close(ready);
    ready = -1;
  };
  int stops[2];
  // The pipe and handlers exist before lay() runs, so a stop signal during laying leaves its byte
  // in the pipe and ends the wait as soon as it begins.
  if (::pipe2(stops, O_CLOEXEC) != 0) return tell('1'), 1;
  stopWrite = stops[1];
  struct sigaction action {};
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  if (!lay()) {
    std::printf("the machine could not be made\n");
    takeDown();
    return tell('1'), 1;
  }
  const std::string pidFile = folder + "/server.pid";
  // Written aside and renamed, so a reader finds a whole pid or no file; done before the '0'
  // answer, so a stop can follow at once.
  std::ofstream(pidFile + ".new", std::ios::trunc) << ::getpid() << "\n";
  std::filesystem::rename(pidFile + ".new", pidFile);
  std::printf("serving until SIGTERM to %d\n", static_cast<int>(::getpid()));
  std::fflush(stdout);
  tell('0');
  // A server left behind by a forgotten stop takes its machine down by itself.
  pollfd stop{stops[0], POLLIN, 0};
  const auto until = std::chrono::steady_clock::now() + kLifetime;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // A signal makes poll return -1 with EINTR; the next round then finds the handler's byte.
    if (left.count() <= 0 || ::poll(&stop, 1, static_cast<int>(left.count())) > 0) break;
  }
  std::printf("stopping\n");
  const bool down = takeDown();
  // stopServing compares the log's last line with exactly "stopped", so nothing may be printed
  // after this.
  std::printf(down ? "stopped\n" : "something stayed running\n");
  std::fflush(stdout);
  std::error_code ignored;
  std::filesystem::remove(pidFile, ignored);
  return down ? 0 : 1;
}

}  // namespace

int serveInBackground(const std::string& folder, const std::function<bool()>& lay,
                      const std::function<bool()>& takeDown) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return 1;
  // Text still buffered here would be copied by fork and written a second time by the child.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    ::close(ready[0]);
    setsid();
    const int log = ::open((folder + "/server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int none = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (log < 0 || none < 0) _exit(1);
    dup2(none, 0);
    dup2(log, 1);
    dup2(log, 2);
    _exit(serverMain(folder, ready[1], lay, takeDown));
  }
  ::close(ready[1]);
  char answer = 0;
  ssize_t got = 0;
  while ((got = ::read(ready[0], &answer, 1)) < 0 && errno == EINTR) {
  }
  ::close(ready[0]);
  // A child that dies without answering closes the last write end, so read returns 0 and this
  // counts as failure.
  if (got == 1 && answer == '0') return 0;
  std::fprintf(stderr, "the machine could not be made (%s/server.log says why)\n", folder.c_str());
  return 1;
}

int stopServing(const std::string& folder) {
  const std::string log = folder + "/server.log";
  pid_t pid = 0;
  std::ifstream in(folder + "/server.pid");
  // kill treats 0 and negative pids as process groups or every process, and 1 is init, hence the
  // lower bound.
  if (!(in >> pid) || pid <= 1 || ::kill(pid, SIGTERM) != 0) {
    std::fprintf(stderr, "no server of %s is running\n", folder.c_str());
    return 1;
  }
  // The server is no child of ours: its end shows as its pid gone, or as a
  // zombie where the one who reaps it has not yet.
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  auto gone = [&] {
    if (::kill(pid, 0) != 0) return true;
    std::ifstream status(stat);
    std::string text((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>());
    // The command name may itself hold ')', so the last one counts: in "4711 (demo) Z 1" it is at
    // 10 and the state at 12.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
  };
  const bool ended = lumora::testing::waitUntil(gone, std::chrono::seconds(60));
  std::ifstream said(log);
  std::string line, last;
  while (std::getline(said, line)) last = line;
  if (!ended) std::fprintf(stderr, "the server %d did not end within 60 s\n", static_cast<int>(pid));
  else if (last != "stopped") std::fprintf(stderr, "the server ended: %s\n", last.c_str());
  return ended && last == "stopped" ? 0 : 1;
}

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  // A single quote closes the string, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace demo
