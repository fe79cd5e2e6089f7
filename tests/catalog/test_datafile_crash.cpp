// Crash safety of the record file: a file layer that fails the k-th write,
// and child processes killed with SIGKILL in the middle of an update storm.
// After each crash the file reopens (recovery runs) and every object is its
// old or its new version, never lost, doubled or mixed.
#include "datafile_fixture.h"
#include "platform/oserror.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>

using namespace dftest;

namespace {

constexpr long kKind = 1;

// The content of version ver of object id: its identity, then filler whose
// length and bytes depend on both, so a mixed record cannot pass.
std::string Content(int id, int ver) {
    char head[32];
    std::snprintf(head, sizeof head, "id=%d v=%d ", id, ver);
    const size_t len = 10 + (static_cast<size_t>(id) * 7919u + static_cast<size_t>(ver) * 104729u) % 300;
    return head + std::string(len, static_cast<char>('a' + (id + ver) % 26));
}

struct Model {
    std::map<int, int> version;            // live objects
    std::map<int, unsigned long> recno;    // where each one is
    int nextId = 1;
};

enum OpKind : int32_t { kInsert = 1, kUpdate = 2, kDelete = 3, kDone = 9 };

struct Op {
    int32_t kind;
    int32_t id;
    int32_t oldVer;  // 0: absent
    int32_t newVer;  // 0: absent
};

// A random next operation on the model: updates alternate between growing
// (relocation) and shrinking (in place).
Op NextOp(const Model& m, std::mt19937& rng) {
    const int roll = static_cast<int>(rng() % 10);
    if (m.version.empty() || (roll < 3 && m.version.size() < 40)) return {kInsert, m.nextId, 0, 1};
    auto it = m.version.begin();
    std::advance(it, static_cast<long>(rng() % m.version.size()));
    if (roll < 5 && m.version.size() > 5) return {kDelete, it->first, it->second, 0};
    return {kUpdate, it->first, it->second, it->second + 1};
}

long Apply(KZDATAFILE& f, Model& m, const Op& op) {
    long rc = 0;
    if (op.kind == kInsert) {
        const std::string s = Content(op.id, op.newVer);
        rc = f.InsertRec(kKind, s.data(), static_cast<unsigned long>(s.size()));
    } else {
        rc = f.SetPos(m.recno.at(op.id));
        if (rc == 0 && op.kind == kUpdate) {
            const std::string s = Content(op.id, op.newVer);
            rc = f.UpdateRec(kKind, s.data(), static_cast<unsigned long>(s.size()));
        } else if (rc == 0) {
            rc = f.DeleteRec();
        }
    }
    if (rc != 0) return rc;
    if (op.kind == kDelete) {
        m.version.erase(op.id);
        m.recno.erase(op.id);
    } else {
        m.version[op.id] = op.newVer;
        m.recno[op.id] = f.RecordNumber();
    }
    if (op.kind == kInsert) m.nextId = op.id + 1;
    return 0;
}

// Reads the file back into a model; every record must be a whole version.
Model ReadBack(KZDATAFILE& f) {
    Model m;
    KZSTRING data;
    long rc = f.GetFirstRec(kKind, data, 0, 0, 0);
    while (rc == 0) {
        const std::string rec(data.Buffer(), f.CurrentHeader().dataLength);
        int id = 0, ver = 0;
        EXPECT_EQ(std::sscanf(rec.c_str(), "id=%d v=%d ", &id, &ver), 2) << rec;
        EXPECT_EQ(rec, Content(id, ver)) << "mixed record";
        EXPECT_EQ(m.version.count(id), 0u) << "object " << id << " is live twice";
        m.version[id] = ver;
        m.recno[id] = f.RecordNumber();
        m.nextId = std::max(m.nextId, id + 1);
        rc = f.GetNextRec(kKind, data, 0, 0, 0);
    }
    EXPECT_EQ(rc, KZ_EOF) << LastErrorMsg();
    ClearLastError();
    return m;
}

// Every object but the one in flight is as before; that one is old or new.
void ExpectOldOrNew(const Model& before, const Op* inFlight, const Model& after) {
    for (const auto& [id, ver] : before.version) {
        if (inFlight && inFlight->id == id) continue;
        auto it = after.version.find(id);
        ASSERT_NE(it, after.version.end()) << "object " << id << " lost";
        EXPECT_EQ(it->second, ver) << "object " << id;
    }
    if (inFlight && !after.version.count(inFlight->id)) {
        EXPECT_TRUE(inFlight->oldVer == 0 || inFlight->newVer == 0) << "object " << inFlight->id << " lost";
    }
    for (const auto& [id, ver] : after.version) {
        if (inFlight && inFlight->id == id) {
            EXPECT_TRUE(ver == inFlight->oldVer || ver == inFlight->newVer) << "object " << id;
        } else {
            EXPECT_TRUE(before.version.count(id)) << "object " << id << " appeared";
        }
    }
}

Model Seed(const std::string& path, int objects) {
    KZDATAFILE f;
    EXPECT_EQ(f.Open(path.c_str(), 0, 1), 0) << LastErrorMsg();
    Model m;
    for (int i = 0; i < objects; ++i) EXPECT_EQ(Apply(f, m, {kInsert, m.nextId, 0, 1}), 0);
    return m;
}

// Fails the k-th write (and with sticky set every later one, as a process
// that died would); flushes are skipped since nothing here loses power.
class FailingFiles : public platform::ForwardingFileSystem {
public:
    FailingFiles(long k, bool sticky)
        : ForwardingFileSystem(platform::DefaultFileSystem()), m_k(k), m_sticky(sticky) {}
    long Write(platform::FileHandle h, const void* b, unsigned long n, unsigned long* done) override {
        if (Fails()) return *done = 0, platform::OS_DISK_FULL;
        return ForwardingFileSystem::Write(h, b, n, done);
    }
    long WriteAt(platform::FileHandle h, uint64_t off, const void* b, unsigned long n,
                 unsigned long* done) override {
        if (Fails()) return *done = 0, platform::OS_DISK_FULL;
        return ForwardingFileSystem::WriteAt(h, off, b, n, done);
    }
    long Sync(platform::FileHandle) override { return 0; }
    long Writes() const { return m_count; }

private:
    bool Fails() {
        ++m_count;
        return m_k > 0 && (m_count == m_k || (m_sticky && m_count > m_k));
    }
    long m_k;
    bool m_sticky;
    long m_count = 0;
};

class InstallFiles {
public:
    explicit InstallFiles(platform::FileSystem& fs) { platform::SetFiles(&fs); }
    ~InstallFiles() { platform::SetFiles(nullptr); }
};

TEST(DataFileCrash, EveryFailedWriteLeavesOldOrNewVersions) {
    ScratchDir dir;
    const std::string seed = dir.File("seed.vlm"), path = dir.File("app.vlm");
    const Model start = Seed(seed, 8);
    // The script: 40 operations drawn once, replayed for every k.
    std::vector<Op> script;
    {
        Model m = start;
        std::mt19937 rng(7);
        for (int i = 0; i < 40; ++i) {
            Op op = NextOp(m, rng);
            script.push_back(op);
            if (op.kind == kDelete) m.version.erase(op.id), m.recno.erase(op.id);
            else m.version[op.id] = op.newVer, m.recno[op.id] = 0;
            if (op.kind == kInsert) m.nextId = op.id + 1;
        }
    }
    // A dry run counts the writes.
    long total = 0;
    {
        WriteAll(path, ReadAll(seed));
        FailingFiles counter(0, false);
        InstallFiles use(counter);
        KZDATAFILE f;
        ASSERT_EQ(f.Open(path.c_str(), 0, 0), 0);
        Model m = start;
        for (const Op& op : script) ASSERT_EQ(Apply(f, m, op), 0) << LastErrorMsg();
        total = counter.Writes();
    }
    ASSERT_GT(total, 80);

    for (bool sticky : {true, false}) {
        for (long k = 1; k <= total; ++k) {
            SCOPED_TRACE(testing::Message() << (sticky ? "crash" : "one failure") << " at write " << k);
            WriteAll(path, ReadAll(seed));
            Model before = start;
            const Op* inFlight = nullptr;
            {
                FailingFiles failing(k, sticky);
                InstallFiles use(failing);
                KZDATAFILE f;
                ASSERT_EQ(f.Open(path.c_str(), 0, 0), 0);
                for (const Op& op : script) {
                    Model next = before;
                    if (Apply(f, next, op) != 0) {
                        inFlight = &op;
                        break;
                    }
                    before = next;
                }
            }
            ASSERT_NE(inFlight, nullptr);
            KZDATAFILE reopened;
            ASSERT_EQ(reopened.Open(path.c_str(), 0, 0), 0) << LastErrorMsg();
            EXPECT_EQ(Word(ReadAll(path), 4), 0u) << "recovery left the count raised";
            ExpectOldOrNew(before, inFlight, ReadBack(reopened));
            if (HasFailure()) return;
        }
    }
}

// The child runs operations and reports each one through a pipe before it
// starts and after it ends; the parent kills it at a random moment.
void RunStorm(const std::string& path, Model m, int pipeFd, unsigned seed) {
    KZDATAFILE f;
    if (f.Open(path.c_str(), 0, 0) != 0) _exit(2);
    std::mt19937 rng(seed);
    for (;;) {
        const Op op = NextOp(m, rng);
        if (write(pipeFd, &op, sizeof op) != sizeof op) _exit(3);
        if (Apply(f, m, op) != 0) _exit(4);
        const Op done{kDone, op.id, 0, 0};
        if (write(pipeFd, &done, sizeof done) != sizeof done) _exit(3);
    }
}

TEST(DataFileCrash, KilledUpdatersNeverLoseObjects) {
    ScratchDir dir;
    const std::string path = dir.File("storm.vlm");
    Model model = Seed(path, 12);
    const char* env = std::getenv("KZ_CRASH_ROUNDS");
    const int rounds = env ? std::atoi(env) : 200;
    std::mt19937 rng(2024);
    int crashedMidOp = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const unsigned childSeed = static_cast<unsigned>(rng());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            RunStorm(path, model, fds[1], childSeed);
        }
        close(fds[1]);
        usleep(static_cast<useconds_t>(500 + rng() % 12000));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "child stopped by itself: " << WEXITSTATUS(status);

        // Replay the reports: finished operations, then the one in flight.
        Model before = model;
        Op pending{};
        bool open = false;
        Op msg;
        while (read(fds[0], &msg, sizeof msg) == sizeof msg) {
            if (msg.kind == kDone) {
                if (pending.kind == kDelete) before.version.erase(pending.id);
                else before.version[pending.id] = pending.newVer;
                open = false;
            } else {
                pending = msg;
                open = true;
            }
        }
        close(fds[0]);
        crashedMidOp += open;

        KZDATAFILE f;
        ASSERT_EQ(f.Open(path.c_str(), 0, 0), 0) << LastErrorMsg();
        model = ReadBack(f);
        ExpectOldOrNew(before, open ? &pending : nullptr, model);
        if (HasFailure()) return;
    }
    EXPECT_GT(crashedMidOp, rounds / 10);  // most kills land inside an operation
}

}  // namespace
