#pragma once
// The "meridot_error" value a call throws as std::system_error; 0 when it
// throws nothing. A system error of another category fails the test.

#include <gtest/gtest.h>

#include <system_error>
#include <utility>

#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

namespace meridot::testing {

template <typename F>
int meridotErrorOf(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const std::system_error& e) {
    EXPECT_EQ(&e.code().category(), &MeridotErrorCategory()) << e.what();
    return e.code().value();
  }
  return 0;
}

}  // namespace meridot::testing
