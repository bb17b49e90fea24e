#pragma once
// The data records of the engine's messages (<messageData>, <errorData>,
// progress), the converters between page JSON and <messageData>, and the
// engine's free utilities: the code-signature check of a binary, the network
// probe, path helpers, the installer files whose signatures start-up checks,
// and SecureHashUtils. Log lines use the component "VXBSUtils".

#include <map>
#include <string>
#include <vector>

#include "installengine/core/ApplicationMode.h"
#include "utility-services/installshared/VXSharedUtils.h"
#include "utility-services/crypto/CryptUtils.h"

// Record builders; each clears `out` first. Children are added in map order;
// an entry whose key is not an XML element name is left out, so that no key
// can add elements or attributes of its own to the record.
void getMessageXMLForData(std::string& out, const std::string& name, const std::string& value);
void getMessageXMLForData(std::string& out, const std::map<std::string, std::string>& values);
// <messageData><errorData> with errorCode, isResumable, and moreInfoLink and
// errorDetail when not empty.
void getMessageXMLForError(std::string& out, int errorCode, bool isResumable,
                           const std::string& moreInfoLink, const std::string& errorDetail);
// progressPercentage ("%f"), then the root element of `extraXml` when it parses.
void getMessageXMLForProgress(std::string& out, float percentage, const std::string& extraXml);

// In place; text that does not parse stays as it was. JSON object -> the
// record of its scalar members; XML document -> a one-line JSON object of the
// root's child elements (each the serialised XML of its first child).
void getMessageXMLForJson(std::string& text);
void getMessageJsonForXml(std::string& text);

// The file exists and its code-signing chain is the maker's.
bool checkBinaryCodeSign(const std::string& path);
// One GET of the connectivity probe (https, the setting of EngineSettings.h);
// the HTTP connector's result code unchanged.
int checkNetworkStatus(const std::string& proxyUser, const std::string& proxyPassword);
// The login user's home + "/Library/Application Support" + "/Zarvo/KIVA/".
bool getBrakkPreferencesFilePath(std::string& out);
// <application folder>/resources/<platform>/ZarvoPKR.dylib.
bool getPKRLibraryPath(std::string& out);
// folder/name when it exists, else the first entry of the folder whose name
// matches ignoring case (as a macOS volume would find it); false when neither.
bool findFileIgnoringCase(const std::string& folder, const std::string& name, std::string& path);
// The installer files whose signed digests start-up verifies, appended in
// order: the program, the description file, the payloads' Application.json
// files that exist, in suite mode the ThirdParty installers, and Config.xml.
void getFilePathsToBeVerified(ApplicationMode mode, std::vector<std::string>& paths);

// Checks a file against a signed SHA-256 digest with one RSA key.
class SecureHashUtils {
 public:
  // A key text that does not decode leaves no key: every check then fails.
  SecureHashUtils(const std::string& keyText, bool isPrivate);
  ~SecureHashUtils();  // frees the key's arrays
  SecureHashUtils(const SecureHashUtils&) = delete;
  SecureHashUtils& operator=(const SecureHashUtils&) = delete;

  // `signature` is Base64; false when the file is missing.
  bool verifyEncryptedHash(const std::string& filePath, const std::string& signature);

 private:
  KIVAUtils::CryptUtils::VCEKey key_;
};
