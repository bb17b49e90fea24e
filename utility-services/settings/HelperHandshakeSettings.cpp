/*
 * Reads the handshake's two words and its time layout from one property list, each of the three
 * falling back to its own build default independently of the others.
 */
#include "utility-services/settings/HelperHandshakeSettings.h"

#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"

namespace helperprocess {

namespace {

std::string setting(const char* key, const std::string& fallback) {
  if (auto plist = lumora::platform::Plist::load(lumora::platform::sysPath(kHelperHandshakePlist)))
    if (auto value = plist->getString(key); value && !value->empty()) return *value;
  return fallback;
}

}  // namespace

HelperHandshakeWords helperHandshakeWords() {
  // The values are matched by position to first, second and timeLayout.
  return {setting(kHelperHandshakeFirstWordKey, LUMORA_HELPER_HANDSHAKE_FIRST_WORD),
          setting(kHelperHandshakeSecondWordKey, LUMORA_HELPER_HANDSHAKE_SECOND_WORD),
          setting(kHelperHandshakeTimeLayoutKey, LUMORA_HELPER_HANDSHAKE_TIME_LAYOUT)};
}

}  // namespace helperprocess
