/*
 * Does the slow work behind two page calls off the renderer thread and answers each through a
 * promise. A thread body takes ownership of its record, gathers the result and posts a task that
 * calls the resolve or reject function back on the renderer thread. For file content the cached
 * copy is tried first, then the source; bytes from either place must pass the same signature check
 * before the page sees them, and a freshly fetched file is cached only after passing. The script
 * values in a record are just carried along by the worker and are used only inside the posted
 * task.
 */
#include "uihelper/Workers.h"

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "sdk/cef/cef_task.h"
#include "uihelper/Log.h"
#include "uihelper/UVXCommonUtils.h"
#include "utility-services/crypto/CryptUtils.h"
#include "utility-services/http/HTTPConnector.h"
#include "utility/FileUtils.h"
#include "utility/OSUtils.h"

using KIVAUtils::FileUtils;

namespace {

constexpr const char* kComponent = "UVXHelper";
constexpr const char* kCacheFolder = "com.zarvo.zqz.cache";

// The key that signs page content: a build setting, hex text.
std::vector<unsigned char> hexBytes(const char* hex) {
  // Two hex digits make one byte, so "0aff" gives 0x0a, 0xff. The bound i + 1 leaves out a last
  // unpaired digit, and a pair such as "zz" makes std::stoul throw.
  std::vector<unsigned char> bytes;
  const std::string text(hex);
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return bytes;
}

// The text is decoded on the first call only. Initialisation of a function-local static is
// thread-safe, so several workers may ask for the key at once; the same holds for the exponent
// below.
const std::vector<unsigned char>& contentKeyModulus() {
  static const std::vector<unsigned char> bytes = hexBytes(LUMORA_UIHELPER_CONTENT_KEY_MODULUS);
  return bytes;
}

const std::vector<unsigned char>& contentKeyExponent() {
  static const std::vector<unsigned char> bytes = hexBytes(LUMORA_UIHELPER_CONTENT_KEY_EXPONENT);
  return bytes;
}

// Posts promiseResultSenderFn with the record's resolve or reject function;
// the task owns the record from here on, so that its script values are
// released on the renderer thread.
template <class Record>
void postPromiseResult(std::unique_ptr<Record> record, bool resolved, const std::string& result) {
  // The caller's pointer is empty after this, so nothing may be read from the record once it has
  // been passed in. A shared pointer keeps the lambda copyable, which a captured unique_ptr would
  // not, and the result is captured by value because the worker's string ends with its thread.
  std::shared_ptr<Record> shared(std::move(record));
  CefPostTask(TID_RENDERER, new CefFunctionTask([shared, resolved, result]() {
                promiseResultSenderFn(shared->context, resolved ? shared->resolve : shared->reject,
                                      shared->thisObject, result);
              }));
}

// The cache file for `downloadPath`, or empty: a path that is absolute, holds
// "..", or whose folder resolves outside the cache folder could make a page
// write signed content over, or read as its cache, any file of the user.
// A link inside the folder is followed only when it stays inside it.
std::string cachePathFor(const std::string& downloadPath) {
  namespace fs = std::filesystem;
  std::string folder;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_USER_KIVA, folder) ||
      !FileUtils::AppendPath(folder, kCacheFolder))
    return "";
  // The folder is made on first use, before the path is resolved below. If it cannot be made, the
  // empty result only turns caching off and the request still goes to the source.
  if (!FileUtils::PathExists(folder) && !FileUtils::CreateDirectoryAtPath(folder)) {
    UVX_LOG(40, kComponent, "Cache folder %s cannot be made, cache not used", folder.c_str());
    return "";
  }
  const fs::path relative(downloadPath);
  bool unsafe = relative.is_absolute();
  // Any ".." part is refused, even in "a/../b", which would end up inside the folder. The
  // comparison is by whole part, so a file called "a..b" is still accepted.
  for (const auto& part : relative)
    if (part == "..") unsafe = true;
  std::string cachePath = folder;
  if (!unsafe && FileUtils::AppendPath(cachePath, downloadPath)) {
    std::error_code error;
    // weakly_canonical resolves the links in the part of the path that exists and normalises the
    // rest, so a file that has not been cached yet can be checked too. The root is resolved the
    // same way, otherwise a link above the cache folder would make every comparison fail.
    const fs::path root = fs::weakly_canonical(folder, error);
    const fs::path resolved = fs::weakly_canonical(cachePath, error);
    // IsPathInside also accepts the folder itself, so a download path like "." needs the separate
    // test against root.
    if (!error && UVXCommonUtils::IsPathInside(resolved, root) && resolved != root) return cachePath;
  }
  UVX_LOG(40, kComponent, "Cache path refused, cache not used: %s", downloadPath.c_str());
  return "";
}

}  // namespace

void promiseResultSenderFn(CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Value> function,
                           CefRefPtr<CefV8Value> thisObject, const std::string& result) {
  // The page may have gone away while the worker was busy. Its context is then no longer valid and
  // the answer is dropped.
  if (!context || !context->IsValid()) return;
  // A function can be executed only inside an entered context, and each Enter needs its Exit; for
  // that reason the checks below skip the call rather than return early.
  context->Enter();
  if (function && function->IsValid() && function->IsFunction() && thisObject &&
      thisObject->IsValid()) {
    CefV8ValueList arguments{CefV8Value::CreateString(result)};
    function->ExecuteFunction(thisObject, arguments);
  }
  context->Exit();
}

bool getFileData(const std::string& path, std::string& content) {
  if (path.empty()) return false;
  if (path.compare(0, 4, "http") == 0) {
    UVX_LOG(10, kComponent, "Getting file from url: %s", path.c_str());
    KIVAUtils::HTTPConnector connector;
    KIVAUtils::HTTPRequest request;
    request.url = path;
    request.method = "GET";
    request.timeout = 60;
    std::map<std::string, std::string> headers;
    return connector.sendHTTPRequest(request, headers, content) ==
           KIVAUtils::HTTP_CONNECTOR_SUCCESS;
  }
  UVX_LOG(10, kComponent, "Reading file at path: %s", path.c_str());
  return FileUtils::LoadContentOfFileAtPath(path, content);
}

bool validateFileData(const std::string& data, const std::string& validationType,
                      const std::string& validationData) {
  // The type is compared before any key work, so an unknown or empty type fails without looking at
  // the data.
  if (validationType != "type1") {
    UVX_LOG(40, kComponent, "Signature validation failed. Invalid type");
    return false;
  }
  // The check structure holds raw pointers into these two vectors, so they have to stay alive and
  // unchanged until CheckSignature returns.
  std::vector<unsigned char> modulus = contentKeyModulus();
  std::vector<unsigned char> exponent = contentKeyExponent();
  KIVAUtils::CryptUtils::CryptData check;
  check.hashMode = 3;
  check.data = data;
  check.length = data.size();
  check.key.modulus = modulus.data();
  check.key.modulusLength = static_cast<uint32_t>(modulus.size());
  check.key.exponent = exponent.data();
  check.key.exponentLength = static_cast<uint32_t>(exponent.size());
  check.signature = validationData;
  const unsigned int status = KIVAUtils::CryptUtils::CheckSignature(check);
  // Zero is the one status that counts as valid; any other value, whatever its cause, is logged
  // and rejects the data.
  if (status == 0) return true;
  UVX_LOG(40, kComponent, "Signature validation failed. VCE Return status : %d",
          static_cast<int>(status));
  return false;
}

void getFileContentThreadFn(void* pointer) {
  std::unique_ptr<GetFileContentThreadContext> record(
      static_cast<GetFileContentThreadContext*>(pointer));
  std::string data, cachePath;
  if (!record->downloadPath.empty()) {
    cachePath = cachePathFor(record->downloadPath);
    if (!cachePath.empty()) {
      const char* download = record->downloadPath.c_str();
      UVX_LOG(10, kComponent, "Reading cache at path: %s", download);
      if (getFileData(cachePath, data)) {
        // The cached bytes are checked against the signature sent with this request. A copy left
        // from an earlier release of the file therefore fails here and is replaced by the download
        // below.
        if (validateFileData(data, record->validationType, record->validationData)) {
          UVX_LOG(30, kComponent, "Cache load success: %s", download);
          postPromiseResult(std::move(record), true, data);
          return;
        }
        UVX_LOG(30, kComponent, "Cache validation failed: %s", download);
      } else {
        UVX_LOG(30, kComponent, "Cache load failed: %s", download);
      }
    }
  }
  // A cache file that was read but failed its check is still in the buffer, so it is emptied
  // before the source is read.
  data.clear();
  // This points into the record's own string, so it must not be used after the record is moved
  // into postPromiseResult. Each log call below comes before that move for this reason.
  const char* file = record->filePath.c_str();
  if (!getFileData(record->filePath, data)) {
    UVX_LOG(50, kComponent, "File download failed: %s", file);
    postPromiseResult(std::move(record), false, "File download failed");
    return;
  }
  if (!validateFileData(data, record->validationType, record->validationData)) {
    UVX_LOG(50, kComponent, "File validation failed: %s", file);
    postPromiseResult(std::move(record), false, "File signature validation failed");
    return;
  }
  UVX_LOG(30, kComponent, "File load success: %s", file);
  if (!cachePath.empty()) {
    // A failed write is only logged: the data has already passed its check, so the promise still
    // resolves and the next request fetches the file again.
    const bool written = FileUtils::CreateFileWithContentAtPath(cachePath, data, nullptr, true);
    UVX_LOG(10, kComponent, "Created cache: status: %d, path: %s", written ? 1 : 0,
            record->downloadPath.c_str());
  }
  postPromiseResult(std::move(record), true, data);
}

void getCPUNameThreadFn(void* pointer) {
  std::unique_ptr<GetCPUNameThreadContext> record(static_cast<GetCPUNameThreadContext*>(pointer));
  std::map<std::string, std::string> details;
  if (!KIVAUtils::HardwareUtils::CPUUtils::GetCPUDetails(details)) {
    UVX_LOG(40, kComponent, "Error in getting CPU details");
    postPromiseResult(std::move(record), false, "Error in getting CPU details");
    return;
  }
  const auto name = details.find("name");
  if (name == details.end()) {
    UVX_LOG(40, kComponent, "Error in getting CPU Name");
    postPromiseResult(std::move(record), false, "Error in getting CPU Name");
    return;
  }
  UVX_LOG(30, kComponent, "GetCPUDetails CPU Name: %s", name->second.c_str());
  postPromiseResult(std::move(record), true, name->second);
}
