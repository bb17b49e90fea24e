// The event-tracking service's acknowledgement as the sender reads it
// (XMLParser1 over libxml2): the document and the GUID it acknowledges.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "utility/XMLParser1.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (lumora::fuzz::silenceXmlErrors(), true);
  (void)quiet;
  const std::string answer(reinterpret_cast<const char*>(data), size);
  KIVAUtils::XMLParser1 ack;
  std::string guid;
  if (ack.initWithXMLString(answer)) {
    ack.stringValueForXQuery("/EventListAck/EventAck/@eventGuid", guid);
    std::vector<std::string> all;
    int count = 0;
    ack.stringValueListForXQuery("//EventAck/@eventGuid", all, &count);
  }
  return 0;
}
