// KZDBDB2: the driver of the DB2 data-source kinds (DB2/2, SQL/DS, DB2/MVS,
// DB2/400) over the bridge module VLMDB2 (db2bridge/vlmdb2.h).
//
// The bridge is loaded by module name and its 18 functions bound by name
// the first time a DB2 driver is constructed: libvlmdb2.so beside the
// engine library, else through the library path. A driver whose bridge is
// not completely bound calls none of it: every operation that needs it
// answers 205 with the reason.
//
// DB2 cursors only move forwards, so every row taken from the main cursor
// goes into a row cache (KZLOG) that serves absolute, next and previous
// fetches. A row the main cursor has left behind is re-selected FOR UPDATE
// on a second cursor before it is updated or deleted; the re-select finds it
// only while it still holds the values first read (204 otherwise). A
// commit closes the cursors opened FOR UPDATE, and a rollback all of them,
// so what they still hold is drained into the caches first. A rollback
// takes out of the caches the rows inserted and undoes the rows changed or
// deleted during the transaction; rows merely fetched stay.
//
// Process-wide state: one DB2 connection (one database name), one
// transaction flag for all DB2 drivers (a transaction begun on one covers
// them all), a commit guard and the list of all drivers that every commit
// and rollback walks. All of it, and every call into the bridge, is guarded
// by one process-wide lock that each driver operation holds while it runs,
// so drivers owned by different threads never touch each other unlocked.
// Connecting a driver to another database while a driver is connected to
// the current one is refused.
//
// Codes: the bridge's own and DB2's (already recorded through the error
// callbacks), and 97, 100, 101, 200, 201, 203, 204, 205, 206, 207, 307 with
// the location "kzdbdb2".
#pragma once

#include <map>
#include <string>
#include <vector>

#include "access/kzdbqe.h"
#include "access/kzlog.h"
#include "access/kzrow.h"
#include "base/kzstring.h"

class KZDBDB2 : public KZDBQE {
public:
    explicit KZDBDB2(KZDATABASE* owner);
    ~KZDBDB2() override;

    long DbType() override { return KZDRIVER_DB2; }
    long Connect(const char* connect) override;
    long Disconnect() override;
    long Open(const char* sql, long forwardOnly) override;
    long Close() override;
    long FetchAbsolute(long row) override;
    long FetchNext() override;
    long FetchPrev() override;
    long CurrentRow(long* row) override;
    long RowCount(long* rows) override;
    long CreateNewRecord() override;
    long UpdateCurrentRecord(unsigned long logOnly) override;
    long DeleteCurrentRecord(unsigned long logOnly) override;
    long BeginTrans() override;
    long RollbackTrans() override;
    long CommitTrans() override;
    long InTrans(long* flag) override;
    long ConvertDataToSqlConstant(const char* value, short type, char** out) override;
    long CreateColumnDefinition(char** out, const char* name, short type, long length, unsigned char scale,
                                unsigned char nullable) override;
    // The catalogued databases as rows of two text columns (alias, comment).
    // Called directly, without a database thread.
    long ListDatabases(KZLOG& list) override;
    long CreateTable(KZTABLE* table) override;
    // New rows go to the server in sets through the prepared INSERT.
    long WriteNewRows(const unsigned char* images, const std::vector<size_t>& at, unsigned long logOnly,
                      long* written) override;

    // The next word of SQL text, or null: white space is skipped; a word
    // that begins with a quote runs to its matching quote (a doubled quote
    // inside does not end it) and includes it; any other word ends before
    // white space or a quote. length = its length.
    static const char* NextSqlWord(const char* text, int& length);

    // Re-selects the current row FOR UPDATE on the second cursor: 204 when
    // no row holds the values of the row as read any more.
    long ReselectForUpdate();
    // Commits the DB2 unit of work for every DB2 driver (nothing inside a
    // transaction), then locks again the current rows of the others'
    // for-update statements.
    long CommitWork();
    // Rolls it back: every driver first drains its cursor into its cache.
    long RollbackWork();

    // Where the bridge module is loaded from; empty (the default) means
    // beside the engine library, then the library path. Takes effect at the
    // next load attempt; a bridge already bound stays.
    static void SetBridgeModulePath(const char* path);
    // Nonzero once the bridge is loaded and completely bound.
    static long BridgeBound();

private:
    // Fetches the next row of a cursor; cut = the columns whose values the
    // bridge could only carry cut.
    long FetchCursorRow(short cursor, short columns, KZROW& out, std::vector<short>* cut = nullptr);
    long FetchCursor(KZROW& out);
    // Adds the scratch row to the cache with its cut columns.
    long CacheWork();
    // Reads row n of the cache into the current row and the row as read.
    long ReadCachedRow(unsigned long n);
    // 0 when the statement named a table to write to; an error otherwise.
    long RequireTable(long line);
    long FetchRemainingRows();
    long TakeRowsUntil(unsigned long rows, bool& took);
    // The steps of CommitWork (rollback false) and RollbackWork.
    long EndWork(bool rollback);

    // Row editing.
    long ColumnSqlConstant(short cursor, std::string& literal, const KZROW& from, short column);
    long UpdateWhereCurrent(short cursor, short columns, const char* tableName, const KZROW& from);
    long DeleteWhereCurrent(short cursor, const char* tableName);
    void CloseSecondCursor();
    // Inserts the current row: through the INSERT prepared once for the
    // table with parameter markers, or as a statement text.
    long InsertRow();
    long InsertRowAsText();
    // Prepares the INSERT of the table's columns with markers, once per table.
    long PrepareInsert();
    void CloseInsert();

    KZLOG cache;                  // rows taken from the main cursor so far, in order
    KZROW rowAsRead;              // the current row as last read or written
    KZROW work;                   // scratch row for cursor fetches
    long rowsFetched = 0;         // rows taken from the main cursor
    long endOfCursor = 0;         // the main cursor answered 200
    // The main cursor's fetch failed (a value it could not carry): every
    // later fetch from it answers the same, so that no row past it is
    // taken for the next one.
    long fetchFailed = 0;
    std::string fetchFailure;
    long newRecordMode = 0;       // the current row is a new row from CreateNewRecord
    long forUpdate = 0;           // the statement holds FOR UPDATE
    KZSTRING table;               // the word after the first FROM
    long cursorOnCurrentRow = 0;  // the main cursor stands on the current row
    long currentDeleted = 0;      // the current row was deleted: its number names the row that followed
    short secondCursor = 0;       // bridge handle of the re-select cursor; 0 = none
    short insertHandle = 0;       // bridge handle of the prepared INSERT; 0 = none
    std::string insertTable;      // the table the prepared INSERT writes to
    std::vector<short> workCut;   // cut columns of the scratch row
    std::vector<short> cutNow;    // cut columns of the row as read
    // Cut columns of cached row images, by the image's offset in the cache.
    std::map<unsigned long, std::vector<short>> cutAt;
};
