// Validation XML as the download validators read it from a file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "utility-services/validators/ValidatorFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (lumora::fuzz::silenceXmlErrors(), true);
  (void)quiet;
  // The process id keeps fuzzers running side by side off each other's file, and an empty TMPDIR
  // counts as unset.
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/validation-fuzz-" +
           std::to_string(getpid()) + ".xml";
  }();
  // Opening with "wb" truncates, so no tail of a longer earlier input remains.
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ValidatorFactory factory;
  if (auto validator = factory.createFromPath(path)) {
    validator->getFileSize();
    // The size includes the terminating NUL, so 8 bytes are passed.
    const unsigned char bytes[] = "segment";
    validator->isSegmentValid(bytes, sizeof bytes, 0);
  }
  std::remove(path.c_str());
  return 0;
}
