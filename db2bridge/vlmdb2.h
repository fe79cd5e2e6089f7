// The DB2 bridge module VLMDB2: plain C functions over the DB2 client's
// embedded-SQL run time. One DB2 connection per process, sixteen statement
// slots (handles 1..16, cursors c0..c15). Every result is reported through
// the three callbacks handed over with DB2SetErrorPtrs. The bridge has no
// lock: callers make one call at a time.
#pragma once

#if defined(__GNUC__)
#define VLMDB2_EXPORT __attribute__((visibility("default")))
#else
#define VLMDB2_EXPORT
#endif

// DB2GetColumn's answer for a value that arrived cut (a warning: the text
// is there, but not whole). Named after SQLSTATE 01004, string data cut.
#define DB2_VALUE_CUT 1004L

extern "C" {

// Callbacks into the caller's error state: a code with a printf-style
// format (the bridge always passes "%s" and the text), a message id with
// its location, and clearing the last error.
typedef long (*DB2LogErrorCodeFn)(long code, const char* format, ...);
typedef long (*DB2LogKzErrFn)(long id, const char* file, long line);
typedef long (*DB2ClearLastErrorFn)();

VLMDB2_EXPORT void DB2SetErrorPtrs(DB2LogErrorCodeFn logErrorCode, DB2LogKzErrFn logKzErr,
                     DB2ClearLastErrorFn clearLastError);
// The caller's request to stop the statement in progress (Ctrl-C), asked
// while the bridge waits for the server; optional for the caller.
VLMDB2_EXPORT void DB2SetStopCheck(int (*check)());
VLMDB2_EXPORT long DB2Initialized();
VLMDB2_EXPORT long DB2Start();
VLMDB2_EXPORT long DB2Stop();
VLMDB2_EXPORT long DB2Connect(const char* databaseName, long exclusive);
VLMDB2_EXPORT long DB2Disconnect();
VLMDB2_EXPORT long DB2Open(short* handle, const char* stmt, short* columnCount);
VLMDB2_EXPORT long DB2Close(short handle);
VLMDB2_EXPORT long DB2Commit();
VLMDB2_EXPORT long DB2Rollback();
VLMDB2_EXPORT long DB2CursorExecute(short handle, const char* sqlStmt);
VLMDB2_EXPORT long DB2FetchNext(short handle);

// The name and sqltype of result column `column` (0-based) of a slot.
VLMDB2_EXPORT const char* DB2ColumnName(short handle, short column);
VLMDB2_EXPORT long DB2ColumnType(short handle, short column);
// The value of a column of the row last fetched, as text; null for NULL.
// A value longer than its column's buffer comes cut (never inside a
// character) and answers DB2_VALUE_CUT, reported with the lengths.
VLMDB2_EXPORT long DB2GetColumn(short handle, short column, char** data);

// A statement with parameter markers (?) and no result columns, prepared
// once into a free slot: each DB2Execute runs it with new values until
// DB2Close frees the slot. Answers as DB2Open does.
VLMDB2_EXPORT long DB2Prepare(short* handle, const char* stmt);
// Runs the prepared statement of a slot with `count` values, one per marker
// in order: types[i] is the DB2 type code of the column the value is for,
// values[i] its text (a null pointer for NULL). Numbers go in their binary
// DB2 formats when their text holds them exactly, dates and times as DB2
// date and time texts, any other value as varying character data.
// 205, 210, 100 (no prepared statement in the slot), 97, 99 or the SQLCODE.
VLMDB2_EXPORT long DB2Execute(short handle, short count, const long* types, const char* const* values);
// Runs the prepared statement of a slot for `rows` rows with the result of
// that many DB2Execute calls made one after another up to the first refused
// row, in a few round trips to the server: values holds rows * count texts,
// row after row, each row as DB2Execute takes it. *done = the rows run (the
// refused row's index); the answer is 0 or the refused row's code, reported
// as DB2Execute reports it.
VLMDB2_EXPORT long DB2ExecuteSet(short handle, short count, long rows, const long* types,
                                 const char* const* values, long* done);

// The database directory: a scan handle and the entry count, then each
// entry's alias (9 bytes with NUL) and comment (31 bytes with NUL).
VLMDB2_EXPORT long DB2OpenDbDir(char drive, unsigned short* handle, unsigned short* count);
VLMDB2_EXPORT long DB2GetNextDbDir(unsigned short handle, char* name, char* comment);
VLMDB2_EXPORT long DB2CloseDbDir(unsigned short handle);

}  // extern "C"
