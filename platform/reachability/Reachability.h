#pragma once
// Reachability of the Internet (the IPv4 any-address), standing in for the
// system's reachability object: the answer is Reachable exactly when an IPv4
// default route exists (read from /proc/net/route, below kernelFilesRoot()),
// and change notices come from the kernel's routing socket (rtnetlink: the
// link and IPv4 route groups).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace lumora::platform::reachability {

// The flags of the system's reachability interface, by their numbers there.
enum Flag : uint32_t {
  kTransientConnection = 0x1,
  kReachable = 0x2,
  kConnectionRequired = 0x4,
  kConnectionOnTraffic = 0x8,
  kInterventionRequired = 0x10,
  kConnectionOnDemand = 0x20,
  kIsLocalAddress = 0x10000,
  kIsDirect = 0x20000,
};

// kReachable when an IPv4 default route exists, else 0; nullopt when the
// route table cannot be read.
std::optional<uint32_t> currentFlags();

// The flags for reaching one host by name: kReachable when the name resolves
// to an address the machine has a route to (a UDP connect, nothing sent), 0
// when it resolves to no address or to unrouted ones; nullopt only when the
// name cannot be looked up at all (the resolver fails or is unreachable).
// kResolverSettingsPlist under the system root, when present, answers for
// the names it lists in its "Names" dictionary, before any resolver: an
// address text, "NXDOMAIN" (no such name) or "SERVFAIL" (the lookup fails).
inline constexpr const char* kResolverSettingsPlist = "/private/var/db/lumora/Resolver.plist";
std::optional<uint32_t> flagsForHost(const std::string& host);

// Watches routes and links. The callback runs on the watcher's own thread,
// once for each batch of kernel notices, with the flags read afresh.
class Watcher {
 public:
  using Callback = std::function<void(uint32_t flags)>;

  // Opens the routing socket in the caller's network namespace; null when
  // it cannot be opened.
  static std::unique_ptr<Watcher> open();
  ~Watcher();  // stop()
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Starts the thread; false when it cannot be started or already runs.
  bool start(Callback callback);
  // Ends the thread and waits for it. Never from the callback.
  void stop();

 private:
  Watcher(int socket, int wakeRead, int wakeWrite);
  void run();

  int socket_;
  int wakeRead_;
  int wakeWrite_;
  Callback callback_;
  std::thread thread_;
};

}  // namespace lumora::platform::reachability
