// Names a user may give on every kind: columns named like words of SQL
// designed, created, filled, edited and changed by an action query; tables
// and columns with blanks, quotes and mixed case reached through queries.
// What is stored is read back from the data source itself (the .DBF file
// through Debian's dbfread, the SQLite file through Python's sqlite3, the
// server through libpq).
#include "tests/queryedit/edit_fixture.h"

#include <cstdio>

#include "catalog/kzsqlname.h"
#include "tests/common/python.h"

using namespace qtest;
using namespace qedit;

namespace {

class QueryNames : public QueryTest, public ::testing::WithParamInterface<Kind> {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        KZFUNCTION::LoadLibrary();
        ConfirmLogins();
        PrepareSource(Src(), dir.path, {"postgres.words", "postgres.wordy", "postgres.\"Odd Names\""});
        cs = ConnectString(Src(), dir.path);
    }
    void TearDown() override {
        platform::SetDialogHandler(nullptr);
        KZFUNCTION::UnloadLibrary();
        QueryTest::TearDown();
    }
    static Source Src() { return GetParam().source; }

    // Runs a Python script with Debian's interpreter; its standard output.
    std::string Python(const std::string& script) {
        const std::string file = dir / "read.py";
        std::ofstream(file) << script;
        return testutil::RunPythonTrimmed(file);
    }

    // The rows of a table as the data source holds them, the given
    // physical columns, sorted by the first: "a|b;c|d". A dBase table is
    // named by its path without extension.
    std::string Stored(const std::string& table, const std::vector<std::string>& columns) {
        std::string list;
        for (const auto& c : columns) list += (list.empty() ? "" : ",") + ("'" + c + "'");
        if (Src() == Source::Dbase) {
            return Python("import dbfread\n"
                          "import os\n"
                          "p = " + ("'" + table + "'") + "\n"
                          "t = dbfread.DBF(p + '.DBF' if os.path.exists(p + '.DBF') else p + '.dbf', "
                          "char_decode_errors='replace')\n"
                          "rows = sorted(t, key=lambda r: r[" +
                          ("'" + columns[0] + "'") +
                          "])\n"
                          "def s(v):\n"
                          "    return '' if v is None else (('%g' % v) if isinstance(v, float) else str(v).rstrip())\n"
                          "print(';'.join('|'.join(s(r[c]) for c in [" +
                          list + "]) for r in rows))\n");
        }
        std::string select;
        for (const auto& c : columns) select += (select.empty() ? "" : ",") + ("\"" + c + "\"");
        if (Src() == Source::Oracle) {
            std::string sql = "SELECT " + select + " FROM \"" + table + "\" ORDER BY 1";
            std::string quoted;
            for (char ch : sql) quoted += ch == '\'' ? std::string("\\'") : std::string(1, ch);
            return Python("import sqlite3\n"
                          "c = sqlite3.connect('" +
                          (dir / "ora.db") +
                          "')\n"
                          "def s(v):\n"
                          "    return '' if v is None else (('%g' % v) if isinstance(v, float) else str(v).rstrip())\n"
                          "print(';'.join('|'.join(s(v) for v in r) for r in c.execute('" +
                          quoted + "')))\n");
        }
        // The server holds the names the engine left unquoted folded.
        auto server = [](std::string name) {
            if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos)
                for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            return "\"" + name + "\"";
        };
        std::string row;
        for (const auto& c : columns)
            row += (row.empty() ? "" : " || '|' || ") + ("coalesce(rtrim(" + server(c) + "::text), '')");
        return testpg::Query("SELECT coalesce(string_agg(" + row + ", ';' ORDER BY " + server(columns[0]) +
                             "), '') FROM postgres." + server(table));
    }


    std::string cs;
};

// Columns named like words of SQL are designed, created and used: their
// physical names are never such a word, and a name that already works
// keeps its physical name.
TEST_P(QueryNames, ColumnsNamedLikeSqlWords) {
    KZTABLE* made = nullptr;
    ASSERT_EQ(db.CreateTable(&made, "Words"), 0) << LastErrorMsg();
    std::unique_ptr<KZTABLE> t(made);
    t->dataSource.Str(cs.c_str());
    t->AddColumn("Id", "", KZCOL_NUMBER, 0, 0, 0, "", "", "", "");
    for (const char* name : {"Order", "Check", "Select", "Date", "Desc"})
        t->AddColumn(name, "", KZCOL_TEXT, 10, 0, 1, "", "", "", "");
    for (const char* name : {"Group", "When", "Key", "Size"}) t->AddColumn(name, "", KZCOL_NUMBER, 0, 0, 1, "", "", "", "");
    t->AddKey("Group", KZKEY_UNIQUE);
    ASSERT_EQ(t->AddKeySegment("Group", "Id", 0), 0);
    ASSERT_EQ(t->CreateDb(), 0) << LastErrorMsg();
    ASSERT_EQ(t->Save(), 0) << LastErrorMsg();
    std::vector<std::string> physical;
    for (auto* it = t->FirstColumnItem(); it; it = it->Next()) physical.push_back(it->Data()->DbName());
    // DESC is a word of the server behind the DB2 kinds only.
    const std::string desc = Src() == Source::Db2 ? "DESC1" : "DESC";
    EXPECT_EQ(physical, (std::vector<std::string>{"ID", "ORDER1", "CHECK1", "SELECT1", "DATE", desc, "GROUP1", "WHEN1",
                                                  "KEY", "SIZE"}));
    EXPECT_STREQ(t->Column("Order")->Name(), "Order");
    if (Src() == Source::Dbase) {
        EXPECT_STREQ(t->FirstKeyItem()->Data()->dbName.Text(), "GROUP1");
    }
    std::string table = t->DbName();
    if (Src() != Source::Dbase) table = table.substr(table.find('.') + 1);

    auto q = Make("SELECT Id, [Order], [Check], [Select], [Date], [Desc], [Group], [When], [Key], [Size] FROM Words "
                  "ORDER BY [Order]");
    ASSERT_TRUE(q);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    const std::pair<const char*, const char*> values[] = {
        {"Id", "1"},     {"Order", "o1"}, {"Check", "c1"}, {"Select", "s1"}, {"Date", "d1"},
        {"Desc", "x1"},  {"Group", "11"}, {"When", "12"},  {"Key", "13"},    {"Size", "14"}};
    for (auto [column, value] : values) ASSERT_EQ(Set(*q, column, value), 0) << column << " " << LastErrorMsg();
    ASSERT_EQ(q->Insert(), 0) << LastErrorMsg();
    for (auto [column, value] : values) ASSERT_EQ(Set(*q, column, value), 0) << column << " " << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Id", "2"), 0);
    ASSERT_EQ(Set(*q, "Order", "o2"), 0);
    ASSERT_EQ(q->Insert(), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Select", "changed"), 0);
    ASSERT_EQ(Set(*q, "When", "21"), 0);
    ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    ASSERT_EQ(q->Close(), 0) << LastErrorMsg();

    answers.assign({platform::MBID_YES});
    auto action = Make("UPDATE Words SET [Key] = 99 WHERE [Order] = 'o2'");
    ASSERT_TRUE(action);
    EXPECT_EQ(action->Open(0), 0) << LastErrorMsg();

    EXPECT_EQ(Stored(table, {"ID", "ORDER1", "SELECT1", "DATE", desc, "GROUP1", "WHEN1", "KEY", "SIZE"}),
              "1|o1|changed|d1|x1|11|21|13|14;2|o2|s1|d1|x1|11|12|99|14");
}

// The shown columns of a query over columns named like words of SQL keep
// the names the design gives them and their values, when a column is also
// the one grouped and sorted on and when the engine evaluates the query
// itself (the condition on "& ''"), as saved and opened again. The rows go
// in through the data source.
TEST_P(QueryNames, SqlWordColumnsShowTheirNamesAndValues) {
    KZTABLE* made = nullptr;
    ASSERT_EQ(db.CreateTable(&made, "Wordy"), 0) << LastErrorMsg();
    std::unique_ptr<KZTABLE> t(made);
    t->dataSource.Str(cs.c_str());
    t->AddColumn("Id", "", KZCOL_NUMBER, 10, 0, 0, "", "", "", "");
    t->AddColumn("Select", "", KZCOL_TEXT, 10, 0, 1, "", "", "", "");
    t->AddColumn("Order", "", KZCOL_NUMBER, 10, 2, 1, "", "", "", "");
    t->AddColumn("Group", "", KZCOL_TEXT, 5, 0, 1, "", "", "", "");
    ASSERT_EQ(t->CreateDb(), 0) << LastErrorMsg();
    ASSERT_EQ(t->Save(), 0) << LastErrorMsg();
    long kind = 0;
    ASSERT_EQ(db.DbType(cs.c_str(), &kind), 0);
    std::string insert = "INSERT INTO ";
    ASSERT_EQ(AppendSqlTableName(insert, kind, t->DbName()), 0) << LastErrorMsg();
    insert += " (";
    for (auto* it = t->FirstColumnItem(); it; it = it->Next()) {
        if (it != t->FirstColumnItem()) insert += ", ";
        ASSERT_EQ(AppendSqlColumnName(insert, kind, it->Data()->DbName()), 0) << LastErrorMsg();
    }
    insert += ") VALUES ";
    std::string error;
    ASSERT_EQ(RunOn(db, cs,
                    {insert + "(1, 's', 2.5, 'g')", insert + "(2, 's', 1, 'a')", insert + "(3, 't', 2, 'a')"},
                    &error),
              0)
        << error;

    // Each shown column as "name=value", a row's joined by blanks.
    auto shownRows = [](KZQUERY& q) {
        std::string out;
        for (long rc = q.FetchFirst(); rc == 0; rc = q.FetchNext()) {
            if (!out.empty()) out += ";";
            std::string row;
            for (auto* it = q.FirstColumnItem(); it; it = it->Next()) {
                KZQUERYCOLUMN* c = it->Data();
                if (!c->resultColumn || !c->shown) continue;
                KZSTRING v;
                c->currentValue->ToEditString(v, nullptr);
                row += (row.empty() ? "" : " ") + std::string(c->Name()) + "=" + v.Text();
            }
            out += row;
        }
        ClearLastError();
        return out;
    };
    const struct {
        const char* sql;
        const char* rows;
    } cases[] = {
        {"SELECT W.[Group], SUM(W.[Order]) AS S FROM Wordy W WHERE W.[Select] & '' <> 'zz' GROUP BY W.[Group] "
         "ORDER BY W.[Group]",
         "Group=a S=3;Group=g S=2.5"},
        {"SELECT W.[Group], SUM(W.[Order]) AS S FROM Wordy W GROUP BY W.[Group] ORDER BY W.[Group]",
         "Group=a S=3;Group=g S=2.5"},
        {"SELECT W.Id, W.[Order], W.[Group] FROM Wordy W ORDER BY W.[Order]",
         "Id=2 Order=1 Group=a;Id=3 Order=2 Group=a;Id=1 Order=2.5 Group=g"},
        {"SELECT W.Id, W.[Order] FROM Wordy W WHERE W.[Select] & '' <> 'zz' ORDER BY W.[Order] DESC",
         "Id=1 Order=2.5;Id=3 Order=2;Id=2 Order=1"},
    };
    // Each query is saved and opened as stored, as a user runs it.
    for (const auto& c : cases) {
        auto saved = Make(c.sql, "OverWordy");
        ASSERT_TRUE(saved) << c.sql;
        ASSERT_EQ(saved->Save(), 0) << LastErrorMsg();
        KZQUERY* loaded = nullptr;
        ASSERT_EQ(db.LoadQuery(&loaded, "OverWordy"), 0) << LastErrorMsg();
        std::unique_ptr<KZQUERY> q(loaded);
        ASSERT_EQ(q->Open(0), 0) << c.sql << "\n" << LastErrorMsg();
        EXPECT_EQ(shownRows(*q), c.rows) << c.sql;
        ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
    }
}

// Tables and columns whose names hold blanks, quotes, mixed case or letters
// beyond ASCII, made outside the engine, are reached through a query on the
// kinds that read delimited names: opened, edited, written.
TEST_P(QueryNames, DelimitedNamesReachTheirTable) {
    if (Src() == Source::Dbase) GTEST_SKIP() << "dBase field names are plain";
    const bool db2 = Src() == Source::Db2;
    const std::string table = db2 ? "Odd Names" : "O'HARA Parts";
    const std::string it = "IT'S", mixed = "MixedCase", accented = "Pr\xC3\xA9" "cis";
    if (db2) {
        testpg::Query("CREATE SCHEMA IF NOT EXISTS postgres");
        testpg::Query("CREATE TABLE postgres.\"Odd Names\" (id numeric(10,0) PRIMARY KEY, \"IT'S\" char(10), "
                      "\"MixedCase\" char(10), \"" + accented + "\" char(10))");
        testpg::Query("INSERT INTO postgres.\"Odd Names\" VALUES (1, 'a', 'b', 'c')");
    } else {
        std::string error;
        ASSERT_EQ(RunOn(db, cs,
                        {"CREATE TABLE \"O'HARA Parts\" (ID NUMBER(10,0), NAME CHAR(10))",
                         "INSERT INTO \"O'HARA Parts\" (ID, NAME) VALUES (1, 'a')"},
                        &error),
                  0)
            << error;
    }
    const std::string physical = (db2 ? "POSTGRES." : "PUBLIC.") + table;
    if (db2) {
        AddTable("Odd", cs, physical,
                 {{"Id", KZCOL_NUMBER, 10, "ID"}, {"It's", KZCOL_TEXT, 10, it}, {"Mixed", KZCOL_TEXT, 10, mixed},
                  {"Precis", KZCOL_TEXT, 10, accented}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
    } else {
        AddTable("Odd", cs, physical, {{"Id", KZCOL_NUMBER, 10, "ID"}, {"Name", KZCOL_TEXT, 10, "NAME"}});
    }
    const std::string sql = db2 ? "SELECT Id, [It's], Mixed, Precis FROM Odd" : "SELECT Id, Name FROM Odd";
    auto saved = Make(sql, "OverOdd");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->Save(), 0) << LastErrorMsg();
    KZQUERY* loaded = nullptr;
    ASSERT_EQ(db.LoadQuery(&loaded, "OverOdd"), 0) << LastErrorMsg();
    std::unique_ptr<KZQUERY> q(loaded);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, db2 ? "It's" : "Name", "new"), 0) << LastErrorMsg();
    ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Id", "2"), 0);
    ASSERT_EQ(q->Insert(), 0) << LastErrorMsg();
    ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
    if (db2)
        EXPECT_EQ(Stored(table, {"ID", it, mixed, accented}), "1|new|b|c;2|new|b|c");
    else
        EXPECT_EQ(Stored(table, {"ID", "NAME"}), "1|new;2|new");
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueryNames,
                         ::testing::Values(Kind{"dBase", Source::Dbase}, Kind{"Oracle", Source::Oracle},
                                           Kind{"DB2", Source::Db2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
