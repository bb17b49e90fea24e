// The video description the player page receives: arbitrary text through
// xml2json, which must answer with JSON (or "{}") and never throw.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <rapidjson/document.h>

#include "videoplayer/Xml2Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string json = xml2json(std::string(reinterpret_cast<const char*>(data), size));
  rapidjson::Document parsed;
  parsed.Parse(json.c_str(), json.size());
  // Text with a zero byte ends there for the parser; the JSON stays valid.
  if (parsed.HasParseError() || !parsed.IsObject()) std::abort();
  return 0;
}
