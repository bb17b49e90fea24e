/*
 * Maps an account type to the text used in the profile answer; kNone gives an empty text.
 */
#include "analytics/meridot-service/orn/Profile.h"

namespace meridot::service::orn {

std::string Profile::accountTypeToString(AccountType type) {
  switch (type) {
    case kType1:
      return "type1";
    case kType2:
      return "type2";
    case kType3:
      return "type3";
    default:
      return {};
  }
}

}  // namespace meridot::service::orn
