// Object records and object operations on a real application file: the
// shared name space of tables and queries, deletion with its physical table
// and relations, rewrites that relocate under the caller's lock, records
// held by another descriptor or process, and cut, copy and paste between two
// application files.
#include "objects_fixture.h"

#include "catalog/kztable.h"
#include "platform/clipboard.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace objtest;

namespace {

constexpr long YES = platform::MBID_YES;
constexpr long NO = platform::MBID_NO;
constexpr long CANCEL = platform::MBID_CANCEL;

std::string DropQuestion(const std::string& physical) {
    return "Do you also want to delete the physical database table '" + physical + "'?";
}

// An object before the case runs: a table design (with a physical table
// when physical is set) or another kind's record.
struct Existing {
    long kind;
    std::string name;
    std::string physical;
};

struct NameSpaceCase {
    const char* title;
    std::vector<Existing> before;
    enum { Insert, Rename, Find } action;
    long kind;
    std::string name;     // stored, renamed or looked up
    std::string newName;  // the rename's target
    std::vector<long> answers;
    long rc;
    std::string message;  // the recorded message when rc is not 0
    std::vector<Notice> notices;
    std::vector<std::string> questions;
    std::vector<std::string> tablesAfter;  // physical tables still there
    std::vector<std::string> objectsAfter;
};

class NameSpace : public ObjectsTest, public ::testing::WithParamInterface<NameSpaceCase> {};

TEST_P(NameSpace, StoresAndRenames) {
    const NameSpaceCase& c = GetParam();
    std::vector<std::string> physicals;
    for (const Existing& e : c.before) {
        if (!e.physical.empty()) {
            MakeDbf(e.physical);
            physicals.push_back(e.physical);
        }
        const std::string record = e.kind == KZOBJ_TABLE ? Design(e.name, e.physical) : Rec({e.name, "body"});
        ASSERT_EQ(Insert(e.kind, record), 0) << LastErrorMsg();
    }
    notices.clear();
    ScriptedUser user;
    user.boxAnswers.assign(c.answers.begin(), c.answers.end());

    long rc = 0;
    if (c.action == NameSpaceCase::Insert) {
        rc = Insert(c.kind, c.kind == KZOBJ_TABLE ? Design(c.name, "") : Rec({c.name, "new"}));
    } else if (c.action == NameSpaceCase::Rename) {
        rc = db.RenameObject(c.kind, c.name.c_str(), c.newName.c_str());
    } else {
        KZSTRING record;
        rc = db.GetObjectRecord(c.kind, c.name.c_str(), record, 0, 0, 0);
    }
    EXPECT_EQ(rc, c.rc) << LastErrorMsg();
    if (c.rc != 0) {
        EXPECT_EQ(LastError(), c.rc);
        EXPECT_STREQ(LastErrorMsg(), c.message.c_str());
    }
    EXPECT_EQ(notices, c.notices);
    EXPECT_EQ(user.Texts(), c.questions);
    std::vector<std::string> left;
    for (const std::string& p : physicals)
        if (DbfExists(p)) left.push_back(p);
    EXPECT_EQ(left, c.tablesAfter);
    EXPECT_EQ(Objects(), c.objectsAfter);
}

const std::vector<NameSpaceCase> kNameSpaceCases = {
    {"TableOverQueryDeletesTheQueryWithoutAsking", {{2, "orders", ""}}, NameSpaceCase::Insert, 1, "Orders", "", {},
     0, "", {Removed(2, "orders"), Stored(1, "Orders")}, {}, {}, {"1 Orders"}},
    {"QueryOverTableDropsItsTableOnYes", {{1, "Orders", "ORDERS"}}, NameSpaceCase::Insert, 2, "orders", "", {YES},
     0, "", {Removed(1, "Orders"), Stored(2, "orders")}, {DropQuestion("ORDERS")}, {}, {"2 orders"}},
    {"QueryOverTableKeepsItsTableOnNo", {{1, "Orders", "ORDERS"}}, NameSpaceCase::Insert, 2, "orders", "", {NO},
     0, "", {Removed(1, "Orders"), Stored(2, "orders")}, {DropQuestion("ORDERS")}, {"ORDERS"}, {"2 orders"}},
    {"CancelStopsTheStore", {{1, "Orders", "ORDERS"}}, NameSpaceCase::Insert, 2, "orders", "", {CANCEL},
     KZ_CANCELED, "Canceled by user.", {}, {DropQuestion("ORDERS")}, {"ORDERS"}, {"1 Orders"}},
    {"NobodyToAnswerDropsNothing", {{1, "Orders", "ORDERS"}}, NameSpaceCase::Insert, 2, "Orders", "", {},
     KZ_CANCELED, "Canceled by user.", {}, {DropQuestion("ORDERS")}, {"ORDERS"}, {"1 Orders"}},
    {"TableOverTableAsksForItsTable", {{1, "Orders", "ORDERS"}, {2, "Sales", ""}}, NameSpaceCase::Insert, 1,
     "ORDERS", "", {YES}, 0, "", {Removed(1, "Orders"), Stored(1, "ORDERS")}, {DropQuestion("ORDERS")}, {},
     {"1 ORDERS", "2 Sales"}},
    {"RenameCaseOnly", {{2, "Q1", ""}}, NameSpaceCase::Rename, 2, "Q1", "q1", {}, 0, "",
     {Removed(2, "Q1"), Stored(2, "q1")}, {}, {}, {"2 q1"}},
    {"RenameToItselfDoesNothing", {{2, "Q1", ""}}, NameSpaceCase::Rename, 2, "Q1", "Q1", {}, 0, "", {}, {}, {},
     {"2 Q1"}},
    {"RenameQueryOntoATable", {{2, "Q1", ""}, {1, "Sales", "SALES"}}, NameSpaceCase::Rename, 2, "Q1", "sales", {YES},
     0, "", {Removed(1, "Sales"), Removed(2, "Q1"), Stored(2, "sales")}, {DropQuestion("SALES")}, {}, {"2 sales"}},
    {"RenameTableOntoATableKeepsItsDataOnNo", {{1, "A", "APHYS"}, {1, "B", "BPHYS"}}, NameSpaceCase::Rename, 1, "A",
     "B", {NO}, 0, "", {Removed(1, "B"), Removed(1, "A"), Stored(1, "B")}, {DropQuestion("BPHYS")},
     {"APHYS", "BPHYS"}, {"1 B"}},
    {"RenameOfAMissingObject", {{1, "Q1", ""}}, NameSpaceCase::Rename, 2, "Q1", "Q2", {}, KZ_EOF,
     "Query 'Q1' not found.", {}, {}, {}, {"1 Q1"}},
    {"ANameOfTheOtherKindIsNotFound", {{1, "Orders", ""}}, NameSpaceCase::Find, 2, "orders", "", {}, KZ_EOF,
     "Query 'orders' not found.", {}, {}, {}, {"1 Orders"}},
    {"BlankName", {}, NameSpaceCase::Insert, 2, "", "", {}, KZ_FORMATTED_ERROR, "Query name cannot be blank.", {},
     {}, {}, {}},
    {"NameThatWouldBreakSql", {{2, "Q1", ""}}, NameSpaceCase::Rename, 2, "Q1", "x] FROM y", {}, KZ_FORMATTED_ERROR,
     "Object names may only contain letters, numbers, underscores and spaces.", {}, {}, {}, {"2 Q1"}},
    // A byte that separates the record's fields must not reach the record.
    {"NameWithFieldSeparator", {{1, "It", ""}}, NameSpaceCase::Rename, 1, "It", "It\xFF" "x", {},
     KZ_FORMATTED_ERROR, "Object names may only contain letters, numbers, underscores and spaces.", {}, {}, {},
     {"1 It"}},
    {"NameWithControlCharacter", {{2, "Q1", ""}}, NameSpaceCase::Rename, 2, "Q1", "Q\x01" "2", {},
     KZ_FORMATTED_ERROR, "Object names may only contain letters, numbers, underscores and spaces.", {}, {}, {},
     {"2 Q1"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, NameSpace, ::testing::ValuesIn(kNameSpaceCases),
                         [](const auto& info) { return std::string(info.param.title); });

// Names of the relation records left, from their second field.
std::vector<std::string> Relations(KZDATABASE& db) {
    std::vector<std::string> out;
    KZSTRING record;
    for (long rc = db.GetFirstObjectRecord(6, record); rc == 0; rc = db.GetNextObjectRecord(6, record)) {
        long pos = 0;
        KZSTRING field;
        GetFieldFromClipboard(record, pos, field);
        GetFieldFromClipboard(record, pos, field);
        out.push_back(field.Text());
    }
    ClearLastError();
    return out;
}

// The raw walkers rewrite and free the record a lookup left current, with
// no name checks and no notices.
TEST_F(ObjectsTest, RawWalkersRewriteAndFreeTheCurrentRecord) {
    ASSERT_EQ(Insert(2, Rec({"Q1", "one"})), 0);
    ASSERT_EQ(Insert(2, Rec({"Q2", "two"})), 0);
    ASSERT_EQ(Insert(3, Rec({"F1", "form"})), 0);
    notices.clear();

    KZSTRING record;
    ASSERT_EQ(db.GetObjectRecord(2, "Q1", record, 0, 0, 0), 0) << LastErrorMsg();
    record.Str(Rec({"Q1", std::string(500, 'x')}).c_str());  // grows: the record moves
    ASSERT_EQ(db.UpdateObjectRecord(2, record), 0) << LastErrorMsg();
    EXPECT_EQ(RecordOf(2, "Q1"), Rec({"Q1", std::string(500, 'x')}));

    ASSERT_EQ(db.GetObjectRecord(2, "Q2", record, 0, 0, 0), 0);
    ASSERT_EQ(db.DeleteObjectRecord(), 0) << LastErrorMsg();
    EXPECT_EQ(Objects(), (std::vector<std::string>{"2 Q1", "3 F1"}));
    EXPECT_TRUE(notices.empty());
}

TEST_F(ObjectsTest, DeletingATableDropsItsTableAndItsRelations) {
    MakeDbf("ORDERS");
    ASSERT_EQ(Insert(1, Design("Orders", "ORDERS")), 0);
    ASSERT_EQ(Insert(1, Design("Items", "ITEMS")), 0);  // no such physical table
    ASSERT_EQ(Insert(2, Rec({"Customers", "q"})), 0);
    for (const std::string& r : {Rec({"Items", "r1", "", "orders", "", "", "0"}),
                                 Rec({"ORDERS", "r2", "", "Customers", "", "", "1", "Id"}),
                                 Rec({"Customers", "r3", "", "Regions", "", "", "0"})}) {
        KZSTRING rec;
        rec.Str(r.c_str());
        ASSERT_EQ(db.InsertObjectRecord(6, rec), 0);
    }
    notices.clear();
    ScriptedUser user;

    EXPECT_EQ(db.DeleteObject(1, "orders", 0), 0) << LastErrorMsg();
    EXPECT_FALSE(DbfExists("ORDERS"));
    EXPECT_EQ(notices, std::vector<Notice>{Removed(1, "Orders")});
    EXPECT_EQ(Relations(db), (std::vector<std::string>{"r3"}));
    EXPECT_TRUE(user.boxes.empty());

    // A query takes no relations with it.
    EXPECT_EQ(db.DeleteObject(2, "Customers", 0), 0);
    EXPECT_EQ(Relations(db), (std::vector<std::string>{"r3"}));

    // A table that cannot be dropped: the user decides about the design.
    user.boxAnswers = {NO, YES};
    const long rc = db.DeleteObject(1, "Items", 0);
    EXPECT_NE(rc, 0);
    EXPECT_EQ(LastError(), rc);
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0].title, "Delete Table");
    EXPECT_EQ(user.boxes[0].text.rfind("Error deleting database table for 'Items'.\n\n", 0), 0u) << user.boxes[0].text;
    EXPECT_NE(user.boxes[0].text.find("Do you want to delete the table design anyway?"), std::string::npos);
    EXPECT_EQ(Objects(), (std::vector<std::string>{"1 Items", "6 Customers"}));
    EXPECT_EQ(db.DeleteObject(1, "Items", 0), 0) << LastErrorMsg();
    EXPECT_EQ(Objects(), (std::vector<std::string>{"6 Customers"}));

    // The prompt: Cancel deletes nothing, OK deletes.
    ASSERT_EQ(Insert(2, Rec({"Sales", "q"})), 0);
    user.boxes.clear();
    user.boxAnswers = {CANCEL, platform::MBID_OK};
    EXPECT_EQ(db.DeleteObjectPrompt(2, "Sales", 1), 0);
    EXPECT_EQ(RecordOf(2, "Sales"), Rec({"Sales", "q"}));
    EXPECT_EQ(db.DeleteObjectPrompt(2, "Sales", 1), 0);
    EXPECT_EQ(RecordOf(2, "Sales"), "<none>");
    ASSERT_EQ(user.boxes.size(), 2u);
    EXPECT_EQ(user.boxes[0].title, "Delete");
    EXPECT_EQ(user.boxes[0].text, "Are you sure you want to delete Query 'Sales'?");

    // Nothing to delete: not found, and nobody is asked.
    user.boxes.clear();
    EXPECT_EQ(db.DeleteObjectPrompt(2, "Sales", 1), KZ_EOF);
    EXPECT_TRUE(user.boxes.empty());
}

// Opens a second descriptor on the application file.
std::unique_ptr<KZDATABASE> Second(const std::string& path) {
    auto other = std::make_unique<KZDATABASE>();
    EXPECT_EQ(other->Open(path.c_str(), 0, 0), 0) << LastErrorMsg();
    return other;
}

TEST_F(ObjectsTest, UpdateFollowsARelocatedRecordWithNumberAndLock) {
    KZSTRING record;
    record.Str(Rec({"Q1", "short"}).c_str());
    KZNUMBER number;
    ASSERT_EQ(db.InsertObject(number, 2, record), 0);
    ASSERT_EQ(Insert(2, Rec({"Q2", "after"})), 0);
    const long first = number.IntValue();
    ASSERT_GE(first, 8);

    // Held for editing: the caller's shared lock.
    ASSERT_EQ(db.GetObjectRecord(2, "Q1", record, 1, 0, 1000), 0);
    const std::string big = Rec({"Q1", std::string(20000, 'y')});
    record.Str(big.c_str());
    notices.clear();
    ASSERT_EQ(db.UpdateObject(number, 1, 2, record), 0) << LastErrorMsg();
    const long moved = number.IntValue();
    EXPECT_NE(moved, first);
    EXPECT_EQ(notices, (std::vector<Notice>{Removed(2, "Q1"), Stored(2, "Q1")}));

    auto other = Second(appPath);
    KZSTRING seen;
    ASSERT_EQ(other->GetObjectRecord(2, "q1", seen, 0, 0, 0), 0);
    unsigned long at = 0;
    other->GetRecordNumber(&at);
    EXPECT_EQ(static_cast<long>(at), moved);
    EXPECT_EQ(std::string(seen.Text()), big);
    // The lock followed the record: the other descriptor cannot take it.
    EXPECT_NE(other->GetObjectRecord(2, "Q1", seen, 1, 1, 0), 0);
    ClearLastError();
    ASSERT_EQ(db.UnlockObjectRecord(static_cast<unsigned long>(moved)), 0);

    // Now the other descriptor holds it: a rewrite fails at once and changes nothing.
    ASSERT_EQ(other->GetObjectRecord(2, "Q1", seen, 1, 0, 1000), 0);
    record.Str(Rec({"Renamed", "z"}).c_str());
    notices.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(db.UpdateObject(number, 0, 2, record), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_NE(std::string(LastErrorMsg()).find("Query 'Q1' is in use by another user."), std::string::npos)
        << LastErrorMsg();
    EXPECT_EQ(number.IntValue(), moved);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(RecordOf(2, "Q1"), big);
    ASSERT_EQ(other->UnlockObjectRecord(static_cast<unsigned long>(moved)), 0);

    // The slot freed and reused by another process for another kind is
    // never overwritten by a stale object number.
    ASSERT_EQ(other->DeleteObject(2, "Q1", 0), 0);
    KZSTRING table;
    table.Str(Design("Stock", "").c_str());
    KZNUMBER tableNumber;
    ASSERT_EQ(other->InsertObject(tableNumber, 1, table), 0);
    ASSERT_EQ(tableNumber.IntValue(), moved);
    record.Str(Rec({"Q1", "stale"}).c_str());
    EXPECT_EQ(db.UpdateObject(number, 0, 2, record), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Query 'Q1' was deleted or replaced by another user.");
    EXPECT_EQ(RecordOf(1, "Stock"), Design("Stock", ""));
    other->Close();
}

// A child process holds objects for editing while this one tries to
// delete, rename and rewrite them.
TEST_F(ObjectsTest, AnotherProcessHoldingAnObjectKeepsItWhole) {
    MakeDbf("ORDERS");
    ASSERT_EQ(Insert(1, Design("Orders", "ORDERS")), 0);
    KZSTRING record;
    record.Str(Rec({"Q1", "body"}).c_str());
    KZNUMBER number;
    ASSERT_EQ(db.InsertObject(number, 2, record), 0);

    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        KZDATABASE child;
        KZSTRING held;
        if (child.Open(appPath.c_str(), 0, 0) != 0 || child.GetObjectRecord(2, "Q1", held, 1, 0, 1000) != 0 ||
            child.GetObjectRecord(1, "Orders", held, 1, 0, 1000) != 0)
            _exit(2);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1 || read(done[0], &c, 1) != 1) _exit(3);
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    ScriptedUser user;
    notices.clear();
    EXPECT_NE(db.DeleteObject(2, "Q1", 0), 0);
    EXPECT_NE(std::string(LastErrorMsg()).find("Query 'Q1' is in use by another user."), std::string::npos);
    EXPECT_NE(db.RenameObject(2, "Q1", "Q2"), 0);
    record.Str(Rec({"Q1", "rewritten"}).c_str());
    EXPECT_NE(db.UpdateObject(number, 0, 2, record), 0);
    // The held design keeps its data: nothing is dropped before the lock.
    EXPECT_NE(db.DeleteObject(1, "Orders", 0), 0);
    EXPECT_NE(Insert(2, Rec({"orders", "q"})), 0);
    EXPECT_TRUE(DbfExists("ORDERS"));
    EXPECT_TRUE(notices.empty());
    EXPECT_TRUE(user.boxes.empty());
    EXPECT_EQ(RecordOf(2, "Q1"), Rec({"Q1", "body"}));
    EXPECT_EQ(Objects(), (std::vector<std::string>{"1 Orders", "2 Q1"}));

    ASSERT_EQ(write(done[1], &c, 1), 1);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(done[1]);

    // Released: the same operations go through.
    EXPECT_EQ(db.RenameObject(2, "Q1", "Q2"), 0) << LastErrorMsg();
    EXPECT_EQ(db.DeleteObject(1, "Orders", 0), 0) << LastErrorMsg();
    EXPECT_FALSE(DbfExists("ORDERS"));
    EXPECT_EQ(Objects(), (std::vector<std::string>{"2 Q2"}));
}

// Holds the clipboard open on another thread until released.
class ClipboardHog {
public:
    ClipboardHog()
        : m_thread([this] {
              platform::ClipboardAccess access;
              std::unique_lock lock(m_mutex);
              m_open = access.IsOpen();
              m_started = true;
              m_cv.notify_all();
              m_cv.wait(lock, [this] { return m_release; });
          }) {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_started; });
    }
    ~ClipboardHog() {
        {
            std::lock_guard lock(m_mutex);
            m_release = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }
    bool IsOpen() {
        std::lock_guard lock(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_started = false, m_open = false, m_release = false;
    std::thread m_thread;
};

TEST_F(ObjectsTest, CutCopyAndPasteBetweenTwoApplications) {
    const std::string otherPath = dir_ / "other.VLM";
    ASSERT_EQ(KZDATABASE().Create(otherPath.c_str(), "other", ""), 0);
    KZDATABASE b;
    ASSERT_EQ(b.Open(otherPath.c_str(), 0, window_), 0);
    ASSERT_EQ(Insert(2, Rec({"Sales", "SELECT * FROM [Orders]", "7"})), 0);
    ASSERT_EQ(Insert(1, Design("Orders", "T1")), 0);
    ScriptedUser user;
    notices.clear();

    // Copy, then paste under a name asked in the dialog (trimmed).
    ASSERT_EQ(db.CopyObject(2, "sales"), 0) << LastErrorMsg();
    user.dialogAnswers = {{platform::DID_OK, "  Sales  "}};
    ASSERT_EQ(b.PasteObject(2, nullptr), 0) << LastErrorMsg();
    EXPECT_EQ(RecordOf(2, "Sales", &b), Rec({"Sales", "SELECT * FROM [Orders]", "7"}));
    ASSERT_EQ(user.dialogs, std::vector<long>{KZDLG_OBJECT_NAME});
    EXPECT_EQ(user.shownItems[0].front().text, "Paste");
    EXPECT_EQ(notices, std::vector<Notice>{Stored(2, "Sales")});
    // The clipboard text is the record as stored, under the kind's format.
    KZSTRING clip;
    ASSERT_EQ(GetBufferFromClipboard(0, clip, "KZQUERY"), 0);
    EXPECT_EQ(std::string(clip.Text()), Rec({"Sales", "SELECT * FROM [Orders]", "7"}));
    EXPECT_EQ(b.PasteObject(1, "Sales"), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "No data on clipboard.");

    // A pasted table never shares the original's physical table.
    ASSERT_EQ(db.CopyObject(1, "Orders"), 0);
    ASSERT_EQ(b.PasteObject(1, " Orders "), 0) << LastErrorMsg();
    KZSTRING pasted;
    pasted.Str(RecordOf(1, "Orders", &b).c_str());
    long pos = 0;
    KZSTRING name, physical, source;
    GetFieldFromClipboard(pasted, pos, name);
    GetFieldFromClipboard(pasted, pos, physical);
    GetFieldFromClipboard(pasted, pos, source);
    EXPECT_STREQ(name.Text(), "Orders");
    EXPECT_STRNE(physical.Text(), "T1");
    // Written back as a design: a dBase directory moves into the physical name.
    EXPECT_EQ(std::string(source.Text()), "DSN=QEDBF;");

    // A paste whose store is cancelled leaves no new table behind.
    MakeDbf("STOCK");
    ASSERT_EQ(Insert(1, Design("Stock", "STOCK"), &b), 0);
    const auto count = [&] {
        return std::distance(std::filesystem::directory_iterator(dir_.path / "data"),
                             std::filesystem::directory_iterator());
    };
    const auto files = count();
    user.boxAnswers = {CANCEL};
    EXPECT_EQ(b.PasteObject(1, "stock"), KZ_CANCELED);
    EXPECT_EQ(count(), files);
    EXPECT_TRUE(DbfExists("STOCK"));
    EXPECT_EQ(RecordOf(1, "Stock", &b), Design("Stock", "STOCK"));
    // The same with a design that has columns: its new table is made for
    // the paste and dropped again when the store is cancelled.
    {
        KZTABLE* made = nullptr;
        ASSERT_EQ(db.CreateTable(&made, "Parts"), 0);
        std::unique_ptr<KZTABLE> parts(made);
        parts->SetConnectString(dataSource.c_str());
        parts->AddColumn("Id", "", KZCOL_NUMBER, 0, 0, 0, "", "", "", "");
        KZSTRING record;
        ASSERT_EQ(parts->CopyToRec(record), 0) << LastErrorMsg();
        ASSERT_EQ(Insert(1, record.Text()), 0) << LastErrorMsg();
    }
    ASSERT_EQ(db.CopyObject(1, "Parts"), 0) << LastErrorMsg();
    // Without a directory in its data source the new table would go beside
    // the application file.
    const auto all = [&] {
        return std::distance(std::filesystem::recursive_directory_iterator(dir_.path),
                             std::filesystem::recursive_directory_iterator());
    };
    const auto before = all();
    user.boxAnswers = {CANCEL};
    EXPECT_EQ(b.PasteObject(1, "stock"), KZ_CANCELED);
    EXPECT_EQ(all(), before);
    EXPECT_EQ(RecordOf(1, "Stock", &b), Design("Stock", "STOCK"));

    // Cut: the object leaves this application and arrives in the other.
    notices.clear();
    ASSERT_EQ(db.CutObject(2, "Sales"), 0) << LastErrorMsg();
    EXPECT_EQ(RecordOf(2, "Sales"), "<none>");
    ASSERT_EQ(b.PasteObject(2, "Sales2"), 0);
    EXPECT_EQ(RecordOf(2, "Sales2", &b), Rec({"Sales2", "SELECT * FROM [Orders]", "7"}));
    EXPECT_EQ(notices, (std::vector<Notice>{Removed(2, "Sales"), Stored(2, "Sales2")}));

    // A copy that cannot reach the clipboard deletes nothing.
    notices.clear();
    {
        ClipboardHog hog;
        ASSERT_TRUE(hog.IsOpen());
        EXPECT_EQ(db.CutObject(1, "Orders"), KZ_FORMATTED_ERROR);
        EXPECT_STREQ(LastErrorMsg(), "The clipboard could not be opened.");
    }
    EXPECT_EQ(RecordOf(1, "Orders"), Design("Orders", "T1"));
    EXPECT_TRUE(notices.empty());
    b.Close();
}

}  // namespace
