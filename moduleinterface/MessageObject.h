#pragma once
// The owning form of a message, its record image and its <command> XML form.
// Not shared between threads: convertToMessageStruct rewrites the one image.

#include <memory>
#include <string>

#include "moduleinterface/MessageStruct.h"

class MessageObject {
 public:
  MessageObject();
  MessageObject(const MessageObject& other);
  // Copies what the record's version carries; the record must be valid. A
  // version 2 or 3 record with a null requestID reads as an empty one.
  explicit MessageObject(const MessageStruct* record);
  // From the <command> form; an empty or ill-formed text keeps the defaults.
  explicit MessageObject(const std::string& commandXml);
  ~MessageObject();
  // Copies the texts and flags; keeps this object's own image.
  MessageObject& operator=(const MessageObject& other);

  // Version 3 and all fields, pointing into this object's texts: valid until
  // the object changes or goes. The caller does not free it.
  MessageStruct* convertToMessageStruct() const;
  // The <command> form; "<undefined/>" when it cannot be built.
  std::string ConvertToXMLString(bool includeData) const;

  static bool IsValidMessageStruct(const MessageStruct* record);

  std::string targetType = "Invalid";
  std::string targetID;
  std::string targetVersion;
  std::string targetInstanceID;
  std::string sourceID;
  std::string sourceVersion;
  std::string sourceInstanceID;
  std::string requestID;
  std::string message;
  std::string xmlData;
  bool isAsync = false;
  bool enableLog = true;
  bool mainThread = false;
  bool isMsgExternal = false;
  bool isInterProcessMsg = false;
  bool isInterCoreMsg = false;

 private:
  // From a record already checked valid, or the defaults for null.
  MessageObject(const MessageStruct* valid, int);
  void copyFields(const MessageObject& other);
  // Made at the first convertToMessageStruct: most copies are never sent.
  mutable std::unique_ptr<MessageStruct> structImage;
};

// core's release function: false for null, else frees the text with the C
// heap's free and returns true.
extern "C" bool freeMemory(const char* text);
