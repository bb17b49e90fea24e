// xml2json as one table: attributes and text, repeated names and where
// their arrays go, empty elements, CDATA, several top-level elements, and
// text that is not well-formed.

#include <gtest/gtest.h>

#include "testing/RecordingLogger.h"
#include "utility/LogHooks.h"
#include "videoplayer/Xml2Json.h"

namespace {

// Converts small XML texts with xml2json and compares the JSON as whole strings, so member order
// and escaping count as much as the values. Well-formed texts and the empty one are rows of a
// table, each run as a test of its own. Ill-formed texts have a separate test, because there the
// logged warning matters too.
struct Case {
  const char* name;
  const char* xml;
  const char* json;
};

// Text alone becomes a plain string, but CDATA, or text beside attributes or elements, goes under
// "#text". A repeat moves its member every time: in AlternatingRepeats the object runs a b, then b
// a, then a b, and the fifth element leaves it as b a. Repeated top-level elements are not merged,
// so "a" appears twice.
const Case kCases[] = {
    {"AttributeAndOneTextChild", "<v id=\"x1\">x</v>", R"({"v":{"#text":"x","@id":"x1"}})"},
    {"VideoWithTitleAndTwoTracks",
     "<video>\n  <title>Intro</title>\n  <track>en</track>\n  <track>de</track>\n</video>",
     R"({"video":{"title":"Intro","track":["en","de"]}})"},
    {"EmptyElement", "<e/>", R"({"e":null})"},
    {"EmptyElementWithAttribute", "<e a=\"1\" b=\"2\"></e>", R"({"e":{"@a":"1","@b":"2"}})"},
    {"CdataOnly", "<c><![CDATA[a<b]]></c>", R"({"c":{"#text":"a<b"}})"},
    {"AttributeThenCdata", "<c k=\"v\"><![CDATA[t]]></c>", R"({"c":{"@k":"v","#text":"t"}})"},
    {"AttributesBeforeChildren", "<p id=\"1\"><q>x</q><r/></p>", R"({"p":{"@id":"1","q":"x","r":null}})"},
    {"TextBesideElements", "<m>hi<b>x</b>there</m>", R"({"m":{"b":"x","#text":["hi","there"]}})"},
    {"RepeatedTopLevelNames", "<?xml version=\"1.0\"?><a>1</a><!-- note --><a>2</a>", R"({"a":"1","a":"2"})"},
    // The last member takes the repeated one's place; the array goes last.
    {"RepeatAfterOtherMembers", "<r><a>1</a><b>2</b><c>3</c><a>4</a></r>",
     R"({"r":{"c":"3","b":"2","a":["1","4"]}})"},
    {"AlternatingRepeats", "<r><a>1</a><b>2</b><a>3</a><b>4</b><a>5</a></r>",
     R"({"r":{"b":["2","4"],"a":["1","3","5"]}})"},
    {"RepeatsOfTheLastMember", "<r><x/><a>1</a><a>2</a><a>3</a></r>", R"({"r":{"x":null,"a":["1","2","3"]}})"},
    {"RepeatsInALargeObject", "<r><a>1</a><b/><c/><d/><e/><f/><g/><h/><i/><j/><k/><l/><m/><n/><o/><p/><q/><a>2</a><c>3</c></r>",
     R"({"r":{"q":null,"b":null,"a":["1","2"],"d":null,"e":null,"f":null,"g":null,"h":null,"i":null,"j":null,"k":null,"l":null,"m":null,"n":null,"o":null,"p":null,"c":[null,"3"]}})"},
    {"EntitiesAndEscapes", "<t q=\"&quot;\">a&amp;b\"\t</t>", R"({"t":{"#text":"a&b\"\t","@q":"\""}})"},
    {"NothingAtAll", "", "{}"},
};

class Xml2Json : public ::testing::TestWithParam<Case> {};

TEST_P(Xml2Json, Converts) { EXPECT_EQ(xml2json(GetParam().xml), GetParam().json) << GetParam().xml; }

// The row's name becomes part of the test's name, so names must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Table, Xml2Json, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Xml2JsonIllFormed, AnswersAnEmptyObjectAndWarns) {
  lumora::testing::RecordingLogger logger;
  KIVAUtils::SetLogger(nullptr, &logger);
  // In turn: a child left open, a root left open, no markup, an unquoted attribute value and a
  // wrong end tag.
  for (const char* text : {"<a><b></a>", "<a>", "plain text", "<a x=1/>", "<a></b>"}) {
    // Emptied for each text, so that the first record below belongs to this conversion.
    logger.clear();
    EXPECT_EQ(xml2json(text), "{}") << text;
    ASSERT_FALSE(logger.records().empty()) << text;
    EXPECT_EQ(logger.records().front().level, 40);
  }
  // The recorder is a local object, so the hook is cleared before the recorder is destroyed.
  KIVAUtils::SetLogger(nullptr, nullptr);
}

}  // namespace
