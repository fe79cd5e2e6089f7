// The application database's table operations against real data sources:
// name building, temporary object names, direct SQL and counters on a .DBF
// directory, an Oracle-kind SQLite file and PostgreSQL behind a DB2 kind,
// counters under two concurrent inserters, and dropping a design's
// physical table with the user's answers.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "catalog/kztable.h"
#include "pg_database.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"
#include "tests/common/tempdir.h"

namespace {

using testutil::TempDir;

TEST(NameBuilding, NameToDbName) {
    const struct {
        const char* name;
        long maximum;
        const char* base;
    } cases[] = {
        {"1st_Quarter-Sales", 18, "ST_QUARTERSALES"},
        {"__x9", 18, "X9"},
        {"Orders", 3, "ORD"},
        {"order no 12", 8, "ORDERNO1"},
        {"\xC3\xBC" "ber Gr\xC3\xB6\xC3\x9F" "e", 18, "BERGRE"},  // bytes beyond ASCII dropped
        {"123", 8, ""},
        {"", 8, ""},
        {"Orders", 0, ""},
    };
    for (const auto& c : cases) {
        KZSTRING base;
        base.Str("old");
        KZDATABASE::NameToDbName(c.name, base, c.maximum);
        EXPECT_STREQ(base.Text(), c.base) << c.name << " " << c.maximum;
    }
}

TEST(NameBuilding, AppendNumToDBName) {
    const struct {
        const char* base;
        long number;
        unsigned long maximum;
        const char* name;
    } cases[] = {
        {"CUSTOMERORDERS", 12, 8, "CUSTOM12"},
        {"AB", 1, 8, "AB1"},
        {"ORDERS", 10, 8, "ORDERS10"},
        {"ORDERS", 100, 8, "ORDER100"},
        {"ABC", 123456789, 5, "123456789"},  // the number alone is longer: the base goes
        {"", 3, 8, "3"},
    };
    for (const auto& c : cases) {
        KZSTRING name;
        KZDATABASE::AppendNumToDBName(c.base, c.number, name, c.maximum);
        EXPECT_STREQ(name.Text(), c.name) << c.base << " " << c.number;
    }
}

// The data-source kinds the operations run on.
enum class Kind { Dbase, Oracle, Db2 };

std::string KindName(Kind k) { return k == Kind::Dbase ? "dBase" : k == Kind::Oracle ? "Oracle" : "DB2"; }

class TablesTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        ClearLastError();
        // Oracle logins are confirmed as filled in; every other dialog is cancelled.
        platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
            return id == 112 && !items.empty() && !items[0].text.empty() ? platform::DID_OK : platform::DID_CANCEL;
        });
        app = dir / "app.vlm";
        ASSERT_EQ(db.Create(app.c_str(), "APP", ""), 0) << LastErrorMsg();
        ASSERT_EQ(db.Open(app.c_str(), 0, 0), 0) << LastErrorMsg();
        std::filesystem::create_directories(dir.path / "dbf");
        std::ofstream(dir / "ora.db").close();  // an empty SQLite database
        connect = ConnectString(GetParam());
        db.SetWorkConnectString(connect.c_str());
        table = "T" + std::to_string(getpid());
    }
    void TearDown() override {
        if (GetParam() == Kind::Db2) {
            HoldError(1);
            db.DbExecuteSql(("DROP TABLE " + table).c_str());
            HoldError(0);
        }
        db.Close();
        platform::SetDialogHandler(nullptr);
        platform::SetMessageBoxHandler(nullptr);
    }
    std::string ConnectString(Kind k) const {
        switch (k) {
        case Kind::Dbase:
            return "DSN=QEDBF;DB=" + (dir / "dbf") + ";";
        case Kind::Oracle:
            return "DSN=QEOR;SRVR=" + (dir / "ora.db") + ";";
        default:
            return "DSN=QEDBM;DB=" + testpg::Database() + ";";
        }
    }
    std::string Types(const char* number, const char* text) const {
        switch (GetParam()) {
        case Kind::Dbase:
            return std::string(number) == "N" ? "NUMERIC(10,0)" : "CHAR(10)";
        case Kind::Oracle:
            return std::string(number) == "N" ? "NUMBER(10,0)" : "VARCHAR2(10)";
        default:
            return std::string(number) == "N" ? "INTEGER" : "VARCHAR(10)";
        }
        (void)text;
    }
    void Sql(const std::string& sql) { ASSERT_EQ(db.DbExecuteSql(sql.c_str()), 0) << sql << ": " << LastErrorMsg(); }
    void MakeTable() {
        Sql("CREATE TABLE " + table + " (N " + Types("N", "") + ", S " + Types("S", "") + ")");
    }
    bool TableExists() {
        KZSTRING value;
        HoldError(1);
        const long rc = db.DbQueryFirst("COUNT(*)", table.c_str(), nullptr, value);
        HoldError(0);
        return rc == 0;
    }

    TempDir dir;
    std::string app;
    KZDATABASE db;
    std::string connect;
    std::string table;
};

TEST_P(TablesTest, DirectSql) {
    MakeTable();
    KZSTRING value;
    EXPECT_EQ(db.DbQueryFirst("S", table.c_str(), "N = 2", value), KZ_EOF);
    ClearLastError();
    KZNUMBER number;
    ASSERT_EQ(db.DbTempObjectNumber(table.c_str(), "N", number), 0) << LastErrorMsg();
    EXPECT_STREQ(number.Text(), "1");  // an empty table

    Sql("INSERT INTO " + table + " VALUES (1, 'one')");
    Sql("INSERT INTO " + table + " VALUES (2, 'it''s')");
    Sql("INSERT INTO " + table + " VALUES (7, 'seven')");
    ASSERT_EQ(db.DbQueryFirst("S", table.c_str(), "N = 2", value), 0) << LastErrorMsg();
    EXPECT_STREQ(value.Text(), "it's");
    ASSERT_EQ(db.DbQueryMax("N", table.c_str(), "N < 7", value), 0) << LastErrorMsg();
    EXPECT_STREQ(value.Text(), "2");
    ASSERT_EQ(db.DbTempObjectNumber(table.c_str(), "N", number), 0);
    EXPECT_STREQ(number.Text(), "8");

    // A failure is the statement's own, recorded; the number is left alone.
    EXPECT_NE(db.DbExecuteSql(("INSERT INTO " + table + "_none VALUES (1)").c_str()), 0);
    EXPECT_NE(std::string(LastErrorMsg()), "");
    ClearLastError();
    EXPECT_NE(db.DbTempObjectNumber(table.c_str(), "NOSUCHCOLUMN", number), 0);
    EXPECT_STREQ(number.Text(), "8");
    ClearLastError();
}

TEST_P(TablesTest, CounterValues) {
    MakeTable();
    KZSTRING value;
    value.Str("untouched");
    ASSERT_EQ(db.GetCounterColumnValue(table.c_str(), "N", connect.c_str(), value), 0) << LastErrorMsg();
    EXPECT_STREQ(value.Text(), "1");
    Sql("INSERT INTO " + table + " VALUES (41, 'x')");
    ASSERT_EQ(db.GetCounterColumnValue(table.c_str(), "N", connect.c_str(), value), 0) << LastErrorMsg();
    EXPECT_STREQ(value.Text(), "42");

    // The same inside an inserter's transaction, on its own connection.
    {
        KZDB connection(&db);
        ASSERT_EQ(connection.Connect(connect.c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(connection.BeginTrans(), 0) << LastErrorMsg();
        const std::string name = GetParam() == Kind::Dbase ? dir / ("dbf/" + table) : table;
        EXPECT_EQ(db.GetCounterColumnValue(connection, name.c_str(), "N", value), 0) << LastErrorMsg();
        EXPECT_STREQ(value.Text(), "42");
        EXPECT_EQ(connection.RollbackTrans(), 0) << LastErrorMsg();
        connection.Disconnect();
    }

    // A name from outside cannot change the statement: it is delimited (or,
    // for dBase, refused) and the table survives.
    const std::string crafted = table + " ; DROP TABLE " + table;
    EXPECT_NE(db.GetCounterColumnValue(crafted.c_str(), "N", connect.c_str(), value), 0);
    ClearLastError();
    EXPECT_NE(db.GetCounterColumnValue(table.c_str(), "N) FROM x; --", connect.c_str(), value), 0);
    ClearLastError();
    EXPECT_TRUE(TableExists());
}

// One inserter: run in a process of its own (started by the test below
// with VLM_INSERTER set), so that nothing of the starting process's
// connections is shared. Inserts kRows rows whose counter it reads inside
// its own transaction, retrying when another writer got there first.
constexpr int kRows = 15;

int RunInserter(const std::string& app, const std::string& connect, const std::string& table, int id) {
    int failures = 0;
    // Both start together: the test creates the file "go" beside app.
    const std::string go = app.substr(0, app.rfind('/') + 1) + "go";
    while (access(go.c_str(), F_OK) != 0) usleep(500);
    KZDATABASE own;
    if (own.Open(app.c_str(), 0, 0) != 0) return 10;
    platform::SetDialogHandler([](unsigned long, long, std::vector<platform::DialogItem>&) -> long {
        return platform::DID_OK;
    });
    KZDB connection(&own);
    if (connection.Connect(connect.c_str()) != 0) return 11;
    for (int row = 0; row < kRows;) {
        KZSTRING value;
        long rc = connection.BeginTrans();
        if (rc == 0) rc = own.GetCounterColumnValue(connection, table.c_str(), "N", value);
        usleep(2000);  // widen the window between reading the counter and inserting
        if (rc == 0) {
            const std::string insert =
                "INSERT INTO " + table + " VALUES (" + value.Text() + ", 'c" + std::to_string(id) + "')";
            rc = connection.Execute(insert.c_str());
        }
        if (rc == 0) rc = connection.CommitTrans();
        if (rc == 0) {
            ++row;
            continue;
        }
        HoldError(1);
        connection.RollbackTrans();
        HoldError(0);
        if (!KZDATABASE::IsCounterConflict(rc) || ++failures > 200) {
            fprintf(stderr, "inserter %d: %ld %s\n", id, rc, LastErrorMsg());
            return 12;
        }
        usleep(1000);
    }
    connection.Disconnect();
    own.Close();
    return 0;
}

TEST(CounterInserter, Run) {
    const char* job = getenv("VLM_INSERTER");
    if (job == nullptr) GTEST_SKIP() << "started by ConcurrentInsertersNeverShareACounter";
    // app \n connect \n table \n id
    std::vector<std::string> parts;
    std::string s = job;
    for (size_t at; (at = s.find('\n')) != std::string::npos; s.erase(0, at + 1)) parts.push_back(s.substr(0, at));
    parts.push_back(s);
    ASSERT_EQ(parts.size(), 4u);
    _exit(RunInserter(parts[0], parts[1], parts[2], std::stoi(parts[3])));
}

// Two processes insert rows at once; no two rows get the same counter.
// (The dBase layer does not take two writing processes on one file.)
TEST_P(TablesTest, ConcurrentInsertersNeverShareACounter) {
    if (GetParam() == Kind::Dbase) GTEST_SKIP() << "one writing process per .DBF file";
    MakeTable();
    std::vector<pid_t> children;
    for (int child = 0; child < 2; ++child) {
        const std::string job = app + "\n" + connect + "\n" + table + "\n" + std::to_string(child);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("VLM_INSERTER", job.c_str(), 1);
            execl("/proc/self/exe", "inserter", "--gtest_filter=CounterInserter.Run", static_cast<char*>(nullptr));
            _exit(127);
        }
        children.push_back(pid);
    }
    std::ofstream(dir / "go").close();
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    KZSTRING value;
    ASSERT_EQ(db.DbQueryFirst("COUNT(*)", table.c_str(), nullptr, value), 0) << LastErrorMsg();
    EXPECT_EQ(value.IntValue(), 2 * kRows);
    ASSERT_EQ(db.DbQueryFirst("COUNT(DISTINCT N)", table.c_str(), nullptr, value), 0) << LastErrorMsg();
    EXPECT_EQ(value.IntValue(), 2 * kRows);
    ASSERT_EQ(db.DbQueryMax("N", table.c_str(), nullptr, value), 0);
    EXPECT_EQ(value.IntValue(), 2 * kRows);
}

// Stores a design record naming the physical table.
void StoreDesign(KZDATABASE& db, const char* name, const char* physical, const char* source) {
    KZTABLE* t = nullptr;
    ASSERT_EQ(KZTABLE::Create(&t, name, &db), 0);
    std::unique_ptr<KZTABLE> owner(t);
    t->dbName.Str(physical);
    t->SetConnectString(source);
    KZSTRING record;
    ASSERT_EQ(t->CopyToRec(record), 0);
    ASSERT_EQ(db.DataFile().InsertRec(1, record.Text(), record.Length()), 0) << LastErrorMsg();
}

TEST_P(TablesTest, DeletePhysicalTableFollowsTheAnswer) {
    MakeTable();
    // A dBase design stored with its directory in the data source.
    StoreDesign(db, "Sales", table.c_str(), connect.c_str());

    std::vector<std::string> asked;
    long answer = 0;
    platform::SetMessageBoxHandler([&](unsigned long, const char* title, const char* text, long style) -> long {
        asked.push_back(std::string(title ? title : "") + "|" + (text ? text : "") + "|" +
                        std::to_string(style & platform::MB_BUTTON_MASK));
        return answer;
    });
    answer = platform::MBID_NO;
    EXPECT_EQ(db.DeletePhysicalTable("sales", 1), 0) << LastErrorMsg();
    EXPECT_TRUE(TableExists());
    answer = platform::MBID_CANCEL;
    EXPECT_EQ(db.DeletePhysicalTable("Sales", 1), KZ_CANCELED);
    EXPECT_STREQ(LastErrorMsg(), "Canceled by user.");
    ClearLastError();
    EXPECT_TRUE(TableExists());
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], "Delete Table|Do you also want to delete the physical database table '" + table + "'?|" +
                            std::to_string(platform::MB_YESNOCANCEL));

    answer = platform::MBID_YES;
    EXPECT_EQ(db.DeletePhysicalTable("Sales", 1), 0) << LastErrorMsg();
    EXPECT_FALSE(TableExists());
    if (GetParam() == Kind::Dbase) {
        EXPECT_FALSE(std::filesystem::exists(dir / ("dbf/" + table + ".DBF")));
    }

    // Without asking the answer is Yes; the drop's own failure is reported.
    const size_t questions = asked.size();
    EXPECT_NE(db.DeletePhysicalTable("Sales", 0), 0);
    EXPECT_EQ(asked.size(), questions);
    ClearLastError();
    // A name no data source could mean is refused before anything is asked.
    const char* crafted = GetParam() == Kind::Dbase ? "/tmp/x.txt" : "A.B.C";
    StoreDesign(db, "Crafted", crafted, connect.c_str());
    EXPECT_EQ(db.DeletePhysicalTable("Crafted", 1), KZ_FORMATTED_ERROR);
    EXPECT_EQ(asked.size(), questions);
    ClearLastError();
    EXPECT_EQ(db.DeletePhysicalTable("Nothing", 1), KZ_EOF);
    EXPECT_STREQ(LastErrorMsg(), "Table 'Nothing' not found.");
    ClearLastError();
}

INSTANTIATE_TEST_SUITE_P(Kinds, TablesTest, ::testing::Values(Kind::Dbase, Kind::Oracle, Kind::Db2),
                         [](const auto& info) { return KindName(info.param); });

class TempNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearLastError();
        const std::string app = dir / "app.vlm";
        ASSERT_EQ(db.Create(app.c_str(), "APP", ""), 0);
        ASSERT_EQ(db.Open(app.c_str(), 0, 0), 0);
    }
    void TearDown() override { db.Close(); }
    void Store(long kind, const std::string& name) {
        const std::string record = name + "\xFF";
        ASSERT_EQ(db.DataFile().InsertRec(kind, record.data(), record.size()), 0);
    }
    std::string Next(long kind) {
        KZSTRING name;
        EXPECT_EQ(db.DbTempObjectName(kind, name), 0) << LastErrorMsg();
        EXPECT_EQ(LastError(), 0);
        return name.Text();
    }
    TempDir dir;
    KZDATABASE db;
};

TEST_F(TempNamesTest, NextNumberPerKind) {
    EXPECT_EQ(Next(2), "Query1");
    Store(2, "Query1");
    Store(2, "Query7");
    Store(2, "Sales");
    Store(1, "Table3");  // another kind
    EXPECT_EQ(Next(2), "Query8");
    EXPECT_EQ(Next(1), "Table4");
    // The prefix is not compared: any name's characters after the first
    // five count for kind 1.
    Store(1, "Sales12x");
    Store(1, "Table007");
    EXPECT_EQ(Next(1), "Table13");
    // More digits than a long holds.
    Store(1, "Table99999999999999999999");
    EXPECT_EQ(Next(1), "Table100000000000000000000");

    // A design made without a name takes the next one.
    KZTABLE* t = nullptr;
    ASSERT_EQ(db.CreateTable(&t, ""), 0);
    std::unique_ptr<KZTABLE> owner(t);
    EXPECT_STREQ(t->Name(), "Table100000000000000000000");
    EXPECT_STREQ(t->ConnectString(), "DSN=QEDBF;");
}

}  // namespace
