#pragma once
// What must never reach a log in clear: the text of user-name and password
// elements, and access or device tokens.

#include <string>
#include <string_view>
#include <vector>

namespace kiva {

// The element names whose text is masked, in the order they are applied.
const std::vector<std::string>& secretElementNames();

// The text that replaces a whole record that holds a token.
inline constexpr const char* kTokenSkippedMessage = "Found access/device token. Log skipped.";

// True when the text holds a signed token: "eyJ" and, from there on, ".eyJ"
// (the encoded header and payload of a token).
bool holdsAccessToken(std::string_view text);

// Replaces the text of every element named in `names` by "****": any letter
// case, with or without attributes, every occurrence, elements nested in a
// masked one included. An empty element stays as it is; an element whose
// closing tag is missing (a cut message) is masked to the end of the text.
std::string maskSecretElements(const std::string& text, const std::vector<std::string>& names);

// True when a command-line key names a user name or a password.
bool isSecretArgumentKey(const std::string& key);

}  // namespace kiva
