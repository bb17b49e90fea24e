// Page input through both converters: the text as JSON into a <messageData>
// record (whose children must stay one level deep whatever the member names
// are), that record back to JSON, and the text itself as XML into JSON.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "installengine/core/VXBSUtils.h"
#include "utility/XMLParser1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string record = input;
  getMessageXMLForJson(record);
  if (record != input) {
    KIVAUtils::XMLParser1 doc;
    if (doc.initWithXMLString(record)) {
      int elements = 0;
      int attributes = 0;
      doc.getNodeListForXQuery("/messageData/*/*", &elements);
      doc.getNodeListForXQuery("/messageData//@*", &attributes);
      if (elements != 0 || attributes != 0) std::abort();  // a member name added structure
    }
    getMessageJsonForXml(record);
  }

  std::string json = input;
  getMessageJsonForXml(json);
  getMessageXMLForJson(json);
  return 0;
}
