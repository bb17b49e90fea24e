/*
 * Reads the session data stored on disk and gives it out only when its digest equals the one kept
 * beside it. verifySessionData recomputes that digest from the data, an extra word and two
 * configured words. A mismatch, a missing file and an unreadable one look alike to the caller of
 * readSessionData: an empty string.
 */
#include "setup/SessionInfoFiles.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "utility-services/settings/SettingsFile.h"
#include "utility/FileUtils.h"

namespace setup {

using KIVAUtils::FileUtils;

SessionInfoFiles::SessionInfoFiles(const std::string& base)
    : dataPath(FileUtils::JoinedPath(base, {"_data"})),
      metadataPath(FileUtils::JoinedPath(base, {"_metadata"})),
      cookiePath(FileUtils::JoinedPath(base, {"_cookie"})) {}

SessionDigestWords sessionDigestWords() {
  // Each word is replaced separately, so settings with only DigestPrefix keep the built-in suffix.
  SessionDigestWords words{LUMORA_VXPKR_DIGEST_PREFIX, LUMORA_VXPKR_DIGEST_SUFFIX};
  if (auto settings = KIVAUtils::SettingsFile::load("/private/var/db/lumora/VXPKRSession.plist")) {
    if (auto prefix = settings->getString("DigestPrefix")) words.prefix = *prefix;
    if (auto suffix = settings->getString("DigestSuffix")) words.suffix = *suffix;
  }
  return words;
}

std::string computeSessionDigest(const SessionInfoFiles& files, const std::string& data) {
  const SessionDigestWords words = sessionDigestWords();
  const std::string text = words.prefix + data + files.extraWord + words.suffix;
  std::string digest;
  CryptoPP::SHA1 sha;
  // The filters own what is attached to them, so the nested objects are freed with the source. The
  // result is 40 upper-case hex digits.
  CryptoPP::StringSource(text, true,
                         new CryptoPP::HashFilter(
                             sha, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), true)));
  return digest;
}

bool verifySessionData(const SessionInfoFiles& files) {
  if (!FileUtils::PathExists(files.dataPath) || !FileUtils::PathExists(files.metadataPath))
    return false;
  std::string data;
  std::string metadata;
  if (!FileUtils::LoadContentOfFileAtPath(files.dataPath, data) ||
      !FileUtils::LoadContentOfFileAtPath(files.metadataPath, metadata))
    return false;
  // The comparison is exact, so lower-case digits or a trailing newline in the metadata fail it.
  return metadata == computeSessionDigest(files, data);
}

std::string readSessionData(const SessionInfoFiles& files) {
  if (!verifySessionData(files)) return "";
  std::string data;
  if (!FileUtils::LoadContentOfFileAtPath(files.dataPath, data)) return "";
  return data;
}

std::string sessionInfoBase() {
  return lumora::platform::sysPath("/Library/Logs/Zarvo/Installers/VXPKRSession");
}

}  // namespace setup
