/*
 * Checks the probe that tells whether a Mac application is installed, looked up by bundle
 * identifier and version and, if given, by a file extension it opens. `install` writes an
 * Info.plist into a Sandbox and returns where the bundle really lies; `probe` asks for it and
 * returns an Answer to compare with that path. The two meet only through the sandbox's files, so
 * the sandbox has to exist before either is called. Version matching and the reading of a bundle's
 * strings are also tested directly.
 */
#include "installengine/db/NativeProductInfo.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/plist/Plist.h"
#include "testing/Sandbox.h"

namespace lt = lumora::testing;
using lumora::platform::Plist;

namespace {

// `macPath` is the path as the Mac would show it, without the sandbox's root. The default for
// `extensions` lets most tests give just the first four values.
struct Bundle {
  std::string macPath;
  std::string id;
  std::string version;                  // CFBundleVersion; empty: left out
  std::string shortVersion;             // CFBundleShortVersionString; empty: left out
  std::vector<std::string> extensions = {};  // document types it opens
};

std::string install(lt::Sandbox& sandbox, const Bundle& b) {
  Plist info;
  info.setString("CFBundleIdentifier", b.id);
  if (!b.version.empty()) info.setString("CFBundleVersion", b.version);
  if (!b.shortVersion.empty()) info.setString("CFBundleShortVersionString", b.shortVersion);
  std::string xml = info.toXml();
  if (!b.extensions.empty()) {
    std::string types = "<key>CFBundleDocumentTypes</key><array><dict>"
                        "<key>CFBundleTypeExtensions</key><array>";
    for (const std::string& e : b.extensions) types += "<string>" + e + "</string>";
    // The document types are nested arrays, so they are put in as raw XML. The last </dict> closes
    // the outermost dictionary, which makes the new key a top-level entry. The extensions are not
    // escaped and must be plain text.
    xml.insert(xml.rfind("</dict>"), types + "</array></dict></array>");
  }
  sandbox.writeFile(b.macPath + "/Contents/Info.plist", xml);
  return sandbox.path(b.macPath);
}

// Makes carol the console user, so that /Users/carol/.Trash in the tests is that user's trash.
lt::Sandbox::Options asCarol() {
  lt::Sandbox::Options options;
  options.consoleUser = "carol";
  return options;
}

// Holds copies of the paths, since the record they come from ends with `probe`.
struct Answer {
  int result;
  bool installed;
  std::string bundlePath;
  std::string installDir;
};

Answer probe(const char* id, const char* version, const char* extension = nullptr) {
  // Zeroing the record makes both paths empty texts, so a probe that finds nothing and writes
  // nothing still gives a readable Answer.
  NativeProductInfo info{};
  info.bundleId = id;
  info.version = version;
  info.extension = extension;
  const int result = nrGetNative_InstallState(&info);
  return {result, info.isInstalled, info.bundlePath, info.installDir};
}

TEST(NativeProbe, VersionsMatchUpToAFieldBoundary) {
  struct Case {
    const char* bundle;
    const char* requested;
    bool match;
  };
  // The request has to be a prefix that ends where a field of the bundle's version ends. "24.1"
  // fits 24.1.0 because a dot follows it; "2" does not, since a 4 follows, and neither does "24.",
  // whose next character is a 1. An empty request fits whatever the bundle has, even no version.
  const Case cases[] = {
      {"24.1.0", "24.1", true},   {"24.1.0", "24", true},        {"24.1.0", "24.1.0", true},
      {"24.1.0", "", true},       {"24.1.0", "24.10", false},    {"24.1.0", "24.1.0.5", false},
      {"24.1.0", "2", false},     {"24.1.0", "24.", false},      {"1.20", "1.2", false},
      {"1.2", "1.2", true},       {"1.2.5", "1.2", true},        {"", "", true},
      {"", "1", false},           {"24.1.0", "24.1.1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nrVersionMatches(c.bundle, c.requested), c.match)
        << c.bundle << " for " << c.requested;
}

TEST(NativeProbe, AnApplicationFoundByIdentifier) {
  struct Case {
    const char* name;
    Bundle bundle;
    const char* requested;
    bool installed;
  };
  // CFBundleVersion decides when it is there: with 6.0 and a short version of 5.2, a request for
  // 5.2 fails. The short version counts only in its absence.
  const Case cases[] = {
      {"24.1 in 24.1.0", {"/Applications/X.app", "com.x", "24.1.0", ""}, "24.1", true},
      {"24 in 24.1.0", {"/Applications/X.app", "com.x", "24.1.0", ""}, "24", true},
      {"24.10 not in 24.1.0", {"/Applications/X.app", "com.x", "24.1.0", ""}, "24.10", false},
      {"1.2 not in 1.20", {"/Applications/X.app", "com.x", "1.20", ""}, "1.2", false},
      {"any version", {"/Applications/X.app", "com.x", "9", ""}, "", true},
      {"short version without CFBundleVersion", {"/Applications/X.app", "com.x", "", "5.2.1"},
       "5.2", true},
      {"CFBundleVersion before the short one", {"/Applications/X.app", "com.x", "6.0", "5.2"},
       "5.2", false},
      {"no version at all", {"/Applications/X.app", "com.x", "", ""}, "1", false},
      {"another identifier", {"/Applications/X.app", "com.y", "1.0", ""}, "1.0", false},
      {"nested in a suite folder", {"/Applications/X 2024/X.app", "com.x", "24.0", ""}, "24",
       true},
      {"only in the trash", {"/Users/carol/.Trash/X.app", "com.x", "24.0", ""}, "24", false},
  };
  for (const Case& c : cases) {
    // A fresh sandbox per case keeps the bundle of one row from being found by the next.
    lt::Sandbox sandbox(asCarol());
    const std::string path = install(sandbox, c.bundle);
    const Answer a = probe("com.x", c.requested);
    // The result tells that the probe could run, not that it found something; it is 0 for the rows
    // without a match too.
    EXPECT_EQ(a.result, 0) << c.name;
    EXPECT_EQ(a.installed, c.installed) << c.name;
    EXPECT_EQ(a.bundlePath, c.installed ? path : "") << c.name;
    // The install folder is the bundle's path up to its last slash, so X.app in a suite folder
    // gives that suite folder.
    EXPECT_EQ(a.installDir, c.installed ? path.substr(0, path.rfind('/')) : "") << c.name;
  }
  lt::Sandbox empty;
  EXPECT_FALSE(probe("com.x", "").installed);
}

TEST(NativeProbe, AnEmptyCFBundleVersionFallsBackToTheShortVersion) {
  lt::Sandbox sandbox;
  // Written by hand because `install` leaves out an empty version, while this case needs the key
  // to be present with an empty text.
  sandbox.writeFile("/Applications/X.app/Contents/Info.plist",
                    "<plist><dict><key>CFBundleIdentifier</key><string>com.x</string>"
                    "<key>CFBundleVersion</key><string></string>"
                    "<key>CFBundleShortVersionString</key><string>3.1</string></dict></plist>");
  EXPECT_TRUE(probe("com.x", "3").installed);
  EXPECT_FALSE(probe("com.x", "3.1.2").installed);
}

TEST(NativeProbe, MissingInputsLeaveTheRecordAlone) {
  lt::Sandbox sandbox;
  install(sandbox, {"/Applications/X.app", "com.x", "1.0", ""});
  NativeProductInfo info{};
  // These values stand for an earlier answer, and a refused call has to leave them as they are.
  info.isInstalled = true;
  std::strcpy(info.bundlePath, "kept");
  info.bundleId = "com.x";
  // The version is still null from the zeroed record. Null is refused with 1, unlike the empty
  // text, which asks for any version.
  EXPECT_EQ(nrGetNative_InstallState(&info), 1);  // no version
  info.bundleId = nullptr;
  info.version = "1.0";
  EXPECT_EQ(nrGetNative_InstallState(&info), 1);
  EXPECT_TRUE(info.isInstalled);
  EXPECT_STREQ(info.bundlePath, "kept");
  EXPECT_EQ(nrGetNative_InstallState(nullptr), 1);
}

TEST(NativeProbe, PathsOf1024BytesOrMoreAreCutTo1023) {
  lt::Sandbox sandbox;
  std::string folder = "/Applications";
  // Names of 250 bytes stay below the file system's limit of 255 for one name. The folder is 13 +
  // 4 * 251 = 1017 bytes long before the sandbox's root is added in front.
  for (char c : {'a', 'b', 'c', 'd'}) folder += "/" + std::string(250, c);
  const std::string path = install(sandbox, {folder + "/X.app", "com.x", "1.0", ""});
  // Taking 6 off removes "/X.app" and leaves the folder. Since that alone has 1023 bytes or more,
  // the bundle path and the install folder are cut to the same text.
  ASSERT_GE(path.size() - 6, 1023u);  // the folder as well as the bundle
  const Answer a = probe("com.x", "1.0");
  ASSERT_TRUE(a.installed);
  EXPECT_EQ(a.bundlePath, path.substr(0, 1023));
  EXPECT_EQ(a.installDir, path.substr(0, 1023));
}

TEST(NativeProbe, TheExtensionRouteAsksEveryOpenerAndLeavesNoProbeFile) {
  lt::Sandbox sandbox(asCarol());
  sandbox.makeDir("/Users/alice");
  // The identifier's first application is an old one; by the extension the
  // probe also sees a second copy, and the one in the trash is passed over.
  install(sandbox, {"/Applications/Old/X.app", "com.x", "1.0", "", {"zqz"}});
  // Opens the extension and has the right version, but under another identifier, so it must not be
  // taken for com.x.
  install(sandbox, {"/Applications/Other.app", "com.other", "2.0", "", {"zqz"}});
  install(sandbox, {"/Users/carol/.Trash/X.app", "com.x", "2.0", "", {"zqz"}});
  // The bundle declares ZQZ while the probe asks for zqz, so the extension has to match without
  // regard to case.
  const std::string live =
      install(sandbox, {"/Users/alice/Applications/X.app", "com.x", "2.0", "", {"ZQZ"}});

  // Without an extension the probe judges the one application it gets for the identifier, the 1.0
  // copy, and does not look on for 2.0.
  EXPECT_FALSE(probe("com.x", "2.0").installed);
  const Answer a = probe("com.x", "2.0", "zqz");
  EXPECT_EQ(a.result, 0);
  EXPECT_TRUE(a.installed);
  EXPECT_EQ(a.bundlePath, live);
  // The identifier and version exist, but no bundle opens this extension, so the extension route
  // finds nothing.
  EXPECT_FALSE(probe("com.x", "2.0", "other").installed);
  // A text that is no plain extension finds nothing and writes nothing.
  EXPECT_FALSE(probe("com.x", "2.0", "../../zqz").installed);

  // Collects what remains of the probe's temporary folders, known by the start of their name.
  std::vector<std::string> left;
  if (DIR* dir = opendir(sandbox.path("/tmp").c_str())) {
    while (dirent* e = readdir(dir))
      if (std::string(e->d_name).rfind(".tempdir", 0) == 0) left.push_back(e->d_name);
    closedir(dir);
  }
  // gtest evaluates the message only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_FALSE(sandbox.exists("/tmp/zqz"));
}

TEST(NativeProbe, BundleInfoHoldsTheStringsAndWhereTheBundleLies) {
  lt::Sandbox sandbox;
  const std::string path = install(sandbox, {"/Applications/X.app", "com.x", "1.0", ""});
  // The integer entry has to be missing from the result, because only strings are taken over.
  sandbox.writeFile("/Applications/Y.app/Contents/Info.plist",
                    "<plist><dict><key>ApplicationBundlePath</key><string>/elsewhere</string>"
                    "<key>Count</key><integer>2</integer></dict></plist>");
  std::map<std::string, std::string> info;
  ASSERT_TRUE(nrGetBundleInfo(path, info));
  EXPECT_EQ(info, (std::map<std::string, std::string>{{"ApplicationBundlePath", path},
                                                     {"CFBundleIdentifier", "com.x"},
                                                     {"CFBundleVersion", "1.0"}}));
  // The dictionary's own entry is inserted first and so wins.
  std::map<std::string, std::string> y;
  ASSERT_TRUE(nrGetBundleInfo(sandbox.path("/Applications/Y.app"), y));
  EXPECT_EQ(y, (std::map<std::string, std::string>{{"ApplicationBundlePath", "/elsewhere"}}));
  std::map<std::string, std::string> none;
  // A bundle that is not there gives false and leaves the map empty.
  EXPECT_FALSE(nrGetBundleInfo(sandbox.path("/Applications/None.app"), none));
  EXPECT_TRUE(none.empty());
}

}  // namespace
