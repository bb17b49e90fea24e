/*
 * Performs the SDK's requests over real HTTP streams. A send call queues a job, a worker takes it,
 * and run() pulls the request out of the SDK, exchanges it with the server and reports the
 * outcome. The map and the job share each exchange, so a cancel or the destructor can flag and
 * close a stream that a worker is using. One mutex guards the map, queue, idle count and thread
 * list; run() does not hold it while it talks to the network or the SDK.
 */
#include "testing/meridot/StreamHost.h"

#include <string>
#include <utility>

#include "platform/http/HttpStream.h"

namespace lumora::testing {

namespace {
// Send calls compare their session handle with this before touching the host, so a handle to any
// other host is refused.
std::atomic<StreamHost*> g_current{nullptr};
}

StreamHost::StreamHost() = default;

StreamHost::~StreamHost() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, exchange] : exchanges_) {
      exchange->cancelled = true;
      exchange->stream->close();
    }
    // Workers still take the queued jobs, so every request gets its completion.
    stopping_ = true;
    // Taken out under the lock but joined after it is released, because workers need the mutex to
    // finish their jobs.
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& t : threads) t.join();
  // Clears the global only if it still names this host; one installed later stays in place. The
  // exchange needs a variable it can overwrite, hence the copy of this.
  StreamHost* self = this;
  g_current.compare_exchange_strong(self, nullptr);
}

void StreamHost::install() {
  g_current = this;
  meridot_http_setNewSessionCallback(&StreamHost::newSession);
  meridot_http_setDeleteSessionCallback(&StreamHost::deleteSession);
  meridot_http_setSendRequestCallback(&StreamHost::sendRequest);
  meridot_http_setCancelRequestCallback(&StreamHost::cancelRequest);
}

size_t StreamHost::threadsStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

void* StreamHost::newSession() { return g_current.load(); }

void StreamHost::deleteSession(void*) {}

int StreamHost::sendRequest(void* session, meridot_http_verb verb, const char* url,
                            unsigned long, void* context, unsigned long* requestId) {
  auto* host = static_cast<StreamHost*>(session);
  if (!host || host != g_current.load() || !url) return meridot_http_error_invalid_input;
  auto exchange = std::make_shared<Exchange>();
  exchange->stream = std::make_shared<platform::http::HttpStream>();
  // Held until the id has been written, so no worker can take the job and complete it before the
  // caller knows its id.
  std::unique_lock<std::mutex> lock(host->mutex_);
  // Requests sent from a completion during destruction are turned away here, so no thread is added
  // after the destructor has taken the list.
  if (host->stopping_) return meridot_http_error_cancelled;
  const uint64_t id = host->nextId_++;
  host->exchanges_[id] = exchange;
  host->jobs_.push_back({id, exchange, context, static_cast<int>(verb), std::string(url)});
  *requestId = id;
  // Idle workers that were woken but have not taken their job yet still
  // count as idle, so a job without a worker of its own gets a new thread.
  if (host->jobs_.size() > host->idle_) {
    // With one idle worker, a first job compares 1 with 1 and wakes it; a second job queued before
    // that one is taken compares 2 with 1 and starts a thread.
    host->threads_.emplace_back(&StreamHost::work, host);
  } else {
    lock.unlock();
    host->wake_.notify_one();
  }
  return 0;
}

void StreamHost::work() {
  // 576 KiB: made once per worker, not per request.
  std::vector<meridot_http_request_header> headers(kMaxHeaders);
  std::unique_lock<std::mutex> lock(mutex_);
  ++idle_;
  for (;;) {
    // The condition is tested before sleeping, so a new worker takes the job it was started for
    // even though nobody notifies it.
    wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping, nothing left to report
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    run(job.id, std::move(job.exchange), job.context, job.verb, std::move(job.url), headers);
    lock.lock();  // run() counted this worker idle again
  }
}

int StreamHost::cancelRequest(void* session, unsigned long requestId) {
  auto* host = static_cast<StreamHost*>(session);
  std::lock_guard<std::mutex> lock(host->mutex_);
  auto it = host->exchanges_.find(requestId);
  // run() removes the exchange before it reports the completion, so cancelling a finished request
  // lands here.
  if (it == host->exchanges_.end()) return meridot_http_error_invalid_input;
  // Set before the stream is closed, so a worker that notices the closed stream already finds the
  // flag and reports a cancel, not a stream error.
  it->second->cancelled = true;
  it->second->stream->close();
  return 0;
}

void StreamHost::run(uint64_t id, std::shared_ptr<Exchange> exchange, void* context, int verb,
                     std::string url, std::vector<meridot_http_request_header>& entries) {
  platform::http::Request request;
  request.method = verb == meridot_http_verb_post ? "POST" : "GET";
  request.url = std::move(url);
  request.timeoutSeconds = 60;
  unsigned count = 0;
  meridot_http_onRequestHeaders(this, entries.data(), kMaxHeaders, &count, context);
  for (unsigned i = 0; i < count; ++i) request.headers.emplace_back(entries[i].name, entries[i].value);
  unsigned long long length = 0;
  meridot_http_onRequestBodyLength(this, &length, context);
  std::string body(length, '\0');
  for (unsigned long long at = 0; at < length;) {
    unsigned long long written = 0;
    meridot_http_onRequestBody(this, at, &body[at], &written, length - at, context);
    if (written == 0) break;
    at += written;
  }
  request.body = std::move(body);

  platform::http::HttpStream& stream = *exchange->stream;
  std::string received;
  bool ok = stream.open(request);
  // A job cancelled while still queued also gets this far; the flag keeps it from reading and
  // selects the cancelled result below.
  while (ok && !exchange->cancelled) {
    char buffer[16384];
    long n = stream.read(buffer, sizeof buffer);
    if (n > 0) {
      received.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // No bytes does not yet mean the end: the status tells a finished body from a failure, and
    // otherwise the worker waits and goes round again, which also rechecks the flag.
    auto status = stream.status();
    if (status == platform::http::HttpStream::kAtEnd) break;
    if (status == platform::http::HttpStream::kError || status == platform::http::HttpStream::kClosed ||
        n < 0) {
      ok = false;
      break;
    }
    stream.waitForEvent(100);
  }

  int result = 0;
  std::string message;
  // Tested first because a cancel closes the stream and would otherwise look like a failure. A
  // response that had already arrived is dropped as well, and the SDK gets only the completion.
  if (exchange->cancelled) {
    result = meridot_http_error_cancelled;
  } else if (!ok) {
    const auto error = stream.error();
    result = meridot_http_error_unknown;
    message = "stream error " + std::to_string(error.domain) + ":" + std::to_string(error.code);
  } else if (auto header = stream.responseHeader()) {
    const std::string line = "HTTP/1.1 " + std::to_string(header->status);
    meridot_http_onResponseStatus(this, line.c_str(), static_cast<int>(header->status), "",
                                  context);
    std::vector<meridot_http_response_header> fields;
    for (const auto& [name, value] : header->fields) fields.push_back({name.c_str(), value.c_str()});
    meridot_http_onResponseHeaders(this, fields.data(), static_cast<unsigned>(fields.size()),
                                   context);
    // The body is handed over in pieces with their offsets: 40000 bytes go out at 0, 16384 and
    // 32768, the last with 7232 bytes. An empty body makes no call.
    for (size_t at = 0; at < received.size(); at += 16384) {
      const std::string chunk = received.substr(at, 16384);
      meridot_http_onResponseBody(this, at, chunk.data(), chunk.size(), context);
    }
  } else {
    result = meridot_http_error_unknown;
    message = "no response header";
  }
  stream.close();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    exchanges_.erase(id);
    // Idle before the owner hears of the end: its next request, sent from
    // the completion, goes to this worker instead of a new one.
    ++idle_;
  }
  // Called after the mutex is released, because a request sent from inside the completion locks it
  // again in sendRequest().
  meridot_http_onCompletion(this, static_cast<meridot_http_error>(result), message.c_str(),
                            context);
}

}  // namespace lumora::testing
