// Replies of the privileged helper tool as its client reads them: a service
// socket answers the first request with the input (a stream of frames, each
// a 4-byte big-endian length and the bytes), and three requests read what
// it holds; each reply is parsed as the communicator parses an <output>.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/FuzzSupport.h"
#include "platform/root/SystemRoot.h"
#include "platform/xpc/XPCConnection.h"
#include "utility/XMLParser2.h"

namespace xpc = lumora::platform::xpc;

namespace {

constexpr const char* kService = "com.lumora.fuzz.helper";
constexpr int kRequests = 3;

// One connection: the input after the first request, then only reading, so
// that later requests can still be written while their replies run out.
void serve(int listenFd, const uint8_t* data, size_t size) {
  const int fd = lumora::fuzz::acceptWithin(listenFd, 5000);
  if (fd < 0) return;
  std::string request;
  if (xpc::readFrame(fd, request)) {
    lumora::fuzz::sendAll(fd, data, size);
    shutdown(fd, SHUT_WR);
    char sink[4096];
    for (pollfd r{fd, POLLIN, 0}; poll(&r, 1, 5000) == 1 && read(fd, sink, sizeof sink) > 0;) {
    }
  }
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int listenFd = [] {
    lumora::platform::setSystemRoot(lumora::fuzz::scratchDir());
    std::filesystem::create_directories(lumora::platform::sysPath("/private/var/run"));
    const int fd = xpc::listenAt(xpc::servicePath(kService));
    if (fd < 0) std::abort();
    return fd;
  }();
  std::thread server(serve, listenFd, data, size);
  std::mutex mutex;
  std::condition_variable done;
  int answered = 0;
  {
    xpc::Connection connection(kService, true);
    connection.resume();
    for (int i = 0; i < kRequests; ++i) {
      auto finish = [&] {
        std::lock_guard<std::mutex> hold(mutex);
        ++answered;
        done.notify_all();
      };
      connection.send(
          "<action><actionName>run</actionName></action>",
          [finish](const std::string& reply) {
            KIVAUtils::XMLParser2 parsed;
            std::string result;
            if (parsed.initWithXMLString(reply)) parsed.stringValueForXQuery("/output/result", result);
            finish();
          },
          [finish](int, const std::string&) { finish(); });
    }
    std::unique_lock<std::mutex> hold(mutex);
    // Every request gets exactly one answer; a missing one is a hang.
    if (!done.wait_for(hold, std::chrono::seconds(20), [&] { return answered == kRequests; }))
      std::abort();
  }
  server.join();
  return 0;
}
