// The SQLite virtual-table module "dbf" over dBase files.
//
//   CREATE VIRTUAL TABLE temp."ORDERS" USING dbf('/dir/ORDERS.DBF')
// opens an existing file; with column definitions after the path
//   CREATE VIRTUAL TABLE temp."T" USING dbf('/dir/T.DBF', A CHAR(10), N NUMERIC(10,2))
// creates the file first. DROP TABLE deletes the file and its memo and index
// files. The rowid is the record number; deleted records are skipped.
//
// Indexes are kept as definitions in a small text file beside the table
// ("<name>.QIX"): a unique one refuses a duplicate key on insert and update.
// Writes are journalled in memory per transaction, so a rollback restores
// the file.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "qelib/dbffile.h"

namespace qe {

// While set on a thread, dropping a table of the module keeps its files
// (used when a connection forgets a table whose file went away).
extern thread_local bool g_keepFiles;

// Registers the module on a connection; returns an SQLite result code.
int RegisterDbfModule(sqlite3* db);

// Reads one column definition ("NAME CHAR(10)", "N NUMERIC(19,2) NOT NULL")
// into a dBase field; err names the fault.
bool ParseFieldDefinition(const std::string& text, DbfField& field, std::string& err);

// Index definitions kept beside a table.
struct DbfIndex {
    std::string name;
    bool unique = false;
    std::vector<std::string> columns;
};
std::string IndexPathFor(const std::string& dbfPath);
std::vector<DbfIndex> LoadIndexes(const std::string& dbfPath);
// Adds an index to a table; a unique index over rows that already hold a
// duplicate key is refused.
bool CreateDbfIndex(const std::string& dbfPath, const DbfIndex& index, std::string& err);
// Removes the named index from the table's list; false when it has none.
bool DropDbfIndex(const std::string& dbfPath, const std::string& name);

// Field values as SQL sees them: the text of a field, or null for a blank
// field. Exposed for the column list of a table.
std::string DeclaredType(const DbfField& f);

}  // namespace qe
