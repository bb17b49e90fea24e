// Feature-service answers, the engine codes of download errors, and values
// out of JSON by member path.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "EngineLogRecorder.h"
#include "installengine/core/JSONUtils.h"
#include "installengine/core/VXPKRHelperUtils.h"

namespace {

using zarvo::PackageDownloadManager::PDMErrorStruct;

// A feature response with one entry; `data` is put in as escaped text.
std::string response(const std::string& id, const std::string& state, const std::string& data) {
  // In element text only '<' and '&' have to be escaped; '>' may stay. "<a/>" goes in as
  // "&lt;a/>", and the parser gives "<a/>" back.
  std::string escaped;
  for (char c : data) {
    if (c == '<')
      escaped += "&lt;";
    else if (c == '&')
      escaped += "&amp;";
    else
      escaped += c;
  }
  // The first entry is enabled and has another id, so a lookup that ignored the id would return
  // its "x" and fail the tests.
  return "<feature-response><feature-entry id=\"other\" state=\"ENABLED\"><data>x</data>"
         "</feature-entry><feature-entry id=\"" + id + "\" state=\"" + state + "\"><data>" +
         escaped + "</data></feature-entry></feature-response>";
}

std::string platforms(const std::string& list) {
  // Windows is set to ALL each time, so a reader that took the wrong platform would enable every
  // product and be noticed.
  return "<settings><platforms><win>ALL</win><mac>" + list + "</mac></platforms></settings>";
}

Json::Value parse(const std::string& text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  // A malformed fixture fails here with the parser's message, not later as a puzzling null value.
  EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << errors;
  return root;
}

}  // namespace

TEST(FeatureData, StateDecidesAndDataIsTheEntrysText) {
  // Only the exact texts "ENABLED" and "true" switch a feature on; another case of the same word
  // does not.
  const struct {
    const char* state;
    bool enabled;
  } cases[] = {{"ENABLED", true}, {"true", true}, {"enabled", false}, {"TRUE", false},
               {"DISABLED", false}, {"", false}};
  for (const auto& c : cases) {
    // Starts with a marker, because a disabled feature must leave the caller's text as it was.
    std::string data = "untouched";
    EXPECT_EQ(VX::VXUtilGetFeatureDataIfEnabled(response("f1", c.state, "<a/>"), "f1", data),
              c.enabled)
        << c.state;
    EXPECT_EQ(data, c.enabled ? "<a/>" : "untouched") << c.state;
  }
  // An id that is not in the response and a response that is not XML are both treated as disabled,
  // and the output is not written.
  std::string data = "untouched";
  EXPECT_FALSE(VX::VXUtilGetFeatureDataIfEnabled(response("f1", "true", ""), "f2", data));
  EXPECT_FALSE(VX::VXUtilGetFeatureDataIfEnabled("not xml", "f1", data));
  EXPECT_EQ(data, "untouched");
  // Enabled with an empty data element: enabled, empty data.
  EXPECT_TRUE(VX::VXUtilGetFeatureDataIfEnabled(response("f1", "true", ""), "f1", data));
  EXPECT_EQ(data, "");
  // Without a data element the output stays as it was.
  data = "kept";
  EXPECT_TRUE(VX::VXUtilGetFeatureDataIfEnabled(
      "<feature-response><feature-entry id=\"f1\" state=\"true\"/></feature-response>", "f1",
      data));
  EXPECT_EQ(data, "kept");
}

// The mac list is split at commas without trimming blanks. "AAA, BBB" yields "AAA" and " BBB", so
// AAA matches and BBB does not. The comparison respects case, and a list of ALL enables the
// feature for any code.
TEST(FeatureData, ProductListOfTheMacPlatform) {
  EngineLogRecorder log;
  const struct {
    const char* name;
    std::string response;
    const char* qrp;
    bool enabled;
    // The log line expected for the row, or null where none is checked.
    const char* line;
  } cases[] = {
      {"all", response("f", "true", platforms("ALL")), "AAA", true, "Feature f is enabled for ALL"},
      {"listed", response("f", "true", platforms("AAA,BBB")), "BBB", true,
       "Feature f is enabled for QRPCode: BBB"},
      {"leading blank", response("f", "true", platforms("AAA, BBB")), "BBB", false,
       "Feature f is disabled"},
      {"other items still match", response("f", "true", platforms("AAA, BBB")), "AAA", true,
       "Feature f is enabled for QRPCode: AAA"},
      {"case counts", response("f", "true", platforms("aaa")), "AAA", false,
       "Feature f is disabled"},
      {"not listed", response("f", "ENABLED", platforms("AAA")), "CCC", false,
       "Feature f is disabled"},
      {"disabled", response("f", "false", platforms("ALL")), "AAA", false,
       "Feature f is disabled"},
      {"empty data", response("f", "true", ""), "AAA", false, nullptr},
  };
  for (const auto& c : cases) {
    // Several rows expect the same text, so the lines of the row before must be gone or they would
    // satisfy this one.
    EngineLogRecorder::lines().clear();
    EXPECT_EQ(VX::VXUtilGetIsFeatureFlagEnabledForQrpCode(c.response, c.qrp, "f"), c.enabled)
        << c.name;
    if (c.line) {
      EXPECT_TRUE(log.has(20, "VXPKRHelperUtils", c.line)) << c.name;
    }
  }
  EngineLogRecorder::lines().clear();
  // The result does not matter here, only the two trace lines: the state as it stood in the
  // response and the data after unescaping.
  VX::VXUtilGetIsFeatureFlagEnabledForQrpCode(response("f", "true", platforms("ALL")), "A", "f");
  EXPECT_TRUE(log.has(20, "VXPKRHelperUtils", "State of feature flag f is true"));
  EXPECT_TRUE(log.has(20, "VXPKRHelperUtils", "Feature flag data for f is " + platforms("ALL")));
}

// Codes belong to exact types, not to ranges: -210 and -201 lie between listed types and still get
// the general code 113, as do 7 and -1. Type 0 is no error and gives 0.
TEST(FeatureData, DownloadErrorsMapToEngineCodesAndResumability) {
  const struct {
    int type;
    int code;
    bool staysRecoverable;
  } cases[] = {
      {0, 0, true},       {-230, 114, false}, {-220, 115, false}, {-190, 116, false},
      {-60, 117, false},  {-50, 118, true},   {-45, 119, true},   {-30, 120, false},
      {-20, 121, false},  {-15, 122, false},  {-10, 123, false},  {-8, 124, true},
      {-4, 125, false},   {-3, 126, false},   {-210, 113, false}, {-201, 113, false},
      {7, 113, false},    {-1, 113, false},
  };
  for (const auto& c : cases) {
    for (bool recoverable : {true, false}) {
      // A new struct for each call, since getPDMErrorCode() also writes to it. It can clear the
      // recoverable flag but not set it: -230 with true ends as false, -50 with true stays true,
      // and -50 with false stays false.
      PDMErrorStruct error(c.type, recoverable, "trail");
      EXPECT_EQ(VX::getPDMErrorCode(error), c.code) << c.type;
      EXPECT_EQ(error.recoverable, recoverable && c.staysRecoverable) << c.type;
      EXPECT_EQ(error.message, "trail");
    }
  }
}

// Empty components are skipped, so "" and "." both mean the root and "a..b.c" is the same as
// "a.b.c". A step below a number or a string, as in "x.y", gives the null value and no exception.
TEST(JSONUtils, PathLookupCountsComponents) {
  const Json::Value root = parse(R"({"a":{"b":{"c":5}},"x":7,"s":"t","ab":1})");
  const struct {
    const char* path;
    std::string expected;  // the value written out, "null" for the null value
  } cases[] = {
      {"", "root"},  {".", "root"},    {"x", "7"},        {"a.b.c", "5"},  {"a..b.c", "5"},
      {"ab", "1"},   {"missing", "null"}, {"a.missing.c", "null"}, {"x.y", "null"},
      {"s.t", "null"}, {"a.b.c.d", "null"},
  };
  for (const auto& c : cases) {
    const Json::Value& v = JSONUtils::getJsonValueFromPath(root, c.path);
    if (c.expected == "root") {
      // Comparing addresses shows that the result refers to the document itself and is not a copy.
      EXPECT_EQ(&v, &root) << c.path;
    } else if (c.expected == "null") {
      EXPECT_TRUE(v.isNull()) << c.path;
    } else {
      EXPECT_EQ(v.asString(), c.expected) << c.path;
    }
  }
}

// Null and missing values count as success with empty text, and fractions get three decimals.
// Arrays and objects return false either way; without recursion the output is not touched, with it
// the parts are joined by "{|}". In "arr" the empty string and the empty array add nothing,
// leaving 1 and k=2. In "obj" the members come in key order, and the empty "b" is written as its
// bare name.
TEST(JSONUtils, ValuesAsText) {
  const Json::Value root = parse(
      R"({"n":null,"i":-42,"u":18446744073709551615,"r":2.5,"s":"h\u00e9","t":true,"f":false,)"
      R"("arr":[1,"",{"k":2},[]],"obj":{"b":"","a":[3,4]}})");
  const struct {
    const char* path;
    bool recurse;
    const char* value;
    bool result;
  } cases[] = {
      {"n", false, "", true},          {"missing", false, "", true},
      {"i", false, "-42", true},       {"u", false, "18446744073709551615", true},
      {"r", false, "2.500", true},     {"s", false, "h\xc3\xa9", true},
      {"t", false, "true", true},      {"f", false, "false", true},
      {"arr", false, "before", false}, {"arr", true, "1{|}k=2", false},
      {"obj", false, "before", false}, {"obj", true, "a=3{|}4{|}b", false},
  };
  for (const auto& c : cases) {
    std::string value = "before";
    EXPECT_EQ(JSONUtils::jsonGetValue(root, value, c.path, c.recurse), c.result) << c.path;
    EXPECT_EQ(value, c.value) << c.path << " recurse " << c.recurse;
  }
}

// Only plain values enter the map; the array "c" and the object "d" are left out. With 0 as last
// argument the keys are bare names, with 2 they carry the path in front: "a" becomes "o.a".
TEST(JSONUtils, FlatMapOfAnObject) {
  const Json::Value root = parse(R"({"z":1,"o":{"a":1.25,"b":"x","c":[1],"d":{"e":2}}})");
  std::map<std::string, std::string> values;
  EXPECT_TRUE(JSONUtils::jsonGetMap(root, values, "o", 0));
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"a", "1.250"}, {"b", "x"}}));

  values.clear();
  EXPECT_TRUE(JSONUtils::jsonGetMap(root, values, "o", 2));
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"o.a", "1.250"}, {"o.b", "x"}}));

  // The empty path still gets its dot, which makes the key ".z". The value already there shows
  // that an existing key is overwritten.
  values = {{".z", "old"}};
  EXPECT_TRUE(JSONUtils::jsonGetMap(root, values, "", 2));
  EXPECT_EQ(values, (std::map<std::string, std::string>{{".z", "1"}}));

  values.clear();
  // False for a number, for an array, and for an object without a single plain value to enter.
  EXPECT_FALSE(JSONUtils::jsonGetMap(root, values, "z", 0));
  EXPECT_FALSE(JSONUtils::jsonGetMap(root, values, "o.c", 0));
  EXPECT_FALSE(JSONUtils::jsonGetMap(parse(R"({"c":[1],"d":{}})"), values, "", 1));
  EXPECT_TRUE(values.empty());
}
