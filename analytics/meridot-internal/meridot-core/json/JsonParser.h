#pragma once
// The streaming JSON parser: the events of one JSON object go to a stack of
// handlers. The root handler gets the top-level members; each nested object
// or array gets the handler its parent's createObject/createArray returns,
// until it ends (finish). `key` is the member name, empty inside an array.

#include <istream>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace meridot {

class JsonParser {
 public:
  virtual ~JsonParser() = default;
  virtual void reset() = 0;
  virtual void onNull(const std::string& key) = 0;
  virtual void onBool(const std::string& key, bool value) = 0;
  virtual void onInteger(const std::string& key, long long value) = 0;  // negative
  virtual void onUnsignedInteger(const std::string& key, unsigned long long value) = 0;
  virtual void onDouble(const std::string& key, double value) = 0;  // fraction or exponent
  virtual void onString(const std::string& key, const std::string& value) = 0;
  // Never empty: a handler not interested in the value returns a JsonDefaultParser.
  virtual std::shared_ptr<JsonParser> createObject(const std::string& key) = 0;
  virtual std::shared_ptr<JsonParser> createArray(const std::string& key) = 0;
  virtual void finish() = 0;
  virtual bool expectNamedObjects() = 0;  // true for an object's handler
};

// Ignores everything; nested values get fresh default handlers, so a handler
// deriving from it skips whatever it does not override.
class JsonDefaultParser : public JsonParser {
 public:
  explicit JsonDefaultParser(bool isArray = false) : isArray_(isArray) {}
  void reset() override {}
  void onNull(const std::string&) override {}
  void onBool(const std::string&, bool) override {}
  void onInteger(const std::string&, long long) override {}
  void onUnsignedInteger(const std::string&, unsigned long long) override {}
  void onDouble(const std::string&, double) override {}
  void onString(const std::string&, const std::string&) override {}
  std::shared_ptr<JsonParser> createObject(const std::string&) override {
    return std::make_shared<JsonDefaultParser>(false);
  }
  std::shared_ptr<JsonParser> createArray(const std::string&) override {
    return std::make_shared<JsonDefaultParser>(true);
  }
  void finish() override {}
  bool expectNamedObjects() override { return !isArray_; }

 private:
  bool isArray_;
};

// The top level's string members into the caller's map; the first occurrence
// of a name wins.
class StringMapParser : public JsonDefaultParser {
 public:
  explicit StringMapParser(std::unordered_map<std::string, std::string>& map) : map_(map) {}
  void onString(const std::string& key, const std::string& value) override {
    map_.emplace(key, value);
  }

 private:
  std::unordered_map<std::string, std::string>& map_;
};

// An array's handler. ArrayParser<> appends each string element to a list of
// texts. ArrayParser<Record, RecordParser> appends one Record per object
// element and parses that element with a RecordParser made from the new
// record (RecordParser(Record&)). Other elements are skipped.
template <typename Element = std::string, typename ElementParser = void>
class ArrayParser : public JsonDefaultParser {
 public:
  explicit ArrayParser(std::vector<Element>& list) : JsonDefaultParser(true), list_(list) {}
  std::shared_ptr<JsonParser> createObject(const std::string&) override {
    list_.emplace_back();
    return std::make_shared<ElementParser>(list_.back());
  }

 private:
  std::vector<Element>& list_;
};

template <>
class ArrayParser<std::string, void> : public JsonDefaultParser {
 public:
  explicit ArrayParser(std::vector<std::string>& list) : JsonDefaultParser(true), list_(list) {}
  void onString(const std::string&, const std::string& value) override {
    list_.push_back(value);
  }

 private:
  std::vector<std::string>& list_;
};

class JsonStreamParser {
 public:
  // 0 on success, else a "json_error" code: 1 to 17 the reader's, 18 an
  // exception of a handler (or a top level that is not an object). The
  // handlers keep what they received before a failure; `offset`, when
  // given, receives the position of a failure.
  static std::error_code parse(const std::string& text, std::shared_ptr<JsonParser> root,
                               size_t* offset = nullptr);
  static std::error_code parse(std::istream& in, std::shared_ptr<JsonParser> root,
                               size_t* offset = nullptr);
};

}  // namespace meridot
