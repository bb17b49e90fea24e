// The <messageData>, <errorData> and progress records and the two
// converters between page JSON and <messageData>, as exact texts.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "installengine/core/VXBSUtils.h"
#include "testing/DeepJson.h"

namespace {

const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// `body` must bring its own two-space indentation and a final newline, because the records are
// compared as exact text.
std::string record(const std::string& body) {
  return kHead + "<messageData>\n" + body + "</messageData>\n";
}

}  // namespace

TEST(MessageRecords, DataRecords) {
  // The old content shows that the output is replaced, not appended to.
  std::string out = "old";
  getMessageXMLForData(out, "name", "a & <b>");
  EXPECT_EQ(out, record("  <name>a &amp; &lt;b&gt;</name>\n"));
  // std::map iterates by key, so <a> comes before <b> whatever the order given here.
  getMessageXMLForData(out, std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}});
  EXPECT_EQ(out, record("  <a>1</a>\n  <b>2</b>\n"));
  // With no entries the element closes itself, so record("") would not match.
  getMessageXMLForData(out, std::map<std::string, std::string>{});
  EXPECT_EQ(out, kHead + "<messageData/>\n");
}

TEST(MessageRecords, KeysThatAreNoElementNamesAreLeftOut) {
  std::string out;
  // Keys become element names and cannot be escaped as values are. The second key would otherwise
  // add an element of its own; the others start with a digit, contain a space or are empty. Each
  // is dropped together with its value.
  getMessageXMLForData(out, std::map<std::string, std::string>{
                                {"ok", "1"},
                                {"a><injected>x</injected><b", "2"},
                                {"1digit", "3"},
                                {"with space", "4"},
                                {"", "5"}});
  EXPECT_EQ(out, record("  <ok>1</ok>\n"));
}

TEST(MessageRecords, ErrorRecords) {
  std::string out;
  // An empty link or detail leaves its element out altogether instead of writing an empty one.
  getMessageXMLForError(out, 24, true, "", "");
  EXPECT_EQ(out, record("  <errorData>\n    <errorCode>24</errorCode>\n"
                        "    <isResumable>true</isResumable>\n  </errorData>\n"));
  getMessageXMLForError(out, -7, false, "https://help.example/a?b=1&c=2", "");
  EXPECT_EQ(out, record("  <errorData>\n    <errorCode>-7</errorCode>\n"
                        "    <isResumable>false</isResumable>\n"
                        "    <moreInfoLink>https://help.example/a?b=1&amp;c=2</moreInfoLink>\n"
                        "  </errorData>\n"));
  getMessageXMLForError(out, 0, false, "l", "d");
  EXPECT_NE(out.find("<moreInfoLink>l</moreInfoLink>\n    <errorDetail>d</errorDetail>"),
            std::string::npos);
}

TEST(MessageRecords, ProgressRecords) {
  std::string out;
  // 42.5 is exact in a float, so the six decimals carry no rounding noise.
  const std::string plain = record("  <progressPercentage>42.500000</progressPercentage>\n");
  getMessageXMLForProgress(out, 42.5f, "");
  EXPECT_EQ(out, plain);
  // Extra XML that does not parse is dropped, and the percentage is still reported.
  getMessageXMLForProgress(out, 42.5f, "<unclosed>");
  EXPECT_EQ(out, plain);
  // The fragment's XML declaration is removed and its root is placed beside the percentage,
  // indented anew.
  getMessageXMLForProgress(out, 7, "<?xml version=\"1.0\"?><step n=\"2\"><name>x</name></step>");
  EXPECT_EQ(out, record("  <progressPercentage>7.000000</progressPercentage>\n"
                        "  <step n=\"2\">\n    <name>x</name>\n  </step>\n"));
}

TEST(MessageRecords, JsonToMessageData) {
  // Members come out sorted by key. The array and the object are left out, null becomes an empty
  // element, and 1.5 is written with three decimals.
  std::string text = R"({"b":1,"a":"x","c":[1],"d":{"e":2},"f":null,"g":true,"h":1.5})";
  getMessageXMLForJson(text);
  EXPECT_EQ(text, record("  <a>x</a>\n  <b>1</b>\n  <f></f>\n  <g>true</g>\n  <h>1.500</h>\n"));

  // A leading comment is accepted. The smallest signed and the largest unsigned 64-bit integers
  // keep every digit, which a detour through double would lose.
  text = "// the page's comment\n{\"big\": -9223372036854775808, \"u\": 18446744073709551615}";
  getMessageXMLForJson(text);
  EXPECT_EQ(text, record("  <big>-9223372036854775808</big>\n  <u>18446744073709551615</u>\n"));

  // The converter works in place and returns nothing, so unchanged text is how a failure shows.
  for (std::string unchanged : {std::string("not json"), std::string("{\"a\":"), std::string(),
                                lumora::testing::deeplyNestedJson()}) {
    std::string copy = unchanged;
    getMessageXMLForJson(copy);
    EXPECT_EQ(copy, unchanged);
  }
  // Valid JSON that has no named members gives an empty record, unlike the unparsable texts above.
  text = "[1,2]";
  getMessageXMLForJson(text);
  EXPECT_EQ(text, kHead + "<messageData/>\n");
}

TEST(MessageRecords, MessageDataToJson) {
  // The XML comment is skipped, the later of two equal names wins, and entities stay escaped. Of
  // the nested element only the first child's markup is kept.
  std::string text =
      "<messageData><!-- note --><name>a &amp; b</name><empty/><nested><x>1</x><y>2</y></nested>"
      "<name2>&lt;</name2><dup>1</dup><dup>2</dup></messageData>";
  getMessageJsonForXml(text);
  EXPECT_EQ(text,
            "{\"dup\":\"2\",\"empty\":\"\",\"name\":\"a &amp; b\",\"name2\":\"&lt;\","
            "\"nested\":\"<x>1</x>\"}\n");

  text = "<messageData/>";
  getMessageJsonForXml(text);
  EXPECT_EQ(text, "{}\n");

  text = "<messageData><a>";
  getMessageJsonForXml(text);
  EXPECT_EQ(text, "<messageData><a>");
}

TEST(MessageRecords, RoundTripThroughBothConverters) {
  // Types do not survive the trip: 42 and false come back as strings, and the keys come back
  // sorted.
  std::string text = R"({"msg":"install","code":42,"ok":false})";
  getMessageXMLForJson(text);
  getMessageJsonForXml(text);
  EXPECT_EQ(text, "{\"code\":\"42\",\"msg\":\"install\",\"ok\":\"false\"}\n");
}
