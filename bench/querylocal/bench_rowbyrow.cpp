// Values the engine computes row by row, beside the data source doing the
// same work natively, with context switches per row (getrusage, the whole
// process: the engine's database threads included) beside the time:
// - an update query whose new value only the engine can compute
//   ("SET Note = 'n' & Id" over 5,000 rows: each row is read, locked,
//   computed and written by the engine) on an Oracle-kind SQLite file and on
//   PostgreSQL behind a DB2 kind, beside the data source's own UPDATE with
//   "||" (SQLite's C API; libpq on one connection kept open);
// - a select query with the same computed column over 100,000 rows, opened
//   and read to the end (the engine evaluates every row into a work table),
//   beside SQLite reading the same SELECT with "||".
// - a delete query whose condition only the engine can evaluate
//   ("WHERE Note & '' <> 'x' AND Id <= 5000": each row is read, found again
//   and deleted by the engine) on a dBase table, beside sqlite3 with the
//   dBase layer's module deleting the same rows with one DELETE; each side
//   starts from a fresh copy of the same .DBF file (not timed).
// The two sides run in turn (bench/common/pairs.h); BENCH_PAIRS sets the
// number of pairs (default 5). The PostgreSQL part needs the PG*
// environment (scripts/pg-server start).
#include <libpq-fe.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/benchapp.h"
#include "bench/common/pairs.h"
#include "bench/common/pgscratch.h"
#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzdsdialog.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"
#include "qelib/dbfvtab.h"
#include "query/kzquery.h"

namespace {

constexpr long kRows = 100000;
constexpr long kRowsByRow = 5000;

using benchapp::Die;

struct App : benchapp::BenchApp {
    App() : BenchApp("benchrows") {}
};

App& Application() { return benchapp::Instance<App>(); }

long Switches() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw + u.ru_nivcsw;
}

// Runs what, timed; adds its context switches to switches.
double Timed(const std::function<void()>& what, std::vector<long>& switches) {
    const long before = Switches();
    const auto t0 = std::chrono::steady_clock::now();
    what();
    const double s = pairs::Seconds(t0);
    switches.push_back(Switches() - before);
    return s;
}

void PrintSwitches(const char* side, std::vector<long> v, long rows) {
    std::vector<double> perRow;
    for (long n : v) perRow.push_back(static_cast<double>(n) / static_cast<double>(rows));
    const pairs::Figures f = pairs::Summary(perRow);
    std::printf("  %-28s context switches a row %.2f / %.2f / %.2f\n", side, f.min, f.median, f.max);
}

// Opens a query made from sql (an action query runs in Open).
void RunQuery(const std::string& sql, bool read) {
    KZQUERY* q = nullptr;
    if (KZQUERY::Create(&q, "Rows", sql.c_str(), &Application().db)) Die("query");
    std::unique_ptr<KZQUERY> hold(q);
    if (q->Open(0)) Die(sql.c_str());
    if (!read) return;
    long rows = 0;
    for (long rc = q->FetchFirst(); rc == 0; rc = q->FetchNext()) ++rows;
    ClearLastError();
    q->Close();
    if (rows != kRows) Die("row count");
}

void SqliteExec(const std::string& file, const char* sql) {
    sqlite3* db = nullptr;
    char* error = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, error ? error : sqlite3_errmsg(db));
        std::exit(1);
    }
    sqlite3_close(db);
}

void SqliteRead(const std::string& file, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        Die(sqlite3_errmsg(db));
    long rows = 0;
    size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            sqlite3_column_text(st, i);
            bytes += static_cast<size_t>(sqlite3_column_bytes(st, i));
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (rows != kRows || bytes == 0) Die("sqlite row count");
}

void Compare(const char* title, long rows, const char* nameA, const std::function<void()>& a, const char* nameB,
             const std::function<void()>& b) {
    std::vector<long> sa, sb;
    pairs::Run(title, pairs::Count(5), nameA, [&] { return Timed(a, sa); }, nameB, [&] { return Timed(b, sb); },
               static_cast<double>(rows));
    PrintSwitches(nameA, sa, rows);
    PrintSwitches(nameB, sb, rows);
}

const char* const kUpdateRows = "UPDATE Items SET Note = 'n' & Id WHERE Id <= 5000";
const char* const kDirectUpdateRows = "UPDATE ITEMS SET NOTE = 'n' || ID WHERE ID <= 5000";
const char* const kComputed = "SELECT Items.Id, 'n' & Items.Id AS Label FROM Items";
const char* const kDirectComputed = "SELECT ID, 'n' || ID FROM ITEMS";

void StoreItems(const char* name, const std::string& cs) {
    Application().StoreDesign(name, cs, "ITEMS",
                              {{"Id", KZCOL_NUMBER}, {"Qty", KZCOL_NUMBER}, {"Note", KZCOL_TEXT}}, "Id");
}

std::string Named(std::string sql, const char* design) {
    for (size_t at = 0; (at = sql.find("Items", at)) != std::string::npos; at += std::strlen(design))
        sql.replace(at, 5, design);
    return sql;
}

void Sqlite() {
    App& a = Application();
    const std::string file = (a.dir / "ora.db").string();
    std::ofstream(file).flush();
    const std::string cs = "DSN=QEOR;SRVR=" + file + ";";
    a.Exec(cs, "CREATE TABLE ITEMS (ID NUMBER(10,0), QTY NUMBER(10,0), NOTE VARCHAR2(30))");
    a.Exec(cs, "CREATE UNIQUE INDEX ITEMS_PK ON ITEMS (ID)");
    a.Exec(cs, "INSERT INTO ITEMS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
               "SELECT x, x % 50, 'note ' || x FROM c");
    StoreItems("ItemsS", cs);
    Compare("update query row by row, 5,000 rows, Oracle-kind file (A) vs SQLite's UPDATE (B)", kRowsByRow,
            "engine", [&] { RunQuery(Named(kUpdateRows, "ItemsS"), false); },
            "sqlite3", [&] { SqliteExec(file, kDirectUpdateRows); });
    Compare("computed column, 100,000 rows read, Oracle-kind file (A) vs SQLite's SELECT (B)", kRows, "engine",
            [&] { RunQuery(Named(kComputed, "ItemsS"), true); }, "sqlite3",
            [&] { SqliteRead(file, kDirectComputed); });
}

const char* const kDeleteRows = "DELETE FROM Items WHERE Items.Note & '' <> 'x' AND Items.Id <= 5000";

// Copies the files of the table from one folder into another, replacing.
void CopyTable(const std::filesystem::path& from, const std::filesystem::path& to) {
    for (const auto& e : std::filesystem::directory_iterator(from)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("ITEMS.", 0) != 0) continue;
        std::filesystem::copy_file(e.path(), to / name, std::filesystem::copy_options::overwrite_existing);
    }
}

void SqliteDbfDelete(const std::string& path) {
    sqlite3* db = nullptr;
    char* error = nullptr;
    const std::string make = "CREATE VIRTUAL TABLE temp.\"ITEMS\" USING dbf('" + path + "')";
    if (sqlite3_open(":memory:", &db) != SQLITE_OK || qe::RegisterDbfModule(db) != SQLITE_OK ||
        sqlite3_exec(db, make.c_str(), nullptr, nullptr, &error) != SQLITE_OK ||
        sqlite3_exec(db, "DELETE FROM ITEMS WHERE ID <= 5000", nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "dbf delete: %s\n", error ? error : sqlite3_errmsg(db));
        std::exit(1);
    }
    if (sqlite3_changes(db) != kRowsByRow) Die("dbf delete count");
    sqlite3_close(db);
}

void Dbase() {
    App& a = Application();
    const std::filesystem::path dir = a.dir / "dbf", fresh = a.dir / "dbf-fresh";
    std::filesystem::create_directories(dir);
    std::filesystem::create_directories(fresh);
    const std::string cs = "DSN=QEDBF;DB=" + dir.string() + ";";
    a.Exec(cs, "CREATE TABLE ITEMS (ID NUMERIC(10,0), QTY NUMERIC(10,0), NOTE CHAR(30))");
    a.Exec(cs, "CREATE UNIQUE INDEX ITEMS_PK ON ITEMS (ID)");
    a.Exec(cs, "INSERT INTO ITEMS WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
               "SELECT x, x % 50, 'note ' || x FROM c");
    CopyTable(dir, fresh);
    StoreItems("ItemsD", cs);
    std::vector<long> sa, sb;
    pairs::Run("delete query row by row, 5,000 rows, dBase (A) vs sqlite3's DELETE through the dBase layer (B)",
               pairs::Count(5), "engine",
               [&] {
                   CopyTable(fresh, dir);
                   return Timed([&] { RunQuery(Named(kDeleteRows, "ItemsD"), false); }, sa);
               },
               "sqlite3 dbf",
               [&] {
                   CopyTable(fresh, dir);
                   return Timed([&] { SqliteDbfDelete((dir / "ITEMS.DBF").string()); }, sb);
               },
               static_cast<double>(kRowsByRow));
    PrintSwitches("engine", sa, kRowsByRow);
    PrintSwitches("sqlite3 dbf", sb, kRowsByRow);
}

void Pg() {
    const std::string name = pgscratch::CreateDatabase("vr");
    PGconn* c = pgscratch::Connect(name.c_str());
    pgscratch::Run(c, "CREATE TABLE items (id integer, qty integer, note varchar(30))");
    pgscratch::Run(c, "CREATE UNIQUE INDEX items_pk ON items (id)");
    pgscratch::Run(c, "INSERT INTO items SELECT g, g % 50, 'note ' || g FROM generate_series(1, 100000) g");
    pgscratch::Run(c, "VACUUM ANALYZE items");
    StoreItems("ItemsP", "DSN=QEDBM;DB=" + name + ";");
    Compare("update query row by row, 5,000 rows, DB2 kind over PostgreSQL (A) vs libpq's UPDATE (B)", kRowsByRow,
            "engine", [&] { RunQuery(Named(kUpdateRows, "ItemsP"), false); },
            "libpq", [&] { pgscratch::Run(c, kDirectUpdateRows); });
    PQfinish(c);
    pgscratch::DropDatabase(name);
}

}  // namespace

int main(int argc, char** argv) {
    benchapp::Unattended();
    const std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "sqlite") Sqlite();
    if (only.empty() || only == "dbase") Dbase();
    if ((only.empty() || only == "pg") && pgscratch::HaveServer()) Pg();
    benchapp::CloseApp();
    return 0;
}
