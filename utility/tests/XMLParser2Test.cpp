/*
 * Exercises XMLParser2, which has much the same calls as XMLParser1 but different rules that
 * callers can trip over. Here a second load replaces the document, a node added to a parent is
 * copied and not moved, attributes have values but no node, and an element's value is its first
 * direct text child. The fixture tests each start from a new parser loaded with kDoc and may
 * change it freely. The plain tests cover the two written forms, file output and DOCTYPE handling
 * with parsers of their own.
 */
#include "utility/XMLParser2.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testing/Sandbox.h"

using KIVAUtils::XMLParser2;
using KIVAUtils::ZDNode;
using lumora::testing::Sandbox;

namespace {

// The root has six element children, and the tests rely on that count and on the order of the
// items. The leading comment lies outside the root.
const char kDoc[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!-- comment -->\n"
    "<output>\n"
    "  <result>Success</result>\n"
    "  <retCode>0</retCode>\n"
    "  <mixed><b>x</b>after</mixed>\n"
    "  <item id=\"1\">one</item>\n"
    "  <item id=\"2\"><![CDATA[t<wo]]></item>\n"
    "  <empty/>\n"
    "</output>\n";

class XMLParser2Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(parser.initWithXMLString(kDoc)); }
  XMLParser2 parser;
};

struct QueryCase {
  const char* query;
  // Kept apart from hasValue because an attribute query such as //item/@id yields a value but no
  // node.
  bool exists;  // a node is the first item
  bool hasValue;
  const char* value;
};

TEST_F(XMLParser2Test, QueriesOnTheDocument) {
  // For /output/mixed the "x" inside <b> is skipped and the value is "after". An empty element
  // still has a value, the empty string, while a missing one has none.
  const QueryCase cases[] = {
      {"/output/result", true, true, "Success"},
      {"//item[@id='2']", true, true, "t<wo"},
      {"//item/@id", false, true, "1"},
      {"/output/mixed", true, true, "after"},  // the first text child only
      {"/output/empty", true, true, ""},
      {"/output/none", false, false, nullptr},
      {"count(//item)", false, false, nullptr},  // not a node set
      {"//item[", false, false, nullptr},        // not XPath
      {"", false, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(parser.nodeExistsXQuery(c.query), c.exists);
    EXPECT_EQ(parser.getNodeForXQuery(c.query) != nullptr, c.exists);
    // Failing queries must leave the output string alone, so it starts with a marker.
    std::string value = "untouched";
    EXPECT_EQ(parser.stringValueForXQuery(c.query, value), c.hasValue);
    EXPECT_EQ(value, c.hasValue ? c.value : "untouched");
  }
}

TEST_F(XMLParser2Test, ListsAndContexts) {
  std::vector<std::string> values = {"kept"};
  int count = -1;
  EXPECT_TRUE(parser.stringValueListForXQuery("//item/@id | //result", values, &count));
  // A union comes back in document order: result stands before the items, although the query names
  // the attributes first. The count is 3 because "kept" was there before the call.
  EXPECT_EQ(values, (std::vector<std::string>{"kept", "Success", "1", "2"}));
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(parser.stringValueListForXQuery("//none", values, &count));
  EXPECT_EQ(count, 0);
  count = 9;
  // The count pointer is required by the list calls; without it the query fails even though //item
  // has matches.
  EXPECT_FALSE(parser.stringValueListForXQuery("//item", values, nullptr));
  EXPECT_TRUE(parser.getNodeListForXQuery("//item", nullptr).empty());
  EXPECT_FALSE(parser.stringValueListForXQuery("//[", values, &count));

  auto attrs = parser.getNodeListForXQuery("//item/@id", &count);
  EXPECT_EQ(count, 2);
  // Each matching attribute takes a place in the list as a null entry, so the count is 2 but there
  // are no nodes to use. Callers must check entries for null.
  EXPECT_EQ(attrs, (std::vector<ZDNode>{nullptr, nullptr}));
  auto items = parser.getNodeListForXQuery("//item", &count);
  ASSERT_EQ(count, 2);
  std::string value;
  EXPECT_TRUE(parser.getNodeValueAtIndexFromNodeList(items, 0, value));
  EXPECT_EQ(value, "one");
  EXPECT_EQ(parser.getNodeAtIndexFromNodeList(items, 2), nullptr);
  value = "untouched";
  // The index is valid but the entry is null, so the read fails and leaves the value unchanged.
  EXPECT_FALSE(parser.getNodeValueAtIndexFromNodeList(attrs, 0, value));
  EXPECT_EQ(value, "untouched");

  // Relative paths start at the context; absolute ones at the root.
  ZDNode second = items[1];
  EXPECT_TRUE(parser.stringValueForXQuery("@id", value, second));
  EXPECT_EQ(value, "2");
  EXPECT_TRUE(parser.stringValueForXQuery("/output/retCode", value, second));
  EXPECT_EQ(value, "0");
  // The root has a result child, but the second item does not, and a relative path searches from
  // the item.
  EXPECT_FALSE(parser.nodeExistsXQuery("result", second));
}

TEST_F(XMLParser2Test, NodeReading) {
  ZDNode root = nullptr;
  ASSERT_TRUE(parser.getRootNode(root));
  std::string tag;
  EXPECT_TRUE(parser.getNodeTag(root, tag));
  EXPECT_EQ(tag, "output");
  int count = 0;
  auto children = parser.getChildrenNodeList(root, &count);
  // result, retCode, mixed, two items and empty; the line breaks between them do not become
  // children.
  EXPECT_EQ(count, 6);
  ZDNode mixed = parser.getNodeForXQuery("/output/mixed");
  children = parser.getChildrenNodeList(mixed, &count);
  ASSERT_EQ(count, 2);  // text children count too
  EXPECT_TRUE(parser.getNodeTag(children[1], tag));
  // A text child has no tag and gives an empty name, which is also its key in the map below.
  EXPECT_EQ(tag, "");
  count = 5;
  EXPECT_TRUE(parser.getChildrenNodeList(nullptr, &count).empty());
  // A null node leaves the count as it was, so the caller has to look at the returned list and not
  // at the count.
  EXPECT_EQ(count, 5);

  std::string xml;
  EXPECT_TRUE(parser.getXMLStringOfNode(parser.getNodeForXQuery("//item[@id='2']"), xml));
  EXPECT_EQ(xml, "<item id=\"2\"><![CDATA[t<wo]]></item>");
  EXPECT_TRUE(parser.getNodeXMLString(mixed, xml));
  EXPECT_EQ(xml, "<b>x</b>");
  EXPECT_TRUE(parser.getNodeFirstChildString(mixed, xml));
  EXPECT_EQ(xml, "<b>x</b>");
  // An element without children has no first child to write, so the call fails.
  EXPECT_FALSE(parser.getNodeXMLString(parser.getNodeForXQuery("//empty"), xml));

  auto map = parser.getMapFromNode(mixed);
  EXPECT_EQ(map, (std::map<std::string, std::string>{{"", "after"}, {"b", "x"}}));
  map = parser.getMapFromNode(root);
  // Of the two items the first one's text is kept.
  EXPECT_EQ(map["item"], "one");
  EXPECT_EQ(parser.getMapOfNode(mixed), (std::map<std::string, std::string>{{"mixed", "after"}}));
  // children still holds the nodes of mixed, so index 0 is <b>, which has no attributes.
  EXPECT_EQ(parser.getAttrsMapOfNode(children[0]).size(), 0u);
  EXPECT_TRUE(parser.getMapFromNode(nullptr).empty());
}

TEST_F(XMLParser2Test, SecondLoadReplacesAndFailedLoadLeavesNothing) {
  EXPECT_TRUE(parser.initWithXMLString("<a><b>1</b></a>"));
  EXPECT_FALSE(parser.nodeExistsXQuery("/output"));
  EXPECT_TRUE(parser.nodeExistsXQuery("/a/b"));
  // The input ends inside <z>. Neither the part already read nor the document loaded before may
  // remain.
  EXPECT_FALSE(parser.initWithXMLString("<x><y>half</y><z>"));
  ZDNode root = nullptr;
  EXPECT_FALSE(parser.getRootNode(root));
  EXPECT_FALSE(parser.nodeExistsXQuery("//y"));
  std::string xml;
  // Writing an empty document still succeeds and gives the bare declaration, so a true result does
  // not show that a document is loaded.
  EXPECT_TRUE(parser.getXMLString(xml));
  EXPECT_EQ(xml, "<?xml version=\"1.0\"?>");
}

TEST_F(XMLParser2Test, BuildingCopiesAndDuplicates) {
  ZDNode root = nullptr;
  parser.getRootNode(root);
  ZDNode created = nullptr;
  ASSERT_TRUE(parser.createNodeWithNameAndValue("new", "v", created));
  ZDNode scratchNode = created;
  // The node is copied into the document and the caller's pointer is changed to the copy. The old
  // pointer still leads to the original, so later changes to the document do not show there.
  EXPECT_TRUE(parser.addChildToNode(created, root));
  EXPECT_NE(created, scratchNode);
  EXPECT_TRUE(parser.setValueForXQuery("/output/new", "changed"));
  std::string xml;
  parser.getXMLStringOfNode(scratchNode, xml);
  EXPECT_EQ(xml, "<new>v</new>");
  parser.getXMLStringOfNode(created, xml);
  EXPECT_EQ(xml, "<new>changed</new>");

  // A node of the document is duplicated, not moved.
  ZDNode result = parser.getNodeForXQuery("/output/result");
  EXPECT_TRUE(parser.addChildToNode(result, parser.getNodeForXQuery("/output/empty")));
  int count = 0;
  parser.getNodeListForXQuery("//result", &count);
  EXPECT_EQ(count, 2);
  // A variable is needed here because the call writes the copy's pointer back into its first
  // argument.
  ZDNode none = nullptr;
  EXPECT_FALSE(parser.addChildToNode(none, root));

  ZDNode item = parser.getNodeForXQuery("//item");
  EXPECT_TRUE(parser.addAttributeToNode(item, "id", "again"));
  parser.getXMLStringOfNode(item, xml);
  // An existing name is not looked for: the new attribute is put after the old one, where
  // XMLParser1 keeps the first and adds nothing.
  EXPECT_EQ(xml, "<item id=\"1\" id=\"again\">one</item>");
  EXPECT_FALSE(parser.addAttributeToNode(nullptr, "a", "b"));

  EXPECT_TRUE(parser.addMapToNode(item, {}));
  EXPECT_FALSE(parser.addMapToNode(nullptr, {}));
  // Starts as a valid node so that the reset to null by the failing call can be seen.
  ZDNode child = root;
  EXPECT_FALSE(parser.addChildToNode("c", "v", nullptr, child));
  EXPECT_EQ(child, nullptr);

  EXPECT_TRUE(parser.setValueForXQuery("//mixed", "t"));
  parser.getXMLStringOfNode(parser.getNodeForXQuery("//mixed"), xml);
  // Only the text child changes, from "after" to "t"; the <b> element stays, unlike in XMLParser1,
  // which replaces all content.
  EXPECT_EQ(xml, "<mixed><b>x</b>t</mixed>");
  // This element has no text child to change yet, and the call must still succeed.
  EXPECT_TRUE(parser.setValueForXQuery("//empty", "e"));
  EXPECT_TRUE(parser.setValueForXQuery("//item/@id", "9"));
  EXPECT_FALSE(parser.setValueForXQuery("//nothing", "v"));
  EXPECT_FALSE(parser.setValueForXQuery("", "v"));

  EXPECT_FALSE(parser.deleteNode(nullptr));
  EXPECT_TRUE(parser.deleteNode(root));
  EXPECT_FALSE(parser.getRootNode(root));
}

TEST(XMLParser2, WriterForms) {
  Sandbox sandbox;
  XMLParser2 parser;
  ASSERT_TRUE(parser.initWithXMLString(
      "<action>\n  <actionType>createProcess</actionType>\n  <args a=\"q&quot;&amp;\">\n"
      "    <e/>\n    <t>x &lt; y</t>\n  </args>\n</action>"));
  ZDNode args = parser.getNodeForXQuery("//args");
  // The empty value leaves an empty text child, which is why this element is written as
  // <added></added> and the childless one as <e/>.
  parser.addChildToNode("added", "", args);

  std::string text;
  EXPECT_TRUE(parser.getXMLString(text));
  EXPECT_EQ(text,
            "<?xml version=\"1.0\"?><action><actionType>createProcess</actionType>"
            "<args a=\"q&quot;&amp;\"><e/><t>x &lt; y</t><added></added></args></action>");

  std::string path = sandbox.path("/out.xml");
  EXPECT_TRUE(parser.writeXMLToFilePathInUTF8(path, false));
  // The file form differs from getXMLString: one tab for each level, a space in "<e />", and
  // elements with only text kept on one line.
  EXPECT_EQ(sandbox.readFile("/out.xml"),
            "<?xml version=\"1.0\"?>\n"
            "<action>\n"
            "\t<actionType>createProcess</actionType>\n"
            "\t<args a=\"q&quot;&amp;\">\n"
            "\t\t<e />\n"
            "\t\t<t>x &lt; y</t>\n"
            "\t\t<added></added>\n"
            "\t</args>\n"
            "</action>\n");

  // Read back from the file: the declaration is not kept, nor the empty text.
  XMLParser2 again;
  ASSERT_TRUE(again.initWithXMLPath(path));
  std::string back;
  again.getXMLString(back);
  // After reading back, added has no text child left and takes the short form.
  EXPECT_EQ(back,
            "<?xml version=\"1.0\"?><action><actionType>createProcess</actionType>"
            "<args a=\"q&quot;&amp;\"><e/><t>x &lt; y</t><added/></args></action>");
  EXPECT_FALSE(again.initWithXMLPath(sandbox.path("/missing.xml")));

  // Links: the path's link is replaced by a file, a linked folder refused.
  std::string target = sandbox.writeFile("/target.xml", "old");
  std::string link = sandbox.path("/link.xml");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TRUE(parser.writeXMLToFilePathInUTF8(link, false));
  struct stat st;
  // lstat does not follow links, so this tells a replaced link from one that was written through.
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(sandbox.readFile("/target.xml"), "old");
  std::string linkedDir = sandbox.path("/linked");
  ASSERT_EQ(symlink(sandbox.makeDir("/real").c_str(), linkedDir.c_str()), 0);
  EXPECT_FALSE(parser.writeXMLToFilePathInUTF8(linkedDir + "/x.xml", false));
  EXPECT_FALSE(parser.writeXMLToFilePathInUTF8("", true));
}

TEST(XMLParser2, DoctypesAndEntitiesAreIgnored) {
  Sandbox sandbox;
  std::string secret = sandbox.writeFile("/secret.txt", "SECRET");
  XMLParser2 parser;
  // The result is not asserted: loading or refusing are both accepted, as long as the file's
  // content does not appear. getXMLString can be called either way, since it also works after a
  // failed load.
  bool loaded = parser.initWithXMLString("<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret +
                                         "\">]><a>&x;</a>");
  std::string text;
  parser.getXMLString(text);
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  (void)loaded;
}

}  // namespace
