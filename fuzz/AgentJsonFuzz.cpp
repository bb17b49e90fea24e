// The plug-in agent's JSON decoder on arbitrary input, with the limits it
// reads replies with (depth 11, no item limit), and the tree it built
// encoded again. A tree that decoded whole must decode again from its text.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "pluginagent/JsonValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  JsonValue value;
  JsonParseError error;
  const bool ok = JsonDecode(value, in, error, 11, 0);
  std::ostringstream out;
  JsonEncode(value, out);
  if (ok && (value.GetType() == kJsonObject || value.GetType() == kJsonArray)) {
    std::istringstream again(out.str());
    JsonValue copy;
    if (!JsonDecode(copy, again, error, 0, 0)) std::abort();
  }
  return 0;
}
