/*
 * Hands out a library path only after the file behind it sits in a folder private to this user and
 * its signing chain has been checked there. make first asks whether the installed file is trusted,
 * creates a 0700 folder when the object has none yet, copies with copyIntoPrivateFolder and then
 * verifies the copy, not the original. Later calls reuse that folder, and the destructor deletes
 * it, so a returned path lasts no longer than the object.
 */
#include "utility-services/crypto/CheckedLibraryCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/root/ModuleTrust.h"
#include "platform/root/SystemRoot.h"
#include "utility-services/crypto/CryptUtils.h"
#include "utility/FileUtils.h"
#include "utility/LogHooks.h"
#include "utility/StringUtils.h"

namespace KIVAUtils {
namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool privateFolder(const std::string& folder) {
  // An existing folder goes on to the checks below, since mkdir's mode applies only to a new one.
  // lstat reports a link as a link, which fails S_ISDIR, and a mode of 0750 fails because 0750 &
  // 077 is 050.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

bool copyIntoPrivateFolder(const std::string& source, const std::string& folder,
                           const std::string& name, uint64_t maxBytes, std::string& copy) {
  if (!privateFolder(folder)) return false;
  Fd in;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; fstat on the open
  // descriptor then refuses what is not a regular file.
  in.fd = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<uint64_t>(st.st_size) > maxBytes)
    return false;
  const std::string target = KIVAUtils::FileUtils::JoinedPath(folder, {name});
  ::unlink(target.c_str());
  Fd out;
  // O_EXCL needs the name to be free, which is why an older copy is unlinked first.
  out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out.fd < 0) return false;
  char buffer[65536];
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(in.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (n == 0) {
      copy = target;
      return true;
    }
    total += static_cast<uint64_t>(n);
    if (total > maxBytes) break;  // grew while read
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.fd, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ::unlink(target.c_str());
        return false;
      }
      done += w;
    }
  }
  ::unlink(target.c_str());
  return false;
}

CheckedLibraryCopy::~CheckedLibraryCopy() {
  if (!folder_.empty()) (void)FileUtils::DeleteDirectoryAtPath(folder_, true);  // best effort
}

std::string CheckedLibraryCopy::make(const std::string& library, const std::string& name) {
  if (library.empty() || !FileUtils::PathExists(library)) return {};
  // The installed file must be one nobody else could have changed, signed or not.
  std::string why;
  if (!lumora::platform::moduleIsTrusted(library, &why)) {
    UtilLog(nullptr, kiva::WARN, "CheckedLibraryCopy", "Refusing the library at path: %s. Error: %s",
            library.c_str(), why.c_str());
    return {};
  }
  if (folder_.empty()) {
    std::string id;
    StringUtils::GUIDString(id);
    const std::string folder = KIVAUtils::FileUtils::JoinedPath(lumora::platform::sysPath("/tmp"), {id});
    if (::mkdir(folder.c_str(), 0700) != 0) return {};
    // Stored only after mkdir made the folder, so the destructor deletes no folder that was there
    // before.
    folder_ = folder;
  }
  std::string copy;
  if (!copyIntoPrivateFolder(library, folder_, name, kMaxLibraryBytes, copy)) return {};
  std::string chain;
  if (CryptUtils::GetFileDSCANameChain(copy, chain) != 0 ||
      !CryptUtils::VerifyZarvoChainCertificate(chain))
    return {};
  return copy;
}

}  // namespace KIVAUtils
