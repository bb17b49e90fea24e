/*
 * Moves a message between its owning object, the binary record passed across modules and the
 * <command> XML text. Incoming records and XML are copied into the object's own strings, while the
 * outgoing record only points into them, so the object must outlive its use. Input that cannot be
 * read gives the default message, whose targetType is "Invalid", and not an error. The record
 * image is created on demand and belongs to one object; copying a message never carries it along.
 */
#include "moduleinterface/MessageObject.h"

#include <cstdlib>
#include <exception>

#include "utility/XMLParser2.h"

namespace {

const char* textOf(const char* text) { return text ? text : ""; }

}  // namespace

extern "C" bool freeMemory(const char* text) {
  if (!text) return false;
  std::free(const_cast<char*>(text));
  return true;
}

MessageObject::MessageObject() = default;

// Starting from the default constructor leaves the new object without an image, so it makes its
// own at its first conversion.
MessageObject::MessageObject(const MessageObject& other) : MessageObject() { copyFields(other); }

// An unusable record is handed on as null, which makes the private constructor take the defaults
// and never touch the record's pointers.
MessageObject::MessageObject(const MessageStruct* record)
    : MessageObject(IsValidMessageStruct(record) ? record : nullptr, 0) {}

// The texts are built from the record at once rather than assigned over the
// defaults: this runs for every message that enters.
MessageObject::MessageObject(const MessageStruct* valid, int)
    : targetType(valid ? valid->targetType : "Invalid"),
      targetID(valid ? valid->targetID : ""),
      targetVersion(valid ? valid->targetVersion : ""),
      targetInstanceID(valid ? valid->targetInstanceID : ""),
      sourceID(valid ? valid->sourceID : ""),
      sourceVersion(valid ? valid->sourceVersion : ""),
      sourceInstanceID(valid ? valid->sourceInstanceID : ""),
      // Nothing after mainThread is read from an older record: its writer's
      // record may end there.
      requestID(valid && valid->version > 1 ? textOf(valid->requestID) : ""),
      message(valid ? valid->message : ""),
      xmlData(valid ? valid->xmlData : "") {
  // Without a record the flags keep their header initializers, so enableLog stays true.
  if (!valid) return;
  isAsync = valid->isAsync;
  enableLog = valid->enableLog;
  mainThread = valid->mainThread;
  // A version 1 record leaves the three late flags false, version 2 supplies isMsgExternal, and
  // version 3 the other two as well.
  if (valid->version > 1) isMsgExternal = valid->isMsgExternal;
  if (valid->version > 2) {
    isInterProcessMsg = valid->isInterProcessMsg;
    isInterCoreMsg = valid->isInterCoreMsg;
  }
}

MessageObject::MessageObject(const std::string& commandXml) : MessageObject() {
  if (commandXml.empty()) return;
  KIVAUtils::XMLParser2 parser;
  if (!parser.initWithXMLString(commandXml)) return;
  // The table pairs element names with this object's own fields, so the loop writes straight into
  // them. An absent element leaves the default, as with targetType and "Invalid".
  const std::pair<const char*, std::string*> texts[] = {
      {"requestID", &requestID},       {"targetType", &targetType},
      {"targetID", &targetID},         {"targetVersion", &targetVersion},
      {"targetInstanceID", &targetInstanceID}, {"sourceID", &sourceID},
      {"sourceVersion", &sourceVersion}, {"sourceInstanceID", &sourceInstanceID},
      {"message", &message}};
  for (const auto& [name, field] : texts)
    parser.stringValueForXQuery(std::string("//command/") + name, *field);

  if (KIVAUtils::ZDNode data = parser.getNodeForXQuery("//command/xmlData")) {
    int count = 0;
    std::vector<KIVAUtils::ZDNode> children = parser.getChildrenNodeList(data, &count);
    std::string tag;
    // Only the first child counts, and its tag tells an element from plain text. For
    // <xmlData><list/></xmlData> the markup of list is kept; for a text such as a &lt; b the field
    // becomes a < b.
    if (!children.empty() && parser.getNodeTag(children.front(), tag)) {
      if (!tag.empty())
        parser.getXMLStringOfNode(children.front(), xmlData);
      else  // a text child: its text, not its escaped form
        parser.stringValueForXQuery("//command/xmlData", xmlData);
    }
  }
  // One string serves the three flags and is cleared in between, so the text of one element cannot
  // pass for the next.
  std::string flag;
  if (parser.stringValueForXQuery("//command/isAsync", flag)) isAsync = flag == "true";
  flag.clear();
  if (parser.stringValueForXQuery("//command/mainThread", flag)) mainThread = flag == "true";
  flag.clear();
  // Compared the other way round from the two flags above: logging is on by default and goes off
  // for the exact text "false" alone, so "0" leaves it on.
  if (parser.stringValueForXQuery("//command/enableLog", flag)) enableLog = flag != "false";
}

MessageObject::~MessageObject() = default;

MessageObject& MessageObject::operator=(const MessageObject& other) {
  if (this != &other) copyFields(other);
  return *this;
}

// structImage is left out on purpose: the other object's image points into the other object's
// strings. A field added to the class has to be added here too, or copies lose it.
void MessageObject::copyFields(const MessageObject& other) {
  targetType = other.targetType;
  targetID = other.targetID;
  targetVersion = other.targetVersion;
  targetInstanceID = other.targetInstanceID;
  sourceID = other.sourceID;
  sourceVersion = other.sourceVersion;
  sourceInstanceID = other.sourceInstanceID;
  requestID = other.requestID;
  message = other.message;
  xmlData = other.xmlData;
  isAsync = other.isAsync;
  enableLog = other.enableLog;
  mainThread = other.mainThread;
  isMsgExternal = other.isMsgExternal;
  isInterProcessMsg = other.isInterProcessMsg;
  isInterCoreMsg = other.isInterCoreMsg;
}

// Each call refills the same image, so the address stays the same while the text pointers are
// renewed. The refill is needed because changing a string can move its buffer and leave the
// earlier pointer dangling.
MessageStruct* MessageObject::convertToMessageStruct() const {
  if (!structImage) structImage.reset(new MessageStruct{});
  MessageStruct& image = *structImage;
  image.version = 3;
  image.targetType = targetType.c_str();
  image.targetID = targetID.c_str();
  image.targetVersion = targetVersion.c_str();
  image.targetInstanceID = targetInstanceID.c_str();
  image.sourceID = sourceID.c_str();
  image.sourceVersion = sourceVersion.c_str();
  image.sourceInstanceID = sourceInstanceID.c_str();
  image.message = message.c_str();
  image.xmlData = xmlData.c_str();
  image.isAsync = isAsync;
  image.enableLog = enableLog;
  image.mainThread = mainThread;
  image.requestID = requestID.c_str();
  image.isMsgExternal = isMsgExternal;
  image.isInterProcessMsg = isInterProcessMsg;
  image.isInterCoreMsg = isInterCoreMsg;
  return structImage.get();
}

std::string MessageObject::ConvertToXMLString(bool includeData) const {
  try {
    KIVAUtils::XMLParser2 parser;
    KIVAUtils::ZDNode root = nullptr;
    if (!parser.initWithXMLString("<command/>") || !parser.getRootNode(root))
      return "<undefined/>";
    auto flag = [](bool value) { return value ? "true" : "false"; };
    const std::pair<const char*, std::string> fields[] = {
        {"requestID", requestID},
        {"targetType", targetType},
        {"targetID", targetID},
        {"targetVersion", targetVersion},
        {"targetInstanceID", targetInstanceID},
        {"sourceID", sourceID},
        {"sourceVersion", sourceVersion},
        {"sourceInstanceID", sourceInstanceID},
        {"message", message},
        {"isAsync", flag(isAsync)},
        {"enableLog", flag(enableLog)},
        {"mainThread", flag(mainThread)},
        {"isMsgExternal", flag(isMsgExternal)},
        {"isInterProcessMsg", flag(isInterProcessMsg)},
        {"isInterCoreMsg", flag(isInterCoreMsg)}};
    // The last three flags are written here, but the constructor that reads the <command> form
    // does not ask for them, so they do not survive a round trip.
    for (const auto& [name, value] : fields)
      if (!parser.addChildToNode(name, value, root)) return "<undefined/>";
    KIVAUtils::ZDNode data = nullptr;
    if (!parser.addChildToNode("xmlData", "", root, data)) return "<undefined/>";
    if (includeData && !xmlData.empty()) {
      KIVAUtils::XMLParser2 payload;
      KIVAUtils::ZDNode payloadRoot = nullptr;
      // A payload that parses is attached as elements below xmlData; one that does not, such as
      // "hello", is stored as the element's text.
      if (payload.initWithXMLString(xmlData) && payload.getRootNode(payloadRoot)) {
        // Children the empty xmlData element may already have are removed first, because the
        // reading constructor looks at the first child and has to find the payload root there.
        int count = 0;
        for (KIVAUtils::ZDNode child : parser.getChildrenNodeList(data, &count))
          parser.deleteNode(child);
        parser.addChildToNode(payloadRoot, data);
      } else {
        parser.setValueForXQuery("/command/xmlData", xmlData);
      }
    }
    std::string xml;
    parser.getXMLString(xml);
    return xml;
  } catch (const std::exception&) {
    return "<undefined/>";
  }
}

// requestID is not tested, as a version 1 record may end before it; the constructor turns a null
// one into an empty text.
bool MessageObject::IsValidMessageStruct(const MessageStruct* record) {
  return record && record->targetType && record->targetID && record->targetVersion &&
         record->targetInstanceID && record->sourceID && record->sourceVersion &&
         record->sourceInstanceID && record->message && record->xmlData;
}
