/*
 * Exercises the validators through the factory, with validation files built as text or written by
 * createSignatureFile, inside a sandbox folder. The helpers xml, seg and sha assemble a document;
 * the fixture writes it out and records the log, so a refusal can be checked by its reason as well
 * as by the null result. Written files are read back by a second validator and compared with the
 * data, including segments of odd sizes, changed bytes and missing files.
 */
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>

#include "testing/RecordingLogger.h"
#include "testing/Sandbox.h"
#include "utility-services/validators/ValidatorBase.h"
#include "utility-services/validators/ValidatorFactory.h"
#include "utility/LogHooks.h"
#include "utility/XMLParser1.h"

using lumora::testing::RecordingLogger;
using lumora::testing::Sandbox;

namespace {

// Fixed digests of the three bytes "abc". DigestsAndHex compares with them, so that test does not
// depend on the sha helper, which uses the validator itself.
const std::string kShaAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kMd5Abc = "900150983cd24fb0d6963f7d28e17f72";

std::string sha(const std::string& data) {
  SHA256Validator v;
  std::string out;
  v.getSignatureStringOfData(reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<uint32_t>(data.size()), out);
  return out;
}

// An empty segmentSize, count or last leaves its element out altogether, which is how the table
// builds its "no ..." cases. The algorithm and the segments element are written in every case.
std::string xml(const std::string& algorithm, const std::string& segmentSize,
                const std::string& count, const std::string& last, const std::string& segments) {
  std::string out = "<validationInfo>";
  if (!segmentSize.empty()) out += "<segmentSize>" + segmentSize + "</segmentSize>";
  out += "<version>1.0</version><algorithm>" + algorithm + "</algorithm>";
  if (!count.empty()) out += "<segmentCount>" + count + "</segmentCount>";
  if (!last.empty()) out += "<lastSegmentSize>" + last + "</lastSegmentSize>";
  return out + "<segments>" + segments + "</segments></validationInfo>";
}

// Numbers in the file start at 1, whereas isSegmentValid counts from 0: seg(2, b) is checked as
// index 1.
std::string seg(int number, const std::string& digest) {
  return "<segment segmentNumber=\"" + std::to_string(number) + "\">" + digest + "</segment>";
}

class ValidatorTest : public ::testing::Test {
 protected:
  // No test gives its factory or validator a logger, so what they log has to arrive through this
  // global one.
  void SetUp() override { KIVAUtils::SetLogger(nullptr, &logger); }
  // The global pointer is cleared while the member it points to still exists.
  void TearDown() override { KIVAUtils::SetLogger(nullptr, nullptr); }
  std::string write(const std::string& name, const std::string& content) {
    return box.writeFile("/Users/Shared/" + name, content);
  }
  Sandbox box;
  RecordingLogger logger;
};

// The accepted documents describe the six bytes "aaaabb": segment size 4, two segments, the last
// one 2 bytes long. The refused ones each depart from that layout, name another algorithm or are
// not XML.
TEST_F(ValidatorTest, ValidationFilesAsATable) {
  const std::string a = sha("aaaa");
  const std::string b = sha("bb");
  struct Case {
    const char* label;
    std::string document;
    bool created;
    const char* logLine;  // expected in the log when not created
  };
  // The second accepted case also lists segment 2 before segment 1, so the order of the elements
  // must not matter. "not XML" has no expected log line; there the null result alone is checked.
  const std::vector<Case> cases = {
      {"valid", xml("TYPE2", "4", "2", "2", seg(1, a) + seg(2, b)), true, nullptr},
      {"digests with blanks around them",
       xml("TYPE2", "4", "2", "2", seg(2, "\n  " + b + "  \n") + seg(1, " " + a)), true, nullptr},
      {"no segment size", xml("TYPE2", "", "2", "2", seg(1, a) + seg(2, b)), false,
       "Segment size not specified"},
      {"segment size 0", xml("TYPE2", "0", "2", "2", seg(1, a) + seg(2, b)), false,
       "Invalid segment size (0) specified"},
      {"no last size", xml("TYPE2", "4", "2", "", seg(1, a) + seg(2, b)), false,
       "Last segment size not specified"},
      {"last size 0", xml("TYPE2", "4", "2", "0", seg(1, a) + seg(2, b)), false,
       "Invalid Last segment size (0) specified"},
      {"last size too big", xml("TYPE2", "4", "2", "5", seg(1, a) + seg(2, b)), false,
       "Last segment size is more than segment size"},
      {"no count", xml("TYPE2", "4", "", "2", seg(1, a) + seg(2, b)), false,
       "Segment count not specified"},
      {"count 0", xml("TYPE2", "4", "0", "2", ""), false, "Segment count is invalid"},
      {"count 3, four segments",
       xml("TYPE2", "4", "3", "2", seg(1, a) + seg(2, a) + seg(3, a) + seg(4, b)), false,
       "Segment count mismatch in the validation information"},
      {"numbers 1, 2, 2", xml("TYPE2", "4", "3", "2", seg(1, a) + seg(2, a) + seg(2, b)), false,
       "is missing, out of range or repeated"},
      {"number 0", xml("TYPE2", "4", "2", "2", seg(0, a) + seg(2, b)), false,
       "is missing, out of range or repeated"},
      {"number beyond the count", xml("TYPE2", "4", "2", "2", seg(1, a) + seg(3, b)), false,
       "is missing, out of range or repeated"},
      {"number missing",
       xml("TYPE2", "4", "2", "2", seg(1, a) + "<segment>" + b + "</segment>"), false,
       "is missing, out of range or repeated"},
      {"TYPE3", xml("TYPE3", "4", "2", "2", seg(1, a) + seg(2, b)), false,
       "Validator type (TYPE3) is not defined"},
      {"type1 in lower case", xml("type1", "4", "2", "2", seg(1, a) + seg(2, b)), false,
       "Validator type (type1) is not defined"},
      {"not XML", "<validationInfo><segmentSize>", false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Otherwise a line logged by an earlier case could satisfy this one; "is missing, out of range
    // or repeated" is expected by several.
    logger.clear();
    ValidatorFactory factory;
    auto validator = factory.createFromPath(write("v.xml", c.document));
    EXPECT_EQ(validator != nullptr, c.created);
    if (c.logLine) {
      EXPECT_TRUE(logger.contains(c.logLine));
    }
    if (!c.created) continue;
    // One full segment of 4 bytes plus the last one of 2 gives 6.
    EXPECT_EQ(validator->getFileSize(), 6u);
    EXPECT_EQ(validator->getSegmentSize(), 4u);
    EXPECT_EQ(validator->getSegmentCount(), 2u);
    EXPECT_TRUE(validator->isSegmentValid(reinterpret_cast<const unsigned char*>("aaaa"), 4, 0));
    EXPECT_TRUE(validator->isSegmentValid(reinterpret_cast<const unsigned char*>("bb"), 2, 1));
    EXPECT_TRUE(validator->isAssetValid(write("asset", "aaaabb")));
  }
}

// Covers the two ways a segment check fails: a digest that differs and an index that has no
// digest.
TEST_F(ValidatorTest, SegmentChecks) {
  std::string upper = sha("aaaa");
  // The digest belongs to the right bytes and differs in the case of its letters alone, so a
  // refusal shows that the texts are compared exactly.
  for (char& ch : upper) ch = static_cast<char>(toupper(ch));
  ValidatorFactory factory;
  auto v = factory.createFromPath(write("v.xml", xml("TYPE2", "4", "2", "2",
                                                     seg(1, upper) + seg(2, sha("bb")))));
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->isSegmentValid(reinterpret_cast<const unsigned char*>("aaaa"), 4, 0))
      << "case matters";
  EXPECT_TRUE(logger.contains("Signature MISMATCH of segmentID 0 Download Data Signature = " +
                              sha("aaaa") + " and Signature from ValidationXML = " + upper));
  // Two segments have the indexes 0 and 1, so index 2 is the first one beyond them. It is refused
  // for lack of a stored digest, whatever the bytes are.
  EXPECT_FALSE(v->isSegmentValid(reinterpret_cast<const unsigned char*>("bb"), 2, 2));
  EXPECT_TRUE(logger.contains("SegmentID 2 is not present in validationXML MAP structure"));
}

TEST_F(ValidatorTest, CreateThenValidateAFile) {
  std::string data(5 << 20, '\0');
  // i * 131 alone would repeat every 256 bytes. The shifted term adds 1 after every 512 bytes, so
  // the pattern repeats only after 128 KiB.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + (i >> 9));
  const std::string asset = write("asset.bin", data);
  const std::string validation = box.path("/Users/Shared/asset.xml");

  for (const char* type : {"TYPE1", "TYPE2"}) {
    SCOPED_TRACE(type);
    ValidatorFactory factory;
    auto writer = factory.createFromType(type);
    ASSERT_TRUE(writer);
    // 5 MiB in segments of 2 MiB makes 2 + 2 + 1: three segments, the last of 1048576 bytes, the
    // values expected below.
    ASSERT_TRUE(writer->createSignatureFile(asset, validation, 2 << 20));

    KIVAUtils::XMLParser1 doc;
    ASSERT_TRUE(doc.initWithXMLPath(validation));
    std::string value;
    ASSERT_TRUE(doc.stringValueForXQuery("//validationInfo/lastSegmentSize", value));
    EXPECT_EQ(value, "1048576");
    ASSERT_TRUE(doc.stringValueForXQuery("//validationInfo/segmentCount", value));
    EXPECT_EQ(value, "3");
    ASSERT_TRUE(doc.stringValueForXQuery("//validationInfo/algorithm", value));
    EXPECT_EQ(value, type);
    ASSERT_TRUE(doc.stringValueForXQuery("//validationInfo/segments/segment[@segmentNumber='3']",
                                         value));
    // Two hexadecimal digits per byte: 16 bytes of MD5 give 32 characters, 32 bytes of SHA-256
    // give 64.
    EXPECT_EQ(value.size(), std::string(type) == "TYPE1" ? 32u : 64u);
    std::vector<std::string> names;
    int count = 0;
    KIVAUtils::ZDNode root = nullptr;
    ASSERT_TRUE(doc.getRootNode(root));
    KIVAUtils::ZDNodeList children = doc.getChildrenNodeList(root, &count);
    for (int i = 0; i < count; ++i) {
      std::string tag;
      doc.getNodeTag(doc.getNodeAtIndexFromNodeList(children, i), tag);
      names.push_back(tag);
    }
    // The order of the elements is part of the expectation, not just their presence.
    EXPECT_EQ(names, (std::vector<std::string>{"segmentSize", "version", "algorithm",
                                               "segmentCount", "lastSegmentSize", "segments"}));

    // The reader's class is chosen from the file's algorithm element, so this also checks that the
    // writer put its own type there.
    auto reader = factory.createFromPath(validation);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->getValidatorType(), std::string(type) == "TYPE1" ? VALIDATOR_TYPE_MD5
                                                                       : VALIDATOR_TYPE_SHA256);
    EXPECT_EQ(reader->getFileSize(), data.size());
    EXPECT_TRUE(reader->isAssetValid(asset));
    // One byte more: refused by size alone. One byte changed: refused by digest.
    EXPECT_FALSE(reader->isAssetValid(write("longer.bin", data + "x")));
    std::string changed = data;
    // Offset 4 MiB + 17 lies in the third segment, which covers 4 to 5 MiB, hence index 2 in the
    // log line expected below.
    changed[(4 << 20) + 17] ^= 1;
    EXPECT_FALSE(reader->isAssetValid(write("changed.bin", changed)));
    EXPECT_TRUE(logger.contains("Signature MISMATCH of segmentID 2"));
    EXPECT_FALSE(reader->isAssetValid(box.path("/Users/Shared/missing.bin")));
  }
}

// Files are hashed in pieces: segments that end inside a piece, or one byte
// past it, get the digests of their bytes alone.
TEST_F(ValidatorTest, SegmentsThatDoNotFillWholePieces) {
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + (i >> 11));
  const std::string asset = write("pieces.bin", data);
  for (const char* type : {"TYPE1", "TYPE2"}) {
    // For 200000 bytes, 65537 (64 KiB plus one) gives three full segments and a last one of 3389
    // bytes, 1000 divides the file evenly into 200, and 200001 makes one segment shorter than the
    // segment size.
    for (uint32_t segment : {65537u, 1000u, 200001u}) {
      SCOPED_TRACE(std::string(type) + " " + std::to_string(segment));
      ValidatorFactory factory;
      auto writer = factory.createFromType(type);
      const std::string validation = box.path("/Users/Shared/pieces.xml");
      ASSERT_TRUE(writer->createSignatureFile(asset, validation, segment));
      auto reader = factory.createFromPath(validation);
      ASSERT_TRUE(reader);
      // Division rounded up: (200000 + 65536) / 65537 gives 4.
      const uint32_t count = static_cast<uint32_t>((data.size() + segment - 1) / segment);
      ASSERT_EQ(reader->getSegmentCount(), count);
      for (uint32_t i = 0; i < count; ++i) {
        // substr stops at the end of the data, so the last part comes out short without a special
        // case.
        const std::string part = data.substr(static_cast<size_t>(i) * segment, segment);
        EXPECT_TRUE(reader->isSegmentValid(reinterpret_cast<const unsigned char*>(part.data()),
                                           static_cast<uint32_t>(part.size()), i))
            << i;
      }
      EXPECT_TRUE(reader->isAssetValid(asset));
    }
  }
}

// An empty data file still gets a validation file, while a segment size of 0 or a missing data
// file fails. After the refused size no output file may exist.
TEST_F(ValidatorTest, EmptyFileAndBadArguments) {
  SHA256Validator v;
  EXPECT_TRUE(v.createSignatureFile(write("empty", ""), box.path("/Users/Shared/e.xml"), 1024));
  EXPECT_TRUE(box.exists("/Users/Shared/e.xml"));
  EXPECT_FALSE(v.createSignatureFile(write("data", "abc"), box.path("/Users/Shared/z.xml"), 0));
  EXPECT_FALSE(box.exists("/Users/Shared/z.xml"));
  EXPECT_FALSE(v.createSignatureFile(box.path("/nope"), box.path("/Users/Shared/n.xml"), 4));
  EXPECT_TRUE(logger.contains("Data file could not be opened at path " + box.path("/nope")));
}

TEST_F(ValidatorTest, DigestsAndHex) {
  const auto* abc = reinterpret_cast<const unsigned char*>("abc");
  MD5Validator md5;
  SHA256Validator sha256;
  std::string text;
  ASSERT_TRUE(md5.getSignatureStringOfData(abc, 3, text));
  EXPECT_EQ(text, kMd5Abc);
  ASSERT_TRUE(sha256.getSignatureStringOfData(abc, 3, text));
  EXPECT_EQ(text, kShaAbc);

  unsigned char raw[32];
  // The length goes in as the room available and comes back as the digest's size: 32 in, 16 out
  // for MD5.
  unsigned long length = sizeof raw;
  ASSERT_TRUE(md5.getSignatureOfData(abc, 3, raw, length));
  EXPECT_EQ(length, 16u);
  length = 16;
  EXPECT_FALSE(sha256.getSignatureOfData(abc, 3, raw, length)) << "room for 32 bytes needed";

  const unsigned char bytes[] = {0x00, 0xab, 0xf1};
  // Three bytes need 2 x 3 digits and the closing NUL, so 7 is the smallest size accepted; the
  // call with 6 below is one short.
  char hex[7];
  ASSERT_TRUE(md5.getHashValueInHex(bytes, 3, hex, sizeof hex));
  EXPECT_STREQ(hex, "00abf1");
  EXPECT_FALSE(md5.getHashValueInHex(bytes, 3, hex, 6));
  EXPECT_TRUE(logger.contains("Failed in getHashValueInHex  while calculating buffer requirement"));
}

}  // namespace
