#include "platform/semaphores/NamedSemaphore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/root/SystemRoot.h"

namespace lumora::platform::semaphores {
namespace {

constexpr const char* kShmFolder = "/dev/shm/";

bool validName(const std::string& name) {
  if (name.size() < 2 || name[0] != '/' || name.size() > 200) return false;
  return name.find('/', 1) == std::string::npos && name != "/." && name != "/..";
}

// FNV-1a, 64 bits: stable across runs and builds.
std::string digest(const std::string& text) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
  return out;
}

// The file is ours to use: a regular file of the owner, no rights for others.
bool trusted(const struct stat& st, uid_t owner) {
  return S_ISREG(st.st_mode) && st.st_uid == owner && (st.st_mode & 077) == 0 &&
         st.st_size >= static_cast<off_t>(sizeof(sem_t));
}

sem_t* mapSemaphore(int fd) {
  void* at = mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return at == MAP_FAILED ? nullptr : static_cast<sem_t*>(at);
}

// Writes an initialised semaphore into a fresh file, hands it to the owner
// and only then gives it its name, so nobody ever sees it half made.
// 0 created, EEXIST when the name exists, another errno on failure.
int create(const std::string& file, unsigned value, uid_t owner, gid_t group) {
  std::string pattern = std::string(kShmFolder) + "sem.lumora-new-XXXXXX";
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  int result = 0;
  sem_t initial;
  std::memset(&initial, 0, sizeof initial);
  if (sem_init(&initial, 1, value) != 0 ||
      write(fd, &initial, sizeof initial) != static_cast<ssize_t>(sizeof initial) ||
      fchmod(fd, 0600) != 0 ||
      ((owner != geteuid() || group != getegid()) && fchown(fd, owner, group) != 0))
    result = errno ? errno : EIO;
  if (result == 0 && link(pattern.c_str(), file.c_str()) != 0) result = errno;
  unlink(pattern.c_str());
  close(fd);
  return result;
}

}  // namespace

std::string systemName(const std::string& name) {
  if (isRealRoot()) return name;
  return "/lumora." + digest(systemRoot()) + "." + name.substr(name.empty() ? 0 : 1);
}

std::string semaphoreFile(const std::string& name) {
  return std::string(kShmFolder) + "sem." + systemName(name).substr(1);
}

sem_t* openOwned(const std::string& name, unsigned value, uid_t owner, gid_t group, int& error) {
  if (!validName(name)) {
    error = EINVAL;
    return nullptr;
  }
  const std::string file = semaphoreFile(name);
  // A name removed between the two steps is made anew; a few rounds at most.
  for (int round = 0; round < 8; ++round) {
    const int fd = ::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno != ENOENT) {
        error = errno == ELOOP ? EACCES : errno;
        return nullptr;
      }
      const int made = create(file, value, owner, group);
      if (made != 0 && made != EEXIST) {
        error = made;
        return nullptr;
      }
      continue;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !trusted(st, owner)) {
      ::close(fd);
      error = EACCES;
      return nullptr;
    }
    sem_t* semaphore = mapSemaphore(fd);
    error = semaphore ? 0 : errno;
    ::close(fd);
    return semaphore;
  }
  error = EAGAIN;
  return nullptr;
}

void closeOwned(sem_t* semaphore) {
  if (semaphore) munmap(semaphore, sizeof(sem_t));
}

int unlinkOwned(const std::string& name) {
  if (!validName(name)) {
    errno = EINVAL;
    return -1;
  }
  return ::unlink(semaphoreFile(name).c_str());
}

}  // namespace lumora::platform::semaphores
