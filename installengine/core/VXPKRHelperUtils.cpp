/*
 * Answers whether a feature is switched on, from the XML reply of the feature service, and turns
 * download error types into engine error numbers. The per-product question builds on the general
 * one: the entry's data text is itself a small XML document, which is parsed a second time to
 * reach its platform list. XML that cannot be parsed counts as "not enabled" at either level.
 */
#include "installengine/core/VXPKRHelperUtils.h"

#include <vector>

#include "installengine/log/EngineLog.h"
#include "utility/LogLevel.h"
#include "utility/StringUtils.h"
#include "utility/XMLParser1.h"

namespace VX {
namespace {

constexpr const char* kComponent = "VXPKRHelperUtils";

#define HELPERLOG(...) installengine::engineLog(kiva::DEBUG, kComponent, "", __VA_ARGS__)

struct ErrorCode {
  int32_t type;
  int code;
  bool staysRecoverable;
};

// The flag marks the types whose recoverable setting is left alone; the others have it cleared. A
// type missing here gets 113, so a new row is needed only for a number of its own.
const ErrorCode kErrorCodes[] = {
    {-230, 114, false}, {-220, 115, false}, {-190, 116, false}, {-60, 117, false},
    {-50, 118, true},   {-45, 119, true},   {-30, 120, false},  {-20, 121, false},
    {-15, 122, false},  {-10, 123, false},  {-8, 124, true},    {-4, 125, false},
    {-3, 126, false},
};

}  // namespace

bool VXUtilGetFeatureDataIfEnabled(const std::string& featureResponse, const std::string& featureId,
                                   std::string& data) {
  KIVAUtils::XMLParser1 doc;
  if (!doc.initWithXMLString(featureResponse)) return false;
  // The query is kept because it is used twice: for the entry itself, and with "/data" appended
  // for the data of that same entry.
  const std::string entryQuery = "/feature-response/feature-entry[@id='" + featureId + "']";
  KIVAUtils::ZDNode entry = doc.getNodeForXQuery(entryQuery);
  if (!entry) return false;
  const std::string state = doc.getAttrsMapOfNode(entry)["state"];
  HELPERLOG("State of feature flag %s is %s", featureId.c_str(), state.c_str());
  // Both spellings are compared exactly, so "enabled" or "TRUE" counts as off.
  if (state != "ENABLED" && state != "true") return false;
  doc.stringValueForXQuery(entryQuery + "/data", data);
  HELPERLOG("Feature flag data for %s is %s", featureId.c_str(), data.c_str());
  return true;
}

bool VXUtilGetIsFeatureFlagEnabledForQrpCode(const std::string& featureResponse,
                                             const std::string& qrpCode,
                                             const std::string& featureId) {
  std::string data;
  if (!VXUtilGetFeatureDataIfEnabled(featureResponse, featureId, data)) {
    HELPERLOG("Feature %s is disabled", featureId.c_str());
    return false;
  }
  KIVAUtils::XMLParser1 settings;
  if (!settings.initWithXMLString(data)) return false;
  std::string list;
  settings.stringValueForXQuery(std::string("//platforms/") + "mac", list);
  // "ALL" must be the entire list. In "ALL,ABC1" it is an ordinary item and matches only a product
  // whose code is "ALL".
  if (list == "ALL") {
    HELPERLOG("Feature %s is enabled for ALL", featureId.c_str());
    return true;
  }
  std::vector<std::string> items;
  KIVAUtils::StringUtils::SplitStrings(items, list, ",");
  for (const std::string& item : items) {
    if (item == qrpCode) {
      HELPERLOG("Feature %s is enabled for QRPCode: %s", featureId.c_str(), qrpCode.c_str());
      return true;
    }
  }
  HELPERLOG("Feature %s is disabled", featureId.c_str());
  return false;
}

int getPDMErrorCode(zarvo::PackageDownloadManager::PDMErrorStruct& error) {
  if (error.errorType == zarvo::PackageDownloadManager::PDM_ERROR_NONE) return 0;
  for (const ErrorCode& e : kErrorCodes) {
    if (e.type != error.errorType) continue;
    // The flag is only ever cleared, never set: type -50 returns 118 and keeps whatever the record
    // held, while -20 returns 121 and makes the record non-recoverable.
    if (!e.staysRecoverable) error.recoverable = false;
    return e.code;
  }
  error.recoverable = false;
  return 113;
}

}  // namespace VX
