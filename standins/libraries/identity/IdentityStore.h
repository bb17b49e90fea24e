#pragma once
// What the identity client's two faces share: the scenario file, the call
// record, the console user's private store (proxy credentials and the
// signed-in state) and the thread that delivers callbacks in order.

#include <json/json.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sdk/identity/IdentityServiceClient.h"

namespace lumora::standins::identity {

// Private store files in the console user's home under the system root.
inline constexpr const char* kStoreFolder = "Library/Application Support/Zarvo/IdentityClient";
inline constexpr const char* kSignInStateFile = "SignIn.json";

bool parseJson(const std::string& text, Json::Value& value);
std::string compactJson(const Json::Value& value);
// Reads a regular file, never through a link.
bool readPrivateFile(const std::string& path, std::string& out);
// The full path of `name` in the store; empty without a console user.
std::string storePath(const std::string& name);
// Replaces the file with `text`: folders made 0700, the file 0600 and handed
// to the console user when root writes it; links are replaced, not followed.
bool writePrivateFile(const std::string& path, const std::string& text);

// The scenario named by LUMORA_IDENTITY_SCENARIO (an empty object without
// one) and its "record" file of calls.
class Scenario {
 public:
  Scenario();
  const Json::Value& doc() const { return doc_; }
  void record(const Json::Value& entry);

 private:
  Json::Value doc_;
  std::mutex recordMutex_;
};

// A user signed in through an accepted authorisation, kept for later runs.
struct SignInState {
  bool signedIn = false;
  std::string userGuid;
};
SignInState readSignInState();
bool writeSignInState(const SignInState& state);

// Runs callbacks on one thread of its own, each at its time, in time order
// and, for equal times, in the order they were posted.
class CallbackThread {
 public:
  using Clock = std::chrono::steady_clock;
  CallbackThread();
  // A callback under way finishes first; those not yet due are dropped.
  ~CallbackThread();
  CallbackThread(const CallbackThread&) = delete;
  CallbackThread& operator=(const CallbackThread&) = delete;

  void post(Clock::time_point at, std::function<void()> callback);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::multimap<Clock::time_point, std::function<void()>> due_;
  std::thread worker_;
};

// One callback a scenario lists: the handler it goes to, its delay after the
// one before, its status and its document.
struct Notice {
  std::string kind;
  int delayMs = 0;
  int status = 0;
  std::optional<std::string> document;
};
// The list under `key` ({"kind", "delayMs", "status", "document": text,
// object or null}); `fallback` when the scenario has no such member.
std::vector<Notice> noticesOf(const Json::Value& scenario, const char* key,
                              const std::vector<Notice>& fallback);

// The record line of a call that hands over a workflow result.
Json::Value resultEntry(const char* call, const IdentityWorkflowResult& result);

// Delivers notices on a thread of its own and keeps each by its handle.
class NoticeBoard {
 public:
  using Handler = std::function<void(uint64_t handle)>;
  // Queues the notices from now on; `handlerOf` names the handler of a kind
  // (an empty one drops the notice).
  void post(const std::vector<Notice>& notices,
            const std::function<Handler(const std::string& kind)>& handlerOf);
  std::optional<Notice> find(uint64_t handle);

 private:
  std::mutex mutex_;
  std::map<uint64_t, Notice> notices_;
  uint64_t next_ = 1;
  CallbackThread thread_;  // last: it stops first
};

}  // namespace lumora::standins::identity
