// The script evaluator over JavaScriptCore and the least hardware summary
// with its marker file.

#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/Sandbox.h"
#include "webinstaller/ui/HardwareUtils.h"
#include "webinstaller/ui/JSUtils.h"
#include "webinstaller/ui/JsonText.h"

namespace {

using KIVAUtils::JSUtils;

// Each row goes through JSUtils::executeScriptFunction, which reports both outcomes in the same
// text: the function's return value on success, or an error kind followed by a bar on failure. The
// rows fix where the kinds divide: a parse failure, a throw while the top level runs, and a failed
// call, which also covers a missing function and a return value that is not a string.
TEST(ScriptEvaluator, CasesGiveTheirResultTexts) {
  struct Case {
    const char* what;
    std::string script;
    std::string function;
    std::vector<std::string> args;
    bool ok;
    std::string result;      // exact, or the prefix when `prefixOnly`
    bool prefixOnly;
  };
  const Case cases[] = {
      {"two arguments joined", "function f(a, b) { return a + b; }", "f", {"x", "y"}, true, "xy", false},
      {"no arguments", "function g() { return 'none:' + arguments.length; }", "g", {}, true, "none:0", false},
      {"a number is no text", "function f() { return 42; }", "f", {}, false, "JSFunctionCallError|", false},
      {"null is no text", "function f() { return null; }", "f", {}, false, "JSFunctionCallError|", false},
      {"a throw is caught by the wrapper", "function f() { throw new Error('boom'); }", "f", {}, false,
       "JSFunctionCallError|", false},
      {"an unknown function", "var x = 1;", "missing", {}, false, "JSFunctionCallError|", false},
      {"a syntax error", "function f( { return 1; }", "f", {}, false, "JSSyntaxError|", true},
      {"a throwing top level", "throw new Error('top');", "f", {}, false, "JSEvaluateError|", true},
      {"arguments stay texts", "function f(a) { return typeof a + ':' + a; }", "f", {"{\"k\":1}"}, true,
       "string:{\"k\":1}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The call must overwrite the output on failure as well as on success; a path that left it
    // alone would keep this text and fail the comparison below.
    std::string result = "stale";
    EXPECT_EQ(JSUtils::executeScriptFunction(c.script, c.function, c.args, result), c.ok);
    if (c.prefixOnly) {
      // With start position 0, rfind can match only at the very beginning, so this is a prefix
      // test. The text after the bar is checked just for being there.
      EXPECT_EQ(result.rfind(c.result, 0), 0u) << result;
      EXPECT_GT(result.size(), c.result.size()) << "the engine's message follows";
    } else {
      // In the failing rows the exact comparison also says that nothing follows the bar: the
      // thrown 'boom' is not passed on.
      EXPECT_EQ(result, c.result);
    }
  }
  // A throw at the top level does keep its message, unlike one inside the called function.
  std::string result;
  JSUtils::executeScriptFunction("throw new Error('top-level-fault');", "f", {}, result);
  EXPECT_NE(result.find("top-level-fault"), std::string::npos) << result;
}

// A script that never ends is stopped at its time limit, at the top level
// and inside the function, where the wrapper's catch cannot hold it.
TEST(ScriptEvaluator, ALoopingScriptIsStoppedAtItsTimeLimit) {
  // In the third row the inner loop sits in a try with an empty catch, inside another endless
  // loop. If the stop arrived as an ordinary exception, the catch would swallow it, the outer loop
  // would start over and the call would never return.
  const struct {
    const char* what;
    std::string script;
    const char* prefix;
  } cases[] = {
      {"a looping top level", "for (;;) {}", "JSEvaluateError|"},
      {"a looping function", "function f() { for (;;) {} }", "JSFunctionCallError|"},
      {"a loop that catches", "function f() { for (;;) { try { for (;;) {} } catch (e) {} } }",
       "JSFunctionCallError|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string result;
    EXPECT_FALSE(JSUtils::executeScriptFunction(c.script, "f", {}, result, nullptr, 200));
    EXPECT_EQ(result.rfind(c.prefix, 0), 0u) << result;
    EXPECT_GT(result.size(), std::string(c.prefix).size()) << "the engine's message follows";
  }
  // Within the limit the same evaluator answers as before.
  std::string result;
  EXPECT_TRUE(JSUtils::executeScriptFunction("function f() { return 'done'; }", "f", {}, result, nullptr, 200));
  EXPECT_EQ(result, "done");
}

TEST(ScriptEvaluator, CallsOnSeveralThreadsDoNotShareState) {
  // Evaluating the script sets the counter to 0 and one call raises it to 1. If two threads shared
  // a global object, one thread's call could land between another's evaluation and call and give a
  // count such as 2.
  const std::string script = "var calls = 0; function f(a) { calls++; return a + ':' + calls; }";
  // Sized before the threads start, and each thread writes just the element of its own index, so
  // no lock is needed. Growing the vector while they run would move the strings under them.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < 5; ++n)
        JSUtils::executeScriptFunction(script, "f", {std::to_string(i)}, results[i]);
    });
  // The results are read after the joins, when no thread can still write them. Thread 2, for
  // example, must leave "2:1".
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], std::to_string(i) + ":1");
}

// A product's compatibility script as the products service ships it.
constexpr const char* kProductScript = R"JS(
function checkCompatibility(clientInfoJson, hardwareJson) {
  var client = JSON.parse(clientInfoJson);
  var hw = JSON.parse(hardwareJson);
  var failing = [];
  var parts = (hw.os && hw.os.version ? hw.os.version : "0").split(".");
  if (parseInt(parts[0], 10) < 11)
    failing.push({type: "os", message: "needs 11 or later, has " + hw.os.version});
  if (!hw.os || hw.os.type !== "mac")
    failing.push({type: "platform", message: "not a mac"});
  return JSON.stringify({
    checkResult: failing.length ? "fail" : "success",
    action: "block",
    failingList: failing,
    context: client.context
  });
}
)JS";

// Follows a summary from FetchHardwareSummary to a script's verdict. The script compares the major
// version with 11: "12.6" gives 12 and passes, while "10.15.7" gives 10 and adds a failing entry,
// which turns checkResult into "fail".
TEST(HardwareSummary, TheLeastSummaryFeedsARealScript) {
  const struct {
    const char* osVersion;
    const char* checkResult;
  } cases[] = {{"12.6", "success"}, {"10.15.7", "fail"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.osVersion);
    lumora::testing::Sandbox box;
    box.setOSVersion(c.osVersion, "21G115");
    std::string summary;
    ASSERT_TRUE(KIVAUtils::HardwareUtils::FetchHardwareSummary(summary, nullptr));
    ASSERT_FALSE(summary.empty());
    EXPECT_EQ(summary.back(), '\n');
    EXPECT_EQ(summary.find('\n'), summary.size() - 1) << "one line";
    Json::Value parsed;
    ASSERT_TRUE(webinstaller::parseJson(summary, parsed));
    EXPECT_EQ(parsed["os"]["type"].asString(), "mac");
    EXPECT_EQ(parsed["os"]["architecture"].asString(), "64");
    const std::string arch = parsed["os"]["osArch"].asString();
    EXPECT_TRUE(arch == "OS_ARCH_X64" || arch == "OS_ARCH_ARM64") << arch;
    // This compares the summary with itself: the name must agree with the version beside it. That
    // the version follows the sandbox's setting shows in the script's verdict below.
    EXPECT_EQ(parsed["os"]["name"].asString(), "Mac OS " + parsed["os"]["version"].asString());
    EXPECT_EQ(box.readFile("/Users/" + box.consoleUser() + "/Library/Logs/Lumora/ZQZ/hardwareConfig.json"), summary);

    std::string result;
    // The summary goes in with its closing newline, which JSON.parse accepts as white space.
    ASSERT_TRUE(JSUtils::executeScriptFunction(kProductScript, "checkCompatibility",
                                               {R"({"context":"WXM","locale":"fr_FR"})", summary}, result));
    Json::Value answer;
    ASSERT_TRUE(webinstaller::parseJson(result, answer)) << result;
    EXPECT_EQ(answer["checkResult"].asString(), c.checkResult);
    EXPECT_EQ(answer["context"].asString(), "WXM");
  }
}

// When the marker file exists, its text is returned as it stands. The second marker is not JSON,
// so a fetch that insisted on valid content would fail here.
TEST(HardwareSummary, TheMarkerReplacesTheMeasurement) {
  const char* markers[] = {"{}", "not json at all"};
  for (const char* marker : markers) {
    SCOPED_TRACE(marker);
    lumora::testing::Sandbox box;
    const std::string folder = "/Users/" + box.consoleUser() + "/Library/Logs/Lumora/ZQZ";
    box.writeFile(folder + "/HWCheckMarker.trace", marker);
    std::string summary;
    ASSERT_TRUE(KIVAUtils::HardwareUtils::FetchHardwareSummary(summary, nullptr));
    EXPECT_EQ(summary, marker);
    // Each marker gets its own sandbox, so a configuration file found here could not be left over
    // from the other pass.
    EXPECT_FALSE(box.exists(folder + "/hardwareConfig.json"));
  }
}

}  // namespace
