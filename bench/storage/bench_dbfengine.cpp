// A one-statement UPDATE of every row of a dBase table through the engine,
// on the table shapes of bench_dbfupdate (6 columns with and without a
// unique key, a wide record, a memo, blank fields):
// - the engine's update query over a stored design of the table, and the
//   same UPDATE sent as SQL on an engine connection (KZDB of a KZDATABASE),
//   each beside sqlite3 doing it on a native table of the same rows with
//   synchronous=FULL;
// - the engine's SQL beside the same statement sent straight to the query
//   library's dBase module (what the engine adds).
// Each pair runs A B A B (bench/common/pairs.h); peak memory (getrusage) is
// printed after each shape.
//   KZ_BENCH_ROWS=N      rows of each table (default 200000)
//   KZ_BENCH_SHAPES=a,b  only these shapes (key, nokey, wide, memo, nulls)
//   BENCH_PAIRS=n        pairs (default 5)
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/benchapp.h"
#include "bench/common/pairs.h"
#include "bench/storage/dbfshapes.h"
#include "qelib/qelib.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchapp::Die;

struct App : benchapp::BenchApp {
    App() : BenchApp("benchdbfengine") {}
};

App& Application() { return benchapp::Instance<App>(); }

using dbfshapes::EnvLong;
using dbfshapes::Col;
using dbfshapes::Columns;
using dbfshapes::Fill;
using dbfshapes::Shape;
using dbfshapes::Shapes;

// The design's column type of a shape's column.
short DesignType(const Col& c) {
    return c.kind == Col::Memo ? KZCOL_MEMO : c.kind == Col::Text ? KZCOL_TEXT : KZCOL_NUMBER;
}

// Stores a design named name over table T of the data source cs, every
// column of the shape, the key on ID when the shape has one.
void StoreDesign(const std::string& name, const std::string& cs, const Shape& s) {
    KZTABLE* t = nullptr;
    if (KZTABLE::Create(&t, name.c_str(), &Application().db)) Die("design");
    std::unique_ptr<KZTABLE> table(t);
    table->dataSource.Str(cs.c_str());
    table->dbName.Str("T");
    for (const Col& c : s.cols) {
        const long length = c.kind == Col::Memo ? KZCOL_MEMO_LENGTH : c.length;
        auto* item = table->AddColumn(c.name.c_str(), "", DesignType(c), length, c.decimals, 1, "", "", "", "");
        item->Data()->SetDbName(c.name.c_str());
    }
    if (s.key) {
        table->AddKey("PK", KZKEY_PRIMARY);
        table->AddKeySegment("PK", "ID", 0);
    }
    KZSTRING rec;
    KZNUMBER number;
    if (table->CopyToRec(rec) || Application().db.InsertObject(number, KZOBJ_TABLE, rec)) Die("store design");
}

// Runs an action query made from sql.
void RunQuery(const std::string& sql) {
    KZQUERY* q = nullptr;
    if (KZQUERY::Create(&q, "Upd", sql.c_str(), &Application().db)) Die("query");
    std::unique_ptr<KZQUERY> hold(q);
    if (q->Open(0)) Die(sql.c_str());
}

struct Native {
    sqlite3* db = nullptr;
    explicit Native(const std::string& file) {
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) Die(sqlite3_errmsg(db));
        Exec("PRAGMA synchronous=FULL");
    }
    ~Native() { sqlite3_close(db); }
    Native(const Native&) = delete;
    Native& operator=(const Native&) = delete;
    void Exec(const std::string& sql) const {
        char* error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql.c_str(), error ? error : "");
            benchapp::CloseApp();
            std::exit(1);
        }
    }
};

// The query library's dBase module on a connection of its own.
struct Library {
    short conn = 0;
    explicit Library(const std::string& dir) {
        conn = QueryLibConnect(("DSN=QEDBF;DB=" + dir + ";").c_str());
        if (!conn) Die("connect");
    }
    ~Library() { QueryLibDisconnect(conn); }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    void Exec(const std::string& sql) const {
        const short st = QueryLibExecute(conn, sql.c_str());
        if (!st) {
            std::fprintf(stderr, "%s: %s\n", sql.c_str(), QueryLibErrorText());
            benchapp::CloseApp();
            std::exit(1);
        }
        QueryLibEndStatement(st);
    }
};

double Timed(const std::function<void()>& run) {
    const auto start = Clock::now();
    run();
    return pairs::Seconds(start);
}

}  // namespace

int main() {
    benchapp::Unattended();
    const long rows = EnvLong("KZ_BENCH_ROWS", 200000);
    const int count = pairs::Count(5);
    const char* only = std::getenv("KZ_BENCH_SHAPES");
    App& app = Application();
    std::printf("UPDATE T SET AMT = AMT + 1 over %ld rows through the engine; peak memory is the program's so far\n",
                rows);
    for (const Shape& s : Shapes()) {
        if (only && ("," + std::string(only) + ",").find("," + std::string(s.name) + ",") == std::string::npos)
            continue;
        const std::filesystem::path d = app.dir / s.name;
        std::filesystem::create_directories(d);
        const std::string cs = "DSN=QEDBF;DB=" + d.string() + ";";
        app.Exec(cs, "CREATE TABLE T (" + Columns(s) + ")");
        if (s.key) app.Exec(cs, "CREATE UNIQUE INDEX T_PK ON T (ID)");
        app.Exec(cs, Fill(s, rows));
        const std::string design = std::string("T_") + s.name;
        StoreDesign(design, cs, s);
        Native native((d / "native.db").string());
        native.Exec("CREATE TABLE T (" + Columns(s) + ")");
        if (s.key) native.Exec("CREATE UNIQUE INDEX T_PK ON T (ID)");
        native.Exec(Fill(s, rows));
        // One engine connection for the shape's runs, as an open database
        // keeps it.
        KZDB engine(&app.db);
        if (engine.Connect(cs.c_str())) Die("connect");
        const auto sql = [&] {
            return Timed([&] {
                if (engine.Execute("UPDATE T SET AMT = AMT + 1")) Die("update");
            });
        };
        const std::string title = std::string("shape ") + s.name;
        pairs::Run(title + ": update query", count, "engine query",
                   [&] { return Timed([&] { RunQuery("UPDATE " + design + " SET AMT = AMT + 1"); }); },
                   "sqlite3 FULL", [&] { return Timed([&] { native.Exec("UPDATE T SET AMT = AMT + 1"); }); },
                   double(rows));
        pairs::Run(title + ": SQL on an engine connection", count, "engine SQL", sql, "sqlite3 FULL",
                   [&] { return Timed([&] { native.Exec("UPDATE T SET AMT = AMT + 1"); }); }, double(rows));
        {
            Library lib(d.string());
            pairs::Run(title + ": what the engine adds", count, "engine SQL", sql, "dBase module",
                       [&] { return Timed([&] { lib.Exec("UPDATE T SET AMT = AMT + 1"); }); }, double(rows));
        }
        engine.Disconnect();
        std::printf("  peak %.1f MB\n", pairs::PeakMb());
    }
    benchapp::CloseApp();
    return 0;
}
