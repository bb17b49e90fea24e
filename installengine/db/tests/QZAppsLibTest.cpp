/*
 * Tests the decision whether an uninstall may go ahead, and the catalogue, query and platform
 * helpers behind it. A Machine describes what is installed, Box turns it into files and databases
 * inside a sandbox, and LogHook records the messages while CanUninstallBrakk runs. Most decision
 * tests compare the messages as well as the result, because many different paths end in the same
 * true or false. Box must be built before LogHook so that the messages of its own setup are not
 * recorded. The remaining tests call the helpers directly with small catalogues or values.
 */
#include "installengine/db/QZAppsLib.h"

#include <gtest/gtest.h>
#include <libxml/xpath.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "installengine/db/PKRDBInterface.h"
#include "installengine/db/PdbInterface.h"
#include "platform/plist/Plist.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/SqliteShell.h"
#include "utility/LogHooks.h"
#include "utility/XMLParser1.h"

namespace lt = lumora::testing;
using namespace QZAppsLib;

namespace {

constexpr const char* kCatalogue = "/Users/Shared/Zarvo/KIVA/fqc";
constexpr const char* kInstallDb = "/Library/Application Support/Zarvo/vops/vxpkr.db";
constexpr const char* kLegacyDb = "/Library/Application Support/Zarvo/vops/pdb.db";
constexpr const char* kRuntimeFolder =
    "/Library/Application Support/Zarvo/Zarvo Desktop Common/VXBox";

// What the check logs through the utility library's hooks.
struct Line {
  // The tests read 20 as progress and 50 as error.
  int level;
  std::string component, sub, text;
};

// The hook is a plain function without a context argument, so the lines go to one list shared by
// the whole process. LogHook empties it on construction.
std::vector<Line>& recorded() {
  static std::vector<Line> lines;
  return lines;
}

// Null names are stored as empty strings. A message longer than 4095 characters would be cut to
// fit the buffer, and an expected text of that length would then no longer match.
void record(int32_t level, const char*, const char* component, const char*, const char* sub,
            const char* format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  recorded().push_back({level, component ? component : "", sub ? sub : "", buffer});
}

class LogHook {
 public:
  // Old lines are cleared before the hook goes in, so whatever was logged earlier is dropped.
  LogHook() {
    recorded().clear();
    KIVAUtils::SetLogger(&record, nullptr);
  }
  // This removes the hook for the whole process, so two LogHook objects must not overlap: the end
  // of one would silence the other.
  ~LogHook() { KIVAUtils::SetLogger(nullptr, nullptr); }
  // The check's messages at one level, in order.
  static std::vector<std::string> texts(int level) {
    std::vector<std::string> out;
    for (const Line& l : recorded())
      if (l.component == "QZAppsLib" && l.level == level) out.push_back(l.text);
    return out;
  }
  // Every error is prefixed with its sub name, as in "getProductCodes: failed to ...", so a test
  // also checks which step reported it.
  static std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const Line& l : recorded())
      if (l.component == "QZAppsLib" && l.level == 50) out.push_back(l.sub + ": " + l.text);
    return out;
  }
};

// ---- Catalogue fixtures ----

std::string entry(const std::string& attributes) { return "<languageSet " + attributes + "/>"; }
// For this package type the product is named by the package code and not by productCode:
// {PHSP-24.0-mul} stands for product PHSP in version 24.0.
std::string vxEntry(const std::string& packageCode) {
  return entry("productCode=\"zarvoCode_NonKorb\" packageType=\"vxPackage\" packageCode=\"" +
               packageCode + "\"");
}
// Without a package type the product code itself is the id looked up in the legacy payload
// database, braces included.
std::string payloadEntry(const std::string& code) { return entry("productCode=\"" + code + "\""); }
// A native application is recognised by bundle id and version, which the check compares with
// installed application bundles.
std::string nativeEntry(const std::string& bundleId, const std::string& version) {
  return entry("productCode=\"zarvoCode_NonKorb\" packageType=\"app\" bundleID=\"" + bundleId +
               "\" bundleVersion=\"" + version + "\"");
}
// Key and value go into the XML unchanged, so a value with quotes or markup has to pass through
// escaped() first.
std::string customEntry(const std::string& key, const std::string& value) {
  return "<custom-entry key=\"" + key + "\"><value>" + value + "</value></custom-entry>";
}
// The entries sit below a platform element, whose id becomes the platform of the products read
// from them.
std::string product(const std::string& id, const std::string& entries,
                    const std::string& custom = "", const std::string& platformId = "osx10-64") {
  return "<product id=\"" + id + "\"><custom-data>" + custom + "</custom-data><platforms>" +
         "<platform id=\"" + platformId + "\">" + entries + "</platform></platforms></product>";
}
// Exclusions are custom entries of the channel, one for each product id, all under the same key.
std::string channel(const std::string& products, const std::vector<std::string>& exclusions = {},
                    const std::string& name = "ccm") {
  std::string custom;
  for (const std::string& e : exclusions) custom += customEntry("UninstallExclusion", e);
  return "<channel name=\"" + name + "\"><custom-data>" + custom + "</custom-data><products>" +
         products + "</products></channel>";
}
std::string catalogue(const std::string& channels) { return "<channels>" + channels + "</channels>"; }

// XML text of a value in an attribute or element.
std::string escaped(const std::string& value) {
  // Characters are handled one at a time and the result is not scanned again, so the ampersand of
  // an added entity is not escaped a second time.
  std::string out;
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// ---- Machine fixtures ----

struct Row {
  // Code, version and family together are the key that ties a product row to its meta rows.
  std::string code;
  std::string version = "24.0";
  std::string family = "64Bit";
  int status = 1;
  // Flags such as autoInstall or isUWPProduct go here as text; Box adds the InstallDir entry
  // itself.
  std::vector<std::pair<std::string, std::string>> meta = {};
};

// Doubles single quotes for SQL, so it's becomes 'it''s'.
std::string quoted(const std::string& value) {
  std::string out = "'";
  for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

struct Machine {
  std::string catalogue = {};  // empty: no file
  // By default there is an install database without rows and no legacy database. Hence {} is a
  // machine with nothing recorded, while {"", false} has no database file at all.
  bool installDb = true;
  std::vector<Row> rows = {};
  bool legacyDb = false;
  std::vector<std::pair<std::string, int>> payloads = {};
  std::vector<std::string> apps = {};  // "/Applications/X.app|com.x|1.0"
};

// ASSERT needs a void function and leaves just this one, so setup in the caller goes on after a
// failed statement.
void sql(const std::string& file, const std::string& statements) {
  lt::ShellResult r = lt::sqliteShell(file, statements);
  ASSERT_EQ(r.status, 0) << statements << "\n" << r.output;
}

// A sandbox that is the machine; the VXPKR.dylib stand-in in its runtime
// folder answers from its install database.
class Box {
 public:
  explicit Box(const Machine& m) {
    // The variable belongs to the whole process and the destructor removes it, so two boxes must
    // not be alive at the same time.
    setenv("LUMORA_ROOT", sandbox_.root().c_str(), 1);
    sandbox_.makeDir(kRuntimeFolder);
    sandbox_.installProgram(std::string(kRuntimeFolder) + "/VXPKR.dylib", VXPKR_STANDIN);
    if (!m.catalogue.empty()) sandbox_.writeFile(kCatalogue, m.catalogue);
    if (m.installDb) {
      // Opening a session and ending an empty transaction leaves a database file with its tables,
      // which the INSERT statements below rely on. The session is closed before the shell writes
      // to the file.
      const char* id = nullptr;
      EXPECT_EQ(pkrDbCreateSession(&id, kDBOpenModeReadWrite), 0);
      EXPECT_EQ(pkrDbBeginTransaction(id, "keep"), 0);
      EXPECT_EQ(pkrDbEndTransaction(id, "keep"), 0);
      EXPECT_EQ(pkrDbCloseSession(id), 0);
      std::string statements;
      for (const Row& r : m.rows) {
        const std::string key = quoted(r.code) + ", " + quoted(r.version) + ", " + quoted(r.family);
        statements += "INSERT INTO product_installation_info VALUES (" + key + ", " +
                      std::to_string(r.status) + ");";
        // The machine is const, so the meta list is copied before InstallDir is added. That entry
        // points to a folder that really exists in the sandbox, /Applications/PHSP for the code
        // PHSP.
        auto meta = r.meta;
        meta.push_back({"InstallDir", sandbox_.makeDir("/Applications/" + r.code)});
        for (const auto& [k, v] : meta)
          statements += "INSERT INTO product_installation_meta_info VALUES (" + key + ", " +
                        quoted(k) + ", " + quoted(v) + ");";
      }
      // Without rows there is nothing to run, and the database stays as the empty transaction left
      // it.
      if (!statements.empty()) sql(sandbox_.path(kInstallDb), statements);
    }
    if (m.legacyDb) {
      PdbSession* session = nullptr;
      // The 6 is SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 2 | 4. This open creates the payloads
      // table that the inserts below fill.
      EXPECT_EQ(pdbOpenSession(&session, 6), 0);
      EXPECT_EQ(pdbCloseSession(session), 0);
      for (const auto& [id, state] : m.payloads)
        sql(sandbox_.path(kLegacyDb), "INSERT INTO payloads (PayloadID, installState) VALUES (" +
                                          quoted(id) + ", " + std::to_string(state) + ");");
    }
    for (const std::string& app : m.apps) {
      // Splits path, bundle id and version at the two bars. For "/Applications/X.app|com.x|1.0" a
      // is 19 and b is 25, so the id starts at 20 and has 25 - 19 - 1 = 5 characters. An entry
      // without both bars would be cut wrongly.
      const size_t a = app.find('|');
      const size_t b = app.find('|', a + 1);
      sandbox_.writeFile(app.substr(0, a) + "/Contents/Info.plist",
                         "<plist><dict><key>CFBundleIdentifier</key><string>" +
                             app.substr(a + 1, b - a - 1) +
                             "</string><key>CFBundleVersion</key><string>" + app.substr(b + 1) +
                             "</string></dict></plist>");
    }
  }
  ~Box() { unsetenv("LUMORA_ROOT"); }
  lt::Sandbox& sandbox() { return sandbox_; }

 private:
  lt::Sandbox sandbox_;
};

// The expected messages repeat the logged texts character for character, including uneven spaces
// and trailing blanks, because the tests compare whole strings.
const std::string kInside = "Inside CanUninstallBrakk";
const std::string kNoFQC = "Inside CanUninstallBrakk |No FQC products installed.";
const std::string kCanProceed = "Inside CanUninstallBrakk | Uninstallation can proceed.";
// The number counts the rows of the install database, whether or not their status means installed:
// a single product with status 0 still gives 1.
std::string count(int n) {
  return "Inside CanUninstallBrakk | No. of Product(s) found:: " + std::to_string(n);
}
// The check logs this when a catalogue product blocks. Status 10 with an empty last value is an
// ordinary product; status 0 with "true" is a UWP product that the library reports as installed.
std::string returning(const std::string& code, const std::string& version,
                      const std::string& platform, int status, const std::string& uwp) {
  return "Inside isProductInstalled | Returning Status as installed for product with Qrp Code: " +
         code + " | Prod Version: " + version + " | Platform: " + platform + ". Error occurred " +
         std::to_string(status) + " or Value of isUWPProductStr: " + uwp + " ";
}
std::string topLevel(const std::string& kind, const std::string& code,
                     const std::string& platform = "osx10-64", const std::string& version = "24.0") {
  return "Inside CanUninstallBrakk | " + kind + " product is installed on machine. Qrp Code " +
         code + " | Prod Version " + version + " | Platform " + platform;
}
// The closing message when the top-level pass blocks. As it has level 20, it appears in the
// progress list and not among the errors.
std::string cannotProceed(int status, const std::string& uwp) {
  return "Inside CanUninstallBrakk | Cannot proceed with uninstallation. Error occurred " +
         std::to_string(status) + " or Value of isUWPProductStr: " + uwp + " ";
}

TEST(UninstallCheck, EveryRoadThroughTheCheck) {
  const std::string phsp = product("PHSP", vxEntry("{PHSP-24.0-mul}"));
  struct Case {
    const char* name;
    Machine machine;
    bool result;
    // The progress shows how far the check came, so a right answer reached on the wrong path still
    // fails the test.
    std::vector<std::string> progress;  // the level-20 messages, in order
  };
  // Catalogue products are examined first. A list that stops before kNoFQC was blocked there: with
  // PHSP and ILST installed, PHSP ends the check and no count is logged. After kNoFQC comes the
  // top-level pass over the install database, which logs the count and then lets a product pass
  // when its isNonQZProduct, autoInstall or isSelfReference flag reads "true". Without an install
  // database there is no count line. Several cases set such a flag so that the top-level pass
  // cannot hide what the catalogue pass decided.
  const Case cases[] = {
      {"nothing recorded anywhere", {}, true, {kInside, kNoFQC, count(0), kCanProceed}},
      {"no install database at all", {"", false}, true, {kInside, kNoFQC, kCanProceed}},
      {"a stand-alone product installed blocks before the top-level pass",
       {catalogue(channel(phsp)), true, {{"PHSP"}, {"ILST"}}},
       false,
       {kInside, returning("PHSP", "24.0", "osx10-64", 10, "")}},
      {"a stand-alone product recorded with status 2 blocks too",
       {catalogue(channel(phsp)), true, {{"PHSP", "24.0", "64Bit", 2}}},
       false,
       {kInside, returning("PHSP", "24.0", "osx10-64", 10, "")}},
      {"a stand-alone product recorded with status 0 does not",
       {catalogue(channel(phsp)), true, {{"PHSP", "24.0", "64Bit", 0, {{"autoInstall", "true"}}}}},
       true,
       {kInside, kNoFQC, count(1), topLevel("AutoInstall", "PHSP"), kCanProceed}},
      {"an excluded product is not examined",
       {catalogue(channel(phsp, {"PHSP"})), true,
        {{"PHSP", "24.0", "64Bit", 1, {{"autoInstall", "true"}}}}},
       true,
       {kInside, kNoFQC, count(1), topLevel("AutoInstall", "PHSP"), kCanProceed}},
      {"three exclusions exclude all three",
       {catalogue(channel(product("A", vxEntry("{A-24.0-mul}")) +
                              product("B", vxEntry("{B-24.0-mul}")) +
                              product("C", vxEntry("{C-24.0-mul}")),
                          {"C", "A", "B"})),
        true,
        {{"A", "24.0", "64Bit", 1, {{"isNonQZProduct", "true"}}},
         {"B", "24.0", "64Bit", 1, {{"isNonQZProduct", "true"}}},
         {"C", "24.0", "64Bit", 1, {{"isNonQZProduct", "true"}}}}},
       true,
       {kInside, kNoFQC, count(3), kCanProceed}},
      // The excluded product would be examined first; the other still is.
      {"an exclusion value holding both quotes excludes exactly that product",
       {catalogue(channel(product(escaped("A\"B'C"), vxEntry("{AAA-24.0-mul}")) + phsp,
                          {escaped("A\"B'C")})),
        true,
        {{"AAA", "24.0", "64Bit", 1, {{"isNonQZProduct", "true"}}},
         {"PHSP", "24.0", "64Bit", 1, {{"isNonQZProduct", "true"}}}}},
       false,
       {kInside, returning("PHSP", "24.0", "osx10-64", 10, "")}},
      {"a crafted exclusion value cannot narrow what is examined",
       {catalogue(channel(phsp, {escaped("x\") and (\"1\"=\"2"), escaped("y') and ('1'='2")})),
        true, {{"PHSP"}}},
       false,
       {kInside, returning("PHSP", "24.0", "osx10-64", 10, "")}},
      {"automatic and conditional products are left to the top-level pass",
       {catalogue(channel(
            product("A", vxEntry("{A-24.0-mul}"), customEntry("autoInstall", "true")) +
            product("B", vxEntry("{B-24.0-mul}"),
                    "<custom-entry key=\"installCondition\"><value>x</value></custom-entry>"))),
        true,
        {{"A", "24.0", "64Bit", 1, {{"isNonQZProduct", "true"}}},
         {"B", "24.0", "64Bit", 1, {{"isNonQZProduct", "true"}}}}},
       true,
       {kInside, kNoFQC, count(2), kCanProceed}},
      {"autoInstall false still counts as stand-alone",
       {catalogue(channel(product("PHSP", vxEntry("{PHSP-24.0-mul}"),
                                  customEntry("autoInstall", "false")))),
        true, {{"PHSP"}}},
       false,
       {kInside, returning("PHSP", "24.0", "osx10-64", 10, "")}},
      {"a qti channel is part of the check",
       {catalogue(channel(phsp, {}, "qti")), true, {{"PHSP"}}},
       false,
       {kInside, returning("PHSP", "24.0", "osx10-64", 10, "")}},
      {"a legacy payload in state 3 does not block",
       {catalogue(channel(product("P", payloadEntry("{PAYLOAD-3}")))), true, {}, true,
        {{"{PAYLOAD-3}", 3}}},
       true,
       {kInside, kNoFQC, count(0), kCanProceed}},
      {"a legacy payload in state 1 blocks",
       {catalogue(channel(product("P", payloadEntry("{PAYLOAD-1}")))), true, {}, true,
        {{"{PAYLOAD-1}", 1}}},
       false,
       {kInside}},
      {"a legacy payload in state 2 blocks",
       {catalogue(channel(product("P", payloadEntry("it's")))), true, {}, true, {{"it's", 2}}},
       false,
       {kInside}},
      {"an unrecorded legacy payload does not block",
       {catalogue(channel(product("P", payloadEntry("other")))), true, {}, true, {{"it's", 2}}},
       true,
       {kInside, kNoFQC, count(0), kCanProceed}},
      {"a native application installed blocks",
       {catalogue(channel(product("N", nativeEntry("com.zarvo.x", "3.1")))), true, {}, false, {},
        {"/Applications/X.app|com.zarvo.x|3.1.4"}},
       false,
       {kInside, "Inside isProductInstalled | NONKORB product is installed on machine. bundleID "
                 "com.zarvo.x | bundle Version 3.1"}},
      {"a native application only in the trash does not",
       {catalogue(channel(product("N", nativeEntry("com.zarvo.x", "3.1")))), true, {}, false, {},
        {"/Users/carol/.Trash/X.app|com.zarvo.x|3.1"}},
       true,
       {kInside, kNoFQC, count(0), kCanProceed}},
      {"a UWP product the library reports missing is not installed",
       {catalogue(channel(phsp)), true,
        {{"PHSP", "24.0", "64Bit", 2, {{"isUWPProduct", "true"}}}}},
       true,
       {kInside, kNoFQC, count(1), kCanProceed}},
      {"a UWP catalogue product the library reports installed blocks",
       {catalogue(channel(phsp)), true, {{"PHSP", "24.0", "64Bit", 1, {{"isUWPProduct", "true"}}}}},
       false,
       {kInside,
        "Inside isProductInstalled | UWP product is installed on machine. Qrp Code PHSP | Prod "
        "Version 24.0 | Platform osx10-64",
        returning("PHSP", "24.0", "osx10-64", 0, "true")}},
      {"a top-level UWP product installed blocks",
       {"", true, {{"ILST", "27.0", "64Bit", 1, {{"isUWPProduct", "true"}}}}},
       false,
       {kInside, kNoFQC, count(1), topLevel("UWP", "ILST", "osx10-64", "27.0"),
        cannotProceed(10, "true")}},
      {"a top-level UWP product installed and automatic is exempt",
       {"", true,
        {{"ILST", "27.0", "64Bit", 1, {{"isUWPProduct", "true"}, {"autoInstall", "true"}}}}},
       true,
       {kInside, kNoFQC, count(1), topLevel("UWP", "ILST", "osx10-64", "27.0"),
        topLevel("AutoInstall", "ILST", "osx10-64", "27.0"), kCanProceed}},
      {"a top-level UWP product installed and self-referencing is exempt",
       {"", true,
        {{"ILST", "27.0", "64Bit", 1, {{"isUWPProduct", "true"}, {"isSelfReference", "true"}}}}},
       true,
       {kInside, kNoFQC, count(1), topLevel("UWP", "ILST", "osx10-64", "27.0"),
        topLevel("SelfReference", "ILST", "osx10-64", "27.0"), kCanProceed}},
      {"a top-level product without flags blocks",
       {"", true, {{"A", "1.0", "64Bit", 1, {{"isNonQZProduct", "true"}}}, {"B", "2.0", "Arm64Bit"}}},
       false,
       {kInside, kNoFQC, count(2), cannotProceed(10, "")}},
      {"flags must read exactly true",
       {"", true, {{"A", "1.0", "64Bit", 1, {{"isNonQZProduct", "TRUE"}}}}},
       false,
       {kInside, kNoFQC, count(1), cannotProceed(10, "")}},
      {"the stored platform names the product in messages",
       {"", true, {{"A", "1.0", "Arm64Bit", 1, {{"Platform", "macuniversal"},
                                                 {"isSelfReference", "true"}}}}},
       true,
       {kInside, kNoFQC, count(1), topLevel("SelfReference", "A", "macuniversal", "1.0"),
        kCanProceed}},
  };
  for (const Case& c : cases) {
    // Box and hook are made anew in every round and destroyed in reverse order, so neither files
    // nor messages carry over to the next case.
    Box box(c.machine);
    LogHook log;
    EXPECT_EQ(CanUninstallBrakk(nullptr), c.result) << c.name;
    EXPECT_EQ(LogHook::texts(20), c.progress) << c.name;
  }
}

TEST(UninstallCheck, MissingSourcesAreLoggedAsErrors) {
  Box box({"", false});
  LogHook log;
  // Missing files are logged as errors but do not block: nothing is recorded, so nothing is
  // installed.
  EXPECT_TRUE(CanUninstallBrakk(nullptr));
  // The list is compared as a whole, so both the order and any additional error matter: first the
  // two databases, then the missing catalogue, then the attempt to parse its empty text.
  EXPECT_EQ(LogHook::errors(),
            (std::vector<std::string>{
                "ProductInstallationInfo: Product_PDB_NOT_FOUND",
                "ProductInstallationInfo: pkrDbCreateSession returned error = 22",
                "getCachedFQCXml: cached fqcXml doest not exists",
                "getProductCodes: failed to initialize xmlparser using the fqc xml"}));
}

TEST(UninstallCheck, TheCheckLogsThroughTheGivenLogger) {
  Box box({});
  // The hook stays active beside the given logger, so the test can tell which of the two received
  // a message.
  LogHook hook;
  lt::RecordingLogger logger;
  EXPECT_TRUE(CanUninstallBrakk(&logger));
  std::vector<std::string> lines;
  for (const auto& r : logger.records())
    if (r.operation == "log" && r.caller2 == "QZAppsLib" && r.level == 20)
      lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{kInside, kNoFQC, count(0), kCanProceed}));
  // The session's own messages still go to the hooks.
  EXPECT_TRUE(LogHook::texts(20).empty());
  // The missing legacy database, the missing catalogue and the failed parse remain. The install
  // database exists here, so its message from the test above is absent: 4 - 1 = 3.
  EXPECT_EQ(LogHook::errors().size(), 3u);
}

// A database that exists but cannot be read refuses the uninstall: only a
// missing file means that nothing is recorded there.
TEST(UninstallCheck, UnreadableDatabasesRefuseTheUninstall) {
  // The catalogue has to name a payload, or the check would have no reason to look up anything in
  // the legacy database.
  const std::string legacy = catalogue(channel(product("P", payloadEntry("{PAYLOAD}"))));
  struct Case {
    const char* name;
    Machine machine;
    const char* damage;  // the file to damage or lock
    bool lock;
    std::string error;   // the error that names the cause
  };
  // The status tells the two conditions apart: a lock gives 14 for both databases, while damage
  // gives 23 for the install database and 4 for the legacy one.
  const Case cases[] = {
      {"a busy install database", {}, kInstallDb, true,
       "ProductInstallationInfo: pkrDbCreateSession returned error = 14"},
      {"a damaged install database", {}, kInstallDb, false,
       "ProductInstallationInfo: pkrDbCreateSession returned error = 23"},
      {"a busy legacy database", {legacy, true, {}, true}, kLegacyDb, true,
       "isProductInstalled: pdbGetInstallState returned error = 14"},
      {"a damaged legacy database", {legacy, true, {}, true}, kLegacyDb, false,
       "isProductInstalled: pdbGetInstallState returned error = 4"},
  };
  for (const Case& c : cases) {
    Box box(c.machine);
    const std::string file = box.sandbox().path(c.damage);
    // The lock is declared after the box and so is destroyed before it, while the sandbox holding
    // the locked file still exists.
    std::unique_ptr<lt::ShellExclusiveLock> lock;
    if (c.lock) {
      lock = std::make_unique<lt::ShellExclusiveLock>(file, box.sandbox().path("/tmp"));
      ASSERT_TRUE(lock->waitLocked(20000)) << c.name;
    } else {
      // The text replaces the whole database. It lacks the header that SQLite expects, which gives
      // "file is not a database".
      box.sandbox().writeFile(c.damage, std::string(4096, 'x'));
    }
    LogHook log;
    EXPECT_FALSE(CanUninstallBrakk(nullptr)) << c.name;
    const std::vector<std::string> errors = LogHook::errors();
    // The cause may stand anywhere in the list, but the refusal must be the last error.
    EXPECT_NE(std::find(errors.begin(), errors.end(), c.error), errors.end()) << c.name;
    ASSERT_FALSE(errors.empty()) << c.name;
    // rfind with position 0 matches at the start of the text or not at all, so it tests a prefix.
    // The error number at the end is left open because it differs between the cases.
    EXPECT_EQ(errors.back().rfind("CanUninstallBrakk: Inside CanUninstallBrakk | Cannot proceed "
                                  "with uninstallation. An install database exists but could "
                                  "not be read, error = ",
                                  0),
              0u)
        << c.name << ": " << errors.back();
    const std::vector<std::string> progress = LogHook::texts(20);
    EXPECT_EQ(std::find(progress.begin(), progress.end(), kCanProceed), progress.end());
    // A damaged file is named with what SQLite finds, and kept; a busy one is no damage.
    const std::string named = "ProductInstallationInfo: The install database " + file +
                              " is damaged (file is not a database); it is kept as it is. Restore "
                              "it from a backup.";
    // An exact count also catches a damage message that is logged twice.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), named), lock ? 0 : 1) << c.name;
    if (lock) {
      EXPECT_TRUE(lock->release()) << c.name;
    } else {
      // The bytes must be the same as before, so the check has neither repaired nor recreated the
      // file.
      EXPECT_EQ(box.sandbox().readFile(c.damage), std::string(4096, 'x')) << c.name;
    }
  }
}

TEST(UninstallCheck, ALegacyFileNewerThanTheStoreRefusesTheUninstall) {
  Box box({});
  box.sandbox().makeDir("/Library/Application Support/Zarvo/vops");
  // Written by the shell because the file needs a compatibility version above the 1 that the
  // interface itself stores.
  sql(box.sandbox().path(kLegacyDb),
      "CREATE TABLE pcd_meta (key TEXT, value TEXT);"
      "INSERT INTO pcd_meta VALUES ('schema_version', '2'), ('schema_compatibility_version', '2');");
  LogHook log;
  EXPECT_FALSE(CanUninstallBrakk(nullptr));
  // The failed open is logged before any other error, and with a different text from the one for a
  // missing file.
  EXPECT_EQ(LogHook::errors().front(), "ProductInstallationInfo: Product_OPEN_PDB_FAILED");
}

TEST(UninstallCheck, PackageCodesAndPlatformsOfTheCatalogue) {
  // The first channel mixes usable entries with ones that must be skipped: a package code with two
  // parts ({ILST-27.0}), an empty one, bare braces and an empty product code. The second channel
  // repeats keys from the first with other types or platforms.
  const std::string text = catalogue(
      channel(product("P1", vxEntry("{PHSP-24.0-mul}") + vxEntry("{AEFT-23.0-macarm64-x}") +
                                vxEntry("{ILST-27.0}") + vxEntry("") + vxEntry("{}") +
                                entry("productCode=\"\"") + payloadEntry("{LEGACY}") +
                                nativeEntry("com.x", "1.0"),
                            "", "macarm64")) +
      channel(product("P2", nativeEntry("PHSP", "24.0") + payloadEntry("{LEGACY}") +
                                nativeEntry("com.x", "1.0") + "<!-- a comment -->"),
              {}, "qti"));
  ProductMap products;
  ASSERT_TRUE(readProductCodes(text, false, 0, products, nullptr));
  std::vector<std::string> listed;
  // The last field is the kind of entry: 0 for a native application, 1 for a legacy payload, 2 for
  // a package. PHSP is a package in the first channel and an application in the second, so it ends
  // with type 0 but keeps the platform macarm64 of its first key.
  for (const auto& [id, type] : products)
    listed.push_back(id.productCode + "|" + id.version + "|" + id.platform + "|" +
                     std::to_string(type));
  // A later equal key keeps the first key and takes the later type.
  EXPECT_EQ(listed, (std::vector<std::string>{"AEFT|23.0|macarm64|2", "PHSP|24.0|macarm64|0",
                                              "com.x|1.0||0", "{LEGACY}|||1"}));

  ProductMap noQti;
  ASSERT_TRUE(readProductCodes(text, true, 0, noQti, nullptr));
  // Leaving out the qti channel removes no key, because it just repeats PHSP, {LEGACY} and com.x;
  // the four keys of the first channel remain.
  EXPECT_EQ(noQti.size(), 4u);
  ProductMap none;
  // The unclosed element makes the text malformed; the call then fails and adds nothing to the
  // map.
  EXPECT_FALSE(readProductCodes("<channels>", false, 1, none, nullptr));
  EXPECT_TRUE(none.empty());

  // The key order: code, then version, byte-wise; the platform takes no part.
  EXPECT_TRUE((ProductID{"A", "2", "z"} < ProductID{"B", "1", "a"}));
  EXPECT_TRUE((ProductID{"A", "1", "z"} < ProductID{"A", "10", "a"}));
  // Versions are compared as text, not as numbers: "10" sorts before "9" because the character 1
  // comes before 9.
  EXPECT_TRUE((ProductID{"A", "10", "z"} < ProductID{"A", "9", "a"}));
  // Neither key is less than the other, which makes them equal for a map, so one entry serves both
  // platforms.
  EXPECT_FALSE((ProductID{"A", "1", "x"} < ProductID{"A", "1", "y"}));
  EXPECT_FALSE((ProductID{"A", "1", "y"} < ProductID{"A", "1", "x"}));
  EXPECT_TRUE((ProductID{"Z", "", ""} < ProductID{"a", "", ""}));
}

TEST(UninstallCheck, QueriesSelectByTypeAndExclusions) {
  struct Case {
    bool skipQti;
    // Type 1 selects stand-alone products, 2 the automatic or conditional ones, and 0 does not
    // filter by kind.
    int type;
    std::vector<std::string> exclusions;
    std::vector<std::string> selected;  // product ids whose platforms are selected
  };
  const std::string text = catalogue(
      channel(product("A", "") + product("B", "", customEntry("autoInstall", "true")) +
              product("C", "", "<custom-entry key=\"installCondition\"/>") +
              product("D", "", customEntry("autoInstall", "no"))) +
      channel(product("Q", ""), {}, "qti"));
  // Product D has autoInstall set to "no" and counts as stand-alone, whereas C is conditional
  // through the mere presence of its key, without a value. Exclusions that match no id change
  // nothing, whichever quotes they contain.
  const Case cases[] = {
      {false, 1, {}, {"A", "D", "Q"}},
      {true, 1, {}, {"A", "D"}},
      {false, 2, {}, {"B", "C"}},
      {false, 0, {}, {"A", "B", "C", "D", "Q"}},
      {false, 0, {"B", "Q", "A"}, {"C", "D"}},
      {false, 1, {"it's", "say \"hi\"", "both ' \""}, {"A", "D", "Q"}},
  };
  KIVAUtils::XMLParser1 parser;
  ASSERT_TRUE(parser.initWithXMLString(text));
  for (const Case& c : cases) {
    std::string query = buildProductQuery(c.skipQti, c.type, c.exclusions);
    // "/platforms/platform" has 19 characters. The query selects platforms, but the test wants
    // product ids, so it cuts off that ending and asks for @id one level higher.
    ASSERT_EQ(query.compare(query.size() - 19, 19, "/platforms/platform"), 0);
    query.resize(query.size() - 19);
    std::vector<std::string> ids;
    int n = 0;
    parser.stringValueListForXQuery(query + "/@id", ids, &n);
    EXPECT_EQ(ids, c.selected) << query;
  }
  // Several exclusions are joined with "and", so a product must differ from all of them. Without
  // exclusions or a type no empty brackets are left, as the next check shows.
  EXPECT_EQ(buildProductQuery(false, 0, {"A", "B"}),
            "/channels/channel/products/product[(@id!=\"A\") and (@id!=\"B\")]/platforms/platform");
  EXPECT_EQ(buildProductQuery(true, 0, {}),
            "/channels/channel[@name!='qti']/products/product/platforms/platform");
}

TEST(UninstallCheck, StringLiteralsReadBackAsTheirValue) {
  // XPath 1.0 has no escape inside a literal, so the kind of quote depends on the value: double
  // quotes unless it contains one, then single quotes, and concat() when it has both. A value with
  // both is split at its double quotes: a"b'c gives the pieces a and b'c with a quoted '"' between
  // them. A double quote at either end leaves an empty piece there.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"a\"b'c", "concat(\"a\", '\"', \"b'c\")"},
      {"\"'\"", "concat(\"\", '\"', \"'\", '\"', \"\")"},
  };
  // The tiny document serves just to provide a context; the literals do not refer to it. The
  // length 4 is that of "<r/>".
  xmlDocPtr doc = xmlReadMemory("<r/>", 4, nullptr, nullptr, XML_PARSE_NONET);
  xmlXPathContextPtr context = xmlXPathNewContext(doc);
  for (const auto& [value, literal] : cases) {
    EXPECT_EQ(xpathStringLiteral(value), literal);
    // Besides the exact text, libxml2 itself must read the literal back as the original value.
    xmlXPathObjectPtr result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(literal.c_str()), context);
    ASSERT_NE(result, nullptr) << literal;
    ASSERT_EQ(result->type, XPATH_STRING) << literal;
    EXPECT_EQ(reinterpret_cast<const char*>(result->stringval), value);
    xmlXPathFreeObject(result);
  }
  // The context points to the document, so it is freed first.
  xmlXPathFreeContext(context);
  xmlFreeDoc(doc);
}

TEST(UninstallCheck, TheCachedCatalogueIsReadOnceAndRetriedWhileMissing) {
  Box box({});
  LogHook log;
  ProductInstallationInfo info;
  // An empty result is not kept, so the next call looks for the file again and finds the one
  // written in between.
  EXPECT_EQ(info.getCachedFQCXml(), "");
  box.sandbox().writeFile(kCatalogue, "<channels/>");
  EXPECT_EQ(info.getCachedFQCXml(), "<channels/>");
  box.sandbox().writeFile(kCatalogue, "<changed/>");
  // Once read, the text stays for the life of the object, so a later change of the file is not
  // seen.
  EXPECT_EQ(info.getCachedFQCXml(), "<channels/>");
  // The missing catalogue is reported once, by the first call; the later two calls log no error.
  EXPECT_EQ(LogHook::errors(),
            (std::vector<std::string>{"ProductInstallationInfo: Product_PDB_NOT_FOUND",
                                      "getCachedFQCXml: cached fqcXml doest not exists"}));
}

TEST(UninstallCheck, PlatformsAndProcessorFamilies) {
  // Everything outside the 32-bit and winarm64 names falls to family 1, including macarm64 and an
  // empty text.
  const std::pair<const char*, VXProcessorFamily> families[] = {
      {"WIN32", 0}, {"win32", 0}, {"32", 0},     {"WINARM64", 2}, {"winarm64", 2},
      {"OSX10", 1}, {"osx10-64", 1}, {"macarm64", 1}, {"", 1},      {"WIN64", 1},
  };
  for (auto [text, family] : families)
    EXPECT_EQ(ProductInstallationInfo::platformToProcessorFamilyEnum(text), family) << text;

  // A is stored with family 1 but platform osx10, a pair the family alone would not give, so the
  // test can see which source is used.
  Box box({"", true, {{"A", "1.0", "64Bit", 1, {{"Platform", "osx10"}}}}});
  const char* session = nullptr;
  ASSERT_EQ(pkrDbCreateSession(&session, kDBOpenModeReadOnly), 0);
  struct Case {
    const char* code;
    VXProcessorFamily family;
    const char* platform;
  };
  // The stored platform wins for A. B is not in the database, so its platform comes from the
  // family: 0 gives osx10, 2 gives macarm64, and 1 or the unlisted 3 gives osx10-64. This is not
  // the reverse of the mapping above, where macarm64 gives 1.
  const Case cases[] = {{"A", 1, "osx10"},      {"B", 2, "macarm64"}, {"B", 0, "osx10"},
                        {"B", 1, "osx10-64"},   {"B", 3, "osx10-64"}};
  for (const Case& c : cases) {
    VXProdRefStruct ref{const_cast<char*>(c.code), const_cast<char*>("1.0"), c.family, nullptr};
    EXPECT_EQ(getPlatformForProduct(session, &ref), c.platform) << c.code << " " << c.family;
  }
  EXPECT_EQ(pkrDbCloseSession(session), 0);
}

}  // namespace
