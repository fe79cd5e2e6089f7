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
#include <memory>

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
    KZDBOP_ENDTHREAD = 42,                 // the database thread ends
};

// The private queue message that tells a database thread to run its ring.
constexpr unsigned long KZDB_MSG_REQUEST = 0x100C;

// Slots of the request ring.
constexpr int KZDB_RING_SLOTS = 16;

// Stack of a database thread: room for SQLite's parser and virtual tables
// and for libpq, also under the sanitizers.
constexpr unsigned long KZDB_THREAD_STACK = 4ul * 1024 * 1024;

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
    long FetchFirst();
    long FetchAbsolute(long row);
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
    long BeginTrans();
    long RollbackTrans();
    long CommitTrans();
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

    KZDATABASE* Owner() const { return m_owner; }
    KZDBQE* Driver() const { return m_driver.get(); }

private:
    class Thread;

    // DBCall without the owner and driver checks (Disconnect and the end of
    // the thread run on a closed owner too).
    long Submit(long op, long arg, const char* text, const char* text2, long* out);
    // Starts the database thread; false when it could not be started.
    bool StartThread();
    // Tells the database thread to end and waits until it has.
    void EndThread();
    static void DatabaseThread(KZDB* db);
    static void ExecuteDBRequest(KZDBREQUEST& request);

    KZDATABASE* const m_owner;
    std::unique_ptr<KZDBQE> m_driver;
    std::atomic<unsigned long> m_queue{0};  // the database thread's queue; 0 while none
    std::unique_ptr<platform::EventSem> m_ready;
    std::atomic<KZDBREQUEST*> m_ring[KZDB_RING_SLOTS] = {};
    std::atomic<short> m_readIndex{0};   // written by the database thread only
    std::atomic<short> m_writeIndex{0};  // written by callers only
    std::unique_ptr<Thread> m_thread;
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
