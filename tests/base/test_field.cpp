// Field records, value lists, object type and action names, object names
// and clipboard transfers.
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "base/kzstring.h"
#include "platform/clipboard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// Builds a KZSTRING from C text for the tests below.
KZSTRING Text(const char* s) {
    KZSTRING k;
    k.Str(s);
    return k;
}

// Each added field is followed by the byte 0xFF, so an empty field adds only 0xFF.
TEST(FieldRecord, AddsAndReadsFields) {
    KZSTRING rec, none;
    KZSTRING a = Text("A"), bc = Text("BC");
    ASSERT_EQ(AddFieldToClipboard(rec, a), 0);
    ASSERT_EQ(AddFieldToClipboard(rec, none), 0);
    ASSERT_EQ(AddFieldToClipboard(rec, bc), 0);
    // The literal is split because B and C are hex digits: "\xFFBC" would read as one escape.
    EXPECT_EQ(std::string(rec.Text()), "A\xFF\xFF" "BC\xFF");

    struct Step {
        const char* field;
        long position;
    };
    // Positions move past each field's end byte: "A" ends at 2, the empty field at 3, "BC" at 6.
    // At the end, reading gives "" and the position stays 6.
    const Step steps[] = {{"A", 2}, {"", 3}, {"BC", 6}, {"", 6}};
    long pos = 0;
    // Starting from "stale" proves that every read overwrites the field, including with "".
    KZSTRING field = Text("stale");
    for (const Step& s : steps) {
        GetFieldFromClipboard(rec, pos, field);
        EXPECT_STREQ(field.Text(), s.field);
        EXPECT_EQ(pos, s.position);
    }

    KZSTRING x = Text("X");
    pos = 0;
    // Text without an end byte is read whole and the position becomes length + 1, here 2; the
    // source is unchanged.
    GetFieldFromClipboard(x, pos, field);
    EXPECT_STREQ(field.Text(), "X");
    EXPECT_EQ(pos, 2);
    EXPECT_STREQ(x.Text(), "X");
}

// A field holding 0xFF is refused with KZ_FORMATTED_ERROR and the record keeps its old contents.
TEST(FieldRecord, RefusesTextHoldingTheFieldEnd) {
    KZSTRING rec = Text("keep\xFF"), bad = Text("a\xFF" "b");
    EXPECT_EQ(AddFieldToClipboard(rec, bad), KZ_FORMATTED_ERROR);
    EXPECT_EQ(std::string(rec.Text()), "keep\xFF");
}

TEST(ValueList, ItemsCountsAndLookups) {
    // A trailing ';' adds no item, ";" alone counts as one, and empty or null lists count zero.
    EXPECT_EQ(ValueListItemCount("a;b;c"), 3);
    EXPECT_EQ(ValueListItemCount("a;b;c;"), 3);
    EXPECT_EQ(ValueListItemCount(";"), 1);
    EXPECT_EQ(ValueListItemCount(""), 0);
    EXPECT_EQ(ValueListItemCount(nullptr), 0);

    KZSTRING item;
    // Index 1 of "a;;c" is the empty item between the separators; index 7 is beyond the list and
    // also gives "".
    ValueListItem("a;;c", 1, item);
    EXPECT_STREQ(item.Text(), "");
    ValueListItem("a;;c", 2, item);
    EXPECT_STREQ(item.Text(), "c");
    ValueListItem("a;;c", 7, item);
    EXPECT_STREQ(item.Text(), "");

    struct Case {
        const char* list;
        long columns, column;
        const char* name;
        bool partial;
        long result, row;
    };
    // Items fill rows of `columns` from row 0. "x;1;y;2;z;3" in two columns makes rows (x,1),
    // (y,2) and (z,3), so "Y" is found in row 1 regardless of case. A miss leaves row at the row
    // count, e.g. 3. A null name matches the missing item at the end of "x;1;y".
    const Case cases[] = {
        {"x;1;y;2;z;3", 2, 0, "Y", false, 1, 1},
        {"x;1;y;2;z;3", 2, 1, "3", false, 1, 2},
        {"x;1;y;2;z;3", 4, 0, "z", false, 1, 1},   // 4 columns: 2 rows
        {"x;1;y;2;z;3", 4, 3, "q", false, 0, 2},
        {"x;1;y;2;z;3", 2, 0, "", false, 0, 3},
        {"x;1;y", 2, 1, nullptr, false, 1, 1},     // the missing item is empty
        {"T;Table", 1, 0, "ta", true, 1, 1},
        {"T;x", 1, 0, "ta", true, 0, 2},
        {"T;x", 1, 0, nullptr, true, 0, 2},
        {"a;b", 2, 2, "a", false, 0, -7},          // column out of range: row untouched
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.list << " " << c.columns << "/" << c.column << " "
                                        << (c.name ? c.name : "(null)"));
        // -7 marks an untouched row, which the out-of-range column case expects.
        long row = -7;
        const long r = c.partial ? ValueListFindPartialItem(c.list, c.columns, c.column, c.name, row)
                                 : ValueListFindItem(c.list, c.columns, c.column, c.name, row);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(row, c.row);
    }
}

// Type codes 0 to 5 round-trip through their names, and 6 has none. An unknown name returns
// KZ_FORMATTED_ERROR with a message and leaves the type at 77.
TEST(ObjectNames, TypesAndActions) {
    for (long code = 0; code <= 5; ++code) {
        long back = -1;
        EXPECT_EQ(ObjectTypeFromName(ObjectTypeName(code), back), 0);
        EXPECT_EQ(back, code);
    }
    EXPECT_STREQ(ObjectTypeName(6), "");
    long type = 77;
    EXPECT_EQ(ObjectTypeFromName("app", type), 0);
    EXPECT_EQ(type, 0);
    type = 77;
    EXPECT_EQ(ObjectTypeFromName("Tables", type), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Invalid object type name 'Tables'.");
    EXPECT_EQ(type, 77);

    struct Action {
        const char* text;
        long rc, code;
    };
    // "default" and "" give -1. The failing "Report Fly" sets code -2, and its message names only
    // "Fly".
    const Action actions[] = {
        {"Form Design", 0, 10}, {"default", 0, -1}, {"", 0, -1}, {"Query.Run", 0, 9},
        {"x *", 0, -1},         {"SHEET", 0, 2},    {"Close", 0, 20}, {"Report Fly", KZ_FORMATTED_ERROR, -2},
    };
    for (const Action& a : actions) {
        long code = 99;
        EXPECT_EQ(ObjectActionFromName(a.text, code), a.rc) << a.text;
        EXPECT_EQ(code, a.code) << a.text;
    }
    EXPECT_STREQ(LastErrorMsg(), "Invalid object action name 'Fly'.");

    struct Both {
        const char* text;
        long rc, type, action;
        const char* message;
    };
    // "Preview" alone gives both a type and an action. On "Nonsense" the action becomes -1 while
    // the type stays 99. On "Design" and "Widget Run" both stay 99.
    const Both both[] = {
        {"Report Print", 0, 4, 4, nullptr},
        {"Query", 0, 2, -1, nullptr},
        {"Preview", 0, 4, 3, nullptr},
        {"Query.Run", 0, 2, 9, nullptr},
        {"Design", KZ_FORMATTED_ERROR, 99, 99, "Unspecified object action for 'Design'."},
        {"Nonsense", KZ_FORMATTED_ERROR, 99, -1, "Invalid object type name 'Nonsense'."},
        {"Widget Run", KZ_FORMATTED_ERROR, 99, 99, "Invalid object type name 'Widget'."},
    };
    for (const Both& b : both) {
        SCOPED_TRACE(b.text);
        long t = 99, a = 99;
        EXPECT_EQ(ObjectTypeAndActionFromName(b.text, t, a), b.rc);
        EXPECT_EQ(t, b.type);
        EXPECT_EQ(a, b.action);
        if (b.message) {
            EXPECT_STREQ(LastErrorMsg(), b.message);
        }
    }
}

TEST(ObjectNames, Validation) {
    struct Case {
        const char* name;
        const char* after;
        const char* message;
    };
    // Surrounding spaces are trimmed. Names must start with a letter and hold only letters,
    // digits, underscores and spaces. Bytes outside ASCII fail, and all-space names count as
    // blank.
    const Case cases[] = {
        {"  Sales 1996 ", "Sales 1996", nullptr},
        {"a_b C9", "a_b C9", nullptr},
        {"1996 Sales", nullptr, "Object names must begin with a letter."},
        {"Sales-1996", nullptr, "Object names may only contain letters, numbers, underscores and spaces."},
        {"Caf\xC3\xA9", nullptr, "Object names may only contain letters, numbers, underscores and spaces."},
        {"   ", nullptr, "Object names cannot be blank."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KZSTRING n = Text(c.name);
        const long rc = ValidateObjectName(n);
        if (c.after) {
            EXPECT_EQ(rc, 0);
            EXPECT_STREQ(n.Text(), c.after);
        } else {
            EXPECT_EQ(rc, KZ_FORMATTED_ERROR);
            EXPECT_STREQ(LastErrorMsg(), c.message);
        }
    }
}

// A final argument of 0 empties the clipboard first, while 1 adds alongside what is there. Format
// names match regardless of case, and a null name means plain text.
TEST(Clipboard, NamedFormatsAndAdding) {
    KZSTRING table = Text("T\xFF" "columns\xFF"), plain = Text("Orders"), out;
    ASSERT_EQ(PutBufferOnClipboard(0, table, "KZTABLE", 0), 0);
    ASSERT_EQ(PutBufferOnClipboard(0, plain, nullptr, 1), 0);  // joins the table format
    ASSERT_EQ(GetBufferFromClipboard(0, out, "kztable"), 0);
    EXPECT_STREQ(out.Text(), table.Text());
    ASSERT_EQ(GetBufferFromClipboard(0, out, nullptr), 0);
    EXPECT_STREQ(out.Text(), "Orders");

    ASSERT_EQ(PutBufferOnClipboard(0, plain, "KZQUERY", 0), 0);  // empties first
    EXPECT_EQ(GetBufferFromClipboard(0, out, "KZTABLE"), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "No data on clipboard.");
    EXPECT_EQ(GetBufferFromClipboard(0, out, "NEVERREGISTERED"), KZ_FORMATTED_ERROR);
}

// Another thread holds the clipboard open through ClipboardAccess until released. Meanwhile a put
// fails with KZ_FORMATTED_ERROR, and the earlier "keep" is still there afterwards.
TEST(Clipboard, ReportsWhenItCannotBeOpened) {
    KZSTRING keep = Text("keep"), lost = Text("lost"), out;
    ASSERT_EQ(PutBufferOnClipboard(0, keep, "KZMACRO", 0), 0);
    std::atomic<bool> held{false}, release{false};
    std::thread owner([&] {
        platform::ClipboardAccess access;
        held = access.IsOpen();
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_EQ(PutBufferOnClipboard(0, lost, "KZMACRO", 0), KZ_FORMATTED_ERROR);
    release = true;
    owner.join();
    ASSERT_EQ(GetBufferFromClipboard(0, out, "KZMACRO"), 0);
    EXPECT_STREQ(out.Text(), "keep");
}

}  // namespace
