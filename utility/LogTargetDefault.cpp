#include "utility/LogTargetDefault.h"

#include <dirent.h>
#include <pthread.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "utility/BinaryLock.h"
#include "utility/LogHelpers.h"
#include "utility/LogPlatform.h"
#include "utility/LogSecrets.h"
#include "utility/SystemLockIds.h"

namespace kiva {
namespace {

// A message formatted from arguments keeps at most this many bytes.
constexpr size_t kMaxFormattedMessage = 4094;
constexpr int64_t kRotationCheckInterval = 900;


bool isDigits(const std::string& text, size_t from, size_t count) {
  if (from + count > text.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// "YYYY-MM-DD HH-MM-SS" at `at`.
bool isStamp(const std::string& text, size_t at) {
  return isDigits(text, at, 4) && text[at + 4] == '-' && isDigits(text, at + 5, 2) &&
         text[at + 7] == '-' && isDigits(text, at + 8, 2) && text[at + 10] == ' ' &&
         isDigits(text, at + 11, 2) && text[at + 13] == '-' && isDigits(text, at + 14, 2) &&
         text[at + 16] == '-' && isDigits(text, at + 17, 2);
}

// Formats into `out`, with one vsnprintf when the message fits its room.
void formatMessage(const char* format, va_list* args, std::string& out) {
  if (!format) {
    out.clear();
    return;
  }
  if (!args) {
    out.assign(format);
    return;
  }
  if (out.capacity() < 1024) out.reserve(1024);
  out.resize(out.capacity());
  va_list copy;
  va_copy(copy, *args);
  const int size = vsnprintf(&out[0], out.size(), format, copy);
  va_end(copy);
  if (size < 0) {
    out.clear();
    return;
  }
  if (static_cast<size_t>(size) >= out.size()) {
    out.resize(static_cast<size_t>(size) + 1);
    va_copy(copy, *args);
    vsnprintf(&out[0], out.size(), format, copy);
    va_end(copy);
  }
  out.resize(static_cast<size_t>(size));
}

// Renames `from` to `to` unless something is at `to` (errno EEXIST).
bool moveAsideWithoutReplacing(const std::string& from, const std::string& to) {
  return detail::renameLogEntry(from, to, false);
}

// A child of fork() has other thread and user ids than the thread it copied.
std::atomic<unsigned> forkGeneration{1};

// What one thread keeps between its records: the buffers a record is made
// in, its ids, and the time stamp of the current second.
struct ThreadState {
  std::string line;
  std::string message;
  std::string masked;
  std::string guarded;
  unsigned generation = 0;
  std::string threadId;
  std::string userId;
  time_t stampSecond = -1;
  char stamp[32] = {};
  size_t stampLength = 0;

  ThreadState() {
    static std::once_flag once;
    std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { ++forkGeneration; }); });
  }
  void refreshIds() {
    const unsigned now = forkGeneration.load(std::memory_order_relaxed);
    if (generation == now) return;
    generation = now;
    threadId = std::to_string(static_cast<long long>(syscall(SYS_gettid)));
    userId = std::to_string(geteuid());
  }
};

// Set once the thread's state is destroyed: at exit the main thread's goes
// before the static objects, whose destructors may still log.
thread_local bool stateGone = false;

struct OwnedThreadState : ThreadState {
  ~OwnedThreadState() { stateGone = true; }
};

ThreadState& threadState() {
  thread_local OwnedThreadState state;
  if (stateGone) {
    // Kept until the process ends, which is under way.
    thread_local ThreadState* late = nullptr;
    if (!late) late = new ThreadState;
    return *late;
  }
  return state;
}

// "%x %X" of the POSIX locale, spelled out so no locale setting changes it.
size_t formatStamp(time_t seconds, int millis, char* out, size_t room) {
  tm local{};
  localtime_r(&seconds, &local);
  const size_t n = strftime(out, room, "%m/%d/%y %H:%M:%S", &local);
  const int m = snprintf(out + n, room - n, ":%.3d", millis);
  return n + (m > 0 ? static_cast<size_t>(m) : 0);
}

}  // namespace

LogTargetDefault::LogTargetDefault(const char* identifier) : LogTargetBase(identifier) {
  int major = 0, minor = 0, patch = 0;
  if (utilGetCurrentOSVersion(major, minor, patch) && major <= 10 && minor <= 5)
    writeThreadIds_ = false;
  initializeXMLTagNameList();
  initializeHeader();
  headerPending_ = false;
}

LogTargetDefault::~LogTargetDefault() {
  if (writersLock_) writersLock_->finalize();
  writersLock_.reset();
  stream_.close();
}

void LogTargetDefault::initializeXMLTagNameList() { maskedTagNames_ = secretElementNames(); }

void LogTargetDefault::initializeHeader() {
  header_.topLine = std::string(78, '*');
  header_.bottomLine = std::string(78, '*');
  header_.entries.clear();
  header_.merge = false;
  int bits = 0;
  if (detail::osBitness(bits)) header_.entries["Bit: "] = getStringFromInt(bits);
  std::string text;
  if (detail::uiLocale(text)) header_.entries["OS Locale: "] = text;
  if (detail::osName(text)) header_.entries["OS Name: "] = text;
  if (detail::osVersionText(text)) header_.entries["OS Version: "] = text;
  if (detail::desktopAppVersion(text)) header_.entries["ZQZ Version: "] = text;
}

bool LogTargetDefault::SetStreamPath(const std::string& name) {
  std::string logs;
  if (!getTempPath(logs) || !appendPath(logs, name)) return false;
  logFilePath_ = logs;
  return true;
}

// A symbolic link at the log path is removed (the file then counts as new);
// any other link finding refuses the path.
bool LogTargetDefault::checkLinksAndMaybeRemove() {
  const int links = detail::checkFileType(logFilePath_, true, true);
  if (links == 1) return detail::removeLogEntry(logFilePath_);
  return links == 0;
}

bool LogTargetDefault::SetStreamHandle(LogFileStream& stream) {
  if (logFilePath_.empty() || !checkLinksAndMaybeRemove()) return false;
  bool created = false;
  int modeError = 0;
  if (!stream.open(logFilePath_, created, modeError)) return false;
  if (created && modeError != 0)
    fprintf(stderr, "\n Error Set File permissions. errno = %s", strerror(modeError));
  return true;
}

bool LogTargetDefault::onRegisterTarget() {
  std::lock_guard<std::recursive_mutex> guard(writeMutex_);
  if (!usable_) return false;
  if (logFilePath_.empty() && !SetStreamPath(logFileName_)) return false;
  if (!SetStreamHandle(stream_)) return false;
  if (!writersLock_) writersLock_ = std::make_unique<BinaryLock>();
  // Opens the set once; a failure leaves records that ask for the lock
  // dropped until a later registration succeeds.
  writersLock_->create(logFilePath_, KIVAUtils::LOG_FILE_LOCK_ID);
  lastRotationCheck_ = lastRecordTime_ = static_cast<int64_t>(time(nullptr));
  if (writersLock_->wait()) {
    SegmentLogFile(false);
    writersLock_->release();
  }
  registered_ = true;
  return true;
}

bool LogTargetDefault::onUnregisterTarget() {
  std::lock_guard<std::recursive_mutex> guard(writeMutex_);
  stream_.close();
  if (writersLock_) writersLock_->finalize();
  writersLock_.reset();
  registered_ = false;
  return true;
}

bool LogTargetDefault::writeLog(int32_t level, const char* sessionId, const char* domain,
                                const char* subDomain, const char* component, const char* text5,
                                const char* text6, const char* format, va_list* args,
                                int64_t timeMs, bool takeLock) {
  if (level < level_) return true;
  if (!stream_.isOpen()) return false;
  if (takeLock) rotateWhenDue();
  followRotation();

  ThreadState& state = threadState();
  std::string& line = state.line;
  line.clear();
  if (headerPending_.load(std::memory_order_relaxed) && headerPending_.exchange(false)) {
    std::lock_guard<std::recursive_mutex> guard(writeMutex_);
    appendHeaderBlock(INFO, sessionId, domain, subDomain, component, header_, line);
  }
  formatMessage(format, args, state.message);
  formatLine(timeMs, level, sessionId, domain, subDomain, component, text5, text6, state.message,
             args ? kMaxFormattedMessage : std::string::npos, line);
  line += '\n';
  // One append: lines of other threads and processes never come between.
  return stream_.write(line.data(), line.size());
}

void LogTargetDefault::rotateWhenDue() {
  const int64_t last = lastRecordTime_.load(std::memory_order_relaxed);
  if (last < lastRotationCheck_.load(std::memory_order_relaxed) + kRotationCheckInterval) return;
  std::unique_lock<std::recursive_mutex> guard(writeMutex_, std::try_to_lock);
  if (!guard.owns_lock()) return;  // another thread is checking
  if (last < lastRotationCheck_.load() + kRotationCheckInterval) return;
  if (!writersLock_ || !writersLock_->wait()) return;
  if (SegmentLogFile(true)) lastRotationCheck_ = lastRecordTime_.load();
  writersLock_->release();
}

void LogTargetDefault::followRotation() {
  const int64_t now = static_cast<int64_t>(time(nullptr));
  int64_t due = nextFollowCheck_.load(std::memory_order_relaxed);
  if (now < due || !nextFollowCheck_.compare_exchange_strong(due, now + 1)) return;
  if (logFilePath_.empty() || stream_.isFileAt(logFilePath_)) return;
  std::unique_lock<std::recursive_mutex> guard(writeMutex_, std::try_to_lock);
  if (!guard.owns_lock()) return;
  // Nothing at the path: a rotation in progress, or the file was removed;
  // the stream stays where it is.
  struct stat st {};
  if (::lstat(logFilePath_.c_str(), &st) != 0) return;
  SetStreamHandle(stream_);
}

void LogTargetDefault::appendHeaderBlock(int32_t level, const char* sessionId,
                                         const char* domain, const char* subDomain,
                                         const char* component, const stLogHeader& block,
                                         std::string& out) {
  if (level < level_) return;
  auto line = [&](const std::string& text) {
    formatLine(0, level, sessionId, domain, subDomain, component, "", "", text, std::string::npos,
               out);
    out += '\n';
  };
  if (!block.topLine.empty()) line(block.topLine);
  for (const auto& entry : block.entries) line(entry.first + entry.second);
  if (!block.bottomLine.empty()) line(block.bottomLine);
}

void LogTargetDefault::logHeader(int32_t level, const char* sessionId, const char* domain,
                                 const char* subDomain, const char* component,
                                 const stLogHeader* header, bool) {
  std::string lines;
  {
    std::lock_guard<std::recursive_mutex> guard(writeMutex_);
    headerPending_ = false;
    const stLogHeader* block = &header_;
    if (header && header->merge) {
      if (!header->topLine.empty()) header_.topLine = header->topLine;
      if (!header->bottomLine.empty()) header_.bottomLine = header->bottomLine;
      for (const auto& entry : header->entries) header_.entries[entry.first] = entry.second;
    } else if (header) {
      block = header;
    }
    appendHeaderBlock(level, sessionId, domain, subDomain, component, *block, lines);
  }
  if (!lines.empty()) stream_.write(lines);
}

bool LogTargetDefault::WriteStream(const std::string& text) { return stream_.write(text + "\n"); }

void LogTargetDefault::formatLog(int64_t timeMs, int32_t level, const char* sessionId,
                                 const char* domain, const char* subDomain,
                                 const char* component, const char* text5, const char* text6,
                                 const std::string& message, std::string& out) {
  formatLine(timeMs, level, sessionId, domain, subDomain, component, text5, text6, message,
             std::string::npos, out);
}

void LogTargetDefault::formatLine(int64_t timeMs, int32_t level, const char* sessionId,
                                  const char* domain, const char* subDomain,
                                  const char* component, const char* text5, const char* text6,
                                  const std::string& message, size_t maxMessage,
                                  std::string& out) {
  ThreadState& state = threadState();
  const char* texts[6] = {sessionId, domain, subDomain, component, text5, text6};
  // A token anywhere in the record keeps the whole record out of the file.
  bool token = holdsAccessToken(message);
  for (const char* text : texts)
    if (text && holdsAccessToken(text)) token = true;
  std::string_view body;
  int32_t shownLevel = level;
  if (token) {
    body = kTokenSkippedMessage;
    shownLevel = WARN;
  } else if (message.find('<') == std::string::npos) {
    body = message;  // no element, nothing to mask
  } else {
    hideDataOfXMLTag(message, state.masked);
    body = state.masked;
  }
  if (body.size() > maxMessage) body = body.substr(0, maxMessage);
  // A message may run over several lines, which a reader takes as one record
  // as long as none begins with a time stamp: a line of a message (outside
  // text, perhaps) that would is shifted by a blank, so it forges no record.
  if (body.find('\n') != std::string_view::npos) {
    auto looksStamped = [&](size_t at) {
      return at + 3 <= body.size() && isdigit(static_cast<unsigned char>(body[at])) &&
             isdigit(static_cast<unsigned char>(body[at + 1])) && body[at + 2] == '/';
    };
    bool shift = false;
    for (size_t at = body.find('\n'); at != std::string_view::npos && !shift; at = body.find('\n', at + 1))
      shift = looksStamped(at + 1);
    if (shift) {
      std::string& guarded = state.guarded;
      guarded.clear();
      for (size_t i = 0; i < body.size(); ++i) {
        guarded += body[i];
        if (body[i] == '\n' && looksStamped(i + 1)) guarded += ' ';
      }
      body = guarded;
    }
  }

  if (timeMs > 0) {
    char stamp[32];
    const time_t seconds = static_cast<time_t>(timeMs / 1000);
    out.append(stamp, formatStamp(seconds, static_cast<int>(timeMs % 1000), stamp, sizeof stamp));
    noteRecordTime(static_cast<int64_t>(seconds));
  } else {
    timeval now{};
    getCurrentTime(now);
    const int millis = static_cast<int>(now.tv_usec / 1000);
    // The date and time change once a second; only the milliseconds are new.
    if (now.tv_sec != state.stampSecond) {
      state.stampSecond = now.tv_sec;
      state.stampLength = formatStamp(now.tv_sec, 0, state.stamp, sizeof state.stamp);
    }
    out.append(state.stamp, state.stampLength);
    if (state.stampLength >= 3) {
      out[out.size() - 3] = static_cast<char>('0' + millis / 100);
      out[out.size() - 2] = static_cast<char>('0' + millis / 10 % 10);
      out[out.size() - 1] = static_cast<char>('0' + millis % 10);
    }
    noteRecordTime(static_cast<int64_t>(now.tv_sec));
  }
  out += separator_;
  out += '[';
  out += getLogLevelString(shownLevel);
  out += ']';
  out += separator_;
  for (const char* text : texts) {
    if (text && !(token && holdsAccessToken(text))) out += text;
    out += separator_;
  }
  state.refreshIds();
  if (writeThreadIds_) out += state.threadId;
  out += separator_;
  out += state.userId;
  out += separator_;
  out += body;
}

const char* LogTargetDefault::getLogLevelString(int32_t level) {
  switch (level) {
    case TRACE: return "TRACE";
    case DEBUG: return "DEBUG";
    case INFO: return "INFO";
    case WARN: return "WARN";
    case ERROR: return "ERROR";
    case FATAL: return "FATAL";
    case NONE: return "NONE";
    default: return "ALL";
  }
}

void LogTargetDefault::noteRecordTime(int64_t seconds) {
  // Only a later time is stored: records of several threads do not move it
  // back, and the shared value changes about once a second.
  if (seconds > lastRecordTime_.load(std::memory_order_relaxed))
    lastRecordTime_.store(seconds, std::memory_order_relaxed);
}

std::string LogTargetDefault::getTimeStr(int64_t timeMs) {
  time_t seconds;
  int millis;
  if (timeMs > 0) {
    seconds = static_cast<time_t>(timeMs / 1000);
    millis = static_cast<int>(timeMs % 1000);
  } else {
    timeval now{};
    getCurrentTime(now);
    seconds = now.tv_sec;
    millis = static_cast<int>(now.tv_usec / 1000);
  }
  noteRecordTime(static_cast<int64_t>(seconds));
  char buffer[32];
  return std::string(buffer, formatStamp(seconds, millis, buffer, sizeof buffer));
}

std::string LogTargetDefault::getCurrentThreadID() const {
  if (!writeThreadIds_) return {};
  ThreadState& state = threadState();
  state.refreshIds();
  return state.threadId;
}

int64_t LogTargetDefault::rotationThreshold(int32_t level) {
  if (level == TRACE) return 52428800;
  if (level == DEBUG) return 20971520;
  return 10485760;
}

bool LogTargetDefault::SegmentLogFile(bool) {
  std::lock_guard<std::recursive_mutex> guard(writeMutex_);
  std::string folder = logFilePath_;
  removeLastPathComponent(folder);
  std::string keepMarker = folder;
  appendPath(keepMarker, "zsu.trace");
  std::string keep;
  // A regular file only, reached without a link: a FIFO put there by the
  // folder's user must not hold the writer.
  const int markerFd = detail::openLogFileForReading(keepMarker);
  if (markerFd >= 0) {
    char bytes[9];
    const ssize_t n = ::read(markerFd, bytes, sizeof bytes);
    if (n > 0) keep.assign(bytes, static_cast<size_t>(n));
    ::close(markerFd);
  }

  int64_t size = 0;
  if (!getFileSize(logFilePath_, size)) return false;
  if (size < rotationThreshold(level_)) return true;

  // The full file moves aside whole and a new one takes its place. Writers
  // still holding the old file go on appending to the copy until they follow
  // (followRotation), so no line is lost, whoever wrote it.
  // A copy of the same second is kept: the next free second names this one.
  const time_t now = time(nullptr);
  for (time_t when = now; when < now + 10; ++when) {
    std::string rotated = logFilePath_;
    if (!appendTimeStampToFile(rotated, when)) break;
    if (moveAsideWithoutReplacing(logFilePath_, rotated)) {
      headerPending_ = true;
      break;
    }
    if (errno != EEXIST) break;
  }
  const bool reopened = SetStreamHandle(stream_);
  if (keep != "keeplogs") removeLogFilesExceptLastN(2);
  return reopened;
}

bool LogTargetDefault::cleanFile() {
  stream_.close();
  if (!checkLinksAndMaybeRemove()) return false;
  bool created = false;
  int modeError = 0;
  const int fd = detail::openLogFile(logFilePath_, false, created, modeError);
  if (fd < 0) return false;
  const bool ok = ftruncate(fd, 0) == 0;
  ::close(fd);
  return ok;
}

std::vector<LogTargetDefault::RotatedCopy> LogTargetDefault::rotatedCopies() const {
  std::vector<RotatedCopy> copies;
  std::string folder = logFilePath_;
  removeLastPathComponent(folder);
  std::string stem = logFileName_;
  removeFileExtension(stem);
  std::string extension;
  const bool hasExtension = getFileExtension(logFileName_, extension);
  const std::string tail = hasExtension ? "." + extension : "";
  const size_t length = stem.size() + 1 + 19 + tail.size();

  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return copies;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() != length || name.compare(0, stem.size(), stem) != 0 ||
        name[stem.size()] != ' ' || !isStamp(name, stem.size() + 1) ||
        name.compare(length - tail.size(), tail.size(), tail) != 0)
      continue;
    std::string path = folder;
    appendPath(path, name);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    copies.push_back({path, name.substr(stem.size() + 1, 10)});
  }
  closedir(dir);
  return copies;
}

std::vector<std::string> LogTargetDefault::lastDates(int n) const {
  std::vector<std::string> dates;
  for (int d = 0; d < n; ++d) {
    std::string date;
    if (getOffSetDate(date, -d)) dates.push_back(date);
  }
  return dates;
}

void LogTargetDefault::removeLogFilesExceptLastN(int n) {
  if (n <= 0) return;
  const std::vector<std::string> dates = lastDates(n);
  std::vector<std::string> candidates;
  for (const RotatedCopy& copy : rotatedCopies()) {
    if (std::find(dates.begin(), dates.end(), copy.date) != dates.end())
      candidates.push_back(copy.path);
    else
      (void)detail::removeLogEntry(copy.path);
  }
  // The stamp sorts by time, so the newest copies come last.
  std::sort(candidates.begin(), candidates.end());
  const size_t keep = static_cast<size_t>(n);
  for (size_t i = 0; i + keep < candidates.size(); ++i) (void)detail::removeLogEntry(candidates[i]);
}

void LogTargetDefault::removeLogFilesBeforeNDays(int n) {
  if (n <= 0) return;
  const std::vector<std::string> dates = lastDates(n);
  for (const RotatedCopy& copy : rotatedCopies())
    if (std::find(dates.begin(), dates.end(), copy.date) == dates.end())
      (void)detail::removeLogEntry(copy.path);
}

bool LogTargetDefault::renameLogFile() {
  std::string moved = logFilePath_;
  if (!appendTimeStampToFile(moved)) return false;
  struct stat st {};
  if (lstat(moved.c_str(), &st) == 0) return false;
  if (!renamePathToPath(logFilePath_, moved)) return false;
  movedFilePath_ = moved;
  return true;
}

void LogTargetDefault::hideDataOfXMLTag(const std::string& message, std::string& out) const {
  out = maskSecretElements(message, maskedTagNames_);
}

}  // namespace kiva
