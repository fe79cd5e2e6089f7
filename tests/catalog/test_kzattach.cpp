// Attaching outside tables against real catalogues: the DB2 catalogue
// views on PostgreSQL, an Oracle-kind SQLite file and .DBF files, with a
// scripted user answering the dialogs.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzattach.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzdsdialog.h"
#include "catalog/kzhostmsg.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable.h"
#include "query/kzquery.h"
#include "pg_database.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"
#include "platform/msgqueue.h"
#include "tests/common/tempdir.h"
#include "tests/common/python.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// One scripted dialog: the template expected, the button and item texts set.
struct Answer {
    // Compared with the template id of the dialog actually shown; a mismatch fails the test, but
    // the answer is still applied and consumed.
    long templateId;
    // Returned from the dialog handler as the button pressed, e.g. OK or CANCEL.
    long button;
    // Item id to text: only the items whose ids appear here are overwritten. Every other item
    // keeps what the code under test put in it.
    std::map<long, std::string> set;
};

// The PostgreSQL objects every test reads, made once per program.
void MakePgObjects() {
    // SetUp calls this for every test, while the PostgreSQL database is shared by the whole
    // program. The flag keeps the CREATE statements from running a second time against objects
    // that already exist.
    static bool made = false;
    if (made) return;
    made = true;
    testpg::Database();
    // The domains exist so the catalogue views report type names such as GRAPHIC or CLOB. The
    // refused and badtype tables rely on that. The comment on orders2.b is read back later as a
    // column description.
    for (const char* sql : {
             "CREATE TABLE orders2 (a integer NOT NULL, b varchar(10) NOT NULL, c date, PRIMARY KEY (a, b))",
             "CREATE INDEX orders2_c ON orders2 (c DESC, a)",
             "INSERT INTO orders2 VALUES (1, 'x', '2024-01-02'), (2, 'y', NULL)",
             "CREATE VIEW att_v AS SELECT a, b FROM orders2",
             "CREATE TABLE \"O'X\" (k integer, v varchar(5))",
             "INSERT INTO \"O'X\" VALUES (7, 'q')",
             "CREATE SCHEMA sysa",
             "CREATE TABLE sysa.t1 (n integer)",
             "CREATE TABLE types (i integer NOT NULL, s smallint, d numeric(9,2), f float8, v varchar(20), "
             "w varchar(300), l text, dt date, tm time, ts timestamp)",
             "CREATE DOMAIN graphic AS text",
             "CREATE DOMAIN vargraph AS text",
             "CREATE DOMAIN varg AS text",
             "CREATE DOMAIN longvarg AS text",
             "CREATE DOMAIN clob AS text",
             "CREATE TABLE refused (g graphic, vg vargraph, v5 varg, lg longvarg, c clob, u uuid)",
             "CREATE TABLE badtype (a integer, g graphic)",
             "COMMENT ON COLUMN orders2.b IS 'the code'",
         })
        testpg::Query(sql);
}

// Each test gets a fresh application database in its own temporary directory. It also gets a
// window that answers the views setting and records stored/removed notices, plus scripted dialog
// and message-box handlers.
class AttachTest : public ::testing::Test {
protected:
    // The window and both handlers are installed before the database is opened, because Open is
    // given that window. Any dialog or box raised from then on goes through the script.
    void SetUp() override {
        MakePgObjects();
        ForgetOracleLogin();
        // The message queue must be usable before a window is created on it.
        ASSERT_TRUE(queue_.ok());
        window_ = platform::CreateWindow(
            [this](platform::WindowId, std::uint32_t msg, platform::MsgParam mp1, platform::MsgParam mp2) {
                // Only the CONFIG.AllowDB2Views identifier is answered, with "1" or "0" from
                // allowViews. Requests for other names are left untouched.
                if (msg == KZMSG_SYSTEM_IDENTIFIER) {
                    auto* r = reinterpret_cast<KZSYSIDREQUEST*>(mp1);
                    if (std::string(r->name) == "CONFIG.AllowDB2Views") r->value->Str(allowViews ? "1" : "0");
                }
                // mp2 carries the object's name as text, so each notice reads e.g. "stored
                // ORDERS2".
                if (msg == KZMSG_OBJECT_STORED || msg == KZMSG_OBJECT_REMOVED)
                    notices.push_back((msg == KZMSG_OBJECT_STORED ? "stored " : "removed ") +
                                      std::string(reinterpret_cast<const char*>(mp2)));
                return platform::MsgResult{0};
            });
        // Each dialog is copied into shown before the script changes it, so tests see the texts
        // and choices as the code filled them in. Dialogs beyond the script are cancelled.
        platform::SetDialogHandler([this](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
            // The Oracle login keeps the server given and is confirmed.
            if (id == KZDLG_ORACLE_LOGIN) return platform::DID_OK;
            // The Oracle login returned above is neither recorded nor counted against the script.
            shown.push_back({id, items});
            if (answers.empty()) return platform::DID_CANCEL;
            Answer a = answers.front();
            answers.pop_front();
            EXPECT_EQ(a.templateId, id);
            // Items not named in the answer keep their filled-in text, so an empty set confirms
            // the dialog as offered.
            for (auto& item : items)
                if (a.set.count(item.id)) item.text = a.set[item.id];
            return a.button;
        });
        // A null text is recorded as an empty string. Without a scripted answer, the platform's
        // default answer for the box style is used, so unscripted questions do not block.
        platform::SetMessageBoxHandler([this](unsigned long, const char*, const char* text, long style) {
            boxes.push_back(text ? text : "");
            if (boxAnswers.empty()) return platform::DefaultMessageBoxAnswer(style);
            const long a = boxAnswers.front();
            boxAnswers.pop_front();
            return a;
        });
        // The application database lives in the per-test temporary directory, so designs stored by
        // one test never reach another.
        const std::string app = dir / "app.VLM";
        ASSERT_EQ(KZDATABASE().Create(app.c_str(), "app", ""), 0) << LastErrorMsg();
        ASSERT_EQ(db.Open(app.c_str(), 0, window_), 0) << LastErrorMsg();
        // Records the PostgreSQL database as the last DB2 database and the ora.db file as the last
        // Oracle one; the attach calls are not given a database by the tests.
        db.LastDatabase(KZDBTYPE_DB2, testpg::Database().c_str());
        oraFile = dir / "ora.db";
        // Creates an empty file so the Oracle-kind path exists. SQLite treats an empty file as an
        // empty database.
        std::ofstream(oraFile).close();
        db.LastDatabase(KZDBTYPE_ORACLE, oraFile.c_str());
        // Drops any error set during setup, so a test's first LastErrorMsg reports only its own
        // calls.
        ClearLastError();
    }
    // The database is closed first because it was opened with the window destroyed last. Resetting
    // the handlers keeps later tests from reaching this fixture's captured members.
    void TearDown() override {
        db.Close();
        platform::SetDialogHandler({});
        platform::SetMessageBoxHandler({});
        platform::DestroyWindow(window_);
    }

    // The connect string the DB2/2 kind attaches with. An attached table's ConnectString is
    // compared against exactly this form.
    std::string Pg() const { return "DSN=QEDBM;DB=" + testpg::Database() + ";"; }
    // Uses SRVR= for the file, whereas an attached Oracle table reports DB=. SameAttachedTable
    // treats the two as the same table.
    std::string Ora() const { return "DSN=QEOR;SRVR=" + oraFile + ";"; }

    // Runs sql on a connection of its own and returns the rows read.
    Rows Select(const std::string& connect, const std::string& sql, std::vector<short> columns) {
        Rows rows;
        KZDB c(&db);
        EXPECT_EQ(c.Connect(connect.c_str()), 0) << LastErrorMsg();
        EXPECT_EQ(c.Open(sql.c_str(), 1), 0) << sql << ": " << LastErrorMsg();
        while (c.FetchNext() == 0) {
            rows.emplace_back();
            for (short n : columns) {
                KZSTRING v;
                c.GetColumn(n, v);
                rows.back().push_back(v.Text());
            }
        }
        // Fetching stops on any non-zero FetchNext. The error is cleared so later LastErrorMsg
        // output says nothing of this read.
        ClearLastError();
        c.Close();
        c.Disconnect();
        return rows;
    }
    // An ASSERT failure here only leaves this helper; the calling test goes on unless it checks
    // for fatal failures.
    void Exec(const std::string& connect, const std::string& sql) {
        KZDB c(&db);
        ASSERT_EQ(c.Connect(connect.c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(c.Execute(sql.c_str()), 0) << sql << ": " << LastErrorMsg();
        c.Disconnect();
    }
    // Ownership of the loaded design passes to the returned pointer. When LoadTable fails, the
    // pointer is empty, which callers test with ASSERT_TRUE.
    std::unique_ptr<KZTABLE> Load(const char* name) {
        KZTABLE* t = nullptr;
        const long rc = db.LoadTable(&t, name);
        EXPECT_EQ(rc, 0) << LastErrorMsg();
        return std::unique_ptr<KZTABLE>(t);
    }
    // Walks every stored table object record. The design's name is the first field of each record,
    // read from position 0. The error left by the ending GetNextObjectRecord is cleared.
    std::vector<std::string> Stored() {
        std::vector<std::string> out;
        KZSTRING r;
        for (long rc = db.GetFirstObjectRecord(KZOBJ_TABLE, r); rc == 0; rc = db.GetNextObjectRecord(KZOBJ_TABLE, r)) {
            long pos = 0;
            KZSTRING name;
            GetFieldFromClipboard(r, pos, name);
            out.push_back(name.Text());
        }
        ClearLastError();
        return out;
    }
    // "NAME TYPE" of every segment of every key, "|" between keys.
    static std::string Keys(const KZTABLE& t) {
        std::string out;
        for (auto* k = t.FirstKeyItem(); k; k = k->Next()) {
            out += (out.empty() ? "" : " | ") + std::string(k->Data()->name.Text()) + " " +
                   std::to_string(k->Data()->KeyType()) + ":";
            for (auto* s = k->Data()->FirstSegmentItem(); s; s = s->Next())
                out += std::string(" ") + s->Data()->Column()->Name() + (s->Data()->Order() ? "-" : "+");
        }
        return out;
    }
    // The rows a design's physical table holds, read over its data source.
    Rows DesignRows(const KZTABLE& t, const std::string& column) {
        long kind = 0;
        EXPECT_EQ(db.DbType(t.ConnectString(), &kind), 0);
        std::string sql = "SELECT ";
        EXPECT_EQ(AppendSqlColumnName(sql, kind, column.c_str()), 0);
        sql += " FROM ";
        EXPECT_EQ(AppendSqlTableName(sql, kind, t.DbName()), 0) << LastErrorMsg();
        return Select(t.ConnectString(), sql + " ORDER BY 1", {1});
    }

    platform::MessageQueue queue_;
    platform::WindowId window_ = 0;
    // Holds app.VLM, ora.db and the dBase directories the tests create.
    testutil::TempDir dir;
    std::string oraFile;
    KZDATABASE db;
    // Read by the window procedure each time the views setting is requested, so a test can switch
    // it between attaches.
    bool allowViews = false;
    // Consumed from the front, one per dialog other than the Oracle login. Whatever is left over
    // stays for the next call.
    std::deque<Answer> answers;
    // Consumed one per message box. When it is empty, boxes get their default answer.
    std::deque<long> boxAnswers;
    std::vector<std::pair<long, std::vector<platform::DialogItem>>> shown;
    std::vector<std::string> boxes;
    std::vector<std::string> notices;
};

const long OK = platform::DID_OK;

// The columns of the kind's column statement that describe a column.
std::vector<short> ColumnsRead(long kind) {
    return kind == 4 ? std::vector<short>{1, 2, 3, 4, 5} : std::vector<short>{1, 2, 3, 4, 5, 6};
}
const long CANCEL = platform::DID_CANCEL;

// The table-list statements exactly, each then run on the real catalogue;
// the rows are those of this test's own objects.
TEST_F(AttachTest, TableListStatementsPerKindRunOnTheCatalogues) {
    // Each case gives the kind, creator and table patterns, the views flag, the exact statement
    // expected and the set of CREATOR.NAME rows it must return here.
    const struct {
        long kind;
        const char* creator;
        const char* table;
        bool views;
        const char* sql;
        std::set<std::string> rows;
    } cases[] = {
        {1, "", "", false, "SELECT CREATOR, NAME FROM SYSIBM.SYSTABLES WHERE TYPE='T'",
         {"PUBLIC.ORDERS2", "PUBLIC.O'X", "SYSA.T1", "PUBLIC.TYPES", "PUBLIC.REFUSED", "PUBLIC.BADTYPE"}},
        {1, "", "att%", true,
         "SELECT CREATOR, NAME FROM SYSIBM.SYSTABLES WHERE ( TYPE='T' OR TYPE='V' ) AND UPPER(NAME) LIKE 'ATT%'",
         {"PUBLIC.ATT_V"}},
        {1, "SYS", "", false,
         "SELECT CREATOR, NAME FROM SYSIBM.SYSTABLES WHERE TYPE='T' AND CREATOR LIKE 'SYS     '", {}},
        {1, "sys%", "", false, "SELECT CREATOR, NAME FROM SYSIBM.SYSTABLES WHERE TYPE='T' AND CREATOR LIKE 'SYS%'",
         {"SYSA.T1"}},
        {1, "", "O'X", false, "SELECT CREATOR, NAME FROM SYSIBM.SYSTABLES WHERE TYPE='T' AND UPPER(NAME) LIKE 'O''X'",
         {"PUBLIC.O'X"}},
        {4, "public", "ord%", false,
         "SELECT CREATOR, TNAME FROM SYSTEM.SYSCATALOG WHERE TABLETYPE='R' AND CREATOR LIKE 'PUBLIC  ' "
         "AND UPPER(TNAME) LIKE 'ORD%'",
         {"PUBLIC.ORDERS2"}},
        {5, "O'X", "", false,
         "SELECT CREATOR, NAME FROM SYSIBM.SYSTABLES WHERE TYPE='T' AND CREATOR LIKE 'O''X     '", {}},
        {6, "", "ORD%", false, "SELECT SYSTEM_TABLE_SCHEMA, NAME FROM QSYS2.SYSTABLES WHERE UPPER(NAME) LIKE 'ORD%'",
         {"PUBLIC.ORDERS2"}},
        {6, "Sysa", "t_", false,
         "SELECT SYSTEM_TABLE_SCHEMA, NAME FROM QSYS2.SYSTABLES WHERE SYSTEM_TABLE_SCHEMA LIKE 'SYSA      ' "
         "AND UPPER(NAME) LIKE 'T_'",
         {"SYSA.T1"}},
        {6, "SYS%", "", false,
         "SELECT SYSTEM_TABLE_SCHEMA, NAME FROM QSYS2.SYSTABLES WHERE SYSTEM_TABLE_SCHEMA LIKE 'SYS%'",
         {"SYSA.T1"}},
    };
    for (const auto& c : cases) {
        // Each kind's catalogue qualifier is taken from the database object rather than written
        // out: kind 1 DB2/2, kind 4 SQL/DS, kind 5 DB2/MVS, otherwise DB2/400.
        const char* q = c.kind == 1 ? db.Db2CatalogCreator()
                        : c.kind == 4 ? db.SqldsCatalogCreator()
                        : c.kind == 5 ? db.Db2MvsCatalogCreator()
                                      : db.Db2400CatalogLibrary();
        // The creator pattern goes through AttachCreatorPattern first. That call pads and
        // upper-cases it, and doubles quotes, as in 'O''X     '.
        const std::string sql = AttachListSql(c.kind, q, AttachCreatorPattern(c.kind, c.creator), c.table, c.views);
        EXPECT_EQ(sql, c.sql);
        std::set<std::string> rows;
        for (const auto& r : Select(Pg(), sql, {1, 2}))
            if (r[0] != "SYSIBM" && r[0] != "SYSTEM" && r[0] != "QSYS2") rows.insert(r[0] + "." + r[1]);
        EXPECT_EQ(rows, c.rows) << sql;
    }

    // The Oracle-kind list has no filter. Only the presence of STAFF is checked, not the whole
    // set.
    Exec(Ora(), "CREATE TABLE STAFF (ID NUMBER(5,0))");
    const std::string oracle = AttachListSql(2, "", "", "", false);
    EXPECT_EQ(oracle, "SELECT OWNER, TABLE_NAME FROM ALL_TABLES");
    bool staff = false;
    for (const auto& r : Select(Ora(), oracle, {1, 2})) staff = staff || r[1] == "STAFF";
    EXPECT_TRUE(staff);
    // Both the owner and the table name have their quotes doubled inside the literals.
    EXPECT_EQ(AttachColumnsSql(2, "", "O'W", "T'N"),
              "SELECT COLUMN_NAME, DATA_TYPE, DATA_LENGTH, DATA_SCALE, NULLABLE, COLUMN_ID FROM ALL_TAB_COLUMNS "
              "WHERE TABLE_NAME='T''N' AND OWNER='O''W' ORDER BY COLUMN_ID");
}

// A typed table pattern matches names that differ only in case on every
// DB2 kind; in double quotes it matches the case it gives. '*' is any text.
TEST_F(AttachTest, TablePatternsIgnoreCaseUnlessDelimited) {
    // The quoted names keep their case. mylower is folded by PostgreSQL, yet the catalogue reports
    // it as MYLOWER, as the expected sets show.
    testpg::Query("CREATE TABLE \"MY TABLE\" (a integer)");
    testpg::Query("CREATE TABLE \"MixedCase\" (a integer)");
    testpg::Query("CREATE TABLE mylower (a integer)");
    const struct {
        const char* pattern;
        std::set<std::string> names;
    } cases[] = {
        {"m*", {"MY TABLE", "MixedCase", "MYLOWER"}},
        {"my*", {"MY TABLE", "MYLOWER"}},
        {"MIX%", {"MixedCase"}},
        {"my t_ble", {"MY TABLE"}},
        {"\"Mi*\"", {"MixedCase"}},
        {"\"mi%\"", {}},
        {"\"MY%\"", {"MY TABLE", "MYLOWER"}},
    };
    // The same patterns must give the same names on every DB2 catalogue.
    for (long kind : {1L, 4L, 5L, 6L}) {
        const char* q = kind == 1 ? db.Db2CatalogCreator()
                        : kind == 4 ? db.SqldsCatalogCreator()
                        : kind == 5 ? db.Db2MvsCatalogCreator()
                                    : db.Db2400CatalogLibrary();
        for (const auto& c : cases) {
            const std::string sql = AttachListSql(kind, q, "", c.pattern, false);
            std::set<std::string> names;
            for (const auto& r : Select(Pg(), sql, {1, 2}))
                if (r[0] == "PUBLIC") names.insert(r[1]);
            EXPECT_EQ(names, c.names) << sql;
        }
    }
    // Through the dialog: a lower-case pattern lists the mixed-case table.
    answers = {{121, OK, {{104, "mixed*"}}}, {109, OK, {}}, {102, OK, {}}};
    ASSERT_EQ(db.AttachDB2Table(), 0) << LastErrorMsg();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].second[2].choices, std::vector<std::string>{"PUBLIC.MixedCase"});
    // Dropped because the PostgreSQL objects outlive this test, and later pattern lists would
    // otherwise pick these tables up.
    testpg::Query("DROP TABLE \"MY TABLE\", \"MixedCase\", mylower");
}

// Every DB2 kind maps the same real columns alike; memo, date and time
// adjustments included.
TEST_F(AttachTest, TypeMapsAndAdjustmentsOverRealCatalogueRows) {
    const std::map<std::string, std::string> expected = {
        {"I", "2 32 0 0 "},   {"S", "2 32 0 1 "},    {"D", "2 9 2 1 "},  {"F", "2 32  1 "},     {"V", "1 20  1 "},
        {"W", "7 32  1 "},    {"L", "7   1 "},       {"DT", "5 32  1 GD"}, {"TM", "6 32  1 GT"}, {"TS", "3 32  1 "},
    };
    for (long kind : {1L, 4L, 5L, 6L}) {
        // Here the qualifier is written out per kind instead of being read from the database.
        const char* q = kind == 4 ? "SYSTEM" : kind == 6 ? "QSYS2" : "SYSIBM";
        const std::vector<short> read = ColumnsRead(kind);
        KZTABLE design(&db);
        for (const auto& r : Select(Pg(), AttachColumnsSql(kind, q, "PUBLIC", "TYPES"), read)) {
            // The seventh member stays empty. For kind 4 the fourth member is empty and rows 3 and
            // 4 fill the fifth and sixth.
            KZATTACHCOLUMN c{r[0], r[1], r[2], kind == 4 ? "" : r[3], kind == 4 ? r[3] : r[4], kind == 4 ? r[4] : r[5], ""};
            ASSERT_EQ(AttachAddColumn(design, kind, c), 0) << kind << " " << r[1] << ": " << LastErrorMsg();
        }
        std::map<std::string, std::string> got;
        for (auto* it = design.FirstColumnItem(); it; it = it->Next()) {
            const KZCOLUMN& c = *it->Data();
            // For these plain upper-case names the name in the database and the design name are
            // the same.
            EXPECT_STREQ(c.DbName(), c.Name());
            got[c.Name()] = std::string(c.type.Text()) + " " + c.length.Text() + " " + c.decimals.Text() + " " +
                            c.nulls.Text() + " " + c.format.Text();
        }
        EXPECT_EQ(got, expected) << "kind " << kind;
    }

    // Refused types, with the kind's message; a refused column is not added.
    const std::map<long, std::map<std::string, std::string>> refused = {
        {1,
         {{"G", "DB2/2 graphic string data types not supported."},
          {"VG", "DB2/2 graphic string data types not supported."},
          {"V5", "DB2/2 data type 'VARG' not recognized."},
          {"LG", "DB2/2 graphic string data types not supported."},
          {"C", "DB2/2 data type 'CLOB' not supported."},
          {"U", "DB2/2 data type 'UUID' not recognized."}}},
        {4,
         {{"G", "SQL/DS data type 'GRAPHIC' not supported."},
          {"VG", "SQL/DS data type 'VARGRAPH' not supported."},
          {"V5", "SQL/DS data type 'VARG' not recognized."},
          {"LG", "SQL/DS data type 'LONGVARG' not supported."},
          {"C", "SQL/DS data type 'CLOB' not recognized."},
          {"U", "SQL/DS data type 'UUID' not recognized."}}},
        {5,
         {{"G", "DB2/2 graphic data types not supported."},
          {"VG", "DB2/MVS data type 'VARGRAPH' not recognized."},
          {"V5", "DB2/2 graphic data types not supported."},
          {"LG", "DB2/2 graphic data types not supported."},
          {"C", "DB2/MVS data type 'CLOB' not recognized."},
          {"U", "DB2/MVS data type 'UUID' not recognized."}}},
        {6,
         {{"G", "DB2/2 graphic data types not supported."},
          {"VG", "DB2/2 graphic data types not supported."},
          {"V5", "DB2/400 data type 'VARG' not recognized."},
          {"LG", "DB2/2 graphic data types not supported."},
          {"C", "DB2/400 data type 'CLOB' not recognized."},
          {"U", "DB2/400 data type 'UUID' not recognized."}}},
    };
    // Each refused column goes into a fresh design, so the check that no column was added concerns
    // that column alone.
    for (const auto& [kind, messages] : refused) {
        const char* q = kind == 4 ? "SYSTEM" : kind == 6 ? "QSYS2" : "SYSIBM";
        const std::vector<short> read = ColumnsRead(kind);
        for (const auto& r : Select(Pg(), AttachColumnsSql(kind, q, "PUBLIC", "REFUSED"), read)) {
            KZTABLE design(&db);
            KZATTACHCOLUMN c{r[0], r[1], r[2], kind == 4 ? "" : r[3], kind == 4 ? r[3] : r[4], "", ""};
            EXPECT_EQ(AttachAddColumn(design, kind, c), -9999);
            EXPECT_EQ(std::string(LastErrorMsg()), messages.at(r[0])) << kind << " " << r[1];
            // A refused column leaves the design without any column, not with a partial one.
            EXPECT_EQ(design.FirstColumnItem(), nullptr);
            ClearLastError();
        }
    }

    // Oracle: NUMBER keeps its scale, a null scale empties the decimals,
    // LONG is a memo without length, DATE a timestamp, RAW binary; the
    // description stays empty.
    Exec(Ora(), "CREATE TABLE OT (N NUMBER(9,2), I NUMBER, V VARCHAR2(20), L LONG, D DATE, R RAW(16))");
    KZTABLE design(&db);
    // Read straight from the SQLite file through the Oracle-kind connect string. The sixth column
    // read is not passed on.
    for (const auto& r : Select(Ora(), AttachColumnsSql(2, "", "PUBLIC", "OT"), {1, 2, 3, 4, 5, 6})) {
        KZATTACHCOLUMN c{r[0], r[1], r[2], r[3], r[4], "", ""};
        ASSERT_EQ(AttachAddColumn(design, 2, c), 0) << r[1] << ": " << LastErrorMsg();
    }
    std::vector<std::string> got;
    for (auto* it = design.FirstColumnItem(); it; it = it->Next())
        got.push_back(std::string(it->Data()->Name()) + " " + it->Data()->type.Text() + " " +
                      it->Data()->length.Text() +
                      " " + it->Data()->decimals.Text() + " " + it->Data()->description.Text());
    EXPECT_EQ(got, (std::vector<std::string>{"N 2 32 2 ", "I 2 32  ", "V 1 20  ", "L 7   ", "D 3 32  ", "R 4 32  "}));
}

// A DB2/2 table with a two-column primary key and a descending index is
// attached, reads its rows where they are, and attaching it again stores
// nothing.
TEST_F(AttachTest, Db2TableWithKeysAttachesAndReattachStoresNothing) {
    // Item 102 is emptied and item 104 gets "ord%", so the list holds only ORDERS2. The untouched
    // name dialog stores the design under the offered name.
    answers = {{121, OK, {{102, ""}, {104, "ord%"}}}, {109, OK, {}}, {102, OK, {}}};
    ASSERT_EQ(db.AttachDB2Table(), 0) << LastErrorMsg();
    ASSERT_GE(shown.size(), 2u);
    const auto& list = shown[1].second;
    EXPECT_EQ(list[0].text, "Select Table to Attach");
    EXPECT_EQ(list[1].text, "~Table");
    EXPECT_EQ(list[2].choices, std::vector<std::string>{"PUBLIC.ORDERS2"});
    EXPECT_EQ(Stored(), std::vector<std::string>{"ORDERS2"});

    auto t = Load("ORDERS2");
    ASSERT_TRUE(t);
    EXPECT_STREQ(t->DbName(), "PUBLIC.ORDERS2");
    EXPECT_EQ(std::string(t->ConnectString()), "DSN=QEDBM;DB=" + testpg::Database() + ";");
    // The primary key comes first with both columns ascending; the descending c leads the index.
    EXPECT_EQ(Keys(*t), "ORDERS2_PKEY 3: A+ B+ | ORDERS2_C 0: C- A+");
    EXPECT_STREQ(t->Column("B")->Description(), "the code");
    // The rows are read at the data source the design names, not from a copy.
    EXPECT_EQ(DesignRows(*t, "B"), (Rows{{"x"}, {"y"}}));

    // Again: the name is confirmed (replace: yes) and nothing is stored.
    const std::string before = Stored().front();
    notices.clear();
    // The single box expected is the replace question, answered yes. Any later box would take its
    // default answer.
    boxAnswers = {platform::MBID_YES};
    answers = {{121, OK, {{104, "ORDERS2"}}}, {109, OK, {}}, {102, OK, {}}};
    ASSERT_EQ(db.AttachDB2Table(), 0) << LastErrorMsg();
    platform::QueueMessage m;
    while (platform::PeekMsg(m)) platform::DispatchMsg(m);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(boxes.size(), 1u);  // the replace question of the name dialog only
    EXPECT_EQ(Stored(), std::vector<std::string>{"ORDERS2"});
}

// The other DB2 kinds read the same table through their own catalogues:
// SQL/DS and DB2/MVS with keys, DB2/400 without.
TEST_F(AttachTest, OtherDb2KindsReadTheirOwnCatalogues) {
    const struct {
        // Each case calls its kind's attach through a member-function pointer, so one loop covers
        // the kinds.
        long (KZDATABASE::*attach)();
        const char* dsn;
        const char* name;
        const char* keys;
    } cases[] = {
        {&KZDATABASE::AttachSQLDSTable, "QEDS", "DS", "ORDERS2_PKEY 3: A+ B+ | ORDERS2_C 0: C- A+"},
        {&KZDATABASE::AttachDB2MVSTable, "QEDB2MVS", "MVS", "ORDERS2_C 0: C- A+ | ORDERS2_PKEY 3: A+ B+"},
        {&KZDATABASE::AttachDB2400Table, "QEDB2400", "AS400", ""},
    };
    for (const auto& c : cases) {
        // Item 102 of the name dialog is set to c.name, so each kind stores its own design instead
        // of replacing the previous one.
        answers = {{121, OK, {{102, "PUBLIC"}, {104, "ORDERS2"}}}, {109, OK, {}}, {102, OK, {{102, c.name}}}};
        ASSERT_EQ((db.*c.attach)(), 0) << c.dsn << ": " << LastErrorMsg();
        auto t = Load(c.name);
        ASSERT_TRUE(t);
        // Every kind reaches the same PostgreSQL database; only the DSN differs.
        EXPECT_EQ(std::string(t->ConnectString()), std::string("DSN=") + c.dsn + ";DB=" + testpg::Database() + ";");
        EXPECT_STREQ(t->DbName(), "PUBLIC.ORDERS2");
        EXPECT_EQ(Keys(*t), c.keys) << c.dsn;
        // The date column gets the GD format on these kinds too.
        EXPECT_STREQ(t->Column("C")->format.Text(), "GD");
        EXPECT_EQ(DesignRows(*t, "A"), (Rows{{"1"}, {"2"}})) << c.dsn;
    }
}

// A view is listed and attached only with AllowDB2Views; a table whose
// name holds a quote attaches and reads its rows.
TEST_F(AttachTest, ViewsWithAllowDb2ViewsAndQuotedNames) {
    // With views refused, the pattern finds nothing. The attach fails with this message before any
    // list is shown.
    answers = {{121, OK, {{104, "ATT_V"}}}};
    EXPECT_EQ(db.AttachDB2Table(), -9999);
    EXPECT_STREQ(LastErrorMsg(), "There are no tables to attach to at this connection.");
    ClearLastError();

    // The window procedure now answers "1" when the views setting is requested.
    allowViews = true;
    answers = {{121, OK, {{104, "ATT_V"}}}, {109, OK, {}}, {102, OK, {}}};
    ASSERT_EQ(db.AttachDB2Table(), 0) << LastErrorMsg();
    auto v = Load("ATT_V");
    ASSERT_TRUE(v);
    EXPECT_EQ(DesignRows(*v, "A"), (Rows{{"1"}, {"2"}}));

    // The lower-case pattern still finds O'X, because patterns ignore case. The name dialog gives
    // the design a plain name.
    answers = {{121, OK, {{104, "o'x"}}}, {109, OK, {}}, {102, OK, {{102, "Quoted"}}}};
    ASSERT_EQ(db.AttachDB2Table(), 0) << LastErrorMsg();
    auto q = Load("Quoted");
    ASSERT_TRUE(q);
    EXPECT_STREQ(q->DbName(), "PUBLIC.O'X");
    EXPECT_EQ(DesignRows(*q, "V"), (Rows{{"q"}}));
}

// Cancel in the attach dialog or the name dialog gives 96, closing the
// list gives 0; a refused type stores nothing and asks no name.
TEST_F(AttachTest, CancelsAndRefusalsStoreNothing) {
    // Cancelling the first dialog returns KZ_CANCELED and leaves an error to clear.
    answers = {{121, CANCEL, {}}};
    EXPECT_EQ(db.AttachDB2Table(), KZ_CANCELED);
    ClearLastError();
    // Cancelling the list is not a cancel: the call returns 0.
    answers = {{121, OK, {}}, {109, CANCEL, {}}};
    EXPECT_EQ(db.AttachDB2Table(), 0);
    answers = {{121, OK, {{104, "ORDERS2"}}}, {109, OK, {}}, {102, CANCEL, {}}};
    EXPECT_EQ(db.AttachDB2Table(), KZ_CANCELED);
    ClearLastError();
    // Cleared so the count below covers only the next attach.
    shown.clear();
    // BADTYPE's graphic column is refused while the design is built, so the name dialog never
    // comes.
    answers = {{121, OK, {{104, "BADTYPE"}}}, {109, OK, {}}, {102, OK, {}}};
    EXPECT_EQ(db.AttachDB2Table(), -9999);
    EXPECT_STREQ(LastErrorMsg(), "DB2/2 graphic string data types not supported.");
    EXPECT_EQ(shown.size(), 2u);  // no name dialog
    EXPECT_TRUE(Stored().empty());
}

// Oracle: the table list without a pattern dialog; a unique index backing
// the primary key becomes a primary key.
TEST_F(AttachTest, OracleTableWithPrimaryKey) {
    // The primary key makes a unique index in the file. The attach must report it as the primary
    // key beside the plain STAFF_NAME index.
    Exec(Ora(), "CREATE TABLE STAFF (ID NUMBER(5,0) NOT NULL, NAME VARCHAR2(20), PRIMARY KEY (ID))");
    Exec(Ora(), "CREATE INDEX STAFF_NAME ON STAFF (NAME)");
    Exec(Ora(), "INSERT INTO STAFF VALUES (3, 'Ada')");
    // No pattern dialog is scripted. The first dialog is the list, and item 101 picks the table.
    answers = {{109, OK, {{101, "PUBLIC.STAFF"}}}, {102, OK, {}}};
    ASSERT_EQ(db.AttachOracleTable(), 0) << LastErrorMsg();
    auto t = Load("STAFF");
    ASSERT_TRUE(t);
    // The design keeps the file under DB= even though the fixture's connect string uses SRVR=.
    EXPECT_EQ(std::string(t->ConnectString()), "DSN=QEOR;DB=" + oraFile + ";");
    EXPECT_STREQ(t->DbName(), "PUBLIC.STAFF");
    std::string keys = Keys(*t);
    // Only the key type and segment are matched for the primary key; its name is left open.
    EXPECT_NE(keys.find(" 3: ID+"), std::string::npos) << keys;
    EXPECT_NE(keys.find("STAFF_NAME 0: NAME+"), std::string::npos) << keys;
    EXPECT_STREQ(t->Column("ID")->description.Text(), "");
    EXPECT_EQ(DesignRows(*t, "NAME"), (Rows{{"Ada"}}));
}

// dBase: the design is named after the file, keeps the full path with its
// extension, text lengths lose the reported terminator; attaching the same
// file again stores nothing.
TEST_F(AttachTest, DbaseFileFromTheFileDialog) {
    const std::string data = dir / "data";
    std::filesystem::create_directories(data);
    // The DSN creates the file in the directory, whose only entry is then taken as the table's
    // path.
    Exec("DSN=QEDBF;DB=" + data + ";", "CREATE TABLE ORDERS (ID NUMERIC(5,0), NAME CHAR(10), PLACED DATE)");
    Exec("DSN=QEDBF;DB=" + data + ";", "INSERT INTO ORDERS VALUES (4, 'Bea', NULL)");
    std::string file;
    for (const auto& e : std::filesystem::directory_iterator(data)) file = e.path().string();
    ASSERT_FALSE(file.empty());

    // The file dialog's name item gets the path. The name dialog keeps its offer, so the design is
    // named after the file.
    answers = {{KZDLG_FILE_OPEN, OK, {{KZDLG_FILE_NAME, file}}}, {102, OK, {}}};
    ASSERT_EQ(db.AttachDbaseTable(), 0) << LastErrorMsg();
    EXPECT_EQ(shown[0].second[0].text, "Select Table to Attach");
    EXPECT_EQ(shown[0].second[1].text, "*.DBF");
    auto t = Load("ORDERS");
    ASSERT_TRUE(t);
    EXPECT_EQ(std::string(t->DbName()), file);
    // The connect string carries no DB part; the full path lives in DbName instead.
    EXPECT_STREQ(t->ConnectString(), "DSN=QEDBF;");
    EXPECT_STREQ(t->Column("NAME")->length.Text(), "10");
    EXPECT_STREQ(t->Column("PLACED")->type.Text(), "5");
    EXPECT_EQ(DesignRows(*t, "NAME"), (Rows{{"Bea"}}));

    // Attaching the same file again asks the replace question once and still leaves a single
    // design.
    boxAnswers = {platform::MBID_YES};
    answers = {{KZDLG_FILE_OPEN, OK, {{KZDLG_FILE_NAME, file}}}, {102, OK, {}}};
    ASSERT_EQ(db.AttachDbaseTable(), 0) << LastErrorMsg();
    EXPECT_EQ(Stored(), std::vector<std::string>{"ORDERS"});
    EXPECT_EQ(boxes.size(), 1u);

    // Cancelling the file dialog returns 0, unlike the DB2 first dialog's KZ_CANCELED.
    answers = {{KZDLG_FILE_OPEN, CANCEL, {}}};
    EXPECT_EQ(db.AttachDbaseTable(), 0);

    // The file name typed in another case finds the file.
    const std::string upper = data + "/COPY.DBF";
    std::filesystem::copy_file(file, upper);
    answers = {{KZDLG_FILE_OPEN, OK, {{KZDLG_FILE_NAME, data + "/Copy.dbf"}}}, {102, OK, {}}};
    ASSERT_EQ(db.AttachDbaseTable(), 0) << LastErrorMsg();
    auto again = Load("COPY");
    ASSERT_TRUE(again);
    EXPECT_EQ(std::string(again->DbName()), upper);
    EXPECT_EQ(DesignRows(*again, "NAME"), (Rows{{"Bea"}}));
}

// A table and a column made quoted in upper case ("PARTS", "ID") are told
// from folded names: the catalogue gives them delimited, the design keeps
// the plain name, and a query over the design reads, inserts and updates
// the rows the server holds under those names.
TEST_F(AttachTest, QuotedUpperCaseNamesReachTheirTable) {
    // IF EXISTS lets the CREATEs succeed even when an earlier run left these tables behind.
    testpg::Query("DROP TABLE IF EXISTS \"PARTS\", parts");
    testpg::Query("CREATE TABLE \"PARTS\" (\"ID\" integer PRIMARY KEY, qty integer)");
    testpg::Query("CREATE TABLE parts (other integer)");
    testpg::Query("INSERT INTO \"PARTS\" VALUES (1, 10)");
    // The pattern lists both PARTS tables. Item 101 picks the delimited one by its quoted
    // catalogue name.
    answers = {{121, OK, {{104, "%PARTS%"}}}, {109, OK, {{101, "PUBLIC.\"PARTS\""}}}, {102, OK, {}}};
    ASSERT_EQ(db.AttachDB2Table(), 0) << LastErrorMsg();
    auto t = Load("PARTS");
    ASSERT_TRUE(t);
    EXPECT_STREQ(t->DbName(), "PUBLIC.\"PARTS\"");
    ASSERT_TRUE(t->Column("ID"));
    // Only ID keeps its quotes in the database name. qty, folded by the server, is reached as
    // plain QTY.
    EXPECT_STREQ(t->Column("ID")->DbName(), "\"ID\"");
    EXPECT_STREQ(t->Column("QTY")->DbName(), "QTY");
    EXPECT_NE(Keys(*t).find(": ID+"), std::string::npos) << Keys(*t);

    KZQUERY* made = nullptr;
    // The query spells the design's names in mixed case. It must still reach the quoted upper-case
    // table through the design.
    ASSERT_EQ(KZQUERY::Create(&made, "Q", "SELECT Id, Qty FROM Parts ORDER BY Id", &db), 0) << LastErrorMsg();
    std::unique_ptr<KZQUERY> q(made);
    auto set = [&](const char* column, const char* text) {
        KZSTRING v;
        v.Str(text);
        return q->SetColumnData(column, v);
    };
    // A row must be fetched and locked before Update changes it. The same column data is then
    // reused to insert a second row.
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    ASSERT_EQ(set("Qty", "11"), 0) << LastErrorMsg();
    ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    ASSERT_EQ(set("Id", "2"), 0) << LastErrorMsg();
    ASSERT_EQ(set("Qty", "20"), 0) << LastErrorMsg();
    ASSERT_EQ(q->Insert(), 0) << LastErrorMsg();
    ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
    // Read straight from PostgreSQL, proving the update and the insert reached "PARTS", not parts.
    EXPECT_EQ(testpg::Query("SELECT string_agg(\"ID\" || '|' || qty, ';' ORDER BY \"ID\") FROM \"PARTS\""),
              "1|11;2|20");
    testpg::Query("DROP TABLE \"PARTS\", parts");
}

// Tables whose names hold blanks, quotes or mixed case attach under a valid
// design name and are reached again under the name the catalogue gave.
TEST_F(AttachTest, OddTableNamesAttachDelimited) {
    // The table name has a blank and mixed case. The column "Qty" keeps its case, which design
    // columns keep too.
    testpg::Query("CREATE TABLE \"My Table\" (\"Qty\" integer, note varchar(5))");
    testpg::Query("INSERT INTO \"My Table\" VALUES (3, 'm')");
    answers = {{121, OK, {{104, "M%"}}}, {109, OK, {{101, "PUBLIC.My Table"}}}, {102, OK, {}}};
    ASSERT_EQ(db.AttachDB2Table(), 0) << LastErrorMsg();
    auto mixed = Load("My Table");
    ASSERT_TRUE(mixed);
    EXPECT_STREQ(mixed->DbName(), "PUBLIC.My Table");
    EXPECT_TRUE(mixed->Column("Qty"));
    EXPECT_EQ(DesignRows(*mixed, "Qty"), (Rows{{"3"}}));
    testpg::Query("DROP TABLE \"My Table\"");

    // O'HARA's design name drops the quote and becomes OHARA, while DbName keeps the catalogue's
    // name as given.
    for (const char* table : {"Our Table", "O'HARA"}) {
        SCOPED_TRACE(table);
        std::string quoted = std::string("\"") + table + "\"";
        Exec(Ora(), "CREATE TABLE " + quoted + " (ID NUMBER(5,0), NAME VARCHAR2(10))");
        Exec(Ora(), "INSERT INTO " + quoted + " VALUES (1, 'n')");
        answers = {{109, OK, {{101, std::string("PUBLIC.") + table}}}, {102, OK, {}}};
        ASSERT_EQ(db.AttachOracleTable(), 0) << LastErrorMsg();
        auto t = Load(std::string(table) == "O'HARA" ? "OHARA" : table);
        ASSERT_TRUE(t);
        EXPECT_EQ(std::string(t->DbName()), std::string("PUBLIC.") + table);
        EXPECT_EQ(DesignRows(*t, "NAME"), (Rows{{"n"}}));
    }

    const std::string data = dir / "odd";
    std::filesystem::create_directories(data);
    Exec("DSN=QEDBF;DB=" + data + ";", "CREATE TABLE PARTS (ID NUMERIC(5,0), NAME CHAR(10))");
    Exec("DSN=QEDBF;DB=" + data + ";", "INSERT INTO PARTS VALUES (2, 'p')");
    // The single file the DSN created, copied below under each odd name.
    std::string made;
    for (const auto& e : std::filesystem::directory_iterator(data)) made = e.path().string();
    for (const char* file : {"my parts.DBF", "O'Brien.DBF"}) {
        SCOPED_TRACE(file);
        const std::string path = data + "/" + file;
        std::filesystem::copy_file(made, path);
        answers = {{KZDLG_FILE_OPEN, OK, {{KZDLG_FILE_NAME, path}}}, {102, OK, {}}};
        ASSERT_EQ(db.AttachDbaseTable(), 0) << LastErrorMsg();
        // The quote is dropped from the design name, and the blank is kept.
        auto t = Load(std::string(file) == "O'Brien.DBF" ? "OBrien" : "my parts");
        ASSERT_TRUE(t);
        EXPECT_EQ(std::string(t->DbName()), path);
        EXPECT_EQ(DesignRows(*t, "NAME"), (Rows{{"p"}}));
    }
    // A name that cannot go into SQL at all is refused as such.
    answers = {{KZDLG_FILE_OPEN, OK, {{KZDLG_FILE_NAME, data + "/a\"b.DBF"}}}};
    EXPECT_EQ(db.AttachDbaseTable(), -9999);
    EXPECT_EQ(std::string(LastErrorMsg()), "The file name '" + data + "/a\"b.DBF' cannot be used in SQL.");
}

// The digits of a number design whose field has the width and places: the
// most whose field is that wide, a 20-wide field of no places holding 20.
TEST(AttachNames, DbaseFieldDigitsInvertTheFieldWidth) {
    // Worked examples: N(7,2) gives 5 digits and N(12,2) gives 10. N(20,0) gives 20 while N(19,0)
    // gives 18, and N(25,0) gives 24.
    const struct {
        long width, places, digits;
    } cases[] = {{20, 0, 20}, {19, 0, 18}, {2, 0, 1}, {1, 0, 1}, {7, 2, 5},
                 {12, 2, 10}, {20, 2, 19}, {20, 19, 19}, {4, 2, 2}, {25, 0, 24}};
    for (const auto& c : cases)
        EXPECT_EQ(DbaseFieldDigits(c.width, c.places), c.digits) << "N(" << c.width << "," << c.places << ")";
}

// An attached number column keeps its declared digits, so that a table made
// again from the design (a column added) has the same number types and
// every value, of full width too, arrives whole: the DB2 kinds (DECIMAL),
// the Oracle-kind file (NUMBER) and a dBase file (N), each read back from
// the data source itself.
TEST_F(AttachTest, RestructuringAnAttachedTableKeepsNumberTypesAndValues) {
    // The design gets an extra text column and loses its database name, so CreateAndSave makes a
    // new physical table. Its name is returned; an empty string means the load failed.
    auto restructure = [&](const char* name) {
        auto t = Load(name);
        EXPECT_TRUE(t);
        if (!t) return std::string();
        t->AddColumn("Extra", "", KZCOL_TEXT, 5, 0, 1, "", "", "", "");
        t->dbName.Clear();
        EXPECT_EQ(t->CreateAndSave(), 0) << name << ": " << LastErrorMsg();
        return std::string(t->DbName());
    };

    // DB2 kinds: every catalogue reads DECIMAL(25,0) and DECIMAL(5,2).
    testpg::Query("CREATE TABLE wide (big numeric(25,0), small numeric(5,2), i integer)");
    testpg::Query("INSERT INTO wide VALUES (9999999999999999999999999, 123.45, 1), "
                  "(-1234567890123456789012345, -999.99, 2)");
    const struct {
        long (KZDATABASE::*attach)();
        const char* name;
    } db2[] = {{&KZDATABASE::AttachDB2Table, "W1"},
               {&KZDATABASE::AttachSQLDSTable, "W4"},
               {&KZDATABASE::AttachDB2MVSTable, "W5"},
               {&KZDATABASE::AttachDB2400Table, "W6"}};
    for (const auto& c : db2) {
        SCOPED_TRACE(c.name);
        answers = {{121, OK, {{102, "PUBLIC"}, {104, "WIDE"}}}, {109, OK, {}}, {102, OK, {{102, c.name}}}};
        ASSERT_EQ((db.*c.attach)(), 0) << LastErrorMsg();
        std::string table = restructure(c.name);
        // Lower-cased because information_schema holds the folded names of unquoted tables.
        for (char& ch : table) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const size_t dot = table.find('.');
        ASSERT_NE(dot, std::string::npos) << table;
        // The new table must differ from the attached one; otherwise the checks below would read
        // the source again.
        ASSERT_NE(table, "public.wide");
        // Precision and scale are read from the new table itself, which shows the design kept
        // DECIMAL(25,0) and DECIMAL(5,2).
        EXPECT_EQ(testpg::Query("SELECT string_agg(column_name || ' ' || data_type || '(' || numeric_precision || "
                                "',' || numeric_scale || ')', '; ' ORDER BY column_name) FROM information_schema.columns "
                                "WHERE table_schema = '" + table.substr(0, dot) + "' AND table_name = '" +
                                table.substr(dot + 1) + "' AND column_name IN ('big', 'small')"),
                  "big numeric(25,0); small numeric(5,2)");
        EXPECT_EQ(testpg::Query("SELECT string_agg(big || ' ' || small, '; ' ORDER BY i) FROM " + table),
                  "9999999999999999999999999 123.45; -1234567890123456789012345 -999.99");
    }
    testpg::Query("DROP TABLE wide");

    // The Oracle-kind file: NUMBER(25,0) and NUMBER(5,2); NUMBER without
    // digits stays NUMBER, floating.
    Exec(Ora(), "CREATE TABLE WIDE (BIG NUMBER(25,0), SMALL NUMBER(5,2), N NUMBER)");
    // (A 25-digit value is refused there: the file keeps whole numbers of
    // 64 bits and 15-digit others exactly, and stores nothing rounded.)
    Exec(Ora(), "INSERT INTO WIDE VALUES (1000000000000000000000000, 123.45, 1)");
    Exec(Ora(), "INSERT INTO WIDE VALUES (-1234567890123456789, -999.99, 2)");
    answers = {{109, OK, {{101, "PUBLIC.WIDE"}}}, {102, OK, {{102, "OW"}}}};
    ASSERT_EQ(db.AttachOracleTable(), 0) << LastErrorMsg();
    std::string oracle = restructure("OW");
    // The owner part before the dot is dropped; the SQLite file knows the table by name alone.
    oracle = oracle.substr(oracle.find('.') + 1);
    // Opens the file directly, bypassing the library. It joins each row's column texts with spaces
    // and ends each row with "; ".
    auto sqlite = [&](const std::string& sql) {
        sqlite3* file = nullptr;
        std::string out;
        EXPECT_EQ(sqlite3_open(oraFile.c_str(), &file), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(file, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(file);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char* v = sqlite3_column_text(st, i);
                out += (i ? " " : "") + std::string(v ? reinterpret_cast<const char*>(v) : "");
            }
            out += "; ";
        }
        sqlite3_finalize(st);
        sqlite3_close(file);
        return out;
    };
    EXPECT_EQ(sqlite("SELECT name, upper(type) FROM pragma_table_info('" + oracle + "') WHERE name IN ('BIG', "
                     "'SMALL', 'N') ORDER BY cid"),
              "BIG NUMBER(25,0); SMALL NUMBER(5,2); N NUMBER; ");
    // The new table must hold exactly what the source holds, compared row by row in N order.
    EXPECT_EQ(sqlite("SELECT BIG, SMALL FROM \"" + oracle + "\" ORDER BY N"),
              sqlite("SELECT BIG, SMALL FROM WIDE ORDER BY N"));
    EXPECT_EQ(sqlite("SELECT count(*) FROM \"" + oracle + "\""), "2; ");

    // dBase: N(20,0) holding 20 digits and N(7,2), the field a design of 5
    // digits and 2 places gets, keep their widths.
    const std::string data = dir / "wide";
    std::filesystem::create_directories(data);
    // BIG is a 20-wide field with no places, the case where the digits equal the width.
    Exec("DSN=QEDBF;DB=" + data + ";", "CREATE TABLE WIDE (BIG NUMERIC(20,0), SMALL NUMERIC(7,2))");
    Exec("DSN=QEDBF;DB=" + data + ";", "INSERT INTO WIDE VALUES (12345678901234567890, -999.99)");
    Exec("DSN=QEDBF;DB=" + data + ";", "INSERT INTO WIDE VALUES (-1234567890123456789, 999.99)");
    std::string file;
    for (const auto& e : std::filesystem::directory_iterator(data)) file = e.path().string();
    answers = {{KZDLG_FILE_OPEN, OK, {{KZDLG_FILE_NAME, file}}}, {102, OK, {{102, "DW"}}}};
    ASSERT_EQ(db.AttachDbaseTable(), 0) << LastErrorMsg();
    const std::string dbf = restructure("DW");
    // Restructuring must write a new file instead of rewriting the attached one.
    ASSERT_NE(dbf, file);
    const std::string script = dir / "read.py";
    // dbfread with raw=True gives the field bytes unconverted. The glob matches the returned path
    // followed by anything, and the first match is read.
    std::ofstream(script) << "import dbfread, glob, sys\n"
                             "t = dbfread.DBF(glob.glob(sys.argv[1] + '*')[0], raw=True)\n"
                             "for f in t.fields:\n"
                             "    print(f.name, f.type, f.length, f.decimal_count)\n"
                             "for r in t:\n"
                             "    print(r['BIG'].decode().strip(), r['SMALL'].decode().strip())\n";
    // The path is passed single-quoted as one argument.
    EXPECT_EQ(testutil::RunPython(script, "'" + dbf + "'"),
              "BIG N 20 0\nSMALL N 7 2\nEXTRA C 5 0\n"
              "12345678901234567890 -999.99\n-1234567890123456789 999.99\n");
}

// Floating columns (DB2 REAL, DOUBLE, FLOAT; an Oracle-kind FLOAT) attach
// as numbers without places, and their copies keep their values: a
// make-table copy and a conversion store 0.1, 1/3 and 2.5 as they are, in
// a floating column of the data source, and the conversion reports nothing
// rounded.
TEST_F(AttachTest, FloatingColumnsKeepTheirValuesInCopies) {
    // Copies the attached design's rows into a new design on the given data source and returns the
    // new physical table's name.
    auto copy = [&](const char* design, const char* made, const std::string& cs) {
        KZQUERY* raw = nullptr;
        const std::string sql = std::string("SELECT ID, R, D FROM ") + design;
        EXPECT_EQ(db.CreateQuery(&raw, "", sql.c_str()), 0) << LastErrorMsg();
        std::unique_ptr<KZQUERY> q(raw);
        KZSTRING physical;
        EXPECT_EQ(q->Open(1), 0) << LastErrorMsg();
        EXPECT_EQ(q->CopyToTable(made, cs.c_str(), nullptr, physical), 0) << LastErrorMsg();
        q->Close();
        return std::string(physical.Text());
    };
    // Same steps as the restructure above: an extra column and a cleared database name force a new
    // physical table.
    auto convert = [&](const char* name) {
        auto t = Load(name);
        if (!t) return std::string();
        t->AddColumn("Extra", "", KZCOL_TEXT, 5, 0, 1, "", "", "", "");
        t->dbName.Clear();
        EXPECT_EQ(t->CreateAndSave(), 0) << name << ": " << LastErrorMsg();
        return std::string(t->DbName());
    };
    auto lower = [](std::string s) {
        for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return s;
    };

    testpg::Query("CREATE TABLE public.floats (id integer, r real, d double precision)");
    // 0.1 in a real column is not the double 0.1. 1.0 / 3 has more digits than any short form.
    testpg::Query("INSERT INTO public.floats VALUES (1, 0.1, 1.0 / 3), (2, 2.5, -2.5), (3, -0.5, 0.1)");
    // Every DB2 kind: attached, copied by a make-table (DB2/2) and converted.
    const struct {
        long (KZDATABASE::*attach)();
        const char* name;
    } db2[] = {{&KZDATABASE::AttachDB2Table, "FL"},
               {&KZDATABASE::AttachSQLDSTable, "FL4"},
               {&KZDATABASE::AttachDB2MVSTable, "FL5"},
               {&KZDATABASE::AttachDB2400Table, "FL6"}};
    std::vector<std::string> tables;
    for (const auto& k : db2) {
        SCOPED_TRACE(k.name);
        answers = {{121, OK, {{102, "PUBLIC"}, {104, "FLOATS"}}}, {109, OK, {}}, {102, OK, {{102, k.name}}}};
        ASSERT_EQ((db.*k.attach)(), 0) << LastErrorMsg();
        auto t = Load(k.name);
        ASSERT_TRUE(t);
        // Both floating columns attach as numbers with empty decimals, whatever the kind calls
        // them.
        for (const char* c : {"R", "D"}) {
            EXPECT_EQ(t->Column(c)->type.IntValue(), KZCOL_NUMBER) << c;
            EXPECT_TRUE(t->Column(c)->decimals.IsEmpty()) << c;
        }
        // Only the first kind's design is copied; later loop passes find tables already filled.
        if (tables.empty()) tables.push_back(lower(copy(k.name, "FlMade", Pg())));
    }
    // PostgreSQL's own reading: float4 0.1 is the double 0.1 it stands for.
    const std::string expected = testpg::Query("SELECT string_agg(id || ' ' || r::text::float8 || ' ' || d, '; ' "
                                               "ORDER BY id) FROM public.floats");
    // Cleared so the check below counts boxes raised by the conversions only.
    boxes.clear();
    // The conversions, after the copy read the attached table.
    for (const auto& k : db2) tables.push_back(lower(convert(k.name)));
    for (const std::string& table : tables) {
        SCOPED_TRACE(table);
        const size_t dot = table.find('.');
        ASSERT_NE(dot, std::string::npos);
        // Every copy and conversion must have made both columns double precision.
        EXPECT_EQ(testpg::Query("SELECT string_agg(column_name || ' ' || data_type, '; ' ORDER BY column_name) FROM "
                                "information_schema.columns WHERE table_schema = '" + table.substr(0, dot) +
                                "' AND table_name = '" + table.substr(dot + 1) + "' AND column_name IN ('r', 'd')"),
                  "d double precision; r double precision");
        EXPECT_EQ(testpg::Query("SELECT string_agg(id || ' ' || r || ' ' || d, '; ' ORDER BY id) FROM " + table),
                  expected);
    }
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    // A query the engine evaluates itself reads them through a work table
    // of the work data source: a DOUBLE column on a DB2 kind, an F field of
    // ten places on dBase.
    const std::string dbaseWork = db.WorkConnectString();
    // 1/3 comes back with 16 places from PostgreSQL and with the ten places of a dBase F field.
    for (const auto& [work, third] : {std::pair<std::string, std::string>{Pg(), "0.3333333333333333"},
                                      std::pair<std::string, std::string>{dbaseWork, "0.3333333333"}}) {
        SCOPED_TRACE(work);
        db.SetWorkConnectString(work.c_str());
        KZQUERY* raw = nullptr;
        ASSERT_EQ(db.CreateQuery(&raw, "", "SELECT ID, R, D FROM FL WHERE ID & '' <> 'x' ORDER BY ID"), 0)
            << LastErrorMsg();
        std::unique_ptr<KZQUERY> q(raw);
        ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
        std::string got;
        while (q->FetchNext() == 0)
            got += std::string(got.empty() ? "" : "; ") + q->Data("ID")->Text() + " " + q->Data("R")->Text() + " " +
                   q->Data("D")->Text();
        ClearLastError();
        q->Close();
        EXPECT_EQ(got, "1 0.1 " + third + "; 2 2.5 -2.5; 3 -0.5 0.1");
    }
    // Restores the work connect string saved before the loop.
    db.SetWorkConnectString(dbaseWork.c_str());
    testpg::Query("DROP TABLE public.floats");

    // The Oracle-kind file: FLOAT and NUMBER without digits stay floating.
    Exec(Ora(), "CREATE TABLE FLOATS (ID NUMBER(5,0), R FLOAT, D NUMBER)");
    Exec(Ora(), "INSERT INTO FLOATS VALUES (1, 0.1, 0.25)");
    Exec(Ora(), "INSERT INTO FLOATS VALUES (2, 2.5, -2.5)");
    answers = {{109, OK, {{101, "PUBLIC.FLOATS"}}}, {102, OK, {{102, "OF"}}}};
    ASSERT_EQ(db.AttachOracleTable(), 0) << LastErrorMsg();
    // The same file check covers the make-table copy and the conversion. std::to_string prints six
    // places, hence 0.100000.
    for (std::string table : {copy("OF", "OfMade", Ora()), convert("OF")}) {
        SCOPED_TRACE(table);
        table = table.substr(table.find('.') + 1);
        sqlite3* file = nullptr;
        ASSERT_EQ(sqlite3_open(oraFile.c_str(), &file), SQLITE_OK);
        std::string got;
        const std::string sql = "SELECT ID, R, D FROM \"" + table + "\" ORDER BY ID";
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(file, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(file);
        while (sqlite3_step(st) == SQLITE_ROW)
            got += std::to_string(sqlite3_column_int(st, 0)) + " " + std::to_string(sqlite3_column_double(st, 1)) +
                   " " + std::to_string(sqlite3_column_double(st, 2)) + "; ";
        sqlite3_finalize(st);
        sqlite3_close(file);
        EXPECT_EQ(got, "1 0.100000 0.250000; 2 2.500000 -2.500000; ");
    }
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// Replacing a design that names another table asks about that table only;
// cancelling that question stops the store.
TEST_F(AttachTest, ReplacingAnotherDesignAndCancellingTheQuestion) {
    // The first design, Shared, names ORDERS2.
    answers = {{121, OK, {{104, "ORDERS2"}}}, {109, OK, {}}, {102, OK, {{102, "Shared"}}}};
    ASSERT_EQ(db.AttachDB2Table(), 0) << LastErrorMsg();
    // Same name, another table: replace yes, then the drop question of the
    // old design's table is cancelled.
    boxAnswers = {platform::MBID_YES, platform::MBID_CANCEL};
    answers = {{121, OK, {{104, "O'X"}}}, {109, OK, {}}, {102, OK, {{102, "Shared"}}}};
    EXPECT_EQ(db.AttachDB2Table(), KZ_CANCELED);
    ClearLastError();
    EXPECT_STREQ(Load("Shared")->DbName(), "PUBLIC.ORDERS2");
    // Answered No: the old table stays, the design names the new one.
    boxes.clear();
    // Answering no keeps orders2 and its two rows, while the design moves to O'X.
    boxAnswers = {platform::MBID_YES, platform::MBID_NO};
    answers = {{121, OK, {{104, "O'X"}}}, {109, OK, {}}, {102, OK, {{102, "Shared"}}}};
    ASSERT_EQ(db.AttachDB2Table(), 0) << LastErrorMsg();
    EXPECT_STREQ(Load("Shared")->DbName(), "PUBLIC.O'X");
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(testpg::Query("SELECT count(*) FROM orders2"), "2");

    // The same table through another kind under that name: the design is
    // rewritten in place and its table is never offered for dropping.
    boxes.clear();
    // Only one box comes, the replace question. The second yes is never used because the table
    // named is the same.
    boxAnswers = {platform::MBID_YES, platform::MBID_YES};
    answers = {{121, OK, {{104, "O'X"}}}, {109, OK, {}}, {102, OK, {{102, "Shared"}}}};
    ASSERT_EQ(db.AttachSQLDSTable(), 0) << LastErrorMsg();
    EXPECT_EQ(boxes.size(), 1u);
    auto shared = Load("Shared");
    // The design now carries the SQL/DS connect string but still reads the same rows.
    EXPECT_EQ(std::string(shared->ConnectString()), "DSN=QEDS;DB=" + testpg::Database() + ";");
    EXPECT_EQ(DesignRows(*shared, "V"), (Rows{{"q"}}));
    EXPECT_EQ(Stored(), std::vector<std::string>{"Shared"});
}

// Runs without the fixture, because these functions take no database.
TEST(AttachNames, CatalogueNamesAndIdentity) {
    EXPECT_EQ(CheckCatalogName("O'X", "table name"), 0);
    // Refused names: empty, holding a newline, holding the byte 0xFF, or 129 characters long.
    for (const std::string& bad : {std::string(), std::string("A\nB"), std::string("A\xFF"), std::string(129, 'A')}) {
        EXPECT_EQ(CheckCatalogName(bad, "table name"), -9999);
        ClearLastError();
    }
    // The literal is split so that the hex escape stops at \xFF instead of taking in the b. The
    // two 0xFF bytes are dropped.
    EXPECT_EQ(CatalogDescription("a\xFF" "b\xFF"), "ab");
    // dBase paths match without regard to case or extension, and the DSN matches without regard to
    // case or the final ';'.
    EXPECT_TRUE(SameAttachedTable("/d/ORDERS.DBF", "DSN=QEDBF;", "/d/orders", "dsn=qedbf"));
    // UID is ignored, and the DB value and table name match without regard to case.
    EXPECT_TRUE(SameAttachedTable("PUBLIC.T", "DSN=QEDBM;DB=X;UID=u;", "public.t", "DSN=QEDBM;DB=x;"));
    // The same table under another DSN is a different attached table, as is the same DSN with
    // another database.
    EXPECT_FALSE(SameAttachedTable("PUBLIC.T", "DSN=QEDBM;DB=X;", "PUBLIC.T", "DSN=QEDS;DB=X;"));
    EXPECT_FALSE(SameAttachedTable("PUBLIC.T", "DSN=QEDBM;DB=X;", "PUBLIC.T", "DSN=QEDBM;DB=Y;"));
    // For the Oracle kind, SRVR= and DB= naming the same file mean the same table.
    EXPECT_TRUE(SameAttachedTable("PUBLIC.T", "DSN=QEOR;SRVR=/a.db;", "PUBLIC.T", "DSN=QEOR;DB=/a.db;"));
}

}  // namespace
