// Start-up of the UI helper in each role, its log, the bus wrapper client and
// the program's exported symbols.

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/wait.h>

#include <cstdlib>
#include <set>
#include <sstream>

#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/TempDir.h"
#include "uihelper/tests/HelperRun.h"

using namespace uihelpertest;

namespace {

const char* kStart = "************************* START Lumora UI Helper *************************";
// The version is part of the compared text, so a new version of the helper needs a change here
// too.
const char* kEnd =
    "************************* END Lumora UI Helper. Version: 5.9.0.373 *************************";

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// The start line has to come before the end line. The two context messages stay out because no
// trace marker is present; the next test shows them with it.
TEST(UIHelperStartup, RendererLogsStartAndEndAtInfo) {
  HelperRun run;
  run.installFramework();
  run.installWrapper(FERROX_WRAPPER_STANDIN);
  ASSERT_TRUE(run.run(scenario({process({"--type=renderer"})})));
  EXPECT_EQ(run.exitCode(), 0);
  const std::string log = run.log();
  ASSERT_TRUE(has(log, kStart)) << log;
  ASSERT_TRUE(has(log, kEnd)) << log;
  EXPECT_LT(log.find(kStart), log.find(kEnd));
  EXPECT_TRUE(has(log, "| [INFO] |"));
  EXPECT_FALSE(has(log, "Application context initialized")) << "level 10 below the threshold";
  EXPECT_FALSE(has(log, "Finalizing Application context"));
}

TEST(UIHelperStartup, TraceMarkerLowersTheThreshold) {
  HelperRun run;
  run.installFramework();
  run.installWrapper(FERROX_WRAPPER_STANDIN);
  // The file is empty, so its presence alone lowers the threshold, and it has to be there before
  // the helper starts.
  run.sandbox().writeFile("/Users/" + run.sandbox().consoleUser() + "/Library/Logs/zsu.trace", "");
  ASSERT_TRUE(run.run(scenario({process({"--type=renderer"})})));
  const std::string log = run.log();
  EXPECT_TRUE(has(log, "| [TRACE] |"));
  EXPECT_TRUE(has(log, "Application context initialized")) << log;
  EXPECT_TRUE(has(log, "Finalizing Application context")) << log;
  EXPECT_LT(log.find("Finalizing Application context"), log.find(kEnd));
}

// The role is matched whole and with its case: "--type=Renderer" and "--type=renderers" are not
// renderers, nor is a start without arguments.
TEST(UIHelperStartup, OtherRolesWriteNoLogAndExitZero) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--type=gpu-process"}, {"--type=Renderer"}, {"--type=renderers"}, {}}) {
    // A new sandbox per case, as a log left by one would spoil the check of the next.
    HelperRun run;
    run.installFramework();
    run.installWrapper(FERROX_WRAPPER_STANDIN);
    ASSERT_TRUE(run.run(scenario({process(args)})));
    EXPECT_EQ(run.exitCode(), 0) << (args.empty() ? "no --type" : args[0]);
    EXPECT_FALSE(run.logExists()) << (args.empty() ? "no --type" : args[0]);
    EXPECT_TRUE(run.wrapperRecord().empty()) << "no bus connection in another role";
  }
}

// First the framework's file is missing, then a library without the entry points takes its place.
// The wrapper is installed in both cases, so its empty record shows that the helper ends before it
// uses the bus.
TEST(UIHelperStartup, FrameworkThatDoesNotLoadExitsOneWithoutLog) {
  for (const bool wrongLibrary : {false, true}) {
    HelperRun run;
    run.installWrapper(FERROX_WRAPPER_STANDIN);
    // A library without the framework's entry points binds nothing.
    if (wrongLibrary) run.installFramework(FERROX_WRAPPER_STANDIN);
    ASSERT_TRUE(run.run(scenario({process({"--type=renderer"})})));
    EXPECT_EQ(run.exitCode(), 1) << wrongLibrary;
    EXPECT_FALSE(run.logExists()) << wrongLibrary;
    EXPECT_TRUE(run.wrapperRecord().empty()) << wrongLibrary;
  }
}

// Started by hand in a root without the framework, it says why it ends.
TEST(UIHelperStartup, FrameworkThatDoesNotLoadIsSaidOnStandardError) {
  lumora::testing::TempDir root("uihelper-empty-root");
  // HelperRun is not used here, so the test sets the root itself for the directly started helper.
  setenv("LUMORA_ROOT", root.path().c_str(), 1);
  const std::string errors = root.path() + "/errors.txt";
  // Standard error gets its own file, so the comparison below can be exact.
  lumora::testing::ChildProcess helper({UIHELPER_PROGRAM}, root.path() + "/output.txt", {}, errors);
  const int status = helper.wait(60000);
  unsetenv("LUMORA_ROOT");
  ASSERT_NE(status, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(lumora::testing::readWholeFile(errors),
            "The browser framework " + root.path() +
                "/Library/Application Support/Zarvo/Zarvo Desktop Common/CEF/Chromium Embedded "
                "Framework.framework/Chromium Embedded Framework could not be loaded.\n");
}

TEST(UIHelperStartup, BusClientRegistersAsZQHPAndClosesAtTheEnd) {
  HelperRun run;
  run.installFramework();
  run.installWrapper(FERROX_WRAPPER_STANDIN);
  ASSERT_TRUE(run.run(scenario({process({"--type=renderer"})})));
  // The health monitor's first report may come in between.
  std::vector<std::string> calls = run.wrapperRecord();
  calls.erase(std::remove_if(calls.begin(), calls.end(),
                             [](const std::string& c) { return c.rfind("sendMessage|", 0) == 0; }),
              calls.end());
  // With the reports filtered out, one initialize followed by one close must remain, in this
  // order.
  EXPECT_EQ(calls, (std::vector<std::string>{"initializeFerrox|ZQHP", "closeFerrox"}));
  EXPECT_FALSE(has(run.log(), "ferrox interface"));
}

// A bus that cannot be set up must not stop the page: in each case the log names the cause, the
// page still sees app.sendMessage as a function and the helper exits with 0.
TEST(UIHelperStartup, BusWrapperFailuresAreLoggedAndTheRendererRunsOn) {
  struct Case {
    const char* name;
    const char* library;  // null: none installed
    int initializeResult;
    std::vector<std::string> lines;
  };
  // The cases fail at successive stages: loading the library, looking up sendMessage, and calling
  // initializeFerrox, here with the result 7. The first is logged as a warning, the others as
  // errors.
  const std::vector<Case> cases = {
      {"absent", nullptr, 0,
       {"| [WARN] |", "Could not load library FerroxWrapper.dylib : Error : "}},
      {"incomplete", FERROX_WRAPPER_NOSEND_STANDIN, 0,
       {"| [ERROR] |", "Could not get handle to FerroxWrapper.dylib lib function sendMessage() !"}},
      {"refusing", FERROX_WRAPPER_STANDIN, 7,
       {"| [ERROR] |", "FerroxWrapper.dylib lib function initializeFerrox() returned error!"}},
  };
  for (const Case& c : cases) {
    HelperRun run;
    run.installFramework();
    if (c.library) run.installWrapper(c.library);
    if (c.initializeResult) run.setInitializeFerroxResult(c.initializeResult);
    ASSERT_TRUE(run.run(pageScenario({"record(typeof app.sendMessage)"})));
    const std::string log = run.log();
    for (const auto& line : c.lines) EXPECT_TRUE(has(log, line)) << c.name << "\n" << log;
    EXPECT_TRUE(has(log, "UvxHelperFerroxInterface")) << c.name;
    EXPECT_TRUE(has(log, "Could not successfully intialize ferrox interface!")) << c.name;
    EXPECT_TRUE(has(log, kEnd)) << c.name;
    ASSERT_EQ(run.lines("record").size(), 1u) << c.name;
    EXPECT_EQ(run.lines("record")[0]["value"].asString(), "function") << c.name;
    EXPECT_EQ(run.exitCode(), 0) << c.name;
  }
}

// Reads the helper's file with nm and does not run it. The comparison works in both directions: a
// missing export fails the test, and so does an additional one that the filters let through. The
// expected set is four data symbols and eleven forwarders.
TEST(UIHelperStartup, DynamicSymbolTableHoldsTheFourDataAndTheNodeAPIForwarders) {
  lumora::testing::TempDir dir;
  const std::string out = dir.file("nm.txt");
  lumora::testing::ChildProcess nm({"/usr/bin/nm", "-D", "--defined-only", UIHELPER_PROGRAM}, out);
  const int status = nm.wait(60000);
  ASSERT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::set<std::string> ours;
  std::istringstream lines(lumora::testing::readWholeFile(out));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    // A line with two fields leaves name empty: for "T foo" address holds "T" and type holds
    // "foo", which is then taken as the name.
    if (name.empty()) name = type;  // no address column
    // Versioned names are the C library's copies, weak ones the copies of
    // template code that linked libraries also define; the rest are the
    // linker's markers.
    if (name.find('@') != std::string::npos || type == "W" || type == "V") continue;
    // Compared as whole names, unlike the sanitizer prefixes below, so a symbol that merely
    // resembles a marker is still reported.
    if (name == "_IO_stdin_used" || name == "__bss_start" || name == "_edata" || name == "_end" ||
        name == "__data_start" || name == "data_start" || name == "_init" || name == "_fini")
      continue;
    // A sanitizer build's runtime exports its own.
    if (name.rfind("__asan_", 0) == 0 || name.rfind("__ubsan_", 0) == 0 ||
        name.rfind("__tsan_", 0) == 0 || name.rfind("__lsan_", 0) == 0 ||
        name.rfind("__sanitizer_", 0) == 0)
      continue;
    ours.insert(name);
  }
  EXPECT_EQ(ours, (std::set<std::string>{
                      "kLogMessageFnPtr", "kModuleName", "logger", "loggerLock",
                      "napi_get_undefined", "napi_get_global", "napi_create_object",
                      "napi_create_string_utf8", "napi_create_function",
                      "napi_get_value_string_utf8", "napi_set_named_property", "napi_get_cb_info",
                      "napi_open_handle_scope", "napi_close_handle_scope", "napi_run_script"}));
}
