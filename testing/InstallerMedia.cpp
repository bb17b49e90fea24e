/*
 * Lays out complete installer media in a sandbox folder, signs the code in it and writes a list
 * with a digest for each file. The constructor keeps a fixed order: plain files, then code
 * signatures, then the copies and zip packages made from signed files, and the digest list last,
 * because each stage takes in the bytes the earlier ones left. options_ and folder_ carry the
 * layout into the later stages. After changing a file of finished media, a test calls signFileList
 * again.
 */
#include "testing/InstallerMedia.h"

#include <cairo.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/Files.h"
#include "testing/TestSigner.h"
#include "testing/ZipWriter.h"

namespace fs = std::filesystem;

namespace lumora::testing {

namespace {

constexpr const char* kDriver =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<DriverInfo><ProductInfo><QRPCode>TESTPRODUCT</QRPCode><Name>Test Product</Name>"
    "<TabulaVersion>1.0</TabulaVersion><Platform>osx10-64</Platform>"
    "<EsdDirectory>./TESTPRODUCT</EsdDirectory>"
    "<MinimumSupportedRuntimeVersion>10.0.0.0</MinimumSupportedRuntimeVersion></ProductInfo>"
    "<RequestInfo/></DriverInfo>\n";

// Makes missing parent folders itself, so the layout steps need not create "products" or
// "resources" beforehand.
void write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// The product's own icon, as a product's media carries it: a rounded tile
// with a mark, so that a screen showing the installer's fallback instead
// is told apart at a glance.
void writeProductIcon(const std::string& path, int size) {
  fs::create_directories(fs::path(path).parent_path());
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(image);
  // The icon is designed on a grid of 48 units and scaled: size 48 gives s = 1 and a corner radius
  // of 10 pixels, size 96 gives s = 2 and a radius of 20.
  const double s = size / 48.0, r = 10 * s;
  cairo_new_sub_path(cr);
  // Four quarter circles, with angles in radians. Cairo joins each arc to the end of the one
  // before by a straight line, and those lines are the sides of the tile.
  cairo_arc(cr, size - r, r, r, -1.5708, 0);
  cairo_arc(cr, size - r, size - r, r, 0, 1.5708);
  cairo_arc(cr, r, size - r, r, 1.5708, 3.1416);
  cairo_arc(cr, r, r, r, 3.1416, 4.7124);
  cairo_close_path(cr);
  cairo_pattern_t* fill = cairo_pattern_create_linear(0, 0, 0, size);
  cairo_pattern_add_color_stop_rgb(fill, 0, 0.98, 0.55, 0.2);
  cairo_pattern_add_color_stop_rgb(fill, 1, 0.85, 0.25, 0.1);
  cairo_set_source(cr, fill);
  cairo_fill(cr);
  cairo_pattern_destroy(fill);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 4 * s);
  cairo_arc(cr, 24 * s, 24 * s, 11 * s, 0, 6.2832);
  cairo_stroke(cr);
  cairo_arc(cr, 24 * s, 24 * s, 4 * s, 0, 6.2832);
  cairo_fill(cr);
  cairo_destroy(cr);
  const cairo_status_t status = cairo_surface_write_to_png(image, path.c_str());
  cairo_surface_destroy(image);
  if (status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("cannot write " + path);
}

}  // namespace

// Constructing signing_ already runs openssl in workDir, so that folder must exist, and a failure
// there throws before anything is laid into the sandbox.
InstallerMedia::InstallerMedia(Sandbox& sandbox, const std::string& workDir, const Options& options)
    : sandbox_(sandbox), options_(options), signing_(workDir), folder_(sandbox.path(options.location)) {
  fs::create_directories(folder_);
  fs::copy(options.engineBundle, bundle(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (const std::string& program : options.bundlePrograms) {
    const fs::path to = fs::path(bundle()) / "Contents/MacOS" / fs::path(program).filename();
    fs::copy_file(program, to, fs::copy_options::overwrite_existing);
    // Makes the copy runnable whatever mode the built file had.
    fs::permissions(to, fs::perms(0755));
  }
  write(driverPath(), options.driverXml.empty() ? kDriver : options.driverXml);
  if (!options.suiteXml.empty()) write(folder_ + "/products/SuiteInfo.xml", options.suiteXml);
  for (const auto& [product, json] : options.applicationFiles)
    write(folder_ + "/products/" + product + "/Application.json", json);
  write(folder_ + "/resources/Config.xml", options.configXml.empty() ? "<Config/>\n" : options.configXml);
  writeProductIcon(folder_ + "/resources/content/images/appIcon.png", 48);
  writeProductIcon(folder_ + "/resources/content/images/appIcon2x.png", 96);
  const std::string library = folder_ + "/resources/" + options.platform + "/ZarvoPKR.dylib";
  // The placeholder is signed below like a real library. The same option decides in layOutPackages
  // whether any zip is made.
  if (options.packageLibrary.empty())
    write(library, "package library\n");
  else
    write(library, readWholeFile(options.packageLibrary));
  sandbox.installProgram("/usr/bin/codesign", options.codesignTool);
  if (!options.dittoTool.empty()) sandbox.installProgram("/usr/bin/ditto", options.dittoTool);
  // This call is given no sandbox: the anchor goes under whichever system root is current, so the
  // sandbox's root must be in force by now.
  signing_.trustUnderSystemRoot();
  const std::string identity = signing_.identity(options.signer);
  if (!CodeSigning::sign(options.codesignTool, identity, folder_ + "/resources/" + options.platform + "/ZarvoPKR.dylib") ||
      !CodeSigning::sign(options.codesignTool, identity, bundle()))
    throw std::runtime_error("code signing failed");
  // Copied only after signing, so that both places hold the same signed bytes.
  fs::copy_file(library, folder_ + "/resources/ZarvoPKR.dylib", fs::copy_options::overwrite_existing);
  // The packages take in the signed library and bundle, and the file list must digest the finished
  // zips, so neither of these calls can move up.
  layOutPackages();
  signFileList();
}

std::string InstallerMedia::packagesSource() const { return folder_ + "/common/" + options_.platform; }

std::string InstallerMedia::identity(bool trusted) { return signing_.identity(options_.signer, trusted); }

namespace {

std::string infoPlist(const std::string& executable, const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleExecutable</key><string>" + executable + "</string>"
         "<key>CFBundleVersion</key><string>" + version + "</string>"
         "<key>CFBundleShortVersionString</key><string>" + version + "</string>"
         "</dict></plist>\n";
}

// Adds a minimal app: one program and its Info.plist. The program is stored under `executable`,
// the same name the plist gives as CFBundleExecutable. The mode 0100755 means a regular file that
// everyone may read and run and its owner may write.
void addBundle(ZipWriter& zip, const std::string& prefix, const std::string& executable,
               const std::string& program, const std::string& version) {
  zip.addFile(prefix + "/Contents/MacOS/" + executable, readWholeFile(program), ZipWriter::kDeflated, 0100755);
  zip.addFile(prefix + "/Contents/Info.plist", infoPlist(executable, version));
}

// `size` is the length of the written archive, so an element can be built only after its zip is on
// disk. `key` ends up as the installFolder value.
std::string packageElement(const std::string& name, const std::string& version,
                           const std::string& zipFile, uint64_t size, const std::string& key) {
  return "<package><name>" + name + "</name><version>" + version + "</version><assetSize>" +
         std::to_string(size) + "</assetSize><zipFile>" + zipFile + "</zipFile><installFolder>" +
         key + "</installFolder></package>";
}

}  // namespace

// Fills two archives, one for the app and its applets and one for the common files, then describes
// them in ApplicationInfo.xml. Without a package library `elements` stays empty and the document
// is written with no packages in it.
void InstallerMedia::layOutPackages() {
  const std::string packages = packagesSource() + "/packages";
  fs::create_directories(packages);
  std::string elements;
  if (!options_.packageLibrary.empty()) {
    // The bundles' plists, both package elements and the application document all take this one
    // version, so they agree with each other.
    const std::string version = options_.desktopAppVersion;
    ZipWriter app;
    addBundle(app, "ZQZ/Lumora.app", "Lumora", options_.desktopApp, version);
    if (!options_.remoteHelper.empty())
      addBundle(app, "ZQZ/Lumora Helper.app", "Lumora Helper", options_.remoteHelper, version);
    std::string applets;
    for (const std::string& built : options_.coreExtensions) {
      const std::string file = fs::path(built).filename().string();
      // "clock_CoreExt.dylib" gives "clock". In a name without the marker find returns npos, and
      // substr then keeps the whole file name.
      const std::string name = file.substr(0, file.find("_CoreExt"));
      app.addFile("CoreExtensions/" + file, readWholeFile(built), ZipWriter::kDeflated, 0100755);
      applets += "<applet_registration_element><name>" + name +
                 "</name><type>CoreExt</type><version>1.0</version><module_path>CoreExtensions/" + file +
                 "</module_path><display_name>" + name + "</display_name></applet_registration_element>";
    }
    for (const Options::Applet& applet : options_.applets) {
      const std::string file = fs::path(applet.module).filename().string();
      app.addFile(applet.name + "/" + file, readWholeFile(applet.module), ZipWriter::kDeflated, 0100755);
      if (!applet.resources.empty()) app.addTree(applet.name + "/resources", applet.resources);
      applets += "<applet_registration_element><name>" + applet.name + "</name><type>" + applet.type +
                 "</type><version>1.0</version><module_path>" + applet.name + "/" + file +
                 "</module_path><display_name>" + applet.name + "</display_name></applet_registration_element>";
    }
    // With neither core extensions nor applets the archive gets no inventory file at all, rather
    // than an empty one.
    if (!applets.empty()) app.addFile("Applets/ZQZK.xml", "<applet_package>" + applets + "</applet_package>\n");
    ZipWriter common;
    common.addFile("Core/ZarvoPKR.dylib",
                   readWholeFile(folder_ + "/resources/" + options_.platform + "/ZarvoPKR.dylib"),
                   ZipWriter::kDeflated, 0100755);
    common.addTree("VXBox/installengine.app", bundle());
    // Each call issues a new certificate and key, so these libraries are signed by another leaf
    // than the bundle, with the same signer name and the same intermediate.
    const std::string id = identity();
    for (const auto& [name, built] : {std::pair<std::string, std::string>{"VXIM.dylib", options_.productLibrary},
                                      {"VXPKR.dylib", options_.statusLibrary}}) {
      if (built.empty()) continue;
      // Signing is done on a copy, which leaves the built library as it was. The copy lies inside
      // the media folder, so it has to be gone before signFileList walks that folder, or it would
      // be listed as a member.
      const std::string signedCopy = folder_ + "/.signed-" + name;
      write(signedCopy, readWholeFile(built));
      if (!CodeSigning::sign(options_.codesignTool, id, signedCopy))
        throw std::runtime_error("code signing failed");
      common.addFile("VXBox/" + name, readWholeFile(signedCopy), ZipWriter::kDeflated, 0100755);
      fs::remove(signedCopy);
    }
    addBundle(common, "VXBox/Zarvo Update Helper.app", "Zarvo Update Helper", options_.desktopApp, version);
    if (!app.write(packages + "/ZQZ.zip") || !common.write(packages + "/DesktopCommon.zip"))
      throw std::runtime_error("cannot write the packages");
    elements = packageElement("ZQZK", version, "ZQZ.zip", fs::file_size(packages + "/ZQZ.zip"), "LumoraUtilities") +
               packageElement("DesktopCommon", version, "DesktopCommon.zip",
                              fs::file_size(packages + "/DesktopCommon.zip"), "DesktopCommon");
  }
  write(packages + "/ApplicationInfo.xml",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<application><name>Lumora</name><version>" +
            options_.desktopAppVersion + "</version><platform>" + options_.platform +
            "</platform><packageSets><packageSet><packages>" + elements +
            "</packages></packageSet></packageSets></application>\n");
}

std::string InstallerMedia::driverPath() const { return folder_ + "/products/" + options_.driverName; }

void InstallerMedia::signFileList(const std::vector<std::string>& leaveOut) {
  std::vector<std::string> members;
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), folder_).string();
    // The list cannot hold its own digest, since writing that digest would change the file.
    if (relative == "resources/AppInfo.json") continue;
    // Whole relative paths are compared: "resources/Config.xml" leaves out that one file, while
    // "resources" leaves out nothing.
    if (std::find(leaveOut.begin(), leaveOut.end(), relative) != leaveOut.end()) continue;
    members.push_back(relative);
  }
  // Directory iteration has no defined order; sorting lists the same files in the same order each
  // time.
  std::sort(members.begin(), members.end());
  // The text contains a // line, so whatever parses this file must accept comments in JSON.
  std::string json = "{\n  \"version\": \"1.0\",\n  // signed digests of the media's files\n  \"MemberGUIDS\": [";
  for (size_t i = 0; i < members.size(); ++i) {
    // The comma goes in front of each entry but the first, so none trails after the last, and an
    // empty list still closes correctly.
    json += (i ? ",\n" : "\n") + std::string("    {\"MemberPath\": \"") + members[i] +
            "\", \"MemberGUID\": \"" + TestSigner::signFile(folder_ + "/" + members[i], true) + "\"}";
  }
  json += "\n  ]\n}\n";
  write(folder_ + "/resources/AppInfo.json", json);
}

}  // namespace lumora::testing
