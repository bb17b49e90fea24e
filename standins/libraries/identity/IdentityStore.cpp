/*
 * Reads and replaces small private JSON files, loads a scenario that scripts calls, and plays
 * timed notices back on a worker thread. The sign-in functions go through storePath and the
 * private file helpers, so a missing console user arrives as an empty path, which reads as signed
 * out and fails a write. noticesOf turns a scenario list into notices; NoticeBoard::post then
 * keeps each under a new handle and queues it on its CallbackThread, whose handler receives that
 * handle and can give it to find. Board and thread each guard their own data with their own mutex.
 */
#include "standins/libraries/identity/IdentityStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/root/SystemRoot.h"
#include "platform/users/Users.h"
#include "sdk/identity/IdentityServiceClient.h"
#include "utility/JsonReading.h"

namespace lumora::standins::identity {

bool parseJson(const std::string& text, Json::Value& value) { return KIVAUtils::parseJsonText(text, value); }

// With an empty indentation the writer puts the whole value on one line, which the call record
// relies on: one entry, one line.
std::string compactJson(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

bool readPrivateFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The check is made on the open descriptor, so the file examined is the very one that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out.clear();
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  // read ends with 0 at the end of the file and with -1 on an error. After an error `out` may hold
  // a part of the text, so use it only when the result is true.
  return n == 0;
}

std::string storePath(const std::string& name) {
  lumora::platform::users::ConsoleUser user;
  if (!lumora::platform::users::consoleUser(user)) return "";
  const std::string home = lumora::platform::userHome(user.name);
  return home.empty() ? "" : home + "/" + kStoreFolder + "/" + name;
}

bool writePrivateFile(const std::string& path, const std::string& text) {
  if (path.empty()) return false;
  // Folders first, each made private when new.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    // For /a/b/f the loop makes /a and then /a/b, never the last part. EEXIST is the usual case,
    // and a folder already there keeps its mode.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // It stands in the target's own folder, so the rename stays on one volume. A leftover of an
  // earlier run is unlinked first, as O_EXCL would refuse it.
  const std::string temporary = path + ".new";
  ::unlink(temporary.c_str());
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The umask may have narrowed the mode given to open, hence fchmod. A short write counts as a
  // failure, and fsync comes before the rename so that the final name does not appear ahead of its
  // data.
  bool ok = ::fchmod(fd, 0600) == 0 &&
            ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
  lumora::platform::users::ConsoleUser owner;
  if (ok && ::geteuid() == 0 && lumora::platform::users::consoleUser(owner) && owner.known)
    ok = ::fchown(fd, owner.uid, owner.gid) == 0;
  ::close(fd);
  // rename replaces whatever stands at the path, a link included, without following it.
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

Scenario::Scenario() {
  if (const char* file = std::getenv(kIdentityScenarioVariable); file && *file) {
    std::string text;
    if (readPrivateFile(file, text)) parseJson(text, doc_);
  }
  // An unset variable, an unreadable file or a document of another type all end as an empty
  // object, so lookups by member name work on doc_.
  if (!doc_.isObject()) doc_ = Json::Value(Json::objectValue);
}

void Scenario::record(const Json::Value& entry) {
  const std::string file = doc_.get("record", "").asString();
  if (file.empty()) return;
  std::lock_guard<std::mutex> hold(recordMutex_);
  std::ofstream out(file, std::ios::app);
  out << compactJson(entry) << "\n";
}

SignInState readSignInState() {
  SignInState state;
  std::string text;
  Json::Value doc;
  const std::string path = storePath(kSignInStateFile);
  // Any failure on the way gives the default state, signed out with no GUID; callers cannot tell
  // it from a stored sign-out.
  if (path.empty() || !readPrivateFile(path, text) || !parseJson(text, doc) || !doc.isObject())
    return state;
  state.signedIn = doc.get("signedIn", false).asBool();
  state.userGuid = doc.get("userGuid", "").asString();
  return state;
}

bool writeSignInState(const SignInState& state) {
  Json::Value doc;
  doc["signedIn"] = state.signedIn;
  doc["userGuid"] = state.userGuid;
  return writePrivateFile(storePath(kSignInStateFile), compactJson(doc));
}

CallbackThread::CallbackThread() : worker_([this] { run(); }) {}

CallbackThread::~CallbackThread() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Set under the mutex so that run cannot miss it between testing stopping_ and starting to
    // wait.
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void CallbackThread::post(Clock::time_point at, std::function<void()> callback) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A multimap puts an equal key after those already there, which keeps callbacks of the same
    // time in posting order.
    due_.emplace(at, std::move(callback));
  }
  wake_.notify_all();
}

void CallbackThread::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (due_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = due_.begin();
    if (Clock::now() < first->first) {
      // A wake-up proves nothing by itself: an earlier callback may have been posted, or the
      // thread may have to stop. The loop therefore tests everything again.
      wake_.wait_until(lock, first->first);
      continue;
    }
    // Taken out of the queue before the lock is released, so the callback can itself call post
    // without a deadlock and cannot run twice.
    std::function<void()> callback = std::move(first->second);
    due_.erase(first);
    lock.unlock();
    if (callback) callback();
    lock.lock();
  }
}

std::vector<Notice> noticesOf(const Json::Value& scenario, const char* key,
                              const std::vector<Notice>& fallback) {
  // Only a missing member selects the fallback; an empty list is a valid script for no notices.
  if (!scenario.isMember(key)) return fallback;
  std::vector<Notice> out;
  for (const Json::Value& entry : scenario[key]) {
    Notice n;
    n.kind = entry.get("kind", "").asString();
    n.delayMs = entry.get("delayMs", 0).asInt();
    n.status = entry.get("status", 0).asInt();
    // A null or missing document leaves the optional empty, which differs from a document that is
    // an empty text.
    const Json::Value& doc = entry["document"];
    if (doc.isString()) n.document = doc.asString();
    else if (doc.isObject() || doc.isArray()) n.document = compactJson(doc);
    out.push_back(n);
  }
  return out;
}

Json::Value resultEntry(const char* call, const IdentityWorkflowResult& result) {
  Json::Value entry;
  entry["call"] = call;
  entry["id"] = result.id;
  entry["instanceId"] = result.instanceId;
  entry["version"] = result.version;
  entry["type"] = result.type;
  entry["url"] = result.url;
  return entry;
}

void NoticeBoard::post(const std::vector<Notice>& notices,
                       const std::function<Handler(const std::string& kind)>& handlerOf) {
  // Held for the whole list, so a handler that fires early and calls find waits until post is
  // done. handlerOf runs under this lock too and must not call into the board.
  std::lock_guard<std::mutex> hold(mutex_);
  auto at = CallbackThread::Clock::now();
  for (const Notice& n : notices) {
    // Delays add up: 100 and then 50 are due 100 ms and 150 ms from now.
    at += std::chrono::milliseconds(n.delayMs);
    Handler handler = handlerOf(n.kind);
    const uint64_t handle = next_++;
    notices_[handle] = n;
    thread_.post(at, [handler, handle] {
      if (handler) handler(handle);
    });
  }
}

std::optional<Notice> NoticeBoard::find(uint64_t handle) {
  std::lock_guard<std::mutex> hold(mutex_);
  auto found = notices_.find(handle);
  if (found == notices_.end()) return std::nullopt;
  // Returns a copy and keeps the entry, so a handle can be looked up repeatedly.
  return found->second;
}

}  // namespace lumora::standins::identity
