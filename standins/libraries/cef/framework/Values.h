/*
 * Declares the containers that hold process-message arguments and the functions that carry them to
 * and from JSON. ValueEntry is the slot they share: lists keep entries in a vector, dictionaries
 * in a map by key. The JSON readers fill both through setEntry, which is not part of the CEF
 * interfaces, and a process message owns one such list.
 */
#pragma once
// List, dictionary and process-message values of the framework stand-in, and
// their JSON form on the wire: null, booleans, integers, reals (a real is
// written with its fraction, so 2.0 stays a double), texts and arrays.

#include <json/json.h>

#include <map>
#include <string>
#include <vector>

#include "sdk/cef/cef_browser.h"

namespace lumora::cefstandin {

// A tagged record: only the field that fits `type` has meaning, and the others keep their
// defaults. A default entry is a null, which is what a growing list is filled with.
struct ValueEntry {
  CefValueType type = VTYPE_NULL;
  bool boolValue = false;
  int intValue = 0;
  double doubleValue = 0;
  std::string stringValue;
  CefRefPtr<CefListValue> listValue;
};

ValueEntry entryFromJson(const Json::Value& json);
// Lists go both ways, but dictionaries are only read from JSON.
Json::Value listToJson(CefRefPtr<CefListValue> list);
CefRefPtr<CefListValue> listFromJson(const Json::Value& array);
// Keys of other kinds than booleans keep their type, so only true booleans
// read as set flags.
CefRefPtr<CefDictionaryValue> dictionaryFromJson(const Json::Value& object);

// Indexes count from 0. Reading past the end gives a default value, while writing there extends
// the list.
class ListValueImpl : public CefListValue {
 public:
  bool IsValid() override { return true; }
  size_t GetSize() override { return entries_.size(); }
  bool SetSize(size_t size) override;
  CefValueType GetType(size_t index) override;
  bool GetBool(size_t index) override;
  int GetInt(size_t index) override;
  double GetDouble(size_t index) override;
  CefString GetString(size_t index) override;
  CefRefPtr<CefListValue> GetList(size_t index) override;
  bool SetNull(size_t index) override;
  bool SetBool(size_t index, bool value) override;
  bool SetInt(size_t index, int value) override;
  bool SetDouble(size_t index, double value) override;
  bool SetString(size_t index, const CefString& value) override;
  bool SetList(size_t index, CefRefPtr<CefListValue> value) override;
  // Takes the entry by value and moves it in, so callers can hand over a temporary without a
  // second copy of its text.
  void setEntry(size_t index, ValueEntry entry);

 private:
  const ValueEntry* at(size_t index) const;
  template <class Fill>
  bool set(size_t index, CefValueType type, Fill fill) {
    // Starts from a fresh entry, so nothing of the old one survives a change of type: a slot going
    // from text to int ends with an empty stringValue.
    ValueEntry e;
    e.type = type;
    fill(e);
    setEntry(index, std::move(e));
    return true;
  }
  std::vector<ValueEntry> entries_;
  IMPLEMENT_REFCOUNTING(ListValueImpl);
};

class DictionaryValueImpl : public CefDictionaryValue {
 public:
  bool IsValid() override { return true; }
  bool HasKey(const CefString& key) override;
  CefValueType GetType(const CefString& key) override;
  bool GetBool(const CefString& key) override;
  bool SetBool(const CefString& key, bool value) override;
  // Overwrites an entry already stored under the key.
  void setEntry(const std::string& key, ValueEntry entry) { entries_[key] = std::move(entry); }

 private:
  std::map<std::string, ValueEntry> entries_;
  IMPLEMENT_REFCOUNTING(DictionaryValueImpl);
};

class ProcessMessageImpl : public CefProcessMessage {
 public:
  explicit ProcessMessageImpl(const std::string& name);
  bool IsValid() override { return true; }
  CefString GetName() override { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() override { return arguments_; }

 private:
  std::string name_;
  // Made in the constructor and not replaced afterwards, so each GetArgumentList call returns the
  // same list and a sender can fill it in place.
  CefRefPtr<CefListValue> arguments_;
  IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

}  // namespace lumora::cefstandin
