/*
 * Picks one authentication scheme from the challenge fields of an answer and shapes a typed
 * account name to suit it. Parsing walks each matching field token by token, records the scheme
 * names and keeps the highest ranked one it knows. credentialsForChallenge then copies that scheme
 * and lets it decide whether a domain stays.
 */
#include "platform/http/AuthChallenge.h"

#include <strings.h>

#include <algorithm>
#include <cctype>

namespace lumora::platform::http {

std::string AuthChallenge::schemeName() const {
  switch (scheme) {
    case AuthScheme::Basic: return "Basic";
    case AuthScheme::Digest: return "Digest";
    case AuthScheme::NTLM: return "NTLM";
    default: return "";
  }
}

AuthChallenge parseAuthChallenge(const std::vector<std::pair<std::string, std::string>>& fields,
                                 const std::string& headerName) {
  AuthChallenge c;
  // Strength is the enumerator order in AuthScheme, so reordering that enum changes which scheme
  // wins.
  auto rank = [](AuthScheme s) { return static_cast<int>(s); };
  for (const auto& [name, value] : fields) {
    if (strcasecmp(name.c_str(), headerName.c_str()) != 0) continue;
    // One field may list several challenges separated by commas; a scheme is
    // a token not followed by "=".
    size_t pos = 0;
    while (pos < value.size()) {
      while (pos < value.size() && (value[pos] == ' ' || value[pos] == ',')) ++pos;
      size_t end = pos;
      while (end < value.size() && value[end] != ' ' && value[end] != ',' && value[end] != '=')
        ++end;
      // The token is empty at the end of the value or at a stray "="; without this exit the latter
      // would loop forever.
      if (end == pos) break;
      std::string token = value.substr(pos, end - pos);
      size_t next = value.find_first_not_of(' ', end);
      bool isParam = next != std::string::npos && value[next] == '=';
      if (!isParam) {
        c.offered.push_back(token);
        AuthScheme s = AuthScheme::None;
        if (strcasecmp(token.c_str(), "basic") == 0) s = AuthScheme::Basic;
        else if (strcasecmp(token.c_str(), "digest") == 0) s = AuthScheme::Digest;
        else if (strcasecmp(token.c_str(), "ntlm") == 0) s = AuthScheme::NTLM;
        if (rank(s) > rank(c.scheme)) c.scheme = s;
      }
      // Skip to the next comma outside quotes.
      bool quoted = false;
      // After a scheme name the scan stops at the first space, so in `Digest realm="a,b", NTLM`
      // the next round starts at realm. After a parameter it runs on to the comma outside the
      // quotes, and NTLM is read next.
      for (pos = end; pos < value.size(); ++pos) {
        if (value[pos] == '"') quoted = !quoted;
        else if (value[pos] == ',' && !quoted) break;
        else if (!quoted && !isParam && value[pos] == ' ') break;
      }
    }
  }
  return c;
}

Credentials credentialsForChallenge(const AuthChallenge& challenge, const std::string& userName,
                                    const std::string& password) {
  Credentials out;
  out.scheme = challenge.scheme;
  out.user = userName;
  size_t slash = userName.find('\\');
  if (slash != std::string::npos) {
    out.domain = userName.substr(0, slash);
    out.user = userName.substr(slash + 1);
  }
  // The prefix has left the user name either way: "CORP\ann" gives "ann" for Basic and "ann" with
  // domain "CORP" for NTLM.
  if (!challenge.requiresAccountDomain()) out.domain.clear();
  out.password = password;
  return out;
}

}  // namespace lumora::platform::http
