// One-statement UPDATE of every row of a dBase table through the query
// library (what the engine's driver sends), beside sqlite3 doing the same on
// a native table of the same rows with synchronous=FULL, on several table
// shapes: 6 columns with and without a unique key, a wide record, a memo,
// blank (NULL) fields. Then a row-by-row delete as the engine's delete query
// runs it (per row: the row read again by its record number, deleted through
// the result, the table's transaction committed every 256 rows) beside the
// same rows deleted by one DELETE in the dBase layer. Each pair runs A B A B
// (bench/common/pairs.h); peak memory (getrusage) is printed after each
// shape.
//   KZ_BENCH_ROWS=N      rows of each table (default 200000)
//   KZ_BENCH_DELETE=N    rows deleted row by row (default 5000)
//   KZ_BENCH_SHAPES=a,b  only these shapes (key, nokey, wide, memo, nulls)
//   BENCH_PAIRS=n        pairs (default 5)
//   KZ_BENCH_SIDE=dbf    the dBase side alone, n times (for a profiler)
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/common/pairs.h"
#include "bench/storage/dbfshapes.h"
#include "qelib/qelib.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what, const char* why) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), why);
    std::exit(1);
}

using dbfshapes::EnvLong;
using dbfshapes::Fill;
using dbfshapes::Shape;
using dbfshapes::Shapes;

// The query library's side: one connection for the program's run.
struct Library {
    short conn = 0;
    explicit Library(const std::string& dir) {
        conn = QueryLibConnect(("DSN=QEDBF;DB=" + dir + ";").c_str());
        if (!conn) Die("connect", QueryLibErrorText());
    }
    ~Library() { QueryLibDisconnect(conn); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    void Exec(const std::string& sql) const {
        const short st = QueryLibExecute(conn, sql.c_str());
        if (!st) Die(sql, QueryLibErrorText());
        QueryLibEndStatement(st);
    }
};

struct Native {
    sqlite3* db = nullptr;
    explicit Native(const std::string& file) {
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Die(file, sqlite3_errmsg(db));
        Exec("PRAGMA synchronous=FULL");
    }
    ~Native() { sqlite3_close(db); }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    void Exec(const std::string& sql) const {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) Die(sql, error);
    }
};

// Makes table T of the shape on both sides.
void Make(const Shape& s, long rows, const Library& lib, const Native& native) {
    lib.Exec("CREATE TABLE T (" + dbfshapes::Columns(s) + ")");
    if (s.key) lib.Exec("CREATE UNIQUE INDEX T_PK ON T (ID)");
    lib.Exec(Fill(s, rows));
    native.Exec("DROP TABLE IF EXISTS T");
    native.Exec("CREATE TABLE T (" + dbfshapes::Columns(s) + ")");
    if (s.key) native.Exec("CREATE UNIQUE INDEX T_PK ON T (ID)");
    native.Exec(Fill(s, rows));
}

double Timed(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return pairs::Seconds(start);
}

// The engine's delete query, row by row, as the dBase layer sees it: the
// row found again by its record number and its values, deleted through
// that result, a commit every 256 rows.
void DeleteRowByRow(const Library& lib, long rows) {
    const long perCommit = 256;
    if (QueryLibBeginTrans(lib.conn) != QE_OK) Die("begin", QueryLibErrorText());
    for (long id = 1, inSet = 0; id <= rows; ++id) {
        // Every column compared with the value read, as the engine's
        // re-selection for a delete does.
        char price[32];
        std::snprintf(price, sizeof price, "%.2f", double(id % 10000) / 100.0);
        const std::string n = std::to_string(id);
        const std::string sql = "SELECT ID,NAME,AMT,QTY,CODE,PRICE,ROWID FROM T WHERE ROWID=" + n + " AND ID=" + n +
                                " AND NAME='name " + n + "' AND AMT=" + std::to_string(id % 1000) +
                                " AND QTY=" + std::to_string(id % 50) + " AND CODE='code" + std::to_string(id % 7) +
                                "' AND PRICE=" + price;
        const short st = QueryLibExecute(lib.conn, sql.c_str());
        if (!st || QueryLibFetchNext(st) != QE_OK || QueryLibDeleteRow(st) != QE_OK) Die(sql, QueryLibErrorText());
        QueryLibEndStatement(st);
        if (++inSet == perCommit) {
            if (QueryLibCommit(lib.conn) != QE_OK || QueryLibBeginTrans(lib.conn) != QE_OK)
                Die("commit", QueryLibErrorText());
            inSet = 0;
        }
    }
    if (QueryLibCommit(lib.conn) != QE_OK) Die("commit", QueryLibErrorText());
}

}  // namespace

int main() {
    const long rows = EnvLong("KZ_BENCH_ROWS", 200000);
    const long deleteRows = EnvLong("KZ_BENCH_DELETE", 5000);
    const int count = pairs::Count(5);
    const char* only = std::getenv("KZ_BENCH_SHAPES");
    std::string t = (std::filesystem::temp_directory_path() / "benchdbfupdXXXXXX").string();
    const std::filesystem::path dir = mkdtemp(t.data());
    {
        std::printf("UPDATE T SET AMT = AMT + 1 over %ld rows; peak memory is the program's so far\n", rows);
        for (const Shape& s : Shapes()) {
            if (only && ("," + std::string(only) + ",").find("," + std::string(s.name) + ",") == std::string::npos)
                continue;
            const std::filesystem::path d = dir / s.name;
            std::filesystem::create_directories(d);
            Library lib(d.string());
            Native native((d / "native.db").string());
            Make(s, rows, lib, native);
            if (const char* side = std::getenv("KZ_BENCH_SIDE"); side && std::string(side) == "dbf") {
                for (int i = 0; i < count; ++i) lib.Exec("UPDATE T SET AMT = AMT + 1");
                continue;
            }
            pairs::Run(std::string("shape ") + s.name, count, "dBase layer",
                       [&] { return Timed([&] { lib.Exec("UPDATE T SET AMT = AMT + 1"); }); }, "sqlite3 FULL",
                       [&] { return Timed([&] { native.Exec("UPDATE T SET AMT = AMT + 1"); }); }, double(rows));
            std::printf("  peak %.1f MB\n", pairs::PeakMb());
        }
        if (deleteRows > 0) {
            // Each pair deletes the same rows from a table made again for it.
            const Shape s = Shapes()[0];
            const std::filesystem::path d = dir / "delete";
            std::filesystem::create_directories(d);
            Library lib(d.string());
            auto remake = [&] {
                lib.Exec("DROP TABLE IF EXISTS T");
                lib.Exec("CREATE TABLE T (" + dbfshapes::Columns(s) + ")");
                lib.Exec("CREATE UNIQUE INDEX T_PK ON T (ID)");
                lib.Exec(Fill(s, 100000));
            };
            pairs::Run("delete of " + std::to_string(deleteRows) + " rows of 100,000 (key)", count,
                       "row by row",
                       [&] {
                           remake();
                           return Timed([&] { DeleteRowByRow(lib, deleteRows); });
                       },
                       "one DELETE",
                       [&] {
                           remake();
                           return Timed(
                               [&] { lib.Exec("DELETE FROM T WHERE ID <= " + std::to_string(deleteRows)); });
                       },
                       double(deleteRows));
            std::printf("  peak %.1f MB\n", pairs::PeakMb());
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
