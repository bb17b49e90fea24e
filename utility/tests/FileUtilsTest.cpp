/*
 * Runs the file calls of FileUtils on real files below a Sandbox root. A test builds its files
 * through the sandbox, makes the call, and then checks the answer, what is left on disk and, where
 * a logger is passed, the logged text. Cases that depend on another user's rights run in a forked
 * child that gives up root, because the ids cannot be taken back in the test process. A group near
 * the end covers calls that return 0 or an errno, which lets the caller tell one failure from
 * another.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fileflags/FileFlags.h"
#include "platform/volumes/Volumes.h"
#include "testing/ForkedChild.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/ZipWriter.h"
#include "utility/FileUtils.h"

using KIVAUtils::FileUtils;
using lumora::testing::RecordingLogger;
using lumora::testing::Sandbox;
namespace fs = std::filesystem;

namespace {

// Uses lstat, so a link is described itself. If the lookup fails the structure stays zeroed, and a
// missing file reads as size 0, mode 0 and owner 0.
struct stat statOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

}  // namespace

TEST(CreateDirectory, CreatesMissingParentsAndAcceptsExistingFolders) {
  Sandbox sb;
  const std::string dir = sb.path("/Library/Logs/Lumora/ZQZ");
  EXPECT_TRUE(FileUtils::CreateDirectoryAtPath(dir, false));
  EXPECT_TRUE(fs::is_directory(dir));
  // Asking for a folder that is already there is a success, so callers need no check beforehand.
  EXPECT_TRUE(FileUtils::CreateDirectoryAtPath(dir, false));
  sb.writeFile("/Library/Logs/file", "x");
  RecordingLogger log;
  // A plain file stands where a parent folder is needed, so nothing can be created below it.
  EXPECT_FALSE(FileUtils::CreateDirectoryAtPathEx(sb.path("/Library/Logs/file/sub"), &log));
  EXPECT_TRUE(log.contains("Failed to create directory at path ex " +
                           sb.path("/Library/Logs/file/sub") + " "));
}

TEST(CreateDirectory, WithPermissionsInheritsTheAncestorsOwnerAndMode0775) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand folders to another owner";
  Sandbox sb;
  const std::string base = sb.makeDir("/Users/Shared/Base");
  ASSERT_EQ(chown(base.c_str(), 65534, 65534), 0);
  RecordingLogger log;
  const std::string dir = base + "/a/b";
  // Both a and b are missing, so the nearest existing ancestor is base. Its owner, 65534, is taken
  // for the two new folders instead of root, who runs the call.
  ASSERT_TRUE(FileUtils::CreateDirectoryAtPathEx(dir, &log, true));
  for (const std::string& d : {base + "/a", dir}) {
    EXPECT_EQ(statOf(d).st_uid, 65534u) << d;
    EXPECT_EQ(statOf(d).st_gid, 65534u) << d;
    // The mode must be exactly 0775. Under the common umask 022 a plain mkdir would end at 0755,
    // so the umask must not have the last word here.
    EXPECT_EQ(statOf(d).st_mode & 07777, 0775u) << d;
  }
  EXPECT_TRUE(log.contains(" shouldSetPermission is true, parent folder found  =  " + base + " "));
  EXPECT_TRUE(log.contains("shouldSetPermission is true,owner =65534,group =65534"));
}

TEST(CreateDirectory, WellKnownFolderIsResolvedAndCreated) {
  Sandbox sb;
  std::string path;
  ASSERT_TRUE(FileUtils::CreateDirectoryAtPath(FileUtils::PATH_TYPE_LAUNCH_AGENTS, path, false));
  // Checked by the plain location rather than by the returned text, which may spell the same
  // folder differently.
  EXPECT_TRUE(fs::is_directory(sb.path("/Library/LaunchAgents")));
  ASSERT_TRUE(FileUtils::CreateDirectoryAtPath(FileUtils::PATH_TYPE_VONAPP, path, false));
  EXPECT_EQ(path, sb.path("/Library/Application Support/Zarvo/KIVA/VonApp"));
  EXPECT_TRUE(fs::is_directory(path));
  std::string untouched = "keep";
  // This type has no folder, so there is nothing to create and the call fails.
  EXPECT_FALSE(FileUtils::CreateDirectoryAtPath(FileUtils::PATH_TYPE_NO_FOLDER_1, untouched));
}

// Parts are joined with one slash whatever slashes they bring: "/a/", "/b/" and "c" give "/a/b/c".
// Slashes inside a part stay. An empty base or an empty part turns the whole result into "", so a
// caller with a missing piece gets no path at all instead of one that points to a parent folder.
TEST(PathText, JoinedPathNeverGivesAHalfBuiltPath) {
  struct Case {
    std::string base;
    std::vector<std::string> parts;
    std::string expected;
  } cases[] = {
      {"/a", {"b", "c.xml"}, "/a/b/c.xml"},
      {"/a/", {"/b/", "c"}, "/a/b/c"},
      {"/a", {"Contents/MacOS/tool"}, "/a/Contents/MacOS/tool"},
      {"/a", {}, "/a"},
      {"", {"b"}, ""},
      {"/a", {"b", "", "c"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FileUtils::JoinedPath(c.base, c.parts), c.expected) << c.base;
}

TEST(PathText, Helpers) {
  std::string base = "/a/";
  EXPECT_TRUE(FileUtils::AppendPath(base, "/b"));
  EXPECT_EQ(base, "/a/b");
  base = "/a";
  EXPECT_TRUE(FileUtils::AppendPath(base, "b"));
  EXPECT_EQ(base, "/a/b");
  base = "";
  // An empty base or an empty part is refused and the base keeps its text.
  EXPECT_FALSE(FileUtils::AppendPath(base, "b"));
  EXPECT_EQ(base, "");
  base = "/a";
  EXPECT_FALSE(FileUtils::AppendPath(base, ""));
  EXPECT_EQ(base, "/a");

  std::string p = "/a/b//";
  // A whole run of trailing slashes goes, not just one. The root "/" is no exception and becomes
  // empty, and an empty string is then answered with false.
  EXPECT_TRUE(FileUtils::RemoveSeparatorAtEnd(p));
  EXPECT_EQ(p, "/a/b");
  p = "/";
  EXPECT_TRUE(FileUtils::RemoveSeparatorAtEnd(p));
  EXPECT_EQ(p, "");
  EXPECT_FALSE(FileUtils::RemoveSeparatorAtEnd(p));

  // The last dot of the whole path decides, even when it sits in a folder's name: "/x.y/file" is
  // cut after "/x". With "a.tar.gz" just ".gz" is replaced, and a path without a dot gets the
  // extension appended.
  EXPECT_EQ(FileUtils::RenameExtension("/x.y/file", ".txt"), "/x.txt");
  EXPECT_EQ(FileUtils::RenameExtension("/x/a.tar.gz", ".zip"), "/x/a.tar.zip");
  EXPECT_EQ(FileUtils::RenameExtension("/x/file", ".txt"), "/x/file.txt");

  // A trailing slash is dropped before the last name is cut, so "a/b/" gives "a". A bare name has
  // the parent ".", and the root is its own parent.
  const std::vector<std::pair<std::string, std::string>> parents = {
      {"a/b/", "a"}, {"name", "."}, {"/", "/"}, {"/a", "/"}, {"/a/b/c", "/a/b"}};
  for (const auto& [in, want] : parents) {
    std::string s = in;
    EXPECT_TRUE(FileUtils::GetParentDirectory(s));
    EXPECT_EQ(s, want) << in;
  }
  std::string empty;
  EXPECT_FALSE(FileUtils::GetParentDirectory(empty));

  std::string name = "unchanged";
  // Without a slash the call still answers true but leaves the output as it was. A caller cannot
  // tell this from the answer and has to give the output a sensible value first.
  EXPECT_TRUE(FileUtils::GetFileNameFromPath("no-slash", name));
  EXPECT_EQ(name, "unchanged");
  EXPECT_TRUE(FileUtils::GetFileNameFromPath("/a/b.txt", name));
  EXPECT_EQ(name, "b.txt");
}

TEST(PathText, RelativePath) {
  // The base is compared without regard to case, while the rest keeps the case of the full path.
  EXPECT_EQ(FileUtils::GetRelativePath("/Users/A", "/users/a/Docs/x"), "Docs/x");
  // The empty result stands for the same path, for an empty path and, below, for a path outside
  // the base. Callers that need to tell these apart must check separately.
  EXPECT_EQ(FileUtils::GetRelativePath("/a/b", "/a/b"), "");
  EXPECT_EQ(FileUtils::GetRelativePath("/a/b", ""), "");
  EXPECT_EQ(FileUtils::GetRelativePath("/a/c", "/a/b/x"), "");
  EXPECT_EQ(FileUtils::GetRelativePath("", "/a/b"), "a/b");
  // Both sides are brought to forward slashes and doubled separators are merged before they are
  // compared, so "c:/base\\sub/f" lies below "C:\base".
  EXPECT_EQ(FileUtils::GetRelativePath("C:\\base", "c:/base\\\\sub/f"), "sub/f");
}

TEST(PathText, ConvertPathToOSPath) {
  Sandbox sb;
  // In an absolute path ".." removes the name before it and stops at the root. In a relative path
  // it stays, as "rel/../x//y/" shows: just the double and the trailing slash go. A leading
  // "~alice" becomes that user's home.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\dir\\file", "C:/dir/file"},
      {"/a//b/./c/", "/a/b/c"},
      {"/a/b/../c", "/a/c"},
      {"/..", "/"},
      {"rel/../x//y/", "rel/../x/y"},
      {"~alice/Docs", sb.path("/Users/alice/Docs")},
  };
  for (const auto& [in, want] : cases) {
    std::string s = in;
    EXPECT_TRUE(FileUtils::ConvertPathToOSPath(s));
    EXPECT_EQ(s, want) << in;
  }
  std::string absolute;
  // A missing file gives false, but the output still receives the path, so the answer has to be
  // checked before the text is used.
  EXPECT_FALSE(FileUtils::getAbsoluteFilePath(sb.path("/missing"), absolute));
  EXPECT_EQ(absolute, sb.path("/missing"));
  fs::create_directory_symlink(sb.path("/Library"), sb.path("/lib-link"));
  EXPECT_TRUE(FileUtils::getAbsoluteFilePath(sb.path("/lib-link/../Applications"), absolute));
  EXPECT_EQ(absolute, sb.path("/Applications"));
}

TEST(PathText, UniquifiedFileName) {
  Sandbox sb;
  const std::string d = sb.makeDir("/tmp/d");
  EXPECT_EQ(FileUtils::GetUniquifiedFileInDirectory(d, "r.txt"), d + "/r.txt");
  sb.writeFile("/tmp/d/r.txt", "");
  EXPECT_EQ(FileUtils::GetUniquifiedFileInDirectory(d, "r.txt"), d + "/r(1).txt");
  sb.writeFile("/tmp/d/r(1).txt", "");
  // The number counts up past names already taken: r.txt and r(1).txt exist, so r(2).txt comes
  // next.
  EXPECT_EQ(FileUtils::GetUniquifiedFileInDirectory(d, "r.txt"), d + "/r(2).txt");
  sb.writeFile("/tmp/d/archive.tar.gz", "");
  // The number goes in front of the last dot. In "archive.tar.gz" that is before ".gz", and in
  // ".profile" the leading dot is also the last, so the number lands at the very start.
  EXPECT_EQ(FileUtils::GetUniquifiedFileInDirectory(d, "archive.tar.gz"), d + "/archive.tar(1).gz");
  sb.writeFile("/tmp/d/.profile", "");
  EXPECT_EQ(FileUtils::GetUniquifiedFileInDirectory(d, ".profile"), d + "/(1).profile");
}

TEST(Queries, ExistenceEmptinessSizesAndModes) {
  Sandbox sb;
  const std::string dir = sb.makeDir("/tmp/q");
  bool isDir = false;
  EXPECT_TRUE(FileUtils::PathExists(dir, isDir));
  EXPECT_TRUE(isDir);
  EXPECT_FALSE(FileUtils::PathExists(dir + "/none", isDir));
  // A missing path resets the flag as well, so no old value is left for the caller to misread.
  EXPECT_FALSE(isDir);
  EXPECT_TRUE(FileUtils::isDirectoryEmpty(dir));
  sb.writeFile("/tmp/q/.DS_Store", "");
  // A folder that holds just .DS_Store still counts as empty.
  EXPECT_TRUE(FileUtils::isDirectoryEmpty(dir));
  const std::string file = sb.writeFile("/tmp/q/f", "12345");
  // Set to the wrong value on purpose, so that the check below sees whether the call wrote it.
  isDir = true;
  EXPECT_TRUE(FileUtils::PathExists(file, isDir));
  EXPECT_FALSE(isDir) << "a file is no folder";
  EXPECT_FALSE(FileUtils::isDirectoryEmpty(dir));
  EXPECT_FALSE(FileUtils::isDirectoryEmpty(""));
  // A missing folder is not an empty one; the same goes for the empty path above.
  EXPECT_FALSE(FileUtils::isDirectoryEmpty(dir + "/none"));

  uint64_t size = 9;
  EXPECT_TRUE(FileUtils::GetFileSize(file, size));
  EXPECT_EQ(size, 5u);
  EXPECT_FALSE(FileUtils::GetFileSize(dir + "/none", size));
  // A failed lookup sets the size to 0 rather than leaving the 5 from the call before.
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(FileUtils::SetMode(file, 0755));
  std::string mode;
  EXPECT_TRUE(FileUtils::GetPermissionsOfFileAtPath(file, mode));
  // The text is the mode in decimal: octal 0755 is 7*64 + 5*8 + 5 = 493. Parsing it as octal would
  // give wrong permissions.
  EXPECT_EQ(mode, "493");
  EXPECT_FALSE(FileUtils::GetPermissionsOfFileAtPath("", mode));

  // Climbs until something exists. A path that exists is returned as it is, even if it is a file,
  // and an empty path gives ".".
  EXPECT_EQ(FileUtils::GetExistentParentDirectory(dir + "/x/y/z"), dir);
  EXPECT_EQ(FileUtils::GetExistentParentDirectory(file), file);
  EXPECT_EQ(FileUtils::GetExistentParentDirectory(""), ".");
  EXPECT_TRUE(FileUtils::FlushFileBuffers(file));
}

TEST(Queries, CaseSensitivityComesFromTheVolumeFacts) {
  Sandbox sb;
  bool sensitive = true;
  // The answer comes from what is recorded for the volume and not from a trial on the disk, so the
  // sandbox can report false even where the host's file system tells cases apart.
  EXPECT_TRUE(FileUtils::isDriveCaseSensitive(sb.path("/Applications"), sensitive));
  EXPECT_FALSE(sensitive);
  lumora::platform::VolumeFacts facts;
  facts.caseSensitive = true;
  sb.makeDir("/Volumes/CS");
  ASSERT_TRUE(lumora::platform::recordVolume(sb.path("/Volumes/CS"), facts));
  EXPECT_TRUE(FileUtils::isDriveCaseSensitive(sb.path("/Volumes/CS"), sensitive));
  EXPECT_TRUE(sensitive);
  // The path does not exist, so the question has no answer and the call reports failure.
  EXPECT_FALSE(FileUtils::isDriveCaseSensitive(sb.path("/nothing/here"), sensitive));
}

TEST(Queries, CheckFileType) {
  Sandbox sb;
  const std::string file = sb.writeFile("/tmp/c/real/file", "x");
  fs::create_symlink(file, sb.path("/tmp/c/link"));
  // Gives the file a second name. The answer 3 below depends on that link count of two.
  fs::create_hard_link(file, sb.path("/tmp/c/real/hard"));
  fs::create_directory_symlink(sb.path("/tmp/c/real"), sb.path("/tmp/c/dirlink"));
  sb.makeDir("/var/folders/xy");
  fs::create_directory_symlink(sb.path("/var/folders"), sb.path("/var/linked"));

  // The cases fix the codes: 1 for a path that is a link itself, whatever the flags say; 2 for a
  // path below a linked folder, if parents is set; 3 for a file with several names, if hard is
  // set; otherwise 0. A linked parent is found even when the file does not exist (dirlink/new) or
  // when the link sits further up (linked/xy/f).
  struct Case {
    std::string path;
    bool parents, hard;
    int want;
  };
  const std::vector<Case> cases = {
      {sb.path("/tmp/c/link"), false, false, 1},
      {sb.path("/tmp/c/link"), true, true, 1},
      {file, false, true, 3},
      {file, true, false, 0},
      {sb.path("/tmp/c/dirlink/file"), false, false, 0},
      {sb.path("/tmp/c/dirlink/file"), true, false, 2},
      {sb.path("/tmp/c/dirlink/new"), true, false, 2},
      {sb.path("/var/linked/xy/f"), true, false, 2},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileUtils::CheckFileType(c.path, c.parents, c.hard), c.want) << c.path;
}

TEST(FileContents, WritesAtomicallyAndRefusesLinkedFolders) {
  Sandbox sb;
  const std::string dir = sb.makeDir("/tmp/w");
  const std::string file = dir + "/out.txt";
  ASSERT_TRUE(FileUtils::CreateFileWithContentAtPath(file, "first"));
  ASSERT_TRUE(FileUtils::CreateFileWithContentAtPath(file, "second"));
  EXPECT_EQ(sb.readFile("/tmp/w/out.txt"), "second");
  std::vector<std::string> left;
  FileUtils::GetFilePathsAtPath(dir, left);
  // Two writes went to this folder, and the listing shows that neither left a helper file behind.
  EXPECT_EQ(left, std::vector<std::string>{file});  // no temporary file stays
  EXPECT_FALSE(FileUtils::CreateFileWithContentAtPath("", "x"));
  // Missing parent folders are not created by this call.
  EXPECT_FALSE(FileUtils::CreateFileWithContentAtPath(dir + "/missing/f", "x"));

  // A link at the path is replaced, its target untouched.
  const std::string target = sb.writeFile("/tmp/target", "precious");
  fs::create_symlink(target, dir + "/link");
  ASSERT_TRUE(FileUtils::CreateFileWithContentAtPath(dir + "/link", "new"));
  EXPECT_EQ(sb.readFile("/tmp/target"), "precious");
  // The link itself gave way to a regular file. Writing through it would have changed a file the
  // caller did not name.
  EXPECT_FALSE(fs::is_symlink(dir + "/link"));
  EXPECT_EQ(sb.readFile("/tmp/w/link"), "new");

  // Below a linked folder: refused unless links are allowed.
  fs::create_directory_symlink(sb.makeDir("/tmp/elsewhere"), dir + "/dirlink");
  EXPECT_FALSE(FileUtils::CreateFileWithContentAtPath(dir + "/dirlink/f", "x"));
  EXPECT_FALSE(sb.exists("/tmp/elsewhere/f"));
  // The last argument allows linked folders, and the file then appears in the link's target.
  EXPECT_TRUE(FileUtils::CreateFileWithContentAtPath(dir + "/dirlink/f", "x", nullptr, true));
  EXPECT_EQ(sb.readFile("/tmp/elsewhere/f"), "x");
}

TEST(FileContents, Reads) {
  Sandbox sb;
  std::string text;
  EXPECT_FALSE(FileUtils::LoadContentOfFileAtPath(sb.path("/tmp/none"), text));
  sb.writeFile("/tmp/u8", "h\xC3\xA9llo");
  EXPECT_TRUE(FileUtils::LoadContentOfFileAtPath(sb.path("/tmp/u8"), text));
  EXPECT_EQ(text, "h\xC3\xA9llo");
  // UTF-16 with its byte order mark FF FE, low byte first. The length 6 is passed because the text
  // contains zero bytes, which would end a plain C string early. The character E9 00 comes back as
  // the UTF-8 pair C3 A9.
  sb.writeFile("/tmp/u16", std::string("\xFF\xFEh\0\xE9\0", 6));
  EXPECT_TRUE(FileUtils::LoadContentOfFileAtPath(sb.path("/tmp/u16"), text));
  EXPECT_EQ(text, "h\xC3\xA9");
  text = "kept";
  // C3 opens a two-byte character, but "(" cannot continue it, so the file is not accepted as text
  // and the output keeps its old value.
  sb.writeFile("/tmp/bad", "\xC3(\xFF");
  EXPECT_FALSE(FileUtils::LoadContentOfFileAtPath(sb.path("/tmp/bad"), text));
  EXPECT_EQ(text, "kept");
  // Byte sequences of the UTF-8 shape that encode no character are no text
  // either: an overlong "/", a lone surrogate, a value above U+10FFFF.
  for (const char* bytes : {"a\xC0\xAF", "a\xED\xA0\x80", "a\xF4\x90\x80\x80"}) {
    sb.writeFile("/tmp/bad", bytes);
    EXPECT_FALSE(FileUtils::LoadContentOfFileAtPath(sb.path("/tmp/bad"), text)) << bytes;
    EXPECT_EQ(text, "kept");
  }

  std::vector<char> data = {'x'};
  sb.writeFile("/tmp/empty", "");
  // An empty file is a success that clears the buffer; the x from before must not survive as if it
  // had been read.
  EXPECT_TRUE(FileUtils::LoadContentOfFileAtPath(sb.path("/tmp/empty"), 10, data));
  EXPECT_TRUE(data.empty());
  sb.writeFile("/tmp/bytes", std::string("a\0bcdef", 7));
  // The number is an upper limit on what is read. The file has 7 bytes, the first 3 come back, and
  // the cut is not reported as a failure.
  EXPECT_TRUE(FileUtils::LoadContentOfFileAtPath(sb.path("/tmp/bytes"), 3, data));
  EXPECT_EQ(std::string(data.begin(), data.end()), std::string("a\0b", 3));
  EXPECT_TRUE(FileUtils::LoadContentOfFileAtPath(sb.path("/tmp/bytes"), data));
  EXPECT_EQ(data.size(), 7u);
  EXPECT_FALSE(FileUtils::LoadContentOfFileAtPath(sb.path("/tmp/none"), data));
  // A folder can be opened but has no content to read, so both the byte and the text form must
  // refuse it.
  EXPECT_FALSE(FileUtils::LoadContentOfFileAtPath(sb.path("/tmp"), data));
  EXPECT_FALSE(FileUtils::LoadContentOfFileAtPath(sb.path("/tmp"), text));
}

TEST(Listings, FilesFoldersAndExtensions) {
  Sandbox sb;
  const std::string d = sb.makeDir("/tmp/l");
  sb.writeFile("/tmp/l/a.log", "");
  sb.writeFile("/tmp/l/.log", "");
  sb.writeFile("/tmp/l/a.LOG", "");
  sb.writeFile("/tmp/l/sub/b.log", "");
  sb.makeDir("/tmp/l/Some.app/Contents");
  fs::create_directory_symlink(d + "/sub", d + "/sublink");

  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // The listing calls append, so this first entry must still be there afterwards. Callers that
  // reuse a list have to clear it, as the test does between calls.
  std::vector<std::string> got = {"kept"};
  EXPECT_TRUE(FileUtils::GetFilePathsAtPath(d, got, false));
  // Without recursion a link to a folder is listed among the files, while real folders are left
  // out. The order of a listing is not fixed, hence the sorting on both sides.
  EXPECT_EQ(sorted(got), sorted({"kept", d + "/a.log", d + "/.log", d + "/a.LOG", d + "/sublink"}));
  got.clear();
  FileUtils::GetFilePathsAtPath(d, got, true);
  EXPECT_EQ(got.size(), 8u);  // three files, sub, sub/b.log, Some.app, its Contents, sublink
  got.clear();
  FileUtils::GetDirectoryPathsAtPath(d, got);
  // The link to a folder shows up here too, so it is part of both the file and the folder listing.
  EXPECT_EQ(sorted(got), sorted({d + "/sub", d + "/Some.app", d + "/sublink"}));
  got.clear();
  FileUtils::GetFilePathsWithExtensionAtPath(d, "log", got, false);
  // The extension is compared with its case, which leaves out a.LOG. The file named .log has no
  // extension, just a name that starts with a dot.
  EXPECT_EQ(got, std::vector<std::string>{d + "/a.log"});
  got.clear();
  FileUtils::GetFilePathsWithExtensionAtPath(d, ".log", got, true);
  // The extension may be given with or without its dot. The file b.log is found once, under sub:
  // the search does not go through sublink.
  EXPECT_EQ(sorted(got), sorted({d + "/a.log", d + "/sub/b.log"}));
  got.clear();
  FileUtils::GetFilePathsWithExtensionAtPath(d, "app", got, true);
  // In a recursive search a folder can match too, so a caller may get back a bundle and not a
  // plain file.
  EXPECT_EQ(got, std::vector<std::string>{d + "/Some.app"});
  got.clear();
  // A missing folder answers true and adds nothing. The result looks the same as for an empty
  // folder.
  EXPECT_TRUE(FileUtils::GetFilePathsAtPath(d + "/none", got, true));
  EXPECT_TRUE(got.empty());
}

TEST(HiddenFlag, HideAndUnhide) {
  Sandbox sb;
  const std::string dir = sb.makeDir("/tmp/h");
  ASSERT_TRUE(FileUtils::HideDirectoryAtPath(dir));
  uint32_t flags = 0;
  ASSERT_TRUE(lumora::platform::fileflags::getFlags(dir, flags));
  // The mask looks at the one bit that hiding sets and unhiding clears, so other flags on the
  // folder do not disturb the check.
  EXPECT_EQ(flags & 0x8000u, 0x8000u);
  ASSERT_TRUE(FileUtils::UnHideDirectoryAtPath(dir));
  ASSERT_TRUE(lumora::platform::fileflags::getFlags(dir, flags));
  EXPECT_EQ(flags & 0x8000u, 0u);
  RecordingLogger log;
  const std::string file = sb.writeFile("/tmp/h/file", "");
  // The call works on folders. A plain file is refused, and the log names its path.
  EXPECT_FALSE(FileUtils::HideDirectoryAtPath(file, &log));
  EXPECT_TRUE(log.contains("Directory to open not present at location '" + file + "'"));
}

// A flag word that cannot be written is a failed hide, not a hidden folder.
TEST(HiddenFlag, AFlagThatCannotBeWrittenFails) {
  Sandbox sb;
  // Opens the sandbox root to other users, so the child below can reach the folder once it is no
  // longer root. The call under test must fail on the folder's own mode and not on the way there.
  chmod(sb.root().c_str(), 0755);
  const std::string dir = sb.makeDir("/tmp/locked");
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  // Returns a different number for a call that wrongly succeeds, so the child's exit code tells
  // which one it was. 0 means that both failed as they should.
  auto tryBoth = [&] {
    if (FileUtils::HideDirectoryAtPath(dir)) return 11;
    if (FileUtils::UnHideDirectoryAtPath(dir)) return 12;
    return 0;
  };
  if (geteuid() == 0) {
    // Root writes anyway: the folder's mode binds another user.
    lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild&) {
      // The group goes first: once the user id is given up, the process may no longer change its
      // group. The 10 separates a failed switch from a failed test.
      if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
      return tryBoth();
    });
    EXPECT_EQ(child.join(), 0);
  } else {
    EXPECT_EQ(tryBoth(), 0);
  }
  chmod(dir.c_str(), 0755);
  uint32_t flags = 0;
  ASSERT_TRUE(lumora::platform::fileflags::getFlags(dir, flags));
  EXPECT_EQ(flags & 0x8000u, 0u);
}

TEST(Delete, FilesAndDanglingLinks) {
  Sandbox sb;
  const std::string file = sb.writeFile("/tmp/del/f", "x");
  EXPECT_TRUE(FileUtils::DeleteFileAtPath(file));
  EXPECT_FALSE(sb.exists("/tmp/del/f"));
  // Deleting what is already gone is a success, so the call can be repeated.
  EXPECT_TRUE(FileUtils::DeleteFileAtPath(file));  // nothing there
  fs::create_symlink(sb.path("/tmp/del/none"), sb.path("/tmp/del/dangling"));
  EXPECT_TRUE(FileUtils::DeleteFileAtPath(sb.path("/tmp/del/dangling")));
  // A link whose target is missing counts as nothing there: the answer is true, yet the link
  // stays. A caller that must get rid of such a link cannot rely on this call.
  EXPECT_TRUE(fs::is_symlink(sb.path("/tmp/del/dangling")));
  EXPECT_TRUE(FileUtils::DeleteFileAtPath(sb.makeDir("/tmp/del/emptydir")));
  sb.writeFile("/tmp/del/full/x", "");
  // A folder with something in it is refused; an empty one, as above, is accepted.
  EXPECT_FALSE(FileUtils::DeleteFileAtPath(sb.path("/tmp/del/full")));
}

TEST(Delete, FoldersWithAndWithoutRecursion) {
  Sandbox sb;
  RecordingLogger log;
  sb.writeFile("/tmp/dd/sub/x", "");
  const std::string top = sb.path("/tmp/dd");
  // The first flag is recursion. Without it a folder with content is refused and nothing inside is
  // removed.
  EXPECT_FALSE(FileUtils::DeleteDirectoryAtPath(top, false, false, &log, true, true));
  EXPECT_TRUE(sb.exists("/tmp/dd/sub/x"));
  EXPECT_TRUE(FileUtils::DeleteDirectoryAtPath(top, true, false, &log, true, true));
  EXPECT_FALSE(sb.exists("/tmp/dd"));
  EXPECT_TRUE(log.contains("Successfully deleted directory from path: " + top + ". Recursive: 1"));
  log.clear();
  // A missing folder is a failure here, unlike in DeleteFileAtPath, where a missing file counts as
  // deleted.
  EXPECT_FALSE(FileUtils::DeleteDirectoryAtPath(top, false, false, &log, true, true));
  EXPECT_TRUE(log.contains("Failed to remove file. Error: "));
  EXPECT_FALSE(FileUtils::DeleteDirectoryAtPath("", true));
  std::vector<std::string> unused;
  EXPECT_TRUE(FileUtils::DeleteDirectoryAtPath(sb.makeDir("/tmp/e"), unused, false, false, nullptr,
                                               false, true));
}

TEST(Delete, ProtectedFoldersAreRefused) {
  Sandbox sb;
  sb.makeDir("/usr/local/bin");
  sb.makeDir("/Users/other/Documents");
  sb.makeDir("/Users/Shared/Zarvo");
  fs::create_directory_symlink(sb.path("/Applications"), sb.path("/tmp/apps-link"));
  // The same folders appear in several spellings because a plain text comparison, as
  // IsOSSpecialPath makes it, would miss most of them. The guard has to resolve slashes, dots and
  // links before it decides.
  const std::vector<std::string> refused = {
      sb.path("/usr/local"),            // exact entry
      sb.path("/Applications/"),        // trailing separator
      sb.path("/Library/./"),           // not normalised
      sb.path("/Users"),
      sb.home(),                        // the login user's home
      sb.path("/Users/other"),          // another user's home
      sb.path("/tmp/apps-link"),        // a link to a protected folder
      sb.path("/tmp/.."),               // the root itself, by another name
      sb.root(),
  };
  for (const std::string& path : refused) {
    RecordingLogger log;
    // Recursion is on, so the guard alone stands between the call and the folder's content.
    EXPECT_FALSE(FileUtils::DeleteDirectoryAtPath(path, true, false, &log, true, true)) << path;
    EXPECT_TRUE(log.contains("Directory to delete: " + path + " is a special path, skipping."))
        << path;
  }
  EXPECT_TRUE(sb.exists("/usr/local/bin"));
  EXPECT_TRUE(sb.exists("/Applications"));
  EXPECT_TRUE(sb.exists("/Users/other/Documents"));
  // Below the protected folders deletion works, and with the check off the guard is gone.
  EXPECT_TRUE(FileUtils::DeleteDirectoryAtPath(sb.path("/usr/local/bin"), true, false, nullptr,
                                               false, true));
  EXPECT_TRUE(FileUtils::DeleteDirectoryAtPath(sb.path("/Users/Shared/Zarvo"), true, false,
                                               nullptr, false, true));
  // The final argument switches the guard off, and /usr/local, refused above with the same
  // recursion, now goes. Callers that pass false have to check the path themselves.
  EXPECT_TRUE(FileUtils::DeleteDirectoryAtPath(sb.path("/usr/local"), true, false, nullptr, false,
                                               false));
  EXPECT_FALSE(sb.exists("/usr/local"));
}

TEST(Delete, FilesWithExtensionKeepExactlyTheListedPaths) {
  Sandbox sb;
  const std::string d = sb.makeDir("/tmp/x");
  for (const char* f : {"/tmp/x/a.log", "/tmp/x/b.log", "/tmp/x/sub/c.log", "/tmp/x/d.txt"})
    sb.writeFile(f, "");
  RecordingLogger log;
  // "a.log" is only a substring of the first entry; "sub/c.log" is listed exactly.
  const std::string keep = d + "/a.log.old, " + d + "/sub/c.log;" + "/other" + d + "/b.log";
  // The list may be split by commas or semicolons, and blanks around an entry do not count.
  // Entries are compared as whole paths: the last one ends in the full path of b.log but starts
  // with "/other", so b.log is still deleted.
  FileUtils::DeleteFilesWithExtension(d, "log", keep, &log);
  EXPECT_FALSE(sb.exists("/tmp/x/a.log"));
  EXPECT_FALSE(sb.exists("/tmp/x/b.log"));
  EXPECT_TRUE(sb.exists("/tmp/x/sub/c.log"));
  EXPECT_TRUE(sb.exists("/tmp/x/d.txt"));
  EXPECT_TRUE(log.contains("Excluding File from delete : " + d + "/sub/c.log"));
  EXPECT_TRUE(log.contains("Deleted File : " + d + "/a.log"));
  FileUtils::DeleteFilesWithExtension(d, ".log", d + "/sub/c.log");
  EXPECT_TRUE(sb.exists("/tmp/x/sub/c.log"));
}

TEST(CopyMoveRename, Copy) {
  Sandbox sb;
  RecordingLogger log;
  const std::string src = sb.writeFile("/tmp/cp/src.txt", "new");
  const std::string dst = sb.path("/tmp/cp/deep/er/dst.txt");
  // The folders deep and er do not exist yet and are created on the way.
  EXPECT_TRUE(FileUtils::CopyFileFromSourceToDestination(src, dst, false));
  EXPECT_EQ(sb.readFile("/tmp/cp/deep/er/dst.txt"), "new");
  sb.writeFile("/tmp/cp/deep/er/dst.txt", "old");
  // The third argument allows overwriting. With false an existing destination makes the copy fail
  // and keeps its old content, which is checked below.
  EXPECT_FALSE(FileUtils::CopyFileFromSourceToDestination(src, dst, false, false, false, &log));
  EXPECT_TRUE(log.contains("Error Failed to copy src file '" + src + "' to dst file '" + dst + "'."));
  EXPECT_EQ(sb.readFile("/tmp/cp/deep/er/dst.txt"), "old");
  EXPECT_TRUE(FileUtils::CopyFileFromSourceToDestination(src, dst, true));
  EXPECT_EQ(sb.readFile("/tmp/cp/deep/er/dst.txt"), "new");

  sb.writeFile("/tmp/cp/tree/a/b", "leaf");
  EXPECT_TRUE(FileUtils::CopyFileFromSourceToDestination(sb.path("/tmp/cp/tree"),
                                                         sb.path("/tmp/cp/tree2"), true));
  EXPECT_EQ(sb.readFile("/tmp/cp/tree2/a/b"), "leaf");
  // The folder is created if needed, and the file keeps its own name inside it.
  EXPECT_TRUE(FileUtils::CopyFileToDirectory(src, sb.path("/tmp/cp/into")));
  EXPECT_EQ(sb.readFile("/tmp/cp/into/src.txt"), "new");
  EXPECT_FALSE(FileUtils::CopyFileToDirectory(src, ""));
}

TEST(CopyMoveRename, FolderCopyRunsDitto) {
  Sandbox sb;
  sb.writeFile("/tmp/t/in/file", "data");
  // The copy is done by an external program. The sandbox has none at this point, so the call must
  // fail and not report a copy that did not happen.
  EXPECT_FALSE(FileUtils::utilCopySrcFolderToDstFolder(sb.path("/tmp/t/in"), sb.path("/tmp/t/out")));
  sb.installProgram("/usr/bin/ditto", PROCESS_PROBE);  // the probe copies trees under this name
  // The program is there now, but the source is a file and the call takes folders.
  EXPECT_FALSE(FileUtils::utilCopySrcFolderToDstFolder(sb.path("/tmp/t/in/file"),
                                                       sb.path("/tmp/t/out")));
  EXPECT_TRUE(FileUtils::utilCopySrcFolderToDstFolder(sb.path("/tmp/t/in"), sb.path("/tmp/t/out")));
  EXPECT_EQ(sb.readFile("/tmp/t/out/file"), "data");
}

TEST(CopyMoveRename, Rename) {
  Sandbox sb;
  RecordingLogger log;
  const std::string a = sb.writeFile("/tmp/r/a", "a");
  EXPECT_TRUE(FileUtils::RenamePathToPath(a, sb.path("/tmp/r/b")));
  EXPECT_EQ(sb.readFile("/tmp/r/b"), "a");
  std::multimap<std::string, std::string> unused;
  // The file was renamed away above, so the system reports error 2. The log carries both the
  // number and its text.
  EXPECT_FALSE(FileUtils::RenamePathToPath(a, sb.path("/tmp/r/c"), unused, false, &log));
  EXPECT_TRUE(log.contains("Failed to rename Error code (2:No such file or directory) the directory from " +
                           a + " to " + sb.path("/tmp/r/c") + "."));
}

TEST(CopyMoveRename, MoveReplacesTheDestination) {
  Sandbox sb;
  sb.writeFile("/tmp/m/from/new", "new");
  sb.writeFile("/tmp/m/to/old", "old");
  EXPECT_TRUE(FileUtils::MovePathToPath(sb.path("/tmp/m/from"), sb.path("/tmp/m/to")));
  EXPECT_EQ(sb.readFile("/tmp/m/to/new"), "new");
  // The destination folder is replaced as a whole and not merged with the source, so its old file
  // is gone.
  EXPECT_FALSE(sb.exists("/tmp/m/to/old"));
  EXPECT_FALSE(sb.exists("/tmp/m/from"));
  std::vector<std::string> left;
  FileUtils::GetFilePathsAtPath(sb.path("/tmp/m"), left, true);
  EXPECT_EQ(left.size(), 2u);  // to and to/new: nothing set aside is left over

  // Missing parent folders of the destination are created by the move.
  EXPECT_TRUE(FileUtils::MovePathToPath(sb.path("/tmp/m/to/new"), sb.path("/tmp/m/a/b/moved")));
  EXPECT_EQ(sb.readFile("/tmp/m/a/b/moved"), "new");
  RecordingLogger log;
  EXPECT_FALSE(FileUtils::MovePathToPath(sb.path("/tmp/m/none"), sb.path("/tmp/m/x"), false, false,
                                         &log));
  EXPECT_TRUE(log.contains("MovePathToPath: inSrcPath doesn't exist"));
}

// A move that cannot happen (a folder into its own subfolder) must leave the
// old destination where it was, with and without the copy fallback.
TEST(CopyMoveRename, FailedMoveKeepsTheOldDestination) {
  Sandbox sb;
  // The destination lies inside the source. The system refuses such a rename, and a copy of the
  // folder into itself could not end well either.
  sb.writeFile("/tmp/f/src/inner/dest/keep", "precious");
  for (bool copy : {false, true}) {
    EXPECT_FALSE(FileUtils::MovePathToPath(sb.path("/tmp/f/src"), sb.path("/tmp/f/src/inner/dest"),
                                           false, copy));
    // A move has to put the old destination out of the way to replace it. This check catches a
    // failure that forgets to bring it back.
    EXPECT_EQ(sb.readFile("/tmp/f/src/inner/dest/keep"), "precious") << copy;
    std::vector<std::string> inner;
    FileUtils::GetFilePathsAtPath(sb.path("/tmp/f/src/inner"), inner, false);
    EXPECT_TRUE(inner.empty()) << "nothing set aside stays behind";
  }
  // A parent folder the move created is removed again.
  EXPECT_FALSE(FileUtils::MovePathToPath(sb.path("/tmp/f/src"), sb.path("/tmp/f/src/new/deep")));
  EXPECT_FALSE(sb.exists("/tmp/f/src/new"));
}

// When the rename is refused the file is copied, and only then is the old
// destination dropped.
TEST(CopyMoveRename, MoveFallsBackToACopy) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the mover as another user";
  Sandbox sb;
  chmod(sb.root().c_str(), 0755);
  const std::string src = sb.writeFile("/tmp/mv/ro/file", "new");
  const std::string dstDir = sb.makeDir("/tmp/mv/rw");
  sb.writeFile("/tmp/mv/rw/file", "old");
  chmod(sb.path("/tmp/mv/ro").c_str(), 0555);  // the source cannot be renamed away
  // The mover may write in the destination folder but not in the source folder, which stays root's
  // with mode 0555. The rename must therefore fail while a copy can succeed.
  ASSERT_EQ(chown(dstDir.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(sb.path("/tmp/mv/rw/file").c_str(), 65534, 65534), 0);
  lumora::testing::ForkedChild child([&](lumora::testing::ForkedChild&) {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
    // First without the copy fallback, where failure is the right outcome. The second call then
    // finds the files as they were and succeeds by copying.
    if (FileUtils::MovePathToPath(src, dstDir + "/file", false, false)) return 11;
    if (!FileUtils::MovePathToPath(src, dstDir + "/file", false, true)) return 12;
    return 0;
  });
  EXPECT_EQ(child.join(), 0);
  // The new content has arrived, but this user had no right to remove the source from its folder
  // either. A true answer after a copy therefore does not prove that the source is gone.
  EXPECT_EQ(sb.readFile("/tmp/mv/rw/file"), "new");
  std::vector<std::string> left;
  FileUtils::GetFilePathsAtPath(dstDir, left);
  // One file remains: neither the old destination nor a half-made copy stays next to it.
  EXPECT_EQ(left.size(), 1u);
}

// The calls that hand back the reason: each case names the fault and the
// errno its caller turns into a code of its own.
TEST(WithTheErrno, FilesAreMadeSizedAndMovedOrTheReasonGiven) {
  Sandbox sb;
  const std::string dir = sb.makeDir("/tmp/e");
  sb.writeFile("/tmp/e/kept", "kept");
  ASSERT_EQ(symlink(sb.path("/tmp/e/target").c_str(), sb.path("/tmp/e/dangling").c_str()), 0);

  EXPECT_EQ(FileUtils::CreateNewFile(dir + "/new"), 0);
  EXPECT_EQ(sb.readFile("/tmp/e/new"), "");
  // An existing file is reported and not emptied, so the call can be used to claim a name.
  EXPECT_EQ(FileUtils::CreateNewFile(dir + "/kept"), EEXIST);
  EXPECT_EQ(sb.readFile("/tmp/e/kept"), "kept");
  EXPECT_EQ(FileUtils::CreateNewFile(dir + "/dangling"), EEXIST);  // no file made where it points
  EXPECT_FALSE(sb.exists("/tmp/e/target"));
  EXPECT_EQ(FileUtils::CreateNewFile(dir + "/none/f"), ENOENT);
  EXPECT_EQ(FileUtils::CreateNewFile(""), EINVAL);

  // The length can grow as well as shrink: the empty file goes to 4096 bytes and is then cut to
  // 10.
  EXPECT_EQ(FileUtils::SetFileLength(dir + "/new", 4096), 0);
  EXPECT_EQ(statOf(dir + "/new").st_size, 4096);
  EXPECT_EQ(FileUtils::SetFileLength(dir + "/new", 10), 0);
  EXPECT_EQ(statOf(dir + "/new").st_size, 10);
  // A missing file is reported and not created.
  EXPECT_EQ(FileUtils::SetFileLength(dir + "/none", 1), ENOENT);
  EXPECT_NE(FileUtils::SetFileLength(dir, 1), 0);  // a folder has no length to set

  EXPECT_EQ(FileUtils::MoveFileWithoutReplacing(dir + "/new", dir + "/kept"), EEXIST);
  EXPECT_EQ(sb.readFile("/tmp/e/kept"), "kept");
  EXPECT_TRUE(sb.exists("/tmp/e/new"));
  // A dangling link counts as a taken name, although an ordinary existence check that follows
  // links would find nothing there.
  EXPECT_EQ(FileUtils::MoveFileWithoutReplacing(dir + "/new", dir + "/dangling"), EEXIST);
  EXPECT_EQ(FileUtils::MoveFileWithoutReplacing(dir + "/none", dir + "/moved"), ENOENT);
  EXPECT_EQ(FileUtils::MoveFileWithoutReplacing(dir + "/new", dir + "/moved"), 0);
  EXPECT_FALSE(sb.exists("/tmp/e/new"));
  // The 10 bytes set above came along, so the move carried the file itself.
  EXPECT_EQ(statOf(dir + "/moved").st_size, 10);
}

TEST(WithTheErrno, ATreeGoesWithoutFollowingItsLinks) {
  Sandbox sb;
  sb.writeFile("/tmp/t/tree/a/b/file", "x");
  sb.writeFile("/tmp/t/elsewhere/kept", "kept");
  // One link inside the tree and one at the top point to the same outside folder. Following either
  // would delete the file that is checked at the end.
  ASSERT_EQ(symlink(sb.path("/tmp/t/elsewhere").c_str(), sb.path("/tmp/t/tree/a/link").c_str()), 0);
  ASSERT_EQ(symlink(sb.path("/tmp/t/elsewhere").c_str(), sb.path("/tmp/t/top-link").c_str()), 0);
  EXPECT_EQ(FileUtils::RemoveTree(sb.path("/tmp/t/tree")), 0);
  EXPECT_FALSE(sb.exists("/tmp/t/tree"));
  EXPECT_EQ(FileUtils::RemoveTree(sb.path("/tmp/t/top-link")), 0);  // the link, not its folder
  EXPECT_FALSE(sb.exists("/tmp/t/top-link"));
  EXPECT_EQ(sb.readFile("/tmp/t/elsewhere/kept"), "kept");
  EXPECT_EQ(FileUtils::RemoveTree(sb.path("/tmp/t/none")), 0);  // nothing there: nothing to do
  // Nothing at the last name is fine, as the line above shows, but a missing folder on the way to
  // it is an error.
  EXPECT_EQ(FileUtils::RemoveTree(sb.path("/tmp/t/none/below")), ENOENT);
  EXPECT_EQ(FileUtils::RemoveTree(""), EINVAL);
}

// Onto another file system the move is a copy with the mode, then the
// original goes.
TEST(WithTheErrno, AMoveOntoAnotherVolumeCopiesThenRemoves) {
  Sandbox sb;
  struct stat here {}, there {};
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char shm[] = "/dev/shm/lumora-move-XXXXXX";
  if (stat(sb.root().c_str(), &here) != 0 || !mkdtemp(shm)) GTEST_SKIP() << "no /dev/shm";
  const std::string other = shm;
  // The test needs two different file systems, since a rename works within one. Equal device
  // numbers mean the copy would not be used, so the test is skipped and the new folder removed
  // first.
  if (stat(shm, &there) != 0 || here.st_dev == there.st_dev) {
    rmdir(shm);
    GTEST_SKIP() << "/dev/shm is on the sandbox's file system";
  }
  const std::string from = sb.writeFile("/tmp/v/part", "segmented bytes");
  ASSERT_EQ(chmod(from.c_str(), 0640), 0);
  sb.writeFile("/tmp/v/taken", "");
  ASSERT_EQ(FileUtils::CreateNewFile(other + "/taken"), 0);
  // The refusal to replace must hold for the copy as well, and the source must still be there
  // afterwards.
  EXPECT_EQ(FileUtils::MoveFileWithoutReplacing(from, other + "/taken"), EEXIST);
  EXPECT_TRUE(sb.exists("/tmp/v/part"));
  EXPECT_EQ(FileUtils::MoveFileWithoutReplacing(from, other + "/whole"), 0);
  EXPECT_FALSE(sb.exists("/tmp/v/part"));
  std::string text;
  EXPECT_TRUE(FileUtils::LoadContentOfFileAtPath(other + "/whole", text));
  EXPECT_EQ(text, "segmented bytes");
  EXPECT_EQ(statOf(other + "/whole").st_mode & 07777, 0640u);
  // This folder lies outside the sandbox, so the test removes it itself.
  EXPECT_EQ(FileUtils::RemoveTree(other), 0);
}

// A gzip file inflates into a new file whole, or the call fails: cut short,
// no gzip at all, past its limit, or onto something already there.
TEST(FileContents, AGzipFileInflatesIntoANewFileWholeOrNotAtAll) {
  Sandbox sb;
  std::string text;
  // Builds a little over 1 MiB of numbered lines, enough text that the inflated size differs
  // clearly from the packed one.
  for (int i = 0; text.size() < (1u << 20); ++i) text += "segment " + std::to_string(i) + "\n";
  const std::string packed = lumora::testing::ZipWriter::gzip(text, Z_BEST_SPEED);
  sb.writeFile("/tmp/z/whole.gz", packed);
  // Half of the packed bytes: the header is valid, but the stream ends before its end mark, so the
  // data read up to there must not pass as the whole file.
  sb.writeFile("/tmp/z/cut.gz", packed.substr(0, packed.size() / 2));
  sb.writeFile("/tmp/z/plain.gz", "plain bytes, no gzip header");
  sb.writeFile("/tmp/z/taken", "kept");
  const uint64_t size = text.size();
  struct Case {
    const char* from;
    const char* to;
    // 0 means no limit. A limit equal to the inflated size still passes, and one byte less fails
    // with overLimit set.
    uint64_t limit;
    bool ok;
    bool overLimit;
  } cases[] = {
      {"whole.gz", "out-a", 0, true, false},
      {"whole.gz", "out-b", size, true, false},
      {"whole.gz", "out-c", size - 1, false, true},
      {"cut.gz", "out-d", 0, false, false},
      {"plain.gz", "out-e", 0, false, false},
      {"whole.gz", "taken", 0, false, false},
      {"none.gz", "out-f", 0, false, false},
  };
  for (const Case& c : cases) {
    const std::string from = sb.path(std::string("/tmp/z/") + c.from);
    const std::string to = sb.path(std::string("/tmp/z/") + c.to);
    // Starts with the opposite of the expected value, so a call that leaves the flag unwritten
    // fails the check. The other failures must report false, which lets a caller tell a file that
    // is too big from a broken one.
    bool overLimit = !c.overLimit;
    EXPECT_EQ(FileUtils::GunzipFile(from, to, c.limit, overLimit), c.ok) << c.from << " " << c.to;
    EXPECT_EQ(overLimit, c.overLimit) << c.from << " " << c.to;
    if (c.ok) {
      // Compared inside EXPECT_TRUE so that a failure does not print two texts of a megabyte each.
      EXPECT_TRUE(sb.readFile(std::string("/tmp/z/") + c.to) == text) << c.to;
    }
  }
  EXPECT_EQ(sb.readFile("/tmp/z/taken"), "kept");
  // With no source to read, no empty output file may be left behind.
  EXPECT_FALSE(sb.exists("/tmp/z/out-f"));
}
