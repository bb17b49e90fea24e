// HTTP answers as they come off the network: a loopback server sends the
// input as the whole response to every request it gets. The stream's header
// parsing, the cookie store (curl's cookie engine and Set-Cookie values
// stored directly) and the authentication challenges read what arrives; then
// a download connection makes its size request and a ranged GET (whose
// Content-Range it checks) through the same server as its proxy, so that no
// redirect leaves the machine. The two-byte range probe is left out: its
// retries wait 100 to 700 ms each.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "download/engine/DLEGlobalSessionsContainer.h"
#include "download/engine/DLEPreference.h"
#include "download/engine/HttpCommunicator.h"
#include "fuzz/FuzzSupport.h"
#include "platform/http/AuthChallenge.h"
#include "platform/http/CookieJar.h"
#include "platform/http/HttpStream.h"
#include "platform/plist/Plist.h"
#include "platform/root/MachineFiles.h"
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
    const int fd = listener(port);
    lumora::platform::Plist proxies;
    for (const char* scheme : {"HTTP", "HTTPS"}) {
      proxies.setInt(std::string(scheme) + "Enable", 1);
      proxies.setString(std::string(scheme) + "Proxy", "127.0.0.1");
      proxies.setInt(std::string(scheme) + "Port", port);
    }
    const std::string settings =
        lumora::platform::sysPath(lumora::platform::files::kProxySettingsPlist);
    std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
    if (!proxies.save(settings)) std::abort();
    return fd;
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
  {
    DLEInputStruct in;
    in.serverfullpath = "http://download.example/packages/file.bin";
    in.targetFolder = lumora::fuzz::scratchDir();
    DLEPreference preference;
    DLEGlobalSessionsContainer container;
    ErrorStruct error;
    if (!preference.init(in) || !container.init(&preference, &error)) std::abort();
    HttpCommunicator connection(&container, &preference);
    connection.init(&container, &preference);
    uint64_t fileSize = 0;
    connection.getRemoteFileSize(fileSize);
    if (connection.initHttpDownload(10, 19)) {
      uint8_t buffer[64];
      uint64_t got = 0;
      for (int reads = 0; reads < 64 && connection.downloadRemainingData(
                                             buffer, got, false, sizeof buffer) ==
                                             HttpCommunicator::HTTP_MORE_DATA_AVAILABLE;
           ++reads) {
      }
    }
    connection.getCookies();
  }
  const uint64_t one = 1;
  (void)!write(wake, &one, sizeof one);
  server.join();
  return 0;
}
