/*
 * Holds the fixed SQL texts from which the install database is built and by which a version 1 file
 * is rebuilt as version 2. The wrapper runs each list from first to last inside one transaction
 * and stops at the first failure, so a statement may rely on the effects of those before it. The
 * table names serve a different purpose: they are looked up in the file's catalogue when a newly
 * created database is closed, to learn whether it holds rows. There is no code here, only
 * constants whose array lengths are fixed in the header.
 */
#include "installengine/db/PKRSchema.h"

// The statement texts are stored state: SQLite keeps each CREATE text verbatim in the
// file's catalogue, and other programs that share the file wrote theirs the same way.
// Blanks, quotes and spellings stay exactly as they are.

namespace PKRSchema {

// None of these says IF NOT EXISTS, so the full list suits only a file with an empty catalogue.
// The pkr_meta text must stay at index 7, because the upgrade runs that single entry for a file
// without the table. Each table has a composite primary key, and INSERT OR REPLACE depends on it:
// a second product row with the same code, version and family replaces the first, while the same
// code with another family is a separate row.
const char* const kCreateTableStatements[kCreateTableStatementCount] = {
    "CREATE TABLE product_installation_info ( QRPCode varchar(36), ProductVersion varchar(36), ProcessorFamily varchar(36), Status INT, constraint pk PRIMARY KEY (QRPCode, ProductVersion, ProcessorFamily) )",
    "CREATE TABLE package_installation_info ( QRPCode varchar(36), ProductVersion varchar(36), ProcessorFamily varchar(36), PackageName varchar(36), PackageVersion varchar(36), constraint pk PRIMARY KEY (QRPCode, ProductVersion, ProcessorFamily, PackageName, PackageVersion) )",
    "CREATE TABLE product_installation_meta_info ( QRPCode varchar(36), ProductVersion varchar(36), ProcessorFamily varchar(36), Key TEXT, Value TEXT, constraint pk PRIMARY KEY (QRPCode, ProductVersion, ProcessorFamily, Key) )",
    "CREATE TABLE package_installation_meta_info ( QRPCode varchar(36), ProductVersion varchar(36), ProcessorFamily varchar(36), PackageName  varchar(36), PackageVersion varchar(36), Key TEXT, Value TEXT, constraint pk PRIMARY KEY (QRPCode, ProductVersion, ProcessorFamily, PackageName, PackageVersion, Key) )",
    "CREATE TABLE product_reference_info ( QRPCode varchar(36), ProductVersion varchar(36), ProcessorFamily varchar(36), ReferencingQRPCode varchar(36), ReferencingProductVersion varchar(36), ReferencingProcessorFamily varchar(36), Type varchar, constraint pk PRIMARY KEY (QRPCode, ProductVersion, ProcessorFamily, ReferencingQRPCode, ReferencingProductVersion, ReferencingProcessorFamily) )",
    "CREATE TABLE Package_reference_info ( PackageName varchar(36), PackageVersion varchar(36), QRPCode varchar(36), ProductVersion varchar(36), ProcessorFamily varchar(36), Type TEXT,  constraint pk PRIMARY KEY (PackageName, PackageVersion, QRPCode, ProductVersion, ProcessorFamily) )",
    "CREATE TABLE user_action_info ( QRPCode varchar(36), ProductVersion varchar(36) , ProcessorFamily varchar(36), Action TEXT, TimeOfAction TEXT, constraint pk PRIMARY KEY (QRPCode, ProductVersion, ProcessorFamily, Action, TimeOfAction) )",
    "CREATE TABLE pkr_meta ( Key TEXT, Value TEXT, constraint pk PRIMARY KEY ( Key) )",
};

// Brings ProcessorFamily into the primary keys, which ALTER TABLE cannot do, so each data table is
// rebuilt: create a _new table, copy the old columns, set the family to 64Bit, drop the old table,
// rename. The copy must precede the drop, and the drop must free the name before the rename.
// product_reference_info needs a second UPDATE for the referencing family. That makes 4 index
// drops + 7 tables x 5 statements + 1 = 40. The index drops have no IF EXISTS, so a missing index
// fails the whole step.
const char* const kUpgradeStep1Statements[kUpgradeStep1StatementCount] = {
    "DROP INDEX PackageInstallationInfo_index_all ",
    "DROP INDEX PackageInstallationMetaInfo_index_all ",
    "DROP INDEX ProductInstallationInfo_index_all ",
    "DROP INDEX ProductInstallationMetaInfo_index_all ",
    "CREATE TABLE product_installation_info_new ( QRPCode varchar(36), ProductVersion varchar(36), ProcessorFamily varchar(36), Status INT, constraint pk PRIMARY KEY (QRPCode, ProductVersion, ProcessorFamily) )",
    "INSERT INTO product_installation_info_new ( QRPCode, ProductVersion, Status ) SELECT QRPCode, ProductVersion, Status FROM product_installation_info",
    "UPDATE product_installation_info_new SET ProcessorFamily = \"64Bit\"",
    "DROP TABLE product_installation_info",
    "ALTER TABLE product_installation_info_new RENAME TO product_installation_info",
    "CREATE TABLE product_installation_meta_info_new ( QRPCode varchar(36), ProductVersion varchar(36), ProcessorFamily varchar(36), Key TEXT, Value TEXT, constraint pk PRIMARY KEY (QRPCode, ProductVersion, ProcessorFamily, Key) )",
    "INSERT INTO product_installation_meta_info_new ( QRPCode, ProductVersion, Key, Value ) SELECT QRPCode, ProductVersion, Key, Value FROM product_installation_meta_info",
    "UPDATE product_installation_meta_info_new SET ProcessorFamily = \"64Bit\"",
    "DROP TABLE product_installation_meta_info",
    "ALTER TABLE product_installation_meta_info_new RENAME TO product_installation_meta_info",
    "CREATE TABLE package_installation_info_new ( QRPCode varchar(36), ProductVersion varchar(36), ProcessorFamily varchar(36), PackageName varchar(36), PackageVersion varchar(36), constraint pk PRIMARY KEY (QRPCode, ProductVersion, ProcessorFamily, PackageName, PackageVersion) )",
    "INSERT INTO package_installation_info_new ( QRPCode, ProductVersion, PackageName, PackageVersion ) SELECT QRPCode, ProductVersion, PackageName, PackageVersion FROM package_installation_info",
    "UPDATE package_installation_info_new SET ProcessorFamily = \"64Bit\"",
    "DROP TABLE package_installation_info",
    "ALTER TABLE package_installation_info_new RENAME TO package_installation_info",
    "CREATE TABLE package_installation_meta_info_new ( QRPCode varchar(36), ProductVersion varchar(36), ProcessorFamily varchar(36), PackageName  varchar(36), PackageVersion varchar(36), Key TEXT, Value TEXT, constraint pk PRIMARY KEY (QRPCode, ProductVersion, ProcessorFamily, PackageName, PackageVersion, Key) )",
    "INSERT INTO package_installation_meta_info_new ( QRPCode, ProductVersion, PackageName, PackageVersion, Key, Value ) SELECT QRPCode, ProductVersion, PackageName, PackageVersion, Key, Value FROM package_installation_meta_info",
    "UPDATE package_installation_meta_info_new SET ProcessorFamily = \"64Bit\"",
    "DROP TABLE package_installation_meta_info",
    "ALTER TABLE package_installation_meta_info_new RENAME TO package_installation_meta_info",
    "CREATE TABLE product_reference_info_new ( QRPCode varchar(36), ProductVersion varchar(36), ProcessorFamily varchar(36), ReferencingQRPCode varchar(36), ReferencingProductVersion varchar(36), ReferencingProcessorFamily varchar(36), Type varchar, constraint pk PRIMARY KEY (QRPCode, ProductVersion, ProcessorFamily, ReferencingQRPCode, ReferencingProductVersion, ReferencingProcessorFamily) )",
    "INSERT INTO product_reference_info_new ( QRPCode, ProductVersion, ReferencingQRPCode, ReferencingProductVersion, Type ) SELECT QRPCode, ProductVersion, ReferencingQRPCode, ReferencingProductVersion, Type FROM product_reference_info",
    "UPDATE product_reference_info_new SET ProcessorFamily = \"64Bit\"",
    "UPDATE product_reference_info_new SET ReferencingProcessorFamily = \"64Bit\"",
    "DROP TABLE product_reference_info",
    "ALTER TABLE product_reference_info_new RENAME TO product_reference_info",
    "CREATE TABLE Package_reference_info_new ( PackageName varchar(36), PackageVersion varchar(36), QRPCode varchar(36), ProductVersion varchar(36), ProcessorFamily varchar(36), Type TEXT,  constraint pk PRIMARY KEY (PackageName, PackageVersion, QRPCode, ProductVersion, ProcessorFamily) )",
    "INSERT INTO Package_reference_info_new ( PackageName, PackageVersion, QRPCode, ProductVersion, Type ) SELECT PackageName, PackageVersion, QRPCode, ProductVersion, Type FROM Package_reference_info",
    "UPDATE Package_reference_info_new SET ProcessorFamily = \"64Bit\"",
    "DROP TABLE Package_reference_info",
    "ALTER TABLE Package_reference_info_new RENAME TO Package_reference_info",
    "CREATE TABLE user_action_info_new ( QRPCode varchar(36), ProductVersion varchar(36) , ProcessorFamily varchar(36), Action TEXT, TimeOfAction TEXT, constraint pk PRIMARY KEY (QRPCode, ProductVersion, ProcessorFamily, Action, TimeOfAction) )",
    "INSERT INTO user_action_info_new ( QRPCode, ProductVersion, Action, TimeOfAction ) SELECT QRPCode, ProductVersion, Action, TimeOfAction FROM user_action_info",
    "UPDATE user_action_info_new SET ProcessorFamily = \"64Bit\"",
    "DROP TABLE user_action_info",
    "ALTER TABLE user_action_info_new RENAME TO user_action_info",
};

// SQLite accepts a name after TRANSACTION but gives it no meaning. Transactions do not nest, so
// this BEGIN fails while another transaction is open on the connection, whatever its name.
const char* const kBeginCreateTransaction = "BEGIN TRANSACTION \"CREATE DB\"";
// END is SQLite's synonym for COMMIT: this is the point at which the created tables become visible
// to other connections.
const char* const kEndCreateTransaction = "END TRANSACTION \"CREATE DB\"";
const char* const kRollbackCreateTransaction = "ROLLBACK TRANSACTION \"CREATE DB\"";

// The spelling must match the CREATE texts letter for letter, including the capital P of
// Package_reference_info. SQLite ignores case in table names, but the check at close looks these
// names up in a case-sensitive set and skips a table it does not find, so a different spelling
// would leave that table's rows uncounted.
const char* const kDataTables[kDataTableCount] = {
    "product_installation_info",      "package_installation_info",
    "product_installation_meta_info", "package_installation_meta_info",
    "product_reference_info",         "Package_reference_info",
    "user_action_info",
};

}  // namespace PKRSchema
