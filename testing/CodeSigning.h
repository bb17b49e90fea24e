#pragma once
// Code-signing identities for tests, made with the openssl tool in a folder
// of the test's own: a trusted root with an intermediate (installed as the
// anchor under the system root by trustUnderSystemRoot) and a second root
// that is never trusted. Signing runs the codesign stand-in.

#include <string>

namespace lumora::testing {

class CodeSigning {
 public:
  // Throws std::runtime_error when a certificate cannot be made.
  explicit CodeSigning(const std::string& dir);

  // A PEM identity (key, certificate, intermediate) with the subject
  // common name `cn`, issued below the trusted root, or the untrusted one.
  std::string identity(const std::string& cn, bool trusted = true);
  // Puts the trusted root into the anchors folder of the current root.
  void trustUnderSystemRoot() const;

  // Runs `codesignTool -s identity path`; true on exit status 0.
  static bool sign(const std::string& codesignTool, const std::string& identity,
                   const std::string& path);

 private:
  std::string dir_;
  int serial_ = 0;
};

}  // namespace lumora::testing
