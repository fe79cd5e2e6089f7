// Data-source selection and connection dialogs through a scripted dialog
// handler: kind selection, completion per kind, the Oracle login rule, the
// DB2 database list (from the private PostgreSQL server) and the last
// database per kind.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzdsdialog.h"
#include "pg_database.h"
#include "platform/dialog.h"
#include "resources/dialogs.h"
#include "tests/common/tempdir.h"

namespace {

// One scripted answer: the button, and item id/text pairs it types.
struct Answer {
    // A scripted answer presses OK unless it names another button; with no typed pairs, the dialog
    // keeps whatever its items already held.
    long button = platform::DID_OK;
    std::vector<std::pair<long, std::string>> typed;
};

// Answers dialogs from a script and records what each one showed.
class ScriptedUser {
public:
    // The handler copies the items into lastItems before the typed text is applied, so tests see
    // what the dialog showed (prefilled server, user, choices), not what was typed. With no script
    // left it returns DID_CANCEL, so a dialog the test did not expect fails its call instead of
    // being accepted.
    ScriptedUser() {
        platform::SetDialogHandler([this](unsigned long, long id, std::vector<platform::DialogItem>& items) {
            shown.push_back(id);
            lastItems = items;
            if (script.empty()) return platform::DID_CANCEL;
            Answer a = script.front();
            script.pop_front();
            // Typed text goes to every item with that id; an id the dialog does not have is
            // ignored.
            for (auto& [item, text] : a.typed)
                for (auto& i : items)
                    if (i.id == item) i.text = text;
            return a.button;
        });
    }
    // The handler holds a pointer to this object, so it is cleared here; otherwise a later dialog
    // would call into a destroyed ScriptedUser.
    ~ScriptedUser() { platform::SetDialogHandler({}); }
    std::deque<Answer> script;
    std::vector<long> shown;
    std::vector<platform::DialogItem> lastItems;
};

class DataSourceDialogs : public ::testing::Test {
protected:
    // The remembered Oracle logins are reached through a free function rather than through this
    // test's objects, so they are cleared before each test; a login left by another test would
    // skip an expected dialog.
    void SetUp() override { ForgetOracleLogin(); }
    // The database is passed by reference and may be changed by the prompt (a chosen list entry,
    // the server typed into the login), so its text after the call is kept in completedDb.
    long Complete(long kind, const char* database, unsigned long ask = 0, const char* given = "") {
        KZSTRING db;
        db.Str(database);
        connect.Str(given);
        const long rc = app.PromptForConnectionInfo(kind, db, connect, ask);
        completedDb = db.Text();
        return rc;
    }
    ScriptedUser user;
    KZDATABASE app;
    KZSTRING connect;
    std::string completedDb;
};

// Item 101 carries the kind name. A name outside the list, like "Paradox", counts as a cancel and
// leaves kind at -1.
TEST_F(DataSourceDialogs, KindSelection) {
    const struct {
        Answer answer;
        long rc, kind;
    } cases[] = {
        {{platform::DID_OK, {{101, "SQL/DS"}}}, 0, KZDBTYPE_SQLDS},
        {{platform::DID_OK, {{101, "Oracle"}}}, 0, KZDBTYPE_ORACLE},
        {{platform::DID_OK, {{101, "DB2/400"}}}, 0, KZDBTYPE_DB2400},
        {{platform::DID_OK, {}}, 0, KZDBTYPE_DBASE},  // the first entry stays selected
        {{platform::DID_CANCEL, {}}, KZ_CANCELED, -1},
        {{platform::DID_OK, {{101, "Paradox"}}}, KZ_CANCELED, -1},
    };
    for (const auto& c : cases) {
        user.script.push_back(c.answer);
        long kind = -1;
        EXPECT_EQ(app.PromptForDatabaseType(&kind), c.rc);
        EXPECT_EQ(kind, c.kind);
    }
    // Only the last dialog is checked, and every case shows the same kind list in this order.
    EXPECT_EQ(user.shown.back(), KZDLG_SELECT_DATA_SOURCE);
    EXPECT_EQ(user.lastItems.at(0).choices,
              (std::vector<std::string>{"dBase IV", "DB2/2", "DB2/400", "SQL/DS", "DB2/MVS", "Oracle"}));
}

// Without the engine's templates no dialog can be loaded: each operation
// says which, and the user is never asked.
TEST_F(DataSourceDialogs, MissingTemplatesCannotBeLoaded) {
    // Registering the engine templates with a count of 0 hides all of them; the real count is
    // restored at the end, and one prompt then succeeds again.
    size_t count = 0;
    const platform::DialogTemplate* engine = resources::EngineDialogs(count);
    platform::RegisterDialogTemplates(engine, 0);
    long kind = -1;
    EXPECT_EQ(app.PromptForDatabaseType(&kind), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Error loading database selection dialog.");
    EXPECT_EQ(Complete(KZDBTYPE_ORACLE, ""), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Error loading connection dialog.");
    EXPECT_EQ(Complete(KZDBTYPE_DBASE, "", 1), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Error loading connection dialog.");
    // Loading fails before the handler would be called, so no dialog id is ever recorded.
    EXPECT_TRUE(user.shown.empty());
    platform::RegisterDialogTemplates(engine, count);
    user.script.push_back({platform::DID_OK, {}});
    EXPECT_EQ(app.PromptForDatabaseType(&kind), 0);
}

// With ask 0 and a database given, no dialog appears and the database goes into DB=. A dBase
// source with no database leaves DB= out; with ask 1 the directory is asked for, and a typed ';'
// is refused, leaving connect empty.
TEST_F(DataSourceDialogs, CompletionPerKind) {
    const struct {
        long kind;
        const char* database;
        unsigned long ask;
        std::vector<Answer> answers;
        long rc;
        const char* connect;
    } cases[] = {
        {KZDBTYPE_DB2400, "SALES", 0, {}, 0, "DSN=QEDB2400;DB=SALES;"},
        {KZDBTYPE_DB2, "Sample", 0, {}, 0, "DSN=QEDBM;DB=Sample;"},
        {KZDBTYPE_SQLDS, "S1", 0, {}, 0, "DSN=QEDS;DB=S1;"},
        {KZDBTYPE_DB2MVS, "M1", 0, {}, 0, "DSN=QEDB2MVS;DB=M1;"},
        {KZDBTYPE_DBASE, "", 0, {}, 0, "DSN=QEDBF;"},
        {KZDBTYPE_DBASE, "/data/Dir", 0, {}, 0, "DSN=QEDBF;DB=/data/Dir;"},
        {KZDBTYPE_DBASE, "", 1, {{platform::DID_OK, {{101, "/home/Me/dbf"}}}}, 0, "DSN=QEDBF;DB=/home/Me/dbf;"},
        {KZDBTYPE_DBASE, "", 1, {{platform::DID_CANCEL, {}}}, KZ_CANCELED, ""},
        {KZDBTYPE_DBASE, "", 1, {{platform::DID_OK, {{101, "/x;DSN=QEOR"}}}}, KZ_FORMATTED_ERROR, ""},
    };
    for (const auto& c : cases) {
        // The script is replaced rather than appended to, and shown is cleared, so answers and
        // counts from one case never spill into the next.
        user.script.assign(c.answers.begin(), c.answers.end());
        user.shown.clear();
        EXPECT_EQ(Complete(c.kind, c.database, c.ask), c.rc) << c.connect;
        EXPECT_STREQ(connect.Text(), c.connect);
        // Each case shows exactly as many dialogs as it has answers, so every scripted answer is
        // used and none is left over.
        EXPECT_EQ(user.shown.size(), c.answers.size()) << c.connect;
    }
}

TEST_F(DataSourceDialogs, OracleLoginOfTheConnectString) {
    // A user and password given: no dialog, and the login is remembered
    // for that user on that server.
    ASSERT_EQ(Complete(KZDBTYPE_ORACLE, "ORA1", 0, "DSN=QEOR;SRVR=ORA1;UID=scott;PWD=tiger;"), 0) << LastErrorMsg();
    EXPECT_TRUE(user.shown.empty());
    EXPECT_STREQ(connect.Text(), "DSN=QEOR;SRVR=ORA1;UID=scott;PWD=tiger;");
    // The user name is matched regardless of case; the stored spelling "scott" and its password
    // replace the upper-case name given here.
    ASSERT_EQ(Complete(KZDBTYPE_ORACLE, "ORA1", 0, "DSN=QEOR;SRVR=ORA1;UID=SCOTT;"), 0);
    EXPECT_TRUE(user.shown.empty());
    EXPECT_STREQ(connect.Text(), "DSN=QEOR;SRVR=ORA1;UID=scott;PWD=tiger;");

    // Another user without a password: the dialog shows that user.
    user.script.push_back({platform::DID_OK, {{103, "lion"}}});
    ASSERT_EQ(Complete(KZDBTYPE_ORACLE, "ORA1", 0, "DSN=QEOR;SRVR=ORA1;UID=adams;"), 0);
    ASSERT_EQ(user.shown.size(), 1u);
    // Item 1 of the Oracle login is the user; it shows the user from the connect string, and only
    // the typed password (item 103) is added.
    EXPECT_EQ(user.lastItems.at(1).text, "adams");
    EXPECT_STREQ(connect.Text(), "DSN=QEOR;SRVR=ORA1;UID=adams;PWD=lion;");

    // Cancelled: 96, as any login dialog.
    user.script.push_back({platform::DID_CANCEL, {}});
    // The cancelled login has no saved login for ORA2 to fall back on, so the call returns
    // KZ_CANCELED.
    EXPECT_EQ(Complete(KZDBTYPE_ORACLE, "ORA2", 0, "DSN=QEOR;SRVR=ORA2;UID=x;"), KZ_CANCELED);
}

// In the Oracle login, item 101 is the server, 102 the user and 103 the password; item 0 of the
// shown items is the server.
TEST_F(DataSourceDialogs, OracleLoginIsReusedOnlyForItsServer) {
    // An empty cache asks, with the server filled in.
    user.script.push_back({platform::DID_OK, {{102, "u1"}}});
    ASSERT_EQ(Complete(KZDBTYPE_ORACLE, "ORA1"), 0) << LastErrorMsg();
    EXPECT_EQ(user.lastItems.at(0).text, "ORA1");
    EXPECT_STREQ(connect.Text(), "DSN=QEOR;SRVR=ORA1;UID=u1;");
    EXPECT_EQ(completedDb, "ORA1");

    // The same server again, in any case: no dialog.
    user.shown.clear();
    // The cached server name keeps its first spelling: "ora1" finds ORA1's login and the connect
    // string says SRVR=ORA1.
    ASSERT_EQ(Complete(KZDBTYPE_ORACLE, "ora1"), 0);
    EXPECT_TRUE(user.shown.empty());
    EXPECT_STREQ(connect.Text(), "DSN=QEOR;SRVR=ORA1;UID=u1;");

    // Another server asks again; no server asks too.
    user.script.push_back({platform::DID_OK, {{102, "Scott"}, {103, "Tiger"}}});
    ASSERT_EQ(Complete(KZDBTYPE_ORACLE, "ORA2"), 0);
    EXPECT_STREQ(connect.Text(), "DSN=QEOR;SRVR=ORA2;UID=Scott;PWD=Tiger;");
    // Each server keeps its own login: back to the first, no dialog.
    user.shown.clear();
    ASSERT_EQ(Complete(KZDBTYPE_ORACLE, "ORA1"), 0);
    EXPECT_TRUE(user.shown.empty());
    EXPECT_STREQ(connect.Text(), "DSN=QEOR;SRVR=ORA1;UID=u1;");
    user.script.push_back({platform::DID_CANCEL, {}});
    // An empty server never matches a remembered login, so the login dialog is shown and its
    // cancel ends the call.
    EXPECT_EQ(Complete(KZDBTYPE_ORACLE, ""), KZ_CANCELED);
    EXPECT_EQ(user.shown.back(), KZDLG_ORACLE_LOGIN);

    // A separator typed into the password is refused without showing it.
    user.script.push_back({platform::DID_OK, {{101, "ORA3"}, {103, "p;w"}}});
    // The error for a password holding ';' must not echo that password.
    EXPECT_EQ(Complete(KZDBTYPE_ORACLE, ""), KZ_FORMATTED_ERROR);
    EXPECT_EQ(std::string(LastErrorMsg()).find("p;w"), std::string::npos);
    EXPECT_STREQ(connect.Text(), "");
}

// The file of an Oracle-kind data source under a path of well over 64
// characters: typed into the login as a front end types it (each entry
// taking what its template's limit lets it), the path reaches the
// connection whole, and the table made there is in that file.
TEST(OracleLogin, LongFilePathIsTakenWhole) {
    // The nested directories make the path longer than 100 characters, well beyond a 64-character
    // field, so any truncation of the server entry would show up as a missing table.
    testutil::TempDir dir;
    std::string path = dir.str();
    for (const char* part : {"/a_rather_long_directory_name_for_paths", "/and_another_long_directory_name_too", "/and_a_third"}) {
        path += part;
        ASSERT_TRUE(std::filesystem::create_directory(path));
    }
    path += "/ora.db";
    ASSERT_GT(path.size(), 100u);
    std::ofstream(path).close();

    ForgetOracleLogin();
    // This handler gets each dialog's template, so it can cut typed text as a front end would: by
    // the item's own limit when positive, else by the template control's limit. Only the Oracle
    // login is accepted; any other dialog is cancelled.
    platform::SetTemplateDialogHandler(
        [&](unsigned long, const platform::DialogTemplate& dialog, std::vector<platform::DialogItem>& items) {
            const std::pair<long, std::string> typed[] = {{KZDLG_SERVER, path}, {KZDLG_USER, "u1"}};
            for (auto& [id, text] : typed)
                for (size_t c = 0; c < dialog.count; ++c)
                    for (auto& item : items)
                        if (item.id == id && dialog.controls[c].id == id) {
                            const long limit = item.limit > 0 ? item.limit : dialog.controls[c].limit;
                            item.text = limit > 0 ? text.substr(0, static_cast<size_t>(limit)) : text;
                        }
            return dialog.id == KZDLG_ORACLE_LOGIN ? platform::DID_OK : platform::DID_CANCEL;
        });
    KZDATABASE app;
    // The database file lives in the temporary directory itself, apart from the long path used as
    // the data source.
    const std::string file = dir / "app.VLM";
    ASSERT_EQ(KZDATABASE().Create(file.c_str(), "app", ""), 0) << LastErrorMsg();
    ASSERT_EQ(app.Open(file.c_str(), 0, 0), 0) << LastErrorMsg();
    {
        KZDB c(&app);
        // The connect string has no server or user, so the login dialog is shown and the handler
        // types the long path as the server.
        ASSERT_EQ(c.Connect("DSN=QEOR;"), 0) << LastErrorMsg();
        EXPECT_EQ(c.Execute("CREATE TABLE staff (id NUMBER(5,0), name VARCHAR2(20))"), 0) << LastErrorMsg();
        EXPECT_EQ(c.Execute("INSERT INTO staff VALUES (7, 'Ada')"), 0) << LastErrorMsg();
        EXPECT_EQ(c.Disconnect(), 0) << LastErrorMsg();
    }
    app.Close();
    // The handler and the remembered login are cleared so tests that follow start without them.
    platform::SetDialogHandler({});
    ForgetOracleLogin();

    // The file is opened read-only with SQLite directly, so a missing table cannot be hidden by
    // the file being created anew here.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // The unique_ptr closes the handle even when an assertion below returns early.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> ora(raw, sqlite3_close);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(ora.get(), "SELECT id || ' ' || name FROM staff", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "7 Ada");
    sqlite3_finalize(st);
}

TEST_F(DataSourceDialogs, Db2DatabaseListIsSortedAndGivesTheAlias) {
    const std::string mine = testpg::Database();
    // The other database differs from this test's own only in its first letter, which becomes "a",
    // so both appear in the list and their order is checked by the sort test below.
    const std::string other = "a" + mine.substr(1);
    testpg::Admin("DROP DATABASE IF EXISTS " + other);
    testpg::Admin("CREATE DATABASE " + other);
    user.script.push_back({platform::DID_OK, {{101, mine}}});
    const long rc = Complete(KZDBTYPE_DB2, "");
    // The extra database is dropped before any assertion, so a failed call does not leave it
    // behind.
    testpg::Admin("DROP DATABASE " + other);
    ASSERT_EQ(rc, 0) << LastErrorMsg();
    EXPECT_EQ(user.shown, std::vector<long>{KZDLG_SELECT_DATABASE});
    const std::vector<std::string>& entries = user.lastItems.at(0).choices;
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
        return strcasecmp(a.c_str(), b.c_str()) < 0;
    }));
    // A list entry may carry text after its alias, as in "ALPHA: first", so an alias is found by a
    // case-insensitive prefix match.
    auto has = [&](const std::string& alias) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const std::string& e) { return strncasecmp(e.c_str(), alias.c_str(), alias.size()) == 0; });
    };
    EXPECT_TRUE(has(mine));
    EXPECT_TRUE(has(other));
    EXPECT_EQ(strcasecmp(completedDb.c_str(), mine.c_str()), 0) << completedDb;
    EXPECT_EQ(std::string(connect.Text()), "DSN=QEDBM;DB=" + completedDb + ";");

    user.script.push_back({platform::DID_CANCEL, {}});
    EXPECT_EQ(Complete(KZDBTYPE_DB2, ""), KZ_CANCELED);
}

// A typed selection matches a whole entry or the alias before its colon, in any case; OK with
// nothing typed picks the first entry, and text matching nothing returns DID_CANCEL.
TEST_F(DataSourceDialogs, ListSelectionMatchesTheEntryOrItsAlias) {
    const std::vector<std::string> entries = {"ALPHA: first", "BETA", "GAMMA: third"};
    const struct {
        Answer answer;
        long button;
        size_t selected;
    } cases[] = {
        {{platform::DID_OK, {}}, platform::DID_OK, 0},
        {{platform::DID_OK, {{101, "gamma: third"}}}, platform::DID_OK, 2},
        {{platform::DID_OK, {{101, "Beta"}}}, platform::DID_OK, 1},
        {{platform::DID_OK, {{101, "GAMMA"}}}, platform::DID_OK, 2},
        {{platform::DID_OK, {{101, "DELTA"}}}, platform::DID_CANCEL, 0},
        {{platform::DID_CANCEL, {}}, platform::DID_CANCEL, 0},
    };
    for (const auto& c : cases) {
        user.script.push_back(c.answer);
        // 99 marks an untouched result; selected is checked only when the dialog returns OK.
        size_t selected = 99;
        EXPECT_EQ(ListSelectDlgProc(0, 121, entries, selected), c.button);
        if (c.button == platform::DID_OK) {
            EXPECT_EQ(selected, c.selected);
        }
    }
}

TEST_F(DataSourceDialogs, LastDatabasePerKind) {
    app.LastDatabase(KZDBTYPE_DB2400, "SALES");
    app.LastDatabase(KZDBTYPE_ORACLE, "ORA1");
    app.LastDatabase(KZDBTYPE_DBASE, "/data");
    // DB2, DB2/400 and SQL/DS share one remembered database, so the value set for DB2/400 is read
    // back for the others.
    EXPECT_STREQ(app.LastDatabase(KZDBTYPE_DB2), "SALES");  // one slot for the DB2 kinds
    EXPECT_STREQ(app.LastDatabase(KZDBTYPE_SQLDS), "SALES");
    EXPECT_STREQ(app.LastDatabase(KZDBTYPE_ORACLE), "ORA1");
    // No last database is kept for dBase: setting one has no effect and nullptr is returned.
    EXPECT_EQ(app.LastDatabase(KZDBTYPE_DBASE), nullptr);
    // Connecting requires an opened database file, which this KZDATABASE never has.
    EXPECT_EQ(app.Connect(KZDBTYPE_DBASE, "/data"), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Database must be opened before you can connect to a database.");
}

}  // namespace
