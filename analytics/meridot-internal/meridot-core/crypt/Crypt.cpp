#include "analytics/meridot-internal/meridot-core/crypt/Crypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <memory>

namespace meridot {

namespace {
constexpr size_t kBlock = 16;

// OpenSSL's clean-up at exit frees only the exiting thread's state, and a
// thread still alive then can no longer give back its own (random generator,
// error queue). Initialising it before main registers that clean-up before
// any thread pool exists, so the pools end, and their threads hand back what
// they hold, first. A plain init (no options) would be a no-op.
[[maybe_unused]] const bool kOpenSslReady = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;

// The cipher looked up once: EVP_aes_256_cbc() makes every init search the
// providers again, a third of a 2 KiB record's decryption. Made after the
// initialisation above, so freed before OpenSSL's clean-up and after the
// pools made later have ended.
struct FetchedCipher {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  ~FetchedCipher() {
    EVP_CIPHER_free(cipher);
    cipher = nullptr;
  }
};
const FetchedCipher kAes256Cbc;

// Outside the fetched cipher's life (a use from another file's statics), the lookup.
const EVP_CIPHER* aes256Cbc() {
  return kAes256Cbc.cipher ? kAes256Cbc.cipher : EVP_aes_256_cbc();
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// One whole pass through a fresh context; false on any failure.
bool runCipher(bool encrypt, const std::string& key, const unsigned char* iv,
               const unsigned char* input, size_t length, std::string& out, size_t outOffset) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || length > static_cast<size_t>(INT32_MAX) - kBlock) return false;
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  if (EVP_CipherInit_ex(context.get(), aes256Cbc(), nullptr, keyBytes, iv, encrypt ? 1 : 0) !=
      1)
    return false;
  out.resize(outOffset + length + kBlock);
  auto* target = reinterpret_cast<unsigned char*>(&out[outOffset]);
  int written = 0;
  int last = 0;
  if (EVP_CipherUpdate(context.get(), target, &written, input, static_cast<int>(length)) != 1 ||
      EVP_CipherFinal_ex(context.get(), target + written, &last) != 1) {
    OPENSSL_cleanse(&out[0], out.size());
    return false;
  }
  out.resize(outOffset + static_cast<size_t>(written + last));
  return true;
}
}  // namespace

Crypt::Crypt(std::string passPhrase) {
  key_.resize(SHA256_DIGEST_LENGTH);
  SHA256(reinterpret_cast<const unsigned char*>(passPhrase.data()), passPhrase.size(),
         reinterpret_cast<unsigned char*>(&key_[0]));
  OPENSSL_cleanse(&passPhrase[0], passPhrase.size());
}

Crypt::~Crypt() { OPENSSL_cleanse(&key_[0], key_.size()); }

std::string Crypt::encrypt(std::string plain) const {
  std::string out(kBlock, '\0');
  auto* iv = reinterpret_cast<unsigned char*>(&out[0]);
  if (RAND_bytes(iv, static_cast<int>(kBlock)) != 1) return {};
  unsigned char ivCopy[kBlock];
  std::copy(iv, iv + kBlock, ivCopy);
  if (!runCipher(true, key_, ivCopy, reinterpret_cast<const unsigned char*>(plain.data()),
                 plain.size(), out, kBlock))
    return {};
  return out;
}

std::string Crypt::decrypt(std::string cipher) const {
  if (cipher.size() < 2 * kBlock || cipher.size() % kBlock != 0) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(cipher.data());
  std::string out;
  if (!runCipher(false, key_, bytes, bytes + kBlock, cipher.size() - kBlock, out, 0)) return {};
  return out;
}

}  // namespace meridot
