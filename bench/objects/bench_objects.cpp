// Saves N queries into a new application file, one Create and Save each, as
// a user building an application does, and prints the time for each tenth of
// them: flat tenths mean saving stays linear as the file fills.
//   bench_objects [N]   number of queries (default 10000)
#include "common/benchapp.h"
#include "query/kzquery.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    benchapp::BenchApp app("benchobjects");
    app.StoreDesign("Orders", "DSN=QEDBF;DB=" + app.dir.string(), "ORDERS",
                    {{"Id", KZCOL_NUMBER}, {"Name", KZCOL_TEXT}}, "Id");
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto tenth = start;
    for (long i = 1; i <= n; ++i) {
        const std::string name = "Query" + std::to_string(i);
        const std::string sql = "SELECT Id, Name FROM Orders WHERE Id > " + std::to_string(i);
        KZQUERY* q = nullptr;
        if (KZQUERY::Create(&q, name.c_str(), sql.c_str(), &app.db)) benchapp::Die("query");
        std::unique_ptr<KZQUERY> hold(q);
        if (q->Save()) benchapp::Die("save");
        if (i % (n / 10 > 0 ? n / 10 : 1) == 0) {
            const auto now = Clock::now();
            std::printf("queries %6ld: last tenth %.2f s\n", i, std::chrono::duration<double>(now - tenth).count());
            tenth = now;
        }
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("saved %ld queries in %.2f s (%.0f saves/s)\n", n, secs, static_cast<double>(n) / secs);
    return 0;
}
