// Comparing a typed text with values of every value class.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/kzbinary.h"
#include "base/kzcompare.h"
#include "base/kzdate.h"
#include "base/kznumber.h"

namespace {

// The edit text of a value of the type whose stored text is text (a
// date's day number, a time's day fraction).
std::string EditText(short type, const char* text) {
    KZSTRING* v = nullptr;
    KZSTRING::Create(&v, type, 0);
    std::unique_ptr<KZSTRING> owned(v);
    v->KZSTRING::Str(text);
    KZSTRING out;
    v->ToEditString(out, nullptr);
    return out.Text();
}

int Sign(long v) { return (v > 0) - (v < 0); }

TEST(CompareDataToString, EveryClassModeAndCase) {
    // 2000-01-15 is day 2451559; noon is .5 of a day.
    const std::string jan15 = EditText(KZTYPE_DATE, "2451559");
    const std::string jan16 = EditText(KZTYPE_DATE, "2451560");
    const std::string jan14 = EditText(KZTYPE_DATE, "2451558");
    const std::string noon = EditText(KZTYPE_TIME, ".5");
    const std::string one = EditText(KZTYPE_TIME, ".5416666666666666");
    const std::string stamp = EditText(KZTYPE_TIMESTAMP, "2451559.5");
    const std::string stampLater = EditText(KZTYPE_TIMESTAMP, "2451560.5");
    ASSERT_FALSE(jan15.empty());
    ASSERT_FALSE(noon.empty());

    struct Case {
        short type;
        const char* value;
        std::string text;
        unsigned long matchCase;
        long mode;
        int sign;
    };
    const Case cases[] = {
        // Numbers by value in mode 0; an unreadable text is the null value.
        {KZTYPE_NUMBER, "10", "10.0", 0, 0, 0},
        {KZTYPE_NUMBER, "10", "9", 0, 0, -1},
        {KZTYPE_NUMBER, "10", "11", 0, 0, 1},
        {KZTYPE_NUMBER, "10", "-50", 0, 0, -1},
        {KZTYPE_NUMBER, "-2.5", "-2.50", 0, 0, 0},
        {KZTYPE_NUMBER, "12345678901234567890", "12345678901234567891", 0, 0, 1},
        {KZTYPE_NUMBER, "10", "abc", 0, 0, -1},
        {KZTYPE_NUMBER, "", "abc", 0, 0, 1},
        {KZTYPE_NUMBER, "", "5", 0, 0, 1},
        {KZTYPE_NUMBER, "", "", 0, 0, 0},
        {KZTYPE_NUMBER, "10", "", 0, 0, -1},
        // Other modes compare a number's text.
        {KZTYPE_NUMBER, "105", "10", 0, 1, 0},
        {KZTYPE_NUMBER, "105", "05", 0, 2, 0},
        {KZTYPE_NUMBER, "105", "9", 0, 3, 1},  // as texts "9" sorts after "105"
        // Dates, times and timestamps by day and fraction.
        {KZTYPE_DATE, "2451559", jan15, 0, 0, 0},
        {KZTYPE_DATE, "2451559", jan16, 0, 0, 1},
        {KZTYPE_DATE, "2451559", jan14, 0, 0, -1},
        {KZTYPE_DATE, "2451559", "xyz", 0, 0, -1},
        {KZTYPE_DATE, "", "xyz", 0, 0, 1},
        {KZTYPE_TIME, ".5", noon, 0, 0, 0},
        {KZTYPE_TIME, ".5", one, 0, 0, 1},
        {KZTYPE_TIMESTAMP, "2451559.5", stamp, 0, 0, 0},
        {KZTYPE_TIMESTAMP, "2451559.5", stampLater, 0, 0, 1},
        {KZTYPE_DATE, "2451559", jan15.substr(0, 3), 0, 1, 0},  // starts with, as text
        // Texts: whole, starts with, contains; with and without case.
        {KZTYPE_TEXT, "Smith", "smith", 0, 0, 0},
        {KZTYPE_TEXT, "Smith", "smith", 1, 0, 1},
        {KZTYPE_TEXT, "Smith", "Smi", 1, 0, -1},
        {KZTYPE_TEXT, "Smith", "Zed", 0, 0, 1},
        {KZTYPE_TEXT, "Smith", "smi", 0, 1, 0},
        {KZTYPE_TEXT, "Smith", "smi", 1, 1, 1},
        {KZTYPE_TEXT, "Smith", "Sma", 0, 1, -1},
        {KZTYPE_TEXT, "Smith", "Smj", 0, 1, 1},
        {KZTYPE_TEXT, "Smith", "Smithson", 0, 1, 1},
        {KZTYPE_TEXT, "Smith", "mit", 0, 2, 0},
        {KZTYPE_TEXT, "Smith", "MIT", 1, 2, 1},
        {KZTYPE_TEXT, "Smith", "xyz", 0, 2, 1},
        {KZTYPE_TEXT, "Smith", "", 0, 2, -1},
        {KZTYPE_TEXT, "", "abc", 0, 1, 1},
        {KZTYPE_TEXT, "", "", 0, 1, 0},
        {KZTYPE_TEXT, "\xC3\xA9t\xC3\xA9", "\xC3\xA9", 0, 1, 0},  // bytes, not folded
        {KZTYPE_TEXT, "abc", "\xC3\xA9", 0, 0, 1},              // high bytes sort last
        // Binary values compare as their hexadecimal text.
        {KZTYPE_BINARY, "00AB", "00ab", 0, 0, 0},
        {KZTYPE_BINARY, "00AB", "00ab", 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("type ") + std::to_string(c.type) + " value '" + c.value + "' text '" + c.text +
                     "' case " + std::to_string(c.matchCase) + " mode " + std::to_string(c.mode));
        KZSTRING* v = nullptr;
        KZSTRING::Create(&v, c.type, 0);
        std::unique_ptr<KZSTRING> value(v);
        if (*c.value) value->KZSTRING::Str(c.value);  // the stored text as it is
        KZSTRING before;
        before.Copy(*value);
        long result = 99;
        EXPECT_EQ(CompareDataToString(*value, c.text.c_str(), c.matchCase, c.mode, result), 0);
        EXPECT_EQ(Sign(result), c.sign);
        // The value is unchanged: class, buffer and text.
        EXPECT_EQ(value->DataType(), c.type);
        EXPECT_EQ(value->Size(), before.Size());
        EXPECT_STREQ(value->Text(), before.Text());
    }
}

}  // namespace
