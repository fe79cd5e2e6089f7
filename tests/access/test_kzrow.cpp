// Row images byte for byte, and the row buffer's growth and failures.
#include <gtest/gtest.h>

#include <algorithm>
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


// Columns read back by index after every kind of change to the row, against
// a plain list of the columns: reads in rising order, backwards, and past the
// end must all see the row as it is now, never an earlier layout.
TEST(KzRow, ColumnsByIndexFollowEveryChange)
{
    using Col = std::pair<bool, std::string>;  // (is null, bytes)
    std::vector<Col> model;
    KZROW r;
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    auto value = [&next](unsigned i) -> Col {
        switch (next(5)) {
        case 0: return {true, {}};
        case 1: return {false, std::string(1, '\0')};                        // empty text
        case 2: return {false, std::string(65536, char('a' + i % 26)) + '\0'};  // 64 KB column
        case 3: return {false, std::string("no terminator")};
        default: return {false, std::string(next(40), char('A' + i % 26)) + '\0'};
        }
    };
    auto put = [](KZROW& row, long i, const Col& c) {
        return row.UpdateColumn(i, c.first ? nullptr : c.second.data(), c.second.size());
    };
    auto check = [&](const char* step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(r.Size() == 0, model.empty());
        auto one = [&](unsigned long i) {
            void* data = nullptr;
            unsigned long length = 99;
            ASSERT_EQ(r.GetColumn(i, &data, &length), 0) << i;
            if (model[i].first) {
                EXPECT_EQ(data, nullptr);
                EXPECT_EQ(length, 0u);
            } else {
                ASSERT_EQ(length, model[i].second.size()) << i;
                EXPECT_EQ(std::memcmp(data, model[i].second.data(), length), 0) << i;
            }
        };
        // A column past the end: 111, out values of the last column.
        void* data = nullptr;
        unsigned long length = 99;
        ClearLastError();
        EXPECT_EQ(r.GetColumn(model.size(), &data, &length), 111);
        ClearLastError();
        if (!model.empty()) {
            EXPECT_EQ(length, model.back().second.size());
        }
        for (unsigned long i = model.size(); i-- > 0;) one(i);
        for (unsigned long i = 0; i < model.size(); ++i) one(i);
        // Leaves the row's last-reached column deep in the row for the next change.
        if (model.size() > 2) one(model.size() - 2);
    };

    for (unsigned i = 0; i < 8; ++i) {
        model.push_back(value(i));
        ASSERT_EQ(r.AddColumn(model.back().first ? nullptr : model.back().second.data(), model.back().second.size()), 0);
    }
    check("built");
    for (unsigned step = 0; step < 300; ++step) {
        switch (next(7)) {
        case 0:
        case 1: {  // in place, grown or shrunk, in rising order as a writer does
            const unsigned from = next(unsigned(model.size()));
            for (unsigned i = from; i < model.size(); i += 1 + next(3)) {
                model[i] = value(step + i);
                ASSERT_EQ(put(r, long(i), model[i]), 0);
            }
            check("update");
            break;
        }
        case 2: {  // appended after reads
            model.push_back(value(step));
            ASSERT_EQ(r.AddColumn(model.back().first ? nullptr : model.back().second.data(),
                                  model.back().second.size()), 0);
            check("add");
            break;
        }
        case 3: {  // cut to its first k columns
            const unsigned k = 1 + next(unsigned(model.size()));
            unsigned long area = 0;
            for (unsigned i = 0; i < k; ++i) area += 4 + model[i].second.size() * !model[i].first;
            model.resize(k);
            ASSERT_EQ(r.Resize(area), 0);
            check("resize");
            break;
        }
        case 4: {  // another row's image copied in
            KZROW other;
            std::vector<Col> m;
            for (unsigned i = 0, n = 1 + next(10); i < n; ++i) {
                m.push_back(value(step * 7 + i));
                ASSERT_EQ(other.AddColumn(m.back().first ? nullptr : m.back().second.data(), m.back().second.size()), 0);
            }
            ASSERT_EQ(r.Copy(other), 0);
            model = m;
            check("copy");
            break;
        }
        case 5: {  // the image rewritten through the raw buffer: first column moved last
            if (model.size() < 2) break;
            std::vector<unsigned char> image(4);
            std::rotate(model.begin(), model.begin() + 1, model.end());
            for (const Col& c : model) {
                const unsigned long n = c.first ? 0 : c.second.size();
                const size_t at = image.size();
                image.resize(at + 4 + n);
                KzStore32(image.data() + at, uint32_t(n));
                if (n) std::memcpy(image.data() + at + 4, c.second.data(), n);
            }
            KzStore32(image.data(), uint32_t(image.size() - 4));
            std::memcpy(r.Buffer(), image.data(), image.size());
            check("raw");
            break;
        }
        default: {  // emptied and rebuilt, then moved to another row and back
            r.SetNull();
            const size_t n = model.size();
            model.clear();
            check("null");
            for (unsigned i = 0; i < n; ++i) {
                model.push_back(value(step + i));
                ASSERT_EQ(r.AddColumn(model.back().first ? nullptr : model.back().second.data(),
                                      model.back().second.size()), 0);
            }
            KZROW moved(std::move(r));
            r = std::move(moved);
            check("rebuilt");
            break;
        }
        }
    }
}

}  // namespace
