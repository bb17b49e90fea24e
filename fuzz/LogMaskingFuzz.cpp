// The masking of user-name and password elements over any message: it ends,
// masks what it finds once and for all, and never grows a secret back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utility/LogSecrets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  const std::string masked = kiva::maskSecretElements(message, kiva::secretElementNames());
  // Masking what is masked changes nothing.
  if (kiva::maskSecretElements(masked, kiva::secretElementNames()) != masked) std::abort();
  // Text before the first secret element is kept as it is.
  const size_t open = message.find('<');
  if (masked.compare(0, open == std::string::npos ? masked.size() : open, message, 0,
                     open == std::string::npos ? message.size() : open) != 0)
    std::abort();
  (void)kiva::holdsAccessToken(message);
  return 0;
}
