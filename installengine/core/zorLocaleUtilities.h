#pragma once
// The engine's route to the preferred-language ordering of a product's
// language list (installengine/db/LocaleId.h).

namespace zorLocaleUtilities {

// Reorders the NULL-terminated list so the user's languages come first; the
// number of tags moved to the front.
int utilSortLocalesPerUserPreference(const char** locales);

}  // namespace zorLocaleUtilities
