#include "uihelper/Workers.h"

#include <memory>

#include "standins/cef/cef_task.h"

namespace {

constexpr const char* kNotAvailable = "Not available";

// Posts promiseResultSenderFn with the record's resolve or reject function;
// the task owns the record from here on.
template <class Record>
void postPromiseResult(std::unique_ptr<Record> record, bool resolved, const std::string& result) {
  std::shared_ptr<Record> shared(std::move(record));
  CefPostTask(TID_RENDERER, new CefFunctionTask([shared, resolved, result]() {
                promiseResultSenderFn(shared->context, resolved ? shared->resolve : shared->reject,
                                      shared->thisObject, result);
              }));
}

}  // namespace

void promiseResultSenderFn(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> function,
                           CefRefPtr<CefV8Value> thisObject, const std::string& result) {
  if (!context || !context->IsValid()) return;
  context->Enter();
  if (function && function->IsValid() && function->IsFunction() && thisObject &&
      thisObject->IsValid()) {
    CefV8ValueList arguments{CefV8Value::CreateString(result)};
    function->ExecuteFunction(thisObject, arguments);
  }
  context->Exit();
}

void getFileContentThreadFn(void* record) {
  postPromiseResult(
      std::unique_ptr<GetFileContentThreadContext>(static_cast<GetFileContentThreadContext*>(record)),
      false, kNotAvailable);
}

void getCPUNameThreadFn(void* record) {
  postPromiseResult(
      std::unique_ptr<GetCPUNameThreadContext>(static_cast<GetCPUNameThreadContext*>(record)),
      false, kNotAvailable);
}
