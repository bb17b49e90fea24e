/*
 * Checks data against a list of per-segment digests held in XML, and writes such a list for an
 * existing file. The subclass supplies the digest, either in one call or as an incremental state;
 * the walk over segments, the hex text and the XML are handled here. Loading a signature file or
 * creating one fills the segment sizes and the digest map, and the checks depend on them, so one
 * of the two has to come first. Segments count from 1 in the XML but from 0 in the map and in
 * calls. The open data file is a member, so one object can work on only one file at a time.
 */
#include "utility-services/validators/ValidatorBase.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <set>
#include <vector>

#include "utility/LogHooks.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

using KIVAUtils::StringUtils;

namespace {

constexpr const char* kComponent = "Validator";
// Files are hashed in pieces of this size: small enough to stay in the
// cache between the read and the digest, large enough for few reads.
constexpr size_t kFilePiece = 64u << 10;

std::string trimmed(const std::string& text) { return StringUtils::Trim(text, " \t\r\n"); }

}  // namespace

// Lower case matters: digests are compared as plain text, so a signature file with upper-case hex
// would not match.
const char ValidatorBase::kDigits[] = "0123456789abcdef";

ValidatorBase::ValidatorBase(ValidatorType type, const char* algorithm)
    : validatorType_(type), algorithm_(algorithm) {}

// The methods that open the file also close it and reset the pointer; this catches a file left
// open when an exception other than bad_alloc cut one of them short.
ValidatorBase::~ValidatorBase() {
  if (dataFile_) fclose(dataFile_);
}

// Tries the object's own logger first, then the hook function, then the global logger; with none
// of them the message is dropped. Text beyond 4095 characters is cut off.
void ValidatorBase::log(int32_t level, const char* operation, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char message[4096];
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  kiva::AbstractLogger* target = logger_;
  if (!target && kivaUtilsLogMessageFnPtr) {
    // The finished message goes through "%s", so percent signs in a path or in XML text are not
    // taken as format directives again.
    kivaUtilsLogMessageFnPtr(level, "KIVAUtils", kComponent, "", operation, "%s", message);
    return;
  }
  if (!target) target = kivaUtilsLogger;
  if (target) target->log(level, kComponent, operation, "%s", message);
}

bool ValidatorBase::initialize(const std::string& validationPath) {
  const char* op = "initialize";
  KIVAUtils::XMLParser1 xml(logger_);
  if (!xml.initWithXMLPath(validationPath)) {
    log(50, op, "Signature file could not be initialized");
    return false;
  }
  std::string text;
  if (!xml.stringValueForXQuery("//validationInfo/segmentSize", text)) {
    log(50, op, "Segment size not specified");
    return false;
  }
  const int32_t segmentSize = StringUtils::UTF8ToInt(text);
  // Tested while still signed, so that a negative number cannot turn into a huge unsigned size.
  if (segmentSize <= 0) {
    log(50, op, "Invalid segment size (%s) specified", text.c_str());
    return false;
  }
  segmentSize_ = static_cast<uint32_t>(segmentSize);

  if (!xml.stringValueForXQuery("//validationInfo/lastSegmentSize", text)) {
    log(50, op, "Last segment size not specified");
    return false;
  }
  const int32_t lastSize = StringUtils::UTF8ToInt(text);
  if (lastSize <= 0) {
    log(50, op, "Invalid Last segment size (%s) specified", text.c_str());
    return false;
  }
  // Equal sizes are allowed: with segments of 40 bytes, a file of 100 ends in one of 20, but a
  // file of 80 ends in a full one of 40.
  if (static_cast<uint32_t>(lastSize) > segmentSize_) {
    log(50, op, "Last segment size is more than segment size");
    return false;
  }
  lastSegmentSize_ = static_cast<uint32_t>(lastSize);

  if (!xml.stringValueForXQuery("//validationInfo/segmentCount", text)) {
    log(50, op, "Segment count not specified");
    return false;
  }
  const int32_t count = StringUtils::UTF8ToInt(text);
  if (count <= 0) {
    log(50, op, "Segment count is invalid");
    return false;
  }
  segmentCount_ = static_cast<uint32_t>(count);

  int found = 0;
  KIVAUtils::ZDNodeList segments = xml.getNodeListForXQuery("//validationInfo/segments/segment", &found);
  if (found < 0 || static_cast<uint32_t>(found) != segmentCount_) {
    log(50, op, "Segment count mismatch in the validation information");
    return false;
  }
  // Every segment from 1 to the count exactly once: a file whose digests
  // leave a segment out, or give one twice, cannot be checked whole.
  std::map<uint32_t, std::string> digests;
  for (int i = 0; i < found; ++i) {
    KIVAUtils::ZDNode node = xml.getNodeAtIndexFromNodeList(segments, i);
    const auto attributes = xml.getAttrsMapOfNode(node);
    const auto number = attributes.find("segmentNumber");
    // A missing attribute becomes 0 and fails the range check below, so it needs no branch of its
    // own. As the number of nodes equals the count, distinct numbers within range also prove that
    // none is left out: for a count of 3, the numbers 1, 3, 3 stop at the second 3.
    const int32_t n = number == attributes.end() ? 0 : StringUtils::UTF8ToInt(number->second);
    if (n <= 0 || static_cast<uint32_t>(n) > segmentCount_ ||
        digests.count(static_cast<uint32_t>(n - 1))) {
      log(50, op, "Segment number (%s) is missing, out of range or repeated in the validation information",
          number == attributes.end() ? "" : number->second.c_str());
      return false;
    }
    std::string digest;
    xml.getNodeXMLString(node, digest);
    // Stored from 0, so segmentNumber 1 lands at key 0. White space around the text is removed
    // because the later comparison is exact.
    digests[static_cast<uint32_t>(n - 1)] = trimmed(digest);
  }
  // The map was built aside and replaces the old one only after the last segment has passed.
  digests_ = std::move(digests);
  return true;
}

// segmentIndex counts from 0. The empty digest passed for an unknown index is never compared:
// matchesStoredDigest finds no entry, logs that and returns false.
bool ValidatorBase::isSegmentValid(const unsigned char* bytes, uint32_t length,
                                   uint32_t segmentIndex) {
  // An unknown segment is refused before any digest is made.
  if (!digests_.count(segmentIndex)) return matchesStoredDigest({}, segmentIndex);
  std::string digest;
  if (!getSignatureStringOfData(bytes, length, digest)) {
    log(50, "isSegmentValid", "Failed to calculate the DataSignature of the downloaded data segment (segmentID=%lu)",
        static_cast<unsigned long>(segmentIndex));
    return false;
  }
  return matchesStoredDigest(digest, segmentIndex);
}

// Shared by the check of a single segment and that of a whole file, so a mismatch found by
// isAssetValid is also logged under isSegmentValid.
bool ValidatorBase::matchesStoredDigest(const std::string& digest, uint32_t segmentIndex) {
  const char* op = "isSegmentValid";
  const auto stored = digests_.find(segmentIndex);
  if (stored == digests_.end()) {
    log(50, op, "SegmentID %lu is not present in validationXML MAP structure",
        static_cast<unsigned long>(segmentIndex));
    return false;
  }
  if (digest == stored->second) return true;
  log(50, op,
      "Signature MISMATCH of segmentID %lu Download Data Signature = %s and Signature from "
      "ValidationXML = %s",
      static_cast<unsigned long>(segmentIndex), digest.c_str(), stored->second.c_str());
  return false;
}

uint64_t ValidatorBase::getFileSize() {
  // Without this, size() - 1 would wrap around for an empty map.
  if (digests_.empty()) return 0;
  // Full segments plus the last one: 3 digests, segments of 40 and a last one of 20 give 40 * 2 +
  // 20 = 100. The cast comes before the product so that it is computed in 64 bits.
  return static_cast<uint64_t>(segmentSize_) * (digests_.size() - 1) + lastSegmentSize_;
}

uint32_t ValidatorBase::getSegmentSize() { return segmentSize_; }
uint32_t ValidatorBase::getSegmentCount() { return segmentCount_; }

bool ValidatorBase::isAssetValid(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || segmentSize_ == 0) return false;
  // More than a quick way out: the loop below ends when the data ends, so without this a file cut
  // off at a segment boundary would pass with its later digests never compared.
  if (static_cast<uint64_t>(st.st_size) != getFileSize()) return false;
  dataFile_ = fopen(path.c_str(), "rb");
  if (!dataFile_) {
    log(50, "isAssetValid", "Data file could not be opened at path %s", path.c_str());
    return false;
  }
  bool ok = true;
  // An allocation failure becomes a plain false here, so the file is still closed below.
  try {
    for (uint32_t index = 0; ok; ++index) {
      std::string digest;
      uint32_t length = 0;
      ok = digestNextSegment(dataFile_, segmentSize_, digest, length);
      // Length 0 with ok still true is the normal end of the file, and the result then stays true.
      if (!ok || length == 0) break;
      ok = matchesStoredDigest(digest, index);
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  fclose(dataFile_);
  dataFile_ = nullptr;
  return ok;
}

bool ValidatorBase::getHashValueInHex(const unsigned char* bytes, uint32_t length, char* text,
                                      uint32_t size) {
  // Two characters per byte and the terminator: 16 bytes need 33. The sum is done in 64 bits, as 2
  // * length could wrap in 32.
  if (!text || static_cast<uint64_t>(size) < 2 * static_cast<uint64_t>(length) + 1) {
    log(50, "getHashValueInHex", "Failed in getHashValueInHex  while calculating buffer requirement");
    return false;
  }
  for (uint32_t i = 0; i < length; ++i) {
    // High half first, so the byte 0xAF becomes "af".
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  text[2 * static_cast<size_t>(length)] = '\0';
  return true;
}

// The buffers have room for digests of up to 64 bytes. The text takes its length from what the
// subclass reports: 32 raw bytes give 64 characters.
bool ValidatorBase::hexDigest(const unsigned char* bytes, uint32_t length, std::string& digest) {
  unsigned char raw[64];
  unsigned long rawLength = sizeof raw;
  if (!getSignatureOfData(bytes, length, raw, rawLength)) return false;
  char text[2 * sizeof raw + 1];
  if (!getHashValueInHex(raw, static_cast<uint32_t>(rawLength), text, sizeof text)) return false;
  digest.assign(text, 2 * rawLength);
  return true;
}

// Reads from the current file position and leaves it at the start of the next segment. True with
// length 0 means that no data was left, and digest is then untouched; false means that reading or
// digesting failed.
bool ValidatorBase::digestNextSegment(FILE* file, uint32_t segmentSize, std::string& digest,
                                      uint32_t& length) {
  length = 0;
  std::unique_ptr<IncrementalDigest> state = newDigest();
  if (!state) {
    // Whole segments; never a buffer larger than the file holds.
    struct stat st {};
    const uint64_t size = fstat(fileno(file), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    std::vector<unsigned char> whole(static_cast<size_t>(size < segmentSize ? size : segmentSize));
    const size_t n = whole.empty() ? 0 : fread(whole.data(), 1, whole.size(), file);
    if (ferror(file)) return false;
    length = static_cast<uint32_t>(n);
    return n == 0 || getSignatureStringOfData(whole.data(), length, digest);
  }
  unsigned char piece[kFilePiece];
  while (length < segmentSize) {
    // Never asks for more than the segment still lacks, so the next segment's bytes stay unread. A
    // segment of 100000 bytes is read as 65536 and then 34464.
    const size_t want = std::min<size_t>(kFilePiece, segmentSize - length);
    const size_t n = fread(piece, 1, want, file);
    if (n > 0 && !state->update(piece, n)) return false;
    length += static_cast<uint32_t>(n);
    // A short read means either the end of the file or an error; ferror below tells the two apart.
    if (n < want) break;
  }
  if (ferror(file)) return false;
  // Returns before finish, which would otherwise give the digest of empty input and add a segment
  // that does not exist.
  if (length == 0) return true;
  unsigned char raw[64];
  unsigned long rawLength = sizeof raw;
  if (!state->finish(raw, rawLength)) return false;
  char text[2 * sizeof raw + 1];
  if (!getHashValueInHex(raw, static_cast<uint32_t>(rawLength), text, sizeof text)) return false;
  digest.assign(text, 2 * rawLength);
  return true;
}

// Replaces the sizes and digests held by this object with those of the data file. A segment size
// of 0 is refused, since no read could then make progress.
bool ValidatorBase::createSignatureFile(const std::string& dataPath,
                                        const std::string& validationPath, uint32_t segmentSize) {
  const char* op = "createSignatureFile";
  dataFile_ = fopen(dataPath.c_str(), "rb");
  if (!dataFile_) {
    log(50, op, "Data file could not be opened at path %s", dataPath.c_str());
    return false;
  }
  bool ok = segmentSize != 0;
  if (ok) {
    try {
      segmentSize_ = segmentSize;
      lastSegmentSize_ = 0;
      digests_.clear();
      for (uint32_t index = 0; ok; ++index) {
        std::string digest;
        uint32_t length = 0;
        ok = digestNextSegment(dataFile_, segmentSize, digest, length);
        if (!ok || length == 0) break;
        // Overwritten for each segment that has data, so the size of the final one, often shorter,
        // remains.
        lastSegmentSize_ = length;
        digests_[index] = digest;
      }
      segmentCount_ = static_cast<uint32_t>(digests_.size());
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  fclose(dataFile_);
  dataFile_ = nullptr;
  // No XML is written after a failed pass over the data.
  return ok && outputToXML(validationPath);
}

// The element names and the nesting have to match the paths that initialize reads. version and
// algorithm are written too, but initialize does not look at them.
bool ValidatorBase::outputToXML(const std::string& validationPath) {
  KIVAUtils::XMLParser1 xml(logger_);
  KIVAUtils::ZDNode root = nullptr;
  if (!xml.initWithXMLString("<validationInfo/>") || !xml.getRootNode(root)) return false;
  KIVAUtils::ZDNode segments = nullptr;
  if (!xml.addChildToNode("segmentSize", std::to_string(segmentSize_), root) ||
      !xml.addChildToNode("version", "1.0", root) ||
      !xml.addChildToNode("algorithm", algorithm_, root) ||
      !xml.addChildToNode("segmentCount", std::to_string(digests_.size()), root) ||
      !xml.addChildToNode("lastSegmentSize", std::to_string(lastSegmentSize_), root) ||
      !xml.addChildToNode("segments", "", root, segments))
    return false;
  for (const auto& [index, digest] : digests_) {
    KIVAUtils::ZDNode segment = nullptr;
    // The map is ordered, so segments come out in ascending order. Key 0 is written as number 1,
    // and the ull suffix does the addition in 64 bits so that the largest key cannot wrap to 0.
    if (!xml.addChildToNode("segment", digest, segments, segment) ||
        !xml.addAttributeToNode(segment, "segmentNumber", std::to_string(index + 1ull)))
      return false;
  }
  return xml.writeXMLToFilePathInUTF8(validationPath, true);
}
