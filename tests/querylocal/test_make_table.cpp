// Copies of a query's rows into new tables: a saved table in the work data
// source or another one, the replace questions, and copies that must not
// destroy what they would replace.
#include "catalog/kztable.h"
#include "tests/querylocal/local_fixture.h"
#include "tests/common/python.h"

using namespace ltest;

namespace {

class MakeTable : public LocalTest {
protected:
    void SetUp() override {
        LocalTest::SetUp();
        std::vector<std::string> rows;
        for (int i = 1; i <= 60; ++i)
            rows.push_back(std::to_string(i) + ", " + Num(i * 13 % 100 + 0.5) + ", " +
                           (i % 7 ? "'P" + std::to_string(i) + "'" : std::string("NULL")));
        LocalTest::MakeTable(Kind::Dbase, "Parts", "PARTS",
                             {{"PartId", KZCOL_NUMBER, 10, 0}, {"Unit Price", KZCOL_NUMBER, 10, 2},
                              {"Label", KZCOL_TEXT, 10, 0}},
                             rows);
    }

    // Opens the query, copies it, closes it.
    long Copy(const std::string& sql, const char* name, const std::string& cs, KZSTRING& table) {
        auto q = Make(sql);
        if (const long rc = q->Open(1)) return rc;
        const long rc = q->CopyToTable(name, cs.c_str(), nullptr, table);
        HoldError(1);
        q->Close();
        HoldError(0);
        return rc;
    }
    std::vector<std::string> Read(const std::string& table, const std::vector<std::string>& cols) {
        std::string sql = "SELECT ";
        for (size_t i = 0; i < cols.size(); ++i) sql += (i ? ", [" : "[") + table + "].[" + cols[i] + "]";
        sql += " FROM [" + table + "] ORDER BY [" + table + "].[" + cols[0] + "]";
        auto q = Make(sql);
        EXPECT_EQ(q->Open(1), 0) << sql << "\n" << LastErrorMsg();
        auto rows = Rows(*q, cols);
        q->Close();
        return rows;
    }
};

const char* kCheap = "SELECT Parts.PartId, Parts.[Unit Price] FROM Parts WHERE Parts.[Unit Price] < 30";
const char* kDear = "SELECT Parts.PartId, Parts.[Unit Price] FROM Parts WHERE Parts.[Unit Price] >= 70";

// A named copy is a saved table whose rows are the query's; its column
// with a blank in its name is read back by that name. In another data
// source the design names it there.
TEST_F(MakeTable, CopiesRowsIntoASavedTable) {
    for (const std::string& cs : {std::string(), Cs(Kind::Oracle)}) {
        SCOPED_TRACE(cs);
        const std::string name = cs.empty() ? "Cheap Parts" : "Cheap Parts Elsewhere";
        KZSTRING table;
        ASSERT_EQ(Copy(kCheap, name.c_str(), cs, table), 0) << LastErrorMsg();
        KZTABLE* loaded = nullptr;
        ASSERT_EQ(db.LoadTable(&loaded, name.c_str()), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> design(loaded);
        EXPECT_STREQ(design->DbName(), table.Text());
        EXPECT_EQ(std::string(design->ConnectString()).rfind(cs.empty() ? db.WorkConnectString() : cs.c_str(), 0), 0u)
            << design->ConnectString();
        EXPECT_EQ(Read(name, {"PartId", "Unit Price"}),
                  LiteRows("SELECT PARTID, UNIT_PRICE FROM PARTS WHERE UNIT_PRICE < 30 ORDER BY PARTID"));
    }
    EXPECT_TRUE(boxes.empty());
}

// Replacing asks once per kind found; No makes nothing and keeps the old.
TEST_F(MakeTable, ReplaceQuestions) {
    KZSTRING first;
    ASSERT_EQ(Copy(kCheap, "Picked", "", first), 0) << LastErrorMsg();
    const auto cheap = Read("Picked", {"PartId", "Unit Price"});
    const auto withOld = Tables();

    answers = {platform::MBID_NO};
    KZSTRING table;
    ASSERT_EQ(Copy(kDear, "Picked", "", table), 0) << LastErrorMsg();
    EXPECT_EQ(boxes, std::vector<std::string>{"Make Table|Table 'Picked' already exists.  Do you want to replace it?"});
    EXPECT_EQ(Tables(), withOld);
    EXPECT_EQ(Read("Picked", {"PartId", "Unit Price"}), cheap);

    boxes.clear();
    answers = {platform::MBID_YES};
    ASSERT_EQ(Copy(kDear, "picked", "", table), 0) << LastErrorMsg();
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_NE(std::string(table.Text()), std::string(first.Text()));
    EXPECT_FALSE(std::filesystem::exists(std::string(first.Text()) + ".DBF"));
    EXPECT_EQ(Read("Picked", {"PartId", "Unit Price"}),
              LiteRows("SELECT PARTID, UNIT_PRICE FROM PARTS WHERE UNIT_PRICE >= 70 ORDER BY PARTID"));
    EXPECT_EQ(Tables().size(), withOld.size());

    // A query of that name: its own question, and the query goes.
    {
        auto saved = Make(kCheap, "Chosen");
        ASSERT_EQ(saved->Save(), 0) << LastErrorMsg();
    }
    boxes.clear();
    answers = {platform::MBID_YES};
    ASSERT_EQ(Copy(kDear, "Chosen", "", table), 0) << LastErrorMsg();
    EXPECT_EQ(boxes, std::vector<std::string>{"Make Table|Query 'Chosen' already exists.  Do you want to replace it?"});
    KZSTRING record;
    EXPECT_EQ(db.GetObjectRecord(KZOBJ_QUERY, "Chosen", record, 0, 0, 0), KZ_EOF);
    EXPECT_EQ(db.GetObjectRecord(KZOBJ_TABLE, "Chosen", record, 0, 0, 0), 0);
}

// A copy into a table the query reads is refused before anything is made.
TEST_F(MakeTable, IntoItsOwnSourceIsRefused) {
    const auto before = Tables();
    const auto parts = Read("Parts", {"PartId", "Unit Price"});
    KZSTRING table;
    EXPECT_EQ(Copy(kCheap, "parts", "", table), -9999);
    EXPECT_NE(std::string(LastErrorMsg()).find("cannot make a table of that name"), std::string::npos) << LastErrorMsg();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Tables(), before);
    EXPECT_EQ(Read("Parts", {"PartId", "Unit Price"}), parts);
}

// A row the new table refuses fails the copy: the table it would have
// replaced is left as it was, and no new table stays.
TEST_F(MakeTable, FailedCopyLeavesTheOldTable) {
    const std::string cs = Cs(Kind::Oracle);
    KZSTRING old;
    ASSERT_EQ(Copy("SELECT Parts.PartId, Parts.Label FROM Parts WHERE Parts.Label <> ''", "Labels", cs, old), 0)
        << LastErrorMsg();
    const auto labels = Read("Labels", {"PartId", "Label"});
    ASSERT_FALSE(labels.empty());
    const auto before = Tables();

    auto q = Make("SELECT Parts.PartId, Parts.Label FROM Parts");
    ASSERT_EQ(q->Open(1), 0) << LastErrorMsg();
    q->Column("Label")->nullable = 0;  // the new table will refuse the empty labels
    answers = {platform::MBID_YES};
    KZSTRING table;
    EXPECT_NE(q->CopyToTable("Labels", cs.c_str(), nullptr, table), 0);
    const std::string message = LastErrorMsg();
    EXPECT_EQ(q->Close(), 0);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(Tables(), before);
    EXPECT_EQ(Read("Labels", {"PartId", "Label"}), labels);
    KZTABLE* loaded = nullptr;
    ASSERT_EQ(db.LoadTable(&loaded, "Labels"), 0);
    std::unique_ptr<KZTABLE> design(loaded);
    EXPECT_STREQ(design->DbName(), old.Text());
}

}  // namespace

namespace {

// The rows of a .DBF file (its path without the extension) as Debian's
// dbfread reads them: "count|sum of ID|rows without LABEL".
std::string DbfSummary(const std::filesystem::path& table) {
    const std::string script = (table.parent_path() / "summary.py").string();
    std::ofstream(script) << "import dbfread, os\n"
                             "d, t = os.path.split('" << table.string() << "')\n"
                             "f = [n for n in os.listdir(d) if n.upper() == t.upper() + '.DBF'][0]\n"
                             "rows = list(dbfread.DBF(os.path.join(d, f)))\n"
                             "print('%d|%d|%d' % (len(rows), sum(int(r['ID']) for r in rows), "
                             "sum(1 for r in rows if not (r['LABEL'] or '').strip())))\n";
    return testutil::RunPythonTrimmed(script);
}

// 100,000 rows copied, the rows crossing to the writer's database thread in
// sets: every row is in the new table (read through the data source), and a
// row the new table refuses in the middle fails the copy with the message
// that row gives alone, leaving no table behind.
TEST_F(MakeTable, ManyRowsAndOneRefusedAmongThem) {
    constexpr long kRows = 100000;
    constexpr long kRefused = 50001;
    std::vector<std::string> rows;
    rows.reserve(kRows);
    for (long i = 1; i <= kRows; ++i)
        rows.push_back(std::to_string(i) + (i == kRefused ? ", NULL" : ", 'L" + std::to_string(i % 1000) + "'"));
    LocalTest::MakeTable(Kind::Dbase, "Many", "MANY", {{"Id", KZCOL_NUMBER, 10, 0}, {"Label", KZCOL_TEXT, 10, 0}},
                         rows);

    KZSTRING table;
    ASSERT_EQ(Copy("SELECT Many.Id, Many.Label FROM Many", "Copied", Cs(Kind::Dbase), table), 0) << LastErrorMsg();
    EXPECT_EQ(DbfSummary(table.Text()), std::to_string(kRows) + "|" +
                                                         std::to_string(kRows * (kRows + 1) / 2) + "|1");
    const auto before = Tables();

    const auto refused = [&](const std::string& sql) {
        auto q = Make(sql);
        EXPECT_EQ(q->Open(1), 0) << LastErrorMsg();
        q->Column("Label")->nullable = 0;  // the new table refuses the row without a label
        KZSTRING made;
        EXPECT_NE(q->CopyToTable("Refused", Cs(Kind::Oracle).c_str(), nullptr, made), 0);
        const std::string message = LastErrorMsg();
        EXPECT_EQ(q->Close(), 0);
        return message;
    };
    const std::string alone = refused("SELECT Many.Id, Many.Label FROM Many WHERE Many.Id = " + std::to_string(kRefused));
    EXPECT_FALSE(alone.empty());
    EXPECT_EQ(refused("SELECT Many.Id, Many.Label FROM Many"), alone);
    EXPECT_EQ(Tables(), before);
}

}  // namespace

namespace {

// Rows of numbers 18 9 and of 15 whole digits, on each kind: what
// psql gives for the same values, "id|amt|big" per row.
const std::vector<std::string> kWideRows{"1, -987654321.987654321, 999999999999999",
                                         "2, NULL, -99999999999999", "3, 123456789.000000001, 7"};
std::string WideReference() {
    return testpg::Query(
        "SELECT string_agg(id || '|' || coalesce(amt::text, '') || '|' || big, ',' ORDER BY id) FROM (VALUES "
        "(1, -987654321.987654321::numeric(18,9), 999999999999999::numeric(18,0)), "
        "(2, NULL, -99999999999999), (3, 123456789.000000001, 7)) v(id, amt, big)");
}
std::string Joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const std::string& r : rows) out += (out.empty() ? "" : ",") + r;
    return out;
}

// A number 18 9 column with 9 whole digits and a wide whole-number column pass
// through the work table of a query the engine evaluates itself, and into a
// dBase copy, with every digit: the dBase field leaves room for the sign and
// the point.
TEST_F(MakeTable, WideNumbersFitWorkTablesAndDbaseCopies) {
    usesPg = true;
    const std::string expected = WideReference();
    // (The Oracle-kind file refuses such decimals: it keeps 15 digits.)
    for (Kind k : {Kind::Dbase, Kind::Db2}) {
        SCOPED_TRACE(KindName(k));
        const std::string name = std::string("Wide") + KindName(k);
        // A dBase N field of 18 digits with places is 20 characters wide.
        LocalTest::MakeTable(k, name, "WIDE_" + std::string(KindName(k)),
                             {{"Id", KZCOL_NUMBER, 5, 0}, {"Amt", KZCOL_NUMBER, k == Kind::Dbase ? 20 : 18, 9},
                              {"Big", KZCOL_NUMBER, 18, 0}},
                             kWideRows);
        auto q = Make("SELECT " + name + ".Id, " + name + ".Amt, " + name + ".Big FROM " + name + " WHERE " + name +
                      ".Id & '' <> '' ORDER BY " + name + ".Id");
        ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
        const auto got = Rows(*q, {"Id", "Amt", "Big"});
        ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
        EXPECT_EQ(Joined(got), expected);

        KZSTRING table;
        ASSERT_EQ(Copy("SELECT " + name + ".Id, " + name + ".Amt, " + name + ".Big FROM " + name, (name + "Copy").c_str(),
                       Cs(Kind::Dbase), table),
                  0)
            << LastErrorMsg();
        const std::string script = (dir.path / "wide.py").string();
        std::ofstream(script) << "import dbfread, os\n"
                                 "d, t = os.path.split('" << table.Text() << "')\n"
                                 "f = [n for n in os.listdir(d) if n.upper() == t.upper() + '.DBF'][0]\n"
                                 "rows = list(dbfread.DBF(os.path.join(d, f), raw=True))\n"
                                 "print(','.join('|'.join(r[c].decode().strip() for c in ('ID', 'AMT', 'BIG')) "
                                 "for r in sorted(rows, key=lambda r: int(r['ID']))))\n";
        EXPECT_EQ(testutil::RunPythonTrimmed(script), expected);
    }
}

}  // namespace

namespace {

// A make-table of totals over a column of 15 whole digits into the
// Oracle-kind file and a DB2 kind: the total's column holds the sum (what
// psql gives for the same values) and keeps the places of an average.
TEST_F(MakeTable, TotalsOfWideNumbersFitTheirCopy) {
    usesPg = true;
    LocalTest::MakeTable(Kind::Dbase, "Wide", "WIDE",
                         {{"Id", KZCOL_NUMBER, 5, 0}, {"Amt", KZCOL_NUMBER, 20, 9}, {"Big", KZCOL_NUMBER, 18, 0}},
                         kWideRows);
    const std::string values =
        "(VALUES (999999999999999::numeric(18,0)), (-99999999999999), (7), (999999999999999)) v(big)";
    const std::string sum = testpg::Query("SELECT sum(big) FROM " + values);
    // One row more, so that the average has places.
    Exec(Cs(Kind::Dbase), {"INSERT INTO WIDE VALUES (4, NULL, 999999999999999)"});
    const std::string sql = "SELECT SUM(Wide.Big) AS S, AVG(Wide.Big) AS A FROM Wide";
    const std::string average = testpg::Query("SELECT round(avg(big), 6) FROM " + values);

    KZSTRING table;
    // The average, 475000000000001.5, has more digits than the Oracle-kind
    // file keeps: that copy fails naming the column, and one of the sum
    // alone is made.
    EXPECT_NE(Copy(sql, "OraTotals", Cs(Kind::Oracle), table), 0);
    EXPECT_NE(std::string(LastErrorMsg()).find("column ORATOTALS.A"), std::string::npos) << LastErrorMsg();
    ClearLastError();
    ASSERT_EQ(Copy("SELECT SUM(Wide.Big) AS S, 0 AS A FROM Wide", "OraTotals", Cs(Kind::Oracle), table), 0)
        << LastErrorMsg();
    // The file's table, without the owner the design puts before it.
    std::string oraTable = table.Text();
    oraTable = oraTable.substr(oraTable.find('.') + 1);
    sqlite3* ora = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "ora.db").c_str(), &ora), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(ora, ("SELECT printf('%.0f', S) FROM " + oraTable).c_str(),
                                 -1, &st, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(ora);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))), sum);
    sqlite3_finalize(st);
    sqlite3_close(ora);

    ASSERT_EQ(Copy(sql, "Db2Totals", Cs(Kind::Db2), table), 0) << LastErrorMsg();
    pgTables.push_back(table.Text());
    EXPECT_EQ(testpg::Query("SELECT (s = " + sum + ")::text || '|' || round(a, 6) FROM " + std::string(table.Text())),
              "true|" + average);
}

}  // namespace
