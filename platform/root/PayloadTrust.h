#pragma once
// Whether a root process may run or read a file that a peer named. A name in
// a message is a claim, not a fact: the file is taken only when its real path
// lies inside a payload or media folder that this run verified, when it and
// every folder above it up to "/" belong to root or to the user the process
// serves (the requester), when no other user can write it or any of those
// folders (a sticky folder of root or the requester excepted: others can add
// names to it but not replace ours), and when it passes the signature check
// given for it. Every step judges the descriptor it opened, never the name
// again, so a link swapped in during the walk is refused. Once the file is
// taken, nobody but root and the requester can change what its path names,
// so running it by that path runs what was checked.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace lumora::platform {

// A file that passed openTrustedPayloadFile; it owns its read descriptor.
class TrustedPayloadFile {
 public:
  TrustedPayloadFile() = default;
  ~TrustedPayloadFile();
  TrustedPayloadFile(TrustedPayloadFile&& other) noexcept;
  TrustedPayloadFile& operator=(TrustedPayloadFile&& other) noexcept;
  TrustedPayloadFile(const TrustedPayloadFile&) = delete;
  TrustedPayloadFile& operator=(const TrustedPayloadFile&) = delete;

  int fd() const { return fd_; }
  // The real path, free of links.
  const std::string& path() const { return path_; }
  // "/proc/self/fd/<n>": the checked file itself, for readers that take a path.
  std::string descriptorPath() const;

 private:
  friend bool openTrustedPayloadFile(const std::string&, const std::vector<std::string>&, uid_t,
                                     const std::function<bool(const TrustedPayloadFile&)>&,
                                     TrustedPayloadFile&, std::string*);
  int fd_ = -1;
  std::string path_;
};

// The signature check of a file, run on the checked descriptor; true when it
// passes. An empty function means the file's kind has none.
using PayloadSignatureCheck = std::function<bool(const TrustedPayloadFile&)>;

// Takes `path` (relative paths against the working folder) when it lies
// strictly inside one of `payloadFolders` and passes the checks above for
// `requester`; false otherwise, with `why` (when given) naming the failing
// part of the path and the reason.
[[nodiscard]] bool openTrustedPayloadFile(const std::string& path,
                                          const std::vector<std::string>& payloadFolders,
                                          uid_t requester, const PayloadSignatureCheck& signature,
                                          TrustedPayloadFile& file, std::string* why = nullptr);

// A payload folder a root process copies from (the whole tree goes along):
// strictly inside one of `payloadFolders`, every folder above it as for a
// file, and it and every entry below it root's or the requester's and
// writable by nobody else, sticky or not (links are not followed). A folder
// that does not exist is taken when the nearest existing folder above it is
// such a folder (root's or the requester's, writable by nobody else, under
// safe folders), so that nobody else can make it in between. `real`
// receives its real path.
[[nodiscard]] bool payloadFolderIsTrusted(const std::string& path,
                                          const std::vector<std::string>& payloadFolders,
                                          uid_t requester, std::string& real,
                                          std::string* why = nullptr);

// `text` for a log line: control characters, backslash and bytes 0x7f as
// "\xNN", so a name cannot forge or split lines.
std::string loggableText(const std::string& text);

}  // namespace lumora::platform
