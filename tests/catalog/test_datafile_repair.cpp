// Repair of damaged record files: backup names, what is kept, damaged images.
#include "datafile_fixture.h"

#include <filesystem>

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
    SetWord(pastEnd, 35 + 16, 100000);  // data length of "two"
    Bytes badSlot = good;
    SetWord(badSlot, 35 + 12, 7);       // slot length of "two"
    const Case cases[] = {
        {"truncated", truncated, {"one", "two"}},
        {"bad status word", badStatus, {"one", "three"}},
        {"data length past the end", pastEnd, {"one", "three"}},
        {"bad slot length", badSlot, {"one", "two", "three"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RepairImage(c.image), c.kept);
        std::filesystem::remove(dir.File("APP.VLB"));
    }
}

// A record whose data holds what looks like a whole slot: when a bit of the
// record's status flips, repair passes the record over whole (its length and
// trailer agree) and says so, instead of taking the slot inside it.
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

    EXPECT_EQ(RepairImage(image), (std::vector<std::string>{"one", "three"}));
    ASSERT_EQ(file.RepairSkipped().size(), 1u);
    EXPECT_EQ(file.RepairSkipped()[0].offset, 35u);
    EXPECT_EQ(file.RepairSkipped()[0].length, third - 35);
    std::filesystem::remove(dir.File("APP.VLB"));

    // A sound file skips nothing.
    image[35] ^= 0x02;
    EXPECT_EQ(RepairImage(image), (std::vector<std::string>{"one", payload, "three"}));
    EXPECT_TRUE(file.RepairSkipped().empty());
}

}  // namespace
