/*
 * Stages a signed installer bundle, optionally with local media beside it, and packs the folder
 * into a disk image inside a sandbox. The constructor does all of this in one pass, because the
 * image takes in the stage as it stands at the end. `attach` then mounts the file and sets the
 * mount point on which the volume paths depend. The two property-list methods edit the finished
 * image file in place and leave the stage alone. Failures surface as exceptions.
 */
#include "testing/webinstaller/WebInstallerImage.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/plist/Plist.h"
#include "platform/task/Task.h"
#include "standins/tools/hdiutil/DiskImage.h"
#include "testing/Files.h"
#include "testing/ZipWriter.h"

namespace fs = std::filesystem;
namespace di = lumora::standins::diskimage;

namespace lumora::testing {

namespace {

// The trailer is the last 512 bytes of the image, so both editing methods find it by counting back
// from the end of the file.
constexpr size_t kTrailerSize = 512;

// Creates missing parent folders and replaces any existing content. A failed open leaves the
// stream in error, so the one check after the write catches that as well.
void write(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Returns its argument so that the constructor's initialiser list can create the signing folder
// before `signing_` is constructed.
std::string makeDir(const std::string& path) {
  fs::create_directories(path);
  return path;
}

// Overwrites eight bytes, most significant first: 0x0102 ends up as six zero bytes, 01, 02. The
// caller must make sure that `at` + 8 lies within the string.
void putBig64(std::string& bytes, size_t at, uint64_t value) {
  for (int i = 7; i >= 0; --i) {
    bytes[at + static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
}

// The code is inserted as it is, so it must not contain XML markup characters.
std::string driverXml(const std::string& code) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DriverInfo><ProductInfo><QRPCode>" + code +
         "</QRPCode><Name>" + code + "</Name><TabulaVersion>1.0</TabulaVersion>"
         "<Platform>osx10-64</Platform></ProductInfo><RequestInfo/></DriverInfo>\n";
}

}  // namespace

std::string base64(const std::string& bytes) {
  static const char* kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Adding to `i` rather than subtracting from the size keeps the unsigned comparison right for
  // inputs shorter than two bytes. The casts to `uint8_t` stop bytes from 0x80 up from being
  // sign-extended into their neighbours.
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                       uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One or two bytes may be left over: "M" gives "TQ==" and "Ma" gives "TWE=". Empty input gives
  // an empty string.
  if (i + 1 == bytes.size()) {
    const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

WebInstallerImage::WebInstallerImage(Sandbox& sandbox, const std::string& workDir,
                                     const Options& options)
    : sandbox_(sandbox), options_(options), signing_(makeDir(workDir + "/signing")) {
  sandbox.installProgram("/usr/bin/codesign", options.codesignTool);
  sandbox.installProgram("/usr/bin/hdiutil", options.hdiutilTool);
  signing_.trustUnderSystemRoot();
  // Must be set before `layOutBundle` and `sign`, which sign with this identity.
  identity_ = signing_.identity("Zarvo Systems Inc.");

  stage_ = workDir + "/stage";
  // Everything in the stage goes into the image, so files left from an earlier run in the same
  // work folder must go first.
  fs::remove_all(stage_);
  fs::create_directories(stage_);
  layOutBundle(stage_);

  if (options.esd) {
    // The desktop app's package beside its application file, as the
    // package library lays out "ZQZ/Lumora.app" in the desktop app's folder.
    fs::create_directories(stage_ + "/packages");
    ZipWriter app;
    const std::string program =
        options.desktopApp.empty() ? std::string("#!/bin/sh\nexit 0\n") : readWholeFile(options.desktopApp);
    // The mode marks a regular file with execute permission.
    app.addFile("ZQZ/Lumora.app/Contents/MacOS/Lumora", program, ZipWriter::kDeflated, 0100755);
    app.addFile("ZQZ/Lumora.app/Contents/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleExecutable</key><string>Lumora</string>"
                "<key>CFBundleShortVersionString</key><string>" + options.desktopAppVersion +
                    "</string></dict></plist>\n");
    // The archive has to be on disk before the XML below is composed, which takes `assetSize` from
    // the file's real size.
    if (!app.write(stage_ + "/packages/ZQZ.zip")) throw std::runtime_error("cannot write ZQZ.zip");
    write(stage_ + "/packages/ApplicationInfo.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<application><name>Lumora</name><version>" +
              options.desktopAppVersion +
              "</version><platform>osx10</platform><packageSets><packageSet><packages><package>"
              "<name>ZQZK</name><version>" + options.desktopAppVersion +
              "</version><assetSize>" + std::to_string(fs::file_size(stage_ + "/packages/ZQZ.zip")) +
              "</assetSize><zipFile>ZQZ.zip</zipFile>"
              "<installFolder>LumoraUtilities</installFolder></package></packages></packageSet>"
              "</packageSets></application>\n");
    const std::string library = stage_ + "/resources/ZarvoPKR.dylib";
    // Without a built library a line of text stands in; either way the file is signed after its
    // content is final.
    write(library, options.packageLibrary.empty() ? std::string("package library\n")
                                                  : readWholeFile(options.packageLibrary));
    sign(library);
    // Paths in the list are relative to the products folder: code "KQZK" is listed as
    // "KQZK/Driver.xml" and written to products/KQZK/Driver.xml. With no products the list is an
    // empty element.
    std::string list = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Products>";
    for (const std::string& code : options.products) {
      write(stage_ + "/products/" + code + "/Driver.xml", driverXml(code));
      list += "<Product><DriverXmlPath>" + code + "/Driver.xml</DriverXmlPath></Product>";
    }
    write(stage_ + "/products/products.xml", list + "</Products>\n");
  }

  imagePath_ = sandbox.path(options.imageLocation);
  fs::create_directories(fs::path(imagePath_).parent_path());
  platform::Plist keys;
  if (!options.productDetails.empty()) keys.setString("ProductDetails", base64(options.productDetails));
  std::string error;
  if (!di::create(stage_, options.volumeName, imagePath_, keys, error))
    throw std::runtime_error("cannot make the image: " + error);
}

// All changes to the bundle come before the signing, since a signature covers the content and a
// later edit would invalidate it. It reads `options_`, so it can also be called after construction
// to make further copies.
std::string WebInstallerImage::layOutBundle(const std::string& folder) {
  const std::string bundle = folder + "/Install.app";
  fs::create_directories(folder);
  fs::copy(options_.bundle, bundle, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  if (!options_.configXml.empty()) write(bundle + "/Contents/Resources/config.xml", options_.configXml);
  // A page that is already absent is no error.
  if (options_.withoutPage) fs::remove(bundle + "/Contents/Resources/resources/index.html");
  for (const std::string& program : options_.bundlePrograms) {
    // Only the file name is kept, so two programs with the same name would overwrite one another.
    const fs::path to = fs::path(bundle) / "Contents/MacOS" / fs::path(program).filename();
    fs::copy_file(program, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
  }
  sign(bundle);
  return bundle;
}

// Runs the built tool directly, not the copy installed in the sandbox, and turns a failure into an
// exception.
void WebInstallerImage::sign(const std::string& path) {
  if (!CodeSigning::sign(options_.codesignTool, identity_, path))
    throw std::runtime_error("code signing failed: " + path);
}

// Both a tool that cannot be run and a non-zero exit throw, with the tool's output in the message.
std::string WebInstallerImage::attach() {
  std::string output;
  int status = -1;
  if (!platform::Task::run(sandbox_.path("/usr/bin/hdiutil"), {"attach", imagePath_, "-nobrowse"},
                           platform::Task::Output::kOutputAndError, output, status) ||
      status != 0)
    throw std::runtime_error("hdiutil attach failed: " + output);
  // The path is derived from the volume name, not read from the output. It stays empty until an
  // attach succeeds.
  mountPoint_ = sandbox_.path("/Volumes/" + options_.volumeName);
  return mountPoint_;
}

// Keeps the data and the trailer and replaces whatever lay between them. With data ending at 1000
// and a text of 300 bytes, the trailer records 1000 and 300 and itself starts at 1300. The image
// must still be readable, but the text is not checked, so it may be malformed on purpose.
void WebInstallerImage::replacePropertyList(const std::string& text) {
  di::Image image;
  std::string error;
  if (!di::read(imagePath_, image, error)) throw std::runtime_error(error);
  const std::string bytes = readWholeFile(imagePath_);
  std::string trailer = bytes.substr(bytes.size() - kTrailerSize);
  const uint64_t offset = image.dataOffset + image.dataLength;
  putBig64(trailer, 216, offset);
  putBig64(trailer, 224, text.size());
  write(imagePath_, bytes.substr(0, offset) + text + trailer);
}

// Changes only the two trailer fields; the file keeps its size and its property list. The values
// are not checked against the file, so they may point past its end.
void WebInstallerImage::setTrailerPropertyList(uint64_t offset, uint64_t length) {
  std::string bytes = readWholeFile(imagePath_);
  putBig64(bytes, bytes.size() - kTrailerSize + 216, offset);
  putBig64(bytes, bytes.size() - kTrailerSize + 224, length);
  write(imagePath_, bytes);
}

}  // namespace lumora::testing
