#pragma once
// The product install library's record of its running session: a data file
// and, beside it, the digest that vouches for it. The library writes them;
// the tool reads the data only when the digest matches.

#include <string>

namespace setup {

struct SessionInfoFiles {
  explicit SessionInfoFiles(const std::string& base);
  std::string dataPath;
  std::string metadataPath;
  std::string cookiePath;
  std::string extraWord;
};

// The words around the data in the digest, shared with the library: the
// settings "DigestPrefix" and "DigestSuffix" of
// private/var/db/lumora/VXPKRSession.plist, else the build's values.
struct SessionDigestWords {
  std::string prefix;
  std::string suffix;
};
SessionDigestWords sessionDigestWords();

// 40 upper-case hexadecimal digits of the SHA-1 of prefix, data, extra word, suffix.
std::string computeSessionDigest(const SessionInfoFiles& files, const std::string& data);
bool verifySessionData(const SessionInfoFiles& files);
// The data when it verifies, else the empty text.
std::string readSessionData(const SessionInfoFiles& files);

// The base path the tool reads, under the system root.
std::string sessionInfoBase();

}  // namespace setup
