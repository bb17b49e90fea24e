#pragma once
// Small helpers of the UI mediator's page and workflow data.

#include <json/json.h>

#include <string>

#include "utility/XMLParser1.h"

namespace installengine {

// One line, no spaces: the form every page message's data takes.
inline std::string compactJson(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// The text at `query`; empty when the data is no XML or nothing matches.
inline std::string xmlText(const std::string& xml, const std::string& query) {
  KIVAUtils::XMLParser1 doc;
  std::string value;
  if (xml.empty() || !doc.initWithXMLString(xml) || !doc.stringValueForXQuery(query, value))
    return "";
  return value;
}

inline const char* truthText(bool value) { return value ? "true" : "false"; }

}  // namespace installengine
