// Saves N queries into a new application file, one Create and Save each, as
// a user building an application does, and prints the time for each tenth of
// them: flat tenths mean saving stays linear as the file fills. Each tenth
// shows its wall time (mostly the disk's flushes, which vary with the
// machine's load) and the process's CPU time (the engine's own work), and the
// last line the last tenth's times divided by the first's.
//   bench_objects [N]   number of queries (default 10000)
#include "common/benchapp.h"
#include "query/kzquery.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const long n = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
    benchapp::BenchApp app("benchobjects");
    app.StoreDesign("Orders", "DSN=QEDBF;DB=" + app.dir.string(), "ORDERS",
                    {{"Id", KZCOL_NUMBER}, {"Name", KZCOL_TEXT}}, "Id");
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto tenth = start;
    double tenthCpu = CpuSeconds();
    double firstWall = 0, firstCpu = 0, lastWall = 0, lastCpu = 0;
    for (long i = 1; i <= n; ++i) {
        const std::string name = "Query" + std::to_string(i);
        const std::string sql = "SELECT Id, Name FROM Orders WHERE Id > " + std::to_string(i);
        KZQUERY* q = nullptr;
        if (KZQUERY::Create(&q, name.c_str(), sql.c_str(), &app.db)) benchapp::Die("query");
        std::unique_ptr<KZQUERY> hold(q);
        if (q->Save()) benchapp::Die("save");
        if (i % (n / 10 > 0 ? n / 10 : 1) == 0) {
            const auto now = Clock::now();
            const double cpuNow = CpuSeconds();
            lastWall = std::chrono::duration<double>(now - tenth).count();
            lastCpu = cpuNow - tenthCpu;
            if (firstWall == 0) {
                firstWall = lastWall;
                firstCpu = lastCpu;
            }
            std::printf("queries %6ld: last tenth %.2f s, CPU %.2f s\n", i, lastWall, lastCpu);
            tenth = now;
            tenthCpu = cpuNow;
        }
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("saved %ld queries in %.2f s (%.0f saves/s)\n", n, secs, static_cast<double>(n) / secs);
    if (firstWall > 0 && firstCpu > 0)
        std::printf("last tenth / first tenth: wall %.2fx, CPU %.2fx\n", lastWall / firstWall, lastCpu / firstCpu);
    return 0;
}
