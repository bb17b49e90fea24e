#pragma once
// meridot::State: what the session, an ingest instance or an event line may
// do with events, ordered from the most restrictive.

#include <cstdint>
#include <ostream>

namespace meridot {

enum class State : int32_t {
  Off = 0,       // events dropped
  SaveOnly = 1,  // stored, not posted
  On = 2,        // stored and posted
};

// "Off", "SaveOnly", "On"; nothing for any other value.
std::ostream& operator<<(std::ostream& out, State state);

}  // namespace meridot
