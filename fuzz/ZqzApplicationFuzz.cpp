// An applications list through the web installer's parser: the result is one
// of its three codes; an accepted list yields the package library's package,
// the requested platform and a desktop-app document that is itself one
// application document.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "utility-services/installshared/VXSharedUtils.h"
#include "platform/root/SystemRoot.h"
#include "utility/XMLParser1.h"
#include "webinstaller/core/ApplicationContext.h"
#include "webinstaller/core/ZqzApplication.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    lumora::platform::setSystemRoot(lumora::fuzz::scratchDir());
    lumora::fuzz::silenceXmlErrors();
    webinstaller::ApplicationContext::getInstance();
    return lumora::fuzz::scratchDir() + "/applications.xml";
  }();
  if (!lumora::fuzz::writeFile(path, data, size)) return 0;
  webinstaller::ZqzApplication application;
  const int result = application.parseApplicationInfoXML(path);
  if (result < 0 || result > 2) std::abort();
  if (result != 0) return 0;
  std::string requested;
  getPlatformString(requested);
  if (application.qbtVersion.empty() || application.qbtManifestUrl.empty() ||
      application.zqzPlatform != requested)
    std::abort();
  KIVAUtils::XMLParser1 document;
  std::string name;
  if (!document.initWithXMLString(application.zqzApplicationXml) ||
      !document.stringValueForXQuery("/application/name", name) || name != "Lumora")
    std::abort();
  return 0;
}
