// The analytics SDK's streaming JSON parser driving a tree of handlers: maps,
// text and record arrays, handlers that keep every value and one that throws
// on the member name "throw", as configuration readers do.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "analytics/meridot-internal/meridot-core/json/JsonParser.h"
#include "analytics/meridot-internal/meridot-core/json/JsonUtils.h"

namespace {

using meridot::JsonDefaultParser;
using meridot::JsonParser;

struct Record {
  std::unordered_map<std::string, std::string> texts;
  std::vector<std::string> list;
};

class RecordParser : public JsonDefaultParser {
 public:
  explicit RecordParser(Record& record) : record_(record) {}
  void onString(const std::string& key, const std::string& value) override {
    record_.texts[key] = value;
  }
  std::shared_ptr<JsonParser> createArray(const std::string& key) override {
    if (key == "list") return std::make_shared<meridot::ArrayParser<>>(record_.list);
    return JsonDefaultParser::createArray(key);
  }

 private:
  Record& record_;
};

class TreeParser : public JsonDefaultParser {
 public:
  explicit TreeParser(bool isArray = false) : JsonDefaultParser(isArray) {}
  void onString(const std::string& key, const std::string& value) override {
    if (key == "throw") throw std::runtime_error(value);
    seen_ += value.size();
  }
  void onDouble(const std::string&, double value) override { seen_ += value != 0; }
  void onInteger(const std::string&, long long value) override { seen_ += value < 0; }
  std::shared_ptr<JsonParser> createObject(const std::string& key) override {
    if (key == "map") return std::make_shared<meridot::StringMapParser>(map_);
    if (key == "skip") return JsonDefaultParser::createObject(key);
    return std::make_shared<TreeParser>(false);
  }
  std::shared_ptr<JsonParser> createArray(const std::string& key) override {
    if (key == "texts") return std::make_shared<meridot::ArrayParser<>>(texts_);
    if (key == "records") return std::make_shared<meridot::ArrayParser<Record, RecordParser>>(records_);
    return std::make_shared<TreeParser>(true);
  }

 private:
  size_t seen_ = 0;
  std::unordered_map<std::string, std::string> map_;
  std::vector<std::string> texts_;
  std::vector<Record> records_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto root = std::make_shared<TreeParser>();
  std::error_code result = meridot::JsonStreamParser::parse(text, root);
  // A text the parser takes whole is one object, so the validity test agrees.
  if (!result && !meridot::validJSON(text)) __builtin_trap();
  return 0;
}
