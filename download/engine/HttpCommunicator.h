#pragma once
// One HTTP connection of one file download: the size request (HEAD), the
// check that the server honours byte ranges, ranged and unranged GETs read in
// turns, proxy authentication re-sends, and the mapping of every failure to
// an internal error class held in the current error packet.
//
// The answer's bytes arrive in the background into the stream's buffer
// (platform/http/HttpStream.h), which pauses the transfer when it is full, so
// the engine's spacing of reads does not limit a connection's speed. A ranged
// GET is accepted only as a 206 whose Content-Range is the range asked for.
//
// One worker thread uses a connection; cancelCurrentDownload may come from
// another thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "download/engine/DLEErrorHandler.h"
#include "download/engine/DLELock.h"
#include "download/engine/HTTPHeader.h"
#include "download/engine/Private.h"
#include "platform/http/HttpStream.h"

class DLEGlobalSessionsContainer;
class DLEPreference;

class HttpCommunicator {
 public:
  enum ReadResult : uint32_t {
    HTTP_READ_FAILED = 0,
    HTTP_MORE_DATA_AVAILABLE = 1,
    HTTP_READ_COMPLETE = 2,
    HTTP_NOT_INITIALIZED = 3,
  };
  // The outcome of one credential re-send.
  enum AUTHFAIL : int32_t { AUTH_RESENT = 0, AUTH_NO_CHALLENGE = 1, AUTH_FAILED = 2 };

  HttpCommunicator(DLEGlobalSessionsContainer* container, DLEPreference* preference);
  ~HttpCommunicator();
  HttpCommunicator(const HttpCommunicator&) = delete;
  HttpCommunicator& operator=(const HttpCommunicator&) = delete;

  bool init(DLEGlobalSessionsContainer* container, DLEPreference* preference);
  // The clock (seconds) that times a GET's wait for its answer; the default
  // reads the system clock.
  void setClock(std::function<uint64_t()> clock) { clock_ = std::move(clock); }

  std::string getUrlNativeString(const std::string& host, const std::string& path, bool withPort);
  std::string getUrl();

  using StreamPtr = std::shared_ptr<lumora::platform::http::HttpStream>;
  StreamPtr sendRequest(const std::string& url, const std::string& method, bool withCookies,
                        bool followRedirects, const std::vector<HTTPHeader>& headers,
                        bool schedule);

  bool getRemoteFileSize(uint64_t& size);
  bool createAndSendRequest(const std::string& host, const std::string& path,
                            const std::string& method, bool flag);
  bool checkByteRangeAcceptanceByServer(uint64_t fileSize, bool sendHeadAgain);
  bool getResponseHeader(const std::string& name, std::string& value);
  // Asks for bytes start..end. With a target, the answer's first `capacity`
  // bytes go straight there, where the next reads ask for them; it stays
  // valid until the download is cancelled or the communicator goes.
  bool initHttpDownload(uint64_t start, uint64_t end, uint8_t* target = nullptr,
                        uint64_t capacity = 0);
  // The body's bytes go to `sink` as they arrive, on the transfer's thread;
  // the reads that follow (with a null buffer) only count them. Only where
  // no proxy is in the way (canSinkAnswers()): a proxy's authentication
  // re-send would need the bytes read so far.
  using Sink = std::function<bool(const char* bytes, size_t count)>;
  bool initHttpDownloadToSink(uint64_t start, uint64_t end, Sink sink, uint64_t capacity,
                              uint64_t wakeBytes);
  bool canSinkAnswers();
  bool initIndefiniteHttpDownload();
  ReadResult downloadRemainingData(uint8_t* buffer, uint64_t& bytes, bool flag, uint64_t maxBytes);

  ReadResult downloadRemainingDataWithSize(uint8_t* buffer, uint64_t& bytes, bool flag,
                                           uint64_t maxBytes, uint64_t size);
  bool parseHeadersAndSaveCookies(const std::string& url);
  bool checkForHttpResponseErrors(int32_t status);
  bool checkAuthFailAndRetry(uint8_t* buffer, uint64_t maxBytes, uint64_t& bytes);
  bool isAuthorizationFailure(const StreamPtr& stream, std::string& scheme);
  bool checkForAuthFailAndResendRequest(StreamPtr& stream, AUTHFAIL& outcome);
  void handleError(const lumora::platform::http::StreamError& error);
  void handleHttpError(int64_t code);
  void handleErrorDomainPosixError(int64_t code);
  void handleNetDBError(int64_t code);
  void setError(InternalErrorTypes type, uint64_t code, const std::string& message);
  InternalErrorPacket getCurrentError();
  std::string getCookies();
  HTTPHeader getRangeHeader(uint64_t start, uint64_t end);
  bool cancelCurrentDownload();
  // From another thread: closes the answer being waited for, so that the
  // connection's own thread finds its read ended; nothing else changes.
  void interruptWait();

  int32_t getStatusCode() const { return statusCode_; }

 private:
  StreamPtr currentStream();
  void replaceStream(StreamPtr stream);
  // Reads as a blocking stream read does: waits for bytes or the end.
  long blockingRead(const StreamPtr& stream, uint8_t* buffer, uint64_t maxBytes);
  bool rangeMatches(const lumora::platform::http::ResponseHeader& header) const;
  std::string proxyFor(const std::string& url);
  uint64_t now() const;
  // True once a GET has waited too long for the header of its answer.
  bool answerOverdue(const StreamPtr& stream) const;

  DLELock lock_;
  DLEGlobalSessionsContainer* container_ = nullptr;  // borrowed
  // A cancel from another thread clears these while a read may test them.
  std::atomic<bool> initialised_{false};
  DLEPreference* preference_ = nullptr;  // borrowed
  std::atomic<bool> requestStarted_{false};
  InternalErrorPacket currentError_;
  lumora::platform::http::ResponseHeader responseHeaders_;
  bool haveHeaders_ = false;
  lumora::platform::http::Request requestMessage_;
  bool haveRequest_ = false;
  int32_t statusCode_ = 0;
  std::atomic<bool> isDownloadCancelled_{false};
  std::atomic<bool> readInProgress_{false};
  bool streamError_ = false;
  bool scheduled_ = false;

  std::mutex streamMutex_;  // guards stream_ against a cancel from another thread
  StreamPtr stream_;

  // The range the open GET asked for, checked against its answer.
  bool ranged_ = false;
  // Where the next ranged answer's reads will go (initHttpDownload).
  uint8_t* readTarget_ = nullptr;
  uint64_t readTargetCapacity_ = 0;
  Sink sink_;
  uint64_t sinkCapacity_ = 0;
  uint64_t sinkWakeBytes_ = 0;
  uint64_t rangeStart_ = 0;
  uint64_t rangeEnd_ = 0;
  bool probing_ = false;  // the two-byte range check judges the answer itself
  std::function<uint64_t()> clock_;
  uint64_t getSentAt_ = 0;  // when the open GET was sent (0: none)
};
