/*
 * Checks the text a State streams as and the order Off, SaveOnly, On.
 */
#include "analytics/meridot-ingest/session/State.h"

#include <gtest/gtest.h>

#include <sstream>

namespace meridot {
namespace {

TEST(State, PrintsItsNameAndNothingForOtherValues) {
  // The value 3 has no name here and must stream as an empty string.
  for (auto [state, text] : {std::pair{State::Off, "Off"}, std::pair{State::SaveOnly, "SaveOnly"},
                             std::pair{State::On, "On"}, std::pair{static_cast<State>(3), ""}}) {
    std::ostringstream out;
    out << state;
    EXPECT_EQ(out.str(), text);
  }
  EXPECT_LT(State::Off, State::SaveOnly);
  EXPECT_LT(State::SaveOnly, State::On);
}

}  // namespace
}  // namespace meridot
