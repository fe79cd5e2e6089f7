// Saving designs and converting their tables on each kind: a restructure
// with data (a type change, a dropped column, a shortened text, a new
// counter, a unique key refusing one row), the user refusing the losses,
// the old table kept or dropped, a busy old table given up, value
// conversions, and a failure at each step of a save losing no row and no
// design.
#include <libpq-fe.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <map>
#include <memory>
#include <thread>

#include "base/kzfield.h"
#include "catalog/kzhostmsg.h"
#include "physical_fixture.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"
#include "platform/msgqueue.h"
#include "platform/osfile.h"
#include "query/kzquery.h"
#include "tests/common/python.h"

namespace {

using physical::Fixture;
using physical::Rows;
using physical::StepRecorder;

// The host's window: answers CONFIG.PreservePhysicalName and waits for
// background jobs by running its message loop.
struct Host {
    std::string preserve = "0";
    platform::MessageQueue queue;
    platform::WindowId window = 0;
    Host() {
        window = platform::CreateWindow([this](platform::WindowId, std::uint32_t msg, platform::MsgParam mp1,
                                               platform::MsgParam) -> platform::MsgResult {
            if (msg == KZMSG_WAIT_SEMAPHORE) {
                platform::RunMessageLoopUntil(*reinterpret_cast<platform::EventSem*>(mp1));
            } else if (msg == KZMSG_SYSTEM_IDENTIFIER) {
                auto* r = reinterpret_cast<KZSYSIDREQUEST*>(mp1);
                if (std::strcmp(r->name, "CONFIG.PreservePhysicalName") == 0) {
                    r->value->Str(preserve.c_str());
                    *r->found = 1;
                }
            }
            return 0;
        });
    }
    ~Host() { platform::DestroyWindow(window); }
};

class Save : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        ASSERT_EQ(Open(static_cast<unsigned long>(host.window)), 0) << LastErrorMsg();
        db.SetWorkConnectString(connect.c_str());
    }
    std::string Name(const std::string& base) const {
        return base + (GetParam().kind == KZDBTYPE_DBASE ? "" : std::to_string(GetParam().kind));
    }
    // A stored design with ID number NOT NULL, NAME text(10), AMT text(8),
    // CODE text(5), its table holding three rows.
    std::unique_ptr<KZTABLE> Stored(const std::string& name) {
        KZTABLE* made = nullptr;
        EXPECT_EQ(db.CreateTable(&made, name.c_str()), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> t(made);
        t->AddColumn("Id", "", KZCOL_NUMBER, 0, 0, 0, "", "", "", "");
        t->AddColumn("Name", "", KZCOL_TEXT, 10, 0, 1, "", "", "", "");
        t->AddColumn("Amt", "", KZCOL_TEXT, 8, 0, 1, "", "", "", "");
        t->AddColumn("Code", "", KZCOL_TEXT, 5, 0, 1, "", "", "", "");
        EXPECT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
        EXPECT_FALSE(t->objectNumber.IsEmpty());
        EXPECT_STREQ(t->savedDbName.Text(), t->DbName());
        for (const char* row : {"1,'alpha1','12','X'", "2,'alpha2','7','X'", "3,'beta','abc','Y'"})
            EXPECT_EQ(Sql("INSERT INTO " + InSql(t->DbName()) + " (ID,NAME,AMT,CODE) VALUES (" + row + ")"), 0)
                << LastErrorMsg();
        return t;
    }
    // AMT becomes a number, CODE goes, NAME shrinks to 4, a counter CNT
    // is added, and NAME gets a unique key.
    void Restructure(KZTABLE& t, bool uniqueName) {
        for (auto* it = t.FirstColumnItem(); it; it = it->Next()) {
            KZCOLUMN* c = it->Data();
            if (c->name.IComp("Amt") == 0) c->type.Int(KZCOL_NUMBER);
            if (c->name.IComp("Name") == 0) c->length.Int(4);
        }
        for (auto* it = t.FirstColumnItem(); it; it = it->Next()) {
            if (it->Data()->name.IComp("Code") == 0) {
                t.columns.Destroy(it);
                break;
            }
        }
        t.AddColumn("Cnt", "", KZCOL_COUNTER, 0, 0, 1, "", "", "", "");
        if (uniqueName) {
            t.AddKey("NameUq", KZKEY_UNIQUE);
            t.AddKeySegment("NameUq", "Name", 0);
        }
        t.dbName.Clear();
    }
    // The stored record's physical name.
    std::string RecordTable(const std::string& name) {
        KZSTRING record, field;
        EXPECT_EQ(db.GetObjectRecord(1, name.c_str(), record, 0, 0, 0), 0) << LastErrorMsg();
        long position = 0;
        GetFieldFromClipboard(record, position, field);
        GetFieldFromClipboard(record, position, field);
        return field.Text();
    }
    long Count(const std::string& table) {
        Rows rows = Select("SELECT COUNT(*) FROM " + InSql(table));
        return rows.empty() ? -1 : std::stol(rows[0][0]);
    }

    Host host;
};

TEST_P(Save, RestructureConvertsRowsAndCountsEveryLoss) {
    const std::string name = Name("Items");
    auto t = Stored(name);
    const std::string old = t->DbName();
    Restructure(*t, true);
    ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "Table Conversion: 1 record(s) were lost while converting table data because of duplicate keys.  1 text "
              "value(s) were not wholly a valid value of the new type and were left blank.  2 value(s) were "
              "shortened to fit their new columns.  Do you want to continue?");
    EXPECT_NE(t->DbName(), old);
    EXPECT_EQ(RecordTable(name), t->DbName());
    EXPECT_EQ(t->savedDbName.Text(), std::string(t->DbName()));
    EXPECT_EQ(Select("SELECT ID, NAME, AMT, CNT FROM " + InSql(t->DbName()) + " ORDER BY ID"),
              (Rows{{"1", "alph", "12", "1"}, {"3", "beta", "", "2"}}));
    EXPECT_EQ(Count(old), 3) << "without preservation the old table stays";

    // Saving again without a new table copies nothing into itself.
    boxes.clear();
    StepRecorder steps;
    ASSERT_EQ(t->Save(), 0) << LastErrorMsg();
    EXPECT_TRUE(steps.Of("open").empty());
    EXPECT_EQ(Count(t->DbName()), 2);
}

// A text with letters beyond ASCII shortened by a conversion keeps as many
// characters as its new column takes (a dBase width counts bytes of the
// file's code page, one a letter), never fewer by counting UTF-8 bytes;
// one that fits is kept whole. Read back through the data source itself.
TEST_P(Save, ShortenedTextsKeepTheirColumnsWidthInCharacters) {
    const std::string name = Name("Letters");
    auto t = Stored(name);
    ASSERT_EQ(Sql("UPDATE " + InSql(t->DbName()) + " SET NAME = 'Ünïcödé' WHERE ID = 3"), 0)
        << LastErrorMsg();  // 7 letters, 11 bytes of UTF-8
    ASSERT_EQ(Sql("UPDATE " + InSql(t->DbName()) + " SET NAME = 'ÄÖÜäö' WHERE ID = 2"), 0)
        << LastErrorMsg();  // 5 letters
    for (auto* it = t->FirstColumnItem(); it; it = it->Next())
        if (it->Data()->name.IComp("Name") == 0) it->Data()->length.Int(5);
    t->dbName.Clear();
    ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("2 value(s) were shortened"), std::string::npos) << boxes[0];
    std::string stored;
    if (GetParam().kind == KZDBTYPE_DBASE) {
        const std::string script = dir / "read.py";
        std::ofstream(script) << "import dbfread, glob\n"
                                 "p = glob.glob('" << t->DbName() << ".[dD][bB][fF]')[0]\n"
                                 "t = dbfread.DBF(p)\n"
                                 "print(';'.join(r['NAME'] for r in sorted(t, key=lambda r: r['ID'])))\n";
        stored = testutil::RunPythonTrimmed(script);
    } else {
        for (const auto& row : Select("SELECT NAME FROM " + InSql(t->DbName()) + " ORDER BY ID"))
            stored += (stored.empty() ? "" : ";") + row[0];
    }
    EXPECT_EQ(stored, "alpha;ÄÖÜäö;Ünïcö");
}

// Many rows with refused ones among them, on the edges of the sets a
// data source may take them in: exactly the refused rows are left out and
// counted, and the counter numbers the stored rows without a gap.
TEST_P(Save, RefusedRowsAmongManyAreLeftOutAlone) {
    const std::string name = Name("Many");
    auto t = Stored(name);
    const std::vector<int> duplicates = {258, 259, 260, 513, 600};
    std::string insert = "INSERT INTO " + InSql(t->DbName()) + " (ID,NAME) VALUES ";
    for (int id = 4; id <= 603; ++id) {
        char row[48];
        const bool dup = std::find(duplicates.begin(), duplicates.end(), id) != duplicates.end();
        std::snprintf(row, sizeof row, "%s(%d,'%04d')", id > 4 ? "," : "", id, dup ? 4 : id);
        insert += row;
    }
    ASSERT_EQ(Sql(insert), 0) << LastErrorMsg();
    Restructure(*t, true);
    ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("6 record(s) were lost while converting table data because of duplicate keys."),
              std::string::npos)
        << boxes[0];
    const Rows rows = Select("SELECT ID, CNT FROM " + InSql(t->DbName()));
    ASSERT_EQ(rows.size(), 597u);
    std::vector<int> ids, counters;
    for (const auto& r : rows) ids.push_back(std::stoi(r[0])), counters.push_back(std::stoi(r[1]));
    std::sort(ids.begin(), ids.end());
    std::sort(counters.begin(), counters.end());
    std::vector<int> wantIds;
    for (int id = 1; id <= 603; ++id)
        if (id != 2 && std::find(duplicates.begin(), duplicates.end(), id) == duplicates.end()) wantIds.push_back(id);
    EXPECT_EQ(ids, wantIds);
    for (size_t i = 0; i < counters.size(); ++i) ASSERT_EQ(counters[i], static_cast<int>(i) + 1);
}

TEST_P(Save, RefusingTheLossesKeepsEverything) {
    const std::string name = Name("Refuse");
    auto t = Stored(name);
    const std::string old = t->DbName();
    Restructure(*t, true);
    answers = {platform::MBID_NO};
    StepRecorder steps;
    EXPECT_EQ(t->CreateAndSave(), KZ_CANCELED);
    EXPECT_TRUE(t->dbName.IsEmpty()) << "the design is as the caller left it";
    EXPECT_EQ(t->savedDbName.Text(), old);
    EXPECT_EQ(RecordTable(name), old);
    EXPECT_EQ(Count(old), 3);
    const auto executed = steps.Of("execute");
    ASSERT_FALSE(executed.empty());
    EXPECT_EQ(executed.back().rfind("DROP TABLE ", 0), 0u) << "the new table is dropped";
}

// A number too wide for its new column is refused by the data source
// (dBase names the field, DB2 gives SQL0406N, the Oracle kind's NUMBER(p,s)
// rounding fails as a constraint): the row is left out and counted, and the
// conversion goes on with the others.
TEST_P(Save, NumberTooWideForItsNewColumnLeavesOutItsRow) {
    const std::string name = Name("Narrow");
    auto t = Stored(name);
    ASSERT_EQ(Sql("UPDATE " + InSql(t->DbName()) + " SET AMT = '1250' WHERE ID = 1"), 0) << LastErrorMsg();
    // First a number of the default width ('abc' goes blank), then one of
    // two digits.
    for (const long digits : {0L, 2L}) {
        for (auto* it = t->FirstColumnItem(); it; it = it->Next()) {
            KZCOLUMN* c = it->Data();
            if (c->name.IComp("Amt") == 0) {
                c->type.Int(KZCOL_NUMBER);
                c->length.Int(digits);
                c->decimals.Int(0);
            }
        }
        t->dbName.Clear();
        boxes.clear();
        ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("1 record(s) were lost while converting table data because the new table refused their "
                            "values."),
              std::string::npos)
        << boxes[0];
    EXPECT_EQ(Select("SELECT ID, AMT FROM " + InSql(t->DbName()) + " ORDER BY ID"),
              (Rows{{"2", "7"}, {"3", ""}}));
}

TEST_P(Save, PreservationDropsTheOldTable) {
    host.preserve = "1";
    const std::string name = Name("Keep");
    auto t = Stored(name);
    const std::string old = t->DbName();
    Restructure(*t, false);
    ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
    long rc = 0;
    HoldError(1);
    Select("SELECT COUNT(*) FROM " + InSql(old), &rc);
    HoldError(0);
    if (GetParam().kind == KZDBTYPE_DBASE) {
        // The rows went back under the old file name; no other file is left.
        EXPECT_EQ(t->DbName(), old);
        EXPECT_EQ(RecordTable(name), old);
        EXPECT_EQ(Count(old), 3);
        long files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path / "dbf"))
            if (e.path().extension() == ".DBF" || e.path().extension() == ".dbf") ++files;
        EXPECT_EQ(files, 1);
    } else {
        EXPECT_NE(rc, 0) << "the old table is gone";
        EXPECT_EQ(RecordTable(name), t->DbName());
        EXPECT_EQ(Count(t->DbName()), 3);
    }
}

// A stored design that names a physical table never made: creating its
// table does not ask whether the missing one is in use.
TEST_P(Save, PreservationWithTheOldTableMissingMakesTheNewOne) {
    host.preserve = "1";
    const std::string name = Name("Never");
    KZTABLE* made = nullptr;
    ASSERT_EQ(db.CreateTable(&made, name.c_str()), 0) << LastErrorMsg();
    std::unique_ptr<KZTABLE> t(made);
    t->AddColumn("Id", "", KZCOL_NUMBER, 0, 0, 0, "", "", "", "");
    t->dbName.Str(GetParam().kind == KZDBTYPE_DBASE ? "NOTMADE" : "PUBLIC.NOTMADE");
    ASSERT_EQ(t->Save(), 0) << LastErrorMsg();
    t->dbName.Clear();
    EXPECT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_EQ(RecordTable(name), t->DbName());
    EXPECT_EQ(Count(t->DbName()), 0);
}

TEST_P(Save, BusyOldTableGivenUpRestoresTheDesign) {
    host.preserve = "1";
    const std::string name = Name("Busy");
    auto t = Stored(name);
    const std::string old = t->DbName();
    Restructure(*t, false);
    StepRecorder steps;
    steps.failIf = [&](const std::string& step, const std::string& text) {
        return step == "execute" && text == "DROP TABLE " + InSql(old);
    };
    answers = {platform::MBID_YES, platform::MBID_YES, platform::MBID_CANCEL};
    EXPECT_EQ(t->CreateAndSave(), KZ_CANCELED);
    EXPECT_STREQ(LastErrorMsg(), "Changes cannnot be saved while table is in use.");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].rfind("Table Conversion: ", 0), 0u);
    EXPECT_EQ(boxes[2], "Save Table: Physical table '" + old + "' is in use, retry?");
    EXPECT_TRUE(t->dbName.IsEmpty());
    EXPECT_EQ(t->savedDbName.Text(), old);
    EXPECT_EQ(RecordTable(name), old);
    EXPECT_EQ(Count(old), 3);
    // The record is the one from before: the old columns, CODE included.
    KZTABLE* loaded = nullptr;
    ASSERT_EQ(db.LoadTable(&loaded, name.c_str()), 0) << LastErrorMsg();
    std::unique_ptr<KZTABLE> back(loaded);
    EXPECT_NE(back->Column("Code"), nullptr);
    EXPECT_EQ(back->Column("Cnt"), nullptr);
}

// Two users' changes of one design, the second loaded before the first was
// saved: the second conversion finds the design moved on once it holds the
// old table, and is refused; the first change stays whole. With the old
// table kept and dropped.
TEST_P(Save, ConversionOfADesignRestructuredMeanwhileIsRefused) {
    for (const char* preserve : {"0", "1"}) {
        SCOPED_TRACE(std::string("PreservePhysicalName ") + preserve);
        host.preserve = preserve;
        const std::string name = Name(std::string("Stale") + preserve);
        Stored(name);
        KZTABLE *first = nullptr, *second = nullptr;
        ASSERT_EQ(db.LoadTable(&first, name.c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(db.LoadTable(&second, name.c_str()), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> a(first), b(second);
        a->Column("Name")->length.Int(20);
        a->dbName.Clear();
        ASSERT_EQ(a->CreateAndSave(), 0) << LastErrorMsg();
        b->AddColumn("Extra", "", KZCOL_TEXT, 10, 0, 1, "", "", "", "");
        b->dbName.Clear();
        EXPECT_NE(b->CreateAndSave(), 0);
        EXPECT_NE(std::string(LastErrorMsg()).find("by another user"), std::string::npos) << LastErrorMsg();
        KZTABLE* loaded = nullptr;
        ASSERT_EQ(db.LoadTable(&loaded, name.c_str()), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> now(loaded);
        EXPECT_STREQ(now->Column("Name")->length.Text(), "20");
        EXPECT_EQ(now->Column("Extra"), nullptr);
        EXPECT_EQ(RecordTable(name), std::string(a->DbName()));
        EXPECT_EQ(Count(a->DbName()), 3);
    }
}

// Values change class by the conversion table: numerals carry over between
// number, date, time and timestamp; text goes through its edit form; binary
// on either side becomes null and is counted.
TEST_P(Save, ValuesConvertBetweenTypes) {
    const std::string name = Name("Vals");
    KZTABLE* made = nullptr;
    ASSERT_EQ(db.CreateTable(&made, name.c_str()), 0) << LastErrorMsg();
    std::unique_ptr<KZTABLE> t(made);
    const struct {
        const char* column;
        short from, to;
        const char* stored;    // the old value, in its class's own form
        const char* expected;  // the new value, in its class's own form
    } cases[] = {
        {"TN", KZCOL_TEXT, KZCOL_NUMBER, "12", "12"},
        {"DN", KZCOL_DATE, KZCOL_NUMBER, "2451545", "2451545"},
        {"ND", KZCOL_NUMBER, KZCOL_DATE, "2451546", "2451546"},
        {"NT", KZCOL_NUMBER, KZCOL_TEXT, "42", "42"},
        {"BT", KZCOL_BINARY, KZCOL_TEXT, "abc", ""},
        {"TB", KZCOL_TEXT, KZCOL_BINARY, "abc", ""},
    };
    for (const auto& c : cases) t->AddColumn(c.column, "", c.from, 10, 0, 1, "", "", "", "");
    ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
    {
        KZDB c(&db);
        ASSERT_EQ(c.Connect(connect.c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(c.Open(("SELECT * FROM " + InSql(t->DbName())).c_str(), 0), 0) << LastErrorMsg();
        ASSERT_EQ(c.CreateNewRecord(), 0) << LastErrorMsg();
        short p = 0;
        for (const auto& x : cases) {
            KZSTRING* v = nullptr;
            KZTABLE probe(&db);
            auto* col = probe.AddColumn("P", "", x.from, 10, 0, 1, "", "", "", "")->Data();
            KZSTRING::Create(&v, static_cast<short>(col->Type()), 0);
            v->KZSTRING::Str(x.stored);
            EXPECT_EQ(c.PutColumn(++p, *v), 0) << x.column << ": " << LastErrorMsg();
            delete v;
        }
        ASSERT_EQ(c.UpdateCurrentRecord(0), 0) << LastErrorMsg();
        c.Close();
        c.Disconnect();
    }
    for (auto* it = t->FirstColumnItem(); it; it = it->Next()) {
        for (const auto& c : cases)
            if (it->Data()->name.IComp(c.column) == 0) it->Data()->type.Int(c.to);
    }
    t->dbName.Clear();
    ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "Table Conversion: 2 value(s) could not be converted and were left blank.  Do you want to continue?");

    KZDB c(&db);
    ASSERT_EQ(c.Connect(connect.c_str()), 0) << LastErrorMsg();
    ASSERT_EQ(c.Open(("SELECT * FROM " + InSql(t->DbName())).c_str(), 1), 0) << LastErrorMsg();
    ASSERT_EQ(c.FetchNext(), 0) << LastErrorMsg();
    short p = 0;
    for (auto* it = t->FirstColumnItem(); it; it = it->Next()) {
        const auto& x = cases[p];
        KZSTRING* v = nullptr;
        KZSTRING::Create(&v, static_cast<short>(it->Data()->Type()), 0);
        EXPECT_EQ(c.GetColumn(++p, *v), 0) << LastErrorMsg();
        EXPECT_STREQ(v->Text(), x.expected) << x.column;
        delete v;
    }
    c.Close();
    c.Disconnect();
}

// Rows of typed values put into a table through a connection: one text per
// column and row, "" for none.
void PutRows(KZDATABASE& db, const std::string& connect, const KZTABLE& t, const std::string& table,
             const std::vector<std::vector<std::string>>& rows) {
    KZDB c(&db);
    ASSERT_EQ(c.Connect(connect.c_str()), 0) << LastErrorMsg();
    ASSERT_EQ(c.Open(("SELECT * FROM " + table).c_str(), 0), 0) << LastErrorMsg();
    ASSERT_EQ(c.BeginTrans(), 0) << LastErrorMsg();
    for (const auto& row : rows) {
        ASSERT_EQ(c.CreateNewRecord(), 0) << LastErrorMsg();
        short p = 0;
        for (auto* it = t.FirstColumnItem(); it; it = it->Next(), ++p) {
            if (row[p].empty()) continue;
            KZSTRING* v = nullptr;
            KZSTRING::Create(&v, static_cast<short>(it->Data()->Type()), 0);
            std::unique_ptr<KZSTRING> owned(v);
            v->KZSTRING::Str(row[p].c_str());
            ASSERT_EQ(c.PutColumn(static_cast<short>(p + 1), *v), 0) << row[p] << ": " << LastErrorMsg();
        }
        ASSERT_EQ(c.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    }
    ASSERT_EQ(c.CommitTrans(), 0) << LastErrorMsg();
    c.Close();
    c.Disconnect();
}

// Every row of a table as typed values in the design's column types,
// ordered by the first column.
Rows TypedRows(KZDATABASE& db, const std::string& connect, const KZTABLE& t, const std::string& table) {
    Rows rows;
    KZDB c(&db);
    EXPECT_EQ(c.Connect(connect.c_str()), 0) << LastErrorMsg();
    const std::string first = t.FirstColumnItem()->Data()->dbName.Text();
    EXPECT_EQ(c.Open(("SELECT * FROM " + table + " ORDER BY " + first).c_str(), 1), 0)
        << LastErrorMsg();
    while (c.FetchNext() == 0) {
        std::vector<std::string> row;
        short p = 0;
        for (auto* it = t.FirstColumnItem(); it; it = it->Next()) {
            KZSTRING* v = nullptr;
            KZSTRING::Create(&v, static_cast<short>(it->Data()->Type()), 0);
            std::unique_ptr<KZSTRING> owned(v);
            EXPECT_EQ(c.GetColumn(++p, *v), 0) << LastErrorMsg();
            std::string text = v->Text();
            while (!text.empty() && text.back() == ' ') text.pop_back();
            row.push_back(text);
        }
        rows.push_back(row);
    }
    ClearLastError();
    c.Close();
    c.Disconnect();
    return rows;
}

// Values the new type cannot hold exactly are blanked and counted, and the
// row stays: a time lands on 1 January 2000, a number that is no day is no
// date, text must be wholly a value of the new type, a timestamp made a
// date keeps its day and is counted, a text number with more places or
// digits than its column holds is blanked, and a number rounded to fewer
// places is counted.
TEST_P(Save, InexactValuesAreBlankedAndCountedRowsStay) {
    const std::string name = Name("Exact");
    KZTABLE* made = nullptr;
    ASSERT_EQ(db.CreateTable(&made, name.c_str()), 0) << LastErrorMsg();
    std::unique_ptr<KZTABLE> t(made);
    // length and places: before, and after the conversion
    const struct {
        const char* column;
        short from, to;
        long length, decimals, newLength, newDecimals;
    } columns[] = {
        {"ID", KZCOL_NUMBER, KZCOL_NUMBER, 5, 0, 5, 0},  {"TS", KZCOL_TIME, KZCOL_TIMESTAMP, 0, 0, 0, 0},
        {"ND", KZCOL_NUMBER, KZCOL_DATE, 20, 4, 0, 0},   {"TD", KZCOL_TEXT, KZCOL_DATE, 12, 0, 0, 0},
        {"TN", KZCOL_TEXT, KZCOL_NUMBER, 10, 0, 10, 2},  {"SD", KZCOL_TIMESTAMP, KZCOL_DATE, 0, 0, 0, 0},
        {"TZ", KZCOL_TEXT, KZCOL_NUMBER, 8, 0, 5, 0},    {"NR", KZCOL_NUMBER, KZCOL_NUMBER, 10, 2, 10, 0},
    };
    for (const auto& c : columns) t->AddColumn(c.column, "", c.from, c.length, c.decimals, 1, "", "", "", "");
    ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
    PutRows(db, connect, *t, InSql(t->DbName()),
            {{"1", ".5", "0", "2024-02-29", "12abc", "2451545.5", "12.5", "12.5"},
             {"2", "0", "-0.0001", "13/45/2024", "1,234.5", "2451545", "123456", "7.25"},
             {"3", ".25", "-5", "02/29/2024", "1e3", "", "99999", "3"},
             {"4", "", "1.75", "2/9/2024", " 12.5 ", "", "-3", "-2.5"},
             {"5", "", "12345678901.5678", "", "-7", "", "", ""},  // 15 digits: every kind keeps it
             {"6", "", "2451546", "", "1.234", "", "", ""}});
    if (HasFatalFailure()) return;

    for (auto* it = t->FirstColumnItem(); it; it = it->Next()) {
        for (const auto& c : columns) {
            if (it->Data()->name.IComp(c.column) != 0) continue;
            it->Data()->type.Int(c.to);
            it->Data()->length.Int(c.newLength);
            it->Data()->decimals.Int(c.newDecimals);
        }
    }
    t->dbName.Clear();
    ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
    ASSERT_EQ(boxes.size(), 1u);
    // Each text left out is counted by its cause; "1e3" is 1000, as psql
    // reads it ('1e3'::numeric(10,2)).
    EXPECT_EQ(boxes[0],
              "Table Conversion: 5 value(s) could not be converted and were left blank.  4 text value(s) were not "
              "wholly a valid value of the new type and were left blank.  2 text value(s) were numbers with places "
              "the new type cannot hold and were left blank.  1 text value(s) were numbers with more digits than "
              "the new type holds and were left blank.  1 timestamp(s) kept only their date or their time of day.  "
              "3 number(s) were rounded to the decimal places of their new columns.  Do you want to continue?");
    EXPECT_EQ(TypedRows(db, connect, *t, InSql(t->DbName())),
              (Rows{{"1", "2451545.5", "", "", "", "2451545", "", "13"},
                    {"2", "2451545", "", "", "", "2451545", "", "7"},
                    {"3", "2451545.25", "", "2460370", "1000", "", "99999", "3"},
                    {"4", "", "", "2460350", "12.5", "", "-3", "-3"},
                    {"5", "", "", "", "-7", "", "", ""},
                    {"6", "", "2451546", "", "", "", "", ""}}));
}

// A write that fails for a reason other than the row's values (here the
// file size limit, as a full disk would) ends the conversion with the data
// source's message: no question, the new table gone, the old one whole.
TEST_P(Save, FailedWriteStopsTheConversionAndKeepsTheOldTable) {
    const std::string name = Name("Full");
    KZTABLE* made = nullptr;
    ASSERT_EQ(db.CreateTable(&made, name.c_str()), 0) << LastErrorMsg();
    std::unique_ptr<KZTABLE> t(made);
    t->AddColumn("Id", "", KZCOL_NUMBER, 6, 0, 0, "", "", "", "");
    t->AddColumn("Body", "", KZCOL_TEXT, 200, 0, 1, "", "", "", "");
    ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
    std::vector<std::vector<std::string>> rows;
    for (int i = 1; i <= 400; ++i) rows.push_back({std::to_string(i), std::string(150, 'a' + i % 26)});
    PutRows(db, connect, *t, InSql(t->DbName()), rows);
    if (HasFatalFailure()) return;
    const std::string old = t->DbName();
    t->AddColumn("Extra", "", KZCOL_TEXT, 10, 0, 1, "", "", "", "");
    t->dbName.Clear();

    long rc = 0;
    if (GetParam().kind == KZDBTYPE_DBASE) {
        // Files may not grow past 40 KB while the rows are copied.
        struct rlimit before {};
        getrlimit(RLIMIT_FSIZE, &before);
        struct rlimit small = before;
        small.rlim_cur = 40 * 1024;
        signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        rc = t->CreateAndSave();
        setrlimit(RLIMIT_FSIZE, &before);
    } else {
        // The connection writing the new table is cut after 100 rows
        // (SQLite: the step fails as an I/O error would).
        StepRecorder steps;
        int written = 0;
        steps.failIf = [&](const std::string& step, const std::string& text) {
            if (step != "insert-row" || ++written != 100) return false;
            if (!IsDb2()) return true;
            std::string table = text.substr(text.find('.') + 1);
            for (char& ch : table) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            testpg::Query("SELECT pg_terminate_backend(l.pid) FROM pg_locks l JOIN pg_class c ON c.oid = "
                          "l.relation WHERE c.relname = '" + table + "' AND l.pid <> pg_backend_pid()");
            return false;
        };
        rc = t->CreateAndSave();
    }
    EXPECT_NE(rc, 0);
    EXPECT_STRNE(LastErrorMsg(), "");
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_EQ(RecordTable(name), old);
    EXPECT_EQ(Count(old), 400);
    if (GetParam().kind == KZDBTYPE_DBASE) {
        long files = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path / "dbf"))
            if (e.path().extension() == ".DBF" || e.path().extension() == ".dbf") ++files;
        EXPECT_EQ(files, 1) << "the new file is removed";
    }
}

// Runs one statement through the data source's own client on a connection
// of its own, waiting at most 300 ms for locks; true when it was done.
bool WriteAside(long kind, const std::string& oraFile, const std::string& sql) {
    if (kind == KZDBTYPE_ORACLE) {
        sqlite3* file = nullptr;
        bool done = sqlite3_open(oraFile.c_str(), &file) == SQLITE_OK;
        if (done) {
            sqlite3_busy_timeout(file, 300);
            done = sqlite3_exec(file, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        }
        sqlite3_close(file);
        return done;
    }
    const char* keys[] = {"dbname", nullptr};
    const char* vals[] = {testpg::Database().c_str(), nullptr};
    PGconn* pg = PQconnectdbParams(keys, vals, 0);
    bool done = PQstatus(pg) == CONNECTION_OK;
    for (const std::string& s : {std::string("SET lock_timeout = '300ms'"), sql}) {
        if (!done) break;
        PGresult* r = PQexec(pg, s.c_str());
        done = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
    }
    PQfinish(pg);
    return done;
}

// A process of its own that runs one statement through the engine once
// told to go; it exits 0 when the statement was done, 2 when it was refused
// because the table is in use, 1 for any other failure.
// A child process told to go through a pipe, and its exit status.
class Child {
public:
    void Go() {
        const char go = 1;
        if (go_ < 0 || write(go_, &go, 1) != 1) ADD_FAILURE() << "the writer did not start";
    }
    // The child's exit status once it has ended, -1 when it did not run.
    int Wait() {
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) status_ = WEXITSTATUS(status);
        return status_;
    }

protected:
    pid_t pid_ = -1;
    int go_ = -1;
    int status_ = -1;
};

class WriterProcess : public Child {
public:
    WriterProcess(KZDATABASE& db, const std::string& sql) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[1]);
            char go = 0;
            if (read(fds[0], &go, 1) != 1) _exit(1);
            if (db.DbExecuteSql(sql.c_str()) == 0) _exit(0);
            const long code = LastError();
            std::fprintf(stderr, "writer: %ld %s\n", code, LastErrorMsg());
            _exit(code == 5005 || code == 5006 ? 2 : 1);
        }
        close(fds[0]);
        go_ = fds[1];
    }
    ~WriterProcess() {
        if (go_ >= 0) close(go_);
        if (pid_ > 0 && status_ < 0) waitpid(pid_, nullptr, 0);
    }
};

// The rows of a dBase table (its path without the extension) as Debian's
// dbfread reads them, sorted, the named fields of each joined by '|' (a
// blank value as "").
std::vector<std::string> DbfRows(const std::filesystem::path& table, const std::string& fields) {
    const std::filesystem::path script = table.parent_path() / "read.py";
    std::ofstream(script) << "import dbfread, os\n"
                             "d, t = os.path.split('" << table.string() << "')\n"
                             "f = [n for n in os.listdir(d) if n.upper() == t.upper() + '.DBF'][0]\n"
                             "for r in dbfread.DBF(os.path.join(d, f)):\n"
                             "    print('|'.join('' if r[k] is None else str(r[k]).strip() for k in '"
                          << fields << "'.split(',')))\n";
    std::vector<std::string> rows;
    std::istringstream lines(testutil::RunPython(script));
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Another user writing the old table while its rows are copied waits or is
// refused; a write reported as done is in the new table.
TEST_P(Save, WritesDuringTheConversionAreNotLost) {
    const bool dbase = GetParam().kind == KZDBTYPE_DBASE;
    const std::string name = Name("Busy2");
    auto t = Stored(name);
    const std::string old = t->DbName();
    Restructure(*t, false);
    const std::string insert = "INSERT INTO " + InSql(old) + " (ID,NAME,AMT,CODE) VALUES (9,'late','1','Z')";
    const std::string update = "UPDATE " + InSql(old) + " SET AMT = '99' WHERE ID = 3";
    // dBase: the writers are other processes going through the engine, each
    // waiting for the table's lock as long as a writer does.
    std::unique_ptr<WriterProcess> inserter, updater;
    if (dbase) {
        inserter = std::make_unique<WriterProcess>(db, insert);
        updater = std::make_unique<WriterProcess>(db, update);
    }
    StepRecorder steps;
    long inserted = -1, updated = -1;
    int insertStatus = -1, updateStatus = -1;
    // The other user writes once the old rows are being read, before the
    // first row goes into the new table.
    const KZTABLE* converting = t.get();
    steps.failIf = [&](const std::string& step, const std::string& text) {
        if (step == "open" && inserted == -1 && text == "SELECT * FROM " + InSql(converting->DbName())) {
            if (dbase) {
                inserter->Go();
                updater->Go();
                insertStatus = inserter->Wait();
                updateStatus = updater->Wait();
                inserted = insertStatus == 0;
                updated = updateStatus == 0;
                return false;
            }
            const std::string ora = dir / "ora.db";
            inserted = WriteAside(GetParam().kind, ora, insert);
            updated = WriteAside(GetParam().kind, ora, update);
        }
        return false;
    };
    ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
    ASSERT_NE(inserted, -1);
    Rows expected = {{"1", "12"}, {"2", "7"}, {"3", updated ? "99" : ""}};
    if (inserted) expected.push_back({"9", "1"});
    if (!dbase) {
        const Rows result = Select("SELECT ID, AMT FROM " + InSql(t->DbName()) + " ORDER BY ID");
        EXPECT_EQ(result, expected) << "insert done: " << inserted << ", update done: " << updated;
        return;
    }
    // A refused writer was told the table is in use.
    for (int status : {insertStatus, updateStatus}) EXPECT_TRUE(status == 0 || status == 2) << status;
    std::vector<std::string> want;
    for (const auto& row : expected) want.push_back(row[0] + "|" + row[1]);
    EXPECT_EQ(DbfRows(t->DbName(), "ID,AMT"), want)
        << "insert done: " << inserted << ", update done: " << updated;
}

// The writer of DesignWriter, in a process of its own: opens the
// application file, reads a statement from in, opens a select query and
// sets its row (an UPDATE waits), says so on out, and writes once told. Its
// result is the process's exit status (see DesignWriter).
int RunDesignWriter(const char* app, int in, int out) {
    platform::SetMessageBoxHandler([](unsigned long, const char*, const char*, long) { return platform::MBID_YES; });
    platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
        return id == 112 && !items.empty() && !items[0].text.empty() ? platform::DID_OK : platform::DID_CANCEL;
    });
    KZDATABASE db;
    if (db.Open(app, 0, 0) != 0) return 1;
    std::string sql;
    for (char c; read(in, &c, 1) == 1 && c != '\n';) sql += c;
    KZQUERY* made = nullptr;
    std::unique_ptr<KZQUERY> q;
    const bool action = sql.rfind("UPDATE", 0) == 0;
    KZSTRING amount;
    amount.Str("55");
    if (!action) {
        if (KZQUERY::Create(&made, "Q", sql.c_str(), &db) != 0) return 1;
        q.reset(made);
        if (q->Open(0) != 0 || q->FetchFirst() != 0 || q->SetColumnData("Amt", amount) != 0) return 1;
    }
    char go = 1;
    if (write(out, &go, 1) != 1 || read(in, &go, 1) != 1) return 1;
    long rc = 0;
    if (action) {
        rc = KZQUERY::Create(&made, "U", sql.c_str(), &db);
        q.reset(made);
        if (rc == 0) rc = q->Open(0);
    } else {
        rc = q->Update();
    }
    if (rc == 0) return 0;
    if (rc == 5005 || rc == 5006 || rc == -911 || rc == -913) return 2;
    const char* why = LastErrorMsg();
    if (std::strstr(why, "restructured") || std::strstr(why, "was replaced since")) return 3;
    std::fprintf(stderr, "writer: %ld %s\n", rc, why);
    return 1;
}

// A test program started again as a writer runs the writer alone.
const bool kWriterRan = [] {
    const char* app = std::getenv("VLM_TEST_WRITER_APP");
    if (app == nullptr) return false;
    std::_Exit(RunDesignWriter(app, std::atoi(std::getenv("VLM_TEST_WRITER_IN")),
                               std::atoi(std::getenv("VLM_TEST_WRITER_OUT"))));
}();

// A process of its own, this test program started again, that writes the
// table through a design, by the design's name: an action query, or a row
// update through a query it opens first (so that nothing of this process's
// connections is shared). Prepare gives it the statement and waits until
// it is ready; Go lets it write. It exits 0 when the write was done, 2 when
// it was refused as in use, 3 when it was refused because the table was
// restructured or its file replaced, 1 for any other failure.
class DesignWriter : public Child {
public:
    explicit DesignWriter(const std::string& app) {
        int go[2], ready[2];
        if (pipe(go) != 0 || pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(go[1]);
            close(ready[0]);
            setenv("VLM_TEST_WRITER_APP", app.c_str(), 1);
            setenv("VLM_TEST_WRITER_IN", std::to_string(go[0]).c_str(), 1);
            setenv("VLM_TEST_WRITER_OUT", std::to_string(ready[1]).c_str(), 1);
            execl("/proc/self/exe", "writer", static_cast<char*>(nullptr));
            _exit(1);
        }
        close(go[0]);
        close(ready[1]);
        go_ = go[1];
        ready_ = ready[0];
    }
    ~DesignWriter() {
        if (go_ >= 0) close(go_);
        if (ready_ >= 0) close(ready_);
        if (pid_ > 0 && status_ < 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Prepare(const std::string& sql) {
        const std::string line = sql + "\n";
        char ok = 0;
        return write(go_, line.data(), line.size()) == static_cast<ssize_t>(line.size()) && read(ready_, &ok, 1) == 1;
    }

private:
    int ready_ = -1;
};

// A numeral as the tests write it: "12" for 12.00 or 12.0.
std::string Numeral(std::string text) {
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text;
}

// The rows of a statement on an SQLite file and on the test's PostgreSQL
// database, read by their own clients, each value as text ("" for NULL).
Rows FileRows(const std::filesystem::path& path, const std::string& sql) {
    Rows rows;
    sqlite3* file = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open(path.c_str(), &file) == SQLITE_OK &&
        sqlite3_prepare_v2(file, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            rows.emplace_back();
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* v = sqlite3_column_text(st, i);
                rows.back().push_back(v ? reinterpret_cast<const char*>(v) : "");
            }
        }
    } else {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(file);
    }
    sqlite3_finalize(st);
    sqlite3_close(file);
    return rows;
}

Rows ServerRows(const std::string& sql) {
    Rows rows;
    const char* keys[] = {"dbname", nullptr};
    const char* vals[] = {testpg::Database().c_str(), nullptr};
    PGconn* pg = PQconnectdbParams(keys, vals, 0);
    PGresult* r = PQexec(pg, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        for (int i = 0; i < PQntuples(r); ++i) {
            rows.emplace_back();
            for (int j = 0; j < PQnfields(r); ++j) rows.back().push_back(PQgetvalue(r, i, j));
        }
    } else {
        ADD_FAILURE() << sql << ": " << PQerrorMessage(pg);
    }
    PQclear(r);
    PQfinish(pg);
    return rows;
}

// A table's ID and AMT, "id|amt" sorted, read through the data source's
// own client.
std::vector<std::string> StoredIdAmt(long kind, const std::filesystem::path& dir, const std::string& table) {
    std::vector<std::string> rows;
    const std::string sql = "SELECT ID, AMT FROM " + table;
    if (kind == KZDBTYPE_DBASE) {
        for (const std::string& row : DbfRows(table, "ID,AMT")) {
            const size_t bar = row.find('|');
            rows.push_back(Numeral(row.substr(0, bar)) + "|" + Numeral(row.substr(bar + 1)));
        }
    } else if (kind == KZDBTYPE_ORACLE) {
        // The file's tables go without the owner the engine puts before them.
        const size_t dot = table.find('.');
        const std::string local = "SELECT ID, AMT FROM " + (dot == std::string::npos ? table : table.substr(dot + 1));
        for (const auto& r : FileRows(dir / "ora.db", local)) rows.push_back(Numeral(r[0]) + "|" + Numeral(r[1]));
    } else {
        for (const auto& r : ServerRows(sql)) rows.push_back(Numeral(r[0]) + "|" + Numeral(r[1]));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Writers through the engine that resolved the design to the old table and
// waited for its lock during the conversion: each write reported as done is
// in the table the design names afterwards, the old table kept or dropped.
TEST_P(Save, WaitingWritersOfTheDesignReachTheTableItNames) {
    for (const char* preserve : {"0", "1"}) {
        SCOPED_TRACE(std::string("PreservePhysicalName ") + preserve);
        host.preserve = preserve;
        const std::string name = Name(std::string("Wait") + preserve);
        DesignWriter updater(app), rowWriter(app);
        auto t = Stored(name);
        Restructure(*t, false);
        ASSERT_TRUE(updater.Prepare("UPDATE " + name + " SET Amt = '99' WHERE Id = 3"));
        ASSERT_TRUE(rowWriter.Prepare("SELECT * FROM " + name + " WHERE Id = 2"));
        StepRecorder steps;
        bool started = false;
        const KZTABLE* converting = t.get();
        // The writers start once the old table is locked and its rows are
        // being copied, and are left time to reach the lock.
        steps.failIf = [&](const std::string& step, const std::string& text) {
            if (step == "open" && !started && text == "SELECT * FROM " + InSql(converting->DbName())) {
                started = true;
                updater.Go();
                rowWriter.Go();
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
            }
            return false;
        };
        ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
        ASSERT_TRUE(started);
        const int updated = updater.Wait(), rowUpdated = rowWriter.Wait();
        for (int status : {updated, rowUpdated}) EXPECT_TRUE(status == 0 || status == 2 || status == 3) << status;
        const std::vector<std::string> want = {"1|12", rowUpdated == 0 ? "2|55" : "2|7",
                                               updated == 0 ? "3|99" : "3|"};
        EXPECT_EQ(StoredIdAmt(GetParam().kind, dir.path, RecordTable(name)), want)
            << "action query: " << updated << ", row update: " << rowUpdated;
    }
}

// An old table kept busy by another writer (a transaction on an
// Oracle-kind file; a dBase table's write lock, given up by the conversion
// after the writers' wait): the conversion asks whether to retry, and Cancel
// leaves everything as it was.
TEST_P(Save, OldTableInUseAsksToRetry) {
    if (IsDb2()) GTEST_SKIP() << "the DB2 kinds wait for the lock";
    const bool dbase = GetParam().kind == KZDBTYPE_DBASE;
    const std::string name = Name("Held");
    auto t = Stored(name);
    const std::string old = t->DbName();
    Restructure(*t, false);
    // dBase: another connection's transaction holds the table's write lock
    // (the table named once before it begins, so that its write takes it).
    KZDB holder(&db);
    const std::string hold = "DELETE FROM " + InSql(old) + " WHERE ROWID = 0";
    if (dbase) {
        ASSERT_EQ(holder.Connect(connect.c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(holder.Execute(hold.c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(holder.BeginTrans(), 0) << LastErrorMsg();
        ASSERT_EQ(holder.Execute(hold.c_str()), 0) << LastErrorMsg();
    }
    // The Oracle-kind writer starts once the new table is made, as the
    // conversion is about to lock the old one.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "ora.db").c_str(), &other), SQLITE_OK);
    StepRecorder steps;
    bool holding = dbase;
    steps.failIf = [&](const std::string& step, const std::string&) {
        if (step == "begin" && !holding)
            holding = sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
        return false;
    };
    answers = {platform::MBID_CANCEL};
    EXPECT_EQ(t->CreateAndSave(), KZ_CANCELED);
    EXPECT_TRUE(holding);
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    if (dbase) {
        holder.RollbackTrans();
        holder.Disconnect();
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Save Table: Physical table '" + old + "' is in use, retry?");
    EXPECT_EQ(RecordTable(name), old);
    EXPECT_EQ(Count(old), 3);
}

// The work tables listed beside the application file, one line each.
std::vector<std::string> ListedWorkTables(const std::filesystem::path& directory) {
    std::vector<std::string> lines;
    std::ifstream in(directory / "VLMWORK.LST");
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// A conversion killed midway leaves its new table; the next conversion of
// the table drops it, and keeps a listed table that a design names.
TEST_P(Save, LeftoversOfAKilledConversionAreReclaimed) {
    const std::string name = Name("Kill");
    auto t = Stored(name);
    const std::string old = t->DbName();
    const std::filesystem::path appDir = dir.path / "dbf";
    Restructure(*t, false);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (IsDb2()) {
            // The DB2 connection of the process is not the child's to use:
            // the killed job is a table made and listed, then the exit.
            KZTABLE* made = nullptr;
            if (db.CreateTable(&made, "Left") != 0) _exit(1);
            std::unique_ptr<KZTABLE> left(made);
            _exit(9);
        }
        StepRecorder steps;
        int rows = 0;
        steps.failIf = [&](const std::string& step, const std::string&) {
            if (step == "insert-row" && ++rows == 2) _exit(9);
            return false;
        };
        t->CreateAndSave();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    if (IsDb2()) {
        ASSERT_EQ(Sql("CREATE TABLE " + schema + ".LEFTOVER (ID INTEGER)"), 0) << LastErrorMsg();
        std::ofstream(appDir / "VLMWORK.LST") << child << "\t" << connect << "\t" << schema << ".LEFTOVER\n";
    }
    auto listed = ListedWorkTables(appDir);
    ASSERT_EQ(listed.size(), 1u);
    const std::string leftover = listed[0].substr(listed[0].rfind('\t') + 1);
    EXPECT_TRUE(Exists(InSql(leftover))) << leftover;
    // A table a design names is never dropped, even when listed.
    const std::string source = listed[0].substr(0, listed[0].rfind('\t'));
    std::ofstream(appDir / "VLMWORK.LST", std::ios::app) << source << "\t" << old << "\n";

    ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
    if (leftover != t->DbName()) {
        EXPECT_FALSE(Exists(InSql(leftover))) << leftover;
    }
    EXPECT_EQ(Count(t->DbName()), 3);
    EXPECT_EQ(Count(old), 3);
    const auto left = ListedWorkTables(appDir);
    EXPECT_TRUE(left.empty()) << left.front();
    if (GetParam().kind == KZDBTYPE_DBASE) {
        long files = 0;
        for (const auto& e : std::filesystem::directory_iterator(appDir))
            if (e.path().extension() == ".DBF" || e.path().extension() == ".dbf") ++files;
        EXPECT_EQ(files, 2) << "the old table and the new one";
    }
}

// A file layer that kills the process at its n-th sync.
class KillAtSync : public platform::ForwardingFileSystem {
public:
    explicit KillAtSync(long n) : ForwardingFileSystem(platform::DefaultFileSystem()), n_(n) {}
    long Sync(platform::FileHandle h) override {
        if (++syncs_ == n_) raise(SIGKILL);
        return ForwardingFileSystem::Sync(h);
    }

private:
    long n_, syncs_ = 0;
};

// The syncs a kill storm kills at: every one in the stress run
// (KZ_KILL_EVERY_SYNC set), otherwise the first three and every third
// after them, so that each step of a save is still cut short in the plain
// run while that run stays well inside its time on a loaded machine.
bool KillAtSyncInThisRun(long sync) {
    static const bool every = std::getenv("KZ_KILL_EVERY_SYNC") != nullptr;
    return every || sync <= 3 || sync % 3 == 0;
}

// The converter of KilledConversionsLeaveEveryRow, in a process of its own:
// opens the application file, widens the design's AMT to 30 characters in
// a new physical table, and is killed at the given sync of the file.
int RunKilledConverter(const char* app, const char* name, long sync, const char* preserve) {
    platform::SetMessageBoxHandler([](unsigned long, const char*, const char*, long) { return platform::MBID_YES; });
    platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
        return id == 112 && !items.empty() && !items[0].text.empty() ? platform::DID_OK : platform::DID_CANCEL;
    });
    Host host;
    host.preserve = preserve;
    KZDATABASE db;
    if (db.Open(app, 0, static_cast<unsigned long>(host.window)) != 0) return 1;
    KZTABLE* made = nullptr;
    if (db.LoadTable(&made, name) != 0) return 1;
    std::unique_ptr<KZTABLE> t(made);
    for (auto* it = t->FirstColumnItem(); it; it = it->Next())
        if (it->Data()->name.IComp("Amt") == 0) it->Data()->length.Int(30);
    t->dbName.Clear();
    // Killed at the first statement after the new table's CREATE (a key
    // on Id gives one) instead of at a sync.
    StepRecorder steps;
    bool created = false;
    if (sync < 0) {
        t->AddKey("IdUq", KZKEY_UNIQUE);
        t->AddKeySegment("IdUq", "Id", 0);
        steps.failIf = [&](const std::string& step, const std::string& text) {
            if (created) raise(SIGKILL);
            created = step == "execute" && text.rfind("CREATE TABLE", 0) == 0;
            return false;
        };
    }
    KillAtSync files(sync);
    platform::SetFiles(&files);
    const long rc = t->CreateAndSave();
    platform::SetFiles(nullptr);
    if (rc != 0) std::fprintf(stderr, "converter: %ld %s\n", rc, LastErrorMsg());
    return rc == 0 ? 0 : 1;
}

const bool kConverterRan = [] {
    const char* app = std::getenv("VLM_TEST_CONVERT_APP");
    if (app == nullptr) return false;
    std::_Exit(RunKilledConverter(app, std::getenv("VLM_TEST_CONVERT_NAME"),
                                  std::atol(std::getenv("VLM_TEST_CONVERT_SYNC")),
                                  std::getenv("VLM_TEST_CONVERT_PRESERVE")));
}();

// The physical tables of a kind's data source whose names begin with
// prefix, read through the data source's own client.
std::vector<std::string> TablesNamed(long kind, const std::filesystem::path& dir, const std::string& prefix) {
    std::vector<std::string> tables;
    if (kind == KZDBTYPE_DBASE) {
        for (const auto& e : std::filesystem::directory_iterator(dir / "dbf")) {
            std::string file = e.path().filename().string();
            for (char& c : file) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (file.rfind(prefix, 0) == 0 && file.size() > 4 && file.substr(file.size() - 4) == ".DBF")
                tables.push_back(file.substr(0, file.size() - 4));
        }
    } else {
        const Rows names = kind == KZDBTYPE_ORACLE
                               ? FileRows(dir / "ora.db", "SELECT upper(name) FROM sqlite_master WHERE type = 'table'")
                               : ServerRows("SELECT upper(table_name) FROM information_schema.tables");
        for (const auto& r : names)
            if (r[0].rfind(prefix, 0) == 0) tables.push_back(r[0]);
    }
    std::sort(tables.begin(), tables.end());
    return tables;
}

// The last part of a physical name, upper-case: what TablesNamed lists.
std::string BareTable(std::string table) {
    table = table.substr(table.find_last_of("./") + 1);
    for (char& c : table) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (table.size() > 4 && table.substr(table.size() - 4) == ".DBF") table.resize(table.size() - 4);
    return table;
}

// Rows without the blanks a fixed-length text column pads them with.
std::vector<std::string> Trimmed(std::vector<std::string> rows) {
    for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
    return rows;
}

// A conversion killed at each sync of the application file, the old table
// kept or dropped: afterwards the design names a table that holds every
// row, and the next conversion leaves no table of the killed ones behind.
TEST_P(Save, KilledConversionsLeaveEveryRow) {
    for (const char* preserve : {"0", "1"}) {
        SCOPED_TRACE(std::string("PreservePhysicalName ") + preserve);
        host.preserve = preserve;
        const std::string name = Name(std::string("Sync") + preserve);
        auto t = Stored(name);
        for (int id = 4; id <= 300; ++id)
            ASSERT_EQ(Sql("INSERT INTO " + InSql(t->DbName()) + " (ID,NAME,AMT,CODE) VALUES (" + std::to_string(id) +
                          ",'n','" + std::to_string(id * 7) + "','C')"),
                      0)
                << LastErrorMsg();
        const std::vector<std::string> rows = Trimmed(StoredIdAmt(GetParam().kind, dir.path, RecordTable(name)));
        ASSERT_EQ(rows.size(), 300u);
        bool finished = false;
        for (long sync = 1; !finished && sync < 40; ++sync) {
            if (!KillAtSyncInThisRun(sync)) continue;
            SCOPED_TRACE("killed at sync " + std::to_string(sync));
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                setenv("VLM_TEST_CONVERT_APP", app.c_str(), 1);
                setenv("VLM_TEST_CONVERT_NAME", name.c_str(), 1);
                setenv("VLM_TEST_CONVERT_SYNC", std::to_string(sync).c_str(), 1);
                setenv("VLM_TEST_CONVERT_PRESERVE", preserve, 1);
                execl("/proc/self/exe", "converter", static_cast<char*>(nullptr));
                _exit(1);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (WIFEXITED(status)) {
                ASSERT_EQ(WEXITSTATUS(status), 0) << "the conversion failed";
                finished = true;
            } else {
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            }
            ASSERT_EQ(Open(static_cast<unsigned long>(host.window)), 0) << LastErrorMsg();
            db.SetWorkConnectString(connect.c_str());
            EXPECT_EQ(Trimmed(StoredIdAmt(GetParam().kind, dir.path, RecordTable(name))), rows);
            // Opening the application again reclaimed what the killed
            // conversion left: only the table the design names remains.
            if (preserve[0] == '1') {
                std::string prefix = name;
                for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                EXPECT_EQ(TablesNamed(GetParam().kind, dir.path, prefix),
                          std::vector<std::string>{BareTable(RecordTable(name))});
            }
        }
        ASSERT_TRUE(finished);
        if (preserve[0] == '0') continue;
        // The next conversion reclaims what the killed ones left: only the
        // table the design names remains.
        KZTABLE* made = nullptr;
        ASSERT_EQ(db.LoadTable(&made, name.c_str()), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> last(made);
        last->dbName.Clear();
        ASSERT_EQ(last->CreateAndSave(), 0) << LastErrorMsg();
        std::string table = RecordTable(name);
        table = table.substr(table.find_last_of("./") + 1);
        for (char& c : table) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string prefix = name;
        for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(TablesNamed(GetParam().kind, dir.path, prefix), std::vector<std::string>{table});
        EXPECT_EQ(Trimmed(StoredIdAmt(GetParam().kind, dir.path, RecordTable(name))), rows);
    }
}

// The maker of KilledMakeTablesKeepOneTableWithItsDesign, in a process of
// its own: copies the ids and amounts of the design source into a new
// table stored as the design target, replacing the target, and is killed
// at the given sync of the files.
int RunKilledMakeTable(const char* app, const char* source, const char* target, const char* connect, long sync) {
    platform::SetMessageBoxHandler([](unsigned long, const char*, const char*, long) { return platform::MBID_YES; });
    platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
        return id == 112 && !items.empty() && !items[0].text.empty() ? platform::DID_OK : platform::DID_CANCEL;
    });
    Host host;
    KZDATABASE db;
    if (db.Open(app, 0, static_cast<unsigned long>(host.window)) != 0) return 1;
    db.SetWorkConnectString(connect);
    KZQUERY* made = nullptr;
    const std::string sql = std::string("SELECT ") + source + ".Id, " + source + ".Amt FROM " + source;
    if (KZQUERY::Create(&made, "Q", sql.c_str(), &db) != 0) return 1;
    std::unique_ptr<KZQUERY> q(made);
    if (q->Open(1) != 0) {
        std::fprintf(stderr, "make-table: the query: %s\n", LastErrorMsg());
        return 1;
    }
    KillAtSync files(sync);
    platform::SetFiles(&files);
    KZSTRING table;
    const long rc = q->CopyToTable(target, connect, nullptr, table);
    platform::SetFiles(nullptr);
    if (rc != 0) std::fprintf(stderr, "make-table: %ld %s\n", rc, LastErrorMsg());
    q->Close();
    return rc == 0 ? 0 : 1;
}

const bool kMakeTableRan = [] {
    const char* app = std::getenv("VLM_TEST_MAKE_APP");
    if (app == nullptr) return false;
    std::_Exit(RunKilledMakeTable(app, std::getenv("VLM_TEST_MAKE_SOURCE"), std::getenv("VLM_TEST_MAKE_TARGET"),
                                  std::getenv("VLM_TEST_MAKE_CONNECT"), std::atol(std::getenv("VLM_TEST_MAKE_SYNC"))));
}();


// A make-table over a stored table design, killed at each sync: the design
// names either the old table with its rows or the new one with the
// copied rows, and once the application is open again no other table of
// the killed make-tables is left.
TEST_P(Save, KilledMakeTablesKeepOneTableWithItsDesign) {
    const std::string source = Name("Src"), target = Name("Arch");
    auto src = Stored(source);
    for (int id = 4; id <= 300; ++id)
        ASSERT_EQ(Sql("INSERT INTO " + InSql(src->DbName()) + " (ID,NAME,AMT,CODE) VALUES (" + std::to_string(id) +
                      ",'n','" + std::to_string(id * 7) + "','C')"),
                  0)
            << LastErrorMsg();
    auto arch = Stored(target);
    const auto copied = Trimmed(StoredIdAmt(GetParam().kind, dir.path, RecordTable(source)));
    const auto old = Trimmed(StoredIdAmt(GetParam().kind, dir.path, RecordTable(target)));
    ASSERT_EQ(copied.size(), 300u);
    ASSERT_EQ(old.size(), 3u);
    std::string prefix = target;
    for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    bool finished = false;
    for (long sync = 1; !finished && sync < 60; ++sync) {
        if (!KillAtSyncInThisRun(sync)) continue;
        SCOPED_TRACE("killed at sync " + std::to_string(sync));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("VLM_TEST_MAKE_APP", app.c_str(), 1);
            setenv("VLM_TEST_MAKE_SOURCE", source.c_str(), 1);
            setenv("VLM_TEST_MAKE_TARGET", target.c_str(), 1);
            setenv("VLM_TEST_MAKE_CONNECT", connect.c_str(), 1);
            setenv("VLM_TEST_MAKE_SYNC", std::to_string(sync).c_str(), 1);
            execl("/proc/self/exe", "maker", static_cast<char*>(nullptr));
            _exit(1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFEXITED(status)) {
            ASSERT_EQ(WEXITSTATUS(status), 0) << "the make-table failed";
            finished = true;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        }
        ASSERT_EQ(Open(static_cast<unsigned long>(host.window)), 0) << LastErrorMsg();
        db.SetWorkConnectString(connect.c_str());
        const std::string table = RecordTable(target);
        ASSERT_FALSE(table.empty());
        const auto rows = Trimmed(StoredIdAmt(GetParam().kind, dir.path, table));
        if (finished) EXPECT_EQ(rows, copied);
        else EXPECT_TRUE(rows == old || rows == copied) << rows.size() << " rows";
        EXPECT_EQ(TablesNamed(GetParam().kind, dir.path, prefix), std::vector<std::string>{BareTable(table)});
    }
    EXPECT_TRUE(finished);
}

// Runs this program under strace with the environment given, tracing the
// writes, flushes and removals of files; the trace's lines, or none when
// strace cannot run.
std::vector<std::string> Traced(const std::filesystem::path& dir, const std::vector<std::string>& env) {
    const std::filesystem::path out = dir / "trace.txt";
    std::string command = "env";
    for (const std::string& e : env) command += " '" + e + "'";
    command += " strace -f -qq -y -o '" + out.string() +
               "' -e trace=write,pwrite64,pwritev,ftruncate,fsync,fdatasync,unlink,unlinkat /proc/" +
               std::to_string(getpid()) + "/exe >/dev/null 2>&1";
    std::vector<std::string> lines;
    if (std::system(command.c_str()) != 0) return lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The order a trace shows: a data file (.DBF, .DBT) written is flushed
// before the application file is next flushed (a record naming it synced)
// and before any other data file is removed. The first fault found, or "".
std::string UnflushedBeforeRecordOrRemoval(const std::vector<std::string>& trace) {
    const auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    const auto isData = [&](const std::string& path) {
        const std::string u = upper(path);
        return u.size() > 4 && (u.substr(u.size() - 4) == ".DBF" || u.substr(u.size() - 4) == ".DBT");
    };
    std::set<std::string> dirty;
    for (const std::string& line : trace) {
        const size_t open = line.find('(');
        if (open == std::string::npos) continue;
        const size_t space = line.rfind(' ', open);
        const std::string call = line.substr(space == std::string::npos ? 0 : space + 1, open - space - 1);
        std::string path;
        const size_t lt = line.find('<', open), gt = line.find(">,", open);
        const size_t gt2 = line.find(">)", open);
        const size_t end = std::min(gt, gt2);
        if (lt != std::string::npos && end != std::string::npos && lt < end) path = line.substr(lt + 1, end - lt - 1);
        if (call == "unlink" || call == "unlinkat") {
            const size_t q1 = line.find('"', open), q2 = line.find('"', q1 + 1);
            if (q1 == std::string::npos || q2 == std::string::npos) continue;
            std::string removed = line.substr(q1 + 1, q2 - q1 - 1);
            if (!isData(removed)) continue;
            const std::string base = upper(removed.substr(removed.find_last_of('/') + 1));
            for (const std::string& d : dirty)
                if (upper(d.substr(d.find_last_of('/') + 1)) != base)
                    return d + " not flushed before " + removed + " was removed";
            continue;
        }
        if (path.empty()) continue;
        if (call == "write" || call == "pwrite64" || call == "pwritev" || call == "ftruncate") {
            if (isData(path)) dirty.insert(path);
        } else if (call == "fsync" || call == "fdatasync") {
            if (isData(path)) {
                dirty.erase(path);
            } else if (upper(path).find(".VLM") != std::string::npos && !dirty.empty()) {
                return *dirty.begin() + " not flushed before the application file was";
            }
        }
    }
    return "";
}

// The dBase order of flushes, seen by strace: a retype's new table and the
// table made again under its old name, and a make-table's new table, are on
// disk before the record naming them is synced and before the file they
// replace is removed.
TEST_P(Save, NewDataFilesAreOnDiskBeforeTheyAreNamed) {
    if (GetParam().kind != KZDBTYPE_DBASE) GTEST_SKIP() << "the data source keeps its own files";
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    host.preserve = "1";
    const std::string name = Name("Traced");
    auto t = Stored(name);
    auto arch = Stored(Name("TracedArch"));
    const std::string old = RecordTable(name), oldArch = RecordTable(Name("TracedArch"));
    db.Close();
    // The retype, with the old physical name kept.
    auto trace = Traced(dir.path, {"VLM_TEST_CONVERT_APP=" + app, "VLM_TEST_CONVERT_NAME=" + name,
                                   "VLM_TEST_CONVERT_SYNC=0", "VLM_TEST_CONVERT_PRESERVE=1"});
    ASSERT_FALSE(trace.empty()) << "strace did not run the conversion";
    EXPECT_EQ(UnflushedBeforeRecordOrRemoval(trace), "");
    // The make-table over a stored table.
    trace = Traced(dir.path, {"VLM_TEST_MAKE_APP=" + app, "VLM_TEST_MAKE_SOURCE=" + name,
                              "VLM_TEST_MAKE_TARGET=" + Name("TracedArch"), "VLM_TEST_MAKE_CONNECT=" + connect,
                              "VLM_TEST_MAKE_SYNC=0"});
    ASSERT_FALSE(trace.empty()) << "strace did not run the make-table";
    EXPECT_EQ(UnflushedBeforeRecordOrRemoval(trace), "");
    ASSERT_EQ(Open(static_cast<unsigned long>(host.window)), 0) << LastErrorMsg();
    EXPECT_EQ(RecordTable(name), old);
    EXPECT_NE(RecordTable(Name("TracedArch")), oldArch);
    EXPECT_EQ(Trimmed(StoredIdAmt(GetParam().kind, dir.path, RecordTable(Name("TracedArch")))),
              Trimmed(StoredIdAmt(GetParam().kind, dir.path, old)));
}

// A conversion killed right after its new table's CREATE, before anything
// else: the next open of the application drops that table, listed before
// it was made, and the design keeps its table and rows.
TEST_P(Save, ConversionKilledAfterItsCreateLeavesNoTableAfterTheNextOpen) {
    const std::string name = Name("Created");
    auto t = Stored(name);
    const auto rows = Trimmed(StoredIdAmt(GetParam().kind, dir.path, RecordTable(name)));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("VLM_TEST_CONVERT_APP", app.c_str(), 1);
        setenv("VLM_TEST_CONVERT_NAME", name.c_str(), 1);
        setenv("VLM_TEST_CONVERT_SYNC", "-1", 1);
        setenv("VLM_TEST_CONVERT_PRESERVE", "1", 1);
        execl("/proc/self/exe", "converter", static_cast<char*>(nullptr));
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    std::string prefix = name;
    for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(TablesNamed(GetParam().kind, dir.path, prefix).size(), 2u) << "the killed conversion made no table";
    ASSERT_EQ(Open(static_cast<unsigned long>(host.window)), 0) << LastErrorMsg();
    EXPECT_EQ(TablesNamed(GetParam().kind, dir.path, prefix), std::vector<std::string>{BareTable(RecordTable(name))});
    EXPECT_EQ(Trimmed(StoredIdAmt(GetParam().kind, dir.path, RecordTable(name))), rows);
    EXPECT_TRUE(ListedWorkTables(dir.path / "dbf").empty());
}

// A writer of WritersDuringAConversionLoseNothing, in a process of its
// own: "query" inserts rows through a query it opened on the design, "sql"
// inserts rows and updates rows by direct SQL on the physical table, until
// the stop file is there. Each write reported as done goes to out as a
// line: "<id>|<amt>". Ready is said once the writer is about to write.
int RunStormWriter(const char* app, const char* mode, const char* design, const char* table, const char* connect,
                   long base, int out, const char* stop) {
    platform::SetMessageBoxHandler([](unsigned long, const char*, const char*, long) { return platform::MBID_YES; });
    platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
        return id == 112 && !items.empty() && !items[0].text.empty() ? platform::DID_OK : platform::DID_CANCEL;
    });
    KZDATABASE db;
    if (db.Open(app, 0, 0) != 0) return 1;
    db.SetWorkConnectString(connect);
    std::unique_ptr<KZQUERY> q;
    const bool query = std::strcmp(mode, "query") == 0;
    if (query) {
        KZQUERY* made = nullptr;
        if (KZQUERY::Create(&made, "Q", (std::string("SELECT * FROM ") + design).c_str(), &db) != 0) return 1;
        q.reset(made);
        if (q->Open(0) != 0 || q->FetchFirst() != 0) return 1;
    }
    const auto say = [out](const std::string& line) {
        const std::string text = line + "\n";
        return write(out, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    };
    if (!say("ready")) return 1;
    for (long k = 0; access(stop, F_OK) != 0; ++k) {
        const std::string id = std::to_string(base + k);
        if (query) {
            KZSTRING value;
            bool set = true;
            for (auto [column, text] : {std::pair<const char*, std::string>{"Id", id},
                                        {"Name", "q"}, {"Amt", "q" + std::to_string(k)}, {"Code", "Q"}}) {
                value.Str(text.c_str());
                set = set && q->SetColumnData(column, value) == 0;
            }
            if (set && q->Insert() == 0 && !say(id + "|q" + std::to_string(k))) return 1;
        } else if (k % 2 == 0) {
            const std::string sql = std::string("INSERT INTO ") + table + " (ID,NAME,AMT,CODE) VALUES (" + id +
                                    ",'s','s" + std::to_string(k) + "','S')";
            if (db.DbExecuteSql(sql.c_str()) == 0 && !say(id + "|s" + std::to_string(k))) return 1;
        } else {
            // Rows of the table before the writers, 50 of its own.
            const std::string row = std::to_string(4 + base / 10000 * 60 + k % 50);
            const std::string sql =
                std::string("UPDATE ") + table + " SET AMT = 'u" + std::to_string(k) + "' WHERE ID = " + row;
            if (db.DbExecuteSql(sql.c_str()) == 0 && !say(row + "|u" + std::to_string(k))) return 1;
        }
        ClearLastError();
    }
    return 0;
}

const bool kStormWriterRan = [] {
    const char* app = std::getenv("VLM_TEST_STORM_APP");
    if (app == nullptr) return false;
    std::_Exit(RunStormWriter(app, std::getenv("VLM_TEST_STORM_MODE"), std::getenv("VLM_TEST_STORM_DESIGN"),
                              std::getenv("VLM_TEST_STORM_TABLE"), std::getenv("VLM_TEST_STORM_CONNECT"),
                              std::atol(std::getenv("VLM_TEST_STORM_BASE")),
                              std::atoi(std::getenv("VLM_TEST_STORM_OUT")), std::getenv("VLM_TEST_STORM_STOP")));
}();

// Writers through a query and through direct SQL, each in a process of its
// own, while the table is converted (the old table dropped): every insert
// and update reported as done is in the table the design names afterwards.
TEST_P(Save, WritersDuringAConversionLoseNothing) {
    host.preserve = "1";
    // A second round in the stress run (KZ_KILL_EVERY_SYNC set).
    const int rounds = std::getenv("KZ_KILL_EVERY_SYNC") ? 2 : 1;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = Name("Storm" + std::to_string(round));
        auto t = Stored(name);
        for (int id = 4; id <= 400; ++id)
            ASSERT_EQ(Sql("INSERT INTO " + InSql(t->DbName()) + " (ID,NAME,AMT,CODE) VALUES (" + std::to_string(id) +
                          ",'n','" + std::to_string(id) + "','C')"),
                      0)
                << LastErrorMsg();
        const std::filesystem::path stop = dir.path / ("stop" + std::to_string(round));
        struct Writer {
            pid_t pid = -1;
            int out = -1;
        };
        std::vector<Writer> writers;
        for (const char* mode : {"query", "sql", "query", "sql"}) {
            int fds[2];
            ASSERT_EQ(pipe(fds), 0);
            const long base = 10000 * static_cast<long>(writers.size() + 1);
            const pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                close(fds[0]);
                setenv("VLM_TEST_STORM_APP", app.c_str(), 1);
                setenv("VLM_TEST_STORM_MODE", mode, 1);
                setenv("VLM_TEST_STORM_DESIGN", name.c_str(), 1);
                setenv("VLM_TEST_STORM_TABLE", InSql(t->DbName()).c_str(), 1);
                setenv("VLM_TEST_STORM_CONNECT", connect.c_str(), 1);
                setenv("VLM_TEST_STORM_BASE", std::to_string(base).c_str(), 1);
                setenv("VLM_TEST_STORM_OUT", std::to_string(fds[1]).c_str(), 1);
                setenv("VLM_TEST_STORM_STOP", stop.c_str(), 1);
                execl("/proc/self/exe", "storm", static_cast<char*>(nullptr));
                _exit(1);
            }
            close(fds[1]);
            writers.push_back({pid, fds[0]});
        }
        // Each writer's lines, read to the end once it has stopped.
        const auto readLine = [](int fd) {
            std::string line;
            char c;
            while (read(fd, &c, 1) == 1 && c != '\n') line += c;
            return line;
        };
        for (const Writer& w : writers) ASSERT_EQ(readLine(w.out), "ready");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (auto* it = t->FirstColumnItem(); it; it = it->Next())
            if (it->Data()->name.IComp("Amt") == 0) it->Data()->length.Int(30);
        t->dbName.Clear();
        ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::ofstream(stop).close();
        std::map<std::string, std::string> done;  // id -> the last value reported done
        long writes = 0;
        for (const Writer& w : writers) {
            for (std::string line; !(line = readLine(w.out)).empty(); ++writes)
                done[line.substr(0, line.find('|'))] = line.substr(line.find('|') + 1);
            close(w.out);
            int status = 0;
            ASSERT_EQ(waitpid(w.pid, &status, 0), w.pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        EXPECT_GT(writes, 0);
        std::map<std::string, std::string> stored;
        for (const std::string& row : Trimmed(StoredIdAmt(GetParam().kind, dir.path, RecordTable(name))))
            stored[row.substr(0, row.find('|'))] = row.substr(row.find('|') + 1);
        long missing = 0;
        for (const auto& [id, amt] : done) {
            const auto it = stored.find(id);
            if (it == stored.end() || it->second != amt) {
                if (++missing <= 5) ADD_FAILURE() << "write reported done, not in the result: " << id << "|" << amt;
            }
        }
        EXPECT_EQ(missing, 0) << "of " << done.size();
    }
}

// A pasted design gets a physical table of its own, made by the DDL.
TEST_P(Save, PastedDesignGetsATableOfItsOwn) {
    const std::string name = Name("Orig");
    auto t = Stored(name);
    ASSERT_EQ(db.CopyObject(1, name.c_str()), 0) << LastErrorMsg();
    ASSERT_EQ(db.PasteObject(1, (name + "Copy").c_str()), 0) << LastErrorMsg();
    const std::string pasted = RecordTable(name + "Copy");
    EXPECT_FALSE(pasted.empty());
    EXPECT_NE(pasted, t->DbName());
    EXPECT_EQ(Count(pasted), 0);
    EXPECT_EQ(Count(t->DbName()), 3);
}

// Every step of a restructure made to fail in turn: afterwards the stored
// record names a table that holds every row, and the design in memory
// agrees with it.
TEST_P(Save, FailureAtEachStepLosesNothing) {
    for (const char* preserve : {"0", "1"}) {
        SCOPED_TRACE(std::string("PreservePhysicalName ") + preserve);
        host.preserve = preserve;
        std::vector<std::string> plan;
        {
            StepRecorder steps;
            auto t = Stored(Name(std::string("Plan") + preserve));
            steps.Clear();
            Restructure(*t, false);
            ASSERT_EQ(t->CreateAndSave(), 0) << LastErrorMsg();
            plan = steps.All();
        }
        ASSERT_GE(plan.size(), 4u);
        for (size_t i = 0; i < plan.size(); ++i) {
            if (plan[i].rfind("insert-row", 0) == 0) continue;  // a refused row, counted and shown
            SCOPED_TRACE(plan[i]);
            const std::string name = Name(std::string("F") + preserve) + "X" + std::to_string(i);
            auto t = Stored(name);
            Restructure(*t, false);
            StepRecorder steps;
            steps.failAt = static_cast<long>(i) + 1;
            t->CreateAndSave();
            const std::string table = RecordTable(name);
            EXPECT_EQ(table, t->savedDbName.Text());
            EXPECT_EQ(Count(table), 3);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Save,
                         ::testing::Values(physical::kAllKinds[0], physical::kAllKinds[1], physical::kAllKinds[2]),
                         physical::KindLabel);

}  // namespace
