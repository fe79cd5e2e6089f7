// Relations: the relation record byte for byte, reading one over another,
// the duplicate test, and freeing a stored relation only while it is still
// the one found.
#include <gtest/gtest.h>

#include <string>

#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzrelation.h"
#include "tests/common/tempdir.h"

namespace {

// The byte 0xFF ends every field of a relation record, the last field included, so each expected
// record below is built by appending it after each field.
const std::string FF = "\xFF";

KZSTRING Text(const std::string& s) {
    KZSTRING k;
    k.Str(s.c_str());
    return k;
}

// Clears the column list before adding, so every call leaves exactly the columns given, whatever
// the relation held before.
void Set(KZRELATION& r, const char* from, const char* to, std::initializer_list<const char*> columns) {
    r.referencingTable.Str(from);
    r.referencedTable.Str(to);
    r.columns.DestroyAll();
    for (const char* c : columns) r.AddColumn(c);
}

// A relation record holds, in order: referencing table, name, host text 1, referenced table, host
// text 2, host text 3, the column count, then each column. With two columns the count field reads
// "2", and hostNumber has no field at all.
TEST(Relation, RecordBytesAndReadingBack) {
    KZRELATION r(nullptr);
    // 6 is also the record type the fixture below passes to InsertRec and to the walks that count
    // stored relations.
    EXPECT_EQ(r.objectType, 6);
    Set(r, "Orders", "Customers", {"CustNo", "Region"});
    r.name.Str("rel");
    r.hostText1.Str("h1");
    r.hostText2.Str("h2");
    r.hostText3.Str("h3");
    r.hostNumber.Str("5");  // never stored
    KZSTRING record;
    ASSERT_EQ(r.CopyToRec(record), 0);
    EXPECT_EQ(std::string(record.Text()),
              "Orders" + FF + "rel" + FF + "h1" + FF + "Customers" + FF + "h2" + FF + "h3" + FF + "2" + FF + "CustNo" +
                  FF + "Region" + FF);

    KZRELATION other(nullptr);
    // Three columns beforehand prove CopyFromRec drops them: after reading, the count is the
    // record's two.
    Set(other, "x", "y", {"a", "b", "c"});  // replaced, not appended to
    other.hostNumber.Str("9");
    ASSERT_EQ(other.CopyFromRec(record), 0);
    KZSTRING again;
    ASSERT_EQ(other.CopyToRec(again), 0);
    EXPECT_EQ(std::string(again.Text()), std::string(record.Text()));
    EXPECT_EQ(other.columns.Count(), 2);
    // The record has no host-number field, so reading leaves the earlier value "9" untouched.
    EXPECT_STREQ(other.hostNumber.Text(), "9");

    // Counts that are not positive read no names; a count beyond the
    // record's fields reads what is there.
    const struct {
        std::string count;
        long columns;
    } counts[] = {{"0", 0}, {"-3", 0}, {"x", 0}, {"", 0}, {"99999", 1}};
    for (const auto& c : counts) {
        KZSTRING rec = Text("A" + FF + FF + FF + "B" + FF + FF + FF + c.count + FF + "col" + FF);
        ASSERT_EQ(other.CopyFromRec(rec), 0);
        EXPECT_EQ(other.columns.Count(), c.columns) << c.count;
    }

    // A field holding the separator makes CopyToRec fail and empty its output, so record's earlier
    // bytes are not left behind.
    r.hostText2.Str("bad \xFF");
    EXPECT_EQ(r.CopyToRec(record), KZ_FORMATTED_ERROR);
    EXPECT_TRUE(record.IsEmpty());
}

// Table names and column names compare without case, but the columns must match in number and
// order, and the two tables may not be swapped.
TEST(Relation, Duplicates) {
    const struct Case {
        const char* from;
        const char* to;
        std::initializer_list<const char*> columns;
        bool equal;
    } cases[] = {
        {"Orders", "Customers", {"CustNo", "Region"}, true},
        {"ORDERS", "customers", {"custno", "REGION"}, true},   // case ignored
        {"Orders", "Customers", {"Region", "CustNo"}, false},  // order counts
        {"Orders", "Customers", {"CustNo"}, false},
        {"Customers", "Orders", {"CustNo", "Region"}, false},
        {"Orders", "Clients", {"CustNo", "Region"}, false},
    };
    KZRELATION base(nullptr);
    Set(base, "Orders", "Customers", {"CustNo", "Region"});
    for (const Case& c : cases) {
        KZRELATION r(nullptr);
        Set(r, c.from, c.to, c.columns);
        EXPECT_EQ(base.Equals(r), c.equal) << c.from << " " << c.to;
    }
    KZRELATION a(nullptr), b(nullptr);
    Set(a, "A", "B", {});
    Set(b, "a", "b", {});
    EXPECT_TRUE(a.Equals(b));  // no columns on either side
}

// Each test gets a fresh database file in its own temporary directory, created and then opened.
// Relations go in as raw type-6 records.
class StoredRelations : public ::testing::Test {
protected:
    void SetUp() override {
        ClearLastError();
        const std::string app = dir / "app.vlm";
        ASSERT_EQ(db.Create(app.c_str(), "APP", ""), 0) << LastErrorMsg();
        ASSERT_EQ(db.Open(app.c_str(), 0, 0), 0) << LastErrorMsg();
    }
    void TearDown() override { db.Close(); }
    void Store(KZRELATION& r) {
        KZSTRING record;
        ASSERT_EQ(r.CopyToRec(record), 0);
        ASSERT_EQ(db.DataFile().InsertRec(6, record.Text(), record.Length()), 0) << LastErrorMsg();
    }
    // The walk ends on the first nonzero return, which records an error. Clearing it keeps that
    // end-of-file out of later checks.
    long Count() {
        long n = 0;
        KZSTRING record;
        for (long rc = db.DataFile().GetFirstRec(6, record, 0, 0, 0); rc == 0;
             rc = db.DataFile().GetNextRec(6, record, 0, 0, 0))
            ++n;
        ClearLastError();
        return n;
    }

    testutil::TempDir dir;
    KZDATABASE db;
};

TEST_F(StoredRelations, FindAndDelete) {
    KZRELATION wanted(&db);
    Set(wanted, "Orders", "Customers", {"CustNo"});
    // With nothing stored, the search returns KZ_EOF and leaves it as the last error, so it is
    // cleared before going on.
    EXPECT_EQ(wanted.FindDuplicateRelation(&db), KZ_EOF);
    EXPECT_EQ(LastError(), KZ_EOF);  // stays recorded
    ClearLastError();

    KZRELATION other(&db);
    Set(other, "Orders", "Parts", {"PartNo"});
    Store(other);
    KZRELATION same(&db);
    Set(same, "orders", "CUSTOMERS", {"custno"});
    same.name.Str("stored");
    Store(same);

    // A successful search leaves the data file positioned on the matching record, so GetRec reads
    // that record and not the one stored first.
    ASSERT_EQ(wanted.FindDuplicateRelation(&db), 0);
    KZSTRING record;
    ASSERT_EQ(db.DataFile().GetRec(record, 0, 0, 0), 0);
    KZRELATION found(&db);
    found.CopyFromRec(record);
    EXPECT_STREQ(found.Name(), "stored");  // positioned on the equal one

    ASSERT_EQ(wanted.DeleteStored(&db), 0) << LastErrorMsg();
    EXPECT_EQ(Count(), 1);
    // The first delete removed the only equal relation, so a second search finds none and returns
    // KZ_EOF.
    EXPECT_EQ(wanted.DeleteStored(&db), KZ_EOF);
    ClearLastError();
    EXPECT_EQ(other.DeleteStored(&db), 0);
    EXPECT_EQ(Count(), 0);
}

TEST_F(StoredRelations, DeleteLeavesARecordTakenOverByAnotherUser) {
    KZRELATION wanted(&db);
    Set(wanted, "Orders", "Customers", {"CustNo"});
    Store(wanted);
    ASSERT_EQ(wanted.FindDuplicateRelation(&db), 0);
    // The record number lets a second handle reach the same slot. "Ordres" has the same length as
    // "Orders", so the replacement fits that slot, which the check after the insert confirms.
    const unsigned long number = db.DataFile().RecordNumber();

    // Another handle on the file frees the record and stores a different
    // relation of the same size in its slot.
    KZDATAFILE second;
    ASSERT_EQ(second.Open((dir / "app.vlm").c_str(), 0, 0), 0) << LastErrorMsg();
    KZSTRING record;
    ASSERT_EQ(second.SetPos(number), 0);
    ASSERT_EQ(second.GetRec(record, 0, 0, 0), 0);
    ASSERT_EQ(second.DeleteRec(), 0);
    KZRELATION replacement(&db);
    Set(replacement, "Ordres", "Customers", {"CustNo"});
    ASSERT_EQ(replacement.CopyToRec(record), 0);
    ASSERT_EQ(second.InsertRec(6, record.Text(), record.Length()), 0);
    ASSERT_EQ(second.RecordNumber(), number);
    second.Close();

    // The walk found wanted; the slot now holds another relation, which
    // the delete must not free.
    EXPECT_EQ(wanted.DeleteFoundRelation(&db), KZ_FORMATTED_ERROR);
    ClearLastError();
    EXPECT_EQ(Count(), 1);
    KZRELATION check(&db);
    Set(check, "Ordres", "Customers", {"CustNo"});
    EXPECT_EQ(check.FindDuplicateRelation(&db), 0);
}

}  // namespace
