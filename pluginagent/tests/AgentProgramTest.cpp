// The built agent in a sandbox: the mode choice, help and version, repeated
// options and option errors, elevation, and the commands reaching the
// plug-in installer library's stand-in.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pluginagent/tests/AgentRun.h"
#include "platform/root/MachineFiles.h"

using pluginagent::testing::AgentRun;
using pluginagent::testing::kTskFolder;

namespace {

const std::string kHelp =
    "Tessel Agent Tool\n\n\n"
    "usage:\n\tpluginagent --help\ndescription: Display help information\n"
    "\t--help       \t\n\n\n"
    "usage:\n\tpluginagent --install <extension-file-path>\ndescription: Install the extension\n"
    "\t--install       \tthe extension file path\n\n\n"
    "usage:\n\tpluginagent --remove <extension-name>\ndescription: Remove the extension\n"
    "\t--remove       \tthe extension name \n\n\n"
    "usage:\n\tpluginagent --list <all || product display name>\n"
    "description: List all extensions or list extensions for a specified product\n"
    "\t--list       \t'all' or the product display name\n\n\n"
    "usage:\n\tpluginagent --version\ndescription: Display version information\n"
    "\t--version       \t\n\n\n";
const std::string kVersion = "Tessel Agent Tool\nVersion : 1.6.0.34\n";
const std::string kElevated =
    "Operation is not supported in elevated mode, use command without sudo/admin \n\n";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string callOf(const std::string& command, const std::string& argument, uid_t uid) {
  const std::string id = std::to_string(uid);
  return "caller=Tska|version=1.6.0.34|command=" + command + "|argument=" + argument +
         "|uid=" + id + "|euid=" + id + "|KQZK=not running";
}

uid_t uidOf(const std::string& user) {
  const passwd* entry = getpwnam(user.c_str());
  return entry ? entry->pw_uid : 0;
}

}  // namespace

TEST(AgentProgram, TheFirstArgumentChoosesTheMode) {
  AgentRun agent;
  const std::string pkg = agent.makePackage("/Users/Shared/a.qzx", "alpha", "1.0", "Lumora Photo");
  const std::string folder = agent.sandbox().makeDir("/Users/Shared/Packages");
  const uid_t nobody = uidOf("nobody");
  struct Case {
    std::vector<std::string> args;
    std::string output;  // the agent's own lines, before the library's
    std::string call;    // the library's record; empty: no call
  };
  const Case cases[] = {
      {{}, "", ""},
      {{"--install=" + pkg}, "", ""},
      {{"--instal", pkg}, "", ""},
      {{"-install", pkg}, "", ""},
      {{"--help"}, kHelp, ""},
      {{"--version"}, kVersion, ""},
      {{"--install", pkg}, "Installing extension with file path = " + pkg + "\n",
       callOf("0", pkg, nobody)},
      {{"--remove", "alpha"}, "Removing alpha\n", callOf("1", "alpha", nobody)},
      {{"--list", "all"}, "", callOf("2", "all", nobody)},
      {{"--install_for_all_from_dir", folder}, "", callOf("3", folder, nobody)},
      {{"--install_from_dir", folder}, "", callOf("4", folder, nobody)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    const size_t before = agent.calls().size();
    const auto result = agent.run(c.args, "nobody");
    EXPECT_EQ(result.status, 0);
    const auto calls = agent.calls();
    if (c.call.empty()) {
      EXPECT_EQ(result.output, c.output);
      EXPECT_EQ(calls.size(), before);
    } else {
      EXPECT_EQ(result.output.compare(0, c.output.size(), c.output), 0) << result.output;
      ASSERT_EQ(calls.size(), before + 1);
      EXPECT_EQ(calls.back(), c.call);
    }
  }
}

TEST(AgentProgram, InstallListAndRemoveThroughTheLibrary) {
  AgentRun agent;
  const std::string first = agent.makePackage("/Users/Shared/one.qzx", "alpha", "1.0", "Lumora Photo");
  const std::string second = agent.makePackage("/Users/Shared/two.rpk", "beta", "2.1", "Lumora Video");

  // Repeated, in order.
  auto result = agent.run({"--install", first, "--install", second}, "nobody");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "Installing extension with file path = " + first + "\n" +
                               "TSK: installed alpha 1.0 for Lumora Photo\n" +
                               "Installing extension with file path = " + second + "\n" +
                               "TSK: installed beta 2.1 for Lumora Video\n");
  EXPECT_EQ(agent.storeOf("nobody"),
            (std::vector<std::string>{"alpha\t1.0\tLumora Photo", "beta\t2.1\tLumora Video"}));
  EXPECT_TRUE(agent.sandbox().exists(
      "/Users/nobody/Library/Application Support/Zarvo/TSK/Plugins/beta/payload/main.js"));

  result = agent.run({"--list", "Lumora Video", "--list", "all"}, "nobody");
  EXPECT_EQ(result.output,
            "TSK: 1 plug-in(s) for Lumora Video\nbeta\t2.1\tLumora Video\n"
            "TSK: 2 plug-in(s) for all\nalpha\t1.0\tLumora Photo\nbeta\t2.1\tLumora Video\n");

  result = agent.run({"--remove", "alpha"}, "nobody");
  EXPECT_EQ(result.output, "Removing alpha\nTSK: removed alpha\n");
  EXPECT_EQ(agent.storeOf("nobody"), std::vector<std::string>{"beta\t2.1\tLumora Video"});
  EXPECT_FALSE(agent.sandbox().exists(
      "/Users/nobody/Library/Application Support/Zarvo/TSK/Plugins/alpha"));
}

TEST(AgentProgram, FolderCommandsInstallEveryPackageOfTheFolder) {
  AgentRun agent;
  agent.makePackage("/Users/Shared/Packages/b.yky", "bravo", "1", "Lumora Photo");
  agent.makePackage("/Users/Shared/Packages/a.qzx", "alpha", "1", "Lumora Photo");
  agent.sandbox().writeFile("/Users/Shared/Packages/notes.txt", "not a package");
  const std::string folder = agent.sandbox().path("/Users/Shared/Packages");
  auto result = agent.run({"--install_from_dir", folder}, "nobody");
  EXPECT_EQ(result.output,
            "TSK: installed alpha 1 for Lumora Photo\nTSK: installed bravo 1 for Lumora Photo\n");
  EXPECT_EQ(agent.storeOf("nobody").size(), 2u);

  // The machine-wide store takes only its owner's writes.
  agent.run({"--install_for_all_from_dir", folder});
  EXPECT_TRUE(agent.sandbox().exists("/Library/Application Support/Zarvo/TSK/Plugins/alpha/manifest.txt"));
}

TEST(AgentProgram, TheStoreRefusesBrokenPackages) {
  AgentRun agent;
  const std::string garbage = agent.sandbox().writeFile("/Users/Shared/garbage.qzx", "not a zip");
  const std::string escaping = agent.makePackage("/Users/Shared/escape.qzx", "../escape", "1", "P");
  const std::string unnamed = agent.makePackage("/Users/Shared/unnamed.qzx", "", "1", "P");
  chmod(garbage.c_str(), 0644);
  const auto result = agent.run({"--install", garbage, "--install", escaping, "--install", unnamed,
                                 "--remove", "../escape"},
                                "nobody");
  EXPECT_TRUE(contains(result.output, "TSK: cannot install " + garbage + ": not an archive\n"));
  EXPECT_TRUE(contains(result.output, "TSK: cannot install " + escaping + ": no valid manifest\n"));
  EXPECT_TRUE(contains(result.output, "TSK: cannot install " + unnamed + ": no valid manifest\n"));
  EXPECT_TRUE(contains(result.output, "TSK: cannot remove ../escape\n"));
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(agent.storeOf("nobody").empty());
  EXPECT_FALSE(agent.sandbox().exists("/Users/nobody/Library/Application Support/Zarvo/TSK/escape"));
  EXPECT_TRUE(std::filesystem::is_empty(
      agent.sandbox().path("/Users/nobody/Library/Application Support/Zarvo/TSK/Plugins")));
}

TEST(AgentProgram, InstallChecksALowercasedCopyAndPassesThePathUnchanged) {
  AgentRun agent;
  const std::string capital =
      agent.makePackage("/Users/Shared/Upper/Alpha.QZX", "alpha", "1.0", "Lumora Photo");
  const std::string bare = agent.makePackage("/Users/Shared/.qzx", "bare", "1.0", "Lumora Photo");
  const auto result = agent.run({"--install", capital, "--install", "/p/a.zip", "--install", "qzx",
                                 "--install", "a.q", "--install", ".qzx", "--install", bare},
                                "nobody");
  const std::string failed =
      "Failed to install, status = -410!\n"
      "The file is not a plug-in package: its name must end in .qzx, .yky or .rpk. (status -410)\n";
  EXPECT_EQ(result.output, "Installing extension with file path = " + capital + "\n" +
                               "TSK: installed alpha 1.0 for Lumora Photo\n" +
                               "Installing extension with file path = /p/a.zip\n" + failed +
                               "Installing extension with file path = qzx\n" + failed +
                               "Installing extension with file path = a.q\n" + failed +
                               "Installing extension with file path = .qzx\n" +
                               "TSK: cannot install .qzx: no such package\n" +
                               "The plug-in installer could not carry out the request. (status -2)\n" +
                               "Installing extension with file path = " + bare + "\n" +
                               "TSK: installed bare 1.0 for Lumora Photo\n");
  EXPECT_EQ(result.status, 1);
  const uid_t nobody = uidOf("nobody");
  EXPECT_EQ(agent.calls(), (std::vector<std::string>{callOf("0", capital, nobody),
                                                     callOf("0", ".qzx", nobody),
                                                     callOf("0", bare, nobody)}));
}

TEST(AgentProgram, OptionErrorsGoThroughTheLoggerAfterTheEarlierOptionsRan) {
  AgentRun agent;
  struct Case {
    std::vector<std::string> args;
    std::string ran;    // what the options before the error printed
    std::string error;  // a part of the framework's message
  };
  const Case cases[] = {
      {{"--version", "--install"}, kVersion, "Missing option argument"},
      {{"--version", "--version"}, kVersion, "must not be given more than once"},
      {{"--help", "--frobnicate"}, kHelp, "Unknown option"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const auto result = agent.run(c.args, "nobody");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output.compare(0, c.ran.size(), c.ran), 0) << result.output;
    EXPECT_TRUE(contains(result.output.substr(c.ran.size()), c.error)) << result.output;
  }
  EXPECT_TRUE(agent.calls().empty());
}

TEST(AgentProgram, TheLibraryAbsentFailsEachCommandAndSaysSo) {
  AgentRun agent(false);
  const std::string pkg = agent.makePackage("/Users/Shared/a.qzx", "alpha", "1.0", "Lumora Photo");
  const auto result = agent.run(
      {"--install", pkg, "--remove", "alpha", "--list", "all", "--install_from_dir", "/x"}, "nobody");
  EXPECT_EQ(result.status, 1);
  const std::string missing = "The plug-in installer library could not be loaded. (status -1)\n";
  EXPECT_EQ(result.output, "Installing extension with file path = " + pkg + "\n" + missing +
                               "Removing alpha\n" + missing + missing + missing);
  EXPECT_TRUE(agent.calls().empty());
}

// A library that a user other than root and the agent's own could change is
// not loaded: the commands go on as without one, and the refusal names it.
TEST(AgentProgram, ALibraryOthersCouldChangeIsRefused) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& folder);
  };
  const Case cases[] = {
      {"world-writable library", [](const std::string& f) { chmod((f + "/TSK.dylib").c_str(), 0757); }},
      {"group-writable folder", [](const std::string& f) { chmod(f.c_str(), 0775); }},
      {"library of another user",
       [](const std::string& f) { EXPECT_EQ(chown((f + "/TSK.dylib").c_str(), 12345, 0), 0); }},
  };
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the library away";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AgentRun agent;
    c.spoil(agent.sandbox().path(kTskFolder));
    const std::string pkg = agent.makePackage("/Users/Shared/a.qzx", "alpha", "1.0", "Lumora Photo");
    const auto result = agent.run({"--install", pkg}, "nobody");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.output, "Refusing to load ")) << result.output;
    EXPECT_TRUE(contains(result.output, "/TSK.dylib")) << result.output;
    EXPECT_TRUE(agent.calls().empty());
  }
}

class ElevatedAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, as CI runs";
  }
};

TEST_F(ElevatedAgent, InstallAndRemoveRefuseAndChangeNothing) {
  AgentRun agent;
  const std::string pkg = agent.makePackage("/Users/Shared/a.qzx", "alpha", "1.0", "Lumora Photo");
  agent.run({"--install", pkg}, "nobody");
  ASSERT_EQ(agent.calls().size(), 1u);
  const auto result = agent.run({"--install", pkg, "--remove", "alpha"});
  EXPECT_EQ(result.output, kElevated + kElevated);
  EXPECT_EQ(agent.calls().size(), 1u);
  EXPECT_EQ(agent.storeOf("nobody"), std::vector<std::string>{"alpha\t1.0\tLumora Photo"});
}

TEST_F(ElevatedAgent, ListRunsAsTheLoggedInUserInAChild) {
  AgentRun agent;
  const std::string pkg = agent.makePackage("/Users/Shared/a.qzx", "alpha", "1.0", "Lumora Photo");
  agent.run({"--install", pkg}, "nobody");
  const auto result = agent.run({"--list", "all", "--version"});
  EXPECT_EQ(result.output,
            "TSK: 1 plug-in(s) for all\nalpha\t1.0\tLumora Photo\n" + kVersion);
  const auto calls = agent.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], callOf("2", "all", uidOf("nobody")));
}

TEST_F(ElevatedAgent, ListWithoutALoggedInUserPrintsTheFailure) {
  for (const char* console : {"", "root"}) {
    SCOPED_TRACE(console);
    AgentRun agent;
    agent.sandbox().writeFile(lumora::platform::files::kConsoleUserFile, console);
    const auto result = agent.run({"--list", "all"});
    EXPECT_EQ(result.output, "Failed to fetch logged in user \n"
                             "No logged-in user was found to act for. (status -907)\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(agent.calls().empty());
  }
}
