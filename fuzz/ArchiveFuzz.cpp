// A whole archive extracted into a folder, as the package extractor does it:
// the entry walk, stored and deflated entries or raw LZMA2 ones, AppleDouble
// entries, links. The first byte picks the encoding, flattening and modes;
// the rest is the archive file. Whatever the archive holds, nothing may
// appear beside the destination.
#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "utility-services/archives/UnzipHandler.h"

namespace {

ZLibCallbackAction onEntry(ZLibCBData* data) {
  // Every entry is seen with its name; touching it catches a dangling one.
  if (data->action == ZLIB_CB_ACTION_ENTRY_START && data->entryName)
    (void)std::strlen(data->entryName);
  return ZLIB_CB_CONTINUE;
}

size_t entriesIn(const std::string& folder) {
  size_t count = 0;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
    closedir(dir);
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const std::string box = lumora::fuzz::scratchDir() + "/box";
  static const std::string archive = lumora::fuzz::scratchDir() + "/archive.zip";
  static const std::string dest = box + "/out";
  lumora::fuzz::emptyFolder(lumora::fuzz::scratchDir());
  if (!UnzipHandler::createFolder(box.c_str()) ||
      !lumora::fuzz::writeFile(archive, data + 1, size - 1))
    std::abort();
  const uint8_t options = data[0];
  UnzipHandler handler;
  handler.setEntryEncoding(options & 1);
  handler.setCallback(onEntry, nullptr);
  handler.unzip(archive.c_str(), dest.c_str(), (options & 2) != 0,
                (options & 4) ? 0755 : UnzipHandler::kEntryMode);
  // Only the destination may have been made beside it.
  if (entriesIn(box) > 1) std::abort();
  return 0;
}
