/*
 * Copies the given tool into the work folder, signs the copy, packs it into a ZIP as an app bundle
 * and publishes that on the simulated package service, handing back the manifest's address.
 */
#include "testing/desktopapp/LogwellPackage.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/Files.h"
#include "testing/ZipWriter.h"

namespace fs = std::filesystem;

namespace lumora::testing {

std::string LogwellPackage::publish(standins::sim::PackageService& packages, CodeSigning& signing,
                                    const std::string& workDir, const Options& o) {
  const std::string folder = workDir + "/" + o.name;
  fs::create_directories(folder);
  const std::string program = folder + "/Logwell tool";
  fs::copy_file(o.tool, program, fs::copy_options::overwrite_existing);
  fs::permissions(program, fs::perms(0755));
  if (!CodeSigning::sign(o.codesignTool, signing.identity(o.signer, o.trustedSigner), program))
    throw std::runtime_error("cannot sign " + program);
  std::string bytes = readWholeFile(program);
  // Changed after signing and only in memory, so the ZIP carries a program that no longer matches
  // its signature while the file on disk stays as signed; of 3000 bytes, the one at index 1000
  // changes.
  if (o.tampered) bytes[bytes.size() / 3] ^= 0x01;

  ZipWriter zip;
  const std::string bundle = "Logwell tool.app/Contents/";
  // The mode 0100755 marks a regular, executable file. Without the program the bundle still names
  // it in Info.plist.
  if (o.withProgram) zip.addFile(bundle + "MacOS/Logwell tool", bytes, ZipWriter::kStored, 0100755);
  zip.addFile(bundle + "Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleExecutable</key><string>Logwell tool</string>"
              "<key>CFBundleVersion</key><string>3.1.0</string></dict></plist>\n");
  standins::sim::PackageFixture f;
  f.name = o.name;
  f.fileName = o.name + ".zip";
  f.content = zip.bytes();
  if (!packages.addPackage(f)) throw std::runtime_error("cannot publish " + o.name);
  return packages.manifestURL(o.name);
}

}  // namespace lumora::testing
