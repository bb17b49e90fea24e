#include "utility/NativeThread.h"

#include <cxxabi.h>
#include <errno.h>

#include <mutex>
#include <new>

namespace KIVAUtils {

struct NativeThreadLife {
  std::mutex mutex;
  bool finished = false;
};

namespace {

// Marks the thread finished however it ends: by return or by cancellation
// (which unwinds the stack).
struct FinishMark {
  explicit FinishMark(std::shared_ptr<NativeThreadLife> l) : life(std::move(l)) {}
  ~FinishMark() {
    if (!life) return;
    std::lock_guard<std::mutex> hold(life->mutex);
    life->finished = true;
  }
  std::shared_ptr<NativeThreadLife> life;
};

}  // namespace

NativeThreadData::NativeThreadData(NativeThreadFunction f, void* a) : function(f), argument(a) {}

NativeThreadData::~NativeThreadData() {
  function = nullptr;
  argument = nullptr;
}

// A cancellation's unwind exception has no object: its catch binds a
// reference to null by design of the C library's unwinding.
__attribute__((no_sanitize("null"))) void* threadProcHandlerMac(void* startRecord) {
  // Owned here; freed when the function returns and also when the thread is
  // cancelled inside it.
  std::unique_ptr<NativeThreadData> data(static_cast<NativeThreadData*>(startRecord));
  if (!data || !data->function) return nullptr;
  if (data->life) {
    // The creator stores the handle under this lock: the function may read it.
    std::lock_guard<std::mutex> published(data->life->mutex);
  }
  FinishMark mark(data->life);
  try {
    data->function(data->argument);
  } catch (abi::__forced_unwind&) {
    throw;  // cancellation must finish unwinding
  } catch (...) {
    // An exception from the user's function ends the thread, not the process.
  }
  return nullptr;
}

NativeThread::NativeThread(bool detached) : detached_(detached) {}

NativeThread::~NativeThread() { handle_ = 0; }

bool NativeThread::createNativeThread(NativeThreadFunction function, void* argument,
                                      pthread_t* outHandle) {
  if (!function) return false;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes,
                              detached_ ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
  bool started = false;
  auto* data = new (std::nothrow) NativeThreadData(function, argument);
  std::shared_ptr<NativeThreadLife> life;
  if (data) {
    try {
      life = std::make_shared<NativeThreadLife>();
    } catch (...) {
    }
  }
  if (data && life) {
    data->life = life;
    std::lock_guard<std::mutex> publishing(life->mutex);
    pthread_t thread = 0;
    if (pthread_create(&thread, &attributes, threadProcHandlerMac, data) == 0) {
      started = true;
      handle_ = thread;
      life_ = life;
      if (outHandle) *outHandle = thread;
    }
  }
  if (!started) delete data;
  pthread_attr_destroy(&attributes);
  return started;
}

bool NativeThread::requestCancel() {
  if (!detached_) return pthread_cancel(handle_) == 0;
  // A detached thread's handle is only valid while it runs; the thread cannot
  // get past its finish mark while the mark's mutex is held here.
  if (!life_) return false;
  std::lock_guard<std::mutex> hold(life_->mutex);
  return !life_->finished && pthread_cancel(handle_) == 0;
}

bool NativeThread::waitForFinish(int32_t* error, bool cancel) {
  if (!handle_) return false;
  if (cancel && requestCancel()) {
    handle_ = 0;
    life_.reset();
    return true;
  }
  // Joining a detached thread is undefined (its handle may already be reused).
  const int rc = detached_ ? EINVAL : pthread_join(handle_, nullptr);
  if (error) *error = rc;
  if (rc != 0) return false;
  handle_ = 0;
  life_.reset();
  return true;
}

bool NativeThread::suspendNativeThread(int* /*unused*/) {
  if (!handle_ || !requestCancel()) return false;
  handle_ = 0;
  life_.reset();
  return true;
}

}  // namespace KIVAUtils
