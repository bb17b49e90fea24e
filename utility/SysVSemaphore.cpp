#include "utility/SysVSemaphore.h"

#include <errno.h>
#include <time.h>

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

// A set's sem_otime stays 0 until the first semop, which is its creator's
// initialisation.
int initialised(int set) {
  semid_ds info{};
  semun arg{};
  arg.buf = &info;
  if (semctl(set, 0, IPC_STAT, arg) == -1) return -1;
  return info.sem_otime != 0 ? 1 : 0;
}

void sleepMs(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) == -1 && errno == EINTR) {
  }
}

// 1 ready, 0 still untouched after the wait, -1 gone or unreadable.
int awaitSetup(int set) {
  for (int waited = 0; waited <= kSetupWaitMs; ++waited) {
    const int state = initialised(set);
    if (state != 0) return state;
    sleepMs(1);
  }
  return 0;
}

}  // namespace

int openExisting(key_t key) {
  const int set = semget(key, 0, 0);
  if (set == -1) return -1;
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
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    int set = semget(key, 0, 0);
    if (set != -1) {
      const int state = awaitSetup(set);
      // A set nobody has operated on after the wait was set up some other way
      // (semctl) or its creator died: use it as it is, never remove a set
      // another program may own.
      if (state != -1) return set;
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
