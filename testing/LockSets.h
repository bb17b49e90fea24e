#pragma once
// The System V semaphore sets that the programs' cross-process locks make
// under a test's root. The programs keep them, as their lock semantics ask;
// a test removes the ones its root's files keyed, so a suite run leaves none
// in the kernel.

#include <ctime>
#include <string>

namespace lumora::testing {

// Removes the sets keyed by the root's lock key files (the root's tmp with
// every lock id, log files and host lock files with theirs) that were made
// at `since` or later: an older set with the same key belongs to someone
// else. Each such set is noted in the ledger of the build's suite run
// when that run keeps one (testing/tests/sysv-sets-check).
void removeLockSets(const std::string& root, std::time_t since);

}  // namespace lumora::testing
