/*
 * Converts the SDK's enums to text and parses configuration-style text back. The parsers share
 * fromText, which tries a table of accepted names; unknown text never fails the caller but logs a
 * warning and yields a fixed fallback. The writers return a placeholder for values out of range.
 */
#include "analytics/meridot-internal/meridot-core/types/MeridotTypes.h"

#include <utility>

#include "analytics/meridot-internal/meridot-core/log/Logger.h"

namespace meridot {

namespace {

// Building a ci_string makes `==` compare characters by that type's rules, not pointers.
// `fallbackText`, `function` and `line` only feed the warning, so the text must be kept in step
// with `fallback` by hand.
template <typename E, size_t N>
E fromText(const std::string& input, const std::pair<const char*, E> (&accepted)[N],
           E fallback, const char* kind, const char* fallbackText, const char* function,
           int line) {
  ci_string text(input.data(), input.size());
  for (const auto& [name, value] : accepted)
    if (text == name) return value;
  MERIDOT_LOG(meridot_loglevel_warn, "types", function, "core_types", line,
              "unknown %s: %s defaulting to %s", kind, input.c_str(), fallbackText);
  return fallback;
}

// Indexed directly by enum value, so the order here must follow the enums' numbering.
const char* const kLevels[] = {"off", "always", "error", "warn", "info", "debug", "trace"};
const char* const kCategories[] = {"DESKTOP", "MOBILE", "WEB", "SERVICE"};

}  // namespace

std::string environmentToString(meridot_environment value) {
  switch (value) {
    case meridot_environment_prod: return "prod";
    case meridot_environment_stage: return "stage";
  }
  // Reached only by a number cast to the enum that matches neither case.
  return "unknown";
}

meridot_environment environmentFromString(const std::string& text) {
  static const std::pair<const char*, meridot_environment> accepted[] = {
      {"stage", meridot_environment_stage}, {"prod", meridot_environment_prod}};
  // "prd" gives stage and logs "unknown environment: prd defaulting to stage", so a mistyped name
  // does not select prod.
  return fromText(text, accepted, meridot_environment_stage, "environment", "stage",
                  "environmentFromString", 54);
}

std::string logLevelToString(meridot_loglevel value) {
  // The range check guards the array read; its upper end, trace, must stay the last entry of
  // kLevels.
  if (value >= 0 && value <= meridot_loglevel_trace) return kLevels[value];
  return "unknown";
}

meridot_loglevel logLevelFromString(const std::string& text) {
  static const std::pair<const char*, meridot_loglevel> accepted[] = {
      {"off", meridot_loglevel_off},     {"always", meridot_loglevel_always},
      {"error", meridot_loglevel_error}, {"warn", meridot_loglevel_warn},
      {"info", meridot_loglevel_info},   {"debug", meridot_loglevel_debug},
      {"trace", meridot_loglevel_trace}};
  // Unknown text gives the error level, and so does the "unknown" that logLevelToString writes for
  // a bad value.
  return fromText(text, accepted, meridot_loglevel_error, "loglevel", "error",
                  "logLevelFromString", 104);
}

meridot_source_type sourceTypeFromString(const std::string& text) {
  static const std::pair<const char*, meridot_source_type> accepted[] = {
      {"host", meridot_source_type_host}, {"component", meridot_source_type_component}};
  return fromText(text, accepted, meridot_source_type_component, "source type", "component",
                  "sourceTypeFromString", 118);
}

std::string sourceCategoryToString(meridot_source_category value) {
  if (value >= 0 && value <= meridot_source_category_service) return kCategories[value];
  return "UNKNOWN";
}

meridot_source_category sourceCategoryFromString(const std::string& text) {
  static const std::pair<const char*, meridot_source_category> accepted[] = {
      {"DESKTOP", meridot_source_category_desktop},
      {"MOBILE", meridot_source_category_mobile},
      {"WEB", meridot_source_category_web},
      {"SERVICE", meridot_source_category_service}};
  // "UNKNOWN" is not an accepted name, yet it still reads back as unknown through the fallback,
  // with a warning.
  return fromText(text, accepted, meridot_source_category_unknown, "source category", "UNKNOWN",
                  "sourceCategoryFromString", 154);
}

meridot_consent consentFromString(const std::string& text) {
  static const std::pair<const char*, meridot_consent> accepted[] = {
      {"default", meridot_consent_default},
      {"true", meridot_consent_true},
      {"false", meridot_consent_false}};
  // Text such as "yes" counts as neither consent nor refusal: it becomes default.
  return fromText(text, accepted, meridot_consent_default, "consent", "default",
                  "consentFromString", 171);
}

}  // namespace meridot
