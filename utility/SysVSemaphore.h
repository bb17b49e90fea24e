#pragma once
// The System V semaphore work shared by the cross-process lock classes.
// Internal to the utility library.

#include <errno.h>
#include <sys/sem.h>
#include <sys/types.h>

#include <initializer_list>
#include <string>
#include <utility>

namespace KIVAUtils::sysv {

// The keys are predictable (ftok), so any local user can make a set at one
// first. A set is used only when root or the user the lock is for made and
// owns it (the process's effective or real user, and for a root process the
// user it works for); anyone else's is refused with EACCES.

// The set for key when it exists, is ours by the rule above and its creator
// has given it its values; -1 otherwise (errno ENOENT when there is no set or
// it is not set up, EACCES when it is refused).
int openExisting(key_t key);

// Opens the set for key, or creates it exclusively with `count` semaphores
// (permissions 0666). Only the creator gives the values (index, value), with
// a semop that marks the set ready (sem_otime); an opener that finds a set
// still being set up waits for its creator, with a deadline. A set of ours
// still not set up after it is taken for the leftover of a creator that died
// and made again. -1 on failure: EACCES for a refused set, EAGAIN for one
// never set up that this process may not remove.
int openOrCreate(key_t key, int count, std::initializer_list<std::pair<int, int>> initial);

// What the last openExisting or openOrCreate of this thread found wrong with
// the set it met (refused, or left over and made again), naming the key and
// the owner; empty when nothing was.
std::string lastProblem();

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
