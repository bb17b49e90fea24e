/*
 * Builds a RapidJSON tree and serialises it on demand. Opening a container pushes a detached value
 * on a stack; adds go to the top of that stack, or to the root when it is empty; closing moves the
 * value into its parent. All nodes come from the root document's allocator, so they can move
 * between containers without a copy.
 */
#include "analytics/meridot-internal/meridot-core/json/JsonWriter.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include "analytics/meridot-internal/meridot-core/json/JsonFlags.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

namespace meridot {

std::shared_ptr<JsonWriter> JsonWriter::createStringWriter(std::string& target, bool pretty) {
  return std::make_shared<JsonStringWriter>(target, pretty);
}

JsonWriterBase::JsonWriterBase() { document_.SetObject(); }

rapidjson::Value& JsonWriterBase::innermost() {
  return open_.empty() ? static_cast<rapidjson::Value&>(document_) : open_.back()->value;
}

// Names and texts end at their first NUL character.
rapidjson::Value JsonWriterBase::text(const std::string& s) {
  return rapidjson::Value(s.c_str(), static_cast<rapidjson::SizeType>(strlen(s.c_str())),
                          document_.GetAllocator());
}

void JsonWriterBase::addNamed(const std::string& name, rapidjson::Value value) {
  rapidjson::Value& container = innermost();
  // Tested here because RapidJSON itself merely asserts the container's type.
  if (!container.IsObject()) throw make_system_error(meridot_error_invalid_argument);
  // AddMember does not look for an equal name: adding "a" twice yields two members "a".
  container.AddMember(text(name), value, document_.GetAllocator());
}

void JsonWriterBase::addUnnamed(rapidjson::Value value) {
  rapidjson::Value& container = innermost();
  if (!container.IsArray()) throw make_system_error(meridot_error_invalid_argument);
  container.PushBack(value, document_.GetAllocator());
}

void JsonWriterBase::beginObject(const std::string& name) {
  // The name is only stored here; whether it fits the parent is tested when the container is
  // closed.
  open_.push_back(std::make_shared<ObjectWrapper>(
      ObjectWrapper{rapidjson::Value(rapidjson::kObjectType), name}));
}

void JsonWriterBase::beginArray(const std::string& name) {
  open_.push_back(std::make_shared<ObjectWrapper>(
      ObjectWrapper{rapidjson::Value(rapidjson::kArrayType), name}));
}

void JsonWriterBase::endObject() {
  if (open_.empty()) throw make_system_error(meridot_error_invalid_argument);
  std::shared_ptr<ObjectWrapper> closed = open_.back();
  // Popped before the add, so that innermost() yields the parent and not the container being
  // closed.
  open_.pop_back();
  try {
    // An empty name selects the array path, so a container inside an object needs a non-empty
    // name.
    if (closed->name.empty())
      addUnnamed(std::move(closed->value));
    else
      addNamed(closed->name, std::move(closed->value));
  } catch (...) {
    open_.push_back(std::move(closed));  // the document stays as it was
    throw;
  }
}

void JsonWriterBase::endArray() { endObject(); }

void JsonWriterBase::addStringValue(const std::string& name, const std::string& value) {
  addNamed(name, text(value));
}
void JsonWriterBase::addBoolValue(const std::string& name, bool value) {
  addNamed(name, rapidjson::Value(value));
}
void JsonWriterBase::addIntegerValue(const std::string& name, long long value) {
  // Where int64_t is long, a long long matches no RapidJSON constructor exactly and the call would
  // be ambiguous without the cast.
  addNamed(name, rapidjson::Value(static_cast<int64_t>(value)));
}
void JsonWriterBase::addUnsignedIntegerValue(const std::string& name, unsigned long long value) {
  addNamed(name, rapidjson::Value(static_cast<uint64_t>(value)));
}
void JsonWriterBase::addStringValue(const std::string& value) { addUnnamed(text(value)); }
void JsonWriterBase::addBoolValue(bool value) { addUnnamed(rapidjson::Value(value)); }
void JsonWriterBase::addIntegerValue(long long value) {
  addUnnamed(rapidjson::Value(static_cast<int64_t>(value)));
}
void JsonWriterBase::addUnsignedIntegerValue(unsigned long long value) {
  addUnnamed(rapidjson::Value(static_cast<uint64_t>(value)));
}

JsonStringWriter::JsonStringWriter(std::string& target, bool pretty)
    : target_(target), pretty_(pretty) {
  rapidjson::Document existing(&document_.GetAllocator());
  existing.Parse<detail::kJsonParseFlags>(target.data(), target.size());
  // Text that fails to parse or nests too deeply leaves the base constructor's empty object. Any
  // other JSON value becomes the root, so a target of "[1]" takes unnamed adds and refuses named
  // ones.
  if (!existing.HasParseError() &&
      detail::jsonNestingDepth(target.data(), target.size()) <= detail::kJsonMaxDepth)
    document_.CopyFrom(existing, document_.GetAllocator());
}

// Containers still open are not yet part of document_ and are left out. The tree is kept, so a
// later call writes the earlier members again.
void JsonStringWriter::write() {
  rapidjson::StringBuffer buffer;
  if (pretty_) {
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    document_.Accept(writer);
  } else {
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document_.Accept(writer);
  }
  target_.assign(buffer.GetString(), buffer.GetSize());
}

}  // namespace meridot
