// A row-by-row update over a one-to-one join of JP and JC, tables of two
// data sources (a dBase directory, an Oracle-kind SQLite file, PostgreSQL
// behind a DB2 kind) or both of one: a refused write leaves the row
// unchanged in both; a refused commit says what it left; a process killed
// at any of the row's commits or at any sync of the files leaves every row
// wholly old or wholly new, but for the row whose commits a kill between
// two data sources fell between, which then holds the new values in the
// data source that commits first and the old ones in the other. The
// stored rows are read with dbfread, sqlite3 and psql.
#include "tests/query/query_fixture.h"

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "access/kzdb.h"
#include "catalog/kzdsdialog.h"
#include "catalog/kztable_steps.h"
#include "platform/dialog.h"
#include "tests/common/python.h"
#include "tests/db2bridge/pg_database.h"

// A process started with VLM_TEST_KILL_AT_SYNC=n kills itself at its n-th
// fsync or fdatasync, whichever file it is for (the dBase tables, memo
// files and journals, the Oracle-kind file and its log). These stand in
// front of the C library's for the libraries the program loads.
namespace {

long SyncToKillAt() {
    static const long at = [] {
        const char* v = std::getenv("VLM_TEST_KILL_AT_SYNC");
        return v ? std::atol(v) : 0L;
    }();
    return at;
}

void CountSync() {
    static std::atomic<long> syncs{0};
    const long at = SyncToKillAt();
    if (at > 0 && ++syncs == at) raise(SIGKILL);
}

}  // namespace

extern "C" int fsync(int fd) {
    CountSync();
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fdatasync(int fd) {
    CountSync();
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

using namespace qtest;

enum class Source { Dbase, Oracle, Db2 };

// JP's data source and JC's.
struct Pair {
    const char* name;
    Source jp, jc;
};

constexpr int kRows = 3;
const char* const kUpdate =
    "UPDATE Jp, Jc, Jp INNER JOIN Jc ON Jp.Id = Jc.Id SET Jp.V = Jp.V + 1, Jc.V = Jc.V + 1";

// The order in which a row's data sources commit: dBase, then DB2, then
// the Oracle-kind file.
int Rank(Source s) { return s == Source::Dbase ? 0 : s == Source::Db2 ? 1 : 2; }

// The update in a process of its own (its own server session): opens the
// application, answers yes, and is killed at its n-th step of writing a
// row (a table's write or a data source's commit) when
// VLM_TEST_KILL_AT_STEP=n.
int RunUpdate(const char* app) {
    KZQUERY::SetConfiguration(0, 0, 0);
    platform::SetMessageBoxHandler([](unsigned long, const char*, const char*, long) { return platform::MBID_YES; });
    platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>&) -> long {
        return id == KZDLG_ORACLE_LOGIN ? platform::DID_OK : platform::DID_CANCEL;
    });
    const char* at = std::getenv("VLM_TEST_KILL_AT_STEP");
    const long killAt = at ? std::atol(at) : 0;
    std::atomic<long> steps{0};
    SetTableStepWatcher([&](const char* step, const char*) -> long {
        if (std::strncmp(step, "row-", 4) == 0 && ++steps == killAt) raise(SIGKILL);
        return 0;
    });
    KZDATABASE db;
    if (db.Open(app, 0, 0) != 0) return 2;
    KZQUERY* made = nullptr;
    if (KZQUERY::Create(&made, "Q", kUpdate, &db) != 0) return 3;
    std::unique_ptr<KZQUERY> q(made);
    const long rc = q->Open(0);
    if (rc != 0) std::fprintf(stderr, "update: %ld %s\n", rc, LastErrorMsg());
    q.reset();
    db.Close();
    return rc == 0 ? 0 : 1;
}

const bool kUpdateRan = [] {
    const char* app = std::getenv("VLM_TEST_JOIN_APP");
    if (app == nullptr) return false;
    std::fflush(nullptr);
    std::_Exit(RunUpdate(app));
}();

class JoinSources : public QueryTest, public ::testing::WithParamInterface<Pair> {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>&) -> long {
            return id == KZDLG_ORACLE_LOGIN ? platform::DID_OK : platform::DID_CANCEL;
        });
        std::filesystem::create_directories(dir.path / "dbf");
        std::ofstream(dir / "ora.db", std::ios::app).flush();
        for (const char* t : {"jp", "jc"})
            if (GetParam().jp == Source::Db2 || GetParam().jc == Source::Db2)
                testpg::Query(std::string("DROP TABLE IF EXISTS ") + t);
        for (const auto& [table, source] : {std::pair{"JP", GetParam().jp}, std::pair{"JC", GetParam().jc}}) {
            const std::string t = table;
            Run(source, {"CREATE TABLE " + t + " (ID NUMERIC(10,0), V NUMERIC(10,0))",
                         "CREATE UNIQUE INDEX " + t + "_PK ON " + t + " (ID)",
                         "CREATE UNIQUE INDEX " + t + "_V ON " + t + " (V)"});
            AddTable(t == "JP" ? "Jp" : "Jc", Cs(source), t, {{"Id", KZCOL_NUMBER, 10, ""}, {"V", KZCOL_NUMBER, 10, ""}},
                     {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
        }
        Reset();
    }
    void TearDown() override {
        SetTableStepWatcher(nullptr);
        platform::SetDialogHandler(nullptr);
        QueryTest::TearDown();
    }

    std::string Cs(Source s) const {
        switch (s) {
        case Source::Dbase: return "DSN=QEDBF;DB=" + (dir / "dbf") + ";";
        case Source::Db2: return "DSN=QEDBM;DB=" + testpg::Database() + ";";
        default: return "DSN=QEOR;SRVR=" + (dir / "ora.db") + ";";
        }
    }

    // Statements through the engine's own connection; opening a dBase table
    // settles what a killed writer left.
    void Run(Source s, const std::vector<std::string>& sql) {
        KZDB conn(&db);
        ASSERT_EQ(conn.Connect(Cs(s).c_str()), 0) << LastErrorMsg();
        for (const auto& statement : sql) ASSERT_EQ(conn.Execute(statement.c_str()), 0) << statement << "\n" << LastErrorMsg();
        conn.Disconnect();
    }

    // Both tables back to V = 10 * Id, with rows ids.
    void Reset(int rows = kRows) {
        for (const auto& [table, source] : {std::pair{"JP", GetParam().jp}, std::pair{"JC", GetParam().jc}}) {
            std::vector<std::string> sql{std::string("DELETE FROM ") + table};
            for (int i = 1; i <= rows; ++i)
                sql.push_back(std::string("INSERT INTO ") + table + " VALUES (" + std::to_string(i) + ", " +
                              std::to_string(10 * i) + ")");
            Run(source, sql);
        }
    }

    // Python lines that print a table's rows as "id v;id v" on a line of
    // their own, read with dbfread or sqlite3.
    std::string Reader(const std::string& table, Source s) const {
        std::ostringstream out;
        if (s == Source::Dbase)
            out << "import dbfread\n"
                   "rows = [(r['ID'], r['V']) for r in dbfread.DBF('" << (dir / "dbf") << "/" << table << ".DBF')]\n";
        else
            out << "import sqlite3\n"
                   "rows = sqlite3.connect('" << (dir / "ora.db") << "').execute('SELECT ID, V FROM " << table
                << "').fetchall()\n";
        out << "print(';'.join('%d %d' % (int(a), int(b)) for a, b in sorted(rows)))\n";
        return out.str();
    }

    static std::map<int, long> Parse(const std::string& text) {
        std::map<int, long> values;
        std::istringstream in(text);
        for (std::string row; std::getline(in, row, ';');) {
            int id = 0;
            long v = 0;
            if (std::sscanf(row.c_str(), "%d %ld", &id, &v) == 2) values[id] = v;
        }
        return values;
    }

    // Id -> V of JP and of JC as their data sources' own readers give them
    // (psql for DB2; one run of Python for the others).
    std::pair<std::map<int, long>, std::map<int, long>> StoredBoth() {
        const std::pair<const char*, Source> tables[] = {{"JP", GetParam().jp}, {"JC", GetParam().jc}};
        std::string texts[2], script;
        for (int i = 0; i < 2; ++i) {
            if (tables[i].second == Source::Db2)
                texts[i] = testpg::Query(std::string("SELECT coalesce(string_agg(id || ' ' || v, ';' ORDER BY id), "
                                                     "'') FROM ") + tables[i].first);
            else
                script += Reader(tables[i].first, tables[i].second);
        }
        if (!script.empty()) {
            const std::string path = dir / "stored.py";
            std::ofstream(path) << script;
            std::istringstream printed(testutil::RunPython(path));
            for (int i = 0; i < 2; ++i)
                if (tables[i].second != Source::Db2) std::getline(printed, texts[i]);
        }
        return {Parse(texts[0]), Parse(texts[1])};
    }

    std::map<int, long> Stored(const std::string& table, Source) {
        const auto both = StoredBoth();
        return table == "JP" ? both.first : both.second;
    }

    // How the rows stand: wholly new, and those new in one table only
    // ("JP" or "JC" per row); a row neither old nor new fails the test.
    struct Rows {
        int whole = 0;
        std::vector<std::string> half;
    };
    Rows Stand(int rows = kRows) {
        // The engine opens the tables first: a dBase journal a kill left is
        // settled before the files are read directly.
        for (const auto& [table, source] : {std::pair{"JP", GetParam().jp}, std::pair{"JC", GetParam().jc}}) {
            KZDB conn(&db);
            EXPECT_EQ(conn.Connect(Cs(source).c_str()), 0) << LastErrorMsg();
            EXPECT_EQ(conn.Open((std::string("SELECT COUNT(*) FROM ") + table).c_str(), 1), 0) << LastErrorMsg();
            conn.Close();
            conn.Disconnect();
        }
        const auto [jp, jc] = StoredBoth();
        EXPECT_EQ(jp.size(), size_t(rows));
        EXPECT_EQ(jc.size(), size_t(rows));
        Rows r;
        for (int i = 1; i <= rows; ++i) {
            const long p = jp.count(i) ? jp.at(i) - 10 * i : -1, c = jc.count(i) ? jc.at(i) - 10 * i : -1;
            EXPECT_TRUE((p == 0 || p == 1) && (c == 0 || c == 1)) << "id " << i << ": " << p << " " << c;
            if (p == 1 && c == 1) ++r.whole;
            else if (p != c) r.half.push_back(p == 1 ? "JP" : "JC");
        }
        return r;
    }

    // The table that commits first, and whether the row has two data
    // sources to commit.
    const char* FirstToCommit() const { return Rank(GetParam().jp) <= Rank(GetParam().jc) ? "JP" : "JC"; }
    bool TwoSources() const { return GetParam().jp != GetParam().jc; }

    // The update in a child process with the given environment; its exit
    // status, or -1 when it was killed.
    int Child(const std::vector<std::string>& env) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            setenv("VLM_TEST_JOIN_APP", appPath.c_str(), 1);
            for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
            execl("/proc/self/exe", "join-update", static_cast<char*>(nullptr));
            _exit(100);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? -1 : -2;
        return WEXITSTATUS(status);
    }
};

// A write the second table refuses (its V is unique), or the first: the
// row is left unchanged in both tables.
TEST_P(JoinSources, RefusedWriteLeavesTheRowUnchangedInBoth) {
    const char* const forms[] = {
        "UPDATE Jp, Jc, Jp INNER JOIN Jc ON Jp.Id = Jc.Id SET Jp.V = Jp.V + 1, Jc.V = 20 WHERE Jp.Id = 1",
        "UPDATE Jp, Jc, Jp INNER JOIN Jc ON Jp.Id = Jc.Id SET Jp.V = 20, Jc.V = Jc.V + 1 WHERE Jp.Id = 1",
    };
    for (const char* sql : forms) {
        SCOPED_TRACE(sql);
        answers.assign({platform::MBID_YES});
        auto q = Make(sql);
        ASSERT_TRUE(q);
        EXPECT_NE(q->Open(0), 0);
        EXPECT_NE(std::string(LastErrorMsg()).find("0 of the 1 rows were updated before the failure."),
                  std::string::npos)
            << LastErrorMsg();
        EXPECT_EQ(Stored("JP", GetParam().jp), (std::map<int, long>{{1, 10}, {2, 20}, {3, 30}}));
        EXPECT_EQ(Stored("JC", GetParam().jc), (std::map<int, long>{{1, 10}, {2, 20}, {3, 30}}));
    }
    // Nothing is left half done: the same rows update whole afterwards.
    answers.assign({platform::MBID_YES});
    auto q = Make(kUpdate);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->Open(0), 0) << LastErrorMsg();
    EXPECT_EQ(Stand().whole, kRows);
}

// A joined row deleted while another user changed its JC row: 204, and
// the JP row is kept too; unchanged, it is deleted from both.
TEST_P(JoinSources, DeleteTakesTheRowFromBothOrNeither) {
    auto q = Make("SELECT Jp.V, Jc.V FROM Jp, Jc, Jp INNER JOIN Jc ON Jp.Id = Jc.Id ORDER BY Jp.Id");
    ASSERT_TRUE(q);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    Run(GetParam().jc, {"UPDATE JC SET V = 15 WHERE ID = 1"});
    EXPECT_EQ(q->Delete(), 204) << LastErrorMsg();
    EXPECT_EQ(Stored("JP", GetParam().jp), (std::map<int, long>{{1, 10}, {2, 20}, {3, 30}}));
    EXPECT_EQ(Stored("JC", GetParam().jc), (std::map<int, long>{{1, 15}, {2, 20}, {3, 30}}));
    ASSERT_EQ(q->FetchNext(), 0) << LastErrorMsg();
    EXPECT_EQ(q->Delete(), 0) << LastErrorMsg();
    q->Close();
    EXPECT_EQ(Stored("JP", GetParam().jp), (std::map<int, long>{{1, 10}, {3, 30}}));
    EXPECT_EQ(Stored("JC", GetParam().jc), (std::map<int, long>{{1, 15}, {3, 30}}));
}

// A new joined row goes into both tables or neither: refused by JC (its V
// is unique), or at the first commit, it is in neither; taken, in both.
TEST_P(JoinSources, InsertPutsTheRowInBothOrNeither) {
    auto q = Make("SELECT Jp.Id, Jp.V, Jc.Id AS CId, Jc.V AS CV FROM Jp, Jc, Jp INNER JOIN Jc ON Jp.Id = Jc.Id");
    ASSERT_TRUE(q);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    const auto row = [&](const char* id, const char* v, const char* cv) {
        for (auto [column, value] : {std::pair{"Id", id}, {"V", v}, {"CId", id}, {"CV", cv}})
            ASSERT_EQ(Set(*q, column, value), 0) << column << " " << LastErrorMsg();
    };
    const std::map<int, long> before{{1, 10}, {2, 20}, {3, 30}};
    row("4", "40", "20");
    EXPECT_NE(q->Insert(), 0);
    std::atomic<long> commits{0};
    SetTableStepWatcher([&](const char* step, const char*) -> long {
        return std::strcmp(step, "row-commit") == 0 && ++commits == 1 ? LogError("Injected failure.") : 0;
    });
    row("4", "40", "40");
    EXPECT_NE(q->Insert(), 0);
    SetTableStepWatcher(nullptr);
    EXPECT_EQ(Stored("JP", GetParam().jp), before);
    EXPECT_EQ(Stored("JC", GetParam().jc), before);
    row("4", "40", "40");
    EXPECT_EQ(q->Insert(), 0) << LastErrorMsg();
    q->Close();
    EXPECT_EQ(Stored("JP", GetParam().jp), (std::map<int, long>{{1, 10}, {2, 20}, {3, 30}, {4, 40}}));
    EXPECT_EQ(Stored("JC", GetParam().jc), (std::map<int, long>{{1, 10}, {2, 20}, {3, 30}, {4, 40}}));
}

// A commit refused: the first leaves the row unchanged in both; one refused
// after the other data source committed leaves the row new there and old
// in the refusing one, and the failure says so.
TEST_P(JoinSources, RefusedCommitUndoesTheRowOrSaysWhatItLeft) {
    for (long refused : {1L, 2L}) {
        if (refused == 2 && !TwoSources()) continue;
        SCOPED_TRACE("commit refused: " + std::to_string(refused));
        Reset();
        std::atomic<long> commits{0};
        SetTableStepWatcher([&](const char* step, const char*) -> long {
            if (std::strcmp(step, "row-commit") == 0 && ++commits == refused) return LogError("Injected failure.");
            return 0;
        });
        answers.assign({platform::MBID_YES});
        auto q = Make(kUpdate + std::string(" WHERE Jp.Id = 2"));
        ASSERT_TRUE(q);
        EXPECT_NE(q->Open(0), 0);
        const std::string message = LastErrorMsg();
        SetTableStepWatcher(nullptr);
        const Rows r = Stand();
        EXPECT_EQ(r.whole, 0);
        if (refused == 1) {
            EXPECT_TRUE(r.half.empty());
            EXPECT_NE(message.find("Injected failure."), std::string::npos) << message;
            continue;
        }
        EXPECT_EQ(r.half, std::vector<std::string>{FirstToCommit()});
        // The tables by their names in the data source (a dBase table's
        // with its directory).
        const std::string first = FirstToCommit(), second = first == "JP" ? "JC" : "JP";
        const size_t changed = message.find("The row was changed in table "), but = message.find(" but not in table ");
        ASSERT_NE(changed, std::string::npos) << message;
        ASSERT_NE(but, std::string::npos) << message;
        EXPECT_EQ(message.substr(but - first.size(), first.size()), first) << message;
        EXPECT_NE(message.find(second + ": Injected failure.", but), std::string::npos) << message;
    }
}

// The stress run (KZ_KILL_EVERY_SYNC set) kills at every step and sync and
// at more moments; the plain run at a sample of them, so that it stays well
// inside its time on a loaded machine.
bool EveryKill() {
    static const bool every = std::getenv("KZ_KILL_EVERY_SYNC") != nullptr;
    return every;
}

// Killed at each step of writing a row, in a process of its own: before
// each table's write and before each data source's commit. The rows
// before stand whole and the row being written is left as it was, but
// for a kill between two data sources' commits, which leaves that one row
// new in the data source that commits first.
TEST_P(JoinSources, KilledAtEachStepLeavesEveryOtherRowWhole) {
    // A write per table, then a commit per data source.
    const int perRow = TwoSources() ? 4 : 3;
    bool finished = false;
    for (long at = 1; !finished && at <= perRow * kRows + 1 && !HasFailure(); ++at) {
        // The plain run: every step of the first row and of the last.
        if (!EveryKill() && at > perRow && at <= perRow * (kRows - 1)) continue;
        SCOPED_TRACE("killed at step " + std::to_string(at));
        Reset();
        const int status = Child({"VLM_TEST_KILL_AT_STEP=" + std::to_string(at)});
        ASSERT_TRUE(status == 0 || status == -1) << status;
        finished = status == 0;
        const Rows r = Stand();
        if (finished) {
            EXPECT_EQ(at, perRow * kRows + 1) << "fewer steps than expected";
            EXPECT_EQ(r.whole, kRows);
            EXPECT_TRUE(r.half.empty());
            continue;
        }
        EXPECT_EQ(r.whole, (at - 1) / perRow);
        if (TwoSources() && (at - 1) % perRow == perRow - 1) {
            EXPECT_EQ(r.half, std::vector<std::string>{FirstToCommit()});
        } else {
            EXPECT_TRUE(r.half.empty());
        }
    }
    EXPECT_TRUE(finished);
}

// Killed at moments spread over a longer run: the same holds wherever the
// kill falls (reading, locking, writing, committing).
TEST_P(JoinSources, KilledAnywhereLeavesAtMostTheRowBetweenCommits) {
    constexpr int kMany = 40;
    Reset(kMany);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Child({}), 0);
    const long whole =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(Stand(kMany).whole, kMany);
    const int kKills = EveryKill() ? 8 : 4;
    int killed = 0;
    for (int k = 1; k <= kKills && !HasFailure(); ++k) {
        const long delay = whole * k / (kKills + 1);
        SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
        Reset(kMany);
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            setenv("VLM_TEST_JOIN_APP", appPath.c_str(), 1);
            execl("/proc/self/exe", "join-update", static_cast<char*>(nullptr));
            _exit(100);
        }
        usleep(static_cast<useconds_t>(delay));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFSIGNALED(status)) ++killed;
        else EXPECT_EQ(WEXITSTATUS(status), 0);
        const Rows r = Stand(kMany);
        ASSERT_LE(r.half.size(), 1u);
        if (!r.half.empty()) {
            EXPECT_TRUE(TwoSources());
            EXPECT_EQ(r.half[0], FirstToCommit());
        }
    }
    // A loaded machine may finish some runs before their kills.
    EXPECT_GE(killed, kKills / 4) << "the runs ended before their kills";
}

// Killed at each sync of the local files, in a process of its own: at most
// one row is left half written, and only new in the data source that
// commits first.
TEST_P(JoinSources, KilledAtEachSyncLeavesAtMostTheRowBetweenCommits) {
    bool finished = false;
    long lastKilled = 0;
    for (long at = 1; !finished && at <= 400 && !HasFailure(); ++at) {
        // The plain run: the first three syncs and every third after them.
        if (!EveryKill() && at > 3 && at % 3 != 0) continue;
        SCOPED_TRACE("killed at sync " + std::to_string(at));
        Reset();
        const int status = Child({"VLM_TEST_KILL_AT_SYNC=" + std::to_string(at)});
        ASSERT_TRUE(status == 0 || status == -1) << status;
        finished = status == 0;
        if (!finished) lastKilled = at;
        const Rows r = Stand();
        if (finished) {
            EXPECT_EQ(r.whole, kRows);
        }
        ASSERT_LE(r.half.size(), 1u);
        if (!r.half.empty()) {
            EXPECT_TRUE(TwoSources());
            EXPECT_EQ(r.half[0], FirstToCommit());
        }
    }
    EXPECT_TRUE(finished);
    // A data source with files of its own syncs them at every row.
    if (GetParam().jp != Source::Db2 || GetParam().jc != Source::Db2) {
        EXPECT_GE(lastKilled, kRows);
    }
}

INSTANTIATE_TEST_SUITE_P(Pairs, JoinSources,
                         ::testing::Values(Pair{"DbaseOracle", Source::Dbase, Source::Oracle},
                                           Pair{"OracleDbase", Source::Oracle, Source::Dbase},
                                           Pair{"DbaseDb2", Source::Dbase, Source::Db2},
                                           Pair{"Db2Oracle", Source::Db2, Source::Oracle},
                                           Pair{"Db2Db2", Source::Db2, Source::Db2}),
                         [](const ::testing::TestParamInfo<Pair>& info) { return info.param.name; });

}  // namespace
