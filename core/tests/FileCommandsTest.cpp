// The file commands: replies and log lines for each command, and the paths
// they refuse (outside their folders, links out, escapes, oversized files).

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/CoreSettings.h"
#include "core/tests/CommandsFixture.h"
#include "utility/FileUtils.h"

using coretest::Commands;
using coretest::Host;
using KIVAUtils::FileUtils;
namespace fs = std::filesystem;

namespace {

// A failed lookup is reported here, but the path is still returned, so the calling test goes on.
std::string folder(FileUtils::PathType type) {
  std::string path;
  EXPECT_TRUE(FileUtils::GetDirectoryPath(type, path));
  return path;
}

// An output stream does not create missing folders, so they are made first. The stream is a
// temporary, closed at the end of its statement, so the text is on disk when this returns.
void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// The path is inserted without escaping, so it must be free of XML's special characters.
std::string pathData(const std::string& path) { return "<data><filePath>" + path + "</filePath></data>"; }

// One row is one command with its exact reply. The log text only has to occur somewhere within a
// line.
struct Case {
  const char* name;
  std::string command;
  std::string data;
  std::string reply;
  std::string logged;  // "" when nothing in particular
};

class Files : public Commands {
 protected:
  // The whole tree stands before the core starts: files in allowed folders, one file outside them,
  // and a link in the home that leads out to it.
  void SetUp() override {
    Commands::SetUp();
    home_ = folder(FileUtils::PATH_TYPE_USER_HOME);
    support_ = folder(FileUtils::PATH_TYPE_USER_APP_SUPPORT);
    write(home_ + "/notes.txt", "hello notes");
    write(support_ + "/state.txt", "state");
    write(sandbox_.path("/etc/secret"), "secret");
    fs::create_directories(home_ + "/Folder");
    // The link's own path lies inside the home, so a check that only compared the beginning of the
    // path would let it through.
    fs::create_symlink(sandbox_.path("/etc/secret"), home_ + "/out-link");
    ASSERT_EQ(start(false), 1);
  }
  void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Clears the log for each row, so a line left by an earlier row cannot satisfy this one. The
      // core itself keeps running through all of them.
      Host::get().reset();
      EXPECT_EQ(handle(core(c.command, c.data)), c.reply);
      if (!c.logged.empty()) {
        EXPECT_TRUE(Host::get().logged(c.logged)) << c.logged;
      }
    }
  }
  std::string home_, support_;
};

}  // namespace

// A request without a usable path gets "Undefined". A refused path and a missing file both get
// "false", so only the log line tells them apart. In the escape rows the first ../ cancels the
// folder name and the other two climb up from the home, and the path is refused whether or not
// that folder exists.
TEST_F(Files, FileExists) {
  run({
      {"not XML", "FileExists", "<data", "Undefined", "40|CoreCommandHandler|FileExists: Error occurred in parsing xml data: <data"},
      {"empty data", "FileExists", "", "Undefined", "FileExists: Error occurred in parsing xml data: "},
      {"no path", "FileExists", "<data/>", "Undefined", "40|CoreCommandHandler|FileExists: File path is not specified in xml data: <data/>"},
      {"a file", "FileExists", pathData(home_ + "/notes.txt"), "true",
       "30|CoreCommandHandler|FileExists: Checking existence of file at path: " + home_ + "/notes.txt"},
      {"a folder", "FileExists", pathData(home_ + "/Folder"), "true", ""},
      {"nothing there", "FileExists", pathData(home_ + "/none"), "false", ""},
      {"the root's tmp", "FileExists", pathData(sandbox_.path("/tmp")), "true", ""},
      {"under the root's etc", "FileExists", pathData(sandbox_.path("/etc/secret")), "false", "FileExists: Refused path"},
      {"a link out of the home", "FileExists", pathData(home_ + "/out-link"), "false", "FileExists: Refused path"},
      {"a ../ escape", "FileExists", pathData(home_ + "/Folder/../../../etc/secret"), "false", "FileExists: Refused path"},
      {"a missing folder then ../", "FileExists", pathData(home_ + "/missing/../../../etc/secret"), "false",
       "FileExists: Refused path"},
  });
}

TEST_F(Files, GetFileContent) {
  // One byte more than the limit of 63 set further down, while the 11 bytes of notes.txt stay
  // within it.
  write(home_ + "/big.txt", std::string(64, 'x'));
  write(home_ + "/unreadable.txt", "hidden");
  ::chmod((home_ + "/unreadable.txt").c_str(), 0);
  const bool root = ::geteuid() == 0;  // root reads whatever the mode says
  // Refused, missing and unreadable files all give "Undefined" here, not "false", which could just
  // as well be the content of a file.
  run({
      {"not XML", "GetFileContent", "<x", "Undefined", "GetFileContent: Error occurred in parsing xml data: <x"},
      {"no path", "GetFileContent", "<data><filePath/></data>", "Undefined",
       "40|CoreCommandHandler|GetFileContent: File path not specified in xml data: <data><filePath/></data>"},
      {"a file", "GetFileContent", pathData(home_ + "/notes.txt"), "hello notes",
       "30|CoreCommandHandler|GetFileContent: Getting contents of file at path: " + home_ + "/notes.txt"},
      {"a folder", "GetFileContent", pathData(home_ + "/Folder"), "Undefined",
       "40|CoreCommandHandler|GetFileContent: Some error occured while getting contents of file at path: " + home_ +
           "/Folder"},
      {"nothing there", "GetFileContent", pathData(home_ + "/none"), "Undefined", "Some error occured"},
      {"unreadable", "GetFileContent", pathData(home_ + "/unreadable.txt"), root ? "hidden" : "Undefined", ""},
      {"under the root's etc", "GetFileContent", pathData(sandbox_.path("/etc/secret")), "Undefined",
       "GetFileContent: Refused path"},
      {"a link out of the home", "GetFileContent", pathData(home_ + "/out-link"), "Undefined", "GetFileContent: Refused path"},
  });
  // The existing settings are loaded and saved back with one key changed, so the others keep their
  // values.
  lumora::platform::Plist settings = *lumora::platform::Plist::load(lumora::platform::sysPath(core::kCoreSettingsPlist));
  // The core is already running and is not restarted, so the limit has to take effect from the
  // file for the next command.
  settings.setInt(core::kMaxFileContentBytesKey, 63);
  ASSERT_TRUE(settings.save(lumora::platform::sysPath(core::kCoreSettingsPlist)));
  run({{"above the size limit", "GetFileContent", pathData(home_ + "/big.txt"), "Undefined",
        "GetFileContent: Refused path larger than the size limit"},
       {"within it", "GetFileContent", pathData(home_ + "/notes.txt"), "hello notes", ""}});
}

// Deletion is allowed in fewer places than reading: Application Support, the logs and the caches
// are accepted, while other files in the home and those of the desktop app are refused.
TEST_F(Files, DeleteFile) {
  const std::string logs = folder(FileUtils::PATH_TYPE_USER_LOGS);
  write(logs + "/old.log", "log");
  write(home_ + "/Library/Caches/c.bin", "cache");
  const std::string apps = folder(FileUtils::PATH_TYPE_APPLICATIONS);
  write(apps + "/Desktop.app/Contents/Info.plist", "<plist/>");
  // Deleting something that is not there counts as success, since the file is gone either way. The
  // escape row starts in an allowed folder and climbs two levels, towards the notes.txt that the
  // row before last refuses by its plain path.
  run({
      {"not XML", "DeleteFile", "<d", "Undefined", "DeleteFile: Error occurred in parsing xml data: <d"},
      {"no path", "DeleteFile", "<d/>", "Undefined", "40|CoreCommandHandler|DeleteFile: File path not specified in xml data: <d/>"},
      {"in Application Support", "DeleteFile", pathData(support_ + "/state.txt"), "true",
       "30|CoreCommandHandler|DeleteFile: Deleting file at path: " + support_ + "/state.txt"},
      {"in the logs", "DeleteFile", pathData(logs + "/old.log"), "true", ""},
      {"in the caches", "DeleteFile", pathData(home_ + "/Library/Caches/c.bin"), "true", ""},
      {"nothing there", "DeleteFile", pathData(support_ + "/never.txt"), "true", ""},
      {"elsewhere in the home", "DeleteFile", pathData(home_ + "/notes.txt"), "false", "DeleteFile: Refused path"},
      {"in the desktop app", "DeleteFile", pathData(apps + "/Desktop.app/Contents/Info.plist"), "false",
       "DeleteFile: Refused path"},
      {"a ../ escape", "DeleteFile", pathData(support_ + "/../../notes.txt"), "false", "DeleteFile: Refused path"},
  });
  // The replies are checked against the disk: the accepted paths are gone, and the refused ones
  // still exist after their attempts.
  EXPECT_FALSE(fs::exists(support_ + "/state.txt"));
  EXPECT_FALSE(fs::exists(logs + "/old.log"));
  EXPECT_TRUE(fs::exists(home_ + "/notes.txt"));
  EXPECT_TRUE(fs::exists(apps + "/Desktop.app/Contents/Info.plist"));
}

TEST_F(Files, VolumeDirectoryAndAppPath) {
  std::string volume;
  // The volume's name depends on the machine, so the expected value is looked up with the same
  // utility and not written into the test.
  ASSERT_TRUE(FileUtils::GetVolumeNameOfPath(home_, volume));
  std::string app;
  // The app path may not be found where the test runs, and then the command has to answer
  // "Undefined".
  const bool hasApp = FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_PATH, app);
  // GetDirectoryPath answers a plain path with empty text, and its error lines carry the name
  // ResolveFolderToken, not that of the command.
  run({
      {"volume: not XML", "GetVolumeNameOfPath", "<", "Undefined", "GetVolumeNameOfPath: Error occurred in parsing xml data: <"},
      {"volume: no path", "GetVolumeNameOfPath", "<d/>", "Undefined",
       "GetVolumeNameOfPath: File path not specified in xml data: <d/>"},
      {"volume: the home", "GetVolumeNameOfPath", pathData(home_), volume, ""},
      {"volume: refused", "GetVolumeNameOfPath", pathData(sandbox_.path("/etc")), "Undefined", "GetVolumeNameOfPath: Refused path"},
      {"directory: a path", "GetDirectoryPath", pathData("~/Anything"), "", ""},
      {"directory: not XML", "GetDirectoryPath", "<", "Undefined",
       "40|CoreCommandHandler|ResolveFolderToken: Error occurred in parsing xml data: <"},
      {"directory: no path", "GetDirectoryPath", "<d/>", "Undefined",
       "ResolveFolderToken: File path not specified in xml data: <d/>"},
      {"app path", "GetAppPath", "", hasApp ? app : "Undefined", ""},
  });
}
