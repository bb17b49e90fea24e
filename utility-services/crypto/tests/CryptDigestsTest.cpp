/*
 * Checks the digests, key decoding and signature checks of CryptUtils against real files in a
 * Sandbox and keys and signatures from TestSigner. The digest tests pin down which bytes of a
 * large file count; the key tests also prove that a failed decode leaves the key alone. The
 * signature tests share a fixture that decodes the public key first and lends its arrays to each
 * CryptData, so the fixture must outlive them. Expected status codes are written as plain numbers,
 * which ties the tests to the values callers see.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "testing/Sandbox.h"
#include "testing/TestSigner.h"
#include "utility-services/crypto/CryptUtils.h"

using KIVAUtils::CryptUtils;
using lumora::testing::Sandbox;
using lumora::testing::TestSigner;

namespace {

// Writes the high half of a byte first, so 0x0f becomes "0f" and leading zeros stay visible.
std::string hex(const unsigned char* bytes, size_t length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// A sparse file of `size` bytes with a few marks, some inside the sampled
// pieces and some between them.
std::string sparseFile(Sandbox& box, const std::string& name, unsigned long long size,
                       const std::vector<std::pair<unsigned long long, char>>& marks) {
  const std::string path = box.path("/Users/Shared/" + name);
  box.makeDir("/Users/Shared");
  // O_TRUNC drops earlier content, so calling this again with the same arguments restores the same
  // bytes.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  EXPECT_GE(fd, 0);
  // Extends the file without writing data. Unmarked bytes read as zero, and the 100 MiB case needs
  // little disk space.
  EXPECT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
  for (const auto& [offset, byte] : marks)
    EXPECT_EQ(pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
  close(fd);
  return path;
}

std::string fileHash(const std::string& path, int mode, unsigned int* status = nullptr) {
  unsigned long long size = 0;
  unsigned char* digest = nullptr;
  unsigned int length = 0;
  const unsigned int result = CryptUtils::getFileHash(path, size, digest, length, mode);
  if (status) *status = result;
  // After a failure digest is still null, so there is nothing to free; a caller who wants the
  // reason passes status.
  if (result != 0) return {};
  std::string out(reinterpret_cast<const char*>(digest), length);
  // Reading index length is allowed because the buffers are one byte longer than the digest.
  EXPECT_EQ(digest[length], 0) << "digest buffers end in a zero byte";
  delete[] digest;
  return out;
}

// Frees the new[] arrays of a decoded key, including after a failed assertion. A public key's null
// privateExponent is fine for delete[]. Copies of key share the arrays and must not free them.
struct KeyHolder {
  CryptUtils::VCEKey key;
  ~KeyHolder() {
    delete[] key.modulus;
    delete[] key.exponent;
    delete[] key.privateExponent;
  }
};

}  // namespace

TEST(CryptDigests, SamplingRuleOnLargeFiles) {
  Sandbox box;
  // The sizes sit on the edges of the sampling rule: 1048575 is the last size read whole, while
  // 1048576, 10485760 and 104857600 each open a new stride and give 10 + 1 = 11 pieces. 2048000 is
  // exactly 20 strides of 102400.
  struct Case {
    unsigned long long size;
    unsigned long long bufferLength;
    unsigned long long outsideAPiece;  // a byte no piece covers; 0: every byte counts
  } cases[] = {
      {1048575, 1048575, 0},
      {1048576, 11 * 4096, 5000},
      {2048000, 21 * 4096, 102400 + 4096},
      {10485760, 11 * 4096, 2000000},
      {104857600, 11 * 4096, 50000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Offsets 0 and 4095 are the two ends of the first piece. In the sampled files the last byte
    // falls between pieces, so its mark must not reach the buffer.
    const std::vector<std::pair<unsigned long long, char>> marks = {
        {0, 'a'}, {4095, 'b'}, {c.size / 2, 'c'}, {c.size - 1, 'z'}};
    const std::string path = sparseFile(box, "f" + std::to_string(c.size), c.size, marks);

    unsigned long long fileSize = 0, bufferLength = 0;
    unsigned char* buffer = nullptr;
    ASSERT_EQ(CryptUtils::getFilebuffer(path, fileSize, buffer, bufferLength), 0u);
    // Takes the buffer over at once, so a failed ASSERT that leaves the test does not leak it.
    std::unique_ptr<unsigned char[]> owned(buffer);
    EXPECT_EQ(fileSize, c.size);
    EXPECT_EQ(bufferLength, c.bufferLength);
    EXPECT_EQ(buffer[bufferLength], 0);
    EXPECT_EQ(buffer[0], 'a');
    EXPECT_EQ(buffer[4095], 'b');
    if (c.size == 2048000) {
      // Twenty strides end exactly at the end of the file: the last piece is all zero.
      for (unsigned long long i = 20 * 4096; i < 21 * 4096; ++i) ASSERT_EQ(buffer[i], 0) << i;
    }

    EXPECT_EQ(fileHash(path, 0), TestSigner::fileDigest(path, false));
    EXPECT_EQ(fileHash(path, 4), TestSigner::fileDigest(path, true));
    // Only mode 4 means SHA-256 here; 1 and 3 are MD5 like 0.
    EXPECT_EQ(fileHash(path, 3), fileHash(path, 0));
    EXPECT_EQ(fileHash(path, 1).size(), 16u);
    EXPECT_EQ(fileHash(path, 4).size(), 32u);

    if (c.outsideAPiece) {
      // The offsets fall in gaps: 5000 is past the first piece, which ends at 4096, and before the
      // second at 102400. 50000000 lies between the piece at 40960000 and the one at 51200000.
      const std::string before = fileHash(path, 4);
      // Rebuilt from the same marks, so the single x written next is the only difference from the
      // file behind before. It lies inside the file, so the size stays the same too.
      sparseFile(box, "f" + std::to_string(c.size), c.size, marks);
      const int fd = open(path.c_str(), O_WRONLY);
      ASSERT_EQ(pwrite(fd, "x", 1, static_cast<off_t>(c.outsideAPiece)), 1);
      close(fd);
      EXPECT_EQ(fileHash(path, 4), before) << "a byte between the pieces is not digested";
    }
  }
}

TEST(CryptDigests, FilesThatGiveNoDigest) {
  Sandbox box;
  const std::string empty = box.writeFile("/Users/Shared/empty", "");
  unsigned int status = 0;
  unsigned long long size = 7;
  // Any recognisable address would do. It is compared and not freed, since no digest is made.
  unsigned char* digest = reinterpret_cast<unsigned char*>(&size);  // must stay untouched
  unsigned int length = 0;
  EXPECT_EQ(CryptUtils::getFileHash(empty, size, digest, length, 0), 4u);
  EXPECT_EQ(digest, reinterpret_cast<unsigned char*>(&size));
  fileHash(box.path("/Users/Shared/missing"), 4, &status);
  EXPECT_EQ(status, 4u);
  // The size query and the digest treat an empty file differently: getFileSize succeeds with 0,
  // while getFileHash above refuses it with 4.
  EXPECT_EQ(CryptUtils::getFileSize(box.path("/Users/Shared/missing"), size), 4u);
  EXPECT_EQ(CryptUtils::getFileSize(empty, size), 0u);
  EXPECT_EQ(size, 0u);
}

TEST(CryptDigests, BufferDigests) {
  const auto* abc = reinterpret_cast<const unsigned char*>("abc");
  unsigned char* digest = nullptr;
  unsigned int length = 0;
  // "abc" is a standard test message for both algorithms, so the expected values do not depend on
  // this code.
  ASSERT_EQ(CryptUtils::getHash(abc, 3, digest, length), 0u);
  EXPECT_EQ(hex(digest, length), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(digest[16], 0);
  // Freed before the next call, because getSHAHash overwrites the pointer without looking at what
  // it held.
  delete[] digest;
  ASSERT_EQ(CryptUtils::getSHAHash(abc, 3, digest, length), 0u);
  EXPECT_EQ(hex(digest, length),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest[32], 0);
  delete[] digest;
}

TEST(CryptKeys, PublicAndPrivateKeysDecode) {
  KeyHolder pub;
  ASSERT_EQ(CryptUtils::GetRSAKeyFromString(pub.key, TestSigner::publicKey(), false), 0u);
  // 384 bytes are 3072 bits. The exponent 010001 is 65537, and its leading zero digit shows that
  // whole bytes are printed.
  EXPECT_EQ(pub.key.modulusLength, 384u);
  EXPECT_EQ(hex(pub.key.exponent, pub.key.exponentLength), "010001");
  EXPECT_EQ(pub.key.privateExponent, nullptr);
  EXPECT_EQ(pub.key.privateExponentLength, 0u);

  KeyHolder priv;
  ASSERT_EQ(CryptUtils::GetRSAKeyFromString(priv.key, TestSigner::privateKey(), true), 0u);
  // Both texts hold the same key pair, so the two decoding paths must agree on the modulus.
  EXPECT_EQ(hex(priv.key.modulus, priv.key.modulusLength),
            hex(pub.key.modulus, pub.key.modulusLength));
  EXPECT_NE(priv.key.privateExponent, nullptr);
  // A loose bound: the private exponent is about as long as the modulus, but its leading zero
  // bytes are dropped, so the exact length depends on the key.
  EXPECT_GT(priv.key.privateExponentLength, 300u);
}

TEST(CryptKeys, TextsThatAreNoKeyLeaveTheKeyAlone) {
  // DER bytes after the key: Base64 of the key's bytes plus two more.
  auto withTrailer = [](const std::string& base64) {
    std::string bytes;
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned int bits = 0;
    int count = 0;
    for (char ch : base64) {
      const size_t v = alphabet.find(ch);
      // Skips characters outside the alphabet, such as '=' padding and line breaks.
      if (v == std::string::npos) continue;
      // Collects six bits per character and emits a byte once eight are there. For "TW", 19 and 22
      // make 1238; shifted right by 4 that is 77, or 'M', and four bits wait for the next
      // character.
      bits = (bits << 6) | static_cast<unsigned int>(v);
      count += 6;
      if (count >= 8) {
        count -= 8;
        bytes += static_cast<char>((bits >> count) & 0xff);
      }
    }
    // The explicit length 2 keeps the zero byte, at which a plain C string would end. The two
    // bytes are a well-formed DER NULL, so it is the leftover check that has to refuse them.
    bytes += std::string("\x05\x00", 2);
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
      // Encodes three bytes as four characters. A last group of one byte gives two characters and
      // "==", a group of two gives three and "=".
      unsigned int chunk = static_cast<unsigned char>(bytes[i]) << 16;
      if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
      if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
      out += alphabet[(chunk >> 18) & 63];
      out += alphabet[(chunk >> 12) & 63];
      out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
      out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return out;
  };
  // A private exponent changed in its middle: decodes, fails validation.
  std::string badPrivate = TestSigner::privateKey();
  // Picks a letter that differs from the present one, so the text is sure to change and still
  // decodes as Base64.
  badPrivate[800] = badPrivate[800] == 'A' ? 'B' : 'A';

  // Status 7 means the key decoded but bytes were left, 3 that it decoded but did not validate,
  // and 1 that Crypto++ threw while decoding.
  struct Case {
    const char* name;
    std::string text;
    bool isPrivate;
    unsigned int status;
  } cases[] = {
      {"public key with trailing bytes", withTrailer(TestSigner::publicKey()), false, 7},
      {"private key with trailing bytes", withTrailer(TestSigner::privateKey()), true, 7},
      {"private key that fails validation", badPrivate, true, 3},
      {"not Base64 of a key", "hello, world", false, 1},
      {"empty text", "", false, 1},
      {"a private key read as public", TestSigner::privateKey(), false, 1},
      {"a public key read as private", TestSigner::publicKey(), true, 1},
  };
  for (const Case& c : cases) {
    // A plain VCEKey rather than a KeyHolder: modulus points at a stack array that must not be
    // deleted. This holds because each case fails and so stores no arrays.
    CryptUtils::VCEKey key;
    unsigned char marker[1] = {42};
    key.modulus = marker;
    key.modulusLength = 1;
    EXPECT_EQ(CryptUtils::GetRSAKeyFromString(key, c.text, c.isPrivate), c.status) << c.name;
    EXPECT_EQ(key.modulus, marker) << c.name;
    EXPECT_EQ(key.modulusLength, 1u) << c.name;
    EXPECT_EQ(key.exponent, nullptr) << c.name;
  }
}

// Holds the decoded public key and a Sandbox for each test, and builds the CryptData inputs from
// them.
class CryptSignatures : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CryptUtils::GetRSAKeyFromString(keys.key, TestSigner::publicKey(), false), 0u);
  }
  CryptUtils::CryptData forFile(uint32_t mode, const std::string& path, uint64_t length,
                                const std::string& signature) {
    CryptUtils::CryptData data;
    data.hashMode = mode;
    data.filePath = path;
    data.length = length;
    // Copies the pointers, not the arrays. CheckSignature only reads them, and keys frees them
    // when the fixture ends.
    data.key = keys.key;
    data.signature = signature;
    return data;
  }
  CryptUtils::CryptData forData(uint32_t mode, const std::string& bytes, uint64_t length,
                                const std::string& signature) {
    // Starts from an empty path, so a data mode that tried to read a file would fail instead of
    // passing by chance.
    CryptUtils::CryptData data = forFile(mode, "", length, signature);
    data.data = bytes;
    return data;
  }
  static std::string digest(const std::string& s, bool sha256) {
    unsigned char* d = nullptr;
    unsigned int n = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
    if (sha256)
      CryptUtils::getSHAHash(bytes, s.size(), d, n);
    else
      CryptUtils::getHash(bytes, s.size(), d, n);
    // Built with an explicit length, because a digest may contain zero bytes; the search for such
    // a digest below relies on it.
    std::string out(reinterpret_cast<char*>(d), n);
    delete[] d;
    return out;
  }
  static std::string md5(const std::string& s) { return digest(s, false); }
  static std::string sha256(const std::string& s) { return digest(s, true); }

  Sandbox box;
  KeyHolder keys;
};

TEST_F(CryptSignatures, ResultsByCase) {
  const std::string content = "the configuration file\n";
  const std::string file = box.writeFile("/Users/Shared/R7Config.xml", content);
  const std::string md5Sig = TestSigner::signFile(file, false);
  const std::string shaSig = TestSigner::signFile(file, true);
  // Same length as the original, with one letter changed, so the size check passes and the digest
  // has to catch it.
  const std::string tampered = box.writeFile("/Users/Shared/tampered.xml", "The configuration file\n");
  const std::string empty = box.writeFile("/Users/Shared/empty", "");

  // Data whose MD5 holds a zero byte, and a signature over the digest up to it:
  // a comparison that stops at the zero would take it.
  std::string zeroData, zeroDigest;
  for (int i = 0; zeroData.empty(); ++i) {
    const std::string candidate = "data " + std::to_string(i);
    const std::string d = md5(candidate);
    const size_t at = d.find('\0');
    // The zero must not come first, or the digest up to it would be empty. About one candidate in
    // eighteen qualifies, so the loop ends soon, and it finds the same data on each run.
    if (at != std::string::npos && at > 0) {
      zeroData = candidate;
      zeroDigest = d;
    }
  }
  // A genuine signature over a shortened digest: recovery succeeds, and the length comparison is
  // what turns it into status 6.
  const std::string upToZero = TestSigner::signMessage(zeroDigest.substr(0, zeroDigest.find('\0')));
  const std::string zeroSig = TestSigner::signMessage(zeroDigest);
  std::string brokenSig = md5Sig;
  // Base64 padding takes at most the last two characters, so the third from the end carries
  // signature data and changing it alters the decoded bytes.
  brokenSig[brokenSig.size() - 3] = brokenSig[brokenSig.size() - 3] == 'A' ? 'B' : 'A';

  // The rows also fix the order of the checks: length 0 gives 2 before the empty file can give 4,
  // and a wrong size gives 5 before the signature is looked at. With length 99 and three bytes of
  // data, min(99, 3) = 3 bytes are digested. The undefined mode signs an empty message, which must
  // not match the missing digest.
  struct Case {
    const char* name;
    CryptUtils::CryptData data;
    unsigned int status;
  } cases[] = {
      {"file, MD5", forFile(0, file, content.size(), md5Sig), 0},
      {"file, SHA-256", forFile(4, file, content.size(), shaSig), 0},
      {"data, MD5", forData(1, "abcdef", 6, TestSigner::signMessage(md5("abcdef"))), 0},
      {"data, SHA-256", forData(3, "abcdef", 6, TestSigner::signMessage(sha256("abcdef"))), 0},
      {"first bytes of the data", forData(1, "abcdef", 3, TestSigner::signMessage(md5("abc"))), 0},
      {"length past the data digests what there is",
       forData(3, "abc", 99, TestSigner::signMessage(sha256("abc"))), 0},
      {"digest with a zero byte", forData(1, zeroData, zeroData.size(), zeroSig), 0},
      {"signature over the digest up to its zero byte",
       forData(1, zeroData, zeroData.size(), upToZero), 6},
      {"MD5 signature for SHA-256 mode", forFile(4, file, content.size(), md5Sig), 6},
      {"tampered file", forFile(0, tampered, content.size(), md5Sig), 6},
      {"wrong expected length", forFile(0, file, content.size() + 1, md5Sig), 5},
      {"signature changed", forFile(0, file, content.size(), brokenSig), 3},
      {"missing file", forFile(0, box.path("/Users/Shared/none"), 5, md5Sig), 4},
      {"empty file", forFile(4, empty, 5, shaSig), 4},
      {"empty file, length 0", forFile(4, empty, 0, shaSig), 2},
      {"no signature", forFile(0, file, content.size(), ""), 2},
      {"undefined mode", forData(2, "abc", 3, TestSigner::signMessage("")), 6},
  };
  for (Case& c : cases) EXPECT_EQ(CryptUtils::CheckSignature(c.data), c.status) << c.name;

  CryptUtils::CryptData noModulus = forFile(0, file, content.size(), md5Sig);
  // Clears the pointer in this copy only; the array still belongs to keys and is freed there.
  noModulus.key.modulus = nullptr;
  EXPECT_EQ(CryptUtils::CheckSignature(noModulus), 2u);
  CryptUtils::CryptData noExponent = forFile(0, file, content.size(), md5Sig);
  noExponent.key.exponent = nullptr;
  EXPECT_EQ(CryptUtils::CheckSignature(noExponent), 2u);
  // A modulus of zero is no key: Crypto++ refuses it.
  unsigned char zero[1] = {0};
  CryptUtils::CryptData badKey = forFile(0, file, content.size(), md5Sig);
  // Not null, so it passes the field check and reaches Crypto++, whose exception becomes status 1
  // rather than 2. A stack array will do, as CheckSignature takes no ownership.
  badKey.key.modulus = zero;
  badKey.key.modulusLength = 1;
  EXPECT_EQ(CryptUtils::CheckSignature(badKey), 1u);
}
