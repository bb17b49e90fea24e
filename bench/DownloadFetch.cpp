// dle_fetch: one download through the engine's exported functions, for the
// download benchmark to run and measure like any other download tool.
//   dle_fetch <url> <folder> <file name> <connections> [redfinch] [adaptive] [chunk=<bytes>] [segment=<bytes>]
// Exit code 0 when the file is complete under its name. Prints
// "TRANSFER <seconds>": from startDownload's return (the size request, the
// range probe and the connection threads' start behind it) to the end.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "download/engine/DLEInterface.h"

namespace {

class Waiter : public IDleIntercept {
 public:
  int32_t execute(InterceptType type, void* data, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (type == INTERCEPT_PROGRESS) {
      const int32_t s = static_cast<const DLEProgressInfo*>(data)->downloadState;
      if (s == DLE_STATE_COMPLETED) done_ = 1;
      if (s == DLE_STATE_FINISH_FAILED || s == DLE_STATE_FAILED) done_ = 2;
    } else if (type == INTERCEPT_ERROR) {
      const auto* e = static_cast<const ErrorStruct*>(data);
      // Extended codes are signed values (HTTP's -4, say) kept in 64 bits.
      std::fprintf(stderr, "download error %d (%lld): %s\n", e->errorType,
                   static_cast<long long>(e->extendedErrorCode), e->errorMessage.c_str());
      if (e->errorAction != DLE_ACTION_RETRY) done_ = 2;
    }
    changed_.notify_all();
    return 0;
  }
  int wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return done_ != 0; });
    return done_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int done_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s url folder name connections [redfinch] [adaptive]\n", argv[0]);
    return 2;
  }
  bool redfinch = false, adaptive = false;
  uint64_t chunk = 0, segment = 0;
  for (int i = 5; i < argc; ++i) {
    if (!std::strcmp(argv[i], "redfinch")) redfinch = true;
    if (!std::strcmp(argv[i], "adaptive")) adaptive = true;
    if (!std::strncmp(argv[i], "chunk=", 6)) chunk = std::strtoull(argv[i] + 6, nullptr, 10);
    if (!std::strncmp(argv[i], "segment=", 8)) segment = std::strtoull(argv[i] + 8, nullptr, 10);
  }
  DLELibraryStruct* lib = nullptr;
  DLEFileDownloadHandle* handle = nullptr;
  createDLELibRef(lib);
  if (createFileDownloader(lib, handle) != DLE_SUCCESS) return 3;
  Waiter waiter;
  handle->registerIntercept(IDleIntercept::INTERCEPT_PROGRESS, &waiter);
  handle->registerIntercept(IDleIntercept::INTERCEPT_ERROR, &waiter);
  DLEInputStruct in;
  in.serverfullpath = argv[1];
  in.targetFolder = argv[2];
  in.targetFileName = argv[3];
  in.adaptiveDownload = adaptive;
  in.preferences.threadCount = std::strtoull(argv[4], nullptr, 10);
  in.preferences.redfinchDownload = redfinch;
  if (chunk) in.preferences.readChunkSize = chunk;
  if (segment) in.preferences.segmentSize = segment;
  int result = 4;
  if (handle->initFileDownloader(in) == DLE_SUCCESS && handle->startDownload() == DLE_SUCCESS) {
    const auto begin = std::chrono::steady_clock::now();
    result = waiter.wait() == 1 ? 0 : 1;
    std::printf("TRANSFER %.6f\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    std::fflush(stdout);
  }
  handle->closeDownloader();
  closeFileDownloader(handle);
  closeDLELibRef(lib);
  return result;
}
