#pragma once
// The helper-process handshake's settings: the property list
// kHelperHandshakePlist under the system root. A missing or empty key keeps
// the build's default (utility-services/settings/CMakeLists.txt).

#include <string>

namespace helperprocess {

// The words and time layout that enter the helper process's handshake tokens
// (shared with the helper process, which reads the same settings). They are
// secrets of the pair: never logged. A missing or empty key keeps the build's
// default.
inline constexpr const char* kHelperHandshakePlist = "/private/var/db/lumora/HelperHandshake.plist";
inline constexpr const char* kHelperHandshakeFirstWordKey = "FirstWord";
inline constexpr const char* kHelperHandshakeSecondWordKey = "SecondWord";
// A strftime layout applied to the UTC time; it should not go below minutes,
// since the helper accepts this minute and the one before.
inline constexpr const char* kHelperHandshakeTimeLayoutKey = "TimeLayout";

struct HelperHandshakeWords {
  std::string first;
  std::string second;
  std::string timeLayout;
};
HelperHandshakeWords helperHandshakeWords();

}  // namespace helperprocess
