#pragma once
// The JSON writer: builds a document member by member and writes it into a
// text. Every beginObject/beginArray is closed by endObject/endArray (the two
// do the same); write() replaces the target's content with the whole document.
// Named adds go into objects, unnamed adds into arrays; an add that does not
// fit its container, or an end without an open container, throws
// std::system_error invalid_argument and leaves the document as it was.

#include <rapidjson/document.h>

#include <deque>
#include <memory>
#include <string>

namespace meridot {

class JsonWriter {
 public:
  virtual ~JsonWriter() = default;
  virtual void beginObject(const std::string& name) = 0;
  virtual void beginArray(const std::string& name) = 0;
  virtual void endObject() = 0;
  virtual void endArray() = 0;
  virtual void addStringValue(const std::string& name, const std::string& value) = 0;
  virtual void addBoolValue(const std::string& name, bool value) = 0;
  virtual void addIntegerValue(const std::string& name, long long value) = 0;
  virtual void addUnsignedIntegerValue(const std::string& name, unsigned long long value) = 0;
  virtual void addStringValue(const std::string& value) = 0;
  virtual void addBoolValue(bool value) = 0;
  virtual void addIntegerValue(long long value) = 0;
  virtual void addUnsignedIntegerValue(unsigned long long value) = 0;
  virtual void write() = 0;

  // A writer on `target`, which must outlive it. A target holding JSON is
  // extended; empty or invalid text starts from an empty object.
  static std::shared_ptr<JsonWriter> createStringWriter(std::string& target, bool pretty);
};

// One open container and the name it goes under (empty in an array).
struct ObjectWrapper {
  rapidjson::Value value;
  std::string name;
};

class JsonWriterBase : public JsonWriter {
 public:
  JsonWriterBase();
  void beginObject(const std::string& name) override;
  void beginArray(const std::string& name) override;
  void endObject() override;
  void endArray() override;
  void addStringValue(const std::string& name, const std::string& value) override;
  void addBoolValue(const std::string& name, bool value) override;
  void addIntegerValue(const std::string& name, long long value) override;
  void addUnsignedIntegerValue(const std::string& name, unsigned long long value) override;
  void addStringValue(const std::string& value) override;
  void addBoolValue(bool value) override;
  void addIntegerValue(long long value) override;
  void addUnsignedIntegerValue(unsigned long long value) override;

 protected:
  rapidjson::Document document_;

 private:
  rapidjson::Value& innermost();
  void addNamed(const std::string& name, rapidjson::Value value);
  void addUnnamed(rapidjson::Value value);
  rapidjson::Value text(const std::string& s);

  std::deque<std::shared_ptr<ObjectWrapper>> open_;
};

class JsonStringWriter : public JsonWriterBase {
 public:
  JsonStringWriter(std::string& target, bool pretty);
  ~JsonStringWriter() override = default;
  void write() override;

 private:
  std::string& target_;
  bool pretty_;
};

}  // namespace meridot
