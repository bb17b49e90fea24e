// Runs the product metadata's readers as a program of its own, so that tests
// can place it in an installer folder (Installer.app/Contents/MacOS/Probe):
// the readers find the application files, configuration and driver folder
// beside the running application.
//   Probe driver <path>   the reader's result, then the supported locales
//   Probe suite <path>    the reader's result, then each product's driver XML
//   Probe uiconfig <mode> the configuration path of the mode
// Each value is one line; the exit code is 0 unless the arguments are wrong.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "installengine/core/ConfigXml.h"
#include "installengine/ui/ESDMetaData.h"

int main(int argc, char** argv) {
  const std::string verb = argc > 2 ? argv[1] : "";
  ConfigXml config;
  ESDMetaData meta(&config);
  try {
    if (verb == "driver") {
      std::printf("%s\n", meta.initWithDriverXML(argv[2]) ? "true" : "false");
      for (const std::string& locale : meta.supportedLocales) std::printf("%s\n", locale.c_str());
      return 0;
    }
    if (verb == "suite") {
      std::printf("%s\n", meta.initWithSuiteInfoXML(argv[2]) ? "true" : "false");
      for (SingleProductData* product : meta)
        std::printf("%s\n", product->properties.getProperty("driverXMLData").c_str());
      return 0;
    }
    if (verb == "uiconfig") {
      std::printf("%s\n",
                  meta.getUIConfigPathForMode(static_cast<ApplicationMode>(std::atoi(argv[2]))).c_str());
      return 0;
    }
  } catch (const std::exception& e) {
    std::printf("exception: %s\n", e.what());
    return 0;
  }
  std::fprintf(stderr, "usage: %s driver|suite <path> | uiconfig <mode>\n", argv[0]);
  return 2;
}
