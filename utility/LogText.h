#pragma once
// Outside text (a path, a name, an argument a peer sent) as a log line may
// carry it: control characters cannot end the line or start a forged one.

#include <string>
#include <string_view>

namespace kiva {

// The text with every control character written as an escape: "\n", "\r",
// "\t", else "\xNN" for the other C0 characters and DEL, "\u00NN" for a C1
// character in UTF-8; a backslash is doubled, so an escape in the log is
// never the sender's own text. Everything else stays as it is.
std::string escapeControlCharacters(std::string_view text);

}  // namespace kiva
