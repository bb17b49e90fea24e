#pragma once
// The desktop app's end of an update run: it starts the launcher with
// "--mode=update --zqzPipeName=<name>" (and the test's arguments), makes the
// pipe's channel as its creating side, answers QBT_STARTED with
// START_ZQZ_UPDATE (list path and proxy credentials), records every message
// the launcher sends, answers each ERROR with the USER_ACTION a hook of the
// test chooses, and sends REINIT, "Terminate channel" or any message on
// request.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/ChildProcess.h"
#include "utility-services/bridge/CommBridgeImpl.h"

namespace lumora::testing {

class DesktopAppPeer {
 public:
  struct Options {
    std::string launcher;                 // the launcher's program
    std::vector<std::string> arguments;   // after --mode=update --zqzPipeName=
    std::string pipeName = "zqzpeer";
    std::string outputFile;               // the launcher's standard output and error
    // START_ZQZ_UPDATE's values; an empty list path sends no such element.
    std::string applicationXmlPath;
    std::string proxyUserName, proxyPassword;
    // Sent instead of START_ZQZ_UPDATE as the answer to QBT_STARTED.
    std::string firstAnswer;
    // Whether the peer makes the channel (false: the test lays one out).
    bool makeChannel = true;
    // Starts the launcher as this user (its groups and ids set by setpriv
    // before exec), as a desktop app run by the console user does; empty:
    // as this process's user.
    std::string user;
    // The USER_ACTION action_type to answer an ERROR message with; empty: none.
    std::function<std::string(const std::string& error)> onError;
  };

  explicit DesktopAppPeer(const Options& options);
  ~DesktopAppPeer();  // stops the launcher and closes the channel

  // Every message text received, in order, and their /message/name values.
  std::vector<std::string> messages() const;
  std::vector<std::string> names() const;
  // Waits until a message named `name` came (at least `count` of them).
  bool waitForMessage(const std::string& name, int timeoutMs, size_t count = 1) const;
  bool connected() const { return connected_; }

  bool send(const std::string& text);
  bool sendUserAction(const std::string& action);
  bool sendReinit(const std::string& pipeName);
  bool sendTerminate();

  // The launcher's wait status (as waitpid gives it), -1 on time-out.
  int wait(int timeoutMs);
  // Its exit status, -1 when it did not end normally within `timeoutMs`.
  int exitCode(int timeoutMs);

  // A value of one of the message's elements ("" when none).
  static std::string valueOf(const std::string& message, const std::string& element);

 private:
  void talk();

  Options options_;
  CommBridgeImpl bridge_;
  std::unique_ptr<ChildProcess> child_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> messages_;
  std::mutex writeMutex_;
};

}  // namespace lumora::testing
