// Extracts one archive and prints the process's peak resident memory, to set
// beside `xz` decoding the same raw LZMA2 data (scripts/lzma2-peak-memory).
//   lzma2_extract_bench <archive.zip> <destination> [encoding: 0 or 1]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

#include "utility-services/archives/UnzipHandler.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <archive.zip> <destination> [encoding]\n", argv[0]);
    return 2;
  }
  UnzipHandler handler;
  handler.setEntryEncoding(argc > 3 ? std::atoi(argv[3]) : 1);
  const bool ok = handler.unzip(argv[1], argv[2], false, UnzipHandler::kEntryMode);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s peak %.1f MiB\n", ok ? "extracted" : "failed", usage.ru_maxrss / 1024.0);
  return ok ? 0 : 1;
}
