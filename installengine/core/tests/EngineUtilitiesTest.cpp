// The engine's free utilities: code signatures of binaries, the network
// probe against the services simulator, path helpers, the list of installer
// files to verify (run from a bundle beside media fixtures) and
// SecureHashUtils.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "EngineLogRecorder.h"
#include "ExpectedPlatform.h"
#include "installengine/core/EngineSettings.h"
#include "installengine/core/VXBSUtils.h"
#include "installengine/core/VXCommonUtils.h"
#include "platform/plist/Plist.h"
#include "platform/task/Task.h"
#include "testing/services-sim/ServicesSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/CodeSigning.h"
#include "testing/Sandbox.h"
#include "testing/TempDir.h"
#include "testing/net/TestCertificates.h"
#include "testing/TestSigner.h"

namespace fs = boost::filesystem;
namespace sim = lumora::standins::sim;
using lumora::testing::CodeSigning;

namespace {

// Makes the missing parent folders first, so a fixture can go to a deep path in one call. The
// stream is a temporary and closes at the end of its statement, so the content is on disk before a
// probe process reads it.
void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Makes `host` the target of the next checkNetworkStatus() call through the hosts plist in the
// sandbox. A second call saves a new plist to the same path, which is how the network test moves
// from the server to a closed port.
void setProbeHost(lumora::testing::Sandbox& box, const std::string& host) {
  lumora::platform::Plist hosts;
  hosts.setString(installengine::kHostConnectivityProbe, host);
  ASSERT_TRUE(hosts.save(box.path(installengine::kEngineHostsPlist)));
}

// The probe program copied into <folder>/Installer.app, run with `args`.
std::vector<std::string> runProbe(const std::string& folder, const std::vector<std::string>& args,
                                  int& status) {
  const std::string exe = folder + "/Installer.app/Contents/MacOS/Probe";
  fs::create_directories(fs::path(exe).parent_path());
  // Overwriting matters because a test may run the probe twice in one folder, as the product mode
  // case does.
  fs::copy_file(VXBS_PROBE, exe, fs::copy_options::overwrite_existing);
  fs::permissions(exe, fs::perms(0755));
  std::string out;
  // Starts at -1 so that a run which sets no status is not taken for exit code 0.
  status = -1;
  EXPECT_TRUE(lumora::platform::Task::run(exe, args, lumora::platform::Task::Output::kStandardOutput,
                                          out, status));
  std::vector<std::string> lines;
  std::istringstream in(out);
  // One entry for each output line; getline gives no extra empty entry for the final newline.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

TEST(EngineUtilities, BinaryCodeSignature) {
  lumora::testing::Sandbox box;
  lumora::testing::TempDir dir("lumora-signing");
  const std::string tool = box.installProgram("/usr/bin/codesign", CODESIGN_STANDIN);
  CodeSigning signing(dir.path());
  signing.trustUnderSystemRoot();
  const std::string maker = box.writeFile("/Users/Shared/maker.dylib", "maker's code");
  const std::string other = box.writeFile("/Users/Shared/other.dylib", "other code");
  const std::string plain = box.writeFile("/Users/Shared/plain.dylib", "unsigned code");
  ASSERT_TRUE(CodeSigning::sign(tool, signing.identity("Zarvo Systems Inc."), maker));
  ASSERT_TRUE(CodeSigning::sign(tool, signing.identity("Example Software Ltd"), other));
  // A signature alone is not enough: the second file is signed under another name, the third is
  // not signed and the fourth does not exist. All three give plain false.
  EXPECT_TRUE(checkBinaryCodeSign(maker));
  EXPECT_FALSE(checkBinaryCodeSign(other));
  EXPECT_FALSE(checkBinaryCodeSign(plain));
  EXPECT_FALSE(checkBinaryCodeSign(box.path("/Users/Shared/missing.dylib")));
  // The maker's name from an anchor that is not trusted does not count.
  const std::string untrusted = box.writeFile("/Users/Shared/untrusted.dylib", "code");
  ASSERT_TRUE(CodeSigning::sign(tool, signing.identity("Zarvo Inc", false), untrusted));
  EXPECT_FALSE(checkBinaryCodeSign(untrusted));
}

TEST(EngineUtilities, NetworkProbeReportsTheConnectorsCode) {
  lumora::testing::Sandbox box;
  lumora::testing::TempDir certDir("lumora-certs");
  lumora::testing::TestCertificates certs(certDir.path());
  // The server answers over TLS with this certificate, so its root is trusted before the first
  // probe.
  certs.trustUnderSystemRoot();
  sim::ServicesSimulator::Options o;
  o.tls = true;
  o.certFile = certs.serverCert();
  o.keyFile = certs.serverKey();
  sim::ServicesSimulator server(o);
  ASSERT_TRUE(server.start()) << server.lastError();
  // No port is set in the options, so the host can be written only after start(), when the server
  // knows its port.
  setProbeHost(box, "127.0.0.1:" + std::to_string(server.port()));
  server.addRoute("GET", "/", [](const sim::RecordedRequest&, sim::Response& r) {
    r.status = 200;
    r.body = "<html>home</html>";
    return true;
  });

  // A 200 answer is reported as 0, not as 200, and the check costs exactly one GET of "/", without
  // a second try.
  EXPECT_EQ(checkNetworkStatus("", ""), 0);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/");

  sim::Fault challenge;
  challenge.path = "/";
  challenge.status = 407;
  challenge.headers = {{"Proxy-Authenticate", "Basic realm=\"proxy\""}};
  server.addFault(challenge);
  // 407 becomes the engine's own code 191. The server keeps asking, so a user name and password do
  // not change the result.
  EXPECT_EQ(checkNetworkStatus("", ""), 191);
  EXPECT_EQ(checkNetworkStatus("alice", "pw"), 191);

  // Both faults are for the same path, so the 407 one has to go before the 503 one is added.
  server.clearFaults();
  sim::Fault down;
  down.path = "/";
  down.status = 503;
  server.addFault(down);
  // Unlike 200 and 407, this status comes back unchanged.
  EXPECT_EQ(checkNetworkStatus("", ""), 503);

  // Nothing listens on this port, so there is no HTTP status to pass on and the result is a
  // connection error code.
  setProbeHost(box, "127.0.0.1:" + std::to_string(lumora::testing::closedLoopbackPort()));
  EXPECT_EQ(checkNetworkStatus("", ""), 65);
}

TEST(EngineUtilities, PreferencesFolderIsTheUsersOwnKIVAFolder) {
  lumora::testing::Sandbox box;
  // Filled beforehand to show that the call replaces the text and does not append to it. The
  // result ends in a slash.
  std::string path = "before";
  ASSERT_TRUE(getBrakkPreferencesFilePath(path));
  EXPECT_EQ(path, box.home() + "/Library/Application Support/Zarvo/KIVA/");
}

TEST(EngineUtilities, PKRLibraryBesideTheApplication) {
  lumora::testing::TempDir media("lumora-media");
  int status = -1;
  auto lines = runProbe(media.path(), {"pkr-path"}, status);
  EXPECT_EQ(status, 0);
  // The library is looked for beside Installer.app, not inside it, in a folder named after the
  // platform. The test creates no resources folder, so the path is put together without checking
  // that the file exists.
  EXPECT_EQ(lines, std::vector<std::string>{media.path() + "/resources/" + expectedPlatform() +
                                            "/ZarvoPKR.dylib"});
}

// The list runs in a fixed order: engine executable, description file, main product, dependencies,
// Config.xml. An Application.json is listed only if it exists, so "./Missing/" drops out, while
// the executable and Config.xml are listed although the test never creates them.
TEST(EngineUtilities, FilesToVerifyInProductMode) {
  lumora::testing::TempDir media("lumora-media");
  const std::string m = media.path();
  writeFile(m + "/products/Driver.xml",
            "<DriverInfo><ProductInfo><EsdDirectory>./Main/</EsdDirectory>"
            "<Dependencies><Dependency><EsdDirectory>./Missing/</EsdDirectory></Dependency>"
            "<Dependency><EsdDirectory>Dep/Sub</EsdDirectory></Dependency></Dependencies>"
            "</ProductInfo></DriverInfo>");
  writeFile(m + "/products/Main/Application.json", "{}");
  // In product mode EsdDirectory is a folder name below products, and its slashes fall out:
  // "./Main/" gives products/Main and "Dep/Sub" gives products/DepSub, not products/Dep/Sub.
  writeFile(m + "/products/DepSub/Application.json", "{}");
  int status = -1;
  auto lines = runProbe(m, {"verify-list", "0"}, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       m + "/Installer.app/Contents/MacOS/installengine",
                       m + "/products/Driver.xml",
                       m + "/products/Main/Application.json",
                       m + "/products/DepSub/Application.json",
                       m + "/resources/Config.xml",
                   }));
  // Without a description file only the fixed entries remain.
  fs::remove(m + "/products/Driver.xml");
  // Mode 5 reads the same description file as mode 0. Main/Application.json still exists but is no
  // longer found, since only the description names it; the description file itself stays in the
  // list even when it is gone.
  lines = runProbe(m, {"verify-list", "5"}, status);
  EXPECT_EQ(lines, (std::vector<std::string>{m + "/Installer.app/Contents/MacOS/installengine",
                                             m + "/products/Driver.xml",
                                             m + "/resources/Config.xml"}));
}

// Here EsdDirectory counts from the folder that holds the bundle, so "./products/One/" becomes
// products/One below the media folder. A third-party product has no Application.json; its install
// command is listed instead, as EsdDirectory plus Path. That file is listed without being there,
// while the absent product's Application.json is left out.
TEST(EngineUtilities, FilesToVerifyInSuiteMode) {
  lumora::testing::TempDir media("lumora-media");
  const std::string m = media.path();
  writeFile(m + "/products/SuiteInfo.xml",
            "<SuiteInfo><ProductInfos>"
            "<ProductInfo><InstallData><VXData><EsdDirectory>./products/One/</EsdDirectory>"
            "<Dependencies><Dependency><EsdDirectory>./products/Two</EsdDirectory></Dependency>"
            "</Dependencies></VXData></InstallData></ProductInfo>"
            "<ProductInfo><InstallData><ThirdPartyData><EsdDirectory>./products/Tp/</EsdDirectory>"
            "<InstallCommand><Path>bin/setup</Path></InstallCommand></ThirdPartyData>"
            "</InstallData></ProductInfo>"
            "<ProductInfo><InstallData><VXData><EsdDirectory>./products/Absent/</EsdDirectory>"
            "</VXData></InstallData></ProductInfo>"
            "</ProductInfos></SuiteInfo>");
  writeFile(m + "/products/One/Application.json", "{}");
  writeFile(m + "/products/Two/Application.json", "{}");
  // A driver file beside the suite file is not read in suite mode.
  writeFile(m + "/products/Driver.xml",
            "<DriverInfo><ProductInfo><EsdDirectory>./One/</EsdDirectory></ProductInfo></DriverInfo>");
  int status = -1;
  // Mode 4 selects the suite file.
  auto lines = runProbe(m, {"verify-list", "4"}, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       m + "/Installer.app/Contents/MacOS/installengine",
                       m + "/products/SuiteInfo.xml",
                       m + "/products/One/Application.json",
                       m + "/products/Two/Application.json",
                       m + "/products/Tp/bin/setup",
                       m + "/resources/Config.xml",
                   }));
}

TEST(EngineUtilities, SecureHashOfAFile) {
  lumora::testing::TempDir dir("lumora-hash");
  const std::string file = dir.path() + "/AppInfo.json";
  writeFile(file, "{\"files\":[]}");
  // The flag picks the digest that is signed: true for SHA-256, false for MD5.
  const std::string signature = lumora::testing::TestSigner::signFile(file, true);
  ASSERT_FALSE(signature.empty());
  std::string key;
  VXCommonUtils::getPublicKey(key);
  // The engine's built-in key has to be the public half of the test signer's pair, or none of the
  // signatures made here would verify.
  EXPECT_EQ(key, lumora::testing::TestSigner::publicKey());
  EXPECT_EQ(key.size(), 564u);

  SecureHashUtils hashes(key, false);
  EXPECT_TRUE(hashes.verifyEncryptedHash(file, signature));
  EXPECT_FALSE(hashes.verifyEncryptedHash(dir.path() + "/missing", signature));
  // The MD5 form of the digest is not the SHA-256 one.
  EXPECT_FALSE(hashes.verifyEncryptedHash(file, lumora::testing::TestSigner::signFile(file, false)));
  // One more character in the file is enough to make the old signature fail.
  writeFile(file, "{\"files\":[1]}");
  EXPECT_FALSE(hashes.verifyEncryptedHash(file, signature));

  // A key that does not decode fails every check.
  SecureHashUtils broken("bm90IGEga2V5", false);
  // The first content is put back, so the next failure can come only from the key and not from the
  // file.
  writeFile(file, "{\"files\":[]}");
  EXPECT_FALSE(broken.verifyEncryptedHash(file, signature));
  // The flag tells which form the key text has: false for the public key above, true for the
  // private one. Both verify the same signature.
  SecureHashUtils privateForm(lumora::testing::TestSigner::privateKey(), true);
  EXPECT_TRUE(privateForm.verifyEncryptedHash(file, signature));
}
