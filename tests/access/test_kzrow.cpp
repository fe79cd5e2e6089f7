// Row images byte for byte, and the row buffer's growth and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access/kzrow.h"
#include "base/kzerror.h"

namespace {

std::vector<unsigned char> Image(const KZROW& r)
{
    if (!r.Buffer()) return {};
    return std::vector<unsigned char>(r.Buffer(), r.Buffer() + 4 + r.Size());
}

TEST(KzRow, ImageLayoutByteForByte)
{
    KZROW r;
    EXPECT_TRUE(r.IsNull());
    EXPECT_EQ(r.Buffer(), nullptr);
    r.AddColumn("AB", 3);          // a text with its NUL
    r.AddColumn("xyzw", 5);
    r.UpdateColumn(1, nullptr, 7);  // null data stores a NULL column
    r.AddColumn(nullptr, 5);       // NULL: length taken as 0
    r.AddColumn("", 1);            // empty text: n = 1, not NULL
    const std::vector<unsigned char> want = {
        20, 0, 0, 0,                       // L
        3, 0, 0, 0, 'A', 'B', 0,           // "AB"
        0, 0, 0, 0,                        // NULL
        0, 0, 0, 0,                        // NULL
        1, 0, 0, 0, 0,                     // ""
    };
    EXPECT_EQ(Image(r), want);
    EXPECT_EQ(r.Size(), 20u);

    // Sequential reading with a running position.
    unsigned long pos = 0;
    void* data = nullptr;
    unsigned long len = 99;
    ASSERT_EQ(r.GetPosColumn(pos, &data, &len), 0);
    EXPECT_EQ(len, 3u);
    EXPECT_STREQ(static_cast<char*>(data), "AB");
    ASSERT_EQ(r.GetPosColumn(pos, &data, &len), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0u);
    ASSERT_EQ(r.GetColumn(3, &data, &len), 0);
    EXPECT_EQ(len, 1u);
    EXPECT_NE(data, nullptr);

    // Failures leave the row as it was.
    pos = r.Size();
    EXPECT_EQ(r.GetPosColumn(pos, &data, &len), 111);
    EXPECT_EQ(LastError(), 111);
    pos = 0;
    EXPECT_EQ(r.GetPosColumn(pos, &data, nullptr), 97);
    EXPECT_EQ(r.GetColumn(4, &data, &len), 111);
    EXPECT_EQ(r.UpdateColumn(4, "q", 2), 111);
    EXPECT_EQ(r.UpdateColumn(-1, "q", 2), 111);
    EXPECT_EQ(Image(r), want);
    KZROW empty;
    EXPECT_EQ(empty.UpdateColumn(0, "q", 2), 111);
}

TEST(KzRow, UpdateMovesFollowingColumnsAndGrowsAcrossPages)
{
    KZROW r;
    r.AddColumn("first", 6);
    r.AddColumn("second", 7);
    r.AddColumn("third", 6);
    // Shrink the middle column, then grow it: the others keep their bytes.
    ASSERT_EQ(r.UpdateColumn(1, "2", 2), 0);
    void* d;
    unsigned long n;
    r.GetColumn(2, &d, &n);
    EXPECT_STREQ(static_cast<char*>(d), "third");
    std::string big(5000, 'x');
    ASSERT_EQ(r.UpdateColumn(2, big.c_str(), big.size() + 1), 0);  // crosses 4,096
    EXPECT_EQ(r.Capacity(), 8192u);
    r.GetColumn(0, &d, &n);
    EXPECT_STREQ(static_cast<char*>(d), "first");
    r.GetColumn(1, &d, &n);
    EXPECT_STREQ(static_cast<char*>(d), "2");
    r.GetColumn(2, &d, &n);
    EXPECT_EQ(std::string(static_cast<char*>(d)), big);
    EXPECT_EQ(r.Size(), (4u + 6) + (4 + 2) + (4 + 5001));
}

TEST(KzRow, ResizeStepsCopyAndNull)
{
    struct Case {
        unsigned long n;
        unsigned long capacity;
    } cases[] = {{1, 4096}, {4092, 4096}, {4093, 8192}};
    for (const auto& c : cases) {
        KZROW r;
        ASSERT_EQ(r.Resize(c.n), 0);
        EXPECT_EQ(r.Capacity(), c.capacity) << c.n;
        EXPECT_EQ(r.Size(), c.n);
    }
    KZROW a, b;
    a.AddColumn("value", 6);
    ASSERT_EQ(b.Copy(a), 0);
    EXPECT_EQ(Image(a), Image(b));
    // The buffer never shrinks; a NULL row keeps it.
    KZROW none;
    ASSERT_EQ(b.Copy(none), 0);
    EXPECT_TRUE(b.IsNull());
    EXPECT_EQ(b.Size(), 0u);
    EXPECT_EQ(b.Capacity(), 4096u);
    a.SetNull();
    EXPECT_TRUE(a.IsNull());
    EXPECT_NE(a.Buffer(), nullptr);
}

}  // namespace
