#pragma once
// The sessions behind the product install database's C interface: the string
// pools, the communicator that turns each question into SQL, one session per
// open id, and the process-wide session table.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "installengine/db/PKRDBTypes.h"
#include "installengine/db/PKRSqliteWrapper.h"

namespace PKRWrapper {

// Blocks handed to C callers, all freed together with the pool.
class MemoryManager {
 public:
  MemoryManager() = default;
  ~MemoryManager() { destroyMemoryPool(); }
  MemoryManager(const MemoryManager&) = delete;
  MemoryManager& operator=(const MemoryManager&) = delete;

  // Takes a block from std::malloc.
  void addToMemoryPool(void* block);
  void destroyMemoryPool();
  // A pooled copy of the text.
  char* copyString(const std::string& text);
  // size bytes of zeros, pooled.
  void* allocate(size_t size);

 private:
  std::vector<void*> blocks_;
};

class PKRDBCommunicator {
 public:
  PKRDBCommunicator() = default;
  virtual ~PKRDBCommunicator();

  // Opens the file of the machine (its folder created when missing).
  int init(DBOpenMode mode);
  int finalize();

  // The database file: Application Support of the local domain, "Zarvo",
  // "vops" (created when missing), "vxpkr.db". False when there is no folder.
  static bool buildDatabasePath(std::string& path);

  // Adds one WHERE entry per given part (families only from 0 to 2); an
  // entry already in the map stays.
  static void insertIntoQueryMap(PKRQueryMap& map, const char* qrpCode,
                                 const char* productVersion, VXProcessorFamily family,
                                 const char* packageName = nullptr,
                                 const char* packageVersion = nullptr,
                                 const char* key = nullptr,
                                 const char* referencingQRPCode = nullptr,
                                 const char* referencingProductVersion = nullptr,
                                 VXProcessorFamily referencingFamily = -1);

  int getProductInstallStatus(const char* qrpCode, const char* productVersion,
                              VXProcessorFamily family, VXInstallStatus* status);
  int getProductMetaInfo(const char* qrpCode, const char* productVersion,
                         VXProcessorFamily family, ProductMetaInfoKey key, std::string& value);
  int getProductMetaInfo(const char* qrpCode, const char* productVersion,
                         VXProcessorFamily family, const char* key, std::string& value);
  // The products that reference the given one.
  int getProductReferenceProductList(const char* qrpCode, const char* productVersion,
                                     VXProcessorFamily family, VXProdRefStruct*** products,
                                     int** count);
  int getAllTopLevelProductsList(VXProdRefStruct*** products, int** count);
  int beginTransction(const char* name);
  int endTransaction(const char* name);

 private:
  int failed() const;
  // The count and entry array of a list of `size` entries, pooled.
  void allocateList(size_t size, VXProdRefStruct*** products, int** count);
  // One entry from a row whose columns are code, version, family text, type.
  VXProdRefStruct* pooledEntry(const ResultSet& rows, int row);

  std::string databasePath_;
  PKRSqliteWrapper wrapper_;
  MemoryManager lists_;
};

class VXPKRDBSession {
 public:
  int init(DBOpenMode mode) { return communicator_.init(mode); }
  PKRDBCommunicator* getPKRDBCommicator() { return &communicator_; }
  MemoryManager* getMemoryManager() { return &pool_; }
  // Held for the length of one call, so a close waits for a call under way.
  std::mutex& callLock() { return callLock_; }

 private:
  std::mutex callLock_;
  MemoryManager pool_;  // declared first: it outlives the communicator
  PKRDBCommunicator communicator_;
};

class DBSessionManager {
 public:
  static DBSessionManager& getInstance();

  // 0 with *sessionId set, or the open's status with *sessionId untouched.
  int createSession(DBOpenMode mode, const char** sessionId);
  std::shared_ptr<VXPKRDBSession> getSession(const char* sessionId);
  bool isSessionActive(const char* sessionId);
  // Closes the session's database and frees its pools. Its id text is kept,
  // never freed, so the address is never handed out again.
  bool removeSession(const char* sessionId);

 private:
  DBSessionManager() = default;

  std::mutex lock_;
  std::map<const char*, std::shared_ptr<VXPKRDBSession>> sessions_;
  std::vector<std::unique_ptr<char[]>> closedIds_;
};

}  // namespace PKRWrapper

// The open session of an id, or null.
std::shared_ptr<PKRWrapper::VXPKRDBSession> getVXPKRSession(const char* sessionId);
// A new NUL-terminated copy (std::malloc) in *out.
bool pkrCopyString(const std::string& text, char** out);
// A copy placed in the session's pool, in *out.
bool copyStringAndAddToMemPool(PKRWrapper::VXPKRDBSession* session, const std::string& text,
                               char** out);
