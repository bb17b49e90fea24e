// The two validator kinds. SHA-256 runs through Crypto++; MD5 through
// OpenSSL, which measured about a tenth faster for it here (Crypto++ and
// OpenSSL tie on SHA-256).
#include <openssl/evp.h>

#include <cryptopp/sha.h>

#include "utility-services/validators/ValidatorBase.h"

namespace {

// Owns its OpenSSL context. A failed allocation or initialisation is kept in ok_, because a
// constructor cannot return it; update and finish then report false without touching the context.
class EvpDigest : public ValidatorBase::IncrementalDigest {
 public:
  explicit EvpDigest(const EVP_MD* md) : context_(EVP_MD_CTX_new()) {
    ok_ = context_ && EVP_DigestInit_ex(context_, md, nullptr) == 1;
  }
  ~EvpDigest() override { EVP_MD_CTX_free(context_); }
  bool update(const unsigned char* bytes, size_t length) override {
    return ok_ && EVP_DigestUpdate(context_, bytes, length) == 1;
  }
  bool finish(unsigned char* digest, unsigned long& length) override {
    unsigned int size = 0;
    // EVP_DigestFinal_ex takes no buffer size, so the room is checked first. length is the room on
    // entry and the bytes written on return: for MD5, 64 becomes 16.
    if (!ok_ || length < static_cast<unsigned long>(EVP_MD_CTX_get_size(context_)) ||
        EVP_DigestFinal_ex(context_, digest, &size) != 1)
      return false;
    length = size;
    return true;
  }

 private:
  EVP_MD_CTX* context_;
  bool ok_ = false;
};

// Turns Crypto++ exceptions into the false that callers of IncrementalDigest expect.
class Sha256Digest : public ValidatorBase::IncrementalDigest {
 public:
  bool update(const unsigned char* bytes, size_t length) override {
    try {
      sha_.Update(bytes, length);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }
  bool finish(unsigned char* digest, unsigned long& length) override {
    // Final writes the full 32 bytes without knowing the room, so a smaller buffer is refused
    // before it.
    if (length < CryptoPP::SHA256::DIGESTSIZE) return false;
    try {
      sha_.Final(digest);
    } catch (const std::exception&) {
      return false;
    }
    length = CryptoPP::SHA256::DIGESTSIZE;
    return true;
  }

 private:
  CryptoPP::SHA256 sha_;
};

}  // namespace

MD5Validator::MD5Validator() : ValidatorBase(VALIDATOR_TYPE_MD5, "TYPE1") {}
MD5Validator::~MD5Validator() = default;

bool MD5Validator::getSignatureOfData(const unsigned char* bytes, uint32_t length,
                                      unsigned char* digest, unsigned long& digestLength) {
  // A null pointer is accepted only with length 0, which gives the digest of empty input.
  // digestLength must offer at least 16 bytes and changes only on success.
  if (!digest || digestLength < 16 || (!bytes && length)) return false;
  unsigned int size = 0;
  if (EVP_Digest(bytes, length, digest, &size, EVP_md5(), nullptr) != 1 || size != 16)
    return false;
  digestLength = 16;
  return true;
}

// Handing out a state lets digestNextSegment read in pieces instead of loading a whole segment.
// Each segment needs a new one, as finish ends the computation.
std::unique_ptr<ValidatorBase::IncrementalDigest> MD5Validator::newDigest() {
  return std::make_unique<EvpDigest>(EVP_md5());
}

// hexDigest calls back into getSignatureOfData above for the raw bytes and turns them into text.
bool MD5Validator::getSignatureStringOfData(const unsigned char* bytes, uint32_t length,
                                            std::string& digest) {
  return hexDigest(bytes, length, digest);
}

SHA256Validator::SHA256Validator() : ValidatorBase(VALIDATOR_TYPE_SHA256, "TYPE2") {}
SHA256Validator::~SHA256Validator() = default;

// Same contract as the MD5 version, with 32 bytes instead of 16 and exceptions turned into false.
bool SHA256Validator::getSignatureOfData(const unsigned char* bytes, uint32_t length,
                                         unsigned char* digest, unsigned long& digestLength) {
  if (!digest || digestLength < CryptoPP::SHA256::DIGESTSIZE || (!bytes && length)) return false;
  try {
    CryptoPP::SHA256().CalculateDigest(digest, bytes, length);
  } catch (const std::exception&) {
    return false;
  }
  digestLength = CryptoPP::SHA256::DIGESTSIZE;
  return true;
}

std::unique_ptr<ValidatorBase::IncrementalDigest> SHA256Validator::newDigest() {
  return std::make_unique<Sha256Digest>();
}

bool SHA256Validator::getSignatureStringOfData(const unsigned char* bytes, uint32_t length,
                                               std::string& digest) {
  return hexDigest(bytes, length, digest);
}
