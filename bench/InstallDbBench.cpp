// The product install database against the sqlite3 shell, on the same file
// in the same run:
// - the top-level product list of 5,000 products and 2,500 reference rows
//   (pkrDbGetAllTopLevelProducts) against the shell running one NOT EXISTS
//   join;
// - the same 5,000 product rows inserted through PKRSqliteWrapper and by the
//   shell, each in one transaction;
// - how long one statement waits while another process holds an exclusive
//   lock for two seconds;
// - Pair: the top-level list against a small C program on the SQLite API
//   running the same queries with one prepared statement (TopLevelPeer.c),
//   alternately, both lists compared (goal: ours at most 2x).
// The machine's load average is printed with the context.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "bench/Pairs.h"
#include "bench/TopLevelPeer.h"
#include "installengine/db/PKRDBInterface.h"
#include "installengine/db/PKRDBTypes.h"
#include "installengine/db/PKRSqliteWrapper.h"
#include "platform/task/Task.h"
#include "testing/ChildProcess.h"
#include "testing/Files.h"
#include "testing/Sandbox.h"
#include "testing/SqliteShell.h"

namespace lt = lumora::testing;

namespace {

constexpr int kProducts = 5000;
constexpr int kReferences = 2500;
constexpr const char* kDbFile = "/Library/Application Support/Zarvo/vops/vxpkr.db";

std::string code(int i) { return "P" + std::to_string(i); }

// The rows as one script, and as maps for the wrapper.
std::string productInserts() {
  std::ostringstream sql;
  sql << "BEGIN;\n";
  for (int i = 0; i < kProducts; ++i)
    sql << "INSERT OR REPLACE INTO product_installation_info ( ProcessorFamily, ProductVersion, "
           "QRPCode, Status ) VALUES ( '64Bit', '1.0', '"
        << code(i) << "', '1' );\n";
  sql << "COMMIT;\n";
  return sql.str();
}

std::string referenceInserts() {
  std::ostringstream sql;
  sql << "BEGIN;\n";
  // Products 0..2499 are referenced by products 2500..4999.
  for (int i = 0; i < kReferences; ++i)
    sql << "INSERT INTO product_reference_info VALUES ('" << code(i) << "', '1.0', '64Bit', '"
        << code(kProducts - 1 - i) << "', '1.0', '64Bit', 'dep');\n";
  sql << "COMMIT;\n";
  return sql.str();
}

const char kTopLevelJoin[] =
    "SELECT p.QRPCode, p.ProductVersion, p.ProcessorFamily, p.Status FROM "
    "product_installation_info p WHERE NOT EXISTS (SELECT 1 FROM product_reference_info r WHERE "
    "r.QRPCode = p.QRPCode AND r.ProductVersion = p.ProductVersion AND r.ProcessorFamily = "
    "p.ProcessorFamily)";

struct Machine {
  Machine() {
    const char* id = nullptr;
    pkrDbCreateSession(&id, kDBOpenModeReadWrite);
    pkrDbBeginTransaction(id, "bench");
    pkrDbEndTransaction(id, "bench");
    pkrDbCloseSession(id);
    db = sandbox.path(kDbFile);
  }
  void runScript(const std::string& name, const std::string& sql) {
    const std::string file = sandbox.path("/tmp/" + name);
    std::ofstream(file) << sql;
    lt::sqliteShell(db, ".read '" + file + "'");
  }
  lt::Sandbox sandbox;
  std::string db;
};

// Ended by main after the runs, so that its sandbox does not stay behind.
std::unique_ptr<Machine> g_filled;

Machine& filledMachine() {
  if (!g_filled) {
    g_filled = std::make_unique<Machine>();
    g_filled->runScript("products.sql", productInserts());
    g_filled->runScript("references.sql", referenceInserts());
  }
  return *g_filled;
}

void BM_TopLevelProducts_pkrDb(benchmark::State& state) {
  filledMachine();
  int listed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const char* id = nullptr;
    pkrDbCreateSession(&id, kDBOpenModeReadOnly);
    state.ResumeTiming();
    VXProdRefStruct** list = nullptr;
    int* count = nullptr;
    if (pkrDbGetAllTopLevelProducts(id, &list, &count) == 0) listed = *count;
    state.PauseTiming();
    pkrDbCloseSession(id);
    state.ResumeTiming();
  }
  state.counters["listed"] = listed;
}

void BM_TopLevelProducts_sqlite3Shell(benchmark::State& state) {
  Machine& m = filledMachine();
  size_t lines = 0;
  for (auto _ : state) {
    lt::ShellResult r = lt::sqliteShell(m.db, kTopLevelJoin);
    lines = static_cast<size_t>(std::count(r.output.begin(), r.output.end(), '\n'));
  }
  state.counters["listed"] = static_cast<double>(lines);
}

void BM_Insert5000_PKRSqliteWrapper(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Machine m;
    PKRSqliteWrapper w;
    w.initWithDBPath(m.db.c_str(), 1);
    state.ResumeTiming();
    w.beginTransction("bench");
    for (int i = 0; i < kProducts; ++i)
      w.insertOrReplaceRecordWithMapIntoTable({{"QRPCode", code(i)},
                                               {"ProductVersion", "1.0"},
                                               {"ProcessorFamily", "64Bit"},
                                               {"Status", "1"}},
                                              "product_installation_info");
    w.endTransaction("bench");
  }
}

void BM_Insert5000_sqlite3Shell(benchmark::State& state) {
  const std::string script = productInserts();
  for (auto _ : state) {
    state.PauseTiming();
    Machine m;
    const std::string file = m.sandbox.path("/tmp/products.sql");
    std::ofstream(file) << script;
    state.ResumeTiming();
    lt::sqliteShell(m.db, ".read '" + file + "'");
  }
}

// One statement while a shell holds an exclusive lock for two seconds.
void BM_StatementWaitForTwoSecondLock(benchmark::State& state) {
  Machine& m = filledMachine();
  PKRSqliteWrapper w;
  w.initWithDBPath(m.db.c_str(), 1);
  int succeeded = 0;
  int runs = 0;
  for (auto _ : state) {
    const std::string marker = m.sandbox.path("/tmp/locked");
    ::unlink(marker.c_str());
    const std::string script = m.sandbox.path("/tmp/hold.sql");
    std::ofstream(script) << "BEGIN EXCLUSIVE;\n.shell touch '" << marker
                          << "'\n.shell sleep 2\nCOMMIT;\n";
    lt::ChildProcess shell({"/usr/bin/sqlite3", "-batch", m.db, ".read '" + script + "'"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (access(marker.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    int rows = 0;
    succeeded += w.executeGeneralSQLQueryWithCallbackAndContext(
        "SELECT count(*) FROM product_installation_info",
        [](void* c, int, char** v, char**) { *static_cast<int*>(c) = atoi(v[0]); return 0; },
        &rows);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    ++runs;
    shell.wait(20000);
  }
  state.counters["succeeded"] = succeeded;
  state.counters["runs"] = runs;
}

// The two lists as "code|version|family|status" lines.
lumora::bench::Side topLevelOurs() {
  filledMachine();
  const char* id = nullptr;
  pkrDbCreateSession(&id, kDBOpenModeReadOnly);
  VXProdRefStruct** list = nullptr;
  int* count = nullptr;
  const auto start = std::chrono::steady_clock::now();
  const int rc = pkrDbGetAllTopLevelProducts(id, &list, &count);
  lumora::bench::Side side;
  side.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  side.ok = rc == 0;
  for (int i = 0; side.ok && i < *count; ++i)
    side.output += std::string(list[i]->qrpCode) + "|" + list[i]->productVersion + "|" +
                   toProcessorFamilyString(list[i]->processorFamily) + "|" + list[i]->type + "\n";
  pkrDbCloseSession(id);
  return side;
}

lumora::bench::Side topLevelPeerSide() {
  Machine& m = filledMachine();
  sqlite3* db = nullptr;
  lumora::bench::Side side;
  side.ok = sqlite3_open_v2(m.db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK;
  char* text = nullptr;
  size_t size = 0;
  const auto start = std::chrono::steady_clock::now();
  side.ok = side.ok && topLevelPeer(db, &text, &size) == SQLITE_OK;
  side.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (text) side.output.assign(text, size);
  std::free(text);
  sqlite3_close(db);
  return side;
}

std::string loadAverage() {
  std::string text = lt::readWholeFile("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

}  // namespace

BENCHMARK(BM_TopLevelProducts_pkrDb)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopLevelProducts_sqlite3Shell)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert5000_PKRSqliteWrapper)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert5000_sqlite3Shell)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatementWaitForTwoSecondLock)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  const int pairs = lumora::bench::takePairsFlag(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  // First, while the filled machine's root is the process's: each later
  // machine of the insert cases takes the root with it when it goes.
  lumora::bench::runPairs("top-level list of 5,000 products", "C on SQLite", pairs, topLevelOurs,
                          topLevelPeerSide);
  benchmark::AddCustomContext("loadavg", loadAverage());
  benchmark::RunSpecifiedBenchmarks();
  std::fprintf(stderr, "loadavg after the run: %s\n", loadAverage().c_str());
  benchmark::Shutdown();
  g_filled.reset();
  return lumora::bench::pairsExitCode();
}
