#pragma once
// What the harnesses share: a scratch folder of the process's own, whole-file
// writes, and quiet XML parsers.
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumora::fuzz {

// A fresh folder below TMPDIR (or /tmp), made on first use and removed with
// everything in it when the process exits.
const std::string& scratchDir();

// Writes `size` bytes to `path`, replacing it. False when it cannot.
bool writeFile(const std::string& path, const uint8_t* data, size_t size);

// Removes everything below `path`, keeping the folder itself.
void emptyFolder(const std::string& path);

// A connection taken from the listening socket within `timeoutMs`, or -1.
int acceptWithin(int listenFd, int timeoutMs);
// Sends all `size` bytes (no SIGPIPE); false when the peer went.
bool sendAll(int fd, const uint8_t* data, size_t size);

// libxml2 prints a line for each error it meets (thousands a second under a
// fuzzer); harnesses of XML readers call this once.
void silenceXmlErrors();

}  // namespace lumora::fuzz
