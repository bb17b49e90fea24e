/*
 * Asks FileUtils for folders by path type and compares the answers with the same places below a
 * Sandbox root. The console user comes from the sandbox's options or from a file in it, and
 * decides whose home the user types resolve to. Tests that need folders handed to another user are
 * skipped without root. The last tests cover the list of special paths and the check for a
 * volume's root, which protect or recognise folders by exact path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/root/MachineFiles.h"
#include "platform/volumes/Volumes.h"
#include "testing/Sandbox.h"
#include "utility/FileUtils.h"

using KIVAUtils::FileUtils;
using lumora::testing::Sandbox;

namespace {

// Lets the tests ask for a type by its bare number, including numbers beyond the table.
FileUtils::PathType T(int value) { return static_cast<FileUtils::PathType>(value); }

std::string selfExe() {
  char buffer[4096];
  // readlink writes no terminating zero, so the returned count sets the length of the string. A
  // failure gives an empty string.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
}

// Uses lstat, so a link is reported with its own owner and not its target's. A failed lookup gives
// the id -1, which equals neither of the owners compared below.
uid_t ownerOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

// Uses stat, so a link to a folder counts as a folder.
bool isDir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Every value of the table, with the console user being the user running the
// test: "~" stands for that user's home under the root, "!" for no folder.
TEST(WellKnownFolders, EveryValueResolvesAsTheTableSays) {
  Sandbox sb;
  const std::string home = sb.home();
  const std::string exe = selfExe();
  const std::string exeFolder = exe.substr(0, exe.rfind('/'));
  // A leading "=" marks a path that is compared as it stands, outside the sandbox: the running
  // program and its folder are real places.
  const std::vector<std::pair<int, std::string>> table = {
      {0, "/Applications"},
      {1, "!"},
      {2, "/Library/Application Support"},
      {3, "/Library/Application Support"},
      {4, "!"}, {5, "!"}, {6, "!"}, {7, "!"}, {8, "!"},
      {9, "~"},
      {10, "~"},
      {11, "~/Documents"},
      {12, "!"},
      {13, "~/Library/Application Support"},
      {14, "/Users/Shared"},
      {15, "!"},
      {16, "/Applications/Utilities"},
      {17, "/Library/Application Support/../LaunchAgents/"},
      {18, "/tmp"},
      {19, "=" + exe},
      {20, "=" + exeFolder},
      {21, "/Library/Application Support/Zarvo"},
      {22, "/Library/Application Support/Zarvo"},
      {23, "/Library/Application Support/Zarvo"},
      {24, "~/Library/Application Support/Zarvo"},
      {25, "/Users/Shared/Zarvo"},
      {26, "/Library/Application Support/Zarvo/KIVA"},
      {27, "~/Library/Application Support/Zarvo/KIVA"},
      {28, "/Users/Shared/Zarvo/KIVA"},
      {29, "/Applications/Utilities/Zarvo Application Manager/"},
      {30, "/Library/Application Support/Zarvo/KIVA/VonApp"},
      {31, "~/Library/Application Support/Zarvo/KIVA/VonApp"},
      {32, "/Library/Application Support/Zarvo/ZarvoApplicationManager/ZORRefs"},
      {33, "/Library/Application Support/Zarvo/ZDCRefs"},
      {34, "/Library/Application Support/Zarvo/ZDCRefs"},
      {35, "/Library/Application Support/Zarvo/Zarvo Desktop Common"},
      {36, "/Library/Application Support/Zarvo/Zarvo Desktop Common"},
      {37, "/Applications/Utilities/Zarvo Lumora/"},
      {38, "/Applications/Utilities/Zarvo Lumora/"},
      {39, "/Library/Preferences"},
      {40, "~/Library/Preferences"},
      {41, "~/Library/Logs"},
      {42, "/Library"},
      {43, "~/Library"},
      {44, "~/Desktop"},
      {45, "~/Downloads"},
      {46, "/Library/Application Support/Zarvo/RDK"},
      {47, "/Library/Application Support/Zarvo/RDK"},
  };
  // Values 0 to 47 make 48 rows; a row dropped from the table by mistake stops the test here.
  ASSERT_EQ(table.size(), 48u);
  for (const auto& [value, want] : table) {
    SCOPED_TRACE("value " + std::to_string(value));
    // The start text shows whether a failing lookup wrote to its output.
    std::string path = "untouched";
    const bool ok = FileUtils::GetDirectoryPath(T(value), path);
    if (want == "!") {
      EXPECT_FALSE(ok);
      EXPECT_EQ(path, "untouched");
      continue;
    }
    EXPECT_TRUE(ok);
    // Row 19 loses its "=" and is used literally, row 11 turns "~/Documents" into the home plus
    // "/Documents", and row 0 becomes /Applications below the sandbox root.
    std::string expected = want[0] == '=' ? want.substr(1)
                           : want[0] == '~' ? home + want.substr(1)
                                            : sb.path(want);
    EXPECT_EQ(path, expected);
  }
  // Lookups create their folder; suffixes are text only.
  EXPECT_TRUE(isDir(sb.path("/Applications")));
  EXPECT_TRUE(isDir(home + "/Library/Application Support"));
  EXPECT_TRUE(isDir(home + "/Library/Logs"));
  // Rows such as 21 and 26 returned paths at and below this folder, yet none of the lookups made
  // it. A caller that wants to write there has to create it first, for instance with
  // CreateDirectoryAtPath.
  EXPECT_FALSE(sb.exists("/Library/Application Support/Zarvo"));
  EXPECT_FALSE(sb.exists("/Users/Shared/Zarvo"));
}

TEST(WellKnownFolders, ValuesOutsideTheTableLeaveTheOutputAlone) {
  Sandbox sb;
  // 48 is the first number past the table and -1 lies before its start.
  for (int value : {48, 1000, -1}) {
    std::string path = "keep";
    EXPECT_FALSE(FileUtils::GetDirectoryPath(T(value), path)) << value;
    EXPECT_EQ(path, "keep");
  }
}

TEST(WellKnownFolders, TemporaryFolderIgnoresTheEnvironment) {
  Sandbox sb;
  const char* old = getenv("TMPDIR");
  // Copied before setenv runs, because changing the variable may invalidate the text that getenv
  // pointed to.
  const std::string saved = old ? old : "";
  setenv("TMPDIR", "/somewhere/else", 1);
  std::string path;
  EXPECT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_TMP, path));
  EXPECT_EQ(path, sb.path("/tmp"));
  // The old pointer is now just tested for null. That tells a variable that was unset from one
  // that was set to empty text, and puts back the right one.
  if (old) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
}

TEST(WellKnownFolders, OutputIsReplacedNotAppended) {
  Sandbox sb;
  std::string path = "/old/text";
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_ZARVO_COMMON, path));
  EXPECT_EQ(path, sb.path("/Library/Application Support/Zarvo"));
}

TEST(WellKnownFolders, ConsoleUserHomeFallsBackToTheLoginUser) {
  Sandbox::Options options;
  options.consoleUser = "alice";
  Sandbox sb(options);
  std::string path;
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_CONSOLE_USER_HOME, path));
  // The answer follows the console user, alice, and not the user running the test.
  EXPECT_EQ(path, sb.path("/Users/alice"));

  // Nobody at the console: value 10 is value 9's folder.
  sb.writeFile(lumora::platform::files::kConsoleUserFile, "");
  std::string home9, home10;
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_HOME, home9));
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_CONSOLE_USER_HOME, home10));
  EXPECT_EQ(home10, home9);
  // With the console file empty, both homes belong to the user running the process, placed under
  // the sandbox's /Users rather than at that user's real home.
  EXPECT_EQ(home9, sb.path("/Users/" + lumora::testing::currentUserName()));
}

// A root process with a console user gets that user's folders, created for
// that user, and the machine's folders for the machine values.
TEST(WellKnownFolders, RootWithConsoleUserGetsThatUsersFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Sandbox::Options options;
  options.consoleUser = "nobody";
  Sandbox sb(options);
  const std::string home = sb.path("/Users/nobody");
  const uid_t nobody = 65534;

  std::string path;
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_APP_SUPPORT, path));
  EXPECT_EQ(path, home + "/Library/Application Support");
  // The lookup had to make Library on the way to Application Support, and the folder in between
  // must belong to the user as well. Left to root, it would shut the user out of their own
  // Library.
  EXPECT_EQ(ownerOf(home + "/Library"), nobody);
  EXPECT_EQ(ownerOf(path), nobody);
  // The same process still gets the machine's folder for a machine type; a console user changes
  // the user types and not this one.
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_SUPPORT, path));
  EXPECT_EQ(path, sb.path("/Library/Application Support"));
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_HOME, path));
  EXPECT_EQ(path, home);
  // The process itself stays root throughout.
  EXPECT_EQ(geteuid(), 0u);

  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_LOGS, path));
  EXPECT_EQ(path, home + "/Library/Logs");
  EXPECT_EQ(ownerOf(path), nobody);

  std::string kiva;
  // Unlike GetDirectoryPath, this call also makes the Zarvo and KIVA folders of the suffix, and
  // both have to go to the user.
  ASSERT_TRUE(FileUtils::CreateDirectoryAtPath(FileUtils::PATH_TYPE_USER_KIVA, kiva, true));
  EXPECT_EQ(kiva, home + "/Library/Application Support/Zarvo/KIVA");
  EXPECT_EQ(ownerOf(kiva), nobody);
  EXPECT_EQ(ownerOf(home + "/Library/Application Support/Zarvo"), nobody);
  struct stat st {};
  ASSERT_EQ(stat(kiva.c_str(), &st), 0);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so a stray special bit
  // would fail the comparison too.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(WellKnownFolders, RootWithNobodyAtTheConsoleGetsItsOwnFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  Sandbox sb;
  sb.writeFile(lumora::platform::files::kConsoleUserFile, "");
  std::string path;
  ASSERT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_LIBRARY, path));
  // Root's home is also looked for under the sandbox's /Users.
  EXPECT_EQ(path, sb.path("/Users/root/Library"));
  EXPECT_EQ(ownerOf(path), 0u);
}

TEST(WellKnownFolders, UserLogsFailWhenTheFoldersCannotBeMade) {
  Sandbox sb;
  // The home has to go first, since a file cannot be written where a folder stands. With a plain
  // file in its place, no Library can be created below it.
  std::filesystem::remove_all(sb.home());
  sb.writeFile("/Users/" + sb.consoleUser(), "a file where the home should be");
  std::string keep = "keep";
  EXPECT_FALSE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_LOGS, keep));
  EXPECT_EQ(keep, "keep");
}

TEST(SpecialPaths, ListIsAppendedInOrderWithTheLoginHome) {
  Sandbox sb;
  // The entry already in the list must survive at the front, which shows that the call appends and
  // does not clear.
  std::vector<std::string> list = {"first"};
  EXPECT_TRUE(FileUtils::GetZarvoSpecialPaths(list));
  const std::vector<std::string> want = {
      "first", sb.path("/Applications"), sb.path("/Library"),
      sb.path("/Library/Application Support"), sb.path("/Library/Preferences"),
      sb.path("/System"), sb.path("/Users"), sb.path("/usr"), sb.path("/var"),
      sb.path("/bin"), sb.path("/sbin"), sb.path("/etc"), sb.path("/private"),
      sb.path("/usr/local"), sb.home()};
  EXPECT_EQ(list, want);
}

TEST(SpecialPaths, ExactMatchOrVolumeRoot) {
  Sandbox sb;
  EXPECT_TRUE(FileUtils::IsOSSpecialPath(sb.root()));
  EXPECT_TRUE(FileUtils::IsOSSpecialPath(sb.path("/usr/local")));
  EXPECT_TRUE(FileUtils::IsZarvoSpecialPath(sb.path("/Library")));
  EXPECT_FALSE(FileUtils::IsOSSpecialPath(sb.path("/usr/local/bin")));
  // The comparison is on exact text: a trailing slash, another case or a folder further down does
  // not match. Callers with a path in another spelling have to normalise it first.
  EXPECT_FALSE(FileUtils::IsOSSpecialPath(sb.path("/Applications/")));
  EXPECT_FALSE(FileUtils::IsOSSpecialPath(sb.path("/applications")));
  EXPECT_FALSE(FileUtils::IsOSSpecialPath(sb.path("/Library/Caches")));
  // Neither "/" nor the sandbox root is in the list checked above; both are accepted as roots of a
  // volume.
  EXPECT_TRUE(FileUtils::IsOSSpecialPath("/"));
}

TEST(SpecialPaths, VolumeRoots) {
  Sandbox sb;
  sb.makeDir("/Volumes/Installer/Contents");
  // Marks the folder as a mounted volume, so its path counts as a volume root while the folder
  // inside it and /Volumes itself do not.
  ASSERT_TRUE(lumora::platform::recordVolume(sb.path("/Volumes/Installer"), {}));
  EXPECT_TRUE(FileUtils::IsVolumeRoot(sb.root()));
  EXPECT_TRUE(FileUtils::IsVolumeRoot(sb.path("/Volumes/Installer")));
  EXPECT_FALSE(FileUtils::IsVolumeRoot(sb.path("/Volumes/Installer/Contents")));
  EXPECT_FALSE(FileUtils::IsVolumeRoot(sb.path("/Volumes")));
  // A missing path walks up to its nearest existing ancestor.
  EXPECT_FALSE(FileUtils::IsVolumeRoot(sb.path("/no/such/folder")));
  // A relative or empty path names no volume root and is answered with false.
  EXPECT_FALSE(FileUtils::IsVolumeRoot("relative/path"));
  EXPECT_FALSE(FileUtils::IsVolumeRoot(""));
  EXPECT_TRUE(FileUtils::IsVolumeRoot("/"));
}
