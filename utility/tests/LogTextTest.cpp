/*
 * Checks that text bound for a log stays on one line: control characters become visible escapes,
 * backslashes are doubled, and printable UTF-8 passes unchanged.
 */
#include "utility/LogText.h"

#include <gtest/gtest.h>

namespace {

TEST(LogText, ControlCharactersCannotBreakOrForgeALine) {
  // The C1 literal is split before "31m" because a hex escape would otherwise take in the digits 3
  // and 1.
  const struct {
    std::string in, out;
  } cases[] = {
      {"/Applications/Setup.app", "/Applications/Setup.app"},
      {"/tmp/x\n2026-12-19 10:00:00 [1] started /bin/sh as pid 1", "/tmp/x\\n2026-12-19 10:00:00 [1] started /bin/sh as pid 1"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("nul") + '\0' + "esc\x1b[2Jdel\x7f", "nul\\x00esc\\x1b[2Jdel\\x7f"},
      {"back\\slash\\n", "back\\\\slash\\\\n"},  // the sender's own "\n" stays told apart
      {"C1 \xc2\x9b" "31m", "C1 \\u009b31m"},
      {"UTF-8 stays: \xc3\xa9\xe2\x80\x8b", "UTF-8 stays: \xc3\xa9\xe2\x80\x8b"},
  };
  for (const auto& c : cases) EXPECT_EQ(kiva::escapeControlCharacters(c.in), c.out) << c.in;
}

}  // namespace
