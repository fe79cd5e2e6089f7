// Table designs: the byte format of the design record, a round trip of
// every field, the normalisation of new columns, the dBase folding of
// physical names, damaged records, and the lookups by name.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "catalog/kztable.h"

namespace {

// The byte 0xFF ends each field of a table design record.
const std::string FF = "\xFF";

// Appends the separator after every field, so an empty field adds just the separator and the
// record ends in one.
std::string Fields(std::initializer_list<std::string> fields) {
    std::string out;
    for (const std::string& f : fields) out += f + FF;
    return out;
}

// db is handed to each design but never created or opened in this fixture.
class TableTest : public ::testing::Test {
protected:
    void SetUp() override { ClearLastError(); }

    // Create returns the design through its out pointer. The unique_ptr then owns it.
    std::unique_ptr<KZTABLE> NewTable(const char* name, const char* source) {
        KZTABLE* t = nullptr;
        EXPECT_EQ(KZTABLE::Create(&t, name, &db), 0) << LastErrorMsg();
        t->SetConnectString(source);
        return std::unique_ptr<KZTABLE>(t);
    }
    std::string Record(KZTABLE& t) {
        KZSTRING record;
        EXPECT_EQ(t.CopyToRec(record), 0) << LastErrorMsg();
        return record.Text();
    }
    // t starts as a non-null dummy so the tests can see that a refused record sets it to nullptr
    // rather than leaving it as it was.
    long Read(const std::string& bytes, std::unique_ptr<KZTABLE>& out) {
        KZSTRING record;
        record.Str(bytes.c_str());
        KZTABLE* t = reinterpret_cast<KZTABLE*>(1);
        long rc = KZTABLE::CreateFromRec(&t, record, &db);
        out.reset(t);
        return rc;
    }

    KZDATABASE db;
};

TEST_F(TableTest, GoldenRecords) {
    auto empty = NewTable("Orders", "DSN=QEDBF;");
    EXPECT_EQ(empty->objectType, 1);
    EXPECT_TRUE(empty->objectNumber.IsEmpty());
    // Ten fields, then the two counts.
    EXPECT_EQ(Record(*empty), Fields({"Orders", "", "DSN=QEDBF;", "", "", "", "", "", "", "", "0", "0"}));

    auto one = NewTable("Orders", "DSN=QEOR;SRVR=/tmp/o.db;");
    one->dbName.Str("APP.ORDERS");
    // The length and decimals given here are 0 and 0, yet the record shows the number's length
    // stored as "32".
    one->AddColumn("Id", "the key", KZCOL_NUMBER, 0, 0, 0, "GN", "h2", "h3", "h4");
    one->AddKey("PK", KZKEY_PRIMARY);
    // The key is found as "pk" and the column as "ID" in spite of their case. The segment is
    // written as column position 0 and order 1.
    ASSERT_EQ(one->AddKeySegment("pk", "ID", 1), 0);
    // The key follows the columns as name "PK", type "3", an empty physical name, segment count
    // "1", then column position "0" and order "1".
    EXPECT_EQ(Record(*one), Fields({"Orders", "APP.ORDERS", "DSN=QEOR;SRVR=/tmp/o.db;", "", "", "", "", "", "",
                                    "", "1",
                                    // name .. host number, in record order
                                    "Id", "the key", "2", "32", "0", "0", "", "GN", "h3", "h4", "", "h2", "",
                                    "1", "PK", "3", "", "1", "0", "1"}));
}

TEST_F(TableTest, EveryFieldSurvivesARoundTrip) {
    auto t = NewTable("Stock", "DSN=QEDBM;DB=SAMPLE;");
    t->dbName.Str("APP.STOCK");
    t->hostText1.Str("first");
    t->hostText2.Str("second");
    t->hostNumbers[0].Str("12");
    t->hostNumbers[2].Str("-3.25");  // the others stay empty
    auto* item = t->AddColumn("Part", "part number", KZCOL_TEXT, 20, 0, 0, "@", "x2", "x3", "x4");
    item->Data()->SetDbName("PART");
    item->Data()->hostText5.Str("x5");
    item->Data()->hostNumber.Str("77");
    item = t->AddColumn("Qty", "", KZCOL_NUMBER, 0, 2, 1, "", "", "", "");
    // A cleared decimals field is written as an empty field and reads back empty, not as 0.
    item->Data()->decimals.Clear();  // an empty number stays empty
    t->AddColumn("Seen", "", KZCOL_TIMESTAMP, 0, 0, 1, "GDT", "", "", "");
    t->AddKey("ByPart", KZKEY_UNIQUE)->Data()->dbName.Str("STOCK_BYPART");
    ASSERT_EQ(t->AddKeySegment("ByPart", "Part", 1), 0);
    ASSERT_EQ(t->AddKeySegment("ByPart", "Seen", 0), 0);
    t->AddKey("Recent", KZKEY_INDEX);
    ASSERT_EQ(t->AddKeySegment("Recent", "Seen", 1), 0);
    const std::string written = Record(*t);

    std::unique_ptr<KZTABLE> back;
    ASSERT_EQ(Read(written, back), 0) << LastErrorMsg();
    // Writing the design that was read gives the same bytes, which covers every field the reader
    // fills.
    EXPECT_EQ(Record(*back), written);
    EXPECT_STREQ(back->Name(), "Stock");
    EXPECT_STREQ(back->hostNumbers[1].Text(), "");
    EXPECT_STREQ(back->hostNumbers[2].Text(), "-3.25");
    // Column lookup ignores case, so "qty" finds the column named "Qty".
    KZCOLUMN* qty = back->Column("qty");
    ASSERT_NE(qty, nullptr);
    EXPECT_TRUE(qty->decimals.IsEmpty());
    // Saved copies equal the values read.
    EXPECT_STREQ(back->savedName.Text(), "Stock");
    EXPECT_STREQ(back->savedDataSource.Text(), "DSN=QEDBM;DB=SAMPLE;");
    EXPECT_STREQ(back->savedDbName.Text(), "APP.STOCK");
    KZCOLUMN* part = back->Column("Part");
    EXPECT_STREQ(part->savedDbName.Text(), "PART");
    EXPECT_STREQ(part->savedType.Text(), "1");
    EXPECT_STREQ(part->savedLength.Text(), "20");
    // Segments point at the columns of the new design, in key order.
    KZKEY* key = back->Key("BYPART");
    ASSERT_NE(key, nullptr);
    auto* seg = key->FirstSegmentItem();
    EXPECT_EQ(seg->Data()->Column(), part);
    EXPECT_EQ(seg->Data()->Order(), 1);
    EXPECT_EQ(seg->Next()->Data()->Column(), back->Column("Seen"));
    EXPECT_EQ(seg->Next()->Data()->Order(), 0);
}

// Text lengths outside 1..254 become a memo stored as type KZCOL_MEMO, length 32 and reported
// length KZCOL_MEMO_LENGTH, so 0, -5 and 300 all end the same way. A counter is forced to length
// 32 with 0 decimals and reports 12. Number, binary and type 9 store length 32, and only the
// number keeps its decimals.
TEST_F(TableTest, AddColumnNormalises) {
    struct Case {
        short type;
        long length;
        short decimals;
        long storedType, storedLength, storedDecimals, reportedLength;
    } const cases[] = {
        {KZCOL_TEXT, 0, 0, KZCOL_MEMO, 32, 0, KZCOL_MEMO_LENGTH},
        {KZCOL_TEXT, -5, 0, KZCOL_MEMO, 32, 0, KZCOL_MEMO_LENGTH},
        {KZCOL_TEXT, 300, 0, KZCOL_MEMO, 32, 0, KZCOL_MEMO_LENGTH},
        {KZCOL_TEXT, 254, 0, KZCOL_TEXT, 254, 0, 254},
        {KZCOL_TEXT, 1, 3, KZCOL_TEXT, 1, 3, 1},
        {KZCOL_COUNTER, 5, 3, KZCOL_COUNTER, 32, 0, 12},
        {KZCOL_NUMBER, 10, 2, KZCOL_NUMBER, 32, 2, 32},
        {KZCOL_BINARY, 100, 0, KZCOL_BINARY, 32, 0, 0},
        {9, 10, 0, 9, 32, 0, 0},
    };
    for (const Case& c : cases) {
        auto t = NewTable("T", "DSN=QEDBF;");
        KZCOLUMN* col = t->AddColumn("C", "", c.type, c.length, c.decimals, 1, "", "", "", "")->Data();
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.length));
        EXPECT_EQ(col->type.IntValue(), c.storedType);
        EXPECT_EQ(col->length.IntValue(), c.storedLength);
        EXPECT_EQ(col->decimals.IntValue(), c.storedDecimals);
        EXPECT_EQ(col->Length(), c.reportedLength);
        // No column added here has a saved physical name yet.
        EXPECT_TRUE(col->savedDbName.IsEmpty());
    }
    auto t = NewTable("T", "DSN=QEDBF;");
    // AddKey with type 2 gives an index key, and a segment order of 2 is stored as 0.
    EXPECT_EQ(t->AddKey("K", 2)->Data()->KeyType(), KZKEY_INDEX);
    t->AddColumn("C", "", KZCOL_TEXT, 10, 0, 1, "", "", "", "");
    ASSERT_EQ(t->AddKeySegment("K", "C", 2), 0);
    EXPECT_EQ(t->Key("K")->FirstSegmentItem()->Data()->Order(), 0);
}

TEST_F(TableTest, StoredTextWithoutLengthReadsAsMemo) {
    // The column's length field is empty. Reading turns the column into a memo whose Type is still
    // KZTYPE_TEXT.
    const std::string rec = Fields({"T", "", "DSN=QEOR;SRVR=x;", "", "", "", "", "", "", "", "1", "Notes", "", "1",
                                    "", "", "1", "", "", "", "", "", "", "", "0"});
    std::unique_ptr<KZTABLE> t;
    ASSERT_EQ(Read(rec, t), 0) << LastErrorMsg();
    KZCOLUMN* notes = t->Column("Notes");
    EXPECT_EQ(notes->type.IntValue(), KZCOL_MEMO);
    EXPECT_EQ(notes->length.IntValue(), KZCOL_MEMO_LENGTH);
    EXPECT_TRUE(notes->IsMemo());
    EXPECT_EQ(notes->Type(), KZTYPE_TEXT);
}

// For dBase sources, a DB= directory is joined in front of a relative physical name and dropped
// from the connect string. Absolute names and an empty DB= pass unchanged, and the directory's
// case is kept. A table with no physical name yet keeps DB= in its source. The listed bad names
// refuse the whole record.
TEST_F(TableTest, DbaseDirectoryFoldsIntoThePhysicalName) {
    struct Case {
        const char* source;
        const char* physical;
        long rc;
        const char* foldedPhysical;
        // Most cases expect the source reduced to the bare DSN.
        const char* foldedSource = "DSN=QEDBF;";
    } const cases[] = {
        {"DSN=QEDBF;", "ORDERS", 0, "ORDERS"},
        {"DSN=QEDBF;DB=/data/app;", "ORDERS", 0, "/data/app/ORDERS"},
        {"dsn=qedbf;db=/Data/Mixed/", "T", 0, "/Data/Mixed/T"},  // case of the directory kept
        {"DSN=QEDBF;DB=;", "T", 0, "T"},
        {"DSN=QEDBF;", "/data/app/ORDERS.DBF", 0, "/data/app/ORDERS.DBF"},
        {"DSN=QEDBF;", "", 0, ""},
        // A table not made yet keeps the directory it is to be made in.
        {"DSN=QEDBF;DB=/data/app;", "", 0, "", "DSN=QEDBF;DB=/data/app;"},
        // Names the dBase layer must never be handed.
        {"DSN=QEDBF;", "/etc/passwd.txt", KZ_FORMATTED_ERROR, nullptr},
        {"DSN=QEDBF;DB=/data;", "a b", 0, "/data/a b"},  // goes into SQL delimited
        {"DSN=QEDBF;DB=/data;", "a;b", KZ_FORMATTED_ERROR, nullptr},
        {"DSN=QEDBF;", "/data/", KZ_FORMATTED_ERROR, nullptr},
        {"DSN=QEDBF;", "/data/x\"y", KZ_FORMATTED_ERROR, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.physical);
        std::unique_ptr<KZTABLE> t;
        const std::string rec = Fields({"T", c.physical, c.source, "", "", "", "", "", "", "", "0", "0"});
        ASSERT_EQ(Read(rec, t), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        EXPECT_STREQ(t->ConnectString(), c.foldedSource);
        EXPECT_STREQ(t->DbName(), c.foldedPhysical);
        EXPECT_STREQ(t->savedDbName.Text(), c.foldedPhysical);
    }
}

TEST_F(TableTest, DamagedRecordsAreRefusedWhole) {
    // head holds the ten fixed fields and column holds one 13-field column, so each case changes a
    // single count or value.
    const std::string head = Fields({"T", "", "DSN=QEOR;SRVR=x;", "", "", "", "", "", "", ""});
    const std::string column = Fields({"C", "", "1", "10", "0", "1", "", "", "", "", "", "", ""});
    const struct Case {
        const char* what;
        std::string record;
    } cases[] = {
        {"count not a number", head + Fields({"x", "0"})},
        {"negative count", head + Fields({"-1", "0"})},
        {"more columns than the record holds", head + Fields({"5"}) + column + Fields({"0"})},
        {"host number not a number", Fields({"T", "", "DSN=QEOR;SRVR=x;", "", "", "1x", "", "", "", "", "0", "0"})},
        {"column length not a number",
         head + Fields({"1", "C", "", "1", "ten", "0", "1", "", "", "", "", "", "", "", "0"})},
        {"segment beyond the columns", head + Fields({"1"}) + column + Fields({"1", "K", "0", "", "1", "1", "0"})},
        {"negative segment position", head + Fields({"1"}) + column + Fields({"1", "K", "0", "", "1", "-1", "0"})},
        {"segment without columns", head + Fields({"0", "1", "K", "0", "", "1", "0", "0"})},
        {"huge key count", head + Fields({"0", "99999999999"})},
        {"unknown data source", Fields({"T", "", "DSN=XYZ;", "", "", "", "", "", "", "", "0", "0"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<KZTABLE> t;
        // Each damaged record is refused with KZ_FORMATTED_ERROR, and no partly read design is
        // handed back.
        EXPECT_EQ(Read(c.record, t), KZ_FORMATTED_ERROR);
        EXPECT_EQ(t, nullptr);
        ClearLastError();
    }
}

TEST_F(TableTest, TheFieldSeparatorNeverReachesARecord) {
    auto t = NewTable("T", "DSN=QEDBF;");
    t->AddColumn("C", "bad \xFF text", KZCOL_TEXT, 10, 0, 1, "", "", "", "");
    KZSTRING record;
    record.Str("old");
    // CopyToRec finds the separator in a column description, fails, and empties the record, so
    // "old" does not survive.
    EXPECT_EQ(t->CopyToRec(record), KZ_FORMATTED_ERROR);
    EXPECT_TRUE(record.IsEmpty());
}

TEST_F(TableTest, LookupsAndDuplicates) {
    auto t = NewTable("T", "DSN=QEDBF;");
    KZCOLUMN* name = t->AddColumn("Name", "", KZCOL_TEXT, 10, 0, 1, "", "", "", "")->Data();
    EXPECT_FALSE(t->IsDuplicateColumnName(name));
    KZCOLUMN* upper = t->AddColumn("NAME", "", KZCOL_TEXT, 10, 0, 1, "", "", "", "")->Data();
    EXPECT_TRUE(t->IsDuplicateColumnName(name));
    EXPECT_TRUE(t->IsDuplicateColumnName(upper));
    // Column returns the first of two names that differ only in case. Both columns count as
    // duplicates of each other.
    EXPECT_EQ(t->Column("name"), name);  // the first of equal names
    name->SetDbName("NM");
    upper->SetDbName("X");
    EXPECT_FALSE(t->IsDuplicateColumnDbName(name));
    // A column outside the design is compared against every column, so "nm" clashes with "NM"
    // regardless of case.
    KZCOLUMN outside;  // not in the design: compared with every column
    outside.dbName.Str("nm");
    EXPECT_TRUE(t->IsDuplicateColumnDbName(&outside));

    KZKEY* k1 = t->AddKey("K", KZKEY_INDEX)->Data();
    KZKEY* k2 = t->AddKey("k", KZKEY_UNIQUE)->Data();
    EXPECT_TRUE(t->IsDuplicateKeyName(k2));
    k1->dbName.Str("A");
    k2->dbName.Str("B");
    EXPECT_FALSE(t->IsDuplicateKeyDbName(k1));

    // 701 means the column is missing and 700 the key. With both missing the result is 701, so the
    // column is checked first, and no failed call adds a segment.
    EXPECT_EQ(t->AddKeySegment("K", "Missing", 0), 701);
    EXPECT_EQ(t->AddKeySegment("Missing", "Name", 0), 700);
    EXPECT_EQ(t->AddKeySegment("Missing", "Missing", 0), 701);
    EXPECT_EQ(t->Key("K")->FirstSegmentItem(), nullptr);
}

}  // namespace
