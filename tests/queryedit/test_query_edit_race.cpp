// Two processes edit the same rows at once on each kind: every update either
// lands or is reported as a conflict, so the counters in the table end up
// as the sum of the updates both processes were told succeeded.
#include "tests/queryedit/edit_fixture.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>

extern char** environ;

using namespace qtest;
using namespace qedit;

namespace {

constexpr int kRows = 2;
constexpr int kRounds = 30;

const char* Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// One worker process: requeries, locks a row, adds 1 to its value and
// writes it back, kRounds times; writes "updates conflicts codes" to a file.
class EditWorker : public QueryTest {};

TEST_F(EditWorker, Run) {
    if (!*Env("VLM_EDIT_WORKER")) GTEST_SKIP() << "runs only as a worker process";
    KZFUNCTION::LoadLibrary();
    ConfirmLogins();
    const std::string cs = Env("VLM_EDIT_CS");
    AddTable("Counters", cs, "COUNTERS", {{"Id", KZCOL_NUMBER, 10, ""}, {"V", KZCOL_NUMBER, 10, ""}},
             {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
    long updates = 0, conflicts = 0;
    std::map<long, long> codes;
    for (int round = 0; round < kRounds; ++round) {
        auto q = Make("SELECT Id, V FROM Counters ORDER BY Id");
        ASSERT_TRUE(q);
        ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
        long rc = q->FetchAbsolute(round % kRows + 1);
        ASSERT_EQ(rc, 0) << LastErrorMsg();
        rc = q->Lock();
        if (rc == 0) {
            KZSTRING next;
            next.Int(q->Data("V")->IntValue() + 1);
            rc = q->SetColumnData("V", next);
            if (rc == 0) rc = q->Update();
            else q->Unlock();
        }
        if (rc == 0) ++updates;
        else ++conflicts, ++codes[rc];
        ClearLastError();
        q->Close();
    }
    std::ostringstream out;
    out << updates << " " << conflicts;
    for (const auto& [code, n] : codes) out << " " << code << ":" << n;
    std::ofstream(Env("VLM_EDIT_OUT")) << out.str() << "\n";
    KZFUNCTION::UnloadLibrary();
    platform::SetDialogHandler(nullptr);
}

class EditRace : public QueryTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(EditRace, NoUpdateIsLost) {
    const Source src = GetParam().source;
    ConfirmLogins();
    PrepareSource(src, dir.path, {"counters"});
    const std::string cs = ConnectString(src, dir.path);
    std::vector<std::string> sql = {"CREATE TABLE COUNTERS (ID NUMERIC(10,0), V NUMERIC(10,0))"};
    for (int r = 1; r <= kRows; ++r)
        sql.push_back("INSERT INTO COUNTERS (ID, V) VALUES (" + std::to_string(r) + ", 0)");
    std::string error;
    ASSERT_EQ(RunOn(db, cs, sql, &error), 0) << error;

    std::vector<pid_t> pids;
    std::vector<std::string> outs;
    for (int w = 0; w < 2; ++w) {
        outs.push_back(dir / ("worker" + std::to_string(w) + ".out"));
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("VLM_EDIT_WORKER=1");
        env.push_back("VLM_EDIT_CS=" + cs);
        env.push_back("VLM_EDIT_OUT=" + outs.back());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string self = "/proc/self/exe", filter = "--gtest_filter=EditWorker.Run";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker status " << status;
    }
    long updates = 0;
    for (const auto& path : outs) {
        std::ifstream in(path);
        long u = -1, c = -1;
        in >> u >> c;
        std::string codes;
        std::getline(in, codes);
        ASSERT_GE(u, 0) << path;
        EXPECT_EQ(u + c, kRounds);
        std::cout << GetParam().name << " worker: " << u << " updates, " << c << " conflicts" << codes << "\n";
        updates += u;
    }
    const std::string total = Rows(db, cs, "SELECT SUM(V) FROM COUNTERS", 1);
    EXPECT_EQ(std::strtol(total.c_str(), nullptr, 10), updates) << total;
    EXPECT_GT(updates, 0);
    platform::SetDialogHandler(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EditRace,
                         ::testing::Values(Kind{"dBase", Source::Dbase}, Kind{"Oracle", Source::Oracle},
                                           Kind{"DB2", Source::Db2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
