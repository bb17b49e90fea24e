/*
 * Keeps the open sessions of the product install database and answers questions about products,
 * their meta values and the references between them. DBSessionManager maps an id to a session,
 * which joins one communicator with a pool for strings given to callers. A query method of the
 * communicator checks its arguments, builds a column-to-value map, lets the SQLite wrapper run it
 * as an equality query and turns the rows into a status and outputs. A session has to be
 * initialised before it is queried, and the pooled results die with it.
 */
#include "installengine/db/PKRDBCommunicator.h"

#include <cstdlib>
#include <cstring>

#include "utility/FileUtils.h"
#include "utility/StringUtils.h"

namespace PKRWrapper {
namespace {

const char kComparison[] = " == ";
const char kConjunction[] = " AND ";

// Indexed by ProductMetaInfoKey, so the order must follow that enum: key 0 reads AppLaunch and key
// 8 BuildVersion.
const char* const kMetaKeys[] = {"AppLaunch", "InstallLang", "LatestInstalledVersion",
                                 "BaseVersion", "Platform", "ConflictingProcesses",
                                 "ConflictingProcessesXML", "Name", "BuildVersion"};

// A range test, so the families must stay consecutive numbers. It also turns away -1, the default
// by which callers of insertIntoQueryMap leave out the referencing family.
bool validFamily(VXProcessorFamily family) {
  return family >= kVXProcessor32Bit && family <= kVXProcessorArm64Bit;
}

std::string cell(const ResultSet& rows, int row, const char* column) {
  std::string value;
  rows.getValueAtRowAndColumn(row, rows.getColumnIndex(column), value);
  return value;
}

}  // namespace

// ---- MemoryManager ----

void MemoryManager::addToMemoryPool(void* block) {
  if (block) blocks_.push_back(block);
}

// Pointers the pool gave out dangle after this. Clearing the list keeps the destructor from
// freeing the same blocks a second time.
void MemoryManager::destroyMemoryPool() {
  for (void* block : blocks_) std::free(block);
  blocks_.clear();
}

char* MemoryManager::copyString(const std::string& text) {
  char* copy = nullptr;
  if (!pkrCopyString(text, &copy)) return nullptr;
  addToMemoryPool(copy);
  return copy;
}

void* MemoryManager::allocate(size_t size) {
  // calloc may return null for zero bytes; asking for one byte keeps null to mean out of memory.
  void* block = std::calloc(1, size ? size : 1);
  addToMemoryPool(block);
  return block;
}

// ---- PKRDBCommunicator ----

PKRDBCommunicator::~PKRDBCommunicator() { finalize(); }

bool PKRDBCommunicator::buildDatabasePath(std::string& path) {
  using KIVAUtils::FileUtils;
  std::string folder;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_SUPPORT_2, folder) ||
      !FileUtils::AppendPath(folder, "Zarvo") || !FileUtils::AppendPath(folder, "vops"))
    return false;
  // A folder that cannot be made fails the open, whose error is the answer.
  if (!FileUtils::PathExists(folder)) (void)FileUtils::CreateDirectoryAtPath(folder, false);
  if (!FileUtils::AppendPath(folder, "vxpkr.db")) return false;
  // SQLite takes file names as UTF-8, hence the conversion as the last step. path is untouched on
  // each failure above.
  path = KIVAUtils::StringUtils::NativeToUTF8(folder);
  return true;
}

int PKRDBCommunicator::init(DBOpenMode mode) {
  if (!buildDatabasePath(databasePath_)) return kPKRDBCannotOpen;
  // An open connection is kept as it is, so a second init with another mode does not change how
  // the file was opened.
  if (wrapper_.isInitialized()) return kPKRDBSuccess;
  if (wrapper_.initWithDBPath(databasePath_.c_str(), mode != kDBOpenModeReadOnly))
    return kPKRDBSuccess;
  return failed();
}

int PKRDBCommunicator::finalize() {
  return wrapper_.closeDB() ? kPKRDBSuccess : failed();
}

int PKRDBCommunicator::failed() const {
  const int status = mapSqliteErrorToPKRDBWrapperStatus(wrapper_.getLastSqliteError());
  // A failure whose code maps to success (nothing ran at all) is still one.
  return status == kPKRDBSuccess ? kPKRDBError : status;
}

// A null pointer or out-of-range family leaves its column out of the query, which then sets no
// condition on it. Callers therefore check required parts first; a forgotten one would widen the
// answer instead of failing.
void PKRDBCommunicator::insertIntoQueryMap(PKRQueryMap& map, const char* qrpCode,
                                           const char* productVersion, VXProcessorFamily family,
                                           const char* packageName, const char* packageVersion,
                                           const char* key, const char* referencingQRPCode,
                                           const char* referencingProductVersion,
                                           VXProcessorFamily referencingFamily) {
  if (qrpCode) map.emplace("QRPCode", qrpCode);
  if (productVersion) map.emplace("ProductVersion", productVersion);
  if (validFamily(family)) map.emplace("ProcessorFamily", toProcessorFamilyString(family));
  if (packageName) map.emplace("PackageName", packageName);
  if (packageVersion) map.emplace("PackageVersion", packageVersion);
  if (key) map.emplace("Key", key);
  if (referencingQRPCode) map.emplace("ReferencingQRPCode", referencingQRPCode);
  if (referencingProductVersion)
    map.emplace("ReferencingProductVersion", referencingProductVersion);
  if (validFamily(referencingFamily))
    map.emplace("ReferencingProcessorFamily", toProcessorFamilyString(referencingFamily));
}

int PKRDBCommunicator::getProductInstallStatus(const char* qrpCode, const char* productVersion,
                                               VXProcessorFamily family,
                                               VXInstallStatus* status) {
  if (!qrpCode || !productVersion || !validFamily(family)) return kPKRDBInvalidArgument;
  PKRQueryMap where;
  insertIntoQueryMap(where, qrpCode, productVersion, family);
  ResultSet rows({"Status"});
  if (!wrapper_.getResultSetFromTableWithMapAndPredicates(where, kComparison, kConjunction,
                                                          "product_installation_info", rows))
    return failed();
  const bool found = rows.getNumberOfRows() > 0;
  // A missing row still writes *status, whereas a failed query returns above and leaves it alone.
  if (status) *status = toInstallStatus(found ? cell(rows, 0, "Status") : "");
  return found ? kPKRDBSuccess : kPKRDBNotFound;
}

int PKRDBCommunicator::getProductMetaInfo(const char* qrpCode, const char* productVersion,
                                          VXProcessorFamily family, ProductMetaInfoKey key,
                                          std::string& value) {
  // The bounds test comes before the array is indexed, and a key outside it is still passed on as
  // text rather than refused here.
  const bool known = key >= 0 && key < static_cast<int>(sizeof kMetaKeys / sizeof *kMetaKeys);
  return getProductMetaInfo(qrpCode, productVersion, family, known ? kMetaKeys[key] : "", value);
}

int PKRDBCommunicator::getProductMetaInfo(const char* qrpCode, const char* productVersion,
                                          VXProcessorFamily family, const char* key,
                                          std::string& value) {
  // Without a key the query would answer with any value of the product.
  if (!qrpCode || !productVersion || !key || !validFamily(family)) return kPKRDBInvalidArgument;
  PKRQueryMap where;
  insertIntoQueryMap(where, qrpCode, productVersion, family, nullptr, nullptr, key);
  ResultSet rows({"Value"});
  if (!wrapper_.getResultSetFromTableWithMapAndPredicates(where, kComparison, kConjunction,
                                                          "product_installation_meta_info", rows))
    return failed();
  if (rows.getNumberOfRows() == 0) {
    value.clear();
    return kPKRDBNotFound;
  }
  value = cell(rows, 0, "Value");
  return kPKRDBSuccess;
}

// The entry and its strings are separate blocks in lists_, so a caller frees none of them and may
// read them until the communicator is destroyed.
VXProdRefStruct* PKRDBCommunicator::pooledEntry(const ResultSet& rows, int row) {
  auto* entry = static_cast<VXProdRefStruct*>(lists_.allocate(sizeof(VXProdRefStruct)));
  std::string value;
  rows.getValueAtRowAndColumn(row, 0, value);
  entry->qrpCode = lists_.copyString(value);
  rows.getValueAtRowAndColumn(row, 1, value);
  entry->productVersion = lists_.copyString(value);
  rows.getValueAtRowAndColumn(row, 2, value);
  entry->processorFamily = toProcessorFamilyEnum(value);
  rows.getValueAtRowAndColumn(row, 3, value);
  entry->type = lists_.copyString(value);
  return entry;
}

// The count is a block of its own because callers receive a pointer to it. For three products it
// holds 3 and the array has room for three pointers, with no null entry at the end. Both callers
// return kPKRDBNotFound before asking for an empty list.
void PKRDBCommunicator::allocateList(size_t size, VXProdRefStruct*** products, int** count) {
  *count = static_cast<int*>(lists_.allocate(sizeof(int)));
  **count = static_cast<int>(size);
  *products = static_cast<VXProdRefStruct**>(lists_.allocate(size * sizeof(VXProdRefStruct*)));
}

int PKRDBCommunicator::getProductReferenceProductList(const char* qrpCode,
                                                      const char* productVersion,
                                                      VXProcessorFamily family,
                                                      VXProdRefStruct*** products, int** count) {
  if (!qrpCode || !productVersion || !products || !count || !validFamily(family))
    return kPKRDBInvalidArgument;
  PKRQueryMap where;
  insertIntoQueryMap(where, qrpCode, productVersion, family);
  ResultSet rows({"ReferencingQRPCode", "ReferencingProductVersion",
                  "ReferencingProcessorFamily", "Type"});
  // Asked once per product by the top-level list: bound values reuse one statement.
  if (!wrapper_.getResultSetFromTableWithBoundMapAndPredicates(where, kComparison, kConjunction,
                                                               "product_reference_info", rows))
    return failed();
  const int n = rows.getNumberOfRows();
  // products and count are set only when there is at least one row, so a caller must not read them
  // after another status.
  if (n == 0) return kPKRDBNotFound;
  allocateList(n, products, count);
  for (int i = 0; i < n; ++i) (*products)[i] = pooledEntry(rows, i);
  return kPKRDBSuccess;
}

int PKRDBCommunicator::getAllTopLevelProductsList(VXProdRefStruct*** products, int** count) {
  if (!products || !count) return kPKRDBInvalidArgument;
  // Each row's reference query runs while the product query is still on its
  // row, inside the one read transaction: no lock taken and dropped per row.
  std::vector<std::vector<std::string>> topLevel;
  bool anyRow = false;
  static const std::vector<std::string> kReferenceColumns = {
      "ReferencingQRPCode", "ReferencingProductVersion", "ReferencingProcessorFamily", "Type"};
  // One map serves the whole walk and is cleared for each row it looks up, because emplace keeps
  // an existing entry: without clearing, the second row would be looked up with the first row's
  // product.
  PKRQueryMap where;
  const bool listed = wrapper_.forEachRowFromTableWithMapAndPredicates(
      {}, kComparison, kConjunction, "product_installation_info",
      {"QRPCode", "ProductVersion", "ProcessorFamily", "Status"},
      [&](const std::vector<std::string>& row) {
        anyRow = true;
        // Top-level exactly when the reference query finds nobody referencing
        // it; a family outside the three is refused by that query and so
        // never listed, as is a row whose query fails.
        const VXProcessorFamily family = toProcessorFamilyEnum(row[2]);
        if (!validFamily(family)) return;
        where.clear();
        insertIntoQueryMap(where, row[0].c_str(), row[1].c_str(), family);
        bool referenced = false;
        if (wrapper_.anyRowFromTableWithBoundMapAndPredicates(where, kComparison, kConjunction,
                                                              "product_reference_info",
                                                              kReferenceColumns, referenced) &&
            !referenced)
          topLevel.push_back(row);
      });
  if (!listed) return failed();
  if (!anyRow || topLevel.empty()) return kPKRDBNotFound;
  // Results are allocated only after the walk has ended well, so a failed walk adds nothing to
  // lists_. The strings are copied because topLevel is gone on return.
  allocateList(topLevel.size(), products, count);
  for (size_t k = 0; k < topLevel.size(); ++k) {
    auto* entry = static_cast<VXProdRefStruct*>(lists_.allocate(sizeof(VXProdRefStruct)));
    entry->qrpCode = lists_.copyString(topLevel[k][0]);
    entry->productVersion = lists_.copyString(topLevel[k][1]);
    entry->processorFamily = toProcessorFamilyEnum(topLevel[k][2]);
    entry->type = lists_.copyString(topLevel[k][3]);
    (*products)[k] = entry;
  }
  return kPKRDBSuccess;
}

int PKRDBCommunicator::beginTransction(const char* name) {
  if (!name) return kPKRDBInvalidArgument;
  return wrapper_.beginTransction(name) ? kPKRDBSuccess : failed();
}

int PKRDBCommunicator::endTransaction(const char* name) {
  if (!name) return kPKRDBInvalidArgument;
  return wrapper_.endTransaction(name) ? kPKRDBSuccess : failed();
}

// ---- Sessions ----

DBSessionManager& DBSessionManager::getInstance() {
  static DBSessionManager* instance = new DBSessionManager();  // never destroyed
  return *instance;
}

int DBSessionManager::createSession(DBOpenMode mode, const char** sessionId) {
  std::string guid;
  KIVAUtils::StringUtils::GUIDString(guid);
  auto id = std::make_unique<char[]>(guid.size() + 1);
  std::memcpy(id.get(), guid.c_str(), guid.size() + 1);
  auto session = std::make_shared<VXPKRDBSession>();
  // The database is opened before lock_ is taken, so a slow open does not hold up other sessions.
  // On failure the id and the session are released here without having entered the table.
  const int status = session->init(mode);
  if (status != kPKRDBSuccess) return status;
  std::lock_guard<std::mutex> guard(lock_);
  *sessionId = id.get();
  // From here the table owns the id text through its raw key, until removeSession hands it to
  // closedIds_.
  sessions_.emplace(id.release(), std::move(session));
  return kPKRDBSuccess;
}

std::shared_ptr<VXPKRDBSession> DBSessionManager::getSession(const char* sessionId) {
  std::lock_guard<std::mutex> guard(lock_);
  // The map compares addresses, not characters: only the pointer from createSession finds its
  // session, and a copy of the same text does not. The returned shared_ptr keeps the session alive
  // even if another thread removes it meanwhile.
  auto it = sessions_.find(sessionId);
  return it == sessions_.end() ? nullptr : it->second;
}

bool DBSessionManager::isSessionActive(const char* sessionId) {
  return getSession(sessionId) != nullptr;
}

// The session leaves the table first, so no new call can find it and a second removal returns
// false.
bool DBSessionManager::removeSession(const char* sessionId) {
  std::shared_ptr<VXPKRDBSession> session;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = sessions_.find(sessionId);
    if (it == sessions_.end()) return false;
    session = std::move(it->second);
    closedIds_.emplace_back(const_cast<char*>(it->first));
    sessions_.erase(it);
  }
  // lock_ is released by now, so waiting for a call under way does not hold up the other sessions.
  // The guard is declared after session and so unlocks the mutex before the last reference can
  // destroy it.
  std::lock_guard<std::mutex> call(session->callLock());
  session->getPKRDBCommicator()->finalize();
  return true;
}

}  // namespace PKRWrapper

std::shared_ptr<PKRWrapper::VXPKRDBSession> getVXPKRSession(const char* sessionId) {
  return PKRWrapper::DBSessionManager::getInstance().getSession(sessionId);
}

// The block comes from malloc because the pool frees with std::free. *out is set only on success.
// The text abc takes four bytes, terminator included.
bool pkrCopyString(const std::string& text, char** out) {
  if (!out) return false;
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return false;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *out = copy;
  return true;
}

// The copy belongs to the session: the caller must not free it, and it is gone once the session is
// destroyed.
bool copyStringAndAddToMemPool(PKRWrapper::VXPKRDBSession* session, const std::string& text,
                               char** out) {
  if (!session || !out) return false;
  char* copy = session->getMemoryManager()->copyString(text);
  if (!copy) return false;
  *out = copy;
  return true;
}
