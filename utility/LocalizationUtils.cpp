/*
 * Turns language tags into the suite's xx_YY codes and, separately, neutral cultures into specific
 * ones. GetOSLocale walks the user's preferred languages in order, settles Arabic and Hebrew
 * itself and hands the other entries to Convert1766ToZarvoLanguage, which tries ever shorter forms
 * of the tag against the conversion table. The second table, behind getBaseLanguage, has its own
 * hyphenated values and takes no part in that path. Both tables are constant once built, but the
 * first is built on first call and the second during static initialisation.
 */
#include "utility/LocalizationUtils.h"

#include <strings.h>

#include <cctype>
#include <vector>

#include "platform/locale/PreferredLanguages.h"

namespace KIVAUtils {
namespace {

// Compares whole texts: "AR" equals "ar", but "ar-EG" does not.
bool equalsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

// Keys are case-sensitive, so each spelling needs its own row; "de-DE" has none and is found only
// after the converter lowercases it. The bare language row ("de") doubles as the fallback for
// regions not listed, so a new language needs that row as well as its regional ones. Of two rows
// with the same key, the map keeps the first and drops the second silently.
const std::map<std::string, std::string>& LocalizationUtils::GetZarvoLanguageConversionTable() {
  static const std::map<std::string, std::string> table = {
      {"cs", "cs_CZ"},
      {"cs-cz", "cs_CZ"},
      {"cs_CZ", "cs_CZ"},
      {"cs_cz", "cs_CZ"},
      {"da", "da_DK"},
      {"da-dk", "da_DK"},
      {"da_DK", "da_DK"},
      {"da_dk", "da_DK"},
      {"de", "de_DE"},
      {"de-de", "de_DE"},
      {"de_DE", "de_DE"},
      {"de_de", "de_DE"},
      {"el", "el_GR"},
      {"el-gr", "el_GR"},
      {"el_GR", "el_GR"},
      {"el_gr", "el_GR"},
      {"en", "en_US"},
      {"en-us", "en_US"},
      {"en_US", "en_US"},
      {"en_us", "en_US"},
      {"en-gb", "en_GB"},
      {"en_GB", "en_GB"},
      {"en_gb", "en_GB"},
      {"es", "es_ES"},
      {"es-es", "es_ES"},
      {"es_ES", "es_ES"},
      {"es_es", "es_ES"},
      {"es-la", "es_LA"},
      {"es_LA", "es_LA"},
      {"es_la", "es_LA"},
      {"es-na", "es_NA"},
      {"es_NA", "es_NA"},
      {"es_na", "es_NA"},
      {"es-mx", "es_MX"},
      {"es_MX", "es_MX"},
      {"es_mx", "es_MX"},
      {"fi", "fi_FI"},
      {"fi-fi", "fi_FI"},
      {"fi_FI", "fi_FI"},
      {"fi_fi", "fi_FI"},
      {"fr", "fr_FR"},
      {"fr-fr", "fr_FR"},
      {"fr_FR", "fr_FR"},
      {"fr_fr", "fr_FR"},
      {"fr-ca", "fr_CA"},
      {"fr_CA", "fr_CA"},
      {"fr_ca", "fr_CA"},
      {"hu", "hu_HU"},
      {"hu-hu", "hu_HU"},
      {"hu_HU", "hu_HU"},
      {"hu_hu", "hu_HU"},
      {"it", "it_IT"},
      {"it-it", "it_IT"},
      {"it_IT", "it_IT"},
      {"it_it", "it_IT"},
      {"ja", "ja_JP"},
      {"ja-jp", "ja_JP"},
      {"ja_JP", "ja_JP"},
      {"ja_jp", "ja_JP"},
      {"ko", "ko_KR"},
      {"ko-kr", "ko_KR"},
      {"ko_KR", "ko_KR"},
      {"ko_kr", "ko_KR"},
      {"nb", "nb_NO"},
      {"nb-no", "nb_NO"},
      {"nb_NO", "nb_NO"},
      {"nb_no", "nb_NO"},
      {"nl", "nl_NL"},
      {"nl-nl", "nl_NL"},
      {"nl_NL", "nl_NL"},
      {"nl_nl", "nl_NL"},
      {"pl", "pl_PL"},
      {"pl-pl", "pl_PL"},
      {"pl_PL", "pl_PL"},
      {"pl_pl", "pl_PL"},
      {"pt", "pt_BR"},
      {"pt-br", "pt_BR"},
      {"pt_BR", "pt_BR"},
      {"pt_br", "pt_BR"},
      {"ro", "ro_RO"},
      {"ro-ro", "ro_RO"},
      {"ro_RO", "ro_RO"},
      {"ro_ro", "ro_RO"},
      {"ru", "ru_RU"},
      {"ru-ru", "ru_RU"},
      {"ru_RU", "ru_RU"},
      {"ru_ru", "ru_RU"},
      {"sv", "sv_SE"},
      {"sv-se", "sv_SE"},
      {"sv_SE", "sv_SE"},
      {"sv_se", "sv_SE"},
      {"tr", "tr_TR"},
      {"tr-tr", "tr_TR"},
      {"tr_TR", "tr_TR"},
      {"tr_tr", "tr_TR"},
      {"uk", "uk_UA"},
      {"uk-ua", "uk_UA"},
      {"uk_UA", "uk_UA"},
      {"uk_ua", "uk_UA"},
      {"zh", "zh_CN"},
      {"zh-cn", "zh_CN"},
      {"zh_CN", "zh_CN"},
      {"zh_cn", "zh_CN"},
      {"zh-Hans", "zh_CN"},
      {"zh-hk", "zh_TW"},
      {"zh_HK", "zh_TW"},
      {"zh-Hant", "zh_TW"},
      {"zh-tw", "zh_TW"},
      {"zh_TW", "zh_TW"},
      {"zh_tw", "zh_TW"},
  };
  return table;
}

// Goes from the most specific form to the least and stops at the first hit. "de-AT" misses as it
// stands and as "de-at", then hits "de" and gives de_DE. An empty tag fails, since no key is
// empty.
bool LocalizationUtils::Convert1766ToZarvoLanguage(const std::string& tag, std::string& code) {
  const auto& table = GetZarvoLanguageConversionTable();
  // Writes `code` only on a hit, which is what leaves the caller's value alone when every attempt
  // fails.
  auto lookup = [&](const std::string& key) {
    auto it = table.find(key);
    if (it == table.end()) return false;
    code = it->second;
    return true;
  };
  std::string text = tag;
  if (lookup(text)) return true;
  // Seven characters hold a two-letter language and a four-letter script; a text of exactly seven
  // was already looked up whole.
  if (text.size() >= 8) {
    text.resize(7);  // zh-Hans-CN -> zh-Hans
    if (lookup(text)) return true;
  }
  // Also runs on what the step above left: "de_DE.UTF-8" becomes "de_DE.U", then "de_DE", which
  // hits.
  if (text.size() >= 6) {
    text.resize(5);  // de-DE-1996 -> de-DE
    if (lookup(text)) return true;
  }
  // Must come after the exact lookups, because the script keys are mixed case: "zh-Hant-TW"
  // lowercased first would miss "zh-Hant" and end at "zh", giving zh_CN instead of zh_TW. The cast
  // matters because tolower is undefined for negative char values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lookup(text)) return true;
  size_t cut = text.find('-');
  if (cut == std::string::npos) cut = text.find('_');
  // Without a separator the whole text is the language, and it has just been looked up.
  if (cut == std::string::npos) return false;
  return lookup(text.substr(0, cut));
}

bool LocalizationUtils::GetOSLocale(std::string& locale) {
  // The first entry that yields a code wins, so the list's order decides.
  for (const auto& entry : lumora::platform::preferredLanguages()) {
    // The conversion table has no Arabic or Hebrew keys, so both are settled before it is asked.
    // The codes set here (fr_MA, en_AE, en_IL) are not among the table's values either; converting
    // "fr_MA" again would give fr_FR.
    if (equalsNoCase(entry, "ar")) {
      const std::string current = lumora::platform::currentLocaleIdentifier();
      // The bare "ar" carries no region, so the current locale supplies it: Algeria, Tunisia and
      // Morocco get French, other regions English.
      bool maghreb = equalsNoCase(current, "ar_DZ") || equalsNoCase(current, "ar_TN") ||
                     equalsNoCase(current, "ar_MA");
      locale = maghreb ? "fr_MA" : "en_AE";
      return true;
    }
    if (equalsNoCase(entry, "he")) {
      locale = "en_IL";
      return true;
    }
    // A language without a code is passed over: with "ca-ES" before "de-AT" the result is de_DE.
    if (Convert1766ToZarvoLanguage(entry, locale)) return true;
  }
  // Failed conversions leave `locale` as it came in, so a caller's non-empty value serves as the
  // default and en_US applies only to an empty one.
  if (locale.empty()) locale = "en_US";
  return true;
}

// Languages written in several scripts are keyed by script, so "zh" or "sr" alone is not a key.
// The values usually keep the script ("sr-Latn-CS"), but the Chinese ones drop it ("zh-CN").
std::map<std::string, std::string> createBaseLangMap() {
  return {
      {"af", "af-ZA"},
      {"am", "am-ET"},
      {"ar", "ar-SA"},
      {"arn", "arn-CL"},
      {"as", "as-IN"},
      {"az-Cyrl", "az-Cyrl-AZ"},
      {"az-Latn", "az-Latn-AZ"},
      {"ba", "ba-RU"},
      {"be", "be-BY"},
      {"bg", "bg-BG"},
      {"bn", "bn-IN"},
      {"bo", "bo-CN"},
      {"br", "br-FR"},
      {"bs-Cyrl", "bs-Cyrl-BA"},
      {"bs-Latn", "bs-Latn-BA"},
      {"ca", "ca-ES"},
      {"co", "co-FR"},
      {"cs", "cs-CZ"},
      {"cy", "cy-GB"},
      {"da", "da-DK"},
      {"de", "de-DE"},
      {"dsb", "dsb-DE"},
      {"dv", "dv-MV"},
      {"el", "el-GR"},
      {"en", "en-US"},
      {"es", "es-ES"},
      {"et", "et-EE"},
      {"eu", "eu-ES"},
      {"fa", "fa-IR"},
      {"fi", "fi-FI"},
      {"fil", "fil-PH"},
      {"fo", "fo-FO"},
      {"fr", "fr-FR"},
      {"fy", "fy-NL"},
      {"ga", "ga-IE"},
      {"gd", "gd-GB"},
      {"gl", "gl-ES"},
      {"gsw", "gsw-FR"},
      {"gu", "gu-IN"},
      {"ha-Latn", "ha-Latn-NG"},
      {"he", "he-IL"},
      {"hi", "hi-IN"},
      {"hr", "hr-HR"},
      {"hsb", "hsb-DE"},
      {"hu", "hu-HU"},
      {"hy", "hy-AM"},
      {"id", "id-ID"},
      {"ig", "ig-NG"},
      {"ii", "ii-CN"},
      {"is", "is-IS"},
      {"it", "it-IT"},
      {"iu-Cans", "iu-Cans-CA"},
      {"iu-Latn", "iu-Latn-CA"},
      {"ja", "ja-JP"},
      {"ka", "ka-GE"},
      {"kk", "kk-KZ"},
      {"kl", "kl-GL"},
      {"km", "km-KH"},
      {"kn", "kn-IN"},
      {"ko", "ko-KR"},
      {"kok", "kok-IN"},
      {"ky", "ky-KG"},
      {"lb", "lb-LU"},
      {"lo", "lo-LA"},
      {"lt", "lt-LT"},
      {"lv", "lv-LV"},
      {"mi", "mi-NZ"},
      {"mk", "mk-MK"},
      {"ml", "ml-IN"},
      {"mn", "mn-CN"},
      {"moh", "moh-CA"},
      {"mr", "mr-IN"},
      {"ms", "ms-MY"},
      {"mt", "mt-MT"},
      {"nb", "nb-NO"},
      {"ne", "ne-NP"},
      {"nl", "nl-NL"},
      {"nn", "nn-NO"},
      {"nso", "nso-ZA"},
      {"oc", "oc-FR"},
      {"or", "or-IN"},
      {"pa", "pa-IN"},
      {"pl", "pl-PL"},
      {"prs", "prs-AF"},
      {"ps", "ps-AF"},
      {"pt", "pt-BR"},
      {"qut", "qut-GT"},
      {"quz", "quz-BO"},
      {"rm", "rm-CH"},
      {"ro", "ro-RO"},
      {"ru", "ru-RU"},
      {"rw", "rw-RW"},
      {"sa", "sa-IN"},
      {"sah", "sah-RU"},
      {"se", "se-NO"},
      {"si", "si-LK"},
      {"sk", "sk-SK"},
      {"sl", "sl-SI"},
      {"sma", "sma-NO"},
      {"smj", "smj-NO"},
      {"smn", "smn-FI"},
      {"sms", "sms-FI"},
      {"sq", "sq-AL"},
      {"sr-Cyrl", "sr-Cyrl-CS"},
      {"sr-Latn", "sr-Latn-CS"},
      {"sv", "sv-SE"},
      {"sw", "sw-KE"},
      {"syr", "syr-SY"},
      {"ta", "ta-IN"},
      {"te", "te-IN"},
      {"tg-Cyrl", "tg-Cyrl-TJ"},
      {"th", "th-TH"},
      {"tk", "tk-TM"},
      {"tn", "tn-ZA"},
      {"tr", "tr-TR"},
      {"tt", "tt-RU"},
      {"tzm", "tzm-DZ"},
      {"ug", "ug-CN"},
      {"uk", "uk-UA"},
      {"ur", "ur-PK"},
      {"uz-Cyrl", "uz-Cyrl-UZ"},
      {"uz-Latn", "uz-Latn-UZ"},
      {"vi", "vi-VN"},
      {"wo", "wo-SN"},
      {"xh", "xh-ZA"},
      {"yo", "yo-NG"},
      {"zu", "zu-ZA"},
      {"zh-Hans", "zh-CN"},
      {"zh-Hant", "zh-TW"},
  };
}

// Initialisation order between source files is not fixed, so static initialisers elsewhere must
// not rely on this map or on getBaseLanguage. The extern declaration in the header gives this
// const external linkage.
const std::map<std::string, std::string> baseLangMap = createBaseLangMap();

// Matches the exact key with no shortening or case folding: "de" gives "de-DE", while "DE" and
// "de-DE" itself give an empty text.
std::string getBaseLanguage(const std::string& tag) {
  auto it = baseLangMap.find(tag);
  return it == baseLangMap.end() ? std::string() : it->second;
}

}  // namespace KIVAUtils
