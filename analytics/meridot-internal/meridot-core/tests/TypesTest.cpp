/*
 * Checks the conversions between enum values and text, the messages of the error categories, and
 * how a caught exception becomes an error code and a log line. The cases sit in tables, and the
 * loops that check log output clear the captured log before each case, so the expected lines
 * belong to that case alone. Expected log lines are compared whole, from the level to the call
 * site in parentheses, so a change of wording or origin in the tested code shows up here.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotTypes.h"

namespace meridot {
namespace {

using testing::InstalledLogger;

TEST(MeridotTypesTest, FromTextIgnoresCaseOnlyAndWarnsWithItsDefault) {
  // The result is held as int so that five different enum types can share one table.
  struct Case {
    const char* kind;
    const char* input;
    int expected;
    const char* warning;  // body of the warn line, or null
  };
  // A kind not named in these tests falls through to consentFromString, so a new kind needs a line
  // of its own here.
  auto convert = [](const std::string& kind, const std::string& input) -> int {
    if (kind == "environment") return environmentFromString(input);
    if (kind == "loglevel") return logLevelFromString(input);
    if (kind == "sourceType") return sourceTypeFromString(input);
    if (kind == "sourceCategory") return sourceCategoryFromString(input);
    return consentFromString(input);
  };
  // Input is not trimmed: " stage" is unknown, and since the default is stage as well, only the
  // warning tells it from a match. "UNKNOWN" behaves alike: it gives 4, but as the default and
  // with a warning, not as an accepted name.
  const Case cases[] = {
      {"environment", "STAGE", 1, nullptr},
      {"environment", "Prod", 0, nullptr},
      {"loglevel", "Trace", 6, nullptr},
      {"loglevel", "always", 1, nullptr},
      {"sourceCategory", "desktop", 0, nullptr},
      {"sourceCategory", "Service", 3, nullptr},
      {"sourceType", "HOST", 0, nullptr},
      {"consent", "TRUE", 1, nullptr},
      {"consent", "False", 2, nullptr},
      {"environment", " stage", 1,
       "warn: types: unknown environment:  stage defaulting to stage "
       "(environmentFromString.core_types.54)"},
      {"environment", "qa", 1,
       "warn: types: unknown environment: qa defaulting to stage (environmentFromString.core_types.54)"},
      {"loglevel", "verbose", 2,
       "warn: types: unknown loglevel: verbose defaulting to error (logLevelFromString.core_types.104)"},
      {"sourceType", "", 1,
       "warn: types: unknown source type:  defaulting to component "
       "(sourceTypeFromString.core_types.118)"},
      {"sourceCategory", "tablet", 4,
       "warn: types: unknown source category: tablet defaulting to UNKNOWN "
       "(sourceCategoryFromString.core_types.154)"},
      {"sourceCategory", "UNKNOWN", 4,
       "warn: types: unknown source category: UNKNOWN defaulting to UNKNOWN "
       "(sourceCategoryFromString.core_types.154)"},
      {"consent", "yes", 0,
       "warn: types: unknown consent: yes defaulting to default (consentFromString.core_types.171)"},
  };
  // Warn is the lowest level at which the expected lines are still written.
  InstalledLogger installed(meridot_loglevel_warn);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " '" + c.input + "'");
    installed.log->clear();
    EXPECT_EQ(convert(c.kind, c.input), c.expected);
    auto lines = installed.log->bodies();
    if (c.warning) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], c.warning);
    } else {
      // A recognised text must leave no line at all, whatever its case.
      EXPECT_TRUE(lines.empty());
    }
  }
  // Below warn the warning is not written.
  installed.log->setLogLevel(meridot_loglevel_error);
  installed.log->clear();
  // The level only silences the message; the default is still returned.
  EXPECT_EQ(environmentFromString("qa"), meridot_environment_stage);
  EXPECT_TRUE(installed.log->lines().empty());
}

TEST(MeridotTypesTest, ToTextGivesTheTableOrItsUnknownText) {
  EXPECT_EQ(environmentToString(meridot_environment_prod), "prod");
  EXPECT_EQ(environmentToString(meridot_environment_stage), "stage");
  // Prod is 0 and stage is 1, so 2 is the first value past the table.
  EXPECT_EQ(environmentToString(static_cast<meridot_environment>(2)), "unknown");
  // The position in this array is the enum value, from 0 for "off" to 6 for "trace", so the order
  // must follow the enum.
  const char* levels[] = {"off", "always", "error", "warn", "info", "debug", "trace"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(logLevelToString(static_cast<meridot_loglevel>(i)), levels[i]);
  EXPECT_EQ(logLevelToString(static_cast<meridot_loglevel>(7)), "unknown");
  // A negative value must be caught as well; a check of the upper bound alone would read in front
  // of the table.
  EXPECT_EQ(logLevelToString(static_cast<meridot_loglevel>(-1)), "unknown");
  EXPECT_EQ(sourceCategoryToString(meridot_source_category_web), "WEB");
  EXPECT_EQ(sourceCategoryToString(meridot_source_category_unknown), "UNKNOWN");
  // A value outside the enum gives the same text as the real unknown category, so the text cannot
  // tell the two apart.
  EXPECT_EQ(sourceCategoryToString(static_cast<meridot_source_category>(9)), "UNKNOWN");
}

TEST(MeridotErrorsTest, CategoryNamesAndMessagesInsideAndOutsideTheirTables) {
  struct Case {
    // Held by reference because a std::error_category cannot be copied, and its address is its
    // identity.
    const std::error_category& category;
    const char* name;
    int value;
    const char* message;
  };
  // The tables are tested at their upper edge: 21 still has a message in meridot_error and 22 does
  // not; likewise 7 and 8, 3 and 4, 18 and 19. The fallback text includes the number, and
  // json_error words its own differently.
  const Case cases[] = {
      {MeridotErrorCategory(), "meridot_error", 0, "none"},
      {MeridotErrorCategory(), "meridot_error", 10, "iaas_file_not_found_or_not_readable"},
      {MeridotErrorCategory(), "meridot_error", 21, "pqip_error"},
      {MeridotErrorCategory(), "meridot_error", 22, "Unrecognized error code: 22"},
      {MeridotErrorCategory(), "meridot_error", -1, "Unrecognized error code: -1"},
      {MeridotHttpErrorCategory(), "meridot_http_error", 3, "cancel_ignored"},
      {MeridotHttpErrorCategory(), "meridot_http_error", 7, "offline"},
      {MeridotHttpErrorCategory(), "meridot_http_error", 8, "Unrecognized error code: 8"},
      {FQErrorCategory(), "fq_error", 3, "file_corrupt"},
      {FQErrorCategory(), "fq_error", 4, "Unrecognized error code: 4"},
      {JsonErrorCategory(), "json_error", 0, "Success"},
      {JsonErrorCategory(), "json_error", 8, "Incorrect hex digit after \\u escape in string."},
      {JsonErrorCategory(), "json_error", 17, "Unspecific syntax error."},
      {JsonErrorCategory(), "json_error", 18, "ExceptionThrown"},
      {JsonErrorCategory(), "json_error", 19, "Unrecognized JSON error code 19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.value));
    EXPECT_STREQ(c.category.name(), c.name);
    EXPECT_EQ(c.category.message(c.value), c.message);
  }
  // One object per category, whatever the caller.
  EXPECT_EQ(&MeridotErrorCategory(), &std::error_code(meridot_error_timeout).category());
  // Error codes compare their categories by address, so a second object for the same category
  // would make equal codes unequal.
  EXPECT_EQ(&FQErrorCategory(), &make_error_code(fq_error::file_corrupt).category());
}

TEST(MeridotErrorsTest, MakeSystemErrorCarriesOnlyTheCodesMessage) {
  std::system_error e = make_system_error(meridot_error_invalid_argument);
  // The text is the category's message alone, with no prefix in front of it.
  EXPECT_STREQ(e.what(), "invalid_argument");
  EXPECT_EQ(e.code().value(), 4);
  EXPECT_EQ(&e.code().category(), &MeridotErrorCategory());
}

TEST(MeridotErrorsTest, LogExceptionAndReturnErrorCodeByKindOfException) {
  struct Case {
    const char* kind;
    int expectedValue;
    const std::error_category* expectedCategory;
    const char* line;
  };
  // A system_error keeps its own code, 15 here, and its line also shows category and value. Other
  // exceptions become code 1: a runtime_error still gives its text, while a thrown int has none
  // and is logged as unknown.
  const Case cases[] = {
      {"system_error", 15, &MeridotErrorCategory(),
       "error: ingest: exception event_too_big meridot_error:15 enqueueTask (onEvent.session.cpp.42)"},
      {"runtime_error", 1, &MeridotErrorCategory(),
       "error: ingest: exception disk gone enqueueTask (onEvent.session.cpp.42)"},
      {"int", 1, &MeridotErrorCategory(),
       "error: ingest: unknown exception enqueueTask (onEvent.session.cpp.42)"},
  };
  InstalledLogger installed(meridot_loglevel_error);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    installed.log->clear();
    std::error_code result;
    try {
      if (std::string(c.kind) == "system_error") throw make_system_error(meridot_error_event_too_big);
      if (std::string(c.kind) == "runtime_error") throw std::runtime_error("disk gone");
      throw 7;
    } catch (...) {
      // The exception is not passed in, so this has to be called inside the catch block, while it
      // is still the current one. The path is cut to its last part, so the line ends with
      // "onEvent.session.cpp.42".
      result = logExceptionAndReturnErrorCode(
          "ingest", CallContext("enqueueTask", "/src/meridot/session.cpp", "onEvent", 42));
    }
    EXPECT_EQ(result.value(), c.expectedValue);
    EXPECT_EQ(&result.category(), c.expectedCategory);
    auto lines = installed.log->bodies();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.line);
  }
  // A file without a slash is used whole; below error nothing is written.
  installed.log->clear();
  try {
    throw std::logic_error("x");
  } catch (...) {
    logExceptionAndReturnErrorCode("api", CallContext("unknown", "api.cpp", "f", 1));
  }
  // Here the path "api.cpp" has nothing to cut off and appears unchanged between function and
  // line.
  EXPECT_EQ(installed.log->bodies().at(0), "error: api: exception x unknown (f.api.cpp.1)");
  installed.log->setLogLevel(meridot_loglevel_off);
  installed.log->clear();
  try {
    throw 1;
  } catch (...) {
    // With logging off the code is still returned, so callers can rely on the result at any level.
    EXPECT_EQ(logExceptionAndReturnErrorCode("api", CallContext("op", "a", "f", 1)).value(), 1);
  }
  EXPECT_TRUE(installed.log->lines().empty());
}

}  // namespace
}  // namespace meridot
