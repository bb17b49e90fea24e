#pragma once
// The product install database's schema texts (version 2) and its one upgrade
// step (version 1 to 2).

namespace PKRSchema {

// The eight tables in creation order; the last is pkr_meta.
constexpr int kCreateTableStatementCount = 8;
extern const char* const kCreateTableStatements[kCreateTableStatementCount];
constexpr int kPkrMetaStatement = 7;

// The seven tables that hold other programs' rows (all but pkr_meta).
constexpr int kDataTableCount = 7;
extern const char* const kDataTables[kDataTableCount];

constexpr int kUpgradeStep1StatementCount = 40;
extern const char* const kUpgradeStep1Statements[kUpgradeStep1StatementCount];

// The transaction named CREATE DB that creation and the meta-table step use.
extern const char* const kBeginCreateTransaction;
extern const char* const kEndCreateTransaction;
extern const char* const kRollbackCreateTransaction;

constexpr int kSchemaVersion = 2;
constexpr int kSchemaCompatibilityVersion = 1;

}  // namespace PKRSchema
