#pragma once
// Locale tags (language, script, region) and the ordering that moves the
// languages a user prefers to the front of a product's language list.

#include <string>
#include <vector>

class LocaleId {
 public:
  LocaleId() = default;
  // Parses a non-null text; a text that does not parse leaves it empty.
  explicit LocaleId(const char* text);

  // "en-US", "zh_Hant_TW", "es-419": false, and empty, on a syntax error.
  bool fromString(const char* text);
  void clear();

  bool needScriptAlways() const;
  bool needScriptIfNoRegion() const;
  // language[-script][-region]: the script where the language needs one.
  std::string getName() const;
  std::string getParentName() const;
  bool isEqual(LocaleId other) const;
  bool hasSameParent(LocaleId other) const;

  const std::string& language() const { return language_; }
  const std::string& script() const { return script_; }
  const std::string& region() const { return region_; }

 private:
  std::string language_;  // lower case, 2 or 3 letters
  std::string script_;    // "Hant": 4 letters, first upper
  std::string region_;    // upper case, 2 or 3 letters or digits
};

// Tags split from one text at every character that is not a letter, digit,
// "-" or "_".
class CLocaleList {
 public:
  explicit CLocaleList(const char* text = nullptr);
  ~CLocaleList() = default;
  int FromString(const char* text);
  void AddLocale(const std::string& tag);
  size_t size() const { return locales_.size(); }
  const std::string& operator[](size_t index) const { return locales_[index]; }

 private:
  std::vector<std::string> locales_;
};

// In a NULL-terminated array of tags (the caller's strings; only the pointers
// move): the first tag from `start` on that matches `name` (by name when
// exact, else by parent) moves to `start`, the ones it passes shift back.
bool PromoteLanguage(const char** tags, int start, const std::string& name, bool exact);
// Moves the tags matching the preferences to the front, in preference order;
// the number moved.
int SortLocalesByPreference(const char** tags, const CLocaleList& preferences);

// The user's preferred languages, ";"-separated ("en-GB;fr-FR;de-GB").
std::string getOsLangPref();
std::string getFlavoredOsLangPref();

extern "C" {
// SortLocalesByPreference with the user's preferred languages.
__attribute__((visibility("default"))) int MuiSortLocalesFlavoredTop(const char** tags);
}
