// Connections on different threads append to one .DBF file at once.
#include "tests/qelib/qetest.h"

#include <thread>

using namespace qetest;

namespace {

// Four threads, each on a connection of its own, append 200 rows with memos to one table;
// afterwards each (WHO, N) pair must appear exactly once and every memo must still match its own
// row, so no append overwrote or dropped another's record or memo.
TEST(DbaseThreads, ConcurrentAppendsKeepEveryRow)
{
    TempDir dir;
    const std::string cs = "DSN=QEDBF;DB=" + dir.str();
    short setup = QueryLibConnect(cs.c_str());
    ASSERT_TRUE(Exec(setup, "CREATE TABLE LOG (WHO NUMERIC(2,0), N NUMERIC(6,0), NOTE MEMO)"));
    constexpr int kThreads = 4, kRows = 200;
    std::vector<std::thread> threads;
    // One counter per thread, indexed by t, so no two threads write the same element.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            short c = QueryLibConnect(cs.c_str());
            for (int i = 0; i < kRows; ++i) {
                std::string sql = "INSERT INTO LOG VALUES (" + std::to_string(t) + ", " + std::to_string(i) +
                                  ", 'memo " + std::to_string(t) + "/" + std::to_string(i) + "')";
                if (!Exec(c, sql)) ++failures[size_t(t)];
            }
            QueryLibDisconnect(c);
        });
    }
    for (auto& th : threads) th.join();
    for (int f : failures) EXPECT_EQ(f, 0);
    // WHO * 1000 + N is distinct for each pair because N stays below 1000; thread 3's row 199, for
    // example, gives 3199.
    EXPECT_EQ(Show(Query(setup, "SELECT COUNT(*), COUNT(DISTINCT WHO * 1000 + N) FROM LOG")), "800|800\n");
    EXPECT_EQ(Show(Query(setup, "SELECT COUNT(*) FROM LOG WHERE NOTE <> 'memo ' || WHO || '/' || N")), "0\n");
    QueryLibDisconnect(setup);
}

}  // namespace
