// Tables the engine makes for a job that may not finish: the new table of a
// conversion, a make-table's new table, a query's temporary copies.
//
// Each one is listed, before it is created, in VLMWORK.LST in
// the application file's directory (one line per table: the process id,
// the data source and the physical name), and taken off the list once a
// stored design names it or it is dropped. A listed table whose process is
// no longer running is a leftover of a job that was killed:
// ReclaimWorkTables drops it, unless a stored design of the application
// names it, and takes it off the list. Tables that are not on the list are
// never dropped here.
//
// A table a conversion is replacing is marked on the list from just before
// the copy is committed until the design's record names the new table:
// writers that get the table's lock in between refuse their write. A mark
// is never a reason to drop its table; a killed process's marks are void.
#pragma once

#include <string>
#include <vector>

class KZDATABASE;

// Lists a table the calling process has just made; failures are ignored
// (the table is then only not reclaimed).
void ListWorkTable(KZDATABASE& db, const char* dataSource, const char* physical);
// Takes a table of this process off the list.
void UnlistWorkTable(KZDATABASE& db, const char* dataSource, const char* physical);
// Drops the leftovers listed for dataSource; every error held.
void ReclaimWorkTables(KZDATABASE& db, const char* dataSource);
// The same for every data source with a leftover listed (at the open of
// the application).
void ReclaimAllWorkTables(KZDATABASE& db);

// Marks and unmarks a table this process is replacing.
void MarkTableReplaced(KZDATABASE& db, const char* dataSource, const char* physical);
void UnmarkTableReplaced(KZDATABASE& db, const char* dataSource, const char* physical);
// The physical names of the tables of dataSource (null: of any data
// source) a running process is replacing.
std::vector<std::string> TablesBeingReplaced(KZDATABASE& db, const char* dataSource);
