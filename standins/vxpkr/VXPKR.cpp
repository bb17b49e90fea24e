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

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <thread>

#include "platform/plist/Plist.h"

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
