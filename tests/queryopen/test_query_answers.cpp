// Answers of opened select queries agree with SQL on every kind: one small
// table (dates, NULLs in a counted column, a decimal column wider than a
// double, a parameter) on a dBase directory, an Oracle-kind SQLite file and
// PostgreSQL behind a DB2 kind. The expected rows were taken from psql and
// the sqlite3 shell over the same rows, not from the engine.
#include "tests/queryedit/edit_fixture.h"
#include "tests/common/python.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "base/kzdate.h"
#include "platform/msgqueue.h"
#include "sql/kzfunction.h"
#include "tests/common/date_host.h"

using namespace qedit;

namespace {

class QueryAnswers : public EditTest {
protected:
    void SetUp() override {
        Prepare({"ord"});
        // Answers every parameter dialog from the queue; an empty queue
        // cancels.
        platform::SetDialogHandler([this](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
            if (id == KZDLG_ORACLE_LOGIN) return platform::DID_OK;
            asked.push_back(items.size() > 1 ? items[1].text : "?");
            if (replies.empty()) return platform::DID_CANCEL;
            items.back().text = replies.front();
            replies.pop_front();
            return platform::DID_OK;
        });
        const char* amt = Src() == Source::Dbase ? "NUMERIC(20,9)" : Src() == Source::Db2 ? "DECIMAL(18,9)" : "NUMBER(18,9)";
        Run({"CREATE TABLE ORD (ID NUMERIC(10,0), ODATE DATE, QTY NUMERIC(10,0), CAT CHAR(10), AMT " +
                 std::string(amt) + ")",
             "INSERT INTO ORD VALUES (1, '2026-01-05', 10, 'a', 999999999.123456)",
             "INSERT INTO ORD VALUES (2, '2025-12-20', NULL, 'a', 23456888.5)",
             "INSERT INTO ORD VALUES (3, '2026-02-01', 30, 'b', 0.250000005)",
             "INSERT INTO ORD VALUES (4, '2025-11-10', NULL, 'b', -1.125)",
             "INSERT INTO ORD VALUES (5, '2026-03-01', 50000, 'a', 10)"});
        AddTable("Ord", cs, "ORD",
                 {{"Id", KZCOL_NUMBER, 10, ""}, {"ODate", KZCOL_DATE, 0, ""}, {"Qty", KZCOL_NUMBER, 10, ""},
                  {"Cat", KZCOL_TEXT, 10, ""}, {"Amt", KZCOL_NUMBER, 18, "", 9}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
    }

    // The ids the data source holds, read by its own reader, as "1,2,3".
    std::string StoredIds() {
        if (Src() == Source::Db2) return testpg::Query("SELECT string_agg(id::text, ',' ORDER BY id) FROM ord");
        const std::string script = dir / "ids.py";
        if (Src() == Source::Dbase)
            std::ofstream(script) << "import dbfread\n"
                                     "t = dbfread.DBF('" << (dir / "dbf/ORD.DBF") << "')\n"
                                     "print(','.join(str(int(r['ID'])) for r in sorted(t, key=lambda r: r['ID'])))\n";
        else
            std::ofstream(script) << "import sqlite3\n"
                                     "c = sqlite3.connect('" << (dir / "ora.db") << "')\n"
                                     "print(','.join(str(int(r[0])) for r in c.execute('SELECT ID FROM ORD ORDER BY ID')))\n";
        return testutil::RunPythonTrimmed(script);
    }

    static KZQUERYCOLUMN* ResultColumn(KZQUERY& q, const char* name) {
        for (auto* it = q.FirstColumnItem(); it; it = it->Next())
            if (it->Data()->resultColumn && it->Data()->name.IComp(name) == 0) return it->Data();
        ADD_FAILURE() << "no result column " << name;
        return nullptr;
    }

    std::vector<std::string> asked;
    std::deque<std::string> replies;
};

TEST_P(QueryAnswers, StatementsGiveTheRowsSqlGives) {
    struct Case {
        const char* sql;
        std::vector<const char*> columns;
        const char* rows;
        std::deque<std::string> answers = {};
    };
    const Case cases[] = {
        // Days added to a date, in a condition and in a sort key.
        {"SELECT COUNT(o.Id) AS N FROM Ord o WHERE o.ODate + 10 > o.ODate", {"N"}, "5"},
        {"SELECT o.Id FROM Ord o WHERE o.ODate - 10 < o.ODate AND o.Qty > 0 ORDER BY o.Id", {"Id"}, "1;3;5"},
        {"SELECT o.Id FROM Ord o ORDER BY o.ODate + 30", {"Id"}, "4;2;1;3;5"},
        // In a select list the engine computes it (2025-12-10, shown as the
        // timestamp date arithmetic gives).
        {"SELECT o.Id, o.ODate + 30 AS Due FROM Ord o WHERE o.Id = 4", {"Id", "Due"}, "4|12/10/2025 12:00:00 AM"},
        // A select list of constants only.
        {"SELECT 1 + 2 AS A FROM Ord o WHERE o.Id = 1", {"A"}, "3"},
        {"SELECT 'x' AS A FROM Ord o WHERE o.Id > 3", {"A"}, "x;x"},
        // Counts: DISTINCT kept, NULLs left out.
        {"SELECT COUNT(DISTINCT o.Cat) AS N FROM Ord o", {"N"}, "2"},
        {"SELECT COUNT(DISTINCT o.Qty) AS N, COUNT(o.Qty) AS M, COUNT(*) AS R FROM Ord o", {"N", "M", "R"},
         "3|3|5"},
        {"SELECT o.Cat, COUNT(o.Qty) AS N FROM Ord o GROUP BY o.Cat ORDER BY o.Cat", {"Cat", "N"}, "a|2;b|1"},
        {"SELECT o.Cat FROM Ord o GROUP BY o.Cat HAVING COUNT(o.Qty) > 1", {"Cat"}, "a"},
        // The same counts evaluated by the engine (a condition with &).
        {"SELECT COUNT(DISTINCT o.Cat) AS N, COUNT(o.Qty) AS M FROM Ord o WHERE o.Cat & 'x' <> 'zx'", {"N", "M"},
         "2|3"},
        // Totals of a decimal column wider than a double keep every digit.
        {"SELECT SUM(o.Amt) AS S, AVG(o.Amt) AS M FROM Ord o", {"S", "M"}, "1023456896.748456005|204691379.349691201"},
        {"SELECT o.Cat, SUM(o.Amt) AS S FROM Ord o GROUP BY o.Cat HAVING SUM(o.Amt) > 1000 ORDER BY o.Cat",
         {"Cat", "S"}, "a|1023456897.623456"},
        // The same totals evaluated by the engine keep the column's places.
        {"SELECT o.Cat, SUM(o.Amt) AS S FROM Ord o WHERE o.Cat & 'x' <> 'zx' GROUP BY o.Cat ORDER BY o.Cat",
         {"Cat", "S"}, "a|1023456897.623456;b|-0.874999995"},
        // A parameter.
        {"SELECT COUNT(o.Qty) AS N FROM Ord o WHERE o.Id <= [Max]", {"N"}, "2", {"4"}},
        // An alias equal to a parameter's name: in its own expression the
        // name is the parameter.
        {"SELECT o.Id, o.Qty * [Rate] AS Rate FROM Ord o WHERE o.Id < 4 AND o.Qty > 0 ORDER BY o.Id",
         {"Id", "Rate"}, "1|20;3|60", {"2"}},
        // Sort keys the engine's own passes sort by: a place in the select
        // list, a total written out.
        {"SELECT o.Cat, SUM(o.Qty) AS S FROM Ord o WHERE o.Cat & 'x' <> 'zx' GROUP BY o.Cat ORDER BY 2 DESC",
         {"Cat", "S"}, "a|50010;b|30"},
        {"SELECT o.Cat, SUM(o.Qty) AS S FROM Ord o GROUP BY o.Cat ORDER BY SUM(o.Qty)", {"Cat", "S"},
         "b|30;a|50010"},
        {"SELECT o.Id, o.Qty * -1 AS X FROM Ord o WHERE o.Cat & 'x' <> 'zx' AND o.Qty > 0 ORDER BY 2",
         {"Id", "X"}, "5|-50000;3|-30;1|-10"},
    };
    for (const Case& c : cases) {
        replies = c.answers;
        auto q = Make(c.sql);
        ASSERT_TRUE(q) << c.sql;
        if (q->Open(0) != 0) {
            ADD_FAILURE() << c.sql << "\n" << LastErrorMsg();
            continue;
        }
        EXPECT_EQ(AllRows(*q, c.columns), c.rows) << c.sql;
        EXPECT_EQ(q->Close(), 0) << c.sql;
    }
}

// A stored query sorts as written after the application is closed and
// opened again: keys in the priority written, not in column order, and a
// select item that is a whole number (a constant) keeps its place as a
// sort key instead of being read back as a place in the select list.
TEST_P(QueryAnswers, SortPriorityHoldsAfterSaveAndReopen) {
    struct Case {
        const char* sql;
        std::vector<const char*> columns;
        const char* rows;
    };
    const Case cases[] = {
        {"SELECT o.Id, o.Cat FROM Ord o ORDER BY o.Cat DESC, o.Id DESC", {"Id", "Cat"}, "4|b;3|b;5|a;2|a;1|a"},
        {"SELECT o.Cat, 1 AS K, o.Id FROM Ord o ORDER BY K, o.Id DESC", {"Cat", "K", "Id"},
         "a|1|5;b|1|4;b|1|3;a|1|2;a|1|1"},
        {"SELECT 7 AS K, o.Id FROM Ord o ORDER BY K, o.Id DESC", {"K", "Id"}, "7|5;7|4;7|3;7|2;7|1"},
        {"SELECT o.Cat, 1 AS K, COUNT(*) AS N FROM Ord o GROUP BY o.Cat ORDER BY K, o.Cat DESC", {"Cat", "K", "N"},
         "b|1|2;a|1|3"},
        {"SELECT o.Cat, 1 AS K, o.Id FROM Ord o WHERE o.Cat & 'x' <> 'zx' ORDER BY K, o.Id DESC",
         {"Cat", "K", "Id"}, "a|1|5;b|1|4;b|1|3;a|1|2;a|1|1"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "Sorted" + std::to_string(++n);
        auto q = Make(c.sql);
        ASSERT_TRUE(q) << c.sql;
        q->name.Str(name.c_str());
        ASSERT_EQ(q->Save(), 0) << c.sql << "\n" << LastErrorMsg();
    }
    db.Close();
    ASSERT_EQ(db.Open(appPath.c_str(), 0, 0), 0) << LastErrorMsg();
    n = 0;
    for (const Case& c : cases) {
        const std::string name = "Sorted" + std::to_string(++n);
        KZQUERY* loaded = nullptr;
        if (db.LoadQuery(&loaded, name.c_str()) != 0) {
            ADD_FAILURE() << c.sql << "\n" << LastErrorMsg();
            continue;
        }
        std::unique_ptr<KZQUERY> q(loaded);
        if (q->Open(0) != 0) {
            ADD_FAILURE() << c.sql << "\n" << LastErrorMsg();
            continue;
        }
        EXPECT_EQ(AllRows(*q, c.columns), c.rows) << c.sql;
        EXPECT_EQ(q->Close(), 0) << c.sql;
    }
}

// A search in a query with a parameter looks among the rows the query
// shows: the answer given at the open is used again, nobody is asked.
TEST_P(QueryAnswers, SearchReusesTheParameterAnswers) {
    replies = {"4"};
    // Sorted by Cat first: a search of Id asks the data source for the
    // candidates.
    auto q = Make("SELECT o.Cat, o.Id FROM Ord o WHERE o.Id <= [Max] ORDER BY o.Cat, o.Id");
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(AllRows(*q, {"Id"}), "1;2;3;4");
    replies = {"2"};  // a second question would narrow the rows
    long found = 0;
    ASSERT_EQ(q->Search(0, 0, 1, ResultColumn(*q, "Id"), "3", 1, 0, 1, found), 0) << LastErrorMsg();
    EXPECT_EQ(found, 3);
    ASSERT_EQ(q->Search(0, 0, 1, ResultColumn(*q, "Id"), "5", 1, 0, 1, found), 0) << LastErrorMsg();
    EXPECT_EQ(found, 0);  // a row of the table the query does not show
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_EQ(q->Close(), 0);
}

// After a row is deleted, the next row is the one that followed it, and the
// previous one the row before it.
TEST_P(QueryAnswers, NextAfterDeleteIsTheFollowingRow) {
    auto q = Make("SELECT o.Id, o.Cat FROM Ord o ORDER BY o.Id");
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchAbsolute(3), 0) << LastErrorMsg();
    ASSERT_EQ(q->Delete(), 0) << LastErrorMsg();
    EXPECT_EQ(StoredIds(), "1,2,4,5");
    ASSERT_EQ(q->FetchNext(), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Id"), "4");
    ASSERT_EQ(q->FetchNext(), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Id"), "5");
    EXPECT_EQ(q->FetchNext(), 200);
    ASSERT_EQ(q->FetchAbsolute(2), 0) << LastErrorMsg();
    ASSERT_EQ(q->Delete(), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchPrev(), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Id"), "1");
    ASSERT_EQ(q->FetchNext(), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Id"), "4");
    EXPECT_EQ(StoredIds(), "1,4,5");
    // The last row deleted: nothing follows.
    ASSERT_EQ(q->FetchAbsolute(3), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Id"), "5");
    ASSERT_EQ(q->Delete(), 0) << LastErrorMsg();
    EXPECT_EQ(q->FetchNext(), 200);
    ClearLastError();
    EXPECT_EQ(StoredIds(), "1,4");
    EXPECT_EQ(q->Close(), 0);
}

// Dates in conditions, select lists and DISTINCT: a date less a date is a
// number of days, a date literal or a parameter beside a date is a date, and
// Year() of a NULL date is NULL. A sixth row has no date.
TEST_P(QueryAnswers, DateArithmeticGivesTheRowsSqlGives) {
    Run({"INSERT INTO ORD VALUES (6, NULL, 5, 'c', 1)"});
    // A host that runs Year and Month, and, as the shell does, refuses a
    // value that is no date.
    platform::MessageQueue queue;
    const platform::WindowId window = testutil::CreateDateHostWindow();
    db.Close();
    ASSERT_EQ(db.Open(appPath.c_str(), queue.id(), window), 0) << LastErrorMsg();
    struct Case {
        const char* sql;
        std::vector<const char*> columns;
        const char* rows;
        std::deque<std::string> answers = {};
        bool sorted = false;  // rows compared in sorted order (no ORDER BY)
    };
    const Case cases[] = {
        {"SELECT o.Id FROM Ord o WHERE o.ODate - o.ODate = 0 ORDER BY o.Id", {"Id"}, "1;2;3;4;5"},
        {"SELECT COUNT(*) AS N FROM Ord o WHERE o.ODate - o.ODate = 0", {"N"}, "5"},
        {"SELECT DISTINCT o.ODate - o.ODate AS X FROM Ord o", {"X"}, ";0", {}, true},
        {"SELECT o.Id FROM Ord o WHERE o.ODate < [Start Date] + 7 ORDER BY o.Id", {"Id"}, "2;4", {"2025-12-15"}},
        {"SELECT o.Id FROM Ord o WHERE NOT o.ODate > [d'2025-12-20'] ORDER BY o.Id", {"Id"}, "2;4"},
        {"SELECT o.Id FROM Ord o WHERE NOT o.ODate > [Upto] ORDER BY o.Id", {"Id"}, "2;4", {"2025-12-20"}},
        {"SELECT o.Id FROM Ord o WHERE o.ODate - [From] > 20 ORDER BY o.Id", {"Id"}, "1;3;5", {"2025-12-01"}},
        {"SELECT o.Id, o.ODate - [d'2025-12-01'] AS X FROM Ord o WHERE o.ODate - [d'2025-12-01'] > 20 ORDER BY o.Id",
         {"Id", "X"}, "1|35;3|62;5|90"},
        {"SELECT COUNT(*) AS N FROM Ord o WHERE o.ODate + 30 > [d'2026-01-15']", {"N"}, "4"},
        {"SELECT o.Cat, COUNT(*) AS N FROM Ord o WHERE o.ODate - [d'2025-12-01'] > 20 GROUP BY o.Cat ORDER BY o.Cat",
         {"Cat", "N"}, "a|2;b|1"},
        {"SELECT o.Id FROM Ord o WHERE (o.ODate - [d'2025-12-01']) * 2 > 100 ORDER BY o.Id", {"Id"}, "3;5"},
        {"SELECT o.Cat, SUM(o.ODate - [d'2025-12-01']) AS S FROM Ord o GROUP BY o.Cat ORDER BY o.Cat", {"Cat", "S"},
         "a|144;b|41;c|"},
        // NOT over a comparison with a parameter less days.
        {"SELECT o.Id FROM Ord o WHERE NOT (o.ODate >= [From] - 40) ORDER BY o.Id", {"Id"}, "4", {"2026-01-10"}},
        {"SELECT o.Id FROM Ord o WHERE NOT (o.ODate < [From] + 7) AND o.Cat & 'x' <> 'zx' ORDER BY o.Id", {"Id"},
         "1;3;5", {"2025-12-20"}},
        // Century edges.
        {"SELECT COUNT(*) AS N FROM Ord o WHERE o.ODate - [d'1899-12-31'] > 46000", {"N"}, "4"},
        {"SELECT COUNT(*) AS N FROM Ord o WHERE o.ODate > [d'1999-12-31'] + 1", {"N"}, "5"},
        // The same evaluated by the engine (a condition with &).
        {"SELECT o.Id FROM Ord o WHERE o.ODate < [Start Date] + 7 AND o.Cat & 'x' <> 'zx' ORDER BY o.Id", {"Id"},
         "2;4", {"2025-12-15"}},
        {"SELECT o.Id FROM Ord o WHERE o.ODate - 10 < [d'2026-01-01'] AND o.Cat & 'x' <> 'zx' ORDER BY o.Id", {"Id"},
         "1;2;4"},
        {"SELECT o.Id FROM Ord o WHERE o.ODate - [From] > 20 AND o.Cat & 'x' <> 'zx' ORDER BY o.Id", {"Id"}, "1;3;5",
         {"2025-12-01"}},
        {"SELECT o.Id, o.ODate - [d'2025-12-01'] AS X FROM Ord o WHERE o.Cat & 'x' <> 'zx' ORDER BY o.Id",
         {"Id", "X"}, "1|35;2|19;3|62;4|-21;5|90;6|"},
        {"SELECT o.Id, Year(o.ODate) AS Y, Month(o.ODate) AS M FROM Ord o WHERE o.Id > 4 ORDER BY o.Id",
         {"Id", "Y", "M"}, "5|2026|3;6||"},
        {"SELECT DISTINCT o.Cat & 'x' AS K FROM Ord o WHERE o.ODate - 10 < [d'2026-01-01']", {"K"}, "ax;bx", {},
         true},
    };
    for (const Case& c : cases) {
        replies = c.answers;
        auto q = Make(c.sql);
        ASSERT_TRUE(q) << c.sql;
        if (q->Open(0) != 0) {
            ADD_FAILURE() << c.sql << "\n" << LastErrorMsg();
            continue;
        }
        std::string rows;
        long rc = q->FetchFirst();
        for (long n = 0; rc == 0; rc = q->FetchNext()) {
            if (n++) rows += ";";
            for (size_t i = 0; i < c.columns.size(); ++i) rows += (i ? "|" : "") + Shown(*q, c.columns[i]);
        }
        EXPECT_EQ(rc, 200) << c.sql << "\n" << LastErrorMsg();
        ClearLastError();
        if (c.sorted) {
            std::vector<std::string> parts;
            for (size_t b = 0, e; b <= rows.size(); b = e + 1) {
                e = rows.find(';', b);
                if (e == std::string::npos) e = rows.size();
                parts.push_back(rows.substr(b, e - b));
            }
            std::sort(parts.begin(), parts.end());
            rows.clear();
            for (size_t i = 0; i < parts.size(); ++i) rows += (i ? ";" : "") + parts[i];
        }
        EXPECT_EQ(rows, c.rows) << c.sql;
        EXPECT_EQ(q->Close(), 0) << c.sql;
    }
    db.Close();
    platform::DestroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueryAnswers,
                         ::testing::Values(Kind{"Dbase", Source::Dbase}, Kind{"Oracle", Source::Oracle},
                                           Kind{"Db2", Source::Db2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
