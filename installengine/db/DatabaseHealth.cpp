/*
 * Opens the file read-only, runs SQLite's quick check and boils the outcome down to one short line
 * of text. The result is whether that line stayed empty, so a path that finds damage has to write
 * to problem, while other failures leave it empty and count as sound.
 */
#include "installengine/db/DatabaseHealth.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace PKRWrapper {
namespace {

bool damagedCode(int rc) {
  // The low byte holds the primary code: the extended code 267 (11 + 256) reduces to 11,
  // SQLITE_CORRUPT.
  rc &= 0xff;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

}  // namespace

bool databaseIsSound(const std::string& path, std::string& problem) {
  problem.clear();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_close(db);
    return true;
  }
  sqlite3_busy_timeout(db, 1000);
  sqlite3_stmt* statement = nullptr;
  // A fault or two is enough to tell; the whole list could be long.
  rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(2)", -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      const std::string verdict = text ? text : "";
      if (verdict != "ok") {
        // One line, bounded: it goes into a dialog.
        std::string lines = verdict;
        const std::string marker = "*** in database main ***\n";
        if (lines.rfind(marker, 0) == 0) lines.erase(0, marker.size());
        for (char c : lines.substr(0, 300)) problem += c == '\n' ? ' ' : c;
      }
      rc = SQLITE_OK;
    }
  }
  // Covers damage that shows up as an error from prepare or step and not as a verdict row.
  if (damagedCode(rc)) problem = sqlite3_errstr(rc);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return problem.empty();
}

}  // namespace PKRWrapper
