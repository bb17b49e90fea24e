// Native extensions: ExtensionManagerNative in a page of a browser that
// enables them, over the framework stand-in's Node-API.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "uihelper/tests/HelperRun.h"
#include "utility/FileUtils.h"

using namespace uihelpertest;
using KIVAUtils::FileUtils;
namespace fs = std::filesystem;

namespace {

class ExtensionsTest : public ::testing::Test {
 protected:
  // The framework and the wrapper library must be in place before a helper process is started. The
  // extensions folder is only named here and not created, because one test needs it to be missing.
  void SetUp() override {
    run_.installFramework();
    run_.installWrapper(FERROX_WRAPPER_STANDIN);
    EXPECT_TRUE(FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES_2, extensions_));
    extensions_ += "/Extensions";
  }
  void put(const std::string& relative, const std::string& content) {
    fs::create_directories(fs::path(extensions_ + "/" + relative).parent_path());
    std::ofstream(extensions_ + "/" + relative) << content;
  }
  void copy(const std::string& built, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(built, to, fs::copy_options::overwrite_existing);
  }
  // Runs one script in a renderer page with extensions enabled and returns what it passed to
  // record(). The wait step keeps the process going until that many values have arrived, so the
  // count must include values recorded by tasks that run after the script has ended.
  std::vector<Json::Value> page(const std::string& script, int records) {
    Json::Value extra = communication();
    extra["enableExtensions"] = true;
    Json::Value s = pageScenario({script}, extra);
    s["processes"][0]["steps"].append(waitFor("record", records));
    EXPECT_TRUE(run_.run(s));
    // The streamed text is evaluated only when the check fails, so reading element 0 is not
    // attempted on an empty list.
    EXPECT_TRUE(run_.lines("error").empty()) << run_.lines("error")[0].toStyledString();
    return run_.recordedValues();
  }
  HelperRun run_;
  std::string extensions_;
};

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(ExtensionsTest, NoExtensionsFolderGivesAnEmptyObject) {
  EXPECT_EQ(page("record(ExtensionManagerNative.getExtensionsInfo());", 1),
            std::vector<Json::Value>{Json::Value(Json::objectValue)});
  // The second run has the folder but nothing in it, and must give the same empty object as a
  // missing folder.
  fs::create_directories(extensions_);
  EXPECT_EQ(page("record(ExtensionManagerNative.getExtensionsInfo());", 1),
            std::vector<Json::Value>{Json::Value(Json::objectValue)});
}

// Of the four folders only alpha and delta have a manifest that parses; beta has none and gamma's
// is broken, and neither may spoil the others. Alpha's quotes, backslashes and newline must
// survive the way into script unchanged.
TEST_F(ExtensionsTest, ManifestsAreParsedAsJSONAndBadOnesLeftOut) {
  const std::string manifest = R"({"name": "quote \" backslash \\ line\nend", "n": [1, true]})";
  put("alpha/manifest.json", manifest);
  put("beta/readme.txt", "no manifest");
  put("gamma/manifest.json", "{not json");
  put("delta/manifest.json", R"j({"script": "record('injected')"})j");
  const auto values = page("record(ExtensionManagerNative.getExtensionsInfo());", 1);
  // If delta's text were pasted into script as code, its record call could run and add a second
  // value, so the exact count matters as much as the content.
  ASSERT_EQ(values.size(), 1u);
  Json::Value expected;
  expected["alpha"] = parse(manifest);
  expected["delta"] = parse(R"j({"script": "record('injected')"})j");
  EXPECT_EQ(values[0], expected);
}

TEST_F(ExtensionsTest, LibrariesLoadFromTheExtensionsFolderOnly) {
  copy(NAPI_EXTENSION_FULL, extensions_ + "/full/lib.so");
  copy(NAPI_EXTENSION_NOINIT, extensions_ + "/noinit/lib.so");
  copy(NAPI_FIXTURE_LIBRARY, extensions_ + "/nopre/lib.so");
  // This library would load if it were reached, so a refusal of "../outside.so" or of the link
  // shows that the location was the reason and not the file.
  const std::string outside = fs::path(extensions_).parent_path() / "outside.so";
  copy(NAPI_EXTENSION_FULL, outside);
  fs::create_symlink(outside, extensions_ + "/link.so");
  // Five records are expected: the calls without a usable path, the two loads of the full library,
  // the five refused names, and one from each of the two posted tasks. After C++ and script
  // unescaping, the second load asks for full\lib.so, which has to reach the same file as the
  // forward slash.
  const auto values = page(
      "var m = ExtensionManagerNative;"
      "function shown(v) { return v === undefined ? 'undefined' : typeof v; }"
      "record([shown(m.loadNativeExtension()), shown(m.loadNativeExtension(5))]);"
      "var a = m.loadNativeExtension('full/lib.so'), b = m.loadNativeExtension('full\\\\lib.so');"
      "record([a.preInits, a.inits, b.preInits, b.inits, a !== b, a.tableCount, a.entry1,"
      " a.entry50, a.services]);"
      "record(['noinit/lib.so', 'nopre/lib.so', '../outside.so', 'link.so', 'none.so']"
      ".map(function(p) { return shown(m.loadNativeExtension(p)); }));",
      5);
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(values[0], parse(R"(["undefined", "undefined"])"));
  // Both loads report one PreInit, while Init goes from 1 to 2. PreInit thus runs once for the
  // library and Init on every load, each giving an object of its own.
  EXPECT_EQ(values[1], parse(R"(["1", "1", "1", "2", true, "211", "napi_async_init", "null", "2"])"));
  EXPECT_EQ(values[2], parse(R"(["undefined", "undefined", "undefined", "undefined", "undefined"])"));
  // The two tasks posted through the service table ran on the renderer
  // thread, the delayed one not before its delay.
  std::vector<std::string> tasks = {values[3].asString(), values[4].asString()};
  // The two tasks may record in either order; sorting puts the "delayed" text before the "task"
  // text.
  std::sort(tasks.begin(), tasks.end());
  EXPECT_EQ(tasks[0].rfind("delayed on renderer thread: yes after ", 0), 0u) << tasks[0];
  // The number after the last space is the elapsed time, and it must be at least the 300 that was
  // asked for.
  EXPECT_GE(std::stoi(tasks[0].substr(tasks[0].rfind(' ') + 1)), 300);
  EXPECT_EQ(tasks[1].rfind("task on renderer thread: yes after ", 0), 0u) << tasks[1];
  const std::string log = run_.log();
  // The five lines are the three counted below: one library without Init, one without PreInit, and
  // three that did not load, namely the outside file, the link to it and the missing one. The
  // calls without a path therefore log nothing.
  EXPECT_EQ(count(log, "| ExtensionManager |"), 5u) << log;
  EXPECT_EQ(count(log, "Load NAPI extension: unable to find Init."), 1u);
  EXPECT_EQ(count(log, "Load NAPI extension: unable to find PreInit."), 1u);
  EXPECT_EQ(count(log, "Load NAPI extension: lib load failed: Path: "), 3u);
}
