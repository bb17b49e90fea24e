#pragma once
// A scoped session on the product install database for the engine: products
// are named by code, version and platform text; the platform text chooses the
// processor family. In mode 1 the session holds the named transaction
// "VXPKRDLL-transaction" for its whole life.

#include <exception>
#include <string>

#include "installengine/db/PKRDBTypes.h"

namespace VX {

// Thrown by value; callers catch it. Code 105: the database could not be
// opened (or a value asked for is missing), the message the pkrDb status.
class CException : public std::exception {
 public:
  CException(const std::string& message, int code) : code_(code), message_(message) {}
  int getCode() const { return code_; }
  const std::string& getMessage() const { return message_; }

 private:
  int code_;
  std::string message_;
};

class VXPKRDBHelper {
 public:
  // Throws CException when the session cannot be opened; with `fallback` a
  // failed open is tried once more read-write, which creates the file.
  VXPKRDBHelper(DBOpenMode mode, bool fallback);
  ~VXPKRDBHelper();
  VXPKRDBHelper(const VXPKRDBHelper&) = delete;
  VXPKRDBHelper& operator=(const VXPKRDBHelper&) = delete;

  // Upper-cased: "WIN32", "OSX10", "OSX" 32Bit; "WINARM64" Arm64Bit; any other 64Bit.
  static VXProcessorFamily platformToProcessorFamilyEnum(const std::string& platform);

  // 3 when nothing was stored.
  VXInstallStatus getProductInstallStatus(const std::string& qrpCode,
                                          const std::string& productVersion,
                                          const std::string& platform, bool databaseOnly);
  bool getProductMetaInfo(const std::string& qrpCode, const std::string& productVersion,
                          const std::string& platform, ProductMetaInfoKey key,
                          std::string& value, bool throwIfMissing);
  bool getProductMetaInfo(const std::string& qrpCode, const std::string& productVersion,
                          const std::string& platform, const std::string& key,
                          std::string& value, bool throwIfMissing);
  // True when the database handed back a text, which it also does for a
  // stored folder that no longer exists: callers look at the text.
  bool getProductInstallDir(const std::string& qrpCode, const std::string& productVersion,
                            const std::string& platform, std::string& installDir);

  int getLastStatus() const { return lastStatus_; }

 private:
  bool finishMetaInfo(char* text, std::string& value, bool throwIfMissing);

  DBOpenMode openMode_;
  const char* sessionId_ = nullptr;
  int lastStatus_ = 0;
};

}  // namespace VX
