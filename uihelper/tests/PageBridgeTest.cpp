// The page's `app` object: each native function with its argument rules.

#include <gtest/gtest.h>

#include <set>

#include "uihelper/ApplicationContext.h"
#include "uihelper/ClientAppExtensionHandler.h"
#include "uihelper/tests/HelperRun.h"

using zarvo::UVXHelper::ApplicationContext;

using namespace uihelpertest;

namespace {

// Records what a call returned, or the message it threw.
std::string recorded(const std::string& call) {
  // Builds a script that records one value whichever way the call ends, so the recorded values
  // line up with the calls by index. A call without a result gives 'returned', since undefined has
  // no JSON form.
  return "try { var r = " + call + "; record(r === undefined ? 'returned' : r); }"
         " catch (e) { record('threw: ' + e.message); }";
}

// gtest builds a new fixture for each test, so every test has its own sandbox, log and record.
class PageBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.installFramework();
    run_.installWrapper(FERROX_WRAPPER_STANDIN);
  }
  std::vector<Json::Value> page(const std::vector<std::string>& scripts,
                                const std::vector<Json::Value>& more = {}) {
    // The extra steps go after the scripts in the same process, which is where a waitFor has to
    // stand to catch results that arrive late.
    Json::Value s = pageScenario(scripts);
    for (const auto& step : more) s["processes"][0]["steps"].append(step);
    EXPECT_TRUE(run_.run(s));
    // The index 0 is evaluated only when the check fails, that is when the list is not empty,
    // because gtest builds the message on failure alone.
    EXPECT_TRUE(run_.lines("error").empty()) << run_.lines("error")[0].toStyledString();
    return run_.recordedValues();
  }
  HelperRun run_;
};

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// The name must be a non-empty string. The second argument is optional: a value that is no array
// is not an error but sends an empty list.
TEST_F(PageBridgeTest, SendMessageArgumentsAndTheirConversion) {
  const auto values = page({
      recorded("app.sendMessage('')"),
      recorded("app.sendMessage(5, [])"),
      recorded("app.sendMessage(['name'])"),
      recorded("app.sendMessage('plain', 'not an array')"),
      recorded("app.sendMessage('nameOnly')"),
      recorded("app.sendMessage('nested', [1, [2, ['three', []]], 4.5, false, -2147483648])"),
      recorded("app.sendMessage('objects', [{a: 1}, function() {}, null, undefined, 'kept', 2147483648])"),
  });
  EXPECT_EQ(values, (std::vector<Json::Value>{
                        "threw: Invalid method arguments", "threw: Invalid method arguments",
                        "threw: Invalid method arguments", "returned", "returned", "returned",
                        "returned"}));
  const auto messages = run_.lines("message");
  ASSERT_EQ(messages.size(), 4u);
  // In the last case the object, the function, null and undefined each become null, so the later
  // items keep their positions.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"plain", "[]"},
      {"nameOnly", "[]"},
      {"nested", R"([1, [2, ["three", []]], 4.5, false, -2147483648])"},
      {"objects", R"([null, null, null, null, "kept", 2147483648.0])"},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(messages[i]["name"].asString(), expected[i].first);
    EXPECT_EQ(messages[i]["browser"].asInt(), 1);
    // Json::Value equality compares the type too, so 4.5 or false cannot pass as another kind of
    // value.
    EXPECT_EQ(messages[i]["args"], parse(expected[i].second)) << expected[i].first;
  }
  // 2^31 is no 32-bit integer: it travels as a double.
  EXPECT_TRUE(messages[3]["args"][5].isDouble() && !messages[3]["args"][5].isInt());
}

// The first argument has to be an array of level and text. An unknown level, a wrongly cased one
// or a missing text still returns normally; of these ten calls only the plain string throws.
TEST_F(PageBridgeTest, LogMessageLevelsAndLiteralText) {
  const auto values = page({
      recorded("app.logMessage(['INFO', 'info line'])"),
      recorded("app.logMessage(['info', 'lower-case level'])"),
      recorded("app.logMessage(['WARN', '100% of %s and %d%%'])"),
      recorded("app.logMessage(['ERROR', 'error line'], 'ignored')"),
      recorded("app.logMessage(['FATAL', 'fatal line'])"),
      recorded("app.logMessage(['LOG', 'log line'])"),
      recorded("app.logMessage(['TRACE', 'trace line'])"),
      recorded("app.logMessage(['NOPE', 'unknown level'])"),
      recorded("app.logMessage(['INFO'])"),
      recorded("app.logMessage('INFO plain string')"),
  });
  std::vector<Json::Value> expected(9, Json::Value("returned"));
  expected.push_back("threw: Invalid method arguments");
  EXPECT_EQ(values, expected);
  const std::string log = run_.log();
  for (const char* line : {"| [INFO] | ", "| [WARN] | ", "| [ERROR] | ", "| [FATAL] | "})
    EXPECT_TRUE(has(log, line)) << line;
  EXPECT_TRUE(has(log, "| ZQHP | UvxHelper | CEF |"));
  // The leading separator and the newline pin down the whole text, so %s, %d and %% must arrive
  // unformatted.
  for (const char* text : {"info line", "100% of %s and %d%%", "error line", "fatal line",
                           "log line"})
    EXPECT_TRUE(has(log, std::string(" | ") + text + "\n")) << text << "\n" << log;
  for (const char* text : {"lower-case level", "trace line", "unknown level", "plain string"})
    EXPECT_FALSE(has(log, text)) << text;
}

// Removing a name answers whether a callback was there: false for the unknown name, true for 'm'
// after its registration.
TEST_F(PageBridgeTest, CallbackFunctionsCheckTheirArguments) {
  const auto values = page({
      recorded("app.removeMessageCallback('never registered')"),
      recorded("app.setMessageCallback('m', 'not a function')"),
      recorded("app.setMessageCallback(1, function() {})"),
      recorded("app.setMessageCallback('m', function() {})"),
      recorded("app.removeMessageCallback(3)"),
      recorded("app.removeMessageCallback('m')"),
      recorded("app.getDraggedFiles()"),
  });
  EXPECT_EQ(values, (std::vector<Json::Value>{false, "threw: Invalid method arguments",
                                              "threw: Invalid method arguments", "returned",
                                              "threw: Invalid method arguments", true,
                                              parse("[]")}));
}

// Bad arguments must come back as a rejected promise. An exception thrown by the first call would
// end the script before anything was recorded.
TEST_F(PageBridgeTest, PromiseFunctionsRejectBadArgumentsAtOnce) {
  const auto values = page(
      {"function settle(tag, p) { p.then(function(v) { record(tag + ' resolved'); },"
       " function(e) { record(tag + ' rejected: ' + (e && e.message ? e.message : e)); }); }"
       "settle('number', app.getFileContent(5, 'type1', 'sig', 'cache.txt'));"
       "settle('nothing', app.getFileContent());"},
      {waitFor("record", 2)});
  EXPECT_EQ(values, (std::vector<Json::Value>{"number rejected: Invalid method arguments",
                                              "nothing rejected: Invalid method arguments"}));
}

// Both handlers record the same tag, so the test asks whether each promise settles, not how.
TEST_F(PageBridgeTest, PromiseFunctionsSettleOnTheRendererThread) {
  const auto values = page(
      {"var done = [];"
       "function settle(tag, p) { p.then(function() { record(tag); }, function() { record(tag); }); }"
       "settle('file', app.getFileContent('/no/such/file', 'type1', 'sig'));"
       "settle('cpu', app.getCPUName());"},
      {waitFor("record", 2)});
  ASSERT_EQ(values.size(), 2u);
  // The two jobs may finish in either order, hence the comparison as sets.
  EXPECT_EQ(std::set<std::string>({values[0].asString(), values[1].asString()}),
            (std::set<std::string>{"file", "cpu"}));
}

// Calls the handler directly in the test process, without a child. The first call, with the flag
// off, shows that an unknown name normally gives an exception, so the silence afterwards is the
// flag's doing.
TEST(PageBridgeShutdown, NothingHappensWhileShuttingDown) {
  CefRefPtr<ClientAppExtensionHandler> handler(new ClientAppExtensionHandler(nullptr));
  CefRefPtr<CefV8Value> retval;
  CefString exception;
  handler->Execute("noSuchFunction", nullptr, {}, retval, exception);
  EXPECT_EQ(exception.ToString(), "Invalid method arguments");
  ApplicationContext::isShuttingDown = true;
  // Clears the text of the first call, which could otherwise fail the empty check.
  exception = CefString();
  for (const char* name : {"noSuchFunction", "sendMessage", "logMessage", "getDraggedFiles"}) {
    EXPECT_TRUE(handler->Execute(name, nullptr, {}, retval, exception));
    EXPECT_TRUE(exception.empty()) << name;
    EXPECT_FALSE(retval) << name;
  }
  // The flag is static and would otherwise stay set for later tests in this process.
  ApplicationContext::isShuttingDown = false;
}
