#pragma once
// One HTTP/1.1 exchange over libcurl, read like the system's HTTP read stream:
// open() starts the request; the answer's bytes arrive in the background into
// a buffer that the owner reads at its own pace. When the buffer holds
// `bufferLimit` unread bytes the transfer pauses until the reader has taken
// half of them, so a reader that polls every few milliseconds neither loses
// data nor caps the connection's speed.
//
// Proxies, credentials, cookies and redirects are the request's settings; the
// trusted CA bundle is the process's (TrustSettings.h). A redirect from https
// never goes to http. curl never decodes the body: what the server sent is
// what the reader gets.
//
// As the system's sessions do, the process keeps connections alive: an
// exchange runs on a lane (a transfer thread and its connection cache) that
// outlives it, and the next exchange to the same scheme, host, port and proxy
// goes over a connection a lane kept. Lanes are made only when every lane is
// busy, so there is no thread per exchange.
//
// One thread opens, reads and closes a stream; close() may also come from
// another thread (cancel). Status values are those of the system's streams.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/AuthChallenge.h"
#include "platform/http/StreamError.h"

namespace lumora::platform::http {

class CookieJar;
struct ResponseHeader;

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  HeaderFields headers;  // sent in this order after curl's Host and Accept
  std::string body;      // sent when not empty (and always for POST)
  bool followRedirects = false;
  long timeoutSeconds = 0;  // the whole exchange; 0 leaves the owner to time it
  long connectTimeoutSeconds = 60;
  std::string proxy;  // "http://host:port", or empty for a direct connection
  Credentials proxyCredentials;   // applied when its scheme is not None
  Credentials serverCredentials;  // likewise, for a server's 401
  CookieJar* cookies = nullptr;   // borrowed; null sends and keeps no cookies
  size_t bufferLimit = 8u << 20;  // unread bytes before the transfer pauses; 0: no limit
  // The most body bytes the reader may get (buffered or put in readTarget);
  // a longer answer, or one that announces more, ends the exchange as failed
  // (POSIX EFBIG). 0: no limit. Bytes handed to a sink do not count.
  size_t maxBodyBytes = 0;
  // Where the reader's reads will put the body's first `readTargetCapacity`
  // bytes, one after another: the transfer puts them there itself, so read()
  // only counts them (and copies them when asked for elsewhere). Must stay
  // valid until the stream is closed.
  char* readTarget = nullptr;
  size_t readTargetCapacity = 0;
  // Where the body goes instead of any buffer, on the transfer's thread and
  // without a copy: once the final header is in and `sinkAccepts` (when set)
  // takes it, the body's first `sinkCapacity` bytes are handed to `sink` in
  // order as they arrive; read() then only counts them and leaves the buffer
  // it is given alone. An answer the sink does not take, and bytes past its
  // capacity, are buffered as usual. A sink that answers false ends the
  // exchange as failed (POSIX EIO).
  std::function<bool(const char* bytes, size_t count)> sink;
  std::function<bool(const ResponseHeader& header)> sinkAccepts;
  size_t sinkCapacity = 0;
  // A reader waiting for sunk bytes wakes once this many are unread (or the
  // sink is full, or the exchange ended), then reads on until none are left:
  // one wake-up per so many bytes instead of one per piece. 0: every piece.
  size_t sinkWakeBytes = 0;
};

struct ResponseHeader {
  long status = 0;
  HeaderFields fields;  // in the order received
  // The last field of that name, compared without regard to case.
  std::optional<std::string> field(const std::string& name) const;
};

class HttpStream {
 public:
  enum Status : int {
    kNotOpen = 0,
    kOpening = 1,
    kOpen = 2,
    kReading = 3,
    kWriting = 4,
    kAtEnd = 5,
    kClosed = 6,
    kError = 7,
  };

  HttpStream();
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // Starts the exchange. False when it cannot start (error() tells why).
  bool open(const Request& request);

  // kOpen while the transfer runs or unread bytes remain; kAtEnd when the
  // answer is complete and read; kError when the transfer failed (bytes that
  // arrived before stay readable).
  Status status() const;
  StreamError error() const;

  // Waits at most `timeoutMs` for something to handle: unread bytes, the end
  // or an error. True when there is something.
  bool waitForEvent(int timeoutMs);
  // Waits at most `timeoutMs` for the transfer to end (successfully or not).
  bool waitUntilDone(int timeoutMs);

  bool hasBytesAvailable() const;
  // Up to `max` unread bytes; 0 when none are buffered, -1 once the transfer
  // failed and nothing is left.
  long read(char* buffer, size_t max);

  // The header of the final answer, once its body began or the exchange
  // ended (answers to CONNECT, 1xx and followed redirects are not final;
  // a proxy's 407 to CONNECT is).
  std::optional<ResponseHeader> responseHeader() const;
  std::string effectiveURL() const;
  // True once the answer's body goes to the request's sink.
  bool sinkTookTheAnswer() const;

  // Stops the transfer and drops unread bytes; status kClosed. A stream
  // closed before open() stays closed: open() then fails (POSIX 89).
  void close();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumora::platform::http
