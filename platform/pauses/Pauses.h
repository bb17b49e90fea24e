#pragma once

// The pauses the design fixes (a manager's wake, the wait after a launch),
// named, so that a benchmark can tell them from the rest of a road's time.
// In a test build, with LUMORA_PAUSE_LOG naming an existing regular file, every pause appends
// one line "<name> <pid> <start_ns> <end_ns>" to it (the monotonic clock,
// which the processes of a machine share); without it a pause only waits.

#include <chrono>
#include <functional>

namespace lumora::platform::pauses {

// The names the roads' benchmark reads.
inline constexpr const char kPackageTick[] = "package-tick";          // package manager's wake
// The same wake after a step that found its download or extraction running.
inline constexpr const char kPackageTickWaiting[] = "package-tick-waiting";
inline constexpr const char kAfterLaunch[] = "after-product-launch";  // the wait after a launch
inline constexpr const char kBeforeAgent[] = "before-launch-agent";   // launcher, before its agent
inline constexpr const char kBridgeHeader[] = "bridge-header";        // bridge, per packet header
inline constexpr const char kBridgeOpen[] = "bridge-open";            // bridge, after each open try
inline constexpr const char kDownloadPoll[] = "download-poll";        // a caller's download poll
inline constexpr const char kStatePoll[] = "state-poll";            // a state machine's turn
inline constexpr const char kChildConnect[] = "child-connect-poll";  // parent, for its child
inline constexpr const char kHandBack[] = "hand-back";             // child, retrying its hand-back
inline constexpr const char kBeforeTerminate[] = "before-terminate";  // the end state's pause
// The web installer's full bar, shown a moment before its completion screen.
inline constexpr const char kFullBar[] = "full-bar";
inline constexpr const char kGatewayLink[] = "gateway-link";        // a sender's wait for the link
// The download engine's pause before each connection thread is made.
inline constexpr const char kConnectionStart[] = "connection-start";
// The download manager's turn after which it found every segment written.
inline constexpr const char kDownloadTurn[] = "download-turn";
inline constexpr const char kGatewayRead[] = "gateway-read-poll";   // a gateway's reader, between reads
inline constexpr const char kDownloadRead[] = "download-read-pause";   // a connection, before a read
// A handshake's wait for the helper process's next reply, between reads.
inline constexpr const char kHelperReply[] = "helper-reply-poll";
// The launcher's reader of the desktop app's pipe, between reads.
inline constexpr const char kPipeRead[] = "pipe-read-poll";
// The analytics SDK's polling waits (stop paths, flushes, the user agent).
inline constexpr const char kSdkWaitPoll[] = "sdk-wait-poll";
// An analytics worker's stop, looking for its thread's end.
inline constexpr const char kAnalyticsStop[] = "analytics-stop-poll";
// Not the product's: a stand-in of the outside world taking its time.
inline constexpr const char kInStandIn[] = "in-stand-in";

// Sleeps for `length` as the pause `name` (a string literal).
void pause(const char* name, std::chrono::nanoseconds length);

// Records the time from its making to its end as the pause `name`: for a
// pause that waits on something else than a plain sleep.
class Recorded {
 public:
  explicit Recorded(const char* name);
  ~Recorded();
  Recorded(const Recorded&) = delete;
  Recorded& operator=(const Recorded&) = delete;

 private:
  const char* name_;
  long long start_;
};

// A caller's poll of work that runs elsewhere: its waits hold the caller back
// only once the work has ended, so only the wait after which the caller
// found the end is named.
class Poll {
 public:
  explicit Poll(const char* name) : name_(name) {}
  // Sleeps one period.
  void wait(std::chrono::nanoseconds period);
  // Waits one period through `waitFor`, which may end it early (a cancel).
  void wait(std::chrono::nanoseconds period, const std::function<void(std::chrono::nanoseconds)>& waitFor);
  // The look after the last wait found the end: that wait is named.
  void found();

 private:
  const char* name_;
  long long start_ = 0;
  long long end_ = 0;
};

// Whether pauses are being written (LUMORA_PAUSE_LOG named a usable file
// when the process first asked).
bool recording();

}  // namespace lumora::platform::pauses
