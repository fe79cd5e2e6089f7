// Repair of damaged record files: backup names, what is kept, damaged images.
#include "datafile_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

using namespace dftest;

namespace {

class Repair : public DataFileTest {
protected:
    // Repairs the image and returns the live records of kind 1 of the result.
    std::vector<std::string> RepairImage(const Bytes& image) {
        WriteAll(path, image);
        EXPECT_EQ(file.Repair(path.c_str()), 0) << LastErrorMsg();
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(file.Open(path.c_str(), 0, 0), 0) << LastErrorMsg();
        auto live = LiveRecords(file, 1);
        file.Close();
        return live;
    }
};

TEST_F(Repair, CopiesLiveRecordsInOrderIntoExactSlots) {
    Bytes image = FileHeader(3);
    PutSlot(image, RECORD_LIVE, 99, 1, 60, "alpha");  // slack and a stray link
    PutSlot(image, RECORD_FREE, 0, 1, 40, "dropped");
    PutSlot(image, RECORD_LIVE, 0, 2, 30, "beta");
    WriteAll(path, image);

    ASSERT_EQ(file.Repair(path.c_str()), 0) << LastErrorMsg();
    EXPECT_EQ(ReadAll(dir.File("APP.VLB")), image);  // the original, moved aside
    Bytes expected = FileHeader(0);
    PutSlot(expected, RECORD_LIVE, 0, 1, 29, "alpha");
    PutSlot(expected, RECORD_LIVE, 0, 2, 28, "beta");
    EXPECT_EQ(ReadAll(path), expected);
}

TEST_F(Repair, BackupNameNeverReplacesAnExistingFile) {
    Bytes image = FileHeader();
    PutSlot(image, RECORD_LIVE, 0, 1, 27, "one");
    WriteAll(dir.File("APP.VLB"), FileHeader());  // an older backup: kept
    WriteAll(dir.File("APP.VBB"), Bytes{'t', 'e', 'x', 't'});
    WriteAll(path, image);
    ASSERT_EQ(file.Repair(path.c_str()), 0) << LastErrorMsg();
    EXPECT_EQ(ReadAll(dir.File("APP.VLB")), FileHeader());
    EXPECT_EQ(ReadAll(dir.File("APP.VBB")), (Bytes{'t', 'e', 'x', 't'}));
    EXPECT_EQ(ReadAll(dir.File("APP.BBB")), image);

    // A name made only of replacements has no candidate but itself.
    const std::string b = dir.File("bbb");
    WriteAll(b, image);
    EXPECT_EQ(file.Repair(b.c_str()), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Could not find available backup file name.");
    EXPECT_EQ(ReadAll(b), image);
}

TEST_F(Repair, RefusesBlankNamesAndOtherFiles) {
    EXPECT_EQ(file.Repair(""), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Invalid blank file name.");
    WriteAll(path, Bytes{'n', 'o', 't', ' ', 'o', 'u', 'r', 's'});
    EXPECT_EQ(file.Repair(path.c_str()), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Error opening file.  Not a data file.");
    EXPECT_FALSE(std::filesystem::exists(dir.File("APP.VLB")));
    EXPECT_EQ(file.Repair(dir.File("missing").c_str()), 2);
}

TEST_F(Repair, KeepsTheSurvivorOfAnInterruptedRelocation) {
    // Both marks written: the old copy is the object.
    Bytes image = FileHeader(1);
    PutSlot(image, RECORD_MOVED_FROM, 35, 1, 27, "old");  // at 8
    PutSlot(image, RECORD_MOVED_TO, 8, 1, 35, "new, longer");  // at 35
    EXPECT_EQ(RepairImage(image), (std::vector<std::string>{"old"}));
    std::filesystem::remove(dir.File("APP.VLB"));

    // Old copy already freed, or new copy already live: the new one.
    for (uint32_t oldStatus : {RECORD_FREE, RECORD_MOVED_FROM}) {
        image = FileHeader(1);
        PutSlot(image, oldStatus, 35, 1, 27, "old");
        PutSlot(image, oldStatus == RECORD_FREE ? RECORD_MOVED_TO : RECORD_LIVE, 8, 1, 35, "new, longer");
        EXPECT_EQ(RepairImage(image), (std::vector<std::string>{"new, longer"}));
        std::filesystem::remove(dir.File("APP.VLB"));
    }

    // A status word across a page boundary that a crash cut short counts as
    // its old status: a delete cut short keeps its record, and a free slot
    // whose data length a cut write left past its end is stepped over whole.
    image = FileHeader();
    PutSlot(image, RECORD_LIVE, 0, 2, 4093 - 8, "");
    PutSlot(image, RECORD_LIVE, 0, 1, 40, "kept");       // at 4093
    SetWord(image, 4093, 0xA4A3A3A3);                     // free mark cut after 3 bytes
    Bytes inner;
    PutSlot(inner, RECORD_LIVE, 0, 1, 30, "inner!");
    PutSlot(image, RECORD_FREE, 0, 1, 100, std::string(inner.begin(), inner.end()));  // at 4133
    SetWord(image, 4133 + 16, 0x1FF);
    PutSlot(image, RECORD_LIVE, 0, 1, 30, "last");
    EXPECT_EQ(RepairImage(image), (std::vector<std::string>{"kept", "last"}));
    EXPECT_TRUE(file.RepairSkipped().empty());
}

TEST_F(Repair, DamagedImages) {
    Bytes good = FileHeader();
    PutSlot(good, RECORD_LIVE, 0, 1, 27, "one");   // at 8
    PutSlot(good, RECORD_LIVE, 0, 1, 27, "two");   // at 35
    PutSlot(good, RECORD_LIVE, 0, 1, 29, "three"); // at 62

    struct Case {
        const char* name;
        Bytes image;
        std::vector<std::string> kept;
    };
    Bytes truncated(good.begin(), good.end() - 10);
    Bytes badStatus = good;
    SetWord(badStatus, 35, 0xDEADBEEF);
    Bytes pastEnd = good;
    SetWord(pastEnd, 35 + 16, 100000);  // data length of "two": its slot still holds it whole
    Bytes badSlot = good;
    SetWord(badSlot, 35 + 12, 7);       // slot length of "two"
    const Case cases[] = {
        {"truncated", truncated, {"one", "two"}},
        {"bad status word", badStatus, {"one", "three"}},
        {"data length past the end", pastEnd, {"one", "two", "three"}},
        {"bad slot length", badSlot, {"one", "two", "three"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RepairImage(c.image), c.kept);
        std::filesystem::remove(dir.File("APP.VLB"));
    }
}

// A record whose data holds what looks like a whole slot: when its status
// word can no longer be read, repair passes the record over whole (its
// length and trailer agree) and says so, instead of taking the slot inside
// it. One damaged byte of the status leaves it readable: the record is kept.
TEST_F(Repair, NeverTakesASlotFromInsideAnother) {
    Bytes fake;
    PutSlot(fake, RECORD_LIVE, 0, 1, 34, "PHANTOM!!!");
    const std::string payload = "design:" + std::string(fake.begin(), fake.end()) + ":end";
    Bytes image = FileHeader();
    PutSlot(image, RECORD_LIVE, 0, 1, 27, "one");                                        // at 8
    PutSlot(image, RECORD_LIVE, 0, 1, static_cast<uint32_t>(payload.size() + 24), payload);  // at 35
    const size_t third = image.size();
    PutSlot(image, RECORD_LIVE, 0, 1, 29, "three");
    image[35] ^= 0x02;  // one status bit
    EXPECT_EQ(RepairImage(image), (std::vector<std::string>{"one", payload, "three"}));
    EXPECT_TRUE(file.RepairSkipped().empty());
    std::filesystem::remove(dir.File("APP.VLB"));

    image[36] ^= 0x10;  // and one in another byte: no status any more
    EXPECT_EQ(RepairImage(image), (std::vector<std::string>{"one", "three"}));
    ASSERT_EQ(file.RepairSkipped().size(), 1u);
    EXPECT_EQ(file.RepairSkipped()[0].offset, 35u);
    EXPECT_EQ(file.RepairSkipped()[0].length, third - 35);
    std::filesystem::remove(dir.File("APP.VLB"));

    // A sound file skips nothing.
    image[35] ^= 0x02;
    image[36] ^= 0x10;
    EXPECT_EQ(RepairImage(image), (std::vector<std::string>{"one", payload, "three"}));
    EXPECT_TRUE(file.RepairSkipped().empty());
}

}  // namespace

// ---- damaged files from a generator ----

namespace {

struct Slot {
    size_t offset;
    uint32_t slotLength;
    int32_t kind;
    std::string data;
};

// The live records of a record-file image, walked by slot lengths (the
// images walked here are whole or written by Repair).
std::vector<Slot> LiveSlots(const Bytes& b) {
    std::vector<Slot> out;
    for (size_t pos = 8; pos + 24 <= b.size();) {
        const uint32_t slot = Word(b, pos + 12);
        if (slot < 24 || pos + slot > b.size()) break;
        if (Word(b, pos) == RECORD_LIVE)
            out.push_back({pos, slot, static_cast<int32_t>(Word(b, pos + 8)),
                           std::string(b.begin() + static_cast<long>(pos) + 20,
                                       b.begin() + static_cast<long>(pos) + 20 + Word(b, pos + 16))});
        pos += slot;
    }
    return out;
}

// A record file made by the record file's own operations: records of a few
// bytes to a few KB (field records: ending in 0xFF, never a zero byte at the
// end), some deleted and their slots reused by smaller ones (slack), some
// updated (relocated).
Bytes Generate(const std::string& path, unsigned seed, int records) {
    std::remove(path.c_str());
    std::mt19937 rng(seed);
    KZDATAFILE f;
    EXPECT_EQ(f.Open(path.c_str(), 0, 1), 0) << LastErrorMsg();
    auto content = [&](size_t length) {
        std::string s;
        for (size_t i = 0; i + 1 < length; ++i) s.push_back(static_cast<char>('A' + rng() % 26));
        return s + "\xFF";
    };
    auto length = [&] { return rng() % 4 == 0 ? 500 + rng() % 3000 : 1 + rng() % 120; };
    std::vector<unsigned long> live;
    for (int i = 0; i < records; ++i) {
        const std::string s = content(length());
        EXPECT_EQ(f.InsertRec(1 + static_cast<long>(rng() % 3), s.data(), static_cast<unsigned long>(s.size())), 0);
        live.push_back(f.RecordNumber());
        if (live.size() > 3 && rng() % 4 == 0) {  // a delete, its slot taken by a smaller record
            const size_t at = rng() % live.size();
            EXPECT_EQ(f.SetPos(live[at]), 0);
            const unsigned long slot = f.GetHeader() == 0 ? f.CurrentHeader().slotLength : 0;
            EXPECT_EQ(f.DeleteRec(), 0);
            live.erase(live.begin() + static_cast<long>(at));
            if (slot > 26) {
                const std::string small = content(1 + rng() % (slot - 25));
                EXPECT_EQ(f.InsertRec(1, small.data(), static_cast<unsigned long>(small.size())), 0);
                live.push_back(f.RecordNumber());
            }
        } else if (live.size() > 3 && rng() % 4 == 0) {  // an update
            const size_t at = rng() % live.size();
            EXPECT_EQ(f.SetPos(live[at]), 0);
            const std::string s2 = content(length());
            EXPECT_EQ(f.UpdateRec(2, s2.data(), static_cast<unsigned long>(s2.size())), 0);
            live[at] = f.RecordNumber();
        }
    }
    f.Close();
    return ReadAll(path);
}

enum class Damage { DataPlus, DataMinus, SlotPlus, SlotMinus, TrailerPlus, TrailerMinus, BitInHeader, BitInTrailer };

const char* DamageName(Damage d) {
    static const char* const names[] = {"data length +1", "data length -1", "slot length +1", "slot length -1",
                                        "trailer +1",     "trailer -1",     "a header bit",   "a trailer bit"};
    return names[static_cast<int>(d)];
}

// Applies the damage to the slot s of image; bit picks the bit flipped.
void Apply(Bytes& image, const Slot& s, Damage d, unsigned bit) {
    const size_t trailer = s.offset + s.slotLength - 4;
    switch (d) {
        case Damage::DataPlus: SetWord(image, s.offset + 16, Word(image, s.offset + 16) + 1); break;
        case Damage::DataMinus: SetWord(image, s.offset + 16, Word(image, s.offset + 16) - 1); break;
        case Damage::SlotPlus: SetWord(image, s.offset + 12, s.slotLength + 1); break;
        case Damage::SlotMinus: SetWord(image, s.offset + 12, s.slotLength - 1); break;
        case Damage::TrailerPlus: SetWord(image, trailer, s.slotLength + 1); break;
        case Damage::TrailerMinus: SetWord(image, trailer, s.slotLength - 1); break;
        case Damage::BitInHeader: image[s.offset + bit / 8 % 20] ^= static_cast<unsigned char>(1u << (bit % 8)); break;
        case Damage::BitInTrailer: image[trailer + bit / 8 % 4] ^= static_cast<unsigned char>(1u << (bit % 8)); break;
    }
}

// Every record of before that the damage left whole (all but damaged, and
// only those wholly inside the first size bytes) is in after, in order;
// after holds nothing else but, at most, the damaged record: its data, or
// its data with zero bytes after it (a data length raised inside slack),
// under its kind or another one (a kind bit flipped).
void ExpectWholeRecordsKept(const std::vector<Slot>& before, const Slot* damaged, size_t size,
                            const std::vector<Slot>& after) {
    size_t j = 0;
    for (const Slot& s : before) {
        const bool isDamaged = damaged && s.offset == damaged->offset;
        const bool whole = !isDamaged && s.offset + s.slotLength <= size;
        if (isDamaged && j < after.size()) {
            std::string d = after[j].data;
            while (d.size() > s.data.size() && d.back() == '\0') d.pop_back();
            if (d == s.data) {
                ++j;
                continue;
            }
        }
        if (!whole) continue;
        ASSERT_LT(j, after.size()) << "the record at " << s.offset << " was dropped";
        EXPECT_EQ(after[j].kind, s.kind) << "record at " << s.offset;
        ASSERT_EQ(after[j].data, s.data) << "record at " << s.offset << " changed or dropped";
        ++j;
    }
    EXPECT_EQ(j, after.size()) << "repair made up " << after.size() - j << " record(s)";
}

class RepairGenerated : public Repair {
protected:
    std::vector<Slot> RepairBytes(const Bytes& image) {
        WriteAll(path, image);
        EXPECT_EQ(file.Repair(path.c_str()), 0) << LastErrorMsg();
        std::filesystem::remove(file.RepairBackup());
        return LiveSlots(ReadAll(path));
    }

    // Each damage kind on each of the chosen slots, and truncations at
    // every 512-byte boundary.
    void Sweep(unsigned seed, int records, bool everySlot, unsigned bits) {
        const Bytes image = Generate(path, seed, records);
        const std::vector<Slot> live = LiveSlots(image);
        ASSERT_GT(live.size(), 3u);
        // Every slot, free ones too, can be damaged.
        std::vector<Slot> slots;
        for (size_t pos = 8; pos < image.size(); pos += Word(image, pos + 12))
            slots.push_back({pos, Word(image, pos + 12), 0, ""});
        std::vector<size_t> chosen;
        if (everySlot) {
            for (size_t i = 0; i < slots.size(); ++i) chosen.push_back(i);
        } else {
            chosen = {0, slots.size() / 2, slots.size() - 1};
        }
        for (size_t i : chosen) {
            const Slot& target = slots[i];
            const Slot* damagedLive = nullptr;
            for (const Slot& s : live)
                if (s.offset == target.offset) damagedLive = &s;
            for (int k = 0; k <= static_cast<int>(Damage::BitInTrailer); ++k) {
                const Damage d = static_cast<Damage>(k);
                const bool bitKind = d == Damage::BitInHeader || d == Damage::BitInTrailer;
                for (unsigned bit = 0; bit < (bitKind ? bits : 1u); ++bit) {
                    const unsigned b = bitKind && bits < 160 ? (bit * 37 + static_cast<unsigned>(i)) % 160 : bit;
                    Bytes damaged = image;
                    Apply(damaged, target, d, b);
                    SCOPED_TRACE(std::string(DamageName(d)) + " (bit " + std::to_string(b) + ") in the slot at " +
                                 std::to_string(target.offset) + ", seed " + std::to_string(seed));
                    ExpectWholeRecordsKept(live, damagedLive ? damagedLive : &target, damaged.size(),
                                           RepairBytes(damaged));
                    if (HasFailure()) return;
                }
            }
        }
        for (unsigned bit = 0; bit < 32; bit += everySlot ? 1 : 7) {
            Bytes damaged = image;
            damaged[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
            SCOPED_TRACE("signature bit " + std::to_string(bit));
            ExpectWholeRecordsKept(live, nullptr, damaged.size(), RepairBytes(damaged));
        }
        for (size_t cut = 512; cut < image.size(); cut += 512) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            ExpectWholeRecordsKept(live, nullptr, cut, RepairBytes(Bytes(image.begin(), image.begin() + static_cast<long>(cut))));
        }
    }
};

TEST_F(RepairGenerated, KeepsEveryWholeRecordOfADamagedFile) { Sweep(7, 40, false, 6); }

// The wide sweep (label "stress"): every slot, every header and trailer bit.
TEST_F(RepairGenerated, StressKeepsEveryWholeRecordOfADamagedFile) {
    if (!std::getenv("KZ_REPAIR_SWEEP")) GTEST_SKIP() << "the wide sweep runs under the stress label";
    for (unsigned seed = 1; seed <= 3; ++seed) Sweep(seed, 40, true, 192);
}

}  // namespace
