#pragma once
// Folder tokens for property bags, absolute payload folders in driver files,
// the address allow-list and the public key of signed metadata; and the two
// additions the workflow makes to a driver file's RequestInfo.

#include <functional>
#include <string>
#include <vector>

#include "installengine/core/ApplicationMode.h"
#include "utility-services/installshared/VXProperty.h"

class VXCommonUtils {
 public:
  // The bool flag of the three token operations has no effect.
  // A token already in the bag stays; else its folder (FolderResolver), or
  // the error marker when it has none. The resolver's result.
  static bool AddPropertyForPathToken(VXProperty& bag, const std::string& token, bool flag);
  // The machine's folder tokens. Always true.
  static bool LoadOSDeterminedProperties(VXProperty& bag, bool flag);
  // "installLanguage" "en_US" when empty, the machine's tokens, then the
  // product family's. Always true.
  static bool LoadDeterminedProperties(VXProperty& bag, bool flag);

  // `path` taken relative to the folder of the file at `basePath`.
  static void getEsdAbsolutePath(std::string basePath, std::string& path);
  // Makes the payload folders (EsdDirectory) of the product and of its
  // dependencies absolute, beside the file at `basePath`: those that name
  // nothing that exists, or all with `force`. `driverXml` is then the
  // document written out; text that is not XML stays as it was.
  // `makeAbsolute` (base path, folder in and out) replaces getEsdAbsolutePath
  // for callers that make the folders absolute in a way of their own.
  static void modifyRelativePathsInDriverXML(
      std::string basePath, std::string& driverXml, bool force,
      const std::function<void(const std::string&, std::string&)>& makeAbsolute = nullptr);

  // True when every payload folder (EsdDirectory) of the product and its
  // dependencies, on its canonical path, lies inside the folder `media`;
  // else false with the first folder that does not in `outside`. A relative
  // folder is outside: the driver's folders are made absolute first.
  static bool payloadFoldersLieInside(const std::string& driverXml, const std::string& media,
                                      std::string& outside);

  // True when `url` equals an entry or begins with an entry immediately
  // followed by "/" (case-sensitive). An empty entry allows nothing, and
  // neither does an empty list.
  static bool IsAllowListedUrl(const std::string& url, std::vector<std::string>& prefixes);

  // The RSA-3072 public key (Base64 X.509 SubjectPublicKeyInfo) that signed
  // metadata is checked against: the build setting LUMORA_ENGINE_PUBLIC_KEY.
  static void getPublicKey(std::string& key);
};

// The workflow's additions to the driver XML handed to the worker.
// Proxy credentials under /DriverInfo/RequestInfo, unless both are empty or
// the file already carries credentials of its own.
void addProxyDetailsInDriverXml(std::string& driverXml, const std::string& proxyUserName,
                                const std::string& proxyPassword);
// uiDisplayLanguage, verifyZips "true" in modes 0 and 4, and FeaturesData
// (as escaped text) when `featuresData` is well-formed XML.
void addFeaturesDataInDriverXml(std::string& driverXml, const std::string& appLocale,
                                ApplicationMode mode, const std::string& featuresData);
