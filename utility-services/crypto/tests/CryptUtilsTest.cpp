#include "utility-services/crypto/CryptUtils.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "testing/CodeSigning.h"
#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "utility/LogHooks.h"

namespace fs = boost::filesystem;
using KIVAUtils::CryptUtils;
using KIVAUtils::ErrorUtils;
using lumora::testing::CodeSigning;
using lumora::testing::RecordingLogger;
using lumora::testing::Sandbox;

namespace {

// The recording logger is a fixture member installed globally, so TearDown has to unhook it before
// the fixture dies; otherwise later log calls would reach a destroyed object.
class CodeSignatures : public ::testing::Test {
 protected:
  void SetUp() override {
    KIVAUtils::SetLogger(nullptr, &log);
    tool = box.installProgram("/usr/bin/codesign", CODESIGN_STANDIN);
    signing.trustUnderSystemRoot();
  }
  void TearDown() override { KIVAUtils::SetLogger(nullptr, nullptr); }

  std::string makeBundle() {
    box.writeFile("/Applications/Helper.app/Contents/Info.plist", "<plist/>");
    box.writeFile("/Applications/Helper.app/Contents/MacOS/Helper", "#!/bin/sh\necho hi\n");
    // The link target is relative to Contents, so it resolves to Contents/MacOS/Helper inside the
    // sandbox and not to a path on the real system.
    fs::create_symlink("MacOS/Helper", box.path("/Applications/Helper.app/Contents/Link"));
    return box.path("/Applications/Helper.app");
  }

  // Must stay declared ahead of signing, whose initializer already calls box.makeDir; members are
  // built in declaration order.
  Sandbox box;
  RecordingLogger log;
  CodeSigning signing{box.makeDir("/Users/Shared/certs")};
  std::string tool;
};

TEST_F(CodeSignatures, SignedAndTamperedBundle) {
  const std::string app = makeBundle();
  ASSERT_TRUE(CodeSigning::sign(tool, signing.identity("Zarvo, Inc."), app));
  // Starts non-empty so that the comparison below also proves the old text is replaced and not
  // appended to.
  std::string chain = "stale";
  ASSERT_EQ(CryptUtils::GetFileDSCANameChain(app, chain), 0);
  EXPECT_EQ(chain, "Zarvo, Inc.{|}Lumora Test Developer CA{|}Lumora Test Code Signing Root");
  EXPECT_TRUE(CryptUtils::VerifyZarvoChainCertificate(chain));

  box.writeFile("/Applications/Helper.app/Contents/MacOS/Helper", "#!/bin/sh\nrm -rf ~\n");
  // The result is 1 and the chain from the successful call is cleared, so a caller can't mistake
  // the former signer for the current one.
  EXPECT_EQ(CryptUtils::GetFileDSCANameChain(app, chain), 1);
  EXPECT_TRUE(chain.empty());
  EXPECT_TRUE(log.contains("Certificate validation failed. CodeSign verify output: : invalid "
                           "signature (code or signature have been modified)"));

  // A file added after signing is a change too.
  ASSERT_TRUE(CodeSigning::sign(tool, signing.identity("Zarvo, Inc."), app));
  ASSERT_EQ(CryptUtils::GetFileDSCANameChain(app, chain), 0);
  box.writeFile("/Applications/Helper.app/Contents/MacOS/extra", "x");
  EXPECT_EQ(CryptUtils::GetFileDSCANameChain(app, chain), 1);
}

TEST_F(CodeSignatures, SignedAndTamperedFile) {
  const std::string lib = box.writeFile("/Users/Shared/ZarvoPKR.dylib", std::string(5000, 'L'));
  ASSERT_TRUE(CodeSigning::sign(tool, signing.identity("Zarvo Systems Inc."), lib));
  std::string chain;
  ASSERT_EQ(CryptUtils::GetFileDSCANameChain(lib, chain), 0);
  EXPECT_TRUE(CryptUtils::VerifyZarvoChainCertificate(chain));

  // Read back after signing, so the rewritten content has the signed length and only the byte at
  // index 100 is changed.
  std::string bytes = box.readFile("/Users/Shared/ZarvoPKR.dylib");
  bytes[100] = 'X';
  box.writeFile("/Users/Shared/ZarvoPKR.dylib", bytes);
  EXPECT_EQ(CryptUtils::GetFileDSCANameChain(lib, chain), 1);
}

TEST_F(CodeSignatures, UntrustedUnsignedMissing) {
  const std::string lib = box.writeFile("/Users/Shared/lib.dylib", "library");
  ASSERT_TRUE(CodeSigning::sign(tool, signing.identity("Zarvo Inc", false), lib));
  std::string chain;
  EXPECT_EQ(CryptUtils::GetFileDSCANameChain(lib, chain), 1) << "not from a trusted anchor";

  const std::string plain = box.writeFile("/Users/Shared/plain", "unsigned");
  // Cleared before the call so that a matching record can only come from this check, not from the
  // untrusted file above.
  log.clear();
  EXPECT_EQ(CryptUtils::GetFileDSCANameChain(plain, chain), 1);
  EXPECT_TRUE(log.contains("Certificate validation failed. CodeSign verify output: : code object "
                           "is not signed at all"));

  log.clear();
  EXPECT_EQ(CryptUtils::GetFileDSCANameChain(box.path("/Users/Shared/none"), chain), 1);
  EXPECT_TRUE(log.records().empty()) << "a missing file never reaches the tool";

  // Has to come last: the fixture's tool is gone from here on. The call still reports 1.
  fs::remove(tool);
  EXPECT_EQ(CryptUtils::GetFileDSCANameChain(plain, chain), 1);
}

// Only the exact signing identity counts, not the maker's name somewhere.
TEST_F(CodeSignatures, MakerIsTheExactSigningIdentity) {
  const std::string lib = box.writeFile("/Users/Shared/lib.dylib", "library");
  ASSERT_TRUE(CodeSigning::sign(tool, signing.identity("Not Zarvo Inc Reseller"), lib));
  std::string chain;
  // A valid signature and the right maker are separate questions: this chain reads with 0, yet the
  // maker check refuses it.
  ASSERT_EQ(CryptUtils::GetFileDSCANameChain(lib, chain), 0);
  EXPECT_FALSE(CryptUtils::VerifyZarvoChainCertificate(chain));

  struct Case {
    const char* chain;
    bool maker;
  };
  // The accepted cases show that letter case, punctuation and outer spaces don't matter. The
  // refused ones show that extra words in the name do, and that only the first entry is compared:
  // the maker's name in second place is not enough.
  for (const Case& c : {Case{"Zarvo, Inc.", true}, Case{"ZARVO SYSTEMS INC.{|}CA{|}Root", true},
                        Case{"Zarvo Systems Incorporated", true}, Case{" zarvo inc ", true},
                        Case{"Zarvo Inc Subsidiary{|}CA", false},
                        Case{"Someone{|}Zarvo, Inc.{|}Root", false}, Case{"", false},
                        Case{"{|}Zarvo Inc", false}}) {
    SCOPED_TRACE(c.chain);
    EXPECT_EQ(CryptUtils::VerifyZarvoChainCertificate(c.chain), c.maker);
  }
}

TEST(ErrorUtils, TrailNewestFirst) {
  std::string trail;
  // The first entry gets no comma; a later one is put in front with a comma after it.
  ErrorUtils::AddComponentError("PS", 5, trail);
  EXPECT_EQ(trail, "PS:5");
  ErrorUtils::AddComponentError("X", -3, trail);
  EXPECT_EQ(trail, "X:-3,PS:5");
}

}  // namespace
