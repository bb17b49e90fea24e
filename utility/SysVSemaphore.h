#pragma once
// The System V semaphore work shared by the cross-process lock classes.
// Internal to the utility library.

#include <errno.h>
#include <sys/sem.h>
#include <sys/types.h>

#include <initializer_list>
#include <utility>

namespace KIVAUtils::sysv {

// The set for key when it exists and its creator has given it its values;
// -1 otherwise (errno ENOENT when there is no set).
int openExisting(key_t key);

// Opens the set for key, or creates it exclusively with `count` semaphores
// (permissions 0666). Only the creator gives the values (index, value); an
// opener that finds a set still being set up waits for its creator. -1 on failure.
int openOrCreate(key_t key, int count, std::initializer_list<std::pair<int, int>> initial);

// One atomic semop, retried on EINTR. 0 on success, else the errno.
int apply(int set, std::initializer_list<sembuf> ops);

// The value of one semaphore, -1 when it cannot be read.
int value(int set, int index);

// Removes the set; true on success.
bool remove(int set);

// errno values that mean the set has gone away under us.
inline bool isGone(int error) { return error == EIDRM || error == EINVAL; }

// How many times an operation re-opens a set that was removed under it.
inline constexpr int kReopenAttempts = 64;

inline sembuf op(int index, int delta, int flags) {
  sembuf b{};
  b.sem_num = static_cast<unsigned short>(index);
  b.sem_op = static_cast<short>(delta);
  b.sem_flg = static_cast<short>(flags);
  return b;
}

}  // namespace KIVAUtils::sysv
