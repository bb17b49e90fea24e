/*
 * Gives the harnesses a temporary folder, file and socket helpers, and libxml2 error handlers that
 * discard what they receive. The folder's path is process-wide state: the first call creates it
 * and later calls return the same string. File and socket failures come back as false or -1, while
 * failing to create the folder aborts.
 */
#include "fuzz/FuzzSupport.h"

#include <libxml/globals.h>
#include <libxml/xmlerror.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace lumora::fuzz {
namespace {

void ignoreGeneric(void*, const char*, ...) {}
void ignoreStructured(void*, xmlErrorPtr) {}

}  // namespace

const std::string& scratchDir() {
  // Never destroyed, so that the exit handler still finds it.
  static const std::string* dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumora-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchDir(), ignored);
    });
    return new std::string(buffer.data());
  }();
  return *dir;
}

bool writeFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  // fclose runs first so that a short write still closes the file; its result counts because
  // buffered bytes may fail only then.
  return std::fclose(f) == 0 && ok;
}

void emptyFolder(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(path, ignored)) {
    // symlink_status does not follow links, so a link to a folder is removed itself and its target
    // stays untouched.
    if (fs::is_directory(entry.symlink_status(ignored))) {
      // Extraction may leave folders without the owner's write or search bits.
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
      emptyFolder(entry.path());
    }
    fs::remove_all(entry.path(), ignored);
  }
}

int acceptWithin(int listenFd, int timeoutMs) {
  pollfd p{listenFd, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return -1;
  return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

bool sendAll(int fd, const uint8_t* data, size_t size) {
  for (size_t sent = 0; sent < size;) {
    // send may take only part: if 4 of 10 bytes go, the next pass offers 6 from data + 4.
    const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

void silenceXmlErrors() {
  xmlSetGenericErrorFunc(nullptr, ignoreGeneric);
  xmlSetStructuredErrorFunc(nullptr, ignoreStructured);
  // Parsers on other threads start from the thread defaults.
  xmlThrDefSetGenericErrorFunc(nullptr, ignoreGeneric);
  xmlThrDefSetStructuredErrorFunc(nullptr, ignoreStructured);
}

}  // namespace lumora::fuzz
