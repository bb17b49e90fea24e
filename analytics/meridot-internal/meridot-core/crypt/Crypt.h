#pragma once
// Encryption at rest of queued events: AES-256-CBC with PKCS#7 padding, the
// key the SHA-256 digest of the pass phrase's bytes. A record is a random
// 16-byte initialisation vector followed by the ciphertext (FORMAT-queue.md).
// Stateless between calls: one Crypt may serve several threads.

#include <string>

namespace meridot {

class Crypt {
 public:
  explicit Crypt(std::string passPhrase);
  ~Crypt();
  Crypt(const Crypt&) = delete;
  Crypt& operator=(const Crypt&) = delete;

  // 16 + 16 × (n div 16 + 1) bytes for n plain bytes; empty on failure.
  std::string encrypt(std::string plain) const;
  // The plain bytes; empty for a wrong key or a damaged, short or misaligned record.
  std::string decrypt(std::string cipher) const;

 private:
  std::string key_;  // 32 bytes
};

}  // namespace meridot
