#pragma once
// Servers that tests start on free loopback ports and stop again, each with
// its working files in a temporary folder of its own:
//   NginxServer       Debian's nginx with a generated configuration: real
//                     Range, ETag and HEAD behaviour for downloads.
//   TinyProxy         Debian's tinyproxy as an HTTP proxy (CONNECT included),
//                     optionally demanding Basic credentials.
//   SimulatorProcess  the web services simulator (testing/services-sim) as a
//                     process of its own; in the test's own process use
//                     lumora::standins::sim::ServicesSimulator directly.
//   HandshakeCutter   a loopback listener that takes every connection and
//                     ends it before a TLS handshake can finish: a server
//                     going away under its clients.
// Constructors start the server and throw std::runtime_error (with the
// server's log) when it does not come up; destructors stop it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/ChildProcess.h"

namespace lumora::testing {

class NginxServer {
 public:
  struct Options {
    std::string docRoot;          // the folder served at "/"
    bool tls = false;             // https with certFile (chain) and keyFile
    std::string certFile;
    std::string keyFile;
    int64_t limitRate = 0;        // bytes per second per connection; 0: none
    std::string extraServerConfig;  // directives added to the server block
    int workers = 1;              // worker processes; more than one adds a master process
  };

  explicit NginxServer(const Options& options);
  ~NginxServer();

  int port() const { return port_; }
  std::string baseURL() const;  // "http://127.0.0.1:<port>" (https with tls)
  std::string log() const;      // the error log so far

  static bool available();  // Debian's nginx is installed
  static std::string binary();

 private:
  Options options_;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

class TinyProxy {
 public:
  struct Options {
    std::string user;  // Basic credentials demanded when not empty
    std::string password;
  };

  explicit TinyProxy(const Options& options);
  ~TinyProxy();

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  std::string log() const;

  static bool available();

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

class SimulatorProcess {
 public:
  struct Options {
    std::string fixturesDir;
    std::string certFile;  // TLS when set
    std::string keyFile;
    std::vector<std::string> faults;  // faults in their JSON form
  };

  explicit SimulatorProcess(const Options& options);
  ~SimulatorProcess();

  int port() const { return port_; }
  std::string baseURL() const;
  static std::string program();  // path of the services-sim program

 private:
  bool tls_ = false;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

class HandshakeCutter {
 public:
  enum class Cut {
    kClose,  // reads the client's first bytes, then closes: an end of file
    kReset,  // reads the client's first bytes, then resets the connection
  };
  // On `port` (0: a free one), e.g. the port of a server just stopped.
  explicit HandshakeCutter(Cut how, int port = 0);
  ~HandshakeCutter();

  std::string url(const std::string& path) const;  // https on its port
  int connections() const { return connections_.load(); }

 private:
  void serve();

  Cut how_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace lumora::testing
