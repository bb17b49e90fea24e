/*
 * Tests the streaming JSON parser, which turns a text into calls on handler objects instead of
 * building a document. Each object or array found asks the current handler for a child handler,
 * which gets the calls for its content until its finish. A recording handler makes this order
 * visible, and a table fixes the error code, offset and log line for broken texts. The later tests
 * use handlers that fill maps, lists and records, the way client code would.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "analytics/meridot-internal/meridot-core/json/JsonParser.h"
#include "analytics/meridot-internal/meridot-core/json/JsonUtils.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

namespace meridot {
namespace {

using testing::InstalledLogger;

// Writes every call it gets, with its handler's name, into one shared list;
// nested handlers are named after the key they were made for.
class RecordingHandler : public JsonDefaultParser {
 public:
  // All nested handlers push into the same list, which keeps the order of calls across levels. A
  // call for throwOnKey throws, and the key is handed down so that it works at every depth.
  RecordingHandler(std::string name, std::shared_ptr<std::vector<std::string>> calls,
                   bool isArray = false, std::string throwOnKey = "")
      : JsonDefaultParser(isArray),
        name_(std::move(name)),
        calls_(std::move(calls)),
        throwOnKey_(std::move(throwOnKey)) {}

  void onNull(const std::string& key) override { add("onNull", key, ""); }
  void onBool(const std::string& key, bool v) override { add("onBool", key, v ? "true" : "false"); }
  void onInteger(const std::string& key, long long v) override {
    add("onInteger", key, std::to_string(v));
  }
  void onUnsignedInteger(const std::string& key, unsigned long long v) override {
    add("onUnsignedInteger", key, std::to_string(v));
  }
  void onDouble(const std::string& key, double v) override {
    std::ostringstream text;
    text << v;
    add("onDouble", key, text.str());
  }
  void onString(const std::string& key, const std::string& v) override { add("onString", key, v); }
  std::shared_ptr<JsonParser> createObject(const std::string& key) override {
    add("createObject", key, "");
    return std::make_shared<RecordingHandler>(key, calls_, false, throwOnKey_);
  }
  std::shared_ptr<JsonParser> createArray(const std::string& key) override {
    add("createArray", key, "");
    return std::make_shared<RecordingHandler>(key, calls_, true, throwOnKey_);
  }
  void finish() override { add("finish", "", ""); }

 private:
  // The call is recorded before the throw, so a refused call still appears as the last entry.
  // Array elements come with an empty key, hence "b.onUnsignedInteger(=1)", and an empty value
  // leaves out the "=".
  void add(const char* call, const std::string& key, const std::string& value) {
    calls_->push_back(name_ + "." + call + "(" + key + (value.empty() ? "" : "=" + value) + ")");
    if (!throwOnKey_.empty() && key == throwOnKey_) throw std::runtime_error("handler refused " + key);
  }
  std::string name_;
  std::shared_ptr<std::vector<std::string>> calls_;
  std::string throwOnKey_;
};

TEST(JsonStreamParserTest, NestedExampleInEventOrder) {
  auto calls = std::make_shared<std::vector<std::string>>();
  auto root = std::make_shared<RecordingHandler>("root", calls);
  std::error_code result =
      JsonStreamParser::parse(R"({"a":{"b":[1,-2,3.5,"x",true,null]},"n":18446744073709551615,"m":-9223372036854775808,"e":1e2})", root);
  EXPECT_FALSE(result);
  EXPECT_EQ(&result.category(), &JsonErrorCategory());
  // The form of a number picks its callback: without a sign it is unsigned, negative is signed,
  // and a fraction or exponent makes it a double, so 1e2 arrives as 100. The two long values are
  // the largest unsigned and the smallest signed 64-bit integers. Inner handlers finish before
  // outer ones.
  EXPECT_EQ(*calls, (std::vector<std::string>{
                        "root.createObject(a)",
                        "a.createArray(b)",
                        "b.onUnsignedInteger(=1)",
                        "b.onInteger(=-2)",
                        "b.onDouble(=3.5)",
                        "b.onString(=x)",
                        "b.onBool(=true)",
                        "b.onNull()",
                        "b.finish()",
                        "a.finish()",
                        "root.onUnsignedInteger(n=18446744073709551615)",
                        "root.onInteger(m=-9223372036854775808)",
                        "root.onDouble(e=100)",
                        "root.finish()",
                    }));
}

TEST(JsonStreamParserTest, ResultsAndTheDebugLine) {
  // Handlers run while the text is still being read, so a failed parse may already have delivered
  // data. In the row with two objects, the root even gets finish before the error at offset 8. A
  // finish call therefore doesn't prove that the whole text was valid; the returned code does.
  struct Case {
    const char* text;
    int code;
    const char* line;  // the debug line's body, or null on success
    const char* received;  // the calls made before the end, joined by " "
  };
  const Case cases[] = {
      {"{}", 0, nullptr, "root.finish()"},
      {" \n{\"k\":\"v\"}\t", 0, nullptr, "root.onString(k=v) root.finish()"},
      {"{\"k\":\"a\\u0000b\"}", 0, nullptr, "root.onString(k=a) root.finish()"},  // shown cut
      {"", 1, "JsonParser Failed to parse at: 0 Reason: The document is empty.", ""},
      {"   ", 1, "JsonParser Failed to parse at: 3 Reason: The document is empty.", ""},
      {"{\"a\":1} {\"b\":2}", 2,
       // The reason is the reader's own English text.
       "JsonParser Failed to parse at: 8 Reason: The document root must not be followed by other values.",
       "root.onUnsignedInteger(a=1) root.finish()"},
      {"[1,2]", 18, "JsonParser Failed to parse at: 0 Reason: JSON Parse Error: No Current Handler for item: ", ""},
      {"42", 18, "JsonParser Failed to parse at: 2 Reason: JSON Parse Error: No Current Handler for item: ", ""},
      {"{\"a\":1,}", 4, "JsonParser Failed to parse at: 7 Reason: Missing a name for object member.",
       "root.onUnsignedInteger(a=1)"},
      {"{\"a\"}", 5,
       "JsonParser Failed to parse at: 4 Reason: Missing a colon after a name of object member.", ""},
      {"{\"a\":tru}", 3, "JsonParser Failed to parse at: 8 Reason: Invalid value.", ""},
      {"{\"a\":[1 2]}", 7,
       "JsonParser Failed to parse at: 8 Reason: Missing a comma or ']' after an array element.",
       "root.createArray(a) a.onUnsignedInteger(=1)"},
      {"{\"a\":\"x", 11,
       "JsonParser Failed to parse at: 7 Reason: Missing a closing quotation mark in string.", ""},
      {"{\"a\":1e999}", 13, "JsonParser Failed to parse at: 5 Reason: Number too big to be stored in double.", ""},
      {"{\"s\":{\"stop\":1,\"after\":2}}", 18,
       "JsonParser Failed to parse at: 14 Reason: handler refused stop", "root.createObject(s) s.onUnsignedInteger(stop=1)"},
      {"{/*c*/}", 4, "JsonParser Failed to parse at: 1 Reason: Missing a name for object member.", ""},
  };
  // The parse error is logged at debug level, so the logger must be opened up to it.
  InstalledLogger installed(meridot_loglevel_debug);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    installed.log->clear();
    auto calls = std::make_shared<std::vector<std::string>>();
    // "stop" is the refusing key for every row, but only one text contains it. The parser catches
    // that exception and returns it as code 18, and the key "after" is never delivered.
    auto root = std::make_shared<RecordingHandler>("root", calls, false, "stop");
    std::error_code result = JsonStreamParser::parse(c.text, root);
    EXPECT_EQ(result.value(), c.code);
    EXPECT_EQ(&result.category(), &JsonErrorCategory());
    std::string received;
    for (const auto& call : *calls) received += (received.empty() ? "" : " ") + call;
    // The table's expected text is a C string and ends at the first zero byte, so this row is
    // compared separately. It shows that an escaped NUL stays inside the value and doesn't cut it.
    if (std::string(c.text).find("\\u0000") != std::string::npos) {
      EXPECT_EQ((*calls)[0], std::string("root.onString(k=a") + '\0' + "b)");
    } else {
      EXPECT_EQ(received, c.received);
    }
    auto lines = installed.log->bodies();
    if (c.line) {
      ASSERT_EQ(lines.size(), 1u);
      // Compares the whole line, including its suffix, so a change to how the parser logs shows up
      // here.
      EXPECT_EQ(lines[0], std::string("debug: json: ") + c.line + " (logParseError.parser.258)");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(JsonStreamParserTest, DeepNestingIsReadWithoutRecursion) {
  // 200000 levels overflowed the stack of a recursive reader.
  const size_t kDepth = 200000;
  // Deep nesting is tried through arrays and through objects, because each kind asks for its child
  // handler with its own call.
  std::string arrays = "{\"a\":" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
  std::string objects;
  for (size_t i = 0; i < kDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kDepth, '}');
  auto calls = std::make_shared<std::vector<std::string>>();
  EXPECT_FALSE(JsonStreamParser::parse(arrays, std::make_shared<JsonDefaultParser>()));
  EXPECT_FALSE(JsonStreamParser::parse(objects, std::make_shared<JsonDefaultParser>()));
  std::string unclosed = "{\"a\":" + std::string(kDepth, '[');
  // The text ends where a value is due, so it gives the same code 3 as the misspelled "tru" in the
  // table. The error has to come back cleanly with 200000 arrays still open.
  EXPECT_EQ(JsonStreamParser::parse(unclosed, std::make_shared<JsonDefaultParser>()).value(), 3);
  // Read without recursion, but refused: what a valid text goes on to
  // (copies, merges, writing) walks the document by recursion.
  EXPECT_FALSE(validJSON(objects));
}

TEST(JsonStreamParserTest, StreamFormStopsAtNul) {
  auto calls = std::make_shared<std::vector<std::string>>();
  // The explicit length of 18 (10 for the object, 1 for the NUL, 7 for the rest) keeps the NUL and
  // what follows it in the string. Without it the constructor would stop at the NUL, and the test
  // would prove nothing.
  std::istringstream in(std::string("{\"a\":true}\0garbage", 18));
  EXPECT_FALSE(JsonStreamParser::parse(in, std::make_shared<RecordingHandler>("root", calls)));
  // The two calls are onBool and the root's finish.
  EXPECT_EQ(calls->size(), 2u);
}

TEST(JsonStreamParserTest, DefaultHandlersSkipWholeSubtrees) {
  std::unordered_map<std::string, std::string> map;
  auto root = std::make_shared<StringMapParser>(map);
  EXPECT_FALSE(JsonStreamParser::parse(
      R"({"a":"1","deep":{"x":[{"y":"no"},["z"]],"b":"no"},"b":2,"c":"3","a":"later"})", root));
  // Only strings directly in the root object arrive: "b":"no" sits in a skipped object, and the
  // root's own b is a number. Of the two values for "a" the first one stays.
  EXPECT_EQ(map, (std::unordered_map<std::string, std::string>{{"a", "1"}, {"c", "3"}}));
  EXPECT_TRUE(root->expectNamedObjects());
  // Even the default handlers know which kind they stand for: an array has elements without names,
  // an object has named members.
  EXPECT_FALSE(root->createArray("k")->expectNamedObjects());
  EXPECT_TRUE(root->createObject("k")->expectNamedObjects());
}

struct Endpoint {
  std::string url;
  // Keeps 0 when the text gives no weight, since a missing key causes no call.
  unsigned long long weight = 0;
  std::vector<std::string> tags;
};

class EndpointParser : public JsonDefaultParser {
 public:
  // Writes into a record owned by someone else, which must stay in place while this parser is in
  // use.
  explicit EndpointParser(Endpoint& endpoint) : endpoint_(endpoint) {}
  void onString(const std::string& key, const std::string& value) override {
    if (key == "url") endpoint_.url = value;
  }
  // Only the unsigned callback is taken, so a negative or fractional weight goes to another
  // callback and leaves the field as it was.
  void onUnsignedInteger(const std::string& key, unsigned long long value) override {
    if (key == "weight") endpoint_.weight = value;
  }
  // The child parser fills endpoint_.tags directly. For other keys the default handler is
  // returned, which reads the array and discards it.
  std::shared_ptr<JsonParser> createArray(const std::string& key) override {
    if (key == "tags") return std::make_shared<ArrayParser<>>(endpoint_.tags);
    return JsonDefaultParser::createArray(key);
  }

 private:
  Endpoint& endpoint_;
};

// Picks a parser by key: a plain ArrayParser collects strings, and one given a record type and its
// parser builds a record per object. The results live in this handler, so the caller has to keep
// its pointer to read them after the parse.
class ConfigParser : public JsonDefaultParser {
 public:
  std::vector<std::string> prefixes;
  std::vector<Endpoint> endpoints;
  std::shared_ptr<JsonParser> createArray(const std::string& key) override {
    if (key == "prefixes") return std::make_shared<ArrayParser<>>(prefixes);
    if (key == "endpoints")
      return std::make_shared<ArrayParser<Endpoint, EndpointParser>>(endpoints);
    return JsonDefaultParser::createArray(key);
  }
};

TEST(ArrayParserTest, TextsIntoAListAndObjectsIntoRecords) {
  auto config = std::make_shared<ConfigParser>();
  EXPECT_FALSE(JsonStreamParser::parse(R"({
      "prefixes": ["a.", 7, "b.", null, {"c":"no"}, ["no"], ""],
      "endpoints": [{"url":"u1","weight":2,"tags":["x","y"]}, "skipped", {"url":"u2"}, {}]
  })", config));
  // Elements of another type are passed over without an error, but the empty string is a string
  // and is kept.
  EXPECT_EQ(config->prefixes, (std::vector<std::string>{"a.", "b.", ""}));
  // The string "skipped" makes no record while {} makes a default one, so indexes don't follow
  // positions in the text: "u2" is the third element there and has index 1 here.
  ASSERT_EQ(config->endpoints.size(), 3u);
  EXPECT_EQ(config->endpoints[0].url, "u1");
  EXPECT_EQ(config->endpoints[0].weight, 2u);
  EXPECT_EQ(config->endpoints[0].tags, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(config->endpoints[1].url, "u2");
  EXPECT_EQ(config->endpoints[2].url, "");
  EXPECT_FALSE(ArrayParser<>(config->prefixes).expectNamedObjects());
}

}  // namespace
}  // namespace meridot
