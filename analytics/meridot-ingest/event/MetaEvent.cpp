/*
 * Builds the text of each kind of event the SDK reports about itself. Every factory runs an
 * EventBuilder over an empty local string, and build() leaves the finished text there, which then
 * becomes the MetaEvent. Instance start and end share one helper and differ only in the subtype.
 * The constructor is private, so these factories decide which members each kind carries.
 */
#include "analytics/meridot-ingest/event/MetaEvent.h"

#include "analytics/meridot-ingest/event/EventBuilder.h"

namespace meridot {
namespace {

// Two-way split: any source type other than host is reported as "Component".
std::string subcategoryOf(meridot_source_type sourceType) {
  return sourceType == meridot_source_type_host ? "Host" : "Component";
}

// For a host, "init" and guid "g1" the text holds subcategory "Host", type "success", subtype
// "init" and "entity.config":{"guid":"g1"}. With an empty guid the entity block is left out, since
// the builder drops empty values.
std::string lifecycle(meridot_source_type sourceType, const char* subtype,
                      const std::string& guid) {
  std::string out;
  EventBuilder(out, false)
      .withEventWorkflow("Lifecycle")
      .withEventSubCategory(subcategoryOf(sourceType))
      .withEventType("success")
      .withEventSubType(subtype)
      .withEntityConfig({{"guid", guid}})
      .build();
  return out;
}

}  // namespace

MetaEvent MetaEvent::createInitMetaEvent(meridot_source_type sourceType, const std::string& guid) {
  return MetaEvent(lifecycle(sourceType, "init", guid));
}

MetaEvent MetaEvent::createExitMetaEvent(meridot_source_type sourceType, const std::string& guid) {
  return MetaEvent(lifecycle(sourceType, "exit", guid));
}

MetaEvent MetaEvent::createSDKOperationMetaEvent(meridot_source_type sourceType,
                                                 const std::string& type,
                                                 const std::string& subtype, uint64_t count) {
  std::string out;
  // The count goes in as text: 3 becomes "event.count":"3".
  EventBuilder(out, false)
      .withEventWorkflow("Lifecycle")
      .withEventSubCategory(subcategoryOf(sourceType))
      .withEventType(type)
      .withEventSubType(subtype)
      .withEventCount(std::to_string(count))
      .build();
  return MetaEvent(std::move(out));
}

MetaEvent MetaEvent::createResultMetaEvent(const std::string& subcategory, std::error_code error) {
  std::string out;
  // Named, unlike the builders elsewhere, because the error members are added only in one case
  // before build().
  EventBuilder builder(out, false);
  builder.withEventWorkflow("Meridot")
      .withEventSubCategory(subcategory)
      .withEventType(error ? "error" : "success")
      .withEventSubType("api");
  // An error_code tests true when its value is not 0, so value 0 reports success in any category.
  // Value 16 gives "event.error_code":"16" plus that code's message.
  if (error)
    builder.withEventErrorCode(std::to_string(error.value())).withEventErrorDesc(error.message());
  builder.build();
  return MetaEvent(std::move(out));
}

MetaEvent MetaEvent::createHeartBeatMetaEvent() {
  std::string out;
  EventBuilder(out, false)
      .withEventWorkflow("Meridot")
      .withEventSubCategory("SDK")
      .withEventType("heartbeat")
      .withEventSubType("app")
      .build();
  return MetaEvent(std::move(out));
}

MetaEvent MetaEvent::createPurgeMetaEvent(const std::string& errorType,
                                          const std::string& errorCode, uint64_t count,
                                          uint64_t value) {
  std::string out;
  // Type "warn", subtype "size" and description "disk" are the same for every purge; only the two
  // texts and the two numbers vary. Count 2 and value 4096 give "event.count":"2" and
  // "event.value":"4096".
  EventBuilder(out, false)
      .withEventWorkflow("Meridot")
      .withEventSubCategory("SDK")
      .withEventType("warn")
      .withEventSubType("size")
      .withEventErrorCode(errorCode)
      .withEventErrorType(errorType)
      .withEventErrorDesc("disk")
      .withEventCount(std::to_string(count))
      .withEventValue(std::to_string(value))
      .build();
  return MetaEvent(std::move(out));
}

}  // namespace meridot
