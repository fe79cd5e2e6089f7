// The object-name dialog through a scripted dialog handler: what it shows,
// the checks of the entry, the replace questions of the shared name space
// of tables and queries, and the rename that it drives.
#include "objects_fixture.h"

using namespace objtest;

namespace {

// Short names for the button and message-box codes, so that each row of the case table fits on a
// line or two.
constexpr long OK = platform::DID_OK;
constexpr long CANCEL = platform::DID_CANCEL;
constexpr long YES = platform::MBID_YES;
constexpr long NO = platform::MBID_NO;

// One scripted prompt: kind, mode and initial go into PromptForObjectName, entries answer the
// dialog each time it is shown, boxAnswers answer the message boxes in order, and button, name,
// boxes and shown are the results expected.
struct DialogCase {
    const char* title;
    long kind;
    short mode;
    std::string initial;
    std::vector<DialogAnswer> entries;
    std::vector<long> boxAnswers;
    long button;
    std::string name;
    std::vector<std::string> boxes;  // texts shown, in order
    size_t shown;                    // times the dialog was shown
};

// Every case starts from a table "Orders" and a query "Sales", so that a name can collide with an
// object of the same kind or of the other kind.
class NameDialog : public ObjectsTest, public ::testing::WithParamInterface<DialogCase> {
protected:
    void SetUp() override {
        ObjectsTest::SetUp();
        // A fatal failure here makes gtest skip the test body, so no case runs without both
        // objects.
        ASSERT_EQ(Insert(KZOBJ_TABLE, Design("Orders", "")), 0);
        ASSERT_EQ(Insert(KZOBJ_QUERY, Rec({"Sales", "q"})), 0);
    }
};

const std::string kReplaceTable = "Table 'Orders' already exists.  Do you want to replace it?";

TEST_P(NameDialog, Answers) {
    const DialogCase& c = GetParam();
    ScriptedUser user;
    user.dialogAnswers.assign(c.entries.begin(), c.entries.end());
    user.boxAnswers.assign(c.boxAnswers.begin(), c.boxAnswers.end());
    KZSTRING name;
    name.Str(c.initial.c_str());
    // Starts at -1 so that a prompt that never writes the button fails against every expected
    // code.
    long button = -1;
    // The prompt answers 0 even when the user cancels; the outcome is read from button and name.
    ASSERT_EQ(db.PromptForObjectName(c.kind, c.mode, 0, KZDLG_OBJECT_NAME, name, &button), 0);
    EXPECT_EQ(button, c.button);
    EXPECT_STREQ(name.Text(), c.name.c_str());
    std::vector<std::string> texts;
    // Only the box texts are compared here; their titles and styles are checked in
    // NameDialogShowsCaptionLabelAndName.
    for (const Box& b : user.boxes) texts.push_back(b.text);
    EXPECT_EQ(texts, c.boxes);
    EXPECT_EQ(user.dialogs.size(), c.shown);
    // A refused entry is shown again as typed.
    for (size_t i = 1; i < user.shownItems.size(); ++i)
        EXPECT_EQ(user.shownItems[i].back().text, c.entries[i - 1].name);
}

// Worked examples: in NoKeepsTheDialogOpen, "Orders" collides with the table, NO refuses the
// replace, the dialog comes back, and "Orders2" is taken, so shown is 2. In
// InvalidNameKeepsTheDialogOpen, the second showing has no scripted answer left and ends as
// CANCEL, yet the name keeps the refused entry. The replace question names the kind of the object
// already stored ("Table" for a pasted query) and the name as typed ('orders'). "R" plus 70 x's is
// 71 characters, cut to 64.
const std::vector<DialogCase> kDialogCases = {
    {"RenameToACaseVariantAsksNothing", 1, KZNAMEDLG_RENAME, "Orders", {{OK, "orders"}}, {}, OK, "orders", {}, 1},
    {"PastedQueryOverATableAsks", 2, KZNAMEDLG_PASTE, "", {{OK, "Orders"}}, {YES}, OK, "Orders", {kReplaceTable}, 1},
    {"PastedTableOverATableAsks", 1, KZNAMEDLG_PASTE, "", {{OK, "orders"}}, {YES}, OK, "orders",
     {"Table 'orders' already exists.  Do you want to replace it?"}, 1},
    {"NoKeepsTheDialogOpen", 1, KZNAMEDLG_PASTE, "", {{OK, "Orders"}, {OK, "Orders2"}}, {NO}, OK, "Orders2",
     {kReplaceTable}, 2},
    {"AttachedTableOverAQueryAsks", 1, KZNAMEDLG_ATTACH, "", {{OK, "Sales"}}, {YES}, OK, "Sales",
     {"Query 'Sales' already exists.  Do you want to replace it?"}, 1},
    {"SaveAsUnderItsOwnNameAsksNothing", 2, KZNAMEDLG_SAVE_AS, "Sales", {{OK, "SALES"}}, {}, OK, "SALES", {}, 1},
    {"BlanksAreTrimmed", 5, KZNAMEDLG_SAVE_AS, "", {{OK, "  Sales 1996  "}}, {}, OK, "Sales 1996", {}, 1},
    {"InvalidNameKeepsTheDialogOpen", 1, KZNAMEDLG_RENAME, "Orders", {{OK, "1996 Sales"}}, {}, CANCEL, "1996 Sales",
     {"Invalid name.\n\nObject names must begin with a letter."}, 2},
    {"CancelEndsAtOnce", 1, KZNAMEDLG_RENAME, "Orders", {{CANCEL, "1 bad"}}, {}, CANCEL, "Orders", {}, 1},
    {"NoButtonEndsAtOnce", 1, KZNAMEDLG_HOST, "Orders", {{NO, "1 bad"}}, {}, NO, "Orders", {}, 1},
    {"YesButtonChecksLikeOk", 2, KZNAMEDLG_HOST, "Sales", {{YES, "Orders "}}, {YES}, YES, "Orders", {kReplaceTable},
     1},
    {"AnEntryIsCutAt64Characters", 4, KZNAMEDLG_SAVE_AS, "", {{OK, "R" + std::string(70, 'x')}}, {}, OK,
     "R" + std::string(63, 'x'), {}, 1},
};

// Each case is named after its title, so titles must be unique and valid as gtest names.
INSTANTIATE_TEST_SUITE_P(Cases, NameDialog, ::testing::ValuesIn(kDialogCases),
                         [](const auto& info) { return std::string(info.param.title); });

TEST_F(ObjectsTest, NameDialogShowsCaptionLabelAndName) {
    ScriptedUser user;
    // YES is ready for the replace question that renaming "Orders" to "Sales" raises once the
    // table "Sales" below exists.
    user.boxAnswers = {YES};
    user.dialogAnswers = {{OK, "Sales"}};
    ASSERT_EQ(Insert(KZOBJ_TABLE, Design("Sales", "")), 0);
    KZSTRING name;
    name.Str("Orders");
    long button = 0;
    // In rename mode the YESNO dialog shows three items: caption "Rename", the label for the kind,
    // and the current name.
    ASSERT_EQ(db.PromptForObjectName(KZOBJ_TABLE, KZNAMEDLG_RENAME, 0, KZDLG_OBJECT_NAME_YESNO, name, &button), 0);
    ASSERT_EQ(user.dialogs, std::vector<long>{KZDLG_OBJECT_NAME_YESNO});
    const auto& items = user.shownItems[0];
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].id, KZDLG_ITEM_CAPTION);
    EXPECT_EQ(items[0].text, "Rename");
    EXPECT_EQ(items[1].id, KZDLG_ITEM_LABEL);
    EXPECT_EQ(items[1].text, "Table name");
    EXPECT_EQ(items[2].id, KZDLG_ITEM_NAME);
    EXPECT_EQ(items[2].text, "Orders");
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].title, "Rename");
    // The replace question takes the dialog's caption as its title and makes its second button the
    // default.
    EXPECT_EQ(user.boxes[0].style, KZ_MB_QUESTION_YESNO | platform::MB_DEFBUTTON2);

    // The host's own mode has no caption.
    user.dialogAnswers = {{CANCEL, ""}};
    // The same ScriptedUser goes on recording, so this showing is shownItems[1].
    ASSERT_EQ(db.PromptForObjectName(KZOBJ_QUERY, KZNAMEDLG_HOST, 0, KZDLG_OBJECT_NAME, name, &button), 0);
    // Without a caption only the label and the name are shown, the label first.
    EXPECT_EQ(user.shownItems[1].size(), 2u);
    EXPECT_EQ(user.shownItems[1][0].text, "Query name");

    // A name that does not fit the entry is refused unshown.
    name.Str(("N" + std::string(64, 'n')).c_str());
    // "N" plus 64 'n' is 65 characters, one more than the 64 that an entry keeps; the prompt fails
    // with a formatted error and reports CANCEL.
    EXPECT_EQ(db.PromptForObjectName(KZOBJ_QUERY, KZNAMEDLG_RENAME, 0, KZDLG_OBJECT_NAME, name, &button),
              KZ_FORMATTED_ERROR);
    EXPECT_EQ(button, CANCEL);
    // Still 2: one showing per earlier prompt, none for this one.
    EXPECT_EQ(user.dialogs.size(), 2u);
}

TEST_F(ObjectsTest, RenamePromptRenamesOnOk) {
    ASSERT_EQ(Insert(KZOBJ_QUERY, Rec({"Q1", "body"})), 0);
    ScriptedUser user;
    // Only the notices that the renames raise are counted from here.
    notices.clear();
    user.dialogAnswers = {{CANCEL, "Ignored"}, {OK, "Monthly sales"}};
    // The first scripted answer cancels: the prompt still returns 0, and nothing is renamed or
    // announced.
    EXPECT_EQ(db.RenameObjectPrompt(KZOBJ_QUERY, "Q1"), 0);
    EXPECT_TRUE(notices.empty());
    // "q1" finds the query "Q1", so the lookup ignores case; the dialog shows the name as passed
    // (checked below).
    EXPECT_EQ(db.RenameObjectPrompt(KZOBJ_QUERY, "q1"), 0) << LastErrorMsg();
    EXPECT_EQ(RecordOf(KZOBJ_QUERY, "Monthly sales"), Rec({"Monthly sales", "body"}));
    // A rename is announced as a removal of the old name followed by a store under the new one,
    // with the kind given as a number.
    EXPECT_EQ(notices, (std::vector<Notice>{Removed(2, "Q1"), Stored(2, "Monthly sales")}));
    EXPECT_EQ(user.shownItems[1].back().text, "q1");
    // After the rename "Q1" no longer exists: KZ_EOF with a not-found message, and the dialog is
    // not shown again.
    EXPECT_EQ(db.RenameObjectPrompt(KZOBJ_QUERY, "Q1"), KZ_EOF);
    EXPECT_STREQ(LastErrorMsg(), "Query 'Q1' not found.");
    EXPECT_EQ(user.dialogs.size(), 2u);
}

}  // namespace
