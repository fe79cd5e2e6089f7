// Tables in three data sources (a .DBF directory, an Oracle-kind SQLite
// file and PostgreSQL behind a DB2 kind), the same rows loaded into one
// in-memory SQLite database to answer the same query directly, and checks
// that no temporary or work table outlives a query.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "catalog/kzdsdialog.h"
#include "platform/dialog.h"
#include "tests/db2bridge/pg_database.h"
#include "tests/query/query_fixture.h"

namespace ltest {

// The three kinds of data source a test can use. Cs turns each into a connect string, and KindName
// into a label for messages.
enum class Kind { Dbase, Oracle, Db2 };

// Any value other than Dbase or Oracle gives "DB2".
inline const char* KindName(Kind k) { return k == Kind::Dbase ? "dBase" : k == Kind::Oracle ? "Oracle" : "DB2"; }

// A column for MakeTable. Its physical name is the name in upper case, with spaces turned into
// underscores.
struct Col {
    std::string name;
    short type;
    // For text, the characters of CHAR or VARCHAR; for numbers, the digits of NUMERIC.
    long length;
    // The places of a NUMERIC. In the SQLite reference, nonzero places make the column REAL and
    // zero makes it INTEGER.
    short decimals;
    // Passed to AddColumn as the column's nullable setting.
    short nulls = 1;
};

// A value as SQLite and the engine both write it: text as is, numbers
// without trailing zeros.
inline std::string Num(double v) {
    char buffer[64];
    // Six places, then trailing zeros and a bare point are trimmed: 2.5 gives "2.500000" and then
    // "2.5"; 3 gives "3.000000", then "3.", then "3". Digits past the sixth place are rounded
    // away.
    std::snprintf(buffer, sizeof buffer, "%.6f", v);
    std::string s = buffer;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    // A tiny negative such as -0.0000001 prints as "-0.000000" and trims to "-0", which is written
    // as "0".
    if (s == "-0") s = "0";
    return s;
}

class LocalTest : public qtest::QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        std::filesystem::create_directories(dir.path / "dbf");
        // Append mode creates an empty Oracle-kind file if none exists and keeps any existing
        // content.
        std::ofstream(dir / "ora.db", std::ios::app).flush();
        // Answers OK only to the Oracle login dialog and cancels every other dialog.
        platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>&) -> long {
            return id == KZDLG_ORACLE_LOGIN ? platform::DID_OK : platform::DID_CANCEL;
        });
        ASSERT_EQ(sqlite3_open(":memory:", &lite), SQLITE_OK);
    }
    void TearDown() override {
        platform::SetDialogHandler(nullptr);
        // Drops every PostgreSQL table that MakeTable recorded. IF EXISTS keeps a table a test
        // already dropped from failing the query.
        for (const std::string& t : pgTables) testpg::Query("DROP TABLE IF EXISTS " + t);
        sqlite3_close(lite);
        QueryTest::TearDown();
    }

    // dBase and Oracle point into the test's directory; DB2 points at the PostgreSQL test
    // database.
    std::string Cs(Kind k) {
        switch (k) {
            case Kind::Dbase: return "DSN=QEDBF;DB=" + (dir / "dbf") + ";";
            case Kind::Oracle: return "DSN=QEOR;SRVR=" + (dir / "ora.db") + ";";
            case Kind::Db2: return "DSN=QEDBM;DB=" + testpg::Database() + ";";
        }
        // Reached only by a value outside the three enumerators.
        return "";
    }

    // Runs the statements in order on a connection of its own. The first failing statement ends
    // the helper, so the statements after it do not run.
    void Exec(const std::string& cs, const std::vector<std::string>& sql) {
        KZDB conn(&db);
        ASSERT_EQ(conn.Connect(cs.c_str()), 0) << LastErrorMsg();
        for (const std::string& s : sql) ASSERT_EQ(conn.Execute(s.c_str()), 0) << s << "\n" << LastErrorMsg();
        conn.Disconnect();
    }
    void Lite(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(lite, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << sql << "\n" << (err ? err : "");
    }

    // Creates the physical table (same rows in the SQLite reference) and
    // stores its design. rows: SQL value lists.
    void MakeTable(Kind k, const std::string& name, const std::string& physical, const std::vector<Col>& cols,
                   const std::vector<std::string>& rows) {
        // The local string lite holds the SQLite reference DDL and hides the member connection
        // here; the Lite() calls below still use the member.
        std::string ddl = "CREATE TABLE " + physical + " (", lite = ddl;
        for (size_t i = 0; i < cols.size(); ++i) {
            const Col& c = cols[i];
            std::string upper = c.name;
            for (char& ch : upper) ch = ch == ' ' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            // Length 10 with 2 decimals gives NUMERIC(10,2); text gives CHAR(length).
            std::string type = c.type == KZCOL_TEXT ? "CHAR(" + std::to_string(c.length) + ")"
                                                    : "NUMERIC(" + std::to_string(c.length) + "," +
                                                          std::to_string(c.decimals) + ")";
            if (k == Kind::Db2 && c.type == KZCOL_TEXT) type = "VARCHAR(" + std::to_string(c.length) + ")";
            ddl += (i ? ", " : "") + upper + " " + type;
            lite += (i ? ", " : "") + upper + (c.type == KZCOL_TEXT ? " TEXT" : c.decimals ? " REAL" : " INTEGER");
        }
        std::vector<std::string> sql{ddl + ")"};
        if (k == Kind::Db2) {
            // Drops any table left by an earlier run so that CREATE cannot fail, and records the
            // name for TearDown.
            testpg::Query("DROP TABLE IF EXISTS " + physical);
            pgTables.push_back(physical);
        }
        // Inserted in batches: one statement per batch of rows.
        const size_t batch = 500;
        // 1200 rows give three INSERT statements, of 500, 500 and 200 rows.
        for (size_t i = 0; i < rows.size(); i += batch) {
            std::string ins = "INSERT INTO " + physical + " VALUES ";
            for (size_t j = i; j < std::min(rows.size(), i + batch); ++j) ins += (j > i ? ", (" : "(") + rows[j] + ")";
            sql.push_back(ins);
        }
        Exec(Cs(k), sql);
        Lite(lite + ")");
        // The reference takes one INSERT per row, all inside a single transaction.
        Lite("BEGIN");
        for (const std::string& r : rows) Lite("INSERT INTO " + physical + " VALUES (" + r + ")");
        Lite("COMMIT");

        KZTABLE* t = nullptr;
        // The design gets the connect string, the physical table name and each column's physical
        // name. It is stored as a KZOBJ_TABLE record, and the unique_ptr owns the table object.
        ASSERT_EQ(KZTABLE::Create(&t, name.c_str(), &db), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> table(t);
        table->dataSource.Str(Cs(k).c_str());
        table->dbName.Str(physical.c_str());
        for (const Col& c : cols) {
            auto* item = table->AddColumn(c.name.c_str(), "", c.type, c.length, c.decimals, c.nulls, "", "", "", "");
            std::string upper = c.name;
            for (char& ch : upper) ch = ch == ' ' ? '_' : static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            item->Data()->SetDbName(upper.c_str());
        }
        KZSTRING rec;
        ASSERT_EQ(table->CopyToRec(rec), 0) << LastErrorMsg();
        KZNUMBER number;
        ASSERT_EQ(db.InsertObject(number, KZOBJ_TABLE, rec), 0) << LastErrorMsg();
    }

    // Every row of an open query, columns joined by '|'.
    static std::vector<std::string> Rows(KZQUERY& q, const std::vector<std::string>& names) {
        std::vector<std::string> out;
        // Any nonzero return ends the loop, so an error reads the same as the end of the rows.
        for (long rc = q.FetchFirst(); rc == 0; rc = q.FetchNext()) {
            std::string r;
            for (size_t i = 0; i < names.size(); ++i) {
                KZSTRING v;
                // Values come as their edit text, which is what Num must match in LiteRows.
                q.Data(names[i].c_str())->ToEditString(v, nullptr);
                r += (i ? "|" : "") + std::string(v.Text());
            }
            out.push_back(r);
        }
        return out;
    }
    // The reference rows: numbers written as Num writes them.
    std::vector<std::string> LiteRows(const std::string& sql) {
        std::vector<std::string> out;
        sqlite3_stmt* st = nullptr;
        // If prepare fails, st stays null, the loop is skipped and an empty list is returned after
        // the failed check.
        EXPECT_EQ(sqlite3_prepare_v2(lite, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(lite);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            std::string r;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (i) r += "|";
                const int type = sqlite3_column_type(st, i);
                // Integers and floats are both read as doubles through Num, so SQLite's 3 and 3.0
                // both give "3". NULL adds nothing, leaving an empty field.
                if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) r += Num(sqlite3_column_double(st, i));
                else if (type == SQLITE_TEXT) r += reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            }
            out.push_back(r);
        }
        sqlite3_finalize(st);
        return out;
    }

    // What the data sources hold: the .DBF files of the two directories,
    // the SQLite file's tables, the PostgreSQL tables.
    std::set<std::string> Tables() {
        std::set<std::string> out;
        for (const auto& p : {dir.path, dir.path / "dbf"})
            for (const auto& e : std::filesystem::directory_iterator(p)) {
                std::string ext = e.path().extension().string();
                for (char& ch : ext) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
                if (ext == ".DBF") out.insert(e.path().string());
            }
        sqlite3* ora = nullptr;
        if (sqlite3_open((dir / "ora.db").c_str(), &ora) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(ora, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr) ==
                SQLITE_OK)
                while (sqlite3_step(st) == SQLITE_ROW)
                    out.insert("ora:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
            sqlite3_finalize(st);
        }
        // Closes the handle even when the open failed; SQLite accepts a null handle here.
        sqlite3_close(ora);
        if (usesPg) {
            const std::string list = testpg::Query(
                "SELECT string_agg(table_schema || '.' || table_name, ',' ORDER BY 1) FROM information_schema.tables "
                "WHERE table_type = 'BASE TABLE' AND table_schema NOT IN ('pg_catalog', 'information_schema')");
            // The whole PostgreSQL list is a single "pg:" entry, so any change to it changes the
            // set.
            out.insert("pg:" + list);
        }
        return out;
    }

    // The sources' table names and the columns' expressions: what an open
    // must give back.
    static std::string Names(KZQUERY& q) {
        std::string s;
        // Each source adds "table[temporary];" and each column adds "expression=dbExpression;".
        for (auto* it = q.FirstSourceItem(); it; it = it->Next())
            s += std::string(it->Data()->tableName.Text()) + "[" + it->Data()->temporaryTable.Text() + "];";
        for (auto* it = q.FirstColumnItem(); it; it = it->Next())
            s += std::string(it->Data()->expression.Text()) + "=" + it->Data()->dbExpression.Text() + ";";
        return s;
    }

    // The in-memory reference that LiteRows queries.
    sqlite3* lite = nullptr;
    // The PostgreSQL tables to drop in TearDown.
    std::vector<std::string> pgTables;
    // Off by default; a fixture sets it to include PostgreSQL's tables in Tables().
    bool usesPg = false;
};

}  // namespace ltest
