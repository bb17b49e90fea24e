// The setup program in command-line mode: start-up, the library binding,
// the checks of its options, the progress it follows and its exit code.
#include <gmock/gmock.h>
#include <algorithm>
#include <sys/stat.h>
#include <cstdio>
#include <unistd.h>
#include <gtest/gtest.h>

#include "setup/tests/SetupRun.h"
#include "testing/Files.h"
#include "testing/SmallVolume.h"
#include "testing/SqliteShell.h"

using ::testing::HasSubstr;
using ::testing::Not;
using setup::testing::progressOf;
using setup::testing::report;
using setup::testing::resultOf;
using setup::testing::SetupRun;

namespace {

// The payload folder is relative on purpose: the tool joins it to the folder of the driver file,
// so tests that need real payload files write them to /tmp/media/payload. The code PRD comes back
// as the folder /Applications/PRD and in the product table.
constexpr const char* kDriver =
    "<DriverInfo><ProductInfo><QrpCode>PRD</QrpCode><TabulaVersion>1.0</TabulaVersion>"
    "<Platform>osx10</Platform><EsdDirectory>payload</EsdDirectory></ProductInfo>"
    "<RequestInfo/></DriverInfo>";

// Drops trailing newlines first, so "a\nb\n\n" gives "b". For a single line rfind returns npos,
// and npos + 1 wraps to 0, which returns the whole text.
std::string lastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

// The text without the blanks that pretty-printing puts between elements.
std::string withoutIndent(std::string text) {
  // Each pass erases one blank after a '>'. A longer run shrinks through the first pattern until
  // one blank is left, which the second pattern removes when a '<' follows: ">   <" takes three
  // passes to become "><". One blank before ordinary text stays, and so do newlines.
  for (size_t at; (at = text.find(">  ")) != std::string::npos || (at = text.find("> <")) != std::string::npos;)
    text.erase(at + 1, 1);
  return text;
}

}  // namespace

TEST(SetupStartUp, ALoneHelpArgumentReturnsAtOnceAndOtherwiseRuns) {
  SetupRun setup;
  // "--helpme" counts as help too, because main compares just the first six characters.
  for (const char* help : {"--help", "--helpme"}) {
    auto result = setup.run({help});
    EXPECT_EQ(result.status, 0) << help;
    // Only the usage, on standard error.
    EXPECT_EQ(result.output.rfind("usage: setup --install=1", 0), 0u) << result.output;
    EXPECT_THAT(result.output, Not(HasSubstr("Exit Code")));
    // It names the log the tool writes.
    EXPECT_THAT(result.output, HasSubstr("/Library/Logs/Zarvo/Installers/Install.log"));
    // main returns before it creates the AppContext, so a help call leaves the log empty.
    EXPECT_EQ(result.log, "") << help;
  }
  // With a second argument the run goes on and fails on the missing product.
  auto result = setup.run({"--help", "--install=1"});
  EXPECT_EQ(result.status, 103);
  EXPECT_THAT(result.output, HasSubstr("Exit Code: 103          \n"));
}

TEST(SetupStartUp, StartAndEndFrameTheLogAndTheSummaryCountsNothingOnASuccess) {
  SetupRun setup;
  const std::string driver = setup.sandbox().writeFile("/tmp/media/Driver.xml", kDriver);
  auto result = setup.run({"--install=1", "--driverXML=" + driver});
  ASSERT_EQ(result.status, 0) << result.output;
  // The start banner must be in the very first line, so nothing may be logged ahead of it.
  EXPECT_THAT(result.log.substr(0, result.log.find('\n')),
              HasSubstr("************************* START Zarvo Setup *************************"));
  EXPECT_THAT(result.log, HasSubstr("Zarvo Setup Version: 5.9.0.373"));
  EXPECT_THAT(lastLine(result.log),
              HasSubstr("*************************  END Zarvo Setup  *************************"));
  // Matches the whole block as one piece, which also fixes the order: exit code, heading, counts,
  // an empty line where messages would stand, then the closing rule of 85 dashes.
  EXPECT_THAT(result.log,
              HasSubstr("Exit Code: 0\n"
                        "-------------------------------------- Summary "
                        "--------------------------------------\n"
                        " - 0 fatal error(s), 0 error(s), 0 warnings(s) \n"
                        "\n" +
                        std::string(85, '-') + "\n"));
}

// Covers a library file that is absent, one that cannot be loaded and one that loads but lacks an
// entry point. The user sees the same message and code for the three; the log tells a failed load
// from a missing entry point.
TEST(SetupLibrary, WithoutAUsableLibraryEveryRunEndsWith196) {
  struct Case {
    const char* name;
    std::string library;  // built file copied in; empty: none
    std::string content;  // written as the library instead, when not empty
    // True when loading itself fails, which the tool tries again; a missing entry point is not
    // retried.
    bool retries;
  };
  const Case cases[] = {
      {"missing", "", "", true},
      {"not a library", "", "not an ELF file", true},
      {"without vxpkrSetLogger", VXPKR_NOLOGGER, "", false},
  };
  for (const Case& c : cases) {
    // The library is chosen at construction, so each case needs its own SetupRun.
    SetupRun setup(c.library);
    if (!c.content.empty())
      setup.sandbox().writeFile(std::string(SetupRun::kFolder) + "/VXPKR.dylib", c.content);
    const std::string driver = setup.sandbox().writeFile("/tmp/media/Driver.xml", kDriver);
    auto result = setup.run({"--install=1", "--driverXML=" + driver});
    EXPECT_EQ(result.status, 196) << c.name;
    EXPECT_THAT(result.output, HasSubstr("Exit Code: 196          \n")) << c.name;
    // Nothing reaches a library that cannot open a session.
    EXPECT_EQ(result.calls, "") << c.name;
    // The messages carry the full path inside the sandbox, not the path as seen from the system
    // root.
    const std::string path = setup.sandbox().path(std::string(SetupRun::kFolder) + "/VXPKR.dylib");
    EXPECT_THAT(result.output, HasSubstr("The product install library " + path +
                                         " could not be loaded or lacks an entry point.\n"))
        << c.name;
    const std::string first = "Failed to load VXPKR dll from path: " + path + ". Error: 0";
    if (c.retries) {
      EXPECT_THAT(result.log, HasSubstr(first)) << c.name;
      // The first failure is followed by three retries, so four attempts leave four different
      // lines.
      for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_THAT(result.log, HasSubstr("Retry " + std::to_string(attempt) +
                                          " failed to load VXPKR dll from path: " + path +
                                          ". Error: 0."))
            << c.name;
    } else {
      // The file did load, so a line about a failed load would point the reader to the wrong
      // cause.
      EXPECT_THAT(result.log, Not(HasSubstr(first))) << c.name;
    }
  }
}

// Runs the option table: which operation wins when several flags are given, which combinations are
// refused with 103, and what driver document is built when no driver file is named.
TEST(SetupCommandLine, OptionsChooseTheOperationOrEndWithTheirCode) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // "<driver>" stands for the driver file's path
    int status;
    std::string logText;  // expected in the log, when not empty
    // Empty in the refused cases, where the loop checks instead that no operation was called.
    std::string call;     // the operation the stand-in received, when not empty
  };
  // Uninstall and repair win over install, and install wins over download, which is refused when
  // it stands alone. A flag counts only with the value 1, so "true" selects nothing. Without a
  // driver file the code, a version and the platform are needed; productVersion becomes
  // TabulaVersion and baseVersion becomes BaseVersion, and deleteUserPreferences is written as
  // false unless given.
  const Case cases[] = {
      {"missing driver file",
       {"--install=1", "--driverXML=/no/such/Driver.xml"},
       103,
       "Invalid driverXML '/no/such/Driver.xml' parameter specified. Please check the path is "
       "valid and correct permissions are applied.",
       ""},
      {"flag not exactly 1",
       {"--install=true", "--driverXML=<driver>"},
       103,
       "No valid mode has been specified. Please refer documentation for more help.",
       ""},
      {"no flag", {"--driverXML=<driver>"}, 103, "No valid mode has been specified.", ""},
      {"download", {"--download=1", "--driverXML=<driver>"}, 103,
       "Download from command line is not allowed", ""},
      {"uninstall before install", {"--install=1", "--uninstall=1", "--driverXML=<driver>"}, 0, "",
       "vxpkrUnInstallProduct|"},
      {"repair before install", {"--install=1", "--partialRepair=1", "--driverXML=<driver>"}, 0,
       "", "vxpkrRepairProduct|"},
      {"install before download", {"--download=1", "--install=1", "--driverXML=<driver>"}, 0, "",
       "vxpkrInstallProduct|"},
      {"update", {"--update=1", "--driverXML=<driver>"}, 0, "", "vxpkrInstallUpdate|"},
      {"keys in any case", {"--INSTALL=1", "--DriverXML=<driver>"}, 0, "",
       "vxpkrInstallProduct|"},
      {"no version", {"--install=1", "--qrpCode=PRD", "--platform=osx10"}, 103,
       "Both qrpcode and productVersion(or baseVersion) should be specified when driverXML is "
       "not specified",
       ""},
      {"no code", {"--install=1", "--baseVersion=1.0", "--platform=osx10"}, 103,
       "Both qrpcode and productVersion(or baseVersion) should be specified", ""},
      {"no platform", {"--install=1", "--qrpCode=PRD", "--baseVersion=1.0"}, 103,
       "platform should be specified when driverXML is not specified", ""},
      {"base version only",
       {"--install=1", "--qrpCode=PRD", "--platform=osx10", "--baseVersion=1.0"},
       0,
       "",
       "<ProductInfo><QrpCode>PRD</QrpCode><Platform>osx10</Platform><BaseVersion>1.0"
       "</BaseVersion></ProductInfo><RequestInfo><deleteUserPreferences>false"
       "</deleteUserPreferences></RequestInfo>"},
      {"both versions",
       {"--install=1", "--qrpCode=PRD", "--platform=osx10", "--productVersion=1.2",
        "--baseVersion=1.0", "--deleteUserPreferences=true"},
       0,
       "",
       "<Platform>osx10</Platform><TabulaVersion>1.2</TabulaVersion><BaseVersion>1.0"
       "</BaseVersion></ProductInfo><RequestInfo><deleteUserPreferences>true"
       "</deleteUserPreferences>"},
  };
  // One sandbox serves all cases. Refused cases follow successful ones, so the checks for absent
  // calls rely on result.calls holding the current run alone.
  SetupRun setup;
  const std::string driver = setup.sandbox().writeFile("/tmp/media/Driver.xml", kDriver);
  for (const Case& c : cases) {
    std::vector<std::string> arguments;
    for (std::string argument : c.arguments) {
      // Replaces the 8 characters of "<driver>" and keeps the key before them, so
      // "--driverXML=<driver>" becomes the key with the real path.
      if (const auto at = argument.find("<driver>"); at != std::string::npos)
        argument.replace(at, 8, driver);
      arguments.push_back(argument);
    }
    auto result = setup.run(arguments);
    EXPECT_EQ(result.status, c.status) << c.name << "\n" << result.log;
    EXPECT_THAT(result.output,
                HasSubstr("Exit Code: " + std::to_string(c.status) + "          \n"))
        << c.name;
    if (!c.logText.empty()) {
      EXPECT_THAT(result.log, HasSubstr(c.logText)) << c.name;
    }
    // A refused command line says why and how to write it.
    if (c.status == 103) {
      EXPECT_THAT(result.output, HasSubstr("setup: ")) << c.name;
      EXPECT_THAT(result.output, HasSubstr("usage: setup ")) << c.name;
    } else {
      // A run that was accepted must not print the usage as well.
      EXPECT_THAT(result.output, Not(HasSubstr("usage:"))) << c.name;
    }
    // Every run opens its session in client mode 0 first.
    EXPECT_THAT(result.calls, HasSubstr("vxpkrCreateSession|0\nvxpkrSetLogger|logger\n"))
        << c.name;
    if (!c.call.empty()) {
      // The driver document reaches the library pretty-printed, while the table holds it without
      // blanks between elements.
      EXPECT_THAT(withoutIndent(result.calls), HasSubstr(c.call)) << c.name;
    } else {
      // "Product|" catches install, uninstall and repair by the end of their names; "Update|"
      // catches vxpkrInstallUpdate.
      EXPECT_THAT(result.calls, Not(HasSubstr("Product|"))) << c.name;
      EXPECT_THAT(result.calls, Not(HasSubstr("Update|"))) << c.name;
    }
  }
}

// A driver path that is no regular file within the document limit is refused
// at once with the invalid-driver error, never read whole or waited on. The
// reason stays in the log without counting as a second error.
TEST(SetupCommandLine, ADriverPathThatIsNoSmallRegularFileIsRefused) {
  SetupRun setup;
  auto& box = setup.sandbox();
  const std::string fifo = box.path("/tmp/driver.fifo");
  // Opening a fifo for reading normally blocks until a writer comes, and none does here, so a tool
  // that simply opened the path would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Starts as a valid driver document, then grows by the truncate below to 16777217 bytes, one
  // more than the limit of 16777216.
  const std::string big = box.writeFile("/tmp/big/Driver.xml", kDriver);
  // Sparse: over the limit without taking the disk space.
  ASSERT_EQ(truncate(big.c_str(), (16 << 20) + 1), 0);
  // /dev/zero never reaches an end, so reading it whole would not finish. The folder case has an
  // empty reason, which matches any log; for it the general messages below are the real check.
  const struct {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {
      {"missing", box.path("/tmp/no/such/Driver.xml"), "No such file or directory"},
      {"device", "/dev/zero", "not a regular file"},
      {"fifo without writer", fifo, "not a regular file"},
      {"folder", box.makeDir("/tmp/folder"), ""},
      {"over the limit", big, "larger than 16777216 bytes"},
  };
  for (const auto& c : cases) {
    auto result = setup.run({"--install=1", "--driverXML=" + c.path});
    EXPECT_EQ(result.status, 103) << c.name << "\n" << result.log;
    EXPECT_THAT(result.log, HasSubstr("Invalid driverXML '" + c.path + "' parameter specified."))
        << c.name;
    EXPECT_THAT(result.log, HasSubstr(c.reason)) << c.name;
    EXPECT_THAT(result.output, HasSubstr("setup: the driver file " + c.path + " cannot be read"))
        << c.name;
    // The refusal counts once, as fatal. A reason logged at ERROR level would raise the second
    // number and fail here.
    EXPECT_THAT(result.log, HasSubstr(" - 1 fatal error(s), 0 error(s), 0 warnings(s) \n"))
        << c.name;
    EXPECT_THAT(result.log, Not(HasSubstr("[ERROR]"))) << c.name;
    // The refusal has to come before the operation starts, not as a result of it.
    EXPECT_THAT(result.calls, Not(HasSubstr("Product|"))) << c.name;
  }
}

// The payload folder is not created here, so the test also shows that the path is converted
// without the joined folder having to exist.
TEST(SetupCommandLine, ARelativePayloadFolderIsTakenBesideTheDriverFile) {
  SetupRun setup;
  const std::string driver = setup.sandbox().writeFile("/tmp/media/Driver.xml", kDriver);
  auto result = setup.run({"--install=1", "--driverXML=" + driver});
  ASSERT_EQ(result.status, 0) << result.log;
  // The library must receive the absolute path, since it gets the document and not the folder the
  // driver file came from.
  EXPECT_THAT(result.calls,
              HasSubstr("<EsdDirectory>" + setup.sandbox().path("/tmp/media/payload") +
                        "</EsdDirectory>"));
  // The log shows both the path as written and its replacement, so a wrong payload folder can be
  // traced to the driver file.
  EXPECT_THAT(result.log, HasSubstr("| Path not found: payload\n"));
  EXPECT_THAT(result.log,
              HasSubstr("| Converted to: " + setup.sandbox().path("/tmp/media/payload") + "\n"));
  // Joined as given: dots stay.
  const std::string dotted = setup.sandbox().writeFile(
      "/tmp/media/Dotted.xml",
      "<DriverInfo><ProductInfo><EsdDirectory>../media/./payload</EsdDirectory></ProductInfo>"
      "</DriverInfo>");
  result = setup.run({"--install=1", "--driverXML=" + dotted});
  // The folder and the relative path are joined with a slash and not normalised, so
  // "../media/./payload" appears unchanged after /tmp/media.
  EXPECT_THAT(result.calls,
              HasSubstr("<EsdDirectory>" + setup.sandbox().path("/tmp/media") +
                        "/../media/./payload</EsdDirectory>"));
}

// Run as root, the tool copies a payload only from folders that nobody but
// root (or the user it serves) can change: a payload in a folder others can
// write, or below one, is refused before the library is asked.
TEST(SetupCommandLine, ARootRunRefusesAPayloadOthersCanChange) {
  // For other users the rule does not apply, so the test would fail without telling anything.
  if (::geteuid() != 0) GTEST_SKIP() << "the check is that of a run as root";
  SetupRun setup;
  struct Case {
    const char* name;
    const char* open;  // made world-writable
    const char* payload;
  };
  // In the first case the payload folder itself is writable. In the second only its parent is,
  // which is enough for others to swap the payload, so the folders above have to be checked too.
  const Case cases[] = {{"WritablePayload", "/tmp/media/open", "/tmp/media/open"},
                        {"BelowAWritableFolder", "/tmp/media/shared", "/tmp/media/shared/payload"}};
  for (const Case& c : cases) {
    // Creates the payload folder along with the file, so the refusal cannot come from a missing
    // path.
    setup.sandbox().writeFile(std::string(c.payload) + "/Contents/app.txt", "planted");
    // chmod sets the mode exactly, whereas a mode given when the folder is created would be cut by
    // the umask.
    ASSERT_EQ(::chmod(setup.sandbox().path(c.open).c_str(), 0777), 0);
    // The payload path is absolute here, so no joining with the driver's folder takes part.
    const std::string driver = setup.sandbox().writeFile(
        "/tmp/media/Driver.xml", "<DriverInfo><ProductInfo><QrpCode>PRD</QrpCode><EsdDirectory>" +
                                     setup.sandbox().path(c.payload) + "</EsdDirectory></ProductInfo></DriverInfo>");
    auto result = setup.run({"--install=1", "--driverXML=" + driver});
    EXPECT_EQ(result.status, 13) << c.name << "\n" << result.log;
    EXPECT_THAT(result.log, HasSubstr("Refused the payload folder " + setup.sandbox().path(c.payload)))
        << c.name;
    // The log has to give the reason as well, since the exit code alone does not tell which folder
    // is at fault.
    EXPECT_THAT(result.log, HasSubstr("is writable by other users")) << c.name;
    EXPECT_THAT(result.calls, Not(HasSubstr("Product|"))) << c.name;
  }
}

// Feeds scripted progress reports to the tool and checks which code survives to the end. The first
// number in report() is the progress type, the second the error code and the third the percentage.
TEST(SetupProgress, EachReportLeavesItsExitCode) {
  struct Case {
    const char* name;
    std::string scenario;
    // What the calling process sees. It differs from exitCode in the case of 256: an exit status
    // keeps 8 bits, so 256 would arrive as 0 and look like success; the tool returns 255 and still
    // prints 256.
    int status;
    int exitCode;  // as printed
    bool cancelled;
  };
  // A code from type 2, 8 or 16 is kept, and the closing type 4 report does not overwrite it: 12
  // from type 8 survives the 0 that follows. Type 4 with code 9 still ends with 0, and type 32 is
  // ignored with its code. Type 10 is 2 + 8, so types must be tested as bits and not compared as
  // whole values.
  const Case cases[] = {
      {"success", progressOf("vxpkrInstallProduct", report(1, 0, 50) + report(2, 0, 100)), 0, 0,
       false},
      {"final report with an error", progressOf("vxpkrInstallProduct", report(2, 7, 100)), 7, 7,
       false},
      {"type 4 ends without a code", progressOf("vxpkrInstallProduct", report(4, 9, 100)), 0, 0,
       false},
      {"type 8 then cancel",
       progressOf("vxpkrInstallProduct", report(8, 12, 40) + report(4, 0, 40, "", true)), 12, 12,
       true},
      {"type 16 then cancel",
       progressOf("vxpkrInstallProduct", report(16, 13, 40) + report(4, 0, 40, "", true)), 13, 13,
       true},
      {"type 10 has bits 2 and 8",
       progressOf("vxpkrInstallProduct", report(10, 14, 40) + report(4, 0, 40)), 14, 14, false},
      {"analytics dropped", progressOf("vxpkrInstallProduct", report(32, 9, 40) + report(4, 0, 40)),
       0, 0, false},
      {"code 256 is no success", progressOf("vxpkrInstallProduct", report(2, 256, 100)), 255, 256,
       false},
      {"code 1", progressOf("vxpkrInstallProduct", report(2, 1, 100)), 1, 1, false},
      {"session refused", resultOf("vxpkrCreateSession", 5), 5, 5, false},
      {"operation refused", resultOf("vxpkrInstallProduct", 42), 42, 42, false},
  };
  SetupRun setup;
  const std::string driver = setup.sandbox().writeFile("/tmp/media/Driver.xml", kDriver);
  for (const Case& c : cases) {
    // Replaces the script of the case before, so the order of the table does not matter.
    setup.setScenario(c.scenario);
    auto result = setup.run({"--install=1", "--driverXML=" + driver});
    EXPECT_EQ(result.status, c.status) << c.name << "\n" << result.log;
    EXPECT_THAT(result.output,
                HasSubstr("Exit Code: " + std::to_string(c.exitCode) + "          \n"))
        << c.name;
    // Compares both ways: a cancel must be sent where one is expected and must not be sent
    // anywhere else.
    EXPECT_EQ(result.calls.find("vxpkrControlProgress|VXPKR-") != std::string::npos, c.cancelled)
        << c.name << "\n" << result.calls;
    if (c.cancelled) {
      // Action 2 is the cancel, and the empty field after it is the driver document, which this
      // call does not need.
      EXPECT_THAT(result.calls, HasSubstr("|2|\n")) << c.name;
    }
  }
}

// Compares the whole output exactly, so one extra line anywhere fails the test. The 0% comes
// before any report, as the script starts at 12.
TEST(SetupProgress, StandardOutputOfAWholeRun) {
  SetupRun setup;
  setup.setScenario(progressOf("vxpkrInstallProduct",
                               report(1, 0, 12) + report(1, 0, 57) + report(2, 0, 100)));
  const std::string driver = setup.sandbox().writeFile("/tmp/media/Driver.xml", kDriver);
  auto result = setup.run({"--install=1", "--driverXML=" + driver});
  // Each percentage ends in a carriage return, so the next one overwrites it on a terminal. The
  // ten blanks after the exit code cover what is left of "Progress: 100%", which is 14 characters
  // against 12.
  EXPECT_EQ(result.output,
            "Progress: 0%\rProgress: 12%\rProgress: 57%\rProgress: 100%\r"
            "Exit Code: 0          \n");
}

// Covers the content of the error file, the places an elevated run may write it to, and the exact
// spelling of its option.
TEST(SetupProgress, AnErrorReportWritesTheErrorInformationFile) {
  struct Case {
    const char* name;
    std::string message;  // as the scenario holds it (plist-escaped)
    std::string expected;
  };
  // Plain text is wrapped in an errorData element, while a message that is already XML goes in as
  // elements and not as escaped text. The percent sign shows that the message is not used as a
  // format string.
  const Case cases[] = {
      {"plain text", "disk 100% full",
       "<Description><errorData><Error_Subcode_Details>disk 100% full</Error_Subcode_Details>"
       "</errorData></Description>"},
      {"XML", "&lt;errorData&gt;&lt;code&gt;E1&lt;/code&gt;&lt;/errorData&gt;",
       "<Description><errorData><code>E1</code></errorData></Description>"},
  };
  SetupRun setup;
  const std::string driver = setup.sandbox().writeFile("/tmp/media/Driver.xml", kDriver);
  const std::string errorFile = setup.sandbox().path("/tmp/e.xml");
  for (const Case& c : cases) {
    // A file left by the previous case could otherwise pass for the output of this one.
    std::remove(errorFile.c_str());
    setup.setScenario(progressOf("vxpkrInstallProduct",
                                 report(8, 21, 30, c.message) + report(4, 0, 30, "", true)));
    auto result =
        setup.run({"--install=1", "--driverXML=" + driver, "--outErrorInfoFile=" + errorFile});
    EXPECT_EQ(result.status, 21) << c.name;
    std::string written = lumora::testing::readWholeFile(errorFile);
    // Removes the indentation of the written XML. It takes the blanks inside the message too, so
    // the expected text is treated the same way below: "disk 100% full" is compared as
    // "disk100%full".
    written.erase(std::remove_if(written.begin(), written.end(),
                                 [](char ch) { return ch == '\n' || ch == ' '; }),
                  written.end());
    std::string expected = "<VXErrorInfo><Code>21</Code>" + c.expected + "</VXErrorInfo>";
    expected.erase(std::remove(expected.begin(), expected.end(), ' '), expected.end());
    EXPECT_THAT(written, HasSubstr(expected)) << c.name;
    EXPECT_THAT(result.calls, HasSubstr("|2|\n")) << c.name;
  }
  // An elevated run refuses a path outside the root's tmp.
  if (geteuid() == 0) {
    const std::string outside = setup.sandbox().path("/Users/Shared/e.xml");
    // Lies under /tmp by name, but /tmp/out is a link to /Users/Shared. A check of the text of the
    // path would let it through, so the link has to be resolved first.
    const std::string viaLink = setup.sandbox().path("/tmp/out/e.xml");
    setup.sandbox().makeDir("/Users/Shared");
    ASSERT_EQ(symlink(setup.sandbox().path("/Users/Shared").c_str(),
                      setup.sandbox().path("/tmp/out").c_str()),
              0);
    for (const std::string& path : {outside, viaLink}) {
      setup.setScenario(
          progressOf("vxpkrInstallProduct", report(8, 21, 30) + report(4, 0, 30, "", true)));
      auto result =
          setup.run({"--install=1", "--driverXML=" + driver, "--outErrorInfoFile=" + path});
      // A refused error file does not replace the code of the failure it was meant to describe.
      EXPECT_EQ(result.status, 21) << path;
      // Both paths lead to this one file, so a single check serves both.
      EXPECT_FALSE(setup.sandbox().exists("/Users/Shared/e.xml")) << path;
      EXPECT_THAT(result.log, HasSubstr("The error information file must lie in the temporary "
                                        "folder: " + path + " refused"));
      // The cancel still has to reach the library when the file is refused.
      EXPECT_THAT(result.calls, HasSubstr("|2|\n")) << path;
    }
  }
  // Only the exact key names the file.
  std::remove(errorFile.c_str());
  setup.setScenario(
      progressOf("vxpkrInstallProduct", report(8, 21, 30) + report(4, 0, 30, "", true)));
  // Other keys, such as --DriverXML, work in any case. This one does not, so the run goes on as if
  // no file had been named.
  auto result =
      setup.run({"--install=1", "--driverXML=" + driver, "--OUTERRORINFOFILE=" + errorFile});
  EXPECT_EQ(result.status, 21);
  EXPECT_FALSE(setup.sandbox().exists("/tmp/e.xml"));
}

// A product whose payload finds the disk nearly full ends with the product
// table's disk-space error (120), not as a database error, and is not
// recorded; with room the same command installs it.
TEST(SetupCommandLine, ANearlyFullDiskEndsWith120AndARerunWithRoomInstalls) {
  std::string why;
  // The small volume needs a mount that other processes do not see. Where that cannot be had, the
  // test is skipped with the reason.
  if (!lumora::testing::privateMounts(why)) GTEST_SKIP() << why;
  SetupRun setup;
  const std::string driver = setup.sandbox().writeFile("/tmp/media/Driver.xml", kDriver);
  // 262144 bytes against a volume of 16384, so the copy must run out of room part way.
  setup.sandbox().writeFile("/tmp/media/payload/Big.bin", std::string(256 << 10, 'b'));
  // Mounted just where the product is laid out. The database lies under /Library, outside this
  // volume, so the shortage hits the payload and not the database.
  lumora::testing::SmallVolume volume(setup.sandbox().path("/Applications/PRD"), 16 << 10);
  ASSERT_TRUE(volume.ok()) << volume.error();
  const auto database = setup.sandbox().path("/Library/Application Support/Zarvo/vops/vxpkr.db");
  auto result = setup.run({"--install=1", "--driverXML=" + driver});
  EXPECT_EQ(result.status, 120) << result.log << result.output;
  const auto rows = lumora::testing::sqliteShell(database, "SELECT QRPCode FROM product_installation_info;");
  // Either outcome means nothing was recorded: the query fails because the database or table is
  // not there, or it returns no rows.
  EXPECT_TRUE(rows.status != 0 || rows.output.empty()) << rows.output;

  // Grows the same volume to 8 MiB, so whatever the failed run left behind is still there when the
  // command runs again.
  ASSERT_TRUE(volume.resize(8 << 20));
  result = setup.run({"--install=1", "--driverXML=" + driver});
  EXPECT_EQ(result.status, 0) << result.log << result.output;
  // Compares the full content, because a shortened file from the first run would still exist under
  // this name.
  EXPECT_EQ(lumora::testing::readWholeFile(setup.sandbox().path("/Applications/PRD/Big.bin")),
            std::string(256 << 10, 'b'));
  // Exactly one row: the failed attempt must not have added a second one.
  EXPECT_EQ(lumora::testing::sqliteShell(database, "SELECT QRPCode FROM product_installation_info;").output,
            "PRD\n");
}

// A product install database SQLite finds damaged stops the install before
// anything is laid out, is named in the log with the way back, and is kept.
TEST(SetupCommandLine, ADamagedInstallDatabaseIsNamedAndKept) {
  SetupRun setup;
  const std::string driver = setup.sandbox().writeFile("/tmp/media/Driver.xml", kDriver);
  // Gives the install something to lay out, so that its absence at the end proves the early stop.
  setup.sandbox().writeFile("/tmp/media/payload/Small.txt", "small");
  // 4096 bytes of 'x' lack the header an SQLite file starts with, hence the reason "file is not a
  // database" in the log.
  const std::string damaged(4096, 'x');
  const std::string database =
      setup.sandbox().writeFile("/Library/Application Support/Zarvo/vops/vxpkr.db", damaged);
  const auto result = setup.run({"--install=1", "--driverXML=" + driver});
  // The run must fail with its own code here; quietly starting a new database would lose the
  // record of installed products.
  EXPECT_EQ(result.status, 3) << result.log << result.output;
  EXPECT_THAT(result.log, HasSubstr("The product install database " + database +
                                    " is damaged (file is not a database); it is kept as it is. "
                                    "Restore it from a backup, or move it aside and reinstall "
                                    "your products."));
  EXPECT_FALSE(setup.sandbox().exists("/Applications/PRD/Small.txt"));
  // Compares the bytes, so a file that was recreated, repaired or emptied in place would be
  // noticed.
  EXPECT_EQ(lumora::testing::readWholeFile(database), damaged);
}
