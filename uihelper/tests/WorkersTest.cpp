// The promise workers: signed page content with its cache, the processor name.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "testing/Files.h"
#include "testing/TestSigner.h"
#include "testing/net/TestServers.h"
#include "uihelper/tests/HelperRun.h"
#include "utility/FileUtils.h"
#include "utility/OSUtils.h"

using namespace uihelpertest;
using KIVAUtils::FileUtils;
using lumora::testing::TestSigner;
namespace fs = std::filesystem;

namespace {

std::string sha256Of(const std::string& path) { return TestSigner::fileDigest(path, true); }

// Signs a digest, not the content itself, so one signature fits any file with the same bytes.
std::string sign(const std::string& digest) {
  return TestSigner::signMessage(digest, TestSigner::containerPrivateKey());
}

// Renders the text as a JSON string, which the page script reads as a JavaScript literal. Quotes,
// backslashes and line breaks in a path or signature therefore cannot end the literal early.
std::string quoted(const std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, Json::Value(text));
}

// One page call recorded as "<tag> resolved: <value>" or "<tag> rejected: <value>".
std::string settle(const std::string& tag, const std::string& call) {
  return "settle(" + quoted(tag) + ", " + call + ");";
}

// Prepares the helper and the cache folder's path for each test. A test places its files, passes
// its page calls to settleAll, which does one helper run, and then checks the outcomes, the cache
// and the log.
class WorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.installFramework();
    run_.installWrapper(FERROX_WRAPPER_STANDIN);
    EXPECT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_KIVA, cache_));
    cache_ += "/com.zarvo.zqz.cache";
  }
  // Runs the calls in one page and returns each outcome under its tag. Tags must be unique and
  // free of spaces: the first space ends the tag, and a repeated tag would overwrite the earlier
  // outcome. Since the result is a map, the order in which the promises settle does not matter.
  std::map<std::string, std::string> settleAll(const std::vector<std::string>& calls) {
    std::string script =
        "function settle(tag, p) { p.then(function(v) { record(tag + ' resolved: ' + v); },"
        " function(e) { record(tag + ' rejected: ' + e); }); }";
    for (const auto& c : calls) script += c;
    Json::Value s = pageScenario({script});
    // Promises settle after the script has returned, so the page waits for one record per call,
    // twelve for twelve calls. The step goes in before the run starts.
    s["processes"][0]["steps"].append(waitFor("record", static_cast<int>(calls.size())));
    EXPECT_TRUE(run_.run(s));
    std::map<std::string, std::string> out;
    for (const auto& line : run_.lines("record")) {
      const std::string value = line["value"].asString();
      // "stale resolved: old text" becomes the key "stale" with the value "resolved: old text";
      // later spaces stay in the value.
      out[value.substr(0, value.find(' '))] = value.substr(value.find(' ') + 1);
    }
    return out;
  }
  HelperRun run_;
  std::string cache_;
};

TEST_F(WorkersTest, FileContentFromCacheURLAndPath) {
  if (!lumora::testing::NginxServer::available()) GTEST_SKIP() << "nginx is not installed";
  // The quotes and line breaks in the content show that it reaches the page unchanged.
  const std::string served = run_.sandbox().writeFile("/srv/www/good.txt", "signed \"text\"\nline two\n");
  const std::string good = lumora::testing::readWholeFile(served);
  // This signature also fits hit.txt, which gets the same bytes below.
  const std::string goodSig = sign(sha256Of(served));
  const std::string empty = run_.sandbox().writeFile("/srv/files/empty.txt", "");
  // The SHA-256 digest of no bytes: even its true signature is refused.
  const std::string emptyDigest = std::string(
      "\xe3\xb0\xc4\x42\x98\xfc\x1c\x14\x9a\xfb\xf4\xc8\x99\x6f\xb9\x24"
      "\x27\xae\x41\xe4\x64\x9b\x93\x4c\xa4\x95\x99\x1b\x78\x52\xb8\x55", 32);
  lumora::testing::NginxServer::Options options;
  // The server's root is the folder of the signed file, so the URL and the local path lead to the
  // same bytes.
  options.docRoot = fs::path(served).parent_path();
  lumora::testing::NginxServer nginx(options);
  const std::string url = nginx.baseURL() + "/good.txt";
  // writeFile takes a path inside the sandbox, while cache_ starts with the sandbox root, so that
  // prefix is cut off first. The valid copy lets the "cached" call succeed although its source
  // path does not exist.
  run_.sandbox().writeFile(cache_.substr(run_.sandbox().root().size()) + "/hit.txt", good);
  // These bytes do not match the signature, so the call has to fetch the file again and replace
  // this copy.
  run_.sandbox().writeFile(cache_.substr(run_.sandbox().root().size()) + "/stale.txt", "old text");
  // Lies beside the cache folder. Both "../x" and the absolute name lead here, so one existence
  // check at the end covers both calls.
  const std::string outside = fs::path(cache_).parent_path() / "x";

  // The last argument is the file name within the cache; an empty one means the cache is not used.
  auto call = [&](const std::string& path, const std::string& type, const std::string& sig,
                  const std::string& download) {
    return "app.getFileContent(" + quoted(path) + ", " + quoted(type) + ", " + quoted(sig) +
           ", " + quoted(download) + ")";
  };
  const auto results = settleAll({
      settle("cached", call("/no/such/file", "type1", goodSig, "hit.txt")),
      settle("stale", call(url, "type1", goodSig, "stale.txt")),
      settle("nocache", call(served, "type1", goodSig, "")),
      settle("type2", call(served, "type2", goodSig, "")),
      settle("notype", call(served, "", goodSig, "")),
      settle("emptyfile", call(empty, "type1", sign(emptyDigest), "")),
      settle("emptysig", call(served, "type1", "", "")),
      settle("missing", call(nginx.baseURL() + "/missing.txt", "type1", goodSig, "")),
      settle("fileurl", call("file://" + served, "type1", goodSig, "")),
      settle("nosubfolder", call(url, "type1", goodSig, "no/such/sub/x.txt")),
      settle("dotdot", call(url, "type1", goodSig, "../x")),
      settle("absolute", call(url, "type1", goodSig, outside)),
  });
  // A refused or unusable cache name does not fail the call: the content is still fetched and
  // checked. A wrong type, an empty signature and an empty file share one message, while a failed
  // download has its own.
  const std::map<std::string, std::string> expected = {
      {"cached", "resolved: " + good},
      {"stale", "resolved: " + good},
      {"nocache", "resolved: " + good},
      {"type2", "rejected: File signature validation failed"},
      {"notype", "rejected: File signature validation failed"},
      {"emptyfile", "rejected: File signature validation failed"},
      {"emptysig", "rejected: File signature validation failed"},
      {"missing", "rejected: File download failed"},
      {"fileurl", "rejected: File download failed"},
      {"nosubfolder", "resolved: " + good},
      {"dotdot", "resolved: " + good},
      {"absolute", "resolved: " + good},
  };
  // Comparing whole maps also catches a call that left no outcome.
  EXPECT_EQ(results, expected);
  EXPECT_EQ(lumora::testing::readWholeFile(cache_ + "/stale.txt"), good);
  // Only the two cache files that were asked for and allowed.
  std::set<std::string> names;
  // The listing includes folders, so a "no" folder made for the nested name would show up here
  // too.
  for (const auto& entry : fs::directory_iterator(cache_)) names.insert(entry.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{"hit.txt", "stale.txt"}));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::exists(cache_ + "/no"));
  // (The cache write's status line is at debug level, below the log's.)
  const std::string log = run_.log();
  for (const char* line : {"Cache load success: hit.txt", "Cache validation failed: stale.txt",
                           "Signature validation failed. Invalid type",
                           "File download failed: " , "Cache path refused, cache not used: ../x"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST_F(WorkersTest, CPUNameIsTheProcessorsName) {
  std::map<std::string, std::string> details;
  KIVAUtils::HardwareUtils::CPUUtils::GetCPUDetails(details);
  const auto results = settleAll({settle("cpu", "app.getCPUName()")});
  // The expected name is read on the same machine, so the test holds on any processor. Where no
  // name can be read, the page must get the rejection instead.
  if (details.count("name"))
    EXPECT_EQ(results.at("cpu"), "resolved: " + details["name"]);
  else
    EXPECT_EQ(results.at("cpu"), "rejected: Error in getting CPU Name");
}

}  // namespace
