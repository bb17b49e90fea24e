#pragma once
// A POSIX worker thread that runs a plain function with one untyped pointer.

#include <pthread.h>

#include <cstdint>
#include <memory>

namespace KIVAUtils {

typedef void (*NativeThreadFunction)(void* argument);

// Whether a detached thread is still running, so that a cancellation never
// reaches a thread that has already ended (its handle may be reused).
struct NativeThreadLife;

// The start record handed to a new thread, which owns and frees it.
class NativeThreadData {
 public:
  NativeThreadData(NativeThreadFunction function, void* argument);
  ~NativeThreadData();
  NativeThreadData(const NativeThreadData&) = delete;
  NativeThreadData& operator=(const NativeThreadData&) = delete;

  NativeThreadFunction function;
  void* argument;
  std::shared_ptr<NativeThreadLife> life;
};

// The start routine of every NativeThread; its return value means nothing.
void* threadProcHandlerMac(void* startRecord);

class NativeThread {
 public:
  // detached: true starts detached threads, false joinable ones.
  explicit NativeThread(bool detached = false);
  // Forgets the handle: neither joins, detaches nor cancels the thread.
  ~NativeThread();
  NativeThread(const NativeThread&) = delete;
  NativeThread& operator=(const NativeThread&) = delete;

  // Starts function(argument). False when the function is null or the thread
  // cannot be made. A second start replaces the stored handle.
  bool createNativeThread(NativeThreadFunction function, void* argument,
                          pthread_t* outHandle = nullptr);
  // Joins the thread; with cancel, requests its cancellation instead and
  // returns without joining when the request is accepted. error receives the
  // join's error number. A detached thread is never joined: false, EINVAL.
  bool waitForFinish(int32_t* error = nullptr, bool cancel = false);
  // Requests cancellation and forgets the handle; `unused` is not touched.
  bool suspendNativeThread(int* unused = nullptr);
  // The started thread's handle; 0 before a start and after a join or cancel.
  pthread_t getHandle() const { return handle_; }

 private:
  bool requestCancel();

  pthread_t handle_ = 0;
  bool detached_;
  std::shared_ptr<NativeThreadLife> life_;
};

}  // namespace KIVAUtils
