#pragma once
// A throw-away certificate authority and server certificates for HTTPS tests,
// made fresh in a folder of the test's own. Every server certificate names
// 127.0.0.1, ::1 and localhost and uses the same key (serverKey()).

#include <string>

namespace lumora::testing {

class TestCertificates {
 public:
  // Writes every file into `dir` (which must exist). Throws std::runtime_error.
  explicit TestCertificates(const std::string& dir);

  const std::string& caFile() const { return ca_; }           // the CA to trust
  const std::string& serverKey() const { return key_; }
  const std::string& serverCert() const { return server_; }   // valid, from the CA
  const std::string& expiredCert() const { return expired_; } // from the CA, expired
  const std::string& selfSignedCert() const { return selfSigned_; }
  // From another CA that is neither trusted nor sent: the chain has no root.
  const std::string& unknownIssuerCert() const { return unknownIssuer_; }
  // The leaf of unknownIssuerCert followed by that untrusted CA.
  const std::string& untrustedChainCert() const { return untrustedChain_; }

  // Makes the CA the trusted bundle of the system root now in use (the
  // machine's setting of platform/http/TrustSettings.h).
  void trustUnderSystemRoot() const;

 private:
  std::string ca_, key_, server_, expired_, selfSigned_, unknownIssuer_, untrustedChain_;
};

}  // namespace lumora::testing
