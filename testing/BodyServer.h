#pragma once
// A loopback HTTP server for the size limits of the readers: every request
// is answered with one status, a few header fields and a body that is made
// as it is sent (a prefix, then filler bytes), so an answer of a gibibyte
// costs the test no memory. The connection closes after each answer.
// Also the peak memory of the process, for tests that read it.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace lumora::testing {

class BodyServer {
 public:
  struct Options {
    int status = 200;
    std::string headers;       // extra header lines, each ending in "\r\n"
    std::string prefix;        // the body's first bytes
    uint64_t fillBytes = 0;    // then this many filler bytes
    char fill = 'x';
    bool announceLength = true;  // Content-Length; else the close ends the body
  };
  explicit BodyServer(const Options& options);
  ~BodyServer();  // stops; a client still reading sees the connection close
  BodyServer(const BodyServer&) = delete;
  BodyServer& operator=(const BodyServer&) = delete;

  int port() const { return port_; }
  std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Answers begun and body bytes sent so far.
  int answers() const { return answers_; }
  uint64_t bytesSent() const { return sent_; }

 private:
  void serve();
  void answer(int fd);

  Options options_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> client_{-1};  // the connection being answered, for the destructor
  std::atomic<int> answers_{0};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

// A gzip member holding `bytes` zero bytes: a few hundred times smaller.
std::string gzipOfZeros(uint64_t bytes);

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); -1 when absent.
long processStatusKiB(const std::string& field);

}  // namespace lumora::testing
