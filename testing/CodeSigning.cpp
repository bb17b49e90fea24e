/*
 * Builds a small certificate hierarchy with the openssl program and signs files with leaf
 * certificates issued from it. The constructor leaves three authorities as .key and .pem files in
 * dir_, and identity later finds its issuer there by file name, so that folder must stay in place
 * while the object is used. The signing itself is left to the tool the caller names, which is
 * handed the path that identity returned.
 */
#include "testing/CodeSigning.h"

#include <boost/filesystem.hpp>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "platform/root/MachineFiles.h"
#include "platform/root/SystemRoot.h"
#include "platform/task/Task.h"
#include "testing/Files.h"

namespace lumora::testing {
namespace {

void openssl(const std::vector<std::string>& args) {
  std::string out;
  int status = -1;
  // A run that could not be made and a nonzero exit status end in the same exception, which
  // carries the collected output.
  if (!platform::Task::run("/usr/bin/openssl", args, platform::Task::Output::kOutputAndError, out,
                           status) ||
      status != 0)
    throw std::runtime_error("openssl failed: " + out);
}

const std::vector<std::string> kEc = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                      "-nodes", "-days", "30"};

void makeCa(const std::string& dir, const std::string& name, const std::string& cn,
            const std::string& issuer) {
  std::vector<std::string> args = {"req", "-x509", "-new", "-subj", "/O=Lumora tests/CN=" + cn,
                                   "-keyout", dir + "/" + name + ".key", "-out",
                                   dir + "/" + name + ".pem", "-addext",
                                   "keyUsage=critical,keyCertSign,cRLSign"};
  args.insert(args.end(), kEc.begin(), kEc.end());
  // Without -CA, req -x509 signs the certificate with its own new key, which makes it a root. With
  // -CA the issuer's two files must already exist, so the constructor makes "root" before
  // "intermediate".
  if (!issuer.empty())
    args.insert(args.end(), {"-CA", dir + "/" + issuer + ".pem", "-CAkey", dir + "/" + issuer + ".key"});
  openssl(args);
}

}  // namespace

CodeSigning::CodeSigning(const std::string& dir) : dir_(dir) {
  makeCa(dir_, "root", "Lumora Test Code Signing Root", "");
  makeCa(dir_, "intermediate", "Lumora Test Developer CA", "root");
  makeCa(dir_, "other", "Untrusted Root", "");
}

std::string CodeSigning::identity(const std::string& cn, bool trusted) {
  const std::string issuer = trusted ? "intermediate" : "other";
  // The counter goes up first, giving identity1, identity2 and so on, so a second identity with
  // the same cn does not overwrite the first.
  const std::string base = dir_ + "/identity" + std::to_string(++serial_);
  std::vector<std::string> args = {"req", "-x509", "-new", "-subj", "/CN=" + cn,
                                   "-keyout", base + ".key", "-out", base + ".crt",
                                   "-CA", dir_ + "/" + issuer + ".pem", "-CAkey",
                                   dir_ + "/" + issuer + ".key", "-addext",
                                   "basicConstraints=critical,CA:FALSE", "-addext",
                                   "keyUsage=critical,digitalSignature", "-addext",
                                   "extendedKeyUsage=codeSigning"};
  args.insert(args.end(), kEc.begin(), kEc.end());
  openssl(args);
  const std::string identity = base + ".pem";
  std::ofstream out(identity, std::ios::binary | std::ios::trunc);
  out << readWholeFile(base + ".key") << readWholeFile(base + ".crt");
  // The intermediate travels with the leaf so that a verifier whose only anchor is root.pem can
  // build the chain. A leaf below "other" is signed by that root directly and has no link to add.
  if (trusted) out << readWholeFile(dir_ + "/intermediate.pem");
  if (!out) throw std::runtime_error("cannot write " + identity);
  return identity;
}

void CodeSigning::trustUnderSystemRoot() const {
  const std::string anchors = platform::sysPath(platform::files::kCodeSigningAnchors);
  boost::filesystem::create_directories(anchors);
  // Not Boost 1.74's copy, which fails between file systems of two kinds.
  std::filesystem::copy_file(dir_ + "/root.pem", anchors + "/root.pem",
                             std::filesystem::copy_options::overwrite_existing);
}

bool CodeSigning::sign(const std::string& codesignTool, const std::string& identity,
                       const std::string& path) {
  std::string out;
  int status = -1;
  return platform::Task::run(codesignTool, {"-s", identity, path},
                             platform::Task::Output::kOutputAndError, out, status) &&
         status == 0;
}

}  // namespace lumora::testing
