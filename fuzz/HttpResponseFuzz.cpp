// HTTP answers as they come off the network: a loopback server sends the
// input as the whole response to every request it gets. The stream's header
// parsing, the cookie store (curl's cookie engine and Set-Cookie values
// stored directly) and the authentication challenges read what arrives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "fuzz/FuzzSupport.h"
#include "platform/http/AuthChallenge.h"
#include "platform/http/CookieJar.h"
#include "platform/http/HttpStream.h"
#include "platform/root/SystemRoot.h"

namespace http = lumora::platform::http;

namespace {

int listener(uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 8) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::abort();
  port = ntohs(address.sin_port);
  return fd;
}

// Until `wake` is signalled: each connection has its request's header block
// read and gets `answer`, then is closed.
void serve(int listenFd, int wake, const uint8_t* answer, size_t size) {
  for (;;) {
    pollfd p[2] = {{listenFd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (poll(p, 2, 10000) < 1 || (p[1].revents & POLLIN)) break;
    const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd r{fd, POLLIN, 0};
      if (poll(&r, 1, 5000) != 1) break;
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    lumora::fuzz::sendAll(fd, answer, size);
    close(fd);
  }
  uint64_t count = 0;
  (void)!read(wake, &count, sizeof count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint16_t port = 0;
  static const int listenFd = [] {
    lumora::platform::setSystemRoot(lumora::fuzz::scratchDir());
    return listener(port);
  }();
  static const int wake = eventfd(0, EFD_CLOEXEC);
  std::thread server(serve, listenFd, wake, data, size);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/path/file";
  {
    http::CookieJar jar;
    http::Request request;
    request.url = url;
    request.cookies = &jar;
    request.timeoutSeconds = 10;
    http::HttpStream stream;
    if (!stream.open(request)) std::abort();
    stream.waitUntilDone(10000);
    char body[4096];
    while (stream.read(body, sizeof body) > 0) {
    }
    if (auto header = stream.responseHeader()) {
      header->field("Content-Range");
      for (const char* name : {"WWW-Authenticate", "Proxy-Authenticate"}) {
        const http::AuthChallenge challenge = http::parseAuthChallenge(header->fields, name);
        challenge.schemeName();
        http::credentialsForChallenge(challenge, "DOMAIN\\user", "secret");
      }
      for (const auto& [name, value] : header->fields)
        if (name == "Set-Cookie" || name == "set-cookie") jar.storeFromHeader(url, value);
    }
    jar.cookieHeaderFor(url);
    jar.cookieHeaderFor("http://127.0.0.1/");
    stream.close();
  }
  const uint64_t one = 1;
  (void)!write(wake, &one, sizeof one);
  server.join();
  return 0;
}
