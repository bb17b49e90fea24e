/* The message record as a C module of its own declares it, for the layout
   test: offsets a separately built module would use. */
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

struct CMessageStruct {
  int32_t version;
  const char* targetType;
  const char* targetID;
  const char* targetVersion;
  const char* targetInstanceID;
  const char* sourceID;
  const char* sourceVersion;
  const char* sourceInstanceID;
  const char* message;
  const char* xmlData;
  bool isAsync;
  bool enableLog;
  bool mainThread;
  const char* requestID;
  bool isMsgExternal;
  bool isInterProcessMsg;
  bool isInterCoreMsg;
};

#define FIELD(name) offsetof(struct CMessageStruct, name)
static const size_t kOffsets[] = {
    FIELD(version),       FIELD(targetType),       FIELD(targetID),      FIELD(targetVersion),
    FIELD(targetInstanceID), FIELD(sourceID),      FIELD(sourceVersion), FIELD(sourceInstanceID),
    FIELD(message),       FIELD(xmlData),          FIELD(isAsync),       FIELD(enableLog),
    FIELD(mainThread),    FIELD(requestID),        FIELD(isMsgExternal), FIELD(isInterProcessMsg),
    FIELD(isInterCoreMsg), sizeof(struct CMessageStruct)};

const size_t* cMessageStructLayout(size_t* count) {
  *count = sizeof kOffsets / sizeof kOffsets[0];
  return kOffsets;
}
