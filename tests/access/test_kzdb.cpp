// The connection over real data sources: every operation through the
// database thread against a dBase directory and an Oracle-kind SQLite file,
// errors raised again in the caller's thread unchanged, connect refusals and
// clean-up, and the connect-string reader.
#include "test_kzdb_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "access/kzdbqe.h"
#include "base/kzdate.h"
#include "platform/msgqueue.h"
#include "tests/common/python.h"

using kzdbtest::TempDir;

namespace {

TEST(GetConnectionKeyword, Table) {
    struct Case {
        const char* connect;
        const char* key;
        const char* expected;
    } cases[] = {
        {"SRVR=s1;db = Sales ;X=y", "DB", "Sales "},  // blanks around "=", trailing blank kept
        {"SRVR=s1;db = Sales ;X=y", "D", ""},         // whole keys only
        {"DSN=QEDBF;DB=/tmp/a b;", "db", "/tmp/a b"},
        {"DB=first;DB=second", "DB", "first"},
        {"DB=;DB=second", "DB", "second"},       // an empty value lets a later entry supply it
        {"DB =  ;DB=second", "DB", "second"},
        {"ABC;DB=x", "DB", ""},                  // an entry without "=" runs into the next
        {"  ;;DB==x;", "DB", "x"},               // doubled "=" and leading separators
        {"DSN=QEOR;\tSRVR\t=\tora1;UID=u", "srvr", "ora1"},
        {"DB", "DB", ""},
        {"", "DB", ""},
        {nullptr, "DB", ""},
        {"DB=x", "", ""},
        {"DB=x", nullptr, ""},
    };
    for (const Case& c : cases) {
        KZSTRING value;
        value.Str("stale");
        EXPECT_EQ(GetConnectionKeyword(c.connect, c.key, value), 0);
        EXPECT_STREQ(value.Text(), c.expected) << (c.connect ? c.connect : "(null)") << " / "
                                               << (c.key ? c.key : "(null)");
    }
}

// One data-source kind: its connect string and the SQL type names it takes.
struct Source {
    const char* name;
    long kind;
    std::string (*connect)(const TempDir&);
    const char* numberType;
};

class ConnectionTest : public ::testing::TestWithParam<Source> {
protected:
    void SetUp() override {
        ClearLastError();
        kzdbtest::OpenApplication(app_, dir_);
        connect_ = GetParam().connect(dir_);
        ASSERT_EQ(db_.Connect(connect_.c_str()), 0) << LastErrorMsg();
        const std::string create =
            std::string("CREATE TABLE people (name CHAR(20), amount ") + GetParam().numberType + "(10,2))";
        ASSERT_EQ(db_.Execute(create.c_str()), 0) << LastErrorMsg();
        for (const char* sql : {"INSERT INTO people VALUES ('Bob', 2.5)", "INSERT INTO people VALUES ('Ann', 1)",
                                "INSERT INTO people VALUES ('Cy', -3.25)"})
            ASSERT_EQ(db_.Execute(sql), 0) << LastErrorMsg();
    }
    void TearDown() override {
        db_.Disconnect();
        app_.Close();
    }

    std::string Column(short column) {
        KZSTRING value;
        EXPECT_EQ(db_.GetColumn(column, value), 0) << LastErrorMsg();
        return value.Text();
    }
    // The names of the table in name order, read forwards.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        EXPECT_EQ(db_.Open("SELECT name FROM people ORDER BY name", 1), 0) << LastErrorMsg();
        long rc;
        while ((rc = db_.FetchNext()) == 0) names.push_back(Column(1));
        EXPECT_EQ(rc, 200);
        EXPECT_EQ(db_.Close(), 0);
        return names;
    }

    TempDir dir_;
    KZDATABASE app_;
    KZDB db_{&app_};
    std::string connect_;
};

TEST_P(ConnectionTest, FetchesInEveryDirection) {
    long kind = 0;
    EXPECT_EQ(db_.DbType(&kind), 0);
    EXPECT_EQ(kind, GetParam().kind);

    ASSERT_EQ(db_.Open("SELECT name, amount FROM people ORDER BY name", 0), 0) << LastErrorMsg();
    long rows = 0, row = 0;
    EXPECT_EQ(db_.RowCount(rows), 0);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(db_.FetchFirst(), 0);
    EXPECT_EQ(Column(1), "Ann");
    EXPECT_EQ(db_.FetchNext(), 0);
    EXPECT_EQ(Column(1), "Bob");
    EXPECT_EQ(db_.FetchLast(), 0);
    EXPECT_EQ(Column(1), "Cy");
    KZNUMBER amount;
    EXPECT_EQ(db_.GetColumn(2, amount), 0);
    EXPECT_STREQ(amount.Text(), "-3.25");
    EXPECT_EQ(db_.CurrentRow(row), 0);
    EXPECT_EQ(row, 3);
    EXPECT_EQ(db_.FetchNext(), 200);
    EXPECT_EQ(db_.FetchAbsolute(3), 0);
    EXPECT_EQ(db_.FetchPrev(), 0);
    EXPECT_EQ(Column(1), "Bob");
    EXPECT_EQ(db_.CurrentRow(row), 0);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(db_.Open("SELECT name FROM people", 0), 201);  // one statement at a time
    EXPECT_EQ(db_.Close(), 0);
    EXPECT_EQ(db_.Close(), 100);
    EXPECT_STREQ(LastErrorMsg(), "Query is not open.");
}

TEST_P(ConnectionTest, RowsWrittenOneRequestEachLeaveNoExtraRecord) {
    ASSERT_EQ(db_.Open("SELECT name, amount FROM people", 0), 0) << LastErrorMsg();
    ASSERT_EQ(db_.CreateNewRecord(), 0) << LastErrorMsg();
    for (const char* n : {"Dee", "Eve"}) {
        KZSTRING name;
        name.Str(n);
        EXPECT_EQ(db_.PutColumn(1, name), 0);
        ASSERT_EQ(db_.UpdateAndCreateNewRecord(0), 0) << LastErrorMsg();
    }
    // The new record started after the last write is dropped by Close.
    EXPECT_EQ(db_.Close(), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cy", "Dee", "Eve"}));
    // A refused write is reported, and no new record is started after it.
    ASSERT_EQ(db_.Open("SELECT name, amount FROM people", 0), 0) << LastErrorMsg();
    ASSERT_EQ(db_.CreateNewRecord(), 0) << LastErrorMsg();
    KZSTRING amount;
    amount.Str("123456789012345");
    EXPECT_EQ(db_.PutColumn(2, amount), 0);
    EXPECT_NE(db_.UpdateAndCreateNewRecord(0), 0);
    EXPECT_EQ(db_.Close(), 0);
    EXPECT_EQ(Names().size(), 5u);
}

// What the data source itself holds of the people table: the count of rows
// and "first name|last name|sum of amounts", read by Debian's dbfread for a
// .DBF file, by SQLite for the Oracle kind.
std::string StoredPeople(const TempDir& dir, long kind) {
    std::string script;
    if (kind == KZDRIVER_DBASE) {
        script = "import dbfread, os\n"
                 "d = '" + (dir / "dbf") + "'\n"
                 "f = [n for n in os.listdir(d) if n.upper() == 'PEOPLE.DBF'][0]\n"
                 "rows = list(dbfread.DBF(os.path.join(d, f)))\n"
                 "names = [r['NAME'].strip() for r in rows]\n"
                 "amount = sum(float(r['AMOUNT']) for r in rows)\n";
    } else {
        script = "import sqlite3\n"
                 "c = sqlite3.connect('" + (dir / "ora.db") + "')\n"
                 "t = [r[0] for r in c.execute(\"SELECT name FROM sqlite_master WHERE type = 'table'\") "
                 "if r[0].upper().endswith('PEOPLE')][0]\n"
                 "rows = c.execute('SELECT NAME, AMOUNT FROM \"%s\" ORDER BY rowid' % t).fetchall()\n"
                 "names = [r[0] for r in rows]\n"
                 "amount = sum(float(r[1]) for r in rows)\n";
    }
    script += "print('%d %s|%s|%.2f' % (len(names), names[0] if names else '', names[-1] if names else '', amount))\n";
    const std::string path = dir / "stored.py";
    std::ofstream(path) << script;
    return testutil::RunPythonTrimmed(path);
}

// Rows written behind cross to the database thread in sets. All of them are
// in the table once the connection closes the result. Among 100,000 rows a
// refused one fails with the code and text the driver gives it one request
// at a time, at a write at or after it (never before; a set is written
// while the next one is kept, so at the latest when that one is full), and
// exactly the rows before it are written.
TEST_P(ConnectionTest, RowsWrittenBehindStopAtTheRefusedRow) {
    constexpr long kRows = 100000;
    constexpr long kRefused = 50001;
    const char* const kTooWide = "123456789012345";
    KZSTRING name, amount;
    ASSERT_EQ(db_.Open("SELECT name, amount FROM people", 0), 0) << LastErrorMsg();
    ASSERT_EQ(db_.CreateNewRecord(), 0) << LastErrorMsg();
    amount.Str(kTooWide);
    EXPECT_EQ(db_.PutColumn(2, amount), 0);
    const long refusedRc = db_.UpdateAndCreateNewRecord(0);
    ASSERT_NE(refusedRc, 0);
    const std::string refused = LastErrorMsg();
    ASSERT_EQ(db_.Close(), 0) << LastErrorMsg();

    // rows rows written behind in one transaction, the one numbered refusedAt
    // (if any) too wide; the number of the row whose write failed, or 0.
    const auto write = [&](long rows, long refusedAt, long& rc) {
        EXPECT_EQ(db_.Execute("DELETE FROM people"), 0) << LastErrorMsg();
        EXPECT_EQ(db_.BeginTrans(), 0) << LastErrorMsg();
        EXPECT_EQ(db_.Open("SELECT name, amount FROM people", 1), 0) << LastErrorMsg();
        EXPECT_EQ(db_.WriteBehind(true), 0);
        EXPECT_EQ(db_.CreateNewRecord(), 0) << LastErrorMsg();
        long failedAt = 0;
        rc = 0;
        for (long i = 1; i <= rows && rc == 0; ++i) {
            name.Str(("N" + std::to_string(i)).c_str());
            amount.Str(i == refusedAt ? kTooWide : std::to_string(i % 1000).c_str());
            EXPECT_EQ(db_.PutColumn(1, name), 0);
            EXPECT_EQ(db_.PutColumn(2, amount), 0);
            rc = db_.UpdateAndCreateNewRecord(0);
            if (rc != 0) failedAt = i;
        }
        if (rc == 0 && refusedAt) {
            rc = db_.FlushWrites();
            if (rc != 0) failedAt = rows + 1;
        }
        const std::string message = rc ? LastErrorMsg() : "";
        // Close writes what is still kept.
        EXPECT_EQ(db_.Close(), 0) << LastErrorMsg();
        EXPECT_EQ(db_.CommitTrans(), 0) << LastErrorMsg();
        if (rc) LogErrorCode(rc, "%s", message.c_str());
        return failedAt;
    };

    long rc = 0;
    EXPECT_EQ(write(1000, 0, rc), 0);
    EXPECT_EQ(rc, 0) << LastErrorMsg();
    double sum = 0;
    for (long i = 1; i <= 1000; ++i) sum += i % 1000;
    char expected[64];
    std::snprintf(expected, sizeof expected, "1000 N1|N1000|%.2f", sum);
    EXPECT_EQ(StoredPeople(dir_, GetParam().kind), expected);

    const long failedAt = write(kRows, kRefused, rc);
    EXPECT_EQ(rc, refusedRc);
    EXPECT_EQ(LastErrorMsg(), refused);
    EXPECT_GE(failedAt, kRefused);
    EXPECT_LT(failedAt, kRefused + 2 * static_cast<long>(KZDB_WRITE_ROWS));
    // Recorded again for a caller that flushed with its errors held.
    ClearLastError();
    EXPECT_EQ(db_.WriteFailure(), refusedRc);
    EXPECT_EQ(LastErrorMsg(), refused);
    sum = 0;
    for (long i = 1; i < kRefused; ++i) sum += i % 1000;
    std::snprintf(expected, sizeof expected, "%ld N1|N%ld|%.2f", kRefused - 1, kRefused - 1, sum);
    EXPECT_EQ(StoredPeople(dir_, GetParam().kind), expected);
}

// Rows read ahead in sets: every fetch answers as the driver would, and an
// operation that needs the driver's position finds it on the caller's row.
TEST_P(ConnectionTest, RowsReadAheadAnswerAsTheDriverWould) {
    std::vector<std::string> all = {"Ann", "Bob", "Cy"};
    for (int i = 1; i <= 40; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "n%02d", i);
        all.push_back(name);
        ASSERT_EQ(db_.Execute(("INSERT INTO people VALUES ('" + std::string(name) + "', 1)").c_str()), 0)
            << LastErrorMsg();
    }
    std::sort(all.begin(), all.end());

    // Read forwards: every row in order, then end of file at the same row,
    // also for a forward-only result that reads ahead.
    for (long forwardOnly : {0L, 1L}) {
        db_.ReadAheadForwardOnly(forwardOnly != 0);
        ASSERT_EQ(db_.Open("SELECT name FROM people ORDER BY name", forwardOnly), 0) << LastErrorMsg();
        std::vector<std::string> seen;
        long rc;
        while ((rc = db_.FetchNext()) == 0) seen.push_back(Column(1));
        EXPECT_EQ(rc, 200);
        EXPECT_EQ(db_.FetchNext(), 200);
        EXPECT_EQ(seen, all) << forwardOnly;
        EXPECT_EQ(db_.Close(), 0);
    }
    db_.ReadAheadForwardOnly(false);

    ASSERT_EQ(db_.Open("SELECT name, amount FROM people ORDER BY name", 0), 0) << LastErrorMsg();
    for (int i = 0; i < 10; ++i) ASSERT_EQ(db_.FetchNext(), 0);
    long row = 0;
    EXPECT_EQ(db_.CurrentRow(row), 0);
    EXPECT_EQ(row, 10);
    EXPECT_EQ(Column(1), all[9]);
    for (int i = 0; i < 5; ++i) ASSERT_EQ(db_.FetchNext(), 0);
    EXPECT_EQ(db_.FetchPrev(), 0);
    EXPECT_EQ(Column(1), all[13]);
    for (int i = 0; i < 7; ++i) ASSERT_EQ(db_.FetchNext(), 0);
    EXPECT_EQ(db_.FetchAbsolute(2), 0);
    EXPECT_EQ(Column(1), all[1]);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(db_.FetchNext(), 0);
    // An edit of the caller's row, with rows read beyond it.
    EXPECT_EQ(Column(1), all[21]);
    KZSTRING name;
    name.Str("zz");
    EXPECT_EQ(db_.PutColumn(1, name), 0);
    ASSERT_EQ(db_.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    EXPECT_EQ(db_.Close(), 0);
    std::vector<std::string> changed = all;
    changed.erase(changed.begin() + 21);
    changed.push_back("zz");
    EXPECT_EQ(Names(), changed);
}

// Adds 200 people n000..n199 beside the fixture's three and gives every
// name of the table, sorted.
void AddTwoHundredPeople(KZDB& db, std::vector<std::string>& all) {
    all = {"Ann", "Bob", "Cy"};
    ASSERT_EQ(db.BeginTrans(), 0) << LastErrorMsg();
    for (int i = 0; i < 200; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "n%03d", i);
        all.push_back(name);
        ASSERT_EQ(db.Execute(("INSERT INTO people VALUES ('" + std::string(name) + "', 1)").c_str()), 0)
            << LastErrorMsg();
    }
    ASSERT_EQ(db.CommitTrans(), 0) << LastErrorMsg();
    std::sort(all.begin(), all.end());
}

// The next set is read while the caller works on the current one: a scroll,
// a count or an edit finds the caller's row wherever it stands in its set
// (first or last row of a set, sets read and being read beyond it).
TEST_P(ConnectionTest, ReadAheadBeyondTheCallerLeavesItOnItsRow) {
    std::vector<std::string> all;
    ASSERT_NO_FATAL_FAILURE(AddTwoHundredPeople(db_, all));

    // Sets of 2, 4, 8, 16, ... rows: the stops sit on the edges of sets.
    for (long stop : {1L, 2L, 3L, 6L, 7L, 14L, 15L, 30L, 31L, 62L, 63L, 150L}) {
        SCOPED_TRACE(stop);
        ASSERT_EQ(db_.Open("SELECT name, amount FROM people ORDER BY name", 0), 0) << LastErrorMsg();
        for (long i = 0; i < stop; ++i) ASSERT_EQ(db_.FetchNext(), 0) << LastErrorMsg();
        long row = 0;
        EXPECT_EQ(db_.CurrentRow(row), 0);
        EXPECT_EQ(row, stop);
        EXPECT_EQ(Column(1), all[stop - 1]);
        if (stop > 1) {
            EXPECT_EQ(db_.FetchPrev(), 0);
            EXPECT_EQ(Column(1), all[stop - 2]);
            EXPECT_EQ(db_.FetchNext(), 0);
        }
        EXPECT_EQ(Column(1), all[stop - 1]);
        // Read on past a set, then come back to the row to edit it.
        for (int i = 0; i < 40; ++i) ASSERT_EQ(db_.FetchNext(), 0) << LastErrorMsg();
        EXPECT_EQ(Column(1), all[stop + 39]);
        ASSERT_EQ(db_.FetchAbsolute(stop), 0) << LastErrorMsg();
        KZSTRING name;
        name.Str(("~" + std::to_string(stop)).c_str());
        EXPECT_EQ(db_.PutColumn(1, name), 0);
        ASSERT_EQ(db_.UpdateCurrentRecord(0), 0) << LastErrorMsg();
        EXPECT_EQ(db_.Close(), 0);
        all.erase(all.begin() + (stop - 1));
        all.push_back(name.Text());
        std::sort(all.begin(), all.end());
    }
    EXPECT_EQ(Names(), all);
}

// A log-only update of the row the caller stands on while the rows ahead of
// it are read or being read: the rows after it still come in order, the
// row shows its new value when fetched again, and the table is unchanged.
TEST_P(ConnectionTest, LogOnlyUpdateKeepsTheRowsReadAhead) {
    std::vector<std::string> all;
    ASSERT_NO_FATAL_FAILURE(AddTwoHundredPeople(db_, all));
    const std::vector<std::string> table = all;

    ASSERT_EQ(db_.Open("SELECT name, amount FROM people ORDER BY name", 0), 0) << LastErrorMsg();
    // Every row, so that the updates fall on the first and last rows of sets.
    for (size_t row = 1; row <= all.size(); ++row) {
        SCOPED_TRACE(row);
        ASSERT_EQ(db_.FetchNext(), 0) << LastErrorMsg();
        ASSERT_EQ(Column(1), all[row - 1]);
        KZSTRING name;
        name.Str(("~" + std::to_string(row)).c_str());
        ASSERT_EQ(db_.PutColumn(1, name), 0);
        ASSERT_EQ(db_.UpdateCurrentRecord(1), 0) << LastErrorMsg();
        EXPECT_EQ(Column(1), name.Text());
        all[row - 1] = name.Text();
    }
    EXPECT_EQ(db_.FetchNext(), 200);
    for (long row : {1L, 2L, 3L, 64L, 203L}) {
        ASSERT_EQ(db_.FetchAbsolute(row), 0) << LastErrorMsg();
        EXPECT_EQ(Column(1), all[static_cast<size_t>(row - 1)]);
    }
    EXPECT_EQ(db_.Close(), 0);
    EXPECT_EQ(Names(), table);
}

// OpenAndFetch hands the first fetch's answer to the next FetchNext, the
// later ones come from the driver; CloseLater leaves the result to the next
// request, which may open another one at once.
TEST_P(ConnectionTest, OpenAndFetchAndCloseLater) {
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(db_.OpenAndFetch("SELECT name FROM people ORDER BY name", 1), 0) << LastErrorMsg();
        std::vector<std::string> names;
        long rc;
        while ((rc = db_.FetchNext()) == 0) names.push_back(Column(1));
        EXPECT_EQ(rc, 200);
        EXPECT_EQ(names, (std::vector<std::string>{"Ann", "Bob", "Cy"}));
        db_.CloseLater();
    }
    // An empty result answers end of file at the first FetchNext.
    ASSERT_EQ(db_.OpenAndFetch("SELECT name FROM people WHERE name = 'Zed'", 1), 0) << LastErrorMsg();
    EXPECT_EQ(db_.FetchNext(), 200);
    db_.CloseLater();
    // A refused Open says so with its SQL; nothing is served after it.
    EXPECT_NE(db_.OpenAndFetch("SELECT nothing FROM nowhere", 1), 0);
    EXPECT_NE(std::string(LastErrorMsg()).find("SELECT nothing FROM nowhere"), std::string::npos) << LastErrorMsg();
    // A Close after CloseLater is that close.
    ASSERT_EQ(db_.OpenAndFetch("SELECT name FROM people ORDER BY name", 0), 0) << LastErrorMsg();
    EXPECT_EQ(db_.FetchNext(), 0);
    EXPECT_EQ(Column(1), "Ann");
    db_.CloseLater();
    EXPECT_EQ(db_.Close(), 0) << LastErrorMsg();
    EXPECT_EQ(db_.Close(), 100);
    // Left for later, the result is closed before a write and a commit.
    ASSERT_EQ(db_.BeginTrans(), 0) << LastErrorMsg();
    ASSERT_EQ(db_.OpenAndFetch("SELECT name FROM people WHERE name = 'Bob'", 1), 0) << LastErrorMsg();
    EXPECT_EQ(db_.FetchNext(), 0);
    db_.CloseLater();
    ASSERT_EQ(db_.Execute("INSERT INTO people VALUES ('Dee', 4)"), 0) << LastErrorMsg();
    ASSERT_EQ(db_.CommitTrans(), 0) << LastErrorMsg();
    ASSERT_EQ(db_.OpenAndFetch("SELECT name FROM people ORDER BY name", 1), 0) << LastErrorMsg();
    db_.CloseLater();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cy", "Dee"}));
}

// OpenFindAndWrite finds, puts and writes a row in one request, and stops
// at the step that fails with that step's answer: the Open's with its SQL,
// the end of the rows when none is the one sought, the compare's own.
TEST_P(ConnectionTest, OpenFindAndWriteStopsAtTheStepThatFails) {
    auto named = [this](const char* name) {
        return [this, name](bool& same) -> long {
            KZSTRING value;
            const long rc = db_.GetColumn(1, value);
            same = rc == 0 && std::string(value.Text()) == name;
            return rc;
        };
    };
    const char* all = "SELECT name, amount FROM people ORDER BY name";
    KZDBFIND find;
    find.compare = named("Bob");
    find.put = [this]() -> long {
        KZSTRING name;
        name.Str("Bea");
        return db_.PutColumn(1, name);
    };
    find.write = KZDBOP_UPDATECURRENTRECORD;
    EXPECT_EQ(db_.OpenFindAndWrite(all, 1, find), 0) << LastErrorMsg();
    EXPECT_EQ(find.stage, KZDBFIND::kWrite);
    db_.CloseLater();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bea", "Cy"}));

    find.compare = named("Zed");
    EXPECT_EQ(db_.OpenFindAndWrite(all, 1, find), 200);
    EXPECT_EQ(find.stage, KZDBFIND::kFetch);
    db_.CloseLater();
    find.compare = [](bool&) -> long { return LogError("%s", "compare refused"); };
    EXPECT_NE(db_.OpenFindAndWrite(all, 1, find), 0);
    EXPECT_EQ(find.stage, KZDBFIND::kCompare);
    EXPECT_STREQ(LastErrorMsg(), "compare refused");
    db_.CloseLater();
    EXPECT_NE(db_.OpenFindAndWrite("SELECT nothing FROM nowhere", 1, find), 0);
    EXPECT_EQ(find.stage, KZDBFIND::kOpen);
    EXPECT_NE(std::string(LastErrorMsg()).find("SELECT nothing FROM nowhere"), std::string::npos) << LastErrorMsg();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bea", "Cy"}));

    find.compare = named("Cy");
    find.put = nullptr;
    find.write = KZDBOP_DELETECURRENTRECORD;
    EXPECT_EQ(db_.OpenFindAndWrite(all, 0, find), 0) << LastErrorMsg();
    EXPECT_EQ(find.stage, KZDBFIND::kWrite);
    db_.CloseLater();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bea"}));
}

// A set written while the caller goes on is waited for by the Close that
// follows the last write: every row is in the table after the commit, and
// a refused row in that set is the Close's failure, with the rows before it
// written and none after it.
TEST_P(ConnectionTest, CloseWaitsForTheSetBeingWritten) {
    ASSERT_EQ(db_.Open("SELECT name, amount FROM people", 0), 0) << LastErrorMsg();
    ASSERT_EQ(db_.CreateNewRecord(), 0) << LastErrorMsg();
    KZSTRING name, amount;
    amount.Str("123456789012345");
    EXPECT_EQ(db_.PutColumn(2, amount), 0);
    const long refusedRc = db_.UpdateAndCreateNewRecord(0);
    ASSERT_NE(refusedRc, 0);
    ASSERT_EQ(db_.Close(), 0) << LastErrorMsg();

    constexpr long kRows = 2 * static_cast<long>(KZDB_WRITE_ROWS);
    for (long refusedAt : {0L, kRows - 100}) {
        SCOPED_TRACE(refusedAt);
        ASSERT_EQ(db_.Execute("DELETE FROM people"), 0) << LastErrorMsg();
        ASSERT_EQ(db_.BeginTrans(), 0) << LastErrorMsg();
        ASSERT_EQ(db_.Open("SELECT name, amount FROM people", 1), 0) << LastErrorMsg();
        EXPECT_EQ(db_.WriteBehind(true), 0);
        ASSERT_EQ(db_.CreateNewRecord(), 0) << LastErrorMsg();
        for (long i = 1; i <= kRows; ++i) {
            name.Str(("N" + std::to_string(i)).c_str());
            amount.Str(i == refusedAt ? "123456789012345" : "1");
            EXPECT_EQ(db_.PutColumn(1, name), 0);
            EXPECT_EQ(db_.PutColumn(2, amount), 0);
            // The last set is still being written when its last row returns.
            ASSERT_EQ(db_.UpdateAndCreateNewRecord(0), 0) << i << ": " << LastErrorMsg();
        }
        EXPECT_TRUE(db_.WritesPending());
        EXPECT_EQ(db_.Close(), refusedAt ? refusedRc : 0) << LastErrorMsg();
        EXPECT_FALSE(db_.WritesPending());
        EXPECT_EQ(db_.CommitTrans(), 0) << LastErrorMsg();
        const long stored = refusedAt ? refusedAt - 1 : kRows;
        const std::string expected = std::to_string(stored) + " N1|N" + std::to_string(stored) + "|" +
                                     std::to_string(stored) + ".00";
        EXPECT_EQ(StoredPeople(dir_, GetParam().kind), expected);
    }
}

TEST_P(ConnectionTest, FetchLastOnAnEmptyResultAnswersEndOfFile) {
    ASSERT_EQ(db_.Open("SELECT name FROM people WHERE name = 'nobody'", 0), 0) << LastErrorMsg();
    EXPECT_EQ(db_.FetchLast(), 200);
    EXPECT_STREQ(LastErrorMsg(), "End of file reached.");
    long row = -1;
    EXPECT_EQ(db_.CurrentRow(row), 0);  // nothing was fetched
    EXPECT_EQ(row, 0);
    EXPECT_EQ(db_.Close(), 0);
}

TEST_P(ConnectionTest, InsertsUpdatesAndDeletesTheCurrentRow) {
    ASSERT_EQ(db_.Open("SELECT name, amount FROM people", 0), 0) << LastErrorMsg();
    ASSERT_EQ(db_.CreateNewRecord(), 0) << LastErrorMsg();
    KZSTRING name;
    name.Str("Dee");
    KZNUMBER amount("4.75");
    EXPECT_EQ(db_.PutColumn(1, name), 0);
    EXPECT_EQ(db_.PutColumn(2, amount), 0);
    ASSERT_EQ(db_.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    EXPECT_EQ(db_.Close(), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cy", "Dee"}));

    ASSERT_EQ(db_.Open("SELECT name, amount FROM people WHERE name = 'Bob'", 0), 0) << LastErrorMsg();
    ASSERT_EQ(db_.FetchFirst(), 0);
    name.Str("Bea");
    EXPECT_EQ(db_.PutColumn(1, name), 0);
    ASSERT_EQ(db_.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    EXPECT_EQ(db_.Close(), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bea", "Cy", "Dee"}));

    ASSERT_EQ(db_.Open("SELECT name, amount FROM people WHERE name = 'Cy'", 0), 0) << LastErrorMsg();
    ASSERT_EQ(db_.FetchFirst(), 0);
    ASSERT_EQ(db_.DeleteCurrentRecord(0), 0) << LastErrorMsg();
    EXPECT_EQ(db_.Close(), 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bea", "Dee"}));
}

TEST_P(ConnectionTest, Transactions) {
    long flag = -1;
    EXPECT_EQ(db_.InTrans(flag), 0);
    EXPECT_EQ(flag, 0);
    ASSERT_EQ(db_.BeginTrans(), 0) << LastErrorMsg();
    EXPECT_EQ(db_.InTrans(flag), 0);
    EXPECT_NE(flag, 0);
    EXPECT_EQ(db_.BeginTrans(), 206);
    EXPECT_STREQ(LastErrorMsg(), "Transaction already in progress.");
    ASSERT_EQ(db_.Execute("INSERT INTO people VALUES ('Gone', 0)"), 0) << LastErrorMsg();
    ASSERT_EQ(db_.RollbackTrans(), 0) << LastErrorMsg();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cy"}));

    ASSERT_EQ(db_.BeginTrans(), 0) << LastErrorMsg();
    ASSERT_EQ(db_.Execute("INSERT INTO people VALUES ('Kept', 0)"), 0) << LastErrorMsg();
    ASSERT_EQ(db_.CommitTrans(), 0) << LastErrorMsg();
    EXPECT_EQ(db_.InTrans(flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"Ann", "Bob", "Cy", "Kept"}));
    EXPECT_EQ(db_.CommitTrans(), 207);
}

TEST_P(ConnectionTest, LiteralsColumnDefinitionsAndColumnLists) {
    KZSTRING text, literal;
    text.Str("O'Brien");
    ASSERT_EQ(db_.ConvertDataToSqlConstant(text, literal), 0) << LastErrorMsg();
    EXPECT_STREQ(literal.Text(), "'O''Brien'");
    KZDATE date;
    date.Set(2001, 2, 3);
    ASSERT_EQ(db_.ConvertDataToSqlConstant(date, literal), 0) << LastErrorMsg();
    EXPECT_STREQ(literal.Text(), "[d'2001-02-03']");
    // NaN or an infinity (from a floating column elsewhere) has no literal here.
    KZNUMBER nan("NaN");
    EXPECT_EQ(db_.ConvertDataToSqlConstant(nan, literal), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "The value 'NaN' is not a number this data source can store.");

    // Type, scale and nullable travel packed in one argument, the length apart.
    KZSTRING definition;
    ASSERT_EQ(db_.CreateColumnDefinition(definition, "AMT", KZTYPE_NUMBER, 0, 2, 0), 0) << LastErrorMsg();
    EXPECT_EQ(std::string(definition.Text()),
              GetParam().kind == KZDRIVER_DBASE ? "AMT NUMERIC(19,2) NOT NULL" : "AMT NUMBER(19,2) NOT NULL");
    ASSERT_EQ(db_.CreateColumnDefinition(definition, "NAME", KZTYPE_TEXT, 70000, 0, 1), 0) << LastErrorMsg();
    EXPECT_STREQ(definition.Text(), "NAME CHAR(70000)");
    EXPECT_EQ(db_.CreateColumnDefinition(definition, "X", 99, 1, 0, 1), 101);

    ASSERT_EQ(db_.QueryColumns("people"), 0) << LastErrorMsg();
    std::vector<std::string> columns;
    while (db_.FetchNext() == 0) {
        KZSTRING name;
        ASSERT_EQ(db_.GetColumn(4, name), 0);
        name.Upper();
        columns.push_back(name.Text());
    }
    EXPECT_EQ(db_.Close(), 0);
    EXPECT_EQ(columns, (std::vector<std::string>{"NAME", "AMOUNT"}));
}

// The driver's code and text reach the caller's thread unchanged, also a
// text holding a format directive; Open adds the SQL after them.
TEST_P(ConnectionTest, DriverErrorsArriveUnchanged) {
    const char* sql = "SELECT [no%scolumn%n] FROM people";
    const long rc = db_.Open(sql, 0);
    ASSERT_NE(rc, 0);
    const std::string message = LastErrorMsg();

    // The same operation on a driver of this thread.
    std::unique_ptr<KZDBQE> direct;
    if (GetParam().kind == KZDRIVER_DBASE)
        direct = std::make_unique<KZDBQEDBF>(&app_);
    else
        direct = std::make_unique<KZDBQEOR>(&app_);
    ASSERT_EQ(direct->Connect(connect_.c_str()), 0) << LastErrorMsg();
    EXPECT_EQ(direct->Open(sql, 0), rc);
    const std::string expected = LastErrorMsg();
    EXPECT_NE(expected.find("no%scolumn%n"), std::string::npos) << expected;
    EXPECT_EQ(message, expected + "\n\n" + sql);
    direct->Disconnect();

    // A later success clears the caller's error.
    EXPECT_EQ(db_.Execute("DELETE FROM people WHERE name = 'nobody'"), 0);
    EXPECT_EQ(LastError(), 0);

    // Tables are made from DDL; the driver's own CreateTable says so.
    EXPECT_EQ(db_.CreateTable(nullptr), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), GetParam().kind == KZDRIVER_DBASE ? "CreateTable() not implemented for dbase"
                                                                   : "CreateTable() not implemented for Oracle");
}

INSTANTIATE_TEST_SUITE_P(Kinds, ConnectionTest,
                         ::testing::Values(Source{"dBase", KZDRIVER_DBASE, kzdbtest::DbaseConnect, "NUMERIC"},
                                           Source{"Oracle", KZDRIVER_ORACLE, kzdbtest::OracleConnect, "NUMBER"}),
                         [](const auto& info) { return std::string(info.param.name); });

// What each fetch of a forward scan answers: the value read, or the code and
// text of a failure. The scan stops at end of file, or three fetches after
// the first failure.
std::vector<std::string> ScanAnswers(KZDB& db, const char* sql, long forwardOnly) {
    std::vector<std::string> answers;
    EXPECT_EQ(db.Open(sql, forwardOnly), 0) << LastErrorMsg();
    int afterFailure = -1;
    for (long n = 0; n < 200000 && afterFailure < 3; ++n) {
        const long rc = db.FetchNext();
        if (rc == 200) break;
        if (rc != 0) {
            answers.push_back(std::to_string(answers.size() + 1) + ": " + std::to_string(rc) + " " + LastErrorMsg());
            if (afterFailure < 0) afterFailure = 0;
        } else {
            KZSTRING value;
            EXPECT_EQ(db.GetColumn(1, value), 0);
            answers.push_back(value.Text());
        }
        if (afterFailure >= 0) ++afterFailure;
    }
    HoldError(1);
    db.Close();
    HoldError(0);
    return answers;
}

// A damaged record in the middle of 100,000 dBase rows: a forward scan that
// reads ahead, the next set read while the caller works, answers every
// fetch as a scan of one request a row does, the failure at the same row.
// (A scrollable result reads the whole table at Open and fails there.)
TEST(ReadAhead, DamagedRecordFailsAtItsOwnRow) {
    constexpr long kRows = 100000;
    constexpr long kDamaged = 50001;
    TempDir dir;
    KZDATABASE app;
    kzdbtest::OpenApplication(app, dir);
    {
        KZDB db(&app);
        ASSERT_EQ(db.Connect(kzdbtest::DbaseConnect(dir).c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(db.Execute("CREATE TABLE scan (n NUMERIC(7,0))"), 0) << LastErrorMsg();
        ASSERT_EQ(db.Execute("INSERT INTO scan WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                             "WHERE x < 100000) SELECT x FROM c"),
                  0)
            << LastErrorMsg();
        // The record's number field made "x": not a number.
        std::string path;
        for (const auto& e : std::filesystem::directory_iterator(dir / "dbf"))
            if (e.path().extension() == ".DBF" || e.path().extension() == ".dbf") path = e.path();
        ASSERT_FALSE(path.empty());
        {
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            unsigned char header[12];
            f.read(reinterpret_cast<char*>(header), sizeof header);
            ASSERT_EQ(KzLoad32(header + 4), static_cast<uint32_t>(kRows));
            const long headerSize = header[8] | header[9] << 8;
            const long recordSize = header[10] | header[11] << 8;
            f.seekp(headerSize + (kDamaged - 1) * recordSize + 1);
            f.write("      x", 7);
        }
        const char* const sql = "SELECT n FROM scan";
        db.ReadAheadForwardOnly(false);
        const std::vector<std::string> oneByOne = ScanAnswers(db, sql, 1);
        ASSERT_GE(oneByOne.size(), static_cast<size_t>(kDamaged));
        EXPECT_EQ(oneByOne[kDamaged - 2], std::to_string(kDamaged - 1));
        EXPECT_NE(oneByOne[kDamaged - 1].find("is not a number"), std::string::npos) << oneByOne[kDamaged - 1];
        db.ReadAheadForwardOnly(true);
        EXPECT_EQ(ScanAnswers(db, sql, 1), oneByOne);
        db.ReadAheadForwardOnly(false);
        db.Disconnect();
    }
    app.Close();
}

class ConnectionLifeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearLastError();
        kzdbtest::OpenApplication(app_, dir_);
        threads_ = kzdbtest::BaselineThreadCount();
    }
    TempDir dir_;
    KZDATABASE app_;
    int threads_ = 0;
};

// A refused connect leaves no driver and no thread, keeps its first error,
// and the connection can be deleted at once.
TEST_F(ConnectionLifeTest, RefusedConnectsLeaveNothingBehind) {
    const std::string missing = "DSN=QEDBF;DB=" + (dir_ / "no/such/dir") + ";";
    struct Case {
        std::string connect;
        const char* message;  // null: the driver's own
    } cases[] = {
        {"DSN=QEDB2400;DB=NOSUCHDB;", nullptr},
        {"DSN=QEOR;UID=scott;", "Canceled by user."},  // the login dialog, asked for a server, cancelled
        {"DSN=FOO;", nullptr},
        {missing, nullptr},
    };
    for (const Case& c : cases) {
        auto db = std::make_unique<KZDB>(&app_);
        const long rc = db->Connect(c.connect.c_str());
        EXPECT_NE(rc, 0) << c.connect;
        EXPECT_EQ(LastError(), rc) << c.connect;
        if (c.message) {
            EXPECT_STREQ(LastErrorMsg(), c.message);
        }
        EXPECT_EQ(std::string(LastErrorMsg()).find("posting"), std::string::npos) << LastErrorMsg();
        EXPECT_EQ(db->Driver(), nullptr);
        EXPECT_EQ(kzdbtest::SettledThreadCount(threads_), threads_) << c.connect;
        KZSTRING value;
        EXPECT_EQ(db->GetColumn(1, value), 202);
        db.reset();
    }

    // A database thread that cannot make its queue: the end request cannot be
    // posted, and that does not replace the first error.
    {
        KZDB db(&app_);
        platform::FailQueueCreation(1);
        EXPECT_EQ(db.Connect(kzdbtest::DbaseConnect(dir_).c_str()), -9999);
        EXPECT_STREQ(LastErrorMsg(), "Error creating message queue in database thread.");
        EXPECT_EQ(kzdbtest::SettledThreadCount(threads_), threads_);
        ASSERT_EQ(db.Connect(kzdbtest::DbaseConnect(dir_).c_str()), 0) << LastErrorMsg();
    }
    EXPECT_EQ(kzdbtest::SettledThreadCount(threads_), threads_);

    KZDATABASE closed;
    KZDB db(&closed);
    EXPECT_EQ(db.Connect(kzdbtest::DbaseConnect(dir_).c_str()), -9999);
    EXPECT_STREQ(LastErrorMsg(), "Database must be opened before you can connect to a database.");
    EXPECT_EQ(kzdbtest::SettledThreadCount(threads_), threads_);
}

TEST_F(ConnectionLifeTest, ConnectDisconnectAndWhatIsRefusedMeanwhile) {
    KZDB db(&app_);
    long kind = 7;
    EXPECT_EQ(db.DbType(nullptr), -9999);
    EXPECT_STREQ(LastErrorMsg(), "Invalid null parameter to KZDB::DBType function.");
    EXPECT_EQ(db.DbType(&kind), 202);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(db.FetchNext(), 202);
    EXPECT_STREQ(LastErrorMsg(), "Database not connected.");

    const std::string connect = kzdbtest::DbaseConnect(dir_);
    ASSERT_EQ(db.Connect(connect.c_str()), 0) << LastErrorMsg();
    EXPECT_EQ(kzdbtest::SettledThreadCount(threads_ + 1), threads_ + 1);
    EXPECT_EQ(db.Connect(connect.c_str()), -9999);
    EXPECT_STREQ(LastErrorMsg(), "Cannot establish new database connection.  Current connection is in use.");
    EXPECT_EQ(db.DbType(&kind), 0);
    EXPECT_EQ(kind, 3);
    // Unknown operation numbers run nothing.
    long out = 5;
    EXPECT_EQ(db.DBCall(33, 0, nullptr, nullptr, &out), 0);
    EXPECT_EQ(out, 0);

    EXPECT_EQ(db.Disconnect(), 0);
    EXPECT_EQ(kzdbtest::SettledThreadCount(threads_), threads_);
    KZSTRING value;
    EXPECT_EQ(db.GetColumn(1, value), 202);
    EXPECT_EQ(db.Disconnect(), 0);

    // Connected again on the same object.
    ASSERT_EQ(db.Connect(connect.c_str()), 0) << LastErrorMsg();
    EXPECT_EQ(db.Execute("CREATE TABLE t (a CHAR(5))"), 0) << LastErrorMsg();
}

// Once the application database is closed no operation runs, not even the
// end of the thread; Disconnect still ends the thread.
TEST_F(ConnectionLifeTest, DisconnectAfterTheOwnerClosed) {
    const std::string connect = kzdbtest::OracleConnect(dir_);
    {
        KZDB db(&app_);
        ASSERT_EQ(db.Connect(connect.c_str()), 0) << LastErrorMsg();
        app_.Close();
        for (long op : {KZDBOP_FETCHNEXT, KZDBOP_ENDTHREAD}) {
            EXPECT_EQ(db.DBCall(op, 0, nullptr, nullptr, nullptr), -9999);
            EXPECT_STREQ(LastErrorMsg(), "Can't call database functions before opening database.");
        }
        EXPECT_EQ(kzdbtest::SettledThreadCount(threads_ + 1), threads_ + 1);
        EXPECT_EQ(db.Disconnect(), 0);
        EXPECT_EQ(kzdbtest::SettledThreadCount(threads_), threads_);
        EXPECT_EQ(db.Driver(), nullptr);
    }
    // The destructor does the same for a connection nobody disconnected.
    ASSERT_EQ(app_.Open((dir_ / "app.vlm").c_str(), 0, 0), 0) << LastErrorMsg();
    {
        KZDB db(&app_);
        ASSERT_EQ(db.Connect(connect.c_str()), 0) << LastErrorMsg();
        app_.Close();
    }
    EXPECT_EQ(kzdbtest::SettledThreadCount(threads_), threads_);
}

// A 17th request while 16 wait in the ring is refused, nothing of it is
// queued, and the 16 waiting ones all run. The database thread is held in
// its first request by a second connection's write lock on the SQLite
// file; meanwhile the caller's thread answers messages sent to its window,
// each of which makes one more request on the connection.
TEST_F(ConnectionLifeTest, SeventeenthRequestFindsTheQueueFull) {
    const std::string connect = kzdbtest::OracleConnect(dir_);
    KZDB db(&app_), locker(&app_);
    ASSERT_EQ(db.Connect(connect.c_str()), 0) << LastErrorMsg();
    ASSERT_EQ(db.Execute("CREATE TABLE t (n NUMBER(5,0))"), 0) << LastErrorMsg();
    ASSERT_EQ(locker.Connect(connect.c_str()), 0) << LastErrorMsg();
    ASSERT_EQ(locker.BeginTrans(), 0) << LastErrorMsg();
    ASSERT_EQ(locker.Execute("INSERT INTO t VALUES (0)"), 0) << LastErrorMsg();

    platform::MessageQueue queue;
    std::vector<long> nested;  // results of the requests made while waiting
    std::vector<std::string> messages;
    std::atomic<int> refused{0};
    constexpr std::uint32_t kMakeRequest = 0x1234;
    const platform::WindowId window =
        platform::CreateWindow([&](platform::WindowId, std::uint32_t msg, platform::MsgParam, platform::MsgParam) {
            if (msg != kMakeRequest) return platform::MsgResult{0};
            long inTrans = 0;
            const long rc = db.DBCall(KZDBOP_INTRANS, 0, nullptr, nullptr, &inTrans);
            nested.push_back(rc);
            messages.emplace_back(rc ? LastErrorMsg() : "");
            if (rc) ++refused;
            return platform::MsgResult{0};
        });
    ASSERT_NE(window, 0u);

    std::thread driver([&] {
        // Every sender is answered inside the innermost wait of the caller:
        // 15 more requests fill the ring, the 16th sender's is refused.
        std::vector<std::thread> senders;
        for (int i = 0; i < KZDB_RING_SLOTS; ++i)
            senders.emplace_back([window] { platform::SendMsg(window, kMakeRequest, 0, 0); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (refused.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(locker.RollbackTrans(), 0) << LastErrorMsg();
        for (auto& t : senders) t.join();
    });
    // The first request: it waits for the lock while the others arrive.
    const long first = db.Execute("INSERT INTO t VALUES (1)");
    driver.join();
    EXPECT_EQ(first, 0) << LastErrorMsg();

    ASSERT_EQ(nested.size(), static_cast<size_t>(KZDB_RING_SLOTS));
    // The refusal came first (innermost), the waiting ones finished after it.
    EXPECT_EQ(nested.front(), -9999);
    EXPECT_EQ(messages.front(),
              "Database operation queue full.  Please wait before trying any more database operations.");
    for (size_t i = 1; i < nested.size(); ++i) EXPECT_EQ(nested[i], 0) << i << ": " << messages[i];

    // The held request wrote its row after the lock went; the ring is usable again.
    ASSERT_EQ(db.Open("SELECT n FROM t", 0), 0) << LastErrorMsg();
    ASSERT_EQ(db.FetchFirst(), 0) << LastErrorMsg();
    KZSTRING n;
    ASSERT_EQ(db.GetColumn(1, n), 0) << LastErrorMsg();
    EXPECT_STREQ(n.Text(), "1");
    EXPECT_EQ(db.FetchNext(), 200);
    EXPECT_EQ(db.Close(), 0);
    platform::DestroyWindow(window);
}

}  // namespace
