// Products service answers of any content through the web installer's
// product data: every query over every listed version. The versions come
// out newest first and never empty, and the latest version is "0.0" or one
// of them that applies.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/root/SystemRoot.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/ui/InterfaceParts.h"
#include "webinstaller/ui/ProductsData.h"

namespace {

// A broken rule ends in an abort, which the fuzzer records as a crash for that input and which,
// unlike assert, stays active in release builds.
void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static's initialiser runs this setup once per process; the root moves to the scratch
  // folder before the interface layer goes in.
  static bool ready = [] {
    lumora::platform::setSystemRoot(lumora::fuzz::scratchDir());
    lumora::fuzz::silenceXmlErrors();
    webinstaller::installInterfaceLayer();
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  webinstaller::ApplicationContext* context = webinstaller::ApplicationContext::getInstance();
  // The context outlives the call, so the locale is set for each input and the result depends on
  // that input alone: a first byte of 3 gives fr_FR, 4 gives en_US.
  context->locale = data[0] % 2 ? "fr_FR" : "en_US";
  webinstaller::ProductsData products;
  products.productDataXMLParser = std::make_unique<KIVAUtils::XMLParser1>();
  if (!products.productDataXMLParser->initWithXMLString(
          std::string(reinterpret_cast<const char*>(data) + 1, size - 1)))
    return 0;
  products.fetchStatus = 0;
  const std::vector<std::string> versions = products.getProductVersions();
  for (size_t i = 0; i < versions.size(); ++i) {
    check(!versions[i].empty());
    // Comparing neighbours is enough to prove the whole order; equal versions may stand side by
    // side.
    if (i) check(KIVAUtils::StringUtils::CompareNumericalVersionStrings(versions[i - 1], versions[i]) >= 0);
    products.isVersionApplicable(versions[i]);
    products.getCompatibilityCheckScript(versions[i]);
    std::vector<std::string> ranges;
    products.getOSRangeList(versions[i], ranges);
  }
  const std::string latest = products.getLatestVersion();
  // Any answer other than "0.0" must be both in the list and applicable.
  if (latest != "0.0") {
    bool listed = false;
    for (const std::string& v : versions) listed |= v == latest;
    check(listed && products.isVersionApplicable(latest));
  }
  std::string bundle;
  products.getBundleIdOfLatestVersion(bundle);
  products.getSystemRequirementURL();
  products.isTranslationModeEnabled();
  products.hasProductVersions();
  return 0;
}
