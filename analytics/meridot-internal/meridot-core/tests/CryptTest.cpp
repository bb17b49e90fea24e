#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "analytics/meridot-internal/meridot-core/crypt/Crypt.h"
#include "analytics/tenra/Executors.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"

namespace meridot {
namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(CryptTest, RoundTripsWithARandomVectorInFrontOfEachRecord) {
  Crypt crypt("pass phrase");
  Crypt twin("pass phrase");
  for (size_t n : {0, 15, 16, 17, 4096}) {
    std::string plain(n, '\0');
    for (size_t i = 0; i < n; ++i) plain[i] = static_cast<char>(i * 7);
    const std::string record = crypt.encrypt(plain);
    EXPECT_EQ(record.size(), 16 + 16 * (n / 16 + 1)) << n;
    EXPECT_EQ(twin.decrypt(record), plain) << n;
    EXPECT_NE(crypt.encrypt(plain), record) << n << ": the vector must differ per record";
  }
}

TEST(CryptTest, UnusableRecordsGiveTheEmptyText) {
  Crypt crypt("right");
  const std::string record = crypt.encrypt("some event text");
  struct Case {
    const char* what;
    std::string record;
  } cases[] = {
      {"empty", ""},
      {"vector only", record.substr(0, 16)},
      {"short of one block", record.substr(0, 31)},
      {"misaligned", record.substr(0, record.size() - 1)},
  };
  for (const auto& c : cases) EXPECT_EQ(crypt.decrypt(c.record), "") << c.what;
  // A wrong key fails the padding check almost always; try a few phrases.
  int wrong = 0;
  for (const char* phrase : {"wrong", "Right", "right "})
    wrong += Crypt(phrase).decrypt(record).empty();
  EXPECT_GE(wrong, 2);
}

TEST(CryptTest, PassPhraseIsHashedAsItsUtf8Bytes) {
  const std::string phrase = "p\xc3\xa4ss \xe2\x82\xac";  // "päss €"
  Crypt crypt(phrase);
  lumora::testing::Sandbox sandbox;
  const std::string record = crypt.encrypt("{\"event\":1}");
  const std::string in = sandbox.writeFile("/tmp/record.bin", record.substr(16));
  const std::string out = sandbox.path("/tmp/plain.txt");
  unsigned char key[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(phrase.data()), phrase.size(), key);
  // Standard AES-256-CBC: the openssl tool reads it with the key and the record's vector.
  lumora::testing::ChildProcess tool({"/usr/bin/openssl", "enc", "-d", "-aes-256-cbc", "-K",
                                      hex(std::string(reinterpret_cast<char*>(key), sizeof key)),
                                      "-iv", hex(record.substr(0, 16)), "-in", in, "-out", out});
  ASSERT_EQ(tool.wait(30000), 0);
  EXPECT_EQ(lumora::testing::readWholeFile(out), "{\"event\":1}");
}

// The pool starts here, before anything in this process used OpenSSL, and its
// thread makes OpenSSL's per-thread random state. Under the leak checker the
// process fails at exit when that state outlives OpenSSL's clean-up.
TEST(CryptTest, APoolThreadsEncryptionLeavesNothingBehindAtExit) {
  std::promise<std::string> done;
  auto record = done.get_future();
  tenra::default_executor([&done] { done.set_value(Crypt("pool").encrypt("event")); });
  ASSERT_EQ(record.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(Crypt("pool").decrypt(record.get()), "event");
}

}  // namespace
}  // namespace meridot
