#pragma once
// The agent's JSON values: a small variant type that owns its storage and
// copies deeply, written through RapidJSON's writer and read by its event
// reader. Accessors of the wrong kind answer shared empty values, so look-ups
// chain without tests.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

enum JsonValueType : int32_t {
  kJsonObject = 0,
  kJsonArray = 1,
  kJsonString = 2,
  kJsonNumber = 3,
  kJsonBoolean = 4,
  kJsonNull = 5,
};

class JsonValue;
// Members ordered by name, byte-wise.
using JsonValueMap = std::map<std::string, JsonValue>;
using JsonValueList = std::vector<JsonValue>;

class JsonValue {
 public:
  JsonValue();
  JsonValue(const JsonValueMap& map);
  JsonValue(const JsonValueList& list);
  JsonValue(const std::string& text);
  JsonValue(const char* text);
  JsonValue(double number);
  JsonValue(bool value);
  JsonValue(const JsonValue& other);
  JsonValue& operator=(const JsonValue& other);
  ~JsonValue();

  static const JsonValue& True();
  static const JsonValue& False();
  static const JsonValue& Null();

  JsonValueType GetType() const { return type_; }

  void SetMap(const JsonValueMap& map);
  void SetList(const JsonValueList& list);
  void SetString(const std::string& text);
  void SetNumber(double number);
  void SetBool(bool value);
  void SetNull();
  void Clear();
  void Copy(const JsonValue& other);

  // True only for an object with a member of this name.
  bool exists(const std::string& name) const;

  // The wrong kind answers the shared empty map, array or text, 0 or false.
  JsonValueMap& GetMap();
  const JsonValueMap& GetMap() const;
  JsonValueList& GetList();
  const JsonValueList& GetList() const;
  const std::string& GetString() const;
  double GetNumber() const;
  bool GetBool() const;

  // On an object the member, inserted as null when absent. On any other kind
  // a null value of the calling thread's own, so nothing shared or stored
  // changes, whatever the caller does with it.
  JsonValue& operator[](const std::string& name);
  // On an array and a valid index the element; otherwise a null value, and
  // nothing changes.
  JsonValue& operator[](size_t index);
  const JsonValue& operator[](size_t index) const;

 private:
  union Slot {
    JsonValueMap* map;
    JsonValueList* list;
    std::string* text;
    double number;
    bool boolean;
  };
  Slot value_;
  JsonValueType type_ = kJsonNull;
};

// The shared empty values; never changed.
extern const JsonValue kEmptyJSonValue;
extern JsonValueMap kEmptyJSonValueMap;
extern JsonValueList kEmptyJSonValueList;
extern const std::string kEmptyString;

// The object's member iterator for `name`, its end when absent; for any
// other kind the end of the shared empty map.
JsonValueMap::iterator Find(JsonValue& value, const std::string& name);
JsonValueMap::const_iterator Find(const JsonValue& value, const std::string& name);

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Depth first into the writer; numbers as "%g".
void Serialize(const JsonValue& value, JsonWriter& writer);
// Compact JSON text of the value.
void JsonEncode(const JsonValue& value, std::ostream& out);
std::string JsonEncode(const std::string& text);
std::string JsonEncode(double number);
std::string JsonEncode(bool value);
std::string JsonEncodeNull();

struct JsonParseError {
  size_t offset = 0;
  std::string message;
  void clear() {
    offset = 0;
    message.clear();
  }
};

// Lets the RapidJSON reader read an input stream; '\0' at its end.
class IStreamWrapper {
 public:
  typedef char Ch;
  explicit IStreamWrapper(std::istream& in);
  Ch Peek() const;
  Ch Take();
  // The position in the stream (where it started plus what was taken).
  size_t Tell() const { return start_ + taken_; }

  // Never written to.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

 private:
  std::istream& in_;
  size_t start_ = 0;
  size_t taken_ = 0;
};

// Grows a JsonValue tree from the reader's events. Containers deeper than
// `maximumDepth` (0: no limit) stay empty; an array keeps at most one item
// more than `maximumArrayItems` (0: no limit).
class JsonReaderHandler {
 public:
  JsonReaderHandler(JsonValue& root, uint32_t maximumDepth, uint32_t maximumArrayItems);

  bool Null();
  bool Bool(bool value);
  bool Int(int value);
  bool Uint(unsigned value);
  bool Int64(int64_t value);
  bool Uint64(uint64_t value);
  bool Double(double value);
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy);
  bool String(const char* text, rapidjson::SizeType length, bool copy);
  bool StartObject();
  bool Key(const char* text, rapidjson::SizeType length, bool copy);
  bool EndObject(rapidjson::SizeType memberCount);
  bool StartArray();
  bool EndArray(rapidjson::SizeType elementCount);

 private:
  void startContainer(const JsonValue& empty);
  void endContainer();
  void insertValue(const JsonValue& value);

  JsonValue& root_;
  std::vector<JsonValue*> open_;
  std::string pendingName_;
  // An empty name is a name: the flag, not the text, says one is pending.
  bool namePending_ = false;
  uint32_t maximumDepth_;
  uint32_t maximumArrayItems_;
  // Containers being skipped (too deep, or dropped from a full array), with
  // everything inside them.
  size_t skipped_ = 0;
};

// Fills `value` from the stream; false with `error` set on failure, the
// value then holding what was built before the error.
bool JsonDecode(JsonValue& value, std::istream& in, JsonParseError& error, uint32_t maximumDepth,
                uint32_t maximumArrayItems);
