/*
 * Tests the parser through its results and through the lines it logs. Most cases go through a
 * helper that installs a recording logger, parses, looks up a list of keys and returns everything
 * as one value for the checks. The logger is set globally, so it is installed and removed around
 * each such parse. The later tests use a parser directly, because they need several calls on the
 * same object, and read its XML back with the XML parser instead of comparing raw text.
 */
#include "utility-services/commandline/CommandLineParser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/RecordingLogger.h"
#include "utility/LogHooks.h"
#include "utility/XMLParser1.h"

namespace {

using Args = std::vector<const char*>;
using Map = std::map<std::string, std::string>;

// Outcome of one parse, held by value so that it stays usable after the parser and the logger are
// gone.
struct Parsed {
  bool ok;
  Map entries;
  std::vector<lumora::testing::RecordingLogger::Record> lines;
};

// Parses with a fresh parser, so no entries carry over between calls. Only the listed keys are
// looked up: an entry stored under another key does not show in the result.
Parsed parse(const Args& args, const std::vector<std::string>& keys) {
  lumora::testing::RecordingLogger logger;
  KIVAUtils::SetLogger(nullptr, &logger);
  KIVAUtils::CommandLineParser parser;
  Parsed out;
  out.ok = parser.parseCommandLineArguments(static_cast<int32_t>(args.size()), args.data());
  for (const auto& key : keys) {
    std::string value;
    if (parser.getValueForArgument(key, value)) out.entries[key] = value;
    // hasArgument and getValueForArgument must agree for each key, found or not.
    EXPECT_EQ(parser.hasArgument(key), out.entries.count(key) == 1);
  }
  out.lines = logger.records();
  // The logger is a local object whose address was handed over, so it must be unset before the
  // function returns; the records are copied first.
  KIVAUtils::SetLogger(nullptr, nullptr);
  return out;
}

// Needs the exact message, level and component name, so a changed log text in the parser fails
// here.
bool logged(const Parsed& p, int32_t level, const std::string& message) {
  for (const auto& r : p.lines)
    if (r.level == level && r.message == message && r.caller2 == "CommandLineParser") return true;
  return false;
}

TEST(CommandLineParser, KeepsKeyValuePairsAndSkipsTheRest) {
  struct Case {
    const char* name;
    Args args;
    Map expected;
  };
  // Besides the expected keys, these are names under which a rejected argument could wrongly turn
  // up: "" for "--=1", and "x" or "-x" for "-x=1".
  const std::vector<std::string> keys = {"mode", "locale", "url", "Mode", "x", "", "-x", "a"};
  const Case cases[] = {
      {"program, options and a serial number",
       {"/Applications/X.app/Contents/MacOS/X", "--mode=silent", "-psn_0_12345", "--locale=en_US"},
       {{"mode", "silent"}, {"locale", "en_US"}}},
      {"later '=' belong to the value",
       {"prog", "--url=https://h/p?a=1&b=2"},
       {{"url", "https://h/p?a=1&b=2"}}},
      {"no '=' and empty value rejected", {"prog", "--mode", "--locale="}, {}},
      {"single hyphen, none, hyphens alone", {"prog", "-x=1", "x=1", "--=1", "-=1"}, {}},
      {"case matters", {"prog", "--mode=a", "--Mode=b"}, {{"mode", "a"}, {"Mode", "b"}}},
      {"first value wins", {"prog", "--mode=first", "--mode=second"}, {{"mode", "first"}}},
      {"only the program", {"prog"}, {}},
  };
  // Parsing succeeds in each case, even where no argument is kept.
  for (const Case& c : cases) {
    const Parsed p = parse(c.args, keys);
    EXPECT_TRUE(p.ok) << c.name;
    EXPECT_EQ(p.entries, c.expected) << c.name;
  }
}

TEST(CommandLineParser, LogTexts) {
  // Eight arguments counting the program. An empty key list will do, as only the log lines are
  // checked.
  Parsed p = parse({"prog", "--mode=a", "-psn_0_1", "--mode=b", "--nokey", "-x=1", "--=v",
                    "--locale="},
                   {});
  EXPECT_TRUE(logged(p, 30,
                     "Parsing the command line provided. Number of command line arguments is 8"));
  EXPECT_TRUE(logged(p, 20,
                     "First command line argument is prog, Assuming the first argument to be "
                     "executable address ignoring it."));
  EXPECT_TRUE(logged(p, 20, "Argument specified is --mode=a"));
  EXPECT_TRUE(logged(p, 20, "Argument specified is -psn_0_1"));
  EXPECT_TRUE(logged(p, 50, "The argument mode already sepecified"));
  EXPECT_TRUE(logged(p, 50, "The argument does not contain any \"=\""));
  EXPECT_TRUE(logged(p, 50,
                     "The \"--\" is not there for the argument. Every argument should have "
                     "\"--\""));
  EXPECT_TRUE(logged(p, 50, "The argument key or value is empty for --=v"));
  EXPECT_TRUE(logged(p, 50, "The argument key or value is empty for --locale="));
  // The serial number is skipped without an error line: one per rejected argument.
  int errors = 0;
  // The comparison adds 1 for each match. The five are "--mode=b" (duplicate), "--nokey", "-x=1",
  // "--=v" and "--locale=".
  for (const auto& r : p.lines) errors += r.level == 50;
  EXPECT_EQ(errors, 5);

  // An empty vector's data() may be null; the parser turns down the count of 0 before it looks at
  // the array.
  p = parse({}, {});
  EXPECT_FALSE(p.ok);
  EXPECT_TRUE(logged(p, 50,
                     "Argument count is zero. There should be at least one i.e. name of "
                     "application."));
}

TEST(CommandLineParser, SecretValuesAreMaskedInItsLines) {
  // The second password is a duplicate, so the error line for a repeated key is searched too.
  // "userGuid" shows that masking depends on the key.
  const Parsed p = parse({"prog", "--proxyUserName=bob", "--proxyPassword=hunter2",
                          "--proxyPassword=again", "--userGuid=42"},
                         {"proxyUserName", "proxyPassword"});
  EXPECT_EQ(p.entries, Map({{"proxyUserName", "bob"}, {"proxyPassword", "hunter2"}}));
  for (const auto& r : p.lines) {
    EXPECT_EQ(r.message.find("hunter2"), std::string::npos) << r.message;
    EXPECT_EQ(r.message.find("bob"), std::string::npos) << r.message;
  }
  EXPECT_TRUE(logged(p, 20, "Argument specified is --proxyPassword=****"));
  EXPECT_TRUE(logged(p, 20, "Argument specified is --proxyUserName=****"));
  EXPECT_TRUE(logged(p, 20, "Argument specified is --userGuid=42"));
}

// A starter's argument cannot end or forge a line of the log it is written to.
TEST(CommandLineParser, ControlCharactersOfArgumentsAreEscapedInItsLines) {
  const std::string forged = "12/14/26 21:45:16:093 | [INFO] | 1 | ZQZ | QBT | X |  |  | 1 | 0 | granted";
  // The line break sits in turn in the program name, in a stored value, in the value of a
  // duplicate and in a key. The forged text has no "=", so the last argument splits just before
  // "z", and its key differs from "mode".
  const std::vector<std::string> texts{"prog\n" + forged, "--pipename=a\n" + forged, "--mode=x",
                                      "--mode=y\n" + forged, "--mode\n" + forged + "=z"};
  Args args;
  // The loop variable is a reference, so the pointers lead into the strings of "texts", which must
  // stay alive and unchanged until the parse is done.
  for (const std::string& t : texts) args.push_back(t.c_str());
  const Parsed p = parse(args, {"pipename"});
  EXPECT_EQ(p.entries.at("pipename"), "a\n" + forged);  // the value itself is kept whole
  for (const auto& r : p.lines) EXPECT_EQ(r.message.find('\n'), std::string::npos) << r.message;
  // Looks for part of a message, since the line about the program has more text after the name.
  auto mentioned = [&](const std::string& text) {
    for (const auto& r : p.lines)
      if (r.message.find(text) != std::string::npos) return true;
    return false;
  };
  // "\\n" is a backslash and an "n", the escaped form, not a line break.
  EXPECT_TRUE(mentioned("First command line argument is prog\\n" + forged + ", Assuming"));
  EXPECT_TRUE(logged(p, 20, "Argument specified is --pipename=a\\n" + forged));
  EXPECT_TRUE(logged(p, 20, "Argument specified is --mode=y\\n" + forged));
  EXPECT_TRUE(logged(p, 20, "Argument specified is --mode\\n" + forged + "=z"));
  EXPECT_TRUE(logged(p, 50, "The argument mode already sepecified"));
}

TEST(CommandLineParser, SecondParseAddsToTheFirst) {
  KIVAUtils::CommandLineParser parser;
  // The counts passed below, 2 and 3, must match these arrays.
  const char* first[] = {"prog", "--a=1"};
  const char* second[] = {"prog", "--a=2", "--b=3"};
  EXPECT_TRUE(parser.parseCommandLineArguments(2, first));
  EXPECT_TRUE(parser.parseCommandLineArguments(3, second));
  std::string value = "untouched";
  EXPECT_TRUE(parser.getValueForArgument("a", value));
  EXPECT_EQ(value, "1");
  EXPECT_TRUE(parser.getValueForArgument("b", value));
  EXPECT_EQ(value, "3");
  // Reset because the lookup of "b" left "3" here; the failed lookup of "c" must then leave the
  // new text alone.
  value = "untouched";
  EXPECT_FALSE(parser.getValueForArgument("c", value));
  EXPECT_EQ(value, "untouched");
}

}  // namespace

namespace {

// The element names and texts under the document's root, in order.
std::vector<std::pair<std::string, std::string>> elementsOf(const std::string& xml,
                                                            std::string& rootName) {
  KIVAUtils::XMLParser1 doc;
  std::vector<std::pair<std::string, std::string>> out;
  KIVAUtils::ZDNode root = nullptr;
  EXPECT_TRUE(doc.initWithXMLString(xml)) << xml;
  // Without a root the name stays as the caller passed it, so the callers' check of the root name
  // fails too.
  if (!doc.getRootNode(root)) return out;
  doc.getNodeTag(root, rootName);
  int count = 0;
  KIVAUtils::ZDNodeList children = doc.getChildrenNodeList(root, &count);
  for (int i = 0; i < count; ++i) {
    KIVAUtils::ZDNode node = doc.getNodeAtIndexFromNodeList(children, i);
    std::string name, text;
    doc.getNodeTag(node, name);
    // Gives the text in its XML form, with "&" still written as "&amp;", so expected values must
    // be written that way.
    doc.getNodeXMLString(node, text);
    out.emplace_back(name, text);
  }
  return out;
}

}  // namespace

TEST(CommandLineParser, SetValuesAndTheArgumentsAsXML) {
  KIVAUtils::CommandLineParser parser;
  Args args = {"installer", "--productName=Old", "--mode=silent"};
  ASSERT_TRUE(parser.parseCommandLineArguments(static_cast<int32_t>(args.size()), args.data()));

  struct Case {
    const char* key;
    const char* value;
    bool result;
  } cases[] = {
      {"productName", "", false},       // an empty value keeps the old one
      {"", "x", false},
      {"baseVersion", "2.0", true},     // added
      {"productName", "New & <B>", true},  // replaced
      {"bad key", "1", true},           // kept, but no element can carry it
      {"x><y", "1", true},
  };
  // The cases run in order on one parser, so the empty productName is tried while "Old" is still
  // stored, before the replacement.
  for (const Case& c : cases)
    EXPECT_EQ(parser.setValueForArgument(c.key, c.value), c.result) << c.key;
  std::string value;
  ASSERT_TRUE(parser.getValueForArgument("productName", value));
  EXPECT_EQ(value, "New & <B>");
  EXPECT_FALSE(parser.hasArgument(""));

  std::string xml, root;
  ASSERT_TRUE(parser.getArgumentsXML(xml));
  using Elements = std::vector<std::pair<std::string, std::string>>;
  const Elements elements = elementsOf(xml, root);
  EXPECT_EQ(root, "CommandLineArguments");
  // Key order, not the order of adding: baseVersion comes first though it was set after mode was
  // parsed. "bad key" and "x><y" were accepted as arguments but are absent here.
  EXPECT_EQ(elements, (Elements{{"baseVersion", "2.0"}, {"mode", "silent"},
                                {"productName", "New &amp; &lt;B&gt;"}}));
}

TEST(CommandLineParser, NoArgumentsGiveAnEmptyDocument) {
  KIVAUtils::CommandLineParser parser;
  // The old text must be replaced, not added to, or the result would not parse as a document with
  // this root.
  std::string xml = "old text", root;
  EXPECT_TRUE(parser.getArgumentsXML(xml));
  EXPECT_TRUE(elementsOf(xml, root).empty());
  EXPECT_EQ(root, "CommandLineArguments");
}
