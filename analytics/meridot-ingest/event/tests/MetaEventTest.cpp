/*
 * Checks the JSON text that MetaEvent's creators produce. A single table pairs each created event
 * with its expected text, and the loop compares the two as parsed documents, then checks the raw
 * text for blanks, which the parsed comparison cannot see.
 */
#include "analytics/meridot-ingest/event/MetaEvent.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

namespace meridot {
namespace {

// Equal as JSON objects: member order carries no meaning.
bool sameJson(const std::string& a, const std::string& b) {
  rapidjson::Document x, y;
  x.Parse(a.c_str());
  y.Parse(b.c_str());
  // Text that does not parse is unequal to everything, so two broken texts do not pass as a match.
  return !x.HasParseError() && !y.HasParseError() && x == y;
}

// Counts, byte totals and error codes are expected as JSON strings: the 42 passed in must come out
// as "42", since a bare number would compare unequal.
TEST(MetaEvent, CreatorsTable) {
  const auto host = meridot_source_type_host, component = meridot_source_type_component;
  struct Case {
    const char* name;
    MetaEvent event;
    const char* expected;
  };
  // An empty error code yields type "success" and no error members, while a timeout yields "error"
  // with its number and description. For a purge, the queue name lands in event.error_type, the
  // reason in event.error_code, the count in event.count and the bytes in event.value.
  const Case cases[] = {
      {"init host", MetaEvent::createInitMetaEvent(host, "G1"),
       R"({"event.workflow":"Lifecycle","event.subcategory":"Host","event.type":"success",)"
       R"("event.subtype":"init","entity.config":{"guid":"G1"}})"},
      {"exit component", MetaEvent::createExitMetaEvent(component, "G2"),
       R"({"event.workflow":"Lifecycle","event.subcategory":"Component","event.type":"success",)"
       R"("event.subtype":"exit","entity.config":{"guid":"G2"}})"},
      {"operation", MetaEvent::createSDKOperationMetaEvent(host, "submit", "events", 42),
       R"({"event.workflow":"Lifecycle","event.subcategory":"Host","event.type":"submit",)"
       R"("event.subtype":"events","event.count":"42"})"},
      {"result without error", MetaEvent::createResultMetaEvent("Ingest", {}),
       R"({"event.workflow":"Meridot","event.subcategory":"Ingest","event.type":"success",)"
       R"("event.subtype":"api"})"},
      {"result with error",
       MetaEvent::createResultMetaEvent("Ingest", make_error_code(meridot_error_timeout)),
       R"({"event.workflow":"Meridot","event.subcategory":"Ingest","event.type":"error",)"
       R"("event.subtype":"api","event.error_code":"17","event.error_desc":"timeout"})"},
      {"heartbeat", MetaEvent::createHeartBeatMetaEvent(),
       R"({"event.workflow":"Meridot","event.subcategory":"SDK","event.type":"heartbeat",)"
       R"("event.subtype":"app"})"},
      {"purge", MetaEvent::createPurgeMetaEvent("auth_events", "Overflow", 12, 1048576),
       R"({"event.workflow":"Meridot","event.subcategory":"SDK","event.type":"warn",)"
       R"("event.subtype":"size","event.error_code":"Overflow","event.error_type":"auth_events",)"
       R"("event.error_desc":"disk","event.count":"12","event.value":"1048576"})"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(sameJson(c.event.getEvent(), c.expected)) << c.name << ": " << c.event.getEvent();
    // This works because no value in the table contains a blank; a new row whose value has one
    // would fail here even if its JSON were compact.
    EXPECT_EQ(c.event.getEvent().find(' '), std::string::npos) << c.name;  // compact
  }
}

}  // namespace
}  // namespace meridot
