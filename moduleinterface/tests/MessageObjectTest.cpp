/*
 * Checks the message record and its owning object from three sides: the binary layout against a
 * declaration compiled as C, the reading of records by version, and the <command> XML form written
 * and read back. The record tests start from a helper that fills every field, then vary the
 * version or clear single pointers. The XML tests run tables of cases and print the case with a
 * failure. Together they pin the defaults that unreadable input falls back to.
 */
#include "moduleinterface/MessageObject.h"

#include <gtest/gtest.h>

#include <cstddef>

// Returns a static table, which the caller does not free, and stores its number of entries in
// count.
extern "C" const size_t* cMessageStructLayout(size_t* count);

TEST(MessageStruct, LayoutMatchesTheRecordOfACModule) {
  size_t count = 0;
  const size_t* c = cMessageStructLayout(&count);
  // Has to list the fields in the same order as the C table, with the record's size last, since
  // the two are compared by index.
  const size_t ours[] = {offsetof(MessageStruct, version),       offsetof(MessageStruct, targetType),
                         offsetof(MessageStruct, targetID),      offsetof(MessageStruct, targetVersion),
                         offsetof(MessageStruct, targetInstanceID), offsetof(MessageStruct, sourceID),
                         offsetof(MessageStruct, sourceVersion), offsetof(MessageStruct, sourceInstanceID),
                         offsetof(MessageStruct, message),       offsetof(MessageStruct, xmlData),
                         offsetof(MessageStruct, isAsync),       offsetof(MessageStruct, enableLog),
                         offsetof(MessageStruct, mainThread),    offsetof(MessageStruct, requestID),
                         offsetof(MessageStruct, isMsgExternal), offsetof(MessageStruct, isInterProcessMsg),
                         offsetof(MessageStruct, isInterCoreMsg), sizeof(MessageStruct)};
  // A fatal check, so that the loop below cannot run past the end of the shorter table.
  ASSERT_EQ(count, sizeof ours / sizeof ours[0]);
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(c[i], ours[i]) << "field " << i;
}

namespace {

// Sets every flag that came with later versions to true, whatever version is asked for. A false in
// the resulting object then shows that the version kept the field from being read, and not that it
// was unset.
MessageStruct recordOf(int32_t version, const char* requestID) {
  MessageStruct r{};
  r.version = version;
  r.targetType = "Applet";
  r.targetID = "Player_BL";
  r.targetVersion = "1.0";
  r.targetInstanceID = "i1";
  r.sourceID = "Host";
  r.sourceVersion = "2.0";
  r.sourceInstanceID = "s1";
  r.message = "Play";
  r.xmlData = "<a/>";
  r.isAsync = true;
  r.enableLog = false;
  r.mainThread = true;
  r.requestID = requestID;
  r.isMsgExternal = true;
  r.isInterProcessMsg = true;
  r.isInterCoreMsg = true;
  return r;
}

}  // namespace

TEST(MessageObject, RecordVersionsDecideWhichLateFieldsAreRead) {
  // The record does hold "req" and the late flags, but its version 1 must hide them.
  MessageStruct v1 = recordOf(1, "req");
  MessageObject old(&v1);
  EXPECT_EQ(old.targetID, "Player_BL");
  EXPECT_EQ(old.xmlData, "<a/>");
  EXPECT_TRUE(old.isAsync);
  EXPECT_FALSE(old.enableLog);
  EXPECT_TRUE(old.mainThread);
  EXPECT_EQ(old.requestID, "");
  EXPECT_FALSE(old.isMsgExternal || old.isInterProcessMsg || old.isInterCoreMsg);
  // An object read from a version 1 record is sent on as version 3, so the late fields must now
  // hold usable values: requestID points to an empty text and is not null.
  MessageStruct* image = old.convertToMessageStruct();
  EXPECT_EQ(image->version, 3);
  EXPECT_STREQ(image->requestID, "");
  EXPECT_STREQ(image->targetID, "Player_BL");

  MessageStruct v2 = recordOf(2, "req");
  MessageObject two(&v2);
  EXPECT_EQ(two.requestID, "req");
  EXPECT_TRUE(two.isMsgExternal);
  EXPECT_FALSE(two.isInterProcessMsg || two.isInterCoreMsg);

  MessageStruct v3 = recordOf(3, nullptr);  // a null requestID reads as empty
  MessageObject three(&v3);
  EXPECT_EQ(three.requestID, "");
  EXPECT_TRUE(three.isInterProcessMsg && three.isInterCoreMsg);
}

TEST(MessageObject, ValidityNeedsEveryTextPointerUpToXmlData) {
  MessageStruct r = recordOf(3, "x");
  EXPECT_TRUE(MessageObject::IsValidMessageStruct(&r));
  // A null requestID keeps the record valid, while the null sourceVersion set next makes it
  // invalid.
  r.requestID = nullptr;
  EXPECT_TRUE(MessageObject::IsValidMessageStruct(&r));
  r.sourceVersion = nullptr;
  EXPECT_FALSE(MessageObject::IsValidMessageStruct(&r));
  EXPECT_FALSE(MessageObject::IsValidMessageStruct(nullptr));
}

TEST(MessageObject, AssignmentCopiesFieldsAndKeepsItsOwnImage) {
  MessageObject a, b;
  b.message = "B";
  MessageStruct* image = a.convertToMessageStruct();
  a = b;
  // This conversion also refills the image, which is why the older pointer shows "B" on the next
  // line.
  EXPECT_EQ(a.convertToMessageStruct(), image);
  EXPECT_STREQ(image->message, "B");
  EXPECT_NE(b.convertToMessageStruct(), image);
  MessageObject fresh;
  // An object that was never assigned to shows the defaults: no usable target, but logging on.
  EXPECT_EQ(fresh.targetType, "Invalid");
  EXPECT_TRUE(fresh.enableLog);
}

// Writing then reading the <command> form.
struct CommandCase {
  // Printed with a failed check to tell which row of the table it came from.
  const char* name;
  std::string xmlData;
  bool includeData;
  std::string expectedData;  // after reading back
  // A fragment the written XML must contain, which pins how the payload was embedded or escaped.
  const char* containsInXml;
};

TEST(MessageObject, CommandFormWritesAndReadsBack) {
  // The first payload loses its XML declaration, since its root element alone is moved into the
  // command. The row without data writes an xmlData element all the same, but it reads back as
  // empty.
  const CommandCase cases[] = {
      {"xml payload", "<?xml version=\"1.0\"?><list><item n=\"1\">x</item></list>", true,
       "<list><item n=\"1\">x</item></list>", "<xmlData><list><item n=\"1\">x</item></list></xmlData>"},
      {"plain word", "hello", true, "hello", "<xmlData>hello</xmlData>"},
      {"markup characters", "a < b & c", true, "a < b & c", "a &lt; b &amp; c"},
      {"empty payload", "", true, "", "<xmlData"},
      {"without data", "<list/>", false, "", "<xmlData"},
  };
  for (const CommandCase& c : cases) {
    MessageObject m;
    m.targetType = "Applet";
    m.targetID = "Player_BL";
    m.message = "Play";
    m.requestID = "r-1";
    m.isAsync = true;
    m.mainThread = true;
    // The flags are set to the opposite of their defaults, so a flag that was not read back would
    // be noticed.
    m.enableLog = false;
    m.isInterCoreMsg = true;
    m.xmlData = c.xmlData;
    const std::string xml = m.ConvertToXMLString(c.includeData);
    // rfind with position 0 can match at the very start only, so this also fixes the order of the
    // first elements.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"?><command><requestID>r-1</requestID><targetType>Applet",
                        0),
              0u)
        << c.name << ": " << xml;
    EXPECT_NE(xml.find(c.containsInXml), std::string::npos) << c.name << ": " << xml;
    // The command is written on one line, without indentation that would add text nodes around the
    // payload.
    EXPECT_EQ(xml.find('\n'), std::string::npos) << c.name;
    MessageObject back(xml);
    EXPECT_EQ(back.xmlData, c.expectedData) << c.name;
    EXPECT_EQ(back.targetID, "Player_BL") << c.name;
    EXPECT_EQ(back.requestID, "r-1") << c.name;
    EXPECT_TRUE(back.isAsync) << c.name;
    EXPECT_TRUE(back.mainThread) << c.name;
    EXPECT_FALSE(back.enableLog) << c.name;
    EXPECT_FALSE(back.isInterCoreMsg) << c.name;  // written, never read back
  }
}

TEST(MessageObject, CommandFlagsAreReadByExactText) {
  // Each row lists the flags and target type expected after reading. "TRUE" and "1" do not switch
  // isAsync on, "0" does not switch enableLog off, and the last two rows, which are no XML, keep
  // the defaults.
  struct {
    const char* xml;
    bool isAsync, enableLog;
    const char* targetType;
  } cases[] = {
      {"<command><targetType>Core</targetType><isAsync>TRUE</isAsync></command>", false, true, "Core"},
      {"<command><targetType>Core</targetType><isAsync>1</isAsync></command>", false, true, "Core"},
      {"<command><isAsync>true</isAsync><enableLog>0</enableLog></command>", true, true, "Invalid"},
      {"<command><enableLog>false</enableLog></command>", false, false, "Invalid"},
      {"not xml at all", false, true, "Invalid"},
      {"", false, true, "Invalid"},
  };
  for (const auto& c : cases) {
    MessageObject m{std::string(c.xml)};
    EXPECT_EQ(m.isAsync, c.isAsync) << c.xml;
    EXPECT_EQ(m.enableLog, c.enableLog) << c.xml;
    EXPECT_EQ(m.targetType, c.targetType) << c.xml;
  }
}
