/*
 * Removes System V semaphore sets that tests leave behind, since the kernel keeps them after the
 * last process using them has ended. Each set's key is computed again with ftok from a path under
 * the root, so this must run while those files still exist.
 */
#include "testing/LockSets.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "utility/SystemLockIds.h"

namespace lumora::testing {
namespace {

namespace fs = std::filesystem;

// One line "<key> <since> <now> <test>" per set, appended in one write so
// that the suite's processes never interleave.
void note(key_t key, std::time_t since) {
#ifdef LUMORA_SYSV_LEDGER
  // Without O_CREAT the ledger is written only if it exists already; otherwise nothing is noted
  // and the removal goes on.
  const int fd = ::open(LUMORA_SYSV_LEDGER, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "-";
  const std::string line = std::to_string(key) + " " + std::to_string(since) + " " +
                           std::to_string(std::time(nullptr)) + " " + name + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
#else
  (void)key;
  (void)since;
#endif
}

void removeFor(const std::string& keyFile, std::initializer_list<int32_t> ids, std::time_t since) {
  for (int32_t id : ids) {
    const key_t key = ::ftok(keyFile.c_str(), id);
    // ftok fails when it cannot stat the file, which would be the same for the remaining ids.
    if (key == static_cast<key_t>(-1)) return;
    // With no IPC_CREAT flag this only looks a set up, so a missing one is skipped and not
    // created.
    const int set = ::semget(key, 0, 0);
    if (set < 0) continue;
    semid_ds info{};
    // ftok keeps only part of the inode number, so an unrelated set can have the same key. One
    // last changed before `since` is left alone.
    if (::semctl(set, 0, IPC_STAT, &info) != 0 || info.sem_ctime < since) continue;
    // Noted first: the suite's last check sees a set whose removal failed.
    note(key, since);
    ::semctl(set, 0, IPC_RMID);
  }
}

}  // namespace

void removeLockSets(const std::string& root, std::time_t since) {
  using namespace KIVAUtils;
  removeFor(root + "/tmp",
            {BOOTSTRAPPER_LOCK_ID, QBT_LOCK_ID, ZQZ_INSTALL_LOCK_ID, DEPLOYMENT_LOCK_ID,
             VX_WORKFLOW_LOCK_ID, ZOR_WORKFLOW_LOCK_ID},
            since);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string path = it->path().string();
    // The length checks demand something besides the fixed parts: ".a_Lock" has 7 characters and
    // matches, "._Lock" has 6 and does not.
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
      removeFor(path, {LOG_FILE_LOCK_ID}, since);
    else if (name.size() > 6 && name[0] == '.' && name.compare(name.size() - 5, 5, "_Lock") == 0)
      removeFor(path, {HOST_INSTANCE_LOCK_ID}, since);
  }
}

}  // namespace lumora::testing
