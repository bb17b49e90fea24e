#pragma once
// The enumerations of the analytics SDK's exported interface, with their text
// forms. The numbers are part of that interface and of the configuration
// documents; the enumerator names are ours. Each is an int underneath: a
// caller may pass any number through the interface, and one outside the
// enumerators must stay a value the code can hold and test.

#include <cctype>
#include <cstring>
#include <string>

enum meridot_environment : int {
  meridot_environment_prod = 0,
  meridot_environment_stage = 1,
};

enum meridot_loglevel : int {
  meridot_loglevel_off = 0,
  meridot_loglevel_always = 1,
  meridot_loglevel_error = 2,
  meridot_loglevel_warn = 3,
  meridot_loglevel_info = 4,
  meridot_loglevel_debug = 5,
  meridot_loglevel_trace = 6,
};

enum meridot_source_type : int {
  meridot_source_type_host = 0,
  meridot_source_type_component = 1,
};

enum meridot_source_category : int {
  meridot_source_category_desktop = 0,
  meridot_source_category_mobile = 1,
  meridot_source_category_web = 2,
  meridot_source_category_service = 3,
  meridot_source_category_unknown = 4,
};

enum meridot_consent : int {
  meridot_consent_default = 0,
  meridot_consent_true = 1,
  meridot_consent_false = 2,
};

namespace meridot {

// Compares ignoring the case of ASCII letters (toupper of the default locale).
struct ci_char_traits : public std::char_traits<char> {
  static bool eq(char a, char b) { return up(a) == up(b); }
  static bool ne(char a, char b) { return up(a) != up(b); }
  static bool lt(char a, char b) { return up(a) < up(b); }
  static int compare(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      int x = up(a[i]), y = up(b[i]);
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }
  static const char* find(const char* s, size_t n, char c) {
    for (size_t i = 0; i < n; ++i)
      if (eq(s[i], c)) return s + i;
    return nullptr;
  }

 private:
  static int up(char c) { return std::toupper(static_cast<unsigned char>(c)); }
};
using ci_string = std::basic_string<char, ci_char_traits>;

std::string environmentToString(meridot_environment value);
meridot_environment environmentFromString(const std::string& text);
std::string logLevelToString(meridot_loglevel value);
meridot_loglevel logLevelFromString(const std::string& text);
meridot_source_type sourceTypeFromString(const std::string& text);
std::string sourceCategoryToString(meridot_source_category value);
meridot_source_category sourceCategoryFromString(const std::string& text);
meridot_consent consentFromString(const std::string& text);

}  // namespace meridot
