/*
 * Checks semaphores kept as files under /dev/shm: how the root enters their names, how long a
 * count lives, whose files are accepted and which names are refused. A name is resolved against
 * the root in force at that moment, so file paths are worked out while their Sandbox is alive.
 * Closing a handle only drops its mapping; the file stays until it is unlinked.
 */
#include "platform/semaphores/NamedSemaphore.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "platform/root/SystemRoot.h"
#include "testing/Sandbox.h"

namespace sem = lumora::platform::semaphores;
using lumora::testing::Sandbox;

namespace {

constexpr const char* kName = "/B05A1045";

// A count on Linux is never negative, so a result of -1 means that sem_getvalue failed.
int value(sem_t* s) {
  int v = -1;
  sem_getvalue(s, &v);
  return v;
}

// Removes the name at the end of a test, whatever happened.
struct Unlink {
  // Stored when the guard is made, so a later change of root cannot point the removal at another
  // file.
  std::string file;
  ~Unlink() { ::unlink(file.c_str()); }
};

}  // namespace

TEST(NamedSemaphore, TheNameCarriesTheRootSoSandboxesNeverMeet) {
  lumora::platform::setSystemRoot("/");
  // Under the real root only names are compared; no semaphore is opened there.
  EXPECT_EQ(sem::systemName(kName), kName);
  EXPECT_EQ(sem::semaphoreFile(kName), "/dev/shm/sem.B05A1045");

  Sandbox first;
  const std::string firstName = sem::systemName(kName);
  Unlink cleanFirst{sem::semaphoreFile(kName)};
  int error = 0;
  sem_t* a = sem::openOwned(kName, 0, geteuid(), getegid(), error);
  ASSERT_NE(a, nullptr) << error;
  {
    Sandbox second;
    const std::string secondName = sem::systemName(kName);
    Unlink cleanSecond{sem::semaphoreFile(kName)};
    EXPECT_NE(firstName, secondName);
    EXPECT_NE(firstName, kName);
    // Only the leading slash is allowed. The root enters as a hex digest, so its own slashes never
    // reach the name.
    EXPECT_EQ(secondName.find('/', 1), std::string::npos) << secondName;
    sem_t* b = sem::openOwned(kName, 0, geteuid(), getegid(), error);
    ASSERT_NE(b, nullptr) << error;
    sem_post(b);
    EXPECT_EQ(value(b), 1);
    // The post through the second root's handle left this count at 0, so the two handles map
    // different files.
    EXPECT_EQ(value(a), 0);
    sem::closeOwned(b);
  }
  sem::closeOwned(a);
}

TEST(NamedSemaphore, APostReachesAHandleOpenedLaterAndTheNameStaysUntilUnlinked) {
  Sandbox box;
  Unlink clean{sem::semaphoreFile(kName)};
  int error = 0;
  sem_t* poster = sem::openOwned(kName, 0, geteuid(), getegid(), error);
  ASSERT_NE(poster, nullptr) << error;
  sem_post(poster);
  sem::closeOwned(poster);
  // The file already exists, so the initial value 0 is ignored and the posted count of 1 is kept:
  // the first trywait takes it and the second finds nothing.
  sem_t* waiter = sem::openOwned(kName, 0, geteuid(), getegid(), error);
  ASSERT_NE(waiter, nullptr) << error;
  EXPECT_EQ(sem_trywait(waiter), 0);
  EXPECT_EQ(sem_trywait(waiter), -1);
  sem::closeOwned(waiter);
  EXPECT_EQ(sem::unlinkOwned(kName), 0);
  EXPECT_NE(access(sem::semaphoreFile(kName).c_str(), F_OK), 0);
}

TEST(NamedSemaphore, ItIsMadePrivateForItsOwnerAndOtherwiseRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "handing the semaphore to another user needs root";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  Sandbox box;
  const std::string file = sem::semaphoreFile(kName);
  Unlink clean{file};
  int error = 0;
  sem_t* made = sem::openOwned(kName, 0, nobody->pw_uid, nobody->pw_gid, error);
  ASSERT_NE(made, nullptr) << error;
  struct stat st {};
  ASSERT_EQ(lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  sem::closeOwned(made);
  // The owner opens it again; anybody else's expectation is refused.
  sem_t* again = sem::openOwned(kName, 0, nobody->pw_uid, nobody->pw_gid, error);
  EXPECT_NE(again, nullptr);
  sem::closeOwned(again);
  // Even root is refused here: the file belongs to nobody, while the call expects owner 0.
  EXPECT_EQ(sem::openOwned(kName, 0, 0, 0, error), nullptr);
  EXPECT_EQ(error, EACCES);

  struct Case {
    const char* name;
    void (*make)(const std::string& file);
  };
  // Root makes each of these files and owner 0 is expected, so a wrong owner cannot be the cause
  // of a refusal. The link already fails at open, through O_NOFOLLOW; the other two open and fail
  // the check of mode or size.
  const Case cases[] = {
      {"rights for others", [](const std::string& f) {
         sem_t s;
         sem_init(&s, 1, 0);
         std::ofstream(f).write(reinterpret_cast<const char*>(&s), sizeof s);
         // Set by chmod because the umask would narrow the mode given at creation.
         chmod(f.c_str(), 0666);
       }},
      {"a link", [](const std::string& f) { symlink("/dev/null", f.c_str()); }},
      {"too short", [](const std::string& f) {
         std::ofstream(f) << "x";
         chmod(f.c_str(), 0600);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(file.c_str());
    c.make(file);
    EXPECT_EQ(sem::openOwned(kName, 0, 0, 0, error), nullptr);
    EXPECT_EQ(error, EACCES);
  }
}

TEST(NamedSemaphore, NamesThatAreNoSingleWordAreRefused) {
  Sandbox box;
  // In turn: empty, too short, no leading slash, a second slash, and a parent folder. Names are
  // checked before any file is touched, so there is nothing to unlink.
  for (const char* name : {"", "/", "B05A1045", "/a/b", "/.."}) {
    SCOPED_TRACE(name);
    int error = 0;
    EXPECT_EQ(sem::openOwned(name, 0, geteuid(), getegid(), error), nullptr);
    EXPECT_EQ(error, EINVAL);
  }
}
