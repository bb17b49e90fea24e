/*
 * Checks the package library's decisions on strings and temporary files: status mapping, service
 * addresses, application lists, versions, progress and error screens, and the private copy of a
 * library. Most tests push a table of cases through one function, with SCOPED_TRACE or a streamed
 * value naming the case that failed. List texts are put together from the fragment constants and
 * list(), written to disk with write(), parsed by the code under test, and the resulting entries
 * are read back with valueIn().
 */
#include "launcher/packages/PackageLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/evq/EVQWrapper.h"
#include "launcher/utilities/QBTUtils.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "utility/XMLParser2.h"

namespace fs = std::filesystem;
using lumora::testing::Sandbox;
using lumora::testing::TempDir;

namespace {

// Creates the parent folders and truncates an existing file, so tests can write the same path
// again for the next case.
void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

// Gives an empty string both for text that does not parse and for an element that is not there;
// comparing with a non-empty value therefore checks both at once.
std::string valueIn(const std::string& xml, const std::string& query) {
  KIVAUtils::XMLParser2 doc;
  std::string value;
  if (doc.initWithXMLString(xml)) doc.stringValueForXQuery(query, value);
  return value;
}

// The manifest address here is only a path with a leading slash; it becomes complete when joined
// to the text in kCdn, which has no trailing slash.
const std::string kLibraryEntry =
    "<application><name>QZQBT</name><packageSets><packageSet><packages><package>"
    "<version>5.3.0.1</version><manifestUrl>/pkr/manifest.xml</manifestUrl></package>"
    "</packages></packageSet></packageSets></application>";
// Carries no manifestUrl on purpose of the mode tests: one found in the parsed entry must have
// come from the address passed to readApplicationInfoXML.
const std::string kAppEntry = "<application><name>Lumora</name><version>5.9.0.374</version></application>";
const std::string kOther = "<application><name>Other</name></application>";
const std::string kCdn = "<cdn><secure>https://127.0.0.1:8443/cdn</secure></cdn>";
const std::string kMeta = "<metaData><countryCode>DE</countryCode></metaData>";

std::string list(const std::string& body) { return "<applications>" + body + "</applications>"; }

}  // namespace

TEST(PackageLibrary, DownloadErrorTypesAndStatusNames) {
  // Pairs of download error type and launcher status. Types without a row of their own share 201
  // with -1, as the positive 7 shows.
  const std::pair<int32_t, int32_t> table[] = {
      {0, 0},     {-230, 46},  {-220, 203}, {-190, 204}, {-60, 205}, {-50, 206},
      {-45, 207}, {-30, 208},  {-20, 209},  {-15, 210},  {-10, 211}, {-8, 212},
      {-4, 213},  {-3, 214},   {-1, 201},   {7, 201}};
  for (const auto& [type, status] : table)
    EXPECT_EQ(qbt::getPKRErrorCodeForPDMErrorCode(type), status) << type;
  const auto& names = EVQWrapper::getInstance()->pkrStatusNames();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(qbt::getPKRErrorCodeString(names.begin()->first), names.begin()->second);
  // A status without a name comes back as its decimal digits, not as an empty text.
  EXPECT_EQ(qbt::getPKRErrorCodeString(987654), "987654");
  EVQWrapper::close();
}

// An empty query adds no "?" at all. The flag selects the platform, osx10 for false and macarm64
// for true, and the space in "a b" must come through as it is.
TEST(PackageLibrary, ServiceUrlKeepsTheMapsOrderUnescaped) {
  EXPECT_EQ(qbt::getResolvedPackageServiceUrl("https://h/p", {}), "https://h/p");
  EXPECT_EQ(qbt::getResolvedPackageServiceUrl("https://h/p", qbt::applicationListQuery(false, "12.6")),
            "https://h/p?name=Lumora&name=QZQBT&osVersion=12.6&platform=osx10");
  EXPECT_EQ(qbt::getResolvedPackageServiceUrl("https://h/p", qbt::applicationListQuery(true, "a b")),
            "https://h/p?name=Lumora&name=QZQBT&osVersion=a b&platform=macarm64");
}

// The entry named Lumora is required and the QZQBT entry is optional, which `libraryEntry`
// records. Two entries pass in modes 0 and 4 and three in mode 3, while one or four are refused in
// mode 0. Mode 1 expects a single application as the root instead of a list, and mode 2 refuses a
// list that is of the kind mode 0 takes.
TEST(PackageLibrary, ApplicationListsByMode) {
  struct Case {
    const char* what;
    int32_t mode;
    std::string text;
    bool accepted;
    bool libraryEntry;
    std::string country;
  } cases[] = {
      {"two entries", 0, list(kLibraryEntry + kAppEntry + kCdn + kMeta), true, true, "DE"},
      {"three entries, update mode", 3, list(kOther + kLibraryEntry + kAppEntry), true, true, ""},
      {"no library entry", 4, list(kOther + kAppEntry), true, false, ""},
      {"one entry", 0, list(kAppEntry), false, false, ""},
      {"four entries", 0, list(kOther + kOther + kLibraryEntry + kAppEntry), false, false, ""},
      {"no desktop-app entry", 0, list(kOther + kLibraryEntry), false, false, ""},
      {"not XML", 0, "<applications><application>", false, false, ""},
      {"mode 1, one application", 1, kAppEntry, true, false, ""},
      {"mode 1, another name", 1, kOther, false, false, ""},
      {"mode 2", 2, list(kLibraryEntry + kAppEntry), false, false, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path() + "/applications.xml";
    write(path, c.text);
    qbt::ApplicationList out;
    // A marker value: a refused list must leave the caller's result as it was, so the text has to
    // survive every case that is not accepted.
    out.desktopAppEntryXml = "kept";
    ASSERT_EQ(qbt::readApplicationInfoXML(path, c.mode, "https://m/app.xml", out), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(out.desktopAppEntryXml, "kept");
      continue;
    }
    // The country is empty for lists without a metaData element; `out` is new for each case, so
    // nothing carries over from the one before.
    EXPECT_EQ(out.countryCode, c.country);
    EXPECT_EQ(valueIn(out.desktopAppEntryXml, "/application/name"), "Lumora");
    EXPECT_EQ(!out.launcherEntryXml.empty(), c.libraryEntry);
    // For mode 1 the manifest address is not checked; in the other accepted modes the passed
    // address must have been written into the entry.
    if (c.mode == 1) continue;
    EXPECT_EQ(valueIn(out.desktopAppEntryXml, "/application/manifestUrl"), "https://m/app.xml");
  }
}

// The cdn element stands beside the applications in the list, yet it is read here from inside a
// single entry. The parser has to copy it in, because libraryManifestUrl receives only that entry
// and needs the cdn to build an address.
TEST(PackageLibrary, EntriesCarryTheListsCdn) {
  TempDir dir;
  const std::string path = dir.path() + "/applications.xml";
  write(path, list(kLibraryEntry + kAppEntry + kCdn));
  qbt::ApplicationList out;
  ASSERT_TRUE(qbt::readApplicationInfoXML(path, 0, "https://m/app.xml", out));
  EXPECT_EQ(valueIn(out.desktopAppEntryXml, "/application/cdn/secure"), "https://127.0.0.1:8443/cdn");
  EXPECT_EQ(qbt::availableLibraryVersion(out.launcherEntryXml), "5.3.0.1");
  // Plain concatenation, no separator added or removed.
  EXPECT_EQ(qbt::libraryManifestUrl(out.launcherEntryXml),
            "https://127.0.0.1:8443/cdn/pkr/manifest.xml");
  std::string version;
  ASSERT_TRUE(qbt::availableDesktopAppVersion(out.desktopAppEntryXml, version));
  EXPECT_EQ(version, "5.9.0.374");
  EXPECT_FALSE(qbt::availableDesktopAppVersion("<broken", version));
  // Without a library entry the available version reads as nothing, so the
  // installed library counts as current.
  EXPECT_EQ(qbt::availableLibraryVersion(""), "");
}

TEST(PackageLibrary, InstalledLibraryAgainstTheListedVersion) {
  // The stand-in says 5.2.0.10.
  struct Case {
    const char* path;
    const char* available;
    bool current;
  } cases[] = {
      {ZARVOPKR_STANDIN, "5.2.0.10", true},  {ZARVOPKR_STANDIN, "5.2.0.9", true},
      {ZARVOPKR_STANDIN, "5.2.0.11", false}, {ZARVOPKR_STANDIN, "", true},
      {"/nonexistent/ZarvoPKR.dylib", "0.0.0.1", false},
      {"/nonexistent/ZarvoPKR.dylib", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qbt::installedLibraryIsCurrent(c.path, c.available), c.current)
        << c.path << " " << c.available;
}

// Exactly one pkrx file, at any depth tried here, decides the folder. With none, or with a second
// one under /c, the answer falls back to the top of the download folder, and the path is returned
// whether or not the library exists.
TEST(PackageLibrary, LibraryOfADownloadSitsBesideItsOnlyPkrx) {
  TempDir dir;
  const std::string d = dir.path() + "/QZQBT";
  fs::create_directories(d);
  EXPECT_EQ(qbt::libraryInDownloadFolder(d), d + "/ZarvoPKR.dylib");
  write(d + "/a/b/one.pkrx", "");
  EXPECT_EQ(qbt::libraryInDownloadFolder(d), d + "/a/b/ZarvoPKR.dylib");
  write(d + "/c/two.pkrx", "");
  EXPECT_EQ(qbt::libraryInDownloadFolder(d), d + "/ZarvoPKR.dylib");
}

// The scale is 5 + 0.95 * p, leaving the first five percent to what precedes the download: 50
// gives 52.5 and 99.9 gives 99.905. The event text cuts the fraction off, so 99.905 becomes "99"
// and 100 is reported only at the end. Values outside 0 to 100 give 0 and an empty text.
TEST(PackageLibrary, ProgressScale) {
  struct Case {
    float p;
    double overall;
    const char* value;
  } cases[] = {{50.0f, 52.5, "52"}, {0.0f, 5.0, "5"},  {100.0f, 100.0, "100"},
               {-1.0f, 0.0, ""},    {100.5f, 0.0, ""}, {99.9f, 99.905, "99"}};
  for (const auto& c : cases) {
    // The input is a float and 99.9 has no exact form, hence the tolerance instead of equality.
    EXPECT_NEAR(qbt::overallPercentage(c.p), c.overall, 1e-4) << c.p;
    EXPECT_EQ(qbt::progressEventValue(c.p), c.value) << c.p;
  }
}

// The same code can lead to different screens: 212 opens the proxy dialog while it is recoverable
// and is fatal otherwise. The dialog and network texts carry no error code suffix, the warning and
// fatal ones do. Of these cases only 201 shows the support link, and the unlisted 999 gets the
// general failure text.
TEST(PackageLibrary, ErrorScreens) {
  Sandbox box;
  QBTUtils strings;
  // The result is not asserted, since the expected texts are the English defaults that remain when
  // no dictionary is found.
  strings.initKStringDict();
  using K = qbt::ErrorScreen;
  struct Case {
    int32_t code;
    bool recoverable;
    K::Kind kind;
    std::string message;
    bool link;
  } cases[] = {
      {0, false, K::kNone, "", false},
      {48, false, K::kFatal,
       "Installer was unable to access a critical file/directory. Please try installing again. "
       "(Error code: 48)",
       false},
      {81, true, K::kWarning,
       "Another installer is currently running, which must be closed before installing this "
       "product. Please close other installers. (Error code: 81)",
       false},
      {201, false, K::kFatal,
       "There seems to be a problem with the download process. For troubleshooting tips, please "
       "visit our customer support page. (Error code: 201)",
       true},
      {206, true, K::kNetworkTitle, "Please connect to internet, then try again.", false},
      {212, true, K::kProxyDialog, "Please provide your proxy server username and password", false},
      {212, false, K::kFatal,
       "Download cannot proceed without successful proxy authentication. Please provide valid "
       "proxy credentials  to continue. (Error code: 212)",
       false},
      {21, false, K::kFatal,
       "OS does not meet the minimum system requirements for this installer. macOS 11.0 is the "
       "minimum required for installation. (Error code: 21)",
       false},
      {999, false, K::kFatal, "Lumora desktop failed to install. (Error code: 999)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The last argument is the minimum system named in the text for code 21; the other cases pass
    // it without showing it.
    const K screen = qbt::errorScreenFor(c.code, c.recoverable, strings, "macOS 11.0");
    EXPECT_EQ(screen.kind, c.kind);
    EXPECT_EQ(screen.message, c.message);
    EXPECT_EQ(screen.supportLink, c.link);
  }
}

// Only a regular file within the 1000 byte limit is copied. The link points to a file that would
// pass by itself, so its refusal is about being a link, and the 2000 byte file fails on size
// alone.
TEST(PackageLibrary, PrivateCopies) {
  TempDir dir;
  const std::string src = dir.path() + "/src/ZarvoPKR.dylib";
  write(src, "library bytes");
  fs::create_symlink(src, dir.path() + "/link.dylib");
  fs::create_directories(dir.path() + "/a-folder");
  write(dir.path() + "/big", std::string(2000, 'x'));
  // Not created beforehand: the first case makes the copy function create it, and the later cases
  // meet a folder that already exists.
  const std::string priv = dir.path() + "/tmp-run";
  struct Case {
    std::string source;
    bool copied;
  } cases[] = {{src, true},
               {dir.path() + "/link.dylib", false},
               {dir.path() + "/a-folder", false},
               {dir.path() + "/missing", false},
               {dir.path() + "/big", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    std::string copy;
    EXPECT_EQ(qbt::copyIntoPrivateFolder(c.source, priv, "ZarvoPKR.dylib", 1000, copy), c.copied);
    if (!c.copied) continue;
    EXPECT_EQ(copy, priv + "/ZarvoPKR.dylib");
    std::ifstream in(copy);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "library bytes");
    // The mask drops bits outside the ordinary permissions; what is left must be 0700, access for
    // the owner alone.
    EXPECT_EQ(fs::status(priv).permissions() & fs::perms::all, fs::perms::owner_all);
    // A change at the source afterwards leaves the copy as it was checked.
    write(src, "replaced");
    std::ifstream again(copy);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), "library bytes");
  }
  // A folder others may write is refused.
  const std::string open = dir.path() + "/open";
  fs::create_directories(open);
  // The mode is 0777, and the source is the small regular file that was copied above, so the
  // folder's permissions are the only reason left for a refusal.
  fs::permissions(open, fs::perms::all);
  std::string copy;
  EXPECT_FALSE(qbt::copyIntoPrivateFolder(src, open, "x", 1000, copy));
}
