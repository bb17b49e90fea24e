/*
 * Wraps std::stoi so that text with no number, or one outside int's range, gives -1 instead of an
 * exception.
 */
#include "analytics/meridot-internal/meridot-core/utils/Stoi.h"

#include <stdexcept>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"

namespace meridot {

int stoi(const std::string& text) {
  try {
    return std::stoi(text);
  } catch (const std::logic_error&) {  // invalid_argument and out_of_range
    MERIDOT_LOG(meridot_loglevel_error, "utils", "stoi", __FILE__, __LINE__,
                "stoi failed: invalid str=%s", text.c_str());
    // The text "-1" gives the same result.
    return -1;
  }
}

}  // namespace meridot
