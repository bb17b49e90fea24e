#pragma once
// Analytics event records as the analytics core extension receives them:
// an event of the event tracking service (with its ingest form) and a plain
// ingest event. Exported by the core module for applets and core extensions.

#include <string>
#include <utility>
#include <vector>

#define LUMORA_CORE_EXPORT __attribute__((visibility("default")))

namespace Analytics {

using AttributeList = std::vector<std::pair<std::string, std::string>>;

class LUMORA_CORE_EXPORT EVQEvent {
 public:
  AttributeList eventAttributes;
  AttributeList ingestAttributes;  // carried by the ingest form only
  std::string eventCode;
  std::string eventSubCode;
  std::string userGuid;
  std::string eventReqActionCode;
  std::string userTID;
  std::string blob;

  // Append the pair (no check for an existing name); false when either is null.
  bool addEventAttribute(const char* name, const char* value);
  bool addIngestAttribute(const char* name, const char* value);
  // False, with `out` untouched, when the document cannot be built.
  bool toXMLString(std::string& out) const;
  // The ingest form: the fields join the event's pairs ("qzd." names), and
  // a short ingest list gets the four debug defaults. Rendered from a copy,
  // so the record is unchanged and every call gives the same text.
  bool toIngestXMLString(std::string& out) const;
};

class LUMORA_CORE_EXPORT IngestEvent {
 public:
  AttributeList attributes;  // names are the ingest keys, such as "event.workflow"
  std::string projectName;

  bool addEventAttribute(const char* name, const char* value);
  bool toXMLString(std::string& out) const;
};

}  // namespace Analytics
