/*
 * Sends the engine's HEAD and GET requests over one current stream and turns answers and failures
 * into read results plus a stored InternalErrorPacket. A request method builds the URL and headers
 * and has sendRequest install and open a new stream; downloadRemainingData then polls that stream,
 * reads from it and has the answer's header judged. init must come before the size request and the
 * GET starters, which refuse to run without it. The stream pointer is guarded by streamMutex_, so
 * another thread can close the stream under a waiting reader, and a proxy's 407 is answered by
 * sending the stored request again.
 */
#include "download/engine/HttpCommunicator.h"

#include <strings.h>

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>

#include "download/engine/DLEGlobalSessionsContainer.h"
#include "download/engine/DLEPreference.h"
#include "download/engine/dleLogger.h"
#include "platform/http/AuthChallenge.h"
#include "platform/http/LogSafety.h"
#include "platform/http/RetryAfter.h"
#include "platform/url/PercentEncoding.h"
#include "utility/NativeCriticalSection.h"

namespace ph = lumora::platform::http;

namespace {

// Besides the HEAD request itself, this bounds the wait in blockingRead and the time a GET may go
// without a response header.
constexpr int kHeadTimeoutSeconds = 60;
constexpr size_t kFastModeUnreadBytes = 1u << 20;

// A function-local static is built on the first call and shared by every communicator in the
// process, so proxy exchanges that need it run one at a time.
KIVAUtils::NativeCriticalSection& ntlmSection() {
  static KIVAUtils::NativeCriticalSection section("DLEHTTPCommunicator::HttpCommunicator::NTLM");
  return section;
}

// Every escape decoded, then what may not stand in an address escaped again.
std::string normaliseEscapes(const std::string& url) {
  namespace pu = lumora::platform::url;
  // Decoding first keeps an existing escape from being escaped twice: "a%20b" becomes "a b" and
  // then "a%20b" again, not "a%2520b".
  return pu::encode(pu::decodeLenient(url), pu::kAddressCharacters);
}

// The text of a POSIX-domain code, which holds macOS errno numbers: those
// up to 34 are Linux's too; the network ones are looked up by meaning.
std::string posixText(int64_t code) {
  // The index is the code minus 35, so the order of the entries is what gives them meaning: code
  // 60 picks entry 25, ETIMEDOUT. Inserting or moving an entry would shift the text of the codes
  // after it.
  static const int kLinuxErrno[] = {
      EAGAIN,       EINPROGRESS,  EALREADY,        ENOTSOCK,        EDESTADDRREQ, EMSGSIZE,
      EPROTOTYPE,   ENOPROTOOPT,  EPROTONOSUPPORT, ESOCKTNOSUPPORT, EOPNOTSUPP,   EPFNOSUPPORT,
      EAFNOSUPPORT, EADDRINUSE,   EADDRNOTAVAIL,   ENETDOWN,        ENETUNREACH,  ENETRESET,
      ECONNABORTED, ECONNRESET,   ENOBUFS,         EISCONN,         ENOTCONN,     ESHUTDOWN,
      ETOOMANYREFS, ETIMEDOUT,    ECONNREFUSED,    ELOOP,           ENAMETOOLONG, EHOSTDOWN,
      EHOSTUNREACH};  // macOS 35 .. 65
  constexpr int64_t kFirst = 35;
  constexpr int64_t kCount = static_cast<int64_t>(sizeof kLinuxErrno / sizeof kLinuxErrno[0]);
  if (code > 0 && code < kFirst) return strerror(static_cast<int>(code));
  if (code >= kFirst && code < kFirst + kCount) return strerror(kLinuxErrno[code - kFirst]);
  // Reached by 0, by negative codes and by codes from 66 up, which lie outside the table.
  return "Unknown error " + std::to_string(code);
}

// A 206 whose Content-Range starts with the range asked for.
bool answersRange(const ph::ResponseHeader& header, uint64_t start, uint64_t end) {
  // The slash at the end closes the last number: for 0 to 99 the prefix is "bytes 0-99/", so
  // "bytes 0-999/1000" does not pass. The total after the slash is not compared, and a missing
  // Content-Range gives an empty string that cannot match.
  const std::string expected = "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/";
  const std::string got = header.field("Content-Range").value_or("");
  return header.status == 206 && got.compare(0, expected.size(), expected) == 0;
}

}  // namespace

// Both pointers are borrowed: the destructor frees neither, so they must outlive this object or be
// replaced through init. Construction alone does not make the object ready for requests.
HttpCommunicator::HttpCommunicator(DLEGlobalSessionsContainer* container, DLEPreference* preference)
    : container_(container), preference_(preference) {
  lock_.init();
}

// The stream is closed before the lock goes. No other thread may still be inside
// cancelCurrentDownload, which holds that lock.
HttpCommunicator::~HttpCommunicator() {
  replaceStream(nullptr);
  lock_.deleteLock();
}

// Hands out a shared pointer copied under the mutex, so a reader keeps its stream alive even when
// another thread replaces the current one meanwhile.
HttpCommunicator::StreamPtr HttpCommunicator::currentStream() {
  std::lock_guard<std::mutex> g(streamMutex_);
  return stream_;
}

// The old stream is moved out under the mutex but closed after its release, so a slow close cannot
// block threads calling currentStream. Passing nullptr just drops the current stream.
void HttpCommunicator::replaceStream(StreamPtr stream) {
  StreamPtr old;
  {
    std::lock_guard<std::mutex> g(streamMutex_);
    old = std::move(stream_);
    stream_ = std::move(stream);
  }
  if (old) old->close();
}

// While the object is initialised, a further call changes nothing and ignores its arguments. After
// cancelCurrentDownload it takes effect again and clears the cancel flag, without which each later
// read would fail at once.
bool HttpCommunicator::init(DLEGlobalSessionsContainer* container, DLEPreference* preference) {
  if (initialised_) return true;
  container_ = container;
  preference_ = preference;
  replaceStream(nullptr);
  haveRequest_ = false;
  initialised_ = true;
  requestStarted_ = false;
  isDownloadCancelled_ = false;
  readInProgress_ = false;
  streamError_ = false;
  scheduled_ = false;
  return true;
}

// An empty host or path falls back to the preference's own. The port is written only when it
// differs from the scheme's default: HTTPS with 443 adds nothing, with 8443 it adds ":8443".
std::string HttpCommunicator::getUrlNativeString(const std::string& hostArg,
                                                 const std::string& pathArg, bool withPort) {
  const bool https = preference_->useHTTPS == 1;
  const std::string scheme = https ? "https://" : "http://";
  const std::string host = hostArg.empty() ? preference_->host : hostArg;
  const std::string path = pathArg.empty() ? preference_->path : pathArg;
  std::string url = scheme + host;
  if (withPort && !(https ? preference_->port == 443 : preference_->port == 80))
    url += ":" + std::to_string(preference_->port);
  // The slash is added whatever the path starts with, so paths are expected without a leading one:
  // "a/b" gives "/a/b".
  url += "/" + path;
  if (!preference_->preferences.isURLAlreadyEscaped) url = normaliseEscapes(url);
  return url;
}

std::string HttpCommunicator::getUrl() { return getUrlNativeString("", "", true); }

// Builds the request, keeps a copy for a later re-send, makes a new stream the current one and
// opens it. The range members must be set beforehand, since the buffer limit, read target and sink
// depend on them. The returned pointer is never null, even when opening fails; the failure is then
// in the stored error.
HttpCommunicator::StreamPtr HttpCommunicator::sendRequest(const std::string& url,
                                                          const std::string& method,
                                                          bool withCookies, bool followRedirects,
                                                          const std::vector<HTTPHeader>& headers,
                                                          bool schedule) {
  ph::Request r;
  r.method = method;
  r.url = url;
  r.followRedirects = followRedirects;
  r.cookies = withCookies && container_ ? container_->getCookieJar() : nullptr;
  // A caller's own User-Agent replaces the engine's: one such header per request.
  bool ownAgent = false;
  for (const HTTPHeader& h : headers)
    ownAgent = ownAgent || strcasecmp(h.headerName().c_str(), "User-Agent") == 0;
  if (!ownAgent)
    r.headers.emplace_back("User-Agent",
                           preference_->userAgent.empty() ? "Lumora" : preference_->userAgent);
  for (const HTTPHeader& h : headers) r.headers.emplace_back(h.headerName(), h.headerValue());
  // Only HEAD gets its limit here. A GET may run far longer, so just its wait for a header is
  // bounded, by answerOverdue.
  if (method == "HEAD") r.timeoutSeconds = kHeadTimeoutSeconds;
  // What a connection holds unread: in the fast read mode the reader keeps
  // up, so a little; in the default mode a whole range must fit in the pause
  // before its one read.
  if (preference_->preferences.redfinchDownload)
    r.bufferLimit = kFastModeUnreadBytes;
  else if (ranged_ && rangeEnd_ >= rangeStart_)
    r.bufferLimit = std::min<uint64_t>(rangeEnd_ - rangeStart_ + 1, r.bufferLimit);
  // The caller's buffer belongs to this one request; forgetting it here keeps a later stream from
  // writing into memory the caller may have released.
  if (ranged_ && readTarget_) {
    r.readTarget = reinterpret_cast<char*>(readTarget_);
    r.readTargetCapacity = readTargetCapacity_;
    readTarget_ = nullptr;
    readTargetCapacity_ = 0;
  }
  r.proxy = proxyFor(url);
  // With a proxy the sink is not handed over and the answer stays in the stream, which is why
  // canSinkAnswers makes the same proxy test beforehand.
  if (ranged_ && sink_ && r.proxy.empty()) {
    r.sink = std::move(sink_);
    r.sinkCapacity = sinkCapacity_;
    r.sinkWakeBytes = sinkWakeBytes_;
    // Only the range asked for reaches the file; any other answer stays in
    // the stream, where the header checks judge it. The bounds are copied:
    // the stream's thread asks after this call has returned.
    r.sinkAccepts = [start = rangeStart_, end = rangeEnd_](const ph::ResponseHeader& header) {
      return answersRange(header, start, end);
    };
  }
  // Dropped whether or not the request took it, so that a sink never carries over to a later
  // request such as a HEAD.
  sink_ = nullptr;
  sinkCapacity_ = 0;
  // This copy is what checkForAuthFailAndResendRequest opens again with credentials. It is taken
  // once the request is complete, then stripped of target and sink, so a re-sent answer is read
  // through the stream.
  requestMessage_ = r;
  requestMessage_.readTarget = nullptr;  // a re-send comes after bytes already read
  requestMessage_.readTargetCapacity = 0;
  requestMessage_.sink = nullptr;
  requestMessage_.sinkAccepts = nullptr;
  requestMessage_.sinkCapacity = 0;
  haveRequest_ = true;
  auto stream = std::make_shared<ph::HttpStream>();
  // The stream becomes current before it is opened, so a cancel from another thread can find and
  // close it while open is still running.
  replaceStream(stream);
  streamError_ = false;
  scheduled_ = schedule;
  if (!stream->open(r)) handleError(stream->error());
  return stream;
}

// The send time of a GET and the check against it both come from here, so the time-out stays
// consistent when a clock is injected.
uint64_t HttpCommunicator::now() const {
  return clock_ ? clock_() : static_cast<uint64_t>(std::time(nullptr));
}

// A GET sent at second 1000 is overdue from 1060 on, provided the stream is still open and has no
// header. Once a header has arrived this is false, however slowly the body follows. A send time of
// 0 means that no GET was sent.
bool HttpCommunicator::answerOverdue(const StreamPtr& stream) const {
  // A server that takes the request and never answers would hold the
  // connection for good.
  return getSentAt_ != 0 && now() >= getSentAt_ + kHeadTimeoutSeconds &&
         stream->status() == ph::HttpStream::kOpen && !stream->responseHeader();
}

// Waits in up to 120 turns of half a second, about 60 seconds in all, and stops early on an event,
// on a stream no longer open or on a cancel. Returns -1 for a stream error, otherwise the result
// of the read. The short turns let a cancel be noticed.
long HttpCommunicator::blockingRead(const StreamPtr& stream, uint8_t* buffer, uint64_t maxBytes) {
  for (int i = 0; i < kHeadTimeoutSeconds * 2 && !isDownloadCancelled_; ++i) {
    if (stream->waitForEvent(500) || stream->status() != ph::HttpStream::kOpen) break;
  }
  if (stream->status() == ph::HttpStream::kError) return -1;
  return stream->read(reinterpret_cast<char*>(buffer), maxBytes);
}

// Takes the size from the Content-Length of a HEAD answer. A missing or unreadable length gives 0
// and still returns true, so a size of 0 can mean unknown as well as empty.
bool HttpCommunicator::getRemoteFileSize(uint64_t& size) {
  if (!initialised_) {
    setError(ERROR_HTTP_NOT_INITIALIZED, 0, "");
    return false;
  }
  std::vector<uint8_t> buffer(4096);
  replaceStream(nullptr);
  // Turns off the Content-Range check, which an answer to a HEAD without a range could not pass.
  ranged_ = false;
  std::string url = getUrl();
  // Only HEAD requests go to this path; the GETs that fetch data keep using the preference's main
  // path.
  if (!preference_->headCallPath.empty()) {
    url = getUrlNativeString(preference_->host, preference_->headCallPath, true);
    DLELog(kiva::INFO, "setting head call url as %s", ph::loggableURL(url).c_str());
  }
  const std::vector<HTTPHeader>* list = preference_->getCustomHTTPHeaders();
  StreamPtr stream = sendRequest(url, "HEAD", true, true, list ? *list : std::vector<HTTPHeader>{},
                                 false);
  uint64_t bytes = 0;
  long n = blockingRead(stream, buffer.data(), buffer.size());
  if (n < 0) {
    handleError(stream->error());
    return false;
  }
  bytes = static_cast<uint64_t>(n);
  // The result can be left aside: when no re-send could be opened there is no current stream, so
  // the parse below returns false and the authentication error stays stored.
  checkAuthFailAndRetry(buffer.data(), buffer.size(), bytes);
  if (!parseHeadersAndSaveCookies(getUrl())) return false;
  std::string length;
  getResponseHeader("Content-Length", length);
  size = strtoull(length.c_str(), nullptr, 10);
  return true;
}

bool HttpCommunicator::createAndSendRequest(const std::string& host, const std::string& path,
                                            const std::string&, bool) {
  std::vector<uint8_t> buffer(4096);
  replaceStream(nullptr);
  ranged_ = false;
  const std::string url = getUrlNativeString(host, path, true);
  const std::vector<HTTPHeader>* list = preference_->getCustomHTTPHeaders();
  StreamPtr stream = sendRequest(url, "HEAD", true, true, list ? *list : std::vector<HTTPHeader>{},
                                 false);
  long n = blockingRead(stream, buffer.data(), buffer.size());
  if (n < 0) {
    handleError(stream->error());
    return false;
  }
  uint64_t bytes = static_cast<uint64_t>(n);
  if (!checkAuthFailAndRetry(buffer.data(), buffer.size(), bytes)) return false;
  // The outcome is not used, because the return value tells only whether a header is held: a 404
  // yields true here, with the error left for getCurrentError.
  parseHeadersAndSaveCookies(url);
  return haveHeaders_;
}

// Decides between several ranged connections and a single stream by really asking for the last two
// bytes, since the advertised header is not relied on. For 1000 bytes it requests 998-999. False
// covers refusal, time-out and exhausted retries alike, and means a single stream.
bool HttpCommunicator::checkByteRangeAcceptanceByServer(uint64_t fileSize, bool sendHeadAgain) {
  if (sendHeadAgain || !currentStream()) {
    DLELog(kiva::TRACE, "Inside checkByteRangeAcceptanceByServer. Again making HEAD call");
    const std::string& path =
        preference_->headCallPath.empty() ? preference_->path : preference_->headCallPath;
    if (!createAndSendRequest(preference_->host, path, "HEAD", false)) {
      DLELog(kiva::ERROR,
             "Inside checkByteRangeAcceptanceByServer. Unable to send HEAD request again.");
      return false;
    }
  }
  std::string acceptRanges;
  getResponseHeader("Accept-Ranges", acceptRanges);
  DLELog(kiva::TRACE,
         "Header Field for Accept-Ranges is %s But skipping it as it can be wrong if the "
         "Firewall/Proxy is there in network",
         acceptRanges.c_str());
  // Sizes 0 and 1 must leave here: the unsigned fileSize - 2 below would wrap round to a huge
  // offset.
  if (fileSize <= 1) {
    DLELog(kiva::TRACE,
           "Inside checkByteRangeAcceptanceByServer. File size is 1byte. Assuming byte range is "
           "supported");
    return true;
  }
  const char* fallback =
      "Inside checkByteRangeAcceptanceByServer. Two byte call failed to succeed. Falling back to "
      "single stream.";
  DLEErrorHandler handler;
  const time_t firstAttempt = time(nullptr);
  // While this is set, parseHeadersAndSaveCookies skips its range check. A server that answers 200
  // with the whole file then reaches the test at the end and gives a plain false instead of a
  // fatal error. ProbeEnd clears the flag on every return.
  probing_ = true;
  struct ProbeEnd {
    bool& flag;
    ~ProbeEnd() { flag = false; }
  } probeEnd{probing_};
  for (int attempt = 1;; ++attempt) {
    initHttpDownload(fileSize - 2, fileSize - 1);
    // One byte is room enough: the data itself is discarded, and reading serves only to bring in
    // the header.
    uint8_t byte = 0;
    uint64_t bytes = 0;
    const time_t firstRead = time(nullptr);
    ReadResult r = downloadRemainingData(&byte, bytes, false, 1);
    while (r == HTTP_MORE_DATA_AVAILABLE && bytes == 0) {
      DLELog(kiva::TRACE,
             "Inside checkByteRangeAcceptanceByServer. Getting HTTP_MORE_DATA_AVAILABLE from http "
             "read stream. Waiting for data");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Tested only between reads, and one read can itself wait ten turns of a second, so a silent
      // server may take about 10 seconds rather than 6 to be given up.
      if (time(nullptr) - firstRead >= 6) {
        DLELog(kiva::ERROR,
               "Inside checkByteRangeAcceptanceByServer. Two byte call timed-out. Breaking from the "
               "loop.");
        DLELog(kiva::TRACE, "%s", fallback);
        return false;
      }
      r = downloadRemainingData(&byte, bytes, false, 1);
    }
    if (r == HTTP_READ_FAILED || r == HTTP_NOT_INITIALIZED) {
      if (handler.processErrorPacket(getCurrentError()) != DLE_ACTION_RETRY) {
        DLELog(kiva::INFO, "Unknown error occurred in 2byte call. Breaking from loop");
        DLELog(kiva::TRACE,
               "TInside checkByteRangeAcceptanceByServer. Error in two-byte call. Falling back to "
               "single stream.");
        return false;
      }
      ErrorStruct e;
      handler.getLastErrorPacket(e);
      DLELog(kiva::WARN,
             "Byte-Range Call: some intermittent error while fetching remote file size. Retrying "
             "now. Error code is %d and error type is %d",
             static_cast<int>(e.extendedErrorCode), static_cast<int>(e.errorType));
      // Waits for the server's Retry-After if the stored error has one, but at least 100 ms: 3
      // gives 3 seconds, 0 gives 100 ms.
      std::this_thread::sleep_for(std::max<std::chrono::milliseconds>(
          std::chrono::milliseconds(100), std::chrono::seconds(getCurrentError().retryAfterSeconds)));
      // The next turn sends a new request.
      requestStarted_ = false;
      // Needed together with the cleared requestStarted_: with that flag still set,
      // initHttpDownload would return at once and the failed stream would be polled again.
      replaceStream(nullptr);
      const long elapsed = static_cast<long>(time(nullptr) - firstAttempt);
      // Checked after the wait, so the fifth failure, or any failure once 121 seconds have passed
      // since the first attempt, ends the probe.
      if (attempt >= 5 || elapsed >= 121) {
        DLELog(kiva::WARN,
               "Byte-Range Call: Retry Count: %d reached for byte and total time taken in seconds "
               "is %d",
               attempt, static_cast<int>(elapsed));
        DLELog(kiva::TRACE, "%s", fallback);
        return false;
      }
      continue;
    }
    std::string length;
    getResponseHeader("Content-Length", length);
    // The length is compared as text, so an answer without Content-Length counts as no support
    // even if its status is 206.
    const std::string status = std::to_string(statusCode_);
    // Only the two bytes asked for, as a 206 that says so, count.
    if (status == "206" && length == "2" && rangeMatches(responseHeaders_)) return true;
    DLELog(kiva::WARN,
           "Status Code: %s and Content-Length: %s does not match the criteria of byte range "
           "acceptance by server",
           status.c_str(), length.c_str());
    return false;
  }
}

// The result is true in every case; an absent field and an absent header both give an empty value,
// so callers must test the value.
bool HttpCommunicator::getResponseHeader(const std::string& name, std::string& value) {
  value.clear();
  if (!haveHeaders_) {
    DLELog(kiva::ERROR, "Response Header found Empty in Dictionary");
    return true;
  }
  value = responseHeaders_.field(name).value_or("");
  return true;
}

// Both ends are inclusive, as HTTP defines them: 0 and 99 ask for 100 bytes.
HTTPHeader HttpCommunicator::getRangeHeader(uint64_t start, uint64_t end) {
  return HTTPHeader("Range", "bytes=" + std::to_string(start) + "-" + std::to_string(end));
}

// Sends the GET for one inclusive range. If a request was already started it returns true and
// ignores the new range and target, so requestStarted_ has to be cleared before another range can
// be asked for. A target is passed on as a raw pointer and must stay valid while the stream uses
// it.
bool HttpCommunicator::initHttpDownload(uint64_t start, uint64_t end, uint8_t* target,
                                        uint64_t capacity) {
  if (!initialised_) {
    setError(ERROR_HTTP_NOT_INITIALIZED, 0, "");
    return false;
  }
  if (requestStarted_) return true;
  std::vector<HTTPHeader> headers{getRangeHeader(start, end)};
  if (const auto* list = preference_->getCustomHTTPHeaders())
    headers.insert(headers.end(), list->begin(), list->end());
  replaceStream(nullptr);
  // These are set before sendRequest, which derives the buffer limit and the sink's acceptance
  // test from them.
  ranged_ = true;
  rangeStart_ = start;
  rangeEnd_ = end;
  // Otherwise a failure without an answer could take the Retry-After of an earlier response.
  haveHeaders_ = false;
  // Taken before the stream is opened, so time spent connecting counts towards the 60 seconds.
  getSentAt_ = now();
  readTarget_ = target;
  readTargetCapacity_ = target ? capacity : 0;
  StreamPtr stream = sendRequest(getUrl(), "GET", true, true, headers, true);
  if (stream) requestStarted_ = true;
  return requestStarted_;
}

// An empty result means a direct connection, which is also the answer without a container, proxy
// manager or settings. The settings are fetched anew on each call, so a change applies from the
// next request.
std::string HttpCommunicator::proxyFor(const std::string& url) {
  if (!container_ || !container_->getProxyManager()) return "";
  auto settings = container_->getProxyManager()->gProxyDict();
  return settings ? ph::proxyForURL(*settings, url) : "";
}

// To be asked before initHttpDownloadToSink: a request that goes through a proxy does not get the
// sink.
bool HttpCommunicator::canSinkAnswers() {
  return initialised_ && proxyFor(getUrl()).empty();
}

// The sink is stored only when a new request will really be sent. Reads then pass a null buffer to
// downloadRemainingData, its sign that the bytes should have gone to the sink.
bool HttpCommunicator::initHttpDownloadToSink(uint64_t start, uint64_t end, Sink sink,
                                              uint64_t capacity, uint64_t wakeBytes) {
  if (!initialised_) {
    setError(ERROR_HTTP_NOT_INITIALIZED, 0, "");
    return false;
  }
  if (requestStarted_) return true;
  sink_ = std::move(sink);
  sinkCapacity_ = capacity;
  sinkWakeBytes_ = wakeBytes;
  return initHttpDownload(start, end);
}

// Fetches the whole file without a Range header, for a download whose size is not known. With
// ranged_ off, a plain 200 is accepted, and the end of the stream marks the end of the file.
bool HttpCommunicator::initIndefiniteHttpDownload() {
  if (!initialised_) {
    setError(ERROR_HTTP_NOT_INITIALIZED, 0, "");
    return false;
  }
  if (requestStarted_) return true;
  std::vector<HTTPHeader> headers;
  if (const auto* list = preference_->getCustomHTTPHeaders()) headers = *list;
  replaceStream(nullptr);
  ranged_ = false;
  haveHeaders_ = false;
  getSentAt_ = now();
  StreamPtr stream = sendRequest(getUrl(), "GET", true, true, headers, true);
  if (stream) requestStarted_ = true;
  DLELog(kiva::TRACE, "Stream status %d", stream ? static_cast<int>(stream->status()) : 0);
  return requestStarted_;
}

HttpCommunicator::ReadResult HttpCommunicator::downloadRemainingDataWithSize(
    uint8_t* buffer, uint64_t& bytes, bool flag, uint64_t maxBytes, uint64_t) {
  return downloadRemainingData(buffer, bytes, flag, maxBytes);
}

// Makes one bounded step: waits up to about ten seconds, reads at most maxBytes and judges the
// header. HTTP_MORE_DATA_AVAILABLE with 0 bytes means nothing has come yet and the caller should
// call again. HTTP_READ_COMPLETE may still carry the last bytes. After a failure getCurrentError
// has the cause, except that a cancel stores no error of its own.
HttpCommunicator::ReadResult HttpCommunicator::downloadRemainingData(uint8_t* buffer,
                                                                     uint64_t& bytes, bool,
                                                                     uint64_t maxBytes) {
  StreamPtr stream = currentStream();
  if (isDownloadCancelled_ || !stream) return HTTP_READ_FAILED;
  if (!initialised_) {
    setError(ERROR_HTTP_NOT_INITIALIZED, 0, "");
    return HTTP_NOT_INITIALIZED;
  }
  // cancelCurrentDownload waits for this flag to fall before it clears the shared header state;
  // Clear lowers it on every way out.
  readInProgress_ = true;
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag = false; }
  } clear{readInProgress_};
  bytes = 0;
  bool handled = false;
  // Turns of one second let a closed stream or an overdue answer be noticed without waiting out
  // the full ten.
  for (int turn = 0; turn < 10 && !handled; ++turn) {
    handled = stream->waitForEvent(1000);
    // Another thread closed the stream, through interruptWait or a cancel. It is recorded as a
    // cancel, so later reads fail at once too.
    if (stream->status() == ph::HttpStream::kClosed) {
      isDownloadCancelled_ = true;
      break;
    }
    if (!handled && answerOverdue(stream)) {
      DLELog(kiva::ERROR, "No answer to the request within %d seconds", kHeadTimeoutSeconds);
      replaceStream(nullptr);
      // 60 is the macOS number for a timed-out operation, which the handler maps to
      // http_timeout_error.
      handleErrorDomainPosixError(60);
      return HTTP_READ_FAILED;
    }
  }
  if (isDownloadCancelled_) {
    if (handled)
      DLELog(kiva::TRACE, "kCFRunLoopRunHandledSource %x, isDownloadCancelled = %d", 4, 1);
    return HTTP_READ_FAILED;
  }
  if (stream->status() == ph::HttpStream::kError) streamError_ = true;
  if (streamError_) {
    streamError_ = false;
    bytes = 0;
    const ph::StreamError e = stream->error();
    DLELog(kiva::INFO,
           "downloadRemainingData: StreamError %d, bytesRead %ld, myErr.error %d, myErr.domain %ld",
           1, -1L, static_cast<int>(e.code), static_cast<long>(e.domain));
    // An error without domain or code in fast mode over HTTPS is not reported yet: the mode is
    // switched off and the caller polls again. With the mode off this branch cannot be taken a
    // second time, so a repeated error goes to handleError. The switch is made in the preference
    // object and holds for whoever shares it.
    if (e.domain == 0 && e.code == 0 && preference_->preferences.redfinchDownload &&
        preference_->useHTTPS == 1) {
      DLELog(kiva::INFO,
             "downloadRemainingData: Switching RedfinchDownload to Off as we are downloading over "
             "HTTPS and proxy is available");
      preference_->preferences.redfinchDownload = false;
      return HTTP_MORE_DATA_AVAILABLE;
    }
    handleError(e);
    return HTTP_READ_FAILED;
  }
  // An answer without a body has to pass the next test at its end, or its header would never be
  // judged and completion never reported.
  const bool atEnd = stream->status() == ph::HttpStream::kAtEnd;
  if (!stream->hasBytesAvailable() && !atEnd) return HTTP_MORE_DATA_AVAILABLE;
  if (!buffer && !stream->sinkTookTheAnswer()) {
    // Reads into the sink, but the answer did not go there: its header says
    // why (an HTTP error, another range), and none of it is data.
    if (!parseHeadersAndSaveCookies(getUrl())) return HTTP_READ_FAILED;
    // When the header itself was accepted, no error has been stored for this failure, so one is
    // set here.
    setError(ERROR_HTTP_FATAL, static_cast<uint64_t>(statusCode_),
             "The server did not answer with the byte range asked for");
    return HTTP_READ_FAILED;
  }
  long n = stream->read(reinterpret_cast<char*>(buffer), maxBytes);
  if (n < 0) {
    handleError(stream->error());
    return HTTP_READ_FAILED;
  }
  uint64_t count = static_cast<uint64_t>(n);
  // A proxy's 407 page may be what was just read; the re-send overwrites both the buffer and the
  // count with the new answer's. Requests with a null buffer went out without a proxy and need no
  // such step.
  if (buffer) checkAuthFailAndRetry(buffer, maxBytes, count);
  bytes = count;
  // The byte count is already set when this fails, and the buffer may hold an error page, so
  // callers must disregard both on HTTP_READ_FAILED.
  if (!parseHeadersAndSaveCookies(getUrl())) return HTTP_READ_FAILED;
  stream = currentStream();  // a re-send replaces it
  if (!stream) return HTTP_READ_FAILED;
  // More is expected only if this read gave bytes and the stream has not ended. A read of 0 bytes
  // after the availability test above counts as the end.
  if (bytes != 0 && stream->status() != ph::HttpStream::kAtEnd) return HTTP_MORE_DATA_AVAILABLE;
  replaceStream(nullptr);
  return HTTP_READ_COMPLETE;
}

bool HttpCommunicator::rangeMatches(const ph::ResponseHeader& header) const {
  return answersRange(header, rangeStart_, rangeEnd_);
}

// Stores the answer's header and decides whether its body may be used as file data. The status is
// judged before the range, so a 404 is reported as a bad URL and not as a wrong range. The url is
// only tested for being empty.
bool HttpCommunicator::parseHeadersAndSaveCookies(const std::string& url) {
  if (url.empty()) {
    DLELog(kiva::WARN, "parseHeadersAndSaveCookies : url is null!");
    return false;
  }
  StreamPtr stream = currentStream();
  if (!stream) {
    DLELog(kiva::WARN, "parseHeadersAndSaveCookies : no valid stream available");
    return false;
  }
  auto header = stream->responseHeader();
  if (!header) {
    handleError(stream->error());
    return false;
  }
  // Stored before the status is judged, because setError looks up Retry-After in it.
  responseHeaders_ = *header;
  haveHeaders_ = true;
  statusCode_ = static_cast<int32_t>(header->status);
  if (checkForHttpResponseErrors(statusCode_)) return false;
  if (ranged_ && !probing_ && !rangeMatches(*header)) {
    // A server that ignores the range would have its whole file, or another
    // part of it, taken for this segment.
    DLELog(kiva::ERROR, "Http error has occured - %d", static_cast<int>(statusCode_));
    setError(ERROR_HTTP_FATAL, static_cast<uint64_t>(statusCode_),
             "The server did not answer with the byte range asked for");
    return false;
  }
  if (header->fields.empty()) {
    DLELog(kiva::WARN, "parseHeadersAndSaveCookies : No headers found!");
    return false;
  }
  // Cookies of the answer are in the container's store already (cookie engine).
  return true;
}

// Returns true when the status is an error, which is then stored. The type depends on the
// preferences: some statuses are worth a retry only when retrying is not ruled out, and a single
// stream gets the back-off type, for which setError reads Retry-After.
bool HttpCommunicator::checkForHttpResponseErrors(int32_t status) {
  const auto& p = *preference_;
  InternalErrorTypes type;
  switch (status) {
    case 100:
    case 200:
    case 201:
    case 202:
    case 203:
    case 204:
    case 205:
    case 206:
    case 304: return false;
    case 401: type = ERROR_HTTP_CLIENT_AUTH; break;
    case 404: type = ERROR_HTTP_BAD_URL; break;
    case 407: type = ERROR_HTTP_PROXY_AUTH; break;
    case 408:
      type = p.noRetrialOnSpecificHTTPErrors ? ERROR_HTTP_FATAL
             : p.isSingleStreamFileDownload  ? http_backoff_error
                                             : http_timeout_error;
      break;
    // With several connections this is fatal at once; only a single stream that may retry backs
    // off.
    case 429:
      type = p.isSingleStreamFileDownload && !p.noRetrialOnSpecificHTTPErrors ? http_backoff_error
                                                                              : ERROR_HTTP_FATAL;
      break;
    // Unlike 429, these stay retryable with several connections, as ERROR_HTTP_INTERMITTENT.
    case 503:
    case 504:
      type = p.noRetrialOnSpecificHTTPErrors ? ERROR_HTTP_FATAL
             : p.isSingleStreamFileDownload  ? http_backoff_error
                                             : ERROR_HTTP_INTERMITTENT;
      break;
    default:  // 412 included: a failed precondition carries no file data
      DLELog(kiva::ERROR, "Http error has occured - %d", static_cast<int>(status));
      type = ERROR_HTTP_FATAL;
      break;
  }
  setError(type, static_cast<uint64_t>(status), "");
  DLELog(kiva::ERROR, "The error has come and the http error code is - %d", static_cast<int>(status));
  return true;
}

// Covers only a proxy's 407; a server's 401 is left to the status check. The scheme is set to
// "NTLM" when the challenge needs an account domain and is otherwise empty, even if the challenge
// could not be parsed, so true does not promise a usable challenge.
bool HttpCommunicator::isAuthorizationFailure(const StreamPtr& stream, std::string& scheme) {
  scheme.clear();
  if (!stream) return false;
  auto header = stream->responseHeader();
  if (!header || header->status != 407) return false;
  ph::AuthChallenge c = ph::parseAuthChallenge(header->fields, "Proxy-Authenticate");
  if (c.valid() && c.requiresAccountDomain()) scheme = "NTLM";
  return true;
}

// Opens the stored request again with credentials that fit the proxy's challenge. The outcome
// tells three cases apart, while the return value is true both for no challenge and for a re-send.
// On AUTH_RESENT the caller's stream is the new one; on AUTH_FAILED it is empty and the error is
// stored.
bool HttpCommunicator::checkForAuthFailAndResendRequest(StreamPtr& stream, AUTHFAIL& outcome) {
  std::string scheme;
  if (!isAuthorizationFailure(stream, scheme)) {
    outcome = AUTH_NO_CHALLENGE;
    return true;
  }
  auto header = stream->responseHeader();
  // Has to be read before the refused stream is dropped below.
  ph::AuthChallenge challenge = ph::parseAuthChallenge(header->fields, "Proxy-Authenticate");
  replaceStream(nullptr);
  stream.reset();
  if (!challenge.valid()) {
    handleError({ph::kStreamErrorDomainHTTP, ph::kHTTPErrorAuthTypeUnsupported});
    outcome = AUTH_FAILED;
    return false;
  }
  const ph::Credentials credentials = ph::credentialsForChallenge(
      challenge, preference_->preferences.proxyUserName, preference_->preferences.proxyPassword);
  if (preference_->useHTTPS == 1 && preference_->preferences.redfinchDownload) {
    DLELog(kiva::INFO,
           "Switching RedfinchDownload to Off as we are downloading over HTTPS and proxy is "
           "available");
    preference_->preferences.redfinchDownload = false;
  }
  if (!haveRequest_) {
    handleError({ph::kStreamErrorDomainHTTP, ph::kHTTPErrorBadCredentials});
    outcome = AUTH_FAILED;
    return false;
  }
  // The credentials stay in the stored request, while its proxy is looked up again in case the
  // settings have changed since it was first sent.
  requestMessage_.proxyCredentials = credentials;
  if (container_ && container_->getProxyManager()) {
    auto settings = container_->getProxyManager()->gProxyDict();
    requestMessage_.proxy = settings ? ph::proxyForURL(*settings, requestMessage_.url) : "";
  }
  auto fresh = std::make_shared<ph::HttpStream>();
  if (!fresh->open(requestMessage_)) {
    handleError(fresh->error());
    outcome = AUTH_FAILED;
    return false;
  }
  // Made current only after a successful open, so a failed one leaves no current stream and the
  // later header parse returns false.
  replaceStream(fresh);
  stream = fresh;
  outcome = AUTH_RESENT;
  return true;
}

// Looks at the answer just received and, on a 407, re-sends and reads the new answer into the same
// buffer, replacing the count. True means only that the caller should go on to the header check,
// not that the proxy accepted the credentials.
bool HttpCommunicator::checkAuthFailAndRetry(uint8_t* buffer, uint64_t maxBytes, uint64_t& bytes) {
  StreamPtr stream = currentStream();
  std::string scheme;
  if (!isAuthorizationFailure(stream, scheme)) return true;
  std::unique_ptr<KIVAUtils::AutoAcquireCriticalSection> ntlm;
  if (scheme == "NTLM") {
    // Held until this method returns, including the waits for the re-sent answers, so another
    // communicator's NTLM exchange cannot start in between.
    ntlm = std::make_unique<KIVAUtils::AutoAcquireCriticalSection>(ntlmSection());
    DLELog(kiva::TRACE, "Inside checkAuthFailAndRetry: NTLM detected, acquired critical section");
  }
  // Declared after the section's guard and thus destroyed before it, so the line is logged while
  // the section is still held.
  struct Leave {
    bool active;
    ~Leave() {
      if (active)
        DLELog(kiva::TRACE, "Inside checkAuthFailAndRetry: Releasing NTLM critical section");
    }
  } leave{scheme == "NTLM"};
  // At most two re-sends: a second 407 has its own challenge parsed and answered, and a third ends
  // the loop.
  for (int resend = 0; resend < 2; ++resend) {
    AUTHFAIL outcome = AUTH_NO_CHALLENGE;
    checkForAuthFailAndResendRequest(stream, outcome);
    if (outcome == AUTH_NO_CHALLENGE) return true;
    if (outcome == AUTH_FAILED) {
      DLELog(kiva::TRACE, "Inside checkAuthFailAndRetry: AuthError");
      return false;
    }
    if (!stream) {
      DLELog(kiva::TRACE, "Inside checkAuthFailAndRetry: AuthFail, readStream=NULL");
      return false;
    }
    long n = blockingRead(stream, buffer, maxBytes);
    if (n < 0) {
      handleError(stream->error());
      DLELog(kiva::TRACE, "Inside checkAuthFailAndRetry: AuthFail, bytesRead=-1");
      return false;
    }
    bytes = static_cast<uint64_t>(n);
    std::string again;
    if (!isAuthorizationFailure(stream, again)) return true;
  }
  return true;  // the status check maps the 407 that remains
}

// Maps a stream error to an engine error by its domain. HTTP, POSIX and name lookup errors have
// finer mappings of their own; the other domains are fatal and keep their code.
void HttpCommunicator::handleError(const ph::StreamError& e) {
  const long code = static_cast<long>(e.code);
  const int domain = e.domain;
  const char* line = nullptr;
  switch (e.domain) {
    case ph::kStreamErrorDomainHTTP: return handleHttpError(e.code);
    case ph::kStreamErrorDomainPOSIX: return handleErrorDomainPosixError(e.code);
    case ph::kStreamErrorDomainNetDB: return handleNetDBError(e.code);
    case ph::kStreamErrorDomainMacOSStatus:
      line = "CFReadStreamGetError returned kCFStreamErrorDomainMacOSStatus (%d, %ld)\n";
      break;
    case ph::kStreamErrorDomainSSL:
      line = "CFReadStreamGetError returned kCFStreamErrorDomainSSL (%d, %ld)\n";
      break;
    case ph::kStreamErrorDomainSystemConfiguration:
      line = "CFReadStreamGetError returned kCFStreamErrorDomainSystemConfiguration (%d, %ld)\n";
      break;
    case ph::kStreamErrorDomainWinSock:
      line = "CFReadStreamGetError returned kCFStreamErrorDomainWinSock (%d, %ld)\n";
      break;
    case ph::kStreamErrorDomainCustom:
      line = "CFReadStreamGetError returned kCFStreamErrorDomainCustom (%d, %ld)\n";
      break;
    case ph::kStreamErrorDomainFTP:
      line = "CFReadStreamGetError returned kCFStreamErrorDomainFTP (%d, %ld)\n";
      break;
    case ph::kStreamErrorDomainMach:
      line = "CFReadStreamGetError returned kCFStreamErrorDomainMach (%d, %ld)\n";
      break;
    case ph::kStreamErrorDomainNetServices:
      line = "CFReadStreamGetError returned kCFStreamErrorDomainNetServices (%d, %ld)\n";
      break;
    case ph::kStreamErrorDomainSOCKS:
      line = "CFReadStreamGetError returned kCFStreamErrorDomainSOCKS (%d, %ld)\n";
      break;
    default: line = "CFReadStreamGetError returned (%d, %ld)\n"; break;
  }
  // errno is read before the logging call, which could change it.
  const std::string message = strerror(errno);
  // Each format chosen above must take an int and then a long, in this order.
  DLELog(kiva::ERROR, line, domain, code);
  setError(ERROR_HTTP_FATAL, static_cast<uint64_t>(e.code), message);
}

// Sorts the stream's own HTTP failures, as opposed to statuses sent by a server, which
// checkForHttpResponseErrors handles. The two cases at the top return early with types of their
// own.
void HttpCommunicator::handleHttpError(int64_t code) {
  const long c = static_cast<long>(code);
  switch (code) {
    case ph::kHTTPErrorProxyConnectionFailure:
      DLELog(kiva::ERROR,
             "Http -2094 encoutered: mapping it to server not reachable (this may be due to http "
             "proxy set by user)");
      setError(ERROR_HTTP_SERVER_UNREACHABLE, static_cast<uint64_t>(code),
               "http 2094 error (http proxy may be set)");
      return;
    case ph::kHTTPErrorConnectionLost:
      DLELog(kiva::ERROR, "Http connection dropped (-4 ISSUE encountered)");
      setError(ERROR_HTTP_CONNECTION_ERR, static_cast<uint64_t>(code), "Connection Dropped");
      // Holds up the calling thread after the error is stored, so it cannot go straight into
      // another request after a dropped connection.
      std::this_thread::sleep_for(std::chrono::milliseconds(700));
      return;
    default: break;
  }
  DLELog(kiva::ERROR, "Http error has occured - %ld", c);
  switch (code) {
    case -1002:
      setError(ERROR_HTTP_CLIENT_AUTH, static_cast<uint64_t>(code),
               "The password was in a format not suitable for applying to the request.");
      break;
    case -1001:
      setError(ERROR_HTTP_CLIENT_AUTH, static_cast<uint64_t>(code),
               "The username was in a format not suitable for applying to the request.");
      break;
    case -1000:
      setError(ERROR_HTTP_CLIENT_AUTH, static_cast<uint64_t>(code),
               "The type of authentication to be applied to a request is not supported.");
      break;
    case -3:
      setError(ERROR_HTTP_BAD_URL, static_cast<uint64_t>(code),
               "Could not retreive url for request/response.");
      break;
    case -2:
      setError(ERROR_HTTP_REDIRECT_LOOP, static_cast<uint64_t>(code),
               "A loop was detected during redirection.");
      break;
    case -1:
      setError(ERROR_HTTP_PARSE_FAILURE, static_cast<uint64_t>(code),
               "Could not parse the request/response.");
      break;
    default:
      setError(ERROR_HTTP_UNKNOWN, static_cast<uint64_t>(code), "An unknown error has occured.");
      break;
  }
}

// The codes are macOS numbers and are compared as such, not with this platform's constants: 61 is
// a refused connection here, while Linux uses 111. A code not named, such as 54 for a reset
// connection, counts as an unreachable server.
void HttpCommunicator::handleErrorDomainPosixError(int64_t code) {
  const long c = static_cast<long>(code);
  const std::string message = posixText(code);
  if (code == 52 || code == 61) {
    DLELog(kiva::ERROR, "handleErrorDomainPosixError error has occured - %ld ERROR_HTTP_CONNECTION_ERR", c);
    setError(ERROR_HTTP_CONNECTION_ERR, static_cast<uint64_t>(code), message);
  } else if (code == 60) {
    DLELog(kiva::ERROR, "handleErrorDomainPosixError error has occured - %ld HTTP Request Timeout", c);
    setError(http_timeout_error, 60, message);
  } else {
    DLELog(kiva::ERROR,
           "handleErrorDomainPosixError error has occured - %ld ERROR_HTTP_SERVER_UNREACHABLE", c);
    setError(ERROR_HTTP_SERVER_UNREACHABLE, static_cast<uint64_t>(code), message);
  }
}

// An unlisted code is fatal here, whereas an unlisted POSIX code counts as an unreachable server.
void HttpCommunicator::handleNetDBError(int64_t code) {
  DLELog(kiva::ERROR, "NetDBError error has occured - %ld", static_cast<long>(code));
  if (code == 8)
    setError(ERROR_HTTP_SERVER_UNREACHABLE, 8, "Network unavailable.");
  else
    setError(ERROR_HTTP_FATAL, static_cast<uint64_t>(code), "An unknown error has occured.");
}

// Replaces the whole packet, so no waiting time is left over from an earlier error. Only the
// back-off and intermittent types read Retry-After, and for them the stored type can differ from
// the one passed in.
void HttpCommunicator::setError(InternalErrorTypes type, uint64_t code, const std::string& message) {
  currentError_ = InternalErrorPacket{};
  currentError_.errorType = type;
  currentError_.errorCode = code;
  currentError_.errorMessage = message;
  if (type != http_backoff_error && type != ERROR_HTTP_INTERMITTENT) return;
  const std::string value = haveHeaders_ ? responseHeaders_.field("Retry-After").value_or("") : "";
  // The current time is passed along because Retry-After may be a date as well as a number of
  // seconds.
  const int64_t asked = value.empty() ? 0 : ph::retryAfterSeconds(value, std::time(nullptr));
  // With a maximum of 60, a request for 300 seconds is cut to 60 and the error stays retryable,
  // unlike the back-off case below.
  if (type == ERROR_HTTP_INTERMITTENT) {
    // Waited for before the retry, never longer than the engine waits for one.
    currentError_.retryAfterSeconds =
        asked > 0 ? std::min<uint64_t>(static_cast<uint64_t>(asked), preference_->maxRetryAfterSeconds)
                  : 0;
    return;
  }
  // A value of neither form keeps its leading number.
  const uint64_t seconds =
      asked >= 0 ? static_cast<uint64_t>(asked) : strtoull(value.c_str(), nullptr, 10);
  currentError_.retryAfterSeconds = seconds;
  // With a maximum of 60, a back-off of 120 turns the error into a fatal one, with 120 kept in the
  // packet; 60 itself is still retried.
  if (seconds > preference_->maxRetryAfterSeconds) {
    DLELog(kiva::INFO,
           "Value in Retry-After Header (%d) is greater than the Maximum Retryable value (%d). "
           "Treating it as a Fatal error.",
           static_cast<int>(seconds), static_cast<int>(preference_->maxRetryAfterSeconds));
    currentError_.errorType = ERROR_HTTP_FATAL;
  }
}

// Returns a copy of the last error stored. A later success or cancel does not clear it, so it
// means something only after a failed call.
InternalErrorPacket HttpCommunicator::getCurrentError() { return currentError_; }

std::string HttpCommunicator::getCookies() {
  if (!container_) return {};
  return container_->getCookieJar()->cookieHeaderFor(getUrl());
}

// Only wakes a waiting reader, without taking lock_ or waiting for that reader to leave. The
// object still counts as initialised, so init would do nothing; cancelCurrentDownload has to
// follow before it can be used again.
void HttpCommunicator::interruptWait() {
  if (StreamPtr s = currentStream()) s->close();
}

// Ends the current request and returns once a running read has left, or after the long limit
// below. It must not be called from within a read on the same thread, as it would wait for itself.
// init is needed before the next request.
bool HttpCommunicator::cancelCurrentDownload() {
  DLELockGuard guard(lock_);
  // A read ended by interruptWait leaves the rest to this call.
  if (isDownloadCancelled_ && !initialised_) return true;
  // The flags are set before the stream is closed, so a reader that wakes up already finds the
  // download cancelled.
  initialised_ = false;
  requestStarted_ = false;
  isDownloadCancelled_ = true;
  // Closing the stream wakes a reader waiting on it.
  if (StreamPtr s = currentStream()) s->close();
  int polls = 0;
  // 18002 turns of 100 ms are about 30 minutes; after that the clean-up goes ahead even with a
  // reader still inside.
  while (readInProgress_ && polls < 18002) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ++polls;
  }
  if (polls >= 18002)
    DLELog(kiva::TRACE, "Someone is waiting on streams and still blocked. Fatal Condition");
  // A reader still holding the stream keeps it alive until it lets go.
  replaceStream(nullptr);
  haveRequest_ = false;
  haveHeaders_ = false;
  // Cleared only after the wait, because a reader uses the header fields without taking lock_.
  responseHeaders_ = {};
  return true;
}
