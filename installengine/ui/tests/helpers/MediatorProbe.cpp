// Runs the view mediator's resource preparation as a program of its own, so
// that tests can place it in an installer bundle (Installer.app/Contents/
// MacOS/Probe): the preparation reads the bundle's resources and the
// installer folder beside it.
//   Probe resources <mode> <qrpCode> <tabulaVersion> <baseVersion> <platform> [suite file]
//       extraction and the product resources of the mode; prints the
//       temporary folder, then the resource map's "carouselHtml" (or "-")
//   Probe cleanup <mode> <qrpCode> <tabulaVersion> <baseVersion> <platform>
//       the shared folder's cleanup
// The exit code is 0 unless the arguments are wrong.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "installengine/core/ConfigXml.h"
#include "installengine/ui/ESDMetaData.h"
#include "installengine/ui/SingleProductData.h"
#include "installengine/ui/ViewMediatorBase.h"

namespace {

class Mediator : public ViewMediatorBase {
 public:
  using ViewMediatorBase::ViewMediatorBase;
  void loadUI() override {}
  void handleMessage(const std::string&, const std::string&) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) return 2;
  const std::string verb = argv[1];
  const auto mode = static_cast<ApplicationMode>(std::atoi(argv[2]));
  ConfigXml config;
  ESDMetaData meta(&config);
  if (argc > 7) {
    if (!meta.initWithSuiteInfoXML(argv[7])) return 3;
  } else {
    SingleProductData* product = meta.getNewSingleProductObject();
    product->qrpCode = argv[3];
    product->tabulaVersion = argv[4];
    product->baseVersion = argv[5];
    product->platform = argv[6];
    meta.setCurrentProduct(product);
  }
  Mediator mediator(nullptr, &config, mode, nullptr, &meta);
  try {
    if (verb == "resources") {
      mediator.extractHtmlResources();
      mediator.copyProductSpecificResources();
      const Json::Value& carousel = mediator.getResourceMap()["carouselHtml"];
      std::printf("%s\n%s\n", ViewMediatorBase::getTempLocation().c_str(),
                  carousel.isString() ? carousel.asCString() : "-");
      return 0;
    }
    if (verb == "cleanup") {
      mediator.cleanupResources();
      return 0;
    }
  } catch (const std::exception& e) {
    std::printf("exception: %s\n", e.what());
    return 1;
  }
  return 2;
}
