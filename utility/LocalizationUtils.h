#pragma once
// The suite's user-interface language codes (xx_YY) and the tables that map
// language tags onto them.

#include <map>
#include <string>

namespace KIVAUtils {

class LocalizationUtils {
 public:
  LocalizationUtils() = delete;
  // The user-interface code of the user's preferred languages; always true.
  static bool GetOSLocale(std::string& locale);
  // True with `code` set when the tag maps; false with `code` unchanged.
  static bool Convert1766ToZarvoLanguage(const std::string& tag, std::string& code);
  // Locale form -> code, filled on first use.
  static const std::map<std::string, std::string>& GetZarvoLanguageConversionTable();
};

// Neutral culture -> its default specific culture ("af" -> "af-ZA"), filled
// before main runs.
extern const std::map<std::string, std::string> baseLangMap;
std::map<std::string, std::string> createBaseLangMap();
// The mapped culture, or an empty text for a tag that is not a key.
std::string getBaseLanguage(const std::string& tag);

}  // namespace KIVAUtils
