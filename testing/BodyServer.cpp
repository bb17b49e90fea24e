/*
 * Serves made-up HTTP answers from one background thread and holds two helpers for memory tests.
 * The constructor listens before it starts the thread, which takes one client at a time: it reads
 * the request header, then sends the head, the prefix and the filler. The destructor reaches that
 * thread through two atomics, a stop flag and the descriptor being answered.
 */
#include "testing/BodyServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace lumora::testing {

namespace {

bool sendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // A send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a client that hung
    // up into an error instead of a fatal SIGPIPE.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

BodyServer::BodyServer(const Options& options) : options_(options) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listenFd_, 16) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("BodyServer: no loopback socket");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread(&BodyServer::serve, this);
}

BodyServer::~BodyServer() {
  // Set before client_ is read, while serve() stores client_ before testing the flag: whichever
  // comes second sees the other, so an answer is either shut down or never begun.
  stopping_ = true;
  const int client = client_.load();
  if (client >= 0) ::shutdown(client, SHUT_RDWR);
  thread_.join();
  ::close(listenFd_);
}

void BodyServer::serve() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    client_ = fd;
    if (!stopping_) answer(fd);
    client_ = -1;
    ::close(fd);
  }
}

void BodyServer::answer(int fd) {
  // The request's header, up to its blank line; a body it may carry is left unread.
  std::string request;
  char piece[4096];
  // A header that reaches the 64 KiB cap is answered all the same; a client silent for 5 seconds
  // is dropped and not counted.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < (64u << 10)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n <= 0) return;
    request.append(piece, static_cast<size_t>(n));
  }
  ++answers_;
  const uint64_t total = options_.prefix.size() + options_.fillBytes;
  std::string head = "HTTP/1.1 " + std::to_string(options_.status) + " Answer\r\n" + options_.headers;
  if (options_.announceLength) head += "Content-Length: " + std::to_string(total) + "\r\n";
  head += "Connection: close\r\n\r\n";
  if (!sendAll(fd, head.data(), head.size())) return;
  if (!sendAll(fd, options_.prefix.data(), options_.prefix.size())) return;
  sent_ += options_.prefix.size();
  const std::vector<char> filler(256u << 10, options_.fill);
  for (uint64_t left = options_.fillBytes; left > 0 && !stopping_;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, filler.size()));
    if (!sendAll(fd, filler.data(), n)) return;
    sent_ += n;
    left -= n;
  }
}

std::string gzipOfZeros(uint64_t bytes) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  const std::vector<char> zeros(1u << 20, '\0');
  std::string out;
  std::vector<char> buffer(1u << 16);
  uint64_t left = bytes;
  int flush = Z_NO_FLUSH;
  do {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
    left -= n;
    // The last block carries Z_FINISH: 2.5 MiB is fed as 1, 1 and 0.5 MiB, and zero bytes still
    // take one finishing pass.
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    z.avail_in = static_cast<uInt>(n);
    // A full buffer may mean that more output is waiting, so deflate runs again until space is
    // left over.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      deflate(&z, flush);
      out.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

long processStatusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  // stol skips the padding and stops at the unit: "VmRSS:   2048 kB" gives 2048.
  while (std::getline(in, line))
    if (line.compare(0, field.size(), field) == 0) return std::stol(line.substr(field.size()));
  return -1;
}

}  // namespace lumora::testing
