/*
 * Writes a State's name to a stream; values outside the enum fall past the switch, writing
 * nothing.
 */
#include "analytics/meridot-ingest/session/State.h"

namespace meridot {

std::ostream& operator<<(std::ostream& out, State state) {
  switch (state) {
    case State::Off:
      return out << "Off";
    case State::SaveOnly:
      return out << "SaveOnly";
    case State::On:
      return out << "On";
  }
  return out;
}

}  // namespace meridot
