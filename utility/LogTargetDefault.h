#pragma once
// The file log target every deliverable writes its log with: the one line
// format of all log files (see FORMAT-log.md), the header block after each
// rotation, masking of secrets, rotation by size and pruning of old copies.
// Many threads and processes write one file: each thread formats its record
// in a buffer of its own and appends it with one write; only a rotation takes
// the cross-process lock, and writers of other processes or targets follow a
// rotation within a second.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "utility/LogTargetBase.h"

namespace kiva {

class BinaryLock;

class LogTargetDefault : public LogTargetBase {
 public:
  explicit LogTargetDefault(const char* identifier);
  ~LogTargetDefault() override;

  bool SetStreamHandle(LogFileStream& stream) override;
  bool onRegisterTarget() override;
  bool onUnregisterTarget() override;
  bool writeLog(int32_t level, const char* sessionId, const char* domain, const char* subDomain,
                const char* component, const char* text5, const char* text6, const char* format,
                va_list* args, int64_t timeMs, bool takeLock) override;
  void logHeader(int32_t level, const char* sessionId, const char* domain, const char* subDomain,
                 const char* component, const stLogHeader* header, bool takeLock) override;
  // Writes the text and a line feed.
  virtual bool WriteStream(const std::string& text);

  // The log file path becomes the login user's Logs folder and `name`.
  bool SetStreamPath(const std::string& name);

  // Appends one formatted line (without the line feed) to `out`.
  void formatLog(int64_t timeMs, int32_t level, const char* sessionId, const char* domain,
                 const char* subDomain, const char* component, const char* text5,
                 const char* text6, const std::string& message, std::string& out);
  static const char* getLogLevelString(int32_t level);
  // "%x %X" in the POSIX locale and ":" with three digits of milliseconds;
  // 0 means now. The seconds become the last record time when later.
  std::string getTimeStr(int64_t timeMs);
  std::string getCurrentThreadID() const;

  // The rotation check; true when the file is below its size or was rotated
  // and reopened.
  bool SegmentLogFile(bool);
  bool cleanFile();
  // Prune rotated copies ("<stem> YYYY-MM-DD HH-MM-SS.<ext>" in the log's own
  // folder): keep the N newest of the last N days / delete those older than N
  // days. Nothing else in the folder is touched.
  void removeLogFilesExceptLastN(int n);
  void removeLogFilesBeforeNDays(int n);
  bool renameLogFile();
  const std::string& getRenamedFilePath() const { return movedFilePath_; }

  void initializeXMLTagNameList();
  void initializeHeader();
  // The secret filter: masks user-name and password elements.
  void hideDataOfXMLTag(const std::string& message, std::string& out) const;

  const stLogHeader& header() const { return header_; }
  bool headerPending() const { return headerPending_.load(); }
  // Rotation size for a level: 50 MiB at TRACE, 20 MiB at DEBUG, else 10 MiB.
  static int64_t rotationThreshold(int32_t level);

 private:
  // formatLog with the message cut to `maxMessage` bytes after filtering.
  void formatLine(int64_t timeMs, int32_t level, const char* sessionId, const char* domain,
                  const char* subDomain, const char* component, const char* text5,
                  const char* text6, const std::string& message, size_t maxMessage,
                  std::string& out);
  // The lines of `block` at `level`, each with its line feed; writeMutex_ held.
  void appendHeaderBlock(int32_t level, const char* sessionId, const char* domain,
                         const char* subDomain, const char* component, const stLogHeader& block,
                         std::string& out);
  void noteRecordTime(int64_t seconds);
  // The size check once 900 seconds of records have passed since the last.
  void rotateWhenDue();
  // Moves the stream to the live file when another writer rotated it; looks
  // at most once a second.
  void followRotation();
  bool checkLinksAndMaybeRemove();
  // Rotated copies of this log in its folder, with their dates.
  struct RotatedCopy {
    std::string path;
    std::string date;  // YYYY-MM-DD
  };
  std::vector<RotatedCopy> rotatedCopies() const;
  std::vector<std::string> lastDates(int n) const;

  std::unique_ptr<BinaryLock> writersLock_;
  stLogHeader header_;
  std::atomic<bool> headerPending_{false};
  bool writeThreadIds_ = true;
  std::string movedFilePath_;
  std::atomic<int64_t> lastRotationCheck_{0};
  std::atomic<int64_t> lastRecordTime_{0};
  std::atomic<int64_t> nextFollowCheck_{0};
  std::vector<std::string> maskedTagNames_;
  // Registration, rotation and the header; never taken to write a record.
  // Recursive because a rotation may start from a record's write.
  std::recursive_mutex writeMutex_;
};

}  // namespace kiva
