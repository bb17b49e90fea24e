/*
 * Drives the string writer through its public calls and compares the text it leaves in the target.
 * A writer parses the target when it is created, collects adds in a document of its own, and
 * touches the target again only in write(). The first test covers what adds produce; the second
 * covers adds that do not fit the open container, which throw and must leave the result as if they
 * had not been made.
 */
#include <gtest/gtest.h>

#include <functional>

#include "analytics/meridot-internal/meridot-core/json/JsonWriter.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

namespace meridot {
namespace {

TEST(JsonWriterTest, WriterCases) {
  struct Case {
    const char* name;
    // The text the writer starts from. An empty or unparsable one gives an empty object, while a
    // valid array stays an array and then takes unnamed adds.
    std::string target;
    bool pretty;
    // Makes the adds, but leaves write() to the loop, which checks the target before and after it.
    std::function<void(JsonWriter&)> build;
    std::string expected;
  };
  const Case cases[] = {
      {"extends an object", R"({"a":1})", false, [](JsonWriter& w) { w.addBoolValue("b", true); },
       R"({"a":1,"b":true})"},
      {"nested containers", "", false,
       [](JsonWriter& w) {
         w.beginArray("list");
         w.addIntegerValue(5);
         // An empty name means unnamed, which is what an element of an array needs.
         w.beginObject("");
         w.addStringValue("n", "v");
         w.endObject();
         w.endArray();
       },
       R"({"list":[5,{"n":"v"}]})"},
      {"invalid target starts empty", "{oops", false,
       [](JsonWriter& w) { w.addUnsignedIntegerValue("u", 18446744073709551615ull); },
       R"({"u":18446744073709551615})"},
      {"duplicate names are appended", "{}", false,
       [](JsonWriter& w) {
         // The smallest 64-bit value is written as a subtraction because 9223372036854775808 does
         // not fit a signed literal.
         w.addIntegerValue("n", -9223372036854775807ll - 1);
         // No lookup is made for an earlier "n": both members appear in the output, in the order
         // of the calls.
         w.addIntegerValue("n", 2);
         w.addStringValue("s", "q\"\\\n");
       },
       R"({"n":-9223372036854775808,"n":2,"s":"q\"\\\n"})"},
      {"texts end at NUL", "", false,
       [](JsonWriter& w) { w.addStringValue(std::string("k\0x", 3), std::string("v\0y", 3)); },
       R"({"k":"v"})"},
      {"array target takes unnamed adds", "[1]", false,
       [](JsonWriter& w) {
         w.addBoolValue(false);
         w.addStringValue("t");
         w.addUnsignedIntegerValue(3u);
       },
       R"([1,false,"t",3])"},
      {"named object under root", "", false,
       [](JsonWriter& w) {
         w.beginObject("o");
         w.beginArray("e");
         w.endArray();
         w.endObject();
       },
       R"({"o":{"e":[]}})"},
      {"pretty, four blanks", R"({"d":1.5})", true,
       [](JsonWriter& w) {
         w.beginArray("a");
         w.addIntegerValue(1);
         w.endArray();
       },
       "{\n    \"d\": 1.5,\n    \"a\": [\n        1\n    ]\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string target = c.target;
    auto writer = JsonWriter::createStringWriter(target, c.pretty);
    c.build(*writer);
    EXPECT_EQ(target, c.target);  // nothing is written before write()
    writer->write();
    EXPECT_EQ(target, c.expected);
    // write() replaces the target instead of appending to it, and does not use up the document.
    writer->write();  // again: the whole document again
    EXPECT_EQ(target, c.expected);
  }
}

TEST(JsonWriterTest, AddsThatDoNotFitTheirContainerThrowAndChangeNothing) {
  const std::pair<const char*, std::function<void(JsonWriter&)>> misuses[] = {
      {"unnamed add on an object root", [](JsonWriter& w) { w.addIntegerValue(1); }},
      {"named add in an array", [](JsonWriter& w) {
         // The array is still open when the next add throws. The output below has no "a", so a
         // container that was never ended does not reach the text.
         w.beginArray("a");
         w.addBoolValue("b", true);
       }},
      {"end without an open container", [](JsonWriter& w) { w.endObject(); }},
      {"unnamed object closed into an object", [](JsonWriter& w) {
         // The begin and end calls match here; what is missing is a name for the object to be
         // stored under in the root.
         w.beginObject("");
         w.endObject();
       }},
  };
  for (const auto& [name, misuse] : misuses) {
    SCOPED_TRACE(name);
    std::string target = R"({"keep":1})";
    auto writer = JsonWriter::createStringWriter(target, false);
    try {
      misuse(*writer);
      FAIL() << "no exception";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), std::error_code(meridot_error_invalid_argument));
    }
    // The writer stays usable after the throw and still holds the members it was created with.
    writer->write();
    EXPECT_EQ(target, R"({"keep":1})");
  }
  std::string scalar = "42";  // a scalar target takes no adds at all
  auto writer = JsonWriter::createStringWriter(scalar, false);
  EXPECT_THROW(writer->addBoolValue("b", true), std::system_error);
  EXPECT_THROW(writer->addBoolValue(true), std::system_error);
  // The scalar is still written back unchanged after both refused adds.
  writer->write();
  EXPECT_EQ(scalar, "42");
}

}  // namespace
}  // namespace meridot
