/*
 * Turns manifest XML into asset objects and runs their actions. readManifestText passes each asset
 * element to AssetFactory::create, which picks the class by type, sets the CDN path and calls
 * initialize; that reads the addresses, numbers and actions or refuses the asset. executeActions
 * later runs the actions, and an extract action comes back into the asset's own extract method.
 * The local path and extraction folder must be set before that, since extract reads them. Progress
 * through the actions is kept in the asset between calls.
 */
#include "download/packages/PackageAsset.h"

#include <cctype>
#include <cstdlib>
#include <vector>

#include "download/packages/LoggerBridge.h"
#include "download/packages/PackageURL.h"
#include "utility-services/archives/UnzipHandler.h"
#include "utility/XMLParser1.h"

namespace zarvo::PackageDownloadManager {
namespace {

const char kAsset[] = "Asset";

// Every element of a node list as XML text, in document order.
std::vector<std::string> elementTexts(KIVAUtils::XMLParser1& xml, const std::string& query) {
  std::vector<std::string> texts;
  int count = 0;
  KIVAUtils::ZDNodeList list = xml.getNodeListForXQuery(query, &count);
  for (int i = 0; list && i < count; ++i) {
    std::string text;
    if (xml.getXMLStringOfNode(xml.getNodeAtIndexFromNodeList(list, i), text))
      texts.push_back(text);
  }
  return texts;
}

}  // namespace

std::unique_ptr<AssetBase> readManifestText(const std::string& text, const std::string& cdnPath,
                                            AssetFactory& factory, std::string& version,
                                            std::string& problem) {
  problem.clear();
  KIVAUtils::XMLParser1 xml;
  if (!xml.initWithXMLString(text)) {
    problem = "Could not parse the manifest";
    return nullptr;
  }
  // The caller's version is filled before the asset list is checked, so it can hold a value even
  // when the result is null.
  if (!xml.stringValueForXQuery("//manifest/version", version)) {
    problem = "Manifest version is not specified";
    return nullptr;
  }
  int count = 0;
  KIVAUtils::ZDNodeList list = xml.getNodeListForXQuery("//manifest/asset_list/asset", &count);
  if (!list || count <= 0) {
    problem = "No asset is specified in the manifest";
    return nullptr;
  }
  std::unique_ptr<AssetBase> asset;
  for (int i = 0; i < count; ++i) {
    std::string assetXML;
    if (!xml.getXMLStringOfNode(xml.getNodeAtIndexFromNodeList(list, i), assetXML)) return nullptr;
    // Each new asset replaces and destroys the one before. With three elements only the third
    // survives, yet a refusal of the first or second still fails the whole manifest.
    asset = factory.create(assetXML, cdnPath);
    if (!asset) return nullptr;
  }
  return asset;
}

// For example " -12x" gives -12, while "abc" and the empty string give 0, which the callers here
// refuse as a sequence number or size.
int64_t leadingNumber(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    // The limit works out as 922337203685477579: times ten plus 9 is 9223372036854775799, which
    // still fits. When a larger value has another digit to come, the result is pinned to the end
    // of the range instead of overflowing.
    if (value > (INT64_MAX - 9) / 10) return negative ? INT64_MIN : INT64_MAX;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// Members are initialised in the order of their declaration, so actions_ must stay declared before
// nextAction_ for end() to be taken from a finished map.
AssetBase::AssetBase(AssetType type) : nextAction_(actions_.end()), assetType_(type) {}
AssetBase::~AssetBase() = default;

uint32_t AssetBase::getSequenceNumber() { return sequenceNumber_; }
std::string AssetBase::getAssetPath() { return assetPath_; }
std::string AssetBase::getValidationDataPath() { return validationDataPath_; }
std::string AssetBase::getAssetLocalPath() { return localPath_; }

void AssetBase::setAssetRequiredPaths(const std::string& localPath,
                                      const std::string& extractionFolder) {
  localPath_ = localPath;
  extractionFolder_ = extractionFolder;
}

// Members are filled as each check passes, so a false result can leave the asset partly set;
// AssetFactory::create then discards it.
bool AssetBase::initialize(const std::string& assetXML) {
  KIVAUtils::XMLParser1 xml;
  if (!xml.initWithXMLString(assetXML)) {
    pdmWarn(kAsset, "Could not initialize the asset xml.");
    return false;
  }

  std::string text;
  std::string validation;
  // The first element found decides. If its address then fails the https check, the asset is
  // refused without trying the others. The relative form is plainly joined to cdnPath_, so any
  // slash between them must come from one of the two.
  if (xml.stringValueForXQuery("//asset/validation_data_rel_url", text)) {
    validation = cdnPath_ + text;
  } else if (xml.stringValueForXQuery("/asset/validation_urls/type2", text)) {
    pdmInfo("Using Type2 validation URL");
    validation = text;
  } else if (xml.stringValueForXQuery("/asset/validation_urls/type1", text)) {
    pdmInfo("Using Type1 validation URL");
    validation = text;
  } else if (xml.stringValueForXQuery("//asset/validation_data", text)) {
    validation = text;
  } else {
    pdmWarn(kAsset, "Neither relative nor absolute Validation data not found for asset.");
    return false;
  }
  // The validation file decides which bytes count as the package: it must
  // come from an authenticated server.
  if (!secureURL(validation, validationDataPath_)) {
    pdmWarn(kAsset, "Validation data URL of the asset is not an https URL: %s", validation.c_str());
    return false;
  }

  std::string asset;
  if (xml.stringValueForXQuery("//asset/asset_rel_path", text)) {
    asset = cdnPath_ + text;
  } else if (xml.stringValueForXQuery("//asset/asset_path", text)) {
    // The upgrade has to come before the https check below, which would otherwise refuse an http
    // address on one of the hosts that upgradeAssetURL knows.
    asset = upgradeAssetURL(text);
  } else {
    pdmWarn(kAsset, "Neither relative nor absolute Asset path not found for asset.");
    return false;
  }
  // A path without a scheme is put behind the request's base URL later (and
  // checked then); an absolute address must be https already.
  if (looksAbsolute(asset)) {
    if (!secureURL(asset, assetPath_)) {
      pdmWarn(kAsset, "Asset URL is not an https URL: %s", asset.c_str());
      return false;
    }
  } else {
    assetPath_ = asset;
  }

  if (!xml.stringValueForXQuery("//asset/sequence_no", text)) {
    pdmWarn(kAsset, "Sequence number is not found or is invalid");
    return false;
  }
  sequenceNumber_ = static_cast<uint32_t>(leadingNumber(text));
  if (sequenceNumber_ == 0) {
    pdmWarn(kAsset, "Sequence number (%s) is invalid", text.c_str());
    return false;
  }

  if (!xml.stringValueForXQuery("//asset/asset_size", text)) {
    pdmWarn(kAsset, "Asset size not specified for asset");
    return false;
  }
  const int64_t size = leadingNumber(text);
  // Negative sizes become 0 before the unsigned cast, so they are refused together with zero and
  // text that is no number.
  assetSize_ = size > 0 ? static_cast<uint64_t>(size) : 0;
  if (assetSize_ == 0) {
    pdmWarn(kAsset, "Specified asset size (%s) is invalid", text.c_str());
    return false;
  }

  for (const std::string& actionXML : elementTexts(xml, "//asset/actions/action")) {
    std::unique_ptr<ActionBase> action = actionFactory_.create(actionXML);
    if (!action) {
      pdmWarn(kAsset, "Actions specified for asset are invalid");
      actions_.clear();
      // clear() invalidates iterators to the erased actions, so nextAction_ is put back to the
      // end.
      nextAction_ = actions_.end();
      return false;
    }
    const uint32_t number = action->getSequenceNumber();
    // The map sorts by sequence number, so the order in the document does not matter. Of two
    // actions with the same number, the later one replaces the earlier.
    actions_[number] = std::move(action);
  }
  // With actionsRunning_ false, the next executeActions call begins at the first action whatever
  // nextAction_ holds.
  nextAction_ = actions_.end();
  actionsRunning_ = false;
  return true;
}

int32_t AssetBase::executeActions(int32_t& actionType, int64_t& exitCode) {
  if (!actionsRunning_) {
    nextAction_ = actions_.begin();
    actionsRunning_ = true;
  }
  for (; nextAction_ != actions_.end(); ++nextAction_) {
    ActionBase& action = *nextAction_->second;
    const int32_t result = action.execute(this);
    actionType = action.getActionType();
    // Returns without moving nextAction_ or clearing actionsRunning_, so the next call runs this
    // same action again. exitCode is left as the caller passed it or as an earlier action set it.
    if (result == 1) return 1;
    exitCode = action.getExitCode();
    if (result == 2) {
      actionsRunning_ = false;
      return 2;
    }
  }
  // nextAction_ now stands at the end and actionsRunning_ stays true, so a further call returns 0
  // again without running anything or touching the two outputs. An asset without actions gets here
  // at once.
  return 0;
}

BinaryAsset::BinaryAsset() : AssetBase(ASSET_TYPE_BINARY) {}
BinaryAsset::~BinaryAsset() = default;

ZIPAsset::ZIPAsset() : CompressedAssetBase(ASSET_TYPE_ZIP) {}

int32_t ZIPAsset::extract() {
  constexpr int kAttempts = 3;
  // Cleared first, so that outOfSpace() speaks of this extraction and not of an earlier one.
  outOfSpace_ = false;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Each attempt has its own handler, so the error asked for below belongs to this attempt.
    UnzipHandler handler;
    if (handler.unzip(localPath_.c_str(), extractionFolder_.c_str(), false,
                      UnzipHandler::kEntryMode))
      return 0;
    // Another attempt finds no more room than this one did.
    if ((outOfSpace_ = UnzipHandler::isDiskFull(handler.fileSystemError()))) {
      pdmWarn("ZIPAsset", "No space left on the disk to extract %s into %s", localPath_.c_str(),
              extractionFolder_.c_str());
      return 2;
    }
  }
  pdmWarn("ZIPAsset", "Error in unZip even after %d attempts. Source Package to unzip was: %s",
          kAttempts, localPath_.c_str());
  pdmWarn("ZIPAsset", "Error in creating the process for extraction.");
  return 2;
}

int32_t ZIPAsset::getNextAvailableFolderName(std::string& /*name*/) { return 0; }

std::unique_ptr<AssetBase> AssetFactory::create(const std::string& assetXML,
                                                const std::string& cdnPath) {
  try {
    KIVAUtils::XMLParser1 xml;
    std::string type;
    if (!xml.initWithXMLString(assetXML) || !xml.stringValueForXQuery("//asset/asset_type", type))
      return nullptr;
    std::unique_ptr<AssetBase> asset;
    // The comparison is exact, so "zip" in small letters is refused as an unknown type.
    if (type == "BINARY") {
      asset = std::make_unique<BinaryAsset>();
    } else if (type == "ZIP") {
      asset = std::make_unique<ZIPAsset>();
    } else if (type == "DMG") {
      asset = std::make_unique<DMGAsset>();
    } else {
      pdmWarn("AssetFactory", "The type %s does not correspond to any asset type", type.c_str());
      return nullptr;
    }
    // Must come before initialize, which builds the relative addresses from this path.
    asset->setCdnPath(cdnPath);
    if (!asset->initialize(assetXML)) {
      pdmWarn("AssetFactory", "The asset initialization failed");
      return nullptr;
    }
    return asset;
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace zarvo::PackageDownloadManager
