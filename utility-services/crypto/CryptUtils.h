#pragma once
// Code-signing checks through the system's `codesign` tool, digests of files
// and buffers, RSA keys from Base64 text and signatures that carry the signed
// digest inside them, and the error trails of the package download.

#include <cstdint>
#include <string>

namespace CryptoPP {
class Integer;
}

namespace KIVAUtils {

class CryptUtils {
 public:
  // Names of the certificates of the file's signature, signing certificate
  // first, joined by kChainSeparator, appended to `chain`; nothing when the
  // file is missing, its signature does not verify against a trusted anchor,
  // or the tool is missing.
  static void GetCANameChain(const std::string& path, std::string& chain);
  // Empties `chain`, then GetCANameChain: 0 when a chain came back, else 1.
  static int GetFileDSCANameChain(const std::string& path, std::string& chain);
  // True when the chain's signing certificate is one of the maker's signing
  // identities (the build setting LUMORA_ZARVO_SIGNERS): its name, lowered
  // and without commas and periods, equal to one of them. A maker's name
  // elsewhere in the chain, or inside a longer name, does not count.
  static bool VerifyZarvoChainCertificate(const std::string& chain);

  static constexpr const char* kChainSeparator = "{|}";

  // An RSA key as unsigned big-endian byte arrays. The arrays are new[] ones
  // (getByteArray) and belong to the holder of the key.
  struct VCEKey {
    unsigned char* modulus = nullptr;
    uint32_t modulusLength = 0;
    unsigned char* exponent = nullptr;
    uint32_t exponentLength = 0;
    unsigned char* privateExponent = nullptr;  // null for a public key
    uint32_t privateExponentLength = 0;
  };

  // What CheckSignature checks. hashMode: 0 the file, MD5; 1 the data, MD5;
  // 3 the data, SHA-256; 4 the file, SHA-256. length: the data bytes digested
  // (modes 1 and 3), or the size the file must have (modes 0 and 4).
  struct CryptData {
    uint32_t hashMode = 0;
    std::string filePath;
    std::string data;
    uint64_t length = 0;
    VCEKey key;               // modulus and exponent are used
    std::string signature;    // Base64
  };

  // Status codes; 0 is success. File digests: 4 the file cannot be examined,
  // is empty or a read failed. CheckSignature: 1 bad key or signature data,
  // 2 a field missing, 3 no message recovered, 4 from the file digest, 5 the
  // file's size is not `length`, 6 the recovered message is not the digest.
  // GetRSAKeyFromString: 1 no such key, 3 the private key fails validation,
  // 7 bytes left over after the key. Nothing logs and nothing throws.
  static unsigned int getFileSize(const std::string& path, unsigned long long& size);
  // The bytes a file digest covers, in a new[] buffer of bufferLength + 1
  // zeroed bytes: the whole file below 1 MiB, else 4,096-byte pieces at a
  // stride that grows with the size, the part of a piece past the end zero.
  static unsigned int getFilebuffer(const std::string& path, unsigned long long& fileSize,
                                    unsigned char*& buffer, unsigned long long& bufferLength);
  // MD5 (16 bytes in a 17-byte buffer) and SHA-256 (32 in 33); new[] buffers
  // the caller delete[]s.
  static unsigned int getHash(const unsigned char* data, unsigned long long length,
                              unsigned char*& digest, unsigned int& digestLength);
  static unsigned int getSHAHash(const unsigned char* data, unsigned long long length,
                                 unsigned char*& digest, unsigned int& digestLength);
  // The digest of the sampled file: SHA-256 for mode 4, MD5 for every other
  // mode. `digest` is untouched on failure.
  static unsigned int getFileHash(const std::string& path, unsigned long long& fileSize,
                                  unsigned char*& digest, unsigned int& digestLength, int mode);
  // A new[] array with the integer's unsigned big-endian bytes.
  static unsigned char* getByteArray(CryptoPP::Integer value);
  // An RSA-PSS signature with message recovery (MGF1 and hash SHA-1) whose
  // recovered message must be exactly the digest that hashMode names.
  static unsigned int CheckSignature(CryptData& data);
  // A DER X.509 SubjectPublicKeyInfo RSA key, or with isPrivate a DER PKCS #1
  // RSAPrivateKey, as Base64 text. On failure the key is left as it was.
  static unsigned int GetRSAKeyFromString(VCEKey& key, const std::string& text, bool isPrivate);
};

class ErrorUtils {
 public:
  // Puts "component:code" in front of `trail` ("," between entries).
  static void AddComponentError(const std::string& component, int code, std::string& trail);
};

}  // namespace KIVAUtils
