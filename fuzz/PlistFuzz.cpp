// Property lists in either form, as the platform layer reads them from
// files: parsed, queried, written out as XML and read back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "platform/plist/Plist.h"

using lumora::platform::Plist;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = lumora::fuzz::scratchDir() + "/input.plist";
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto plist = Plist::parse(bytes);
  if (!plist) return 0;
  for (const char* key : {"CFBundleVersion", "Count", "Enabled", "Languages", "Inner"}) {
    plist->has(key);
    plist->getString(key);
    plist->getInt(key);
    plist->getBool(key);
    plist->getStringArray(key);
    if (auto inner = plist->getDict(key)) inner->toXml();
  }
  // What the writer makes of it reads back.
  const std::string xml = plist->toXml();
  if (plist->isDict() && !Plist::parse(xml)) std::abort();
  Plist copy = *plist;
  copy.setString("Added", "value");
  copy.remove("Count");
  if (lumora::fuzz::writeFile(path, data, size)) (void)Plist::load(path);  // only survival counts
  return 0;
}
