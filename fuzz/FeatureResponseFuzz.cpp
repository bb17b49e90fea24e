// Feature service answers of any content through the web installer's
// feature flags. The first byte picks the input: even, the rest is a whole
// answer; odd, the second byte picks a feature value reader (self-update
// JSON, reference products XML, error codes JSON, apps actions XML) and the
// rest is its value. A self-update version is only ever kept with the id
// that gave it, and reference products only grow.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/root/SystemRoot.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/ui/FeaturesData.h"
#include "webinstaller/ui/InterfaceParts.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    lumora::platform::setSystemRoot(lumora::fuzz::scratchDir());
    lumora::fuzz::silenceXmlErrors();
    webinstaller::installInterfaceLayer();
    webinstaller::ApplicationContext::getInstance()->configXml.setValueForKey("qrpCode", "MAIN");
    return true;
  }();
  (void)ready;
  if (size < 2) return 0;
  webinstaller::FeaturesData features;
  if (data[0] % 2 == 0) {
    features.featureResponse.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    features.checkFeatureList();
  } else {
    const std::string value(reinterpret_cast<const char*>(data) + 2, size - 2);
    switch (data[1] % 4) {
      case 0:
        features.checkSelfUpdateFeature("com.zarvo.qzd.update", value);
        break;
      case 1:
        features.parseReferenceProductList(value);
        break;
      case 2:
        features.parseLwtErrorCodeList(value);
        break;
      default:
        features.parseAppsActions(value);
    }
  }
  check(features.highestCompatibleSelfUpdateVersion.empty() == features.selfUpdateFeatureId.empty());
  for (const std::string& name : features.refProductList) check(!name.empty());
  features.isLwtOfferedForError("A");
  return 0;
}
