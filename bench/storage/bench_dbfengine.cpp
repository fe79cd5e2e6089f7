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
#include "qelib/qelib.h"

namespace {

using Clock = std::chrono::steady_clock;
using benchapp::Die;

struct App : benchapp::BenchApp {
    App() : BenchApp("benchdbfengine") {}
};

App& Application() { return benchapp::Instance<App>(); }

long EnvLong(const char* name, long fallback) {
    const char* env = std::getenv(name);
    return env && *env ? std::atol(env) : fallback;
}

struct Col {
    std::string name;
    short type;  // KZCOL_TEXT, KZCOL_NUMBER, KZCOL_MEMO
    long length;
    short decimals;
};

struct Shape {
    const char* name;
    std::vector<Col> cols;
    bool key;
    std::string select;  // the fill's SELECT list over x
};

std::string Declared(const Col& c) {
    if (c.type == KZCOL_MEMO) return c.name + " MEMO";
    if (c.type == KZCOL_TEXT) return c.name + " CHAR(" + std::to_string(c.length) + ")";
    return c.name + " NUMERIC(" + std::to_string(c.length) + "," + std::to_string(c.decimals) + ")";
}

std::string Columns(const Shape& s) {
    std::string out;
    for (const Col& c : s.cols) out += (out.empty() ? "" : ", ") + Declared(c);
    return out;
}

std::vector<Shape> Shapes() {
    const std::vector<Col> six = {{"ID", KZCOL_NUMBER, 10, 0},  {"NAME", KZCOL_TEXT, 20, 0},
                                  {"AMT", KZCOL_NUMBER, 10, 0}, {"QTY", KZCOL_NUMBER, 10, 0},
                                  {"CODE", KZCOL_TEXT, 8, 0},   {"PRICE", KZCOL_NUMBER, 10, 2}};
    const std::string sixValues = "x, 'name ' || x, x % 1000, x % 50, 'code' || (x % 7), (x % 10000) / 100.0";
    std::vector<Col> wide = six;
    std::string wideValues = sixValues;
    for (int i = 1; i <= 16; ++i) {
        wide.push_back({"T" + std::to_string(i), KZCOL_TEXT, 60, 0});
        wide.push_back({"N" + std::to_string(i), KZCOL_NUMBER, 12, 2});
        wideValues += ", 'text " + std::to_string(i) + " of row ' || x, x * " + std::to_string(i) + " / 100.0";
    }
    std::vector<Col> memo = six;
    memo.push_back({"NOTE", KZCOL_MEMO, 0, 0});
    return {
        {"key", six, true, sixValues},
        {"nokey", six, false, sixValues},
        {"wide", wide, true, wideValues},
        {"memo", memo, true, sixValues + ", 'a memo of row ' || x || ' ' || printf('%.80c', 'm')"},
        {"nulls", six, true,
         "x, CASE WHEN x % 2 = 0 THEN NULL ELSE 'name ' || x END, x % 1000, CASE WHEN x % 3 = 0 THEN NULL ELSE x % 50 "
         "END, NULL, CASE WHEN x % 2 = 0 THEN NULL ELSE (x % 10000) / 100.0 END"},
    };
}

std::string Fill(const Shape& s, long rows) {
    return "INSERT INTO T WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
           std::to_string(rows) + ") SELECT " + s.select + " FROM c";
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
        auto* item = table->AddColumn(c.name.c_str(), "", c.type, c.type == KZCOL_MEMO ? KZCOL_MEMO_LENGTH : c.length,
                                      c.decimals, 1, "", "", "", "");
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
