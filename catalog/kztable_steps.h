// The steps by which table designs reach data sources and the application
// file, seen from one place.
//
// Every statement the table code sends (CREATE, ALTER, DROP, the catalogue
// and copy queries) and every write of a design record passes through
// TableStep first. A watcher installed with SetTableStepWatcher sees each
// step (its kind and text) before it runs and may stop it by returning a
// failure it has recorded in the calling thread's error state; the step then
// fails with that code as if the data source or file had refused it.
// Without a watcher TableStep returns 0 at once.
//
// Step kinds: "execute" (a statement), "open" (a query), "insert-row" (a row
// stored into a new table, text: the target's physical name), "insert-object",
// "update-object" (the design record, text: the design's name), "commit"
// (a conversion's copy committed, no text), "begin" (the transaction that
// locks an Oracle-kind file's old table, text: its physical name). A row
// of a query written over several tables adds "row-write" (one table's
// row about to be written, text: the table) and "row-commit" (one data
// source's transaction about to be committed, text: its tables).
//
// The watcher is process-wide and may be called from any thread (a
// conversion runs on a worker thread).
#pragma once

#include <functional>
#include <string>

class KZDB;

using KZTABLESTEPWATCHER = std::function<long(const char* step, const char* text)>;

// Installs the watcher; an empty one removes it.
void SetTableStepWatcher(KZTABLESTEPWATCHER watcher);
// 0, or what the watcher returned for the step.
long TableStep(const char* step, const char* text);

// Execute and Open on a connection, each after its step.
long TableExecute(KZDB& connection, const std::string& sql);
long TableOpen(KZDB& connection, const std::string& sql, long forwardOnly);

// The data-source kind a driver kind stands for (1 DB2, 2 Oracle, 3 dBase);
// the DB2 driver serves every DB2 kind alike.
long KindOfDriver(long driverKind);
// True when a failure's message says that the object being created is
// there already.
bool IsAlreadyExistsMessage(const char* message);
