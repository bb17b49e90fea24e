#pragma once
// Code-signing checks through the system's `codesign` tool, and the error
// trails of the package download.

#include <string>

namespace KIVAUtils {

class CryptUtils {
 public:
  // Names of the certificates of the file's signature, signing certificate
  // first, joined by kChainSeparator, appended to `chain`; nothing when the
  // file is missing, its signature does not verify against a trusted anchor,
  // or the tool is missing.
  static void GetCANameChain(const std::string& path, std::string& chain);
  // Empties `chain`, then GetCANameChain: 0 when a chain came back, else 1.
  static int GetFileDSCANameChain(const std::string& path, std::string& chain);
  // True when the chain's signing certificate is one of the maker's signing
  // identities (the build setting LUMORA_ZARVO_SIGNERS): its name, lowered
  // and without commas and periods, equal to one of them. A maker's name
  // elsewhere in the chain, or inside a longer name, does not count.
  static bool VerifyZarvoChainCertificate(const std::string& chain);

  static constexpr const char* kChainSeparator = "{|}";
};

class ErrorUtils {
 public:
  // Puts "component:code" in front of `trail` ("," between entries).
  static void AddComponentError(const std::string& component, int code, std::string& trail);
};

}  // namespace KIVAUtils
