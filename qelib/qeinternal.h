// Internals of the query library shared by its source files: the objects
// behind the handles, the calling thread's status and the helpers the
// files call of each other. Not part of the library's interface.
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "qelib/qelib.h"
#include "qelib/rowstore.h"
#include "qelib/sqltext.h"

namespace qe {

// ---- the calling thread's status (qelib.cpp) ------------------------------
short Ok();
short Eof();
short Fail(long number, const std::string& text);
short FailDb(sqlite3* db, int rc);

std::string Upper(std::string s);
bool EndsWithNoCase(const std::string& s, const char* suffix);

// ---- objects --------------------------------------------------------------

struct Connection;

struct Column {
    std::string name;
    std::string decl;
    std::string origin;   // table column behind it, empty for an expression
    short type = QE_TYPE_CHAR;
    long width = 65279;
    bool isTime = false;
    short subtype = 0;
    bool inferred = false;  // no declared type: taken from the first value
};

enum class Picture { None, Time, Date, Timestamp, Decimal };

struct Binding {
    char* buffer = nullptr;
    long* length = nullptr;
    long capacity = 0;
    Picture picture = Picture::None;
    int decimals = 15;
};

struct Statement {
    Connection* conn = nullptr;
    sqlite3_stmt* stmt = nullptr;
    bool forwardOnly = false;
    bool done = true;             // the SQLite statement has no more rows
    int hidden = 0;               // 1 when a last, hidden column holds the row id
    std::vector<Column> columns;
    std::vector<Binding> bindings;
    // Rows: all of them for a scrollable result; for a forward-only one the
    // current row and at most one read ahead.
    RowStore rows;
    Row spare;                    // forward-only: the last row dropped, for reuse
    long base = 0;                // row number of rows[0] minus 1
    long current = 0;             // 1-based; 0 before the first row
    long fetched = 0;             // rows read from SQLite so far
    // A scrollable result read as fetches ask (StepsAsAsked): the failure
    // that ended its reading, given again to every later reach past its
    // last row, so that a result cut short never reads as complete.
    long failNumber = 0;
    std::string failText;
    // Editing over one table.
    bool editable = false;
    std::string table;            // quoted schema.table
    std::string tableName;        // the table's own name, unquoted
    bool pendingNew = false;      // InsertRow started a row not yet put
    bool newUnwritten = false;    // the current row was put but not written
    Row saved;                    // the current row before PutBoundColumns
    bool hasSaved = false;
    bool currentRemoved = false;  // the current row was removed: current names the row before it
    std::string insertSql;        // the INSERT of a new row, built at the first

    ~Statement()
    {
        if (stmt) sqlite3_finalize(stmt);
    }
};

struct Connection {
    bool dbase = false;
    sqlite3* db = nullptr;
    std::string dir;       // dBase directory, with a trailing '/'
    std::string owner;     // Oracle user
    short nextKind = QE_CURSOR_SCROLL;
    bool inTrans = false;
    bool dualView = false, catalogViews = false;  // views made for good (EnsureOracleViews)
    struct Registered {
        std::string sqlName;
        dev_t dev;
        ino_t ino;
        bool inTrans;  // declared inside the open transaction: a rollback undoes it
    };
    std::map<std::string, Registered> tables;  // by full path
    // The file each table name (lower case) was last found under in the
    // directory, used again while that file is there: a statement does not
    // list the directory once it has found its tables.
    mutable std::map<std::string, std::string> foundFiles;
    // The last INSERT a row write prepared, kept for the next row of the
    // same table (reset after each use).
    std::string insertSql;
    sqlite3_stmt* insertStmt = nullptr;
    // The last UPDATE a row write prepared, kept for the next row inside the
    // same transaction only (dropped when it ends and when a statement other
    // than a query runs on the connection), so that no change of the table's
    // columns can outdate it.
    std::string updateSql;
    sqlite3_stmt* updateStmt = nullptr;
    // The last re-selection (a SELECT ... FOR UPDATE), prepared with its
    // literals after "=" as parameters, kept for the next row under the same
    // rule as the kept UPDATE: its columns as described when it was made.
    struct KeptSelect {
        std::string shape;  // the rewritten text with "?" for the literals
        sqlite3_stmt* stmt = nullptr;
        std::vector<Column> columns;
        int hidden = 0;
        bool editable = false;
        std::string table, tableName;
        // The text as sent with "?" for the literals it lifts (empty when
        // it cannot stand for the rewritten shape), whether it was FOR
        // UPDATE, and the tables it named with their SQL names.
        std::string rawShape;
        bool forUpdate = false;
        struct Named {
            std::string name, sqlName;  // as written, and as declared
            std::string path;           // the file declared
            dev_t dev;
            ino_t ino;
        };
        std::vector<Named> tables;
    };
    KeptSelect keptSelect;
    // The last DELETE a row delete prepared, under the kept UPDATE's rule.
    std::string deleteSql;
    sqlite3_stmt* deleteStmt = nullptr;
    sqlite3_stmt* realStmt = nullptr;  // reads a numeral as SQLite's SQL text does
    void DropUpdate()
    {
        if (updateStmt) sqlite3_finalize(updateStmt);
        updateStmt = nullptr;
        updateSql.clear();
        if (keptSelect.stmt) sqlite3_finalize(keptSelect.stmt);
        keptSelect = KeptSelect();
        if (deleteStmt) sqlite3_finalize(deleteStmt);
        deleteStmt = nullptr;
        deleteSql.clear();
    }

    ~Connection()
    {
        if (insertStmt) sqlite3_finalize(insertStmt);
        if (updateStmt) sqlite3_finalize(updateStmt);
        if (keptSelect.stmt) sqlite3_finalize(keptSelect.stmt);
        if (deleteStmt) sqlite3_finalize(deleteStmt);
        if (realStmt) sqlite3_finalize(realStmt);
        if (db) sqlite3_close_v2(db);
    }
};


// ---- handles (qelib.cpp) --------------------------------------------------
// Null, with the status set, for an unknown handle.
Connection* FindConn(short h);
Statement* FindStmt(short h);
// A new statement handle (0, with the status set, when none is free).
short NewStatement(std::unique_ptr<Statement> s);
void EndStatementHandle(short h);
// Runs exactly one statement the library built.
int Exec(sqlite3* db, const std::string& sql);

// ---- data-source kinds (qesource.cpp) -------------------------------------
// The .DBF path of a dBase table reference.
std::string TablePath(const Connection& c, const std::string& name);
// Declares the table of a reference on the connection; sqlName is what the
// SQL then names it.
bool Register(Connection& c, const std::string& name, std::string& sqlName, std::string& err);
short CreateDbfTable(Connection& c, const StatementInfo& info);
short DropDbfIndexByName(Connection& c, const std::string& name);
// Makes the catalogue views on an Oracle-kind connection before the first
// statement that may name one (sql); they are not made at connect.
int EnsureOracleViews(Connection& c, std::string_view sql);
// Makes an Oracle-kind table refuse what its declared types refuse.
int CreateOracleChecks(Connection& c, const std::string& table);
int MendOracleChecks(Connection& c);

// ---- SQL functions (qefunctions.cpp) ---------------------------------------
// SUM and AVG added up in decimal, qe_number(value, p, s, 'T.C') (a value
// rounded for a NUMBER(p,s) column) and qe_date_add(date, days).
int RegisterFunctions(sqlite3* db);
// A floating-point number as text in fixed notation: NumberText with at
// most 15 significant digits (what arithmetic computes), ShortestText with
// the shortest digits that read back as the same double (what a column
// stores), zeros standing for the places beyond them.
std::string NumberText(double d);
std::string ShortestText(double d);

// ---- writes (qewrite.cpp) -----------------------------------------------
// Rewrites the values an INSERT or UPDATE writes so that they land as the
// data source stores them: days added to a date column's value by date
// arithmetic, and on the Oracle kind numbers rounded to their column's
// scale and '' stored as NULL. In every statement, "D + n" and "D - n" with D
// a date column of a table it names become days added to D; a SELECT's
// select-list items SUM(...) and AVG(...) read every digit of their total.
void RewriteWrite(Connection& c, std::string& sql);

// ---- results (qeresult.cpp) -----------------------------------------------
// Reads one more row from SQLite; false at the end or on an error (error
// set, and the status).
bool StepRow(Statement& s, bool& error);
// Whether a new scrollable result (its first row not yet read) may be read
// as fetches ask rather than whole at its opening.
bool StepsAsAsked(Connection& c, Statement& s);
// Reads every scrollable result of c still being read to its end (a failure
// is kept with its result): before anything else runs on c.
void FinishReading(Connection& c);
Row* CurrentRow(Statement& s);
void FormatInto(const Binding& b, const std::string& v, bool null);

}  // namespace qe
