#include "testing/InstallerMedia.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/TestSigner.h"

namespace fs = std::filesystem;

namespace lumora::testing {

namespace {

constexpr const char* kDriver =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<DriverInfo><ProductInfo><QRPCode>TESTPRODUCT</QRPCode><Name>Test Product</Name>"
    "<TabulaVersion>1.0</TabulaVersion><Platform>osx10-64</Platform>"
    "<EsdDirectory>./TESTPRODUCT</EsdDirectory></ProductInfo><RequestInfo/></DriverInfo>\n";

void write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

InstallerMedia::InstallerMedia(Sandbox& sandbox, const std::string& workDir, const Options& options)
    : sandbox_(sandbox), options_(options), signing_(workDir), folder_(sandbox.path(options.location)) {
  fs::create_directories(folder_);
  fs::copy(options.engineBundle, bundle(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const std::string& program : options.bundlePrograms) {
    const fs::path to = fs::path(bundle()) / "Contents/MacOS" / fs::path(program).filename();
    fs::copy_file(program, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
  }
  write(driverPath(), options.driverXml.empty() ? kDriver : options.driverXml);
  if (!options.suiteXml.empty()) write(folder_ + "/products/SuiteInfo.xml", options.suiteXml);
  for (const auto& [product, json] : options.applicationFiles)
    write(folder_ + "/products/" + product + "/Application.json", json);
  write(folder_ + "/resources/Config.xml", "<Config/>\n");
  write(folder_ + "/resources/" + options.platform + "/ZarvoPKR.dylib", "package library\n");
  write(folder_ + "/common/" + options.platform + "/packages/ApplicationInfo.xml",
        "<ApplicationInfo/>\n");
  sandbox.installProgram("/usr/bin/codesign", options.codesignTool);
  if (!options.dittoTool.empty()) sandbox.installProgram("/usr/bin/ditto", options.dittoTool);
  signing_.trustUnderSystemRoot();
  const std::string identity = signing_.identity(options.signer);
  if (!CodeSigning::sign(options.codesignTool, identity, folder_ + "/resources/" + options.platform + "/ZarvoPKR.dylib") ||
      !CodeSigning::sign(options.codesignTool, identity, bundle()))
    throw std::runtime_error("code signing failed");
  signFileList();
}

std::string InstallerMedia::driverPath() const { return folder_ + "/products/" + options_.driverName; }

void InstallerMedia::signFileList(const std::vector<std::string>& leaveOut) {
  std::vector<std::string> members;
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), folder_).string();
    if (relative == "resources/AppInfo.json") continue;
    if (std::find(leaveOut.begin(), leaveOut.end(), relative) != leaveOut.end()) continue;
    members.push_back(relative);
  }
  std::sort(members.begin(), members.end());
  std::string json = "{\n  \"version\": \"1.0\",\n  // signed digests of the media's files\n  \"MemberGUIDS\": [";
  for (size_t i = 0; i < members.size(); ++i) {
    json += (i ? ",\n" : "\n") + std::string("    {\"MemberPath\": \"") + members[i] +
            "\", \"MemberGUID\": \"" + TestSigner::signFile(folder_ + "/" + members[i], true) + "\"}";
  }
  json += "\n  ]\n}\n";
  write(folder_ + "/resources/AppInfo.json", json);
}

}  // namespace lumora::testing
