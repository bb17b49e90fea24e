/*
 * Turns the package service's list, the library's version and its error codes into values the
 * launcher can act on. readApplicationInfoXML splits the list into one XML text per product; the
 * launcher's entry then feeds availableLibraryVersion and libraryManifestUrl, and the desktop
 * app's entry feeds availableDesktopAppVersion. Entries travel as text and are parsed afresh by
 * each reader, so no XML node outlives the call that made it. The functions keep no state between
 * calls. Error codes go through messageFor to errorScreenFor, which decides the kind of screen and
 * the final wording.
 */
#include "launcher/packages/PackageLibrary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <vector>

#include "launcher/evq/EVQWrapper.h"
#include "launcher/utilities/QBTUtils.h"
#include "utility-services/crypto/CheckedLibraryCopy.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser2.h"

using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;
using KIVAUtils::XMLParser2;
using KIVAUtils::ZDNode;

namespace qbt {

int32_t getPKRErrorCodeForPDMErrorCode(int32_t errorType) {
  return pkrStatusForDownloadError(errorType);
}

std::string getPKRErrorCodeString(int32_t status) {
  const auto& names = EVQWrapper::getInstance()->pkrStatusNames();
  auto it = names.find(status);
  return it != names.end() ? it->second : std::to_string(status);
}

// An empty map returns the base unchanged. Pairs name=Lumora and name=QZQBT on base B give
// B?name=Lumora&name=QZQBT.
std::string getResolvedPackageServiceUrl(const std::string& base,
                                         const std::multimap<std::string, std::string>& query) {
  std::string url = base;
  bool first = true;
  for (const auto& pair : query) {
    url += first ? "?" : "&";
    first = false;
    url += pair.first + "=" + pair.second;
  }
  return url;
}

std::multimap<std::string, std::string> applicationListQuery(bool arm64,
                                                             const std::string& osVersion) {
  // A multimap is needed because the key name occurs twice. It sorts by key and keeps equal keys
  // in insertion order, so the address carries name=Lumora, name=QZQBT, osVersion and then
  // platform, although platform is added before osVersion.
  std::multimap<std::string, std::string> query;
  query.emplace("name", "Lumora");
  query.emplace("name", "QZQBT");
  query.emplace("platform", arm64 ? "macarm64" : "osx10");
  query.emplace("osVersion", osVersion);
  return query;
}

namespace {

// One list entry with the list's cdn appended, as a document of its own;
// false when it does not parse or names nothing.
bool readEntry(XMLParser2& list, ZDNode entry, ZDNode cdn, std::string& xml, std::string& name) {
  if (!list.getXMLStringOfNode(entry, xml)) return false;
  XMLParser2 doc;
  if (!doc.initWithXMLString(xml)) return false;
  // In the list the cdn is a sibling of the entries, but libraryManifestUrl looks for it under
  // /application, so it is grafted into the entry here. It is written out and parsed again first,
  // so the node handed over comes from cdnDoc and not from the list's own tree. A list without a
  // cdn leaves the entry as it was.
  if (cdn) {
    ZDNode root = nullptr, copy = cdn;
    std::string cdnXml;
    if (!doc.getRootNode(root) || !list.getXMLStringOfNode(cdn, cdnXml)) return false;
    XMLParser2 cdnDoc;
    ZDNode cdnRoot = nullptr;
    if (!cdnDoc.initWithXMLString(cdnXml) || !cdnDoc.getRootNode(cdnRoot)) return false;
    copy = cdnRoot;
    if (!doc.addChildToNode(copy, root) || !doc.getXMLString(xml)) return false;
  }
  // An entry without a name fails here, and that makes readApplicationInfoXML refuse the whole
  // list.
  return doc.stringValueForXQuery("/application/name", name);
}

// Each step runs only if the one before it succeeded, so entryXml is not rewritten until the
// manifestUrl node is in the document.
bool addManifestUrl(std::string& entryXml, const std::string& manifestUrl) {
  XMLParser2 doc;
  ZDNode root = nullptr;
  return doc.initWithXMLString(entryXml) && doc.getRootNode(root) &&
         doc.addChildToNode("manifestUrl", manifestUrl, root) && doc.getXMLString(entryXml);
}

}  // namespace

bool readApplicationInfoXML(const std::string& path, int32_t installationMode,
                            const std::string& manifestUrl, ApplicationList& out) {
  // Results are gathered in a local list and assigned to out only on success, so a refused list
  // leaves the caller's earlier values untouched.
  ApplicationList list;
  XMLParser2 xml;
  // In mode 1 the file is itself the Lumora entry, with application as its root. No cdn or
  // manifestUrl is added, and the launcher entry and country code stay empty.
  if (installationMode == 1) {
    std::string name;
    if (!xml.initWithXMLPath(path) || !xml.stringValueForXQuery("/application/name", name) ||
        name != "Lumora" || !xml.getXMLString(list.desktopAppEntryXml))
      return false;
    out = list;
    return true;
  }
  if (installationMode != 0 && installationMode != 3 && installationMode != 4) return false;
  if (!xml.initWithXMLPath(path)) return false;
  int count = 0;
  std::vector<ZDNode> entries = xml.getNodeListForXQuery("/applications/application", &count);
  // The request names two products, and one further entry is tolerated. An entry with another name
  // is ignored but must still parse and have a name; if a name is repeated, the later entry
  // replaces the earlier one.
  if (count != 2 && count != 3) return false;
  ZDNode cdn = xml.getNodeForXQuery("/applications/cdn");
  for (ZDNode entry : entries) {
    std::string entryXml, name;
    if (!readEntry(xml, entry, cdn, entryXml, name)) return false;
    if (name == "QZQBT") {
      // The text may have been rebuilt with the cdn, so it is parsed once more before it is kept.
      // The Lumora entry gets the same parse inside addManifestUrl.
      XMLParser2 check;
      if (!check.initWithXMLString(entryXml)) return false;
      list.launcherEntryXml = entryXml;
    } else if (name == "Lumora") {
      if (!addManifestUrl(entryXml, manifestUrl)) return false;
      list.desktopAppEntryXml = entryXml;
    }
  }
  // Only the Lumora entry is required. A list without a QZQBT entry is accepted with
  // launcherEntryXml empty, which callers have to expect.
  if (list.desktopAppEntryXml.empty()) return false;
  // A missing country code is no reason to refuse the list; it is reported as empty text.
  if (!xml.stringValueForXQuery("/applications/metaData/countryCode", list.countryCode))
    list.countryCode.clear();
  out = list;
  return true;
}

bool availableDesktopAppVersion(const std::string& desktopAppEntryXml, std::string& version) {
  XMLParser2 doc;
  if (!doc.initWithXMLString(desktopAppEntryXml)) return false;
  // True means only that the entry parsed. A document without a version still gives true, with
  // version emptied so that no earlier value remains in it.
  if (!doc.stringValueForXQuery("/application/version", version)) version.clear();
  return true;
}

namespace {

// Text that doesn't parse and a query without a result both come back as empty text; callers can't
// tell them apart.
std::string valueIn(const std::string& xmlText, const std::string& query) {
  XMLParser2 doc;
  std::string value;
  if (!doc.initWithXMLString(xmlText) || !doc.stringValueForXQuery(query, value)) return "";
  return value;
}

}  // namespace

std::string availableLibraryVersion(const std::string& launcherEntryXml) {
  return valueIn(launcherEntryXml, "/application/packageSets/packageSet/packages/package/version");
}

std::string libraryManifestUrl(const std::string& launcherEntryXml) {
  std::string url =
      valueIn(launcherEntryXml, "/application/packageSets/packageSet/packages/package/manifestUrl");
  // Nothing is put between the two parts: secure text S and manifestUrl /a/m give S/a/m. With no
  // secure text the path stays as it is, still beginning with a slash.
  if (!url.empty() && url[0] == '/') url = valueIn(launcherEntryXml, "/application/cdn/secure") + url;
  return url;
}

bool installedLibraryIsCurrent(const std::string& installedPath, const std::string& available) {
  StringUtils::PackageVersion installed{}, listed{};
  if (!FileUtils::GetDynamicLibraryVersion(installedPath, installed)) installed = {};
  if (!StringUtils::GetPackageVersionFromPackageVersionString(available, listed)) listed = {};
  return StringUtils::ComparePackageVersion(installed, listed) != -1;
}

std::string libraryInDownloadFolder(const std::string& folder) {
  std::vector<std::string> found;
  FileUtils::GetFilePathsWithExtensionAtPath(folder, "pkrx", found, true);
  std::string library = folder;
  // Exactly one match is needed to say where the library lies: folder/a/b.pkrx gives
  // folder/a/ZarvoPKR.dylib. With none or several, the download folder itself is used. The path is
  // only put together here; whether the file exists is left to the caller.
  if (found.size() == 1) {
    library = found[0];
    if (!FileUtils::GetParentDirectory(library)) library.clear();
  }
  return FileUtils::JoinedPath(library, {"ZarvoPKR.dylib"});
}

bool copyIntoPrivateFolder(const std::string& source, const std::string& folder,
                           const std::string& name, uint64_t maxBytes, std::string& copy) {
  // The qualifier matters: without it the name would resolve to this very function, which would
  // call itself for ever.
  return KIVAUtils::copyIntoPrivateFolder(source, folder, name, maxBytes, copy);
}

double overallPercentage(float p) {
  // Written as a negated range test so that NaN, for which both comparisons are false, also gives
  // 0. In range, 0 gives 5, 50 gives 52.5 and 100 gives 100.
  if (!(p >= 0.0f && p <= 100.0f)) return 0.0;
  return static_cast<double>(p) * 0.95 + 5.0;
}

std::string progressEventValue(float p) {
  // Out of range gives empty text and not "0", so an event can tell an unknown progress from a
  // real one, whose lowest value is "5". A progress of 50 gives 52.5 and so "52".
  if (!(p >= 0.0f && p <= 100.0f)) return "";
  return std::to_string(static_cast<int64_t>(std::floor(overallPercentage(p))));
}

namespace {

// The key holds the string's name and, after the equals sign, its English text. supportLink is
// true for just those texts that send the reader to the customer support page.
struct Message {
  const char* key;
  bool supportLink;
};

// Many codes share one text; the code that errorScreenFor appends is what tells them apart on
// screen. Codes not listed get the general failure text.
Message messageFor(int32_t code, bool recoverable) {
  switch (code) {
    case 4: case 72: case 73: case 203: case 205: case 214:
      return {"$$$/QBT/VAZFailed=There seems to be a problem with the downloaded file(s). For "
              "troubleshooting tips, please visit our customer support page.", true};
    case 21:
      return {"$$$/QBT/OSReqNotMet=OS does not meet the minimum system requirements for this "
              "installer. @#<version string>@# is the minimum required for installation.", false};
    case 22:
      return {"$$$/QBT/VolumeCaseSensitive=Installation on case-sensitive volumes is not "
              "supported. Please choose a different volume for installation.", false};
    case 23:
      return {"$$$/QBT/ErrorDiskSpace=Insufficient hard disk space. Please free up some more "
              "space and try again.", false};
    case 24:
      return {"$$$/QBT/AdminError=Administrator privileges are required to continue with the "
              "installation.", false};
    case 41: case 42: case 45: case 46: case 47: case 48: case 49:
      return {"$$$/QBT/FileAccessErrorInstall=Installer was unable to access a critical "
              "file/directory. Please try installing again.", false};
    case 43:
      return {"$$$/QBT/FileCopyErrorInstall=Installer was unable to copy a critical "
              "file/directory. Please try installing again.", false};
    case 44:
      return {"$$$/QBT/FileCreateErrorInstall=Installer was unable to create a critical "
              "file/directory. Please try installing again.", false};
    case 71:
      return {"$$$/QBT/NetworkLocationError=This application cannot be run from a network "
              "drive. Please copy it to a local folder and re-launch it.", false};
    case 81: case 87:
      return {"$$$/QBT/AnotherMSIRunning=Another installer is currently running, which must be "
              "closed before installing this product. Please close other installers.", false};
    case 82: case 83:
      return {"$$$/QBT/WaitOrCloseOtherInstances=Zarvo Application Manager is currently running, "
              "which must be closed before installing this product. Please close or wait for it "
              "to complete.", false};
    case 84: case 85:
      return {"$$$/QBT/WaitOrCloseOtherInstancesNotifier=Zarvo Application Manager Notifier is "
              "currently running, which must be closed before installing this product. Please "
              "close or wait for it to complete.", false};
    case 86:
      return {"$$$/QBT/WaitOrCloseOtherInstancesZQZK=Another version of Lumora desktop is "
              "currently running.To continue, please quit that instance and click retry.", false};
    case 88:
      return {"$$$/QBT/ZarvoDetecPluginLoaded=Please close Internet Browsers and relaunch Lumora "
              "desktop installer to complete your update", false};
    case 201: case 210: case 211: case 213:
      return {"$$$/QBT/ErrorDownloadError=There seems to be a problem with the download process. "
              "For troubleshooting tips, please visit our customer support page.", true};
    case 202:
      return {"$$$/QBT/ZSPKRExtractionError=There seems to be a problem in extracting files. It "
              "could be because there is no space on the disk. For additional troubleshooting "
              "tips, please visit our customer support page.", true};
    case 204:
      return {"$$$/QBT/FileAccessError=There seems to be a problem accessing a critical "
              "file/directory during download. For troubleshooting tips, please visit our "
              "customer support page.", true};
    case 206:
      return {"$$$/QBT/NetworkUnavailable=Please connect to internet, then try again.", false};
    case 207:
      return {"$$$/QBT/DownloadServerErr=The server is currently not responding. Please try "
              "after some time.", false};
    case 208:
      return {"$$$/QBT/DownloadDiskSpaceErr=There seems to be a problem with the download due to "
              "limited disk space. For troubleshooting tips, please visit our customer support "
              "page.", true};
    case 209:
      return {"$$$/QBT/DownloadPermisionErr=You do not have permission to download a file on "
              "this system.", false};
    case 212:
      // The only code whose text depends on recoverable: a recoverable failure asks for
      // credentials, a final one says the download can't go on.
      if (recoverable)
        return {"$$$/QBT/AuthProxyErrorLabel=Please provide your proxy server username and "
                "password", false};
      return {"$$$/QBT/DownloadResumableErr=Download cannot proceed without successful proxy "
              "authentication. Please provide valid proxy credentials  to continue.", false};
    default:
      return {"$$$/QBT/ZORInstallFailedZQZK=Lumora desktop failed to install.", false};
  }
}

}  // namespace

// Code 0 gives kNone and no message. Code 42, not recoverable, gives the file access text followed
// by the suffix with 42 in it, as kFatal; the same code marked recoverable gives kWarning.
ErrorScreen errorScreenFor(int32_t errorCode, bool recoverable, const QBTUtils& strings,
                           const std::string& osName) {
  ErrorScreen screen;
  if (errorCode == 0) return screen;
  const Message m = messageFor(errorCode, recoverable);
  strings.getKstring(m.key, screen.message);
  // Of all the texts only the one for 21 has the version placeholder. It must be filled before the
  // suffix is added, which has a placeholder of its own.
  if (errorCode == 21) screen.message = QBTUtils::updateString(screen.message, osName, "<version string>");
  // This and the proxy dialog return early, so neither message shows an error code. Network loss
  // gets its title screen whether or not it is recoverable.
  if (errorCode == 206) {
    screen.kind = ErrorScreen::kNetworkTitle;
    return screen;
  }
  if (errorCode == 212 && recoverable) {
    screen.kind = ErrorScreen::kProxyDialog;
    return screen;
  }
  std::string suffix;
  strings.getKstring("$$$/QBT/ErrorMessage= (Error code: @#<error string>@#)", suffix);
  screen.message += QBTUtils::updateString(suffix, std::to_string(errorCode), "<error string>");
  screen.kind = recoverable ? ErrorScreen::kWarning : ErrorScreen::kFatal;
  screen.supportLink = m.supportLink;
  return screen;
}

}  // namespace qbt
