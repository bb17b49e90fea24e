#pragma once
// Which certificate authorities HTTPS peers are checked against. Verification
// is never turned off; only the set of trusted roots is a setting:
//   1. a bundle set for this process with setTrustedCABundle (tests);
//   2. else the PEM bundle kTrustedCABundleFile under the system root, when
//      present (the machine's setting; a sandbox lays out its test CA there);
//   3. else the system's default bundle.

#include <string>

namespace lumora::platform::http {

inline constexpr const char* kTrustedCABundleFile = "/private/var/db/lumora/TrustedCAs.pem";

// Empty restores the machine's setting.
void setTrustedCABundle(const std::string& pemPath);

// The bundle to use, or empty for the system's default.
std::string trustedCABundle();

}  // namespace lumora::platform::http
