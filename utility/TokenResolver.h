#pragma once
// Replaces the delimited tokens of a path text, such as "[Library]/Fonts",
// by the machine's folders. Several tokens are defined by other tokens; the
// resolver resolves those too and caches every token it found for its own
// lifetime. One resolver serves one thread at a time.

#include <map>
#include <string>

namespace KIVAUtils {

class TokenResolver {
 public:
  // `flag` is kept and changes nothing.
  TokenResolver(bool flag, char open, char close);

  // The text with each token it knows replaced; unknown tokens stay as typed.
  std::string ResolveToken(const std::string& text);
  // The cached value, else the computed one (whose own tokens are not yet
  // replaced) after caching its resolved form. True when the name is known.
  bool GetTokenValue(const std::string& name, std::string& value);
  // Stores `value`, with its tokens resolved, under `name`.
  void AddTokenValue(const std::string& name, const std::string& value);
  // The token table; clears `value` first. True when the name is known.
  bool ComputeTokenValue(const std::string& name, std::string& value);

  bool Flag() const { return flag_; }

 private:
  std::map<std::string, std::string> tokenCache_;
  char open_;
  char close_;
  bool flag_;
};

}  // namespace KIVAUtils
