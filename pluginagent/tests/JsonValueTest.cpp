// The agent's JSON values: encoding, decoding with its limits, and the
// shared empty values that accessors of the wrong kind answer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "pluginagent/JsonValue.h"

namespace {

// Goes through the stream overload of JsonEncode, so a test that also calls the string-returning
// overloads checks both ways out against the same text.
std::string encode(const JsonValue& value) {
  std::ostringstream out;
  JsonEncode(value, out);
  return out.str();
}

// Keeps the value and the error side by side with the result, because a failed decode still leaves
// the part built so far in the value, and the tests look at it.
struct Decoded {
  bool ok = false;
  JsonValue value;
  JsonParseError error;
};

// The defaults are the limits most cases run under: nesting depth 11 and no limit on array items.
// Zero means no limit for either number, as the tests that pass 0 show.
Decoded decode(const std::string& text, uint32_t depth = 11, uint32_t items = 0) {
  Decoded d;
  std::istringstream in(text);
  d.ok = JsonDecode(d.value, in, d.error, depth, items);
  return d;
}

}  // namespace

// Members come out sorted by the bytes of their names, whatever the order of insertion: "B" (0x42)
// stands before "b" (0x62) although it was listed second.
TEST(JsonValue, EncodesMembersInByteOrderNumbersWithG) {
  JsonValueMap map;
  map["version"] = JsonValue("1");
  map["message"] = JsonValue(JsonValueMap{{"b", JsonValue(true)}, {"B", JsonValue()}});
  map["hostQrpCode"] = JsonValue(JsonValueList{JsonValue(3.0), JsonValue(0.5)});
  EXPECT_EQ(encode(JsonValue(map)),
            "{\"hostQrpCode\":[3,0.5],\"message\":{\"B\":null,\"b\":true},\"version\":\"1\"}");

  struct Case {
    double number;
    const char* text;
  };
  // Numbers follow the %g format with its six significant digits, so a whole double prints without
  // a fraction and 1234567 is rounded to 1.23457e+06. Larger integers do not survive a round trip
  // through text.
  for (const Case& c : {Case{3, "3"}, Case{0.5, "0.5"}, Case{-641, "-641"},
                        Case{1234567, "1.23457e+06"}, Case{1e-7, "1e-07"}}) {
    EXPECT_EQ(JsonEncode(c.number), c.text);
    // The same number inside a list takes the stream path, which must format it exactly as the
    // string overload does.
    EXPECT_EQ(encode(JsonValue(JsonValueList{JsonValue(c.number)})), std::string("[") + c.text + "]");
  }
  EXPECT_EQ(JsonEncode(true), "true");
  EXPECT_EQ(JsonEncode(false), "false");
  EXPECT_EQ(JsonEncodeNull(), "null");
  EXPECT_EQ(JsonEncode(std::string("a\"b\\c/\b\t\n\f\r\x01\x1f\x7f")),
            "\"a\\\"b\\\\c/\\b\\t\\n\\f\\r\\u0001\\u001F\x7f\"");
  EXPECT_EQ(encode(JsonValue(std::string("\x1b", 1))), "\"\\u001B\"");
}

TEST(JsonValue, DecodesOnlyObjectsAndArraysAloneInTheirText) {
  struct Case {
    const char* text;
    bool ok;
    size_t offset;
    const char* message;  // empty: any of the reader's own
  };
  // The offset points at the character that broke the rule, counted from the start of the text: in
  // "{} x" it is the x at 3. For blank text it is the length, so " \t\r\n" gives 4.
  const Case cases[] = {
      {"[1, 2]", true, 0, ""},
      {"  {\"a\": \"b\"}\n", true, 0, ""},
      {"42", false, 0, "Expect either an object or array at root"},
      {"  \"text\"", false, 2, "Expect either an object or array at root"},
      {"", false, 0, "Text only contains white space(s)"},
      {" \t\r\n", false, 4, "Text only contains white space(s)"},
      {"{} x", false, 3, "Nothing should follow the root object or array."},
      {"[1] [2]", false, 4, "Nothing should follow the root object or array."},
      {"{\"a\" 1}", false, 5, "Missing a colon after a name of object member."},
      {"[1,", false, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Decoded d = decode(c.text);
    EXPECT_EQ(d.ok, c.ok);
    if (c.ok) {
      // Success must leave the message empty, so a caller may take a non-empty message as a sign
      // of failure.
      EXPECT_TRUE(d.error.message.empty());
      continue;
    }
    EXPECT_FALSE(d.error.message.empty());
    // Where the wording belongs to the reader underneath, the case leaves the message empty; then
    // it is enough that some message is present, and the offset goes unchecked.
    if (*c.message) {
      EXPECT_EQ(d.error.message, c.message);
      EXPECT_EQ(d.error.offset, c.offset);
    }
  }
  const Decoded pair = decode("[1, 2]");
  ASSERT_EQ(pair.value.GetType(), kJsonArray);
  ASSERT_EQ(pair.value.GetList().size(), 2u);
  EXPECT_EQ(pair.value[0].GetType(), kJsonNumber);
  EXPECT_EQ(pair.value[1].GetNumber(), 2.0);
  EXPECT_EQ(decode("[1]").value.GetList().size(), 1u);
  // What was built before an error stays.
  EXPECT_EQ(decode("[1, 2, x]").value.GetList().size(), 2u);
}

TEST(JsonValue, MemberNamesRepeatedAndEmpty) {
  // A repeated name overwrites the earlier member, even with a value of another kind: the number 1
  // gives way to the string "last".
  Decoded d = decode("{\"a\": 1, \"a\": \"last\"}");
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.value.GetMap().size(), 1u);
  EXPECT_EQ(d.value["a"].GetString(), "last");

  // An empty name is a name: the strings after it stay values.
  d = decode("{\"\": \"empty\", \"status\": \"success\", \"code\": \"x\", \"n\": [\"\", \"v\"]}");
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.value[""].GetString(), "empty");
  EXPECT_EQ(d.value["status"].GetString(), "success");
  EXPECT_EQ(d.value["code"].GetString(), "x");
  EXPECT_EQ(d.value["n"].GetList().size(), 2u);
  // Encoding again sorts the members, and the empty name comes before every other one.
  EXPECT_EQ(encode(d.value), "{\"\":\"empty\",\"code\":\"x\",\"n\":[\"\",\"v\"],\"status\":\"success\"}");
}

TEST(JsonValue, ContainersDeeperThanTheLimitStayEmpty) {
  // Thirteen nested containers, each but the last with a member after its child.
  std::string text;
  // Opens twelve objects l1 to l12 inside each other and puts {"deep": 1} in the innermost. The
  // closing loop then runs from 12 down to 1, so "afterN" lands in the same object as "lN".
  for (int level = 1; level <= 12; ++level) text += "{\"l" + std::to_string(level) + "\":";
  text += "{\"deep\": 1}";
  for (int level = 12; level >= 1; --level)
    text += ", \"after" + std::to_string(level) + "\": " + std::to_string(level) + "}";
  Decoded d = decode(text);
  ASSERT_TRUE(d.ok) << d.error.message;
  // Walks down by pointer, one container per round. Checking "afterN" before descending proves
  // that skipping the contents of the deepest container did not lose the members that follow it
  // further out.
  JsonValue* at = &d.value;
  for (int level = 1; level <= 12; ++level) {
    SCOPED_TRACE(level);
    EXPECT_EQ((*at)["after" + std::to_string(level)].GetNumber(), level);
    at = &(*at)["l" + std::to_string(level)];
    ASSERT_EQ(at->GetType(), kJsonObject);
  }
  // The thirteenth container: present, empty, its contents skipped.
  EXPECT_TRUE(at->GetMap().empty());

  // No limit: everything is built.
  const Decoded all = decode(text, 0);
  // With depth 0 the member of the thirteenth container is there, so its absence above came from
  // the limit and not from the text.
  EXPECT_NE(encode(all.value).find("\"deep\":1"), std::string::npos);
}

TEST(JsonValue, ArraysKeepOneItemMoreThanTheLimit) {
  // A limit of 2 keeps the items at index 0, 1 and 2 of each array. The inner array keeps 1, 2, 3
  // and drops [4], the object and 6; the outer one keeps the inner array, 7 and 8 and drops 9.
  const Decoded d = decode("[[1, 2, 3, [4], {\"a\": [5]}, 6], 7, 8, 9]", 11, 2);
  ASSERT_TRUE(d.ok);
  // Three items kept; the dropped containers take their contents along.
  EXPECT_EQ(encode(d.value), "[[1,2,3],7,8]");
  EXPECT_EQ(encode(decode("[1, 2, 3, 4]", 11, 0).value), "[1,2,3,4]");
}

TEST(JsonValue, WrongKindsAnswerTheSharedEmptyValuesUnchanged) {
  JsonValue list(JsonValueList{JsonValue(1.0)});
  JsonValue text("abc");
  // Takes pointers, so that the writes below go to the originals and not to copies of them.
  for (JsonValue* value : {&list, &text}) {
    JsonValue& member = (*value)["name"];
    EXPECT_EQ(member.GetType(), kJsonNull);
    member = JsonValue("written");  // lands nowhere
    EXPECT_FALSE(value->exists("name"));
    EXPECT_EQ(value->GetMap().size(), 0u);
    // A value that is not an object has no map of its own to search, so Find answers the end of
    // the shared empty map; that is the iterator to compare with here.
    EXPECT_EQ(Find(*value, "name"), kEmptyJSonValueMap.end());
    // Asks a second time because the write above went to a shared value: if it had stuck, this and
    // every later lookup of the wrong kind would answer "written".
    EXPECT_EQ((*value)["name"].GetType(), kJsonNull);
  }
  EXPECT_EQ(encode(list), "[1]");
  EXPECT_EQ(text.GetString(), "abc");
  EXPECT_EQ(list[5].GetType(), kJsonNull);
  // An index past the end does not grow the list; like a missing member, the assignment changes
  // nothing.
  list[7] = JsonValue(2.0);
  EXPECT_EQ(list.GetList().size(), 1u);
  EXPECT_TRUE(kEmptyJSonValueMap.empty());
  EXPECT_TRUE(kEmptyJSonValueList.empty());
  EXPECT_EQ(kEmptyJSonValue.GetType(), kJsonNull);
  EXPECT_EQ(list.GetString(), kEmptyString);
  EXPECT_EQ(text.GetNumber(), 0);
  EXPECT_FALSE(text.GetBool());

  // Copies are deep; self-assignment keeps the value.
  JsonValue object(JsonValueMap{{"a", list}});
  JsonValue copy = object;
  // Changes a list nested inside the copy, which would show up in the original if the two shared
  // it.
  copy["a"].GetList().push_back(JsonValue(false));
  EXPECT_EQ(encode(object), "{\"a\":[1]}");
  EXPECT_EQ(encode(copy), "{\"a\":[1,false]}");
  copy = copy;
  EXPECT_EQ(encode(copy), "{\"a\":[1,false]}");
  // The list handed in lies inside the very value that is being replaced, so its items must
  // outlive the old contents of that value.
  copy.SetList(copy["a"].GetList());
  EXPECT_EQ(encode(copy), "[1,false]");
  EXPECT_TRUE(JsonValue::True().GetBool());
  EXPECT_EQ(JsonValue::Null().GetType(), kJsonNull);
}
