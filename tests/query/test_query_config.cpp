// The configuration flags: asked from the host once per process, also when
// the first queries are made on several threads at once, and then steering
// the reader (sort columns moved to the front).
#include "query_fixture.h"

#include "catalog/kzhostmsg.h"
#include "platform/msgqueue.h"

#include <atomic>
#include <thread>

namespace {

// The host answers system-identifier requests through a window. Eight threads creating 20 queries
// each must cause exactly one request per flag, and the answers set the static flags.
TEST(QueryConfiguration, ReadOnceAcrossThreads) {
    platform::MessageQueue queue;
    ASSERT_TRUE(queue.ok());
    std::vector<std::string> asked;  // only the host's thread touches it
    const platform::WindowId window =
        platform::CreateWindow([&](platform::WindowId, std::uint32_t msg, platform::MsgParam mp1, platform::MsgParam) {
            // Other messages are ignored. Each request names a flag and gets back a value and a
            // found mark; the empty value sent for BypassSelfJoinFix reads back as 0.
            if (msg != KZMSG_SYSTEM_IDENTIFIER) return platform::MsgResult{0};
            auto* request = reinterpret_cast<KZSYSIDREQUEST*>(mp1);
            const std::string name = request->name;
            asked.push_back(name);
            request->value->Str(name == "CONFIG.BypassSelfJoinFix" ? "" : "1");
            *request->found = 1;
            return platform::MsgResult{0};
        });
    testutil::TempDir dir;
    const std::string path = dir / "app.VLM";
    ASSERT_EQ(KZDATABASE().Create(path.c_str(), "app", ""), 0) << LastErrorMsg();
    KZDATABASE db;
    // The window passed to Open is the one that receives the host requests.
    ASSERT_EQ(db.Open(path.c_str(), 0, window), 0) << LastErrorMsg();

    platform::EventSem done;
    std::atomic<int> running{8};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int k = 0; k < 20; ++k) KZQUERY q(&db);
            if (--running == 0) done.Post();
        });
    // This thread runs the window's message loop until the last worker posts done, with a
    // 60-second limit, so requests sent from the workers can be answered.
    ASSERT_TRUE(platform::RunMessageLoopUntil(done, 60000));
    for (auto& t : threads) t.join();
    // Three names, one of each, show that each flag was asked once and not once per thread or per
    // query.
    EXPECT_EQ(asked, (std::vector<std::string>{"CONFIG.AllowWhereGroupByHaving", "CONFIG.BypassSelfJoinFix",
                                               "CONFIG.ReorderSortColumns"}));
    EXPECT_EQ(KZQUERY::AllowWhereGroupByHaving(), 1);
    EXPECT_EQ(KZQUERY::BypassSelfJoinFix(), 0);
    EXPECT_EQ(KZQUERY::ReorderSortColumns(), 1);

    // Later queries ask nothing.
    KZQUERY later(&db);
    EXPECT_EQ(asked.size(), 3u);
    db.Close();
    platform::DestroyWindow(window);
}

class QueryFlags : public qtest::QueryTest {};

// The third argument turns on ReorderSortColumns: the ORDER BY columns move to the front in sort
// order, with DESC shown as -1. The first argument turns on the GROUP BY handling checked below.
TEST_F(QueryFlags, ReorderSortColumnsAndGroupByWithWhere) {
    AddSampleTables();
    KZQUERY::SetConfiguration(1, 0, 1);
    auto q = Make("SELECT OrderId, Total, Region FROM Orders ORDER BY Region DESC, OrderId");
    ASSERT_TRUE(q);
    std::vector<std::string> front;
    for (auto* it = q->FirstColumnItem(); it && front.size() < 3; it = it->Next())
        front.push_back(std::string(it->Data()->name.Text()) + ":" + std::to_string(it->Data()->sortDirection));
    EXPECT_EQ(front, (std::vector<std::string>{"Region:-1", "OrderId:1", "Total:0"}));
    EXPECT_EQ(UserSql(*q),
              "SELECT Orders.Region, Orders.OrderId, Orders.Total \nFROM Orders \nORDER BY Orders.Region DESC, "
              "Orders.OrderId");

    // With the flag, GROUP BY reuses the SELECT column unless it already
    // carries a WHERE condition.
    auto g = Make("SELECT Region FROM Orders GROUP BY Region");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->columns.First()->Data()->totalFunction, KZTOTAL_GROUPBY);
    auto w = Make("SELECT Region FROM Orders WHERE Region = 'x' GROUP BY Region");
    ASSERT_TRUE(w);
    // A count of two shows that a separate Region column was added for the GROUP BY, because the
    // selected one already carries the WHERE condition.
    long regionColumns = 0;
    for (auto* it = w->FirstColumnItem(); it; it = it->Next())
        if (it->Data()->resultColumn && it->Data()->name == "Region") ++regionColumns;
    EXPECT_EQ(regionColumns, 2);
    EXPECT_EQ(UserSql(*w), "SELECT Orders.Region \nFROM Orders \nWHERE (Orders.Region = 'x') \nGROUP BY Orders.Region");
}

}  // namespace
