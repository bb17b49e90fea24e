// The product install library VXIM.dylib: see README.md beside this file.

#include <pugixml.hpp>
#include <sys/statvfs.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installengine/core/VXIMInterface.h"
#include "installengine/db/PKRDBCommunicator.h"
#include "installengine/db/PKRSqliteWrapper.h"
#include "platform/fileio/FileIO.h"
#include "platform/plist/Plist.h"
#include "platform/processes/Processes.h"
#include "platform/root/SystemRoot.h"
#include "platform/volumes/Volumes.h"
#include "utility/FileUtils.h"

// Nothing in the code refers to this array, so `used` keeps the compiler from dropping it; the
// named section is where the property list can be found in the binary.
__attribute__((section("__info_plist"), used)) static const char kInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict>"
    "<key>CFBundleIdentifier</key><string>com.zarvo.VXIM</string>"
    "<key>CFBundleVersion</key><string>10.0.0.118</string>"
    "</dict></plist>\n";

namespace fs = std::filesystem;
namespace lp = lumora::platform;
namespace proc = lumora::platform::processes;
using KIVAUtils::FileUtils;

namespace {

// These three are returned by the entry points before an operation starts, while the two below go
// out in progress reports.
constexpr int kBadArguments = 1;
constexpr int kBusy = 2;
constexpr int kBadDriver = 3;
// Error reports of the engine's product table: not enough disk space, a file
// that could not be copied.
constexpr int kDiskFull = 120;
constexpr int kFileCopyError = 147;

// Loaded again at each lookup, so an edit to the file takes effect from the next call on.
std::optional<lp::Plist> scenario() {
  const char* file = std::getenv("LUMORA_VXIM_SCENARIO");
  if (!file || !*file) return std::nullopt;
  return lp::Plist::load(file);
}

std::optional<lp::Plist> settingsOf(const std::string& name) {
  auto s = scenario();
  if (!s) return std::nullopt;
  return s->getDict(name);
}

// No value means "not scripted", which lets a scenario script 0 as a result of its own.
std::optional<int> scriptedResult(const std::string& name) {
  auto settings = settingsOf(name);
  if (!settings) return std::nullopt;
  if (auto r = settings->getInt("Result")) return static_cast<int>(*r);
  return std::nullopt;
}

// Building a string from a null pointer is undefined, so an absent request field is logged as
// "(null)".
std::string text(const char* value) { return value ? value : "(null)"; }

// Writes only when a scenario names a RequestLog. Line breaks become spaces, so a driver XML of
// many lines still takes one line of the log.
void logRequest(const std::vector<std::string>& fields) {
  auto s = scenario();
  if (!s) return;
  auto file = s->getString("RequestLog");
  if (!file) return;
  std::string line;
  for (const auto& field : fields) {
    if (!line.empty()) line += "|";
    for (char c : field) line += c == '\n' ? ' ' : c;
  }
  std::ofstream(*file, std::ios::app) << line << "\n";
}

KIVALogMessageFnPtr gLogger = nullptr;

// The spelling's case does not matter: "win32" gives "32Bit". Whatever is not listed, an empty
// platform included, counts as "64Bit". Rows are written and looked up through this same mapping,
// so a change here would orphan those already stored.
std::string familyOf(std::string platform) {
  for (char& c : platform) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (platform == "WIN32" || platform == "OSX10" || platform == "OSX") return "32Bit";
  if (platform == "WINARM64") return "Arm64Bit";
  return "64Bit";
}

// Doubles single quotes for an SQL literal: O'Neil becomes 'O''Neil'. The statements put together
// as text below depend on it for every value.
std::string quoted(const std::string& value) {
  std::string out = "'";
  for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

struct Product {
  std::string code, version, platform, name, payload, baseVersion, nonQZ, language;
};

// Fails only when the XML cannot be parsed or has no product code. Other missing elements come
// back as empty texts, since child_value never returns null, and the caller has to cope with them.
bool readProduct(const std::string& driver, const char* language, Product& p) {
  pugi::xml_document doc;
  if (!doc.load_string(driver.c_str())) return false;
  pugi::xml_node info = doc.child("DriverInfo").child("ProductInfo");
  // The engine's driver for a product named on the command line spells it "QrpCode".
  const char* codeElement = info.child("QRPCode") ? "QRPCode" : "QrpCode";
  if (!info.child(codeElement)) return false;
  p.code = info.child_value(codeElement);
  p.version = info.child_value("TabulaVersion");
  p.platform = info.child_value("Platform");
  p.name = info.child_value("Name");
  p.payload = info.child_value("EsdDirectory");
  // A driver without a BaseVersion describes a base product, so its own version stands in.
  p.baseVersion = info.child("BaseVersion") ? info.child_value("BaseVersion") : p.version;
  p.nonQZ = info.child("isNonQZProduct") ? info.child_value("isNonQZProduct") : "false";
  // The language of the request wins over the one in the driver.
  p.language = language ? language
                        : doc.child("DriverInfo").child("RequestInfo").child_value("InstallLanguage");
  return true;
}

// Code, version and processor family together identify a product in both tables. The leading space
// lets the clause follow a table name directly.
std::string where(const Product& p) {
  return " WHERE QRPCode = " + quoted(p.code) + " AND ProductVersion = " + quoted(p.version) +
         " AND ProcessorFamily = " + quoted(familyOf(p.platform));
}

// A row callback for statements that return no rows.
int noRows(void*, int, char**, char**) { return 0; }

bool openDatabase(PKRSqliteWrapper& db) {
  std::string path;
  return PKRWrapper::PKRDBCommunicator::buildDatabasePath(path) && db.initWithDBPath(path.c_str(), 1);
}

// Writes one row for the product and seven rows of details under the same key, in one transaction:
// either all are stored or none.
bool recordProduct(const Product& p, const std::string& location) {
  PKRSqliteWrapper db;
  if (!openDatabase(db) || !db.beginTransction("VXIM-install")) return false;
  const PKRQueryMap key{{"QRPCode", p.code}, {"ProductVersion", p.version},
                        {"ProcessorFamily", familyOf(p.platform)}};
  PKRQueryMap product = key;
  product["Status"] = "1";
  bool ok = db.insertOrReplaceRecordWithMapIntoTable(product, "product_installation_info");
  const std::pair<const char*, std::string> meta[] = {
      {"InstallDir", location},       {"Name", p.name},
      {"Platform", p.platform},       {"BaseVersion", p.baseVersion},
      {"LatestInstalledVersion", p.version}, {"InstallLang", p.language},
      {"isNonQZProduct", p.nonQZ}};
  for (const auto& [name, value] : meta) {
    PKRQueryMap row = key;
    row["Key"] = name;
    row["Value"] = value;
    // After the first failure the remaining rows are skipped, as `ok` is tested before the insert.
    ok = ok && db.insertOrReplaceRecordWithMapIntoTable(row, "product_installation_meta_info");
  }
  // Without the rollback the product could be left with only some of its details.
  if (!ok) {
    db.executeGeneralSQLQueryWithCallbackAndContext("ROLLBACK TRANSACTION", noRows, nullptr);
    db.closeDB();
    return false;
  }
  ok = db.endTransaction("VXIM-install");
  db.closeDB();
  return ok;
}

// Gives an empty text when the database cannot be opened or has no such row; uninstall then
// deletes no folder.
std::string recordedInstallDir(const Product& p) {
  PKRSqliteWrapper db;
  if (!openDatabase(db)) return "";
  struct Found {
    std::string value;
  } found;
  db.executeGeneralSQLQueryWithCallbackAndContext(
      "SELECT Value FROM product_installation_meta_info" + where(p) + " AND Key = 'InstallDir'",
      [](void* context, int columns, char** values, char**) {
        // A column that is NULL arrives as a null pointer and leaves the value empty.
        if (columns > 0 && values[0]) static_cast<Found*>(context)->value = values[0];
        return 0;
      },
      &found);
  db.closeDB();
  return found.value;
}

// Removes the rows of both tables in one transaction; a failed delete means that the rest, the
// commit included, is not attempted.
bool forgetProduct(const Product& p) {
  PKRSqliteWrapper db;
  if (!openDatabase(db) || !db.beginTransction("VXIM-uninstall")) return false;
  bool ok = db.executeGeneralSQLQueryWithCallbackAndContext(
                "DELETE FROM product_installation_info" + where(p), noRows, nullptr) &&
            db.executeGeneralSQLQueryWithCallbackAndContext(
                "DELETE FROM product_installation_meta_info" + where(p), noRows, nullptr);
  ok = ok && db.endTransaction("VXIM-uninstall");
  db.closeDB();
  return ok;
}

// Below `folder` (not the folder itself), on canonical paths.
bool below(const std::string& folder, const std::string& path) {
  std::error_code ec;
  // Links and ".." are resolved in the part of the path that exists, so the comparison is about
  // real places and not about spelling.
  const fs::path base = fs::weakly_canonical(folder, ec);
  const fs::path target = fs::weakly_canonical(path, ec);
  if (ec || target == base) return false;
  auto a = base.begin();
  auto t = target.begin();
  // Whole path parts are compared, so /Applications does not contain /ApplicationsOld/X. A base
  // with a trailing slash ends in an empty part, at which the loop stops.
  for (; a != base.end() && !a->empty(); ++a, ++t)
    if (t == target.end() || *a != *t) return false;
  return t != target.end();
}

bool insideApplications(const std::string& path) { return below(lp::sysPath("/Applications"), path); }

// The engine hands over payload folders of its media, always absolute: a
// relative one would depend on the host's working folder, and one outside
// the system root is nothing the library may copy from.
bool payloadAllowed(const std::string& payload) {
  // An empty payload is accepted: such a product has no files to copy and is only recorded. The
  // root itself is refused, because `below` excludes the folder it is given.
  return payload.empty() || (payload[0] == '/' && below(lp::sysPath("/"), payload));
}

// ---- The running operation ----

struct Operation {
  // Guards the two flags; `changed` is signalled after either is set. The worker sleeps on it in
  // checkpoint, while other threads set the flags through qzim_UserAction.
  std::mutex mutex;
  std::condition_variable changed;
  bool cancelled = false;
  bool retried = false;
  std::thread worker;
};

// Guards the gOperation pointer and the answer text shared by the entry points. Where an
// operation's own mutex is needed as well, this one is taken first.
std::mutex gLock;
QZIMProgressCallback gCallback = nullptr;
// Stays set after the worker has finished, until joinOperation takes it away. A second operation
// is therefore refused until qzim_endWorkflow has been called.
std::unique_ptr<Operation> gOperation;

// The pointers in `info` refer to the caller's strings and are valid only during the callback,
// which must copy what it wants to keep. Empty texts are passed as null.
void report(QZIMProgressCallback callback, int type, float percentage, int errorCode = 0,
            bool resumable = false, const std::string& detail = "", const std::string& link = "",
            const std::string& parameters = "") {
  if (!callback) return;
  QZIMCallBackInfo info{};
  info.progressPercentage = percentage;
  info.reportType = type;
  info.errorCode = errorCode;
  info.isResumable = resumable;
  info.detail = detail.empty() ? nullptr : detail.c_str();
  info.moreInfoLink = link.empty() ? nullptr : link.c_str();
  info.errorParameters = parameters.empty() ? nullptr : parameters.c_str();
  callback(&info);
}

// A position of -1 means that the fault is not set; checkpoint also writes -1 once a fault has
// fired.
struct Faults {
  int delayMs = 0;
  int errorAt = -1;
  int errorCode = 0;
  bool resumable = false;
  std::string link, parameters;
  int pauseAt = -1;
};

// Without settings for the operation the defaults remain: no delay, no error and no pause.
Faults faultsOf(const std::string& operation) {
  Faults f;
  auto s = settingsOf(operation);
  if (!s) return f;
  f.delayMs = static_cast<int>(s->getInt("StepDelayMilliseconds").value_or(0));
  f.errorAt = static_cast<int>(s->getInt("ErrorAtPercent").value_or(-1));
  f.errorCode = static_cast<int>(s->getInt("ErrorCode").value_or(0));
  f.resumable = s->getBool("Resumable").value_or(false);
  f.link = s->getString("MoreInfoLink").value_or("");
  f.parameters = s->getString("ErrorParameters").value_or("");
  f.pauseAt = static_cast<int>(s->getInt("PauseAtPercent").value_or(-1));
  return f;
}

// Runs the step's faults at `percent`; false when the operation was cancelled.
bool checkpoint(Operation& op, QZIMProgressCallback callback, Faults& faults, int percent) {
  if (faults.delayMs > 0) {
    std::unique_lock<std::mutex> hold(op.mutex);
    // The delay doubles as a wait for cancellation, so a cancel cuts it short.
    op.changed.wait_for(hold, std::chrono::milliseconds(faults.delayMs), [&] { return op.cancelled; });
  }
  bool wait = false;
  // Compared with >= because progress moves in jumps: with three files the steps are 30, 60 and
  // 90, and an error set for 50 fires at 60. Clearing the position makes it fire once. If a pause
  // is due at the same step, the error goes first and the pause waits for the next checkpoint.
  if (faults.errorAt >= 0 && percent >= faults.errorAt) {
    faults.errorAt = -1;
    // Sent without holding op.mutex, so the callback can call qzim_UserAction with "cancel" from
    // inside without a deadlock.
    report(callback, kQZIMReportError, static_cast<float>(percent), faults.errorCode,
           faults.resumable, "sub-" + std::to_string(faults.errorCode), faults.link, faults.parameters);
    wait = true;
  } else if (faults.pauseAt >= 0 && percent >= faults.pauseAt) {
    faults.pauseAt = -1;
    wait = true;
  }
  std::unique_lock<std::mutex> hold(op.mutex);
  if (wait) {
    op.retried = false;
    // There is no time limit: the worker stays here until a cancel or a retry arrives.
    op.changed.wait(hold, [&] { return op.cancelled || op.retried; });
  }
  return !op.cancelled;
}

// The error of a copy that failed with `error`: on a full disk 120 with the
// volume's name and the space needed and free, in the engine's detail form;
// otherwise 147, a file that could not be copied.
void reportCopyFailure(QZIMProgressCallback callback, const std::error_code& error,
                       const std::string& location, const std::vector<fs::path>& files) {
  // A used-up quota is treated like a full disk.
  if (error.value() != ENOSPC && error.value() != EDQUOT) {
    report(callback, kQZIMReportError, 0, kFileCopyError, false,
           "<detail><reason>" + error.message() + "</reason></detail>");
    return;
  }
  std::error_code ec;
  // Adds up the whole payload, including files copied before the failure, because a new attempt
  // starts from the beginning.
  uintmax_t needed = 0;
  for (const fs::path& f : files)
    if (fs::is_regular_file(f, ec)) needed += fs::file_size(f, ec);
  // The target folder may be gone by now, and statvfs needs a path that exists, so the nearest
  // existing parent is measured instead.
  fs::path existing = location;
  while (!existing.empty() && !fs::exists(existing, ec)) existing = existing.parent_path();
  lp::VolumeFacts facts;
  // When the volume is unknown, the path stands in for its name.
  const std::string drive = lp::volumeFactsOfPath(existing.string(), facts) ? facts.name : existing.string();
  struct statvfs stats {};
  // Widened before the multiplication, as the block count alone may be a 32-bit value and the
  // product would overflow on a large disk.
  const unsigned long long free =
      ::statvfs(existing.c_str(), &stats) == 0 ? static_cast<unsigned long long>(stats.f_bavail) * stats.f_frsize : 0;
  // Built as a document and not by joining texts, so a volume name with "&" or "<" is escaped.
  pugi::xml_document detail;
  pugi::xml_node root = detail.append_child("detail");
  root.append_child("driveName").text().set(drive.c_str());
  root.append_child("requiredSpace").text().set(static_cast<unsigned long long>(needed));
  root.append_child("availableSpace").text().set(free);
  std::ostringstream text;
  detail.save(text, "", pugi::format_raw | pugi::format_no_declaration);
  report(callback, kQZIMReportError, 0, kDiskFull, false, text.str());
}

// Runs on the worker thread and takes its strings and product by value, since the request they
// came from may be gone by then. Each way out sends a finished report: 100 after a completed run,
// 0 after a copy failure or a cancel.
void install(Operation& op, QZIMProgressCallback callback, Product product, std::string location,
             std::string operation) {
  Faults faults = faultsOf(operation);
  std::vector<fs::path> files;
  std::error_code ec;
  // The files are listed before copying starts, which gives the total for the progress figures. A
  // payload that is empty or no folder leaves the list empty, and the install goes straight on to
  // the 95 percent step.
  const fs::path payload = product.payload;
  if (!product.payload.empty() && fs::is_directory(payload, ec))
    for (auto it = fs::recursive_directory_iterator(payload, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (it->is_regular_file() || it->is_symlink()) files.push_back(it->path());
  // Decides how a failure is cleaned up: a folder made by this run is removed whole, while in one
  // that was there before only the files written by this run go.
  const bool existed = fs::exists(location, ec);
  std::vector<fs::path> written;
  std::error_code copyError;
  bool ok = checkpoint(op, callback, faults, 0);
  for (size_t i = 0; ok && i < files.size(); ++i) {
    // Keeps the layout: the plain file a/b of the payload lands at a/b below the location.
    const fs::path target = fs::path(location) / fs::relative(files[i], payload, ec);
    fs::create_directories(target.parent_path(), copyError);
    // The errno of the failed copy is kept as an error code, from which reportCopyFailure tells a
    // full disk from other causes.
    if (!copyError && !lp::fileio::copyTree(files[i].string(), target.string()))
      copyError = std::error_code(errno, std::generic_category());
    // Noted before the error is looked at, so the clean-up also covers a file that was only partly
    // written.
    written.push_back(target);
    if (copyError) {
      // A product with files missing is no installed product: what was
      // written goes, and the failure is reported for what it is.
      if (!existed) fs::remove_all(location, ec);
      else
        for (const auto& w : written) fs::remove(w, ec);
      // Called after the clean-up, so the free space it reports includes what the removed files
      // gave back.
      reportCopyFailure(callback, copyError, location, files);
      report(callback, kQZIMReportFinished, 0);
      return;
    }
    // Copying takes the first 90 percent and leaves the rest for recording. The division cannot be
    // by zero, because the loop body runs only when there are files.
    const int percent = static_cast<int>(90 * (i + 1) / files.size());
    report(callback, 2, static_cast<float>(percent), 0, false,
           "<detail><file>" + target.filename().string() + "</file></detail>");
    ok = checkpoint(op, callback, faults, percent);
  }
  // The last point at which a cancel counts; after it the product is recorded.
  if (ok) ok = checkpoint(op, callback, faults, 95);
  if (ok) {
    // A product without files has had no folder made so far, yet its location is about to be
    // recorded.
    fs::create_directories(location, ec);
    if (!recordProduct(product, location)) {
      report(callback, kQZIMReportError, 95, kBadDriver + 100);
    } else {
      report(callback, 2, 100);
    }
  } else {
    // Cancelled: nothing of ours stays.
    if (!existed) fs::remove_all(location, ec);
    else
      for (const auto& w : written) fs::remove(w, ec);
  }
  report(callback, kQZIMReportFinished, ok ? 100.0f : 0.0f);
}

void uninstall(Operation& op, QZIMProgressCallback callback, Product product) {
  Faults faults = faultsOf("uninstall");
  bool ok = checkpoint(op, callback, faults, 0);
  if (ok) {
    // Read before forgetProduct deletes the row that holds it.
    const std::string folder = recordedInstallDir(product);
    std::error_code ec;
    // The path comes from the database, so it is deleted only when it lies below Applications. A
    // product installed elsewhere keeps its files while its record still goes.
    if (!folder.empty() && insideApplications(folder)) fs::remove_all(folder, ec);
    report(callback, 2, 50);
    ok = checkpoint(op, callback, faults, 50);
    if (ok) forgetProduct(product);
  }
  report(callback, 2, 100);
  report(callback, kQZIMReportFinished, 100);
}

// Touches neither files nor database; only a scripted delay, error or pause can hold it at 50.
// What updates exist is answered by qzim_GetInformation.
void checkForUpdate(Operation& op, QZIMProgressCallback callback) {
  Faults faults = faultsOf("checkForUpdate");
  report(callback, 2, 50);
  checkpoint(op, callback, faults, 50);
  report(callback, kQZIMReportFinished, 100);
}

void joinOperation() {
  std::unique_ptr<Operation> op;
  {
    std::lock_guard<std::mutex> hold(gLock);
    // Taken out under the lock but joined outside it: the worker's callback may call an entry
    // point that needs gLock, and joining while holding it would then never end.
    op = std::move(gOperation);
  }
  if (!op) return;
  if (op->worker.joinable()) {
    if (op->worker.get_id() == std::this_thread::get_id())
      op->worker.detach();
    else
      op->worker.join();
  }
}

// Ends a thread still running when the library is unloaded.
struct Unload {
  // The flag comes before the join because the worker may be waiting in checkpoint without a time
  // limit. gUnload is defined after gLock and gOperation, so it is destroyed before them and can
  // still use both.
  ~Unload() {
    if (gOperation) {
      {
        std::lock_guard<std::mutex> hold(gOperation->mutex);
        gOperation->cancelled = true;
      }
      gOperation->changed.notify_all();
    }
    joinOperation();
  }
} gUnload;

// Owns the text handed out by qzim_GetInformation. The caller's pointer is good until the next
// valid call of that function and must not be freed.
std::string gAnswer;

}  // namespace

#define VXIM_EXPORT extern "C" __attribute__((visibility("default")))

// Does nothing and, unlike the variant with a mode, writes no log line.
VXIM_EXPORT int qzim_startWorkflow() { return 0; }

VXIM_EXPORT int qzim_startWorkflowWithMode(QZIMRequestInfo* request, int32_t mode) {
  lp::setSystemRoot("");
  logRequest({"qzim_startWorkflowWithMode", std::to_string(mode)});
  // The scripted result comes before the argument check, so it applies even to a null request.
  if (auto r = scriptedResult("qzim_startWorkflowWithMode")) return *r;
  if (!request) return kBadArguments;
  std::lock_guard<std::mutex> hold(gLock);
  gCallback = request->progressCallback;
  return 0;
}

// Starts an operation on a worker thread or steers the one that is running. For install, update,
// uninstall and checkForUpdate a return of 0 means only that the work has begun; how it goes is
// told through the progress callback.
VXIM_EXPORT int qzim_UserAction(QZIMRequestInfo* request) {
  lp::setSystemRoot("");
  if (!request || !request->operation) return kBadArguments;
  const std::string operation = request->operation;
  logRequest({"qzim_UserAction", operation, text(request->installLocation),
              text(request->installLanguage), text(request->driverXML)});
  // Ends the call at once: no thread is started, and the caller gets no progress report.
  if (auto r = scriptedResult(operation)) return *r;
  QZIMProgressCallback callback = request->progressCallback;

  if (operation == "cancel" || operation == "retryv2") {
    std::lock_guard<std::mutex> hold(gLock);
    // With no operation to steer, cancel and retryv2 still count as successful.
    if (!gOperation) return 0;
    {
      std::lock_guard<std::mutex> opHold(gOperation->mutex);
      (operation == "cancel" ? gOperation->cancelled : gOperation->retried) = true;
    }
    // gLock is still held, so joinOperation cannot take the operation away between setting the
    // flag and this signal.
    gOperation->changed.notify_all();
    return 0;
  }
  Product product;
  const std::string driver = request->driverXML ? request->driverXML : "";
  if (operation == "launchApp") {
    // Starts no process; it adds the product's code and version to a list of launches under the
    // system root.
    if (!readProduct(driver, request->installLanguage, product)) return kBadDriver;
    const std::string folder = lp::sysPath("/private/var/db/lumora/VXIM");
    fs::create_directories(folder);
    std::ofstream(folder + "/Launches", std::ios::app) << product.code << "|" << product.version << "\n";
    return 0;
  }
  if (operation != "install" && operation != "update" && operation != "uninstall" &&
      operation != "checkForUpdate")
    return kBadArguments;
  // An update check needs no driver. For the others the payload is examined only after readProduct
  // has filled it in.
  if (operation != "checkForUpdate" &&
      (!readProduct(driver, request->installLanguage, product) || !payloadAllowed(product.payload)))
    return kBadDriver;
  std::string location = request->installLocation ? request->installLocation : "";
  if (location.empty()) location = lp::sysPath("/Applications") + "/" + product.name;

  std::lock_guard<std::mutex> hold(gLock);
  // Applies to a finished operation too, until the workflow has been ended.
  if (gOperation) return kBusy;
  gOperation = std::make_unique<Operation>();
  // The operation lives on the heap, so the worker's reference stays good when joinOperation moves
  // the pointer. The other thread arguments are copied.
  Operation& op = *gOperation;
  if (operation == "uninstall")
    op.worker = std::thread(uninstall, std::ref(op), callback, product);
  else if (operation == "checkForUpdate")
    op.worker = std::thread(checkForUpdate, std::ref(op), callback);
  else
    op.worker = std::thread(install, std::ref(op), callback, product, location, operation);
  return 0;
}

// The return value tells only whether the arguments were usable. An operation it does not know, or
// one with nothing to say, still returns 0 and sets the answer to null.
VXIM_EXPORT int qzim_GetInformation(QZIMRequestInfo* request, char** answer) {
  lp::setSystemRoot("");
  if (!request || !request->operation || !answer) return kBadArguments;
  const std::string operation = request->operation;
  logRequest({"qzim_GetInformation", operation, text(request->installLocation),
              text(request->installLanguage), text(request->driverXML)});
  // Held to the end, since the answer is built in a text that all calls share.
  std::lock_guard<std::mutex> hold(gLock);
  gAnswer.clear();
  auto s = scenario();
  if (operation == "isProductUpdateEnabled") {
    // Updates count as enabled unless the scenario says otherwise.
    gAnswer = s ? s->getString("UpdateEnabled").value_or("true") : "true";
  } else if (operation == "getAvailableUpdates") {
    if (s) gAnswer = s->getString("AvailableUpdate").value_or("");
  } else if (operation == "checkConflictingProcess") {
    if (gLogger) gLogger(30, "VXIM", "ConflictingProcess", "", "", "%s", "Checking conflicting processes");
    pugi::xml_document doc;
    doc.load_string(request->driverXML ? request->driverXML : "");
    std::vector<proc::ProcessEntry> processes;
    (void)proc::listProcesses(processes);  // unreadable: no process conflicts
    std::vector<std::string> running;
    for (const auto& entry : processes) {
      const std::string path = proc::executablePath(entry.pid);
      // For a path without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole
      // text is kept.
      running.push_back(path.substr(path.find_last_of('/') + 1));
    }
    pugi::xml_document out;
    pugi::xml_node root = out.append_child("ConflictingProcesses");
    bool any = false;
    for (const auto& node : doc.select_nodes("//ConflictingProcess")) {
      const pugi::xml_node element = node.node();
      // The driver may give the name in a ProcessName child or as the element's own text.
      std::string name = element.child("ProcessName") ? element.child_value("ProcessName")
                                                      : element.text().get();
      // An empty name must not match, as a process without a readable path also has an empty name
      // in the list. The break adds an element once, however many copies of the process run.
      for (const auto& r : running)
        if (!name.empty() && r == name) {
          root.append_copy(element);
          any = true;
          break;
        }
    }
    // Without a conflict the answer stays empty and the caller gets null instead of an empty root
    // element.
    if (any) {
      std::ostringstream text;
      out.save(text, "", pugi::format_raw | pugi::format_no_declaration);
      gAnswer = text.str();
    }
  }
  *answer = gAnswer.empty() ? nullptr : gAnswer.data();
  return 0;
}

VXIM_EXPORT int qzim_endWorkflow() {
  lp::setSystemRoot("");
  logRequest({"qzim_endWorkflow"});
  // Waits for the worker even when a result is scripted, and it sets no cancel flag: an operation
  // held at an error or a pause keeps this call waiting until another thread cancels or retries it
  // before the call.
  joinOperation();
  if (auto r = scriptedResult("qzim_endWorkflow")) return *r;
  return 0;
}

// Passing null turns logging off again, because the pointer is tested before it is used.
VXIM_EXPORT void vximSetLoggerFnPtr(KIVALogMessageFnPtr log) { gLogger = log; }
