#pragma once
// POSIX named semaphores ("/NAME"), the Linux ones: a semaphore lives in the
// file /dev/shm/sem.<system name> and other programs may open it with
// sem_open. Under a sandbox root the system name carries a digest of the
// root, so two roots never share a semaphore.
//
// Unlike sem_open, opening checks who made the semaphore: one is created
// 0600 and handed to its owner before its name appears, and an existing
// one is taken only when that owner holds it with no rights for others.

#include <semaphore.h>
#include <sys/types.h>

#include <string>

namespace lumora::platform::semaphores {

// The name handed to the system for `name` under the current root: `name`
// itself under "/", else "/lumora.<digest of the root>.<name>".
std::string systemName(const std::string& name);
// The file that holds the semaphore.
std::string semaphoreFile(const std::string& name);

// Opens the semaphore, creating it with `value` when it does not exist.
// Returns null with `error` set to an errno value on failure: EACCES when
// the semaphore exists but `owner` does not own it, it is no regular file,
// or others may use it; EINVAL for a name that is not "/" and a word.
sem_t* openOwned(const std::string& name, unsigned value, uid_t owner, gid_t group, int& error);
// Releases what openOwned returned (not sem_close: the mapping is ours).
void closeOwned(sem_t* semaphore);
// Removes the name; 0, or -1 with errno.
int unlinkOwned(const std::string& name);

}  // namespace lumora::platform::semaphores
