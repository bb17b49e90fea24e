// A <command> text as notifications and the message bus bring it: read into a
// message, written back with its payload and read again. Once read, the form
// is stable: a second round gives the same fields.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "moduleinterface/MessageObject.h"

namespace {

bool sameFields(const MessageObject& a, const MessageObject& b) {
  return a.requestID == b.requestID && a.targetType == b.targetType && a.targetID == b.targetID &&
         a.targetVersion == b.targetVersion && a.targetInstanceID == b.targetInstanceID &&
         a.sourceID == b.sourceID && a.sourceVersion == b.sourceVersion &&
         a.sourceInstanceID == b.sourceInstanceID && a.message == b.message &&
         a.isAsync == b.isAsync && a.enableLog == b.enableLog && a.mainThread == b.mainThread;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const MessageObject first(input);
  first.ConvertToXMLString(false);
  const MessageObject second(first.ConvertToXMLString(true));
  const MessageObject third(second.ConvertToXMLString(true));
  if (!sameFields(second, third)) std::abort();
  MessageStruct* image = third.convertToMessageStruct();
  if (!MessageObject::IsValidMessageStruct(image) || image->version != 3) std::abort();
  return 0;
}
