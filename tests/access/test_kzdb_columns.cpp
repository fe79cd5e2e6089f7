// Column values between the value classes and each driver kind's text forms:
// the conversions as tables, then GetColumn and PutColumn on a real dBase
// row, including a round trip with the national decimal comma.
#include "test_kzdb_fixture.h"

#include <memory>
#include <string>

#include "access/kzdbqe.h"
#include "base/kzbinary.h"
#include "base/kzdate.h"
#include "platform/national.h"

using kzdbtest::TempDir;

namespace {

// The value's parts as text, for comparing any class in one table.
std::string Parts(const KZSTRING& value) {
    char buf[96];
    // Empty is checked before the class tests, so an empty date or timestamp reads "(empty)"
    // rather than a date of zeros.
    if (value.IsEmpty()) return "(empty)";
    // Classes are tried as timestamp, then date, then time; every other class, numbers and binary
    // included, falls through to its text in brackets.
    if (const auto* ts = dynamic_cast<const KZTIMESTAMP*>(&value)) {
        long y, m, d, h, mi, s, us;
        ts->Get(&y, &m, &d, &h, &mi, &s, &us);
        // Fields print without zero padding, so 2001-02-03 04:05:06.789012 becomes "2001/2/3 4:5:6
        // 789012".
        std::snprintf(buf, sizeof buf, "%ld/%ld/%ld %ld:%ld:%ld %ld", y, m, d, h, mi, s, us);
        return buf;
    }
    if (const auto* date = dynamic_cast<const KZDATE*>(&value)) {
        long y, m, d;
        date->Get(&y, &m, &d);
        std::snprintf(buf, sizeof buf, "%ld/%ld/%ld", y, m, d);
        return buf;
    }
    if (const auto* time = dynamic_cast<const KZTIME*>(&value)) {
        long h, mi, s, us;
        time->Get(&h, &mi, &s, &us);
        std::snprintf(buf, sizeof buf, "%ld:%ld:%ld %ld", h, mi, s, us);
        return buf;
    }
    return std::string("[") + value.Text() + "]";
}

// KZSTRING::Create picks the value class from the type code and hands the new object back through
// the pointer; the unique_ptr then owns it, so each table case frees its value.
std::unique_ptr<KZSTRING> Make(short type) {
    KZSTRING* value = nullptr;
    KZSTRING::Create(&value, type, 0);
    return std::unique_ptr<KZSTRING>(value);
}

TEST(ColumnConversion, ReadingTable) {
    struct Case {
        short type;
        long kind;
        const char* text;
        const char* parts;
    } cases[] = {
        {KZTYPE_TEXT, KZDRIVER_DB2, "   ", "[ ]"},  // a DB2 text of blanks stays a blank
        {KZTYPE_TEXT, KZDRIVER_DBASE, "   ", "(empty)"},
        {KZTYPE_NUMBER, KZDRIVER_DB2, "   ", "(empty)"},
        {KZTYPE_BINARY, KZDRIVER_DB2, "  ", "(empty)"},
        {KZTYPE_TEXT, KZDRIVER_ORACLE, "abc  ", "[abc]"},
        {KZTYPE_TEXT, KZDRIVER_DB2, "", "(empty)"},
        {KZTYPE_TEXT, KZDRIVER_DB2, nullptr, "(empty)"},  // NULL
        {KZTYPE_NUMBER, KZDRIVER_DBASE, "0012.50  ", "[12.5]"},
        {KZTYPE_NUMBER, KZDRIVER_ORACLE, "1234.5", "[1234.5]"},  // kept as it is
        {KZTYPE_NUMBER, KZDRIVER_ORACLE, "-0.25", "[-0.25]"},
        {KZTYPE_NUMBER, KZDRIVER_ORACLE, "100", "[100]"},
        {KZTYPE_NUMBER, KZDRIVER_ORACLE, "-0", "[0]"},
        {KZTYPE_NUMBER, KZDRIVER_ORACLE, "-0.50", "[-0.5]"},
        {KZTYPE_NUMBER, KZDRIVER_ORACLE, "5.", "[5]"},
        {KZTYPE_NUMBER, KZDRIVER_DB2, "-00.000", "[0]"},
        {KZTYPE_BINARY, KZDRIVER_DBASE, "0AFF  ", "[0AFF]"},
        {KZTYPE_DATE, KZDRIVER_DBASE, "2001-02-03", "2001/2/3"},
        {KZTYPE_DATE, KZDRIVER_DB2, " 2001/2/3x", "2001/2/3"},  // any separators
        {KZTYPE_DATE, KZDRIVER_DB2, "", "(empty)"},
        {KZTYPE_TIME, KZDRIVER_DB2, "10.30.15.5", "10:30:15 500000"},
        {KZTYPE_TIME, KZDRIVER_DBASE, "10:30", "10:30:0 0"},
        {KZTYPE_TIME, KZDRIVER_ORACLE, "10:30:15.1234567", "10:30:15 123456"},
        {KZTYPE_TIME, KZDRIVER_ORACLE, nullptr, "(empty)"},
        {KZTYPE_TIMESTAMP, KZDRIVER_DB2, "2001-02-03-04.05.06.789012", "2001/2/3 4:5:6 789012"},
        {KZTYPE_TIMESTAMP, KZDRIVER_ORACLE, "2001-2-3 4:5:6.78", "2001/2/3 4:5:6 780000"},
        {KZTYPE_TIMESTAMP, KZDRIVER_DBASE, "2001-02-03", "2001/2/3 0:0:0 0"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<KZSTRING> value = Make(c.type);
        // A value already holding "99" shows that a conversion to "(empty)" clears the value
        // rather than leaving its old content.
        value->Str("99");  // cleared first
        // Every case, a null text pointer included, is expected to convert with result 0; the
        // cases differ only in the parts they yield.
        EXPECT_EQ(ValueFromColumnText(c.text, c.kind, *value), 0);
        EXPECT_EQ(Parts(*value), c.parts) << "type " << c.type << " kind " << c.kind << " text "
                                          << (c.text ? c.text : "(null)");
    }
}

TEST(ColumnConversion, WritingTable) {
    KZTIMESTAMP stamp;
    stamp.Set(2001, 2, 3, 4, 5, 6, 789012);
    KZDATE date;
    date.Set(2001, 2, 3);
    KZTIME time;
    time.Set(4, 5, 6, 500000);
    KZNUMBER number("-1234.5");
    KZNUMBER whole("42");
    KZSTRING text;
    text.Str("it's");
    KZBINARY binary;
    binary.Str("0AFF");

    // The decimal comma and thousands point are set before any case runs, so the one dBase number
    // case must come out as "-1234,5" while Oracle and DB2 keep the point.
    platform::CountryInfo comma = platform::UsCountryInfo();
    comma.decimal = ',';
    comma.thousands = '.';
    platform::SetNationalSettingsForTest(&comma);
    struct Case {
        const KZSTRING* value;
        long kind;
        const char* expected;
    } cases[] = {
        {&stamp, KZDRIVER_DB2, "2001-02-03-04.05.06.789012"},
        {&stamp, KZDRIVER_DBASE, "2001-02-03 04:05:06.789012"},
        {&stamp, KZDRIVER_ORACLE, "2001-2-3 4:5:6.789012"},  // every microsecond
        {&date, KZDRIVER_DB2, "2001-02-03"},
        {&date, KZDRIVER_ORACLE, "2001-02-03"},
        {&time, KZDRIVER_DBASE, "04:05:06.500000"},  // the fraction too: a dBase time field refuses it
        {&time, KZDRIVER_DB2, "04:05:06.500000"},
        {&number, KZDRIVER_DBASE, "-1234,5"},  // national decimal comma for dBase only
        {&number, KZDRIVER_ORACLE, "-1234.5"},
        {&number, KZDRIVER_DB2, "-1234.5"},
        {&whole, KZDRIVER_DBASE, "42"},
        {&text, KZDRIVER_ORACLE, "it's"},
        {&binary, KZDRIVER_DB2, "0AFF"},
    };
    for (const Case& c : cases) {
        // A fresh scratch number and buffer per case keep one case's output from reaching the
        // next; the result is read through the returned pointer.
        KZNUMBER scratch;
        char buffer[KZDB_COLUMN_TEXT_SIZE];
        const char* out = ColumnTextFromValue(*c.value, c.kind, scratch, buffer);
        ASSERT_NE(out, nullptr);
        EXPECT_STREQ(out, c.expected) << "kind " << c.kind;
    }
    // With the national settings back to their defaults, the same dBase call gives "-1234.5", so
    // the comma comes from the settings in force at the call.
    platform::SetNationalSettingsForTest(nullptr);
    EXPECT_STREQ(number.Text(), "-1234.5");  // the value itself is unchanged
    KZNUMBER scratch;
    char buffer[KZDB_COLUMN_TEXT_SIZE];
    EXPECT_STREQ(ColumnTextFromValue(number, KZDRIVER_DBASE, scratch, buffer), "-1234.5");  // decimal point
}

// A value class without a column form.
class KZMEMO : public KZSTRING {
public:
    // KZMEMO reports KZTYPE_MEMO, which PutColumn and GetColumn both refuse with 101 in
    // NullsAndRefusals.
    long DataType() const override { return KZTYPE_MEMO; }
};

// Each test gets its own directory, application database, dBase connection and empty table t.
class RowColumnTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearLastError();
        kzdbtest::OpenApplication(app_, dir_);
        ASSERT_EQ(db_.Connect(kzdbtest::DbaseConnect(dir_).c_str()), 0) << LastErrorMsg();
        // stamp is CHAR(26), exactly the length of "2001-02-03 04:05:06.789012", the dBase text of
        // a timestamp with microseconds.
        ASSERT_EQ(db_.Execute("CREATE TABLE t (name CHAR(10), amount NUMERIC(10,2), born DATE, at CHAR(8), "
                              "stamp CHAR(26))"),
                  0)
            << LastErrorMsg();
    }
    // The national settings are reset here as well, so a test that stops early still leaves the
    // decimal point for the tests after it.
    void TearDown() override {
        platform::SetNationalSettingsForTest(nullptr);
        db_.Disconnect();
        app_.Close();
    }
    TempDir dir_;
    KZDATABASE app_;
    // db_ is declared after app_, so it is built with a live application database and destroyed
    // before it.
    KZDB db_{&app_};
};

// Every class through a new dBase record and back, with the decimal comma.
TEST_F(RowColumnTest, RoundTripThroughADbaseTable) {
    platform::CountryInfo comma = platform::UsCountryInfo();
    comma.decimal = ',';
    comma.thousands = '.';
    // The comma is in force for both the write and the read, so the amount must survive being
    // written and parsed in the national form.
    platform::SetNationalSettingsForTest(&comma);

    KZSTRING name;
    name.Str("Ann");
    KZNUMBER amount("12.75");
    KZDATE born;
    born.Set(1999, 12, 31);
    KZTIME at;
    at.Set(23, 59, 58, 0);
    KZTIMESTAMP stamp;
    stamp.Set(2001, 2, 3, 4, 5, 6, 789012);

    ASSERT_EQ(db_.Open("SELECT name, amount, born, at, stamp FROM t", 0), 0) << LastErrorMsg();
    ASSERT_EQ(db_.CreateNewRecord(), 0) << LastErrorMsg();
    // PutColumn numbers columns from 1 in select-list order: name is 1, stamp is 5.
    EXPECT_EQ(db_.PutColumn(1, name), 0);
    EXPECT_EQ(db_.PutColumn(2, amount), 0);
    EXPECT_EQ(db_.PutColumn(3, born), 0);
    EXPECT_EQ(db_.PutColumn(4, at), 0);
    EXPECT_EQ(db_.PutColumn(5, stamp), 0);
    ASSERT_EQ(db_.UpdateCurrentRecord(0), 0) << LastErrorMsg();
    ASSERT_EQ(db_.Close(), 0);

    ASSERT_EQ(db_.Open("SELECT name, amount, born, at, stamp FROM t", 0), 0) << LastErrorMsg();
    ASSERT_EQ(db_.FetchFirst(), 0) << LastErrorMsg();
    KZSTRING name2;
    KZNUMBER amount2;
    KZDATE born2;
    KZTIME at2;
    KZTIMESTAMP stamp2;
    EXPECT_EQ(db_.GetColumn(1, name2), 0);
    EXPECT_EQ(db_.GetColumn(2, amount2), 0);
    EXPECT_EQ(db_.GetColumn(3, born2), 0);
    EXPECT_EQ(db_.GetColumn(4, at2), 0);
    EXPECT_EQ(db_.GetColumn(5, stamp2), 0);
    EXPECT_EQ(Parts(name2), "[Ann]");
    KZNUMBER expected("12.75");
    // The amount is compared with Compare rather than by text, so the check does not depend on the
    // form Text gives while the comma is set.
    EXPECT_EQ(amount2.Compare(expected), 0) << amount2.Text();
    EXPECT_EQ(Parts(born2), "1999/12/31");
    EXPECT_EQ(Parts(at2), "23:59:58 0");
    EXPECT_EQ(Parts(stamp2), "2001/2/3 4:5:6 789012");
    EXPECT_EQ(db_.Close(), 0);
}

// Empty values store NULL; column 0, a column past the last and a class
// without a column form are refused and leave the row as it was.
TEST_F(RowColumnTest, NullsAndRefusals) {
    ASSERT_EQ(db_.Open("SELECT name, amount FROM t", 0), 0) << LastErrorMsg();
    ASSERT_EQ(db_.CreateNewRecord(), 0);
    KZROW& row = db_.Driver()->Row();
    KZSTRING name;
    name.Str("Bo");
    ASSERT_EQ(db_.PutColumn(1, name), 0);
    // The copied span, Size() plus four bytes from the start of the buffer, is compared again
    // after the refusals to show that none of them changed a byte.
    const std::string before(reinterpret_cast<const char*>(row.Buffer()), 4 + row.Size());

    KZMEMO memo;
    memo.Str("memo");
    // Only 1 and 2 are valid here, as the statement selects two columns; 0, 3 and -1 all give 111.
    EXPECT_EQ(db_.PutColumn(0, name), 111);
    EXPECT_EQ(db_.PutColumn(3, name), 111);
    EXPECT_EQ(db_.PutColumn(-1, name), 111);
    // A valid column with a class that has no column form gives 101 instead.
    EXPECT_EQ(db_.PutColumn(2, memo), 101);
    EXPECT_STREQ(LastErrorMsg(), "Invalid data type.");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(row.Buffer()), 4 + row.Size()), before);
    // GetColumn applies the same column check, and LastErrorMsg now shows the most recent refusal,
    // not the data-type one.
    EXPECT_EQ(db_.GetColumn(0, name), 111);
    EXPECT_EQ(db_.GetColumn(3, name), 111);
    EXPECT_STREQ(LastErrorMsg(), "Invalid column reference.");
    EXPECT_EQ(db_.GetColumn(1, memo), 101);

    KZSTRING empty;
    ASSERT_EQ(db_.PutColumn(1, empty), 0);
    void* data = nullptr;
    // length starts at 9, so reading 0 proves the row's call set it; the row itself numbers
    // columns from 0, and column 0 is name.
    unsigned long length = 9;
    ASSERT_EQ(row.GetColumn(0, &data, &length), 0);
    EXPECT_EQ(length, 0u);  // NULL
    // name holds "x" before the read, so IsEmpty shows that reading NULL empties the value.
    name.Str("x");
    EXPECT_EQ(db_.GetColumn(1, name), 0);
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_EQ(db_.Close(), 0);
}

}  // namespace
