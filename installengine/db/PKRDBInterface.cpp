/*
 * Forms the C interface to the product install database. Apart from opening and closing, an entry
 * point finds the session of the given id, holds its lock for the length of the call, and lets the
 * communicator answer. Install folders take more work: a stored alias or bookmark is resolved to a
 * path first, and the plain folder text is used only when that gives no value. Strings and lists
 * handed out belong to the session, so callers must copy what they need before closing it.
 */
#include "installengine/db/PKRDBInterface.h"

#include <optional>
#include <string>

#include "installengine/db/PKRDBCommunicator.h"
#include "platform/aliases/Aliases.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"

using PKRWrapper::DBSessionManager;
using PKRWrapper::PKRDBCommunicator;
using PKRWrapper::VXPKRDBSession;

namespace {

// The path buffer the alias match writes into.
constexpr size_t kAliasPathBuffer = 1024;

bool validFamily(VXProcessorFamily family) {
  return family >= kVXProcessor32Bit && family <= kVXProcessorArm64Bit;
}

// The decoder's buffer is freed as soon as the record is resolved, before the result is judged, so
// no later return has to release it. A path of 1023 bytes passes; one of 1024 is refused, as its
// terminator would not fit.
std::optional<std::string> resolveAliasData(const std::string& value) {
  if (value.empty()) return std::nullopt;
  unsigned char* bytes = nullptr;
  size_t size = 0;
  if (!KIVAUtils::StringUtils::DecodeBase64Data(value.c_str(), static_cast<int32_t>(value.size()),
                                                &bytes, size))
    return std::nullopt;
  std::optional<std::string> path = lumora::platform::resolveAliasRecord(bytes, size);
  delete[] bytes;
  if (!path || path->empty() || path->size() >= kAliasPathBuffer) return std::nullopt;
  return path;
}

std::optional<std::string> resolveBookmarkData(const std::string& value) {
  auto bytes = lumora::platform::decodeBase64IgnoringUnknownCharacters(value);
  if (!bytes) return std::nullopt;
  return lumora::platform::resolveBookmarkData(*bytes);
}

// The slashes on both sides limit the match to items inside a trash folder: /a/.Trash/b is refused
// for its place, /a/.TrashOld/b is not.
bool usable(const std::string& path) {
  return path.find("/.Trash/") == std::string::npos &&
         path.find("/.Trashes/") == std::string::npos &&
         KIVAUtils::FileUtils::PathExists(path);
}

// kNoValue and kEmptyValue let installDir go on to the plain folder text; kUnusable means
// something was stored but leads to no usable path, which ends the search.
enum class Resolution { kNoValue, kEmptyValue, kUsable, kUnusable };

// Reads the alias value of `aliasKey`, else the bookmark value of
// `bookmarkKey`, and resolves the one that was read.
Resolution resolveStored(PKRDBCommunicator* db, const char* code, const char* version,
                         VXProcessorFamily family, const char* aliasKey, const char* bookmarkKey,
                         std::string& path) {
  std::string value;
  std::optional<std::string> resolved;
  // The bookmark is read only when the alias lookup fails. An alias that is stored but empty or
  // unresolvable settles the answer without a look at the bookmark.
  if (db->getProductMetaInfo(code, version, family, aliasKey, value) == kPKRDBSuccess) {
    resolved = resolveAliasData(value);
  } else if (db->getProductMetaInfo(code, version, family, bookmarkKey, value) == kPKRDBSuccess) {
    resolved = resolveBookmarkData(value);
  } else {
    return Resolution::kNoValue;
  }
  if (resolved) {
    path = *resolved;
    return usable(path) ? Resolution::kUsable : Resolution::kUnusable;
  }
  return value.empty() ? Resolution::kEmptyValue : Resolution::kUnusable;
}

// The session of an id, held and locked for one call.
struct Call {
  explicit Call(const char* id) : session(getVXPKRSession(id)) {
    if (session) guard = std::unique_lock<std::mutex>(session->callLock());
  }
  // Declared before guard, so it is destroyed after it: the mutex lives inside the session and
  // must be unlocked while the session still exists.
  std::shared_ptr<VXPKRDBSession> session;
  std::unique_lock<std::mutex> guard;
};

// Takes a session, not an id, because its callers already hold the call lock. That mutex is not
// recursive, so a second Call on the same session must not be made here.
int installDir(VXPKRDBSession* session, const char* code, const char* version,
               VXProcessorFamily family, char** installDir) {
  if (!installDir || !code || !version || !validFamily(family)) return kPKRDBInvalidArgument;
  PKRDBCommunicator* db = session->getPKRDBCommicator();
  std::string folder;
  const Resolution install = resolveStored(db, code, version, family, "installDirAliasData",
                                           "installDirBookmarkData", folder);
  if (install == Resolution::kUnusable) return kPKRDBNotFound;
  if (install == Resolution::kUsable) {
    std::string launchPath;
    const Resolution launch = resolveStored(db, code, version, family, "launchPathAliasData",
                                            "launchPathBookmarkData", launchPath);
    // A product whose folder is present but whose stored launch path is unusable is reported as
    // not found. A launch path that is absent or empty does not count against it.
    if (launch == Resolution::kUnusable) return kPKRDBNotFound;
    copyStringAndAddToMemPool(session, folder, installDir);
    return kPKRDBSuccess;
  }
  // No alias or bookmark (or an empty one): the plain folder text.
  std::string stored;
  const int status = db->getProductMetaInfo(code, version, family, "InstallDir", stored);
  // Copied before status is tested, so the caller also gets the recorded folder along with
  // kPKRDBNotFound when that folder no longer exists.
  copyStringAndAddToMemPool(session, stored, installDir);
  if (status != kPKRDBSuccess) return status;
  return KIVAUtils::FileUtils::PathExists(stored) ? kPKRDBSuccess : kPKRDBNotFound;
}

template <typename Key>
int metaInfo(const char* sessionId, const char* code, const char* version,
             VXProcessorFamily family, Key key, char** value) {
  if (!code || !version || !value) return kPKRDBInvalidArgument;
  Call call(sessionId);
  if (!call.session) return kPKRDBNoSession;
  std::string text;
  const int status =
      call.session->getPKRDBCommicator()->getProductMetaInfo(code, version, family, key, text);
  copyStringAndAddToMemPool(call.session.get(), status == kPKRDBSuccess ? text : "", value);
  return status;
}

int installStatus(const char* sessionId, const char* code, const char* version,
                  VXProcessorFamily family, VXInstallStatus* status, bool checkFolder) {
  Call call(sessionId);
  if (!call.session) return kPKRDBNoSession;
  int result =
      call.session->getPKRDBCommicator()->getProductInstallStatus(code, version, family, status);
  if (checkFolder && result == kPKRDBSuccess) {
    char* folder = nullptr;
    result = installDir(call.session.get(), code, version, family, &folder);
  }
  // The row may be found while the folder check fails: the status read from the row is then
  // replaced by unknown, so a deleted folder does not show as installed. Other errors leave
  // *status as it was.
  if (status && result == kPKRDBNotFound) *status = kVXInstallStatusUnknown;
  return result;
}

}  // namespace

extern "C" {

// Callers must keep the returned pointer itself: later calls match it by address, so a copied id
// text is not recognised.
int pkrDbCreateSession(const char** sessionId, DBOpenMode mode) {
  if (!sessionId) return kPKRDBInvalidArgument;
  return DBSessionManager::getInstance().createSession(mode, sessionId);
}

int pkrDbCloseSession(const char* sessionId) {
  if (!sessionId) return kPKRDBInvalidArgument;
  return DBSessionManager::getInstance().removeSession(sessionId) ? kPKRDBSuccess
                                                                  : kPKRDBNoSession;
}

int pkrDbGetProductInstallStatus(const char* sessionId, const char* qrpCode,
                                 const char* productVersion, VXProcessorFamily family,
                                 VXInstallStatus* status) {
  return installStatus(sessionId, qrpCode, productVersion, family, status, true);
}

// Answers from the table alone, so a product whose folder was deleted keeps its recorded status.
int pkrDbGetProductInstallStatusDBOnly(const char* sessionId, const char* qrpCode,
                                       const char* productVersion, VXProcessorFamily family,
                                       VXInstallStatus* status) {
  return installStatus(sessionId, qrpCode, productVersion, family, status, false);
}

int pkrDbGetProductMetaInfo(const char* sessionId, const char* qrpCode,
                            const char* productVersion, VXProcessorFamily family,
                            ProductMetaInfoKey key, char** value) {
  return metaInfo(sessionId, qrpCode, productVersion, family, key, value);
}

int pkrDbGetProductMetaInfoC(const char* sessionId, const char* qrpCode,
                             const char* productVersion, VXProcessorFamily family,
                             const char* key, char** value) {
  return metaInfo(sessionId, qrpCode, productVersion, family, key, value);
}

int pkrDbGetProductInstallDir(const char* sessionId, const char* qrpCode,
                              const char* productVersion, VXProcessorFamily family,
                              char** installDirOut) {
  Call call(sessionId);
  if (!call.session) return kPKRDBNoSession;
  return installDir(call.session.get(), qrpCode, productVersion, family, installDirOut);
}

// The lock is dropped on return, so the transaction stays open across calls, and other calls with
// the same id can run inside it until the end call.
int pkrDbBeginTransaction(const char* sessionId, const char* name) {
  Call call(sessionId);
  if (!call.session) return kPKRDBNoSession;
  return call.session->getPKRDBCommicator()->beginTransction(name);
}

int pkrDbEndTransaction(const char* sessionId, const char* name) {
  Call call(sessionId);
  if (!call.session) return kPKRDBNoSession;
  return call.session->getPKRDBCommicator()->endTransaction(name);
}

// Each successful call adds a new list to the communicator's own pool; earlier lists stay valid
// until the session is destroyed.
int pkrDbGetAllTopLevelProducts(const char* sessionId, VXProdRefStruct*** products,
                                int** count) {
  Call call(sessionId);
  if (!call.session) return kPKRDBNoSession;
  return call.session->getPKRDBCommicator()->getAllTopLevelProductsList(products, count);
}

}  // extern "C"
