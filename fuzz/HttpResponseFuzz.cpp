// An HTTP answer as it comes off the network: a loopback server sends the
// input as the whole response to one GET. The stream's header parsing, the
// cookie store (curl's cookie engine and Set-Cookie values stored directly)
// and the authentication challenges read what arrives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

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

// Takes one connection, reads the request's header block and sends `answer`.
void answerOne(int listenFd, const uint8_t* answer, size_t size) {
  pollfd p{listenFd, POLLIN, 0};
  if (poll(&p, 1, 5000) != 1) return;
  const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd r{fd, POLLIN, 0};
    if (poll(&r, 1, 5000) != 1) break;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    request.append(buffer, static_cast<size_t>(n));
  }
  for (size_t sent = 0; sent < size;) {
    const ssize_t n = send(fd, answer + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint16_t port = 0;
  static const int listenFd = [] {
    lumora::platform::setSystemRoot(lumora::fuzz::scratchDir());
    return listener(port);
  }();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/path/file";
  http::CookieJar jar;
  http::Request request;
  request.url = url;
  request.cookies = &jar;
  request.timeoutSeconds = 10;
  http::HttpStream stream;
  if (!stream.open(request)) std::abort();
  answerOne(listenFd, data, size);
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
  return 0;
}
