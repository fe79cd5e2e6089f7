// Queries the engine evaluates itself, beside SQLite.
//
// A 100,000-row table in an Oracle-kind SQLite file is read by a query that
// only the engine can compute (a calculated "&" column, a condition on it,
// SUM with HAVING grouped by the calculated column): every row crosses the
// engine into a work table of the work data source (a dBase directory),
// which the data source then aggregates. SQLite answers the equivalent query
// natively over the same file. A cross-source join of 10,000 dBase rows with
// the 100,000 rows is timed too (the join's rows per second count the rows
// of both tables). One program prints rows per second and the ratio, both
// by wall time: the engine's work runs on its database threads as much as
// on the calling one.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/interleave.h"
#include "access/kzdb.h"
#include "bench/common/benchapp.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzdsdialog.h"
#include "catalog/kztable.h"
#include "platform/dialog.h"
#include "query/kzquery.h"

namespace {

constexpr long kRows = 100000;
constexpr long kCustomers = 10000;

const char* const kLocal =
    "SELECT Orders.Region & '-' & Orders.Band AS Label, SUM(Orders.Total) AS Amount FROM Orders "
    "WHERE Orders.Region & '-' & Orders.Band <> 'W-3' GROUP BY Orders.Region & '-' & Orders.Band "
    "HAVING SUM(Orders.Total) > 100000";
const char* const kNative =
    "SELECT REGION || '-' || BAND, SUM(TOTAL) FROM ORDERS WHERE REGION || '-' || BAND <> 'W-3' "
    "GROUP BY REGION || '-' || BAND HAVING SUM(TOTAL) > 100000 ORDER BY 1";
// Orders first: the cursor runs in the SQLite file and the 10,000 dBase rows
// are copied there. (With Customers first the 100,000 rows are copied into
// the dBase directory, whose layer joins without an index.)
const char* const kJoin =
    "SELECT Customers.Name, Orders.Total FROM Orders, Customers, Orders INNER JOIN Customers ON "
    "Orders.CustId = Customers.Id";

struct Setup {
    std::string dir;
    std::string ora;
    KZDATABASE db;

    Setup() {
        char pattern[] = "/tmp/vlmbenchlocalXXXXXX";
        dir = mkdtemp(pattern);
        ora = dir + "/ora.db";
        std::fclose(std::fopen(ora.c_str(), "w"));
        std::filesystem::create_directories(dir + "/dbf");
        platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>&) -> long {
            return id == KZDLG_ORACLE_LOGIN ? platform::DID_OK : platform::DID_CANCEL;
        });
        KZQUERY::SetConfiguration(0, 0, 0);
        const std::string app = dir + "/app.VLM";
        if (KZDATABASE().Create(app.c_str(), "app", "") || db.Open(app.c_str(), 0, 0)) Fail("application");
        const std::string oraCs = "DSN=QEOR;SRVR=" + ora + ";";
        const std::string dbfCs = "DSN=QEDBF;DB=" + dir + "/dbf;";
        std::vector<std::string> sql{"CREATE TABLE ORDERS (ORDERID NUMERIC(10,0), CUSTID NUMERIC(10,0), "
                                     "TOTAL NUMERIC(10,2), REGION CHAR(4), BAND NUMERIC(3,0))"};
        const char* regions[] = {"N", "S", "E", "W"};
        for (long i = 0; i < kRows; i += 500) {
            std::string ins = "INSERT INTO ORDERS VALUES ";
            for (long j = i; j < i + 500; ++j)
                ins += (j > i ? ", (" : "(") + std::to_string(j + 1) + ", " + std::to_string(j % kCustomers + 1) +
                       ", " + std::to_string(j * 7 % 1000) + ".25, '" + regions[j % 4] + "', " +
                       std::to_string(j % 7) + ")";
            sql.push_back(ins);
        }
        Exec(oraCs, sql);
        sql = {"CREATE TABLE CUSTOMER (ID NUMERIC(10,0), NAME CHAR(20))"};
        for (long i = 0; i < kCustomers; i += 500) {
            std::string ins = "INSERT INTO CUSTOMER VALUES ";
            for (long j = i; j < i + 500; ++j)
                ins += (j > i ? ", (" : "(") + std::to_string(j + 1) + ", 'C" + std::to_string(j + 1) + "')";
            sql.push_back(ins);
        }
        Exec(dbfCs, sql);
        Design("Orders", oraCs, "ORDERS",
               {{"OrderId", 2, 10, 0}, {"CustId", 2, 10, 0}, {"Total", 2, 10, 2}, {"Region", 1, 4, 0},
                {"Band", 2, 3, 0}});
        Design("Customers", dbfCs, "CUSTOMER", {{"Id", 2, 10, 0}, {"Name", 1, 20, 0}});
    }
    ~Setup() {
        db.Close();
        std::filesystem::remove_all(dir);
    }
    static void Fail(const char* what) {
        benchapp::Die(what);
    }
    void Exec(const std::string& cs, const std::vector<std::string>& sql) {
        KZDB conn(&db);
        if (conn.Connect(cs.c_str())) Fail("connect");
        for (const std::string& s : sql)
            if (conn.Execute(s.c_str())) Fail("execute");
        conn.Disconnect();
    }
    struct Col {
        const char* name;
        short type;
        long length;
        short decimals;
    };
    void Design(const char* name, const std::string& cs, const char* physical, const std::vector<Col>& cols) {
        KZTABLE* t = nullptr;
        if (KZTABLE::Create(&t, name, &db)) Fail("design");
        std::unique_ptr<KZTABLE> table(t);
        table->dataSource.Str(cs.c_str());
        table->dbName.Str(physical);
        for (const Col& c : cols) {
            auto* item = table->AddColumn(c.name, "", c.type, c.length, c.decimals, 1, "", "", "", "");
            std::string upper = c.name;
            for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            item->Data()->SetDbName(upper.c_str());
        }
        KZSTRING rec;
        KZNUMBER number;
        if (table->CopyToRec(rec) || db.InsertObject(number, KZOBJ_TABLE, rec)) Fail("store design");
    }
};

Setup& TheSetup() {
    return benchapp::Instance<Setup>();
}

// Opens the query, reads every row, closes it; the rows as text.
std::vector<std::string> RunQuery(const char* sql, const std::vector<const char*>& columns, long* count) {
    KZQUERY* made = nullptr;
    if (KZQUERY::Create(&made, "Q", sql, &TheSetup().db)) Setup::Fail("query");
    std::unique_ptr<KZQUERY> q(made);
    if (q->Open(1)) Setup::Fail("open");
    std::vector<std::string> rows;
    long n = 0;
    for (long rc = q->FetchNext(); rc == 0; rc = q->FetchNext()) {
        ++n;
        if (columns.empty()) continue;
        std::string r;
        for (const char* c : columns) {
            KZSTRING v;
            q->Data(c)->ToEditString(v, nullptr);
            r += (r.empty() ? "" : "|") + std::string(v.Text());
        }
        rows.push_back(r);
    }
    if (q->Close()) Setup::Fail("close");
    if (count) *count = n;
    return rows;
}

std::vector<std::string> RunNative() {
    sqlite3* lite = nullptr;
    sqlite3_open_v2(TheSetup().ora.c_str(), &lite, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(lite, kNative, -1, &st, nullptr);
    std::vector<std::string> rows;
    while (sqlite3_step(st) == SQLITE_ROW) {
        char sum[64];
        std::snprintf(sum, sizeof sum, "%.2f", sqlite3_column_double(st, 1));
        std::string s = sum;
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
        rows.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "|" + s);
    }
    sqlite3_finalize(st);
    sqlite3_close(lite);
    return rows;
}

void BM_LocalEvaluation(benchmark::State& state) {
    TheSetup();
    for (auto _ : state) benchmark::DoNotOptimize(RunQuery(kLocal, {"Label", "Amount"}, nullptr));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

void BM_SqliteNative(benchmark::State& state) {
    TheSetup();
    for (auto _ : state) benchmark::DoNotOptimize(RunNative());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}

void BM_CrossSourceJoin(benchmark::State& state) {
    TheSetup();
    long n = 0;
    for (auto _ : state) RunQuery(kJoin, {}, &n);
    if (n != kRows) Setup::Fail("join row count");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * (kRows + kCustomers));
}

BENCHMARK(BM_LocalEvaluation)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_SqliteNative)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CrossSourceJoin)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

class RateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rates[r.run_name.function_name] = it->second;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    interleave::Initialize(&argc, argv);
    // The two engines agree before anything is timed.
    auto ours = RunQuery(kLocal, {"Label", "Amount"}, nullptr);
    auto theirs = RunNative();
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    if (ours != theirs || ours.empty()) {
        std::fprintf(stderr, "the engine and SQLite disagree (%zu and %zu rows)\n", ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
            std::fprintf(stderr, "  [%s] [%s]\n", ours[i].c_str(), theirs[i].c_str());
        benchapp::CloseApp();
        return 1;
    }
    std::printf("query: %s\nrows: %ld (%zu groups)\n", kLocal, kRows, ours.size());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double local = reporter.rates["BM_LocalEvaluation"];
    const double native = reporter.rates["BM_SqliteNative"];
    if (local > 0 && native > 0)
        std::printf("local evaluation: %.0f rows/s, SQLite: %.0f rows/s (wall time), SQLite is %.1fx faster\n", local,
                    native, native / local);
    benchapp::CloseApp();
    return 0;
}
