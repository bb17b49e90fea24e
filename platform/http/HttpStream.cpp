#include "platform/http/HttpStream.h"

#include <curl/curl.h>
#include <strings.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/guard/Guarded.h"
#include "platform/http/CookieJar.h"
#include "platform/http/ProxySettings.h"
#include "platform/http/TrustSettings.h"

namespace lumora::platform::http {

std::optional<std::string> ResponseHeader::field(const std::string& name) const {
  std::optional<std::string> out;
  for (const auto& [k, v] : fields)
    if (strcasecmp(k.c_str(), name.c_str()) == 0) out = v;
  return out;
}

namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Name resolution and TLS sessions are shared by every stream without a
// cookie store of its own.
struct GlobalShare {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  GlobalShare() {
    share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC,
                      +[](CURL*, curl_lock_data d, curl_lock_access, void* u) {
                        static_cast<GlobalShare*>(u)->locks[d].lock();
                      });
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data d, void* u) {
      static_cast<GlobalShare*>(u)->locks[d].unlock();
    });
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
  }
};

GlobalShare& globalShare() {
  static GlobalShare* s = new GlobalShare();  // lives to the end of the process
  return *s;
}

long curlAuth(AuthScheme s) {
  switch (s) {
    case AuthScheme::Basic: return CURLAUTH_BASIC;
    case AuthScheme::Digest: return CURLAUTH_DIGEST;
    case AuthScheme::NTLM: return CURLAUTH_NTLM;
    default: return CURLAUTH_NONE;
  }
}

std::string accountName(const Credentials& c) {
  return c.domain.empty() ? c.user : c.domain + "\\" + c.user;
}

std::string trimmed(const char* data, size_t size) {
  size_t b = 0, e = size;
  while (b < e && (data[b] == ' ' || data[b] == '\t')) ++b;
  while (e > b && (data[e - 1] == '\r' || data[e - 1] == '\n' || data[e - 1] == ' ' ||
                   data[e - 1] == '\t'))
    --e;
  return std::string(data + b, e - b);
}

// An answer's unread bytes. Large buffers are mapped and kept in a small
// process-wide pool for the next exchange instead of coming from malloc:
// they are filled on a lane's thread and freed on the reader's, which would
// leave each thread's arena holding a freed answer, and an unmapped buffer
// costs fresh page faults for every exchange.
class AnswerBuffer {
 public:
  AnswerBuffer() = default;
  ~AnswerBuffer() { release(); }
  AnswerBuffer(const AnswerBuffer&) = delete;
  AnswerBuffer& operator=(const AnswerBuffer&) = delete;

  const char* data() const { return data_; }
  size_t size() const { return size_; }
  // False when no memory can be had (the bytes held stay).
  bool reserve(size_t n) { return n <= capacity_ || grow(n); }
  bool append(const char* bytes, size_t n) {
    if (size_ + n > capacity_ && !grow(std::max(size_ + n, capacity_ * 2))) return false;
    memcpy(data_ + size_, bytes, n);
    size_ += n;
    return true;
  }
  // Drops the first n bytes.
  void consume(size_t n) {
    memmove(data_, data_ + n, size_ - n);
    size_ -= n;
  }
  void clear() { size_ = 0; }
  void release() {
    if (data_ && mapped_) Pool::instance().give(data_, capacity_);
    else free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
    mapped_ = false;
  }

 private:
  static constexpr size_t kMapFrom = 256u << 10;
  static constexpr size_t kPage = 4096;

  class Pool {
   public:
    static Pool& instance() {
      static Pool* pool = new Pool();  // lives to the end of the process
      return *pool;
    }
    // A kept mapping of at least n bytes, or null.
    char* take(size_t n, size_t& capacity) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < idle_.size(); ++i) {
        if (idle_[i].second < n) continue;
        auto found = idle_[i];
        idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
        capacity = found.second;
        return found.first;
      }
      return nullptr;
    }
    void give(char* data, size_t capacity) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.size() < kKept) {
          idle_.emplace_back(data, capacity);
          return;
        }
      }
      ::munmap(data, capacity);
    }

   private:
    static constexpr size_t kKept = 4;
    std::mutex mutex_;
    std::vector<std::pair<char*, size_t>> idle_;
  };

  bool grow(size_t n) {
    if (n < kMapFrom && !mapped_) {
      char* bigger = static_cast<char*>(realloc(data_, n));
      if (!bigger) return false;
      data_ = bigger;
      capacity_ = n;
      return true;
    }
    n = (n + kPage - 1) / kPage * kPage;
    size_t capacity = 0;
    char* bigger = Pool::instance().take(n, capacity);
    if (!bigger) {
      void* mapped = ::mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapped == MAP_FAILED) return false;
      bigger = static_cast<char*>(mapped);
      capacity = n;
    }
    if (size_) memcpy(bigger, data_, size_);
    const size_t size = size_;
    release();
    data_ = bigger;
    size_ = size;
    capacity_ = capacity;
    mapped_ = true;
    return true;
  }

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool mapped_ = false;
};

// An exchange's place among the lanes: connections are reused only for the
// same scheme, host, port and proxy.
std::string originOf(const URLParts& url, const std::string& proxy) {
  return url.scheme + "://" + url.host + ":" + std::to_string(url.port) + "|" + proxy;
}

}  // namespace

// A lane runs one exchange at a time on a thread of its own with a curl
// multi handle that lives as long as the lane, so the connections it keeps
// alive serve its next exchanges. Lanes are made only when all are busy and
// end after a minute without work, closing their connections.
struct Lane {
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::condition_variable cv;
  HttpStream::Impl* job = nullptr;  // under mutex
  std::string origin;               // of the last exchange; under the pool's mutex
};

class LanePool {
 public:
  static LanePool& instance();
  // A lane for `origin`, preferring one whose last exchange went there;
  // null when no lane can be made.
  Lane* take(const std::string& origin);
  void giveBack(Lane* lane);
  // True when the lane left the pool (it was idle and nobody took it).
  bool retire(Lane* lane);

 private:
  std::mutex mutex_;
  std::vector<Lane*> idle_;  // the most recently idle last
  pid_t pid_ = getpid();
};

namespace {

constexpr auto kLaneIdleLife = std::chrono::seconds(60);
constexpr long kConnectionsPerLane = 4;
constexpr long kReceiveBuffer = 256L << 10;
// curl hands the body over in pieces of 16 KiB at most.
constexpr size_t kSinkPublishBytes = 64u << 10;

void runLane(Lane* lane);

}  // namespace

LanePool& LanePool::instance() {
  // A child of fork() has none of its parent's lane threads: it starts a
  // pool of its own (the parent's is left as it was copied).
  static std::atomic<LanePool*> pool{new LanePool()};
  LanePool* current = pool.load();
  while (current->pid_ != getpid()) {
    auto* fresh = new LanePool();
    if (pool.compare_exchange_strong(current, fresh)) return *fresh;
    delete fresh;
  }
  return *current;
}

Lane* LanePool::take(const std::string& origin) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto match = std::find_if(idle_.rbegin(), idle_.rend(),
                              [&](Lane* l) { return l->origin == origin; });
    if (match == idle_.rend() && !idle_.empty()) match = idle_.rbegin();
    if (match != idle_.rend()) {
      Lane* lane = *match;
      idle_.erase(std::next(match).base());
      lane->origin = origin;
      return lane;
    }
  }
  auto lane = std::make_unique<Lane>();
  lane->multi = curl_multi_init();
  if (!lane->multi) return nullptr;
  curl_multi_setopt(lane->multi, CURLMOPT_MAXCONNECTS, kConnectionsPerLane);
  lane->origin = origin;
  try {
    std::thread(runLane, lane.get()).detach();
  } catch (const std::system_error&) {
    curl_multi_cleanup(lane->multi);
    return nullptr;
  }
  return lane.release();  // the lane's thread deletes it when it retires
}

void LanePool::giveBack(Lane* lane) {
  std::lock_guard<std::mutex> lock(mutex_);
  idle_.push_back(lane);
}

bool LanePool::retire(Lane* lane) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(idle_.begin(), idle_.end(), lane);
  if (it == idle_.end()) return false;  // taken meanwhile: its job comes
  idle_.erase(it);
  return true;
}

struct HttpStream::Impl {
  mutable std::mutex mutex;
  std::condition_variable cv;
  std::mutex closeMutex;  // serialises open() and close()

  // Used by the lane while the exchange is attached to it.
  CURL* easy = nullptr;
  char curlMessage[CURL_ERROR_SIZE] = {};
  // The opening thread put the handle into the lane's multi handle and made
  // its first step (the request sent on a kept connection, or the connect).
  bool added = false;
  curl_slist* headerList = nullptr;
  std::string body;
  std::string url;

  // Shared, under `mutex`.
  Lane* lane = nullptr;  // set while the exchange runs on a lane
  bool started = false;
  bool done = false;
  // Also read without the lock by the sink's path, which must not wait
  // for readers while it writes.
  std::atomic<bool> closing{false};
  bool closed = false;
  bool paused = false;
  bool unpauseWanted = false;
  bool bodyStarted = false;
  size_t bufferLimit = 0;
  size_t maxBodyBytes = 0;
  size_t bodyKept = 0;  // body bytes put in the target or the buffer
  AnswerBuffer buffer;
  size_t readPos = 0;
  // The reader's target (Request::readTarget): bytes [0, targetFilled) arrived,
  // [0, targetRead) were read.
  char* target = nullptr;
  size_t targetCapacity = 0;
  size_t targetFilled = 0;
  size_t targetRead = 0;
  // The request's sink (Request::sink): bytes [0, sinkFilled) went to it,
  // [0, sinkRead) were counted by reads. `draining`: a reader woke for sunk
  // bytes and reads on without waiting until none are left.
  std::function<bool(const char*, size_t)> sink;
  std::function<bool(const ResponseHeader&)> sinkAccepts;
  size_t sinkCapacity = 0;
  size_t sinkWakeBytes = 0;
  size_t sinkFilled = 0;
  size_t sinkRead = 0;
  bool sinkJudged = false;
  // Written only by the transfer, which also reads it without the lock.
  bool sinkTaken = false;
  bool draining = false;
  // The transfer's own: sunk bytes not yet counted in sinkFilled, which it
  // publishes in runs of kSinkPublishBytes (and at the end) to take the lock
  // less often.
  size_t sinkUnpublished = 0;
  ResponseHeader current;  // the header block being received
  bool currentComplete = false;
  StreamError err;
  std::string effective;

  size_t buffered() const { return buffer.size() - readPos; }
  size_t sinkUnread() const { return sinkFilled - sinkRead; }
  size_t unread() const { return targetFilled - targetRead + sinkUnread() + buffered(); }
  // What wakes a waiting reader.
  bool eventReady() const {
    if (closed || !started || done || buffered() > 0 || targetFilled > targetRead) return true;
    if (sinkUnread() == 0) return false;
    return draining || sinkUnread() >= std::min(std::max<size_t>(sinkWakeBytes, 1),
                                                sinkCapacity - sinkRead);
  }

  // libcurl's callbacks: an exception (a sink's, or out of memory) ends the
  // transfer with a write error instead of crossing into libcurl.
  static size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t taken = 0;
    if (lumora::runGuarded("http header", [&] { taken = self->takeHeader(data, size, n); }))
      return taken;
    self->failInCallback();
    return 0;
  }

  static size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t taken = 0;
    if (lumora::runGuarded("http body", [&] { taken = self->takeBody(data, size, n); }))
      return taken;
    self->failInCallback();
    return 0;
  }

  void failInCallback() {
    std::lock_guard<std::mutex> lock(mutex);
    if (err.domain == kStreamErrorDomainNone) err = {kStreamErrorDomainPOSIX, EIO};
    cv.notify_all();
  }

  size_t takeHeader(char* data, size_t size, size_t n) {
    Impl* self = this;
    const size_t len = size * n;
    std::lock_guard<std::mutex> lock(self->mutex);
    if (len >= 5 && strncmp(data, "HTTP/", 5) == 0) {
      self->current = ResponseHeader{};
      self->currentComplete = false;
      std::string line = trimmed(data, len);
      size_t sp = line.find(' ');
      if (sp != std::string::npos) self->current.status = std::atol(line.c_str() + sp + 1);
    } else if (len <= 2 && (len == 0 || data[0] == '\r' || data[0] == '\n')) {
      self->currentComplete = true;
    } else if (data[0] == ' ' || data[0] == '\t') {
      if (!self->current.fields.empty())
        self->current.fields.back().second += " " + trimmed(data, len);
    } else {
      const char* colon = static_cast<const char*>(memchr(data, ':', len));
      if (colon) {
        std::string name(data, static_cast<size_t>(colon - data));
        std::string value = trimmed(colon + 1, len - static_cast<size_t>(colon - data) - 1);
        self->current.fields.emplace_back(trimmed(name.data(), name.size()), value);
      }
    }
    return len;
  }

  size_t takeBody(char* data, size_t size, size_t n) {
    Impl* self = this;
    const size_t len = size * n;
    size_t taken = 0;
    const size_t sunk = self->sinkFilled + self->sinkUnpublished;  // only this thread adds to it
    if (self->sinkTaken && sunk < self->sinkCapacity) {
      // The sink may block (a disk write); readers and close() go on meanwhile.
      if (self->closing) return 0;  // aborts the transfer
      taken = std::min(len, self->sinkCapacity - sunk);
      if (!self->sink(data, taken)) {
        std::lock_guard<std::mutex> lock(self->mutex);
        self->err = {kStreamErrorDomainPOSIX, 5};
        return 0;
      }
      self->sinkUnpublished += taken;
      // Short of the capacity, the sink took the whole piece.
      if (self->sinkUnpublished < kSinkPublishBytes && sunk + taken < self->sinkCapacity)
        return len;
      std::lock_guard<std::mutex> lock(self->mutex);
      if (self->closing) return 0;
      self->publishSunk();
      return taken == len ? len : self->keep(data, len, taken);
    }
    std::unique_lock<std::mutex> lock(self->mutex);
    if (self->closing) return 0;  // aborts the transfer
    if (self->sinkCapacity > 0 && !self->sinkJudged) {
      self->sinkJudged = true;
      self->sinkTaken = !self->sinkAccepts || self->sinkAccepts(self->current);
      if (self->sinkTaken) {
        lock.unlock();
        return takeBody(data, size, n);
      }
    }
    return self->keep(data, len, 0);
  }

  // Under `mutex`.
  void publishSunk() {
    sinkFilled += sinkUnpublished;
    sinkUnpublished = 0;
    bodyStarted = true;
    if (eventReady()) cv.notify_all();
  }

  // Under `mutex`: the piece's bytes from `taken` on, into the reader's
  // target or the buffer.
  size_t keep(char* data, size_t len, size_t taken) {
    Impl* self = this;
    if (self->maxBodyBytes && self->bodyKept + (len - taken) > self->maxBodyBytes) {
      self->err = {kStreamErrorDomainPOSIX, EFBIG};
      self->cv.notify_all();
      return 0;  // aborts the transfer
    }
    if (self->maxBodyBytes && !self->bodyStarted) {
      curl_off_t announced = -1;
      curl_easy_getinfo(self->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > 0 && static_cast<uint64_t>(announced) > self->maxBodyBytes) {
        self->err = {kStreamErrorDomainPOSIX, EFBIG};
        self->cv.notify_all();
        return 0;
      }
    }
    if (self->target && self->buffered() == 0 && self->targetFilled < self->targetCapacity) {
      const size_t n = std::min(len - taken, self->targetCapacity - self->targetFilled);
      memcpy(self->target + self->targetFilled, data + taken, n);
      self->targetFilled += n;
      self->bodyKept += n;
      taken += n;
      self->bodyStarted = true;
      self->cv.notify_all();
      if (taken == len) return len;
    }
    if (self->bufferLimit && self->buffered() >= self->bufferLimit) {
      self->paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl hands the same bytes again after the pause
    }
    if (self->readPos > 0 && self->readPos >= self->buffer.size() / 2) {
      self->buffer.consume(self->readPos);
      self->readPos = 0;
    }
    if (!self->bodyStarted && !self->target) {
      // Room for what the answer announces, up to the limit and one more
      // piece from curl, so the buffer never grows to twice what it holds.
      curl_off_t announced = -1;
      curl_easy_getinfo(self->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      size_t room = announced > 0 ? static_cast<size_t>(announced) : 0;
      if (self->bufferLimit) room = std::min(room, self->bufferLimit + kReceiveBuffer);
      if (self->maxBodyBytes) room = std::min(room, self->maxBodyBytes);
      if (room > 0) self->buffer.reserve(room);
    }
    if (!self->buffer.append(data + taken, len - taken)) return 0;  // out of memory: aborts the transfer
    self->bodyKept += len - taken;
    self->bodyStarted = true;
    self->cv.notify_all();
    return len;
  }

  // On the lane's thread: the whole transfer, then the lane lets go of it.
  void run(Lane* on) {
    CURLM* multi = on->multi;
    if (!added && curl_multi_add_handle(multi, easy) != CURLM_OK) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        err = {kStreamErrorDomainPOSIX, 12};
        done = true;
      }
      release(on);
      return;
    }
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
      bool unpause = false;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (closing) break;
        if (unpauseWanted) {
          unpauseWanted = false;
          paused = false;
          unpause = true;
        }
      }
      if (unpause) curl_easy_pause(easy, CURLPAUSE_CONT);
      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &queued)) {
        if (m->msg == CURLMSG_DONE) {
          result = m->data.result;
          finished = true;
        }
      }
      if (!finished) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    finish(finished, result);
    // A transfer that ended leaves its connection in the lane's cache; one
    // stopped halfway closes it.
    curl_multi_remove_handle(multi, easy);
    release(on);
  }

  // The lane is idle again before close() can return, so the owner's next
  // exchange finds it and its connection.
  void release(Lane* on);

  void finish(bool finished, CURLcode result) {
    long osErrno = 0, verify = 0, connectCode = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &verify);
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    char* eff = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff);
    std::lock_guard<std::mutex> lock(mutex);
    if (eff) effective = eff;
    sinkFilled += sinkUnpublished;
    sinkUnpublished = 0;
    done = true;
    if (finished && result != CURLE_OK && err.domain == kStreamErrorDomainNone) {
      if (connectCode == 407 && current.status == 407) {
        // The proxy's refusal of a tunnel is its answer, as for plain HTTP.
        currentComplete = true;
      } else {
        err = streamErrorFromCurl(result, osErrno, result == CURLE_PEER_FAILED_VERIFICATION ? verify : 0,
                                  connectCode, curlMessage);
      }
    }
    // No wake-up yet: release() follows at once and wakes the reader, who
    // then finds the lane let go and its close() does not wait a second time.
  }
};

namespace {

void runLane(Lane* lane) {
  for (;;) {
    HttpStream::Impl* job = nullptr;
    {
      std::unique_lock<std::mutex> lock(lane->mutex);
      if (!lane->cv.wait_for(lock, kLaneIdleLife, [&] { return lane->job != nullptr; })) {
        lock.unlock();
        if (LanePool::instance().retire(lane)) break;
        continue;
      }
      job = lane->job;
    }
    job->run(lane);  // `job` may be gone once this returns; the lane may have its next
  }
  curl_multi_cleanup(lane->multi);
  delete lane;
}

}  // namespace

void HttpStream::Impl::release(Lane* on) {
  {
    std::lock_guard<std::mutex> lock(on->mutex);
    on->job = nullptr;
  }
  LanePool::instance().giveBack(on);
  std::lock_guard<std::mutex> lock(mutex);
  lane = nullptr;
  cv.notify_all();
}

HttpStream::HttpStream() : impl_(std::make_unique<Impl>()) {}

HttpStream::~HttpStream() {
  close();
}

bool HttpStream::open(const Request& r) {
  globalInit();
  Impl& s = *impl_;
  // A cancel's close() from another thread waits until the transfer has
  // started (so it finds the worker to join), and a stream closed before it
  // opened stays closed.
  std::lock_guard<std::mutex> opening(s.closeMutex);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.closed) {
      s.err = {kStreamErrorDomainPOSIX, 89};  // cancelled
      return false;
    }
    if (s.started) {
      s.err = {kStreamErrorDomainPOSIX, 37};  // already in progress
      return false;
    }
  }
  auto parts = splitURL(r.url);
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty()) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.err = {kStreamErrorDomainHTTP, kHTTPErrorBadURL};
    return false;
  }
  s.easy = curl_easy_init();
  if (!s.easy) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.err = {kStreamErrorDomainPOSIX, 12};
    return false;
  }
  CURL* e = s.easy;
  s.url = r.url;
  s.bufferLimit = r.bufferLimit;
  s.maxBodyBytes = r.maxBodyBytes;
  s.target = r.readTargetCapacity ? r.readTarget : nullptr;
  s.targetCapacity = s.target ? r.readTargetCapacity : 0;
  s.sinkCapacity = r.sink ? r.sinkCapacity : 0;
  s.sink = s.sinkCapacity ? r.sink : nullptr;
  s.sinkAccepts = s.sinkCapacity ? r.sinkAccepts : nullptr;
  s.sinkWakeBytes = r.sinkWakeBytes;
  curl_easy_setopt(e, CURLOPT_URL, s.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.curlMessage);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  // Larger reads than curl's 16 KiB: fewer callbacks and wake-ups per megabyte.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, r.connectTimeoutSeconds);
  if (r.timeoutSeconds > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT, r.timeoutSeconds);
  if (r.followRedirects) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    // Never from https down to http.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                     parts->scheme == "https" ? "https" : "http,https");
  }
  const std::string ca = trustedCABundle();
  if (!ca.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, ca.c_str());
  }
  curl_easy_setopt(e, CURLOPT_PROXY, r.proxy.c_str());  // empty: direct, whatever the environment says
  if (r.proxyCredentials.scheme != AuthScheme::None) {
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, curlAuth(r.proxyCredentials.scheme));
    curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, accountName(r.proxyCredentials).c_str());
    curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, r.proxyCredentials.password.c_str());
  }
  if (r.serverCredentials.scheme != AuthScheme::None) {
    curl_easy_setopt(e, CURLOPT_HTTPAUTH, curlAuth(r.serverCredentials.scheme));
    curl_easy_setopt(e, CURLOPT_USERNAME, accountName(r.serverCredentials).c_str());
    curl_easy_setopt(e, CURLOPT_PASSWORD, r.serverCredentials.password.c_str());
  }
  if (r.cookies) {
    curl_easy_setopt(e, CURLOPT_SHARE, r.cookies->shareHandle());
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, "");
  } else {
    curl_easy_setopt(e, CURLOPT_SHARE, globalShare().share);
  }

  if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (r.method == "GET" && r.body.empty()) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    if (r.method == "POST" || !r.body.empty()) {
      s.body = r.body;
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, s.body.data());
    }
  }
  for (const auto& [name, value] : r.headers) {
    // "Name;" sends a header without a value; "Name:" would remove one.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    s.headerList = curl_slist_append(s.headerList, line.c_str());
  }
  s.headerList = curl_slist_append(s.headerList, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.headerList);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
  Lane* lane = LanePool::instance().take(originOf(*parts, r.proxy));
  if (!lane) {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.err = {kStreamErrorDomainPOSIX, 11};  // no thread for the transfer
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.started = true;
    s.lane = lane;
  }
  // The lane waits for its next job and leaves its multi handle alone until
  // it has one, so this thread may make the first step: the request leaves
  // now instead of after the lane's wake-up, which on a loaded machine is the
  // larger part of the pause between one answer and the next request. The
  // caller's lock on `mutex` is not held, as the callbacks may run here.
  if (curl_multi_add_handle(lane->multi, e) == CURLM_OK) {
    s.added = true;
    int running = 0;
    curl_multi_perform(lane->multi, &running);
  }
  {
    std::lock_guard<std::mutex> lock(lane->mutex);
    lane->job = &s;
  }
  lane->cv.notify_one();
  return true;
}

HttpStream::Status HttpStream::status() const {
  const Impl& s = *impl_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.closed) return kClosed;
  if (!s.started) return kNotOpen;
  if (s.err.domain != kStreamErrorDomainNone) return kError;
  if (s.done && s.unread() == 0) return kAtEnd;
  return kOpen;
}

StreamError HttpStream::error() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->err;
}

bool HttpStream::waitForEvent(int timeoutMs) {
  Impl& s = *impl_;
  std::unique_lock<std::mutex> lock(s.mutex);
  bool ready = s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                             [&] { return s.eventReady(); });
  // Sunk bytes short of a wake-up's worth are there for the reader all the same.
  if (!ready) ready = s.unread() > 0;
  if (ready && s.sinkUnread() > 0) s.draining = true;
  return ready && !s.closed && s.started;
}

bool HttpStream::waitUntilDone(int timeoutMs) {
  Impl& s = *impl_;
  std::unique_lock<std::mutex> lock(s.mutex);
  return s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                       [&] { return s.done || s.closed || !s.started; }) &&
         s.done;
}

bool HttpStream::hasBytesAvailable() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->unread() > 0;
}

long HttpStream::read(char* buffer, size_t max) {
  Impl& s = *impl_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.closed || !s.started) return -1;
  if (s.targetRead < s.targetFilled) {
    // Bytes the transfer put in the reader's target come first.
    const size_t n = std::min(max, s.targetFilled - s.targetRead);
    char* at = s.target + s.targetRead;
    if (buffer != at) memmove(buffer, at, n);
    s.targetRead += n;
    return static_cast<long>(n);
  }
  if (s.sinkRead < s.sinkFilled) {
    // The sink has them already: a read only counts them.
    const size_t n = std::min(max, s.sinkFilled - s.sinkRead);
    s.sinkRead += n;
    if (s.sinkRead == s.sinkFilled) s.draining = false;
    return static_cast<long>(n);
  }
  size_t n = std::min(max, s.buffered());
  if (n == 0) return s.err.domain != kStreamErrorDomainNone ? -1 : 0;
  if (!buffer) return -1;  // a reader of sunk bytes has no room for others
  memcpy(buffer, s.buffer.data() + s.readPos, n);
  s.readPos += n;
  if (s.readPos == s.buffer.size()) {
    s.buffer.clear();
    s.readPos = 0;
  }
  if (s.paused && !s.unpauseWanted && s.buffered() <= s.bufferLimit / 2 && s.lane) {
    s.unpauseWanted = true;
    curl_multi_wakeup(s.lane->multi);
  }
  return static_cast<long>(n);
}

std::optional<ResponseHeader> HttpStream::responseHeader() const {
  const Impl& s = *impl_;
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.currentComplete || s.current.status == 0) return std::nullopt;
  if (!s.bodyStarted && !s.done) return std::nullopt;
  return s.current;
}

bool HttpStream::sinkTookTheAnswer() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->sinkTaken;
}

std::string HttpStream::effectiveURL() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->effective.empty() ? impl_->url : impl_->effective;
}

void HttpStream::close() {
  Impl& s = *impl_;
  std::lock_guard<std::mutex> closeLock(s.closeMutex);
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.closed) return;
    s.closing = true;
    s.closed = true;
    s.cv.notify_all();
    // The lane lets go of the exchange under `mutex`, so it still runs it here.
    if (s.lane) curl_multi_wakeup(s.lane->multi);
    s.cv.wait(lock, [&] { return s.lane == nullptr; });
  }
  if (s.easy) curl_easy_cleanup(s.easy);
  if (s.headerList) curl_slist_free_all(s.headerList);
  s.easy = nullptr;
  s.headerList = nullptr;
  std::lock_guard<std::mutex> lock(s.mutex);
  s.buffer.release();
  s.readPos = 0;
  s.target = nullptr;
  s.targetCapacity = s.targetFilled = s.targetRead = 0;
  s.sink = nullptr;
  s.sinkAccepts = nullptr;
}

}  // namespace lumora::platform::http
