// The package library ZarvoPKR.dylib: see README.md beside this file.

#include <plist/plist.h>
#include <pugixml.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <type_traits>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "download/packages/AssetDownloadHandle.h"
#include "sdk/pkr/PKRLibraryInterface.h"
#include "launcher/utilities/PKRHelperInterface.h"
#include "platform/fileio/FileIO.h"
#include "platform/plist/Plist.h"
#include "platform/root/SystemRoot.h"
#include "utility-services/archives/UnzipHandler.h"
#include "utility/FileUtils.h"
#include "utility/StringUtils.h"

__attribute__((section("__info_plist"), used)) static const char kInfoPlist[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict>"
    "<key>CFBundleIdentifier</key><string>com.zarvo.ZarvoPKR</string>"
    "<key>CFBundleVersion</key><string>5.2.0.10</string>"
    "</dict></plist>\n";

namespace fs = std::filesystem;
namespace lp = lumora::platform;
namespace pdm = zarvo::PackageDownloadManager;
using KIVAUtils::FileUtils;

namespace {

constexpr int kBadArguments = 1;
constexpr int kBadPackage = 2;
constexpr int kDownloadFailed = 3;
constexpr int kExtractFailed = 4;
// A full disk, named as one: while installing, and while downloading.
constexpr int kInsufficientDiskSpace = 23;
// Status numbers of the query entry points (the launcher's pkr_status).
constexpr int kStatusError = 1;
constexpr int kInvalidLibraryRef = 2;
constexpr int kInvalidArguments = 3;
constexpr int kPackageNotInstalled = 5;
constexpr int kFileNotFound = 41;
constexpr int kDatabaseInitError = 62;

// One scripted callback: what the record carries.
struct Callback {
  int event = 0;
  double progress = 0;
  int status = 0;
  bool recoverable = false;
  int subStatus = 0;
  std::string failedURL;
};

struct Scenario {
  std::optional<int> result;
  int delayMs = 0;
  int packagePauseMs = 0;  // after each package laid out and recorded
  std::vector<double> progress;
  int errorCode = 0;
  std::vector<Callback> callbacks;
};

double realOf(plist_t item) {
  double real = 0;
  if (plist_get_node_type(item) == PLIST_REAL) {
    plist_get_real_val(item, &real);
  } else if (plist_get_node_type(item) == PLIST_UINT) {
    uint64_t whole = 0;
    plist_get_uint_val(item, &whole);
    real = static_cast<double>(static_cast<int64_t>(whole));
  }
  return real;
}

Scenario scenarioFor(const char* entryPoint) {
  Scenario s;
  const char* file = std::getenv("LUMORA_ZARVOPKR_SCENARIO");
  if (!file || !*file) return s;
  auto scenario = lp::Plist::load(file);
  if (!scenario) return s;
  auto settings = scenario->getDict(entryPoint);
  if (!settings) return s;
  if (auto r = settings->getInt("Result")) s.result = static_cast<int>(*r);
  s.delayMs = static_cast<int>(settings->getInt("DelayMilliseconds").value_or(0));
  s.packagePauseMs = static_cast<int>(settings->getInt("PackagePauseMilliseconds").value_or(0));
  s.errorCode = static_cast<int>(settings->getInt("ErrorCode").value_or(0));
  plist_t list = plist_dict_get_item(settings->raw(), "Progress");
  if (list && plist_get_node_type(list) == PLIST_ARRAY) {
    for (uint32_t i = 0; i < plist_array_get_size(list); ++i)
      s.progress.push_back(realOf(plist_array_get_item(list, i)));
  }
  plist_t callbacks = plist_dict_get_item(settings->raw(), "Callbacks");
  if (callbacks && plist_get_node_type(callbacks) == PLIST_ARRAY) {
    for (uint32_t i = 0; i < plist_array_get_size(callbacks); ++i) {
      plist_t item = plist_array_get_item(callbacks, i);
      if (plist_get_node_type(item) != PLIST_DICT) continue;
      Callback c;
      auto number = [item](const char* key) -> int64_t {
        plist_t v = plist_dict_get_item(item, key);
        return v ? static_cast<int64_t>(realOf(v)) : 0;
      };
      c.event = static_cast<int>(number("Event"));
      c.status = static_cast<int>(number("Status"));
      c.subStatus = static_cast<int>(number("SubStatus"));
      if (plist_t v = plist_dict_get_item(item, "Progress")) c.progress = realOf(v);
      if (plist_t v = plist_dict_get_item(item, "Recoverable");
          v && plist_get_node_type(v) == PLIST_BOOLEAN) {
        uint8_t b = 0;
        plist_get_bool_val(v, &b);
        c.recoverable = b != 0;
      }
      if (plist_t v = plist_dict_get_item(item, "FailedURL");
          v && plist_get_node_type(v) == PLIST_STRING) {
        char* text = nullptr;
        plist_get_string_val(v, &text);
        c.failedURL = text ? text : "";
        free(text);
      }
      s.callbacks.push_back(c);
    }
  }
  return s;
}

std::string recordFolder() { return lp::sysPath("/private/var/db/lumora/ZarvoPKR"); }

void appendLine(const std::string& file, const std::string& line) {
  fs::create_directories(recordFolder());
  std::string flat = line;
  for (char& c : flat)
    if (c == '\n') c = ' ';
  std::ofstream(recordFolder() + "/" + file, std::ios::app) << flat << "\n";
}

bool folderOfKey(const std::string& key, std::string& folder) {
  FileUtils::PathType type;
  if (key == "LumoraUtilities")
    type = FileUtils::PATH_TYPE_LUMORA_UTILITIES_2;
  else if (key == "DesktopCommon")
    type = FileUtils::PATH_TYPE_ZARVO_DESKTOP_COMMON;
  else if (key == "ZORUtilities")
    type = FileUtils::PATH_TYPE_ZOR_UTILITIES;
  else if (key == "LaunchAgents")
    type = FileUtils::PATH_TYPE_LAUNCH_AGENTS;
  else
    return false;
  if (!FileUtils::GetDirectoryPath(type, folder)) return false;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return true;
}

// A plain file name: no folder in it, not "." or "..".
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Moves every entry of `staging` into `folder` (replacing what is there) and
// records it under `key`; across volumes it is copied. False, with the
// failure's error in `error`, when an entry could not be put in place.
bool moveIntoPlace(const std::string& staging, const std::string& folder, const std::string& key,
                   std::error_code& error) {
  std::error_code ec;
  fs::create_directories(folder, error);
  if (error) return false;
  for (const auto& entry : fs::directory_iterator(staging, ec)) {
    const fs::path target = fs::path(folder) / entry.path().filename();
    fs::remove_all(target, ec);
    fs::rename(entry.path(), target, error);
    if (error == std::errc::cross_device_link) {
      error.clear();
      if (!lp::fileio::copyTree(entry.path().string(), target.string())) {
        error = std::error_code(errno, std::generic_category());
        fs::remove_all(target, ec);
      }
    }
    if (error) return false;
    appendLine("Installed", key + "|" + entry.path().filename().string());
  }
  return true;
}

bool diskFull(int error) { return error == ENOSPC || error == EDQUOT; }

// The status of an install step that failed with `error`: a full disk is
// named as such, anything else is a failed extraction.
int installFailure(int error) { return diskFull(error) ? kInsufficientDiskSpace : kExtractFailed; }

std::string stagingFolder() {
  static int counter = 0;
  const std::string folder = lp::sysPath("/tmp") + "/ZarvoPKR-staging-" +
                             std::to_string(::getpid()) + "-" + std::to_string(++counter);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

constexpr int kCancelled = 215;
// How long an undecided answer (2) is asked again before the workflow gives up.
constexpr auto kUndecidedLimit = std::chrono::minutes(5);

// Calls the host's callback from a thread of the library, as the real one
// does, and acts on its answer: 0 and 3 go on, 2 asks again, 4 stops (the
// status of a fatal error, else 215), 5 retries the reported step, which then
// succeeds. Returns the status to stop with, or -1 to go on. Every answer
// to an error is recorded in `Callbacks`, with whether credentials arrived.
int report(PKRProgressCallback callback, const Callback& c, int* answered = nullptr) {
  if (!callback) return -1;
  CallBackInfo info{};
  info.progressPercentage = static_cast<float>(c.progress);
  info.eventType = c.event;
  info.errorCode = c.status;
  info.recoverable = c.recoverable ? 1 : 0;
  info.failedURL = c.failedURL.empty() ? nullptr : c.failedURL.c_str();
  info.subStatus = c.subStatus;
  const auto giveUp = std::chrono::steady_clock::now() + kUndecidedLimit;
  int answer = 0;
  for (;;) {
    std::thread([&] { answer = callback(&info); }).join();
    if (answer != 2) break;
    if (std::chrono::steady_clock::now() > giveUp) {
      answer = 4;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (answered) *answered = answer;
  if (c.status != 0) {
    const bool credentials = info.proxyUserName && *info.proxyUserName;
    appendLine("Callbacks", "event=" + std::to_string(c.event) + "|status=" +
                                std::to_string(c.status) + "|answer=" + std::to_string(answer) +
                                "|credentials=" + (credentials ? "yes" : "no") + "|user=" +
                                (credentials ? info.proxyUserName : ""));
  }
  switch (answer) {
    case 4:
      return c.status != 0 && !c.recoverable ? c.status : kCancelled;
    case 5:
      return -1;
    default:
      // A fatal error the host does not stop on still ends the workflow.
      return c.status != 0 && !c.recoverable ? c.status : -1;
  }
}

int report(PKRProgressCallback callback, int event, double percentage, int errorCode = 0) {
  Callback c;
  c.event = event;
  c.progress = percentage;
  c.status = errorCode;
  return report(callback, c);
}

struct Package {
  std::string zipFile, manifestUrl, key, name, version, packageId;
};

std::vector<Package> packagesOf(const pugi::xml_node& application) {
  std::vector<Package> out;
  for (const auto& set : application.child("packageSets").children("packageSet"))
    for (const auto& p : set.child("packages").children("package"))
      out.push_back({p.child_value("zipFile"), p.child_value("manifestUrl"),
                     p.child_value("installFolder"), p.child_value("name"),
                     p.child_value("version"), p.child_value("packageid")});
  return out;
}

// ---- The installed-package record (README.md, "pkr.db") ----

// An open database, closed with the object.
struct Database {
  sqlite3* db = nullptr;
  ~Database() {
    if (db) sqlite3_close(db);
  }
};

std::string recordPathIn(const std::string& appFolder) {
  std::string path = appFolder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path + "/pkr.db";
}

// SQLite's verdict on a file that is no sound database.
bool damaged(int rc) {
  rc &= 0xff;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// The record holds nothing a workflow cannot write again (each package it
// installs is recorded anew), so a damaged one is set aside under a dated
// name and the next install remakes it; a run never fails on it twice. The
// library has no log of its host: it says so on standard error and in
// `Damaged` (path|moved to|what is wrong). True when the file moved.
bool setAsideDamagedRecord(const std::string& path, int rc) {
  const std::string reason = sqlite3_errstr(rc);
  std::string moved;
  const bool ok = lp::fileio::setAsideDamaged(path, moved, {"-journal", "-wal", "-shm"});
  const std::string line =
      ok ? "The package database " + path + " is damaged (" + reason + "); it was moved to " +
               moved + " and is made again as packages install."
         : "The package database " + path + " is damaged (" + reason +
               ") and could not be moved aside (" + std::strerror(errno) +
               "); remove it to let the next install make it again.";
  std::fprintf(stderr, "ZarvoPKR: %s\n", line.c_str());
  appendLine("Damaged", path + "|" + (ok ? moved : "") + "|" + reason);
  return ok;
}

// Records (or replaces, by name) one installed package: 0, or the SQLite
// result of the step that failed.
int recordInstalledOnce(const Package& p, const std::string& path, const std::string& folder) {
  Database d;
  int rc = sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_busy_timeout(d.db, 5000);
  rc = sqlite3_exec(d.db,
                    "CREATE TABLE IF NOT EXISTS installed_packages (name TEXT PRIMARY KEY, "
                    "packageid TEXT NOT NULL, target_location TEXT NOT NULL, version TEXT NOT NULL, "
                    "install_folder TEXT NOT NULL)",
                    nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  sqlite3_stmt* statement = nullptr;
  rc = sqlite3_prepare_v2(d.db,
                          "INSERT OR REPLACE INTO installed_packages (name, packageid, "
                          "target_location, version, install_folder) VALUES (?, ?, ?, ?, ?)",
                          -1, &statement, nullptr);
  if (rc != SQLITE_OK) return rc;
  const std::string id = p.packageId.empty() ? p.name : p.packageId;
  const std::string* values[] = {&p.name, &id, &folder, &p.version, &p.key};
  for (int i = 0; i < 5; ++i)
    sqlite3_bind_text(statement, i + 1, values[i]->c_str(), -1, SQLITE_TRANSIENT);
  rc = sqlite3_step(statement);
  sqlite3_finalize(statement);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Records one installed package; a damaged record is set aside and made
// again. A record that found no room says ENOSPC in `error`.
bool recordInstalled(const Package& p, const std::string& folder, int& error) {
  error = 0;
  std::string app;
  if (!FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_LUMORA_UTILITIES, app)) return false;
  std::error_code ec;
  fs::create_directories(app, ec);
  const std::string path = recordPathIn(app);
  int rc = recordInstalledOnce(p, path, folder);
  if (rc != SQLITE_OK && damaged(rc) && setAsideDamagedRecord(path, rc))
    rc = recordInstalledOnce(p, path, folder);
  if ((rc & 0xff) == SQLITE_FULL) error = ENOSPC;
  return rc == SQLITE_OK;
}

// The status of a record that could not be read with SQLite's `rc`: a
// damaged one is set aside and answers as no record (5), so the host
// installs what is missing and the record is made again; anything else 62.
int unreadableRecord(const std::string& path, int rc) {
  if (damaged(rc) && setAsideDamagedRecord(path, rc)) return kPackageNotInstalled;
  return kDatabaseInitError;
}

// A reference on a desktop app folder; its last answer lives as long as it.
struct LibraryRef {
  std::string folder;
  std::string packagesXml;
};

// The installed-package XML of the record in `folder`: status 0, 5 without a
// record, 62 when it cannot be read.
int installedPackagesXml(const std::string& folder, std::string& xml) {
  const std::string path = recordPathIn(folder);
  if (!fs::is_regular_file(path)) return kPackageNotInstalled;
  Database d;
  if (sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return kDatabaseInitError;
  sqlite3_busy_timeout(d.db, 5000);
  sqlite3_stmt* statement = nullptr;
  if (const int rc = sqlite3_prepare_v2(d.db,
                                        "SELECT packageid, name, target_location, version, "
                                        "install_folder FROM installed_packages ORDER BY name",
                                        -1, &statement, nullptr);
      rc != SQLITE_OK)
    return unreadableRecord(path, rc);
  pugi::xml_document document;
  pugi::xml_node info = document.append_child("package_installation_info");
  pugi::xml_node desktopApp = info.append_child("ZQZK_Package_Installation_Info");
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    auto column = [statement](int i) {
      const unsigned char* text = sqlite3_column_text(statement, i);
      return text ? reinterpret_cast<const char*>(text) : "";
    };
    // The desktop app's own packages form its block; the others are direct.
    pugi::xml_node parent = std::string(column(4)) == "LumoraUtilities" ? desktopApp : info;
    const char* names[] = {"packageid", "name", "target_location", "version"};
    auto add = [&](pugi::xml_node to) {
      pugi::xml_node element = to.append_child("installed_package_element");
      for (int i = 0; i < 4; ++i) element.append_child(names[i]).text().set(column(i));
    };
    add(parent);
    // Installers ask for the desktop app's own package as a direct element.
    if (parent == desktopApp && std::string(column(1)) == "ZQZK") add(info);
  }
  sqlite3_finalize(statement);
  if (step != SQLITE_DONE) return unreadableRecord(path, step);
  std::ostringstream out;
  document.save(out, "", pugi::format_raw);
  xml = out.str();
  return 0;
}

// Texts handed out to be released with pkr_freeString, which callers pass
// either as the text or as the address of their pointer to it.
std::mutex handedOutMutex;
std::set<const void*> handedOut;

char* handOut(const std::string& text) {
  char* copy = strdup(text.c_str());
  if (copy) {
    std::lock_guard<std::mutex> lock(handedOutMutex);
    handedOut.insert(copy);
  }
  return copy;
}

void releaseHandedOut(void* pointer) {
  if (!pointer) return;
  std::lock_guard<std::mutex> lock(handedOutMutex);
  if (handedOut.erase(pointer)) {
    free(pointer);
    return;
  }
  // Not a text of ours: the address of a pointer to one.
  char** address = static_cast<char**>(pointer);
  if (*address && handedOut.erase(*address)) {
    free(*address);
    *address = nullptr;
  }
}

// name -> version of the record in `folder`: 0, 5 without a record, 62 when
// it cannot be read.
int installedVersions(const std::string& folder, std::map<std::string, std::string>& versions) {
  const std::string path = recordPathIn(folder);
  if (!fs::is_regular_file(path)) return kPackageNotInstalled;
  Database d;
  if (sqlite3_open_v2(path.c_str(), &d.db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    return kDatabaseInitError;
  sqlite3_busy_timeout(d.db, 5000);
  sqlite3_stmt* statement = nullptr;
  if (const int rc = sqlite3_prepare_v2(d.db, "SELECT name, version FROM installed_packages", -1,
                                        &statement, nullptr);
      rc != SQLITE_OK)
    return unreadableRecord(path, rc);
  int step;
  while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
    const unsigned char* name = sqlite3_column_text(statement, 0);
    const unsigned char* version = sqlite3_column_text(statement, 1);
    versions[name ? reinterpret_cast<const char*>(name) : ""] =
        version ? reinterpret_cast<const char*>(version) : "";
  }
  sqlite3_finalize(statement);
  return step == SQLITE_DONE ? 0 : unreadableRecord(path, step);
}

// The scenario's text for an entry point, returned instead of the built one.
std::optional<std::string> scenarioText(const char* entryPoint) {
  const char* file = std::getenv("LUMORA_ZARVOPKR_SCENARIO");
  if (!file || !*file) return std::nullopt;
  auto scenario = lp::Plist::load(file);
  if (!scenario) return std::nullopt;
  auto settings = scenario->getDict(entryPoint);
  if (!settings) return std::nullopt;
  return settings->getString("Text");
}

// The registry document of an inventory folder (README.md, "Applet inventory").
int appletInventoryXml(const std::string& folder, std::string& xml) {
  if (!fs::is_directory(folder)) return kFileNotFound;
  std::map<std::string, std::string> versions;
  const int record = installedVersions(folder, versions);
  if (record != 0 && record != kPackageNotInstalled) return record;
  const bool recorded = record == 0;
  std::vector<fs::path> descriptions;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::path(folder) / "Applets", ec))
    if (entry.is_regular_file() && entry.path().extension() == ".xml") descriptions.push_back(entry.path());
  std::sort(descriptions.begin(), descriptions.end());
  pugi::xml_document document;
  pugi::xml_node info = document.append_child("info");
  pugi::xml_node registrations = info.append_child("applet_registration_info");
  pugi::xml_node relationships = info.append_child("applet_relationship_info");
  std::string packageVersion;
  for (const fs::path& path : descriptions) {
    const std::string package = path.stem().string();
    if (recorded && !versions.count(package)) continue;
    pugi::xml_document description;
    if (!description.load_file(path.c_str())) continue;
    for (pugi::xml_node element : description.document_element().children()) {
      const std::string name = element.name();
      if (name == "applet_registration_element") registrations.append_copy(element);
      if (name == "applet_relationship_element") relationships.append_copy(element);
    }
    if (recorded) {
      const std::string& version = versions[package];
      if (packageVersion.empty() || KIVAUtils::StringUtils::CompareNumericalVersionStrings(version, packageVersion) > 0)
        packageVersion = version;
    }
  }
  if (!packageVersion.empty()) info.append_child("package_version").text().set(packageVersion.c_str());
  std::ostringstream out;
  document.save(out, "", pugi::format_raw);
  xml = out.str();
  return 0;
}

// The metadata document: the recorded version of the desktop app's package.
int metadataXml(const std::string& folder, std::string& xml) {
  std::map<std::string, std::string> versions;
  if (const int record = installedVersions(folder, versions); record != 0) return record;
  pugi::xml_document document;
  pugi::xml_node meta = document.append_child("pkr_meta_data");
  for (const char* package : {"ZQZK", "ZQZK64"}) {
    auto it = versions.find(package);
    if (it == versions.end()) continue;
    pugi::xml_node element = meta.append_child("meta_data_element");
    element.append_attribute("key") = "application_version";
    element.append_attribute("value") = it->second.c_str();
    break;
  }
  std::ostringstream out;
  document.save(out, "", pugi::format_raw);
  xml = out.str();
  return 0;
}

// An inventory query: the scenario's Result or Text first, then the work.
int inventoryQuery(const char* entryPoint, const char* folder, char** text,
                   int (*build)(const std::string&, std::string&)) {
  lp::setSystemRoot("");
  appendLine("Requests", std::string(entryPoint) + "|folder=" + (folder ? folder : ""));
  if (!folder || !text) return kInvalidArguments;
  *text = nullptr;
  const Scenario scenario = scenarioFor(entryPoint);
  if (scenario.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scenario.delayMs));
  if (scenario.result) return *scenario.result;
  std::string xml;
  if (auto scripted = scenarioText(entryPoint)) {
    xml = *scripted;
  } else if (const int status = build(folder, xml); status != 0) {
    return status;
  }
  *text = handOut(xml);
  return *text ? 0 : kStatusError;
}

// Whether a workflow of this library has returned, for pkr_getInstallStatus.
std::atomic<bool> workflowRan{false};

int installFromFolder(const std::string& sourcePath, std::vector<Package>& packages,
                      const std::function<int(size_t)>& done) {
  for (size_t i = 0; i < packages.size(); ++i) {
    const Package& p = packages[i];
    std::string folder;
    if (!plainName(p.zipFile) || !folderOfKey(p.key, folder)) return kBadPackage;
    const std::string staging = stagingFolder();
    UnzipHandler unzip;
    const std::string archive = sourcePath + "/packages/" + p.zipFile;
    std::error_code placed;
    const bool unzipped = unzip.unzip(archive.c_str(), staging.c_str(), false, UnzipHandler::kEntryMode);
    const bool ok = unzipped && moveIntoPlace(staging, folder, p.key, placed);
    fs::remove_all(staging);
    if (!ok) return installFailure(unzipped ? placed.value() : unzip.fileSystemError());
    int recorded = 0;
    if (!recordInstalled(p, folder, recorded)) return installFailure(recorded);
    if (const int stop = done(i); stop >= 0) return stop;
  }
  return 0;
}

// A package whose download failed: its error, as the library's status for
// the download's error type, goes to the host, and the host's retry (answer
// 5) downloads it again. -1: try again; else the status to stop with.
int reportDownloadError(const PKRRequestInfo& request, pdm::AssetDownloadHandle& handle, double progress) {
  pdm::PDMErrorStruct error;
  handle.getCurrentError(error);
  Callback c;
  c.event = 7;
  c.progress = progress;
  c.status = pkrStatusForDownloadError(error.errorType);
  if (c.status == 0) c.status = kDownloadFailed;
  c.recoverable = error.recoverable;
  int answer = 0;
  const int stop = report(request.progressCallback, c, &answer);
  if (answer == 5) return -1;
  return stop >= 0 ? stop : c.status;
}

int downloadAndInstall(const pugi::xml_node& application, const PKRRequestInfo& request,
                       std::vector<Package>& packages, const std::function<int(size_t)>& done) {
  const std::string secure = application.child("cdn").child_value("secure");
  for (size_t i = 0; i < packages.size(); ++i) {
    const Package& p = packages[i];
    std::string folder;
    if (p.manifestUrl.empty() || !folderOfKey(p.key, folder)) return kBadPackage;
    const std::string staging = stagingFolder();
    pdm::PDMInputStruct input;
    input.assetInfo.workflowType = pdm::PDM_WORKFLOW_MANIFEST_DOWNLOAD;
    input.assetInfo.initiatorURL = p.manifestUrl[0] == '/' ? secure + p.manifestUrl : p.manifestUrl;
    input.assetInfo.operationURL = staging;
    input.assetInfo.validateSignature = false;
    if (request.proxyUserName) input.preferences.proxyUserName = request.proxyUserName;
    if (request.proxyPassword) input.preferences.proxyPassword = request.proxyPassword;
    int result = kDownloadFailed;
    for (;;) {
      pdm::AssetDownloadHandle handle;
      bool failed = false;
      if (handle.initialize(input) == 0 && handle.startWorkflow() == 0) {
        pdm::PDMProgressStruct progress;
        for (;;) {
          handle.getCurrentProgress(progress);
          if (progress.status == pdm::PDM_STATUS_PAUSED_BY_ERROR ||
              progress.status == pdm::PDM_STATUS_FATAL_ERROR ||
              progress.status == pdm::PDM_STATUS_FINISHED)
            break;
          // The outside library's own pace is not the product's: it sees the
          // end within a millisecond, so a road's time is the manager's.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (progress.status == pdm::PDM_STATUS_FINISHED) {
          std::error_code placed;
          result = moveIntoPlace(staging, folder, p.key, placed) ? 0 : installFailure(placed.value());
        } else {
          failed = true;
        }
      }
      const int decided =
          failed ? reportDownloadError(request, handle, 100.0 * double(i) / double(packages.size())) : 0;
      handle.closeWorkflow();
      if (failed && decided < 0) {
        std::error_code ec;
        fs::remove_all(staging, ec);
        fs::create_directories(staging, ec);
        continue;
      }
      if (failed) result = decided;
      break;
    }
    fs::remove_all(staging);
    int recorded = 0;
    if (result == 0 && !recordInstalled(p, folder, recorded)) result = installFailure(recorded);
    if (result != 0) return result;
    if (const int stop = done(i); stop >= 0) return stop;
  }
  return 0;
}

int runWorkflow(const char* entryPoint, PKRRequestInfo* request, const char* data,
                const char* flags) {
  lp::setSystemRoot("");
  const Scenario scenario = scenarioFor(entryPoint);
  if (!request) return kBadArguments;
  std::vector<std::string> properties;
  std::string sourcePath;
  pugi::xml_document dataDocument;
  if (data && dataDocument.load_string(data)) {
    for (const auto& p : dataDocument.child("data").child("properties").children("property"))
      properties.push_back(p.child_value());
    sourcePath = dataDocument.child("data").child_value("sourcePath");
  }
  pugi::xml_document application;
  if (request->applicationXML) application.load_string(request->applicationXML);
  std::string joined;
  for (const auto& p : properties) joined += (joined.empty() ? "" : ",") + p;
  std::ostringstream line;
  line << entryPoint << "|kind=" << request->kind << "|properties=" << joined
       << "|flags=" << (flags ? flags : "") << "|sourcePath=" << sourcePath
       << "|user=" << (request->proxyUserName ? request->proxyUserName : "")
       << "|passwordLength=" << (request->proxyPassword ? std::strlen(request->proxyPassword) : 0)
       << "|application=" << application.child("application").child_value("name");
  appendLine("Requests", line.str());

  if (scenario.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scenario.delayMs));
  if (scenario.result) return *scenario.result;

  // Kinds 0, 3 and 4 (download, update, repair) download the packages of the
  // request's application entry; kinds 1 and 5 (ESD and OEM-ESD media)
  // install from local folders.
  const bool download = request->kind == 0 || request->kind == 3 || request->kind == 4;
  std::vector<Package> packages;
  pugi::xml_document list;
  pugi::xml_node root;
  if (request->kind == 1 || request->kind == 5) {
    // Without a source path, the packages folder beside the host's bundle.
    if (sourcePath.empty()) {
      std::string folder;
      if (FileUtils::GetDirectoryPath(FileUtils::PATH_TYPE_APP_FOLDER, folder)) sourcePath = folder;
      while (sourcePath.size() > 1 && sourcePath.back() == '/') sourcePath.pop_back();
    }
    if (sourcePath.empty() ||
        !list.load_file((sourcePath + "/packages/ApplicationInfo.xml").c_str()))
      return kBadPackage;
    root = list.child("application");
  } else if (download) {
    root = application.child("application");
  } else {
    return kBadArguments;
  }
  if (!root) return kBadPackage;
  packages = packagesOf(root);

  PKRProgressCallback callback = request->progressCallback;
  for (const Callback& c : scenario.callbacks)
    if (const int stop = report(callback, c); stop >= 0) return stop;

  // Events: 1 download started, 7 download progress, 2 download finished,
  // 5 installation started, 4 installation progress, 6 done.
  const int progressEvent = download ? 7 : 4;
  const bool scripted = !scenario.progress.empty();
  double last = 0;
  if (!scripted)
    if (const int stop = report(callback, download ? 1 : 5, 0); stop >= 0) return stop;
  auto done = [&](size_t i) {
    // A window between two packages, for tests that stop an install half way.
    if (scenario.packagePauseMs > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(scenario.packagePauseMs));
    if (scripted) return -1;
    last = 100.0 * double(i + 1) / double(packages.size());
    return report(callback, progressEvent, last);
  };
  const int result = download ? downloadAndInstall(root, *request, packages, done)
                              : installFromFolder(sourcePath, packages, done);
  if (result != 0) return result;
  for (double p : scenario.progress) {
    last = p;
    if (const int stop = report(callback, progressEvent, p); stop >= 0) return stop;
  }
  if (packages.empty() && !scripted) {
    last = 100;
    if (const int stop = report(callback, progressEvent, 100); stop >= 0) return stop;
  }
  if (scenario.errorCode != 0) {
    report(callback, 0, 0, scenario.errorCode);
    return scenario.errorCode;
  }
  if (download) {
    for (int event : {2, 5})
      if (const int stop = report(callback, event, last); stop >= 0) return stop;
  }
  if (const int stop = report(callback, 6, last); stop >= 0) return stop;
  return 0;
}

// The version in this file's own "__info_plist" section, read at run time
// (volatile: a copy whose section was rewritten reports its own).
std::string ownVersion() {
  std::string text;
  for (const volatile char* c = kInfoPlist; *c; ++c) text += *c;
  const std::string key = "<key>CFBundleVersion</key><string>";
  const size_t start = text.find(key);
  if (start == std::string::npos) return "";
  const size_t end = text.find('<', start + key.size());
  return text.substr(start + key.size(), end - start - key.size());
}

int startWorkflow(const char* entryPoint, PKRRequestInfo* request, const char* data,
                  const char* flags) {
  lp::setSystemRoot("");
  appendLine("Versions", ownVersion());
  const int result = runWorkflow(entryPoint, request, data, flags);
  workflowRan = true;
  return result;
}

#ifndef ZARVOPKR_WITHOUT_INSTALL_STATUS
// The install-result XML of pkr_getInstallStatus: the scenario's parameters.
std::string installResultXml() {
  pugi::xml_document document;
  pugi::xml_node params = document.append_child("install_result").append_child("evq_params");
  const char* file = std::getenv("LUMORA_ZARVOPKR_SCENARIO");
  std::optional<lp::Plist> scenario = file && *file ? lp::Plist::load(file) : std::nullopt;
  std::optional<lp::Plist> entry = scenario ? scenario->getDict("pkr_getInstallStatus") : std::nullopt;
  plist_t values = entry ? plist_dict_get_item(entry->raw(), "Params") : nullptr;
  if (values && plist_get_node_type(values) == PLIST_DICT) {
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(values, &it);
    for (;;) {
      char* key = nullptr;
      plist_t item = nullptr;
      plist_dict_next_item(values, it, &key, &item);
      if (!key) break;
      char* text = nullptr;
      if (item && plist_get_node_type(item) == PLIST_STRING) plist_get_string_val(item, &text);
      pugi::xml_node param = params.append_child("param");
      param.append_attribute("name").set_value(key);
      param.text().set(text ? text : "");
      free(text);
      free(key);
    }
    free(it);
  }
  std::ostringstream out;
  document.save(out, "", pugi::format_raw);
  return out.str();
}
#endif

int clean(const char* entryPoint, const std::string& key, int32_t* out) {
  lp::setSystemRoot("");
  const Scenario scenario = scenarioFor(entryPoint);
  appendLine("Requests", entryPoint);
  if (out) *out = 0;
  if (scenario.result) return *scenario.result;
  std::ifstream in(recordFolder() + "/Installed");
  std::vector<std::string> kept;
  std::string line;
  std::string folder;
  if (!folderOfKey(key, folder)) return kBadArguments;
  while (std::getline(in, line)) {
    const size_t bar = line.find('|');
    if (bar == std::string::npos) continue;
    const std::string name = line.substr(bar + 1);
    if (line.compare(0, bar, key) == 0 && plainName(name)) {
      std::error_code ec;
      fs::remove_all(fs::path(folder) / name, ec);
    } else {
      kept.push_back(line);
    }
  }
  in.close();
  std::ofstream rewrite(recordFolder() + "/Installed", std::ios::trunc);
  for (const auto& k : kept) rewrite << k << "\n";
  return 0;
}

}  // namespace

#define PKR_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef ZARVOPKR_WITHOUT_DATA
PKR_EXPORT int pkr_startWorkflowWithData(PKRRequestInfo* request, const char* data, void** out) {
  if (out) *out = nullptr;
  return startWorkflow("pkr_startWorkflowWithData", request, data, nullptr);
}
#endif

PKR_EXPORT int pkr_startWorkflowWithPropertyFlags(PKRRequestInfo* request, const char* flags,
                                                  void** out) {
  if (out) *out = nullptr;
  return startWorkflow("pkr_startWorkflowWithPropertyFlags", request, nullptr, flags);
}

PKR_EXPORT int pkr_startWorkflow(PKRRequestInfo* request, void** out) {
  if (out) *out = nullptr;
  return startWorkflow("pkr_startWorkflow", request, nullptr, nullptr);
}

PKR_EXPORT int pkr_uninstallZDCUsingZDCCleanerTool(int32_t* out) {
  return clean("pkr_uninstallZDCUsingZDCCleanerTool", "DesktopCommon", out);
}

PKR_EXPORT int pkr_uninstallZDC64UsingZDCCleanerTool(int32_t* out) {
  return clean("pkr_uninstallZDC64UsingZDCCleanerTool", "LumoraUtilities", out);
}

PKR_EXPORT int pkr_uninstallZORUsingZORCleanerTool(int32_t* out) {
  return clean("pkr_uninstallZORUsingZORCleanerTool", "ZORUtilities", out);
}

#ifndef ZARVOPKR_WITHOUT_INSTALL_STATUS
PKR_EXPORT int pkr_getInstallStatus(char** statusXml) {
  lp::setSystemRoot("");
  if (!statusXml) return kInvalidArguments;
  *statusXml = nullptr;
  const Scenario scenario = scenarioFor("pkr_getInstallStatus");
  if (scenario.result) return *scenario.result;
  if (!workflowRan) return kStatusError;
  *statusXml = handOut(installResultXml());
  return *statusXml ? 0 : kStatusError;
}
#endif

// The launcher passes the text, the core module the address of its pointer.
PKR_EXPORT void pkr_freeString(char* text) { releaseHandedOut(text); }

PKR_EXPORT int pkr_getAppletAndPackageInfo(const char* inventoryPath, char** xml) {
  return inventoryQuery("pkr_getAppletAndPackageInfo", inventoryPath, xml, &appletInventoryXml);
}

PKR_EXPORT int pkr_getCurrentQZVersion(const char* inventoryPath, char** xml) {
  return inventoryQuery("pkr_getCurrentQZVersion", inventoryPath, xml, &metadataXml);
}

PKR_EXPORT int pkr_createLibraryRef(void** libraryRef, const char* folder) {
  lp::setSystemRoot("");
  appendLine("Requests", std::string("pkr_createLibraryRef|folder=") + (folder ? folder : ""));
  if (!libraryRef || !folder) return kInvalidArguments;
  *libraryRef = nullptr;
  if (!fs::is_directory(folder)) return kFileNotFound;
  *libraryRef = new LibraryRef{folder, {}};
  return 0;
}

PKR_EXPORT int pkr_getInstalledPackagesInfo(void* libraryRef, char** packagesXml) {
  if (!libraryRef) return kInvalidLibraryRef;
  if (!packagesXml) return kInvalidArguments;
  *packagesXml = nullptr;
  auto* ref = static_cast<LibraryRef*>(libraryRef);
  const int status = installedPackagesXml(ref->folder, ref->packagesXml);
  if (status == 0) *packagesXml = ref->packagesXml.data();
  return status;
}

// Both spellings release a reference (the launcher's pieces disagree).
PKR_EXPORT int pkr_freeLibraryRef(void** libraryRef) {
  if (!libraryRef || !*libraryRef) return kInvalidLibraryRef;
  delete static_cast<LibraryRef*>(*libraryRef);
  *libraryRef = nullptr;
  return 0;
}

PKR_EXPORT int pkr_freeLiraryRef(void** libraryRef) { return pkr_freeLibraryRef(libraryRef); }

// The entry points have the types the launcher binds.
static_assert(std::is_same_v<decltype(&pkr_freeString), pkr_freeString_t>);
static_assert(std::is_same_v<decltype(&pkr_createLibraryRef), pkr_createLibraryRef_t>);
static_assert(std::is_same_v<decltype(&pkr_getInstalledPackagesInfo),
                             pkr_getInstalledPackagesInfo_t>);
static_assert(std::is_same_v<decltype(&pkr_freeLiraryRef), pkr_freeLibraryRef_t>);
#ifndef ZARVOPKR_WITHOUT_INSTALL_STATUS
static_assert(std::is_same_v<decltype(&pkr_getInstallStatus), pkr_getInstallStatus_t>);
#endif
