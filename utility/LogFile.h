#pragma once
// The file end of the log targets: a write-only descriptor on a log file,
// opened without following a symbolic link and checked after opening.
//
// Writers on several threads share one stream without a lock: a line is one
// append, and reopening puts the new file under the same descriptor number,
// so a write running meanwhile lands whole in the old file or the new one.

#include <atomic>
#include <cstddef>
#include <string>

namespace kiva {

class LogFileStream {
 public:
  LogFileStream() = default;
  ~LogFileStream() { close(); }
  LogFileStream(const LogFileStream&) = delete;
  LogFileStream& operator=(const LogFileStream&) = delete;

  // Opens `path` for appending, creating it (mode 0644) when missing. False
  // when the path is a link, not a regular file, or has other hard links.
  // `created` tells whether this call made the file; `modeError` is the errno
  // of a failed mode change on a new file (0 when none).
  // An open stream moves to the new file without ever being closed.
  bool open(const std::string& path, bool& created, int& modeError);
  void close();
  bool isOpen() const { return fd_.load(std::memory_order_relaxed) >= 0; }

  // Writes the whole text with one append, so lines of several writers of
  // the same file never interleave.
  bool write(const std::string& text) { return write(text.data(), text.size()); }
  bool write(const char* data, size_t size);

  // True when the stream is open on the file that `path` names now; false
  // also when nothing is at `path`.
  bool isFileAt(const std::string& path) const;

 private:
  std::atomic<int> fd_{-1};
};

namespace detail {

// Opens a log file for writing (appending or not) with the checks above and
// returns its descriptor, or -1 with errno set. Its folder is reached by
// descriptor without following a link (platform/folders/FolderWalk.h), since
// the log folders belong to the user. A new file gets mode 0644; one that a
// root process creates in a folder of another user is handed to that user,
// so the user's own processes can go on writing it.
int openLogFile(const std::string& path, bool append, bool& created, int& modeError);

// The same for reading a regular file; -1 with errno set.
int openLogFileForReading(const std::string& path);

// Removes or renames an entry of a log folder, each folder reached as above;
// an entry that is a link goes itself. Without `replace`, an existing `to`
// fails with EEXIST.
bool removeLogEntry(const std::string& path);
bool renameLogEntry(const std::string& from, const std::string& to, bool replace);

}  // namespace detail
}  // namespace kiva
