#pragma once
// Test signing support: an RSA-3072 key pair that exists only for tests and a
// signer that makes the recoverable signatures the install engine checks
// (RSA-PSS with message recovery, MGF1 and hash SHA-1, over a file's sampled
// MD5 or SHA-256 digest). The private half never leaves testing/.

#include <string>

namespace lumora::testing {

class TestSigner {
 public:
  // Base64 DER: the X.509 SubjectPublicKeyInfo, and the PKCS #1 RSAPrivateKey.
  static const std::string& publicKey();
  static const std::string& privateKey();

  // The private half of the desktop app's container configuration test key
  // (public exponent 17; its modulus is the build's default).
  static const std::string& containerPrivateKey();

  // A Base64 signature from which exactly `message` is recovered.
  static std::string signMessage(const std::string& message);
  // The same with another Base64 DER PKCS #1 private key.
  static std::string signMessage(const std::string& message, const std::string& keyText);
  // The sampled digest of a file, computed apart from the system's code (the
  // whole file below 1 MiB, else 4,096-byte pieces at the size's stride with
  // zero padding); empty when the file cannot be read or is empty.
  static std::string fileDigest(const std::string& path, bool sha256);
  // signMessage(fileDigest(path, sha256)); empty when there is no digest.
  static std::string signFile(const std::string& path, bool sha256);
};

}  // namespace lumora::testing
