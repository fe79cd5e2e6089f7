// qelib32: the query library the dBase and Oracle drivers run on.
//
// A connection names its data source in a connect string of KEY=value
// entries separated by ';':
//   DSN=QEDBF;DB=<directory>   dBase: every .DBF file of the directory is a
//                              table ("." is the current directory)
//   DSN=QEOR;SRVR=<file> or DB=<file>
//                              Oracle kind: an SQLite database file
//   UID=<user>                 the user name USER and the catalogue views
//                              answer (Oracle kind)
// SQL runs on SQLite. One statement per call; the escape literals [d'…'],
// [t'…'] and [dt'…'] are rewritten before execution.
//
// Every call sets the calling thread's status (QueryLibStatus): 0 success,
// 1 success with a warning (a damaged file read as far as it goes),
// 2 end of data, 4 error (QueryLibErrorNumber and QueryLibErrorText tell
// which). Error numbers lie at QE_ERROR_BASE and above: the library's own,
// or QE_ERROR_BASE plus SQLite's primary result code. Handles are 16 bits
// wide; 0 is never a valid handle. A connection and its statements are used
// by one thread at a time; different connections may run on different
// threads.
#pragma once

#include <cstdint>

#if defined(__GNUC__)
#define QE_EXPORT __attribute__((visibility("default")))
#else
#define QE_EXPORT
#endif

extern "C" {

// Status values.
constexpr short QE_OK = 0;
constexpr short QE_INFO = 1;    // success, with a warning in the error number and text
constexpr short QE_EOF = 2;
constexpr short QE_ERROR = 4;

// Error numbers.
constexpr long QE_ERROR_BASE = 5000;           // + SQLite's primary result code
constexpr long QE_ERR_BAD_HANDLE = 5301;       // unknown connection or statement
constexpr long QE_ERR_CONNECT = 5302;          // connect string or data source refused
constexpr long QE_ERR_TWO_STATEMENTS = 5303;   // a text holding a second statement
constexpr long QE_ERR_FORWARD_ONLY = 5304;     // backward or random fetch on a forward-only cursor
constexpr long QE_ERR_NO_ROW = 5305;           // no current row
constexpr long QE_ERR_NOT_EDITABLE = 5306;     // result not over one table
constexpr long QE_ERR_TRANSACTION = 5307;      // begin twice, commit without begin
constexpr long QE_ERR_BAD_COLUMN = 5308;       // column number out of range
constexpr long QE_ERR_DBASE = 5309;            // a dBase table or index refused the request
constexpr long QE_ERR_TOO_MANY = 5310;         // no free handle
constexpr long QE_ERR_ROW_CHANGED = 5312;      // a positioned write found the row changed or gone
constexpr long QE_ERR_STOPPED = 5313;          // the caller's stop check stopped the statement; it was undone
constexpr long QE_WARN_DAMAGED = 5311;         // (status QE_INFO) a damaged file was read as far as it goes

// Cursor kinds of QueryLibSetCursorKind.
constexpr short QE_CURSOR_FORWARD = 105;
constexpr short QE_CURSOR_SCROLL = 106;

// Column types of QueryLibColumnType.
constexpr short QE_TYPE_CHAR = 1;
constexpr short QE_TYPE_DECIMAL = 7;
constexpr short QE_TYPE_DATETIME = 8;
// Type code of a logical column in QueryLibTableColumns.
constexpr short QE_CODE_LOGICAL = -7;
// Subtype of a date/time column that holds dates only.
constexpr short QE_SUBTYPE_DATE = 9;

// Length a fetch stores for a NULL value.
constexpr long QE_NULL_DATA = -2;

QE_EXPORT short QueryLibInit();
QE_EXPORT short QueryLibTerm();

QE_EXPORT short QueryLibConnect(const char* connect);
QE_EXPORT short QueryLibDisconnect(short connection);
// Kind of the cursor of the connection's next statement: 105 or 106.
QE_EXPORT short QueryLibSetCursorKind(short connection, short kind);
// Runs one statement; returns the statement handle of its result (also for
// statements without rows, whose result is empty).
QE_EXPORT short QueryLibExecute(short connection, const char* sql);
// The columns of a table as a result of one row per column: 1 qualifier,
// 2 owner, 3 table, 4 column name, 5 type name, 6 length (character
// columns: width + 1), 7 type code (1 character, 3 numeric, 100 memo,
// 111 date, 110 float, -7 logical: 1 true, 0 false), 8 precision, 9 radix,
// 10 decimals, 11 nullable, 12 remarks.
QE_EXPORT short QueryLibTableColumns(short connection, const char* table);
QE_EXPORT short QueryLibEndStatement(short statement);

QE_EXPORT short QueryLibColumnCount(short statement);
QE_EXPORT short QueryLibColumnType(short statement, short column);
QE_EXPORT long QueryLibColumnWidth(short statement, short column);
// The column's name in the result; "" for a column that is not there.
QE_EXPORT const char* QueryLibColumnName(short statement, short column);
QE_EXPORT short QueryLibColumnIsTime(short statement, short column);
QE_EXPORT short QueryLibColumnSubtype(short statement, short column);

// Binds a column (1-based) to a text buffer. On bind, *length holds the
// number of text bytes the buffer takes (it has room for one more, the
// NUL). Every fetch writes the value converted by the picture ("h:i:s",
// "yyyy-mm-dd", "yyyy-mm-dd h:m:s.ss", or a decimal picture of '#'s with
// one point), NUL-terminated, and stores its length or -2 for NULL. A value
// longer than the buffer fills it and stores its whole length, so that the
// caller can bind a larger buffer, which shows the current row at once (a
// decimal picture drops only zeros beyond its places, never a digit).
// PutBoundColumns refuses a length beyond its buffer.
QE_EXPORT short QueryLibBindColumn(short statement, short column, char* buffer, long* length,
                                   const char* picture);

QE_EXPORT long QueryLibRowCount(short statement);
QE_EXPORT long QueryLibCurrentRowNumber(short statement);
QE_EXPORT short QueryLibFetchNext(short statement);
QE_EXPORT short QueryLibFetchPrev(short statement);
QE_EXPORT short QueryLibFetchRow(short statement, long row);

// Editing a result over one table: InsertRow starts a new empty row after
// the last; PutBoundColumns takes the bound buffers into the current (or
// new) row of the result; WriteRow writes that row to the table; DeleteRow
// deletes the current row from the table and the result. ForgetRow removes
// the current row from the result only.
QE_EXPORT short QueryLibInsertRow(short statement, long row);
QE_EXPORT short QueryLibPutBoundColumns(short statement);
QE_EXPORT short QueryLibWriteRow(short statement);
QE_EXPORT short QueryLibDeleteRow(short statement);
QE_EXPORT short QueryLibForgetRow(short statement);

QE_EXPORT short QueryLibBeginTrans(short connection);
QE_EXPORT short QueryLibCommit(short connection);
QE_EXPORT short QueryLibRollback(short connection);

// The caller's check, asked while a statement runs and while it waits for
// a lock (a bounded wait, 30 s): nonzero stops the statement, which is
// rolled back and fails with QE_ERR_STOPPED. A statement begun while the
// check already answers nonzero is not stopped. Process-wide; null: none.
QE_EXPORT void QueryLibSetStopCheck(int (*check)());

QE_EXPORT short QueryLibStatus();
QE_EXPORT long QueryLibErrorNumber();
QE_EXPORT const char* QueryLibErrorText();

}  // extern "C"
