/*
 * Pins how the JSON helpers judge, parse, print and merge texts, for good input and for input that
 * is malformed or nested too deep. Most cases sit in tables that pair an input with the exact
 * result and the exact warning line, read back from a capturing logger that is installed for the
 * length of the test. The helpers differ in how they fail: validJSON returns false and warns,
 * parseMap throws meridot_error_invalid_json, and mergeJSON warns and carries on with whichever
 * text is usable.
 */
#include <gtest/gtest.h>

#include "analytics/meridot-internal/meridot-core/json/JsonFlags.h"
#include "analytics/meridot-internal/meridot-core/json/JsonUtils.h"
#include "analytics/meridot-internal/meridot-core/json/JsonWriter.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"
#include "testing/DeepJson.h"

namespace meridot {
namespace {

using testing::InstalledLogger;

// Only an object root counts as valid. For "[]" and "42" the parser itself finds no fault, which
// is why their warnings read 'No error.' at 0.
TEST(JsonUtilsTest, ValidJsonIsOneObjectOnly) {
  struct Case {
    std::string text;
    bool valid;
    std::string warning;  // empty: none
  };
  // Strings and white space longer than the 16-byte blocks texts are
  // scanned in, with what ends a scan past the first block.
  const std::string longEscaped =
      "{\"k\":\"" + std::string(30, 'x') + "\\\"" + std::string(20, 'y') + "\"}";
  // Six characters of opening plus 40 x make 46, so the missing quotation mark is reported at 46,
  // the end of the text.
  const std::string longOpen = "{\"k\":\"" + std::string(40, 'x');
  // 5 + 37 + 1 + 21 + 1 + 17 makes 82 characters, so an x added behind the trailing blanks is
  // reported at 82.
  const std::string spaced =
      "{\"k\":" + std::string(37, ' ') + "1" + std::string(21, ' ') + "}" + std::string(17, ' ');
  const Case cases[] = {
      {"{}", true, ""},
      {" {\"a\":[1,{\"b\":null}]} ", true, ""},
      {"[]", false, "invalid json=[] parse err='No error.' at 0"},
      {"42", false, "invalid json=42 parse err='No error.' at 0"},
      {"{\"a\":1,}", false, "invalid json={\"a\":1,} parse err='Missing a name for object member.' at 7"},
      {"", false, "invalid json= parse err='The document is empty.' at 0"},
      {"{} {}", false,
       "invalid json={} {} parse err='The document root must not be followed by other values.' at 3"},
      {std::string("{}\0{", 4), true, ""},  // a NUL ends the text, as in the stream parser
      {longEscaped, true, ""},
      {spaced, true, ""},
      {longOpen, false,
       "invalid json=" + longOpen + " parse err='Missing a closing quotation mark in string.' at 46"},
      {spaced + "x", false,
       "invalid json=" + spaced +
           "x parse err='The document root must not be followed by other values.' at 82"},
  };
  InstalledLogger installed(meridot_loglevel_warn);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case starts with an empty log, so the single line counted below belongs to this text.
    installed.log->clear();
    EXPECT_EQ(validJSON(c.text), c.valid);
    auto lines = installed.log->bodies();
    if (!c.warning.empty()) {
      ASSERT_EQ(lines.size(), 1u);
      // The bracketed tail is function, source and line as the log call states them; it is part of
      // the exact match.
      EXPECT_EQ(lines[0], "warn: json: " + c.warning + " (validJSON.utils.77)");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

// Texts nested deeper than the recursive walks of a document may go are
// invalid, so a million-deep event is refused instead of ending the program.
TEST(JsonUtilsTest, DeeplyNestedTextsAreInvalid) {
  // Called without a depth, the helper gives the very deep text used for the refusals below.
  const std::string deep = lumora::testing::deeplyNestedJson();
  InstalledLogger installed(meridot_loglevel_warn);
  EXPECT_FALSE(validJSON(deep));
  const auto lines = installed.log->bodies();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("parse err='Nested too deep.' at 0"), std::string::npos);
  // The limit is pinned from both sides: kJsonMaxDepth - 1 still passes and kJsonMaxDepth is
  // refused.
  EXPECT_TRUE(validJSON(lumora::testing::deeplyNestedJson(detail::kJsonMaxDepth - 1)));
  EXPECT_FALSE(validJSON(lumora::testing::deeplyNestedJson(detail::kJsonMaxDepth)));
  EXPECT_TRUE(validJSON(R"({"a":"[[[[\"{{{{"})"));  // brackets in texts do not count

  try {
    parseMap(deep);
    ADD_FAILURE() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), meridot_error_invalid_json);
  }
  std::string data = R"({"k":1})";
  // A refused extra leaves data as it was; refused data is treated as an empty object, so the
  // result is then the extra alone.
  mergeJSON(data, deep);
  EXPECT_EQ(data, R"({"k":1})");
  data = deep;
  mergeJSON(data, R"({"k":1})");
  EXPECT_EQ(data, R"({"k":1})");
  std::string target = deep;
  {
    JsonStringWriter writer(target, false);
    writer.write();
  }
  // The writer drops the refused text and starts empty, so a short target proves that nothing of
  // the deep text was written back.
  EXPECT_LT(target.size(), 100u) << target.substr(0, 100);
}

// Members whose value is not a string are skipped without an error: "b" and "c" vanish, and the
// second "a" does not replace "1".
TEST(JsonUtilsTest, ParseMapKeepsTopLevelTextsFirstOccurrenceWins) {
  using Map = std::unordered_map<std::string, std::string>;
  EXPECT_EQ(parseMap(R"({"a":"1","b":2,"c":{"d":"x"},"a":"z"})"), (Map{{"a", "1"}}));
  EXPECT_EQ(parseMap("{}"), Map{});
  // An array root, a cut-off object, an empty text and a second value behind the object all throw;
  // no partial map is returned.
  for (const char* bad : {"[\"a\"]", "{", "", "{\"a\":\"1\"} x"}) {
    SCOPED_TRACE(bad);
    try {
      parseMap(bad);
      FAIL() << "no exception";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::error_code(meridot_error_invalid_json));
    }
  }
}

TEST(JsonUtilsTest, StringifyCopiesTextsAsWritten) {
  EXPECT_EQ(stringify({}), "{}");
  EXPECT_EQ(stringify({{"k", "v"}}), R"({"k":"v"})");
  // The map is unordered, so either member order is right.
  std::string two = stringify({{"a", "1"}, {"b", "2"}});
  EXPECT_TRUE(two == R"({"a":"1","b":"2"})" || two == R"({"b":"2","a":"1"})") << two;
  EXPECT_EQ(parseMap(two).size(), 2u);
  std::string quoted = stringify({{"k", "say \"hi"}});
  // Nothing is escaped: a quotation mark in a value goes out bare and the result is no longer
  // JSON. Callers must pass values that are already escaped.
  EXPECT_EQ(quoted, R"({"k":"say "hi"})");
  EXPECT_FALSE(validJSON(quoted));
}

TEST(JsonUtilsTest, GetValueAsString) {
  rapidjson::Document document;
  document.Parse(R"({"s":"a\"b","n":-3,"o":{"x":[1,2.5,true,null]}})");
  // A string comes back without its quotation marks and with its escapes resolved; the other
  // values come back as compact JSON text.
  EXPECT_EQ(getValueAsString(document["s"]), "a\"b");
  EXPECT_EQ(getValueAsString(document["n"]), "-3");
  EXPECT_EQ(getValueAsString(document["o"]), R"({"x":[1,2.5,true,null]})");
}

// Objects present on both sides are merged member by member, while anything else is replaced
// whole: [1] with [2,3] gives [2,3], not [1,2,3]. Replaced members keep their place and new ones
// go to the end. Data that is not an object counts as {}, and the result is printed anew, so
// blanks in the input disappear.
TEST(JsonUtilsTest, MergeJsonCases) {
  struct Case {
    const char* data;
    const char* extra;
    const char* merged;
    const char* warning;  // or null
  };
  const Case cases[] = {
      {R"({"a":{"x":1,"y":2},"b":[1]})", R"({"a":{"y":3,"z":4},"b":[2,3],"c":null})",
       R"({"a":{"x":1,"y":3,"z":4},"b":[2,3],"c":null})", nullptr},
      {"not json", R"({"k":1})", R"({"k":1})", "invalid json data=not json (mergeJSON.utils.83)"},
      {R"({"k":1})", "[1]", R"({"k":1})", "invalid json extra=[1] (mergeJSON.utils.87)"},
      {"[]", "nope", "{}", "invalid json extra=nope (mergeJSON.utils.87)"},
      {R"({"a":{"x":1}})", R"({"a":5})", R"({"a":5})", nullptr},
      {R"({"a":5,"z":0})", R"({"b":{"c":"d"},"a":{"n":1}})", R"({"a":{"n":1},"z":0,"b":{"c":"d"}})", nullptr},
      {R"({ "s" : "t" })", "{}", R"({"s":"t"})", nullptr},
  };
  InstalledLogger installed(meridot_loglevel_warn);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " + " + c.extra);
    installed.log->clear();
    std::string data = c.data;
    mergeJSON(data, c.extra);
    EXPECT_EQ(data, c.merged);
    bool warned = false;
    // The expected line may stand anywhere in the log, so other lines beside it do not fail the
    // case.
    for (const auto& line : installed.log->bodies())
      if (c.warning && line == std::string("warn: json: ") + c.warning) warned = true;
    EXPECT_EQ(warned, c.warning != nullptr);
  }
}

TEST(JsonUtilsTest, MergeRecursivelyLeavesNonObjectsAlone) {
  // Both documents share one allocator, so values that move from source into target stay valid for
  // as long as target does.
  rapidjson::Document target, source(&target.GetAllocator());
  target.Parse("[1]");
  source.Parse(R"({"a":1})");
  mergeRecursively(target, source, target.GetAllocator());
  EXPECT_EQ(getValueAsString(target), "[1]");
}

}  // namespace
}  // namespace meridot
