// Search in an open query of 100,000 rows on an Oracle-kind SQLite file,
// sorted by a text column: bisection on the sort column, a candidate query
// for another column, and the row scan (forced as after an edit through the
// query) for the same row.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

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

using benchapp::Die;

struct App : benchapp::BenchApp {
    std::unique_ptr<KZQUERY> query;
    App() : BenchApp("benchsearch") {
        platform::SetDialogHandler([](unsigned long, long, std::vector<platform::DialogItem>&) -> long {
            return platform::DID_OK;  // the Oracle-kind login
        });
        std::ofstream(dir / "ora.db").flush();
        const std::string cs = "DSN=QEOR;SRVR=" + (dir / "ora.db").string() + ";";
        KZDB c(&db);
        if (c.Connect(cs.c_str()) ||
            c.Execute("CREATE TABLE WORDS (ID NUMBER(10,0), NAME VARCHAR2(30), NOTE VARCHAR2(30))") ||
            c.Execute("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
                      "INSERT INTO WORDS SELECT x, printf('W%06d', (x * 7919) % 100000), 'note ' || x FROM c"))
            Die("fill");
        c.Disconnect();
        StoreDesign("Words", cs, "WORDS", {{"Id", KZCOL_NUMBER}, {"Name", KZCOL_TEXT}, {"Note", KZCOL_TEXT}}, nullptr);
        KZQUERY* q = nullptr;
        if (KZQUERY::Create(&q, "Q", "SELECT Id, Name, Note FROM Words ORDER BY Name", &db)) Die("query");
        query.reset(q);
        if (query->Open(0)) Die("open");
    }
    ~App() {
        query->Close();
        query.reset();
        platform::SetDialogHandler(nullptr);
    }
    KZQUERYCOLUMN* Column(const char* name) {
        for (auto* it = query->FirstColumnItem(); it; it = it->Next())
            if (it->Data()->resultColumn && it->Data()->name.IComp(name) == 0) return it->Data();
        Die(name);
        return nullptr;
    }
};

App& Application() {
    return benchapp::Instance<App>();
}

// Name W<k> sits at visible row k + 1.
std::string NameOfRow(long row) {
    char name[16];
    std::snprintf(name, sizeof name, "W%06ld", row - 1);
    return name;
}

void Find(benchmark::State& state, KZQUERYCOLUMN* column, const std::string& text, long expected) {
    App& a = Application();
    long found = 0;
    if (a.query->Search(1, 0, 1, column, text.c_str(), 1, 0, 1, found) || found != expected) {
        state.SkipWithError("search failed");
    }
}

void BM_BisectSortColumn(benchmark::State& state) {
    App& a = Application();
    std::mt19937 rng(7);
    for (auto _ : state) {
        const long row = 1 + static_cast<long>(rng() % kRows);
        Find(state, a.Column("Name"), NameOfRow(row), row);
    }
}
BENCHMARK(BM_BisectSortColumn)->Unit(benchmark::kMicrosecond);

// The note of the row whose name is W050000: a candidate query, then a
// bisection for its name.
void BM_CandidateQuery(benchmark::State& state) {
    App& a = Application();
    long id = 0;
    for (long x = 1; x <= kRows && !id; ++x)
        if ((x * 7919) % kRows == 50000) id = x;
    for (auto _ : state) Find(state, a.Column("Note"), "note " + std::to_string(id), 50001);
}
BENCHMARK(BM_CandidateQuery)->Unit(benchmark::kMillisecond);

// The same row by a scan from the first row, as after an insert through
// the query.
void BM_ScanSortColumn(benchmark::State& state) {
    App& a = Application();
    a.query->insertedRows = 1;
    for (auto _ : state) Find(state, a.Column("Name"), NameOfRow(50001), 50001);
    a.query->insertedRows = 0;
}
BENCHMARK(BM_ScanSortColumn)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    interleave::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    benchapp::CloseApp();
    return 0;
}
