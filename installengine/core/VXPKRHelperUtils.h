#pragma once
// Readers of the feature service's answer, and the engine's numbered errors
// for the package download manager's error types.

#include <string>

#include "download/packages/PDMTypes.h"

namespace VX {

// When feature `featureId` is "ENABLED" or "true": its data text (left as it
// was when the entry has no data) and true. False otherwise.
bool VXUtilGetFeatureDataIfEnabled(const std::string& featureResponse, const std::string& featureId,
                                   std::string& data);
// Enabled, and the data's "//platforms/mac" list is "ALL" or holds `qrpCode`
// as one of its ","-separated items (exactly: no trimming, case counts).
bool VXUtilGetIsFeatureFlagEnabledForQrpCode(const std::string& featureResponse,
                                             const std::string& qrpCode,
                                             const std::string& featureId);

// 0 for none, 113 to 126 by error type. Clears the record's recoverable flag
// for every error but -50, -45 and -8, the only ones a caller may resume.
int getPDMErrorCode(zarvo::PackageDownloadManager::PDMErrorStruct& error);

}  // namespace VX
