// Statement parsing beside SQLite's sqlite3_prepare_v2.
//
// A corpus of 1,000 statements of the kinds the query engine writes (joins,
// criteria, totals, grouping, sorting, and some action queries) is parsed
// with ParseSql; the SELECT statements among them are also prepared by
// SQLite against an in-memory schema holding the same tables. Both run in
// one program, which prints statements per second and the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/common/interleave.h"
#include "base/kzerror.h"
#include "bench/common/ratereporter.h"
#include "sql/kzsyntax.h"

namespace {

// Holds the same tables the corpus names, including the bracket-quoted [Order Details] and the
// INSERT target Archive, so SQLite can prepare every statement of the corpus.
const char* const kSchema =
    "CREATE TABLE Orders (Id INTEGER PRIMARY KEY, CustId INTEGER, OrderDate TEXT, Total NUMERIC, Status TEXT);"
    "CREATE TABLE Customers (Id INTEGER PRIMARY KEY, Name TEXT, City TEXT, Region TEXT, Balance NUMERIC);"
    "CREATE TABLE Items (OrderId INTEGER, ProdId INTEGER, Qty INTEGER, Price NUMERIC);"
    "CREATE TABLE Products (Id INTEGER PRIMARY KEY, Name TEXT, Category TEXT, Price NUMERIC);"
    "CREATE TABLE [Order Details] (OrderId INTEGER, ProductId INTEGER, Quantity INTEGER, UnitPrice NUMERIC,"
    " Discount NUMERIC);"
    "CREATE TABLE Archive (Id INTEGER, Name TEXT, Total NUMERIC);";

// Deterministic pseudo-random choices, so every run parses the same corpus.
class Choice {
public:
    // Takes one 64-bit linear congruential step, then returns the state's upper bits modulo n, so
    // n must be at least 1 and results run from 0 to n-1.
    unsigned Next(unsigned n) {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>((m_state >> 33) % n);
    }
    // Picks an element by index, uniformly over the array. N comes from the array type, so only
    // real arrays can be passed, not pointers.
    template <class T, size_t N>
    const T& Pick(const T (&items)[N]) { return items[Next(N)]; }

private:
    // A fixed starting state means a new Choice always yields the same sequence, which keeps the
    // corpus identical between runs.
    unsigned long long m_state = 0x5eed;
};

// Builds one criterion from a randomly chosen form, filling its placeholders with a number from 1
// to 9.
std::string Criterion(Choice& c) {
    static const char* const forms[] = {
        "Orders.Total > %d",
        "Orders.Total BETWEEN %d AND %d0",
        "Customers.City = 'City %d'",
        "Customers.Name LIKE 'A%d%%'",
        "Orders.Status IN ('open', 'held', 'x%d')",
        "Orders.OrderDate >= '2024-0%d-01'",
        "Customers.Region IS NOT NULL AND Customers.Balance < %d",
        "(Orders.Total * 1.2 + %d) / 2 <= Customers.Balance",
        "NOT (Orders.Status = 'closed' OR Orders.Total < %d)",
        "UPPER(Customers.Name) <> 'N%d' AND Orders.CustId = Customers.Id",
    };
    char buf[160];
    // n is passed twice so that two-placeholder forms get both values: with n = 4 the BETWEEN form
    // becomes "Orders.Total BETWEEN 4 AND 40". One-placeholder forms ignore the extra argument,
    // and %% in the LIKE form yields a literal %.
    const int n = static_cast<int>(c.Next(9) + 1);
    std::snprintf(buf, sizeof buf, c.Pick(forms), n, n);
    return buf;
}

std::string Where(Choice& c) {
    std::string w = " WHERE " + Criterion(c);
    // Adds 0 to 2 more criteria, each joined by AND two times in three and otherwise by OR.
    for (unsigned i = c.Next(3); i > 0; --i) w += (c.Next(3) ? " AND " : " OR ") + Criterion(c);
    return w;
}

// Builds exactly 1,000 statements. kind runs from 0 to 19, giving 9 in 20 plain SELECTs, 6 in 20
// grouped totals, 2 in 20 [Order Details] SELECTs, and 1 in 20 each of INSERT ... SELECT, UPDATE
// and DELETE.
std::vector<std::string> MakeCorpus() {
    Choice c;
    static const char* const sources[] = {
        " FROM Orders, Customers",
        " FROM Orders INNER JOIN Customers ON Orders.CustId = Customers.Id",
        " FROM Orders LEFT JOIN Customers ON Orders.CustId = Customers.Id",
        " FROM Orders INNER JOIN Customers ON Orders.CustId = Customers.Id, Items INNER JOIN Products ON "
        "Items.ProdId = Products.Id",
    };
    static const char* const columns[] = {
        "Orders.Id, Customers.Name, Orders.Total",
        "DISTINCT Customers.City, Customers.Region",
        "Orders.*, Customers.Name AS Customer",
        "Orders.Id, Orders.Total * 1.08 AS Gross, UPPER(Customers.Name) AS Upper",
        "*",
    };
    static const char* const totals[] = {
        "Customers.City, COUNT(*) AS Orders, SUM(Orders.Total) AS Amount",
        "Customers.Region, AVG(Orders.Total), MAX(Orders.Total), MIN(Orders.OrderDate)",
        "Orders.Status, COUNT(DISTINCT Orders.CustId) AS Buyers",
    };
    static const char* const groups[] = {
        " GROUP BY Customers.City", " GROUP BY Customers.Region", " GROUP BY Orders.Status"};
    std::vector<std::string> corpus;
    corpus.reserve(1000);
    while (corpus.size() < 1000) {
        const unsigned kind = c.Next(20);
        std::string s;
        if (kind < 9) {
            s = std::string("SELECT ") + c.Pick(columns) + c.Pick(sources) + Where(c);
            if (c.Next(2)) s += " ORDER BY Orders.Total DESC, Customers.Name";
        } else if (kind < 15) {
            // The same index g picks both the total list and its GROUP BY, so the grouped column
            // is always the one selected beside the aggregates.
            const unsigned g = c.Next(3);
            s = std::string("SELECT ") + totals[g] + c.Pick(sources) + Where(c) + groups[g];
            if (c.Next(2)) s += " HAVING SUM(Orders.Total) > " + std::to_string(c.Next(5000));
            // ORDER BY 2 sorts by the second result column, which is the first aggregate.
            if (c.Next(2)) s += " ORDER BY 2 DESC";
        } else if (kind < 17) {
            s = "SELECT [Order Details].OrderId, [Order Details].Quantity * [Order Details].UnitPrice * (1 - "
                "[Order Details].Discount) AS Amount FROM [Order Details] WHERE [Order Details].Quantity > " +
                std::to_string(c.Next(100)) + " ORDER BY Amount DESC";
        } else if (kind == 17) {
            // This statement begins with INSERT, so Corpus does not count it among the SELECTs
            // even though it contains one.
            s = "INSERT INTO Archive (Id, Name, Total) SELECT Orders.Id, Customers.Name, Orders.Total" +
                std::string(c.Pick(sources)) + Where(c);
        } else if (kind == 18) {
            s = "UPDATE Orders SET Status = 'held', Total = Total * 1.1 WHERE Orders.Total > " +
                std::to_string(c.Next(1000)) + " AND Orders.Status <> 'closed'";
        } else {
            s = "DELETE FROM Orders WHERE Orders.OrderDate < '2020-01-01' AND Orders.Status IN ('void', 'x" +
                std::to_string(c.Next(9)) + "')";
        }
        corpus.push_back(std::move(s));
    }
    return corpus;
}

// Holds the corpus as KZSTRING texts, plus the in-memory SQLite database that the prepare
// benchmark runs against.
struct Corpus {
    std::vector<KZSTRING> all;      // every statement, for ParseSql
    std::vector<KZSTRING> selects;  // the SELECT statements
    sqlite3* db = nullptr;

    Corpus() {
        // The schema must exist before any statement is prepared, because SQLite resolves table
        // and column names at prepare time.
        if (sqlite3_open(":memory:", &db) != SQLITE_OK || sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "schema: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        // Every statement, whatever its kind, must be accepted by both ParseSql and SQLite or the
        // program exits, so the timed loops only see statements that both sides handle.
        for (const std::string& s : MakeCorpus()) {
            KZSTRING k;
            k.Str(s.c_str());
            long pos = 0;
            KZSYNTAXTREE* tree = nullptr;
            // ParseSql reads from pos, which starts at 0 for each statement, and returns 0 on
            // success with the result in tree.
            if (ParseSql(k, pos, &tree) != 0) {
                std::fprintf(stderr, "ParseSql refused [%s]: %s\n", s.c_str(), LastErrorMsg());
                std::exit(1);
            }
            tree->DestroyTree();
            sqlite3_stmt* stmt = nullptr;
            if (sqlite3_prepare_v2(db, s.c_str(), static_cast<int>(s.size()), &stmt, nullptr) != SQLITE_OK) {
                std::fprintf(stderr, "SQLite refused [%s]: %s\n", s.c_str(), sqlite3_errmsg(db));
                std::exit(1);
            }
            sqlite3_finalize(stmt);
            // Only statements starting with "SELECT " go to selects. selects takes k before k is
            // moved into all, so the move must come last.
            if (s.compare(0, 7, "SELECT ") == 0) selects.push_back(k);
            all.push_back(std::move(k));
        }
    }
    ~Corpus() { sqlite3_close(db); }
};

// The corpus is built on the first call. main calls this before running benchmarks, so building
// and checking the corpus stays outside the timed loops. It is destroyed at exit, which closes the
// database.
Corpus& TheCorpus() {
    static Corpus corpus;
    return corpus;
}

// Parses every text once per iteration and destroys each tree, so memory does not grow across
// iterations.
void ParseAll(benchmark::State& state, const std::vector<KZSTRING>& texts) {
    for (auto _ : state) {
        for (const KZSTRING& text : texts) {
            long pos = 0;
            KZSYNTAXTREE* tree = nullptr;
            // The cast is needed because ParseSql takes a non-const reference. pos is reset for
            // each text so that each is parsed from its start.
            if (ParseSql(const_cast<KZSTRING&>(text), pos, &tree) != 0) state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(tree);
            tree->DestroyTree();
        }
    }
    // Items are statements, so the reported rate is statements per second; 40 iterations over
    // 1,000 statements count as 40,000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(texts.size()));
}

void BM_ParseSql_AllStatements(benchmark::State& state) { ParseAll(state, TheCorpus().all); }
void BM_ParseSql_Selects(benchmark::State& state) { ParseAll(state, TheCorpus().selects); }

void BM_SqlitePrepare_Selects(benchmark::State& state) {
    Corpus& corpus = TheCorpus();
    for (auto _ : state) {
        for (const KZSTRING& text : corpus.selects) {
            sqlite3_stmt* stmt = nullptr;
            // Each statement is finalized inside the loop, so the timed work is preparing plus
            // freeing, matching the ParseSql side where each tree is destroyed.
            if (sqlite3_prepare_v2(corpus.db, text.Text(), static_cast<int>(text.Length()), &stmt, nullptr) != SQLITE_OK)
                state.SkipWithError("prepare failed");
            sqlite3_finalize(stmt);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(corpus.selects.size()));
}

BENCHMARK(BM_ParseSql_AllStatements)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSql_Selects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqlitePrepare_Selects)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    interleave::Initialize(&argc, argv);
    // Builds and checks the corpus here, before any benchmark starts timing.
    Corpus& corpus = TheCorpus();
    std::printf("corpus: %zu statements, %zu SELECT\n", corpus.all.size(), corpus.selects.size());
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Rates are read by benchmark name, so these strings must match the names registered above.
    const double ours = reporter.rates["BM_ParseSql_Selects"];
    const double sqlite = reporter.rates["BM_SqlitePrepare_Selects"];
    // Both values are statements per second, so sqlite / ours equals ParseSql's time over SQLite's
    // time. With ParseSql at 200,000 per second and SQLite at 100,000, the ratio is 0.50, meaning
    // ParseSql takes half the time.
    if (ours > 0 && sqlite > 0)
        std::printf("SELECT statements per second: ParseSql %.0f, sqlite3_prepare_v2 %.0f, ratio %.2f (time, ParseSql / SQLite)\n",
                    ours, sqlite, sqlite / ours);
    benchmark::Shutdown();
    return 0;
}
