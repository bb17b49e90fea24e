/*
 * Exercises XMLParser1 through its public calls: XPath reads, node lists, maps, edits, node
 * creation, and loading from and writing to files. The fixture tests share one small document,
 * which SetUp loads into a new parser before each test, so an edit in one test cannot reach the
 * next. The plain tests make their own parsers because they need one that is unloaded, fails to
 * load or reads other input. Many failures are checked both by the return value and by text in the
 * recording logger, so the wording of those log lines is part of what is tested.
 */
#include "utility/XMLParser1.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"

using KIVAUtils::XMLParser1;
using KIVAUtils::ZDNode;
using KIVAUtils::ZDNodeList;
using lumora::testing::RecordingLogger;
using lumora::testing::Sandbox;

namespace {

// The tests below count and index into this text, so a change here moves their expected numbers.
// The second EventAck mixes text with a child element, and Data joins a CDATA section, an entity
// and a character reference.
const char kAck[] =
    "<?xml version=\"1.0\"?>\n"
    "<EventListAck>\n"
    "  <EventAck eventGuid=\"g1\" status=\"ok\"><Code>1</Code></EventAck>\n"
    "  <EventAck eventGuid=\"g2\" status=\"bad\">two<Code>2</Code>tail</EventAck>\n"
    "  <!-- note -->\n"
    "  <Empty/>\n"
    "  <Data><![CDATA[a<b]]> &amp; &#x41;</Data>\n"
    "</EventListAck>\n";

class XMLParser1Test : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the tests can take a loaded
  // document for granted.
  void SetUp() override { ASSERT_TRUE(parser.initWithXMLString(kAck)); }
  // Declared before the parser, which holds its address: members are destroyed in reverse order,
  // so the logger outlives the parser.
  RecordingLogger logger;
  XMLParser1 parser{&logger};
};

struct QueryCase {
  const char* query;
  bool found;
  // Read only when found is true; the rows that find nothing leave it null.
  const char* value;
};

TEST_F(XMLParser1Test, StringValuesOfQueries) {
  // The value of an element is all the text below it joined in document order: for g2 that is
  // "two" + "2" + "tail". In Data the CDATA gives "a<b", &amp; gives "&" and &#x41; gives "A"
  // (0x41). The last row is not valid XPath and must look like a query without a match.
  const QueryCase cases[] = {
      {"/EventListAck/EventAck/@eventGuid", true, "g1"},
      {"/EventListAck/EventAck[@eventGuid='g2']", true, "two2tail"},
      {"//EventAck[@status='x' or @eventGuid='g2']/Code", true, "2"},
      {"//Data", true, "a<b & A"},
      {"/EventListAck/Empty", true, ""},
      {"/EventListAck/Missing", false, nullptr},
      {"/EventListAck/EventAck[", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    // A marker value: a query that finds nothing must leave the caller's string as it was, which
    // an empty string could not show for /EventListAck/Empty.
    std::string value = "untouched";
    EXPECT_EQ(parser.stringValueForXQuery(c.query, value), c.found);
    EXPECT_EQ(value, c.found ? c.value : "untouched");
    EXPECT_EQ(parser.nodeExistsXQuery(c.query), c.found);
    EXPECT_EQ(parser.getNodeForXQuery(c.query) != nullptr, c.found);
  }
  EXPECT_TRUE(logger.contains("Node count < 0 in stringValueForXQuery for query - "
                              "/EventListAck/Missing"));
}

TEST_F(XMLParser1Test, AttributeQueryGivesTheAttributeNode) {
  ZDNode attr = parser.getNodeForXQuery("/EventListAck/EventAck/@eventGuid");
  ASSERT_NE(attr, nullptr);
  std::string tag, xml;
  EXPECT_TRUE(parser.getNodeTag(attr, tag));
  EXPECT_EQ(tag, "eventGuid");
  EXPECT_TRUE(parser.getXMLStringOfNode(attr, xml));
  // An attribute node is written as name="value", without the element that carries it.
  EXPECT_EQ(xml, "eventGuid=\"g1\"");
}

TEST_F(XMLParser1Test, ValueListsAppendInDocumentOrder) {
  // The entry already in the vector shows that results are appended. The count covers this query
  // alone, so it is 2 while the vector holds 3.
  std::vector<std::string> values = {"kept"};
  int count = -1;
  EXPECT_TRUE(parser.stringValueListForXQuery("//EventAck/@eventGuid", values, &count));
  EXPECT_EQ(values, (std::vector<std::string>{"kept", "g1", "g2"}));
  EXPECT_EQ(count, 2);
  // A valid query without matches is a success with count 0, unlike the malformed one at the end,
  // which returns false.
  EXPECT_TRUE(parser.stringValueListForXQuery("//Nothing", values, &count));
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(parser.stringValueListForXQuery("//Code", values, nullptr));
  // Three entries from before plus the two Code values; the null count pointer is accepted.
  EXPECT_EQ(values.size(), 5u);
  EXPECT_FALSE(parser.stringValueListForXQuery("//[", values, &count));
  EXPECT_EQ(count, 0);
}

TEST_F(XMLParser1Test, NodeListsAndChildren) {
  int count = -1;
  // No match and a malformed query both give a null list, but only the malformed one is logged.
  // The check that nothing was logged has to stand before the malformed call, which writes the
  // same method name to the logger.
  EXPECT_EQ(parser.getNodeListForXQuery("//Nothing", &count), nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(logger.contains("getNodeListForXQuery"));
  EXPECT_EQ(parser.getNodeListForXQuery("//[", &count), nullptr);
  EXPECT_TRUE(logger.contains("Node Not found in getNodeListForXQuery for query - //[ - err( "));

  ZDNodeList list = parser.getNodeListForXQuery("//EventAck", &count);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(count, 2);
  std::string value;
  EXPECT_TRUE(parser.getNodeValueAtIndexFromNodeList(list, 1, value));
  EXPECT_EQ(value, "two2tail");
  // Valid indexes for two nodes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(parser.getNodeAtIndexFromNodeList(list, 2), nullptr);
  EXPECT_EQ(parser.getNodeAtIndexFromNodeList(list, -1), nullptr);
  EXPECT_EQ(parser.getNodeAtIndexFromNodeList(nullptr, 0), nullptr);
  EXPECT_TRUE(logger.contains("Error in getNodeAtIndexFromNodeList, invalid index - 2 "));
  EXPECT_TRUE(logger.contains("Error in getNodeAtIndexFromNodeList, ZDNodeList is NULL"));

  // Children without comments; an element without children gives an empty list.
  ZDNode root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  ZDNodeList children = parser.getChildrenNodeList(root, &count);
  // Two EventAck, Empty and Data make four; the line breaks between them are not counted either.
  // That puts Empty at index 2.
  EXPECT_EQ(count, 4);
  std::string tag;
  parser.getNodeTag(parser.getNodeAtIndexFromNodeList(children, 2), tag);
  EXPECT_EQ(tag, "Empty");
  // An element without children differs from a null node: the first gives a list with count 0, the
  // second gives no list at all.
  EXPECT_NE(parser.getChildrenNodeList(parser.getNodeForXQuery("//Empty"), &count), nullptr);
  EXPECT_EQ(count, 0);
  // Set to a value other than 0 so that the reset by the failing call can be seen.
  count = 7;
  EXPECT_EQ(parser.getChildrenNodeList(nullptr, &count), nullptr);
  EXPECT_EQ(count, 0);

  // A list made earlier does not follow later changes.
  list = parser.getNodeListForXQuery("//Code", &count);
  // getNodeForXQuery gives the first match, so this removes the Code under g1 and leaves the one
  // under g2.
  ASSERT_TRUE(parser.deleteNode(parser.getNodeForXQuery("//Code")));
  EXPECT_EQ(parser.getNodeListForXQuery("//Code", &count) != nullptr, true);
  EXPECT_EQ(count, 1);
  // Index 1 of the old list is the Code under g2, which is still in the document, although a new
  // query now counts a single node.
  EXPECT_NE(parser.getNodeAtIndexFromNodeList(list, 1), nullptr);
}

TEST_F(XMLParser1Test, NodeTextsAndMaps) {
  ZDNode ack = parser.getNodeForXQuery("//EventAck[@eventGuid='g2']");
  std::string xml;
  EXPECT_TRUE(parser.getXMLStringOfNode(ack, xml));
  EXPECT_EQ(xml, "<EventAck eventGuid=\"g2\" status=\"bad\">two<Code>2</Code>tail</EventAck>");
  // Gives the first child in XML form, here the text "two", while getXMLStringOfNode above gives
  // the node itself with its tags.
  EXPECT_TRUE(parser.getNodeXMLString(ack, xml));
  EXPECT_EQ(xml, "two");
  ZDNode root = nullptr;
  parser.getRootNode(root);
  EXPECT_TRUE(parser.getNodeFirstChildString(root, xml));
  // The first child is the EventAck element, not the line break that stands before it in kAck.
  EXPECT_EQ(xml, "<EventAck eventGuid=\"g1\" status=\"ok\"><Code>1</Code></EventAck>");
  EXPECT_FALSE(parser.getNodeXMLString(parser.getNodeForXQuery("//Empty"), xml));
  EXPECT_TRUE(logger.contains("Error in getNodeXMLString, current node is null"));
  EXPECT_FALSE(parser.getNodeFirstChildString(nullptr, xml));
  EXPECT_TRUE(logger.contains("Error in getNodeFirstChildString, node is null!"));

  auto map = parser.getMapFromNode(root);
  // Four children but three keys, because the two EventAck share one. The value "1" kept for it is
  // the text of the Code inside g1.
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map["EventAck"], "1");  // the first of equal names
  EXPECT_EQ(map["Data"], "a<b & A");
  // getMapOfNode makes one entry from the node itself, its tag and its whole text, whereas
  // getMapFromNode makes one entry for each child name.
  EXPECT_EQ(parser.getMapOfNode(ack), (std::map<std::string, std::string>{{"EventAck", "two2tail"}}));
  EXPECT_EQ(parser.getAttrsMapOfNode(ack),
            (std::map<std::string, std::string>{{"eventGuid", "g2"}, {"status", "bad"}}));
  EXPECT_TRUE(parser.getAttrsMapOfNode(nullptr).empty());
}

TEST_F(XMLParser1Test, SecondLoadFailsAndKeepsTheFirst) {
  // The new text is well formed, so the refusal comes from the document already loaded and not
  // from parsing.
  EXPECT_FALSE(parser.initWithXMLString("<other/>"));
  EXPECT_TRUE(logger.contains(
      "Error Description : XML is already initialized, tring to initilize again."));
  EXPECT_TRUE(parser.nodeExistsXQuery("/EventListAck"));
}

TEST_F(XMLParser1Test, BuildingNodes) {
  ZDNode root = nullptr;
  parser.getRootNode(root);
  ZDNode empty = parser.getNodeForXQuery("//Empty");
  EXPECT_TRUE(parser.addAttributeToNode(empty, "k", "first"));
  // Adding a name that exists reports success yet keeps the old value; setValueForXQuery is the
  // call that changes an attribute.
  EXPECT_TRUE(parser.addAttributeToNode(empty, "k", "second"));
  std::string value;
  parser.stringValueForXQuery("//Empty/@k", value);
  EXPECT_EQ(value, "first");

  ZDNode child = nullptr;
  EXPECT_TRUE(parser.addChildToNode("Added", "x & <y>", empty, child));
  EXPECT_TRUE(parser.stringValueForXQuery("//Empty/Added", value));
  // The value is stored as text, so "<y>" does not become an element and reads back unchanged.
  EXPECT_EQ(value, "x & <y>");
  // This form has no output node. With a null parent it fails, and the message names
  // createNodeWithNameAndValue because that is the name the log carries.
  EXPECT_FALSE(parser.addChildToNode("Added", "v", nullptr));
  EXPECT_TRUE(logger.contains("Error in createNodeWithNameAndValue, node is null!"));

  // Moving a node of the document takes it from its old parent.
  ZDNode code = parser.getNodeForXQuery("//EventAck[@eventGuid='g1']/Code");
  EXPECT_TRUE(parser.addChildToNode(code, empty));
  EXPECT_FALSE(parser.nodeExistsXQuery("//EventAck[@eventGuid='g1']/Code"));
  EXPECT_TRUE(parser.nodeExistsXQuery("//Empty/Code"));
  // A node cannot become a child of itself or of its own subtree.
  EXPECT_FALSE(parser.addChildToNode(root, empty));
  EXPECT_FALSE(parser.addChildToNode(nullptr, empty));
  EXPECT_TRUE(logger.contains("Error in addChildToNode, newNode or node is null!"));

  // An empty map counts as a failure here, even with a valid node.
  EXPECT_FALSE(parser.addMapToNode(empty, {}));
  EXPECT_TRUE(parser.addMapToNode(empty, {{"b", "2"}, {"a", "1"}}));
  int count = 0;
  std::vector<std::string> names;
  parser.stringValueListForXQuery("//Empty/*", names, &count);
  // In document order: Added, the moved Code "1", then a="1" and b="2". The map was written with b
  // first, but its entries are added in key order.
  EXPECT_EQ(names, (std::vector<std::string>{"x & <y>", "1", "1", "2"}));

  EXPECT_FALSE(parser.deleteNode(nullptr));
  EXPECT_TRUE(logger.contains("Error in deleteNode, node is null!"));
  EXPECT_TRUE(parser.deleteNode(parser.getNodeForXQuery("//Data")));
  EXPECT_FALSE(parser.nodeExistsXQuery("//Data"));
}

TEST_F(XMLParser1Test, CreatedNodesLiveOutsideTheDocumentUntilAdded) {
  ZDNode created = nullptr;
  ASSERT_TRUE(parser.createNodeWithNameAndValue("New", "v", created));
  std::string xml;
  EXPECT_TRUE(parser.getXMLStringOfNode(created, xml));
  EXPECT_EQ(xml, "<New>v</New>");
  // Queries walk the document only, so the new node can be read through its pointer but not found
  // until addChildToNode links it in.
  EXPECT_FALSE(parser.nodeExistsXQuery("//New"));
  ZDNode root = nullptr;
  parser.getRootNode(root);
  EXPECT_TRUE(parser.addChildToNode(created, root));
  EXPECT_TRUE(parser.nodeExistsXQuery("/EventListAck/New"));
  // Created but never added: freed with the parser (checked under ASan).
  ASSERT_TRUE(parser.createNodeWithNameAndValue("Loose", "", created));
  EXPECT_TRUE(parser.deleteNode(parser.getNodeForXQuery("//New")));
  // The node is gone, so the query gives null and deleteNode refuses it.
  EXPECT_TRUE(parser.deleteNode(parser.getNodeForXQuery("//New")) == false);
}

TEST_F(XMLParser1Test, SetValueReplacesContent) {
  // The text, the Code child and the tail are all replaced by one text, and "&" is escaped when
  // written out.
  EXPECT_TRUE(parser.setValueForXQuery("//EventAck[@eventGuid='g2']", "new & text"));
  std::string xml;
  parser.getXMLStringOfNode(parser.getNodeForXQuery("//EventAck[@eventGuid='g2']"), xml);
  EXPECT_EQ(xml, "<EventAck eventGuid=\"g2\" status=\"bad\">new &amp; text</EventAck>");
  // Both EventAck have a status; the first match is the one set, and the read below takes the
  // first match too. The quote in the value must survive the round trip.
  EXPECT_TRUE(parser.setValueForXQuery("//EventAck/@status", "s\"q"));
  std::string value;
  parser.stringValueForXQuery("//EventAck/@status", value);
  EXPECT_EQ(value, "s\"q");

  // The whole document is compared before and after, so a failed set must not leave a partial
  // change anywhere.
  std::string before, after;
  parser.getXMLString(before);
  EXPECT_FALSE(parser.setValueForXQuery("//Missing", "v"));
  // An empty query is refused as an invalid argument, with a different log text from a query that
  // matches nothing.
  EXPECT_FALSE(parser.setValueForXQuery("", "v"));
  parser.getXMLString(after);
  EXPECT_EQ(before, after);
  EXPECT_TRUE(logger.contains("setValueForXQuery...no node for XQuery"));
  EXPECT_TRUE(logger.contains("setValueForXQuery...invalid arguments"));
}

TEST(XMLParser1, UnloadedParserRefusesAndSaysWhy) {
  RecordingLogger logger;
  XMLParser1 parser(&logger);
  EXPECT_FALSE(parser.isInitialized());
  // True means that access is not possible; the call also logs the reason, which the next line
  // looks for.
  EXPECT_TRUE(parser.isInvalidAccess());
  EXPECT_TRUE(logger.contains("XML Not initialized"));
  std::string text;
  EXPECT_FALSE(parser.stringValueForXQuery("/a", text));
  EXPECT_FALSE(parser.getXMLString(text));
  EXPECT_TRUE(logger.contains("Error in getXMLString"));
  ZDNode root = nullptr;
  EXPECT_FALSE(parser.getRootNode(root));
  EXPECT_FALSE(parser.setValueForXQuery("/a", "v"));
  EXPECT_TRUE(logger.contains("setValueForXQuery...XMLParser not initialized"));
  // Creation needs no document.
  ZDNode created = nullptr;
  EXPECT_TRUE(parser.createNodeWithNameAndValue("a", "b", created));

  // The tags do not match, so parsing fails. The parser stays unloaded, which is why the next load
  // is not refused as a second one.
  EXPECT_FALSE(parser.initWithXMLString("<a><b></a>"));
  EXPECT_TRUE(logger.contains("Error in initWithXMLString, error description - "));
  EXPECT_FALSE(parser.isInitialized());
  EXPECT_TRUE(parser.initWithXMLString("<a/>"));  // a failed load may be tried again
}

TEST(XMLParser1, ExternalEntitiesAndDTDsAreNotLoaded) {
  Sandbox sandbox;
  std::string secret = sandbox.writeFile("/secret.txt", "SECRET");
  // Three ways to name an outside file: a general entity used in the content, a parameter entity
  // used inside the DOCTYPE, and an external DTD.
  const std::string docs[] = {
      "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret + "\">]><a>&x;</a>",
      "<!DOCTYPE a [<!ENTITY % p SYSTEM \"file://" + secret + "\"> %p;]><a>t</a>",
      "<!DOCTYPE a SYSTEM \"file://" + secret + "\"><a>t</a>",
  };
  for (const auto& doc : docs) {
    SCOPED_TRACE(doc);
    XMLParser1 parser;
    std::string xml;
    // Refusing the document or loading it without the file's content are both accepted. The file
    // name is in lower case and its content in upper case, so the name in a written DOCTYPE does
    // not count as a hit.
    if (parser.initWithXMLString(doc)) {
      parser.getXMLString(xml);
      EXPECT_EQ(xml.find("SECRET"), std::string::npos);
    }
  }
  // Entities declared inside the document are expanded.
  XMLParser1 parser;
  ASSERT_TRUE(parser.initWithXMLString("<!DOCTYPE a [<!ENTITY x \"inner\">]><a>&x;</a>"));
  std::string value;
  EXPECT_TRUE(parser.stringValueForXQuery("/a/text()", value));
  EXPECT_EQ(value, "inner");
}

TEST(XMLParser1, FilesInAndOut) {
  Sandbox sandbox;
  RecordingLogger logger;
  XMLParser1 missing(&logger);
  EXPECT_FALSE(missing.initWithXMLPath(sandbox.path("/none.xml")));
  EXPECT_TRUE(logger.contains("ERROR invalid xml file path. Could not read data from path "));
  EXPECT_TRUE(logger.contains("Error Description No such file or directory"));

  std::string bad = sandbox.writeFile("/bad.xml", "<a>");
  // The same parser is used again, since the failed load before it left it unloaded.
  EXPECT_FALSE(missing.initWithXMLPath(bad));
  EXPECT_TRUE(logger.contains("Error in initWithXMLPath " + bad));

  // A declared encoding other than UTF-8 is written out as UTF-8.
  std::string in = sandbox.writeFile("/in.xml", std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                                                           "<r>  <e a=\"1\">caf\xe9</e><f/></r>"));
  XMLParser1 parser(&logger);
  ASSERT_TRUE(parser.initWithXMLPath(in));
  std::string out = sandbox.path("/out.xml");
  EXPECT_TRUE(parser.writeXMLToFilePathInUTF8(out, false));
  // The byte E9 is "é" in ISO-8859-1 and becomes the two bytes C3 A9 in UTF-8. The two spaces
  // after <r> give way to the writer's own line breaks and indentation.
  EXPECT_EQ(sandbox.readFile("/out.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r>\n  <e a=\"1\">caf\xc3\xa9</e>\n"
            "  <f/>\n</r>\n");
  std::string text;
  EXPECT_TRUE(parser.getXMLString(text));
  EXPECT_EQ(text, sandbox.readFile("/out.xml"));

  // A link at the path is replaced by a file; a linked folder above it is refused.
  std::string target = sandbox.writeFile("/target.xml", "old");
  std::string link = sandbox.path("/link.xml");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TRUE(parser.writeXMLToFilePathInUTF8(link, false));
  struct stat st;
  // lstat looks at the link itself, where stat would follow it. A regular file here, with the
  // target still holding "old", shows that the link was replaced and not written through.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(sandbox.readFile("/target.xml"), "old");
  std::string linkedDir = sandbox.path("/linked");
  ASSERT_EQ(symlink(sandbox.makeDir("/real").c_str(), linkedDir.c_str()), 0);
  EXPECT_FALSE(parser.writeXMLToFilePathInUTF8(linkedDir + "/x.xml", false));
  // The second argument set to true lets the write pass through the linked folder that was refused
  // with false.
  EXPECT_TRUE(parser.writeXMLToFilePathInUTF8(linkedDir + "/x.xml", true));
  EXPECT_FALSE(parser.writeXMLToFilePathInUTF8("", true));
  XMLParser1 empty;
  // An unloaded parser has nothing to write and must not leave an empty file behind.
  EXPECT_FALSE(empty.writeXMLToFilePathInUTF8(sandbox.path("/e.xml"), true));
  EXPECT_FALSE(sandbox.exists("/e.xml"));
}

}  // namespace
