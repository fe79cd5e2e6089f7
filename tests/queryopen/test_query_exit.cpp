// An application and an open query closed from a static destructor, after
// the main thread's per-thread state (error record, message queue) is gone:
// the closes are refused with a clear text on standard error and nothing
// touches freed memory (the suite runs under AddressSanitizer too).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "catalog/kztable.h"
#include "query/kzquery.h"
#include "tests/common/tempdir.h"

namespace {

struct LateApp {
    testutil::TempDir dir;
    KZDATABASE db;
    std::unique_ptr<KZQUERY> query;

    // Opens the application and a query over a dBase table of 3 rows; any
    // failure ends the process with status 3.
    LateApp() {
        const std::string app = dir / "app.vlm";
        const std::string cs = "DSN=QEDBF;DB=" + dir.str() + ";";
        KZDB c(&db);
        if (db.Create(app.c_str(), "APP", "") || db.Open(app.c_str(), 0, 0) || c.Connect(cs.c_str()) ||
            c.Execute("CREATE TABLE ITEMS (ID NUMERIC(10,0))") || c.Execute("INSERT INTO ITEMS VALUES (1)") ||
            c.Execute("INSERT INTO ITEMS VALUES (2)") || c.Execute("INSERT INTO ITEMS VALUES (3)"))
            Fail("set-up");
        c.Disconnect();
        KZTABLE* t = nullptr;
        if (KZTABLE::Create(&t, "Items", &db)) Fail("design");
        std::unique_ptr<KZTABLE> table(t);
        table->dataSource.Str(cs.c_str());
        table->dbName.Str("ITEMS");
        table->AddColumn("Id", "", KZCOL_NUMBER, 10, 0, 1, "", "", "", "")->Data()->SetDbName("ID");
        KZSTRING rec;
        KZNUMBER number;
        if (table->CopyToRec(rec) || db.InsertObject(number, KZOBJ_TABLE, rec)) Fail("store design");
        KZQUERY* q = nullptr;
        if (KZQUERY::Create(&q, "Q", "SELECT Id FROM Items", &db)) Fail("query");
        query.reset(q);
        if (query->Open(0) || query->FetchNext()) Fail("open");
    }
    ~LateApp() {
        const long queryClose = query->Close();
        query.reset();
        const long dbClose = db.Close();
        std::fprintf(stderr, "query close %ld, application close %ld\n", queryClose, dbClose);
    }
    [[noreturn]] static void Fail(const char* what) {
        std::fprintf(stderr, "%s: %s\n", what, LastErrorMsg());
        std::_Exit(3);
    }
};

[[noreturn]] void OpenAndExit() {
    static LateApp app;  // destroyed after exit has ended the thread's state
    std::exit(0);
}

TEST(QueryLateClose, RefusedCleanlyFromStaticDestructor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(OpenAndExit(), ::testing::ExitedWithCode(0),
                "Closing the query was refused: the thread that asked for it has ended\\.(.|\n)*"
                "query close -9999, application close -9999");
}

TEST(QueryLateClose, ClosesBeforeTheThreadEnds) {
    LateApp app;
    EXPECT_EQ(app.query->FetchNext(), 0) << LastErrorMsg();
    EXPECT_EQ(app.query->Close(), 0) << LastErrorMsg();
    EXPECT_EQ(app.query->Open(0), 0) << LastErrorMsg();
}

}  // namespace
