// String class KZSTRING and the value interface, and
// LongDoubleToString (shortest round-trip digits).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "base/kzbinary.h"
#include "base/kzstring.h"

namespace {

// Builds a string through Str, so the buffer is exactly the text length plus one.
KZSTRING Make(const char* text) {
    KZSTRING s;
    s.Str(text);
    return s;
}

// A default KZSTRING has no buffer at all, yet Text still yields an empty string and comparisons
// treat the missing buffer as empty.
TEST(KzString, NullAndEmpty) {
    KZSTRING s;
    EXPECT_EQ(s.Buffer(), nullptr);
    EXPECT_EQ(s.Size(), 0u);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_STREQ(s.Text(), "");
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(s.Comp(""), 0);
    EXPECT_EQ(s.Comp(nullptr), 0);
    EXPECT_LT(s.Comp("a"), 0);
    // Clear, Upper and Tail leave a missing buffer missing instead of allocating one.
    s.Clear();  // nothing without buffer
    s.Upper();
    s.Tail(0);
    EXPECT_EQ(s.Buffer(), nullptr);

    s.Str("abc");
    EXPECT_EQ(s.Size(), 4u);
    s.Str(nullptr);  // empties, keeps the buffer
    EXPECT_NE(s.Buffer(), nullptr);
    EXPECT_EQ(s.Size(), 4u);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.Comp(nullptr), 0);
    EXPECT_LT(s.Comp("a"), 0);  // an empty string sorts before a
    // Resize(0) frees the buffer and returns the object to the state of a default one.
    s.Resize(0);
    EXPECT_EQ(s.Buffer(), nullptr);
    EXPECT_EQ(s.Size(), 0u);
}

// Str allocates length + 1 bytes when the text does not fit (11 + 1 = 12 for hello world) and
// reuses the buffer otherwise.
TEST(KzString, StrGrowsExactlyAndNeverShrinks) {
    KZSTRING s;
    s.Str("hello world");
    EXPECT_EQ(s.Size(), 12u);
    s.Str("hi");
    EXPECT_EQ(s.Size(), 12u);
    EXPECT_STREQ(s.Text(), "hi");
    s.Str(s.Buffer());  // own buffer: nothing changes
    EXPECT_STREQ(s.Text(), "hi");
    s.Str("hello world");
    // At(6) points at world inside the same buffer, so Str reads from the memory it writes to; the
    // result shows the overlap is handled.
    s.Str(s.At(6));  // a text inside the own buffer
    EXPECT_STREQ(s.Text(), "world");
}

TEST(KzString, ResizeTable) {
    struct Case {
        const char* text;  // null: no buffer
        unsigned long size;
        const char* result;
        unsigned long resultSize;
    };
    // For the shrink case, size 4 keeps 4 - 1 = 3 characters, so abcdef becomes abc with its NUL
    // at index 3.
    const Case cases[] = {
        {nullptr, 5, "", 5},     // new buffer is zero-filled
        {"abc", 10, "abc", 10},  // growth keeps the text
        {"abcdef", 4, "abc", 4}, // shrink keeps size - 1 bytes and a NUL
        {"abc", 4, "abc", 4},    // same size: nothing
        {"abc", 0, "", 0},       // 0 frees
    };
    for (const Case& c : cases) {
        KZSTRING s;
        if (c.text) s.Str(c.text);
        s.Resize(c.size);
        EXPECT_EQ(s.Size(), c.resultSize) << c.size;
        EXPECT_STREQ(s.Text(), c.result) << c.size;
        // Every byte past the text up to the size must be zero, both in a new buffer and after
        // growth.
        if (c.resultSize > 0) {
            for (unsigned long i = std::strlen(c.result); i < c.resultSize; ++i)
                EXPECT_EQ(s.Buffer()[i], '\0');
        }
    }
}

TEST(KzString, CopyKeepsSizeAndBytes) {
    KZSTRING a;
    a.Resize(20);
    std::memcpy(a.Buffer(), "ab\0xyz", 6);
    KZSTRING b;
    b.Str("something longer than twenty characters");
    // Copy takes the source's size and all of its bytes, including those after the first NUL, so b
    // shrinks from its longer size to 20.
    b.Copy(a);
    EXPECT_EQ(b.Size(), 20u);
    EXPECT_STREQ(b.Text(), "ab");
    EXPECT_EQ(std::memcmp(b.Buffer(), "ab\0xyz", 6), 0);
    KZSTRING none;
    // Copying an object that has no buffer frees b's buffer.
    b.Copy(none);
    EXPECT_EQ(b.Buffer(), nullptr);
    // The copy constructor and assignment copy deeply.
    KZSTRING c(a);
    EXPECT_NE(c.Buffer(), a.Buffer());
    EXPECT_EQ(c.Size(), 20u);
    KZSTRING d = Make("x");
    d = a;
    EXPECT_STREQ(d.Text(), "ab");
    // The move constructor takes the buffer and leaves d without one.
    KZSTRING e(std::move(d));
    EXPECT_STREQ(e.Text(), "ab");
    EXPECT_EQ(d.Buffer(), nullptr);
}

// Mid returns nothing when its start equals the length but leaves the text whole when the start is
// past it. Tail(n) drops the first n characters, Right(n) keeps the last n, and counts larger than
// the text are clamped.
TEST(KzString, MidLeftRightTail) {
    struct Case {
        const char* text;
        char op;  // M mid, L left, R right, T tail
        unsigned long a, b;
        const char* result;
    };
    const Case cases[] = {
        {"abc", 'M', 3, 5, ""},
        {"abc", 'M', 4, 1, "abc"},
        {"abcdef", 'M', 2, 100, "cdef"},
        {"abcdef", 'M', 1, 2, "bc"},
        {"abc", 'R', 5, 0, "abc"},
        {"abcdef", 'R', 2, 0, "ef"},
        {"abcdef", 'T', 4, 0, "ef"},
        {"abcdef", 'T', 7, 0, "abcdef"},
        {"abcdef", 'L', 3, 0, "abc"},
        {"abcdef", 'L', 30, 0, "abcdef"},
        {"abcdef", 'L', 0, 0, ""},
    };
    for (const Case& c : cases) {
        KZSTRING s = Make(c.text);
        switch (c.op) {
        case 'M': s.Mid(c.a, c.b); break;
        case 'L': s.Left(c.a); break;
        case 'R': s.Right(c.a); break;
        case 'T': s.Tail(c.a); break;
        }
        EXPECT_STREQ(s.Text(), c.result) << c.text << " " << c.op << c.a << "," << c.b;
    }
}

// Trim removes only blanks, so the tabs at either end shield the blanks next to them.
TEST(KzString, Trim) {
    KZSTRING s = Make("\t  a b  \t");
    s.Trim();
    EXPECT_STREQ(s.Text(), "\t  a b  \t");  // tabs are kept
    s.Str("   a b   ");
    EXPECT_STREQ(s.TrimLead().Text(), "a b   ");
    EXPECT_STREQ(s.TrimTrail().Text(), "a b");
    s.Str("    ");
    EXPECT_STREQ(s.Trim().Text(), "");
}

// Comp compares bytes as unsigned values, so bytes above 0x7F sort after 0x7F. IComp folds only
// A-Z, which turns Zeta against alpha from -1 into 1.
TEST(KzString, CompAndIComp) {
    struct Case {
        const char* own;  // null: no buffer
        const char* text;
        int sign;
        int isign;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0, 0}, {nullptr, "", 0, 0},  {nullptr, "a", -1, -1},
        {"", nullptr, 0, 0},      {"a", nullptr, 1, 1}, {"", "a", -1, -1},
        {"abc", "abc", 0, 0},     {"abc", "abd", -1, -1}, {"abc", "ab", 1, 1},
        {"ab", "abc", -1, -1},    {"ABC", "abc", -1, 0},  {"a\xC3\xA9", "a\x7F", 1, 1},
        {"Zeta", "alpha", -1, 1}, {"\xC3\xA9", "\xC3\x89", 1, 1},  // no folding outside A-Z
    };
    // Only the sign of each result is checked, not its size.
    auto sign = [](long v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const Case& c : cases) {
        KZSTRING s;
        if (c.own) s.Str(c.own);
        EXPECT_EQ(sign(s.Comp(c.text)), c.sign) << (c.own ? c.own : "(null)") << " vs "
                                                << (c.text ? c.text : "(null)");
        EXPECT_EQ(sign(s.IComp(c.text)), c.isign) << (c.own ? c.own : "(null)") << " vs "
                                                  << (c.text ? c.text : "(null)");
    }
}

TEST(KzString, Operators) {
    KZSTRING a = Make("abc"), b = Make("abd"), none;
    EXPECT_TRUE(a == "abc");
    EXPECT_TRUE(a != "abd");
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(a <= a);
    EXPECT_TRUE(a >= a);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(none == "");
    // An object without buffer compares equal to an empty string and less than any text.
    EXPECT_TRUE(none < a);
    KZSTRING empty = Make("");
    EXPECT_TRUE(none == empty);
}

TEST(KzString, InsertDeleteReplaceConcat) {
    struct Case {
        const char* text;  // null: no buffer
        char op;           // I insert, D delete, R replace, C concat
        const char* arg;
        long pos, count;
        const char* result;
    };
    // Insert past the end appends, and Delete clamps its count to the text and does nothing when
    // it starts at the end. Replace overwrites from pos without lengthening, so xyz at 2 in abcd
    // gives abxy; a null argument changes nothing.
    const Case cases[] = {
        {"abc", 'I', "xy", 10, 0, "abcxy"},
        {"abc", 'I', "xy", 1, 0, "axybc"},
        {"abc", 'I', "xy", 0, 0, "xyabc"},
        {"abc", 'I', "xy", 3, 0, "abcxy"},
        {"abc", 'I', "", 1, 0, "abc"},
        {"abc", 'I', nullptr, 1, 0, "abc"},
        {nullptr, 'I', "xy", 5, 0, "xy"},
        {"", 'I', "xy", 5, 0, "xy"},
        {"abcd", 'D', nullptr, 1, 100, "a"},
        {"abcd", 'D', nullptr, 1, 2, "ad"},
        {"abcd", 'D', nullptr, 4, 1, "abcd"},
        {"abcd", 'D', nullptr, 0, 0, "abcd"},
        {"abcd", 'R', "xyz", 2, 0, "abxy"},
        {"abcd", 'R', "xyz", 0, 0, "xyzd"},
        {"abcd", 'R', "xyz", 4, 0, "abcd"},
        {"", 'R', "xyz", 0, 0, ""},
        {"abc", 'C', "def", 0, 0, "abcdef"},
        {"abc", 'C', "", 0, 0, "abc"},
        {nullptr, 'C', "def", 0, 0, "def"},
    };
    for (const Case& c : cases) {
        KZSTRING s;
        if (c.text) s.Str(c.text);
        switch (c.op) {
        case 'I': s.Insert(c.arg, static_cast<unsigned long>(c.pos)); break;
        case 'D': s.Delete(c.pos, c.count); break;
        case 'R': s.Replace(c.arg, static_cast<unsigned long>(c.pos)); break;
        case 'C': s.Concat(c.arg); break;
        }
        EXPECT_STREQ(s.Text(), c.result)
            << (c.text ? c.text : "(null)") << " " << c.op << " " << (c.arg ? c.arg : "(null)")
            << " " << c.pos;
    }
}

// Buffers grow to exactly the needed size: abc (4 bytes) plus de needs 6, and inserting xy then
// needs 8.
TEST(KzString, GrowthIsExact) {
    KZSTRING s = Make("abc");
    s.Concat("de");
    EXPECT_EQ(s.Size(), 6u);
    s.Insert("xy", 1);
    EXPECT_EQ(s.Size(), 8u);
    EXPECT_STREQ(s.Text(), "axybcde");
    // Deleting 5 characters from axybcde leaves de but keeps the 8-byte buffer.
    s.Delete(0, 5);
    EXPECT_EQ(s.Size(), 8u);
    s.Concat("12345");  // fits in the kept buffer: 2 + 5 = 7
    EXPECT_EQ(s.Size(), 8u);
    EXPECT_STREQ(s.Text(), "de12345");
    // Own text as argument.
    s.Concat(s.Buffer());
    EXPECT_STREQ(s.Text(), "de12345de12345");
    // At(2) points at 12345de12345 inside the 14-character text; inserting it at 2 yields de, then
    // that text, then the original 12345de12345.
    s.Insert(s.At(2), 2);
    EXPECT_STREQ(s.Text(), "de12345de1234512345de12345");
}

// Upper changes only a to z; digits, punctuation and bytes above 0x7F stay as they are.
TEST(KzString, Upper) {
    KZSTRING s = Make("abc xyz \xC3\xA9 09_");
    s.Upper();
    EXPECT_STREQ(s.Text(), "ABC XYZ \xC3\xA9 09_");
}

TEST(KzString, IntAndIntValue) {
    struct Case {
        const char* text;
        long value;
    };
    // IntValue skips leading whitespace, takes an optional sign and digits, and stops at the first
    // other character. Values beyond the range of long are clamped to its limits.
    const Case cases[] = {
        {"42", 42},      {"  -17abc", -17}, {"+5", 5},   {"\t\n 8", 8},  {"abc", 0},
        {"", 0},         {"-", 0},          {"3.9", 3},  {"0012", 12},
        {"9223372036854775807", std::numeric_limits<long>::max()},
        {"-9223372036854775808", std::numeric_limits<long>::min()},
        {"99999999999999999999", std::numeric_limits<long>::max()},
    };
    for (const Case& c : cases) EXPECT_EQ(Make(c.text).IntValue(), c.value) << c.text;
    KZSTRING none;
    EXPECT_EQ(none.IntValue(), 0);
    KZSTRING s;
    // Int writes the decimal text. The minimum of long, whose magnitude has no positive
    // counterpart in long, still comes out whole.
    s.Int(-123456);
    EXPECT_STREQ(s.Text(), "-123456");
    s.Int(std::numeric_limits<long>::min());
    EXPECT_STREQ(s.Text(), "-9223372036854775808");
}

TEST(KzString, FloatValue) {
    struct Case {
        const char* text;
        long double value;
    };
    // FloatValue reads only decimal digits, a point and an exponent, so inf, nan and a hex prefix
    // give 0. An exponent without digits is ignored, so 2e and 2e+ read as 2.
    const Case cases[] = {
        {"1.5", 1.5L},     {"  -2.25xyz", -2.25L}, {".5", 0.5L},   {"5.", 5.0L},
        {"1e3", 1000.0L},  {"1E-2", 0.01L},        {"2e", 2.0L},   {"2e+", 2.0L},
        {"abc", 0.0L},     {"inf", 0.0L},          {"nan", 0.0L},  {"0x10", 0.0L},
        {"+7", 7.0L},      {".", 0.0L},            {"-", 0.0L},    {"", 0.0L},
    };
    for (const Case& c : cases) EXPECT_EQ(Make(c.text).FloatValue(), c.value) << c.text;
    KZSTRING none;
    EXPECT_EQ(none.FloatValue(), 0.0L);
}

TEST(KzString, FloatWritesLongDoubleToString) {
    KZSTRING s;
    // Float stores what LongDoubleToString gives, so 0.5 loses its leading zero.
    s.Float(0.5L);
    EXPECT_STREQ(s.Text(), ".5");
    s.Float(-12.75L);
    EXPECT_STREQ(s.Text(), "-12.75");
}

TEST(KzString, ValueInterfaceOfTheBase) {
    KZSTRING s = Make("text");
    // A plain KZSTRING reports data type 1, and the format arguments of the edit and display calls
    // leave its text unchanged.
    EXPECT_EQ(s.DataType(), 1);
    KZSTRING out;
    s.ToEditString(out, "GN");
    EXPECT_STREQ(out.Text(), "text");
    s.ToDisplayString(out, nullptr);
    EXPECT_STREQ(out.Text(), "text");
    s.FromEditString("edited", "x");
    EXPECT_STREQ(s.Text(), "edited");
    EXPECT_STREQ(s.GetText(), "edited");
    // GetText hands out the buffer itself, not a copy.
    EXPECT_EQ(s.GetText(), s.Buffer());
}

// A class that replaces slot 5 counts as FromEditString's target.
struct Upcase : KZSTRING {
    // Overriding Str alone changes what FromEditString stores, which shows that FromEditString
    // calls Str virtually.
    void Str(const char* text, const char* format = nullptr) override {
        KZSTRING::Str(text, format);
        Upper();
    }
};

TEST(KzString, FromEditStringGoesThroughSlot5) {
    Upcase u;
    KZSTRING& base = u;
    base.FromEditString("abc", nullptr);
    EXPECT_STREQ(u.Text(), "ABC");
}

TEST(KzString, CreateByType) {
    struct Case {
        short type;
        long dataType;
    };
    // The value classes register their codes from their own files.
    const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6},
                          {7, 1}, {8, 1}, {0, 1}, {99, 1}, {-3, 1}};
    // Codes 1 to 6 create objects that report that same type; 7, 8 and codes outside the range
    // create a plain KZSTRING. With size 0, each one starts without a buffer.
    for (const Case& c : cases) {
        KZSTRING* s = nullptr;
        KZSTRING::Create(&s, c.type, 0);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->DataType(), c.dataType) << c.type;
        EXPECT_EQ(s->Buffer(), nullptr);
        delete s;
    }
    KZSTRING* s = nullptr;
    // A nonzero size gives a zero-filled buffer of that size, and code 4 yields a KZBINARY.
    KZSTRING::Create(&s, 4, 16);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Size(), 16u);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(s->Buffer()[i], '\0');
    EXPECT_NE(dynamic_cast<KZBINARY*>(s), nullptr);
    delete s;
}

struct Registered : KZSTRING {
    long DataType() const override { return 7; }
};

TEST(KzString, RegisteredFactory) {
    // Memo (7) has no class of its own: borrow its code for the test.
    KZSTRING::RegisterValueClass(7, [] { return static_cast<KZSTRING*>(new Registered); });
    KZSTRING* s = nullptr;
    // Create uses the registered factory and still applies the requested size of 3.
    KZSTRING::Create(&s, 7, 3);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(dynamic_cast<Registered*>(s), nullptr);
    EXPECT_EQ(s->Size(), 3u);
    delete s;
    KZSTRING::RegisterValueClass(7, nullptr);  // back to KZSTRING
    KZSTRING::Create(&s, 7, 0);
    EXPECT_EQ(s->DataType(), 1);
    delete s;
    KZSTRING::RegisterValueClass(99, [] { return static_cast<KZSTRING*>(new Registered); });
    KZSTRING::Create(&s, 99, 0);  // codes outside 1..8 are ignored
    EXPECT_EQ(s->DataType(), 1);
    delete s;
}

// ---- LongDoubleToString ----

TEST(LongDoubleToString, Layout) {
    struct Case {
        long double value;
        const char* text;
    };
    // Text has no exponent and no zero before the point. Negative zero prints as 0, and NaN and
    // both infinities print as unsigned words. Values are narrowed to double first, so 2^53 + 1
    // comes out as 2^53 and 1/3 gets 16 digits.
    const Case cases[] = {
        {0.5L, ".5"},
        {-0.25L, "-.25"},
        {0.0L, "0"},
        {-0.0L, "0"},
        {1e20L, "100000000000000000000"},
        {1.0L, "1"},
        {-1.0L, "-1"},
        {123.456L, "123.456"},
        {0.1L, ".1"},
        {0.001L, ".001"},
        {1234567.891L, "1234567.891"},
        {1e-5L, ".00001"},
        {2451545.5L, "2451545.5"},
        {100.0L, "100"},
        {1.0L / 3.0L, ".3333333333333333"},
        {2.0L / 3.0L, ".6666666666666666"},
        {9007199254740993.0L, "9007199254740992"},  // narrowed to double
        {static_cast<long double>(0.1 + 0.2), ".30000000000000004"},  // double sum
        {std::numeric_limits<long double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<long double>::infinity(), "INFINITY"},
        {-std::numeric_limits<long double>::infinity(), "INFINITY"},
    };
    for (const Case& c : cases) EXPECT_STREQ(LongDoubleToString(c.value), c.text) << c.text;
}

TEST(LongDoubleToString, ExtremesFitAndRoundTrip) {
    const double values[] = {DBL_MAX, -DBL_MAX, DBL_MIN, 5e-324, -5e-324, 1e300, 1e-300,
                             123456789012345678.0, 0.000123456789, 6.02214076e23};
    for (double v : values) {
        const char* text = LongDoubleToString(v);
        std::string s = text;
        EXPECT_EQ(s.find('e'), std::string::npos) << s;
        EXPECT_EQ(s.find('E'), std::string::npos) << s;
        // A value below 1 starts with the point, never with 0.
        EXPECT_NE(s.substr(0, 2), "0.") << s;
        EXPECT_EQ(std::strtod(text, nullptr), v) << s;
    }
    // Plain notation makes DBL_MAX 309 integer digits. The smallest negative subnormal takes a
    // sign, a point, 323 zeros and the digit 5.
    EXPECT_EQ(std::strlen(LongDoubleToString(DBL_MAX)), 309u);
    EXPECT_EQ(std::strlen(LongDoubleToString(-5e-324)), 2u + 323u + 1u);
}

// A caller that keeps the text across calls on the same thread must copy it, because a second call
// changes what the first pointer shows.
TEST(LongDoubleToString, TextBelongsToTheThread) {
    const char* a = LongDoubleToString(1.5L);
    EXPECT_STREQ(a, "1.5");
    const char* b = LongDoubleToString(2.5L);
    EXPECT_EQ(a, b);  // the same per-thread buffer, overwritten
    EXPECT_STREQ(a, "2.5");
}

}  // namespace
