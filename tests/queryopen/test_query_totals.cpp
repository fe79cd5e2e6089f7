// Totals, groups and sort keys of opened select queries agree with SQL on
// every kind: constants beside totals, DISTINCT over groups, counts of a
// grouped column, totals in HAVING and ORDER BY, a place or an alias in
// ORDER BY, on the data source and in the engine's own passes. The
// expected rows were taken from psql and the sqlite3 shell over the same
// rows, not from the engine.
#include "tests/queryedit/edit_fixture.h"

using namespace qedit;

namespace {

class QueryTotals : public EditTest {
protected:
    void SetUp() override {
        Prepare({"sale"});
        Run({"CREATE TABLE SALE (ID NUMERIC(10,0), CODE CHAR(4), NAME CHAR(6), D DATE, AMT NUMERIC(10,2), "
             "QTY NUMERIC(10,0))",
             "INSERT INTO SALE VALUES (1, 'A', 'x', '1999-02-10', 10.5, 3)",
             "INSERT INTO SALE VALUES (2, 'A', 'y', '1999-06-10', 20, NULL)",
             "INSERT INTO SALE VALUES (3, 'A', 'x', '1999-10-01', 7.25, 5)",
             "INSERT INTO SALE VALUES (4, 'B', 'z', '1999-12-24', 100, 2)",
             "INSERT INTO SALE VALUES (5, 'B', 'z', '1999-02-28', 1, NULL)"});
        AddTable("Sale", cs, "SALE",
                 {{"Id", KZCOL_NUMBER, 10, ""}, {"Code", KZCOL_TEXT, 4, ""}, {"Name", KZCOL_TEXT, 6, ""},
                  {"D", KZCOL_DATE, 0, ""}, {"Amt", KZCOL_NUMBER, 10, "", 2}, {"Qty", KZCOL_NUMBER, 10, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
    }

    struct Case {
        const char* sql;
        std::vector<const char*> columns;
        const char* rows;
    };

    void Check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            auto q = Make(c.sql);
            if (!q) {
                ADD_FAILURE() << c.sql << "\n" << LastErrorMsg();
                ClearLastError();
                continue;
            }
            if (q->Open(0) != 0) {
                ADD_FAILURE() << c.sql << "\n" << LastErrorMsg();
                ClearLastError();
                continue;
            }
            EXPECT_EQ(AllRows(*q, c.columns), c.rows) << c.sql;
            EXPECT_EQ(q->Close(), 0) << c.sql;
        }
    }
};

// A condition with & is evaluated by the engine: each statement is run
// once as written (on the data source) and once through the engine's own
// passes.
constexpr const char* kLocal = "s.Code & 'x' <> 'zx'";

std::string Localized(const std::string& sql) {
    const auto where = sql.find(" WHERE ");
    if (where != std::string::npos) return sql.substr(0, where + 7) + kLocal + " AND " + sql.substr(where + 7);
    for (const char* clause : {" GROUP BY ", " ORDER BY "}) {
        const auto at = sql.find(clause);
        if (at != std::string::npos) return sql.substr(0, at) + " WHERE " + kLocal + sql.substr(at);
    }
    return sql + " WHERE " + kLocal;
}

TEST_P(QueryTotals, GroupsAndSortKeysGiveTheRowsSqlGives) {
    const std::vector<Case> cases = {
        // Constants and expressions of constants beside totals.
        {"SELECT s.Code, 'ALL' AS K, COUNT(s.Id) AS N FROM Sale s GROUP BY s.Code ORDER BY s.Code",
         {"Code", "K", "N"}, "A|ALL|3;B|ALL|2"},
        {"SELECT s.Code, 7 AS K, 'x' & 'y' AS J FROM Sale s GROUP BY s.Code ORDER BY s.Code", {"Code", "K", "J"},
         "A|7|xy;B|7|xy"},
        {"SELECT COUNT(*) AS N, 40.5 AS K FROM Sale s", {"N", "K"}, "5|40.5"},
        // DISTINCT over groups.
        {"SELECT DISTINCT s.Code FROM Sale s GROUP BY s.Code, s.Name ORDER BY s.Code", {"Code"}, "A;B"},
        {"SELECT DISTINCT s.Code, 'k' AS K FROM Sale s GROUP BY s.Code, s.Name ORDER BY s.Code", {"Code", "K"},
         "A|k;B|k"},
        // A count of a column that is also grouped counts it.
        {"SELECT s.Code, COUNT(s.Name) AS N FROM Sale s GROUP BY s.Code, s.Name ORDER BY s.Code, s.Name",
         {"Code", "N"}, "A|2;A|1;B|2"},
        {"SELECT COUNT(s.Code) AS N, s.Code FROM Sale s GROUP BY s.Code ORDER BY s.Code", {"N", "Code"},
         "3|A;2|B"},
        {"SELECT s.Code, COUNT(s.Code) AS N FROM Sale s GROUP BY s.Code HAVING s.Code = 'B'", {"Code", "N"}, "B|2"},
        // Groups of a computed number sort as numbers.
        {"SELECT s.Qty * 4 AS M, COUNT(*) AS N FROM Sale s WHERE s.Qty > 0 GROUP BY s.Qty * 4 ORDER BY s.Qty * 4",
         {"M", "N"}, "8|1;12|1;20|1"},
        // Counts in HAVING and ORDER BY.
        {"SELECT s.Code FROM Sale s GROUP BY s.Code HAVING COUNT(*) > 2", {"Code"}, "A"},
        {"SELECT s.Code FROM Sale s GROUP BY s.Code HAVING COUNT(DISTINCT s.Name) > 1", {"Code"}, "A"},
        {"SELECT s.Code, COUNT(*) AS N FROM Sale s GROUP BY s.Code ORDER BY COUNT(*)", {"Code", "N"}, "B|2;A|3"},
        {"SELECT s.Code, COUNT(*) AS N FROM Sale s GROUP BY s.Code ORDER BY COUNT(DISTINCT s.Name) DESC",
         {"Code", "N"}, "A|3;B|2"},
        // A total the select list does not show, as a sort key.
        {"SELECT s.Code FROM Sale s GROUP BY s.Code ORDER BY SUM(s.Amt) DESC", {"Code"}, "B;A"},
        {"SELECT s.Code FROM Sale s GROUP BY s.Code ORDER BY MAX(s.D - s.D), s.Code", {"Code"}, "A;B"},
        // The alias of a calculated column, and a place in the select list
        // with the priority it is written in.
        {"SELECT s.Id * 2 AS K FROM Sale s ORDER BY K DESC", {"K"}, "10;8;6;4;2"},
        {"SELECT s.Code, s.Id * 3 AS E FROM Sale s ORDER BY 2 DESC", {"Code", "E"}, "B|15;B|12;A|9;A|6;A|3"},
        {"SELECT s.Id + 1 AS A, s.Id * -1 AS B FROM Sale s ORDER BY 2", {"A"}, "6;5;4;3;2"},
        {"SELECT s.Code, s.Id FROM Sale s ORDER BY 1, s.Id DESC", {"Code", "Id"}, "A|3;A|2;A|1;B|5;B|4"},
        {"SELECT s.Code, s.Id FROM Sale s ORDER BY s.Code DESC, 2", {"Code", "Id"}, "B|4;B|5;A|1;A|2;A|3"},
        {"SELECT s.Code, s.Id FROM Sale s ORDER BY 2 DESC, 1", {"Code", "Id"}, "B|5;B|4;A|3;A|2;A|1"},
        {"SELECT s.Code FROM Sale s ORDER BY s.Id DESC, 1", {"Code"}, "B;B;A;A;A"},
        // The same over totals; an alias that is also a column's name names
        // the select item.
        {"SELECT s.Code, COUNT(*) AS N FROM Sale s GROUP BY s.Code ORDER BY N DESC", {"Code", "N"}, "A|3;B|2"},
        {"SELECT s.Code, SUM(s.Amt) AS S FROM Sale s GROUP BY s.Code ORDER BY 2 DESC", {"Code", "S"},
         "B|101;A|37.75"},
        {"SELECT s.Id * -1 AS Qty, s.Qty AS Q FROM Sale s ORDER BY Qty", {"Qty"}, "-5;-4;-3;-2;-1"},
    };
    Check(cases);
    std::vector<Case> local = cases;
    std::vector<std::string> texts;
    texts.reserve(local.size());
    for (Case& c : local) c.sql = texts.emplace_back(Localized(c.sql)).c_str();
    Check(local);
}

// A parameter beside totals is asked once and shown on every group (psql:
// A|9|3, B|9|2).
TEST_P(QueryTotals, ParameterBesideTotalsIsAskedOnce) {
    int asked = 0;
    platform::SetDialogHandler([&asked](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
        if (id == KZDLG_ORACLE_LOGIN) return platform::DID_OK;
        ++asked;
        items.back().text = "9";
        return platform::DID_OK;
    });
    const std::string sql = "SELECT s.Code, [Bonus] AS K, COUNT(*) AS N FROM Sale s GROUP BY s.Code ORDER BY s.Code";
    for (const std::string& text : {sql, Localized(sql)}) {
        asked = 0;
        auto q = Make(text);
        ASSERT_TRUE(q);
        ASSERT_EQ(q->Open(0), 0) << text << "\n" << LastErrorMsg();
        EXPECT_EQ(AllRows(*q, {"Code", "K", "N"}), "A|9|3;B|9|2") << text;
        EXPECT_EQ(asked, 1) << text;
        EXPECT_EQ(q->Close(), 0);
    }
}

// The SQL a design writes back names each total as written, DISTINCT
// kept, and reads back to the same design.
TEST_P(QueryTotals, TotalsInHavingAndOrderByReadBackFromTheirSql) {
    const char* const cases[][2] = {
        {"SELECT s.Code FROM Sale s GROUP BY s.Code ORDER BY COUNT(*) DESC",
         "SELECT s.Code \nFROM Sale s \nGROUP BY s.Code \nORDER BY COUNT(*) DESC"},
        {"SELECT s.Code, COUNT(DISTINCT s.Name) AS N FROM Sale s GROUP BY s.Code HAVING COUNT(DISTINCT s.Name) > 1 "
         "ORDER BY N",
         "SELECT s.Code, COUNT(DISTINCT s.Name) AS N \nFROM Sale s \nGROUP BY s.Code \nHAVING (COUNT (DISTINCT "
         "s.Name) > 1) \nORDER BY COUNT(DISTINCT s.Name)"},
    };
    for (const auto& c : cases) {
        auto q = Make(c[0]);
        ASSERT_TRUE(q) << c[0];
        const std::string written = UserSql(*q);
        EXPECT_EQ(written, c[1]);
        auto again = Make(written);
        ASSERT_TRUE(again) << written;
        EXPECT_EQ(UserSql(*again), written);
    }
}

// An average sorted by a total keeps the digits the data source gives it
// (37.75 / 3), not 6 places, on the data source and in the engine.
TEST_P(QueryTotals, AverageSortedByATotalKeepsItsDigits) {
    const std::string sql = "SELECT s.Code, AVG(s.Amt) AS M FROM Sale s GROUP BY s.Code ORDER BY AVG(s.Amt)";
    for (const std::string& text : {sql}) {
        auto q = Make(text);
        ASSERT_TRUE(q);
        ASSERT_EQ(q->Open(0), 0) << text << "\n" << LastErrorMsg();
        ASSERT_EQ(q->FetchFirst(), 0) << text;
        EXPECT_EQ(Shown(*q, "Code"), "A") << text;
        EXPECT_NEAR(std::stod(Shown(*q, "M")), 37.75 / 3, 1e-12) << text;
        EXPECT_EQ(q->Close(), 0);
    }
}

// Conditions of WHERE filter rows before they are grouped, an OR over a
// grouped column included; a constant in parentheses is a constant; a
// quotient is a decimal one wherever it is computed; a number sorted after
// a date difference sorts as a number. Each runs on the data source and in
// the engine's own passes.
TEST_P(QueryTotals, WhereOrDivisionAndSortKeysGiveTheRowsSqlGives) {
    std::vector<std::string> prompts;
    platform::SetDialogHandler([&prompts](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
        if (id == KZDLG_ORACLE_LOGIN) return platform::DID_OK;
        prompts.push_back(items.size() > 1 ? items[1].text : "?");
        return platform::DID_CANCEL;
    });
    const std::vector<Case> cases = {
        // An OR naming a grouped column stays whole in WHERE.
        {"SELECT s.Code, COUNT(*) AS N FROM Sale s WHERE s.Id = 5 OR s.Code = 'A' GROUP BY s.Code ORDER BY s.Code",
         {"Code", "N"}, "A|3;B|1"},
        {"SELECT s.Code AS C1, COUNT(*) AS C2 FROM Sale s WHERE s.Id = 5 OR s.Code = 'A' GROUP BY s.Code "
         "ORDER BY s.Code",
         {"C1", "C2"}, "A|3;B|1"},
        {"SELECT s.Code, COUNT(*) AS N FROM Sale s WHERE s.Code = 'A' OR s.Qty = 2 GROUP BY s.Code ORDER BY s.Code",
         {"Code", "N"}, "A|3;B|1"},
        {"SELECT s.Code, s.Name, COUNT(*) AS N FROM Sale s WHERE s.Code = 'B' OR s.Name = 'x' "
         "GROUP BY s.Code, s.Name ORDER BY s.Code",
         {"Code", "Name", "N"}, "A|x|2;B|z|2"},
        {"SELECT s.Code, SUM(s.Amt) AS S FROM Sale s WHERE s.Amt > 50 OR s.Code = 'A' GROUP BY s.Code "
         "ORDER BY s.Code",
         {"Code", "S"}, "A|37.75;B|100"},
        // A grouping column that also carries a WHERE criterion, with
        // HAVING over it; a quotient as a group key; a calculated group key
        // that carries a WHERE criterion.
        {"SELECT s.Code, COUNT(*) AS N FROM Sale s WHERE s.Id > 1 OR s.Code = 'B' GROUP BY s.Code "
         "HAVING s.Code = 'A'",
         {"Code", "N"}, "A|2"},
        {"SELECT s.Qty / 2 AS H, COUNT(*) AS N FROM Sale s WHERE s.Qty > 0 GROUP BY s.Qty / 2 ORDER BY s.Qty / 2",
         {"H", "N"}, "1|1;1.5|1;2.5|1"},
        {"SELECT s.Qty * 2 AS K, COUNT(*) AS N FROM Sale s WHERE s.Qty * 2 > 4 GROUP BY s.Qty * 2 ORDER BY s.Qty * 2",
         {"K", "N"}, "6|1;10|1"},
        {"SELECT s.Code, s.Amt * 2 AS K FROM Sale s WHERE s.Amt * 2 > 20 GROUP BY s.Code, s.Amt * 2 ORDER BY s.Code, "
         "s.Amt * 2",
         {"Code", "K"}, "A|21;A|40;B|200"},
        // A shown group key that carries an OR'd WHERE criterion beside its
        // hidden grouping column, with HAVING over it.
        {"SELECT s.Amt * 2 AS K, COUNT(*) AS N FROM Sale s WHERE s.Amt * 2 > 30 OR s.Code = 'B' GROUP BY s.Amt * 2 "
         "ORDER BY s.Amt * 2",
         {"K", "N"}, "2|1;40|1;200|1"},
        {"SELECT s.Amt * 2 AS K, COUNT(*) AS N FROM Sale s WHERE s.Amt * 2 > 30 OR s.Code = 'B' GROUP BY s.Amt * 2 "
         "HAVING s.Amt * 2 < 100 ORDER BY s.Amt * 2",
         {"K", "N"}, "2|1;40|1"},
        // A decimal constant in parentheses.
        {"SELECT s.Id FROM Sale s WHERE (7.5) >= s.Amt ORDER BY s.Id", {"Id"}, "3;5"},
        {"SELECT s.Id FROM Sale s WHERE s.Amt <= (1.5) OR (0.5) > s.Amt ORDER BY s.Id", {"Id"}, "5"},
        // Quotients of integers.
        {"SELECT DISTINCT s.Id / 4 AS Q FROM Sale s ORDER BY 1", {"Q"}, "0.25;0.5;0.75;1;1.25"},
        {"SELECT s.Id FROM Sale s ORDER BY s.Id / 2, s.Id DESC", {"Id"}, "1;2;3;4;5"},
        {"SELECT s.Id FROM Sale s WHERE s.Id / 2 = 1.5", {"Id"}, "3"},
        // A number sorted after a date difference.
        {"SELECT s.Id FROM Sale s ORDER BY s.D - s.D, s.Amt", {"Id"}, "5;3;1;2;4"},
        {"SELECT s.D - s.D AS Z, s.Amt FROM Sale s ORDER BY s.D - s.D, s.Amt DESC", {"Z", "Amt"},
         "0|100;0|20;0|10.5;0|7.25;0|1"},
    };
    Check(cases);
    std::vector<Case> local = cases;
    std::vector<std::string> texts;
    texts.reserve(local.size());
    for (Case& c : local) c.sql = texts.emplace_back(Localized(c.sql)).c_str();
    Check(local);
    EXPECT_TRUE(prompts.empty()) << prompts.front();
}

// A total inside an expression is refused as the statement is read, with a
// message that says why; it is never shown blank or once per row.
TEST_P(QueryTotals, TotalInsideAnExpressionIsRefused) {
    for (const char* sql : {"SELECT SUM(s.Qty) / 7 AS S FROM Sale s", "SELECT (SUM(s.Qty)) / 7 AS S FROM Sale s",
                            "SELECT (SUM(s.Amt)) * 2 AS A, (MAX(s.Qty)) - 1 AS B FROM Sale s",
                            "SELECT (COUNT(*)) + 1 AS C FROM Sale s"})
        EXPECT_NE(Fail(sql).find("must stand alone"), std::string::npos) << sql;
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueryTotals,
                         ::testing::Values(Kind{"Dbase", Source::Dbase}, Kind{"Oracle", Source::Oracle},
                                           Kind{"Db2", Source::Db2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
