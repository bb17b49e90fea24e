#pragma once
// Authentication challenges of a 401 or 407 answer ("WWW-Authenticate",
// "Proxy-Authenticate") and the credentials that answer them.

#include <string>
#include <utility>
#include <vector>

namespace lumora::platform::http {

enum class AuthScheme { None, Basic, Digest, NTLM };

struct AuthChallenge {
  AuthScheme scheme = AuthScheme::None;  // the strongest scheme offered that can be answered
  std::vector<std::string> offered;      // every scheme name offered, as sent
  bool valid() const { return scheme != AuthScheme::None; }
  // NTLM carries the account domain beside the user name.
  bool requiresAccountDomain() const { return scheme == AuthScheme::NTLM; }
  std::string schemeName() const;
};

// Reads the challenges among `fields` (name and value pairs of one answer)
// named `headerName`, compared without regard to case.
AuthChallenge parseAuthChallenge(const std::vector<std::pair<std::string, std::string>>& fields,
                                 const std::string& headerName);

// Credentials as applied to a request.
struct Credentials {
  AuthScheme scheme = AuthScheme::None;
  std::string domain;  // set only for schemes that require it
  std::string user;
  std::string password;
};

// "DOMAIN\user": the text before the first backslash is the domain, the text
// after it the user; a name without a backslash has an empty domain. The
// domain is kept only when the challenge requires one.
Credentials credentialsForChallenge(const AuthChallenge& challenge, const std::string& userName,
                                    const std::string& password);

}  // namespace lumora::platform::http
