#pragma once
// The named semaphore between the elevated update run (which posts it) and a
// waiting `--mode=zqzLauncher` copy (which waits, then removes the name).
// It belongs to the console user (else to the effective user), mode 0600;
// one that anybody else made is refused.

#include <semaphore.h>

namespace launcher {

// Null with `error` (an errno value) on failure; release with
// closeLaunchEvent.
sem_t* openLaunchEvent(int& error);
void closeLaunchEvent(sem_t* semaphore);
// Removes the name; 0 or -1 with errno.
int unlinkLaunchEvent();

}  // namespace launcher
