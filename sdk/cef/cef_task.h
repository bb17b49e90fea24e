#pragma once
// Tasks posted to a framework thread; the UI helper posts only to the renderer.

#include <cstdint>
#include <functional>

#include "sdk/cef/cef_base.h"

enum CefThreadId {
  TID_UI = 0,
  TID_FILE_BACKGROUND = 1,
  TID_FILE_USER_VISIBLE = 2,
  TID_FILE_USER_BLOCKING = 3,
  TID_PROCESS_LAUNCHER = 4,
  TID_IO = 5,
  TID_RENDERER = 6,
};

class CefTask : public virtual CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

bool CefCurrentlyOn(CefThreadId thread);
// Any thread may post; tasks of one thread run on it in the order posted, a
// delayed one not before its delay. False when the thread does not run here.
bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId thread, CefRefPtr<CefTask> task, int64_t delay_ms);

// A task that runs a function once.
class CefFunctionTask : public CefTask {
 public:
  explicit CefFunctionTask(std::function<void()> fn) : fn_(std::move(fn)) {}
  void Execute() override {
    if (fn_) {
      auto fn = std::move(fn_);
      fn_ = nullptr;
      fn();
    }
  }

 private:
  std::function<void()> fn_;
  IMPLEMENT_REFCOUNTING(CefFunctionTask);
};
