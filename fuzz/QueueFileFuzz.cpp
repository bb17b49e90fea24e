// The analytics queue file read from arbitrary bytes: open (which validates
// or replaces the file), peek every record, pop them, push one more and read
// it back, with and without a size limit.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "analytics/meridot-internal/meridot-core/queue/FileQueue.h"

namespace {

// One private folder per process, removed at exit (kept alive for the exit handler).
const std::string& workFolder() {
  static const std::string* folder = [] {
    const char* tmp = getenv("TMPDIR");
    auto* path = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/queue-fuzz-XXXXXX");
    if (!mkdtemp(&(*path)[0])) abort();
    atexit([] {
      unlink((workFolder() + "/queue").c_str());
      rmdir(workFolder().c_str());
    });
    return path;
  }();
  return *folder;
}

void exercise(const std::string& path, const uint8_t* data, size_t size, uint64_t limit) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  try {
    meridot::FileQueue<std::string> queue(meridot::Path(path), limit);
    std::vector<std::string> records;
    try {
      queue.peekN(queue.count(), &records);
      queue.pop(queue.count());
      queue.commit();
    } catch (const meridot::FQException&) {
    }
    try {
      queue.push("record");
      queue.commit();
      queue.peekN(queue.count(), &records);
    } catch (const meridot::FQException&) {
    }
  } catch (const meridot::FQException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = workFolder() + "/queue";
  exercise(path, data, size, 0);
  exercise(path, data, size, size);
  return 0;
}
