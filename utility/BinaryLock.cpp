#include "utility/BinaryLock.h"

#include <errno.h>
#include <sys/ipc.h>

#include "utility/SysVSemaphore.h"

namespace kiva {
namespace sysv = KIVAUtils::sysv;

namespace {
constexpr int kUsers = 0;
constexpr int kLock = 1;
}  // namespace

BinaryLock::~BinaryLock() {
  if (semId_ != -1) finalize();
}

bool BinaryLock::open() {
  for (int attempt = 0; attempt < sysv::kReopenAttempts; ++attempt) {
    const int set = sysv::openOrCreate(key_, 2, {{kLock, 1}});
    if (set == -1) return false;
    // With undo at exit: a process that ends without finalize (a crash, an
    // exit that skips the target's teardown) stops counting as a user, so the
    // last finalize can still remove the set.
    const int rc = sysv::apply(set, {sysv::op(kUsers, 1, SEM_UNDO | IPC_NOWAIT)});
    if (rc == 0) {
      semId_ = set;
      return true;
    }
    if (!sysv::isGone(rc)) return false;  // removed between opening and joining: again
  }
  return false;
}

bool BinaryLock::create(const std::string& keyFilePath, int32_t id) {
  if (semId_ != -1) return true;
  const key_t key = ftok(keyFilePath.c_str(), id);
  if (key == static_cast<key_t>(-1)) return false;
  key_ = key;
  return open();
}

bool BinaryLock::take(int flags) {
  if (semId_ == -1) return false;
  for (int attempt = 0; attempt < sysv::kReopenAttempts; ++attempt) {
    const int rc = sysv::apply(semId_, {sysv::op(kLock, -1, SEM_UNDO | flags)});
    if (rc == 0) return true;
    if (!sysv::isGone(rc)) return false;
    // The set went away (its last other user removed it while we were opening
    // it, or it was removed by hand): join the set that now has the key.
    semId_ = -1;
    if (!open()) return false;
  }
  return false;
}

bool BinaryLock::wait() { return take(0); }

bool BinaryLock::signal() { return take(IPC_NOWAIT); }

bool BinaryLock::release() {
  if (semId_ == -1) return false;
  return sysv::apply(semId_, {sysv::op(kLock, 1, SEM_UNDO)}) == 0;
}

int BinaryLock::getReferenceCount() const {
  if (semId_ == -1) return -1;
  return sysv::value(semId_, kUsers);
}

bool BinaryLock::finalize() {
  if (semId_ == -1) return true;
  const int set = semId_;
  semId_ = -1;
  // The last user leaves and takes the lock in one step, so that nobody can be
  // holding the lock, or take it, while the set is removed. A process that is
  // still opening the set finds it gone and creates a fresh one.
  if (sysv::apply(set, {sysv::op(kUsers, -1, SEM_UNDO | IPC_NOWAIT), sysv::op(kUsers, 0, IPC_NOWAIT),
                        sysv::op(kLock, -1, SEM_UNDO | IPC_NOWAIT)}) == 0) {
    if (sysv::remove(set)) return true;
    // Only the set's owner (or root) may remove it; otherwise it stays, free.
    sysv::apply(set, {sysv::op(kLock, 1, SEM_UNDO)});
    return false;
  }
  // Other users remain, or someone holds the lock: just leave.
  return sysv::apply(set, {sysv::op(kUsers, -1, SEM_UNDO | IPC_NOWAIT)}) == 0;
}

}  // namespace kiva
