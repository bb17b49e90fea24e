#pragma once
// A host for the core module compiled into the test: its message function
// records what reaches it (and may block or answer), its log function keeps
// every line. One per test process.

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CoreExternal.h"
#include "moduleinterface/MessageObject.h"
#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "platform/runloop/RunLoop.h"
#include "testing/Sandbox.h"

namespace coretest {

struct Host {
  std::mutex mutex;
  std::vector<MessageObject> messages;
  std::vector<bool> onMainThread;
  std::vector<std::string> logLines;
  // Answers a message that reached the host; null: no reply.
  std::function<const char*(const MessageObject&)> answer;
  std::atomic<int> released{0};

  static Host& get() {
    static Host host;
    return host;
  }
  // A fresh host for the next test of the same process.
  void reset() {
    std::lock_guard<std::mutex> lock(mutex);
    messages.clear();
    onMainThread.clear();
    logLines.clear();
    answer = nullptr;
    released = 0;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages.size();
  }
  std::vector<MessageObject> got(const std::string& name) {
    std::vector<MessageObject> out;
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& m : messages)
      if (m.message == name) out.push_back(m);
    return out;
  }
  bool logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& line : logLines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  static bool release(const char* text) {
    free(const_cast<char*>(text));
    ++get().released;
    return true;
  }
  static const char* message(MessageStruct* record, MessageReleaseFn* release) {
    Host& host = get();
    MessageObject m(record);
    {
      std::lock_guard<std::mutex> lock(host.mutex);
      host.messages.push_back(m);
      host.onMainThread.push_back(lumora::platform::RunLoop::main().isCurrent());
    }
    const char* reply = host.answer ? host.answer(m) : nullptr;
    if (reply) {
      *release = &Host::release;
      return strdup(reply);
    }
    return nullptr;
  }
  static void log(int32_t level, const char*, const char* component, const char*, const char*,
                  const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(get().mutex);
    get().logLines.push_back(std::to_string(level) + "|" + component + "|" + text);
  }
  InitializationStructure init() { return {nullptr, &Host::message, &Host::log, nullptr, nullptr}; }
};

inline void writeCoreSettings(int64_t waitMs) {
  lumora::platform::Plist settings;
  settings.setInt("OtherInstanceWaitMs", waitMs);
  if (!settings.save(lumora::platform::sysPath("/private/var/db/lumora/CoreSettings.plist")))
    throw std::runtime_error("cannot write the core settings");
}

// The reply of the exported processMessage, released as a host does.
inline std::string send(const MessageObject& message, bool* hadRelease = nullptr) {
  MessageReleaseFn release = nullptr;
  const char* reply = CoreExternal::processMessage(message.convertToMessageStruct(), &release);
  std::string copy = reply ? reply : "";
  if (hadRelease) *hadRelease = release != nullptr;
  if (release) release(reply);
  return copy;
}

}  // namespace coretest
