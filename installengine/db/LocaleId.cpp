/*
 * Parses locale tags, compares them by a normalised name and reorders a product's language list to
 * suit the user. The platform's preferred languages are joined into one text, split again into
 * tags, and each tag then pulls its matches to the front of the list. Comparisons go through
 * LocaleId, so differences in case, separator or an implied script do not prevent a match.
 */
#include "installengine/db/LocaleId.h"

#include <cctype>

#include "platform/locale/PreferredLanguages.h"
#include "utility/LocalizationUtils.h"

namespace {

// The casts here and below are needed because the standard character functions are undefined for
// negative char values.
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool oneOf(const std::string& value, std::initializer_list<const char*> options) {
  for (const char* option : options)
    if (value == option) return true;
  return false;
}

bool isAscii(const std::string& text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) > 127) return false;
  return true;
}

// Relies on the closing NULL entry; without it the count would run past the array.
int countTags(const char** tags) {
  int n = 0;
  while (tags[n]) ++n;
  return n;
}

}  // namespace

// ---- LocaleId ----

LocaleId::LocaleId(const char* text) {
  if (text) fromString(text);
}

void LocaleId::clear() {
  language_.clear();
  script_.clear();
  region_.clear();
}

// Walks the tokens with a state that only moves forward: a language, then an optional script of 4
// characters, then an optional region of 2 or 3. A token that does not fit, such as one after the
// region, empties the object and fails. "zh_hant_tw" becomes zh, Hant and TW.
bool LocaleId::fromString(const char* text) {
  clear();
  if (!text) return false;
  enum class State { kStart, kLanguage, kScript, kRegion } state = State::kStart;
  const char* p = text;
  while (*p) {
    const char* begin = p;
    while (*p && isAlnum(*p)) ++p;
    const size_t length = static_cast<size_t>(p - begin);
    if (length == 0) break;
    const std::string token(begin, length);
    const bool short_ = length == 2 || length == 3;
    if (state == State::kStart && short_) {
      language_ = token;
      state = State::kLanguage;
    } else if (state == State::kLanguage && length == 4) {
      script_ = token;
      state = State::kScript;
    } else if ((state == State::kLanguage || state == State::kScript) && short_) {
      region_ = token;
      state = State::kRegion;
    } else {
      clear();
      return false;
    }
    if (*p) ++p;  // the one separator after a token
  }

  for (char& c : language_) c = lower(c);
  for (size_t i = 0; i < script_.size(); ++i) script_[i] = i ? lower(script_[i]) : upper(script_[i]);
  for (char& c : region_) c = upper(c);

  // A script given in the text is kept here; a plain "sr" gets Cyrl and is therefore named
  // "sr-Cyrl".
  if (script_.empty()) {
    if (oneOf(language_, {"sr", "tg", "uz"})) script_ = "Cyrl";
    else if (language_ == "iu") script_ = "Cans";
  }
  // These follow the region even when the text named another script.
  if (language_ == "zh") {
    // Both "zh-TW" and "zh-Hans-TW" end up with Hant.
    if (oneOf(region_, {"CN", "SG"})) script_ = "Hans";
    else if (oneOf(region_, {"TW", "HK", "MO"})) script_ = "Hant";
  } else if (language_ == "mn") {
    if (region_ == "CN") script_ = "Mong";
    else if (region_ == "SG") script_ = "Cyrl";
  } else if (language_ == "pa") {
    if (region_ == "PK") script_ = "Arab";
    else if (region_ == "IN") script_ = "Guru";
  } else if (language_ == "ha") {
    if (oneOf(region_, {"GH", "NE"})) script_ = "Latn";
  }
  return true;
}

bool LocaleId::needScriptAlways() const {
  return oneOf(language_, {"az", "bs", "ha", "iu", "sr", "tg", "uz"});
}

bool LocaleId::needScriptIfNoRegion() const { return needScriptAlways() || language_ == "zh"; }

// For zh the script appears only while there is no region, because the region implies it:
// "zh-Hant" keeps its name, "zh-Hant-TW" becomes "zh-TW". "sr-RS" always shows its script, as
// "sr-Cyrl-RS".
std::string LocaleId::getName() const {
  std::string name = language_;
  if (needScriptAlways() || (needScriptIfNoRegion() && region_.empty())) name += "-" + script_;
  if (!region_.empty()) name += "-" + region_;
  return name;
}

// Leaves out the region but keeps the script for zh, so "zh-TW" and "zh-HK" share the parent
// "zh-Hant" while "zh-CN" belongs to "zh-Hans".
std::string LocaleId::getParentName() const {
  std::string name = language_;
  if (needScriptIfNoRegion()) name += "-" + script_;
  return name;
}

// Compares names and not fields, so "zh-Hant-TW" equals "zh-TW".
bool LocaleId::isEqual(LocaleId other) const { return getName() == other.getName(); }

bool LocaleId::hasSameParent(LocaleId other) const {
  return getParentName() == other.getParentName();
}

// ---- CLocaleList ----

CLocaleList::CLocaleList(const char* text) {
  if (text) FromString(text);
}

// The terminating null is handled like a separator, so the last piece is added before the loop
// ends. Empty pieces are dropped: "en-GB;;fr" gives two tags.
int CLocaleList::FromString(const char* text) {
  locales_.clear();
  if (!text) return 0;
  std::string piece;
  for (const char* p = text;; ++p) {
    if (*p && (isAlnum(*p) || *p == '-' || *p == '_')) {
      piece += *p;
      continue;
    }
    if (!piece.empty()) AddLocale(piece);
    piece.clear();
    if (!*p) break;
  }
  return static_cast<int>(locales_.size());
}

void CLocaleList::AddLocale(const std::string& tag) { locales_.push_back(tag); }

// ---- Ordering ----

bool PromoteLanguage(const char** tags, int start, const std::string& name, bool exact) {
  if (!tags) return false;
  const int count = countTags(tags);
  // Also ends the repeat loop in SortLocalesByPreference: once every tag is placed, start equals
  // count.
  if (start < 0 || start >= count) return false;
  const LocaleId target(name.c_str());
  for (int k = start; k < count; ++k) {
    const LocaleId tag(tags[k]);
    if (exact ? tag.isEqual(target) : tag.hasSameParent(target)) {
      const char* moved = tags[k];
      // Shifting instead of swapping keeps the order of the passed tags: with start 0, moving en
      // in [de, fr, en] gives [en, de, fr].
      for (int i = k; i > start; --i) tags[i] = tags[i - 1];
      tags[start] = moved;
      return true;
    }
  }
  return false;
}

// Each preference takes its closest matches first: the exact name, the parent, the base language,
// then whatever else has the same parent. Tags before placed are settled and later searches start
// behind them, so none moves twice. For the preference en-GB, [de, en-US, en, en-GB] becomes
// [en-GB, en, en-US, de].
int SortLocalesByPreference(const char** tags, const CLocaleList& preferences) {
  int placed = 0;
  for (size_t i = 0; i < preferences.size(); ++i) {
    const LocaleId preference(preferences[i].c_str());
    const std::string parent = preference.getParentName();
    if (PromoteLanguage(tags, placed, preference.getName(), true)) ++placed;
    if (PromoteLanguage(tags, placed, parent, true)) ++placed;
    const std::string base = KIVAUtils::getBaseLanguage(parent);
    if (!base.empty() && PromoteLanguage(tags, placed, base, true)) ++placed;
    while (PromoteLanguage(tags, placed, parent, false)) ++placed;
  }
  return placed;
}

// A preferred language without a region borrows that of the current locale: with en_GB and the
// languages en, fr-FR and de, the result is "en-GB;fr-FR;de-GB".
std::string getOsLangPref() {
  std::string regionSuffix;
  const std::string locale = lumora::platform::currentLocaleIdentifier();
  if (isAscii(locale)) {
    const size_t underscore = locale.find('_');
    if (underscore != std::string::npos) {
      std::string suffix = locale.substr(underscore);
      suffix[0] = '-';
      // Accepts two letters after the first underscore and nothing else; "es_419" and "zh_Hant_TW"
      // leave the suffix empty.
      if (suffix.size() == 3 && std::isalpha(static_cast<unsigned char>(suffix[1])) &&
          std::isalpha(static_cast<unsigned char>(suffix[2])))
        regionSuffix = suffix;
    }
  }
  std::string result;
  for (const std::string& language : lumora::platform::preferredLanguages()) {
    if (!isAscii(language)) continue;
    if (!result.empty()) result += ";";
    result += language;
    if ((language.size() == 2 || language.size() == 3) &&
        language.find_first_of("-_") == std::string::npos)
      result += regionSuffix;
  }
  return result;
}

std::string getFlavoredOsLangPref() { return getOsLangPref(); }

extern "C" int MuiSortLocalesFlavoredTop(const char** tags) {
  if (!tags) return 0;
  const std::string preferences = getFlavoredOsLangPref();
  return SortLocalesByPreference(tags, CLocaleList(preferences.c_str()));
}
