// The analytics event records: their three XML forms, exact and in order.

#include <gtest/gtest.h>

#include "moduleinterface/AnalyticsEvents.h"

using Analytics::EVQEvent;
using Analytics::IngestEvent;

namespace {

const std::string kHead = "<?xml version=\"1.0\"?>";

// The value is inserted as it is, without escaping, so a caller must pass the text in the form it
// has in the XML.
std::string param(const std::string& name, const std::string& value) {
  return "<eventParam name=\"" + name + "\">" + value + "</eventParam>";
}

// The pairs added when the caller supplies few of its own. The tests compare whole strings, so
// their order here is part of what is checked.
std::string defaults() {
  return param("event.workflow", "Debug") + param("event.subtype", "log") + param("event.subcategory", "QZD") +
         param("event.type", "debug");
}

}  // namespace

// Fields left empty produce no element, but eventParamData is written even with nothing in it.
TEST(AnalyticsEvents, EventTrackingForm) {
  EVQEvent only;
  only.eventCode = "12";
  std::string out;
  ASSERT_TRUE(only.toXMLString(out));
  EXPECT_EQ(out, kHead + "<event><eventCode>12</eventCode><eventParamData></eventParamData></event>");

  EVQEvent full;
  full.eventCode = "7";
  full.eventSubCode = "3";
  full.userGuid = "G";
  full.eventReqActionCode = "A";
  full.userTID = "T";
  // Covers the escaping of element text: "<b>&" must come out as "&lt;b&gt;&amp;".
  full.blob = "<b>&";
  // The names z, a, z show that pairs keep the order of their calls and are neither sorted nor
  // merged.
  EXPECT_TRUE(full.addEventAttribute("z", "1"));
  EXPECT_TRUE(full.addEventAttribute("a", "2"));
  EXPECT_TRUE(full.addEventAttribute("z", "3"));  // no check for a repeated name
  ASSERT_TRUE(full.toXMLString(out));
  EXPECT_EQ(out, kHead +
                     "<event><eventCode>7</eventCode><eventSubCode>3</eventSubCode><userGuid>G</userGuid>"
                     "<eventReqActionCode>A</eventReqActionCode><userTID>T</userTID><blob>&lt;b&gt;&amp;</blob>"
                     "<eventParamData>" +
                     param("z", "1") + param("a", "2") + param("z", "3") + "</eventParamData></event>");
}

// In this form the event's own attributes come first with "qzd." before their names, then the
// event code and the user GUID as further pairs, then the defaults. The code and GUID no longer
// have elements of their own.
TEST(AnalyticsEvents, IngestFormOfAnEvent) {
  EVQEvent event;
  event.eventCode = "9";
  event.userGuid = "G";
  event.addEventAttribute("step", "done");
  std::string first, second;
  ASSERT_TRUE(event.toIngestXMLString(first));
  EXPECT_EQ(first, kHead + "<event><eventParamData>" + param("qzd.step", "done") + param("qzd.event_code", "9") +
                       param("qzd.userGuid", "G") + defaults() + "</eventParamData></event>");
  // Rendered from a copy: the record is unchanged and a second call agrees.
  ASSERT_TRUE(event.toIngestXMLString(second));
  EXPECT_EQ(second, first);
  EXPECT_EQ(event.eventAttributes.size(), 1u);
  EXPECT_TRUE(event.ingestAttributes.empty());

  // Four caller pairs: no defaults; three: the defaults follow them.
  for (size_t count : {3u, 4u}) {
    // A fresh event for each pass, since pairs left from the first would change the count that
    // decides about the defaults.
    EVQEvent tagged;
    tagged.eventCode = "1";
    std::string expected;
    for (size_t i = 0; i < count; ++i) {
      const std::string name = "k" + std::to_string(i);
      // Pairs added this way keep their names without a prefix and follow the event code: for
      // three pairs the order is code, k0, k1, k2, defaults.
      tagged.addIngestAttribute(name.c_str(), "v");
      expected += param(name, "v");
    }
    std::string out;
    ASSERT_TRUE(tagged.toIngestXMLString(out));
    EXPECT_EQ(out, kHead + "<event><eventParamData>" + param("qzd.event_code", "1") + expected +
                       (count == 4 ? "" : defaults()) + "</eventParamData></event>")
        << count;
  }
}

// An event without fields still renders a complete document. A null name or null value makes the
// add methods return false and store nothing, for both event types.
TEST(AnalyticsEvents, IngestEventAndNullArguments) {
  IngestEvent empty;
  std::string out;
  ASSERT_TRUE(empty.toXMLString(out));
  EXPECT_EQ(out, kHead + "<event><eventParamData></eventParamData></event>");

  IngestEvent heartbeat;
  heartbeat.projectName = "helpers";
  EXPECT_TRUE(heartbeat.addEventAttribute("event.workflow", "Heartbeat"));
  ASSERT_TRUE(heartbeat.toXMLString(out));
  EXPECT_EQ(out, kHead + "<event><projectName>helpers</projectName><eventParamData>" +
                     param("event.workflow", "Heartbeat") + "</eventParamData></event>");

  EVQEvent event;
  EXPECT_FALSE(event.addEventAttribute(nullptr, "v"));
  EXPECT_FALSE(event.addEventAttribute("n", nullptr));
  EXPECT_FALSE(event.addIngestAttribute(nullptr, nullptr));
  EXPECT_FALSE(heartbeat.addEventAttribute("n", nullptr));
  EXPECT_TRUE(event.eventAttributes.empty());
  EXPECT_TRUE(event.ingestAttributes.empty());
  // Still the one pair added before rendering; the refused call left nothing behind.
  EXPECT_EQ(heartbeat.attributes.size(), 1u);
}
