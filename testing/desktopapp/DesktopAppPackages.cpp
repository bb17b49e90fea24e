/*
 * Builds ZIP archives, publishes them on the simulated package service and then writes the
 * application list that names them. The constructor drives it all: bundles go in through
 * addBundle, while version-stamped libraries pass through signedLibrary first. The archives must
 * be complete before they are published, and published before the list is written, because
 * packageElement states sizes taken from the finished bytes. Version changes and signatures are
 * made on copies in workDir, not on the built inputs.
 */
#include "testing/desktopapp/DesktopAppPackages.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/Files.h"
#include "testing/ZipWriter.h"

namespace fs = std::filesystem;
namespace sim = lumora::standins::sim;

namespace lumora::testing {

namespace {

// Both values go in unescaped, so they must not contain characters such as "&" or "<".
std::string infoPlist(const std::string& executable, const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleExecutable</key><string>" + executable + "</string>"
         "<key>CFBundleVersion</key><string>" + version + "</string>"
         "</dict></plist>\n";
}

// The same program can serve several bundles, because its name and version come from the path and
// the Info.plist, not from the binary. Prefix "ZQZ/Lumora.app" with executable "Lumora" gives
// "ZQZ/Lumora.app/Contents/MacOS/Lumora", and CFBundleExecutable must carry that same last name.
void addBundle(ZipWriter& zip, const std::string& prefix, const std::string& executable,
               const std::string& program, const std::string& version) {
  zip.addFile(prefix + "/Contents/MacOS/" + executable, readWholeFile(program),
              ZipWriter::kStored, 0100755);
  zip.addFile(prefix + "/Contents/Info.plist", infoPlist(executable, version));
}

// The version goes in before the signature, since a change to the bytes afterwards would no longer
// match what was signed. The result is read back from `target`, which was signed in place, so each
// call in the constructor uses a file name of its own.
std::string signedLibrary(const std::string& built, const std::string& version,
                          const std::string& target, const std::string& codesign,
                          const std::string& identity) {
  DesktopAppPackages::libraryAtVersion(built, version, target);
  if (!CodeSigning::sign(codesign, identity, target))
    throw std::runtime_error("cannot sign " + target);
  return readWholeFile(target);
}

// Each package states its archive's size, as the package service does.
std::string packageElement(const std::string& name, const std::string& version,
                           const std::string& key, const std::map<std::string, size_t>& sizes) {
  // The name must be the one the archive was published under; a name not in `sizes` gives an
  // assetSize of 0. `key` only fills installFolder and may differ from the name, as
  // "LumoraUtilities" does for "ZQZK".
  auto size = sizes.find(name);
  return "<package><name>" + name + "</name><version>" + version + "</version><assetSize>" +
         std::to_string(size == sizes.end() ? 0 : size->second) +
         "</assetSize><manifestUrl>/packages/" + name + "/manifest.xml</manifestUrl><installFolder>" +
         key + "</installFolder></package>";
}

}  // namespace

void DesktopAppPackages::libraryAtVersion(const std::string& built, const std::string& version,
                                          const std::string& target) {
  std::string bytes = readWholeFile(built);
  // The section's text, not another copy of the key in the code's strings.
  const std::string key = "<key>CFBundleVersion</key><string>";
  size_t start = 0, end = std::string::npos;
  for (start = bytes.find(key); start != std::string::npos; start = bytes.find(key, start + 1)) {
    end = bytes.find("</string>", start + key.size());
    if (end != std::string::npos && end - start - key.size() <= 16) break;
  }
  if (start == std::string::npos || end - start - key.size() != version.size())
    throw std::runtime_error("no version of that length in " + built);
  bytes.replace(start + key.size(), version.size(), version);
  fs::create_directories(fs::path(target).parent_path());
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the permissions are set and a caller signs the copy.
  std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(target, fs::perms(0755));
}

DesktopAppPackages::DesktopAppPackages(sim::ServicesSimulator& simulator,
                                       sim::PackageService& service, CodeSigning& signing,
                                       const std::string& workDir, const Options& o) {
  fs::create_directories(workDir);
  const std::string id = signing.identity(kSigner);
  const std::string& v = o.desktopAppVersion;

  ZipWriter app;
  addBundle(app, "ZQZ/Lumora.app", "Lumora", o.desktopApp, v);
  if (!o.desktopAppContent.empty()) {
    // The content's resources and other files; the stub stays the program.
    for (const auto& entry : fs::recursive_directory_iterator(o.desktopAppContent)) {
      if (!entry.is_regular_file()) continue;
      const std::string relative = fs::relative(entry.path(), o.desktopAppContent).string();
      // addBundle has already written these two paths, so taking them from the content as well
      // would put duplicate names in the archive. The rfind with position 0 is a prefix test:
      // "Contents/MacOS/Tool" is skipped, "Contents/Resources/a.png" is added.
      if (relative == "Contents/Info.plist" || relative.rfind("Contents/MacOS/", 0) == 0) continue;
      app.addFile("ZQZ/Lumora.app/" + relative, readWholeFile(entry.path().string()));
    }
  }
  if (!o.launcherBundle.empty()) app.addTree("Utils/launcher.app", o.launcherBundle);
  ZipWriter common;
  common.addFile("Core/ZarvoPKR.dylib",
                 signedLibrary(o.packageLibrary, "5.2.0.10", workDir + "/installed.dylib",
                               o.codesignTool, id),
                 ZipWriter::kStored, 0100755);
  addBundle(common, "ZDS/Zarvo Desktop Service.app", "Zarvo Desktop Service", o.desktopApp, v);
  if (!o.busWrapper.empty())
    common.addFile("TKW/FerroxWrapper.dylib",
                   signedLibrary(o.busWrapper, kBusWrapperVersion, workDir + "/wrapper.dylib",
                                 o.codesignTool, id),
                   ZipWriter::kStored, 0100755);
  ZipWriter manager;
  addBundle(manager, "core/Zarvo Application Manager.app", "VonApp", o.desktopApp, v);
  if (!o.helperProcess.empty()) {
    // Signed by the maker, as the installers check before they start it.
    const std::string signedHelper = workDir + "/helper-process";
    // Overwriting lets a work folder be used again, and signing the copy leaves the built helper
    // as it was. Both packages below then receive the same signed bytes.
    fs::copy_file(o.helperProcess, signedHelper, fs::copy_options::overwrite_existing);
    if (!CodeSigning::sign(o.codesignTool, id, signedHelper))
      throw std::runtime_error("cannot sign " + signedHelper);
    const std::string helper = readWholeFile(signedHelper);
    common.addFile("ElevationManager/Zarvo Installer", helper, ZipWriter::kStored, 0100755);
    manager.addFile("QZM/Utilities/ZORHelper", helper, ZipWriter::kStored, 0100755);
  }
  if (!o.setupProgram.empty()) {
    common.addFile("VXBox/Setup", readWholeFile(o.setupProgram), ZipWriter::kStored, 0100755);
    // The library goes in only together with the setup tool; set without setupProgram, it has no
    // effect.
    if (!o.productInstallLibrary.empty())
      common.addFile("VXBox/VXPKR.dylib", readWholeFile(o.productInstallLibrary), ZipWriter::kStored,
                     0100755);
  }
  ZipWriter agent;
  agent.addFile("com.zarvo.ZarvoLumora.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>Label</key><string>com.zarvo.ZarvoLumora</string></dict></plist>\n");
  ZipWriter library;
  library.addFile("QZQBT/ZarvoPKR.dylib",
                  signedLibrary(o.packageLibrary, o.downloadedLibraryVersion,
                                workDir + "/downloaded.dylib", o.codesignTool, id),
                  ZipWriter::kStored, 0100755);
  // With several ".pkrx" files the launcher takes the library at the top.
  if (o.pkrxFiles > 1)
    library.addFile("ZarvoPKR.dylib",
                    signedLibrary(o.packageLibrary, o.topLibraryVersion, workDir + "/top.dylib",
                                  o.codesignTool, id),
                    ZipWriter::kStored, 0100755);
  // With pkrxFiles at 2 this adds "QZQBT/ZarvoPKR.pkrx" and "QZQBT/more/Other1.pkrx"; with 0 it
  // adds none, though the signed library is still in the package.
  for (int i = 0; i < o.pkrxFiles; ++i)
    library.addFile(i == 0 ? "QZQBT/ZarvoPKR.pkrx" : "QZQBT/more/Other" + std::to_string(i) + ".pkrx",
                    "package record");

  // These names are the link between archive and list: each becomes the package name, the stem of
  // the file name and the key in `sizes`, so the packageElement calls below must spell them the
  // same way.
  const std::vector<std::pair<std::string, ZipWriter*>> zips = {
      {"ZQZK", &app}, {"DesktopCommon", &common}, {"ZOR", &manager},
      {"LaunchAgent", &agent}, {"qzqbt", &library}};
  std::map<std::string, size_t> sizes;
  // Nothing may be added to a ZipWriter after this loop, because the published content and its
  // recorded size are both taken from bytes() here.
  for (const auto& [name, zip] : zips) {
    sim::PackageFixture f;
    f.name = name;
    f.fileName = name + ".zip";
    f.content = zip->bytes();
    sizes[name] = f.content.size();
    if (!service.addPackage(f)) throw std::runtime_error("cannot publish " + name);
  }

  const std::string cdn = "<cdn><secure>" + simulator.baseURL() + "</secure></cdn>";
  list_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<applications>";
  list_ += "<application><name>Lumora</name><version>" + v +
           "</version><platform>osx10</platform><packageSets><packageSet><packages>" +
           packageElement("ZQZK", v, "LumoraUtilities", sizes) +
           packageElement("DesktopCommon", v, "DesktopCommon", sizes) +
           packageElement("ZOR", v, "ZORUtilities", sizes) +
           packageElement("LaunchAgent", v, "LaunchAgents", sizes) +
           "</packages></packageSet></packageSets></application>";
  // The list's version is independent of the one inside the archive, so a test can make them
  // disagree. Without the entry, "qzqbt" is still published but the list does not mention it.
  if (o.libraryEntry)
    list_ += "<application><name>QZQBT</name><version>" + o.listedLibraryVersion +
             "</version><packageSets><packageSet><packages>" +
             packageElement("qzqbt", o.listedLibraryVersion, "DesktopCommon", sizes) +
             "</packages></packageSet></packageSets></application>";
  else
    list_ += "<application><name>Other</name><version>1.0</version></application>";
  list_ += cdn;
  if (!o.countryCode.empty())
    list_ += "<metaData><countryCode>" + o.countryCode + "</countryCode></metaData>";
  list_ += "</applications>\n";
  // The service gets the same text that applicationList() returns.
  service.setApplicationList(list_);
}

}  // namespace lumora::testing
