// Resume files as a download finds them beside its partial file: the resume
// checks (marker, headers block), the counter slots, and a commit of raised
// counters that must resume again. The facts of the download are those the
// file's own headers claim, so that the checks go past the header match.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "download/engine/ZORDFileManager.h"
#include "fuzz/FuzzSupport.h"
#include "platform/root/SystemRoot.h"

namespace {

uint64_t number(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    lumora::platform::setSystemRoot(lumora::fuzz::scratchDir());
    return lumora::fuzz::scratchDir() + "/file.zordownload.zord";
  }();
  if (!lumora::fuzz::writeFile(path, data, size)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t first = text.find('<');
  std::map<std::string, std::string> claimed;
  ZORDFileManager::populateHeadersDictFromHeadersXml(
      first == std::string::npos ? std::string() : text.substr(first), claimed);
  ZORDFileManager::DownloadFacts facts;
  facts.serverPath = claimed["SERVER_PATH"];
  facts.etag = claimed["ETAG"];
  facts.fileSize = number(claimed["FILE_SIZE"]);
  facts.bytesToDownload = number(claimed["NO_Of_BYTES_TO_DOWNLOAD"]);
  facts.segmentSize = number(claimed["SEGMENT_SIZE"]);
  facts.startAddress = number(claimed["DOWNLOAD_START_ADDRESS"]);

  ZORDFileManager zord;
  if (!zord.checkForResume(path, facts)) return 0;
  const uint64_t slots =
      facts.segmentSize ? std::min<uint64_t>(facts.bytesToDownload / facts.segmentSize + 1, 1024) : 1;
  for (uint64_t i = 0; i < slots; ++i) {
    uint64_t bytes = 0;
    zord.getBytesDownloadedForSegment(i, bytes);
  }
  std::map<std::string, std::string> headers;
  zord.readHeaders(headers);
  zord.raiseZORDSegmentData(0, 1);
  zord.updateZORDSegmentData(slots - 1, 0);
  zord.commit();
  zord.close();
  // What the engine wrote resumes under the same facts, when the file was laid
  // out as the engine lays it out (a headers block that starts early is
  // overwritten by the counters, as the format has it).
  const bool engineLayout =
      facts.segmentSize && first != std::string::npos &&
      facts.bytesToDownload / facts.segmentSize < size &&
      first >= ZORDFileManager::headersOffset(facts.bytesToDownload / facts.segmentSize);
  ZORDFileManager again;
  if (!again.checkForResume(path, facts) && engineLayout) std::abort();
  return 0;
}
