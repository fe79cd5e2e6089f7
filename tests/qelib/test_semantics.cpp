// What statements store and answer on the dBase kind and the Oracle-kind
// file, as the engines they stand for do: NUMBER(p,s) rounded on write, ''
// stored as NULL (Oracle), date arithmetic in UPDATE, case-sensitive LIKE,
// exact SUM and AVG. Stored values are read back through SQLite itself or
// Debian's dbfread, not through the library.
#include "tests/qelib/qetest.h"

#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "qelib/qeinternal.h"

using namespace qetest;

namespace {

// Rows of a table straight from an SQLite file: typeof and text per value.
std::string Stored(const std::string& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    std::string out;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char* t = sqlite3_column_text(st, i);
            out += (i ? "|" : "") + (t ? std::string(reinterpret_cast<const char*>(t)) : std::string("<null>"));
        }
        out += "\n";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

struct Kind {
    const char* name;
    bool dbase;
};

class BothKinds : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        if (GetParam().dbase) {
            conn_ = QueryLibConnect(("DSN=QEDBF;DB=" + dir_.str()).c_str());
        } else {
            std::ofstream(file()).flush();
            conn_ = QueryLibConnect(("DSN=QEOR;SRVR=" + file()).c_str());
        }
        ASSERT_NE(conn_, 0) << ErrorText();
        ASSERT_TRUE(Exec(conn_, "CREATE TABLE U (NAME CHAR(10), AMOUNT NUMERIC(10,2), TAG CHAR(5), D DATE)"))
            << ErrorText();
    }
    void TearDown() override { QueryLibDisconnect(conn_); }

    std::string file() const { return dir_ / "o.db"; }

    // NAME|AMOUNT|TAG|D of every row, in NAME order, as the data source
    // stores them.
    std::string StoredRows()
    {
        if (!GetParam().dbase) return Stored(file(), "SELECT NAME, AMOUNT, TAG, D FROM U ORDER BY NAME");
        auto out = Python(dir_, "import dbfread\n"
                                "rows = sorted(dbfread.DBF('" + (dir_ / "U.DBF") + "'), key=lambda r: r['NAME'])\n"
                                "f = lambda v: '<null>' if v is None or v == '' else str(v)\n"
                                "for r in rows: print('|'.join(f(r[k]) for k in ('NAME', 'AMOUNT', 'TAG', 'D')))\n");
        return out ? *out : "";
    }

    TempDir dir_;
    short conn_ = 0;
};

TEST_P(BothKinds, WritesStoreWhatTheEngineWould)
{
    ASSERT_TRUE(Exec(conn_, "INSERT INTO U VALUES ('Mueller', 3502.25, '', '2000-02-28')")) << ErrorText();
    ASSERT_TRUE(Exec(conn_, "INSERT INTO U VALUES ('neg', -2.345, 'x', '2000-12-31')")) << ErrorText();
    ASSERT_TRUE(Exec(conn_, "INSERT INTO U (NAME, AMOUNT, D) VALUES ('z', 0.005, NULL)")) << ErrorText();
    // A binary product rounds half away from zero to the column's scale
    // (-2.345 was stored as -2.35).
    ASSERT_TRUE(Exec(conn_, "UPDATE U SET AMOUNT = AMOUNT * 1.1")) << ErrorText();
    EXPECT_EQ(StoredRows(), "Mueller|3852.48|<null>|2000-02-28\nneg|-2.59|x|2000-12-31\nz|0.01|<null>|<null>\n");

    // Days added to dates, as the engine writes an update: the table under a
    // correlation name, across a leap day and a year's end.
    ASSERT_TRUE(Exec(conn_, "UPDATE U AS A SET D = A.D + 1, AMOUNT = A.AMOUNT + 1 WHERE A.NAME <> 'z'"))
        << ErrorText();
    EXPECT_EQ(StoredRows(), "Mueller|3853.48|<null>|2000-02-29\nneg|-1.59|x|2001-01-01\nz|0.01|<null>|<null>\n");
    ASSERT_TRUE(Exec(conn_, "UPDATE U SET D = D - (30 + 1)")) << ErrorText();
    EXPECT_EQ(Show(Query(conn_, "SELECT D FROM U ORDER BY NAME")), "2000-01-29\n2000-12-01\n<null>\n");
    // Days added to dates in a select list, a condition and a sort key, and
    // in the condition of a DELETE (expected as SQLite's date() gives them).
    EXPECT_EQ(Show(Query(conn_, "SELECT A.NAME, A.D + 3 AS E FROM U A WHERE A.D - 40 < '2000-01-01'")),
              "Mueller|2000-02-01\n");
    EXPECT_EQ(Show(Query(conn_, "SELECT NAME FROM U WHERE D IS NOT NULL ORDER BY D + 400 DESC")), "neg\nMueller\n");
    ASSERT_TRUE(Exec(conn_, "DELETE FROM U WHERE D + 300 > '2001-01-01'")) << ErrorText();
    EXPECT_EQ(StoredRows(), "Mueller|3853.48|<null>|2000-01-29\nz|0.01|<null>|<null>\n");
    // A date less a date, or less a date text, is the days between them.
    EXPECT_EQ(Show(Query(conn_, "SELECT NAME, D - '1999-12-31', A.D - A.D FROM U A WHERE A.D - A.D = 0")),
              "Mueller|29|0\n");

    // LIKE tells upper from lower case.
    EXPECT_EQ(Show(Query(conn_, "SELECT NAME FROM U WHERE NAME LIKE 'm%'")), "");
    EXPECT_EQ(Show(Query(conn_, "SELECT NAME FROM U WHERE NAME LIKE 'M%'")), "Mueller\n");
    EXPECT_EQ(Show(Query(conn_, "SELECT NAME FROM U WHERE TAG IS NULL ORDER BY NAME")), "Mueller\nz\n");
}

TEST_P(BothKinds, SumAndAverageOfMoneyAreExact)
{
    // 200 amounts of up to 7 digits and 2 decimals; the exact totals in cents.
    std::mt19937 rng(35);
    long long cents = 0, negCents = 0;
    ASSERT_EQ(QueryLibBeginTrans(conn_), 0) << ErrorText();
    for (int i = 0; i < 200; ++i) {
        long long c = (long long)(rng() % 100000000) - (i % 5 == 0 ? 50000000 : 0);
        (c < 0 ? negCents : cents) += c;
        char v[40];
        std::snprintf(v, sizeof v, "%s%lld.%02lld", c < 0 ? "-" : "", (c < 0 ? -c : c) / 100, (c < 0 ? -c : c) % 100);
        ASSERT_TRUE(Exec(conn_, std::string("INSERT INTO U (NAME, AMOUNT) VALUES ('") + (c < 0 ? "n" : "p") + "', " +
                                    v + ")"))
            << ErrorText();
    }
    ASSERT_EQ(QueryLibCommit(conn_), 0) << ErrorText();
    auto money = [](long long c) {
        char v[40];
        std::snprintf(v, sizeof v, "%s%lld.%02lld", c < 0 ? "-" : "", (c < 0 ? -c : c) / 100, (c < 0 ? -c : c) % 100);
        std::string s = v;
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
        return s;
    };
    EXPECT_EQ(Show(Query(conn_, "SELECT NAME, SUM(AMOUNT) FROM U GROUP BY NAME ORDER BY NAME")),
              "n|" + money(negCents) + "\np|" + money(cents) + "\n");
    EXPECT_EQ(Show(Query(conn_, "SELECT SUM(AMOUNT) FROM U")), money(cents + negCents) + "\n");
    // The average of 4 amounts has at most 4 decimals: shown exactly.
    ASSERT_TRUE(Exec(conn_, "DELETE FROM U"));
    for (const char* v : {"2393.81", "2393.80", "2393.80", "2393.80"})
        ASSERT_TRUE(Exec(conn_, std::string("INSERT INTO U (NAME, AMOUNT) VALUES ('a', ") + v + ")"));
    EXPECT_EQ(Show(Query(conn_, "SELECT AVG(AMOUNT), SUM(AMOUNT), COUNT(*) FROM U")), "2393.8025|9575.21|4\n");
    // Integers stay integers; no values is NULL; a running total works as a
    // window; any other real shows at most 15 significant digits.
    EXPECT_EQ(Show(Query(conn_, "SELECT SUM(1), SUM(AMOUNT) FILTER (WHERE 0), 0.1 + 0.2 FROM U")), "4|<null>|0.3\n");
    EXPECT_EQ(Show(Query(conn_, "SELECT SUM(AMOUNT) OVER (ORDER BY AMOUNT ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) "
                                "FROM U ORDER BY 1")),
              "2393.8\n4787.6\n4787.6\n4787.61\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, BothKinds, ::testing::Values(Kind{"dBase", true}, Kind{"Oracle", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A dBase number wider than a double is added digit by digit and read with
// every digit; totals compared in HAVING stay numbers. Expected as psql
// gives them for NUMERIC(18,9).
TEST(DbaseTotals, WideNumbersKeepEveryDigit)
{
    TempDir dir;
    short conn = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    ASSERT_NE(conn, 0) << ErrorText();
    ASSERT_TRUE(Exec(conn, "CREATE TABLE W (G CHAR(1), X NUMERIC(20,9))")) << ErrorText();
    for (const char* row : {"'a', 100000000.123456789", "'a', 23456888.5", "'b', 1"})
        ASSERT_TRUE(Exec(conn, std::string("INSERT INTO W VALUES (") + row + ")")) << ErrorText();
    EXPECT_EQ(Show(Query(conn, "SELECT SUM(X), AVG(X) FROM W")), "123456889.623456789|41152296.541152263\n");
    EXPECT_EQ(Show(Query(conn, "SELECT G, SUM(X) AS S FROM W GROUP BY G HAVING SUM(X) < 200000000 ORDER BY G")),
              "a|123456888.623456789\nb|1\n");
    QueryLibDisconnect(conn);
}

// Values of a wide dBase number field that fit a double (their places
// filled with zeros) sort, compare and take MIN and MAX as numbers beside
// the one that needs every digit. Expected as psql gives them for
// NUMERIC(18,9).
TEST(DbaseTotals, PlacesFilledWithZerosSortAsNumbers)
{
    TempDir dir;
    short conn = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    ASSERT_NE(conn, 0) << ErrorText();
    ASSERT_TRUE(Exec(conn, "CREATE TABLE W (I NUMERIC(2,0), X NUMERIC(20,9))")) << ErrorText();
    for (const char* row : {"1, 100000000.123456789", "2, 23456888.5", "3, 0.000000001", "4, -3.25", "5, 12"})
        ASSERT_TRUE(Exec(conn, std::string("INSERT INTO W VALUES (") + row + ")")) << ErrorText();
    EXPECT_EQ(Show(Query(conn, "SELECT MIN(X), MAX(X) FROM W")), "-3.25|100000000.123456789\n");
    EXPECT_EQ(Show(Query(conn, "SELECT I FROM W ORDER BY X")), "4\n3\n5\n2\n1\n");
    EXPECT_EQ(Show(Query(conn, "SELECT I FROM W WHERE X > 20 ORDER BY X DESC")), "1\n2\n");
    QueryLibDisconnect(conn);
}

// Values of more digits than a double keeps, beside narrower ones, order,
// compare, group and take MIN and MAX as numbers, and read back with every
// digit. Expected as psql gives them for NUMERIC(20,9) and NUMERIC(20,0).
TEST(DbaseTotals, WideNumbersOrderAndCompareAsNumbers)
{
    TempDir dir;
    short conn = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    ASSERT_NE(conn, 0) << ErrorText();
    ASSERT_TRUE(Exec(conn, "CREATE TABLE W (I NUMERIC(2,0), G CHAR(1), X NUMERIC(20,9), B NUMERIC(20,0))"))
        << ErrorText();
    for (const char* row : {"1, 'a', 123456789.123456789, 12345678901234567890",
                            "2, 'a', 99999999.999999999, 5", "3, 'b', -987654321.987654321, -9999999999999999999",
                            "4, 'b', 42, 9223372036854775807", "5, 'a', -0.5, NULL", "6, 'b', 1.5, -1"})
        ASSERT_TRUE(Exec(conn, std::string("INSERT INTO W VALUES (") + row + ")")) << ErrorText();
    const struct {
        const char* sql;
        const char* want;
    } cases[] = {
        {"SELECT MAX(X), MIN(X), MAX(B), MIN(B) FROM W",
         "123456789.123456789|-987654321.987654321|12345678901234567890|-9999999999999999999\n"},
        {"SELECT I FROM W ORDER BY X", "3\n5\n6\n4\n2\n1\n"},
        {"SELECT I FROM W ORDER BY B DESC", "1\n4\n2\n6\n3\n5\n"},
        {"SELECT I, X FROM W WHERE X > 99999999.9 ORDER BY 2 DESC",
         "1|123456789.123456789\n2|99999999.999999999\n"},
        {"SELECT I FROM W WHERE X BETWEEN -1 AND 100 AND B IN (9223372036854775807, -1, 5) ORDER BY I",
         "4\n6\n"},
        {"SELECT G, MAX(X) AS M FROM W GROUP BY G HAVING MAX(X) > 100 ORDER BY G", "a|123456789.123456789\n"},
        {"SELECT G, MIN(X) AS M FROM W GROUP BY G ORDER BY M", "b|-987654321.987654321\na|-0.5\n"},
        {"SELECT G, MAX(X) FROM W GROUP BY G ORDER BY MAX(X) DESC", "a|123456789.123456789\nb|42\n"},
        {"SELECT COUNT(*) FROM W WHERE X > I", "3\n"},
        {"SELECT DISTINCT X FROM W WHERE I < 3 ORDER BY X", "99999999.999999999\n123456789.123456789\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(Show(Query(conn, c.sql)), c.want) << c.sql;
    QueryLibDisconnect(conn);
}

// Totals wider than a double, sorted by their place in the select list or
// their alias, sort as numbers on both kinds (psql over NUMERIC(18,9): c, b, d, a; the
// Oracle-kind file refuses values of more than 15 digits, so it gets them
// to 15).
TEST(WideTotals, SortedByPositionAsNumbers)
{
    TempDir dir;
    std::ofstream(dir / "o.db").flush();
    // The groups in the order the rows come: "cbda".
    auto groups = [](const std::string& shown) {
        std::string g;
        for (size_t at = 0; at < shown.size(); at = shown.find('\n', at) + 1) g += shown[at];
        return g;
    };
    for (const std::string& cs : {"DSN=QEDBF;DB=" + dir.str(), "DSN=QEOR;SRVR=" + (dir / "o.db")}) {
        SCOPED_TRACE(cs);
        short conn = QueryLibConnect(cs.c_str());
        ASSERT_NE(conn, 0) << ErrorText();
        ASSERT_TRUE(Exec(conn, "CREATE TABLE W (G CHAR(1), X NUMERIC(20,9))")) << ErrorText();
        const bool oracle = cs.rfind("DSN=QEOR", 0) == 0;
        for (const char* row : {"'a', 100000000.123456789", "'b', 23456888.5", "'b', 0.000000001", "'c', 3.5",
                                "'d', 99999999.123456789"}) {
            std::string values = row;
            if (oracle && values.size() > 20) {
                EXPECT_FALSE(Exec(conn, "INSERT INTO W VALUES (" + values + ")")) << values;
                values = values.substr(0, values.size() - 3);
            }
            ASSERT_TRUE(Exec(conn, "INSERT INTO W VALUES (" + values + ")")) << ErrorText();
        }
        EXPECT_EQ(groups(Show(Query(conn, "SELECT G, SUM(X) FROM W GROUP BY G ORDER BY 2"))), "cbda");
        EXPECT_EQ(groups(Show(Query(conn, "SELECT G, SUM(X) AS S FROM W GROUP BY G ORDER BY S"))), "cbda");
        EXPECT_EQ(groups(Show(Query(conn, "SELECT G, AVG(X) AS M FROM W GROUP BY G ORDER BY 2 DESC, 1"))), "adbc");
        EXPECT_EQ(groups(Show(Query(conn, "SELECT G, SUM(X) FROM W GROUP BY G ORDER BY 1 DESC"))), "dcba");
        QueryLibDisconnect(conn);
    }
}

TEST(OracleWrites, NumbersRoundAndEmptyTextIsNullOnEveryPath)
{
    TempDir dir;
    const std::string file = dir / "o.db";
    std::ofstream(file).flush();
    short conn = QueryLibConnect(("DSN=QEOR;SRVR=" + file).c_str());
    ASSERT_NE(conn, 0) << ErrorText();
    ASSERT_TRUE(Exec(conn, "CREATE TABLE T (ID NUMBER(4), AMOUNT NUMBER(6,2), TAG VARCHAR2(5))")) << ErrorText();
    struct Case {
        const char* sql;
        const char* error;  // nullptr: taken
    };
    const Case cases[] = {
        {"INSERT INTO T VALUES (1, 1234.567, '')", nullptr},
        {"INSERT INTO T (TAG, ID, AMOUNT) VALUES ('a', 2.5, -9999.994), ('', 3, NULL)", nullptr},
        {"INSERT INTO T SELECT ID + 10, AMOUNT / 3, TAG FROM T WHERE ID < 10", nullptr},
        // The integer part must fit p - s digits once rounded.
        {"INSERT INTO T VALUES (4, 9999.995, 'b')", "precision allowed for column T.AMOUNT"},
        {"INSERT INTO T VALUES (99999, 1, 'b')", "precision allowed for column T.ID"},
        {"UPDATE T SET AMOUNT = AMOUNT * 100 WHERE ID = 1", "precision allowed for column T.AMOUNT"},
        {"UPDATE T SET TAG = substr(TAG, 2) WHERE ID = 3", nullptr},
    };
    for (const auto& c : cases) {
        const bool ok = Exec(conn, c.sql);
        if (!c.error) {
            EXPECT_TRUE(ok) << c.sql << ": " << ErrorText();
        } else {
            EXPECT_FALSE(ok) << c.sql;
            EXPECT_NE(ErrorText().find(c.error), std::string::npos) << c.sql << ": " << ErrorText();
        }
    }
    EXPECT_EQ(Stored(file, "SELECT ID, typeof(AMOUNT), AMOUNT, quote(TAG) FROM T ORDER BY ID, AMOUNT"),
              "1|real|1234.57|NULL\n3|null|<null>|NULL\n3|real|-9999.99|NULL\n11|real|411.52|NULL\n"
              "13|null|<null>|NULL\n13|real|-3333.33|'a'\n");

    // A row written through an edited result takes the same rules.
    short st = QueryLibExecute(conn, "SELECT ID, AMOUNT, TAG FROM T WHERE ID = 1");
    ASSERT_NE(st, 0) << ErrorText();
    char id[16], amount[32], tag[8];
    long lid = 15, lamount = 31, ltag = 7;
    ASSERT_EQ(QueryLibBindColumn(st, 1, id, &lid, ""), 0);
    ASSERT_EQ(QueryLibBindColumn(st, 2, amount, &lamount, ""), 0);
    ASSERT_EQ(QueryLibBindColumn(st, 3, tag, &ltag, ""), 0);
    ASSERT_EQ(QueryLibInsertRow(st, QueryLibRowCount(st) + 1), 0);
    std::snprintf(id, sizeof id, "7");
    lid = 1;
    std::snprintf(amount, sizeof amount, "12.345");
    lamount = 6;
    tag[0] = '\0';
    ltag = 0;
    ASSERT_EQ(QueryLibPutBoundColumns(st), 0);
    ASSERT_EQ(QueryLibWriteRow(st), 0) << ErrorText();
    QueryLibEndStatement(st);
    EXPECT_EQ(Stored(file, "SELECT AMOUNT, quote(TAG) FROM T WHERE ID = 7"), "12.35|NULL\n");

    // The types are kept by CHECK constraints in the file, not by triggers,
    // so every writer is held to them.
    EXPECT_EQ(Stored(file, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "0\n");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_NE(sqlite3_exec(db, "INSERT INTO T VALUES ('x', 1, 'a')", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_NE(std::string(sqlite3_errmsg(db)).find("invalid number for column T.ID"), std::string::npos)
        << sqlite3_errmsg(db);
    EXPECT_NE(sqlite3_exec(db, "INSERT INTO T VALUES (5, 1, 'abcdef')", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    QueryLibDisconnect(conn);
}

// The text of a real read as text: at most 15 significant digits, the
// shortest fixed form of the value those digits give. Checked against that
// rule written out (printf to 15 digits, back, shortest form) over values
// of both kinds: short decimals, as money columns hold, and arbitrary bits.
TEST(RealText, FifteenSignificantDigitsAsPrintedAndReadBack)
{
    auto reference = [](double d) {
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.14e", d);
        const double r = std::strtod(buf, nullptr);
        auto res = std::to_chars(buf, buf + sizeof buf, r, std::chars_format::fixed);
        return std::string(buf, res.ptr);
    };
    std::vector<double> values{0.0, -0.0, 0.1 + 0.2, 123.25, -7.5, 1e22, 1e23, 5e-324, 1.7976931348623157e308,
                               123456789012345.6, 1234567890123456.0, 0.30000000000000004, 2.0 / 3.0};
    std::mt19937_64 gen(38);
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = gen();
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) values.push_back(d);
        values.push_back(double(int64_t(bits % 2000000000001) - 1000000000000) / 100.0);
    }
    // The text reads back as the double rounded to 15 digits (the largest
    // double, whose 15 digits round past it, as itself), with no more
    // significant digits than that: zeros stand for the places beyond.
    for (double d : values) {
        const std::string text = qe::NumberText(d);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.14e", d);
        double r = std::strtod(buf, nullptr);
        if (!std::isfinite(r)) r = d;
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), r) << text << " for " << reference(d);
        ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
        const size_t first = text.find_first_of("123456789"), last = text.find_last_of("123456789");
        size_t digits = 0;
        for (size_t i = first; first != std::string::npos && i <= last; ++i) digits += text[i] != '.';
        if (std::isfinite(std::strtod(buf, nullptr))) {
            ASSERT_LE(digits, 15u) << text;
        }
    }
}

}  // namespace
