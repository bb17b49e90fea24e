// An event as a host submits it, turned into an ingest payload: the first
// byte picks the validation mode, the rest up to the first line feed is the
// configuration override, the remainder the event text. Refusals are
// std::system_error of the SDK's category; anything else escaping, or a
// payload that is no JSON object with a "data" object, is a fault.
#include <rapidjson/document.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <system_error>

#include "analytics/meridot-ingest/config/IngestConfigProvider.h"
#include "analytics/meridot-ingest/event/EventPreset.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"
#include "platform/runloop/RunLoop.h"

namespace {

meridot::EventPreset& preset() {
  static meridot::IngestConfigProvider* provider = new meridot::IngestConfigProvider(
      "fuzz", [](const std::string&) {
        return meridot::service::config::ingest::Config::getDefaultConfig();
      });
  static meridot::EventPreset* preset = [] {
    // This thread serves the main run loop, so the user agent needs no wait.
    lumora::platform::RunLoop::main().runOnce(std::chrono::milliseconds(0));
    return new meridot::EventPreset(*provider);
  }();
  return *preset;
}

bool payloadIsSound(const std::string& payload) {
  rapidjson::Document document;
  document.Parse(payload.c_str(), payload.size());
  return !document.HasParseError() && document.IsObject() && document.HasMember("data") &&
         document["data"].IsObject();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int modes[] = {0, -1, 1};
  const int mode = modes[data[0] % 3];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t newline = rest.find('\n');
  const std::string override = newline == std::string::npos ? "" : rest.substr(0, newline);
  const std::string event = newline == std::string::npos ? rest : rest.substr(newline + 1);
  try {
    std::string payload = preset().getEventPayload(event, mode, override);
    if (!payloadIsSound(payload)) abort();
    if (!payloadIsSound(preset().mergeDeferredData(payload, true))) abort();
  } catch (const std::system_error& e) {
    if (e.code().category() != meridot::MeridotErrorCategory()) abort();
  }
  return 0;
}
