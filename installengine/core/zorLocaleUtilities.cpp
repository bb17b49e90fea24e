/*
 * Passes the caller's array straight through to MuiSortLocalesFlavoredTop, which reorders it in
 * place.
 */
#include "installengine/core/zorLocaleUtilities.h"

#include "installengine/db/LocaleId.h"

namespace zorLocaleUtilities {

int utilSortLocalesPerUserPreference(const char** locales) {
  return MuiSortLocalesFlavoredTop(locales);
}

}  // namespace zorLocaleUtilities
