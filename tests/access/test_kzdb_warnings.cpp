// Warnings raised by a driver on its connection's database thread (a damaged
// dBase file read as far as it goes, a DB2 value cut on reading) reach the
// caller's thread beside a success, and a success clears no warning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "db2bridge/vlmdb2.h"
#include "pg_database.h"
#include "qelib/qelib.h"
#include "test_kzdb_fixture.h"

namespace {

// The header's record count (offset 4) of the one table of a directory
// raised by one past the records.
void CountOneMore(const std::string& dir) {
    std::string path;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".DBF" || e.path().extension() == ".dbf") path = e.path();
    ASSERT_FALSE(path.empty());
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    unsigned char count[4];
    f.seekg(4);
    f.read(reinterpret_cast<char*>(count), 4);
    ++count[0];
    f.seekp(4);
    f.write(reinterpret_cast<const char*>(count), 4);
}

TEST(DriverWarnings, DamagedDbaseFileAndCutDb2ValueReachTheCaller) {
    kzdbtest::TempDir dir;
    KZDATABASE app;
    kzdbtest::OpenApplication(app, dir);
    {
        KZDB db(&app);
        ASSERT_EQ(db.Connect(kzdbtest::DbaseConnect(dir).c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(db.Execute("CREATE TABLE parts (n NUMERIC(3,0))"), 0) << LastErrorMsg();
        ASSERT_EQ(db.Execute("INSERT INTO parts VALUES (1)"), 0) << LastErrorMsg();
        EXPECT_EQ(PendingWarning(), 0);
        CountOneMore(dir / "dbf");
        ASSERT_EQ(db.Open("SELECT n FROM parts", 0), 0) << LastErrorMsg();
        EXPECT_EQ(LastError(), 0);
        EXPECT_EQ(PendingWarning(), QE_WARN_DAMAGED);
        EXPECT_NE(std::string(PendingWarningMsg()).find("damaged dBase file"), std::string::npos)
            << PendingWarningMsg();
        // Later successes leave it for the host to show.
        long rows = 0;
        EXPECT_EQ(db.RowCount(rows), 0);
        EXPECT_EQ(rows, 1);
        EXPECT_EQ(PendingWarning(), QE_WARN_DAMAGED);
        EXPECT_EQ(db.Close(), 0);
        db.Disconnect();
    }
    ClearWarning();
    {
        testpg::Query("DROP TABLE IF EXISTS warn_cut");
        testpg::Query("CREATE TABLE warn_cut (n INTEGER, big TEXT)");
        testpg::Query("INSERT INTO warn_cut VALUES (1, repeat('ab', 20000)), (2, 'small')");
        KZDB db(&app);
        ASSERT_EQ(db.Connect(("DSN=QEDBM;DB=" + testpg::Database() + ";").c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(db.Open("SELECT n, big FROM warn_cut ORDER BY n", 0), 0) << LastErrorMsg();
        // Reading row 2 reads row 1 on the way; after that, every read of
        // row 1 warns again and a read of row 2 does not.
        ASSERT_EQ(db.FetchAbsolute(2), 0) << LastErrorMsg();
        ClearWarning();
        ASSERT_EQ(db.FetchAbsolute(1), 0) << LastErrorMsg();
        EXPECT_EQ(LastError(), 0);
        EXPECT_EQ(PendingWarning(), DB2_VALUE_CUT);
        EXPECT_NE(std::string(PendingWarningMsg()).find("BIG"), std::string::npos) << PendingWarningMsg();
        ClearWarning();
        ASSERT_EQ(db.FetchAbsolute(2), 0) << LastErrorMsg();
        EXPECT_EQ(PendingWarning(), 0);
        EXPECT_EQ(db.Close(), 0);
        db.Disconnect();
        testpg::Query("DROP TABLE warn_cut");
    }
    ClearWarning();
    app.Close();
}

}  // namespace
