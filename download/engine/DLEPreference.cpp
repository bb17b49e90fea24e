/*
 * Turns a download's input record into the settings held for it: limited preferences, the host,
 * port and path cut from the address, and the names of the target and partial files. init applies
 * the preferences first, so they take effect even if it then rejects the address; setPreference
 * can also be called alone later. Custom headers live twice, as a map that merges by name and as
 * the request list rebuilt from it.
 */
#include "download/engine/DLEPreference.h"

#include <strings.h>

#include "download/engine/dleLogger.h"

namespace {
constexpr uint64_t kMinSegment = 65536;
constexpr uint64_t kMaxSegment = 4194304;
constexpr const char* kPartialSuffix = ".zordownload";
}  // namespace

// Stands until setPreference brings a count in range; the record's own default of 0 is not, so 12
// survives it outside the adaptive algorithm.
DLEPreference::DLEPreference() { preferences.threadCount = 12; }

bool DLEPreference::setPreference(const DLEPrefStruct& p) {
  // Both limits are themselves allowed: 1000 becomes 65536, 5000000 becomes 4194304, and 2097152
  // is kept.
  if (p.segmentSize < kMinSegment) {
    DLELog(kiva::TRACE,
           "preference segment size (%d) is less than the minimum value and hence setting the "
           "minimum value (%d) now",
           static_cast<int>(p.segmentSize), static_cast<int>(kMinSegment));
    preferences.segmentSize = kMinSegment;
  } else if (p.segmentSize > kMaxSegment) {
    DLELog(kiva::TRACE,
           "preference segment size (%d) is more than the maximum value and hence setting the "
           "maximum value (%d) now",
           static_cast<int>(p.segmentSize), static_cast<int>(kMaxSegment));
    preferences.segmentSize = kMaxSegment;
  } else {
    preferences.segmentSize = p.segmentSize;
  }
  preferences.useNewAdaptiveAlgorithm = p.useNewAdaptiveAlgorithm;
  preferences.redfinchDownload = p.redfinchDownload;
  preferences.fetchTailFirst = p.fetchTailFirst;
  preferences.isURLAlreadyEscaped = p.isURLAlreadyEscaped;
  preferences.readChunkSize = p.readChunkSize;
  preferences.maxFileBytes = p.maxFileBytes;
  if (p.useNewAdaptiveAlgorithm) {
    DLELog(kiva::INFO, "Using New Adaptive Algorithm");
    // Out of range means 40 here, so 0 and 51 both give 40. In the branch below, 0 or 16 instead
    // leaves the earlier count in place.
    preferences.threadCount = p.threadCount >= 1 && p.threadCount <= 50 ? p.threadCount : 40;
  } else if (p.threadCount >= 1 && p.threadCount <= 15) {
    preferences.threadCount = p.threadCount;
  }
  // An empty text never clears a credential.
  if (!p.proxyUserName.empty()) preferences.proxyUserName = p.proxyUserName;
  if (!p.proxyPassword.empty()) preferences.proxyPassword = p.proxyPassword;
  if (!p.serverUserName.empty()) preferences.serverUserName = p.serverUserName;
  if (!p.serverPassword.empty()) preferences.serverPassword = p.serverPassword;
  preferences.startAddress = p.startAddress;
  preferences.bytesToDownload = p.bytesToDownload;
  preferences.singleStreamDownload = p.singleStreamDownload;
  preferences.noRetrialOnSpecificHTTPErrors = p.noRetrialOnSpecificHTTPErrors;
  preferences.maxRetryAfterSeconds = p.maxRetryAfterSeconds;
  if (p.replaceCustomHTTPHeaders) {
    // Replacing with an empty map removes all custom headers, while the merge below can only add
    // or overwrite: A=1, B=2 merged with B=3 gives A=1, B=3.
    preferences.customHTTPHeaders = p.customHTTPHeaders;
  } else {
    for (const auto& [k, v] : p.customHTTPHeaders) preferences.customHTTPHeaders[k] = v;
  }
  // Must follow the map's update, as the request list is built from it.
  constructCustomHTTPHeaders();
  return true;
}

bool DLEPreference::init(const DLEInputStruct& input) {
  setPreference(input.preferences);
  if (input.serverfullpath.empty()) {
    DLELog(kiva::ERROR, "ERROR: serverfullpath is empty in input structure of DLE");
    return false;
  }
  // For the scheme https followed by host:8443/a/b.zip, the steps below give host "host", port
  // 8443, path "a/b.zip", fileName "b.zip" and that name plus the suffix as tempFileName.
  std::string scheme, rest = input.serverfullpath;
  size_t sep = rest.find("://");
  if (sep != std::string::npos) {
    scheme = rest.substr(0, sep);
    rest = rest.substr(sep + 3);
  }
  std::string hostPart = rest;
  size_t slash = rest.find('/');
  if (slash != std::string::npos) {
    hostPart = rest.substr(0, slash);
    // The path is stored without its leading slash.
    path = rest.substr(slash + 1);
  }
  std::string portText;
  size_t colon = hostPart.rfind(':');
  if (colon != std::string::npos) {
    portText = hostPart.substr(colon + 1);
    hostPart = hostPart.substr(0, colon);
  }
  host = hostPart;
  size_t last = path.rfind('/');
  // A path that ends in a slash gives an empty name, which is accepted further down only if the
  // caller names the target.
  fileName = last == std::string::npos ? path : path.substr(last + 1);
  tempFileName = fileName + kPartialSuffix;
  // The scheme's case does not matter: "HTTPS" is https.
  if (strcasecmp(scheme.c_str(), "https") == 0) {
    useHTTPS = 1;
    port = 443;
  } else {
    // Any scheme other than https, or none at all, is treated as plain HTTP.
    useHTTPS = 0;
    port = 80;
  }
  // Runs after the scheme's default is set, so a port written in the address wins.
  if (!portText.empty()) port = strtoull(portText.c_str(), nullptr, 10);

  if (input.serverfullpathForHeadCall.empty()) {
    DLELog(kiva::INFO, "INFO: serverfullpathForHeadCall is empty in input structure of DLE");
  } else {
    DLELog(kiva::INFO, "INFO: serverfullpathForHeadCall is set in input structure of DLE");
    std::string headRest = input.serverfullpathForHeadCall;
    size_t hs = headRest.find("://");
    if (hs != std::string::npos) headRest = headRest.substr(hs + 3);
    size_t hslash = headRest.find('/');
    // Only the path is cut out here; the host of this address survives just in headCallFullPath.
    headCallPath = hslash == std::string::npos ? "" : headRest.substr(hslash + 1);
  }
  if (input.targetFileName.empty() && fileName.empty()) {
    DLELog(kiva::TRACE,
           "target file name is not specified and no file name is detected in the url passed to "
           "GQE - %s",
           input.serverfullpath.c_str());
    return false;
  }
  serverFullPath = input.serverfullpath;
  headCallFullPath = input.serverfullpathForHeadCall;
  // An empty folder stays empty, since adding the slash would turn a relative name into one at the
  // root.
  downloadFolder = input.targetFolder.empty() ? "" : input.targetFolder + "/";
  if (!input.targetFileName.empty()) {
    fileName = input.targetFileName;
    // The partial name has to change along with the target name, or it would still be built from
    // the address.
    tempFileName = input.targetFileName + kPartialSuffix;
  }
  resumeEnabled = input.resumeEnabled;
  adaptiveControl = input.adaptiveDownload;
  userAgent = input.userAgent.empty() ? "Lumora" : input.userAgent;
  return true;
}

void DLEPreference::constructCustomHTTPHeaders() {
  // Without clearing, each setPreference call would add the same headers again.
  requestHeaders_.clear();
  for (const auto& [k, v] : preferences.customHTTPHeaders) requestHeaders_.emplace_back(k, v);
}

const std::vector<HTTPHeader>* DLEPreference::getCustomHTTPHeaders() const {
  // Null stands for no headers. Otherwise the caller gets the live list, whose contents change
  // with later calls, not a copy.
  return requestHeaders_.empty() ? nullptr : &requestHeaders_;
}

void DLEPreference::addCustomHTTPHeader(const std::string& name, const std::string& value) {
  // Goes into the list but not the map, so the next setPreference drops it; a name already listed
  // is added a second time.
  requestHeaders_.emplace_back(name, value);
}
