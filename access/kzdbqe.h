// KZDBQE: the data-source driver. Its 23 virtual operations are what a
// connection's database thread calls; every driver derives from it. The
// base implements the operations over the query library (qelib/qelib.h);
// the dBase driver KZDBQEDBF and the Oracle driver KZDBQEOR take them over
// and add their literals and column definitions. The DB2 driver overrides
// every operation but QueryColumns.
//
// All operations but the destructor and DbType return 0 or an error code
// already recorded in the calling thread's error state: the query library's
// own codes and texts (CheckQeStatus), or 100, 101, 201, 203, 206, 207 of
// the string table with the location "kzdbqe".
//
// Between Open (or QueryColumns) and Close a driver has one statement with
// bound text buffers; the current row (Row()) holds the row last fetched or
// being built, and the connection reads and writes its columns directly.
// Each driver keeps its own transaction flag: a transaction on one
// connection neither blocks nor covers another.
//
// A driver is used by one thread at a time (its connection's database
// thread; DbType from any thread).
#pragma once

#include <vector>

#include "access/kzrow.h"
#include "base/kzstring.h"

class KZDATABASE;
class KZTABLE;
class KZLOG;

// Driver kinds.
constexpr long KZDRIVER_DB2 = 1;
constexpr long KZDRIVER_ORACLE = 2;
constexpr long KZDRIVER_DBASE = 3;

class KZDBQE {
public:
    explicit KZDBQE(KZDATABASE* owner);
    KZDBQE(const KZDBQE&) = delete;
    KZDBQE& operator=(const KZDBQE&) = delete;

    // ---- the driver interface, slots 1 to 23 ----
    virtual ~KZDBQE();                                                // 1
    virtual long DbType() = 0;                                        // 2
    virtual long Connect(const char* connect);                        // 3
    virtual long Disconnect();                                        // 4
    virtual long Open(const char* sql, long forwardOnly);             // 5
    virtual long Close();                                             // 6
    virtual long FetchAbsolute(long row);                             // 7 (1-based)
    virtual long FetchNext();                                         // 8
    virtual long FetchPrev();                                         // 9
    virtual long CurrentRow(long* row);                               // 10
    virtual long RowCount(long* rows);                                // 11
    virtual long CreateNewRecord();                                   // 12
    // With logOnly set only the row the result shows changes; nothing is
    // written to the data source.
    virtual long UpdateCurrentRecord(unsigned long logOnly);          // 13
    virtual long DeleteCurrentRecord(unsigned long logOnly);          // 14
    virtual long BeginTrans();                                        // 15
    virtual long RollbackTrans();                                     // 16
    virtual long CommitTrans();                                       // 17
    virtual long InTrans(long* flag);                                 // 18
    // The SQL literal of a value (type code 1-6) in the scratch text.
    virtual long ConvertDataToSqlConstant(const char* value, short type, char** out) = 0;  // 19
    // "name type" of a column (column type 1-8) in the scratch text.
    virtual long CreateColumnDefinition(char** out, const char* name, short type, long length,
                                        unsigned char scale, unsigned char nullable) = 0;  // 20
    // Opens the column list of a table (see qelib.h for its layout).
    virtual long QueryColumns(const char* table);                     // 21
    virtual long ListDatabases(KZLOG& list);                          // 22
    virtual long CreateTable(KZTABLE* table) = 0;                     // 23

    // Writes new rows kept by the connection as UpdateCurrentRecord(logOnly)
    // then CreateNewRecord would for each, in order, stopping at the first
    // row that fails: its code is returned, with its text as the last
    // error, and the rows after it are not written. Row i's image (4-byte
    // length, then the columns) is at images + at[i]; *written = the rows
    // written before the one that failed (all of them on success). This
    // default writes one row at a time.
    virtual long WriteNewRows(const unsigned char* images, const std::vector<size_t>& at, unsigned long logOnly,
                              long* written);

    // The current row, read and written by the connection.
    KZROW& Row() { return row; }
    KZDATABASE* Owner() const { return owner; }

protected:
    // Reads the query library's status after a call: 0 or 1 give 0, 2 or -5
    // give 200, 4 the library's error number, any other value itself. A
    // nonzero code is recorded with the library's text; 0 clears. Status 1
    // also leaves the library's warning pending (LogWarning).
    long CheckQeStatus();
    // A refused positioned write of a row changed since it was read: 204.
    long RowChanged(long rc, long line);
    // Takes the result the library just opened and binds its columns.
    long StartResult(short st);
    long BindColumns();
    void FreeBuffers();
    long LoadRow();
    // Binds column i (0-based) again with room for length bytes.
    long GrowBuffer(size_t i, long length);

    KZROW row;
    short connection = 0;
    short statement = 0;
    short resultColumns = 0;
    KZSTRING scratch;
    KZDATABASE* owner = nullptr;
    std::vector<KZSTRING> buffers;   // one per result column; empty when nothing is bound
    std::vector<long> lengths;       // the library stores each value's length, -2 for NULL
    std::vector<long> textWidths;    // characters a text column holds; 0 for any other column
    std::vector<const char*> pictures;  // each column's conversion picture
    long inTrans = 0;                // this connection's transaction flag
    bool qeConnected = false;        // a query-library connection is open
};

class KZDBQEDBF : public KZDBQE {
public:
    explicit KZDBQEDBF(KZDATABASE* owner) : KZDBQE(owner) {}
    long DbType() override { return KZDRIVER_DBASE; }
    long ConvertDataToSqlConstant(const char* value, short type, char** out) override;
    long CreateColumnDefinition(char** out, const char* name, short type, long length, unsigned char scale,
                                unsigned char nullable) override;
    long CreateTable(KZTABLE* table) override;
};

class KZDBQEOR : public KZDBQE {
public:
    explicit KZDBQEOR(KZDATABASE* owner) : KZDBQE(owner) {}
    long DbType() override { return KZDRIVER_ORACLE; }
    long ConvertDataToSqlConstant(const char* value, short type, char** out) override;
    long CreateColumnDefinition(char** out, const char* name, short type, long length, unsigned char scale,
                                unsigned char nullable) override;
    long CreateTable(KZTABLE* table) override;
};
