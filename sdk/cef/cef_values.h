#pragma once
// List and dictionary values: the arguments of process messages and the
// extra information a browser is created with.

#include <cstddef>

#include "sdk/cef/cef_base.h"

enum cef_value_type_t {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
  VTYPE_BINARY,
  VTYPE_DICTIONARY,
  VTYPE_LIST,
};
typedef cef_value_type_t CefValueType;

class CefListValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();

  virtual bool IsValid() = 0;
  virtual size_t GetSize() = 0;
  // New entries are null; entries past the size are dropped.
  virtual bool SetSize(size_t size) = 0;
  virtual CefValueType GetType(size_t index) = 0;
  // A getter of another type than the entry's gives false, 0 or the empty text.
  virtual bool GetBool(size_t index) = 0;
  virtual int GetInt(size_t index) = 0;
  virtual double GetDouble(size_t index) = 0;
  virtual CefString GetString(size_t index) = 0;
  virtual CefRefPtr<CefListValue> GetList(size_t index) = 0;
  // Setters grow the list to hold the index.
  virtual bool SetNull(size_t index) = 0;
  virtual bool SetBool(size_t index, bool value) = 0;
  virtual bool SetInt(size_t index, int value) = 0;
  virtual bool SetDouble(size_t index, double value) = 0;
  virtual bool SetString(size_t index, const CefString& value) = 0;
  virtual bool SetList(size_t index, CefRefPtr<CefListValue> value) = 0;
};

class CefDictionaryValue : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefDictionaryValue> Create();

  virtual bool IsValid() = 0;
  virtual bool HasKey(const CefString& key) = 0;
  virtual CefValueType GetType(const CefString& key) = 0;
  // False for a missing key or one of another type.
  virtual bool GetBool(const CefString& key) = 0;
  virtual bool SetBool(const CefString& key, bool value) = 0;
};
