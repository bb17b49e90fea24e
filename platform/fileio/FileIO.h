#pragma once
// Whole files as the file manager reads and writes them. A write replaces
// the file atomically: the bytes go to a new temporary file in the same
// folder, which is synced and renamed over the file, then the folder is
// synced, so a crash leaves the old file or the new one and a reader never
// sees half of it.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace lumora::platform::fileio {

// Writes all `size` bytes, resuming after short writes and signals. False
// with errno set when the descriptor takes no more.
[[nodiscard]] bool writeAll(int fd, const void* data, size_t size);

// The whole content of the file at `path` (links followed). False with
// errno set when it cannot be opened or read, or is a folder (EISDIR).
[[nodiscard]] bool readFile(const std::string& path, std::string& content);

// The largest input document (driver, suite, application or configuration
// file) a program reads: far above any real one, low enough that a hostile
// path cannot exhaust memory.
constexpr size_t kMaxDocumentBytes = 16u << 20;

// A document a program was handed by path: only a regular file (links
// followed) of at most `limit` bytes is read. Anything else fails with errno
// EINVAL (a device, FIFO or socket, which is never waited on), EFBIG (too
// large) or that of the failed open or read.
[[nodiscard]] bool readDocument(const std::string& path, std::string& content,
                  size_t limit = kMaxDocumentBytes);

// The reason readDocument failed with `error`, as a log line tells it.
std::string describeReadFailure(int error, size_t limit = kMaxDocumentBytes);

// Replaces the file at `path` with `content`; only a regular file or a link
// (replaced, not followed) is replaced, anything else at the path fails the
// write with errno EINVAL (a device, FIFO or socket) or EISDIR (a folder).
// A new file gets `mode` as
// open(2) gives it, reduced by the umask. The temporary file (a hidden,
// randomly named file beside `path`) is created exclusively, so nothing
// that already lies there is written through, and two writers of one path
// never share it. False with errno set when a step fails; `path` is then
// left as it was and the temporary file is gone.
[[nodiscard]] bool writeFileAtomically(const std::string& path, const std::string& content, mode_t mode);

// Copies `from` (a regular file, a link, which is copied as a link, or a
// folder with everything in it) to `to`, replacing a file there and keeping
// each file's permission bits. False with errno set to that of the step that
// failed, so a full disk stays ENOSPC (the standard library's copy reports a
// short write as EIO). What was copied before the failure stays.
[[nodiscard]] bool copyTree(const std::string& from, const std::string& to);

// Moves a damaged file out of the way under a dated name beside it, so that
// the program that remakes it starts afresh while the old bytes stay for
// whoever looks into them: "pkr.db" becomes "pkr.db.damaged-20261219-153000"
// (UTC), "...-153000-2" and on when that name is taken; nothing is ever
// replaced. Each existing companion (`path` + one of `companions`, such as a
// database's "-journal") moves with it under the same suffix, so a stale
// journal is never applied to the new file. The new name of `path` goes to
// `movedTo`. False with errno set when `path` could not be moved (ENOENT when
// nothing lies there); a companion that cannot move is left where it is.
[[nodiscard]] bool setAsideDamaged(const std::string& path, std::string& movedTo,
                                   const std::vector<std::string>& companions = {});

}  // namespace lumora::platform::fileio
