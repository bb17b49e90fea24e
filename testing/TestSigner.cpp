/*
 * Makes the signatures that tests put on files, using built-in RSA keys. A file is reduced to
 * sampled bytes, these are hashed with OpenSSL, and the raw digest becomes the message that
 * Crypto++ signs so that it can be recovered from the signature. An empty string stands for "no
 * digest" and passes from fileDigest() through signFile() to the caller. Apart from the key
 * strings, which are built at first use, no state is kept between calls.
 */
#include "testing/TestSigner.h"

#include <openssl/evp.h>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <fstream>
#include <stdexcept>
#include <vector>

namespace lumora::testing {
namespace {

// The adjacent literals join into one Base64 text without line breaks. It belongs with
// kPrivateKey: replacing one without the other leaves signatures that this key cannot recover.
const char kPublicKey[] =
    "MIIBojANBgkqhkiG9w0BAQEFAAOCAY8AMIIBigKCAYEApOgJuxss7oCuLF0E1ymouJl8DBgIqo7h"
    "ZX/8wphtgrFUK5SuUuM7992yti1DUWDcLscLplNCEpOM2nXQLiUHBnHSr9ibEt2wB1dIiiGGbElJ"
    "U1sZLTMFEat5Rm7VsYiAtDIqxOyqDJFC07Z0AyTly2CaVEEnhUZRkdNvJ5Z1aLZTuyJ9Ik0uBVk+"
    "F46CgXv3F45bPU2oMTlSqHIfwvY4jVJUslukeJF3YAhp4SnJ9vJ2HZlDuqWrSsk+I1ckDshwI5hT"
    "VZ7eNDnt/5tumYk8V+fBpHaJL52H/PCpUjy/sJ5IBqfkStNk2phzUZmgTyDwHxQQsl/m2KInPdnB"
    "me8EojKKLaORJT+KhtOsPpfOeTL0koyiSBuQ0cjDxErB+mUQh3Mn+8Bu/0+7CEUY3WI6zKa44LYS"
    "gzyohbiDDEJwLtIpoIZW0dlQbOg2dHgRxjiwudC7yv+pwVmsMi4LdHjqw4WoPdCtoUQKEQl7/y4D"
    "x9pTjMdA4WnPEe5c5zcyOwTHAgMBAAE=";

const char kPrivateKey[] =
    "MIIO9lJZXHEDUYQTiZvPkvfh0pOwKC2X4dqekUs1DQwNcm9eOU/6lmeefpXOW1IxFaG3395yix8O"
    "UWDcLscLplNCEpOM2nXQLiUHBnHSr9ibEt2wB1dIiiGGbElJU1sZLTMFEat5Rm7VsYiAtDIqxOyq"
    "DJFC07Z0AyTly2CaVEEnhUZRkdNvJ5Z1aLZTuyJ9Ik0uBVk+F46CgXv3F45bPU2oMTlSqHIfwvY4"
    "jVJUslukeJF3YAhp4SnJ9vJ2HZlDuqWrSsk+I1ckDshwI5hTVZ7eNDnt/5tumYk8V+fBpHaJL52H"
    "/PCpUjy/sJ5IBqfkStNk2phzUZmgTyDwHxQQsl/m2KInPdnBme8EojKKLaORJT+KhtOsPpfOeTL0"
    "koyiSBuQ0cjDxErB+mUQh3Mn+8Bu/0+7CEUY3WI6zKa44LYSgzyohbiDDEJwLtIpoIZW0dlQbOg2"
    "dHgRxjiwudC7yv+pwVmsMi4LdHjqw4WoPdCtoUQKEQl7/y4Dx9pTjMdA4WnPEe5c5zcyOwTHAgMB"
    "AAECggGADjqX+FqNw8iQ/sf0mSIsP5K9cYezW7rMt7GARu7YaCdSkBjEpTyb2d/PF0lhiR3hRxyq"
    "pH/Y8CRmH3AnSzarsVfUlOgM6BGpKiuoWS7aW/FDj/CI2W27uWdrz/LT99JuPzN4SESeyaB7vSvS"
    "58s2aW2HniR/EKYIIhvgd/B+EfpwJXICN8ROvRcTCfz5xXVuVSHV5+dm+f8BuFdx5nnQrbUAajaz"
    "wtQpEj1iRr47LIEwRY6KGbVIyeutCRHwTQw9/q9JefCm340D6hFErBN8t9D55FyI4atQl8ub1sd1"
    "rYMajNn/C6JZq/94rAUBGD6MhKE8JSIG+XCP3dnv0uwFu1MtU7Du+CrYqdCKJ+dK40ZT5Qi87puB"
    "yGNw0VvMNms8tA9O1rYvG7ciOiOq54nWtGQCwcgTuhFLD6kHGBCJGCX+NU1TdRQD7QI1ealQmW/m"
    "rjaaTM0fJRv5a/ckVlqA+wK9ieAT9R5FI5bMJzuZGFLkCzuCstqc4i9nC6S7jdkBAoHBANJdK8yQ"
    "IpxvsYPJv1zOMFYOn4qCNL6F0bT4VQSRllX2v8NYnBdylXIRBFgFST/5DFmyOEg6dhi5hxdOT4J1"
    "ySJi+TE+TzIpCcTJsWnk5dGVhIsZjan09sgwNXmE+Y2cY29gGXBYOOytRCulx7Kexx5GQjofNBpL"
    "Z5zrN86c4ovzI/QZFszYZV3+G+Bb7y0OYGAJt5wQf5xW7TpoAp69LN+X/KFSLHs3ggy0iZbMmxi8"
    "f97P9fdP1CBsI9AQWu4xAQKBwQDIrlL6TBNuoOumBqnTrAyDm9WZybgFbeVrGUfQTLaMUa43lwax"
    "99nAh4YdyczKUJOUl1u8mX7Oyy2S1ZWHuuA/U439KTDY/1yvTXzd6fH2YmOV+MRxONnUPdDbanAZ"
    "VD26oISpzEiMRFF8W7m3+bK7uNVWP5QPk5btKLUK4m2TdcIrLS4LMwxQ92BigJwhyw0BQJGCOKof"
    "b97NvI8licrvbqznYdkUJDoBmnUFUPAlX2CzYYYwGVffDDx/r1q17ccCgcAgl8LzfNl/92Y/jwCR"
    "NnkSvE1HvojBhCZLrbYucQgj5YkskQwOLfitpalQofEJcmLReuVxe21Uw1oE6GM1SV6Sb1dAo/DN"
    "SsJytPVB/O8Gm+3fR2RFkuixd5axb0LjB/n4BaGrYF/he672PEdGi4c6T5RvQOpnsIsrKt6IqpIH"
    "MPK/HSwFLPn3qClVh6j1CCcyeg7ypTPAW0+CHx9YzOKo+flwXTT7GkyR/17Z+HWHTZ1aPkpTuRCa"
    "vWaHFCGiigECgcAUHv5s4DHWlsXp2KMweQCsNXS+Pa54xOMK0PcVWIu5F/t60Wa3c11e43e8Bt7E"
    "rj2N2Xs2NsGzJEYGgenDOSaA0vTanEWsjDYT0ZYiffFnvce0YsP3gja9BBGr3kktEPg7fRqwF65y"
    "eesdp+jAHIYiMk8ZnbhPs4Gfd8RnOfq4nUcBoz8Jmm2ytIrydWiyLrS4Gmw8fUf5bPMO98f2gJFb"
    "XmJxtKraTSOPw5fWF55scNq2QaH9spzP3V83gjJ7KUMCgcAj7ytaBb9nQ5VnPNBN4JXS9+E7m27A"
    "dyZAXAqpaPBv8M+cwRGtJ/uWsNnyAsV/anSSe7Dw0A5750EBfqiaeWISkHxu91rBIuOjVX9RbZla"
    "s2if7ldS7NrKPKV3ClPY4PG5m57zpQ6iRG8eUJO+R25l1qpxdEkxsQJhoWty6XYKcnl/g2P4lH4W"
    "q+b9g7YSpUCVMb0c0Jy7tvsKrOm+yCBsLp67kf/Pz7VLeguYWRAZl0fEBLOYYkaVlotAr7BYiNo=";

// Returns the bytes that get hashed: the whole file when small, otherwise 4,096-byte pieces taken
// at a fixed stride. An empty result means an unreadable file or an empty one; the two are not
// told apart.
std::vector<unsigned char> sampledBytes(const std::string& path) {
  // Opening at the end makes tellg() give the file's size.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};
  const auto size = static_cast<unsigned long long>(in.tellg());
  if (size == 0) return {};
  unsigned long long stride = 0;
  // The stride grows with the size, which keeps the piece count low. A file of 1,048,576 bytes
  // gives 11 pieces, one just below 10,485,760 gives 103, and at 10,485,760 the tenfold stride
  // brings it back to 11. From the top threshold on, each further 10,240,000 bytes add one piece.
  if (size >= 104857600ull) stride = 10240000;
  else if (size >= 10485760ull) stride = 1024000;
  else if (size >= 1048576ull) stride = 102400;
  if (stride == 0) {
    std::vector<unsigned char> all(size);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(all.data()), static_cast<std::streamsize>(size));
    // A read that came up short, as when the file shrank meanwhile, yields no bytes instead of a
    // partly filled buffer.
    return in ? all : std::vector<unsigned char>{};
  }
  // The + 1 counts the piece at offset 0. For 2,097,152 bytes the stride is 102,400, so 20 + 1 =
  // 21 pieces start at 0, 102,400, ... 2,048,000 and 86,016 bytes are hashed.
  const unsigned long long pieces = size / stride + 1;
  // The zero fill is part of the digest: where the last piece runs past the end of the file, its
  // rest stays zero. A file of exactly 10,240,000 bytes has its 101st piece start at the end, so
  // that piece is all zeros.
  std::vector<unsigned char> out(pieces * 4096, 0);
  for (unsigned long long k = 0; k < pieces; ++k) {
    // A short read sets the fail bit, and seekg() does nothing while that is set.
    in.clear();
    in.seekg(static_cast<std::streamoff>(k * stride));
    in.read(reinterpret_cast<char*>(out.data() + k * 4096), 4096);
  }
  return out;
}

// The container configuration's test pair: RSA-3072 with public exponent 17,
// whose modulus is the build's default container key (PKCS #1 RSAPrivateKey).
const char kContainerPrivateKey[] =
    "MIIB7MLFJZJDFTPG3kA1T86sVWkJ97zuxYD3rieu17bqUiQ6FqA/9lpfWMkNPW4e+1VGQeYz0OHy"
    "r9yQtHuhgula5FwIZK6NWxiKrMBHZUFQDrcQ5EaW9qtcmV9gDZVVrYr6ReRq9LMP8MzFEzMOWbYQ"
    "5ozDBkBrE4iQ0kZAOkB0SBc3gY+SE2r8F0xURPdba61V25qUGK12M38Ro0EfoyuYrGDRXPR+sbLn"
    "i1RUqbkbKZiVsMTyi0mfw0JdNeiOYJjhsGQ558n35fZX6J29tl7lImXCLVCIKI/Dj3E1T46KhQPR"
    "wokNZtj3Q38mRhV7+gFUnM0PeLKJtE7Tgmaw+sq4i3xKM8XYpVuEkrWP4usn9oKWWVrCeYJQ+o58"
    "03R9pGcusyrVKREvdtAkvd4Pq2dW4EWChFF8Otolev+OsVoU7JjqUfIahXNhJrY3nny+x7N9A2FP"
    "IVVlYos19lSfFxZOIc2U1r/lLiCaQ+xi6AJcGN/n2lDxcS77WdiNTRDeQRvzNu2KYeDpLiVzAgER"
    "AoIBgGUKGf/ZJcI6e7ocb2ly0EiL87oUywKl+84ePCzQ5rMMH7az8Wc9UI5LYGoPXulYvJErHtQx"
    "lC86Xk1/UZRHyMnD5VzTcPfdrZiZsHQUZ8+0aW/NzfdQdcaJm75yYdq6txgYBsDOJhIkH4p4qtwE"
    "B+p7aYTTCYtWODz4RL3X/ikU3Fywo333N3Zm3EfZKJC0RIkPlmrnVue1FzrNaMwX9H3NVQSTWBOT"
    "GUQgciNt8NRbdyhtcC11HumYk7hfCz8KgtuOAZkZHIFdTIfAOVfmWERHzRVWTO9O859rsRb4XUFh"
    "Pgq78C086od5JIiAXm5B1zbm9icKzxah+eKkzU0ICx4TFmOVrIVeXJqBFy8QEX/eBnVJN3e1muSz"
    "6DU6Tx24eJHcVSt8916e9sy80jip0qE8pVm2HtKuMHmmv/ESdK8I0Io2Hl/1Zlo30vFwa2JhgltR"
    "8yBJA/ylcigfOMWDqrVZgLGHiNPZ05vHBmWL/jx5rK7KDYn/R+xdZX9af+8mMQKBwQD7lxtW8G6s"
    "I1LH841mYLOGug1VyhoJMjwomDbaHmnOSpDYVxB8CXmlLC4ur9W3Wevvb2v+wkBYIzv6LUrBVNEO"
    "Qbj9nkOcjxIKcpws4Ow5ZTkiSvNGFMgz/dKRZ2WNL1I39PBC+9PEP9M+2DHToUJdksLmB4dwY239"
    "4EnUw2++GBbWdS7LHE9SDiYagfV2iavqgNIo9GsMAJurQQ56NyYCkaxZcN7SV9GV5aRli1wkbjdY"
    "TcAGobZJUo6q35nFji0CgcEA2nje+hkZ41wsxOSA52WUd56ULG0M/0nP5yv+O+rHSkXxlu8NHdZo"
    "l79zp/HrUqj+Pkx56RGAI0DbN/pZoFWb5ItHUa7Vvor/hpXVCJ8/kXF19+30f/B9WS61Jo3hynjS"
    "T/TqbAH1cvPi0mgLrtADhsvsbK+L/INVUY940Gi5dKtlolSPcK20MZyIxcSLuvJVCcWoSYa6nO1m"
    "ljx+EDGpf/yFFVF6hFk0mWRfc9oi9OfHAVXBdTvEF1SECGD/jGYfAoHAOzKdBWW/sAhPtpOozMt1"
    "iRy31/NRa5NZcvajfp2+iuReUQVtSlyVF84o++0jOjNGkrDOHdNabxdZaAqoLX1eXbUcd+kA2YsT"
    "TcCdN7xz0UT+Ymv9AW5NOWjmQFSQXXSL0O5WpllfAP/1eDLejCXxf23TgWsu7USSWdpruZdlliPJ"
    "I2bd1XASqeU2JFrQWCBkr6XXGLH7EeIGgqXlSe7bxF6C595Si9htjK6BCNV/F6F2byFaW+nQibkS"
    "go73AU6hAoHBAMDFAPrK2ptvcsvYrflZoR5AoNvnwCyMbCZT/nEac5vjXLJadPw1p5T0ON97Gu6V"
    "HJFSia+H6YiEhTFkbTMeXGA+qFchy6ggSuAp2haqoYBVDbykyK0ffakLGE8x5VhMfVWb3ebUjUdP"
    "qgTyZKlOITqz7rpAipOC8O2cteURHBumSp5KnK63YsJc8Sb4t4bV0pAm38hn0dXCaZOeyZXRd3Dt"
    "3taTL94wl9Kj28CTTAVE+uMPbnaAB1/hKTSR0mzSkwKBvzycR+O8c7hLIX51nMAAp0jwNuW90540"
    "gdJkNeI3gO4rB6/q4cBDqM1JvBSjwOinJPQ7Z46f5MfrK5Rycoe0Gi5XFgh1bmsAnLX6YgKO/pEi"
    "bnp8AfJeiCJQwZC53oVsUc3Y9H96+xPbz5TMafuQddoAlFs7m6mI/AR+sVZVZxZT0ze675NhqNmx"
    "SDLudc2CMil3QOPcZESL7KDj5Yg2edBHgA+lFfvjwQA4IFl+Ekk4Zqsz8Uyle6+xBqPWEdLu";

}  // namespace

// The string is built on the first call and lives until the program exits, so callers may keep the
// reference. The two getters below work the same way.
const std::string& TestSigner::containerPrivateKey() {
  static const std::string key = kContainerPrivateKey;
  return key;
}

const std::string& TestSigner::publicKey() {
  static const std::string key = kPublicKey;
  return key;
}

const std::string& TestSigner::privateKey() {
  static const std::string key = kPrivateKey;
  return key;
}

std::string TestSigner::signMessage(const std::string& message) {
  return signMessage(message, privateKey());
}

// Decodes the key anew on every call, then signs. The salt is random, so signing one message twice
// gives different texts: tests should compare what is recovered, not the signature itself.
std::string TestSigner::signMessage(const std::string& message, const std::string& keyText) {
  CryptoPP::ByteQueue queue;
  // The source pumps the whole text through in its constructor and owns the decoder and
  // redirector. The redirector only refers to the queue, which therefore has to outlive this
  // statement.
  CryptoPP::StringSource(keyText, true,
                         new CryptoPP::Base64Decoder(new CryptoPP::Redirector(queue)));
  CryptoPP::InvertibleRSAFunction key;
  // Reads the bare PKCS #1 structure, whereas the key's Load() would expect a PKCS #8 wrapper
  // around it. Malformed bytes make Crypto++ throw.
  key.BERDecodePrivateKey(queue, false, queue.MaxRetrievable());
  CryptoPP::RSASS<CryptoPP::PSSR, CryptoPP::SHA1>::Signer signer(key);
  CryptoPP::AutoSeededRandomPool random;
  CryptoPP::SecByteBlock signature(signer.MaxSignatureLength(message.size()));
  // The whole message goes into the recoverable part and the non-recoverable part is empty. The
  // message must thus fit in the key's block beside hash, salt and padding; Crypto++ throws when
  // it does not. A digest of 16 or 32 bytes fits easily in the 384 bytes of a 3072-bit key.
  const size_t length = signer.SignMessageWithRecovery(
      random, reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size(), nullptr,
      0, signature);
  std::string text;
  // Only the `length` bytes really written are encoded, as the buffer is sized for the maximum.
  // The false turns off line breaks, so the signature is one line.
  CryptoPP::StringSource(signature, length, true,
                         new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
  return text;
}

std::string TestSigner::fileDigest(const std::string& path, bool sha256) {
  const std::vector<unsigned char> bytes = sampledBytes(path);
  // Without this check an unreadable file would get the valid-looking digest of zero bytes.
  if (bytes.empty()) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, sha256 ? EVP_sha256() : EVP_md5(),
                 nullptr) != 1)
    return {};
  // These are raw bytes, not hex: 16 for MD5, 32 for SHA-256. The explicit length matters because
  // a digest may contain zero bytes.
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// An empty digest has to stop here, since signMessage() would sign an empty message as well.
std::string TestSigner::signFile(const std::string& path, bool sha256) {
  const std::string digest = fileDigest(path, sha256);
  return digest.empty() ? std::string() : signMessage(digest);
}

}  // namespace lumora::testing
