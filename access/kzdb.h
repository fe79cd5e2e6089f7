// The connection KZDB: one data source reached through one driver, every
// driver operation run on a database thread of the connection's own.
//
// A caller hands an operation to the database thread as a KZDBREQUEST placed
// in a ring of 16 slots, posts the queue message KZDB_MSG_REQUEST to the
// thread and waits for the request's event semaphore; during the wait the
// caller keeps answering messages sent to its own windows. The thread runs
// the driver operation and the driver's result code and error text are
// recorded again in the caller's thread, as if the caller had called the
// driver itself.
//
// Column values of the current row (GetColumn, PutColumn) and the driver
// kind (DbType) are handled in the caller's thread without a request; they
// are safe because every request has finished before its DBCall returns.
// Two requests run on after the caller goes on (the next set of rows read
// ahead, a set of rows written behind): while one is out, the caller's row
// is a copy kept apart from the driver's, and it goes back into the
// driver's before any other request.
//
// Threads: one caller thread at a time per connection. The ring's slots and
// indexes are atomics: a slot is published (release) only after its request
// and the request's event exist, and freed by the database thread alone
// before it posts the request's event.
//
// Statuses: 0 success, otherwise a code already recorded in the calling
// thread's error state; numbered errors carry the location "db".
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/kzrow.h"
#include "base/kznumber.h"
#include "base/kzstring.h"

class KZDATABASE;
class KZDBQE;
class KZTABLE;

namespace platform {
class EventSem;
}

// Operation numbers of a connection's requests, and the driver operation the
// database thread runs for each. Any other number runs nothing and yields 0.
enum KZDBOP : long {
    KZDBOP_CONNECT = 1,                    // text = connect string
    KZDBOP_DISCONNECT = 2,
    KZDBOP_OPEN = 3,                       // text = SQL, arg = forward-only flag
    KZDBOP_CLOSE = 4,
    KZDBOP_FETCHABSOLUTE = 5,              // arg = row number (1-based)
    KZDBOP_FETCHNEXT = 6,
    KZDBOP_FETCHPREV = 7,
    KZDBOP_CURRENTROW = 8,                 // out = current row number
    KZDBOP_ROWCOUNT = 9,                   // out = number of rows
    KZDBOP_CREATENEWRECORD = 10,
    KZDBOP_UPDATECURRENTRECORD = 11,       // arg = log-only flag
    KZDBOP_DELETECURRENTRECORD = 12,       // arg = log-only flag
    KZDBOP_BEGINTRANS = 13,
    KZDBOP_ROLLBACKTRANS = 14,
    KZDBOP_COMMITTRANS = 15,
    KZDBOP_INTRANS = 16,                   // out = nonzero inside a transaction
    KZDBOP_QUERYCOLUMNS = 17,              // text = table name
    KZDBOP_CONVERTDATATOSQLCONSTANT = 18,  // text = value, arg low 16 bits = type; out = char*
    KZDBOP_CREATECOLUMNDEFINITION = 19,    // text = name, arg = type | scale << 16 |
                                           // nullable << 24, text2 = length; out = char*
    KZDBOP_CREATETABLE = 20,               // text = KZTABLE*
    KZDBOP_UPDATEANDCREATENEW = 21,        // arg = log-only flag
    KZDBOP_FETCHAHEAD = 22,                // FetchNext, then up to arg - 1 more into the read-ahead
    KZDBOP_WRITEROWS = 23,                 // the kept new rows: each UpdateCurrentRecord(arg), then
                                           // CreateNewRecord; out = rows written
    KZDBOP_READAHEAD = 24,                 // up to arg FetchNexts into the read-ahead, each with its result
    KZDBOP_OPENFETCH = 25,                 // Open as op 3, then, when it holds, one FetchNext
    KZDBOP_FINDWRITE = 26,                 // Open as op 3, then the row found and written (KZDBFIND)
    KZDBOP_ENDTHREAD = 42,                 // the database thread ends
};

// The private queue message that tells a database thread to run its ring.
constexpr unsigned long KZDB_MSG_REQUEST = 0x100C;

// Slots of the request ring.
constexpr int KZDB_RING_SLOTS = 16;

// Stack of a database thread: room for SQLite's parser and virtual tables
// and for libpq, also under the sanitizers.
constexpr unsigned long KZDB_THREAD_STACK = 4ul * 1024 * 1024;

// A set of rows read ahead: the row images one after the other, and per
// fetch its result. The first image is the row the driver stood on before
// the set's fetches (for op 22 the row the request delivered). A set ends
// at its size or at the first fetch that recorded an error, which is kept
// with its code and message to be reported at the same row.
struct KZDBAHEAD {
    struct Fetch {
        size_t at = 0;            // offset of the row image (4-byte length, columns) in images
        long error = 0;           // the fetch's result code
        std::string message;      // its error text
        bool rowChanged = true;   // the fetch changed the row buffer (a failed fetch mostly does not)
        long warning = 0;         // a warning the fetch raised, 0 when none
        std::string warningText;
    };
    std::vector<unsigned char> images;
    std::vector<Fetch> fetches;
    size_t next = 0;      // the next fetch to serve
    long firstRow = 0;    // the driver's row number of the row before the set's fetches

    bool Pending() const { return next < fetches.size(); }
    // The driver's number of the row the caller stands on.
    long ServedRow() const { return firstRow + static_cast<long>(next); }
    void Clear() {
        images.clear();
        fetches.clear();
        next = 0;
        firstRow = 0;
    }
};

// Rows read ahead at most per fetch request, and the bytes of row images
// after which a set ends early (wide rows make smaller sets).
constexpr long KZDB_AHEAD_ROWS = 256;
constexpr size_t KZDB_AHEAD_BYTES = 256 * 1024;

// New rows kept by a connection that writes behind (KZDB::WriteBehind): the
// row images one after the other, handed to the database thread as one
// request.
struct KZDBWRITES {
    std::vector<unsigned char> images;
    std::vector<size_t> at;  // offset of each row image (4-byte length, columns)
    unsigned long logOnly = 0;
    std::string message;     // the database thread's error text of the row that failed

    bool Pending() const { return !at.empty(); }
    void Clear() {
        images.clear();
        at.clear();
    }
};

// Rows, and bytes of row images, after which kept rows are written.
constexpr size_t KZDB_WRITE_ROWS = 256;
constexpr size_t KZDB_WRITE_BYTES = 256 * 1024;

// A row found again and written in one request (KZDB::OpenFindAndWrite).
// compare and put run on the database thread while the caller waits for
// the request; they may use GetColumn and PutColumn of the connection and
// nothing that hands work to a database thread.
struct KZDBFIND {
    // Tells whether the row the driver stands on is the row sought.
    std::function<long(bool& same)> compare;
    // Puts the row's new values into the driver's row; may be empty.
    std::function<long()> put;
    // KZDBOP_UPDATECURRENTRECORD or KZDBOP_DELETECURRENTRECORD, not log-only.
    long write = 0;
    // Where the request ended: one of the stages below.
    enum Stage { kOpen, kFetch, kCompare, kPut, kWrite } stage = kOpen;
};

// One queued operation. It lives in the caller's frame for one DBCall.
struct KZDBREQUEST {
    KZDBQE* driver = nullptr;
    long op = 0;
    long arg = 0;
    const char* text = nullptr;   // op 20: a KZTABLE*
    const char* text2 = nullptr;  // op 19: the column length, as a long
    long out = 0;                 // ops 18 and 19: a char* into the driver's scratch text
    long error = 0;               // the driver's result code
    KZSTRING message;             // the database thread's error text after the operation
    long warning = 0;             // a warning the operation raised (see LogWarning), 0 when none
    KZSTRING warningText;
    // Before the operation the driver goes back to this row (FetchAbsolute),
    // keeping the caller's row buffer: the rows read ahead beyond it are
    // dropped. 0: no move.
    long rewind = 0;
    // After a log-only UpdateCurrentRecord at the rewound row: the row as
    // updated is copied to keep and the driver goes on to this row again (the
    // last it read ahead), so that the rows read ahead stay valid; resumed
    // says it did. 0: no move.
    long resume = 0;
    KZROW* keep = nullptr;
    bool resumed = false;
    // A result left open by CloseLater is closed before the operation; a
    // failure of that close is dropped.
    bool closeFirst = false;
    // Op 25: the first FetchNext after the Open, with its own result.
    long fetchError = 0;
    std::string fetchMessage;
    long fetchWarning = 0;
    std::string fetchWarningText;
    KZDBAHEAD* ahead = nullptr;   // ops 22 and 24: receives the rows read ahead
    KZDBWRITES* writes = nullptr;  // op 23: the rows to write
    KZDBFIND* find = nullptr;      // op 26: the row to find and write
    // Posted by the database thread when the request has been handled. Shared
    // so that a post still running when the caller wakes keeps it alive.
    std::shared_ptr<platform::EventSem> done;
};

class KZDB {
public:
    explicit KZDB(KZDATABASE* owner);
    ~KZDB();  // Disconnect
    KZDB(const KZDB&) = delete;
    KZDB& operator=(const KZDB&) = delete;

    // Runs one operation on the database thread and raises its result in the
    // calling thread. Refused while the owner is not open or, except for
    // op 42, while not connected.
    long DBCall(long op, long arg, const char* text, const char* text2, long* out);

    // Starts the database thread, creates the driver for the connect string's
    // data-source kind and connects it. A failure leaves the connection idle
    // with its thread ended; the first failure's code is returned.
    long Connect(const char* connectString);
    // Disconnects the driver, ends the database thread and deletes the
    // driver; also when the owner was closed first. Always 0; a failure of
    // the driver's Disconnect stays recorded.
    long Disconnect();

    // The driver kind (1 DB2, 2 Oracle, 3 dBase), asked in the caller's thread.
    long DbType(long* kind);

    long Open(const char* sql, long forwardOnly);  // appends the SQL to a failure's message
    long Close();
    // Open, and in the same request the first FetchNext, whose result (the
    // row, its code and text) the next FetchNext returns without a hand-off
    // to the database thread: for a caller that opens a result to read its
    // first row at once. The result does not read ahead. An operation other
    // than FetchNext drops the fetched result (the driver stays on the row).
    long OpenAndFetch(const char* sql, long forwardOnly);
    // Close for a caller that has no use for its result: the result is
    // closed at the start of the connection's next request (its next Open,
    // Disconnect or any other operation), and a failure of that close is
    // dropped, as a close with errors held would drop it.
    void CloseLater();
    // Open (forward-only as asked), then in the same request FetchNext until
    // find.compare says the row is the one sought, find.put, and the write:
    // a caller that finds a row again to write it waits for the database
    // thread once. Stops at the first step that fails, whose result it
    // returns (the Open's with the SQL appended, as Open does; the end of
    // the rows as the fetch's KZ_EOF); find.stage says which step that was,
    // or kWrite. The result stays open (Close or CloseLater it) unless the
    // Open failed. The result does not read ahead.
    long OpenFindAndWrite(const char* sql, long forwardOnly, KZDBFIND& find);
    long FetchFirst();
    long FetchAbsolute(long row);
    // Reads ahead: a FetchNext that finds no rows read ahead fetches a set
    // of them (growing from 2 to KZDB_AHEAD_ROWS) in one request, and the
    // following FetchNexts are served from it, each with the result and
    // error the driver gave for that row. Any other operation that depends
    // on the driver's position first moves the driver back to the caller's
    // row (Close, and FetchAbsolute on a scrollable result, just drop the
    // rows ahead).
    // Once the caller has read a whole set in order, the database thread
    // reads the next set while the caller is served from the current one;
    // any other operation waits for that read first.
    // Results opened scrollable or forward-only read ahead (forward-only
    // ones unless ReadAheadForwardOnly(false)); results opened FOR UPDATE
    // never do.
    long FetchNext();
    long FetchPrev();
    long FetchLast();  // 200 on an empty result, without fetching
    long CurrentRow(long& row);
    long RowCount(long& rows);
    long CreateNewRecord();
    long UpdateCurrentRecord(unsigned long logOnly);
    long DeleteCurrentRecord(unsigned long logOnly);
    // UpdateCurrentRecord and, when it holds, CreateNewRecord, in one
    // request: a writer of many rows waits for the database thread once a
    // row. A new record left unwritten is dropped by Close.
    long UpdateAndCreateNewRecord(unsigned long logOnly);
    // Writing behind, for a writer of many new rows into the open result,
    // up to the next Open (on the query-library and DB2 kinds only; elsewhere
    // it has no effect): UpdateAndCreateNewRecord on a new record keeps the row and
    // returns 0 at once, and the kept rows go to the database thread in one
    // request at KZDB_WRITE_ROWS rows or
    // KZDB_WRITE_BYTES, at FlushWrites, and before any other operation of
    // the connection. A full set is written while the caller builds the
    // next one; the next full set, FlushWrites and any other operation wait
    // for it first. The rows are written in order exactly as one request
    // each would write them; the first that fails stops the set, and its
    // code and text are the result of the operation that waited for it (the
    // rows after it, and a set built meanwhile, are dropped unwritten).
    // Close, RollbackTrans and Disconnect still run after such a failure and
    // return it.
    // overlap false: each full set is written before UpdateAndCreateNewRecord
    // returns, so that its result and RowsWritten belong to that set.
    long WriteBehind(bool on, bool overlap = true);  // off: FlushWrites first
    long FlushWrites();
    bool WritesPending() const { return m_writes.Pending() || m_writeRequest != nullptr; }
    // Rows the last flush wrote: all it had, or those before the row that
    // failed (its index among them).
    long RowsWritten() const { return m_rowsWritten; }
    // Records again the failure of the last flush that failed (for a
    // caller that flushed with errors held); its code, or 0.
    long WriteFailure();
    long BeginTrans();
    long RollbackTrans();
    long CommitTrans();
    // Ends the transaction as a statement's result says: commits when result
    // is 0 (and returns the commit's code), else rolls back with the error
    // of result held, and returns result.
    long EndTrans(long result);
    long InTrans(long& flag);
    long QueryColumns(const char* table);
    long CreateTable(KZTABLE* table);
    long Execute(const char* sql);  // Open forward-only 0, then Close
    long ConvertDataToSqlConstant(KZSTRING& value, KZSTRING& literal);
    long CreateColumnDefinition(KZSTRING& definition, const char* name, short type, long length,
                                short scale, short nullable);

    // Column values of the driver's current row, 1-based, converted between
    // the value's class and the driver kind's text forms.
    long GetColumn(short column, KZSTRING& value);
    long PutColumn(short column, KZSTRING& value);

    // Forward-only results read ahead unless the caller turns it off here:
    // such a result cannot be moved back, so a caller that writes or asks
    // for the position of a row it fetched from a forward-only result (any
    // positioned operation between its fetches would fail as a backward
    // fetch does) turns it off first. Takes effect at the next Open.
    void ReadAheadForwardOnly(bool on) { m_aheadForwardOnly = on; }

    KZDATABASE* Owner() const { return m_owner; }
    KZDBQE* Driver() const { return m_driver.get(); }

private:
    class Thread;

    // DBCall without the owner and driver checks (Disconnect and the end of
    // the thread run on a closed owner too).
    long Submit(long op, long arg, const char* text, const char* text2, long* out);
    // Places a request in the ring for the database thread without waiting;
    // 0, or a failure recorded in the calling thread.
    long Post(KZDBREQUEST& request);
    // Waits for a posted request and raises its result in the calling thread.
    long Await(KZDBREQUEST& request, long* out);
    // Starts the database thread; false when it could not be started.
    bool StartThread();
    // Tells the database thread to end and waits until it has.
    void EndThread();
    static void DatabaseThread(KZDB* db);
    static void ExecuteDBRequest(KZDBREQUEST& request);
    // On the database thread: the fetches of op 22 after the first.
    static void FetchAhead(KZDBREQUEST& request);
    // On the database thread: the first FetchNext of op 25.
    static void FetchFirst(KZDBREQUEST& request);
    // On the database thread: the driver on to the row a request resumes at.
    static void Resume(KZDBREQUEST& request);
    // A log-only UpdateCurrentRecord that keeps the rows read ahead.
    long UpdateKeepingAhead(unsigned long logOnly);
    // On the database thread: op 26 after its Open.
    static long FindAndWrite(KZDBREQUEST& request);
    // On the database thread: the fetches of op 24.
    static void ReadAhead(KZDBREQUEST& request);
    // On the database thread: up to count FetchNexts appended to ahead.
    static void FetchRows(KZDBAHEAD& ahead, KZDBQE* driver, long count);
    // Serves the next row read ahead into the caller's row.
    long ServeAhead();
    // Drops the rows read ahead, with the size of the next set.
    void DropAhead();
    // Rows read ahead and not yet served, or being read.
    bool AheadHeld() const { return m_ahead.Pending() || m_nextReady || m_readRequest != nullptr; }
    // Starts the read of the set after the current one.
    void PostRead();
    // Waits for the set being read; it becomes the next set.
    void CollectRead();
    // Hands the full set of kept rows to the database thread without
    // waiting, after waiting for the set before it; that set's failure.
    long PostWrites();
    // Waits for the set being written; its failure (a set kept meanwhile is
    // then dropped), or 0.
    long AwaitWrites();
    // With nothing left running: the caller's row back into the driver.
    void RestoreRow();
    // The row the caller reads and writes: apart from the driver's while
    // the database thread may be using the driver's.
    KZROW& CallerRow();
    // On the database thread: the rows of op 23.
    static long WriteRows(KZDBREQUEST& request);

    KZDATABASE* const m_owner;
    std::unique_ptr<KZDBQE> m_driver;
    std::atomic<unsigned long> m_queue{0};  // the database thread's queue; 0 while none
    std::unique_ptr<platform::EventSem> m_ready;
    std::atomic<KZDBREQUEST*> m_ring[KZDB_RING_SLOTS] = {};
    std::atomic<short> m_readIndex{0};   // written by the database thread only
    std::atomic<short> m_writeIndex{0};  // written by callers only
    std::unique_ptr<Thread> m_thread;

    // Read-ahead, touched by the caller's thread and, while its op 22 runs,
    // by the database thread.
    KZDBAHEAD m_ahead;
    long m_aheadRows = 2;            // rows the next set asks for
    bool m_aheadOpen = false;        // the open result reads ahead
    bool m_aheadScrollable = false;  // it was opened scrollable
    bool m_aheadForwardOnly = true;  // ReadAheadForwardOnly
    long m_rewind = 0;               // for Submit: the row to move back to first
    long m_resume = 0;               // for Submit: the row to go on to after a log-only update
    bool m_resumed = false;          // Submit's request went on to it
    bool m_closePending = false;     // CloseLater: the next request closes the result first
    KZDBFIND* m_find = nullptr;      // for Submit: the row op 26 finds and writes
    // OpenAndFetch: the first fetch's result, served by the next FetchNext.
    bool m_firstFetched = false;
    long m_firstError = 0;
    std::string m_firstMessage;
    long m_firstWarning = 0;
    std::string m_firstWarningText;
    // The set after m_ahead: read by the database thread while its request
    // is out, then ready to be served.
    KZDBAHEAD m_next;
    std::unique_ptr<KZDBREQUEST> m_readRequest;
    bool m_nextReady = false;
    // The caller's row while a request runs on without the caller waiting.
    KZROW m_row;
    bool m_rowApart = false;

    // Writing behind: the kept rows, and the image of a new record as the
    // driver made it (each kept row leaves the row buffer so again).
    KZDBWRITES m_writes;
    KZDBWRITES m_written;  // the set being written while its request is out
    std::unique_ptr<KZDBREQUEST> m_writeRequest;
    bool m_writeBehind = false;
    bool m_writeOverlap = true;
    bool m_onNewRecord = false;  // the driver stands on a new record made fresh
    std::vector<unsigned char> m_freshRecord;
    long m_writeError = 0;
    long m_rowsWritten = 0;
    std::string m_writeMessage;
};

// Column conversions of GetColumn and PutColumn, for a driver kind.
//
// ValueFromColumnText sets value from a column's text (null for a NULL
// column) by the value's class: text, number and binary take the text
// without trailing blanks (a DB2 text of blanks only is " "); a date reads up
// to three runs of digits (year, month, day), a time four (hour, minute,
// second, fraction of a second: its first six digits are the microseconds),
// a timestamp seven. An empty text leaves the value cleared. 101 for any
// other class.
long ValueFromColumnText(const char* text, long driverKind, KZSTRING& value);

// Buffer size of ColumnTextFromValue.
constexpr int KZDB_COLUMN_TEXT_SIZE = 64;

// The column text PutColumn stores for a non-empty value: the value's text
// (text, binary), the number (in the national format for dBase, through
// number), or in buffer "yyyy-mm-dd", "hh:mm:ss" and the timestamp form of the
// driver kind (DB2 "yyyy-mm-dd-hh.mm.ss.uuuuuu", Oracle "y-m-d h:m:s.hh",
// dBase "yyyy-mm-dd hh:mm:ss.uuuuuu"). Null for a class without a column
// form; nothing is recorded.
const char* ColumnTextFromValue(const KZSTRING& value, long driverKind, KZNUMBER& number,
                                char (&buffer)[KZDB_COLUMN_TEXT_SIZE]);

// Reads the value of the first entry of a connect string ("KEY=value;...")
// whose key matches key without regard to case; an entry with an empty value
// lets a later one supply it. value is emptied first. Always 0.
long GetConnectionKeyword(const char* connectString, const char* key, KZSTRING& value);
