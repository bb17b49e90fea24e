#pragma once
// Small path, time and file helpers on which the log targets rest. Paths are
// UTF-8 text with "/" separators; yes-or-no results are bool.

#include <sys/time.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kiva {

// Time.
bool getCurrentTime(timeval& now);
// Local time now as "%Y-%m-%d %H-%M-%S".
bool getDatetime(std::string& out);
// The local calendar date `days` days from today as "%Y-%m-%d". Counted in
// calendar days, so a day with a daylight-saving change is neither skipped
// nor counted twice.
bool getOffSetDate(std::string& out, int days);
// The same from a given moment instead of now.
bool getOffSetDateFrom(time_t base, std::string& out, int days);

// Formats into `buffer` with room for size - 1 bytes including the
// terminating zero (so at most size - 2 characters). `args` may be null, in
// which case nothing is written.
void getLogMessage(char* buffer, size_t size, const char* format, va_list* args);
std::string getStringFromInt(int value);

// Folders of the login user and the console user.
bool getUserFolder(std::string& out);
bool getUserFolderPath(std::string& out);
// The login user's Library/Logs, created when missing.
bool getTempPath(std::string& out);
// The console user's Library/Logs, where the level marker files lie.
bool getMarkerLogsPath(std::string& out);

// Path text.
bool appendPath(std::string& path, const std::string& component);
void removeLastPathComponent(std::string& path);
// Replaces the extension of the last component, or adds one.
void changeFileExtension(std::string& path, const std::string& extension);
void addFileExtension(std::string& path, const std::string& extension);
void removeFileExtension(std::string& path);
// The extension of the last component; false when it has none.
bool getFileExtension(const std::string& path, std::string& out);
bool getFilePathBaseName(const std::string& path, std::string& out);
// True for a plain file name without a folder part.
bool isFileName(const std::string& text);

// Files.
bool fileExistsAtPath(const std::string& path);
bool folderExitsAtPath(const std::string& path);
bool createDirectoryPath(const std::string& path);
bool renamePathToPath(const std::string& from, const std::string& to);
bool getFileSize(const std::string& path, int64_t& size);
// Copies the bytes of `source` into `destination` (created or truncated).
// Neither end is followed through a symbolic link. Unless `skipLinkCheck`, a
// destination that is a symbolic link is removed first and one with other
// link trouble is refused. False when anything could not be read or written,
// so a caller never mistakes a partial copy for a good one.
bool copyContentOfFileToFile(const std::string& source, const std::string& destination,
                             bool skipLinkCheck);
// "/a/b/ZQZ.log" -> "/a/b/ZQZ 2026-01-31 08-05-09.log" at that local time.
bool appendTimeStampToFile(std::string& path);
// The same at the local time `when`.
bool appendTimeStampToFile(std::string& path, time_t when);

bool utilGetCurrentOSVersion(int& major, int& minor, int& patch);

}  // namespace kiva
