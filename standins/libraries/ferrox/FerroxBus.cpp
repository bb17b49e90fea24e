/*
 * Carries packets between processes over Unix sockets, using files in one folder as the directory
 * of names. Registration::take binds a socket, writes the pid file and starts a thread that polls,
 * accepts one connection at a time, checks the sender and calls the handler. sendPacket connects,
 * writes a single encoded packet and closes, without waiting for an answer. Both sides depend on
 * the files: the socket file makes a name reachable, and the pid file lets a receiver turn the
 * sender's process ID into its names.
 */
#include "standins/libraries/ferrox/FerroxBus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/root/SystemRoot.h"
#include "sdk/ferrox/FerroxMessage5.h"

namespace fs = std::filesystem;
using zarvo::ferrox::api5::kFerroxNameTaken;
using zarvo::ferrox::api5::kFerroxOk;
using zarvo::ferrox::api5::kFerroxUnavailable;

namespace lumora::standins::ferrox {
namespace {

constexpr const char* kMagic = "FX1";
// Checked against the announced length before a buffer of that size is made.
constexpr size_t kMaxPacket = 4 * 1024 * 1024;

// Words become parts of file names. Without "/" and a leading "." they cannot lead out of the bus
// folder, and without "@" the joined name splits in just one way. An empty word passes here;
// validAddress rejects it for the app ID only.
bool validWord(const std::string& word) {
  if (word.size() > 64 || (!word.empty() && word[0] == '.')) return false;
  return std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
  });
}

bool parseName(const std::string& name, Address& address) {
  const size_t at = name.find('@');
  if (at == std::string::npos) return false;
  address = {name.substr(0, at), name.substr(at + 1)};
  return validAddress(address);
}

// A socket path longer than sun_path (a deep root) is reached through the
// folder's descriptor: /proc/self/fd/<n>/<file>. The caller keeps `folder`
// until bind or connect returns.
struct SocketPath {
  sockaddr_un address{};
  int folder = -1;
  SocketPath() = default;
  SocketPath(const SocketPath&) = delete;
  SocketPath& operator=(const SocketPath&) = delete;
  ~SocketPath() {
    if (folder >= 0) ::close(folder);
  }
};

bool socketAddress(const std::string& path, SocketPath& out) {
  std::memset(&out.address, 0, sizeof out.address);
  out.address.sun_family = AF_UNIX;
  std::string usable = path;
  // Equal length is already too long, because the closing zero byte needs a place as well.
  if (usable.size() >= sizeof out.address.sun_path) {
    const size_t slash = path.rfind('/');
    out.folder = ::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.folder < 0) return false;
    usable = "/proc/self/fd/" + std::to_string(out.folder) + path.substr(slash);
    // The file name alone can be 134 characters (64 + 1 + 64 and ".sock"), so even the short form
    // may not fit, and the address then fails.
    if (usable.size() >= sizeof out.address.sun_path) return false;
  }
  std::memcpy(out.address.sun_path, usable.c_str(), usable.size() + 1);
  return true;
}

int connectTo(const std::string& path) {
  SocketPath address;
  if (!socketAddress(path, address)) return -1;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Limits the wait when the listener's backlog is full. Otherwise the kernel completes the
  // connection before the other side accepts it, so a process can connect to its own end point,
  // even from its receive thread.
  timeval timeout{2, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address.address), sizeof address.address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::vector<Address> namesWithSuffix(const std::string& suffix) {
  std::vector<Address> out;
  std::error_code ec;
  // With the error code passed in, a missing folder gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(busFolder(), ec)) {
    const std::string file = entry.path().filename().string();
    if (file.size() <= suffix.size() || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    Address address;
    if (parseName(file.substr(0, file.size() - suffix.size()), address)) out.push_back(address);
  }
  // Folder order is unspecified, and callers rely on this one: it decides which version a
  // transport picks and which registration counts as a sender's first. Versions compare as text.
  std::sort(out.begin(), out.end(), [](const Address& a, const Address& b) {
    return a.appId != b.appId ? a.appId < b.appId : a.appVersion < b.appVersion;
  });
  return out;
}

}  // namespace

std::string busFolder() {
  return platform::sysPath("/tmp") + "/com.zarvo.ferrox." + std::to_string(geteuid());
}

bool ensureBusFolder() {
  const std::string folder = busFolder();
  // A folder that already exists is fine at this point; the checks below decide whether it may be
  // used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info;
  // lstat does not follow a link, so a symbolic link under this name fails as not being a folder.
  // A mode such as 0750 fails too, since 0750 & 077 leaves 050; it is not corrected.
  return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

bool validAddress(const Address& address) {
  return !address.appId.empty() && validWord(address.appId) && validWord(address.appVersion);
}

// Layout: magic, type, source ID and version, destination ID and version, each closed by a zero
// byte, then the payload. The five fields must hold no zero byte themselves; the payload may.
std::string encode(const Packet& packet) {
  std::string out;
  for (const std::string* field : {&packet.type, &packet.source.appId, &packet.source.appVersion,
                                   &packet.destination.appId, &packet.destination.appVersion}) {
    out += *field;
    out += '\0';
  }
  return kMagic + std::string(1, '\0') + out + packet.payload;
}

bool decode(const std::string& bytes, Packet& packet) {
  std::vector<std::string> fields;
  size_t at = 0;
  // Six fields, counting the magic. What follows the sixth zero byte is the payload, taken whole
  // and possibly empty.
  for (int i = 0; i < 6; ++i) {
    const size_t end = bytes.find('\0', at);
    if (end == std::string::npos) return false;
    fields.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  if (fields[0] != kMagic) return false;
  packet = {fields[1], {fields[2], fields[3]}, {fields[4], fields[5]}, bytes.substr(at)};
  return true;
}

std::vector<Address> reachableEndPoints() {
  std::vector<Address> out;
  for (const Address& address : namesWithSuffix(".sock")) {
    const int fd = connectTo(busFolder() + "/" + address.name() + ".sock");
    // A socket file left behind by a dead holder refuses the connection and is skipped.
    if (fd < 0) continue;
    ::close(fd);
    out.push_back(address);
  }
  return out;
}

std::vector<Address> registrationsOf(pid_t pid) {
  std::vector<Address> out;
  for (const Address& address : namesWithSuffix(".pid")) {
    std::ifstream in(busFolder() + "/" + address.name() + ".pid");
    pid_t owner = 0;
    // A pid file that is empty or does not start with a number is passed over.
    if (in >> owner && owner == pid) out.push_back(address);
  }
  return out;
}

bool sendPacket(const Packet& packet) {
  if (!validAddress(packet.destination)) return false;
  const int fd = connectTo(busFolder() + "/" + packet.destination.name() + ".sock");
  if (fd < 0) return false;
  const std::string bytes = encode(packet);
  // SOCK_SEQPACKET keeps message boundaries, so one send is one packet. True means the kernel
  // queued it, not that the receiver accepted it. MSG_NOSIGNAL turns a closed peer into an error
  // instead of a SIGPIPE.
  const bool sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return sent;
}

std::unique_ptr<Registration> Registration::take(const Address& address, Handler handler,
                                                 int32_t& error) {
  // Preset so that each early return reports it; only a holder that answers changes it to
  // kFerroxNameTaken.
  error = kFerroxUnavailable;
  if (!validAddress(address)) return nullptr;
  if (!ensureBusFolder()) return nullptr;
  const std::string base = busFolder() + "/" + address.name();
  SocketPath socketPath;
  if (!socketAddress(base + ".sock", socketPath)) return nullptr;
  const int listener = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (listener < 0) return nullptr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&socketPath.address), sizeof socketPath.address) != 0) {
    // A name stays taken while its holder answers; a dead holder's socket goes.
    const bool inUse = errno == EADDRINUSE;
    // errno was read just before, because connectTo may overwrite it.
    const int probe = inUse ? connectTo(base + ".sock") : -1;
    if (probe >= 0) {
      ::close(probe);
      error = kFerroxNameTaken;
    }
    if (!inUse || probe >= 0) {
      ::close(listener);
      return nullptr;
    }
    ::unlink((base + ".sock").c_str());
    // Second and last try, after the stale file is gone. If another process binds the name in
    // between, this fails and the error stays kFerroxUnavailable.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&socketPath.address), sizeof socketPath.address) != 0) {
      ::close(listener);
      return nullptr;
    }
  }
  int stop[2];
  if (::listen(listener, 64) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
    ::unlink((base + ".sock").c_str());
    ::close(listener);
    return nullptr;
  }
  // Written before the caller gets the end point, since receivers need this file to stamp the
  // packets it sends.
  std::ofstream(base + ".pid", std::ios::trunc) << getpid() << "\n";
  std::unique_ptr<Registration> registration(
      new Registration(address, std::move(handler), listener, stop[0], stop[1]));
  // Started last, when the object is complete. The bare pointer holds because the destructor joins
  // the thread.
  registration->thread_ = std::thread([raw = registration.get()] { raw->run(); });
  error = kFerroxOk;
  return registration;
}

Registration::Registration(Address address, Handler handler, int listener, int stopRead,
                           int stopWrite)
    : address_(std::move(address)), handler_(std::move(handler)), listener_(listener),
      stopRead_(stopRead), stopWrite_(stopWrite) {}

// The byte in the pipe wakes poll, and the join waits for a handler still running; files and
// descriptors go only after that. It must not run on the receive thread, which would then join
// itself.
Registration::~Registration() {
  const char byte = 0;
  (void)!::write(stopWrite_, &byte, 1);
  if (thread_.joinable()) thread_.join();
  const std::string base = busFolder() + "/" + address_.name();
  ::unlink((base + ".sock").c_str());
  ::unlink((base + ".pid").c_str());
  ::close(listener_);
  ::close(stopRead_);
  ::close(stopWrite_);
}

// Looks at the path alone and makes no connection, so the receive thread is not woken.
bool Registration::live() const {
  struct stat info;
  return ::stat((busFolder() + "/" + address_.name() + ".sock").c_str(), &info) == 0 &&
         S_ISSOCK(info.st_mode);
}

void Registration::run() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listener, so waiting connections do not delay the stop. The byte is
    // never read.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    serve(connection);
    ::close(connection);
  }
}

void Registration::serve(int connection) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel fixes these credentials when the peer connects, so they hold even if the sender has
  // closed its side by now.
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return;
  if (peer.uid != geteuid() && peer.uid != 0) {
    record("refused|" + address_.name() + "|uid=" + std::to_string(peer.uid));
    return;
  }
  // A peer that connects and stays silent would otherwise hold up the only receive thread.
  timeval timeout{2, 0};
  setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Peeking with no buffer and MSG_TRUNC returns the packet's full length and leaves it queued.
  // Zero means the peer closed without sending.
  const ssize_t length = ::recv(connection, nullptr, 0, MSG_PEEK | MSG_TRUNC);
  if (length <= 0 || static_cast<size_t>(length) > kMaxPacket) return;  // a reachability probe
  std::string bytes(static_cast<size_t>(length), '\0');
  if (::recv(connection, bytes.data(), bytes.size(), 0) != length) return;
  Packet packet;
  if (!decode(bytes, packet)) return;
  if (packet.destination.appId != address_.appId ||
      packet.destination.appVersion != address_.appVersion)
    return;
  // The source is one of the sender's own registrations: the claimed one
  // when the sender holds it, else its first; none leaves it empty.
  const std::vector<Address> owned = registrationsOf(peer.pid);
  Address source;
  for (const Address& candidate : owned)
    if (candidate.appId == packet.source.appId && candidate.appVersion == packet.source.appVersion)
      source = candidate;
  if (source.appId.empty() && !owned.empty()) source = owned.front();
  packet.source = source;
  handler_(packet);
}

std::optional<platform::Plist> scenario() {
  const char* file = std::getenv("LUMORA_FERROX_SCENARIO");
  if (!file || !*file) return std::nullopt;
  return platform::Plist::load(file);
}

void record(const std::string& line) {
  const std::string folder = platform::sysPath("/private/var/db/lumora/Ferrox");
  std::error_code ec;
  fs::create_directories(folder, ec);
  ::chmod(folder.c_str(), 01777);
  const std::string file = folder + "/Calls";
  // O_NOFOLLOW makes the open fail when Calls is a symbolic link. The line goes out in a single
  // appending write, so processes sharing the file add to its end.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace lumora::standins::ferrox
