/*
 * Converts JSON into typed list and dictionary entries, turns lists back into JSON, and stores
 * those entries for the CEF interfaces. An entry's type decides which of its fields counts, and
 * getters answer a wrong type or a missing entry with a default value. entryFromJson and
 * listFromJson call each other for nested arrays, and listToJson calls itself to undo the nesting.
 * List setters all end in setEntry, which grows the list when needed.
 */
#include "standins/libraries/cef/framework/Values.h"

#include <climits>

namespace lumora::cefstandin {

// The order of the tests matters, as the numeric test further down would also take integers. JSON
// null and objects match no branch and come out as the default null entry.
ValueEntry entryFromJson(const Json::Value& json) {
  ValueEntry e;
  if (json.isBool()) {
    e.type = VTYPE_BOOL;
    e.boolValue = json.asBool();
  } else if ((json.type() == Json::intValue || json.type() == Json::uintValue) && json.isInt()) {
    // JsonCpp's isInt also accepts a real such as 2.0, so the stored kind is tested along with it
    // to keep 2.0 a double.
    e.type = VTYPE_INT;
    e.intValue = json.asInt();
  } else if (json.isNumeric()) {
    // Takes reals and also integers too large for an int: 3000000000 becomes a double.
    e.type = VTYPE_DOUBLE;
    e.doubleValue = json.asDouble();
  } else if (json.isString()) {
    e.type = VTYPE_STRING;
    e.stringValue = json.asString();
  } else if (json.isArray()) {
    e.type = VTYPE_LIST;
    e.listValue = listFromJson(json);
  }
  return e;
}

CefRefPtr<CefListValue> listFromJson(const Json::Value& array) {
  CefRefPtr<ListValueImpl> list(new ListValueImpl());
  // Anything but an array gives an empty list, not null.
  if (!array.isArray()) return list;
  list->SetSize(array.size());
  for (Json::ArrayIndex i = 0; i < array.size(); ++i) list->setEntry(i, entryFromJson(array[i]));
  return list;
}

Json::Value listToJson(CefRefPtr<CefListValue> list) {
  Json::Value out(Json::arrayValue);
  // A null list is written as an empty array.
  if (!list) return out;
  for (size_t i = 0; i < list->GetSize(); ++i) {
    switch (list->GetType(i)) {
      case VTYPE_BOOL: out.append(list->GetBool(i)); break;
      case VTYPE_INT: out.append(Json::Value(static_cast<Json::Int>(list->GetInt(i)))); break;
      case VTYPE_DOUBLE: out.append(Json::Value(list->GetDouble(i))); break;
      case VTYPE_STRING: out.append(list->GetString(i).ToString()); break;
      case VTYPE_LIST: out.append(listToJson(list->GetList(i))); break;
      // Nulls and kinds without a case above are written as null rather than skipped, so later
      // elements keep their index.
      default: out.append(Json::Value()); break;
    }
  }
  return out;
}

CefRefPtr<CefDictionaryValue> dictionaryFromJson(const Json::Value& object) {
  CefRefPtr<DictionaryValueImpl> dict(new DictionaryValueImpl());
  // Anything but an object leaves the dictionary empty.
  if (object.isObject())
    for (const auto& key : object.getMemberNames()) dict->setEntry(key, entryFromJson(object[key]));
  return dict;
}

// The pointer is good only until the list is resized, so the getters use it at once and do not
// keep it.
const ValueEntry* ListValueImpl::at(size_t index) const {
  return index < entries_.size() ? &entries_[index] : nullptr;
}

bool ListValueImpl::SetSize(size_t size) {
  // Shrinking drops the tail; growing adds null entries.
  entries_.resize(size);
  return true;
}

void ListValueImpl::setEntry(size_t index, ValueEntry entry) {
  // Writing past the end fills the gap with nulls: index 3 on an empty list gives four entries,
  // with 0 to 2 null.
  if (index >= entries_.size()) entries_.resize(index + 1);
  entries_[index] = std::move(entry);
}

// VTYPE_INVALID means past the end, while an unset entry inside the list is VTYPE_NULL.
CefValueType ListValueImpl::GetType(size_t index) {
  const ValueEntry* e = at(index);
  return e ? e->type : VTYPE_INVALID;
}
bool ListValueImpl::GetBool(size_t index) {
  const ValueEntry* e = at(index);
  return e && e->type == VTYPE_BOOL && e->boolValue;
}
int ListValueImpl::GetInt(size_t index) {
  const ValueEntry* e = at(index);
  return e && e->type == VTYPE_INT ? e->intValue : 0;
}
double ListValueImpl::GetDouble(size_t index) {
  const ValueEntry* e = at(index);
  if (!e) return 0;
  // An int is widened, so 7 reads as 7.0. GetInt does not do the reverse: a double reads as 0
  // there.
  return e->type == VTYPE_DOUBLE ? e->doubleValue : e->type == VTYPE_INT ? e->intValue : 0;
}
CefString ListValueImpl::GetString(size_t index) {
  const ValueEntry* e = at(index);
  return e && e->type == VTYPE_STRING ? CefString(e->stringValue) : CefString();
}
CefRefPtr<CefListValue> ListValueImpl::GetList(size_t index) {
  const ValueEntry* e = at(index);
  // Hands out the stored list itself, so changes made through it show in this list too.
  return e && e->type == VTYPE_LIST ? e->listValue : nullptr;
}

bool ListValueImpl::SetNull(size_t index) {
  setEntry(index, ValueEntry());
  return true;
}
bool ListValueImpl::SetBool(size_t index, bool value) {
  return set(index, VTYPE_BOOL, [&](ValueEntry& e) { e.boolValue = value; });
}
bool ListValueImpl::SetInt(size_t index, int value) {
  return set(index, VTYPE_INT, [&](ValueEntry& e) { e.intValue = value; });
}
bool ListValueImpl::SetDouble(size_t index, double value) {
  return set(index, VTYPE_DOUBLE, [&](ValueEntry& e) { e.doubleValue = value; });
}
bool ListValueImpl::SetString(size_t index, const CefString& value) {
  return set(index, VTYPE_STRING, [&](ValueEntry& e) { e.stringValue = value.ToString(); });
}
bool ListValueImpl::SetList(size_t index, CefRefPtr<CefListValue> value) {
  // A null list is refused before the entry is touched, so the old value stays.
  return value && set(index, VTYPE_LIST, [&](ValueEntry& e) { e.listValue = value; });
}

// True for a key of whatever type, a null entry included.
bool DictionaryValueImpl::HasKey(const CefString& key) {
  return entries_.count(key.ToString()) != 0;
}
CefValueType DictionaryValueImpl::GetType(const CefString& key) {
  auto it = entries_.find(key.ToString());
  return it == entries_.end() ? VTYPE_INVALID : it->second.type;
}
bool DictionaryValueImpl::GetBool(const CefString& key) {
  auto it = entries_.find(key.ToString());
  // A missing key, another type and a stored false all read as false; GetType tells them apart.
  return it != entries_.end() && it->second.type == VTYPE_BOOL && it->second.boolValue;
}
bool DictionaryValueImpl::SetBool(const CefString& key, bool value) {
  ValueEntry e;
  e.type = VTYPE_BOOL;
  e.boolValue = value;
  // Replaces the whole entry, whatever type the key had before.
  entries_[key.ToString()] = std::move(e);
  return true;
}

ProcessMessageImpl::ProcessMessageImpl(const std::string& name)
    : name_(name), arguments_(new ListValueImpl()) {}

}  // namespace lumora::cefstandin
