// The DB2 driver after the database server restarted: a connection found
// broken is made again by the next connect, even to the same database.
// Restarts the test server (scripts/pg-server), so it runs alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "access/kzdbdb2.h"
#include "base/kzerror.h"
#include "pg_database.h"

namespace {

// Stops and starts the server the PG* variables name.
void RestartServer() {
    const char* dir = std::getenv("PGHOST");
    const char* port = std::getenv("PGPORT");
    ASSERT_TRUE(dir && port);
    const std::string script = std::string(TEST_FIXTURES_DIR) + "/../../scripts/pg-server";
    const std::string env = std::string("VLM_PGDIR=") + dir + " VLM_PGPORT=" + port + " ";
    ASSERT_EQ(std::system((env + script + " stop").c_str()), 0);
    ASSERT_EQ(std::system((env + script + " start >/dev/null").c_str()), 0);
}

long CountRows(KZDBDB2& d) {
    if (long rc = d.Open("SELECT n FROM survives", 0)) return rc;
    long rows = 0;
    long rc = d.RowCount(&rows);
    d.Close();
    return rc != 0 ? rc : rows;
}

TEST(Db2Restart, ConnectAfterTheServerRestartedConnectsAgain) {
    testpg::Query("CREATE TABLE survives (n INTEGER)");
    testpg::Query("INSERT INTO survives VALUES (1), (2)");
    const std::string connect = "DSN=QEDBM;DB=" + testpg::Database() + ";";
    KZDBDB2 d(nullptr);
    ASSERT_EQ(d.Connect(connect.c_str()), 0) << LastErrorMsg();
    ASSERT_EQ(CountRows(d), 2) << LastErrorMsg();

    RestartServer();
    EXPECT_EQ(CountRows(d), -1224);  // the old connection is gone
    ASSERT_EQ(d.Disconnect(), 0);
    ASSERT_EQ(d.Connect(connect.c_str()), 0) << LastErrorMsg();
    EXPECT_EQ(CountRows(d), 2) << LastErrorMsg();
}

}  // namespace
