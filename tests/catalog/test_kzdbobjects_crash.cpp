// Saving an object over a stored name, cut short: a child process saves a
// table design or a query over one stored long before and dies at each
// fsync of the save, by a kill (every write kept) or by a power cut (what
// was not yet synced lost, wholly or in 512-byte pieces). After recovery the
// object is its old or its new version, never gone, and every other object
// is untouched. A reader process loading the object while another saves it
// again and again never finds it missing.
#include "objects_fixture.h"

#include "platform/osfile.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>

using namespace objtest;

namespace {

constexpr int kCutExit = 42;
constexpr uint64_t kSector = 512;

enum class Cut { Kill, LoseAll, LosePieces };

// A file layer that ends the process at the k-th fsync, before it syncs.
// Kill leaves every write in place; LoseAll puts back every byte written
// since the handle's last fsync (and the size it had then); LosePieces puts
// back a random half of the 512-byte sectors written since and keeps an
// append up to a random sector.
class CutAtSync : public platform::ForwardingFileSystem {
public:
    CutAtSync(long k, Cut cut, unsigned seed)
        : ForwardingFileSystem(platform::DefaultFileSystem()), m_k(k), m_cut(cut), m_rng(seed) {}

    long WriteAt(platform::FileHandle h, uint64_t off, const void* b, unsigned long n, unsigned long* done) override {
        Remember(h, off, n);
        return ForwardingFileSystem::WriteAt(h, off, b, n, done);
    }
    long Write(platform::FileHandle h, const void* b, unsigned long n, unsigned long* done) override {
        uint64_t pos = 0;
        if (Seek(h, 0, FILE_CURRENT, &pos) == 0) Remember(h, pos, n);
        return ForwardingFileSystem::Write(h, b, n, done);
    }
    long Truncate(platform::FileHandle h, uint64_t size) override {
        uint64_t now = 0;
        if (Size(h, &now) == 0 && size < now) Remember(h, size, now - size);
        else Remember(h, size, 0);
        return ForwardingFileSystem::Truncate(h, size);
    }
    long Sync(platform::FileHandle h) override {
        if (++m_syncs == m_k) {
            if (m_cut != Cut::Kill) Undo();
            _exit(kCutExit);
        }
        m_pending.erase(h);
        return ForwardingFileSystem::Sync(h);
    }

private:
    struct Pending {
        uint64_t size = 0;                                    // at the last fsync
        std::map<uint64_t, std::vector<unsigned char>> old;  // sector: bytes before
    };
    void Remember(platform::FileHandle h, uint64_t off, uint64_t n) {
        auto [it, fresh] = m_pending.try_emplace(h);
        if (fresh) Size(h, &it->second.size);
        for (uint64_t s = off / kSector * kSector; s < off + n; s += kSector) {
            if (it->second.old.count(s)) continue;
            std::vector<unsigned char> bytes(kSector);
            unsigned long got = 0;
            ForwardingFileSystem::ReadAt(h, s, bytes.data(), kSector, &got);
            bytes.resize(got);
            it->second.old.emplace(s, std::move(bytes));
        }
    }
    // Sectors inside the size at the last fsync go back to their old bytes;
    // an append is lost from some sector on, the size with it (the file
    // never reads as zeros where data was appended).
    void Undo() {
        for (auto& [h, p] : m_pending) {
            for (auto& [s, bytes] : p.old) {
                if (s >= p.size || (m_cut == Cut::LosePieces && m_rng() % 2)) continue;
                unsigned long done = 0;
                ForwardingFileSystem::WriteAt(h, s, bytes.data(), static_cast<unsigned long>(bytes.size()), &done);
            }
            uint64_t now = 0;
            Size(h, &now);
            uint64_t end = p.size;
            if (m_cut == Cut::LosePieces && now > p.size) end = p.size + m_rng() % (now - p.size + 1) / kSector * kSector;
            if (end < now) ForwardingFileSystem::Truncate(h, end);
        }
    }

    long m_k;
    Cut m_cut;
    std::mt19937 m_rng;
    long m_syncs = 0;
    std::map<platform::FileHandle, Pending> m_pending;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

struct SaveCase {
    const char* title;
    long oldKind;
    std::string oldRecord;
    long kind;
    std::string newRecord;
};

class SaveOverCut : public ObjectsTest {
protected:
    // The objects of the file as "kind record", through a fresh open (which
    // runs recovery).
    std::map<std::string, std::string> Stored() {
        KZDATABASE d;
        EXPECT_EQ(d.Open(appPath.c_str(), 0, 0), 0) << LastErrorMsg();
        std::map<std::string, std::string> out;
        ForEachObjectRecord(d, [&](long kind, const std::string& name, const KZSTRING& record) {
            EXPECT_EQ(out.count(name), 0u) << name << " stored twice";
            out[name] = std::to_string(kind) + " " + record.Text();
        });
        d.Close();
        return out;
    }
};

TEST_F(SaveOverCut, EverySyncOfASaveOverAStoredNameLeavesOldOrNew) {
    const std::string big(3000, 'x');
    const std::vector<SaveCase> cases = {
        {"query over query, larger", 2, Rec({"Qw2", "SELECT A FROM T"}), 2, Rec({"Qw2", "SELECT A, B FROM T " + big})},
        {"query over query, smaller", 2, Rec({"Qw2", "SELECT A FROM T " + big}), 2, Rec({"Qw2", "SELECT B FROM T"})},
        {"design over design", 1, Design("Items", ""), 1, Rec({"Items", "", dataSource, "", "", big})},
        {"query over design", 1, Design("Items", ""), 2, Rec({"Items", "SELECT 1"})},
        {"design over query", 2, Rec({"Items", "SELECT 1"}), 1, Design("Items", "")},
    };
    const std::vector<std::pair<Cut, unsigned>> cuts = {
        {Cut::Kill, 0}, {Cut::LoseAll, 0}, {Cut::LosePieces, 1}, {Cut::LosePieces, 2}};
    db.Close();
    for (const SaveCase& c : cases) {
        // Neighbours before and after, so that a slot freed and reused is seen.
        WriteFile(appPath, "");
        std::remove(appPath.c_str());
        ASSERT_EQ(KZDATABASE().Create(appPath.c_str(), "app", ""), 0) << LastErrorMsg();
        {
            KZDATABASE d;
            ASSERT_EQ(d.Open(appPath.c_str(), 0, 0), 0) << LastErrorMsg();
            ASSERT_EQ(Insert(2, Rec({"Before", "SELECT 0"}), &d), 0) << LastErrorMsg();
            ASSERT_EQ(Insert(c.oldKind, c.oldRecord, &d), 0) << LastErrorMsg();
            ASSERT_EQ(Insert(2, Rec({"After", "SELECT 2"}), &d), 0) << LastErrorMsg();
            d.Close();
        }
        const std::string image = ReadFile(appPath);
        const auto before = Stored();
        const std::string name = before.count("Qw2") ? "Qw2" : "Items";
        const std::string oldValue = std::to_string(c.oldKind) + " " + c.oldRecord;
        const std::string newValue = std::to_string(c.kind) + " " + c.newRecord;
        ASSERT_EQ(before.at(name), oldValue);

        for (const auto& [cut, seed] : cuts) {
            bool completed = false;
            for (long k = 1; !completed && k < 40; ++k) {
                WriteFile(appPath, image);
                const pid_t pid = fork();
                ASSERT_GE(pid, 0);
                if (pid == 0) {
                    KZDATABASE d;
                    if (d.Open(appPath.c_str(), 0, 0) != 0) _exit(2);
                    CutAtSync layer(k, cut, seed * 1000 + static_cast<unsigned>(k));
                    platform::SetFiles(&layer);
                    const long rc = Insert(c.kind, c.newRecord, &d);
                    platform::SetFiles(nullptr);
                    if (rc != 0) std::fprintf(stderr, "save: %s\n", LastErrorMsg());
                    _exit(rc == 0 ? 0 : 1);
                }
                int status = 0;
                ASSERT_EQ(waitpid(pid, &status, 0), pid);
                ASSERT_TRUE(WIFEXITED(status)) << c.title;
                const int exit = WEXITSTATUS(status);
                ASSERT_TRUE(exit == 0 || exit == kCutExit) << c.title << ": save failed at sync " << k;
                completed = exit == 0;

                const auto after = Stored();
                SCOPED_TRACE(std::string(c.title) + ", cut " + std::to_string(static_cast<int>(cut)) + "/" +
                             std::to_string(seed) + " at sync " + std::to_string(k));
                ASSERT_TRUE(after.count(name)) << name << " is gone";
                if (completed) {
                    EXPECT_EQ(after.at(name), newValue);
                } else {
                    EXPECT_TRUE(after.at(name) == oldValue || after.at(name) == newValue) << after.at(name);
                }
                EXPECT_EQ(after.size(), before.size());
                for (const auto& [other, value] : before) {
                    if (other != name) {
                        EXPECT_EQ(after.count(other) ? after.at(other) : "<gone>", value) << other;
                    }
                }
            }
            EXPECT_TRUE(completed) << c.title;
        }
    }
}

// A designer process saves the query over its name again and again while
// this process loads it: every load finds it, whole, old or new.
TEST_F(SaveOverCut, AReaderNeverMissesAnObjectSavedAgain) {
    const std::string a = Rec({"Qw2", "SELECT A FROM T"});
    const std::string b = Rec({"Qw2", "SELECT A, B FROM T WHERE B > 1 " + std::string(500, 'y')});
    ASSERT_EQ(Insert(2, a), 0) << LastErrorMsg();
    constexpr int kSaves = 300;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        KZDATABASE d;
        if (d.Open(appPath.c_str(), 0, 0) != 0) _exit(2);
        for (int i = 0; i < kSaves; ++i) {
            // Another process reading may hold the record for a moment.
            long rc = 1;
            for (int tries = 0; rc != 0 && tries < 100; ++tries) {
                rc = Insert(2, i % 2 ? a : b, &d);
                if (rc != 0) usleep(1000);
            }
            if (rc != 0) {
                std::fprintf(stderr, "save: %s\n", LastErrorMsg());
                _exit(3);
            }
        }
        _exit(0);
    }
    // A load may time out on the header lock while a save holds it on a
    // busy machine; that is a wait, not a miss.
    long loads = 0, missing = 0, mixed = 0, waits = 0;
    std::string otherError;
    for (bool running = true; running;) {
        int status = 0;
        running = waitpid(pid, &status, WNOHANG) == 0;
        if (!running) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        KZSTRING record;
        const long rc = db.GetObjectRecord(2, "Qw2", record, 0, 0, 0);
        ++loads;
        if (rc == KZ_EOF) {
            ++missing;
        } else if (rc != 0 && std::string(LastErrorMsg()) == "Error locking data in file.") {
            ++waits;
        } else if (rc != 0) {
            otherError = LastErrorMsg();
        } else if (record.Text() != a && record.Text() != b) {
            ++mixed;
        }
        ClearLastError();
    }
    EXPECT_EQ(missing, 0) << "of " << loads << " loads";
    EXPECT_EQ(mixed, 0) << "of " << loads << " loads";
    EXPECT_EQ(otherError, "");
    EXPECT_LT(waits, loads / 10) << "of " << loads << " loads";
    EXPECT_GT(loads, 10);
}

}  // namespace
