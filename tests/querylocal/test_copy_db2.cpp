// Copies of rows on a DB2 kind over PostgreSQL: make-table copies, the work
// tables of a query the engine evaluates itself and insert queries keep
// every row and value or say what they left out; checked in PostgreSQL
// itself.
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "catalog/kztable.h"
#include "catalog/kzworktables.h"
#include "tests/common/python.h"
#include "tests/querylocal/local_fixture.h"

using namespace ltest;

namespace {

struct PgCol {
    std::string name;  // also the physical name, upper case
    short type;
    long length;       // a number's declared digits (0: none)
    short decimals = 0;
    bool floating = false;  // no places: the column holds any number
};

class CopyDb2 : public LocalTest {
protected:
    void SetUp() override {
        LocalTest::SetUp();
        usesPg = true;
        cs = Cs(Kind::Db2);
    }
    void TearDown() override {
        testpg::Query("DROP EVENT TRIGGER IF EXISTS cut_new_tables");
        for (const std::string& t : made) testpg::Query("DROP TABLE IF EXISTS " + t);
        LocalTest::TearDown();
    }

    // A PostgreSQL table made by its own DDL, filled by rows of SQL values,
    // and its stored design.
    void Table(const std::string& name, const std::string& ddl, const std::vector<PgCol>& cols,
               const std::vector<std::string>& rows) {
        std::string physical = name;
        for (char& ch : physical) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        testpg::Query("DROP TABLE IF EXISTS " + physical);
        testpg::Query("CREATE TABLE " + physical + " (" + ddl + ")");
        pgTables.push_back(physical);
        for (size_t i = 0; i < rows.size(); i += 500) {
            std::string ins = "INSERT INTO " + physical + " VALUES ";
            for (size_t j = i; j < std::min(rows.size(), i + 500); ++j) ins += (j > i ? ", (" : "(") + rows[j] + ")";
            testpg::Query(ins);
        }
        KZTABLE* t = nullptr;
        ASSERT_EQ(KZTABLE::Create(&t, name.c_str(), &db), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> table(t);
        table->dataSource.Str(cs.c_str());
        table->dbName.Str(physical.c_str());
        for (const PgCol& c : cols) {
            auto* item = table->AddColumn(c.name.c_str(), "", c.type, c.length, c.decimals, 1, "", "", "", "");
            if (c.type == KZCOL_NUMBER && c.length > 0) item->Data()->length.Int(c.length);
            if (c.floating) item->Data()->decimals.Clear();
            std::string upper = c.name;
            for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            item->Data()->SetDbName(upper.c_str());
        }
        KZSTRING rec;
        ASSERT_EQ(table->CopyToRec(rec), 0) << LastErrorMsg();
        KZNUMBER number;
        ASSERT_EQ(db.InsertObject(number, KZOBJ_TABLE, rec), 0) << LastErrorMsg();
    }

    // Ids 1..rows with a label, NULL in the rows listed.
    void Labels(const std::string& name, int rows, const std::set<int>& nulls) {
        std::vector<std::string> values;
        for (int i = 1; i <= rows; ++i)
            values.push_back(std::to_string(i) + (nulls.count(i) ? ", NULL" : ", 'L" + std::to_string(i) + "'"));
        Table(name, "ID NUMERIC(10,0), LABEL VARCHAR(10)", {{"Id", KZCOL_NUMBER, 10}, {"Label", KZCOL_TEXT, 10}},
              values);
    }

    // The tables of the database (PostgreSQL's own catalogue).
    std::string PgTables() {
        return testpg::Query(
            "SELECT coalesce(string_agg(lower(table_schema || '.' || table_name), ',' ORDER BY 1), '') FROM "
            "information_schema.tables WHERE table_type = 'BASE TABLE' AND table_schema NOT IN ('pg_catalog', "
            "'information_schema')");
    }
    std::string WorkList() {
        std::ifstream in(std::string(db.AppFileDirectory()) + "VLMWORK.LST");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Opens the design, copies it into a new table called name, closes it.
    long Copy(const std::string& sql, const char* name, KZSTRING& table,
              const std::function<void(KZQUERY&)>& edit = {}) {
        auto q = Make(sql);
        if (const long rc = q->Open(1)) return rc;
        if (edit) edit(*q);
        const long rc = q->CopyToTable(name, cs.c_str(), nullptr, table);
        HoldError(1);
        q->Close();
        HoldError(0);
        if (rc == 0) made.push_back(table.Text());
        return rc;
    }

    std::string cs;
    std::vector<std::string> made;
};

// A row the new table refuses fails a make-table wherever it falls: the
// first row, inside the first set, at a set's edge, in the full set still
// being written when the rows run out, in the last set. The user gets the
// data source's refusal, and no table or design is left.
TEST_F(CopyDb2, MakeTableReportsARefusedRowWhereverItFalls) {
    struct Case {
        int rows;
        int refused;
    } cases[] = {{3, 2}, {1000, 1}, {1000, 130}, {1000, 256}, {1000, 257}, {1000, 700}, {1000, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.refused) + " of " + std::to_string(c.rows));
        const std::string src = "Src" + std::to_string(c.rows) + "_" + std::to_string(c.refused);
        Labels(src, c.rows, {c.refused});
        const std::string before = PgTables();
        KZSTRING table;
        const long rc = Copy("SELECT " + src + ".Id, " + src + ".Label FROM " + src, "Made", table,
                             [](KZQUERY& q) { q.Column("Label")->nullable = 0; });
        EXPECT_EQ(rc, -407);
        EXPECT_EQ(std::string(LastErrorMsg()).rfind("SQL0407N", 0), 0u) << LastErrorMsg();
        EXPECT_EQ(PgTables(), before);
        KZSTRING record;
        EXPECT_EQ(db.GetObjectRecord(KZOBJ_TABLE, "Made", record, 0, 0, 0), KZ_EOF);
        ClearLastError();
        EXPECT_EQ(WorkList(), "");
    }
    // Without the refusal every row arrives.
    KZSTRING table;
    ASSERT_EQ(Copy("SELECT Src1000_700.Id, Src1000_700.Label FROM Src1000_700", "Made", table), 0) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT count(*) || '|' || sum(id) || '|' || count(label) FROM " +
                            std::string(table.Text())),
              "1000|500500|999");
}

// Number columns of a copy take the digits the source declares, so that
// 31-digit values arrive whole, also through SELECT *.
TEST_F(CopyDb2, MakeTableKeepsDeclaredDigits) {
    Table("TypM", "ID NUMERIC(10,0), BIG NUMERIC(31,0), FRAC NUMERIC(31,10)",
          {{"Id", KZCOL_NUMBER, 10}, {"Big", KZCOL_NUMBER, 31}, {"Frac", KZCOL_NUMBER, 31, 10}},
          {"1, 1234567890123456789012345678901, 123456789012345678901.0123456789",
           "2, -9999999999999999999999999999999, -0.0000000001", "3, 0, 0", "4, 10000000000000000000, 1.5",
           "5, NULL, NULL"});
    const std::string expected = testpg::Query("SELECT string_agg(id || ':' || coalesce(big::text, '') || ':' || "
                                               "coalesce(frac::text, ''), ',' ORDER BY id) FROM TYPM");
    for (const char* sql : {"SELECT TypM.Id, TypM.Big, TypM.Frac FROM TypM", "SELECT * FROM TypM"}) {
        SCOPED_TRACE(sql);
        KZSTRING table;
        ASSERT_EQ(Copy(sql, "TypMade", table), 0) << LastErrorMsg();
        EXPECT_EQ(testpg::Query("SELECT string_agg(id || ':' || coalesce(big::text, '') || ':' || "
                                "coalesce(frac::text, ''), ',' ORDER BY id) FROM " + std::string(table.Text())),
                  expected);
        answers = {platform::MBID_YES};
    }
}

// Values at the edges of what an Oracle-kind file holds reach it whole, by
// a make-table and through the work table of a query the engine evaluates
// itself: a timestamp's microseconds, the smallest doubles, a whole number
// past 2^53 from a DECIMAL(31,5). sqlite3 reads each back as the number or
// time psql gives.
TEST_F(CopyDb2, IntoTheOracleKindValuesKeepTheirDigits) {
    Table("EdgeV", "ID NUMERIC(10,0), TS TIMESTAMP, DBL DOUBLE PRECISION, WIDE NUMERIC(31,5)",
          {{"Id", KZCOL_NUMBER, 10}, {"Ts", KZCOL_TIMESTAMP, 0}, {"Dbl", KZCOL_NUMBER, 0, 0, true},
           {"Wide", KZCOL_NUMBER, 31, 5}},
          {"1, '2024-01-02 12:34:56.123456', 5e-324, 9007199254740993", "2, '1999-12-31 00:00:00.000001', 2.2e-308, "
           "-1234567890.12345", "3, NULL, NULL, NULL"});
    const std::string expected = testpg::Query(
        "SELECT string_agg(id || ';' || coalesce(to_char(ts, 'YYYY-MM-DD HH24:MI:SS.US'), '') || ';' || "
        "coalesce(dbl::text, '') || ';' || coalesce(wide::text, ''), ',' ORDER BY id) FROM EDGEV");
    // The rows sqlite3 reads from a table of the file, each value compared
    // with psql's as a number.
    auto stored = [&](std::string table) {
        table = table.substr(table.rfind('.') + 1);  // without the owner
        std::ofstream(dir / "edge.py")
            << "import sqlite3, decimal\n"
               "want = {}\n"
               "for row in '" << expected << "'.split(','):\n"
               "    f = row.split(';'); want[int(f[0])] = f[1:]\n"
               "def num(v): return None if v is None else decimal.Decimal(v if isinstance(v, int) else repr(v))\n"
               "c = sqlite3.connect('" << (dir / "ora.db") << "')\n"
               "for i, ts, dbl, wide in c.execute('SELECT ID, TS, DBL, WIDE FROM \"" << table << "\" ORDER BY ID'):\n"
               "    w = want[int(i)]\n"
               "    ok = (ts or '') == w[0] and num(dbl) == (decimal.Decimal(w[1]) if w[1] else None) and "
               "num(wide) == (decimal.Decimal(w[2]) if w[2] else None)\n"
               "    print(i, 'same' if ok else (ts, repr(dbl), repr(wide), w))\n";
        return testutil::RunPythonTrimmed(dir / "edge.py");
    };
    const std::string same = "1 same\n2 same\n3 same";
    {
        auto q = Make("SELECT * FROM EdgeV");
        ASSERT_EQ(q->Open(1), 0) << LastErrorMsg();
        KZSTRING table;
        ASSERT_EQ(q->CopyToTable(nullptr, Cs(Kind::Oracle).c_str(), nullptr, table), 0) << LastErrorMsg();
        EXPECT_EQ(stored(table.Text()), same);
        EXPECT_EQ(q->Close(), 0) << LastErrorMsg();
    }
    db.SetWorkConnectString(Cs(Kind::Oracle).c_str());
    auto q = Make("SELECT EdgeV.Id, EdgeV.Ts, EdgeV.Dbl, EdgeV.Wide FROM EdgeV WHERE EdgeV.Id & '' <> 'zz'");
    ASSERT_EQ(q->Open(1), 0) << LastErrorMsg();
    ASSERT_FALSE(q->localResultTable.IsEmpty());
    EXPECT_EQ(stored(q->localResultTable.Text()), same);
    // And the rows read back from it hold the same values.
    std::vector<std::string> shown;
    for (long rc = q->FetchFirst(); rc == 0; rc = q->FetchNext()) {
        const char* text = q->Data("Dbl")->Text();
        shown.push_back(text ? text : "");
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"0." + std::string(323, '0') + "5", "0." + std::string(307, '0') + "22",
                                               ""}));
    EXPECT_EQ(q->Close(), 0) << LastErrorMsg();
}

class WorkTables : public CopyDb2 {
protected:
    void SetUp() override {
        CopyDb2::SetUp();
        db.SetWorkConnectString(cs.c_str());
    }
    // Ids 1..rows, names, and a `number 25 0` column with a 22-digit value
    // in row big, NULL names in the rows listed.
    void Nums(int rows, int big, const std::set<int>& nulls = {}) {
        std::vector<std::string> values;
        for (int i = 1; i <= rows; ++i)
            values.push_back(std::to_string(i) + (nulls.count(i) ? ", NULL, " : ", 'n" + std::to_string(i) + "', ") +
                             (i == big ? "1234567890123456789012" : std::to_string(i * 7)));
        Table("Nums", "ID NUMERIC(10,0), NAME VARCHAR(10), BIG NUMERIC(25,0)",
              {{"Id", KZCOL_NUMBER, 10}, {"Name", KZCOL_TEXT, 10}, {"Big", KZCOL_NUMBER, 25}}, values);
    }
    static constexpr const char* kLocal = "SELECT Nums.Id, Nums.Name, Nums.Big FROM Nums WHERE Nums.Name & '' <> 'zz'";
};

// The work table of a query evaluated in the engine holds every value of
// the source's declared digits, wherever the long value falls.
TEST_F(WorkTables, HoldTheSourcesDeclaredDigits) {
    for (int big : {1, 256, 300, 900, 1000}) {
        SCOPED_TRACE(big);
        Nums(1000, big);
        auto q = Make(kLocal);
        ASSERT_EQ(q->Open(1), 0) << LastErrorMsg();
        ASSERT_FALSE(q->localResultTable.IsEmpty());
        long rows = 0;
        ASSERT_EQ(q->RowCount(rows), 0) << LastErrorMsg();
        EXPECT_EQ(rows, 1000);
        EXPECT_EQ(testpg::Query("SELECT big::text FROM " + std::string(q->localResultTable.Text()) +
                                " WHERE id = " + std::to_string(big)),
                  "1234567890123456789012");
        EXPECT_EQ(q->Close(), 0) << LastErrorMsg();
        ASSERT_EQ(db.DeleteObject(KZOBJ_TABLE, "Nums", 0), 0) << LastErrorMsg();
    }
}

// A row the work table refuses fails the open wherever it falls, the last
// sets included, and the work table goes.
TEST_F(WorkTables, RefusedRowFailsTheOpenWhereverItFalls) {
    for (int refused : {1, 256, 257, 900, 1000}) {
        SCOPED_TRACE(refused);
        Nums(1000, 0, {refused});
        const std::string before = PgTables();
        auto q = Make(kLocal);
        q->Column("Name")->nullable = 0;
        EXPECT_EQ(q->Open(1), -407);
        EXPECT_EQ(std::string(LastErrorMsg()).rfind("SQL0407N", 0), 0u) << LastErrorMsg();
        EXPECT_FALSE(q->IsOpen());
        EXPECT_EQ(PgTables(), before);
        EXPECT_EQ(WorkList(), "");
        ASSERT_EQ(db.DeleteObject(KZOBJ_TABLE, "Nums", 0), 0) << LastErrorMsg();
    }
}

// A work table whose fill loses the connection cannot be dropped then: it
// is on the list of work tables, and once its process has ended it is
// reclaimed as the other copies are.
TEST_F(WorkTables, CutByALostConnectionIsListedAndReclaimed) {
    Nums(1000, 0);
    // Every new table ends the connection that writes its row 600.
    testpg::Query("CREATE OR REPLACE FUNCTION cut_fill() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.id = 600 "
                  "THEN PERFORM pg_terminate_backend(pg_backend_pid()); END IF; RETURN NEW; END $$");
    testpg::Query("CREATE OR REPLACE FUNCTION cut_new_tables() RETURNS event_trigger LANGUAGE plpgsql AS $$ DECLARE "
                  "r record; BEGIN FOR r IN SELECT * FROM pg_event_trigger_ddl_commands() WHERE command_tag = "
                  "'CREATE TABLE' LOOP EXECUTE format('CREATE TRIGGER cut BEFORE INSERT ON %s FOR EACH ROW EXECUTE "
                  "FUNCTION cut_fill()', r.object_identity); END LOOP; END $$");
    testpg::Query("CREATE EVENT TRIGGER cut_new_tables ON ddl_command_end WHEN TAG IN ('CREATE TABLE') EXECUTE "
                  "FUNCTION cut_new_tables()");
    const std::string before = PgTables();
    auto q = Make(kLocal);
    EXPECT_NE(q->Open(1), 0);
    EXPECT_NE(std::string(LastErrorMsg()).find("SQL"), std::string::npos) << LastErrorMsg();
    testpg::Query("DROP EVENT TRIGGER cut_new_tables");
    const std::string after = PgTables();
    ASSERT_NE(after, before) << "the work table is left";
    const std::string list = WorkList();
    ASSERT_FALSE(list.empty());
    std::string physical = list.substr(list.rfind('\t') + 1);
    while (!physical.empty() && physical.back() == '\n') physical.pop_back();
    std::string lower = physical;
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    EXPECT_NE((',' + after + ',').find(',' + lower + ','), std::string::npos) << after << " / " << list;

    // Still running: kept. Its process gone: dropped and taken off.
    ReclaimWorkTables(db, cs.c_str());
    EXPECT_EQ(PgTables(), after);
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    std::ofstream(std::string(db.AppFileDirectory()) + "VLMWORK.LST")
        << child << list.substr(list.find('\t'));
    ReclaimWorkTables(db, cs.c_str());
    EXPECT_EQ(PgTables(), before);
    EXPECT_EQ(WorkList(), "");
}

// Values longer than the client carries (a LONG VARCHAR's 32,700 bytes)
// arrive cut: a make-table refuses the row and fails, an insert query
// counts it with its reason; no value is stored cut. Values up to the
// limit are copied whole.
TEST_F(CopyDb2, LongValuesAreNeverStoredCut) {
    Table("Longs", "ID NUMERIC(10,0), MEMO TEXT", {{"Id", KZCOL_NUMBER, 10}, {"Memo", KZCOL_MEMO, 0}},
          {"1, repeat('a', 10)", "2, repeat('b', 40000)", "3, repeat('c', 32700)"});
    const std::string before = PgTables();
    KZSTRING table;
    EXPECT_EQ(Copy("SELECT Longs.Id, Longs.Memo FROM Longs", "Made", table), -9999);
    const std::string message = LastErrorMsg();
    EXPECT_NE(message.find("MEMO was cut"), std::string::npos) << message;
    EXPECT_NE(message.find("the row cannot be copied"), std::string::npos) << message;
    EXPECT_EQ(PgTables(), before);
    ASSERT_EQ(Copy("SELECT Longs.Id, Longs.Memo FROM Longs WHERE Longs.Id <> 2", "Made", table), 0) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT string_agg(id || ':' || length(memo), ',' ORDER BY id) FROM " +
                            std::string(table.Text())),
              "1:10,3:32700");

    Table("Dst", "ID NUMERIC(10,0), MEMO TEXT", {{"Id", KZCOL_NUMBER, 10}, {"Memo", KZCOL_MEMO, 0}}, {});
    auto q = Make("INSERT INTO Dst (Id, Memo) SELECT Longs.Id, Longs.Memo FROM Longs");
    answers = {platform::MBID_YES, platform::MBID_YES};
    boxes.clear();
    EXPECT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(boxes.size(), 2u);
    const std::string head = "Insert Rows|1 of the 3 rows were not added because of the following errors.\n\n"
                             "The value of column MEMO was cut";
    EXPECT_EQ(boxes[1].rfind(head, 0), 0u) << boxes[1];
    EXPECT_EQ(testpg::Query("SELECT string_agg(id || ':' || length(memo), ',' ORDER BY id) FROM DST"),
              "1:10,3:32700");

    // Through the work table of a query evaluated in the engine, which
    // holds the value cut: refused too.
    db.SetWorkConnectString(cs.c_str());
    const std::string local = "SELECT Longs.Id, Longs.Memo FROM Longs WHERE Longs.Id & '' <> '0'";
    EXPECT_EQ(Copy(local, "MadeLocal", table), -9999);
    EXPECT_NE(std::string(LastErrorMsg()).find("MEMO was cut"), std::string::npos) << LastErrorMsg();
    testpg::Query("DELETE FROM DST");
    auto insertLocal = Make("INSERT INTO Dst (Id, Memo) " + local);
    answers = {platform::MBID_YES};
    EXPECT_EQ(insertLocal->Open(0), -9999);
    EXPECT_NE(std::string(LastErrorMsg()).find("MEMO was cut"), std::string::npos) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT count(*) FROM DST"), "0");
    ClearWarning();

    // A conversion (a column added) leaves the row out and counts it.
    KZTABLE* created = nullptr;
    ASSERT_EQ(db.CreateTable(&created, "Conv"), 0) << LastErrorMsg();
    std::unique_ptr<KZTABLE> design(created);
    design->SetConnectString(cs.c_str());
    design->AddColumn("Id", "", KZCOL_NUMBER, 0, 0, 1, "", "", "", "");
    design->AddColumn("Memo", "", KZCOL_MEMO, 0, 0, 1, "", "", "", "");
    ASSERT_EQ(design->CreateAndSave(), 0) << LastErrorMsg();
    made.push_back(design->DbName());
    testpg::Query("INSERT INTO " + std::string(design->DbName()) + " SELECT id, memo FROM LONGS");
    design->AddColumn("Extra", "", KZCOL_TEXT, 5, 0, 1, "", "", "", "");
    design->dbName.Clear();
    answers = {platform::MBID_YES};
    boxes.clear();
    ASSERT_EQ(design->CreateAndSave(), 0) << LastErrorMsg();
    made.push_back(design->DbName());
    EXPECT_EQ(boxes, std::vector<std::string>{"Table Conversion|1 record(s) were left out because a value could not "
                                              "be read whole (longer than the data source delivers, or holding a "
                                              "NUL byte).  Do you want to continue?"});
    EXPECT_EQ(testpg::Query("SELECT string_agg(id || ':' || length(memo), ',' ORDER BY id) FROM " +
                            std::string(design->DbName())),
              "1:10,3:32700");
}

// A query the engine evaluates itself over a DB2 table whose text the
// client delivers cut (longer than LONG VARCHAR) fails naming the column,
// whatever kind holds its work table, and shows no value cut; a row whose
// cut value its condition leaves out, and values up to the limit, are shown.
TEST_F(CopyDb2, LocalQueriesNeverShowAValueCut) {
    Table("Longs", "ID NUMERIC(10,0), MEMO TEXT", {{"Id", KZCOL_NUMBER, 10}, {"Memo", KZCOL_MEMO, 0}},
          {"1, repeat('a', 10)", "2, repeat('é', 32641)", "3, repeat('c', 32700)"});
    std::filesystem::create_directories(dir.path / "dbf");
    std::ofstream(dir / "ora.db", std::ios::app).flush();
    for (Kind work : {Kind::Dbase, Kind::Oracle, Kind::Db2}) {
        db.SetWorkConnectString(Cs(work).c_str());
        auto q = Make("SELECT Longs.Id, Longs.Memo FROM Longs WHERE Longs.Id & '' <> '0'");
        EXPECT_NE(q->Open(1), 0) << Cs(work);
        EXPECT_NE(std::string(LastErrorMsg()).find("The value of column MEMO was cut"), std::string::npos)
            << LastErrorMsg();
        EXPECT_FALSE(q->IsOpen());
        ClearLastError();
        ClearWarning();

        auto shortOnes = Make("SELECT Longs.Id, Longs.Memo FROM Longs WHERE Longs.Id & '' <> '2'");
        ASSERT_EQ(shortOnes->Open(1), 0) << Cs(work) << "\n" << LastErrorMsg();
        std::string shown;
        for (long f = shortOnes->FetchFirst(); f == 0; f = shortOnes->FetchNext()) {
            shown += Shown(*shortOnes, "Id") + ":" + std::to_string(Shown(*shortOnes, "Memo").size()) + ",";
        }
        EXPECT_EQ(shown, "1:10,3:32700,") << Cs(work);
        shortOnes->Close();
        ClearWarning();
    }
    db.SetWorkConnectString("");
}

// Texts written to a DB2 table are kept whole up to LONG VARCHAR's 32,700
// bytes; a longer one is refused naming its column and its row counted,
// never stored cut, also when 32,700 bytes would end inside a character.
TEST_F(CopyDb2, InsertQueriesRefuseTextsLongerThanLongVarchar) {
    std::filesystem::create_directories(dir.path / "dbf");
    std::string accents;
    for (int i = 0; i < 16351; ++i) accents += "é";  // 32,702 bytes
    Exec(Cs(Kind::Dbase), {"CREATE TABLE LM (ID NUMERIC(10,0), MEMO LONG)",
                           "INSERT INTO LM VALUES (1, '" + std::string(10, 'a') + "')",
                           "INSERT INTO LM VALUES (2, '" + accents + "')",
                           "INSERT INTO LM VALUES (3, '" + std::string(32700, 'c') + "')",
                           "INSERT INTO LM VALUES (4, '" + std::string(40000, 'x') + "')"});
    {
        KZTABLE* t = nullptr;
        ASSERT_EQ(KZTABLE::Create(&t, "Lm", &db), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> table(t);
        table->dataSource.Str(Cs(Kind::Dbase).c_str());
        table->dbName.Str("LM");
        table->AddColumn("Id", "", KZCOL_NUMBER, 10, 0, 1, "", "", "", "")->Data()->SetDbName("ID");
        table->AddColumn("Memo", "", KZCOL_MEMO, 0, 0, 1, "", "", "", "")->Data()->SetDbName("MEMO");
        KZSTRING rec;
        ASSERT_EQ(table->CopyToRec(rec), 0) << LastErrorMsg();
        KZNUMBER number;
        ASSERT_EQ(db.InsertObject(number, KZOBJ_TABLE, rec), 0) << LastErrorMsg();
    }
    Table("Dst", "ID NUMERIC(10,0), MEMO TEXT", {{"Id", KZCOL_NUMBER, 10}, {"Memo", KZCOL_MEMO, 0}}, {});
    auto q = Make("INSERT INTO Dst (Id, Memo) SELECT Lm.Id, Lm.Memo FROM Lm");
    answers = {platform::MBID_YES, platform::MBID_YES};
    boxes.clear();
    EXPECT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].rfind("Insert Rows|2 of the 4 rows were not added because of the following errors.", 0), 0u)
        << boxes[1];
    EXPECT_NE(boxes[1].find("MEMO"), std::string::npos) << boxes[1];
    EXPECT_EQ(testpg::Query("SELECT string_agg(id || ':' || octet_length(memo), ',' ORDER BY id) FROM DST"),
              "1:10,3:32700");
    ClearWarning();
}

// A value read cut in a column the copy does not store leaves its row to
// be copied; one the copy stores refuses it, also when another column of
// the row, read before it, came cut too.
TEST_F(CopyDb2, ValuesCutInColumnsNotCopiedKeepTheirRows) {
    Table("Src", "ID NUMERIC(10,0), NAME VARCHAR(20), NOTE TEXT, NOTE2 TEXT",
          {{"Id", KZCOL_NUMBER, 10}, {"Name", KZCOL_TEXT, 20}, {"Note", KZCOL_MEMO, 0}, {"Note2", KZCOL_MEMO, 0}},
          {"1, 'a', repeat('n', 40000), 'short'", "2, 'b', 'short', 'short'",
           "3, 'c', repeat('n', 40000), repeat('m', 40000)"});
    // Make-table queries, run as the user runs them.
    auto makeTable = [&](const std::string& sql) {
        auto q = Make(sql);
        answers = {platform::MBID_YES};
        const long rc = q->Open(0);
        KZTABLE* loaded = nullptr;
        if (rc == 0 && db.LoadTable(&loaded, "Made") == 0) {
            made.push_back(loaded->DbName());
            delete loaded;
        }
        return rc;
    };
    ASSERT_EQ(makeTable("SELECT Src.Id, Src.Name INTO Made FROM Src"), 0) << LastErrorMsg();
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(testpg::Query("SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM " + made.back()),
              "1:a,2:b,3:c");
    ClearWarning();

    const std::string before = PgTables();
    EXPECT_NE(makeTable("SELECT Src.Id, Src.Note2 INTO Made2 FROM Src"), 0);
    const std::string message = LastErrorMsg();
    EXPECT_NE(message.find("NOTE2 was cut"), std::string::npos) << message;
    EXPECT_EQ(PgTables(), before);
    ClearWarning();

    Table("Dst5", "ID NUMERIC(10,0), NAME VARCHAR(20)", {{"Id", KZCOL_NUMBER, 10}, {"Name", KZCOL_TEXT, 20}}, {});
    auto q = Make("INSERT INTO Dst5 (Id, Name) SELECT Src.Id, Src.Name FROM Src");
    answers = {platform::MBID_YES};
    boxes.clear();
    EXPECT_EQ(q->Open(0), 0) << LastErrorMsg();
    EXPECT_EQ(boxes.size(), 1u) << (boxes.empty() ? "" : boxes.back());
    EXPECT_EQ(testpg::Query("SELECT string_agg(id || ':' || name, ',' ORDER BY id) FROM DST5"), "1:a,2:b,3:c");
    ClearWarning();
}

// An insert query that loses its connection stops at once with the
// server's message: no question about the rows left, nothing stored.
TEST_F(CopyDb2, InsertStopsAtALostConnection) {
    Labels("Src", 1000, {});
    Table("Dst", "ID NUMERIC(10,0), LABEL VARCHAR(10)", {{"Id", KZCOL_NUMBER, 10}, {"Label", KZCOL_TEXT, 10}}, {});
    testpg::Query("CREATE FUNCTION dst_cut() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.id = 300 THEN "
                  "PERFORM pg_terminate_backend(pg_backend_pid()); END IF; RETURN NEW; END $$");
    testpg::Query("CREATE TRIGGER dst_cut BEFORE INSERT ON DST FOR EACH ROW EXECUTE FUNCTION dst_cut()");
    auto q = Make("INSERT INTO Dst (Id, Label) SELECT Src.Id, Src.Label FROM Src");
    answers = {platform::MBID_YES};
    boxes.clear();
    const long rc = q->Open(0);
    EXPECT_EQ(rc, -1224) << LastErrorMsg();
    EXPECT_EQ(std::string(LastErrorMsg()).rfind("SQL1224N", 0), 0u) << LastErrorMsg();
    EXPECT_EQ(boxes, std::vector<std::string>{"Insert Rows|1000 row(s) will be added.  Do you want to continue?"});
    EXPECT_EQ(testpg::Query("SELECT count(*) FROM DST"), "0");
    testpg::Query("DROP FUNCTION dst_cut() CASCADE");
}


// A value the DB2 client cannot carry (35 digits in a NUMERIC, NaN in a
// DECIMAL, 1e40) fails the fetch of its row wherever the row falls, the
// sets read ahead included, and every fetch and count after it, naming the
// row and the column: no row is ever left out of an answer, a count or a
// copy.
TEST_F(CopyDb2, UnfetchableValueFailsItsRowWhereverItFalls) {
    struct Bad {
        const char* type;
        const char* value;
    } bads[] = {{"NUMERIC", "12345678901234567890123456789012345"}, {"NUMERIC(10,2)", "'NaN'"}, {"NUMERIC", "1e40"}};
    Table("Dst", "ID NUMERIC(10,0), AMOUNT NUMERIC(31,2)", {{"Id", KZCOL_NUMBER, 10}, {"Amount", KZCOL_NUMBER, 31, 2}},
          {});
    for (const Bad& bad : bads) {
        for (int at : {1, 2, 3, 5, 8, 10}) {
            SCOPED_TRACE(std::string(bad.value) + " in row " + std::to_string(at));
            std::vector<std::string> rows;
            for (int i = 1; i <= 10; ++i) rows.push_back(std::to_string(i) + ", " + (i == at ? bad.value : "1.5"));
            Table("Unf", std::string("ID NUMERIC(10,0), AMOUNT ") + bad.type,
                  {{"Id", KZCOL_NUMBER, 10}, {"Amount", KZCOL_NUMBER, 0}}, rows);
            const std::string where = "row " + std::to_string(at) + ", column AMOUNT";
            auto failedHere = [&](long rc) {
                EXPECT_EQ(rc, -304);
                const std::string message = LastErrorMsg();
                EXPECT_EQ(message.rfind("SQL0304N", 0), 0u) << message;
                EXPECT_NE(message.find(where), std::string::npos) << message;
            };
            // The query: the rows before it, then its failure, again on every
            // later fetch and on the count.
            {
                auto q = Make("SELECT Unf.Id, Unf.Amount FROM Unf ORDER BY Unf.Id");
                long rc = q->Open(1);
                std::vector<std::string> ids;
                if (rc == 0)
                    for (rc = q->FetchFirst(); rc == 0; rc = q->FetchNext()) ids.push_back(Shown(*q, "Id"));
                failedHere(rc);
                EXPECT_EQ(ids.size(), static_cast<size_t>(at - 1));
                if (q->IsOpen()) {
                    failedHere(q->FetchNext());
                    long count = 0;
                    failedHere(q->RowCount(count));
                    HoldError(1);
                    q->Close();
                    HoldError(0);
                }
            }
            // The table's rows counted through a connection.
            {
                KZDB conn(&db);
                ASSERT_EQ(conn.Connect(cs.c_str()), 0) << LastErrorMsg();
                ASSERT_EQ(conn.Open("SELECT ID, AMOUNT FROM UNF ORDER BY ID", 0), 0) << LastErrorMsg();
                long count = 0;
                failedHere(conn.RowCount(count));
                HoldError(1);
                conn.Close();
                conn.Disconnect();
                HoldError(0);
            }
            // Copies: a make-table leaves no table, an insert query stores nothing.
            const std::string before = PgTables();
            KZSTRING table;
            failedHere(Copy("SELECT Unf.Id, Unf.Amount FROM Unf", "Made", table));
            EXPECT_EQ(PgTables(), before);
            // An insert query within one database may go down as one statement:
            // then the server copies the value itself and it arrives whole
            // (PostgreSQL keeps NaN in the target); otherwise nothing is stored.
            auto insert = Make("INSERT INTO Dst (Id, Amount) SELECT Unf.Id, Unf.Amount FROM Unf");
            answers = {platform::MBID_YES};
            const long inserted = insert->Open(0);
            if (inserted == 0) {
                EXPECT_EQ(testpg::Query("SELECT count(*) FROM dst d JOIN unf u ON d.id = u.id "
                                        "AND d.amount IS NOT DISTINCT FROM u.amount"),
                          "10");
                testpg::Query("DELETE FROM dst");
            } else {
                failedHere(inserted);
            }
            EXPECT_EQ(testpg::Query("SELECT count(*) FROM DST"), "0");
            answers.clear();
            ClearWarning();
            ASSERT_EQ(db.DeleteObject(KZOBJ_TABLE, "Unf", 0), 0) << LastErrorMsg();
        }
    }
    // Sorted: ids 2, 3, 4 with the value in id 4 show two rows and then fail,
    // as the data source's count of three says there is a third.
    Table("Unf", "ID NUMERIC(10,0), AMOUNT NUMERIC", {{"Id", KZCOL_NUMBER, 10}, {"Amount", KZCOL_NUMBER, 0}},
          {"4, 1e40", "2, 1", "3, 2"});
    auto q = Make("SELECT Unf.Id, Unf.Amount FROM Unf ORDER BY Unf.Id");
    ASSERT_EQ(q->Open(1), 0) << LastErrorMsg();
    std::vector<std::string> ids;
    long rc = 0;
    for (rc = q->FetchFirst(); rc == 0; rc = q->FetchNext()) ids.push_back(Shown(*q, "Id"));
    EXPECT_EQ(rc, -304);
    EXPECT_EQ(ids, (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(testpg::Query("SELECT count(*) FROM UNF"), "3");
    HoldError(1);
    q->Close();
    HoldError(0);
}

// A query the engine evaluates with totals reads only the columns its
// totals, expressions and conditions name: a value the client cannot carry
// in another column of the table (NaN) does not stop it, as it does not
// stop the same query sent to the data source; named in a condition, it
// does.
TEST_F(CopyDb2, TotalsReadOnlyTheColumnsTheyName) {
    Table("Unf", "ID NUMERIC(10,0), NAME VARCHAR(10), AMOUNT NUMERIC(10,2)",
          {{"Id", KZCOL_NUMBER, 10}, {"Name", KZCOL_TEXT, 10}, {"Amount", KZCOL_NUMBER, 10, 2}},
          {"1, 'a', 1.5", "2, 'b', 2", "3, 'a', 'NaN'", "4, NULL, 3", "5, 'b', 4"});
    auto q = Make("SELECT Unf.Name & '-' AS Label, COUNT(Unf.Id) AS N, MAX(Unf.Id) AS Top FROM Unf "
                  "GROUP BY Unf.Name & '-' ORDER BY Unf.Name & '-'");
    ASSERT_EQ(q->Open(1), 0) << LastErrorMsg();
    std::string rows;
    for (long rc = q->FetchFirst(); rc == 0; rc = q->FetchNext())
        rows += Shown(*q, "Label") + "|" + Shown(*q, "N") + "|" + Shown(*q, "Top") + ";";
    ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
    EXPECT_EQ(rows, testpg::Query("SELECT string_agg(l || '|' || n || '|' || t, ';' ORDER BY l) || ';' FROM "
                                  "(SELECT coalesce(name, '') || '-' AS l, count(id) AS n, max(id) AS t FROM unf "
                                  "GROUP BY 1) g"));
    auto named = Make("SELECT Unf.Name & '-' AS Label, COUNT(Unf.Id) AS N FROM Unf WHERE Unf.Amount > 0 "
                      "GROUP BY Unf.Name & '-'");
    EXPECT_EQ(named->Open(1), -304);
    EXPECT_NE(std::string(LastErrorMsg()).find("column AMOUNT"), std::string::npos) << LastErrorMsg();
    HoldError(1);
    named->Close();
    HoldError(0);
}

// An unconstrained NUMERIC shows and copies whole when its digits fit the 31
// of a DECIMAL (zeros at the end of its fraction aside), and is refused with
// its column named otherwise; never cut to 31 digits.
TEST_F(CopyDb2, UnconstrainedNumbersArriveWholeOrNotAtAll) {
    Table("Wide", "ID NUMERIC(10,0), N NUMERIC", {{"Id", KZCOL_NUMBER, 10}, {"N", KZCOL_NUMBER, 0}},
          {"1, 123456789012345678901234567890.1", "2, 1.5000000000000000000000000000000000000000",
           "3, -0.0000000000000000000000000000001", "4, 1234567890123456789012345678901"});
    auto q = Make("SELECT Wide.Id, Wide.N FROM Wide ORDER BY Wide.Id");
    ASSERT_EQ(q->Open(1), 0) << LastErrorMsg();
    std::string shown;
    for (const std::string& r : Rows(*q, {"Id", "N"})) shown += r + ",";
    EXPECT_EQ(shown, testpg::Query("SELECT string_agg(id || '|' || trim_scale(n) || ',', '' ORDER BY id) FROM WIDE"));
    ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
    Table("Dst", "ID NUMERIC(10,0), N NUMERIC", {{"Id", KZCOL_NUMBER, 10}, {"N", KZCOL_NUMBER, 0}}, {});
    auto insert = Make("INSERT INTO Dst (Id, N) SELECT Wide.Id, Wide.N FROM Wide");
    answers = {platform::MBID_YES};
    ASSERT_EQ(insert->Open(0), 0) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT string_agg(id || '|' || trim_scale(n), ',' ORDER BY id) FROM DST"),
              testpg::Query("SELECT string_agg(id || '|' || trim_scale(n), ',' ORDER BY id) FROM WIDE"));

    testpg::Query("INSERT INTO WIDE VALUES (5, 123456789012345678901234567890.123456789)");
    q = Make("SELECT Wide.Id, Wide.N FROM Wide WHERE Wide.Id = 5");
    long rc = q->Open(1);
    if (rc == 0) rc = q->FetchFirst();
    EXPECT_EQ(rc, -304);
    EXPECT_NE(std::string(LastErrorMsg()).find("row 1, column N "), std::string::npos) << LastErrorMsg();
    HoldError(1);
    q->Close();
    HoldError(0);
}

// Years 1 to 99 (and 100) and timestamps copied by insert queries between
// the kinds arrive as the dates they were, checked in each data source;
// a date typed with four digits is the year typed.
TEST_F(CopyDb2, InsertQueriesKeepEveryYear) {
    using qtest::ColumnSpec;
    const std::vector<std::string> rows = {"1, '0001-01-01', '0001-01-01 00:00:00'",
                                           "2, '0099-12-31', '0099-12-31 23:59:59.123456'",
                                           "3, '0100-01-01', '0100-01-01 12:00:00'",
                                           "4, '9999-12-31', '9999-12-31 23:59:59.999999'"};
    Table("YSrc", "ID NUMERIC(10,0), DT DATE, TS TIMESTAMP",
          {{"Id", KZCOL_NUMBER, 10}, {"Dt", KZCOL_DATE, 0}, {"Ts", KZCOL_TIMESTAMP, 0}}, rows);
    Table("YDst", "ID NUMERIC(10,0), DT DATE, TS TIMESTAMP",
          {{"Id", KZCOL_NUMBER, 10}, {"Dt", KZCOL_DATE, 0}, {"Ts", KZCOL_TIMESTAMP, 0}}, {});
    const std::string dbf = Cs(Kind::Dbase), ora = Cs(Kind::Oracle);
    std::vector<std::string> dbfRows{"CREATE TABLE YSRCD (ID NUMERIC(10,0), DT DATE)", "CREATE TABLE YDSTD (ID "
                                                                                        "NUMERIC(10,0), DT DATE)"};
    // The Oracle kind's timestamps are DATE columns, as the engine makes them.
    std::vector<std::string> oraRows{"CREATE TABLE YSRCO (ID NUMBER(10), DT DATE)",
                                     "CREATE TABLE YDSTO (ID NUMBER(10), DT DATE, TS DATE)"};
    for (const std::string& r : rows) {
        dbfRows.push_back("INSERT INTO YSRCD VALUES (" + r.substr(0, r.rfind(',')) + ")");
        oraRows.push_back("INSERT INTO YSRCO VALUES (" + r.substr(0, r.rfind(',')) + ")");
    }
    Exec(dbf, dbfRows);
    Exec(ora, oraRows);
    AddTable("YSrcD", dbf, "YSRCD", {ColumnSpec{"Id", KZCOL_NUMBER, 10, ""}, ColumnSpec{"Dt", KZCOL_DATE, 0, ""}});
    AddTable("YDstD", dbf, "YDSTD", {ColumnSpec{"Id", KZCOL_NUMBER, 10, ""}, ColumnSpec{"Dt", KZCOL_DATE, 0, ""}});
    AddTable("YSrcO", ora, "YSRCO", {ColumnSpec{"Id", KZCOL_NUMBER, 10, ""}, ColumnSpec{"Dt", KZCOL_DATE, 0, ""}});
    AddTable("YDstO", ora, "YDSTO",
             {ColumnSpec{"Id", KZCOL_NUMBER, 10, ""}, ColumnSpec{"Dt", KZCOL_DATE, 0, ""},
              ColumnSpec{"Ts", KZCOL_TIMESTAMP, 0, ""}});

    // What each data source holds, by its own reader: "id|date|timestamp;".
    auto pg = [] {
        return testpg::Query("SELECT coalesce(string_agg(id || '|' || to_char(dt, 'YYYY-MM-DD') || '|' || "
                             "coalesce(to_char(ts, 'YYYY-MM-DD HH24:MI:SS.US'), '') || ';', '' ORDER BY id), '') "
                             "FROM YDST");
    };
    auto python = [&](const std::string& body) {
        const std::string script = dir / "stored.py";
        std::ofstream(script) << body;
        return testutil::RunPythonTrimmed(script);
    };
    auto dbase = [&] {
        return python("import dbfread\nfor r in sorted(dbfread.DBF('" + (dir / "dbf") +
                      "/YDSTD.DBF'), key=lambda r: r['ID']):\n"
                      "    print('%d|%s|;' % (r['ID'], r['DT'].isoformat() if r['DT'] else ''), end='')\n");
    };
    auto oracle = [&] {
        return python("import sqlite3, datetime\nfor i, d, t in sqlite3.connect('" + (dir / "ora.db") +
                      "').execute('SELECT ID, date(DT), TS FROM YDSTO ORDER BY ID'):\n"
                      "    t = datetime.datetime.fromisoformat(t).isoformat(' ', 'microseconds')\n"
                      "    print('%d|%s|%s;' % (i, str(d)[:10], t), end='')\n");
    };
    // What the sources hold, as psql reads them.
    auto source = [](const std::string& ts) {
        return testpg::Query("SELECT string_agg(id || '|' || to_char(dt, 'YYYY-MM-DD') || '|' || " + ts +
                             " || ';', '' ORDER BY id) FROM YSRC");
    };
    const std::string dates = source("''");
    struct Path {
        const char* sql;
        std::function<std::string()> stored;
        std::string want;
        const char* empty;  // the statement that empties the destination
        std::string emptyOn;
    } paths[] = {
        {"INSERT INTO YDst (Id, Dt, Ts) SELECT YSrc.Id, YSrc.Dt, YSrc.Ts FROM YSrc", pg,
         source("to_char(ts, 'YYYY-MM-DD HH24:MI:SS.US')"), "DELETE FROM YDST", cs},
        {"INSERT INTO YDstD (Id, Dt) SELECT YSrc.Id, YSrc.Dt FROM YSrc", dbase, dates, "DELETE FROM YDSTD", dbf},
        {"INSERT INTO YDst (Id, Dt, Ts) SELECT YSrcD.Id, YSrcD.Dt, YSrcD.Dt FROM YSrcD", pg,
         source("to_char(dt::timestamp, 'YYYY-MM-DD HH24:MI:SS.US')"), "DELETE FROM YDST", cs},
        {"INSERT INTO YDstD (Id, Dt) SELECT YSrcO.Id, YSrcO.Dt FROM YSrcO", dbase, dates, "DELETE FROM YDSTD", dbf},
        {"INSERT INTO YDstO (Id, Dt, Ts) SELECT YSrc.Id, YSrc.Dt, YSrc.Ts FROM YSrc", oracle,
         source("to_char(ts, 'YYYY-MM-DD HH24:MI:SS.US')"), "DELETE FROM YDSTO", ora},
    };
    for (const Path& p : paths) {
        SCOPED_TRACE(p.sql);
        auto q = Make(p.sql);
        answers = {platform::MBID_YES};
        boxes.clear();
        EXPECT_EQ(q->Open(0), 0) << LastErrorMsg() << (boxes.empty() ? "" : boxes.back());
        EXPECT_EQ(p.stored(), p.want);
        Exec(p.emptyOn, {p.empty});
    }

    // A date typed into a row: four digits are the year typed.
    for (const char* name : {"YSrc", "YSrcD"}) {
        SCOPED_TRACE(name);
        auto q = Make(std::string("SELECT ") + name + ".Id, " + name + ".Dt FROM " + name + " WHERE " + name +
                      ".Id = 3");
        ASSERT_EQ(q->Open(1), 0) << LastErrorMsg();
        ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
        ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
        ASSERT_EQ(Set(*q, "Dt", "01/01/0001"), 0) << LastErrorMsg();
        ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
        ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
    }
    EXPECT_EQ(testpg::Query("SELECT to_char(dt, 'YYYY-MM-DD') FROM YSRC WHERE id = 3"), "0001-01-01");
    EXPECT_EQ(python("import dbfread\nprint([r['DT'].isoformat() for r in dbfread.DBF('" + (dir / "dbf") +
                     "/YSRCD.DBF') if r['ID'] == 3][0])\n"),
              "0001-01-01");
}

}  // namespace
