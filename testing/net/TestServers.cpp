/*
 * Runs nginx, tinyproxy and the services simulator as child processes for tests, and a small
 * in-process listener that cuts connections. The two Debian programs need a port in their
 * configuration, so startOnFreePort picks one and tries again if it was taken; the simulator picks
 * its own and reports it through a file. Each child process works in a TempDir, from which its log
 * is read back for error messages. The listener instead runs on a thread of this process, steered
 * by an atomic stop flag.
 */
#include "testing/net/TestServers.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testing/Files.h"
#include "testing/WaitUntil.h"

namespace lumora::testing {
namespace {

// Replaces the whole file, so a new attempt leaves nothing of the last configuration. The stream
// is closed on return, before the process that reads the file is started.
void writeAll(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
}

// Starts a server on a port that was free a moment ago, and on another one
// while its log says someone took the port meanwhile. `launch` writes the
// configuration for the port and starts the process.
bool startOnFreePort(int& port, std::unique_ptr<ChildProcess>& process,
                     const std::function<std::unique_ptr<ChildProcess>(int)>& launch,
                     const std::function<std::string()>& log, const char* portTaken) {
  // At most eight ports are tried. A failure whose log lacks the portTaken text ends the loop at
  // once, since another port would not cure it.
  for (int attempt = 0; attempt < 8; ++attempt) {
    port = freeLoopbackPort();
    process = launch(port);
    if (waitForLoopbackPort(port, 10000, process.get())) return true;
    // Stopped before the log is read and before the next launch replaces this process.
    process->stop(SIGKILL);
    if (log().find(portTaken) == std::string::npos) break;
  }
  return false;
}

}  // namespace

// --- nginx -------------------------------------------------------------------

std::string NginxServer::binary() { return "/usr/sbin/nginx"; }
bool NginxServer::available() { return access(binary().c_str(), X_OK) == 0; }

// The launch lambda runs again for each port tried and writes a new configuration each time. The
// error text is read from the log while dir_ still exists, as the members are released only once
// the exception leaves the constructor.
NginxServer::NginxServer(const Options& options) : options_(options) {
  if (!available()) throw std::runtime_error("nginx is not installed");
  dir_ = std::make_unique<TempDir>("lumora-nginx");
  const std::string d = dir_->path();
  auto launch = [&](int port) {
    std::ostringstream conf;
    // One process in the foreground (a master and its workers when more
    // are asked for), everything in our folder: nothing of the machine's own
    // nginx is read or written.
    const int workers = std::max(options_.workers, 1);
    // One worker gives "master_process off" and a single process; 3 gives "on" with three workers
    // under a master. Values below 1 count as 1.
    conf << "daemon off;\nmaster_process " << (workers > 1 ? "on" : "off")
         << ";\nworker_processes " << workers << ";\n"
         << "pid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log warn;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n"
         << "  access_log " << d << "/access.log;\n"
         << "  client_body_temp_path " << d << "/body;\n"
         << "  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << "  sendfile on;\n  keepalive_requests 10000;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port << (options_.tls ? " ssl" : "") << ";\n"
         << "    server_name localhost;\n"
         << "    root " << options_.docRoot << ";\n";
    if (options_.tls)
      conf << "    ssl_certificate " << options_.certFile << ";\n"
           << "    ssl_certificate_key " << options_.keyFile << ";\n";
    if (options_.limitRate > 0) conf << "    limit_rate " << options_.limitRate << ";\n";
    // The extra directives land after the generated ones but still inside the server block; the
    // two braces then close server and http.
    conf << options_.extraServerConfig << "\n  }\n}\n";
    writeAll(d + "/nginx.conf", conf.str());
    // -p makes our folder the prefix for relative paths, and -e names the log nginx uses before it
    // has read the configuration, so early failures show up in log() too.
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{binary(), "-p", d, "-e", d + "/error.log", "-c",
                                 d + "/nginx.conf"},
        d + "/stdout.log");
  };
  if (startOnFreePort(port_, process_, launch, [this] { return log(); }, "Address already in use"))
    return;
  throw std::runtime_error("nginx did not start: " + log());
}

// SIGQUIT asks nginx for a graceful shutdown. The process ends here, before the members are
// destroyed and the temporary folder goes with them.
NginxServer::~NginxServer() {
  if (process_) process_->stop(SIGQUIT, 5000);
}

std::string NginxServer::baseURL() const {
  return std::string(options_.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Also called from the constructor during start-up, so it may rely on dir_ alone. It joins nginx's
// own error log with the output captured from the process.
std::string NginxServer::log() const {
  return readWholeFile(dir_->path() + "/error.log") + readWholeFile(dir_->path() + "/stdout.log");
}

// --- tinyproxy ---------------------------------------------------------------

bool TinyProxy::available() { return access("/usr/bin/tinyproxy", X_OK) == 0; }

// Follows the same steps as NginxServer. The options are read only while the constructor runs, so
// no copy is kept.
TinyProxy::TinyProxy(const Options& options) {
  if (!available()) throw std::runtime_error("tinyproxy is not installed");
  dir_ = std::make_unique<TempDir>("lumora-tinyproxy");
  const std::string d = dir_->path();
  auto launch = [&](int port) {
    std::ostringstream conf;
    conf << "Port " << port << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 100\n"
         << "LogFile \"" << d << "/tinyproxy.log\"\nLogLevel Info\n"
         << "PidFile \"" << d << "/tinyproxy.pid\"\n"
         << "Allow 127.0.0.1\nDisableViaHeader Yes\n";
    // Only a proxy started as root can choose its user; naming root lets it keep writing its log
    // and pid file in the temporary folder.
    if (getuid() == 0) conf << "User root\nGroup root\n";
    if (!options.user.empty()) conf << "BasicAuth " << options.user << " " << options.password << "\n";
    writeAll(d + "/tinyproxy.conf", conf.str());
    // -d keeps tinyproxy in the foreground, so the ChildProcess is the proxy itself and stopping
    // it stops the server.
    return std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", d + "/tinyproxy.conf"},
        d + "/stdout.log");
  };
  if (startOnFreePort(port_, process_, launch, [this] { return log(); }, "in use")) return;
  throw std::runtime_error("tinyproxy did not start: " + log());
}

TinyProxy::~TinyProxy() {
  if (process_) process_->stop(SIGTERM, 5000);
}

std::string TinyProxy::log() const {
  return readWholeFile(dir_->path() + "/tinyproxy.log") +
         readWholeFile(dir_->path() + "/stdout.log");
}

// --- services simulator ------------------------------------------------------

std::string SimulatorProcess::program() { return LUMORA_SERVICES_SIM_PROGRAM; }

// Port 0 lets the simulator choose its port and write it to the port file, so there is no gap in
// which another process could take it and no retry is needed. A certificate file alone decides
// whether TLS is used.
SimulatorProcess::SimulatorProcess(const Options& options) : tls_(!options.certFile.empty()) {
  dir_ = std::make_unique<TempDir>("lumora-sim");
  const std::string d = dir_->path();
  std::vector<std::string> argv{program(), "--port=0", "--port-file=" + d + "/port"};
  if (!options.fixturesDir.empty()) argv.push_back("--fixtures=" + options.fixturesDir);
  if (tls_) {
    argv.push_back("--cert=" + options.certFile);
    argv.push_back("--key=" + options.keyFile);
  }
  if (!options.faults.empty()) {
    std::string text;
    // One fault per line, each already in its JSON form.
    for (const auto& f : options.faults) text += f + "\n";
    writeAll(d + "/faults.json", text);
    argv.push_back("--faults=" + d + "/faults.json");
  }
  process_ = std::make_unique<ChildProcess>(argv, d + "/output.log");
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Looks every 20 ms for up to 10 seconds, and gives up early if the process exits. An empty text
  // means that the port has not been written yet.
  while (std::chrono::steady_clock::now() < until && process_->running()) {
    std::string text = readWholeFile(d + "/port");
    if (!text.empty()) {
      port_ = std::atoi(text.c_str());
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("services-sim did not start: " + readWholeFile(d + "/output.log"));
}

SimulatorProcess::~SimulatorProcess() {
  if (process_) process_->stop(SIGTERM, 5000);
}

std::string SimulatorProcess::baseURL() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Binds, listens and reads back the port before the thread starts, so serve() finds listener_
// ready and url() is valid once the constructor returns.
HandshakeCutter::HandshakeCutter(Cut how, int port) : how_(how) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  // Lets the bind succeed while old connections of a stopped server linger in TIME_WAIT on that
  // port.
  if (listener_ >= 0) ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof a;
  // A server stopped a moment ago may still hold its port briefly.
  auto bind = [&] { return ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) == 0; };
  // With port 0 the system picks a port, so one try is enough; a given port is tried for up to 10
  // seconds.
  const bool bound = listener_ >= 0 && (port == 0 ? bind() : waitUntil(bind, std::chrono::seconds(10)));
  if (!bound || ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // Saved first, because close() may overwrite errno before the message is built.
    const int error = errno;
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("no loopback listener on port " + std::to_string(port) + ": " +
                             std::strerror(error));
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The thread polls the listener, so it must be joined before the socket is closed. An idle thread
// sees the flag within about 50 ms; one waiting for a client's first bytes may take up to 2
// seconds.
HandshakeCutter::~HandshakeCutter() {
  stop_ = true;
  thread_.join();
  ::close(listener_);
}

std::string HandshakeCutter::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// Handles one connection at a time on the listener's thread, until stop_ is set.
void HandshakeCutter::serve() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    // The short timeout brings the loop back to the stop_ check even when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) continue;
    // Counted before the cut, so a client that has seen its connection end is already included in
    // connections().
    ++connections_;
    // The client's hello, so the cut comes inside the handshake.
    pollfd q{peer, POLLIN, 0};
    char hello[4096];
    // A silent client is cut after 2 seconds all the same. Reading also matters for kClose: on
    // Linux, closing a socket with unread data sends a reset instead of an end of file.
    if (::poll(&q, 1, 2000) > 0) (void)!::recv(peer, hello, sizeof hello, MSG_DONTWAIT);
    if (how_ == Cut::kReset) {
      // Linger switched on with a time of zero makes close() drop the connection with a reset
      // rather than the usual orderly end.
      const linger hard{1, 0};
      ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(peer);
  }
}

}  // namespace lumora::testing
