/*
 * These tests run EventValidator::validate on event text and check the error number, the text it
 * leaves behind and the warnings it logs. Each one wraps a configuration in a Provider, builds the
 * validator on it and passes a string that validate rewrites in place. The lambdas given to
 * meridotErrorOf discard any return value, so a number other than 0 comes from what validate
 * throws: 3 when a rule fails, 2 when a text is no JSON object.
 */
#include "analytics/meridot-ingest/event/EventValidator.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include "analytics/meridot-ingest/config/IngestConfigProvider.h"
#include "analytics/meridot-internal/meridot-core/tests/CapturingLogger.h"
#include "analytics/meridot-internal/meridot-core/tests/MeridotErrorOf.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

namespace meridot {
namespace {

using service::config::ingest::Config;
using testing::InstalledLogger;

// The built-in configuration, or a changed copy of it.
struct Provider {
  // The lambda holds its own copy of the configuration, so changing the caller's Config afterwards
  // has no effect on the provider.
  explicit Provider(Config config = Config::getDefaultConfig())
      : provider("guid", [config](const std::string&) { return config; }) {}
  // Each test declares its Provider before the validator, so this member is destroyed after the
  // validator built on it.
  IngestConfigProvider provider;
};

// with() edits this as plain text, so it must stay compact and its values must hold no comma or
// closing brace.
const std::string kValid =
    R"({"event.workflow":"Setup","event.category":"DESKTOP","event.subcategory":"Install Flow",)"
    R"("event.type":"click","event.subtype":"step-2"})";

// kValid with one member replaced (or, with an empty value, removed).
std::string with(const std::string& key, const std::string& json) {
  std::string event = kValid;
  // The key must be in kValid: otherwise `at` is npos and the erase or replace below throws
  // std::out_of_range. The quotes and colon around the key make the match exact.
  const size_t at = event.find("\"" + key + "\":");
  const size_t end = event.find_first_of(",}", event.find(':', at) + 1);
  // A member followed by another takes its comma along: removing event.type erases
  // "event.type":"click", with that comma.
  const size_t valueEnd = event[end] == ',' ? end + 1 : end;
  if (json.empty()) {
    event.erase(at, valueEnd - at);
    // Removing the last member, event.subtype, stops at the brace and leaves ",}" at the end; the
    // comma left over goes here, so the text is valid JSON again.
    if (event[event.size() - 2] == ',') event.erase(event.size() - 2, 1);
  } else {
    // The comma or brace at `end` stays in place. The new value goes in unquoted, so callers pass
    // JSON text: "\"Click\"" for a string, "3" for a number.
    event.replace(at, end - at, "\"" + key + "\":" + json);
  }
  return event;
}

// Each row changes at most one member of kValid, so a failure can be traced to that member's rule.
TEST(EventValidator, BuiltInRules) {
  struct Case {
    const char* name;
    std::string event;
    int error;              // meridot_error
    const char* failedKey;  // named by the warning
    std::string expected;   // the text afterwards; empty: not compared
  };
  // The 4000 capitals are followed by a word starting in lower case, so the mismatch comes only
  // after the whole run has been read.
  const std::string adversarial = "\"" + std::string(4000, 'A') + " aB\"";
  const Case cases[] = {
      {"valid", kValid, 0, nullptr, kValid},
      {"type missing gets its default", with("event.type", ""), 0, nullptr, ""},
      {"upper-case type", with("event.type", "\"Click\""), 3, "event.type", ""},
      {"numeric type", with("event.type", "3"), 3, "event.type", ""},
      {"two capitalised words", with("event.subcategory", "\"First Run\""), 0, nullptr, ""},
      {"lower-case subcategory", with("event.subcategory", "\"first Run\""), 3, "event.subcategory",
       ""},
      {"category outside the list", with("event.category", "\"DESKTOPS\""), 3, "event.category",
       ""},
      {"subtype with a blank", with("event.subtype", "\"step 2\""), 3, "event.subtype", ""},
      {"workflow of any text", with("event.workflow", "\"any thing!\""), 0, nullptr, ""},
      {"workflow as an object", with("event.workflow", "{\"a\":1}"), 0, nullptr, ""},
      {"long run of capitals", with("event.subcategory", adversarial), 3, "event.subcategory", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new logger for each row starts the warning counts at zero.
    InstalledLogger installed(meridot_loglevel_warn);
    Provider p;
    EventValidator validator(p.provider);
    std::string event = c.event;
    // A rule that backtracks without bound shows as a hang of the adversarial case.
    EXPECT_EQ(testing::meridotErrorOf([&] { validator.validate(event, 1); }), c.error);
    const size_t warnings = installed.log->count("warn: event.validator: Invalid attribute: ");
    if (c.failedKey) {
      EXPECT_EQ(warnings, 1u);
      // The " (" after the key ends the name, so a longer key that begins the same way would not
      // match.
      EXPECT_EQ(installed.log->count(std::string("Invalid attribute: ") + c.failedKey + " ("), 1u);
    } else {
      EXPECT_EQ(warnings, 0u);
    }
    if (!c.expected.empty()) {
      EXPECT_EQ(event, c.expected);
    }
    // Checked for refused events too; no value in the table contains a quote, colon and blank in a
    // row, so a match could only be formatting.
    EXPECT_EQ(event.find("\": "), std::string::npos);  // compact
  }
}

// The members are looked for one by one, so their order in the rewritten text is left open. The
// first validate call runs without meridotErrorOf: an exception there fails the test.
TEST(EventValidator, DefaultsAreAddedAndTheEventComesBackCompact) {
  Provider p;
  EventValidator validator(p.provider);
  std::string event = "{ \"event.category\" : \"WEB\",\n  \"other\": [1, 2] }";
  validator.validate(event, 1);
  EXPECT_EQ(event.find('\n'), std::string::npos);
  for (const char* member :
       {R"("event.workflow":"Unknown")", R"("event.subcategory":"Unknown")",
        R"("event.type":"unknown")", R"("event.subtype":"unknown")", R"("other":[1,2])"})
    EXPECT_NE(event.find(member), std::string::npos) << member;
  // A failed event is rewritten too.
  std::string failed = "{ \"event.type\" : \"BAD\" }";
  EXPECT_EQ(testing::meridotErrorOf([&] { validator.validate(failed, 1); }), 3);
  // Neither the value BAD nor the built-in defaults contain a blank, so one found here would be
  // formatting.
  EXPECT_EQ(failed.find(' '), std::string::npos);
}

// Only mode -1 follows the configuration's flag. Mode 0 skips the rules even with the flag on, and
// mode 1 applies them even with it off.
TEST(EventValidator, ModesAndTheFlag) {
  // The upper-case type fails if the rules run, and the uneven spacing shows if the text is
  // rewritten.
  const std::string spaced = "{ \"event.type\" :  \"BAD\" ,\n \"x\": 1 }";
  Config off = Config::getDefaultConfig();
  off.reserved.validation.flag = false;
  struct Case {
    const char* name;
    bool flag;
    int mode;
    int error;
  };
  for (const auto& c :
       {Case{"mode 0 checks nothing", true, 0, 0}, Case{"mode -1 with the flag off", false, -1, 0},
        Case{"mode -1 with the flag on", true, -1, 3},
        Case{"mode 1 with the flag off", false, 1, 3}, Case{"mode 7", true, 7, 3}}) {
    SCOPED_TRACE(c.name);
    Provider p(c.flag ? Config::getDefaultConfig() : off);
    EventValidator validator(p.provider);
    std::string event = spaced;
    EXPECT_EQ(testing::meridotErrorOf([&] { validator.validate(event, c.mode); }), c.error);
    if (c.error == 0) {
      EXPECT_EQ(event, spaced);  // byte for byte
    }
  }
}

// With the built-in rules cleared, just two remain: a required member without a default and an
// optional one with a default.
TEST(EventValidator, RequiredRuleWithoutDefaultAndTheFirstFailureOnly) {
  Config config = Config::getDefaultConfig();
  config.reserved.validation.rules.clear();
  config.reserved.validation.rules["needed"] =
      service::config::ingest::makeValidationRule(true, ".*", "");
  config.reserved.validation.rules["optional"] =
      service::config::ingest::makeValidationRule(false, "^x$", "dflt");
  InstalledLogger installed(meridot_loglevel_warn);
  Provider p(config);
  EventValidator validator(p.provider);
  std::string event = "{}";
  EXPECT_EQ(testing::meridotErrorOf([&] { validator.validate(event, 1); }), 3);
  EXPECT_EQ(installed.log->count("Invalid attribute: needed ("), 1u);
  EXPECT_EQ(event, "{}");  // no default for an optional member
  // Now "needed" is present and its empty value matches ".*", so the failure moves on to
  // "optional": an optional member may be absent, but when present it must match, and "y" does not
  // match "^x$".
  event = R"({"needed":"","optional":"y"})";
  EXPECT_EQ(testing::meridotErrorOf([&] { validator.validate(event, 1); }), 3);
  EXPECT_EQ(installed.log->count("Invalid attribute: optional ("), 1u);
  // The logger is shared by both calls, so two in total means one warning for each failed call.
  EXPECT_EQ(installed.log->count("Invalid attribute: "), 2u);
}

// Mode 0 skips the rules but not the parsing, so these texts still end in error 2 and stay as they
// were. "[1]" and "\"text\"" are valid JSON, yet not objects.
TEST(EventValidator, TextsThatAreNoJsonObject) {
  Provider p;
  EventValidator validator(p.provider);
  for (const char* text : {"", "not json", "[1]", "{\"a\":", "\"text\""}) {
    std::string event = text;
    EXPECT_EQ(testing::meridotErrorOf([&] { validator.validate(event, 0); }), 2) << text;
    EXPECT_EQ(event, text);
  }
  std::string event = kValid, override;
  EXPECT_EQ(testing::meridotErrorOf([&] { validator.validate(event, 1, override); }), 0);
  // The override is an in-out argument: empty on entry, it comes back as an empty object.
  EXPECT_EQ(override, "{}");
  override = "{bad";
  // The event itself has just passed, so error 2 comes from the broken override.
  EXPECT_EQ(testing::meridotErrorOf([&] { validator.validate(event, 1, override); }), 2);
}

}  // namespace
}  // namespace meridot
