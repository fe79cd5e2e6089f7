// Crash safety of the record file: a file layer that fails or tears the k-th
// write or runs out of disk, child processes killed with SIGKILL in the
// middle of a storm of changes while others read, and several processes
// changing one file at once. After each crash the file reopens (recovery
// runs) and every object is its acknowledged version, the one in flight its
// old or its new version, never lost, doubled or mixed; readers never see a
// mixed record or a damaged file.
#include "datafile_fixture.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

using namespace dftest;

namespace {

constexpr long kKind = 1;

uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    return x ^ (x >> 16);
}

// Length of version ver of object id: mostly small, some to 64 KB, and now
// and then the same as the version before (a same-size update).
size_t Length(int id, int ver) {
    const uint32_t h = Mix(static_cast<uint32_t>(id) * 65537u + static_cast<uint32_t>(ver));
    if (ver > 1 && h % 5 == 0) return Length(id, ver - 1);
    switch (h % 10) {
        case 0: case 1: return 8192 + (h >> 8) % (65536 - 8192 - 40);
        case 2: case 3: case 4: return 300 + (h >> 8) % 8000;
        default: return (h >> 8) % 300;
    }
}

// The content of version ver of object id: its identity, then filler whose
// bytes depend on both and on the place, so a mixed record cannot pass.
std::string Content(int id, int ver) {
    char head[32];
    const int n = std::snprintf(head, sizeof head, "id=%d v=%d ", id, ver);
    std::string s(head, static_cast<size_t>(n));
    const size_t len = Length(id, ver);
    s.reserve(s.size() + len);
    for (size_t i = 0; i < len; ++i)
        s.push_back(static_cast<char>('a' + (static_cast<size_t>(id) * 31 + static_cast<size_t>(ver) * 7 + i / 512) % 26));
    return s;
}

// Whether rec is a whole version of some object; its id and version.
bool Parse(const std::string& rec, int* id, int* ver) {
    if (std::sscanf(rec.c_str(), "id=%d v=%d ", id, ver) != 2) return false;
    return rec == Content(*id, *ver);
}

struct Model {
    std::map<int, int> version;          // live objects
    std::map<int, unsigned long> recno;  // where each one is
    int nextId = 1;
};

enum OpKind : int32_t { kInsert = 1, kUpdate = 2, kDelete = 3, kDone = 9, kFailed = 10 };

struct Op {
    int32_t kind;
    int32_t id;
    int32_t oldVer;  // 0: absent
    int32_t newVer;  // 0: absent
};

// A random next operation on the model; ids are taken from idBase on.
Op NextOp(const Model& m, std::mt19937& rng, int idBase = 0) {
    const int roll = static_cast<int>(rng() % 10);
    if (m.version.empty() || (roll < 3 && m.version.size() < 30))
        return {kInsert, std::max(m.nextId, idBase + 1), 0, 1};
    auto it = m.version.begin();
    std::advance(it, static_cast<long>(rng() % m.version.size()));
    if (roll < 5 && m.version.size() > 5) return {kDelete, it->first, it->second, 0};
    return {kUpdate, it->first, it->second, it->second + 1};
}

void Record(Model& m, const Op& op, unsigned long recno) {
    if (op.kind == kDelete) {
        m.version.erase(op.id);
        m.recno.erase(op.id);
    } else {
        m.version[op.id] = op.newVer;
        m.recno[op.id] = recno;
    }
    if (op.kind == kInsert) m.nextId = op.id + 1;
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
    if (rc == 0) Record(m, op, f.RecordNumber());
    return rc;
}

// Reads the file back into a model; every record must be a whole version.
Model ReadBack(KZDATAFILE& f) {
    Model m;
    KZSTRING data;
    long rc = f.GetFirstRec(kKind, data, 0, 0, 0);
    while (rc == 0) {
        const std::string rec(data.Buffer(), f.CurrentHeader().dataLength);
        int id = 0, ver = 0;
        EXPECT_TRUE(Parse(rec, &id, &ver)) << "mixed record of " << rec.size() << " bytes: " << rec.substr(0, 40);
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
    for (int i = 0; i < objects; ++i) EXPECT_EQ(Apply(f, m, {kInsert, m.nextId, 0, 1}), 0) << LastErrorMsg();
    return m;
}

// Where the crash tests run: a memory file system when there is one (a
// kill there lands inside a write most often, and rewriting images is cheap).
std::string StormDir(const ScratchDir& fallback) {
    if (const char* env = std::getenv("KZ_CRASH_DIR")) return env;
    if (access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return fallback.Path();
}

// Removes files when it goes, on every path out of a test.
struct RemoveFiles {
    std::vector<std::string> paths;
    ~RemoveFiles() {
        for (const std::string& p : paths) std::remove(p.c_str());
    }
};

// A script of operations drawn once from a model.
std::vector<Op> Script(Model m, int count, unsigned seed) {
    std::vector<Op> script;
    std::mt19937 rng(seed);
    for (int i = 0; i < count; ++i) {
        const Op op = NextOp(m, rng);
        script.push_back(op);
        Record(m, op, 0);
    }
    return script;
}

// Each failure mode of the file layer at every write of a script of records
// up to 64 KB: a crash (clean or tearing the write at a page boundary)
// leaves old or new versions after recovery; a single failed write fails its
// operation, leaves the object's old version readable at once, and later
// operations go on.
TEST(DataFileCrash, EveryFailedOrTornWriteLeavesOldOrNewVersions) {
    ScratchDir fallback;
    const std::string base = StormDir(fallback) + "/kzdf" + std::to_string(getpid());
    const std::string seed = base + ".seed", path = base + ".vlm";
    std::remove(seed.c_str());
    RemoveFiles cleanup{{seed, path}};
    const Model start = Seed(seed, 8);
    const std::vector<Op> script = Script(start, 32, 7);
    const Bytes seedImage = ReadAll(seed);
    FaultFiles faults;
    long total = 0;
    {
        WriteAll(path, seedImage);
        InstallFiles use(faults);
        KZDATAFILE f;
        ASSERT_EQ(f.Open(path.c_str(), 0, 0), 0);
        Model m = start;
        for (const Op& op : script) ASSERT_EQ(Apply(f, m, op), 0) << LastErrorMsg();
        total = faults.Writes();
    }
    ASSERT_GT(total, 64);

    struct Mode {
        const char* name;
        bool crash, torn;
    };
    // A torn write that ends before its first page boundary is a clean crash.
    for (const Mode mode : {Mode{"crash", true, true}, Mode{"one failure", false, false}}) {
        for (long k = 1; k <= total; ++k) {
            SCOPED_TRACE(testing::Message() << mode.name << " at write " << k);
            WriteAll(path, seedImage);
            Model before = start;
            const Op* inFlight = nullptr;
            {
                faults.FailAt(k, mode.crash, mode.torn);
                InstallFiles use(faults);
                KZDATAFILE f;
                ASSERT_EQ(f.Open(path.c_str(), 0, 0), 0);
                size_t i = 0;
                for (; i < script.size(); ++i) {
                    Model next = before;
                    if (Apply(f, next, script[i]) != 0) {
                        inFlight = &script[i];
                        break;
                    }
                    before = next;
                }
                // (Only the count lowered after an update may fail without
                // failing its operation: then nothing is in flight.)
                if (!mode.crash && inFlight) {
                    // The failed operation changed nothing: the same handle
                    // reads the old version and goes on with the script.
                    Model now = ReadBack(f);
                    ExpectOldOrNew(before, nullptr, now);
                    for (++i; i < script.size() && !HasFailure(); ++i) {
                        const Op& op = script[i];
                        if (op.kind != kInsert && !before.version.count(op.id)) continue;
                        if (op.kind == kInsert && before.version.count(op.id)) continue;
                        if (op.kind == kUpdate && before.version[op.id] != op.oldVer) continue;
                        ASSERT_EQ(Apply(f, before, op), 0) << LastErrorMsg();
                    }
                    inFlight = nullptr;
                }
            }
            KZDATAFILE reopened;
            ASSERT_EQ(reopened.Open(path.c_str(), 0, 0), 0) << LastErrorMsg();
            EXPECT_EQ(Word(ReadAll(path), 4), 0u) << "recovery left the count raised";
            Model after = ReadBack(reopened);
            ExpectOldOrNew(before, inFlight, after);
            // Later changes work on the recovered file.
            const std::string s = Content(999, 1);
            EXPECT_EQ(reopened.InsertRec(kKind, s.data(), static_cast<unsigned long>(s.size())), 0) << LastErrorMsg();
            if (HasFailure()) return;
        }
    }
}

// Every write of a script whose status marks fall on a word across a page
// boundary, cut at that boundary by a crash, and then every write of the
// recovery that follows cut the same way: the file reopens to the state
// before or after the operation in flight.
TEST(DataFileCrash, WritesCutAtThePageBoundaryInsideAStatusWord) {
    ScratchDir fallback;
    const std::string path = StormDir(fallback) + "/cut." + std::to_string(getpid()) + ".vlm";
    RemoveFiles cleanup{{path}};
    constexpr unsigned long kData = 100, kSlot = kData + 24;
    auto text = [](char c, int v) { return std::string(1, c) + std::to_string(v) + std::string(kData - 2, '.'); };
    Bytes start;
    {
        KZDATAFILE f;
        ASSERT_EQ(f.Open(path.c_str(), 0, 1), 0);
        const std::string filler(4093 - 8 - 24, 'f');  // the next slot starts 3 bytes before 4096
        ASSERT_EQ(f.InsertRec(2, filler.data(), static_cast<unsigned long>(filler.size())), 0);
        for (const std::string& s : {text('X', 0), text('Y', 0), text('Z', 0)})
            ASSERT_EQ(f.InsertRec(kKind, s.data(), kData), 0);
        ASSERT_EQ(f.SetPos(4093 + kSlot), 0);
        ASSERT_EQ(f.DeleteRec(), 0);
    }
    start = ReadAll(path);

    // X moves to the free slot after it, W takes its old place at 4093, X
    // goes to the end, W leaves, X comes back to 4093 and leaves it again.
    struct Step {
        char op;  // u(pdate) X, i(nsert) W, d(elete) W
        int version;
    };
    const Step steps[] = {{'u', 1}, {'i', 0}, {'u', 2}, {'d', 0}, {'u', 3}, {'u', 4}};
    using State = std::vector<std::string>;
    auto run = [&](KZDATAFILE& f, size_t* done) -> long {
        unsigned long x = 4093, w = 0;
        for (*done = 0; *done < std::size(steps); ++*done) {
            const Step& s = steps[*done];
            long rc = 0;
            if (s.op == 'u') {
                const std::string d = text('X', s.version);
                rc = f.SetPos(x);
                if (rc == 0) rc = f.UpdateRec(kKind, d.data(), kData);
                x = f.RecordNumber();
            } else if (s.op == 'i') {
                const std::string d = text('W', 0);
                rc = f.InsertRec(kKind, d.data(), kData);
                w = f.RecordNumber();
            } else {
                rc = f.SetPos(w);
                if (rc == 0) rc = f.DeleteRec();
            }
            if (rc != 0) return rc;
        }
        return 0;
    };
    auto sorted = [](State s) {
        std::sort(s.begin(), s.end());
        return s;
    };
    std::vector<State> states{{text('X', 0), text('Z', 0)}};
    for (const Step& s : steps) {
        State next = states.back();
        if (s.op == 'u') *std::find_if(next.begin(), next.end(), [](const std::string& r) { return r[0] == 'X'; }) = text('X', s.version);
        if (s.op == 'i') next.push_back(text('W', 0));
        if (s.op == 'd') next.erase(std::find(next.begin(), next.end(), text('W', 0)));
        states.push_back(sorted(next));
    }
    states[0] = sorted(states[0]);

    FaultFiles faults;
    long total = 0;
    {
        WriteAll(path, start);
        InstallFiles use(faults);
        KZDATAFILE f;
        ASSERT_EQ(f.Open(path.c_str(), 0, 0), 0);
        size_t done = 0;
        ASSERT_EQ(run(f, &done), 0) << LastErrorMsg();
        EXPECT_EQ(sorted(LiveRecords(f, kKind)), states.back());
        total = faults.Writes();
    }
    for (long k = 1; k <= total; ++k) {
        size_t done = 0;
        WriteAll(path, start);
        {
            faults.FailAt(k, true, true, true);
            InstallFiles use(faults);
            KZDATAFILE f;
            ASSERT_EQ(f.Open(path.c_str(), 0, 0), 0);
            run(f, &done);  // (a failed last write of the script, the count lowered, fails nothing)
        }
        const Bytes crashed = ReadAll(path);
        for (long j = 0;; ++j) {
            SCOPED_TRACE(testing::Message() << "crash at write " << k << ", recovery cut at write " << j);
            WriteAll(path, crashed);
            bool recovered = false;
            if (j > 0) {
                faults.FailAt(j, true, true, true);
                InstallFiles use(faults);
                KZDATAFILE f;
                recovered = f.Open(path.c_str(), 0, 0) == 0;
            }
            KZDATAFILE f;
            ASSERT_EQ(f.Open(path.c_str(), 0, 0), 0) << LastErrorMsg();
            const State now = sorted(LiveRecords(f, kKind));
            EXPECT_TRUE(now == states[done] || (done < std::size(steps) && now == states[done + 1])) << "step " << done;
            EXPECT_EQ(Word(ReadAll(path), 4), 0u);
            const std::string later = text('V', 0);
            EXPECT_EQ(f.InsertRec(kKind, later.data(), kData), 0) << LastErrorMsg();
            if (HasFailure()) return;
            if (recovered || j > 20) break;
        }
    }
}

// A full disk: the failing operation says so and leaves the file exactly as
// it was; once there is room again every later operation works.
TEST(DataFileCrash, FullDiskLeavesTheFileAsItWas) {
    ScratchDir dir;
    const std::string path = dir.File("full.vlm");
    Model model = Seed(path, 6);
    const std::vector<Op> script = Script(model, 60, 11);
    FaultFiles faults;
    InstallFiles use(faults);
    KZDATAFILE f;
    ASSERT_EQ(f.Open(path.c_str(), 0, 0), 0);
    int refused = 0;
    for (size_t i = 0; i < script.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "operation " << i);
        const Bytes before = ReadAll(path);
        // Room for a little more than what is there, now and then none.
        faults.CapSize(before.size() + (i % 3 == 0 ? 0 : 1 + (i * 7919) % 40000));
        Model next = model;
        const long rc = Apply(f, next, script[i]);
        faults.CapSize(0);
        if (rc != 0) {
            ++refused;
            EXPECT_NE(std::strstr(LastErrorMsg(), "space"), nullptr) << LastErrorMsg();
            EXPECT_EQ(ReadAll(path), before) << "a failed operation changed the file";
            ASSERT_EQ(Apply(f, next, script[i]), 0) << LastErrorMsg();  // room again
        }
        model = next;
        Model now = ReadBack(f);
        ExpectOldOrNew(model, nullptr, now);
        if (HasFailure()) return;
    }
    EXPECT_GT(refused, 10);
    KZDATAFILE reopened;
    ASSERT_EQ(reopened.Open(path.c_str(), 0, 0), 0) << LastErrorMsg();
    ExpectOldOrNew(model, nullptr, ReadBack(reopened));
}

// ---- processes ----

// Opens path shared; a header lock refused while others are busy is tried again.
long OpenBusy(KZDATAFILE& f, const std::string& path) {
    long rc = 0;
    for (int attempt = 0; attempt < 20; ++attempt) {
        rc = f.Open(path.c_str(), 0, 0);
        if (rc == 0 || std::strcmp(LastErrorMsg(), "Error locking data in file.") != 0) break;
    }
    return rc;
}

void Send(int fd, const void* p, size_t n) {
    if (write(fd, p, n) != static_cast<ssize_t>(n)) _exit(3);
}

// A reader process: walks the file over and over, some records under a
// shared lock, and reports every mixed record or error other than a lock
// refused as text through fd.
[[noreturn]] void RunReader(const std::string& path, int fd, unsigned seed) {
    KZDATAFILE f;
    if (OpenBusy(f, path) != 0) {
        const std::string msg = std::string("reader open: ") + LastErrorMsg() + "\n";
        Send(fd, msg.data(), msg.size());
        _exit(2);
    }
    std::mt19937 rng(seed);
    KZSTRING data;
    for (;;) {
        const bool lock = rng() % 4 == 0;
        long rc = f.GetFirstRec(kKind, data, lock, 0, 1000);
        while (rc == 0) {
            const std::string rec(data.Buffer(), f.CurrentHeader().dataLength);
            int id = 0, ver = 0;
            if (!Parse(rec, &id, &ver) || data.Size() != rec.size() + 1) {
                const std::string msg = "reader saw a mixed record of " + std::to_string(rec.size()) + " bytes\n";
                Send(fd, msg.data(), msg.size());
            }
            if (lock && f.UnlockRec(f.RecordNumber()) != 0) break;
            rc = f.GetNextRec(kKind, data, lock, 0, 1000);
        }
        const std::string text = LastErrorMsg();
        if (rc != 0 && rc != KZ_EOF && text != "Error locking data in file." && rc != 33) {
            const std::string msg = "reader: " + std::to_string(rc) + " " + text + "\n";
            Send(fd, msg.data(), msg.size());
        }
    }
}

// A writer process: reports each operation before it starts and after it
// ends (done or failed) through fd.
[[noreturn]] void RunWriter(const std::string& path, Model m, int fd, unsigned seed, int idBase, int ops) {
    KZDATAFILE f;
    if (OpenBusy(f, path) != 0) _exit(2);
    std::mt19937 rng(seed);
    for (int i = 0; ops < 0 || i < ops; ++i) {
        const Op op = NextOp(m, rng, idBase);
        Send(fd, &op, sizeof op);
        Op end{kDone, op.id, 0, 0};
        if (Apply(f, m, op) != 0) {
            // Only a lock that another process holds may refuse a change.
            const std::string text = LastErrorMsg();
            if (text != "Error locking data in file." && LastError() != 33) _exit(4);
            end.kind = kFailed;
        }
        Send(fd, &end, sizeof end);
    }
    _exit(0);
}

// Replays a writer's reports onto model; returns whether an operation was
// in flight, and which.
bool Replay(int fd, Model& model, Op* pending) {
    bool open = false;
    Op msg;
    while (read(fd, &msg, sizeof msg) == sizeof msg) {
        if (msg.kind == kDone) {
            Record(model, *pending, 0);
            open = false;
        } else if (msg.kind == kFailed) {
            open = false;
        } else {
            *pending = msg;
            open = true;
        }
    }
    return open;
}

std::string Drain(int fd) {
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

pid_t Fork() {
    fflush(nullptr);
    return fork();
}

// Rounds of the storm in the test command; sanitizer builds fork slowly.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kStormRounds = 25;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kStormRounds = 25;
#else
constexpr int kStormRounds = 100;
#endif
#else
constexpr int kStormRounds = 100;
#endif

// The crash storm: a writer doing random inserts, updates and deletes of
// records up to 64 KB with two readers beside it, killed at a random moment
// each round; the file is then opened (recovery runs) and checked against
// the writer's acknowledged operations. KZ_CRASH_ROUNDS sets the rounds.
TEST(DataFileCrash, StormOfKilledWritersWithReaders) {
    ScratchDir fallback;
    const std::string dir = StormDir(fallback);
    const std::string path = dir + "/storm." + std::to_string(getpid()) + ".vlm";
    std::remove(path.c_str());
    RemoveFiles cleanup{{path}};
    Model model = Seed(path, 12);
    const char* env = std::getenv("KZ_CRASH_ROUNDS");
    const int rounds = env ? std::atoi(env) : kStormRounds;
    std::mt19937 rng(2024);
    int crashedMidOp = 0;
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        int ops[2], notes[2];
        ASSERT_EQ(pipe(ops), 0);
        ASSERT_EQ(pipe(notes), 0);
        const unsigned childSeed = static_cast<unsigned>(rng());
        const pid_t writer = Fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            close(ops[0]);
            close(notes[0]);
            RunWriter(path, model, ops[1], childSeed, 0, -1);
        }
        pid_t readers[2];
        for (int r = 0; r < 2; ++r) {
            readers[r] = Fork();
            ASSERT_GE(readers[r], 0);
            if (readers[r] == 0) {
                close(ops[0]);
                close(ops[1]);
                close(notes[0]);
                RunReader(path, notes[1], childSeed + 1 + static_cast<unsigned>(r));
            }
        }
        close(ops[1]);
        close(notes[1]);
        // The kill's clock starts once the writer is at work: on a loaded
        // machine its start alone can outlast the wait.
        pollfd started{ops[0], POLLIN, 0};
        poll(&started, 1, 10000);
        usleep(static_cast<useconds_t>(1000 + rng() % 25000));
        kill(writer, SIGKILL);
        int status = 0;
        waitpid(writer, &status, 0);
        for (pid_t r : readers) {
            kill(r, SIGKILL);
            waitpid(r, nullptr, 0);
        }
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself: " << WEXITSTATUS(status);

        Model before = model;
        Op pending{};
        const bool open = Replay(ops[0], before, &pending);
        close(ops[0]);
        EXPECT_EQ(Drain(notes[0]), "");
        close(notes[0]);
        crashedMidOp += open;

        KZDATAFILE f;
        ASSERT_EQ(f.Open(path.c_str(), 0, 0), 0) << LastErrorMsg();
        model = ReadBack(f);
        ExpectOldOrNew(before, open ? &pending : nullptr, model);
    }
    EXPECT_GT(crashedMidOp, rounds / 2);  // most kills land inside an operation
}

// Writers killed while they change a slot whose status word runs across a
// page boundary (a kill there leaves the word part new, part old): one
// object updated to and fro between that slot and another of its size,
// and a second object put into and taken out of whichever of the two is
// free. Each reopen finds the first object once, at its last acknowledged
// version or the one in flight, and the second one present or absent as
// its last operation left it or would have.
TEST(DataFileCrash, StormOfKillsWhileStatusWordsSpanAPageBoundary) {
    ScratchDir fallback;
    const std::string path = StormDir(fallback) + "/span." + std::to_string(getpid()) + ".vlm";
    std::remove(path.c_str());
    RemoveFiles cleanup{{path}};
    constexpr size_t kData = 100;
    auto text = [](const std::string& head) { return head + std::string(kData - head.size(), '.'); };
    unsigned long xAt = 0;
    {
        KZDATAFILE f;
        ASSERT_EQ(f.Open(path.c_str(), 0, 1), 0) << LastErrorMsg();
        const std::string filler(4093 - 8 - 24, 'f');  // the next slot starts 3 bytes before 4096
        const std::string x = text("X v=0"), y = text("y"), z = text("Z");
        ASSERT_EQ(f.InsertRec(2, filler.data(), static_cast<unsigned long>(filler.size())), 0);
        ASSERT_EQ(f.InsertRec(kKind, x.data(), kData), 0);
        xAt = f.RecordNumber();
        ASSERT_EQ(xAt, 4093u);
        ASSERT_EQ(f.InsertRec(kKind, y.data(), kData), 0);
        ASSERT_EQ(f.InsertRec(kKind, z.data(), kData), 0);
        ASSERT_EQ(f.SetPos(4093 + kData + 24), 0);
        ASSERT_EQ(f.DeleteRec(), 0);
    }
    const char* env = std::getenv("KZ_CRASH_ROUNDS");
    const int rounds = env ? std::atoi(env) : kStormRounds;
    std::mt19937 rng(77);
    int version = 0;
    bool wPresent = false;
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t writer = Fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // Reports each operation (1 update, 2 insert, 3 delete) before
            // it starts and 0 once it is done.
            close(fds[0]);
            KZDATAFILE f;
            if (OpenBusy(f, path) != 0) _exit(2);
            unsigned long at = xAt, wAt = 0;
            bool w = wPresent;
            KZSTRING data;
            for (long rc = f.GetFirstRec(kKind, data, 0, 0, 0); rc == 0; rc = f.GetNextRec(kKind, data, 0, 0, 0)) {
                if (data.Buffer()[0] == 'X') at = f.RecordNumber();
                if (data.Buffer()[0] == 'W') wAt = f.RecordNumber();
            }
            for (int v = version + 1;; ++v) {
                const int32_t codes[2] = {1, w ? 3 : 2};
                for (int32_t code : codes) {
                    Send(fds[1], &code, sizeof code);
                    long rc = 0;
                    if (code == 1) {
                        const std::string s = text("X v=" + std::to_string(v));
                        rc = f.SetPos(at);
                        if (rc == 0) rc = f.UpdateRec(kKind, s.data(), kData);
                        at = f.RecordNumber();
                    } else if (code == 2) {
                        const std::string s = text("W");
                        rc = f.InsertRec(kKind, s.data(), kData);
                        wAt = f.RecordNumber();
                        w = true;
                    } else {
                        rc = f.SetPos(wAt);
                        if (rc == 0) rc = f.DeleteRec();
                        w = false;
                    }
                    if (rc != 0) _exit(4);
                    const int32_t done = 0;
                    Send(fds[1], &done, sizeof done);
                }
            }
        }
        close(fds[1]);
        pollfd started{fds[0], POLLIN, 0};
        poll(&started, 1, 10000);
        usleep(static_cast<useconds_t>(rng() % 3000));
        kill(writer, SIGKILL);
        int status = 0;
        waitpid(writer, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself: " << WEXITSTATUS(status);
        int32_t code = 0, pending = 0;
        while (read(fds[0], &code, sizeof code) == sizeof code) {
            if (code != 0) {
                pending = code;
                continue;
            }
            if (pending == 1) ++version;
            if (pending == 2) wPresent = true;
            if (pending == 3) wPresent = false;
            pending = 0;
        }
        close(fds[0]);

        KZDATAFILE f;
        ASSERT_EQ(f.Open(path.c_str(), 0, 0), 0) << LastErrorMsg();
        int xs = 0, ws = 0, zs = 0;
        for (const std::string& rec : LiveRecords(f, kKind)) {
            ASSERT_EQ(rec.size(), kData);
            if (rec[0] == 'Z') ++zs;
            if (rec[0] == 'W') ++ws;
            if (rec[0] != 'X') continue;
            ++xs;
            const int v = std::atoi(rec.c_str() + 4);
            EXPECT_TRUE(v == version || (pending == 1 && v == version + 1)) << rec.substr(0, 12) << " after " << version;
            version = v;
        }
        EXPECT_EQ(xs, 1);
        EXPECT_EQ(zs, 1);
        EXPECT_TRUE(ws == (wPresent ? 1 : 0) || (pending >= 2 && ws == (wPresent ? 0 : 1))) << ws;
        wPresent = ws == 1;
    }
}

// Three writers and two readers on one file at once, nobody killed: the
// file ends up holding exactly what the writers were told was stored, and
// no reader sees a mixed record or a damaged file.
TEST(DataFileCrash, ThreeWritersTwoReaders) {
    ScratchDir dir;
    const std::string path = dir.File("shared.vlm");
    Seed(path, 0);
    constexpr int kWriters = 3, kOps = 120;
    int ops[kWriters][2], notes[2];
    ASSERT_EQ(pipe(notes), 0);
    pid_t writers[kWriters], readers[2];
    for (int w = 0; w < kWriters; ++w) {
        ASSERT_EQ(pipe(ops[w]), 0);
        writers[w] = Fork();
        ASSERT_GE(writers[w], 0);
        if (writers[w] == 0) {
            close(ops[w][0]);
            RunWriter(path, Model{}, ops[w][1], 100u + static_cast<unsigned>(w), (w + 1) * 100000, kOps);
        }
        close(ops[w][1]);
    }
    for (int r = 0; r < 2; ++r) {
        readers[r] = Fork();
        ASSERT_GE(readers[r], 0);
        if (readers[r] == 0) RunReader(path, notes[1], 7u + static_cast<unsigned>(r));
    }
    close(notes[1]);
    Model acknowledged;
    for (int w = 0; w < kWriters; ++w) {
        Op pending{};
        EXPECT_FALSE(Replay(ops[w][0], acknowledged, &pending));
        close(ops[w][0]);
        int status = 0;
        waitpid(writers[w], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << w << " status " << status;
    }
    for (pid_t r : readers) {
        kill(r, SIGKILL);
        waitpid(r, nullptr, 0);
    }
    EXPECT_EQ(Drain(notes[0]), "");
    close(notes[0]);
    KZDATAFILE f;
    ASSERT_EQ(f.Open(path.c_str(), 0, 0), 0) << LastErrorMsg();
    const Model stored = ReadBack(f);
    EXPECT_EQ(stored.version, acknowledged.version);
}

}  // namespace
