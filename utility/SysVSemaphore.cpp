#include "utility/SysVSemaphore.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform/users/Users.h"

namespace KIVAUtils::sysv {
namespace {

// A creator gives its set the initial values right after semget; waiting this
// long for it covers a slow creator.
constexpr int kSetupWaitMs = 2000;

// semctl needs this union from the caller on Linux.
union semun {
  int val;
  semid_ds* buf;
  unsigned short* array;
};

// A plain buffer: a thread_local with a destructor would keep a module that
// carries this library from being unloaded while the thread lives.
thread_local char problem[256];

bool stat(int set, semid_ds& info) {
  semun arg{};
  arg.buf = &info;
  return semctl(set, 0, IPC_STAT, arg) == 0;
}

// A set's sem_otime stays 0 until the first semop, which is its creator's
// initialisation.
int initialised(int set) {
  semid_ds info{};
  if (!stat(set, info)) return -1;
  return info.sem_otime != 0 ? 1 : 0;
}

// Root, this process's users, and the user a root process works for.
bool acceptedOwner(uid_t uid) {
  if (uid == 0 || uid == geteuid() || uid == getuid()) return true;
  if (geteuid() != 0) return false;
  lumora::platform::users::UserEntry user;
  return lumora::platform::users::loginUser(user) && user.uid == uid;
}

void note(key_t key, const semid_ds& info, const char* what) {
  char text[256];
  snprintf(text, sizeof text,
           "System V semaphore set with key 0x%08x (owner uid %u, made by uid %u, %lu semaphores) %s",
           static_cast<unsigned>(key), static_cast<unsigned>(info.sem_perm.uid),
           static_cast<unsigned>(info.sem_perm.cuid), static_cast<unsigned long>(info.sem_nsems),
           what);
  snprintf(problem, sizeof problem, "%s", text);
}

// 1 usable, 0 refused (problem noted, errno EACCES), -1 gone.
int checkOwner(key_t key, int set, int count) {
  semid_ds info{};
  if (!stat(set, info)) {
    if (isGone(errno)) return -1;
    const int error = errno;
    // Closed to us: made by someone else, who kept it from being read.
    char text[160];
    snprintf(text, sizeof text,
             "System V semaphore set with key 0x%08x cannot be read (%s): refused",
             static_cast<unsigned>(key), strerror(error));
    snprintf(problem, sizeof problem, "%s", text);
    errno = error;
    return 0;
  }
  if (!acceptedOwner(info.sem_perm.uid) || !acceptedOwner(info.sem_perm.cuid)) {
    note(key, info, "belongs to neither root nor this lock's user: refused");
    errno = EACCES;
    return 0;
  }
  if (info.sem_nsems < static_cast<unsigned long>(count)) {
    note(key, info, "has too few semaphores for this lock: refused");
    errno = EACCES;
    return 0;
  }
  return 1;
}

void sleepMs(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) == -1 && errno == EINTR) {
  }
}

long long nowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// 1 ready, 0 still untouched after the wait, -1 gone or unreadable.
int awaitSetup(int set) {
  const long long deadline = nowMs() + kSetupWaitMs;
  for (;;) {
    const int state = initialised(set);
    if (state != 0 || nowMs() > deadline) return state;
    sleepMs(1);
  }
}

}  // namespace

std::string lastProblem() { return problem; }

int openExisting(key_t key) {
  problem[0] = '\0';
  const int set = semget(key, 0, 0);
  if (set == -1) return -1;
  const int owner = checkOwner(key, set, 1);
  if (owner != 1) {
    if (owner == -1) errno = ENOENT;
    return -1;
  }
  if (initialised(set) != 1) {
    errno = ENOENT;
    return -1;
  }
  return set;
}

int openOrCreate(key_t key, int count, std::initializer_list<std::pair<int, int>> initial) {
  if (key == static_cast<key_t>(-1)) {
    errno = EINVAL;
    return -1;
  }
  problem[0] = '\0';
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    int set = semget(key, 0, 0);
    if (set != -1) {
      const int owner = checkOwner(key, set, count);
      if (owner == 0) return -1;
      if (owner == -1) continue;
      const int state = awaitSetup(set);
      if (state == 1) return set;
      if (state == -1) continue;
      // Nobody has operated on it since the wait began: its creator died
      // between making and setting it up, and no holder can be in it.
      semid_ds info{};
      if (!stat(set, info)) continue;
      const uid_t me = geteuid();
      if (me != 0 && info.sem_perm.uid != me && info.sem_perm.cuid != me) {
        note(key, info, "was never set up and is not this user's to remove: refused");
        errno = EAGAIN;
        return -1;
      }
      note(key, info, "was never set up: removed and made again");
      if (!remove(set) && !isGone(errno)) return -1;
      continue;
    }
    if (errno != ENOENT) return -1;
    set = semget(key, count, IPC_CREAT | IPC_EXCL | 0666);
    if (set == -1) {
      if (errno == EEXIST) continue;  // another process created it meanwhile
      return -1;
    }
    // Initial values go in through semop, without undo, so that sem_otime
    // tells openers the set is ready. A semaphore that starts at 0 gets a
    // no-op +0 so that every set is marked, whatever its values.
    sembuf ops[8];
    size_t n = 0;
    for (const auto& [index, v] : initial)
      if (n < 8) ops[n++] = op(index, v, 0);
    if (n == 0) ops[n++] = op(0, 0, IPC_NOWAIT);
    int rc;
    do {
      rc = semop(set, ops, n);
    } while (rc == -1 && errno == EINTR);
    if (rc == 0) return set;
    const int error = errno;
    if (isGone(error)) continue;  // removed at once by someone else; start over
    remove(set);
    errno = error;
    return -1;
  }
  errno = EAGAIN;
  return -1;
}

int apply(int set, std::initializer_list<sembuf> ops) {
  sembuf buffer[8];
  size_t n = 0;
  for (const sembuf& b : ops)
    if (n < 8) buffer[n++] = b;
  while (semop(set, buffer, n) == -1) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

int value(int set, int index) {
  if (set == -1) return -1;
  return semctl(set, index, GETVAL);
}

bool remove(int set) { return set != -1 && semctl(set, 0, IPC_RMID) == 0; }

}  // namespace KIVAUtils::sysv
