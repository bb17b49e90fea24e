/*
 * Fills a product record from one of three sources: command-line arguments, a driver file, or one
 * ProductInfo element of a suite file. The first two, and suite products of type VX, also leave a
 * driver XML text in the property "driverXMLData"; ThirdParty products get install and launch
 * commands instead, read by CommandData. The initialisers write into the fields as they go, so an
 * object whose initialiser returned false may be partly filled. The package record is separate and
 * is read from JSON.
 */
#include "installengine/ui/SingleProductData.h"

#include <json/json.h>

#include <memory>

#include "installengine/core/ConfigXml.h"
#include "installengine/log/EngineLog.h"
#include "installengine/core/JSONUtils.h"
#include "installengine/core/VXBSUtilsMac.h"
#include "installengine/core/VXCommonUtils.h"
#include "installengine/ui/MetadataXml.h"
#include "utility-services/commandline/CommandLineParser.h"
#include "utility/FileUtils.h"
#include "utility/JsonReading.h"
#include "utility/LogLevel.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

using KIVAUtils::FileUtils;
using KIVAUtils::StringUtils;
using KIVAUtils::XMLParser1;
using KIVAUtils::ZDNode;
using namespace installengine::metadata;

// ---- Icons and commands ----

bool IconData::initFromIconXML(XMLParser1& parser, void* const& node) {
  // The suite reader passes its lookup result on without a check, so a product with no Icons
  // element has to be harmless here.
  if (!node) return true;
  for (ZDNode child : elementChildren(parser, node)) {
    std::string size;
    parser.getNodeTag(child, size);
    std::string path;
    const auto children = parser.getMapFromNode(child);
    // An icon element without a path child is still entered under its size name, with a path that
    // starts out empty.
    if (auto it = children.find("path"); it != children.end()) path = it->second;
    FileUtils::ConvertPathToOSPath(path);
    iconPaths[size] = path;
  }
  return true;
}

bool CommandData::initFromCommandItemXML(const std::string& xml) {
  XMLParser1 doc;
  ZDNode root = nullptr;
  if (!doc.initWithXMLString(xml) || !doc.getRootNode(root) || !root) return false;
  // The wildcard root lets InstallCommand and LaunchCommand share this reader.
  path = stringValue(doc, "/*/Path");
  FileUtils::ConvertPathToOSPath(path);
  if (path.empty()) return false;
  int count = 0;
  doc.stringValueListForXQuery("/*/Arguments/Argument", arguments, &count);
  doc.stringValueListForXQuery("/*/SuccessExitCodes/ExitCode", successExitCodes, &count);
  return true;
}

// ---- One product ----

SingleProductData::SingleProductData(ConfigXml* configXml) : configXml(configXml) {
  // The initialisers mix spellings such as "isNonQZProduct" and "DefaultInstallDir"; ignoring case
  // spares readers from having to match them.
  properties.setIgnoreCase(true);
}

SingleProductData::~SingleProductData() = default;

bool SingleProductData::initWithCommandLine(KIVAUtils::CommandLineParser& parser) {
  parser.getValueForArgument("qrpCode", qrpCode);
  parser.getValueForArgument("tabulaVersion", tabulaVersion);
  parser.getValueForArgument("productName", name);
  parser.getValueForArgument("productPlatform", platform);
  parser.getValueForArgument("baseVersion", baseVersion);
  // The code doubles as the display name: qrpCode "ABCD" with no productName gives the name
  // "ABCD". This has to follow the reading of both arguments.
  if (name.empty()) name = qrpCode;
  ESDLOG(kiva::INFO, "QRP Code = %s, TabulaVersion = %s, ProductName = %s, Platform = %s",
      qrpCode.c_str(), tabulaVersion.c_str(), name.c_str(), platform.c_str());
  XMLParser1 doc;
  if (!doc.initWithXMLString("<DriverInfo></DriverInfo>")) {
    ESDLOG(kiva::FATAL, "Failed to initialize xml string");
    return false;
  }
  ZDNode root = nullptr;
  if (!doc.getRootNode(root) || !root) {
    ESDLOG(kiva::FATAL, "Failed to get root not of xml");
    return false;
  }
  // The worker reads `QrpCode` here; the base version stays out of the document.
  ZDNode info = nullptr;
  doc.addChildToNode("ProductInfo", "", root, info);
  doc.addChildToNode("QrpCode", qrpCode, info);
  doc.addChildToNode("Platform", platform, info);
  doc.addChildToNode("TabulaVersion", tabulaVersion, info);
  std::string driver;
  doc.getXMLString(driver);
  properties.setProperty("driverXMLData", driver);
  return true;
}

bool SingleProductData::initWithDriverXML(const std::string& path) {
  XMLParser1 doc;
  if (!doc.initWithXMLPath(path)) return false;
  const std::string info = "/DriverInfo/ProductInfo/";
  qrpCode = innerXml(doc, info + "QRPCode");
  // The test is for the element's existence, not its text, so an EsdDisplayName that is present
  // but empty still wins over Name.
  name = doc.nodeExistsXQuery(info + "EsdDisplayName") ? innerXml(doc, info + "EsdDisplayName")
                                                       : innerXml(doc, info + "Name");
  tabulaVersion = innerXml(doc, info + "TabulaVersion");
  doc.stringValueForXQuery(info + "Platform", platform);
  doc.stringValueForXQuery(info + "EsdDirectory", esdDirectory);
  doc.stringValueForXQuery(info + "BaseVersion", baseVersion);
  // Pairs of element name in the driver file and property key. A further flag needs only a new row
  // here.
  const std::pair<const char*, const char*> flags[] = {
      {"IsNonQZProduct", "isNonQZProduct"},
      {"IsZORRequired", "isZORRequired"},
      {"IsQZDRequired", "isQZDRequired"},
      {"MinimumSupportedRuntimeVersion", "minimumSupportedRuntimeVersion"},
  };
  for (const auto& [element, key] : flags) {
    std::string value;
    // The property is set only when the element was found, so a reader can tell an absent flag
    // from one that was given.
    if (doc.stringValueForXQuery(info + element, value)) properties.setProperty(key, value);
  }
  std::string driver;
  doc.getXMLString(driver);
  // The driver file's own path goes along as the reference point for the relative paths in its
  // text. The text is stored only after this step, so readers of the property get the adjusted
  // paths.
  VXCommonUtils::modifyRelativePathsInDriverXML(path, driver, false);
  properties.setProperty("driverXMLData", driver);
  return true;
}

// Reads the parts common to all products first, then lets InstallerType choose the rest. VX builds
// a driver XML, KORB records only its type, and ThirdParty reads commands and addresses. A missing
// or unknown type returns false, with name, selection and icons already filled in.
bool SingleProductData::initWithSuiteProductXML(const std::string& xml) {
  XMLParser1 doc;
  if (!doc.initWithXMLString(xml)) return false;
  doc.stringValueForXQuery("/ProductInfo/Name", name);
  doc.stringValueForXQuery("/ProductInfo/IsSelected", isSelected);
  doc.stringValueForXQuery("/ProductInfo/HideProductLaunch", hideProductLaunch);
  icons.initFromIconXML(doc, doc.getNodeForXQuery("/ProductInfo/Icons"));
  // The element is kept whole as XML text; nothing in it is interpreted here.
  if (ZDNode node = doc.getNodeForXQuery("/ProductInfo/ConflictingProcesses"))
    doc.getXMLStringOfNode(node, conflictingProcesses);

  std::string type;
  if (!doc.stringValueForXQuery("/ProductInfo/InstallerType", type)) return false;
  if (type == "VX") {
    installerType = InstallerType::VX;
    const std::string data = "/ProductInfo/InstallData/VXData/";
    doc.stringValueForXQuery(data + "QRPCode", qrpCode);
    doc.stringValueForXQuery(data + "TabulaVersion", tabulaVersion);
    doc.stringValueForXQuery(data + "Platform", platform);
    doc.stringValueForXQuery(data + "EsdDirectory", esdDirectory);
    // The total covers the product and its dependencies: 1000 with dependencies of 200 and 300 is
    // stored as "1500". The sum is made in 64 bits and only then turned back into text.
    int64_t size = StringUtils::NativeStringToLong(stringValue(doc, data + "InstallSize"));
    std::vector<std::string> sizes;
    int count = 0;
    doc.stringValueListForXQuery(data + "Dependencies/Dependency/InstallSize", sizes, &count);
    for (const std::string& s : sizes) size += StringUtils::NativeStringToLong(s);
    installSize = StringUtils::LongToUTF8(size);

    // Declared after `doc`, so it goes first: the dependencies move into it.
    XMLParser1 driver;
    ZDNode root = nullptr, info = nullptr;
    if (!driver.initWithXMLString("<DriverInfo></DriverInfo>") || !driver.getRootNode(root) ||
        !driver.addChildToNode("ProductInfo", "", root, info))
      return false;
    driver.addChildToNode("QRPCode", qrpCode, info);
    driver.addChildToNode("TabulaVersion", tabulaVersion, info);
    driver.addChildToNode("Platform", platform, info);
    driver.addChildToNode("EsdDirectory", esdDirectory, info);
    // The dependency sizes had to be read before this point, while the node still belonged to doc.
    // A product without dependencies simply gets a driver XML without that element.
    if (ZDNode dependencies = doc.getNodeForXQuery(data + "Dependencies"))
      driver.addChildToNode(dependencies, info);
    std::string text;
    driver.getXMLString(text);
    // A suite product has no driver file of its own, so a driver.xml path in the application's
    // directory serves as the reference for relative paths. That file is neither read nor created
    // here.
    std::string base;
    getAppSelfDirectory(base);
    base = FileUtils::JoinedPath(base, {"driver.xml"});
    VXCommonUtils::modifyRelativePathsInDriverXML(base, text, false);
    properties.setProperty("driverXMLData", text);
  } else if (type == "KORB") {
    installerType = InstallerType::KORB;
  } else if (type == "ThirdParty") {
    installerType = InstallerType::ThirdParty;
    const std::string data = "/ProductInfo/InstallData/ThirdPartyData/";
    doc.stringValueForXQuery(data + "TabulaVersion", tabulaVersion);
    doc.stringValueForXQuery(data + "Platform", platform);
    doc.stringValueForXQuery(data + "EsdDirectory", esdDirectory);
    doc.stringValueForXQuery(data + "InstallSize", installSize);
    // Without a ConfigXml the environment is empty. As with any name not listed below, no
    // more-info address is then read.
    const std::string environment = configXml ? configXml->getEnvironment() : std::string();
    if (environment == "PROD" || environment == "PRODUCTION")
      doc.stringValueForXQuery(data + "MoreInfoUrl/Prod/Language", moreInfoUrl);
    else if (environment == "STG" || environment == "STAGE")
      doc.stringValueForXQuery(data + "MoreInfoUrl/Stage/Language", moreInfoUrl);
    // ThirdParty data is read without a QRPCode, so the code is derived from the name read above
    // by dropping spaces and hyphens: "Photo-Kit 2" gives "PhotoKit2".
    qrpCode.clear();
    for (char c : name)
      if (c != ' ' && c != '-') qrpCode += c;
    std::string folder;
    if (doc.stringValueForXQuery(data + "DefaultInstallDir", folder))
      properties.setProperty("DefaultInstallDir", folder);
    if (ZDNode node = doc.getNodeForXQuery(data + "InstallCommand")) {
      std::string command;
      doc.getXMLStringOfNode(node, command);
      installCommand.initFromCommandItemXML(command);
      std::string absolute;
      // If no absolute path can be had, the directory stays as the suite file gave it. This comes
      // before the join below, so the command path is built on the absolute form.
      if (FileUtils::getAbsoluteFilePath(esdDirectory, absolute)) esdDirectory = absolute;
      // The join works on a copy, so a failed AppendPath leaves both esdDirectory and the command
      // path unchanged.
      std::string joined = esdDirectory;
      if (FileUtils::AppendPath(joined, installCommand.path)) installCommand.path = joined;
    }
    // Unlike the install command, the launch path is not joined to esdDirectory; it stays as
    // CommandData read it.
    if (ZDNode node = doc.getNodeForXQuery(data + "LaunchCommand")) {
      std::string command;
      doc.getXMLStringOfNode(node, command);
      launchCommand.initFromCommandItemXML(command);
    }
  } else {
    return false;
  }
  return true;
}

// ---- The package record ----

bool SinglePackageData::initWithPackageJSON(const std::string& json) {
  const std::string text = StringUtils::NativeToUTF8(json);
  Json::Value root;
  // Text that does not parse returns before any field is touched, so an earlier record survives.
  if (!KIVAUtils::parseJsonText(text, root)) return false;
  const std::pair<const char*, std::string*> members[] = {
      {"packageName", &packageName},         {"packageId", &packageId},
      {"orgName", &orgName},                 {"orgId", &orgId},
      {"expiryTimestamp", &expiryTimestamp}, {"downloadUrl", &downloadUrl},
      {"headUrl", &headUrl},                 {"downloadFileSize", &downloadFileSize},
      {"downloadFileName", &downloadFileName}, {"adminConsoleUrl", &adminConsoleUrl},
  };
  for (const auto& [member, field] : members) {
    // Cleared first so that a member missing from this JSON cannot keep the value of an earlier
    // package.
    field->clear();
    JSONUtils::jsonGetValue(root, *field, member, false);
  }
  return true;
}
