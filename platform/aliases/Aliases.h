#pragma once
// Alias records and bookmark data, which macOS programs store to find a file
// again after it moved. Linux has neither, so both are a form of our own: a
// small XML property list, kept by callers as its Base64 text, with
//   Kind        "alias" or "bookmark"
//   Path        the target's absolute macOS location ("/Applications/X.app")
//   VolumeName  (aliases only) the name of the volume that held the target
// Resolving maps the location under the system root and finds the target
// there; the volume name is kept as an alias keeps it and not matched, as a
// search over all volumes would not.

#include <cstddef>
#include <optional>
#include <string>

namespace lumora::platform {

// The Base64 text of a record for `macPath`. An alias takes the volume name
// from the volume facts of the target when it exists, else the startup
// volume's.
std::string makeAliasData(const std::string& macPath);
std::string makeBookmarkData(const std::string& macPath);

// The target's path on this machine when `record` (the decoded bytes) is a
// record of that kind with an absolute location free of "." and ".."
// components and the target exists; nullopt otherwise.
[[nodiscard]] std::optional<std::string> resolveAliasRecord(const unsigned char* record, size_t size);
[[nodiscard]] std::optional<std::string> resolveBookmarkData(const std::string& record);

// Base64 decoding that skips characters outside the alphabet, as bookmark
// data is read from text; nullopt when what remains does not decode.
[[nodiscard]] std::optional<std::string> decodeBase64IgnoringUnknownCharacters(const std::string& text);

}  // namespace lumora::platform
