/*
 * Carries JSON objects as single text lines over a stream socket. Sending writes a whole line
 * under a lock, so messages of several threads do not mix. Receiving gathers bytes in a buffer
 * until a line feed completes a line, and keeps what follows for the next call; that buffer has no
 * lock, so only one thread may receive.
 */
#include "standins/libraries/cef/Wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <sstream>

#include "utility/JsonReading.h"

namespace lumora::cefwire {

std::string toLine(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // Without indentation the writer puts no line feed into the text, so the one added by send() is
  // the only one.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

bool Channel::send(const Json::Value& message) {
  const std::string line = toLine(message) + "\n";
  std::lock_guard<std::mutex> lock(sendMutex_);
  size_t done = 0;
  while (done < line.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that ends the
    // process.
    const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool Channel::takeLine(Json::Value& message, bool& bad) {
  const size_t end = buffer_.find('\n');
  if (end == std::string::npos) return false;
  const std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  message = Json::Value();
  bad = !KIVAUtils::parseJsonText(line, message) || !message.isObject();
  return true;
}

int Channel::receive(Json::Value& message, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool bad = false;
    // The buffer comes before the poll: a line that arrived together with an earlier one no longer
    // makes the socket readable.
    if (takeLine(message, bad)) return bad ? -1 : 1;
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return -1;
    if (ready == 0) return 0;
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

}  // namespace lumora::cefwire
