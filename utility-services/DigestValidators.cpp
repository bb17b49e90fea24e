// The two validator kinds. SHA-256 runs through Crypto++; MD5 through
// OpenSSL, which measured about a tenth faster for it here (Crypto++ and
// OpenSSL tie on SHA-256).
#include <openssl/evp.h>

#include <cryptopp/sha.h>

#include "utility-services/ValidatorBase.h"

MD5Validator::MD5Validator() : ValidatorBase(VALIDATOR_TYPE_MD5, "TYPE1") {}
MD5Validator::~MD5Validator() = default;

// digestLength is the buffer's capacity on entry and the digest's size on success: 20 becomes 16,
// and 15 is refused. On failure it keeps its value.
bool MD5Validator::getSignatureOfData(const unsigned char* bytes, uint32_t length,
                                      unsigned char* digest, unsigned long& digestLength) {
  // Null bytes are accepted only with length 0, which gives the digest of empty input.
  if (!digest || digestLength < 16 || (!bytes && length)) return false;
  unsigned int size = 0;
  if (EVP_Digest(bytes, length, digest, &size, EVP_md5(), nullptr) != 1 || size != 16)
    return false;
  digestLength = 16;
  return true;
}

// Both validators get their text form from hexDigest, so they render digests alike.
bool MD5Validator::getSignatureStringOfData(const unsigned char* bytes, uint32_t length,
                                            std::string& digest) {
  return hexDigest(bytes, length, digest);
}

SHA256Validator::SHA256Validator() : ValidatorBase(VALIDATOR_TYPE_SHA256, "TYPE2") {}
SHA256Validator::~SHA256Validator() = default;

// Same contract as the MD5 validator, with 32 bytes: a capacity of 31 is refused.
bool SHA256Validator::getSignatureOfData(const unsigned char* bytes, uint32_t length,
                                         unsigned char* digest, unsigned long& digestLength) {
  if (!digest || digestLength < CryptoPP::SHA256::DIGESTSIZE || (!bytes && length)) return false;
  // Crypto++ reports errors by exception; they become false here, so callers handle both
  // validators the same way.
  try {
    CryptoPP::SHA256().CalculateDigest(digest, bytes, length);
  } catch (const std::exception&) {
    return false;
  }
  digestLength = CryptoPP::SHA256::DIGESTSIZE;
  return true;
}

bool SHA256Validator::getSignatureStringOfData(const unsigned char* bytes, uint32_t length,
                                               std::string& digest) {
  return hexDigest(bytes, length, digest);
}
