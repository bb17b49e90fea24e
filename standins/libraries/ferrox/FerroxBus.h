#pragma once
// The wire of the message-bus stand-ins, shared by FerroxMessage5.dylib,
// FerroxControl.dylib and the desktop app's stand-in. There is no broker
// process: every end point is a listening Unix-domain socket
// "<appId>@<version>.sock" with a "<appId>@<version>.pid" file beside it, in
// a 0700 folder of the user under the root's tmp, so only that user (and
// root) can reach it. A receiver takes the sender's ids from SO_PEERCRED,
// drops every user but its own and root, and stamps the source from the
// sender's registrations, never from the name the packet claims.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/plist/Plist.h"

namespace lumora::standins::ferrox {

struct Address {
  std::string appId;
  std::string appVersion;
  std::string name() const { return appId + "@" + appVersion; }
};

struct Packet {
  std::string type;
  Address source;
  Address destination;
  std::string payload;
};

// <root>/tmp/com.zarvo.ferrox.<euid>.
std::string busFolder();
// Makes the folder when missing; false unless it is a real folder of the
// effective user with no access for others.
bool ensureBusFolder();
// App ids and versions: letters, digits, "_", "-", "."; an app id not empty.
bool validAddress(const Address& address);

std::string encode(const Packet& packet);
bool decode(const std::string& bytes, Packet& packet);

// The end points that accept a connection now, ordered by app id, then version.
std::vector<Address> reachableEndPoints();
// The registrations of a process (from the pid files), ordered as above.
std::vector<Address> registrationsOf(pid_t pid);
// Hands one packet to the end point; false when it is unreachable.
bool sendPacket(const Packet& packet);

// A taken end point with its receive thread. The handler runs on that
// thread, one packet at a time, with the source already stamped.
class Registration {
 public:
  using Handler = std::function<void(const Packet&)>;
  // Null with `error` (the kFerrox* codes of FerroxMessage5.h) on failure.
  static std::unique_ptr<Registration> take(const Address& address, Handler handler,
                                            int32_t& error);
  ~Registration();
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

  const Address& address() const { return address_; }
  // The socket is still bound under its name in the bus folder.
  bool live() const;

 private:
  Registration(Address address, Handler handler, int listener, int stopRead, int stopWrite);
  void run();
  void serve(int connection);

  Address address_;
  Handler handler_;
  int listener_;
  int stopRead_;
  int stopWrite_;
  std::thread thread_;
};

// The property list named by LUMORA_FERROX_SCENARIO, when there is one.
std::optional<platform::Plist> scenario();
// Appends a line to <root>/private/var/db/lumora/Ferrox/Calls (folder 1777).
void record(const std::string& line);

}  // namespace lumora::standins::ferrox
