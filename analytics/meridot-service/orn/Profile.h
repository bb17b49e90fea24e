#pragma once
// The signed-in user's profile from the identity service, as far as events
// carry it.

#include <cstdint>
#include <string>
#include <vector>

namespace meridot::service::orn {

struct ServiceAccount {
  std::string ident;
  std::string serviceCode;
  std::string serviceLevel;
  std::string serviceStatus;
};

struct Profile {
  enum AccountType : int32_t { kNone = 0, kType1 = 1, kType2 = 2, kType3 = 3 };

  AccountType accountType = kNone;              // "account_type"
  std::vector<std::string> preferredLanguages;  // "preferred_languages"
  std::vector<ServiceAccount> serviceAccounts;  // "serviceAccounts"
  std::string userId;                           // "userId"
  std::string mrktPerm;                         // "mrktPerm"
  std::string mrktPermEmail;                    // "mrktPermEmail"

  // "type1", "type2", "type3"; empty text for any other value.
  static std::string accountTypeToString(AccountType type);
};

}  // namespace meridot::service::orn
