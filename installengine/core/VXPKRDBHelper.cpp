/*
 * Wraps one database session in an object: the constructor opens it, each query runs on it, and
 * the destructor closes it. Every database call leaves its status in lastStatus_, which the next
 * call overwrites, so a caller that needs the reason for a failure must read it straight after the
 * query. Queries report failure through their return value or that status; exceptions come from a
 * failed open and from metadata that was demanded but not found.
 */
#include "installengine/core/VXPKRDBHelper.h"

#include "installengine/log/EngineLog.h"
#include "installengine/db/PKRDBInterface.h"
#include "utility/StringUtils.h"

namespace VX {
namespace {

constexpr const char kTag[] = "VXPKRDBHelper";
constexpr const char kTransaction[] = "VXPKRDLL-transaction";
constexpr int kExceptionCode = 105;

// The exception's message is just the status as decimal text, so status 7 gives the message "7"
// with code 105.
CException failure(int status) {
  return CException(KIVAUtils::StringUtils::IntToNativeString(status), kExceptionCode);
}

}  // namespace

// openMode_ keeps the mode that was asked for, even when the fallback opened the session
// read-write. The destructor tests the same field, so a transaction is ended only where one was
// begun here.
VXPKRDBHelper::VXPKRDBHelper(DBOpenMode mode, bool fallback) : openMode_(mode) {
  lastStatus_ = pkrDbCreateSession(&sessionId_, mode);
  // Success needs both a good status and a session id; a good status with a null id is treated as
  // a failed open.
  if (lastStatus_ != kPKRDBSuccess || !sessionId_) {
    if (fallback) {
      // Cleared so that the test below judges the second attempt alone and not an id left from the
      // first.
      sessionId_ = nullptr;
      lastStatus_ = pkrDbCreateSession(&sessionId_, kDBOpenModeReadWrite);
    }
    if (!fallback || lastStatus_ != kPKRDBSuccess || !sessionId_) {
      engineLog(60, kTag, "Failed to open PKR database with error %d.", lastStatus_);
      // Throwing here means the destructor does not run, so no transaction is ended and no session
      // closed for an object that was never built.
      throw failure(lastStatus_);
    }
  }
  if (openMode_ == kDBOpenModeReadWrite) lastStatus_ = pkrDbBeginTransaction(sessionId_, kTransaction);
}

VXPKRDBHelper::~VXPKRDBHelper() {
  // The transaction must end before its session is closed, as the call needs the session id.
  if (openMode_ == kDBOpenModeReadWrite) lastStatus_ = pkrDbEndTransaction(sessionId_, kTransaction);
  lastStatus_ = pkrDbCloseSession(sessionId_);
}

VXProcessorFamily VXPKRDBHelper::platformToProcessorFamilyEnum(const std::string& platform) {
  const std::string upper = KIVAUtils::StringUtils::ToUpper(platform);
  // The whole text is compared, not a prefix: "osx" becomes "OSX" and gives 32Bit, while
  // "OSX10-64" equals none of the names and falls through to 64Bit.
  if (upper == "WIN32" || upper == "OSX10" || upper == "OSX") return kVXProcessor32Bit;
  if (upper == "WINARM64") return kVXProcessorArm64Bit;
  return kVXProcessor64Bit;
}

VXInstallStatus VXPKRDBHelper::getProductInstallStatus(const std::string& qrpCode,
                                                       const std::string& productVersion,
                                                       const std::string& platform,
                                                       bool databaseOnly) {
  // Preset so that the caller gets a defined answer when the database call fails without storing
  // one; only lastStatus_ then tells a failure from a real unknown.
  VXInstallStatus status = kVXInstallStatusUnknown;
  const VXProcessorFamily family = platformToProcessorFamilyEnum(platform);
  lastStatus_ = databaseOnly ? pkrDbGetProductInstallStatusDBOnly(sessionId_, qrpCode.c_str(),
                                                                  productVersion.c_str(), family,
                                                                  &status)
                             : pkrDbGetProductInstallStatus(sessionId_, qrpCode.c_str(),
                                                            productVersion.c_str(), family,
                                                            &status);
  return status;
}

// Common ending of both getProductMetaInfo overloads, which must set lastStatus_ first. Only "not
// found" can throw, and only on request; any other failure, or success with a null text, gives
// false. The value was cleared by the overload, so it is empty on each of these paths.
bool VXPKRDBHelper::finishMetaInfo(char* text, std::string& value, bool throwIfMissing) {
  if (lastStatus_ == kPKRDBNotFound && throwIfMissing) throw failure(lastStatus_);
  if (lastStatus_ != kPKRDBSuccess || !text) return false;
  value = KIVAUtils::StringUtils::UTF8ToNative(std::string(text));
  return true;
}

bool VXPKRDBHelper::getProductMetaInfo(const std::string& qrpCode,
                                       const std::string& productVersion,
                                       const std::string& platform, ProductMetaInfoKey key,
                                       std::string& value, bool throwIfMissing) {
  value.clear();
  char* text = nullptr;
  lastStatus_ = pkrDbGetProductMetaInfo(sessionId_, qrpCode.c_str(), productVersion.c_str(),
                                        platformToProcessorFamilyEnum(platform), key, &text);
  return finishMetaInfo(text, value, throwIfMissing);
}

bool VXPKRDBHelper::getProductMetaInfo(const std::string& qrpCode,
                                       const std::string& productVersion,
                                       const std::string& platform, const std::string& key,
                                       std::string& value, bool throwIfMissing) {
  value.clear();
  char* text = nullptr;
  lastStatus_ = pkrDbGetProductMetaInfoC(sessionId_, qrpCode.c_str(), productVersion.c_str(),
                                         platformToProcessorFamilyEnum(platform), key.c_str(),
                                         &text);
  return finishMetaInfo(text, value, throwIfMissing);
}

bool VXPKRDBHelper::getProductInstallDir(const std::string& qrpCode,
                                         const std::string& productVersion,
                                         const std::string& platform, std::string& installDir) {
  installDir.clear();
  const std::string code = KIVAUtils::StringUtils::NativeToUTF8(qrpCode);
  const std::string version = KIVAUtils::StringUtils::NativeToUTF8(productVersion);
  char* text = nullptr;
  lastStatus_ = pkrDbGetProductInstallDir(sessionId_, code.c_str(), version.c_str(),
                                          platformToProcessorFamilyEnum(platform), &text);
  if (text) installDir = text;
  engineLog(30, kTag, "Install Directory received from the DB(DBHelper) is %s",
            installDir.c_str());
  // The answer depends on the text alone and not on lastStatus_, so a folder handed back along
  // with an error status still counts as true.
  return text != nullptr;
}

}  // namespace VX
