/*
 * Builds and converts the XML records the engine passes around, and holds helpers for signatures,
 * the network probe and paths. The builders share one path: clear the output, parse a skeleton,
 * add children to one of its nodes, serialise; a skeleton that fails to parse therefore leaves the
 * output empty. The JSON converter flattens its input to a map and hands that to the map builder.
 * The list of files to verify begins at the application folder, reads the description file there
 * and follows its queries to the payloads. SecureHashUtils keeps one decoded key from construction
 * to destruction and uses it for each check.
 */
#include "installengine/core/VXBSUtils.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <json/json.h>
#include <libxml/tree.h>

#include <cstdio>
#include <memory>
#include <sstream>

#include "installengine/log/EngineLog.h"
#include "installengine/core/EngineSettings.h"
#include "installengine/core/JSONUtils.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "utility-services/http/HTTPConnector.h"
#include "utility/FileUtils.h"
#include "utility/JsonReading.h"
#include "utility/LogLevel.h"
#include "utility/OSUtils.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

namespace {

using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;
using KIVAUtils::XMLParser1;
using KIVAUtils::ZDNode;

constexpr const char* kComponent = "VXBSUtils";

#define VXBSLOG(level, ...) installengine::engineLog(level, kComponent, "", __VA_ARGS__)

// The search for a zero byte is needed because xmlValidateNameValue reads a C string: a key of
// "a", a zero byte and "<b" would otherwise be judged by its first letter and pass.
bool isElementName(const std::string& name) {
  return !name.empty() && name.find('\0') == std::string::npos &&
         xmlValidateNameValue(reinterpret_cast<const xmlChar*>(name.c_str())) != 0;
}

// An empty <messageData> record, its root in `root`.
bool newRecord(XMLParser1& doc, ZDNode& root) {
  return doc.initWithXMLString("<messageData/>") && doc.getRootNode(root) && root;
}

// A name that fails the check costs only its own entry; the rest of the record is still built and
// the caller is not told.
void addChild(XMLParser1& doc, const std::string& name, const std::string& value, ZDNode parent) {
  if (isElementName(name)) doc.addChildToNode(name, value, parent);
}

}  // namespace

// The temporary map copies both texts before `out` is cleared, and it sends the name through the
// same check as the map form. A bad name gives a record without children.
void getMessageXMLForData(std::string& out, const std::string& name, const std::string& value) {
  getMessageXMLForData(out, std::map<std::string, std::string>{{name, value}});
}

void getMessageXMLForData(std::string& out, const std::map<std::string, std::string>& values) {
  out.clear();
  XMLParser1 doc;
  ZDNode root = nullptr;
  if (!newRecord(doc, root)) return;
  // The map hands out its keys sorted, so entries inserted as "b" then "a" are written with <a>
  // first.
  for (const auto& [name, value] : values) addChild(doc, name, value, root);
  doc.getXMLString(out);
}

void getMessageXMLForError(std::string& out, int errorCode, bool isResumable,
                           const std::string& moreInfoLink, const std::string& errorDetail) {
  out.clear();
  XMLParser1 doc;
  // Parsed rather than added, so that errorData holds no text and is indented.
  ZDNode error = nullptr;
  // The order of the two tests matters: the query may run only on a parsed document, and it also
  // sets `error`, which every addition below needs.
  if (!doc.initWithXMLString("<messageData><errorData/></messageData>") ||
      !(error = doc.getNodeForXQuery("/messageData/errorData")))
    return;
  // These names are fixed and valid, so they need no check by addChild. Code 7, not resumable,
  // with no link or detail gives an errorData with just errorCode 7 and isResumable false.
  doc.addChildToNode("errorCode", StringUtils::IntToNativeString(errorCode), error);
  doc.addChildToNode("isResumable", isResumable ? "true" : "false", error);
  if (!moreInfoLink.empty()) doc.addChildToNode("moreInfoLink", moreInfoLink, error);
  if (!errorDetail.empty()) doc.addChildToNode("errorDetail", errorDetail, error);
  doc.getXMLString(out);
}

void getMessageXMLForProgress(std::string& out, float percentage, const std::string& extraXml) {
  out.clear();
  XMLParser1 doc;
  ZDNode root = nullptr;
  if (!newRecord(doc, root)) return;
  std::string text;
  StringUtils::DoubleToNativeString(percentage, text);
  doc.addChildToNode("progressPercentage", text, root);
  // The extra document's root moves into the record, which then owns it.
  XMLParser1 extra;
  ZDNode extraRoot = nullptr;
  // An empty or unparsable extra document is not an error: each test guards the next, and the
  // record then carries the percentage alone.
  if (!extraXml.empty() && extra.initWithXMLString(extraXml) && extra.getRootNode(extraRoot) &&
      extraRoot)
    doc.addChildToNode(extraRoot, root);
  doc.getXMLString(out);
}

void getMessageXMLForJson(std::string& text) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  Json::Value root;
  if (!KIVAUtils::parseJsonText(builder, text, root)) return;
  std::map<std::string, std::string> values;
  // The values must be in the map before the next call, because `text` is both the source and the
  // output, and the builder clears it first.
  JSONUtils::jsonGetMap(root, values, "", 0);
  getMessageXMLForData(text, values);
}

void getMessageJsonForXml(std::string& text) {
  XMLParser1 doc;
  if (!doc.initWithXMLString(text)) return;
  Json::Value object(Json::objectValue);
  int count = 0;
  // The query takes the element children of the root whatever the root is called; text and
  // comments between them do not match.
  KIVAUtils::ZDNodeList children = doc.getNodeListForXQuery("/*/*", &count);
  for (int i = 0; i < count; ++i) {
    ZDNode child = doc.getNodeAtIndexFromNodeList(children, i);
    std::string name;
    std::string value;
    if (!doc.getNodeTag(child, name)) continue;
    doc.getNodeXMLString(child, value);
    // Members are keyed by tag, so a repeated tag overwrites: <r><a>1</a><a>2</a></r> keeps only
    // "2" for "a".
    object[name] = value;
  }
  text = KIVAUtils::compactJson(object) + "\n";
}

bool checkBinaryCodeSign(const std::string& path) {
  if (!FileUtils::PathExists(path)) return false;
  std::string chain;
  // This call reports success as 0, while the next one answers with a bool. A missing file, an
  // unreadable chain and a chain that does not match all come out as the same false.
  if (KIVAUtils::CryptUtils::GetFileDSCANameChain(path, chain) != 0) return false;
  return KIVAUtils::CryptUtils::VerifyZarvoChainCertificate(chain);
}

int checkNetworkStatus(const std::string& proxyUser, const std::string& proxyPassword) {
  KIVAUtils::HTTPRequest request;
  request.url = "https://" + installengine::engineHost(installengine::kHostConnectivityProbe);
  request.path = "/";
  request.method = "GET";
  request.timeout = 60;
  KIVAUtils::HTTPConnector connector;
  // The connector carries the credentials, so they are set before the request is sent. Empty ones
  // are passed on too.
  connector.setProxyCredentials(StringUtils::NativeToUTF8(proxyUser),
                                StringUtils::NativeToUTF8(proxyPassword));
  std::map<std::string, std::string> headers;
  std::string body;
  return connector.sendHTTPRequest(request, headers, body);
}

bool getBrakkPreferencesFilePath(std::string& out) {
  std::string appSupport;
  // This lookup serves only as a condition: its text is not used below, but when it fails the
  // function answers false. `out` keeps its old value on both failures.
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_SUPPORT, appSupport)) return false;
  std::string home;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_HOME, home)) {
    VXBSLOG(kiva::TRACE, "Failed in getting path for user home");
    return false;
  }
  // The macOS text of the folder, not its path under the system root: the
  // preferences live in the user's own home.
  out = home + "/Library/Application Support" + "/Zarvo/KIVA/";
  return true;
}

bool getPKRLibraryPath(std::string& out) {
  std::string folder;
  if (!getAppSelfDirectory(folder) || folder.empty()) {
    VXBSLOG(kiva::INFO, "ZarvoPKR Library path could not be located");
    return false;
  }
  std::string platform;
  getPlatformString(platform);
  const std::string library = FileUtils::JoinedPath(folder, {"resources", platform, "ZarvoPKR.dylib"});
  // The folder was found to be non-empty above, so an empty join is put down to the platform name
  // in the log.
  if (library.empty()) {
    VXBSLOG(kiva::INFO, "ZarvoPKR Library path could not be built: no platform name");
    return false;
  }
  out = library;
  return true;
}

bool findFileIgnoringCase(const std::string& folder, const std::string& name, std::string& path) {
  std::string exact = folder;
  if (!FileUtils::AppendPath(exact, name)) return false;
  // The exact spelling wins even when the folder also holds other spellings.
  if (FileUtils::PathExists(exact)) {
    path = exact;
    return true;
  }
  const std::string wanted = StringUtils::ToLower(name);
  std::error_code ec;
  std::vector<std::string> matches;
  // With the error code, opening a missing or unreadable folder does not throw; it gives an empty
  // range, and the function answers false.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (StringUtils::ToLower(entry.path().filename().string()) == wanted)
      matches.push_back(entry.path().string());
  if (matches.empty()) return false;
  // Directory order is arbitrary: take the same one every time.
  std::sort(matches.begin(), matches.end());
  // Capitals sort before small letters, so of "DRIVER.XML" and "driver.xml" the first is taken.
  path = matches.front();
  return true;
}

void getFilePathsToBeVerified(const ApplicationMode mode, std::vector<std::string>& paths) {
  const bool suite = mode == ApplicationMode::EsdSuite;
  std::string self;
  if (getAppSelfPath(self)) {
    const std::string program = FileUtils::JoinedPath(self, {"Contents/MacOS/installengine"});
    // Listed without a test that it exists, like the description file, the ThirdParty installers
    // and Config.xml. A missing one thus still reaches the caller, and verifyEncryptedHash answers
    // false for it; only Application.json files are tested here.
    if (!program.empty()) paths.push_back(program);
  }
  std::string appFolder;
  if (!getAppSelfDirectory(appFolder)) appFolder.clear();
  const std::string products = FileUtils::JoinedPath(appFolder, {"products"});
  std::string description = FileUtils::JoinedPath(products, {suite ? "SuiteInfo.xml" : "Driver.xml"});
  // When no spelling matches, `description` keeps the joined default name, which is then listed
  // all the same.
  if (!description.empty()) findFileIgnoringCase(products, suite ? "SuiteInfo.xml" : "Driver.xml", description);
  if (!description.empty()) paths.push_back(description);

  // The queries are absolute: the parser has no context node for relative ones.
  XMLParser1 doc;
  if (!description.empty() && doc.initWithXMLPath(description)) {
    const char* prefix = suite ? "./products/" : "./";
    const char* queries[2] = {
        suite ? "/SuiteInfo/ProductInfos/ProductInfo/InstallData/VXData/EsdDirectory"
              : "/DriverInfo/ProductInfo/EsdDirectory",
        suite ? "/SuiteInfo/ProductInfos/ProductInfo/InstallData/VXData/Dependencies/Dependency/"
                "EsdDirectory"
              : "/DriverInfo/ProductInfo/Dependencies/Dependency/EsdDirectory"};
    for (const char* query : queries) {
      std::vector<std::string> folders;
      int count = 0;
      doc.stringValueListForXQuery(query, folders, &count);
      for (std::string folder : folders) {
        // Cuts the entry down to a bare folder name: in suite mode "./products/KV/" loses the
        // prefix, then the last slash, and becomes "KV". The loop variable is a copy, so it can be
        // edited in place.
        StringUtils::Replace(folder, prefix, "");
        StringUtils::Replace(folder, "/", "");
        std::string json = products;
        if (!FileUtils::AppendPath(json, folder) || !FileUtils::AppendPath(json, "Application.json"))
          continue;
        if (FileUtils::PathExists(json)) paths.push_back(json);
      }
    }
    if (suite) {
      int count = 0;
      KIVAUtils::ZDNodeList list =
          doc.getNodeListForXQuery("/SuiteInfo/ProductInfos/ProductInfo/InstallData/ThirdPartyData",
                                   &count);
      for (int i = 0; i < count; ++i) {
        // Each ThirdPartyData element is serialised and parsed as a document of its own, so that
        // the absolute queries below see the values of this product only.
        std::string xml;
        XMLParser1 thirdParty;
        if (!doc.getXMLStringOfNode(doc.getNodeAtIndexFromNodeList(list, i), xml) ||
            !thirdParty.initWithXMLString(xml))
          continue;
        std::string folder;
        std::string command;
        thirdParty.stringValueForXQuery("/ThirdPartyData/EsdDirectory", folder);
        thirdParty.stringValueForXQuery("/ThirdPartyData/InstallCommand/Path", command);
        StringUtils::Replace(folder, "./products/", "");
        StringUtils::Replace(folder, "/", "");
        const std::string installer = FileUtils::JoinedPath(products, {folder, command});
        if (!installer.empty()) paths.push_back(installer);
      }
    }
  }
  // Stands outside the parse block, so Config.xml is listed also when the description file is
  // missing or does not parse.
  const std::string config = FileUtils::JoinedPath(appFolder, {"resources", "Config.xml"});
  if (!config.empty()) paths.push_back(config);
}

SecureHashUtils::SecureHashUtils(const std::string& keyText, bool isPrivate) {
  // A failed decoding replaces the key with a fresh VCEKey, the same state the destructor leaves
  // behind.
  if (KIVAUtils::CryptUtils::GetRSAKeyFromString(key_, keyText, isPrivate) != 0)
    key_ = KIVAUtils::CryptUtils::VCEKey();
}

// The object owns the three arrays. This is why the class cannot be copied: two copies would free
// the same memory.
SecureHashUtils::~SecureHashUtils() {
  delete[] key_.modulus;
  delete[] key_.exponent;
  delete[] key_.privateExponent;
  key_ = KIVAUtils::CryptUtils::VCEKey();
}

bool SecureHashUtils::verifyEncryptedHash(const std::string& filePath,
                                          const std::string& signature) {
  if (!FileUtils::PathExists(filePath)) return false;
  KIVAUtils::CryptUtils::CryptData data;
  data.hashMode = 4;
  data.filePath = filePath;
  uint64_t size = 0;
  if (!FileUtils::GetFileSize(filePath, size)) return false;
  data.length = size;
  data.key = key_;  // borrowed for the check
  data.signature = StringUtils::NativeToUTF8(signature);
  // Zero means the signature matches; every other code becomes false, so callers cannot tell a bad
  // signature from a check that could not run.
  return KIVAUtils::CryptUtils::CheckSignature(data) == 0;
}
