// Power cuts during the statements and saves a user makes on a dBase
// directory and its application file. Each case runs its commands in
// vlmhost with the power-cut library preloaded (powercut_preload.cpp),
// cutting the power at each flush and name change in the directory, at
// sampled writes and at the end, losing all that was not yet durable or
// random pieces of it. The directory is then opened again through the
// engine, and read through dbfread and the shell: it must be as it was
// before the commands or as they left it, and as they left it once they
// were acknowledged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "qelib/qelib.h"
#include "tests/common/tempdir.h"

namespace {

namespace fs = std::filesystem;

// Two dBase tables and a third for a row over two tables, their designs
// and two stored queries, in an application file beside them.
const char* const kSetup = R"vlm(create ${TDIR}/app
open ${TDIR}/app
design T DSN=QEDBF;DB=${TDIR}
column Id number 0 0 0
column Amount number 0 0 0
column Note text 20
key PK primary Id
savedesign
createtable T
design P DSN=QEDBF;DB=${TDIR}
column Id number 0 0 0
column Name text 12
key PPK primary Id
savedesign
createtable P
design C DSN=QEDBF;DB=${TDIR}
column Id number 0 0 0
column Pid number 0 0 0
column Qty number 0 0 0
key CPK primary Id
key CPid unique Pid
savedesign
createtable C
design N DSN=QEDBF;DB=${TDIR}
column Id number 0 0 0
column Label text 10
key NPK primary Id
savedesign
workdb DSN=QEDBF;DB=${TDIR}
sql "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 40) INSERT INTO T (ID, AMOUNT, NOTE) SELECT i, i * 10, 'row ' || i FROM k"
sql "INSERT INTO P (ID, NAME) VALUES (1, 'first')"
sql "INSERT INTO P (ID, NAME) VALUES (2, 'second')"
sql "INSERT INTO C (ID, PID, QTY) VALUES (10, 1, 5)"
sql "INSERT INTO C (ID, PID, QTY) VALUES (20, 2, 6)"
query Edit "SELECT Id, Amount, Note FROM T ORDER BY Id"
savequery
query Both "SELECT P.Id, P.Name, C.Id AS Cid, C.Qty FROM P, C, P INNER JOIN C ON P.Id = C.Pid ORDER BY C.Id"
savequery
query Keep "SELECT Id, Note INTO Kept FROM T WHERE Id <= 5"
savequery
query Little "SELECT Id FROM T WHERE Id < 3"
savequery
runquery Keep
query Keep9 "SELECT Id, Note INTO Kept FROM T WHERE Id <= 9"
savequery
quit
)vlm";

struct Case {
    const char* name;
    const char* act;      // commands after the application is opened
    const char* answers;  // the answers file, or null
    const char* check;    // commands that show the application's part
    // The command goes through states of its own, each one whole (a
    // conversion, a make-table): only the design's table is compared,
    // whatever file holds it.
    bool named = false;
};

// Every case's acknowledgement is the line "acked" after its commands.
const Case kCases[] = {
    {"Update", "sql \"UPDATE T SET AMOUNT = AMOUNT + 1000\"\n", nullptr, ""},
    {"Insert", "sql \"INSERT INTO T (ID, AMOUNT, NOTE) VALUES (41, 410, 'row 41')\"\n", nullptr, ""},
    {"Delete", "sql \"DELETE FROM T WHERE ID > 33\"\n", nullptr, ""},
    {"RowEdit", "openquery Edit\nfetch 3\nlockrow\nsetcolumn Amount 999\nsetcolumn Note edited\nupdaterow\n",
     nullptr, ""},
    {"RowOverTwoTables", "openquery Both\nfetch 2\nlockrow\nsetcolumn Name changed\nsetcolumn Qty 77\nupdaterow\n",
     nullptr, ""},
    {"MakeTable", "runquery Keep9\n", "yes\nyes\n", "showtable Kept\ntablerows Kept\n", true},
    {"Retype", "retype T Note text 30\n", "yes\n", "showtable T\ntablerows T\n", true},
    {"CreateTable", "createtable N\n", nullptr, "showtable N\n"},
    {"SaveDesign",
     "design P DSN=QEDBF;DB=${TDIR}\ncolumn Id number 0 0 0\ncolumn Name text 12\ncolumn Extra text 5\n"
     "key PPK primary Id\n-savedesign\n",
     "no\n", "showtable P\n"},
    {"SaveQuery", "query Little \"SELECT Id, Note FROM T WHERE Id < 4\"\nsavequery\n", "yes\n",
     "loadquery Little\nquerysql\n"},
};

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Replace(std::string s, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// How a vlmhost run ended and what it printed.
struct HostRun {
    int status = -1;  // exit status, or 128 + signal
    std::string output;
};

// Runs a vlmhost script (and answers) on dir; env is added to the
// environment (the power cut's settings).
HostRun Vlmhost(const fs::path& work, const fs::path& dir, const std::string& script, const char* answers,
            const std::vector<std::string>& extra = {})
{
    Write(work / "script.vlm", script);
    Write(work / "answers", answers ? answers : "");
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 &&
            std::strncmp(*e, "TDIR=", 5) != 0)
            env.emplace_back(*e);
    }
    const char* asan = std::getenv("ASAN_OPTIONS");
    // A sanitizer's run time need not come first among preloaded libraries;
    // the cut kills the process, so no leak report is wanted.
    env.push_back(std::string("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0") +
                  (asan ? std::string(":") + asan : ""));
    env.push_back("TDIR=" + dir.string());
    for (const auto& e : extra) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = (work / "output").string(), scriptPath = (work / "script.vlm").string(),
                      answersPath = (work / "answers").string();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        const char* argv[] = {POWERCUT_VLMHOST, "-f", scriptPath.c_str(), "-a", answersPath.c_str(), nullptr};
        execve(POWERCUT_VLMHOST, const_cast<char**>(argv), envp.data());
        _exit(127);
    }
    HostRun run;
    int status = 0;
    if (waitpid(pid, &status, 0) == pid)
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = Replace(Read(out), dir.string(), "${TDIR}");
    return run;
}

void CopyDir(const fs::path& from, const fs::path& to)
{
    fs::remove_all(to);
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive);
}

bool Acked(const std::string& output) { return output.find("\nacked\n") != std::string::npos; }

// What the directory holds, once the engine has opened every table (and so
// settled the journals a cut left): a journal or commit file left, the
// shell's view of the application's part, and the tables as dbfread reads
// them.
std::string Fingerprint(const fs::path& work, const fs::path& dir, const Case& c)
{
    std::ostringstream out;
    const std::string cs = "DSN=QEDBF;DB=" + dir.string();
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    short conn = QueryLibConnect(cs.c_str());
    if (!conn) out << "cannot connect: " << QueryLibErrorText() << "\n";
    for (const std::string& name : names) {
        if (conn == 0 || name.size() < 5 || name.substr(name.size() - 4) != ".DBF") continue;
        const std::string sql = "SELECT COUNT(*) FROM " + name.substr(0, name.size() - 4);
        short st = QueryLibExecute(conn, sql.c_str());
        if (!st) out << "cannot open " << name << ": " << Replace(QueryLibErrorText(), dir.string(), "${TDIR}") << "\n";
        else if (QueryLibStatus() != QE_OK)
            out << "note on " << name << ": " << Replace(QueryLibErrorText(), dir.string(), "${TDIR}") << "\n";
        if (st) QueryLibEndStatement(st);
    }
    if (conn) QueryLibDisconnect(conn);
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.find(".DBJ") != std::string::npos || name.find(".TXN") != std::string::npos ||
            name.find(".TMP") != std::string::npos)
            out << "left behind: " << name << "\n";
    }
    out << Vlmhost(work, dir, std::string("open ${TDIR}/app\n") + c.check + "quit\n", nullptr).output;
    const std::string command = "/usr/bin/python3 " + std::string(POWERCUT_DUMP) + " '" + dir.string() + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.write(buf, std::streamsize(n));
    if (p) out << "dump status " << pclose(p) << "\n";
    return out.str();
}

// The fingerprint without the dump of each file that `ref` has none of:
// a file a command made and named nowhere yet (a table whose design was
// not yet stored when the power went) is left over, not lost. It must
// still be whole: what says otherwise stays.
std::string WithoutNewFiles(const std::string& found, const std::string& ref)
{
    // The files found's dump names at the start of a line, ref's none.
    std::vector<std::string> made;
    {
        std::istringstream in(found);
        for (std::string line; std::getline(in, line);) {
            const std::string name = line.substr(0, line.find(' '));
            if (name.size() > 4 && (name.ends_with(".DBF") || name.ends_with(".QIX")) &&
                ref.find("\n" + name + " ") == std::string::npos)
                made.push_back(name);
        }
    }
    std::istringstream in(found);
    std::string out;
    bool skip = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != ' ') {
            skip = std::any_of(made.begin(), made.end(), [&](const std::string& name) {
                return line.compare(0, name.size() + 1, name + " ") == 0 ||
                       line.find(" " + name + ":") != std::string::npos;
            });
        }
        const bool unsound = line.starts_with("cannot open ") || line.starts_with("  ends at") ||
                             line.find(" unreadable") != std::string::npos;
        if (!skip || unsound) out += line + "\n";
    }
    return out;
}

// The fingerprint of a case that compares only the design's table: the
// shell's view with the table's file name as first made (a conversion
// moves it to NAME1 and back), and the dump of that file and its index
// list under that name.
std::string OnlyNamedTable(const std::string& fp)
{
    const std::string mark = "physical ${TDIR}/";
    const size_t at = fp.find(mark);
    if (at == std::string::npos) return fp;
    const size_t from = at + mark.size(), to = fp.find('\n', from);
    const std::string file = fp.substr(from, to - from);
    std::string base = file;
    while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back()))) base.pop_back();
    std::istringstream in(fp);
    std::string out;
    bool shell = true, keep = false;
    for (std::string line; std::getline(in, line);) {
        if (shell) {
            // What opening the tables noted of other files (a file a cut
            // conversion was making) is not the design's table's; every
            // file must open.
            if (line.starts_with("note on ") && line.find(" " + file + ".DBF:") == std::string::npos) continue;
            const size_t m = line.find(mark + file);
            if (m != std::string::npos) line.replace(m, mark.size() + file.size(), mark + base);
            out += line + "\n";
            shell = line != "vlm> quit";
            continue;
        }
        if (!line.empty() && line[0] != ' ') {
            keep = line.compare(0, file.size() + 5, file + ".DBF ") == 0 ||
                   line.compare(0, file.size() + 5, file + ".QIX ") == 0;
            if (keep) line.replace(0, file.size(), base);
        }
        if (keep) out += line + "\n";
    }
    return out;
}

struct Cut {
    long at;        // the event, or the count + 1 for the end
    unsigned seed;  // 0: all lost; else random pieces
};

// A case's directory before and after its commands, and the events of
// its whole run.
struct Scene {
    testutil::TempDir temp;
    fs::path work, base, dir, grave;
    std::string act, before, after;
    std::vector<std::string> events;

    std::vector<std::string> Env(long at, unsigned seed, long fail = 0) const
    {
        return {"LD_PRELOAD=" + std::string(POWERCUT_PRELOAD), "POWERCUT_DIR=" + dir.string(),
                "POWERCUT_GRAVE=" + grave.string(), "POWERCUT_REPORT=" + (work / "report").string(),
                "POWERCUT_LOG=" + (work / "events").string(), "POWERCUT_AT=" + std::to_string(at),
                "POWERCUT_SEED=" + std::to_string(seed), "POWERCUT_FAIL=" + std::to_string(fail)};
    }
    // The base copied back into the directory, nothing aside.
    void Reset() const
    {
        CopyDir(base, dir);
        fs::remove_all(grave);
        fs::create_directories(grave);
        fs::remove(work / "report");
    }
};

void Prepare(const Case& c, Scene& s)
{
    s.work = fs::canonical(s.temp.path);
    s.base = s.work / "base", s.dir = s.work / "dir", s.grave = s.work / "grave";
    // The application names its tables' directory: every run is in the
    // one the setup made, copied back there from base.
    fs::create_directories(s.dir);
    const HostRun setup = Vlmhost(s.work, s.dir, kSetup, "yes\n");
    ASSERT_EQ(setup.status, 0) << setup.output;
    ASSERT_EQ(setup.output.find("error"), std::string::npos) << setup.output;
    CopyDir(s.dir, s.base);
    s.act = std::string("open ${TDIR}/app\nworkdb DSN=QEDBF;DB=${TDIR}\n") + c.act + "echo acked\nquit\n";

    CopyDir(s.base, s.dir);
    s.before = Fingerprint(s.work, s.dir, c);
    CopyDir(s.base, s.dir);
    const HostRun done = Vlmhost(s.work, s.dir, s.act, c.answers);
    ASSERT_EQ(done.status, 0) << done.output;
    ASSERT_EQ(done.output.find("error"), std::string::npos) << done.output;
    ASSERT_TRUE(Acked(done.output)) << done.output;
    s.after = Fingerprint(s.work, s.dir, c);
    ASSERT_NE(s.before, s.after) << done.output;
    if (c.named) {
        s.before = OnlyNamedTable(s.before);
        s.after = OnlyNamedTable(s.after);
    }

    // The events of a whole run.
    s.Reset();
    fs::remove(s.work / "events");
    const HostRun counted = Vlmhost(s.work, s.dir, s.act, c.answers, s.Env(0, 0));
    ASSERT_EQ(counted.status, 0) << counted.output;
    std::istringstream in(Read(s.work / "events"));
    for (std::string line; std::getline(in, line);) s.events.push_back(line);
    ASSERT_FALSE(s.events.empty());
}

// Every n-th of items, evenly over them, when there are more than most.
template <typename T>
std::vector<T> Spread(std::vector<T> items, size_t most)
{
    if (items.size() <= most) return items;
    std::vector<T> spread;
    for (size_t i = 0; i < most; ++i) spread.push_back(items[i * (items.size() - 1) / (most - 1)]);
    return spread;
}

class PowerCut : public testing::TestWithParam<Case> {};

TEST_P(PowerCut, EveryTableIsBeforeOrAfterAndNothingAcknowledgedIsLost)
{
    const Case& c = GetParam();
    const bool wide = std::getenv("POWERCUT_WIDE") != nullptr;
    Scene s;
    ASSERT_NO_FATAL_FAILURE(Prepare(c, s));
    const auto& events = s.events;

    // Every flush and name change losing all; the same and sampled writes
    // losing random pieces (every write, and more seeds, in the wide
    // sweep); spread evenly over the run when there are more than a bound.
    // Then the end, losing all and random pieces.
    std::vector<Cut> cuts;
    long writes = 0;
    for (size_t i = 0; i < events.size(); ++i) {
        const bool write = events[i].rfind("write", 0) == 0;
        const long at = long(i) + 1;
        if (!write) cuts.push_back({at, 0});
        if (write && !(wide || writes++ % 5 == 0)) continue;
        for (unsigned seed = 1; seed <= (wide ? 3u : 1u); ++seed) cuts.push_back({at, unsigned(at) * 7919u + seed});
    }
    cuts = Spread(std::move(cuts), wide ? 150 : 20);
    for (unsigned seed = 0; seed <= (wide ? 12u : 6u); ++seed)
        cuts.push_back({long(events.size()) + 1, seed ? seed * 104729u : 0});

    const auto started = std::chrono::steady_clock::now();
    int failures = 0;
    size_t pieces = 0;
    for (const Cut& cut : cuts) {
        pieces += cut.seed != 0;
        s.Reset();
        const HostRun run = Vlmhost(s.work, s.dir, s.act, c.answers, s.Env(cut.at, cut.seed));
        ASSERT_EQ(run.status, 128 + SIGKILL) << "the power was not cut at " << cut.at << ": " << run.output;
        const bool acked = Acked(run.output);
        const std::string found = Fingerprint(s.work, s.dir, c);
        const std::string now = c.named ? OnlyNamedTable(found) : found;
        const bool ok = now == s.after || (!acked && WithoutNewFiles(now, s.before) == s.before);
        if (!ok && ++failures <= 3) {
            const std::string what = cut.at <= long(events.size()) ? events[size_t(cut.at) - 1] : "the end";
            ADD_FAILURE() << "cut before event " << cut.at << " (" << what << "), "
                          << (cut.seed ? "random pieces, seed " + std::to_string(cut.seed) : "all lost")
                          << (acked ? ", acknowledged" : "") << "\n--- found:\n" << now << "--- before:\n" << s.before
                          << "--- after:\n" << s.after << "--- run:\n" << run.output;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << c.name << ": " << events.size() << " events, " << cuts.size() << " cuts (" << pieces
              << " with random pieces) in " << seconds << " s, " << failures << " wrong\n";
    EXPECT_EQ(failures, 0);
}

// A flush that fails is reported, or does not matter: with one flush
// failing and the power then cut at the end, a run that went on to its
// acknowledgement without an error left the directory as its commands
// did, and any run left it before or after.
TEST_P(PowerCut, AFailedFlushIsReportedOrHarmless)
{
    const Case& c = GetParam();
    const bool wide = std::getenv("POWERCUT_WIDE") != nullptr;
    Scene s;
    ASSERT_NO_FATAL_FAILURE(Prepare(c, s));
    std::vector<long> flushes;
    for (size_t i = 0; i < s.events.size(); ++i)
        if (s.events[i].rfind("sync", 0) == 0 || s.events[i].rfind("dirsync", 0) == 0) flushes.push_back(long(i) + 1);
    flushes = Spread(std::move(flushes), wide ? 100 : 12);
    int failures = 0;
    for (const long at : flushes) {
        s.Reset();
        const HostRun run = Vlmhost(s.work, s.dir, s.act, c.answers, s.Env(1000000, 0, at));
        ASSERT_EQ(run.status, 128 + SIGKILL) << "the power was not cut at the end: " << run.output;
        const bool told = run.output.find("error") != std::string::npos;
        const bool acked = Acked(run.output) && !told;
        const std::string found = Fingerprint(s.work, s.dir, c);
        const std::string now = c.named ? OnlyNamedTable(found) : found;
        const bool ok = now == s.after || (!acked && WithoutNewFiles(now, s.before) == s.before);
        if (!ok && ++failures <= 3) {
            ADD_FAILURE() << "flush " << at << " (" << s.events[size_t(at) - 1] << ") failed"
                          << (acked ? ", acknowledged without an error" : "") << "\n--- found:\n" << now
                          << "--- before:\n" << s.before << "--- after:\n" << s.after << "--- run:\n" << run.output;
        }
    }
    std::cout << c.name << ": " << flushes.size() << " failed flushes, " << failures << " wrong\n";
    EXPECT_EQ(failures, 0);
}

// Repairing a damaged application file, cut at each of its events: the
// file under its name is the damaged one or the repaired one, the latter
// once the repair was acknowledged, and a backup left is the damaged one.
TEST(PowerCutRepair, TheDamagedOrTheRepairedFileIsUnderItsName)
{
    testutil::TempDir temp;
    const fs::path work = fs::canonical(temp.path), dir = work / "dir", base = work / "base", grave = work / "grave";
    fs::create_directories(dir);
    const HostRun setup = Vlmhost(work, dir,
                                  "create ${TDIR}/app\nopen ${TDIR}/app\ndesign T DSN=QEDBF;DB=${TDIR}\n"
                                  "column Id number 0 0 0\nsavedesign\nquery Q \"SELECT Id FROM T\"\nsavequery\nquit\n",
                                  "yes\n");
    ASSERT_EQ(setup.status, 0) << setup.output;
    // A live slot running past the end of the file: damage.
    const std::string damaged = Read(dir / "app.VLM") + std::string("\xA4\xA4\xA4\xA4\0\0\0\0\1\0\0\0\0\1\0\0", 16);
    Write(dir / "app.VLM", damaged);
    CopyDir(dir, base);
    const std::string act = "repair ${TDIR}/app\necho acked\nquit\n";
    const HostRun done = Vlmhost(work, dir, act, nullptr);
    ASSERT_NE(done.output.find("repaired"), std::string::npos) << done.output;
    const std::string repaired = Read(dir / "app.VLM");
    ASSERT_NE(repaired, damaged);

    auto env = [&](long at, unsigned seed) {
        return std::vector<std::string>{"LD_PRELOAD=" + std::string(POWERCUT_PRELOAD), "POWERCUT_DIR=" + dir.string(),
                                        "POWERCUT_GRAVE=" + grave.string(), "POWERCUT_LOG=" + (work / "events").string(),
                                        "POWERCUT_AT=" + std::to_string(at), "POWERCUT_SEED=" + std::to_string(seed)};
    };
    auto reset = [&] {
        CopyDir(base, dir);
        fs::remove_all(grave);
        fs::create_directories(grave);
        fs::remove(work / "events");
    };
    reset();
    ASSERT_EQ(Vlmhost(work, dir, act, nullptr, env(0, 0)).status, 0);
    long events = 0;
    {
        std::istringstream in(Read(work / "events"));
        for (std::string line; std::getline(in, line);) ++events;
    }
    ASSERT_GT(events, 0);
    for (long at = 1; at <= events + 1; ++at) {
        for (const unsigned seed : {0u, unsigned(at) * 2u + 2u, unsigned(at) * 2u + 1u}) {
            SCOPED_TRACE("cut before event " + std::to_string(at) + ", seed " + std::to_string(seed));
            reset();
            const HostRun run = Vlmhost(work, dir, act, nullptr, env(at, seed));
            ASSERT_EQ(run.status, 128 + SIGKILL) << run.output;
            ASSERT_TRUE(fs::exists(dir / "app.VLM")) << run.output;
            const std::string now = Read(dir / "app.VLM");
            EXPECT_TRUE(now == repaired || (now == damaged && !Acked(run.output))) << run.output;
            for (const auto& e : fs::directory_iterator(dir)) {
                const std::string name = e.path().filename().string();
                if (name.starts_with("app.VL") && name != "app.VLM" && !name.ends_with(".repairing")) {
                    EXPECT_EQ(Read(e.path()), damaged) << name;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dbase, PowerCut, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
