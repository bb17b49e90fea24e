/*
 * Holds JSON values as a tagged union that owns deep copies, writes them with RapidJSON's writer
 * and reads them back with its event-driven reader. JsonDecode checks the root, then the reader
 * calls JsonReaderHandler, which builds the tree in place through a stack of open containers.
 * Getters never fail: on a type mismatch they answer with the shared empty values below, zero or
 * false. Encoding walks the tree recursively, while decoding is iterative.
 */
#include "pluginagent/JsonValue.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cstdio>

const JsonValue kEmptyJSonValue;
// Not const, because the non-const GetMap() hands it out for values that are no object. It must
// stay empty: Find, Copy and StartObject rely on it too.
JsonValueMap kEmptyJSonValueMap;
JsonValueList kEmptyJSonValueList;
const std::string kEmptyString;

namespace {

// What operator[] answers where it must not touch anything: reset on every
// use, one per thread.
JsonValue& scratchNull() {
  thread_local JsonValue scratch;
  scratch.SetNull();
  return scratch;
}

}  // namespace

JsonValue::JsonValue() { value_.map = nullptr; }

// The converting constructors delegate first, so that value_ is set before the setter calls
// Clear().
JsonValue::JsonValue(const JsonValueMap& map) : JsonValue() { SetMap(map); }
JsonValue::JsonValue(const JsonValueList& list) : JsonValue() { SetList(list); }
JsonValue::JsonValue(const std::string& text) : JsonValue() { SetString(text); }
JsonValue::JsonValue(const char* text) : JsonValue() { SetString(text ? text : ""); }
JsonValue::JsonValue(double number) : JsonValue() { SetNumber(number); }
JsonValue::JsonValue(bool value) : JsonValue() { SetBool(value); }
JsonValue::JsonValue(const JsonValue& other) : JsonValue() { Copy(other); }

JsonValue& JsonValue::operator=(const JsonValue& other) {
  if (this != &other) Copy(other);
  return *this;
}

JsonValue::~JsonValue() { Clear(); }

const JsonValue& JsonValue::True() {
  static const JsonValue value(true);
  return value;
}

const JsonValue& JsonValue::False() {
  static const JsonValue value(false);
  return value;
}

const JsonValue& JsonValue::Null() {
  static const JsonValue value;
  return value;
}

// type_ tells which pointer in value_ is owned. Both are reset afterwards, so a second Clear()
// deletes nothing.
void JsonValue::Clear() {
  switch (type_) {
    case kJsonObject:
      delete value_.map;
      break;
    case kJsonArray:
      delete value_.list;
      break;
    case kJsonString:
      delete value_.text;
      break;
    default:
      break;
  }
  value_.map = nullptr;
  type_ = kJsonNull;
}

// Each setter copies before it clears, so a value may be set from a part of
// itself.
void JsonValue::SetMap(const JsonValueMap& map) {
  auto* copy = new JsonValueMap(map);
  Clear();
  value_.map = copy;
  type_ = kJsonObject;
}

void JsonValue::SetList(const JsonValueList& list) {
  auto* copy = new JsonValueList(list);
  Clear();
  value_.list = copy;
  type_ = kJsonArray;
}

void JsonValue::SetString(const std::string& text) {
  auto* copy = new std::string(text);
  Clear();
  value_.text = copy;
  type_ = kJsonString;
}

// No copy is needed first: the number came by value, so clearing cannot destroy it even if it was
// read from this object.
void JsonValue::SetNumber(double number) {
  Clear();
  value_.number = number;
  type_ = kJsonNumber;
}

void JsonValue::SetBool(bool value) {
  Clear();
  value_.boolean = value;
  type_ = kJsonBoolean;
}

void JsonValue::SetNull() { Clear(); }

void JsonValue::Copy(const JsonValue& other) {
  if (this == &other) return;
  switch (other.type_) {
    case kJsonObject:
      SetMap(other.value_.map ? *other.value_.map : kEmptyJSonValueMap);
      break;
    case kJsonArray:
      SetList(other.value_.list ? *other.value_.list : kEmptyJSonValueList);
      break;
    case kJsonString:
      SetString(other.value_.text ? *other.value_.text : kEmptyString);
      break;
    case kJsonNumber:
      SetNumber(other.value_.number);
      break;
    case kJsonBoolean:
      SetBool(other.value_.boolean);
      break;
    default:
      Clear();
      break;
  }
}

// Also true for a member that is present but null.
bool JsonValue::exists(const std::string& name) const {
  return type_ == kJsonObject && value_.map && value_.map->count(name) != 0;
}

JsonValueMap& JsonValue::GetMap() {
  return type_ == kJsonObject && value_.map ? *value_.map : kEmptyJSonValueMap;
}

const JsonValueMap& JsonValue::GetMap() const {
  return type_ == kJsonObject && value_.map ? *value_.map : kEmptyJSonValueMap;
}

JsonValueList& JsonValue::GetList() {
  return type_ == kJsonArray && value_.list ? *value_.list : kEmptyJSonValueList;
}

const JsonValueList& JsonValue::GetList() const {
  return type_ == kJsonArray && value_.list ? *value_.list : kEmptyJSonValueList;
}

const std::string& JsonValue::GetString() const {
  return type_ == kJsonString && value_.text ? *value_.text : kEmptyString;
}

double JsonValue::GetNumber() const { return type_ == kJsonNumber ? value_.number : 0; }

bool JsonValue::GetBool() const { return type_ == kJsonBoolean && value_.boolean; }

// Adds a null member when an object lacks the name; use exists() or Find() to look without
// changing it. On any other type the result is a scratch value, and what is written there is lost
// at the next such use on the thread.
JsonValue& JsonValue::operator[](const std::string& name) {
  if (type_ != kJsonObject || !value_.map) return scratchNull();
  return (*value_.map)[name];
}

// Unlike the lookup by name this never grows the list: an index at or past the end gives the
// scratch null.
JsonValue& JsonValue::operator[](size_t index) {
  if (type_ != kJsonArray || !value_.list || index >= value_.list->size()) return scratchNull();
  return (*value_.list)[index];
}

const JsonValue& JsonValue::operator[](size_t index) const {
  if (type_ != kJsonArray || !value_.list || index >= value_.list->size()) return kEmptyJSonValue;
  return (*value_.list)[index];
}

// Compare the result with value.GetMap().end(). For a value that is no object, GetMap() gives the
// same shared empty map, so the comparison still holds.
JsonValueMap::iterator Find(JsonValue& value, const std::string& name) {
  if (value.GetType() != kJsonObject) return kEmptyJSonValueMap.end();
  return value.GetMap().find(name);
}

JsonValueMap::const_iterator Find(const JsonValue& value, const std::string& name) {
  if (value.GetType() != kJsonObject) return kEmptyJSonValueMap.cend();
  return value.GetMap().find(name);
}

namespace {

void writeNumber(JsonWriter& writer, double number) {
  char text[64];
  // "%g" keeps six significant digits and drops trailing zeros: 3.0 becomes 3 and 1234567 becomes
  // 1.23457e+06. RawValue puts this text out unchanged instead of the writer's own number format.
  const int length = std::snprintf(text, sizeof text, "%g", number);
  writer.RawValue(text, length > 0 ? static_cast<size_t>(length) : 0, rapidjson::kNumberType);
}

// One scalar into a fresh buffer: the writer takes it as a whole document.
template <typename Write>
std::string scalarText(Write write) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  write(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

// Recurses once for each level of nesting, so the depth of the value sets the stack it needs.
// Lengths are passed along with names and texts, so embedded zero bytes are not taken as their
// end.
void Serialize(const JsonValue& value, JsonWriter& writer) {
  switch (value.GetType()) {
    case kJsonObject: {
      writer.StartObject();
      const JsonValueMap& map = value.GetMap();
      for (const auto& [name, member] : map) {
        writer.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        Serialize(member, writer);
      }
      writer.EndObject(static_cast<rapidjson::SizeType>(map.size()));
      break;
    }
    case kJsonArray: {
      writer.StartArray();
      const JsonValueList& list = value.GetList();
      for (const JsonValue& element : list) Serialize(element, writer);
      writer.EndArray(static_cast<rapidjson::SizeType>(list.size()));
      break;
    }
    case kJsonString: {
      const std::string& text = value.GetString();
      writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
      break;
    }
    case kJsonNumber:
      writeNumber(writer, value.GetNumber());
      break;
    case kJsonBoolean:
      writer.Bool(value.GetBool());
      break;
    default:
      writer.Null();
      break;
  }
}

void JsonEncode(const JsonValue& value, std::ostream& out) {
  rapidjson::StringBuffer buffer(nullptr, 256);
  JsonWriter writer(buffer);
  Serialize(value, writer);
  out.write(buffer.GetString(), static_cast<std::streamsize>(buffer.GetSize()));
}

std::string JsonEncode(const std::string& text) {
  return scalarText([&](JsonWriter& writer) {
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  });
}

std::string JsonEncode(double number) {
  return scalarText([&](JsonWriter& writer) { writeNumber(writer, number); });
}

std::string JsonEncode(bool value) {
  return scalarText([&](JsonWriter& writer) { writer.Bool(value); });
}

std::string JsonEncodeNull() {
  return scalarText([](JsonWriter& writer) { writer.Null(); });
}

IStreamWrapper::IStreamWrapper(std::istream& in) : in_(in) {
  const std::streampos at = in_.tellg();
  // A stream that cannot tell its position returns -1; start_ then keeps its initial value.
  if (at != std::streampos(-1)) start_ = static_cast<size_t>(at);
}

IStreamWrapper::Ch IStreamWrapper::Peek() const {
  // RapidJSON expects '\0' at the end of a stream, so end of input and a failed stream both read
  // as that.
  if (!in_) return '\0';
  const int c = in_.peek();
  return c == std::char_traits<char>::eof() ? '\0' : static_cast<Ch>(c);
}

IStreamWrapper::Ch IStreamWrapper::Take() {
  if (!in_) return '\0';
  const int c = in_.get();
  if (c == std::char_traits<char>::eof()) return '\0';
  // Counted only when a character was really read, so taking at the end does not move the
  // position.
  ++taken_;
  return static_cast<Ch>(c);
}

JsonReaderHandler::JsonReaderHandler(JsonValue& root, uint32_t maximumDepth,
                                     uint32_t maximumArrayItems)
    : root_(root), maximumDepth_(maximumDepth), maximumArrayItems_(maximumArrayItems) {
  root_.SetNull();
}

bool JsonReaderHandler::Null() {
  insertValue(JsonValue());
  return true;
}

bool JsonReaderHandler::Bool(bool value) {
  insertValue(JsonValue(value));
  return true;
}

// Every number is kept as a double, so integers beyond 2^53 may be rounded: 9007199254740993
// becomes 9007199254740992.
bool JsonReaderHandler::Int(int value) { return Double(value); }
bool JsonReaderHandler::Uint(unsigned value) { return Double(value); }
bool JsonReaderHandler::Int64(int64_t value) { return Double(static_cast<double>(value)); }
bool JsonReaderHandler::Uint64(uint64_t value) { return Double(static_cast<double>(value)); }

bool JsonReaderHandler::Double(double value) {
  insertValue(JsonValue(value));
  return true;
}

// Only with kParseNumbersAsStringsFlag, which the decoder does not set.
bool JsonReaderHandler::RawNumber(const char* text, rapidjson::SizeType length, bool) {
  return String(text, length, true);
}

bool JsonReaderHandler::String(const char* text, rapidjson::SizeType length, bool) {
  insertValue(JsonValue(std::string(text, length)));
  return true;
}

bool JsonReaderHandler::Key(const char* text, rapidjson::SizeType length, bool) {
  // Names inside a skipped container belong to nothing that is stored.
  if (skipped_ > 0) return true;
  pendingName_.assign(text, length);
  namePending_ = true;
  return true;
}

bool JsonReaderHandler::StartObject() {
  startContainer(JsonValue(kEmptyJSonValueMap));
  return true;
}

bool JsonReaderHandler::StartArray() {
  startContainer(JsonValue(kEmptyJSonValueList));
  return true;
}

bool JsonReaderHandler::EndObject(rapidjson::SizeType) {
  endContainer();
  return true;
}

bool JsonReaderHandler::EndArray(rapidjson::SizeType) {
  endContainer();
  return true;
}

void JsonReaderHandler::startContainer(const JsonValue& empty) {
  if (skipped_ > 0) {
    ++skipped_;
    return;
  }
  // Only the first container becomes the root. A later one with no container open falls through to
  // insertValue, which drops it.
  if (open_.empty() && root_.GetType() == kJsonNull) {
    root_ = empty;
    open_.push_back(&root_);
    return;
  }
  insertValue(empty);
}

void JsonReaderHandler::endContainer() {
  // Starts and ends are counted in pairs while skipping, so open_ is popped only for containers
  // that were pushed.
  if (skipped_ > 0) {
    --skipped_;
    return;
  }
  if (!open_.empty()) open_.pop_back();
}

// Stores a value in the innermost open container and, if it is a container itself, opens it. For
// {"a":[1,{"b":2}]} the array goes in under "a" and is pushed, 1 is appended, then the inner
// object is appended and pushed to receive "b". A parent gets no further element while a child is
// open, so the pointers in open_ stay valid.
void JsonReaderHandler::insertValue(const JsonValue& value) {
  if (skipped_ > 0 || open_.empty()) return;
  const bool container = value.GetType() == kJsonObject || value.GetType() == kJsonArray;
  JsonValue* parent = open_.back();
  JsonValue* stored = nullptr;
  if (parent->GetType() == kJsonObject) {
    JsonValue& member = parent->GetMap()[pendingName_];
    // A repeated name overwrites the earlier member, so the last one wins.
    member = value;
    stored = &member;
    pendingName_.clear();
    namePending_ = false;
  } else {
    JsonValueList& list = parent->GetList();
    // Tested before the append: with a limit of 2, elements arriving at sizes 0, 1 and 2 are kept
    // and the next is dropped. Dropping is silent, and a limit of 0 means none.
    if (maximumArrayItems_ != 0 && list.size() > maximumArrayItems_) {
      // A dropped container takes everything inside it along.
      if (container) ++skipped_;
      return;
    }
    list.push_back(value);
    stored = &list.back();
  }
  if (!container) return;
  // open_ does not hold the new container yet. With a limit of 1, a container directly in the root
  // is opened (size 1), while one inside that (size 2) stays empty.
  if (maximumDepth_ != 0 && open_.size() > maximumDepth_) {
    // Stays empty in its parent; its contents and its end are skipped.
    ++skipped_;
    return;
  }
  open_.push_back(stored);
}

namespace {

void skipWhiteSpace(IStreamWrapper& in) {
  for (char c = in.Peek(); c == ' ' || c == '\n' || c == '\r' || c == '\t'; c = in.Peek())
    in.Take();
}

bool fail(JsonParseError& error, size_t offset, const char* message) {
  error.offset = offset;
  error.message = message;
  return false;
}

}  // namespace

bool JsonDecode(JsonValue& value, std::istream& in, JsonParseError& error, uint32_t maximumDepth,
                uint32_t maximumArrayItems) {
  error.clear();
  // The handler sets value to null at once, so its old content is lost even if decoding fails.
  // After a parse error value may hold the part read so far.
  JsonReaderHandler handler(value, maximumDepth, maximumArrayItems);
  IStreamWrapper stream(in);
  // The reader takes any root; the agent's documents are objects or arrays,
  // alone in their text.
  skipWhiteSpace(stream);
  const char first = stream.Peek();
  // Also the answer for empty input, where Peek() gives '\0' straight away.
  if (first == '\0') return fail(error, stream.Tell(), "Text only contains white space(s)");
  if (first != '{' && first != '[')
    return fail(error, stream.Tell(), "Expect either an object or array at root");
  // Iterative: a deeply nested reply must not exhaust the stack.
  rapidjson::Reader reader;
  // Stopping when the root is done leaves the rest of the text to the check below: for "{} x" the
  // reader succeeds and the 'x' is then reported.
  const rapidjson::ParseResult result =
      reader.Parse<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag>(stream,
                                                                                         handler);
  if (result.IsError())
    return fail(error, result.Offset(), rapidjson::GetParseError_En(result.Code()));
  skipWhiteSpace(stream);
  if (stream.Peek() != '\0')
    return fail(error, stream.Tell(), "Nothing should follow the root object or array.");
  return true;
}
