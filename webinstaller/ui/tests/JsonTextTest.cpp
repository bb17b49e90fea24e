#include "webinstaller/ui/JsonText.h"

#include <gtest/gtest.h>

#include <string>

#include "utility/JsonReading.h"

namespace {

// Page messages carry members of every kind; each becomes the text that the
// ingest fields and the survey answers hold.
TEST(JsonText, MemberTextOfEachKind) {
  Json::Value data;
  ASSERT_TRUE(webinstaller::parseJson(
      R"({"text":"a b","number":3,"flag":true,"none":null,"list":[1,"x"],"object":{"b":1,"a":[]}})", data));
  const std::pair<const char*, std::string> cases[] = {
      {"text", "a b"},   {"number", "3"},           {"flag", "true"},
      {"none", ""},      {"list", R"([1,"x"])"},    {"object", R"({"a":[],"b":1})"},
      {"missing", ""},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(KIVAUtils::memberText(data, name), text) << name;
  EXPECT_EQ(KIVAUtils::memberText(Json::Value("text"), "text"), "");
}

TEST(JsonText, CompactFormsDifferOnlyInTheClosingLineFeed) {
  Json::Value value;
  value["b"] = "x y";
  value["a"] = Json::Value(Json::arrayValue);
  EXPECT_EQ(KIVAUtils::compactJson(value), R"({"a":[],"b":"x y"})");
  EXPECT_EQ(webinstaller::compactJsonLine(value), "{\"a\":[],\"b\":\"x y\"}\n");
}

}  // namespace
