// Key texts and signatures of any content: the input up to its first line
// feed is decoded as a public and as a private key, the rest is the Base64
// signature checked over the input's own bytes, with the decoded key and
// with the tests' public key.

#include <cstdint>
#include <string>

#include "testing/TestSigner.h"
#include "utility-services/crypto/CryptUtils.h"

using KIVAUtils::CryptUtils;

namespace {

void checkAll(const CryptUtils::VCEKey& key, const std::string& bytes,
              const std::string& signature) {
  // A huge exponent only costs time; the checks are what is fuzzed.
  if (key.exponentLength > 64) return;
  for (uint32_t mode : {1u, 3u, 2u}) {
    CryptUtils::CryptData check;
    check.hashMode = mode;
    check.data = bytes;
    check.length = bytes.size() + 1;
    check.key = key;
    check.signature = signature;
    CryptUtils::CheckSignature(check);
  }
}

void freeKey(CryptUtils::VCEKey& key) {
  delete[] key.modulus;
  delete[] key.exponent;
  delete[] key.privateExponent;
  key = CryptUtils::VCEKey();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const size_t split = bytes.find('\n');
  const std::string keyText = bytes.substr(0, split);
  const std::string signature = split == std::string::npos ? bytes : bytes.substr(split + 1);

  for (bool isPrivate : {false, true}) {
    CryptUtils::VCEKey key;
    if (CryptUtils::GetRSAKeyFromString(key, keyText, isPrivate) != 0) continue;
    checkAll(key, bytes, signature);
    freeKey(key);
  }
  static const CryptUtils::VCEKey testKey = [] {
    CryptUtils::VCEKey key;
    CryptUtils::GetRSAKeyFromString(key, lumora::testing::TestSigner::publicKey(), false);
    return key;
  }();
  checkAll(testKey, bytes, signature);
  checkAll(testKey, bytes, bytes);
  return 0;
}
