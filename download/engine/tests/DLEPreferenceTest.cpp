/*
 * An input struct goes through DLEPreference::init, which derives host, port, path, file names and
 * folder from it, and a preference struct goes through setPreference, which limits numbers and
 * merges with what is already held. The tests compare the resulting public fields with tables of
 * expected values.
 */
#include "download/engine/DLEPreference.h"

#include <gtest/gtest.h>

#include "download/engine/dleLogger.h"
#include "testing/Sandbox.h"

namespace {
DLEInputStruct input(const std::string& url, const std::string& name = "") {
  DLEInputStruct in;
  in.serverfullpath = url;
  in.targetFolder = "/dl";
  in.targetFileName = name;
  return in;
}
}  // namespace

TEST(DLEPreference, SplitsTheAddress) {
  lumora::testing::Sandbox box;
  struct Case {
    std::string url;
    std::string host, path, file;
    uint64_t port;
    int https;
  } cases[] = {
      {"https://cdn.example:8443/dir/file.zip", "cdn.example", "dir/file.zip", "file.zip", 8443, 1},
      {"HTTPS://cdn.example/a.bin", "cdn.example", "a.bin", "a.bin", 443, 1},  // any case
      {"http://cdn.example/a/b/c.dmg", "cdn.example", "a/b/c.dmg", "c.dmg", 80, 0},
      {"cdn.example/x.xml", "cdn.example", "x.xml", "x.xml", 80, 0},
      {"ftp://cdn.example:21/x", "cdn.example", "x", "x", 21, 0},
  };
  for (const Case& k : cases) {
    DLEPreference p;
    ASSERT_TRUE(p.init(input(k.url))) << k.url;
    EXPECT_EQ(p.host, k.host) << k.url;
    EXPECT_EQ(p.path, k.path) << k.url;
    EXPECT_EQ(p.fileName, k.file) << k.url;
    // The partial file carries the final name plus a suffix.
    EXPECT_EQ(p.tempFileName, k.file + ".zordownload") << k.url;
    EXPECT_EQ(p.port, k.port) << k.url;
    EXPECT_EQ(p.useHTTPS, k.https) << k.url;
    // The folder was given as "/dl"; init adds the closing slash.
    EXPECT_EQ(p.downloadFolder, "/dl/");
    EXPECT_EQ(p.userAgent, "Lumora");
    EXPECT_EQ(p.serverFullPath, k.url);
  }
  DLEPreference p;
  EXPECT_FALSE(p.init(input("https://cdn.example/dir/")));  // no file name anywhere
  EXPECT_FALSE(p.init(input("")));
  DLEPreference named;
  // An explicit name makes an address that ends in a slash acceptable.
  ASSERT_TRUE(named.init(input("https://cdn.example/dir/", "pkg.zip")));
  EXPECT_EQ(named.fileName, "pkg.zip");
  EXPECT_EQ(named.tempFileName, "pkg.zip.zordownload");

  DLEInputStruct head = input("https://cdn.example/f.zip");
  head.serverfullpathForHeadCall = "https://meta.example/probe/f.zip?x=1";
  head.targetFolder.clear();
  DLEPreference h;
  ASSERT_TRUE(h.init(head));
  // The query stays part of this path, and the leading slash is dropped.
  EXPECT_EQ(h.headCallPath, "probe/f.zip?x=1");
  EXPECT_EQ(h.downloadFolder, "");
}

TEST(DLEPreference, ClampsAndMergesPreferences) {
  lumora::testing::Sandbox box;
  struct Seg {
    // Sizes are limited to 65536 through 4194304: 1000 is raised to the lower end, 8388608 is cut
    // to the upper one, and both ends are allowed.
    uint64_t given, used;
  } segs[] = {{1000, 65536}, {8388608, 4194304}, {65536, 65536}, {4194304, 4194304}};
  for (const Seg& s : segs) {
    DLEPreference p;
    DLEPrefStruct ps;
    ps.segmentSize = s.given;
    p.setPreference(ps);
    EXPECT_EQ(p.preferences.segmentSize, s.used) << s.given;
  }
  struct Threads {
    bool newAlgorithm;
    // A count out of range is replaced by a default, not by the nearest limit: 20 becomes 12 with
    // the old algorithm, and 51 becomes 40 with the new one, although 50 is accepted.
    uint64_t given, used;
  } threads[] = {{false, 20, 12}, {false, 0, 12}, {false, 15, 15}, {false, 1, 1},
                 {true, 20, 20},  {true, 0, 40},  {true, 51, 40},  {true, 50, 50}};
  for (const Threads& t : threads) {
    DLEPreference p;
    DLEPrefStruct ps;
    ps.useNewAdaptiveAlgorithm = t.newAlgorithm;
    ps.threadCount = t.given;
    p.setPreference(ps);
    EXPECT_EQ(p.preferences.threadCount, t.used) << t.newAlgorithm << " " << t.given;
  }
  DLEPreference p;
  DLEPrefStruct ps;
  ps.proxyUserName = "u";
  ps.proxyPassword = "secret";
  ps.customHTTPHeaders = {{"B", "2"}, {"A", "1"}};
  p.setPreference(ps);
  ps.proxyPassword.clear();  // never clears
  ps.customHTTPHeaders = {{"C", "3"}, {"A", "9"}};
  p.setPreference(ps);
  EXPECT_EQ(p.preferences.proxyPassword, "secret");
  ASSERT_TRUE(p.getCustomHTTPHeaders());
  std::vector<std::string> names;
  for (const auto& hd : *p.getCustomHTTPHeaders()) names.push_back(hd.headerName() + "=" + hd.headerValue());
  // The second call replaced A, added C and kept B, and the headers come out ordered by name.
  EXPECT_EQ(names, (std::vector<std::string>{"A=9", "B=2", "C=3"}));
  ps.customHTTPHeaders.clear();
  // With this flag an empty list removes the stored headers instead of leaving them alone, and the
  // getter then returns null.
  ps.replaceCustomHTTPHeaders = true;
  p.setPreference(ps);
  EXPECT_EQ(p.getCustomHTTPHeaders(), nullptr);
}
