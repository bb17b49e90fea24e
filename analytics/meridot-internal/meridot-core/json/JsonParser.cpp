/*
 * Feeds JSON text from a string or stream through RapidJSON's event reader into a stack of
 * JsonParser handlers. JsonIStream supplies the characters and counts them, and
 * RapidJsonReadHandler passes each event to the handler on top of the stack. Nested objects and
 * arrays push the handler their parent creates and pop it when they end. Reader errors and handler
 * exceptions both come back as an error_code, with the position logged.
 */
#include "analytics/meridot-internal/meridot-core/json/JsonParser.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <deque>
#include <sstream>
#include <stdexcept>

#include "analytics/meridot-internal/meridot-core/json/JsonFlags.h"
#include "analytics/meridot-internal/meridot-core/log/Logger.h"
#include "analytics/meridot-internal/meridot-core/types/MeridotErrors.h"

namespace meridot {

namespace {

// The reader's input over a std::istream; the end of the stream or a NUL
// byte reads as the end of input.
class JsonIStream {
 public:
  typedef char Ch;
  explicit JsonIStream(std::istream& in) : in_(in) {
    std::streampos start = in.tellg();
    start_ = start == std::streampos(-1) ? 0 : static_cast<size_t>(start);
  }
  Ch Peek() const {
    int c = in_.peek();
    return c == std::char_traits<char>::eof() ? '\0' : static_cast<Ch>(c);
  }
  // Looks before it consumes, so the end or a NUL is never taken: repeated calls keep returning
  // '\0' and Tell stays put.
  Ch Take() {
    int c = in_.peek();
    if (c == std::char_traits<char>::eof() || c == '\0') return '\0';
    in_.get();
    ++taken_;
    return static_cast<Ch>(c);
  }
  // Counted from the beginning of the stream, not from where parsing began: starting at 10 with 5
  // bytes taken gives 15. A stream that cannot tell its position counts from 0.
  size_t Tell() const { return start_ + taken_; }
  // Writing is not supported by a reading stream.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  size_t PutEnd(Ch*) { return 0; }

 private:
  std::istream& in_;
  size_t start_ = 0;
  size_t taken_ = 0;
};

class RapidJsonReadHandler {
 public:
  explicit RapidJsonReadHandler(std::shared_ptr<JsonParser> root) : root_(std::move(root)) {}

  // Like the other value events, this hands the pending name to the current handler and then
  // clears it, so that array elements arrive with an empty key.
  bool Null() {
    current().onNull(pendingKey_);
    pendingKey_.clear();
    return true;
  }
  bool Bool(bool b) {
    current().onBool(pendingKey_, b);
    pendingKey_.clear();
    return true;
  }
  // RapidJSON reports integers without a minus sign as Uint or Uint64, so 5 reaches
  // onUnsignedInteger and -5 reaches onInteger.
  bool Int(int i) { return signedValue(i); }
  bool Int64(int64_t i) { return signedValue(i); }
  bool Uint(unsigned u) { return unsignedValue(u); }
  bool Uint64(uint64_t u) { return unsignedValue(u); }
  bool Double(double d) {
    current().onDouble(pendingKey_, d);
    pendingKey_.clear();
    return true;
  }
  bool RawNumber(const char*, rapidjson::SizeType, bool) { return true; }  // not asked for
  bool String(const char* text, rapidjson::SizeType length, bool) {
    current().onString(pendingKey_, std::string(text, length));
    pendingKey_.clear();
    return true;
  }
  bool StartObject() {
    // The first object belongs to the root handler, so no createObject is asked for it. A
    // top-level array or plain value finds the stack empty, and current() throws.
    if (!started_) {
      started_ = true;
      stack_.push_back(root_);
      return true;
    }
    push(current().createObject(pendingKey_));
    return true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    pendingKey_.assign(text, length);
    return true;
  }
  bool EndObject(rapidjson::SizeType) { return end("End Object with a spare name: "); }
  bool StartArray() {
    push(current().createArray(pendingKey_));
    return true;
  }
  bool EndArray(rapidjson::SizeType) { return end("End Object with a spare name: "); }

 private:
  JsonParser& current() {
    // An empty handler returned by createObject or createArray is noticed here, at the next event,
    // and not when it is pushed.
    if (stack_.empty() || !stack_.back())
      throw std::runtime_error("JSON Parse Error: No Current Handler for item: " + pendingKey_);
    return *stack_.back();
  }
  void push(std::shared_ptr<JsonParser> handler) {
    stack_.push_back(std::move(handler));
    pendingKey_.clear();
  }
  bool end(const char* spare) {
    if (!pendingKey_.empty()) throw std::runtime_error(spare + pendingKey_);
    // finish runs while the handler is still on the stack. For {"a":{"b":1}} the root gets
    // createObject("a"), the child gets "b" and finish, and then the root gets its own finish.
    current().finish();
    stack_.pop_back();
    return true;
  }
  template <typename T>
  bool signedValue(T value) {
    current().onInteger(pendingKey_, static_cast<long long>(value));
    pendingKey_.clear();
    return true;
  }
  template <typename T>
  bool unsignedValue(T value) {
    current().onUnsignedInteger(pendingKey_, static_cast<unsigned long long>(value));
    pendingKey_.clear();
    return true;
  }

  std::deque<std::shared_ptr<JsonParser>> stack_;
  std::shared_ptr<JsonParser> root_;
  bool started_ = false;
  std::string pendingKey_;
};

void logParseError(size_t position, const std::string& reason) {
  MERIDOT_LOG(meridot_loglevel_debug, "json", "logParseError", "parser", 258,
              "JsonParser Failed to parse at: %zu Reason: %s", position, reason.c_str());
}

}  // namespace

std::error_code JsonStreamParser::parse(const std::string& text, std::shared_ptr<JsonParser> root,
                                        size_t* offset) {
  std::istringstream in(text);
  return parse(in, std::move(root), offset);
}

std::error_code JsonStreamParser::parse(std::istream& in, std::shared_ptr<JsonParser> root,
                                        size_t* offset) {
  JsonIStream stream(in);
  RapidJsonReadHandler handler(std::move(root));
  rapidjson::Reader reader;
  try {
    // Text after the top-level object is an error, but by then the root's finish has already run;
    // only the returned code tells success.
    rapidjson::ParseResult result = reader.Parse<detail::kJsonParseFlags>(stream, handler);
    if (result.IsError()) {
      logParseError(result.Offset(), rapidjson::GetParseError_En(result.Code()));
      if (offset) *offset = result.Offset();
      return {static_cast<int>(result.Code()), JsonErrorCategory()};
    }
  } catch (const std::exception& e) {
    logParseError(stream.Tell(), e.what());
    if (offset) *offset = stream.Tell();
    return json_error::exception_thrown;
  }
  return json_error::success;
}

}  // namespace meridot
