// The SQLite virtual-table module "dbf" over dBase files.
//
//   CREATE VIRTUAL TABLE temp."ORDERS" USING dbf('/dir/ORDERS.DBF')
// opens an existing file; with column definitions after the path
//   CREATE VIRTUAL TABLE temp."T" USING dbf('/dir/T.DBF', A CHAR(10), N NUMERIC(10,2))
// creates the file first; a last argument CODEPAGE UTF8 makes a file that
// names no code page and keeps its texts as UTF-8. DROP TABLE deletes the file and its memo and index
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

#include "qelib/dbffield.h"
#include "qelib/dbfindex.h"

namespace qe {

// While set on a thread, dropping a table of the module keeps its files
// (used when a connection forgets a table whose file went away).
extern thread_local bool g_keepFiles;

// Damage a scan found in a file and read past (a record count beyond the
// records there), reported once per table; the library hands it out as the
// status of its next successful call.
extern thread_local std::string g_damageNote;

// The open of the table file at `path` through which a table of this
// connection holds the file's write lock; nullptr when none does.
DbfFile* HeldDbfFile(sqlite3* db, const std::string& path);

// Takes the write lock of the connection's table over the file at path,
// as the start of a write does, for a statement about to write it: a table
// declared inside an open transaction is joined to it without that start,
// and its statement would otherwise read its rows before holding the lock.
// An SQLite result code; err says why the lock was refused.
int HoldDbfTableForWrite(sqlite3* db, const std::string& path, std::string& err);

// Registers the module on a connection; returns an SQLite result code.
int RegisterDbfModule(sqlite3* db);

}  // namespace qe
