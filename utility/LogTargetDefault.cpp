#include "utility/LogTargetDefault.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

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

std::string formatMessage(const char* format, va_list* args) {
  if (!format) return {};
  if (!args) return format;
  va_list copy;
  va_copy(copy, *args);
  const int size = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size < 0) return {};
  std::string message(static_cast<size_t>(size) + 1, '\0');
  va_copy(copy, *args);
  vsnprintf(&message[0], message.size(), format, copy);
  va_end(copy);
  message.resize(static_cast<size_t>(size));
  return message;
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
  if (links == 1) return ::unlink(logFilePath_.c_str()) == 0;
  return links == 0;
}

bool LogTargetDefault::SetStreamHandle(LogFileStream& stream) {
  if (logFilePath_.empty() || !checkLinksAndMaybeRemove()) return false;
  stream.close();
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
  std::lock_guard<std::recursive_mutex> guard(writeMutex_);
  if (!stream_.isOpen()) return false;
  if (takeLock && (!writersLock_ || !writersLock_->wait())) return false;
  struct Release {
    BinaryLock* lock;
    ~Release() {
      if (lock) lock->release();
    }
  } release{takeLock ? writersLock_.get() : nullptr};

  if (takeLock && lastRecordTime_ >= lastRotationCheck_ + kRotationCheckInterval) {
    if (SegmentLogFile(true)) lastRotationCheck_ = lastRecordTime_;
  }
  if (headerPending_) logHeader(INFO, sessionId, domain, subDomain, component, nullptr, false);

  std::string message = formatMessage(format, args);
  std::string line;
  formatLine(timeMs, level, sessionId, domain, subDomain, component, text5, text6, message,
             args ? kMaxFormattedMessage : std::string::npos, line);
  return WriteStream(line);
}

void LogTargetDefault::logHeader(int32_t level, const char* sessionId, const char* domain,
                                 const char* subDomain, const char* component,
                                 const stLogHeader* header, bool takeLock) {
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
  auto line = [&](const std::string& text) {
    writeLog(level, sessionId, domain, subDomain, component, "", "", text.c_str(), nullptr, 0,
             takeLock);
  };
  if (!block->topLine.empty()) line(block->topLine);
  for (const auto& entry : block->entries) line(entry.first + entry.second);
  if (!block->bottomLine.empty()) line(block->bottomLine);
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
  const std::string time = getTimeStr(timeMs);
  const char* texts[6] = {sessionId, domain, subDomain, component, text5, text6};
  // A token anywhere in the record keeps the whole record out of the file.
  bool token = holdsAccessToken(message);
  for (const char* text : texts)
    if (text && holdsAccessToken(text)) token = true;
  std::string body;
  int32_t shownLevel = level;
  if (token) {
    body = kTokenSkippedMessage;
    shownLevel = WARN;
  } else {
    hideDataOfXMLTag(message, body);
    if (body.size() > maxMessage) body.resize(maxMessage);
  }
  out += time;
  out += separator_;
  out += '[';
  out += getLogLevelString(shownLevel);
  out += ']';
  out += separator_;
  for (const char* text : texts) {
    if (text && !(token && holdsAccessToken(text))) out += text;
    out += separator_;
  }
  out += getCurrentThreadID();
  out += separator_;
  out += std::to_string(geteuid());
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
  lastRecordTime_ = static_cast<int64_t>(seconds);
  tm local{};
  localtime_r(&seconds, &local);
  // "%x %X" of the POSIX locale, spelled out so no locale setting changes it.
  char buffer[64];
  const size_t n = strftime(buffer, sizeof buffer, "%m/%d/%y %H:%M:%S", &local);
  snprintf(buffer + n, sizeof buffer - n, ":%.3d", millis);
  return buffer;
}

std::string LogTargetDefault::getCurrentThreadID() const {
  if (!writeThreadIds_) return {};
  return std::to_string(static_cast<long long>(syscall(SYS_gettid)));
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
  const int markerFd = ::open(keepMarker.c_str(), O_RDONLY | O_CLOEXEC);
  if (markerFd >= 0) {
    char bytes[9];
    const ssize_t n = ::read(markerFd, bytes, sizeof bytes);
    if (n > 0) keep.assign(bytes, static_cast<size_t>(n));
    ::close(markerFd);
  }

  int64_t size = 0;
  if (!getFileSize(logFilePath_, size)) return false;
  if (size < rotationThreshold(level_)) return true;

  headerPending_ = true;
  stream_.close();
  std::string rotated = logFilePath_;
  // A copy that did not complete leaves the live log as it is.
  if (appendTimeStampToFile(rotated) && copyContentOfFileToFile(logFilePath_, rotated, false))
    cleanFile();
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
      ::unlink(copy.path.c_str());
  }
  // The stamp sorts by time, so the newest copies come last.
  std::sort(candidates.begin(), candidates.end());
  const size_t keep = static_cast<size_t>(n);
  for (size_t i = 0; i + keep < candidates.size(); ++i) ::unlink(candidates[i].c_str());
}

void LogTargetDefault::removeLogFilesBeforeNDays(int n) {
  if (n <= 0) return;
  const std::vector<std::string> dates = lastDates(n);
  for (const RotatedCopy& copy : rotatedCopies())
    if (std::find(dates.begin(), dates.end(), copy.date) == dates.end())
      ::unlink(copy.path.c_str());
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
