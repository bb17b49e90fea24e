// Digests, keys and recoverable signatures of CryptUtils (Crypto++).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/integer.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
// Must come before md5.h, which warns about the weak algorithm when this is not defined.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

#include <algorithm>
#include <memory>
#include <new>

#include "utility-services/crypto/CryptUtils.h"
#include "utility/StringUtils.h"

namespace KIVAUtils {
namespace {

// Callers receive these numbers as plain integers and compare them with literals, so a value must
// keep its meaning.
constexpr unsigned int kDone = 0;
constexpr unsigned int kCryptoError = 1;
constexpr unsigned int kMissingField = 2;
// Shared by two cases: a signature from which no message can be recovered, and a private key that
// fails validation.
constexpr unsigned int kNotVerified = 3;
// Also returned when a digest or file buffer cannot be allocated, so the in-memory digests can
// give it without touching a file.
constexpr unsigned int kFileError = 4;
constexpr unsigned int kWrongSize = 5;
constexpr unsigned int kWrongDigest = 6;
constexpr unsigned int kTrailingBytes = 7;

// Piece size and strides decide which bytes are digested. Changing either changes the digest of
// files from 1 MiB up, and signatures made over the old digests stop matching.
constexpr unsigned long long kPiece = 4096;

// The stride between sampled pieces; 0 when the whole file is read.
unsigned long long strideFor(unsigned long long size) {
  // The limits are 1, 10 and 100 MiB. Each sampled tier starts at 11 pieces, for example 1048576 /
  // 102400 = 10, plus one; just below 10 MiB it reaches 103.
  if (size < 0x100000ull) return 0;
  if (size < 0xA00000ull) return 102400;
  if (size < 0x6400000ull) return 1024000;
  return 10240000;
}

// Reads up to `length` bytes at `offset`; an end of file is no error.
bool readAt(int fd, unsigned char* to, unsigned long long length, unsigned long long offset) {
  while (length > 0) {
    // pread may return less than asked, so the loop advances by n. Each request is capped at 1
    // MiB, and the explicit offset leaves the descriptor's own position alone.
    const ssize_t n = pread(fd, to, static_cast<size_t>(std::min(length, 1ull << 20)),
                            static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Bytes past the end of the file are not written here; they stay zero because getFilebuffer
    // allocates zeroed memory.
    if (n == 0) return true;
    to += n;
    offset += static_cast<unsigned long long>(n);
    length -= static_cast<unsigned long long>(n);
  }
  return true;
}

template <class Hash>
unsigned int digestOf(const unsigned char* data, unsigned long long length,
                      unsigned char*& digest, unsigned int& digestLength) {
  // The trailing () zeroes the array. Final writes DIGESTSIZE bytes, so the extra last byte
  // remains zero.
  auto* out = new (std::nothrow) unsigned char[Hash::DIGESTSIZE + 1]();
  if (!out) return kFileError;
  Hash hash;
  // Update in slices: the length may exceed what size_t of one call holds.
  while (length > 0) {
    const size_t slice = static_cast<size_t>(std::min(length, 1ull << 30));
    hash.Update(data, slice);
    data += slice;
    length -= slice;
  }
  hash.Final(out);
  // The outputs are set only here, so a failed allocation leaves the caller's pointer and length
  // as they were.
  digest = out;
  digestLength = Hash::DIGESTSIZE;
  return kDone;
}

CryptoPP::Integer integerOf(const unsigned char* bytes, uint32_t length) {
  // UNSIGNED matters when the top bit is set: a first byte of 0x80 must count as 128, not as a
  // negative number.
  return CryptoPP::Integer(bytes, length, CryptoPP::Integer::UNSIGNED,
                           CryptoPP::BIG_ENDIAN_ORDER);
}

// Fills the key only once every array is made, so a failure leaves it as it was.
void storeKey(CryptUtils::VCEKey& key, const CryptoPP::Integer& n, const CryptoPP::Integer& e,
              const CryptoPP::Integer* d) {
  // Held in unique_ptrs because getByteArray can throw; arrays already made are then freed.
  std::unique_ptr<unsigned char[]> modulus(CryptUtils::getByteArray(n));
  std::unique_ptr<unsigned char[]> exponent(CryptUtils::getByteArray(e));
  std::unique_ptr<unsigned char[]> privateExponent(d ? CryptUtils::getByteArray(*d) : nullptr);
  // From here nothing throws. The key takes over the arrays, and pointers it held before are
  // overwritten without being freed, so the caller deals with those first.
  key.modulus = modulus.release();
  key.modulusLength = static_cast<uint32_t>(n.MinEncodedSize());
  key.exponent = exponent.release();
  key.exponentLength = static_cast<uint32_t>(e.MinEncodedSize());
  key.privateExponent = privateExponent.release();
  key.privateExponentLength = d ? static_cast<uint32_t>(d->MinEncodedSize()) : 0;
}

}  // namespace

unsigned int CryptUtils::getFileSize(const std::string& path, unsigned long long& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return kFileError;
  size = static_cast<unsigned long long>(st.st_size);
  return kDone;
}

unsigned int CryptUtils::getFilebuffer(const std::string& path, unsigned long long& fileSize,
                                       unsigned char*& buffer, unsigned long long& bufferLength) {
  unsigned long long size = 0;
  if (getFileSize(path, size) != kDone || size == 0) return kFileError;
  const unsigned long long stride = strideFor(size);
  // Pieces start at 0, stride, 2 * stride and so on. For 2048000 bytes that is 2048000 / 102400 +
  // 1 = 21 pieces, 86016 buffer bytes; the last piece starts right at the end of the file and
  // stays zero.
  const unsigned long long pieces = stride == 0 ? 1 : size / stride + 1;
  const unsigned long long length = stride == 0 ? size : pieces * kPiece;

  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kFileError;
  auto* out = new (std::nothrow) unsigned char[length + 1]();
  bool ok = out != nullptr;
  // Piece k is read from k * stride in the file but stored at k * kPiece, so the samples lie side
  // by side in the buffer. A failed allocation or read ends the loop.
  for (unsigned long long k = 0; ok && k < pieces; ++k) {
    if (stride == 0)
      ok = readAt(fd, out, size, 0);
    else
      ok = readAt(fd, out + k * kPiece, kPiece, k * stride);
  }
  ::close(fd);
  // One exit serves both failures, since delete[] accepts the null pointer of a failed allocation.
  if (!ok) {
    delete[] out;
    return kFileError;
  }
  buffer = out;
  bufferLength = length;
  fileSize = size;
  return kDone;
}

unsigned int CryptUtils::getHash(const unsigned char* data, unsigned long long length,
                                 unsigned char*& digest, unsigned int& digestLength) {
  return digestOf<CryptoPP::Weak1::MD5>(data, length, digest, digestLength);
}

unsigned int CryptUtils::getSHAHash(const unsigned char* data, unsigned long long length,
                                    unsigned char*& digest, unsigned int& digestLength) {
  return digestOf<CryptoPP::SHA256>(data, length, digest, digestLength);
}

unsigned int CryptUtils::getFileHash(const std::string& path, unsigned long long& fileSize,
                                     unsigned char*& digest, unsigned int& digestLength,
                                     int mode) {
  unsigned char* buffer = nullptr;
  unsigned long long length = 0;
  // fileSize is already set when the digest is made. CheckSignature compares it separately,
  // because a digest of samples does not cover the bytes between the pieces.
  const unsigned int status = getFilebuffer(path, fileSize, buffer, length);
  if (status != kDone) return status;
  const unsigned int result = mode == 4 ? getSHAHash(buffer, length, digest, digestLength)
                                        : getHash(buffer, length, digest, digestLength);
  delete[] buffer;
  return result;
}

unsigned char* CryptUtils::getByteArray(CryptoPP::Integer value) {
  // Leading zero bytes are dropped: 65537 gives the three bytes 01 00 01. The size is not
  // returned, so storeKey asks MinEncodedSize again for the matching length.
  const size_t size = value.MinEncodedSize(CryptoPP::Integer::UNSIGNED);
  auto* bytes = new unsigned char[size];
  value.Encode(bytes, size, CryptoPP::Integer::UNSIGNED);
  return bytes;
}

unsigned int CryptUtils::CheckSignature(CryptData& data) {
  // Runs before a file is opened, so a length of 0 gives kMissingField even when the file is empty
  // or missing.
  if (!data.key.modulus || !data.key.exponent || data.length == 0 || data.signature.empty())
    return kMissingField;
  // Takes ownership of the raw array, so the early returns and the exceptions below still free it.
  std::unique_ptr<unsigned char[]> digest;
  unsigned int digestLength = 0;
  bool digested = false;
  try {
    unsigned char* raw = nullptr;
    switch (data.hashMode) {
      case 0:
      case 4: {
        unsigned long long fileSize = 0;
        const unsigned int status = getFileHash(data.filePath, fileSize, raw, digestLength,
                                                static_cast<int>(data.hashMode));
        if (status != kDone) return status;
        digest.reset(raw);
        // Tested before the signature, so a file of another size reports kWrongSize whether or not
        // its signature is good.
        if (fileSize != data.length) return kWrongSize;
        digested = true;
        break;
      }
      case 1:
      case 3: {
        // Never past the end of the data, whatever the length claims.
        const unsigned long long length =
            std::min<unsigned long long>(data.length, data.data.size());
        const auto* bytes = reinterpret_cast<const unsigned char*>(data.data.data());
        const unsigned int status = data.hashMode == 1
                                        ? getHash(bytes, length, raw, digestLength)
                                        : getSHAHash(bytes, length, raw, digestLength);
        if (status != kDone) return status;
        digest.reset(raw);
        digested = true;
        break;
      }
      default:
        // No digest is defined for other modes; nothing can match one.
        break;
    }

    CryptoPP::RSAFunction publicKey;
    publicKey.Initialize(integerOf(data.key.modulus, data.key.modulusLength),
                         integerOf(data.key.exponent, data.key.exponentLength));
    // The scheme carries the message inside the signature. The message here is the digest itself,
    // so it is recovered and compared rather than supplied for verification.
    CryptoPP::RSASS<CryptoPP::PSSR, CryptoPP::SHA1>::Verifier verifier(publicKey);

    std::string signature;
    // The true argument pumps the whole text through in the constructor, so signature is complete
    // on the next line. The source owns the attached decoder, and the decoder its sink.
    CryptoPP::StringSource(data.signature, true,
                           new CryptoPP::Base64Decoder(new CryptoPP::StringSink(signature)));
    CryptoPP::SecByteBlock recovered(
        verifier.MaxRecoverableLengthFromSignatureLength(signature.size()));
    const CryptoPP::DecodingResult result = verifier.RecoverMessage(
        recovered, nullptr, 0, reinterpret_cast<const CryptoPP::byte*>(signature.data()),
        signature.size());
    if (!result.isValidCoding) return kNotVerified;
    // digested comes first because a mode without a digest has length 0, which an empty recovered
    // message would otherwise match. The length is compared before the bytes, so a signed prefix
    // of the digest fails, and a zero byte inside it ends nothing early.
    if (!digested || result.messageLength != digestLength ||
        !std::equal(digest.get(), digest.get() + digestLength, recovered.begin()))
      return kWrongDigest;
    return kDone;
  } catch (const CryptoPP::Exception&) {
    return kCryptoError;
  } catch (const std::exception&) {
    return kCryptoError;
  }
}

unsigned int CryptUtils::GetRSAKeyFromString(VCEKey& key, const std::string& text,
                                             bool isPrivate) {
  try {
    const std::string utf8 = StringUtils::NativeToUTF8(text);
    CryptoPP::ByteQueue queue;
    // The Redirector passes bytes to the queue without owning it, so the queue can be read after
    // MessageEnd flushes the last group.
    CryptoPP::Base64Decoder decoder(new CryptoPP::Redirector(queue));
    decoder.Put(reinterpret_cast<const CryptoPP::byte*>(utf8.data()), utf8.size());
    decoder.MessageEnd();

    if (isPrivate) {
      CryptoPP::InvertibleRSAFunction privateKey;
      privateKey.BERDecodePrivateKey(queue, false, queue.MaxRetrievable());
      // Decoding stops at the end of the key structure, so anything still queued was appended to
      // it. This is tested before validation, which costs far more.
      if (queue.MaxRetrievable() != 0) return kTrailingBytes;
      CryptoPP::AutoSeededRandomPool random;
      // Decoding proves only the structure. Validation tests that the numbers belong together, so
      // a key with an altered private exponent ends here.
      if (!privateKey.Validate(random, 3)) return kNotVerified;
      storeKey(key, privateKey.GetModulus(), privateKey.GetPublicExponent(),
               &privateKey.GetPrivateExponent());
      return kDone;
    }
    CryptoPP::RSAFunction publicKey;
    // Throws when the public key structure is not found, for instance on a private key's text,
    // which the handler turns into kCryptoError.
    publicKey.BERDecode(queue);
    if (queue.MaxRetrievable() != 0) return kTrailingBytes;
    storeKey(key, publicKey.GetModulus(), publicKey.GetPublicExponent(), nullptr);
    return kDone;
  } catch (const CryptoPP::Exception&) {
    return kCryptoError;
  } catch (const std::exception&) {
    return kCryptoError;
  }
}

}  // namespace KIVAUtils
