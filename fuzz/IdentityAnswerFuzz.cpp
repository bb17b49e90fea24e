// The identity service's profile answer and the permission service's
// tracking-flag answer, parsed from arbitrary bytes as the SDK receives them.
#include <cstdint>
#include <memory>
#include <string>

#include "analytics/meridot-internal/meridot-core/json/JsonParser.h"
#include "analytics/meridot-service/orn/OrnAPI.h"
#include "analytics/meridot-service/pqip/PqipAPI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  meridot::service::orn::Profile profile;
  meridot::JsonStreamParser::parse(text,
                                   std::make_shared<meridot::service::orn::ProfileParser>(profile));
  (void)meridot::service::orn::Profile::accountTypeToString(profile.accountType);
  meridot::service::pqip::TrackingFlag flag;
  meridot::JsonStreamParser::parse(text,
                                   std::make_shared<meridot::service::pqip::TrackingFlagParser>(flag));
  return 0;
}
