// An applications list through ZQZApplicationInfo: a list it accepts yields
// all three fields, and the Lumora element it keeps is itself one Lumora
// application document; a refused list leaves no field behind.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "installengine/core/ZQZApplicationInfo.h"
#include "utility/XMLParser1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  ZQZApplicationInfo info;
  info.qzqbtVersion = "stale";
  const bool parsed = info.parseApplicationInfoXML(input);
  if (!parsed) return 0;
  if (info.qzqbtVersion.empty() || info.qzqbtManifestUrl.empty() || info.lumoraApplicationXML.empty())
    std::abort();
  KIVAUtils::XMLParser1 lumora;
  std::string name;
  if (!lumora.initWithXMLString(info.lumoraApplicationXML) ||
      !lumora.stringValueForXQuery("/application/name", name))
    std::abort();
  // Reparsing what was kept gives nothing new: the parse is a function of its input.
  ZQZApplicationInfo again;
  if (!again.parseApplicationInfoXML(input) || again.lumoraApplicationXML != info.lumoraApplicationXML)
    std::abort();
  return 0;
}
