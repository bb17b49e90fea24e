/*
 * Plays a scripted HTTP side to the analytics SDK. A send call checks its session handle against
 * the registry of live hosts, copies the current answer, pulls the request out of the SDK, records
 * it, and then plays the answer inside the call, on a new thread, or not at all. Tests wait on the
 * recorded requests and cancels, and in manual mode drive respond() and complete() themselves. The
 * SDK's entries are called with no lock held, because the SDK may call straight back into the
 * host.
 */
#include "testing/meridot/FakeHost.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

namespace lumora::testing {

namespace {

// Lets the static callbacks tell whether a session handle still belongs to a living host. Where
// both locks are held, this mutex is taken before the host's own.
struct Hosts {
  std::mutex mutex;
  std::set<FakeHost*> live;
  FakeHost* current = nullptr;
};
Hosts& hosts() {
  static Hosts* all = new Hosts;  // the SDK may call in until the process ends
  return *all;
}


}  // namespace

FakeHost::Chunks FakeHost::inOrder(const std::string& body, size_t size) {
  Chunks chunks;
  // Size 0 means the whole body; the minimum of 1 keeps the step from being zero for an empty
  // body, which yields no chunks. Ten bytes with size 4 give offsets 0, 4 and 8 with 4, 4 and 2
  // bytes.
  if (size == 0) size = std::max<size_t>(body.size(), 1);
  for (size_t at = 0; at < body.size(); at += size) chunks.emplace_back(at, body.substr(at, size));
  return chunks;
}

FakeHost::FakeHost(Mode mode) : mode_(mode) {
  Hosts& all = hosts();
  std::lock_guard<std::mutex> lock(all.mutex);
  all.live.insert(this);
}

FakeHost::~FakeHost() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);
  }
  // Joined without the lock, because the threads take it in context() and claimEnd() before they
  // can finish.
  for (auto& t : threads) t.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(threads_);  // threads a cancel started meanwhile
  }
  for (auto& t : threads) t.join();
  Hosts& all = hosts();
  std::lock_guard<std::mutex> lock(all.mutex);
  // The host leaves the registry only after the joins, so callbacks the SDK makes from a last
  // completion still find it.
  all.live.erase(this);
  if (all.current == this) all.current = nullptr;
}

void FakeHost::install() {
  {
    Hosts& all = hosts();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.current = this;
  }
  meridot_http_setNewSessionCallback(&FakeHost::newSession);
  meridot_http_setDeleteSessionCallback(&FakeHost::deleteSession);
  meridot_http_setSendRequestCallback(&FakeHost::sendRequest);
  meridot_http_setCancelRequestCallback(&FakeHost::cancelRequest);
}

void FakeHost::uninstall() {
  meridot_http_setNewSessionCallback(nullptr);
  meridot_http_setDeleteSessionCallback(nullptr);
  meridot_http_setSendRequestCallback(nullptr);
  meridot_http_setCancelRequestCallback(nullptr);
}

void FakeHost::setAnswer(const Answer& answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_ = answer;
}

std::vector<FakeHost::Seen> FakeHost::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

std::vector<uint64_t> FakeHost::cancels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return cancels_;
}

int FakeHost::sessionsCreated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return created_;
}

int FakeHost::sessionsDeleted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deleted_;
}

bool FakeHost::waitForRequests(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts everything recorded since construction, refused requests included, so a test waiting
  // for a second request passes 2. Returns at once when the count is already reached, and false
  // when the time runs out first.
  return changed_.wait_for(lock, timeout, [&] { return seen_.size() >= n; });
}

bool FakeHost::waitForCancels(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return cancels_.size() >= n; });
}

void* FakeHost::context(uint64_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = held_.find(id);
  // Ended requests keep their entry, so their context can still be read; null means the id was
  // never accepted.
  return it == held_.end() ? nullptr : it->second.context;
}

std::vector<uint64_t> FakeHost::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint64_t> ids;
  for (const auto& [id, held] : held_)
    if (!held.ended) ids.push_back(id);
  return ids;
}

// Test and set happen under one lock, so when an ordinary completion races with a cancel, one of
// them gets true and the other reports nothing.
bool FakeHost::claimEnd(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = held_.find(id);
  if (it == held_.end() || it->second.ended) return false;
  it->second.ended = true;
  return true;
}

void FakeHost::respond(uint64_t id, const Answer& answer) {
  void* ctx = context(id);
  meridot_http_onResponseStatus(this, answer.statusLine.c_str(), answer.status,
                                answer.reason.c_str(), ctx);
  std::vector<meridot_http_response_header> entries;
  // The entries only point into the answer's strings, so the answer must stay unchanged until the
  // header call returns.
  for (const auto& [name, value] : answer.headers) entries.push_back({name.c_str(), value.c_str()});
  meridot_http_onResponseHeaders(this, entries.data(), static_cast<unsigned>(entries.size()), ctx);
  for (const auto& [offset, bytes] : answer.chunks)
    meridot_http_onResponseBody(this, offset, bytes.data(), bytes.size(), ctx);
}

void FakeHost::complete(uint64_t id, int result, const std::string& message) {
  void* ctx = context(id);
  if (!claimEnd(id)) return;
  meridot_http_onCompletion(this, static_cast<meridot_http_error>(result), message.c_str(), ctx);
}

FakeHost::Seen FakeHost::readRequest(void* ctx, const Answer& answer) {
  Seen seen;
  std::vector<meridot_http_request_header> entries(answer.headerCapacity);
  // Starts non-zero, so an entry that never writes the count shows up as 12345 in headerCount.
  unsigned count = 12345;
  meridot_http_onRequestHeaders(this, entries.data(), answer.headerCapacity, &count, ctx);
  seen.headerCount = count;
  // Bounded by the capacity as well: a reported count of 80 with room for 64 copies 64 headers,
  // while headerCount keeps the 80.
  for (unsigned i = 0; i < count && i < entries.size(); ++i)
    seen.headers.emplace_back(entries[i].name, entries[i].value);
  unsigned long long length = 0;
  meridot_http_onRequestBodyLength(this, &length, ctx);
  seen.bodyLength = length;
  char buffer[4096];
  for (unsigned long long at = 0; at < length;) {
    unsigned long long written = 0;
    meridot_http_onRequestBody(this, at, buffer, &written, sizeof buffer, ctx);
    // An entry that delivers nothing ends the loop early; bodyLength keeps the announced length,
    // so a test can see that the body fell short.
    if (written == 0) break;
    seen.body.append(buffer, written);
    at += written;
  }
  return seen;
}

void FakeHost::perform(uint64_t id, Answer answer) {
  if (!answer.completes) {
    // Without a completion the request stays in pending() until the test calls complete() or a
    // cancel ends it.
    respond(id, answer);
    return;
  }
  respond(id, answer);
  complete(id, answer.result, answer.message);
}

void* FakeHost::newSession() {
  Hosts& all = hosts();
  std::lock_guard<std::mutex> lock(all.mutex);
  if (all.current) {
    std::lock_guard<std::mutex> own(all.current->mutex_);
    ++all.current->created_;
  }
  return all.current;
}

void FakeHost::deleteSession(void* session) {
  Hosts& all = hosts();
  std::lock_guard<std::mutex> lock(all.mutex);
  // The handle is only compared as an address here, so one from a destroyed host is ignored
  // without being dereferenced.
  auto it = all.live.find(static_cast<FakeHost*>(session));
  if (it == all.live.end()) return;
  std::lock_guard<std::mutex> own((*it)->mutex_);
  ++(*it)->deleted_;
}

int FakeHost::sendRequest(void* session, meridot_http_verb verb, const char* url,
                          unsigned long constant, void* ctx, unsigned long* requestId) {
  FakeHost* host = static_cast<FakeHost*>(session);
  {
    Hosts& all = hosts();
    std::lock_guard<std::mutex> lock(all.mutex);
    if (!all.live.count(host)) return meridot_http_error_invalid_input;
  }
  Answer answer;
  uint64_t id;
  {
    std::lock_guard<std::mutex> lock(host->mutex_);
    // A copy, so a later setAnswer() does not change this exchange. A refused request uses up an
    // id too: if the first is refused, the next one gets 2.
    answer = host->answer_;
    id = host->nextId_++;
  }
  Seen seen;
  if (answer.sendResult == 0 && answer.readRequest) seen = host->readRequest(ctx, answer);
  seen.verb = verb;
  seen.url = url ? url : "";
  seen.constant = constant;
  seen.context = ctx;
  seen.id = answer.zeroRequestId ? 0 : id;
  {
    std::lock_guard<std::mutex> lock(host->mutex_);
    host->seen_.push_back(seen);
    // Held before the answer is played, because respond() looks the context up here and complete()
    // can only end a held request. It is filed under the real id even when the SDK is given none,
    // so pending() still lists it.
    if (answer.sendResult == 0) host->held_[id] = Held{ctx, false};
  }
  host->changed_.notify_all();
  if (answer.sendResult != 0) return answer.sendResult;
  // Written before the answer starts, since in synchronous mode the completion arrives inside this
  // call.
  if (!answer.zeroRequestId) *requestId = id;
  switch (host->mode_) {
    case Mode::kSynchronous:
      host->perform(id, answer);
      break;
    case Mode::kAsynchronous: {
      std::lock_guard<std::mutex> lock(host->mutex_);
      host->threads_.emplace_back([host, id, answer] { host->perform(id, answer); });
      break;
    }
    case Mode::kManual:
      break;
  }
  return 0;
}

int FakeHost::cancelRequest(void* session, unsigned long requestId) {
  FakeHost* host = static_cast<FakeHost*>(session);
  {
    Hosts& all = hosts();
    std::lock_guard<std::mutex> lock(all.mutex);
    if (!all.live.count(host)) return meridot_http_error_invalid_input;
  }
  Answer answer;
  {
    std::lock_guard<std::mutex> lock(host->mutex_);
    host->cancels_.push_back(requestId);
    answer = host->answer_;
    // The completion runs on its own thread, so the SDK is not re-entered from within its cancel
    // call. For an unknown or already ended id, claimEnd() turns it into nothing.
    if (answer.cancelResult == 0 && answer.endOnCancel)
      host->threads_.emplace_back(
          [host, requestId] { host->complete(requestId, meridot_http_error_cancelled, ""); });
  }
  host->changed_.notify_all();
  return answer.cancelResult;
}

}  // namespace lumora::testing
