#pragma once
// The command line of a process, as the application may change it before the
// framework reads it.

#include "sdk/cef/cef_base.h"

class CefCommandLine : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool HasSwitch(const CefString& name) = 0;
  // The empty text for a switch without value or one not given.
  virtual CefString GetSwitchValue(const CefString& name) = 0;
  virtual void AppendSwitch(const CefString& name) = 0;
  virtual void AppendSwitchWithValue(const CefString& name, const CefString& value) = 0;
};
