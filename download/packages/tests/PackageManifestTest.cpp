// Assets and actions read from their XML texts, the https rules for their
// addresses, the order and continuation of actions, ZIP extraction and the
// folder copy of disk images.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "download/packages/LoggerBridge.h"
#include "download/packages/PackageAsset.h"
#include "download/packages/PackageURL.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "testing/ZipWriter.h"
#include "platform/plist/Plist.h"

namespace pdm = zarvo::PackageDownloadManager;
namespace fs = std::filesystem;
using lumora::testing::RecordingLogger;
using lumora::testing::Sandbox;
using lumora::testing::ZipWriter;

namespace {

// The number is passed as text rather than as an integer, so a test can also hand in values that
// must be refused, such as "0".
std::string extractAction(const std::string& sequence) {
  return "<action><name>extract</name><type>1</type><sequence_no>" + sequence +
         "</sequence_no></action>";
}

// An asset element; `fields` replaces the defaults where given.
std::string assetXML(const std::string& type, const std::string& fields,
                     const std::string& actions = extractAction("1")) {
  // Fields are pasted in exactly as given, so a test leaves an element out by not passing it. An
  // empty actions argument still writes an empty actions element, and an asset with no actions at
  // all is accepted, as the upgrade test relies on.
  return "<asset><asset_type>" + type + "</asset_type>" + fields + "<actions>" + actions +
         "</actions></asset>";
}

// A complete set of fields that passes every check; the type and the actions come from assetXML.
// NumbersReadLikeAtoi replaces the first "100" found here with a larger size, so no earlier
// address or number may contain those digits.
const char kValid[] =
    "<validation_data>https://v.example/validation.xml</validation_data>"
    "<asset_path>https://a.example/pkg/package.zip</asset_path>"
    "<sequence_no>1</sequence_no><asset_size>100</asset_size>";

// Every test gets a fresh recorder and factory, because gtest builds a new fixture object per
// test. The recorder is hooked into the shared LoggerBridge instance for the length of the test,
// so messages logged by the package code can be checked.
class PackageManifestTest : public ::testing::Test {
 protected:
  // The bridge is one shared instance and receives the address of a member of this fixture, so the
  // pairing with TearDown must be kept.
  void SetUp() override { pdm::LoggerBridge::GetInstance()->setLoggerInfo(&log_, "PDM"); }
  // Without this the bridge would keep a pointer to a recorder that is destroyed together with the
  // fixture.
  void TearDown() override { pdm::LoggerBridge::GetInstance()->setLoggerInfo(nullptr, ""); }

  // The result is null when the asset is refused, so callers assert on it before use. With the
  // default empty cdn, a relative address gets no host in front of it.
  std::unique_ptr<pdm::AssetBase> create(const std::string& xml, const std::string& cdn = "") {
    return factory_.create(xml, cdn);
  }

  // Messages pile up over the whole test until clear() is called, so a check after several
  // creations can be met by any of them.
  RecordingLogger log_;
  pdm::AssetFactory factory_;
};

TEST_F(PackageManifestTest, ValidAssetOfEachType) {
  // The same fields are used for all three types, so only the type text decides which enum value
  // comes back.
  for (const auto& [text, type] :
       std::vector<std::pair<std::string, pdm::AssetType>>{{"BINARY", pdm::ASSET_TYPE_BINARY},
                                                            {"ZIP", pdm::ASSET_TYPE_ZIP},
                                                            {"DMG", pdm::ASSET_TYPE_DMG}}) {
    auto asset = create(assetXML(text, kValid));
    // A fatal assertion is needed here, since the lines below dereference the pointer.
    ASSERT_TRUE(asset) << text;
    EXPECT_EQ(asset->getAssetType(), type);
    EXPECT_EQ(asset->getAssetPath(), "https://a.example/pkg/package.zip");
    EXPECT_EQ(asset->getValidationDataPath(), "https://v.example/validation.xml");
    EXPECT_EQ(asset->getSequenceNumber(), 1u);
    EXPECT_EQ(asset->getAssetSize(), 100u);
    // The single action is the extract action that assetXML adds by default.
    EXPECT_EQ(asset->actionCount(), 1u);
  }
}

// Each case gives competing or unusual address elements and the one address that must result.
// Relative elements win over absolute ones and are appended to the cdn as they are: the leading
// slash of "/p/a.zip" supplies the only separator.
TEST_F(PackageManifestTest, AddressChoices) {
  struct Case {
    const char* name;
    std::string fields;
    std::string cdn;
    std::string asset;
    std::string validation;
  };
  // Sequence number and size are the same for all cases, so a refusal can only come from the
  // addresses.
  const std::string rest = "<sequence_no>3</sequence_no><asset_size>9</asset_size>";
  const std::vector<Case> cases = {
      {"relative wins, joined without separator",
       "<validation_data_rel_url>/v/val.xml</validation_data_rel_url>"
       "<validation_data>https://other/v.xml</validation_data>"
       "<asset_rel_path>/p/a.zip</asset_rel_path><asset_path>https://other/a.zip</asset_path>",
       "https://cdn.example", "https://cdn.example/p/a.zip", "https://cdn.example/v/val.xml"},
      {"type2 before type1 before validation_data",
       "<validation_urls><type1>https://one/v.xml</type1><type2>https://two/v.xml</type2>"
       "</validation_urls><validation_data>https://plain/v.xml</validation_data>"
       "<asset_path>https://a/a.zip</asset_path>",
       "", "https://a/a.zip", "https://two/v.xml"},
      {"type1 alone",
       "<validation_urls><type1>https://one/v.xml</type1></validation_urls>"
       "<asset_path>https://a/a.zip</asset_path>",
       "", "https://a/a.zip", "https://one/v.xml"},
      {"scheme in capitals is written in lower case",
       "<validation_data>HTTPS://v/v.xml</validation_data><asset_path>HtTpS://a:8443/a.zip</asset_path>",
       "", "https://a:8443/a.zip", "https://v/v.xml"},
      {"asset path without a scheme stays relative",
       "<validation_data>https://v/v.xml</validation_data><asset_path>/rel/a.zip</asset_path>",
       "", "/rel/a.zip", "https://v/v.xml"},
  };
  for (const Case& c : cases) {
    auto asset = create(assetXML("ZIP", c.fields + rest), c.cdn);
    ASSERT_TRUE(asset) << c.name;
    EXPECT_EQ(asset->getAssetPath(), c.asset) << c.name;
    EXPECT_EQ(asset->getValidationDataPath(), c.validation) << c.name;
  }
  // The log is not cleared inside the loop, so both messages can be checked here although
  // different cases choose the two address kinds.
  EXPECT_TRUE(log_.contains("Using Type2 validation URL"));
  EXPECT_TRUE(log_.contains("Using Type1 validation URL"));
}

TEST_F(PackageManifestTest, PlainHttpUpgradeChangesSchemeAndHostOnly) {
  // These hosts hold for the whole process, not just for the factory, which is why they are reset
  // after the loop.
  pdm::setPackageCdnHost("dl.zarvo.example");
  pdm::setCatalogueStagingHost("stage.zarvo.example");
  struct Case {
    std::string in;
    std::string out;  // empty: refused
  };
  // For the package host the scheme becomes https and an "s" is added to the first label: "dl"
  // becomes "dls" and "DL" becomes "DLs", with the port kept. The "http" in the path and query
  // stays untouched. The staging host changes its scheme only, and an address that is already
  // https is left as it is. Other hosts, other schemes, an empty host and a user name before the
  // host are refused.
  const std::vector<Case> cases = {
      {"http://dl.zarvo.example/http/dl/pkg.zip?from=http://x",
       "https://dls.zarvo.example/http/dl/pkg.zip?from=http://x"},
      {"HTTP://DL.zarvo.example:80/a.zip", "https://DLs.zarvo.example:80/a.zip"},
      {"http://stage.zarvo.example/dl/a.zip", "https://stage.zarvo.example/dl/a.zip"},
      {"https://dl.zarvo.example/a.zip", "https://dl.zarvo.example/a.zip"},
      // Only the host itself counts, not text that contains it.
      {"http://dl.zarvo.example.evil.test/a.zip", ""},
      {"http://evil.test/dl.zarvo.example/a.zip", ""},
      {"http://other.example/a.zip", ""},
      {"ftp://dl.zarvo.example/a.zip", ""},
      {"https:///a.zip", ""},
      {"https://user@dl.zarvo.example/a.zip", ""},
  };
  for (const Case& c : cases) {
    // The address goes into the XML unescaped, so a new case must not contain a raw ampersand or
    // angle bracket.
    const std::string fields = "<validation_data>https://v/v.xml</validation_data><asset_path>" +
                               c.in + "</asset_path><sequence_no>1</sequence_no>"
                               "<asset_size>5</asset_size>";
    auto asset = create(assetXML("BINARY", fields, ""));
    if (c.out.empty()) {
      EXPECT_FALSE(asset) << c.in;
    } else {
      ASSERT_TRUE(asset) << c.in;
      EXPECT_EQ(asset->getAssetPath(), c.out);
    }
  }
  // Clearing both values makes the lookups below fall through to the machine's setting and then to
  // the default.
  pdm::setPackageCdnHost("");
  pdm::setCatalogueStagingHost("");

  // Without a value of the process, the machine's setting, else the default.
  Sandbox box;
  // The new sandbox has no hosts plist yet, so the default is expected.
  EXPECT_EQ(pdm::packageCdnHost(), "pkg.zarvo.com");
  lumora::platform::Plist hosts;
  hosts.setString("PackageCDNHost", "cdn.example.test");
  // Only the CDN key is saved. The staging host must therefore still give its default, which shows
  // that each key falls back separately.
  ASSERT_TRUE(hosts.save(box.path(pdm::kPackageHostsPlist)));
  // The same call gave the default a moment ago, so the setting has to be read again on each call
  // and not kept from the first.
  EXPECT_EQ(pdm::packageCdnHost(), "cdn.example.test");
  EXPECT_EQ(pdm::catalogueStagingHost(), "staging.fqc.zarvo.com");
}

TEST_F(PackageManifestTest, InvalidAssetsAreRefused) {
  struct Case {
    const char* name;
    std::string xml;
    std::string message;
  };
  // One valid piece per required element. Each case leaves out or replaces a single piece, so the
  // refusal can be traced to that piece.
  const std::string val = "<validation_data>https://v/v.xml</validation_data>";
  const std::string path = "<asset_path>https://a/a.zip</asset_path>";
  const std::string seq = "<sequence_no>1</sequence_no>";
  const std::string size = "<asset_size>10</asset_size>";
  // An empty message means that only the refusal is checked. Where a number is rejected, the
  // message quotes the text as written, so "abc" and "0" give different messages.
  const std::vector<Case> cases = {
      {"unreadable", "<asset><asset_type>ZIP", ""},
      {"no type", "<asset>" + val + path + seq + size + "</asset>", ""},
      {"lower-case type", assetXML("zip", val + path + seq + size),
       "The type zip does not correspond to any asset type"},
      {"no validation", assetXML("ZIP", path + seq + size),
       "Neither relative nor absolute Validation data not found for asset."},
      {"http validation", assetXML("ZIP", "<validation_data>http://v/v.xml</validation_data>" +
                                              path + seq + size),
       "Validation data URL of the asset is not an https URL"},
      {"relative validation without cdn",
       assetXML("ZIP", "<validation_data_rel_url>/v.xml</validation_data_rel_url>" + path + seq +
                           size),
       "Validation data URL of the asset is not an https URL"},
      {"no asset path", assetXML("ZIP", val + seq + size),
       "Neither relative nor absolute Asset path not found for asset."},
      {"http asset", assetXML("ZIP", val + "<asset_path>http://a/a.zip</asset_path>" + seq + size),
       "Asset URL is not an https URL"},
      {"no sequence", assetXML("ZIP", val + path + size),
       "Sequence number is not found or is invalid"},
      {"sequence 0", assetXML("ZIP", val + path + "<sequence_no>0</sequence_no>" + size),
       "Sequence number (0) is invalid"},
      {"sequence abc", assetXML("ZIP", val + path + "<sequence_no>abc</sequence_no>" + size),
       "Sequence number (abc) is invalid"},
      {"no size", assetXML("ZIP", val + path + seq), "Asset size not specified for asset"},
      {"size 0", assetXML("ZIP", val + path + seq + "<asset_size>0</asset_size>"),
       "Specified asset size (0) is invalid"},
      {"unknown action",
       assetXML("ZIP", val + path + seq + size,
                "<action><name>run</name><sequence_no>1</sequence_no></action>"),
       "The action name run does not correspond to any action type"},
      {"action without sequence",
       assetXML("ZIP", val + path + seq + size, "<action><name>extract</name></action>"),
       "Sequence number could not be determined for action"},
      {"action sequence 0", assetXML("ZIP", val + path + seq + size, extractAction("0")),
       "Invalid sequence number specified for action"},
  };
  for (const Case& c : cases) {
    // Several cases expect the same message, such as the two about the validation URL, so an older
    // entry could otherwise satisfy a later case.
    log_.clear();
    EXPECT_FALSE(create(c.xml)) << c.name;
    if (!c.message.empty()) {
      EXPECT_TRUE(log_.contains(c.message)) << c.name;
    }
  }
}

// Leading blanks are skipped, a minus sign is accepted and reading stops at the first character
// that is not a digit. Text without leading digits gives 0, which for a sequence number or a size
// means refusal.
TEST_F(PackageManifestTest, NumbersReadLikeAtoi) {
  EXPECT_EQ(pdm::leadingNumber(" 42abc"), 42);
  EXPECT_EQ(pdm::leadingNumber("-7"), -7);
  EXPECT_EQ(pdm::leadingNumber("x1"), 0);
  EXPECT_EQ(pdm::leadingNumber(""), 0);
  // 4294967296000 is 1000 times 2 to the power of 32, so cutting it to 32 bits would leave 0. The
  // position found in one temporary string is valid in the other because both are copies of
  // kValid.
  auto asset = create(assetXML("ZIP", std::string(kValid).replace(
                                          std::string(kValid).find("100"), 3, "4294967296000")));
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->getAssetSize(), 4294967296000u);
}

// Records the order in which actions run and answers from a script.
class ScriptedAction : public pdm::ActionBase {
 public:
  // The sequence number is set directly instead of being read from XML. The order vector is only
  // borrowed and must outlive the action.
  ScriptedAction(uint32_t sequence, std::vector<int32_t> answers, std::vector<uint32_t>* order)
      : ActionBase(pdm::ACTION_TYPE_EXTRACT), answers_(std::move(answers)), order_(order) {
    sequenceNumber_ = sequence;
  }
  // Each run notes its number, then uses up one scripted answer; when none are left it answers 0,
  // which means done. The exit code is ten times the sequence number, so a test can tell whose
  // code was reported: 50 comes from action 5.
  int32_t execute(pdm::AssetBase*) override {
    order_->push_back(sequenceNumber_);
    // The answer is copied before the erase below, which would invalidate a reference to the front
    // element.
    const int32_t answer = answers_.empty() ? 0 : answers_.front();
    if (!answers_.empty()) answers_.erase(answers_.begin());
    exitCode_ = sequenceNumber_ * 10;
    return answer;
  }

 private:
  // Answers still to be given, the next one first.
  std::vector<int32_t> answers_;
  // Shared by all actions of one test, so that the entries show the order across actions.
  std::vector<uint32_t>* order_;
};

// Deriving from an asset class gives access to its actions_ container, so scripted actions can be
// placed there without going through the factory.
class ScriptedAsset : public pdm::BinaryAsset {
 public:
  // Assigning through the index means that a second action with the same number replaces the
  // first.
  void add(uint32_t sequence, std::vector<int32_t> answers, std::vector<uint32_t>* order) {
    actions_[sequence] = std::make_unique<ScriptedAction>(sequence, std::move(answers), order);
  }
};

// Covers the three results of executeActions: 1 stops and is continued by the next call, 2 stops
// and makes the next call begin again, and 0 ends the run for good.
TEST_F(PackageManifestTest, ActionsRunInSequenceOrderAndContinue) {
  std::vector<uint32_t> order;
  ScriptedAsset asset;
  // Added as 9, 2, 5 on purpose, so that an order of insertion would be noticed.
  asset.add(9, {}, &order);
  asset.add(2, {1, 0}, &order);  // not done at first
  asset.add(5, {2, 0}, &order);  // fails once
  int32_t type = -1;
  int64_t code = 0;
  // Action 2 answers 1, so the run stops there and neither 5 nor 9 is reached.
  EXPECT_EQ(asset.executeActions(type, code), 1);
  EXPECT_EQ(order, (std::vector<uint32_t>{2}));
  // The second call asks action 2 again, gets 0 and moves on to 5, whose first answer is 2. Action
  // 9 stays untouched, and type and code describe the failed action.
  EXPECT_EQ(asset.executeActions(type, code), 2);  // 2 goes on, then 5 fails
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 2, 5}));
  EXPECT_EQ(code, 50);
  EXPECT_EQ(type, pdm::ACTION_TYPE_EXTRACT);
  // After the failure action 2 runs a third time, its script now used up and so answering 0.
  // Action 5 gives its remaining 0 and 9 follows, which adds 2, 5, 9 to the order and leaves the
  // code of the last action, 90.
  EXPECT_EQ(asset.executeActions(type, code), 0);  // starts again from the first
  EXPECT_EQ(order, (std::vector<uint32_t>{2, 2, 5, 2, 5, 9}));
  EXPECT_EQ(code, 90);
  EXPECT_EQ(asset.executeActions(type, code), 0);  // finished: nothing runs
  EXPECT_EQ(order.size(), 6u);
}

TEST_F(PackageManifestTest, ActionDataAndRepeatedSequenceNumbers) {
  pdm::ActionFactory factory;
  // A type that is not a number does not cause a refusal. Both values of the repeated key are
  // kept, a key without a value gets an empty one, and a value without a key is dropped: 2 + 1 + 0
  // gives the size of 3 checked below.
  auto action = factory.create(
      "<action><name>extract</name><type>x</type><sequence_no>4</sequence_no><action_data>"
      "<data><key>k</key><value>v1</value></data><data><key>k</key><value>v2</value></data>"
      "<data><key>lonely</key></data><data><value>no key</value></data></action_data></action>");
  ASSERT_TRUE(action);
  EXPECT_EQ(action->getSequenceNumber(), 4u);
  const auto& data = action->getActionData();
  EXPECT_EQ(data.count("k"), 2u);
  ASSERT_EQ(data.count("lonely"), 1u);
  EXPECT_EQ(data.find("lonely")->second, "");
  EXPECT_EQ(data.size(), 3u);

  // Two actions with the number 5 do not make the asset invalid, but only one of them remains.
  auto asset = create(assetXML("ZIP", kValid, extractAction("5") + extractAction("5")));
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->actionCount(), 1u);
}

TEST_F(PackageManifestTest, ExtractOnBinaryAssetFails) {
  auto asset = create(assetXML("BINARY", kValid));
  ASSERT_TRUE(asset);
  int32_t type = 0;
  int64_t code = 0;
  // The asset is created without complaint although it carries an extract action; the mismatch
  // shows only when the action runs.
  EXPECT_EQ(asset->executeActions(type, code), 2);
  // An action made directly, without the factory, must also report failure when it is given no
  // asset.
  pdm::ExtractAction action;
  EXPECT_EQ(action.execute(nullptr), 2);
}

TEST_F(PackageManifestTest, ZipAssetExtractsIntoItsFolder) {
  Sandbox sandbox;
  ZipWriter zip;
  // One entry is compressed and one stored, so both ways of reading a ZIP entry are covered. The
  // mode 0100755 marks a regular file with execute permission, which has to survive extraction.
  zip.addFile("app/readme.txt", "hello", ZipWriter::kDeflated);
  zip.addFile("app/bin/tool", "#!/bin/sh\n", ZipWriter::kStored, 0100755);
  const std::string archive = sandbox.path("/tmp/pkg.zip");
  ASSERT_TRUE(zip.write(archive));
  auto asset = create(assetXML("ZIP", kValid));
  ASSERT_TRUE(asset);
  const std::string out = sandbox.makeDir("/Applications/Out");
  // The paths are not part of the XML, so they have to be set before the actions run: first the
  // archive to read, then the folder to fill.
  asset->setAssetRequiredPaths(archive, out);
  int32_t type = 0;
  int64_t code = -1;
  EXPECT_EQ(asset->executeActions(type, code), 0);
  EXPECT_EQ(sandbox.readFile("/Applications/Out/app/readme.txt"), "hello");
  // Masking with owner_exec leaves just that bit, so the other permissions of the file do not
  // matter.
  EXPECT_EQ(fs::status(out + "/app/bin/tool").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);

  // Once finished, the actions do not run again.
  EXPECT_EQ(asset->executeActions(type, code), 0);

  // A damaged archive fails after three attempts.
  std::ofstream(archive, std::ios::trunc) << "not a zip";
  log_.clear();
  // A new asset is needed because the first one has finished and would return 0 without looking at
  // the overwritten archive.
  auto damaged = create(assetXML("ZIP", kValid));
  ASSERT_TRUE(damaged);
  damaged->setAssetRequiredPaths(archive, out);
  EXPECT_EQ(damaged->executeActions(type, code), 2);
  EXPECT_TRUE(log_.contains("Error in unZip even after 3 attempts. Source Package to unzip was: " +
                            archive));
}

TEST_F(PackageManifestTest, FolderCopyMergesAndNeverDeletesTheDestination) {
  Sandbox sandbox;
  sandbox.writeFile("/tmp/src/App.app/Contents/Info.plist", "new");
  sandbox.writeFile("/tmp/src/top.txt", "top");
  // The link target is relative and names a folder, so a copy that followed the link would produce
  // a real folder instead of a link.
  fs::create_symlink("App.app", sandbox.path("/tmp/src/link"));
  sandbox.writeFile("/Applications/Dest/keep.txt", "kept");
  sandbox.writeFile("/Applications/Dest/App.app/Contents/Info.plist", "old");
  const std::string dest = sandbox.path("/Applications/Dest");

  // With true as the last argument an existing destination makes the call fail, and the old
  // Info.plist must still be there. The same call with false merges into the folder: files of the
  // same name are replaced and others, such as keep.txt, stay.
  EXPECT_FALSE(pdm::UtilCopySourceFolderToDestinationFolder(sandbox.path("/tmp/src"), dest, true));
  EXPECT_EQ(sandbox.readFile("/Applications/Dest/App.app/Contents/Info.plist"), "old");

  EXPECT_TRUE(pdm::UtilCopySourceFolderToDestinationFolder(sandbox.path("/tmp/src"), dest, false));
  EXPECT_EQ(sandbox.readFile("/Applications/Dest/keep.txt"), "kept");
  EXPECT_EQ(sandbox.readFile("/Applications/Dest/App.app/Contents/Info.plist"), "new");
  EXPECT_EQ(sandbox.readFile("/Applications/Dest/top.txt"), "top");
  // is_symlink looks at the entry itself and does not follow it, so this holds only if the link
  // was copied as a link.
  EXPECT_TRUE(fs::is_symlink(dest + "/link"));

  // A missing source and a source that is a plain file are both refused, even when merging is
  // allowed.
  EXPECT_FALSE(pdm::UtilCopySourceFolderToDestinationFolder(sandbox.path("/tmp/none"), dest, false));
  EXPECT_FALSE(pdm::UtilCopySourceFolderToDestinationFolder(sandbox.path("/tmp/src/top.txt"), dest,
                                                            false));
}

}  // namespace

#include <cstdlib>

#include "platform/plist/Plist.h"
#include "standins/tools/hdiutil/DiskImage.h"

namespace {

// Runs DMG assets against a real image file built from a small folder, with the sandbox supplying
// the hdiutil program. Attached images are observed through the folders they add under the
// sandbox's /tmp.
class DiskImageAssetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hdiutil stand-in finds the system root in the environment.
    setenv("LUMORA_ROOT", box_.root().c_str(), 1);
    box_.installProgram("/usr/bin/hdiutil", HDIUTIL_STANDIN);
    box_.writeFile("/Users/Shared/src/Tool.app/Contents/MacOS/Tool", "binary");
    box_.writeFile("/Users/Shared/src/readme.txt", "read me");
    std::string error;
    image_ = box_.path("/Users/Shared/pkg.dmg");
    // A fatal failure in SetUp keeps gtest from running the test body, so no test works with an
    // image that was not made.
    ASSERT_TRUE(lumora::standins::diskimage::create(box_.path("/Users/Shared/src"), "Pkg", image_,
                                                    lumora::platform::Plist(), error))
        << error;
  }
  // The environment belongs to the process, so the variable would otherwise point later tests at
  // this sandbox.
  void TearDown() override { unsetenv("LUMORA_ROOT"); }

  // Counts only the folders directly in /tmp, not nested ones. Tests compare it with an earlier
  // count instead of a fixed number, so folders that were there already do no harm.
  size_t mountFolders() {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(box_.path("/tmp")))
      if (entry.is_directory()) ++count;
    return count;
  }

  Sandbox box_;
  std::string image_;
  pdm::AssetFactory factory_;
};

TEST_F(DiskImageAssetTest, CopiesIntoTheExistingFolderAndDetachesWhenDestroyed) {
  const std::string dest = box_.makeDir("/Applications/Dest");
  box_.writeFile("/Applications/Dest/keep.txt", "kept");
  // Taken before the asset exists, as the base for both later comparisons.
  const size_t before = mountFolders();
  {
    // The enclosing block limits the life of the asset, so that its destruction can be observed
    // inside the test.
    auto asset = factory_.create(assetXML("DMG", kValid), "");
    ASSERT_TRUE(asset);
    asset->setAssetRequiredPaths(image_, dest);
    int32_t type = 0;
    int64_t code = 0;
    EXPECT_EQ(asset->executeActions(type, code), 0);
    EXPECT_EQ(box_.readFile("/Applications/Dest/keep.txt"), "kept");
    EXPECT_EQ(box_.readFile("/Applications/Dest/readme.txt"), "read me");
    EXPECT_EQ(box_.readFile("/Applications/Dest/Tool.app/Contents/MacOS/Tool"), "binary");
    // Finishing the actions does not detach the image; the asset holds it until it is destroyed.
    EXPECT_EQ(mountFolders(), before + 1);  // still attached
  }
  // The asset was destroyed at the end of the block, and its mount folder must have gone with it.
  EXPECT_EQ(mountFolders(), before);
}

TEST_F(DiskImageAssetTest, FailedCopyGivesTwoAndStillDetaches) {
  // A plain file stands where the destination folder should be, so the image itself is good and
  // only the copy can fail.
  box_.writeFile("/Applications/NotAFolder", "file");
  const size_t before = mountFolders();
  {
    auto asset = factory_.create(assetXML("DMG", kValid), "");
    ASSERT_TRUE(asset);
    asset->setAssetRequiredPaths(image_, box_.path("/Applications/NotAFolder"));
    int32_t type = 0;
    int64_t code = 0;
    EXPECT_EQ(asset->executeActions(type, code), 2);
  }
  // The failed run must not leave a mount folder behind once the asset is gone.
  EXPECT_EQ(mountFolders(), before);
  auto missing = factory_.create(assetXML("DMG", kValid), "");
  ASSERT_TRUE(missing);
  // Here the destination is an ordinary folder path but the image file does not exist, and the
  // result is the same 2 as for a failed copy.
  missing->setAssetRequiredPaths(box_.path("/Users/Shared/none.dmg"), box_.path("/Applications"));
  int32_t type = 0;
  int64_t code = 0;
  EXPECT_EQ(missing->executeActions(type, code), 2);
}

}  // namespace
