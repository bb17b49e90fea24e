#pragma once
// A loopback relay in front of an HTTP proxy that adds the proxy's
// credentials only to what the proxy itself reads. A client (a web engine)
// is given the relay as its proxy with no credentials of its own, so it can
// never repeat them to an origin server.
//
// Each client connection carries one request: a CONNECT request (answered by
// the proxy, then a blind byte tunnel both ways) or a plain-http request in
// absolute form (sent to the proxy with "Connection: close"; the answer goes
// back with "Connection: close", so the client opens a new connection for its
// next request). A client's own "Proxy-Authorization" is dropped.
//
// Credentials go with a request only once the proxy has asked for Basic: the
// first 407 answer with a Basic challenge is answered by sending the request
// again with them (when its body, if any, was small enough to keep), and later
// requests carry them from the start. A 407 the relay cannot answer (no
// credentials, another scheme, refused credentials) reaches the client.
//
// The relay listens on 127.0.0.1 on an ephemeral port and closes connections
// from any peer that is not a loopback address, or whose socket is not owned
// by the relay's own (effective) user: those are refused with a log line
// naming the peer's uid and port. Nothing else is logged.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace lumora::platform::http {

class ProxyRelay {
 public:
  // User name and password; asked on a relay thread for every request that
  // may carry them (nullopt: none).
  using CredentialSource = std::function<std::optional<std::pair<std::string, std::string>>()>;

  struct Options {
    std::string httpProxy;   // "http://host:port" for plain-http requests (empty: refused)
    std::string httpsProxy;  // "http://host:port" for CONNECT requests (empty: refused)
    CredentialSource credentials;
    // Where a refused peer is told (empty: stderr).
    std::function<void(const std::string&)> log;
  };

  explicit ProxyRelay(Options options);
  // Stops: no new connection is accepted and open ones are closed.
  ~ProxyRelay();
  ProxyRelay(const ProxyRelay&) = delete;
  ProxyRelay& operator=(const ProxyRelay&) = delete;

  // False when the listening socket could not be opened.
  bool running() const;
  int port() const;
  // "http://127.0.0.1:<port>", the proxy address to give the client.
  std::string url() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::platform::http
