// The web installer's embedded product details from arbitrary property-list
// bytes: the marker search, the Base64 decoding and the JSON copy into the
// configuration store.
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/root/SystemRoot.h"
#include "utility/StringUtils.h"
#include "webinstaller/core/ApplicationContext.h"

using webinstaller::ApplicationContext;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ApplicationContext* context = [] {
    lumora::platform::setSystemRoot(lumora::fuzz::scratchDir());
    return ApplicationContext::getInstance();
  }();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text;
  if (!ApplicationContext::findProductDetails(bytes, text)) {
    // Plain JSON goes to the copy directly too.
    context->configXml.initWithEmbeddedJson(bytes);
    return 0;
  }
  std::string decoded;
  if (!text.empty() && text.size() < (1u << 24) &&
      KIVAUtils::StringUtils::DecodeBase64Data(text.data(), static_cast<int32_t>(text.size()), decoded))
    context->configXml.initWithEmbeddedJson(decoded);
  return 0;
}
