/*
 * Checks five-part package versions and the looser comparison of version strings with any number
 * of parts. The helper parses over a given start value and prints the result, so one text shows
 * both what was read and what was kept.
 */
#include <gtest/gtest.h>

#include "utility/StringUtils.h"

using Version = StringUtils::PackageVersion;

namespace {
// Parts the text does not reach keep their value from `start`, but an empty part that is reached
// becomes 0: "9.8." over 1.2.3.4.5 gives 9.8.0.4.5.
std::string parse(const std::string& text, Version start = Version{}) {
  EXPECT_TRUE(StringUtils::GetPackageVersionFromPackageVersionString(text, start));
  std::string out;
  EXPECT_TRUE(StringUtils::GetPackageVersionStringFromPackageVersion(start, out));
  return out;
}
}  // namespace

TEST(PackageVersion, Parsing) {
  const Version full{{1, 2, 3, 4, 5}};
  struct Case { std::string text; Version start; std::string out; } cases[] = {
      {"1.2", {}, "1.2.0.0.0"},
      {"7", full, "7.2.3.4.5"},
      {"1.2.3.4.5.6", {}, "1.2.3.4.5"},
      {"1..3", full, "1.0.3.4.5"},
      {"9.8.", full, "9.8.0.4.5"},
      {"", full, "1.2.3.4.5"},
      {"01.002", {}, "1.2.0.0.0"},
      {"1.2b.3", {}, "1.2.3.0.0"},
      {"x.-4", {}, "0.-4.0.0.0"},
      {"4294967297", {}, "1.0.0.0.0"},  // read as atoi reads it
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text, c.start), c.out) << c.text;
}

TEST(PackageVersion, Compare) {
  EXPECT_EQ(StringUtils::ComparePackageVersion({{1, 2, 3, 4, 5}}, {{1, 2, 3, 4, 6}}), -1);
  EXPECT_EQ(StringUtils::ComparePackageVersion({{2, 0, 0, 0, 0}}, {{1, 9, 9, 9, 9}}), 1);
  EXPECT_EQ(StringUtils::ComparePackageVersion({{-1, 0, 0, 0, 0}}, {{0, 0, 0, 0, 0}}), -1);
  EXPECT_EQ(StringUtils::ComparePackageVersion({{1, 2, 3, 4, 5}}, {{1, 2, 3, 4, 5}}), 0);
}

TEST(PackageVersion, NumericalVersionStrings) {
  struct Case { const char* a; const char* b; int result; } cases[] = {
      {"1.2", "1.2.0", -1}, {"1.10", "1.9", 1}, {"", "", 0},     {"", "0", -1},
      {"0x10", "16", 0},    {"1.a", "1.0", 0},  {"2.0", "10", -1}, {"3.1.4", "3.1.4", 0},
  };
  // Parts compare as numbers, so 1.10 is above 1.9, and "0x10" equals 16. When all shared parts
  // are equal the longer text is greater, even if its extra part is 0.
  for (const auto& c : cases)
    EXPECT_EQ(StringUtils::CompareNumericalVersionStrings(c.a, c.b), c.result) << c.a << " vs " << c.b;
  EXPECT_EQ(KIVAUtils::GetVersionAsArray("1.0x1F. 3"), (std::vector<int64_t>{1, 31, 3}));
  EXPECT_TRUE(KIVAUtils::GetVersionAsArray("").empty());
}
