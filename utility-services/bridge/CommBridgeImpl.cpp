#include "utility-services/bridge/CommBridgeImpl.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/pauses/Pauses.h"
#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/NativeCriticalSection.h"
#include "utility/NativeThread.h"
#include "utility/StringUtils.h"

using CommunicationBridge::CBPacket;
using CommunicationBridge::PipeContext;

namespace {

const char kComponent[] = "CommBridge";
const char kClosedText[] = "Pipe is closed on other end or is invalid";
const char kReadErrorText[] = "Error in reading data from the pipe";
const char kSendErrorText[] = "Error in sending the data to the pipe";
const char kKeyFile[] = "key";
// The serving (making) side's process id.
const char kServerFile[] = "server";
// attachPipes' answer when the folder the started side joined was taken away
// (a new server replacing one left by a killed server): it looks again.
constexpr int kChannelReplaced = -100;
// The first packet each side sends: its secret, which the other side checks.
const int32_t kKeyPacketId = 0x4B455931;
const int32_t kNoId = 0xFFFF;
const int kMaxEmptyReads = 1000;
const int kWriteTries = 3000;

void cbLog(int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void cbLog(int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KIVAUtils::UtilLogV(nullptr, level, kComponent, format, args);
  va_end(args);
}

// Leaked on purpose: bridges destroyed at process exit still need it.
KIVAUtils::NativeCriticalSection& queueLock() {
  static auto* lock = new KIVAUtils::NativeCriticalSection("eqt.CB.messageQueue");
  return *lock;
}

void sleepMs(double ms) {
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(ms));
}

// The name becomes a path component under the root's tmp folder, and the
// started side takes it from its command line.
bool isSafeName(const std::string& name) {
  if (name.size() > 200 || name[0] == '.') return false;
  for (char c : name)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

std::string randomToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string();
    }
    got += static_cast<size_t>(n);
  }
  static const char hex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token.push_back(hex[b >> 4]);
    token.push_back(hex[b & 15]);
  }
  return token;
}

bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A descriptor of the channel must be what the channel's owner made.
bool isOwnFifo(int fd, uid_t owner) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == owner && st.st_nlink == 1;
}

// Whose channel the started side accepts: its own user's, and when it runs
// as root also the user it serves (whoever asked for it), never anyone
// else's, the console user's included.
bool isAcceptedOwner(uid_t owner, const lumora::platform::processes::Requester& served) {
  return owner == geteuid() || owner == served.uid;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

enum class Found { kReady, kNotYet, kRefused, kFailed };

}  // namespace

// What one open channel needs beyond the Part's fields.
struct CommBridgeImpl::Channel {
  bool creator = false;
  std::string readName;
  std::string writeName;
  std::string ownSecret;
  std::string peerSecret;
  uid_t owner = 0;
  lumora::platform::processes::Requester served;
};

bool MsgQueue::push(const CBPacket& packet) {
  KIVAUtils::AutoAcquireCriticalSection hold(queueLock());
  packets_.push_back(packet);
  return true;
}

bool MsgQueue::pop(CBPacket& packet) {
  KIVAUtils::AutoAcquireCriticalSection hold(queueLock());
  if (packets_.empty()) return false;
  packet = std::move(packets_.front());
  packets_.pop_front();
  return true;
}

bool MsgQueue::pop(CBPacket& packet, bool& announced) {
  KIVAUtils::AutoAcquireCriticalSection hold(queueLock());
  announced = announced_ > 0;
  if (packets_.empty()) return false;
  packet = std::move(packets_.front());
  packets_.pop_front();
  return true;
}

void MsgQueue::announce() {
  KIVAUtils::AutoAcquireCriticalSection hold(queueLock());
  ++announced_;
}

void MsgQueue::pushAnnounced(const CBPacket& packet) {
  KIVAUtils::AutoAcquireCriticalSection hold(queueLock());
  packets_.push_back(packet);
  if (announced_ > 0) --announced_;
}

bool MsgQueue::clearQueue() {
  KIVAUtils::AutoAcquireCriticalSection hold(queueLock());
  packets_.clear();
  return true;
}

CommBridgeImpl::CommBridgeImpl() {
  std::string guid;
  KIVAUtils::StringUtils::GUIDString(guid);
  lockToken = "eqt.CB.PipeDataTransfer" + guid;
  lock_.reset(new KIVAUtils::NativeCriticalSection(lockToken));
}

CommBridgeImpl::~CommBridgeImpl() {
  if (listenerThreadId || initialized) closeBridge();
  if (wakeFd_ >= 0) close(wakeFd_);
}

void CommBridgeImpl::wakeListener() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  ssize_t n = write(wakeFd_, &one, sizeof one);
  (void)n;  // an eventfd that is already signalled stays signalled
}

bool CommBridgeImpl::pauseListener(int timeoutMs) {
  const lumora::platform::pauses::Recorded pause(lumora::platform::pauses::kBridgeHeader);
  pollfd p = {wakeFd_, POLLIN, 0};
  int r = poll(&p, 1, timeoutMs);
  return !(r > 0 && (p.revents & POLLIN));
}

void CommBridgeImpl::removeChannelFiles() {
  if (!channel_ || !channel_->creator || pipePath.empty()) return;
  for (const std::string& leaf :
       {channel_->readName, channel_->writeName, std::string(kKeyFile), std::string(kServerFile)})
    unlink(KIVAUtils::FileUtils::JoinedPath(pipePath, {leaf}).c_str());
  rmdir(pipePath.c_str());
  channel_->creator = false;
}

int CommBridgeImpl::initCommBridge(PipeContext context, const std::string& name, bool waitForPeer,
                                   uint32_t timeoutMs, CBPacketCallback callback,
                                   void* callbackDataIn, bool /*unused*/) {
  int result;
  {
    KIVAUtils::AutoAcquireCriticalSection hold(*lock_);
    cbLog(10, "Inside initCommBridge, creating pipe %s", name.c_str());
    if (callback) {
      packetCallback = callback;
      callbackData = callbackDataIn;
    }
    if (initialized) {
      cbLog(30, "Pipe already initialized.");
      return 5;
    }
    if (name.empty()) {
      cbLog(40, "Pipe name is empty.");
      return -7;
    }
    if (context < 1 || context > 4) {
      cbLog(40, "Pipe context is invalid with value %i", static_cast<int>(context));
      return -7;
    }
    if (!isSafeName(name)) {
      cbLog(40, "Pipe name is invalid: %s", name.c_str());
      return -7;
    }
    // A listener that ended by itself is joined before a new one starts.
    if (listenerThreadId) {
      listenerThreadId->waitForFinish();
      listenerThreadId.reset();
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
      cbLog(50, "Creating new thread for read pipe failed with status %i.", errno);
      return -6;
    }
    result = openChannel(context, name, waitForPeer, timeoutMs);
    if (result != 0) {
      if (inPipe >= 0) close(inPipe);
      if (outPipe >= 0) close(outPipe);
      inPipe = outPipe = -1;
      removeChannelFiles();
      return result;
    }
    initialized = true;
    queue.clearQueue();
    signal(SIGPIPE, SIG_IGN);
    // Before the listener starts: it may close the pipes at once when the
    // peer is already gone, and the number could then name another file.
    const int flags = fcntl(inPipe, F_GETFL);
    if (flags >= 0) fcntl(inPipe, F_SETFL, flags & ~O_NONBLOCK);
    listening = true;
    listenFd_ = fcntl(inPipe, F_DUPFD_CLOEXEC, 0);
    listenerThreadId.reset(new KIVAUtils::NativeThread(false));
    if (listenFd_ < 0 || !listenerThreadId->createNativeThread(listenerThread, this)) {
      cbLog(50, "Creating new thread for read pipe failed with status %i.", errno);
      listenerThreadId.reset();
      if (listenFd_ >= 0) close(listenFd_);
      listenFd_ = -1;
      listening = false;
      closePipes();
      return -6;
    }
  }
  return 0;
}

int CommBridgeImpl::openChannel(PipeContext context, const std::string& name, bool waitForPeer,
                                uint32_t timeoutMs) {
  const bool creator = context == 1 || context == 2;
  channel_.reset(new Channel);
  channel_->readName = name + (creator ? "_IN" : "_OUT");
  channel_->writeName = name + (creator ? "_OUT" : "_IN");
  pipePath = lumora::platform::sysPath("/tmp/" + name);
  const uint32_t tries = waitForPeer ? timeoutMs / 500 : 1;
  uint32_t triesLeft = tries;
  int dirFd = -1;
  // The watched peer counts for this opening only.
  struct PeerWatch {
    CommBridgeImpl& bridge;
    explicit PeerWatch(CommBridgeImpl& b) : bridge(b) {
      bridge.peerEnded_ = false;
      if (bridge.peerPid_ <= 0) return;
      bridge.peerWatch_ = lumora::platform::processes::openEndWatch(bridge.peerPid_);
      // A process that is already reaped is gone.
      if (bridge.peerWatch_ < 0 && errno == ESRCH) bridge.peerEnded_ = true;
    }
    ~PeerWatch() {
      if (bridge.peerWatch_ >= 0) close(bridge.peerWatch_);
      bridge.peerWatch_ = -1;
      bridge.peerPid_ = 0;
    }
  } peerWatch(*this);
  if (!creator && !lumora::platform::processes::requesterOf(channel_->served)) {
    cbLog(40, "The process this one serves is not known: no channel is accepted");
    return -4;
  }
  if (creator) {
    const int made = createChannelFolder(name, dirFd);
    Fd dir(dirFd);
    if (made != 0) return made;
    return attachPipes(dir.fd, triesLeft);
  }
  for (;;) {
    const int found = findChannelFolder(triesLeft, dirFd);
    Fd dir(dirFd);
    if (found != 0) return found;
    const int attached = attachPipes(dir.fd, triesLeft);
    if (attached != kChannelReplaced) return attached;
    cbLog(30, "The channel %s was replaced while this side joined it: looking again", name.c_str());
  }
}

namespace {

// -1 when the channel's folder names no server, else whether it has ended.
int serverState(int dirFd) {
  Fd serverFd(openat(dirFd, kServerFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  char text[32] = {};
  if (serverFd.fd < 0 || read(serverFd.fd, text, sizeof text - 1) <= 0) return -1;
  char* end = nullptr;
  const long pid = strtol(text, &end, 10);
  if (pid <= 0 || *end != '\n') return -1;
  return lumora::platform::processes::isAlive(static_cast<pid_t>(pid)) ? 0 : 1;
}

}  // namespace

bool CommBridgeImpl::serverHasEnded(int dirFd) { return serverState(dirFd) == 1; }

bool CommBridgeImpl::joinedFolderIsGone(int dirFd) const {
  struct stat joined, current;
  if (serverHasEnded(dirFd) || fstat(dirFd, &joined) != 0) return true;
  return lstat(pipePath.c_str(), &current) != 0 || current.st_dev != joined.st_dev ||
         current.st_ino != joined.st_ino;
}

bool CommBridgeImpl::removeStaleChannel(const std::string& name) {
  // Only a channel folder of this user, private, holding nothing but a
  // channel's files, whose server is gone: its process has ended, or nobody
  // reads the FIFO the peer would write.
  Fd dir(open(pipePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (dir.fd < 0 || fstat(dir.fd, &st) != 0 || st.st_uid != geteuid() ||
      (st.st_mode & 07777) != 0700)
    return false;
  const std::string serverRead = name + "_IN";
  const std::vector<std::string> leaves{serverRead, name + "_OUT", kKeyFile, kServerFile};
  {
    const int copy = fcntl(dir.fd, F_DUPFD_CLOEXEC, 0);
    DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!listing) {
      if (copy >= 0) close(copy);
      return false;
    }
    bool foreign = false;
    while (dirent* entry = readdir(listing)) {
      const std::string leaf = entry->d_name;
      if (leaf == "." || leaf == "..") continue;
      struct stat lst;
      bool known = false;
      for (const std::string& l : leaves) known = known || l == leaf;
      if (!known || fstatat(dir.fd, leaf.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0 ||
          lst.st_uid != st.st_uid || lst.st_nlink != 1 ||
          !(S_ISFIFO(lst.st_mode) || S_ISREG(lst.st_mode)))
        foreign = true;
    }
    closedir(listing);
    if (foreign) return false;
  }
  // A named server is gone once its process has ended (it opens its FIFO
  // only after publishing the folder, so a reader is no sign of life yet);
  // a folder naming none is judged by the reader alone.
  const int state = serverState(dir.fd);
  bool serverGone = state == 1;
  if (state < 0) {
    struct stat fst;
    if (fstatat(dir.fd, serverRead.c_str(), &fst, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISFIFO(fst.st_mode))
      return false;
    // A server waiting for its peer holds this FIFO's read end.
    Fd probe(openat(dir.fd, serverRead.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    serverGone = probe.fd < 0 && errno == ENXIO;
  }
  if (!serverGone) return false;
  for (const std::string& leaf : leaves) unlinkat(dir.fd, leaf.c_str(), 0);
  if (unlinkat(AT_FDCWD, pipePath.c_str(), AT_REMOVEDIR) != 0) return false;
  cbLog(30, "Removed the channel %s left by a server that is gone", name.c_str());
  return true;
}

int CommBridgeImpl::createChannelFolder(const std::string& name, int& dirFd) {
  // Built under a random name and published whole, so the peer never sees
  // a half-made channel and nobody can slip a file into it.
  struct stat st;
  if (lstat(pipePath.c_str(), &st) == 0 && !removeStaleChannel(name)) return -4;
  std::string staging = lumora::platform::sysPath("/tmp/.") + name + ".XXXXXX";
  std::vector<char> buffer(staging.begin(), staging.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    cbLog(50, "Creating write pipe failed with access code %i and mkfifo code %i, errno = %i", -1,
        -1, errno);
    return -6;
  }
  staging = buffer.data();
  auto discard = [&] {
    for (const std::string& leaf :
         {channel_->readName, channel_->writeName, std::string(kKeyFile), std::string(kServerFile)})
      unlink(KIVAUtils::FileUtils::JoinedPath(staging, {leaf}).c_str());
    rmdir(staging.c_str());
  };
  const std::string writePath = KIVAUtils::FileUtils::JoinedPath(staging, {channel_->writeName});
  const std::string readPath = KIVAUtils::FileUtils::JoinedPath(staging, {channel_->readName});
  if (mkfifo(writePath.c_str(), 0600) != 0 || chmod(writePath.c_str(), 0600) != 0) {
    cbLog(50, "Creating write pipe failed with access code %i and mkfifo code %i, errno = %i", -1,
        -1, errno);
    discard();
    return -6;
  }
  if (mkfifo(readPath.c_str(), 0600) != 0 || chmod(readPath.c_str(), 0600) != 0) {
    cbLog(50, "Creating read pipe failed with access code %i & mkfifo code %i, errno = %i", -1, -1,
        errno);
    discard();
    return -6;
  }
  // Who serves the channel, so that a later run can tell it was left behind.
  const std::string server = std::to_string(getpid()) + "\n";
  Fd serverFd(open(KIVAUtils::FileUtils::JoinedPath(staging, {kServerFile}).c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (serverFd.fd < 0 || fchmod(serverFd.fd, 0600) != 0 ||
      write(serverFd.fd, server.data(), server.size()) != static_cast<ssize_t>(server.size())) {
    cbLog(50, "Creating read pipe failed with access code %i & mkfifo code %i, errno = %i", -1, -1,
        errno);
    discard();
    return -6;
  }
  channel_->ownSecret = randomToken();
  channel_->peerSecret = randomToken();
  std::string key = channel_->ownSecret + "\n" + channel_->peerSecret + "\n";
  Fd keyFd(open(KIVAUtils::FileUtils::JoinedPath(staging, {kKeyFile}).c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (channel_->ownSecret.empty() || channel_->peerSecret.empty() || keyFd.fd < 0 ||
      fchmod(keyFd.fd, 0600) != 0 ||
      write(keyFd.fd, key.data(), key.size()) != static_cast<ssize_t>(key.size())) {
    cbLog(50, "Creating read pipe failed with access code %i & mkfifo code %i, errno = %i", -1, -1,
        errno);
    discard();
    return -6;
  }
  if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, pipePath.c_str(), RENAME_NOREPLACE) != 0) {
    int err = errno;
    discard();
    if (err == EEXIST || err == ENOTEMPTY) return -4;
    cbLog(50, "Creating write pipe failed with access code %i and mkfifo code %i, errno = %i", -1,
        -1, err);
    return -6;
  }
  channel_->creator = true;
  channel_->owner = geteuid();
  dirFd = open(pipePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    cbLog(50, "Opening read pipe failed with return code %i, errno = %i", -1, errno);
    return -6;
  }
  return 0;
}

void CommBridgeImpl::cancelWaitForPeer() {
  {
    std::lock_guard<std::mutex> guard(cancelLock_);
    waitCancelled_ = true;
  }
  cancelWake_.notify_all();
}

void CommBridgeImpl::pauseBetweenTries(lumora::platform::pauses::Poll& tries) {
  tries.wait(std::chrono::milliseconds(500), [this](std::chrono::nanoseconds period) {
    if (peerWatch_ >= 0) {
      // The watched peer's end wakes the pause as a cancel does.
      const auto until = std::chrono::steady_clock::now() + period;
      while (!waitCancelled_ && !peerGone()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds(0)) return;
        std::unique_lock<std::mutex> guard(cancelLock_);
        cancelWake_.wait_for(guard, std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(20)),
                             [this] { return waitCancelled_.load(); });
      }
      return;
    }
    std::unique_lock<std::mutex> guard(cancelLock_);
    cancelWake_.wait_for(guard, period, [this] { return waitCancelled_.load(); });
  });
}

void CommBridgeImpl::watchPeerProcess(pid_t pid) { peerPid_ = pid; }

bool CommBridgeImpl::peerGone() {
  if (!peerEnded_ && peerWatch_ >= 0 && lumora::platform::processes::hasEnded(peerWatch_, 0))
    peerEnded_ = true;
  return peerEnded_;
}

int CommBridgeImpl::findChannelFolder(uint32_t& triesLeft, int& dirFd) {
  // The started side waits for the channel to appear, then takes the
  // secrets from it; what it finds must be the expected owner's.
  Fd dir;
  Found found = Found::kNotYet;
  // Tries before the peer made its channel wait on the peer's own start: only
  // the one after which the channel was there holds this side back.
  lumora::platform::pauses::Poll tries(lumora::platform::pauses::kBridgeOpen);
  while (triesLeft > 0 && !waitCancelled_ && !peerGone()) {
    found = Found::kReady;
    dir.fd = open(pipePath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (dir.fd < 0) {
      found = errno == ENOENT ? Found::kNotYet
              : (errno == ELOOP || errno == ENOTDIR) ? Found::kRefused
                                                     : Found::kFailed;
    } else if (fstat(dir.fd, &st) != 0 || (st.st_mode & 077) != 0 ||
               !isAcceptedOwner(st.st_uid, channel_->served)) {
      cbLog(40, "Channel folder of uid %u refused: this process serves uid %u",
            static_cast<unsigned>(st.st_uid), static_cast<unsigned>(channel_->served.uid));
      found = Found::kRefused;
    } else {
      channel_->owner = st.st_uid;
      Fd keyFd(openat(dir.fd, kKeyFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      struct stat kst;
      char text[256];
      ssize_t n = -1;
      if (keyFd.fd < 0 && errno == ENOENT) {
        found = Found::kNotYet;  // a folder being taken away as it is replaced
      } else if (keyFd.fd < 0 || fstat(keyFd.fd, &kst) != 0 || !S_ISREG(kst.st_mode) ||
          kst.st_uid != st.st_uid || kst.st_nlink != 1 || (kst.st_mode & 077) != 0 ||
          (n = read(keyFd.fd, text, sizeof text - 1)) <= 0) {
        found = Found::kRefused;
      } else {
        std::string key(text, static_cast<size_t>(n));
        size_t cut = key.find('\n');
        channel_->peerSecret = key.substr(0, cut);
        channel_->ownSecret =
            cut == std::string::npos ? std::string() : key.substr(cut + 1, key.find('\n', cut + 1) - cut - 1);
        if (channel_->peerSecret.size() != 32 || channel_->ownSecret.size() != 32)
          found = Found::kRefused;
        else if (serverHasEnded(dir.fd))
          found = Found::kNotYet;  // left by a server that was killed: the next one replaces it
      }
    }
    if (found != Found::kNotYet) {
      tries.found();
      break;
    }
    dir = Fd();
    --triesLeft;
    pauseBetweenTries(tries);
  }
  if (found == Found::kRefused) return -4;
  if (found == Found::kFailed) {
    cbLog(50, "Opening read pipe failed with return code %i, errno = %i", -1, errno);
    return -6;
  }
  if (found == Found::kNotYet && peerEnded_) {
    cbLog(40, "Process %d ended before it opened its end of the channel", static_cast<int>(peerPid_));
    return 7;
  }
  if (found == Found::kNotYet) {
    cbLog(50, "Opening write pipe failed. Errno couldn't be determined.");
    return 4;
  }
  dirFd = dir.release();
  return 0;
}

int CommBridgeImpl::attachPipes(int dirFd, uint32_t& triesLeft) {
  inPipe = openat(dirFd, channel_->readName.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (inPipe < 0) {
    int err = errno;
    if (!channel_->creator && err == ENOENT && triesLeft > 0) {
      --triesLeft;
      return kChannelReplaced;
    }
    cbLog(50, "Opening read pipe failed with return code %i, errno = %i", inPipe, err);
    return err == ELOOP ? -4 : -6;
  }
  cbLog(10, "Opening read pipe returned status %i", 0);
  if (!isOwnFifo(inPipe, channel_->owner)) return -4;

  // The peer has attached once its read end is open: until then the open
  // fails with ENXIO. The pause after the open that worked always holds this
  // side back; of those before it, only the last.
  lumora::platform::pauses::Poll tries(lumora::platform::pauses::kBridgeOpen);
  while (triesLeft > 0 && !waitCancelled_ && !peerGone()) {
    --triesLeft;
    int fd = openat(dirFd, channel_->writeName.c_str(),
                    O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    int err = errno;
    if (fd >= 0) {
      tries.found();
      lumora::platform::pauses::pause(lumora::platform::pauses::kBridgeOpen, std::chrono::milliseconds(500));
    } else {
      pauseBetweenTries(tries);
    }
    if (fd >= 0) {
      outPipe = fd;
      break;
    }
    if (err != ENXIO) {
      cbLog(50, "Opening write pipe failed with errno %i", err);
      return err == ELOOP ? -4 : -6;
    }
    // Nobody will read a channel that was taken away: the started side
    // leaves it and looks for the one that replaced it.
    if (!channel_->creator && joinedFolderIsGone(dirFd)) {
      close(inPipe);
      inPipe = -1;
      return kChannelReplaced;
    }
  }
  if (outPipe < 0 && peerEnded_) {
    cbLog(40, "Process %d ended before it opened its end of the channel", static_cast<int>(peerPid_));
    return 7;
  }
  if (outPipe < 0) {
    cbLog(50, "Opening write pipe failed. Errno couldn't be determined.");
    return 4;
  }
  cbLog(10, "Opening write pipe returned status %i", 0);
  if (!isOwnFifo(outPipe, channel_->owner)) return -4;
  if (!channel_->creator && !peersAreServed()) return -4;

  CBPacket key;
  key.packetId = kKeyPacketId;
  key.subId = kNoId;
  key.data = channel_->ownSecret;
  std::string bytes = CommunicationBridge::encodePacket(key);
  size_t written = 0;
  if (mac_writeToPipe(outPipe, bytes.data(), bytes.size(), written) != 0) return -6;
  return 0;
}

bool CommBridgeImpl::peersAreServed() const {
  // Only root can see every process's descriptors; anyone else can only be
  // joined by its own user or root.
  if (geteuid() != 0) return true;
  std::vector<pid_t> holders;
  for (int fd : {inPipe, outPipe}) {
    struct stat st {};
    if (fstat(fd, &st) != 0 ||
        !lumora::platform::processes::processesHoldingOpen(st.st_dev, st.st_ino, holders))
      return false;
  }
  const pid_t self = getpid();
  for (pid_t pid : holders) {
    uid_t uid = 0;
    if (pid == self || !lumora::platform::processes::effectiveUserId(pid, uid)) continue;
    if (uid != 0 && uid != channel_->owner) {
      cbLog(40, "Process %d of uid %u holds the channel of uid %u: refused", static_cast<int>(pid),
            static_cast<unsigned>(uid), static_cast<unsigned>(channel_->owner));
      return false;
    }
  }
  return true;
}

void CommBridgeImpl::listenerThread(void* bridge) {
  static_cast<CommBridgeImpl*>(bridge)->mac_listenerThread();
}

void CommBridgeImpl::mac_listenerThread() {
  const int fd = listenFd_;
  int emptyReads = 0;
  bool peerKnown = false;
  // Reads up to n bytes once data or the writer's end arrives. -2: asked to stop.
  auto readSome = [&](void* buffer, size_t n) -> ssize_t {
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
      int r = poll(p, 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return -1;
      if (p[1].revents & POLLIN) return -2;
      if (!(listening && initialized)) return -2;
      ssize_t got = read(fd, buffer, n);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  };
  const char* failure = nullptr;  // the error packet to queue, if any
  while (listening && initialized) {
    if (!pauseListener(5)) break;
    unsigned char header[CommunicationBridge::kHeaderBytes];
    ssize_t got = readSome(header, sizeof header);
    if (got == -2) break;
    if (got == 0) {
      if (emptyReads < kMaxEmptyReads) {
        ++emptyReads;
        continue;
      }
      failure = kClosedText;
      break;
    }
    if (got < 0) {
      if (errno == EAGAIN) continue;
      cbLog(40, "Error in reading packet info from the pipe %i, errno = %i", fd, errno);
      failure = kReadErrorText;
      break;
    }
    CommunicationBridge::WireHeader wire;
    if (static_cast<size_t>(got) != sizeof header || !CommunicationBridge::decodeHeader(header, wire)) {
      failure = kClosedText;
      break;
    }
    emptyReads = kMaxEmptyReads;
    std::vector<char> payload(wire.length);
    size_t have = 0;
    bool stop = false;
    while (have < wire.length) {
      ssize_t n = readSome(payload.data() + have, wire.length - have);
      if (n == -2) {
        stop = true;
        break;
      }
      if (n == 0) {
        failure = kClosedText;
        break;
      }
      if (n < 0) {
        if (errno == EAGAIN) continue;
        cbLog(40, "Error in reading packet buffer from the pipe %i, errno = %i", fd, errno);
        failure = kReadErrorText;
        break;
      }
      have += static_cast<size_t>(n);
      if (have < wire.length) sleepMs(0.5);
    }
    if (stop || failure) break;
    CBPacket packet = CommunicationBridge::packetFromPayload(wire, payload.data(), have);
    if (!peerKnown) {
      // Whoever writes first must show this run's secret; anyone else is dropped.
      if (packet.packetId != kKeyPacketId || !sameSecret(packet.data, channel_->peerSecret)) {
        cbLog(40, "Peer on pipe %i did not present the channel key, dropping it", fd);
        failure = kClosedText;
        break;
      }
      peerKnown = true;
      // Both ends hold the FIFOs open and the peer proved the key: the
      // channel leaves the file system, so nothing that starts later can
      // open it and write to either side.
      {
        KIVAUtils::AutoAcquireCriticalSection hold(*lock_);
        removeChannelFiles();
      }
      continue;
    }
    pushPacket(packet);
  }
  // A stop asked by the own side queues nothing.
  if (failure && listening && initialized) {
    if (failure == kClosedText) cbLog(30, "Pipe %i is closed on other end or is invalid", fd);
    closeWithError(failure);
  }
  close(fd);
  listenFd_ = -1;
}

int CommBridgeImpl::mac_writeToPipe(int fd, const char* bytes, size_t count, size_t& written) {
  written = 0;
  int tries = kWriteTries;
  while (written < count) {
    ssize_t n = write(fd, bytes + written, count - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      if (written == count) break;
    } else if (n == 0) {
      cbLog(40, "Aborting write on pipe %i , pipe closed on other end.", fd);
      return -1;
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN) {
      cbLog(40, "Aborting write on pipe %i , errno: %i", fd, errno);
      return -1;
    }
    if (--tries <= 0) {
      cbLog(40, "Aborting write on pipe %i , max tries exceeded", fd);
      return 3;
    }
    sleepMs(10);
  }
  return 0;
}

int CommBridgeImpl::CBWritePacket(const CBPacket& packet) {
  KIVAUtils::AutoAcquireCriticalSection hold(*lock_);
  if (!initialized) {
    cbLog(40, "Pipe %i not initialized, aborting write.", outPipe);
    return -4;
  }
  const size_t length = packet.data.size() + 1;
  if (length >= CommunicationBridge::kMaxPayloadBytes + 1) {
    cbLog(40, "Data size %i is larger than max buffer size, aborting write.",
        static_cast<int>(length));
    return 2;
  }
  if (outPipe == -1) {
    cbLog(40, "Out pipe handle is invalid, aborting write.");
    return -1;
  }
  const std::string bytes = CommunicationBridge::encodePacket(packet);
  size_t written = 0;
  int r = mac_writeToPipe(outPipe, bytes.data(), CommunicationBridge::kHeaderBytes, written);
  if (r == 3 && written == 0) {
    // Nothing went out: the channel is still aligned and stays open.
    cbLog(40, "Writing info packet to pipe failed with error code %i", r);
    return 3;
  }
  if (r != 0) {
    // Part of a header went out; the reader could never find the next one.
    cbLog(40, "Writing info packet to pipe failed with error code %i", r);
    closeWithError(kSendErrorText);
    return -1;
  }
  r = mac_writeToPipe(outPipe, bytes.data() + CommunicationBridge::kHeaderBytes,
                      bytes.size() - CommunicationBridge::kHeaderBytes, written);
  if (r != 0) {
    cbLog(40, "Writing data packet to pipe failed with error code %i", r);
    closeWithError(kSendErrorText);
    return -1;
  }
  return 0;
}

int CommBridgeImpl::CBReadPacket(CBPacket& packet) {
  // Read before the queue: a bridge closed on an error announced its packet
  // first, so a reader never takes the end before it has read why.
  const bool open = initialized;
  bool announced = false;
  if (queue.pop(packet, announced)) return 0;
  if (!open && !announced) return -4;
  packet.packetId = kNoId;
  packet.subId = kNoId;
  packet.dataLength = 0;
  packet.data.clear();
  return 1;
}

bool CommBridgeImpl::closePipes() {
  KIVAUtils::AutoAcquireCriticalSection hold(*lock_);
  if (outPipe >= 0) {
    cbLog(10, "Closing outPipe %i", outPipe);
    close(outPipe);
  }
  if (inPipe >= 0) {
    cbLog(10, "Closing inPipe %i", inPipe);
    close(inPipe);
  }
  outPipe = inPipe = -1;
  initialized = false;
  removeChannelFiles();
  wakeListener();
  return true;
}

bool CommBridgeImpl::isHeldByProcess(pid_t pid) const {
  if (pid <= 0) return false;
  std::vector<std::pair<dev_t, ino_t>> ends;
  {
    KIVAUtils::AutoAcquireCriticalSection hold(*lock_);
    for (int fd : {inPipe, outPipe}) {
      struct stat info {};
      if (fd >= 0 && fstat(fd, &info) == 0) ends.emplace_back(info.st_dev, info.st_ino);
    }
  }
  return lumora::platform::processes::holdsOpen(pid, ends);
}

int CommBridgeImpl::closeBridge() {
  cbLog(10, "Inside closeBridge");
  listening = false;
  wakeListener();
  closePipes();
  cbLog(10, "All pipes closed properly");
  if (listenerThreadId) {
    int32_t error = 0;
    if (!listenerThreadId->waitForFinish(&error)) {
      cbLog(40, "pthread_join failed with return code %i", error);
      return -3;
    }
    listenerThreadId.reset();
  }
  return 0;
}

// Closed first, so that an owner who sees the error packet finds the bridge
// closed; readers in between are told to wait for the packet.
void CommBridgeImpl::closeWithError(const std::string& text) {
  queue.announce();
  closePipes();
  queue.pushAnnounced(errorPacket(text));
  if (packetCallback) packetCallback(callbackData);
}

CBPacket CommBridgeImpl::errorPacket(const std::string& text) {
  CBPacket packet;
  packet.packetId = 4;
  packet.subId = kNoId;
  packet.dataLength = static_cast<uint32_t>(text.size() + 1);
  packet.data = text;
  return packet;
}

void CommBridgeImpl::insertErrorPacket(const std::string& text) {
  queue.push(errorPacket(text));
  if (packetCallback) packetCallback(callbackData);
}

bool CommBridgeImpl::pushPacket(const CBPacket& packet) {
  bool result = queue.push(packet);
  if (packetCallback) packetCallback(callbackData);
  return result;
}
