// Tables made outside the engine, with values and names at the edges: a
// .DBF file in code page 1252 whose texts fill their fields with letters
// beyond ASCII and whose fields are named SELECT, ORDER and GROUP, the
// same in an Oracle-kind file; a
// PostgreSQL table "Mixed Case" with a column "order" and doubles at both
// ends of their range. Each is read, edited and checked back through the
// data source itself (dbfread, libpq).
#include "tests/queryedit/edit_fixture.h"

#include <cstdint>
#include <cstring>

#include "catalog/kzsqlname.h"
#include "tests/common/python.h"

using namespace qtest;
using namespace qedit;

namespace {

struct DbfFieldSpec {
    const char* name;
    char type;
    uint8_t length;
};

// A dBase III file in code page 1252 (language driver 0x57), its rows
// given as texts already in that code page.
void WriteDbf(const std::string& path, const std::vector<DbfFieldSpec>& fields,
              const std::vector<std::vector<std::string>>& rows) {
    uint16_t recordLength = 1;
    for (const auto& f : fields) recordLength = static_cast<uint16_t>(recordLength + f.length);
    const uint16_t headerLength = static_cast<uint16_t>(32 + 32 * fields.size() + 1);
    std::string out(32, '\0');
    out[0] = 0x03;
    out[1] = 124, out[2] = 1, out[3] = 1;
    const uint32_t count = static_cast<uint32_t>(rows.size());
    std::memcpy(&out[4], &count, 4);
    std::memcpy(&out[8], &headerLength, 2);
    std::memcpy(&out[10], &recordLength, 2);
    out[29] = 0x57;
    for (const auto& f : fields) {
        std::string d(32, '\0');
        std::memcpy(&d[0], f.name, std::strlen(f.name));
        d[11] = f.type;
        d[16] = static_cast<char>(f.length);
        out += d;
    }
    out += '\r';
    for (const auto& row : rows) {
        out += ' ';
        for (size_t i = 0; i < fields.size(); ++i) {
            std::string v = row[i];
            const size_t pad = fields[i].length - v.size();
            out += fields[i].type == 'N' ? std::string(pad, ' ') + v : v + std::string(pad, ' ');
        }
    }
    out += '\x1a';
    std::ofstream(path, std::ios::binary) << out;
}

class OutsideTables : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        KZFUNCTION::LoadLibrary();
        ConfirmLogins();
    }
    void TearDown() override {
        platform::SetDialogHandler(nullptr);
        KZFUNCTION::UnloadLibrary();
        QueryTest::TearDown();
    }
    // The rows of a stored design's table read as the engine writes the
    // statement from the design's physical names.
    std::string DesignRows(const std::string& cs, const std::string& table,
                           const std::vector<std::string>& columns, long kind) {
        std::string sql = "SELECT ";
        for (const auto& c : columns) {
            if (&c != &columns.front()) sql += ", ";
            EXPECT_EQ(AppendSqlColumnName(sql, kind, c.c_str()), 0) << LastErrorMsg();
        }
        sql += " FROM ";
        EXPECT_EQ(AppendSqlTableName(sql, kind, table.c_str()), 0) << LastErrorMsg();
        return Rows(db, cs, sql + " ORDER BY 1", static_cast<short>(columns.size()));
    }
    std::string Python(const std::string& script) {
        const std::string file = dir / "read.py";
        std::ofstream(file) << script;
        return testutil::RunPythonTrimmed(file);
    }
};

// Texts filling a C(5) field with letters of code page 1252 are read whole
// (each one byte there, two in UTF-8), the row they are in locks and
// updates, and an inserted text of the same kind is stored whole; fields
// named like words of SQL are read and written.
TEST_F(OutsideTables, DbaseTextsFillingTheirFieldAndFieldsNamedLikeSqlWords) {
    const std::string dbf = dir / "dbf";
    std::filesystem::create_directories(dbf);
    // "ÄÖÜäö", "sé", "grü" in code page 1252.
    WriteDbf(dbf + "/T.DBF",
             {{"ID", 'N', 3}, {"NAME", 'C', 5}, {"SELECT", 'C', 5}, {"ORDER", 'N', 3}, {"GROUP", 'C', 3}},
             {{"1", "\xC4\xD6\xDC\xE4\xF6", "s\xE9", "7", "gr\xFC"}, {"2", "abc", "x", "8", "g"}});
    const std::string cs = "DSN=QEDBF;DB=" + dbf + ";";
    AddTable("Outside", cs, dbf + "/T.DBF",
             {{"Id", KZCOL_NUMBER, 3, "ID"},
              {"Name", KZCOL_TEXT, 5, "NAME"},
              {"Select", KZCOL_TEXT, 5, "SELECT"},
              {"Order", KZCOL_NUMBER, 3, "ORDER"},
              {"Group", KZCOL_TEXT, 3, "GROUP"}},
             {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});

    // A statement on the connection reads the text whole.
    EXPECT_EQ(Rows(db, cs, "SELECT NAME, GROUP1 FROM (SELECT NAME, \"GROUP\" AS GROUP1 FROM T) ORDER BY 1", 2),
              "abc|g;ÄÖÜäö|grü");

    EXPECT_EQ(DesignRows(cs, dbf + "/T.DBF", {"ID", "NAME", "SELECT", "ORDER", "GROUP"}, KZDBTYPE_DBASE),
              "1|ÄÖÜäö|sé|7|grü;2|abc|x|8|g");

    auto q = Make("SELECT Id, Name, [Select], [Order], [Group] FROM Outside ORDER BY Id");
    ASSERT_TRUE(q);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Name"), "ÄÖÜäö");
    EXPECT_EQ(Shown(*q, "Select"), "sé");
    EXPECT_EQ(Shown(*q, "Order"), "7");
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Select", "ñéü"), 0);
    ASSERT_EQ(Set(*q, "Order", "9"), 0);
    ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Name"), "ÄÖÜäö");
    ASSERT_EQ(Set(*q, "Id", "3"), 0);
    ASSERT_EQ(Set(*q, "Name", "ÖÄÜöä"), 0);
    ASSERT_EQ(Set(*q, "Group", "äöü"), 0);
    ASSERT_EQ(q->Insert(), 0) << LastErrorMsg();
    ASSERT_EQ(q->Close(), 0) << LastErrorMsg();

    EXPECT_EQ(Python("import dbfread\n"
                     "t = dbfread.DBF('" + dbf + "/T.DBF')\n"
                     "print(';'.join('|'.join(str(r[c]) for c in ('ID', 'NAME', 'SELECT', 'ORDER', 'GROUP'))"
                     " for r in sorted(t, key=lambda r: r['ID'])))\n"),
              "1|ÄÖÜäö|ñéü|9|grü;2|abc|x|8|g;3|ÖÄÜöä|ñéü|9|äöü");
}

// The same on an Oracle-kind file made with SQLite's own tool: a text
// filling its VARCHAR2(5) with letters beyond ASCII and columns named
// SELECT and ORDER.
TEST_F(OutsideTables, OracleTextsFillingTheirColumnAndColumnsNamedLikeSqlWords) {
    const std::string ora = dir / "ora.db";
    EXPECT_EQ(Python("import sqlite3\n"
                     "c = sqlite3.connect('" + ora + "')\n"
                     "c.execute('CREATE TABLE T (ID NUMBER(3,0) PRIMARY KEY, NAME VARCHAR2(5), \"SELECT\" VARCHAR2(5), "
                     "\"ORDER\" NUMBER(3,0))')\n"
                     "c.execute(\"INSERT INTO T VALUES (1, '\u00c4\u00d6\u00dc\u00e4\u00f6', 's\u00e9', 7)\")\n"
                     "c.execute(\"INSERT INTO T VALUES (2, 'abc', 'x', 8)\")\n"
                     "c.commit()\n"),
              "");
    const std::string cs = "DSN=QEOR;SRVR=" + ora + ";";
    AddTable("Outside", cs, "T",
             {{"Id", KZCOL_NUMBER, 3, "ID"},
              {"Name", KZCOL_TEXT, 5, "NAME"},
              {"Select", KZCOL_TEXT, 5, "SELECT"},
              {"Order", KZCOL_NUMBER, 3, "ORDER"}},
             {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
    EXPECT_EQ(DesignRows(cs, "T", {"ID", "NAME", "SELECT", "ORDER"}, KZDBTYPE_ORACLE), "1|ÄÖÜäö|sé|7;2|abc|x|8");

    auto q = Make("SELECT Id, Name, [Select], [Order] FROM Outside ORDER BY Id");
    ASSERT_TRUE(q);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Name"), "ÄÖÜäö");
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Select", "ñéü"), 0);
    ASSERT_EQ(Set(*q, "Order", "9"), 0);
    ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Id", "3"), 0);
    ASSERT_EQ(Set(*q, "Name", "ÖÄÜöä"), 0);
    ASSERT_EQ(q->Insert(), 0) << LastErrorMsg();
    ASSERT_EQ(q->Close(), 0) << LastErrorMsg();

    EXPECT_EQ(Python("import sqlite3\n"
                     "c = sqlite3.connect('" + ora + "')\n"
                     "print(';'.join('|'.join(str(v) for v in r) for r in "
                     "c.execute('SELECT ID, NAME, \"SELECT\", \"ORDER\" FROM T ORDER BY ID')))\n"),
              "1|ÄÖÜäö|ñéü|9;2|abc|x|8;3|ÖÄÜöä|ñéü|9");
}

// A PostgreSQL table with a quoted mixed-case name and a column "order",
// and doubles at the ends of their range, NaN and the infinities: each
// shows a value the server reads back as the same double, and each row
// locks and updates.
TEST_F(OutsideTables, Db2DoublesAtTheEndsOfTheirRangeAndAColumnNamedOrder) {
    testpg::Query("CREATE SCHEMA IF NOT EXISTS postgres");
    testpg::Query("DROP TABLE IF EXISTS postgres.\"Mixed Case\"");
    testpg::Query("CREATE TABLE postgres.\"Mixed Case\" (id integer PRIMARY KEY, \"order\" varchar(10), "
                  "d double precision)");
    const char* const doubles[] = {"1e300", "-1e300", "2.2250738585072014e-308", "-2.2250738585072014e-308",
                                   "1.7976931348623157e308", "-4.9406564584124654e-324", "0.1",
                                   "NaN", "Infinity", "-Infinity"};
    const size_t count = sizeof doubles / sizeof *doubles;
    for (size_t i = 0; i < count; ++i)
        testpg::Query("INSERT INTO postgres.\"Mixed Case\" VALUES (" + std::to_string(i + 1) + ", 'o', '" +
                      doubles[i] + "')");
    const std::string cs = "DSN=QEDBM;DB=" + testpg::Database() + ";";
    AddTable("MC", cs, "POSTGRES.Mixed Case",
             {{"Id", KZCOL_NUMBER, 10, "ID"}, {"Order", KZCOL_TEXT, 10, "ORDER"}, {"D", KZCOL_NUMBER, 0, "D"}},
             {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});

    EXPECT_EQ(DesignRows(cs, "POSTGRES.Mixed Case", {"ID", "ORDER"}, KZDBTYPE_DB2), "1|o;2|o;3|o;4|o;5|o;6|o;7|o;8|o;9|o;10|o");

    auto q = Make("SELECT Id, [Order], D FROM MC ORDER BY Id");
    ASSERT_TRUE(q);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(i == 0 ? q->FetchFirst() : q->FetchNext(), 0) << doubles[i] << ": " << LastErrorMsg();
        const std::string shown = Shown(*q, "D");
        if (i >= 7) {
            EXPECT_EQ(shown, doubles[i]);  // NaN and the infinities show as their words
        }
        EXPECT_EQ(testpg::Query("SELECT d = '" + shown + "'::float8 FROM postgres.\"Mixed Case\" WHERE id = " +
                                std::to_string(i + 1)),
                  "t")
            << doubles[i] << " shown as " << shown;
        ASSERT_EQ(q->Lock(), 0) << doubles[i] << ": " << LastErrorMsg();
        ASSERT_EQ(Set(*q, "Order", ("n" + std::to_string(i + 1)).c_str()), 0);
        ASSERT_EQ(q->Update(), 0) << doubles[i] << ": " << LastErrorMsg();
    }
    ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
    EXPECT_EQ(testpg::Query("SELECT string_agg(\"order\", ',' ORDER BY id) FROM postgres.\"Mixed Case\""),
              "n1,n2,n3,n4,n5,n6,n7,n8,n9,n10");
    // The doubles themselves are left as they were.
    EXPECT_EQ(testpg::Query("SELECT string_agg(d::text, ',' ORDER BY id) FROM postgres.\"Mixed Case\""),
              "1e+300,-1e+300,2.2250738585072014e-308,-2.2250738585072014e-308,1.7976931348623157e+308,-5e-324,0.1,"
              "NaN,Infinity,-Infinity");
}

}  // namespace
