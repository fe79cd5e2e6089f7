// Byte images of small record files after each operation, the walks, the
// recovery of interrupted relocations and the errors of damaged files.
#include "datafile_fixture.h"

#include <cstdio>
#include <cstring>
#include <utility>

using namespace dftest;

namespace {

class DataFileImage : public DataFileTest {
protected:
    long Insert(long kind, const std::string& data) {
        return file.InsertRec(kind, data.data(), static_cast<unsigned long>(data.size()));
    }
    // Opens an image written by hand.
    long OpenImage(const Bytes& image) {
        WriteAll(path, image);
        return file.Open(path.c_str(), 0, 0);
    }
};

TEST_F(DataFileImage, NewFileIsItsHeaderAndInsertAppendsExactSlot) {
    ASSERT_EQ(file.Open(path.c_str(), 0, 1), 0) << LastErrorMsg();
    EXPECT_EQ(ReadAll(path), (Bytes{0xA5, 0xA5, 0xA5, 0xA5, 0, 0, 0, 0}));

    ASSERT_EQ(Insert(1, "0123456789"), 0);
    EXPECT_EQ(file.RecordNumber(), 8u);
    Bytes expected = FileHeader();
    PutSlot(expected, RECORD_LIVE, 0, 1, 34, "0123456789");
    EXPECT_EQ(ReadAll(path), expected);
    EXPECT_EQ(Word(expected, expected.size() - 4), 34u);

    // Creating over an existing file fails; opening it again is fine.
    ASSERT_EQ(file.Close(), 0);
    KZDATAFILE again;
    EXPECT_NE(again.Open(path.c_str(), 0, 1), 0);
    EXPECT_EQ(again.Open(path.c_str(), 0, 0), 0);
}

TEST_F(DataFileImage, FreeSlotsAreTakenWholeByFirstFit) {
    Bytes image = FileHeader();
    PutSlot(image, RECORD_FREE, 0, 1, 200, "old");     // at 8
    PutSlot(image, RECORD_FREE, 0, 1, 50, "x");        // at 208
    PutSlot(image, RECORD_FREE, 0, 1, 100, "gone");    // at 258
    PutSlot(image, RECORD_LIVE, 0, 2, 30, "keep!!");   // at 358
    ASSERT_EQ(OpenImage(image), 0) << LastErrorMsg();

    // 20 bytes fit both the 200 and the 50 slot: the first one is taken.
    ASSERT_EQ(Insert(3, std::string(20, 'a')), 0);
    EXPECT_EQ(file.RecordNumber(), 8u);
    // 77 bytes need 101: not the 100 slot, so the end of the file.
    ASSERT_EQ(Insert(3, std::string(77, 'b')), 0);
    EXPECT_EQ(file.RecordNumber(), 388u);
    // 60 bytes take the 100 slot whole: 16 zero bytes of slack, trailer 100.
    ASSERT_EQ(Insert(3, std::string(60, 'c')), 0);
    EXPECT_EQ(file.RecordNumber(), 258u);

    Bytes expected = FileHeader();
    PutSlot(expected, RECORD_LIVE, 0, 3, 200, std::string(20, 'a'));
    PutSlot(expected, RECORD_FREE, 0, 1, 50, "x");
    PutSlot(expected, RECORD_LIVE, 0, 3, 100, std::string(60, 'c'));
    PutSlot(expected, RECORD_LIVE, 0, 2, 30, "keep!!");
    PutSlot(expected, RECORD_LIVE, 0, 3, 101, std::string(77, 'b'));
    EXPECT_EQ(ReadAll(path), expected);
}

// An update never rewrites the live copy: the record moves to the first
// fitting free slot or the end, the old slot is freed and the two link to
// each other.
// What only the host calls: where a record would go, a record appended
// past a free slot that fits, and raw reads and writes at the position.
TEST_F(DataFileImage, HostAppendsFindsRoomAndReadsAndWritesRaw) {
    Bytes image = FileHeader();
    PutSlot(image, RECORD_FREE, 0, 1, 200, "old");    // at 8
    PutSlot(image, RECORD_LIVE, 0, 2, 30, "keep!!");  // at 208
    ASSERT_EQ(OpenImage(image), 0) << LastErrorMsg();

    unsigned long offset = 0, slot = 0;
    ASSERT_EQ(file.FindEmptyRecordPos(20, &offset, &slot), 0);
    EXPECT_EQ(offset, 8u);
    EXPECT_EQ(slot, 200u);
    ASSERT_EQ(file.FindEmptyRecordPos(300, &offset, &slot), 0);
    EXPECT_EQ(offset, 238u);
    EXPECT_EQ(slot, 324u);
    EXPECT_EQ(ReadAll(path), image) << "finding room writes nothing";

    ASSERT_EQ(file.AppendRec(3, "abc", 3), 0) << LastErrorMsg();
    EXPECT_EQ(file.RecordNumber(), 238u);
    Bytes expected = image;
    PutSlot(expected, RECORD_LIVE, 0, 3, 27, "abc");
    EXPECT_EQ(ReadAll(path), expected);

    ASSERT_EQ(file.SetPos(0), 0);
    unsigned char raw[4] = {};
    ASSERT_EQ(file.Read(raw, 4), 0);
    EXPECT_EQ(Bytes(raw, raw + 4), (Bytes{0xA5, 0xA5, 0xA5, 0xA5}));
    unsigned long position = 0;
    ASSERT_EQ(file.GetPos(&position), 0);
    EXPECT_EQ(position, 4u);
    ASSERT_EQ(file.SetPos(static_cast<unsigned long>(expected.size()) - 2), 0);
    EXPECT_EQ(file.Read(raw, 4), KZ_EOF);

    ASSERT_EQ(file.SetPos(238 + 20), 0);
    ASSERT_EQ(file.Write("xyz", 3), 0);
    std::memcpy(expected.data() + 238 + 20, "xyz", 3);
    EXPECT_EQ(ReadAll(path), expected);
}

TEST_F(DataFileImage, UpdatesRelocate) {
    ASSERT_EQ(file.Open(path.c_str(), 0, 1), 0);
    ASSERT_EQ(Insert(2, "first version"), 0);  // slot 37 at 8
    ASSERT_EQ(Insert(2, "neighbour"), 0);      // slot 33 at 45

    ASSERT_EQ(file.SetPos(8), 0);
    ASSERT_EQ(file.UpdateRec(2, "short", 5), 0);  // even a shrinking one
    EXPECT_EQ(file.RecordNumber(), 78u);
    const std::string grown(40, 'g');
    ASSERT_EQ(file.UpdateRec(4, grown.data(), 40), 0);
    EXPECT_EQ(file.RecordNumber(), 107u);
    Bytes expected = FileHeader();
    PutSlot(expected, RECORD_FREE, 78, 2, 37, "first version");  // old slots keep their links
    PutSlot(expected, RECORD_LIVE, 0, 2, 33, "neighbour");
    PutSlot(expected, RECORD_FREE, 107, 2, 29, "short");
    PutSlot(expected, RECORD_LIVE, 78, 4, 64, grown);            // new slot links back
    EXPECT_EQ(ReadAll(path), expected);

    KZSTRING data;
    ASSERT_EQ(file.GetRec(data, 0, 0, 0), 0);
    EXPECT_STREQ(data.Text(), grown.c_str());
    // A short version goes back into the first free slot it fits, with slack.
    ASSERT_EQ(file.UpdateRec(4, "tiny", 4), 0);
    EXPECT_EQ(file.RecordNumber(), 8u);
    Bytes want;
    PutSlot(want, RECORD_LIVE, 107, 4, 37, "tiny");
    const Bytes after = ReadAll(path);
    EXPECT_EQ(Bytes(after.begin() + 8, after.begin() + 8 + 37), want);
    EXPECT_EQ(Word(ReadAll(path), 4), 0u);
}

TEST_F(DataFileImage, WalksBothWaysSkipFreedAndOtherKinds) {
    ASSERT_EQ(file.Open(path.c_str(), 0, 1), 0);
    KZSTRING data;
    EXPECT_EQ(file.GetLastRec(1, data, 0, 0, 0), KZ_EOF);
    EXPECT_STREQ(LastErrorMsg(), "End of file reached.");
    for (const char* s : {"a", "b", "c", "d"}) ASSERT_EQ(Insert(1, s), 0);
    ASSERT_EQ(Insert(5, "macro"), 0);
    ASSERT_EQ(file.SetPos(8 + 25), 0);  // "b"
    ASSERT_EQ(file.DeleteRec(), 0);
    EXPECT_EQ(file.DeleteRec(), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Record not found to delete.");

    EXPECT_EQ(LiveRecords(file, 1), (std::vector<std::string>{"a", "c", "d"}));
    EXPECT_EQ(LiveRecords(file, 5), (std::vector<std::string>{"macro"}));
    EXPECT_EQ(file.GetFirstRec(3, data, 0, 0, 0), KZ_EOF);

    std::vector<std::string> back;
    long rc = file.GetLastRec(1, data, 0, 0, 0);
    while (rc == 0) {
        back.emplace_back(data.Text());
        rc = file.GetPrevRec(1, data, 0, 0, 0);
    }
    EXPECT_EQ(rc, KZ_EOF);
    EXPECT_EQ(back, (std::vector<std::string>{"d", "c", "a"}));
    EXPECT_EQ(file.RecordNumber(), 8u);  // a failed step leaves the position

    // The freed slot is no record to read or update.
    ASSERT_EQ(file.SetPos(33), 0);
    EXPECT_EQ(file.GetRec(data, 0, 0, 0), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Invalid record position.");
    EXPECT_EQ(file.UpdateRec(1, "x", 1), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Record not found to update.");
    EXPECT_EQ(Word(ReadAll(path), 4), 0u);  // the update count went back down
}

// Interrupted relocations as a crash leaves them: Open settles each so that
// exactly one copy is live and resets the count of updates in progress.
TEST_F(DataFileImage, OpenSettlesInterruptedRelocations) {
    struct Case {
        const char* name;
        uint32_t oldStatus, newStatus;
        const char* survivor;
    };
    const Case cases[] = {
        {"first mark only", RECORD_MOVED_FROM, RECORD_FREE, "old"},
        {"both marks", RECORD_MOVED_FROM, RECORD_MOVED_TO, "old"},
        {"old freed", RECORD_FREE, RECORD_MOVED_TO, "new, longer"},
        {"finished", RECORD_FREE, RECORD_LIVE, "new, longer"},
        {"new live, old still marked", RECORD_MOVED_FROM, RECORD_LIVE, "new, longer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = FileHeader(1);
        PutSlot(image, c.oldStatus, 59, 1, 27, "old");          // at 8
        PutSlot(image, RECORD_LIVE, 0, 1, 24, "");              // at 35
        PutSlot(image, c.newStatus, 8, 1, 35, "new, longer");   // at 59
        ASSERT_EQ(OpenImage(image), 0) << LastErrorMsg();
        const bool oldWins = std::string(c.survivor) == "old";
        EXPECT_EQ(LiveRecords(file, 1), oldWins ? (std::vector<std::string>{"old", ""})
                                                : (std::vector<std::string>{"", "new, longer"}));
        const Bytes after = ReadAll(path);
        EXPECT_EQ(Word(after, 4), 0u);
        EXPECT_EQ(Word(after, 8), oldWins ? RECORD_LIVE : RECORD_FREE);
        EXPECT_EQ(Word(after, 59), oldWins ? RECORD_FREE : RECORD_LIVE);
        file.Close();
    }
}

// A status word across a page boundary that a crash cut short, its bytes
// before the boundary new and after it old, as each status write of a
// change or of recovery leaves it: the word reads as the old status, Open
// settles the file from there and writes the word whole.
TEST_F(DataFileImage, StatusWordsCutAtAPageBoundaryReadAsBefore) {
    constexpr uint32_t L = RECORD_LIVE, F = RECORD_FREE, T = RECORD_MOVED_TO, M = RECORD_MOVED_FROM;
    struct Case {
        const char* name;
        uint32_t written, before;  // the word at x: bytes of written up to the boundary, then before
        uint32_t y;                // the slot after x, linked with it
        const char* live;          // what is left live of x ("x"), y ("y"), both or none
        uint32_t xAfter, yAfter;
    };
    const Case cases[] = {
        {"insert's live mark", L, F, L, "y", F, L},
        {"delete's free mark", F, L, L, "xy", L, L},
        {"update: old copy marked", M, L, F, "x", L, F},
        {"update: new copy marked", T, F, M, "y", F, L},
        {"update: old copy freed", F, M, T, "x", L, F},
        {"update: new copy live", L, T, F, "x", L, F},
        {"recovery: old copy live again", L, M, F, "x", L, F},
    };
    constexpr size_t x0 = 4093, slot = 40;
    for (size_t x = x0; x < x0 + 3; ++x) {
        const size_t cut = 4096 - x;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << ", cut after " << cut << " bytes");
            const size_t y = x + slot;
            Bytes image = FileHeader(1);
            PutSlot(image, RECORD_LIVE, 0, 2, static_cast<uint32_t>(x - 8), "");
            PutSlot(image, c.written, static_cast<uint32_t>(y), 1, slot, "x");
            PutSlot(image, c.y, static_cast<uint32_t>(x), 1, slot, "y");
            PutSlot(image, RECORD_LIVE, 0, 1, slot, "z");
            SetWord(image, x, c.before);
            std::memset(image.data() + x, c.written & 0xFF, cut);
            ASSERT_EQ(OpenImage(image), 0) << LastErrorMsg();
            std::vector<std::string> live;
            for (const char* r = c.live; *r; ++r) live.emplace_back(1, *r);
            live.emplace_back("z");
            EXPECT_EQ(LiveRecords(file, 1), live);
            const Bytes after = ReadAll(path);
            EXPECT_EQ(Word(after, 4), 0u);
            EXPECT_EQ(Word(after, x), c.xAfter);
            EXPECT_EQ(Word(after, y), c.yAfter);
            file.Close();
        }
    }

    // With the count of changes in progress at zero Open looks at no slot:
    // the word reads as before, and the next change that takes the slot
    // writes it whole.
    Bytes image = FileHeader();
    PutSlot(image, RECORD_LIVE, 0, 2, x0 - 8, "");
    PutSlot(image, RECORD_FREE, 0, 1, slot, "x");
    PutSlot(image, RECORD_LIVE, 0, 1, slot, "z");
    std::memset(image.data() + x0, 0xA4, 3);  // an insert's live mark cut short
    ASSERT_EQ(OpenImage(image), 0) << LastErrorMsg();
    EXPECT_EQ(ReadAll(path), image);
    EXPECT_EQ(LiveRecords(file, 1), (std::vector<std::string>{"z"}));
    KZSTRING data;
    ASSERT_EQ(file.GetLastRec(1, data, 0, 0, 0), 0) << LastErrorMsg();
    ASSERT_EQ(Insert(1, "new"), 0) << LastErrorMsg();
    EXPECT_EQ(file.RecordNumber(), x0);
    EXPECT_EQ(Word(ReadAll(path), x0), RECORD_LIVE);
    file.Close();

    // A free slot whose header a crash cut inside its data length (old
    // 0x1000, new 0x0FFF: the word reads 0x10FF, past the slot): a free
    // slot's data length counts for nothing.
    const uint32_t big = 0x1000 + 24;
    image = FileHeader();
    PutSlot(image, RECORD_LIVE, 0, 2, 4079 - 8, "");
    PutSlot(image, RECORD_FREE, 0, 1, big, std::string(0x1000, 'o'));
    PutSlot(image, RECORD_LIVE, 0, 1, slot, "z");
    SetWord(image, 4079 + 16, 0x10FF);
    ASSERT_EQ(OpenImage(image), 0) << LastErrorMsg();
    EXPECT_EQ(LiveRecords(file, 1), (std::vector<std::string>{"z"}));
    ASSERT_EQ(Insert(1, "new"), 0) << LastErrorMsg();
    EXPECT_EQ(file.RecordNumber(), 4079u);
    file.Close();

    // Words that no cut write leaves are damage still: two statuses mixed
    // away from a boundary, or a boundary between a status and other bytes.
    for (const auto& [at, bytes] : {std::pair<size_t, Bytes>{8, {0xA4, 0xA4, 0xA4, 0xA1}},
                                    std::pair<size_t, Bytes>{x0, {0xA4, 0xA4, 0xA4, 0x00}},
                                    std::pair<size_t, Bytes>{x0, {0xA4, 0xA1, 0xA4, 0xA1}}}) {
        image = FileHeader(1);
        if (at != 8) PutSlot(image, RECORD_LIVE, 0, 2, static_cast<uint32_t>(at - 8), "");
        PutSlot(image, RECORD_LIVE, 0, 1, slot, "x");
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<long>(at));
        EXPECT_EQ(OpenImage(image), KZ_FORMATTED_ERROR);
        char message[64];
        std::snprintf(message, sizeof message, "Invalid record number at offset 0x%X.", static_cast<unsigned>(at));
        EXPECT_STREQ(LastErrorMsg(), message);
    }
}

TEST_F(DataFileImage, DamagedFilesGiveErrorsNotCrashes) {
    WriteAll(path, Bytes{'h', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0});
    EXPECT_EQ(file.Open(path.c_str(), 0, 0), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Error opening file.  Not a data file.");
    EXPECT_FALSE(file.IsOpen());

    WriteAll(path, Bytes{0xA5, 0xA5});
    EXPECT_EQ(file.Open(path.c_str(), 0, 0), KZ_FORMATTED_ERROR);

    // A slot length that runs past the end of the file.
    Bytes image = FileHeader();
    PutSlot(image, RECORD_LIVE, 0, 1, 30, "abcdef");
    SetWord(image, 8 + 12, 5000);
    ASSERT_EQ(OpenImage(image), 0);
    KZSTRING data;
    EXPECT_EQ(file.GetFirstRec(1, data, 0, 0, 0), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "File is damaged.  Run repair immediately.  RN:0x8  FS:0x26");
    EXPECT_EQ(file.InsertRec(1, "x", 1), KZ_FORMATTED_ERROR);
    file.Close();

    // A data length past its slot, a zero slot length, a bad status word.
    struct Case {
        size_t at;
        uint32_t value;
        const char* message;
    };
    const Case cases[] = {
        {8 + 16, 7, "File is damaged.  Run repair immediately.  RN:0x8  FS:0x26"},
        {8 + 12, 0, "File is damaged.  Run repair immediately.  RN:0x8  FS:0x26"},
        {8, 0x12345678, "Invalid record number at offset 0x8."},
    };
    for (const Case& c : cases) {
        image = FileHeader();
        PutSlot(image, RECORD_LIVE, 0, 1, 30, "abcdef");
        SetWord(image, c.at, c.value);
        ASSERT_EQ(OpenImage(image), 0);
        EXPECT_EQ(file.GetFirstRec(1, data, 0, 0, 0), KZ_FORMATTED_ERROR);
        EXPECT_STREQ(LastErrorMsg(), c.message);
        EXPECT_EQ(file.GetLastRec(1, data, 0, 0, 0), KZ_FORMATTED_ERROR);
        file.Close();
    }
}

// An append cut short leaves a free slot running past the end of the file
// (new slots turn live only once whole): opening, walks both ways and reads
// pass it over, and the next change cuts it off. A live slot running past
// the end is damage, not an append, and is not cut off.
TEST_F(DataFileImage, AppendCutShortIsPassedOverAndCutOff) {
    Bytes good = FileHeader();
    PutSlot(good, RECORD_LIVE, 0, 1, 27, "one");
    Bytes slot;
    PutSlot(slot, RECORD_FREE, 0, 1, 5024, std::string(5000, 'n'));
    struct Case {
        const char* name;
        size_t kept;  // bytes of the cut-short slot left
    };
    for (const Case c : {Case{"header and some data", 4096 - 35}, Case{"part of the header", 13},
                         Case{"part of the status", 2}}) {
        SCOPED_TRACE(c.name);
        Bytes image = good;
        image.insert(image.end(), slot.begin(), slot.begin() + static_cast<long>(c.kept));
        ASSERT_EQ(OpenImage(image), 0) << LastErrorMsg();
        EXPECT_EQ(LiveRecords(file, 1), (std::vector<std::string>{"one"}));
        KZSTRING data;
        ASSERT_EQ(file.GetLastRec(1, data, 0, 0, 0), 0) << LastErrorMsg();
        EXPECT_STREQ(data.Text(), "one");
        ASSERT_EQ(Insert(1, "two"), 0) << LastErrorMsg();
        EXPECT_EQ(file.RecordNumber(), 35u);
        Bytes expected = good;
        PutSlot(expected, RECORD_LIVE, 0, 1, 27, "two");
        EXPECT_EQ(ReadAll(path), expected);
        file.Close();
    }

    Bytes damaged = good;
    Bytes live;
    PutSlot(live, RECORD_LIVE, 0, 1, 5024, std::string(5000, 'n'));
    damaged.insert(damaged.end(), live.begin(), live.begin() + 100);
    ASSERT_EQ(OpenImage(damaged), 0);
    EXPECT_EQ(Insert(1, "two"), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "File is damaged.  Run repair immediately.  RN:0x23  FS:0x87");
    EXPECT_EQ(ReadAll(path), damaged);
}

// A power cut may keep an append's new file length but lose 512-byte
// pieces of it (they read as zeros): its free mark, part of it, or its
// length. Such a tail, ending as the appended slot does (its trailer, or
// lost too), is an append cut short as well; zeros followed by a whole
// slot are damage.
TEST_F(DataFileImage, AppendWithPiecesLostIsCutOff) {
    struct Case {
        const char* name;
        uint32_t lead;                             // the live slot before the append
        std::vector<std::pair<size_t, size_t>> lost;  // file ranges read as zeros
    };
    const size_t end = 6000;
    for (const Case& c : {Case{"every piece", 27, {{35, end}}},
                          Case{"the first piece", 27, {{35, 512}}},
                          Case{"the first and the last piece", 27, {{35, 512}, {4608, end}}},
                          Case{"the mark's second half", 502, {{512, end}}},
                          Case{"the slot's length", 492, {{512, 1024}, {5120, end}}}}) {
        SCOPED_TRACE(c.name);
        Bytes good = FileHeader();
        PutSlot(good, RECORD_LIVE, 0, 1, c.lead, "one");
        Bytes image = good;
        PutSlot(image, RECORD_FREE, 0, 1, 5024, std::string(5000, 'n'));
        for (const auto& [from, to] : c.lost)
            std::fill(image.begin() + long(from), image.begin() + long(std::min(to, image.size())), 0);
        ASSERT_EQ(OpenImage(image), 0) << LastErrorMsg();
        EXPECT_EQ(LiveRecords(file, 1), (std::vector<std::string>{"one"}));
        ASSERT_EQ(Insert(1, "two"), 0) << LastErrorMsg();
        Bytes expected = good;
        PutSlot(expected, RECORD_LIVE, 0, 1, 27, "two");
        EXPECT_EQ(ReadAll(path), expected);
        file.Close();
    }

    Bytes damaged = FileHeader();
    PutSlot(damaged, RECORD_LIVE, 0, 1, 27, "one");
    damaged.insert(damaged.end(), 40, 0);
    PutSlot(damaged, RECORD_LIVE, 0, 1, 32, "three");
    ASSERT_EQ(OpenImage(damaged), 0);
    EXPECT_NE(Insert(1, "two"), 0);
    EXPECT_EQ(ReadAll(path), damaged);
}

TEST_F(DataFileImage, HeaderWritesRefuseUnknownStatus) {
    ASSERT_EQ(file.Open(path.c_str(), 0, 1), 0);
    KZDATAFILERECHDR h{0x11111111, 0, 1, 24, 0};
    EXPECT_EQ(file.WriteRecHeader(8, &h), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Invalid header status.");
    EXPECT_EQ(file.WriteRec(0x11111111, 0, 1, 24, 0, "", 8), KZ_FORMATTED_ERROR);
    EXPECT_EQ(ReadAll(path).size(), 8u);
}

TEST_F(DataFileImage, ExclusiveOpenDeniesOthers) {
    ASSERT_EQ(file.Open(path.c_str(), 1, 1), 0);
    KZDATAFILE other;
    EXPECT_EQ(other.Open(path.c_str(), 0, 0), 32);
    file.Close();
    ASSERT_EQ(other.Open(path.c_str(), 0, 0), 0);
    EXPECT_EQ(file.Open(path.c_str(), 1, 0), 32);
}

}  // namespace
