// Binary values KZBINARY.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/kzbinary.h"

namespace {

// KZBINARY reports data type 4 and a null buffer before anything is stored. Str keeps any text as
// it is, with no check for hex digits, and the edit and display conversions pass that text through
// unchanged. A KZSTRING reference to the object still reports type 4.
TEST(KzBinary, ValueInterface) {
    KZBINARY b;
    EXPECT_EQ(b.DataType(), 4);
    EXPECT_EQ(b.Buffer(), nullptr);
    b.Str("not hex at all");  // Str stores any text unchanged
    EXPECT_STREQ(b.Text(), "not hex at all");
    KZSTRING out;
    b.ToEditString(out, "GN");
    EXPECT_STREQ(out.Text(), "not hex at all");
    b.ToDisplayString(out, "GC");
    EXPECT_STREQ(out.Text(), "not hex at all");
    KZSTRING& base = b;
    EXPECT_EQ(base.DataType(), 4);
}

TEST(KzBinary, FromBinaryTable) {
    struct Case {
        std::vector<unsigned char> bytes;
        const char* text;
    };
    // Each byte becomes two upper-case hex digits, high nibble first, so {0x10, 0x0A} gives "100A"
    // and not "10A". BinaryDataLength gives back the byte count.
    const Case cases[] = {
        {{0x00, 0xAB, 0x7F}, "00AB7F"},
        {{0xFF}, "FF"},
        {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789ABCDEF"},
        {{0x10, 0x0A}, "100A"},
    };
    for (const Case& c : cases) {
        KZBINARY b;
        b.FromBinary(c.bytes.data(), static_cast<long>(c.bytes.size()));
        EXPECT_STREQ(b.Text(), c.text);
        EXPECT_EQ(b.BinaryDataLength(), static_cast<long>(c.bytes.size()));
    }
}

// A null pointer, a zero count and a negative count each leave the text empty. After the null case
// the earlier buffer size stays as it was.
TEST(KzBinary, FromBinaryEmpties) {
    unsigned char byte = 1;
    KZBINARY b;
    b.FromBinary(&byte, 1);
    unsigned long size = b.Size();
    b.FromBinary(nullptr, 3);
    EXPECT_STREQ(b.Text(), "");
    EXPECT_EQ(b.Size(), size);  // the buffer is kept
    b.FromBinary(&byte, 1);
    b.FromBinary(&byte, 0);
    EXPECT_TRUE(b.IsEmpty());
    b.FromBinary(&byte, -5);
    EXPECT_TRUE(b.IsEmpty());
    KZBINARY none;
    none.FromBinary(nullptr, 0);
    EXPECT_TRUE(none.IsEmpty());
}

TEST(KzBinary, FromBinaryKeepsALargerBuffer) {
    KZBINARY b;
    b.Resize(100);
    unsigned char bytes[2] = {0xDE, 0xAD};
    b.FromBinary(bytes, 2);
    EXPECT_EQ(b.Size(), 100u);
    EXPECT_STREQ(b.Text(), "DEAD");
    KZBINARY c;
    // Two bytes need 2 × 2 digits plus a terminator, so a new buffer reaches 5. The buffer resized
    // to 100 above is not cut down.
    c.FromBinary(bytes, 2);
    EXPECT_EQ(c.Size(), 5u);  // grows to 2 x count + 1
}

TEST(KzBinary, ToBinaryTable) {
    struct Case {
        const char* text;
        long size;
        std::vector<unsigned char> expected;  // buffer of `size` bytes, pre-filled 0xEE
    };
    // Digits fill bytes in pairs until size bytes are written or the text ends, and bytes past the
    // text keep 0xEE. An odd last digit sets only the high nibble, so "ABC" gives 0xAB, 0xC0.
    const Case cases[] = {
        {"ab7f", 1, {0xAB}},
        {"ab7f", 4, {0xAB, 0x7F, 0xEE, 0xEE}},
        {"ABC", 3, {0xAB, 0xC0, 0xEE}},
        {"00AB7F", 3, {0x00, 0xAB, 0x7F}},
        {"", 2, {0xEE, 0xEE}},
        {"zz1g", 2, {0x00, 0x10}},  // other characters count as 0
        {"ABCD", 0, {}},
    };
    for (const Case& c : cases) {
        KZBINARY b;
        b.Str(c.text);
        // The one spare byte past size starts as 0xEE, so any write beyond size shows up at its
        // end.
        std::vector<unsigned char> buf(static_cast<size_t>(c.size) + 1, 0xEE);
        b.ToBinary(buf.data(), c.size);
        EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + c.size), c.expected)
            << c.text;
        EXPECT_EQ(buf[static_cast<size_t>(c.size)], 0xEE) << c.text;  // never past size
    }
    // An object never given text writes nothing into the buffer.
    KZBINARY none;
    unsigned char byte = 0xEE;
    none.ToBinary(&byte, 1);
    EXPECT_EQ(byte, 0xEE);
    none.Str("AB");
    none.ToBinary(nullptr, 1);  // nothing for a null buffer
}

TEST(KzBinary, BinaryDataLength) {
    struct Case {
        const char* text;
        long length;
    };
    // The length is the digit count halved and rounded down: "ABC" has 3 digits, so 1, and "A"
    // gives 0.
    const Case cases[] = {{"ABC", 1}, {"", 0}, {"A", 0}, {"ABCD", 2}};
    for (const Case& c : cases) {
        KZBINARY b;
        b.Str(c.text);
        EXPECT_EQ(b.BinaryDataLength(), c.length) << c.text;
    }
    KZBINARY none;
    EXPECT_EQ(none.BinaryDataLength(), 0);
}

TEST(KzBinary, RoundTripsEveryByte) {
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<unsigned char>(i);
    KZBINARY b;
    b.FromBinary(all.data(), 256);
    // Two digits per byte: 256 bytes give 512 characters.
    EXPECT_EQ(b.Length(), 512u);
    EXPECT_EQ(b.BinaryDataLength(), 256);
    std::vector<unsigned char> back(256, 0);
    b.ToBinary(back.data(), 256);
    EXPECT_EQ(back, all);
    // Lower-case text reads the same.
    KZBINARY lower;
    std::string text = b.Text();
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    lower.Str(text.c_str());
    std::vector<unsigned char> back2(256, 0);
    lower.ToBinary(back2.data(), 256);
    EXPECT_EQ(back2, all);
    // Text -> bytes -> text gives the upper-case text.
    KZBINARY again;
    again.FromBinary(back2.data(), 256);
    EXPECT_STREQ(again.Text(), b.Text());
}

TEST(KzBinary, CreateGivesBinary) {
    KZSTRING* s = nullptr;
    // Create with type 4 gives an object that dynamic_cast accepts as a KZBINARY. The test then
    // frees it through the KZSTRING pointer.
    KZSTRING::Create(&s, 4, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->DataType(), 4);
    KZBINARY* b = dynamic_cast<KZBINARY*>(s);
    ASSERT_NE(b, nullptr);
    b->FromBinary("\x12\x34", 2);
    EXPECT_STREQ(s->Text(), "1234");
    delete s;
}

}  // namespace
