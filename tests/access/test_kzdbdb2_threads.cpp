// Two DB2 drivers on two threads fetch, update and commit at once; every
// commit walks both drivers and re-selects the other's for-update row.
// Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "access/kzdb.h"
#include "access/kzdbdb2.h"
#include "base/kzerror.h"
#include "base/kznumber.h"
#include "catalog/kzdatabase.h"
#include "pg_database.h"
#include "test_kzdb_fixture.h"

namespace {

constexpr int kRounds = 40;
constexpr int kRows = 8;

// One thread's work on its own table; "" when every answer was right.
std::string Work(const std::string& table, bool forUpdate) {
    KZDBDB2 d(nullptr);
    if (d.Connect(("DB=" + testpg::Database()).c_str()) != 0) return std::string("connect: ") + LastErrorMsg();
    const std::string sql = "SELECT n, hits FROM " + table + " ORDER BY n" + (forUpdate ? " FOR UPDATE" : "");
    for (int round = 0; round < kRounds; ++round) {
        if (d.Open(sql.c_str(), 0) != 0) return std::string("open: ") + LastErrorMsg();
        long rows = 0;
        if (d.RowCount(&rows) != 0 || rows != kRows) return std::string("count: ") + LastErrorMsg();
        const long n = round % kRows + 1;
        if (d.FetchAbsolute(n) != 0) return std::string("fetch: ") + LastErrorMsg();
        const std::string hits = std::to_string(round / kRows + 1);
        if (d.Row().UpdateColumn(1, hits.c_str(), hits.size() + 1) != 0 || d.UpdateCurrentRecord(0) != 0)
            return std::string("update: ") + LastErrorMsg();
        if (d.FetchPrev() != 0 && LastError() != 200) return std::string("prev: ") + LastErrorMsg();
        if (d.Close() != 0) return std::string("close: ") + LastErrorMsg();
    }
    return {};
}

// Makes the two tables, runs work on each in a thread of its own and checks
// that every row of both was updated every time.
template <class Work>
void RunOnTwoTables(const char* first, const char* second, Work work) {
    for (const char* table : {first, second}) {
        testpg::Query(std::string("CREATE TABLE ") + table + " (n INTEGER, hits INTEGER)");
        testpg::Query(std::string("INSERT INTO ") + table + " SELECT g, 0 FROM generate_series(1, " +
                      std::to_string(kRows) + ") g");
    }
    std::string a, b;
    std::thread ta([&] { a = work(first, true); });
    std::thread tb([&] { b = work(second, false); });
    ta.join();
    tb.join();
    EXPECT_EQ(a, "");
    EXPECT_EQ(b, "");
    const std::string all = std::to_string(kRounds / kRows);
    for (const char* table : {first, second})
        EXPECT_EQ(testpg::Query(std::string("SELECT min(hits) || '/' || max(hits) FROM ") + table), all + "/" + all);
}

TEST(Db2Threads, TwoDriversFetchAndCommitAtOnce) { RunOnTwoTables("ta", "tb", Work); }

// The same through connections: each driver on its connection's database
// thread, column values read and written in the callers' threads.
std::string WorkThroughConnection(KZDATABASE& app, const std::string& table) {
    KZDB db(&app);
    if (db.Connect(("DSN=QEDB2400;DB=" + testpg::Database() + ";").c_str()) != 0)
        return std::string("connect: ") + LastErrorMsg();
    const std::string sql = "SELECT n, hits FROM " + table + " ORDER BY n FOR UPDATE";
    KZNUMBER hits;
    for (int round = 0; round < kRounds; ++round) {
        long rows = 0;
        if (db.Open(sql.c_str(), 0) != 0 || db.RowCount(rows) != 0 || rows != kRows)
            return std::string("open: ") + LastErrorMsg();
        if (db.FetchAbsolute(round % kRows + 1) != 0 || db.GetColumn(2, hits) != 0)
            return std::string("fetch: ") + LastErrorMsg();
        hits.Int(hits.IntValue() + 1);
        if (db.PutColumn(2, hits) != 0 || db.UpdateCurrentRecord(0) != 0)
            return std::string("update: ") + LastErrorMsg();
        if (db.Close() != 0) return std::string("close: ") + LastErrorMsg();
    }
    return {};
}

TEST(Db2Threads, TwoConnectionsFetchAndCommitAtOnce) {
    kzdbtest::TempDir dir;
    KZDATABASE app;
    kzdbtest::OpenApplication(app, dir);
    RunOnTwoTables("tc", "td", [&app](const char* table, bool) { return WorkThroughConnection(app, table); });
    app.Close();
}

}  // namespace
