// Editing open queries on each data-source kind: a dBase directory, an
// Oracle-kind SQLite file and PostgreSQL behind a DB2 kind, with the same
// tables on each; the other user is a connection of its own.
#pragma once

#include "tests/query/query_fixture.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "catalog/kzdsdialog.h"
#include "platform/dialog.h"
#include "sql/kzfunction.h"
#include "tests/db2bridge/pg_database.h"

namespace qedit {

enum class Source { Dbase, Oracle, Db2 };

struct Kind {
    const char* name;
    Source source;
};

// The memo column type of each kind's DDL.
inline const char* MemoType(Source s) { return s == Source::Db2 ? "LONG VARCHAR" : "LONG"; }

inline std::string ConnectString(Source s, const std::filesystem::path& dir) {
    switch (s) {
    case Source::Dbase: return "DSN=QEDBF;DB=" + (dir / "dbf").string() + ";";
    case Source::Db2: return "DSN=QEDBM;DB=" + testpg::Database() + ";";
    default: return "DSN=QEOR;SRVR=" + (dir / "ora.db").string() + ";";
    }
}

// Makes the kind's data source empty and ready.
inline void PrepareSource(Source s, const std::filesystem::path& dir, const std::vector<std::string>& tables) {
    if (s == Source::Dbase) {
        std::filesystem::remove_all(dir / "dbf");
        std::filesystem::create_directories(dir / "dbf");
    } else if (s == Source::Db2) {
        for (const auto& t : tables) testpg::Query("DROP TABLE IF EXISTS " + t);
    } else {
        std::filesystem::remove(dir / "ora.db");
        std::ofstream(dir / "ora.db", std::ios::app).flush();
    }
}

// Confirms the Oracle-kind login as the connection fills it in; every
// other dialog is cancelled.
inline void ConfirmLogins() {
    platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>&) -> long {
        return id == KZDLG_ORACLE_LOGIN ? platform::DID_OK : platform::DID_CANCEL;
    });
}

// Runs statements over a connection of its own: the other user.
inline long RunOn(KZDATABASE& db, const std::string& cs, const std::vector<std::string>& sql, std::string* error = nullptr) {
    KZDB conn(&db);
    long rc = conn.Connect(cs.c_str());
    for (size_t i = 0; rc == 0 && i < sql.size(); ++i) rc = conn.Execute(sql[i].c_str());
    if (rc && error) *error = LastErrorMsg();
    conn.Disconnect();
    return rc;
}

// The rows of a SELECT of columns columns over a connection of its own, as
// "a|b;c|d".
inline std::string Rows(KZDATABASE& db, const std::string& cs, const std::string& sql, short columns) {
    KZDB conn(&db);
    if (conn.Connect(cs.c_str())) return std::string("connect failed: ") + LastErrorMsg();
    std::string out;
    if (conn.Open(sql.c_str(), 0)) {
        out = std::string("open failed: ") + LastErrorMsg();
        conn.Disconnect();
        return out;
    }
    for (long rc = conn.FetchNext(); rc == 0; rc = conn.FetchNext()) {
        if (!out.empty()) out += ";";
        std::string row;
        for (short n = 1; n <= columns; ++n) {
            KZSTRING v;
            if (conn.GetColumn(n, v) != 0) break;
            if (n > 1) row += "|";
            row += v.Text();
        }
        out += row;
    }
    ClearLastError();
    conn.Close();
    conn.Disconnect();
    return out;
}

// A query test run on each kind, with the helpers the editing suites share:
// statements and selects on a connection of its own, queries opened by SQL,
// values set and shown. A suite's SetUp calls Prepare with its tables.
class EditTest : public qtest::QueryTest, public ::testing::WithParamInterface<Kind> {
protected:
    // Every row of an opened query, the given columns, as "a|b;c|d".
    static std::string AllRows(KZQUERY& q, const std::vector<const char*>& names) {
        std::string out;
        for (long rc = q.FetchFirst(); rc == 0; rc = q.FetchNext()) {
            if (!out.empty()) out += ";";
            for (size_t i = 0; i < names.size(); ++i) out += (i ? "|" : "") + Shown(q, names[i]);
        }
        ClearLastError();
        return out;
    }

    void Prepare(const std::vector<std::string>& tables) {
        qtest::QueryTest::SetUp();
        KZFUNCTION::LoadLibrary();
        ConfirmLogins();
        PrepareSource(Src(), dir.path, tables);
        cs = ConnectString(Src(), dir.path);
    }
    void TearDown() override {
        platform::SetDialogHandler(nullptr);
        KZFUNCTION::UnloadLibrary();
        qtest::QueryTest::TearDown();
    }

    static Source Src() { return GetParam().source; }

    void Run(const std::vector<std::string>& sql) {
        std::string error;
        ASSERT_EQ(RunOn(db, cs, sql, &error), 0) << error;
    }
    std::string Select(const std::string& sql, short columns) { return Rows(db, cs, sql, columns); }

    std::unique_ptr<KZQUERY> Open(const std::string& sql) {
        auto q = Make(sql);
        if (q) {
            EXPECT_EQ(q->Open(0), 0) << sql << "\n" << LastErrorMsg();
        }
        return q;
    }

    std::string cs;
};

}  // namespace qedit
