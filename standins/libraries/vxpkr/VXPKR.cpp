// The product install library VXPKR.dylib: answers whether a product is
// installed from the machine's product install database
// (<root>/Library/Application Support/Zarvo/vops/vxpkr.db, read-only).
//
// The root is LUMORA_ROOT of the environment ("/" without it), read on every
// call: the library keeps no root of its own apart from its host's setting.
//
// A scenario file named by LUMORA_VXPKR_SCENARIO (a property list) changes
// what an entry point does, for tests and the demo. Keyed by entry point
// name, each a dictionary of
//   Result             an int returned at once instead of doing the work
//   DelayMilliseconds  a wait before the entry point answers
// and at the top level
//   RequestLog         a file each request is appended to, one per line.
//
// The setup tool's session entry points (vxpkrCreateSession to
// vxpkrSetLogger) deliver the scenario's progress reports from a thread of
// the library. An install of a driver with product details first copies its
// payload folder (ProductInfo/EsdDirectory, inside the root) to
// /Applications/<Name> and writes the product's rows into vxpkr.db, as the
// runtime folder's install library does; a payload that finds no room
// answers 120, one that cannot be copied otherwise 147, any other failure 3.
// Beside Result
// and DelayMilliseconds an operation's dictionary takes
//   Progress           an array of reports, each a dictionary of Type,
//                      ErrorCode, Percentage (ints), Message (text),
//                      DelayMilliseconds, and WaitForCancel (true: sent only
//                      after a cancel request, never without one); Packages
//                      ("name:second text" each) and Modules (ids) become
//                      entries of the report, Baseline (true) its baseline
//                      record
// (default: one report of type 2 at 100 percent). vxpkrCreateSession's
// dictionary also takes
//   Log                an array of records, each a dictionary of Level (int)
//                      and Text, logged through the session's log callback
//                      first, whatever the result
//   SessionData        with Result 108: the text of the running session's
//                      record, written with its digest (default empty)
//   SessionDigest      "upper" (default), "lower", "line break" (the digest
//                      and a line break) or "wrong": the digest's form
// The record lies in <root>/Library/Logs/Zarvo/Installers/VXPKRSession; the
// digest's words are the settings DigestPrefix and DigestSuffix of
// <root>/private/var/db/lumora/VXPKRSession.plist, else the build's, as the
// setup tool reads them. At the top level
//   CallLog            a file every session call is appended to, one line
//                      each: the entry point and its arguments, "|" between.

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <sqlite3.h>

#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <unistd.h>
#include <plist/plist.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <thread>

#include "installengine/db/DatabaseHealth.h"
#include "installengine/db/PKRDBCommunicator.h"
#include "installengine/db/PKRSqliteWrapper.h"
#include "platform/fileio/FileIO.h"
#include "platform/plist/Plist.h"
#include "setup/VXPKRProgress.h"

__attribute__((section("__info_plist"), used)) static const char kInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict>"
    "<key>CFBundleIdentifier</key><string>com.zarvo.VXPKR</string>"
    "<key>CFBundleVersion</key><string>10.0.0.118</string>"
    "</dict></plist>\n";

namespace {

constexpr int kBadArguments = 1;
constexpr int kBadRequest = 2;
constexpr int kDatabaseError = 3;
// The product table's not enough disk space, and a file that could not be copied.
constexpr int kDiskFull = 120;
constexpr int kFileCopyError = 147;

std::string root() {
  const char* value = std::getenv("LUMORA_ROOT");
  std::string r = value && *value ? value : "/";
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r == "/" ? "" : r;
}

// What the scenario says for one entry point: an early result, after a delay.
std::optional<int> runScenario(const char* entryPoint, const char* request) {
  const char* file = std::getenv("LUMORA_VXPKR_SCENARIO");
  if (!file || !*file) return std::nullopt;
  auto scenario = lumora::platform::Plist::load(file);
  if (!scenario) return std::nullopt;
  if (auto log = scenario->getString("RequestLog")) {
    std::string line = request ? request : "";
    for (char& c : line)
      if (c == '\n') c = ' ';
    std::ofstream(*log, std::ios::app) << line << "\n";
  }
  auto settings = scenario->getDict(entryPoint);
  if (!settings) return std::nullopt;
  if (auto delay = settings->getInt("DelayMilliseconds"); delay && *delay > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
  if (auto result = settings->getInt("Result")) return static_cast<int>(*result);
  return std::nullopt;
}

// The family texts the install engine's helper gives a platform text.
std::string processorFamily(std::string platform) {
  for (char& c : platform) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (platform == "WIN32" || platform == "OSX10" || platform == "OSX") return "32Bit";
  if (platform == "WINARM64") return "Arm64Bit";
  return "64Bit";
}

struct Product {
  std::string code, version, family, language;
};

// The first column of the first row, or nullopt; false on a database error.
bool selectOne(sqlite3* db, const char* sql, const Product& p, std::optional<std::string>& out) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_text(statement, 1, p.code.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, p.version.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 3, p.family.c_str(), -1, SQLITE_TRANSIENT);
  const int rc = sqlite3_step(statement);
  if (rc == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(statement, 0);
    out = text ? reinterpret_cast<const char*>(text) : "";
  }
  sqlite3_finalize(statement);
  return rc == SQLITE_ROW || rc == SQLITE_DONE;
}

int lookUp(const Product& p, int* installed) {
  const std::string path = root() + "/Library/Application Support/Zarvo/vops/vxpkr.db";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return 0;  // no database: nothing is installed
  }
  sqlite3_busy_timeout(db, 1000);
  std::optional<std::string> status;
  std::optional<std::string> language;
  bool ok = selectOne(db,
                      "SELECT Status FROM product_installation_info WHERE QRPCode = ?1 AND "
                      "ProductVersion = ?2 AND ProcessorFamily = ?3",
                      p, status);
  if (ok && !p.language.empty())
    ok = selectOne(db,
                   "SELECT Value FROM product_installation_meta_info WHERE QRPCode = ?1 AND "
                   "ProductVersion = ?2 AND ProcessorFamily = ?3 AND Key = 'InstallLang'",
                   p, language);
  sqlite3_close(db);
  if (!ok) return kDatabaseError;
  *installed = status && std::atoi(status->c_str()) == 1 &&
               (p.language.empty() || language == p.language);
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int vxpkrGetProductInstallStatus(
    int, const char* request, int* installed) {
  if (auto result = runScenario("vxpkrGetProductInstallStatus", request)) return *result;
  if (!request || !installed) return kBadArguments;
  pugi::xml_document document;
  if (!document.load_string(request)) return kBadRequest;
  pugi::xml_node driver = document.child("DriverInfo");
  pugi::xml_node info = driver.child("ProductInfo");
  if (!driver || !info.child("QRPCode")) return kBadRequest;
  Product product{info.child_value("QRPCode"), info.child_value("TabulaVersion"),
                  processorFamily(info.child_value("Platform")),
                  driver.child("RequestInfo").child_value("InstallLanguage")};
  *installed = 0;
  return lookUp(product, installed);
}

// ---- The setup tool's session entry points ----

namespace {

std::optional<lumora::platform::Plist> loadScenario() {
  const char* file = std::getenv("LUMORA_VXPKR_SCENARIO");
  if (!file || !*file) return std::nullopt;
  return lumora::platform::Plist::load(file);
}

void recordCall(const std::vector<std::string>& fields) {
  auto scenario = loadScenario();
  if (!scenario) return;
  auto log = scenario->getString("CallLog");
  if (!log) return;
  std::string line;
  for (const std::string& field : fields) {
    if (!line.empty()) line += "|";
    for (char c : field) line += c == '\n' ? ' ' : c;
  }
  std::ofstream(*log, std::ios::app) << line << "\n";
}

struct Report {
  int type = 2;
  int errorCode = 0;
  float percentage = 100;
  std::string message;
  int delayMs = 0;
  bool waitForCancel = false;
  std::vector<std::string> packages;
  std::vector<std::string> modules;
  bool baseline = false;
};

std::vector<Report> scriptedReports(const char* entryPoint) {
  std::vector<Report> reports;
  auto scenario = loadScenario();
  std::optional<lumora::platform::Plist> settings;
  if (scenario) settings = scenario->getDict(entryPoint);
  plist_t list = settings ? plist_dict_get_item(settings->raw(), "Progress") : nullptr;
  if (!list || plist_get_node_type(list) != PLIST_ARRAY) return {Report{}};
  for (uint32_t i = 0; i < plist_array_get_size(list); ++i) {
    lumora::platform::Plist item(plist_copy(plist_array_get_item(list, i)));
    if (!item.isDict()) continue;
    Report report;
    report.type = static_cast<int>(item.getInt("Type").value_or(2));
    report.errorCode = static_cast<int>(item.getInt("ErrorCode").value_or(0));
    report.percentage = static_cast<float>(item.getInt("Percentage").value_or(0));
    report.message = item.getString("Message").value_or("");
    report.delayMs = static_cast<int>(item.getInt("DelayMilliseconds").value_or(0));
    report.waitForCancel = item.getBool("WaitForCancel").value_or(false);
    report.packages = item.getStringArray("Packages");
    report.modules = item.getStringArray("Modules");
    report.baseline = item.getBool("Baseline").value_or(false);
    reports.push_back(report);
  }
  return reports;
}

struct Session {
  std::string id;
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  bool terminated = false;
  std::vector<std::thread> workers;
  VXPKRLogCallback log = nullptr;  // the host's, for the session's own lines
};

std::mutex gSessionsMutex;
void endSession(std::unique_ptr<Session> session);

// The open sessions; those still open when the library is unloaded are
// ended then, their workers joined.
struct SessionTable {
  std::map<std::string, std::unique_ptr<Session>> open;
  ~SessionTable() {
    std::map<std::string, std::unique_ptr<Session>> left;
    {
      std::lock_guard<std::mutex> hold(gSessionsMutex);
      left.swap(open);
    }
    for (auto& entry : left) endSession(std::move(entry.second));
  }
} gSessionTable;

std::map<std::string, std::unique_ptr<Session>>& sessions() { return gSessionTable.open; }

Session* findSession(const char* id) {
  std::lock_guard<std::mutex> hold(gSessionsMutex);
  auto found = sessions().find(id ? id : "");
  return found == sessions().end() ? nullptr : found->second.get();
}

// Sends the reports one by one; the record lives for the call only.
void deliver(Session* session, std::vector<Report> reports, VXPKRProgressCallback progress) {
  for (const Report& report : reports) {
    std::unique_lock<std::mutex> hold(session->mutex);
    if (report.waitForCancel) {
      session->changed.wait(hold, [session] { return session->cancelled || session->terminated; });
      if (!session->cancelled) return;
    } else if (report.delayMs > 0) {
      session->changed.wait_for(hold, std::chrono::milliseconds(report.delayMs),
                                [session] { return session->terminated; });
    }
    if (session->terminated) return;
    hold.unlock();
    VXPKRProgressRecord record{};
    record.sessionId = session->id.c_str();
    record.progressType = report.type;
    record.errorCode = report.errorCode;
    record.overallPercentage = report.percentage;
    record.genericProgressMessage = report.message.c_str();
    std::vector<std::string> names;
    std::vector<std::string> seconds;
    for (const std::string& package : report.packages) {
      const size_t colon = package.find(':');
      names.push_back(package.substr(0, colon));
      seconds.push_back(colon == std::string::npos ? "" : package.substr(colon + 1));
    }
    std::vector<VXPKRPackageProgress> packages(report.packages.size());
    for (size_t i = 0; i < packages.size(); ++i) {
      packages[i].packageName = names[i].c_str();
      packages[i].packageSecondId = seconds[i].c_str();
      packages[i].packageSize = 1000 * static_cast<int64_t>(i + 1);
      packages[i].downloadPercentage = report.percentage;
      packages[i].genericProgressMessage = report.message.c_str();
    }
    std::vector<VXPKRModuleProgress> modules(report.modules.size());
    for (size_t i = 0; i < modules.size(); ++i) {
      modules[i].moduleId = report.modules[i].c_str();
      modules[i].progressType = static_cast<uint32_t>(report.type);
      modules[i].overallPercentage = report.percentage;
      modules[i].genericProgressMessage = "";
    }
    VXPKRBaselineProgress baseline{};
    baseline.progressType = report.type;
    baseline.overallPercentage = report.percentage;
    baseline.genericProgressMessage = "";
    record.packageCount = static_cast<int32_t>(packages.size());
    record.packages = packages.empty() ? nullptr : packages.data();
    record.moduleCount = static_cast<int32_t>(modules.size());
    record.modules = modules.empty() ? nullptr : modules.data();
    record.baselineInstalled = report.baseline;
    record.baseline = report.baseline ? &baseline : nullptr;
    progress(&record);
  }
}

// ---- An install's work: the payload laid out, the product recorded ----

// Below `folder` (not the folder itself), on canonical paths.
bool below(const std::string& folder, const std::string& path) {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::weakly_canonical(folder, ec);
  const std::filesystem::path target = std::filesystem::weakly_canonical(path, ec);
  if (ec || target == base) return false;
  auto a = base.begin();
  auto t = target.begin();
  for (; a != base.end() && !a->empty(); ++a, ++t)
    if (t == target.end() || *a != *t) return false;
  return t != target.end();
}

int noRows(void*, int, char**, char**) { return 0; }

bool recordInstalled(const pugi::xml_node& info, const std::string& location) {
  const char* codeElement = info.child("QRPCode") ? "QRPCode" : "QrpCode";
  const std::string version = info.child_value("TabulaVersion");
  const std::string platform = info.child_value("Platform");
  PKRSqliteWrapper db;
  std::string path;
  if (!PKRWrapper::PKRDBCommunicator::buildDatabasePath(path) || !db.initWithDBPath(path.c_str(), 1) ||
      !db.beginTransction("VXPKR-install"))
    return false;
  const PKRQueryMap key{{"QRPCode", info.child_value(codeElement)},
                        {"ProductVersion", version},
                        {"ProcessorFamily", processorFamily(platform)}};
  PKRQueryMap product = key;
  product["Status"] = "1";
  bool ok = db.insertOrReplaceRecordWithMapIntoTable(product, "product_installation_info");
  const std::pair<const char*, std::string> meta[] = {
      {"InstallDir", location},
      {"Name", info.child_value("Name")},
      {"Platform", platform},
      {"BaseVersion", info.child("BaseVersion") ? info.child_value("BaseVersion") : version},
      {"LatestInstalledVersion", version}};
  for (const auto& [name, value] : meta) {
    PKRQueryMap row = key;
    row["Key"] = name;
    row["Value"] = value;
    ok = ok && db.insertOrReplaceRecordWithMapIntoTable(row, "product_installation_meta_info");
  }
  if (!ok) {
    db.executeGeneralSQLQueryWithCallbackAndContext("ROLLBACK TRANSACTION", noRows, nullptr);
    db.closeDB();
    return false;
  }
  ok = db.endTransaction("VXPKR-install");
  db.closeDB();
  return ok;
}

// A driver with product details: its payload folder (/DriverInfo/ProductInfo/
// EsdDirectory, absolute and inside the root; a missing folder gives no
// files) copied to /Applications/<Name, else the product code>, and the
// product written into the install database. A driver without them installs
// nothing.
// Its status: 0, kDatabaseError for a driver it cannot use or a record it
// cannot write, 120 when the payload found no room (the product table's
// disk-space error), 147 when it could not be copied otherwise. A product
// whose files were cut short is never recorded, and the folder it made goes.
int installPayload(const pugi::xml_document& document) {
  const pugi::xml_node info = document.child("DriverInfo").child("ProductInfo");
  const char* codeElement = info.child("QRPCode") ? "QRPCode" : "QrpCode";
  if (!info.child(codeElement)) return 0;
  std::string name = info.child_value("Name");
  if (name.empty()) name = info.child_value(codeElement);
  const std::string payload = info.child_value("EsdDirectory");
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return kDatabaseError;
  const std::string location = root() + "/Applications/" + name;
  std::error_code ec;
  if (!payload.empty() && std::filesystem::exists(payload, ec)) {
    if (payload[0] != '/' || !below(root().empty() ? "/" : root(), payload) ||
        !std::filesystem::is_directory(payload, ec))
      return kDatabaseError;
    const bool existed = std::filesystem::exists(location, ec);
    if (!lumora::platform::fileio::copyTree(payload, location)) {
      const int error = errno;
      if (!existed) std::filesystem::remove_all(location, ec);
      return error == ENOSPC || error == EDQUOT ? kDiskFull : kFileCopyError;
    }
  }
  return recordInstalled(info, location) ? 0 : kDatabaseError;
}

int startOperation(const char* entryPoint, const char* sessionId, const char* driverXml,
                   VXPKRProgressCallback progress) {
  recordCall({entryPoint, sessionId ? sessionId : "", driverXml ? driverXml : ""});
  if (auto result = runScenario(entryPoint, driverXml)) return *result;
  Session* session = findSession(sessionId);
  if (!session || !driverXml || !progress) return kBadArguments;
  pugi::xml_document document;
  if (!document.load_string(driverXml) || !document.child("DriverInfo")) return kBadRequest;
  if (std::string(entryPoint) == "vxpkrInstallProduct") {
    // The install records cannot be rebuilt: a damaged file is kept, named,
    // and nothing is laid out that could not be recorded in it.
    std::string path, problem;
    if (PKRWrapper::PKRDBCommunicator::buildDatabasePath(path) &&
        !PKRWrapper::databaseIsSound(path, problem)) {
      if (session->log)
        session->log(50, "VXPKR", "Install", "", "",
                     "The product install database %s is damaged (%s); it is kept as it is. "
                     "Restore it from a backup, or move it aside and reinstall your products.",
                     path.c_str(), problem.c_str());
      return kDatabaseError;
    }
    if (const int installed = installPayload(document); installed != 0) return installed;
  }
  std::lock_guard<std::mutex> hold(session->mutex);
  session->cancelled = false;
  session->workers.emplace_back(deliver, session, scriptedReports(entryPoint), progress);
  return 0;
}

// Stops and joins a session's workers; none may be the calling thread.
void endSession(std::unique_ptr<Session> session) {
  {
    std::lock_guard<std::mutex> hold(session->mutex);
    session->terminated = true;
  }
  session->changed.notify_all();
  for (std::thread& worker : session->workers) {
    if (worker.get_id() == std::this_thread::get_id())
      worker.detach();
    else
      worker.join();
  }
}

int gNextSession = 1;

void logScriptedRecords(VXPKRLogCallback log) {
  auto scenario = loadScenario();
  std::optional<lumora::platform::Plist> settings;
  if (scenario) settings = scenario->getDict("vxpkrCreateSession");
  plist_t list = settings ? plist_dict_get_item(settings->raw(), "Log") : nullptr;
  if (!log || !list || plist_get_node_type(list) != PLIST_ARRAY) return;
  for (uint32_t i = 0; i < plist_array_get_size(list); ++i) {
    lumora::platform::Plist item(plist_copy(plist_array_get_item(list, i)));
    if (!item.isDict()) continue;
    log(static_cast<int32_t>(item.getInt("Level").value_or(30)), "VXPKR", "Session", "", "",
        "%s", item.getString("Text").value_or("").c_str());
  }
}

// The record of the running session that a refused session leaves behind.
void writeSessionRecord() {
  auto scenario = loadScenario();
  std::optional<lumora::platform::Plist> settings;
  if (scenario) settings = scenario->getDict("vxpkrCreateSession");
  const std::string data = settings ? settings->getString("SessionData").value_or("") : "";
  const std::string form = settings ? settings->getString("SessionDigest").value_or("upper") : "";
  std::string prefix = LUMORA_VXPKR_DIGEST_PREFIX;
  std::string suffix = LUMORA_VXPKR_DIGEST_SUFFIX;
  if (auto words = lumora::platform::Plist::load(root() +
                                                 "/private/var/db/lumora/VXPKRSession.plist")) {
    prefix = words->getString("DigestPrefix").value_or(prefix);
    suffix = words->getString("DigestSuffix").value_or(suffix);
  }
  std::string digest;
  CryptoPP::SHA1 sha;
  CryptoPP::StringSource(
      prefix + data + suffix, true,
      new CryptoPP::HashFilter(sha, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest),
                                                            form != "lower")));
  if (form == "line break") digest += "\n";
  if (form == "wrong") digest.assign(digest.size(), '0');
  const std::string folder = root() + "/Library/Logs/Zarvo/Installers/VXPKRSession";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  std::ofstream(folder + "/_data", std::ios::binary | std::ios::trunc) << data;
  std::ofstream(folder + "/_metadata", std::ios::binary | std::ios::trunc) << digest;
  std::ofstream(folder + "/_cookie", std::ios::binary | std::ios::trunc) << getpid();
}

}  // namespace

#define VXPKR_EXPORT extern "C" __attribute__((visibility("default")))

VXPKR_EXPORT int vxpkrCreateSession(const char** sessionId, VXPKRLogCallback log,
                                    int clientMode) {
  recordCall({"vxpkrCreateSession", std::to_string(clientMode)});
  logScriptedRecords(log);
  if (auto result = runScenario("vxpkrCreateSession", nullptr)) {
    if (*result == 108) writeSessionRecord();
    return *result;
  }
  if (!sessionId) return kBadArguments;
  auto session = std::make_unique<Session>();
  std::lock_guard<std::mutex> hold(gSessionsMutex);
  session->id = "VXPKR-" + std::to_string(getpid()) + "-" + std::to_string(gNextSession++);
  *sessionId = session->id.c_str();
  if (log) log(30, "VXPKR", "Session", "", "", "Session %s opened in client mode %d",
               session->id.c_str(), clientMode);
  session->log = log;
  sessions()[session->id] = std::move(session);
  return 0;
}

VXPKR_EXPORT int vxpkrInstallProduct(const char* sessionId, const char* driverXml,
                                     VXPKRProgressCallback progress) {
  return startOperation("vxpkrInstallProduct", sessionId, driverXml, progress);
}

VXPKR_EXPORT int vxpkrDownloadProduct(const char* sessionId, const char* driverXml,
                                      VXPKRProgressCallback progress) {
  return startOperation("vxpkrDownloadProduct", sessionId, driverXml, progress);
}

VXPKR_EXPORT int vxpkrUnInstallProduct(const char* sessionId, const char* driverXml,
                                       VXPKRProgressCallback progress) {
  return startOperation("vxpkrUnInstallProduct", sessionId, driverXml, progress);
}

VXPKR_EXPORT int vxpkrInstallUpdate(const char* sessionId, const char* driverXml,
                                    VXPKRProgressCallback progress) {
  return startOperation("vxpkrInstallUpdate", sessionId, driverXml, progress);
}

VXPKR_EXPORT int vxpkrRepairProduct(const char* sessionId, const char* driverXml,
                                    VXPKRProgressCallback progress) {
  return startOperation("vxpkrRepairProduct", sessionId, driverXml, progress);
}

VXPKR_EXPORT int vxpkrControlProgress(const char* sessionId, int action, const char* driverXml) {
  recordCall({"vxpkrControlProgress", sessionId ? sessionId : "", std::to_string(action),
              driverXml ? driverXml : ""});
  if (auto result = runScenario("vxpkrControlProgress", driverXml)) return *result;
  Session* session = findSession(sessionId);
  if (!session) return kBadArguments;
  if (action == 2) {
    std::lock_guard<std::mutex> hold(session->mutex);
    session->cancelled = true;
  }
  session->changed.notify_all();
  return 0;
}

VXPKR_EXPORT int vxpkrTerminateSession(const char* sessionId) {
  recordCall({"vxpkrTerminateSession", sessionId ? sessionId : ""});
  if (auto result = runScenario("vxpkrTerminateSession", nullptr)) return *result;
  std::unique_ptr<Session> session;
  {
    std::lock_guard<std::mutex> hold(gSessionsMutex);
    auto found = sessions().find(sessionId ? sessionId : "");
    if (found == sessions().end()) return kBadArguments;
    session = std::move(found->second);
    sessions().erase(found);
  }
  endSession(std::move(session));
  return 0;
}

#ifndef VXPKR_WITHOUT_SET_LOGGER
VXPKR_EXPORT void vxpkrSetLogger(void* logger) {
  recordCall({"vxpkrSetLogger", logger ? "logger" : "none"});
}
#endif
