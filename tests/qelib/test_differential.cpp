// Queries over .DBF tables answer what SQLite answers over the same rows in
// native tables.
#include "tests/qelib/qetest.h"

#include <sqlite3.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <random>

using namespace qetest;

namespace {

// Runs sql on SQLite and turns each result row into the same optional strings Query returns: NULL
// becomes nullopt, a real is reprinted, and any other type comes as SQLite's own text. A failed
// prepare marks the test failed.
Rows Native(sqlite3* db, const std::string& sql)
{
    Rows rows;
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::optional<std::string>> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_NULL: row.push_back(std::nullopt); break;
            case SQLITE_FLOAT: {
                // 15 significant digits, as SQLite prints a real.
                char buf[400];
                // Printing with 14 decimals in exponent form keeps 15 significant digits, so
                // 2500.5 becomes "2.50050000000000e+03"; parsing that back and printing it in
                // fixed form with the shortest round-trip digits gives "2500.5", dropping binary
                // noise past the 15th digit.
                std::snprintf(buf, sizeof buf, "%.14e", sqlite3_column_double(st, i));
                auto r = std::to_chars(buf, buf + sizeof buf, std::strtod(buf, nullptr), std::chars_format::fixed);
                row.push_back(std::string(buf, r.ptr));
                break;
            }
            // Integers and text both arrive here and are read as SQLite renders them as text.
            default: row.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
}

TEST(Differential, QueriesOverDbfTablesMatchNativeSqlite)
{
    TempDir dir;
    short conn = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    ASSERT_NE(conn, 0) << ErrorText();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);

    ASSERT_TRUE(Exec(conn, "CREATE TABLE DEPT (ID NUMERIC(4,0), NAME CHAR(12))"));
    ASSERT_TRUE(Exec(conn, "CREATE TABLE EMP (ID NUMERIC(6,0), NAME CHAR(16), DEPT NUMERIC(4,0), SAL NUMERIC(9,2), "
                           "HIRED DATE, OK LOGICAL)"));
    sqlite3_exec(db, "CREATE TABLE DEPT (ID INTEGER, NAME TEXT);"
                     "CREATE TABLE EMP (ID INTEGER, NAME TEXT, DEPT INTEGER, SAL REAL, HIRED TEXT, OK INTEGER)",
                 nullptr, nullptr, nullptr);
    // Each statement runs on the .DBF connection and on SQLite, and the test is marked failed as
    // soon as either rejects it, so the two databases start from the same rows.
    auto both = [&](const std::string& sql) {
        ASSERT_TRUE(Exec(conn, sql)) << sql << ": " << ErrorText();
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    };
    // A doubled quote is one quote inside an SQL literal, so both databases store O'Hara.
    const char* depts[] = {"Sales", "Research", "O''Hara", "Support"};  // quotes doubled
    for (int i = 0; i < 4; ++i) both("INSERT INTO DEPT VALUES (" + std::to_string(i + 1) + ", '" + depts[i] + "')");
    // A fixed seed gives the same rows on every run, so a mismatch can be reproduced.
    std::mt19937 rng(7);
    const char* names[] = {"Ann", "Bob", "Cleo", "Dan", "Eve", "Finn", "Gus", "Hana"};
    for (int i = 1; i <= 300; ++i) {
        std::string name = std::string(names[rng() % 8]) + std::to_string(rng() % 40);
        // About one employee in ten gets a NULL department, and the rest get 1 to 5; since 5 has
        // no DEPT row, the inner and left joins below give different results.
        std::string dept = rng() % 10 == 0 ? "NULL" : std::to_string(rng() % 5 + 1);  // 5 has no department
        long cents = long(rng() % 500000);
        // The salary is written from whole cents with two decimals; 123405 cents, for example,
        // gives "1234.05".
        std::string sal = rng() % 15 == 0 ? "NULL" : std::to_string(cents / 100) + "." + std::to_string(cents % 100 / 10) + std::to_string(cents % 10);
        char day[16];
        // ISO dates compare as text in date order, which BETWEEN, MIN and ORDER BY on HIRED rely
        // on; days stop at 28 so every month is valid.
        std::snprintf(day, sizeof day, "%04d-%02d-%02d", 1990 + int(rng() % 30), 1 + int(rng() % 12), 1 + int(rng() % 28));
        std::string hired = rng() % 12 == 0 ? "NULL" : std::string("'") + day + "'";
        std::string ok = rng() % 2 ? "TRUE" : "FALSE";  // a logical field holds them as 1 and 0
        both("INSERT INTO EMP VALUES (" + std::to_string(i) + ", '" + name + "', " + dept + ", " + sal + ", " + hired +
             ", " + ok + ")");
    }
    // The update and delete make the queries run over changed records and gaps in the IDs, not
    // only over freshly appended rows.
    both("UPDATE EMP SET SAL = SAL * 2 WHERE ID % 7 = 0");
    both("DELETE FROM EMP WHERE ID % 11 = 0");

    const char* queries[] = {
        "SELECT ID, NAME, SAL FROM EMP WHERE SAL > 2500 ORDER BY NAME, ID",
        "SELECT ID, NAME FROM EMP WHERE NAME LIKE 'C%' AND (SAL IS NULL OR SAL < 100) ORDER BY ID DESC",
        "SELECT e.ID, e.NAME, d.NAME FROM EMP e JOIN DEPT d ON e.DEPT = d.ID WHERE e.ID < 120 ORDER BY e.ID",
        "SELECT e.ID, d.NAME FROM EMP e LEFT JOIN DEPT d ON e.DEPT = d.ID ORDER BY d.NAME, e.ID",
        // AVG rounded: SQLite's own binary sum can move its 15th digit.
        "SELECT DEPT, COUNT(*), SUM(SAL), MIN(HIRED), MAX(NAME), ROUND(AVG(SAL), 6) FROM EMP GROUP BY DEPT ORDER BY DEPT",
        "SELECT d.NAME, COUNT(e.ID) FROM DEPT d, EMP e WHERE d.ID = e.DEPT GROUP BY d.NAME HAVING COUNT(e.ID) > 50 "
        "ORDER BY 2 DESC, 1",
        "SELECT DISTINCT OK, DEPT FROM EMP ORDER BY OK, DEPT",
        "SELECT ID, HIRED FROM EMP WHERE HIRED BETWEEN '2000-01-01' AND '2004-12-31' ORDER BY HIRED, ID",
        "SELECT NAME FROM EMP WHERE DEPT IN (SELECT ID FROM DEPT WHERE NAME <> 'Sales') AND ID > 250 ORDER BY 1",
        "SELECT upper(NAME) || '/' || DEPT, SAL + 1 FROM EMP WHERE ID BETWEEN 40 AND 60 ORDER BY ID",
        "SELECT COUNT(*), COUNT(SAL), COUNT(HIRED), COUNT(DISTINCT DEPT) FROM EMP",
        "SELECT ID FROM EMP ORDER BY SAL DESC, ID LIMIT 5",
    };
    for (const char* q : queries) {
        Rows got = Query(conn, q);
        Rows want = Native(db, q);
        // Every query must return rows from SQLite, so a comparison of two empty results cannot
        // pass unnoticed.
        EXPECT_FALSE(want.empty()) << q;
        EXPECT_EQ(Show(got), Show(want)) << q;
    }
    sqlite3_close(db);
    QueryLibDisconnect(conn);
}

}  // namespace
