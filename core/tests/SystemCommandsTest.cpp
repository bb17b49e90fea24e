// "IsOnline": the URL's host tested directly, then through the proxies, with
// names answered by the resolver settings under the root (no network).

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/CoreSettings.h"
#include "core/tests/CommandsFixture.h"
#include "platform/reachability/Reachability.h"
#include "platform/root/MachineFiles.h"
#include "utility/FileUtils.h"

using coretest::Commands;
using coretest::Host;
using lumora::testing::waitUntil;
namespace lp = lumora::platform;

namespace {

// With portIsNumber false, proxies() writes the port as the text "eighty" in place of 8080.
struct Proxy {
  std::string host;
  bool portIsNumber = true;
};

// A missing proxy means that its keys are left out of the settings. The logged text need only be
// part of a log line, and an empty one means that the log is not checked.
struct Case {
  const char* name;
  std::string data;
  std::optional<Proxy> http, https;
  std::string reply;
  std::string logged;
};

std::string url(const std::string& text) { return "<data><url>" + text + "</url></data>"; }

// Core starts last in SetUp, after the resolver's names and the default URL have been saved.
class Online : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    // Names with an address count as reachable. NXDOMAIN is a definite answer that the name does
    // not exist, while SERVFAIL means the lookup itself failed; the cases below expect different
    // results for the two.
    lp::Plist names, resolver;
    names.setString("up.example", "127.0.0.1");
    names.setString("proxy.example", "127.0.0.1");
    names.setString("default.example", "127.0.0.1");
    names.setString("down.example", "NXDOMAIN");
    names.setString("broken.example", "SERVFAIL");
    resolver.setDict("Names", names);
    save(resolver, lp::reachability::kResolverSettingsPlist);
    // Adds one key to the settings that Commands::SetUp has left, so that call has to come first.
    // Writing a new file would lose the other keys.
    lp::Plist settings = *lp::Plist::load(lp::sysPath(core::kCoreSettingsPlist));
    settings.setString(core::kDefaultOnlineURLKey, "http://default.example/");
    ASSERT_TRUE(settings.save(lp::sysPath(core::kCoreSettingsPlist)));
    ASSERT_EQ(start(false), 1);
  }
  static void save(const lp::Plist& plist, const char* macPath) {
    std::filesystem::create_directories(std::filesystem::path(lp::sysPath(macPath)).parent_path());
    // A failed ASSERT leaves only this function, not its caller, but the test is still marked as
    // failed.
    ASSERT_TRUE(plist.save(lp::sysPath(macPath)));
  }
  // Writes the whole file anew, even with no proxy at all, so nothing of the previous case's
  // proxies remains.
  static void proxies(const std::optional<Proxy>& http, const std::optional<Proxy>& https) {
    lp::Plist p;
    for (const auto& [prefix, proxy] : {std::pair{"HTTP", http}, std::pair{"HTTPS", https}}) {
      if (!proxy) continue;
      p.setInt(std::string(prefix) + "Enable", 1);
      p.setString(std::string(prefix) + "Proxy", proxy->host);
      if (proxy->portIsNumber)
        p.setInt(std::string(prefix) + "Port", 8080);
      else
        p.setString(std::string(prefix) + "Port", "eighty");
    }
    save(p, lp::files::kProxySettingsPlist);
  }
};

}  // namespace

TEST_F(Online, AnswersForEachKindOfURL) {
  // The URL's own host is tried first, and the proxies matter only if it is unreachable. An HTTP
  // proxy then decides alone: if it is down.example the reply is "false", although the HTTPS proxy
  // is reachable. The HTTPS proxy is used when there is no HTTP proxy or when looking that one up
  // fails. A failed lookup of the URL's own host, as with broken.example, gives "false" without
  // trying a proxy.
  const std::vector<Case> cases = {
      {"empty data", "", {}, {}, "Undefined", "40|CoreCommandHandlerWin|IsOnline: Error occurred in parsing xml data: "},
      {"not XML", "<data", {}, {}, "Undefined", "IsOnline: Error occurred in parsing xml data: <data"},
      {"no scheme", url("up.example/page"), {}, {}, "false",
       "40|CoreCommandHandlerWin|Invalid URL(up.example/page) passed ... \"http://\" may not be given."},
      {"empty host", url("http:///page"), {}, {}, "false",
       "40|CoreCommandHandlerWin|Invalid URL(http:///page) passed ... host in the url is empty."},
      {"no url: the default", "<data/>", {}, {}, "true",
       "10|CoreCommandHandlerWin|IsOnline: URL is empty using the default url"},
      {"a reachable name", url("https://up.example/x"), {}, {}, "true", ""},
      {"unreachable, no proxy", url("http://down.example"), {}, {}, "false",
       "Got error while checking for internet connection status. Will return default false."},
      {"unreachable, HTTP proxy", url("http://down.example"), Proxy{"proxy.example"}, {}, "true", ""},
      {"unreachable, HTTP proxy unreachable", url("http://down.example"), Proxy{"down.example"},
       Proxy{"proxy.example"}, "false", ""},
      {"unreachable, only HTTPS proxy", url("http://down.example"), {}, Proxy{"proxy.example"}, "true", ""},
      {"HTTP proxy port no number", url("http://down.example"), Proxy{"proxy.example", false}, {}, "false",
       "Will return default false."},
      {"HTTP proxy lookup fails, HTTPS proxy", url("http://down.example"), Proxy{"broken.example"},
       Proxy{"proxy.example"}, "true", ""},
      {"lookup failure", url("http://broken.example"), {}, Proxy{"proxy.example"}, "false",
       "10|CoreCommandHandlerWin|Got error while checking for internet connection status. Will return default false."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Core is already running, so it has to pick up the changed proxy settings at the next
    // request.
    proxies(c.http, c.https);
    // Several cases expect the same log text; without a reset, a line from an earlier case could
    // satisfy a later one.
    Host::get().reset();
    EXPECT_EQ(handle(core("IsOnline", c.data)), c.reply);
    if (!c.logged.empty()) {
      EXPECT_TRUE(Host::get().logged(c.logged)) << c.logged;
    }
  }
}

// An asynchronous request gets its answer twice: as the reply to the call, and as an OnlineStatus
// message to the applet instance that asked.
TEST_F(Online, AsynchronousRequestsGetOneStatusMessage) {
  ASSERT_TRUE(applet("Player_BL")->load("A", "", ""));
  for (const auto& [data, answer] : {std::pair<std::string, std::string>{url("http://up.example"), "true"},
                                     std::pair<std::string, std::string>{url("nothing"), "false"}}) {
    SCOPED_TRACE(answer);
    // The applet's record is kept between the rounds, so each round waits for exactly one entry
    // more than it found.
    const size_t before = received("Player_BL").size();
    MessageObject request = core("IsOnline", data, "A");
    request.isAsync = true;
    EXPECT_EQ(handle(request), answer);
    ASSERT_TRUE(waitUntil([&] { return received("Player_BL").size() == before + 1; }));
    // Compares only the start of the entry, up to the end of the status element. For "true" that
    // is 16 + 4 + 2 = 22 characters, "OnlineStatus,A,<true/>"; what follows is ignored.
    EXPECT_EQ(received("Player_BL").back().substr(0, std::string("OnlineStatus,A,<").size() + answer.size() + 2),
              "OnlineStatus,A,<" + answer + "/>");
  }
  // Unparsable data answers nothing.
  const size_t before = received("Player_BL").size();
  MessageObject request = core("IsOnline", "<", "A");
  request.isAsync = true;
  EXPECT_EQ(handle(request), "Undefined");
  EXPECT_EQ(received("Player_BL").size(), before);
}

namespace {

class Open : public Commands {
 protected:
  void SetUp() override {
    Commands::SetUp();
    sandbox_.installProgram("/usr/bin/open", OPEN_STANDIN);
    // A viewer for ".txt" documents that starts and ends at once.
    sandbox_.writeFile("/Applications/Viewer.app/Contents/Info.plist",
                       "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                       "<string>Viewer</string><key>CFBundleDocumentTypes</key><array><dict>"
                       "<key>CFBundleTypeExtensions</key><array><string>txt</string></array></dict></array>"
                       "</dict></plist>");
    ::chmod(sandbox_.writeFile("/Applications/Viewer.app/Contents/MacOS/Viewer", "#!/bin/sh\nexit 0\n").c_str(),
            0755);
    ASSERT_TRUE(KIVAUtils::FileUtils::GetDirectoryPath(KIVAUtils::FileUtils::PATH_TYPE_USER_HOME, home_));
    ASSERT_EQ(start(false), 1);
  }
  // Creates missing parent folders, so a name may contain a path. The mode is set explicitly
  // because the one a new file gets depends on the process's umask.
  std::string document(const std::string& name, const std::string& text, mode_t mode = 0644) {
    const std::string path = home_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the path is returned.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
  // Gives an empty string if the file does not exist, since the stream then has nothing to read.
  std::string opened() {
    std::ifstream in(sandbox_.path(lp::files::kOpenedFilesFile));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The path is inserted without escaping, so it must not contain characters such as "<" or "&".
  static std::string file(const std::string& path) { return "<data><filePath>" + path + "</filePath></data>"; }
  std::string home_;
};

}  // namespace

TEST_F(Open, DocumentsReachTheOpenTool) {
  // The space, the semicolon and the "$(x)" would each be changed or split by a shell. The record
  // has to show the path unaltered, as one line.
  const std::string notes = document("my notes; $(x).txt", "hello");
  EXPECT_EQ(handle(core("OpenFile", file(notes))), "true");
  EXPECT_EQ(opened(), notes + "\n");

  struct Case {
    const char* name;
    std::string data;
    std::string reply;
    std::string logged;
  };
  // The documents are created while this table is built. Several end in .txt, which the viewer
  // accepts, so their refusal comes from something else: run.txt has the owner's execute bit,
  // run2.txt begins with "#!", readme.txt lies inside a bundle and motd.txt outside the home
  // folder.
  const std::vector<Case> cases = {
      {"not XML", "<", "Undefined", "40|CoreCommandHandlerWin|OpenFile: Error occurred in parsing xml data: <"},
      {"no path", "<d/>", "Undefined", "OpenFile: File path is not specified in xml data: <d/>"},
      {"no application for it", file(document("a.unknownkind", "x")), "false",
       "40|CoreCommandHandlerWin|OpenFile: Some problem occurred while opening file: "},
      {"nothing there", file(home_ + "/none.txt"), "false", "OpenFile: Some problem occurred while opening file"},
      {"an executable", file(document("run.txt", "x", 0744)), "false", "OpenFile: Refused path of an executable"},
      {"a script", file(document("run2.txt", "#!/bin/sh\necho\n")), "false", "OpenFile: Refused path of a script"},
      {"a bundle", file(home_ + "/Thing.app"), "false", "OpenFile: Refused path"},
      {"inside a bundle", file(document("Thing.app/Contents/readme.txt", "x")), "false", "OpenFile: Refused path"},
      {"a desktop entry", file(document("start.desktop", "[Desktop Entry]")), "false", "OpenFile: Refused path"},
      {"outside the home", file(sandbox_.writeFile("/etc/motd.txt", "x")), "false",
       "OpenFile: Refused path outside the folders"},
  };
  std::filesystem::create_directories(home_ + "/Thing.app/Contents");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Host::get().reset();
    EXPECT_EQ(handle(core("OpenFile", c.data)), c.reply);
    EXPECT_TRUE(Host::get().logged(c.logged)) << c.logged;
  }
  // The record is not cleared between the cases, so finding only the first document in it shows
  // that none of the others reached the tool.
  EXPECT_EQ(opened(), notes + "\n");
}
