// Table designs through the object operations: loading a DB2 design that
// names no database, re-pointing a dBase design at another file, packing
// only dBase designs, and deleting a design with its relations and table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzrelation.h"
#include "catalog/kztable.h"
#include "pg_database.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"
#include "tests/common/tempdir.h"

namespace {

using testutil::TempDir;

// Each test gets a new application file in its own temporary directory and a scripted dialog
// handler, so a test queues its answers in `answers` before calling an operation that may ask
// something.
class DesignObjects : public ::testing::Test {
protected:
    void SetUp() override {
        ClearLastError();
        // Every dialog's id is logged in `shown`, then the front answer is taken off the queue.
        // For the file-open dialog, the proposed file (item 1) is kept in `initialFile` and
        // replaced by the queued text. Any other dialog has its first item's text replaced. The
        // queued button is returned.
        platform::SetDialogHandler([this](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
            shown.push_back(id);
            // With nothing queued the dialog is cancelled, which is what makes the first
            // ChangeTableDbName below return KZ_CANCELED.
            if (answers.empty()) return platform::DID_CANCEL;
            auto [button, text] = answers.front();
            answers.erase(answers.begin());
            if (id == KZDLG_FILE_OPEN) {
                initialFile = items.at(1).text;
                items.at(1).text = text;
            } else if (!items.empty()) {
                items[0].text = text;
            }
            return button;
        });
        const std::string app = dir / "app.vlm";
        ASSERT_EQ(db.Create(app.c_str(), "APP", ""), 0) << LastErrorMsg();
        ASSERT_EQ(db.Open(app.c_str(), 0, 0), 0) << LastErrorMsg();
    }
    void TearDown() override {
        // The handlers are cleared because the dialog lambda captures `this`; a later test in the
        // same process would otherwise call into a destroyed fixture.
        db.Close();
        platform::SetDialogHandler(nullptr);
        platform::SetMessageBoxHandler(nullptr);
    }
    // Stores a design with one column under name.
    void Store(const char* name, const std::string& physical, const std::string& source) {
        KZTABLE* t = nullptr;
        ASSERT_EQ(db.CreateTable(&t, name), 0);
        std::unique_ptr<KZTABLE> owner(t);
        t->dbName.Str(physical.c_str());
        t->SetConnectString(source.c_str());
        // Gives the design one column, so that a load can be checked through Column("Id").
        t->AddColumn("Id", "", KZCOL_NUMBER, 0, 0, 0, "", "", "", "");
        KZSTRING record;
        ASSERT_EQ(t->CopyToRec(record), 0);
        KZNUMBER number;
        ASSERT_EQ(db.InsertObject(number, KZOBJ_TABLE, record), 0) << LastErrorMsg();
    }
    // The stored design's field (0-based) and its record number.
    std::string Field(const char* name, int field, unsigned long* number = nullptr) {
        KZSTRING record, value;
        EXPECT_EQ(db.GetObjectRecord(KZOBJ_TABLE, name, record, 0, 0, 0), 0) << LastErrorMsg();
        if (number) db.GetRecordNumber(number);
        long position = 0;
        // GetFieldFromClipboard is called field + 1 times, each call advancing `position`, and the
        // last value read is returned. For example, field 2 reads three fields and returns the
        // third, which the tests compare with the data source; field 1 is compared with the
        // physical name.
        for (int i = 0; i <= field; ++i) GetFieldFromClipboard(record, position, value);
        return value.Text();
    }
    // True when nothing holds a lock on the design's record any more.
    bool Unlocked(const char* name) {
        KZSTRING record;
        // The arguments 1, 1 are used here and not elsewhere. Reading the record with them and
        // then releasing it by its record number, both succeeding, is taken as nothing else
        // holding it.
        if (db.GetObjectRecord(KZOBJ_TABLE, name, record, 1, 1, 0) != 0) return false;
        unsigned long number = 0;
        db.GetRecordNumber(&number);
        return db.UnlockObjectRecord(number) == 0;
    }

    TempDir dir;
    KZDATABASE db;
    std::vector<long> shown;
    std::vector<std::pair<long, std::string>> answers;
    std::string initialFile;
};

TEST_F(DesignObjects, LoadingADb2DesignCompletesItsDatabase) {
    Store("Sales", "APP.SALES", "DSN=QEDBM;");
    answers.push_back({platform::DID_OK, testpg::Database()});
    KZTABLE* loaded = nullptr;
    ASSERT_EQ(db.LoadTable(&loaded, "sales"), 0) << LastErrorMsg();
    std::unique_ptr<KZTABLE> owner(loaded);
    // The stored source names no DB=, so exactly one dialog, id 113, asks for the database and
    // takes the queued answer.
    EXPECT_EQ(shown, std::vector<long>{113});
    const std::string completed = "DSN=QEDBM;DB=" + testpg::Database() + ";";
    EXPECT_EQ(std::string(loaded->ConnectString()), completed);
    unsigned long number = 0;
    // The completed source was written back into the file, not only into the loaded object.
    EXPECT_EQ(Field("Sales", 2, &number), completed);  // rewritten
    EXPECT_EQ(loaded->objectNumber.IntValue(), static_cast<long>(number));
    EXPECT_STREQ(loaded->Column("Id")->Name(), "Id");
    EXPECT_TRUE(Unlocked("Sales"));

    // Now that it names its database it is loaded as it is.
    shown.clear();
    KZTABLE* again = nullptr;
    ASSERT_EQ(db.LoadTable(&again, "Sales"), 0) << LastErrorMsg();
    delete again;
    EXPECT_TRUE(shown.empty());

    // The DB2 kinds share the last database: no question for another kind.
    Store("Parts", "APP.PARTS", "DSN=QEDB2400;");
    KZTABLE* parts = nullptr;
    ASSERT_EQ(db.LoadTable(&parts, "Parts"), 0) << LastErrorMsg();
    delete parts;
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(Field("Parts", 2), "DSN=QEDB2400;DB=" + testpg::Database() + ";");

    // Where none is known yet, a cancelled question still hands the
    // design back, unchanged in the file.
    Store("Lines", "APP.LINES", "DSN=QEDS;");
    // A separate open of the same file has no remembered database, so it asks; with the queue
    // empty the question is cancelled.
    KZDATABASE fresh;
    ASSERT_EQ(fresh.Open((dir / "app.vlm").c_str(), 0, 0), 0);
    KZTABLE* lines = nullptr;
    EXPECT_EQ(fresh.LoadTable(&lines, "Lines"), KZ_CANCELED);
    // Even on KZ_CANCELED the design is handed back and must be deleted by the caller.
    ASSERT_NE(lines, nullptr);
    delete lines;
    fresh.Close();
    EXPECT_EQ(Field("Lines", 2), "DSN=QEDS;");
    ClearLastError();

    // A non-null sentinel, never dereferenced, shows that LoadTable resets the pointer to null
    // when the name is not found.
    KZTABLE* none = reinterpret_cast<KZTABLE*>(1);
    EXPECT_EQ(db.LoadTable(&none, "Nothing"), KZ_EOF);
    EXPECT_EQ(none, nullptr);
    ClearLastError();
}

TEST_F(DesignObjects, ChangeTableDbNameRepointsADbaseDesign) {
    std::filesystem::create_directories(dir.path / "data");
    std::ofstream(dir / "data/NEW.DBF") << "x";
    const std::string old = dir / "data/OLD";
    Store("Stock", old, "DSN=QEDBF;");

    // Cancel, the same file, a missing file: nothing changes.
    EXPECT_EQ(db.ChangeTableDbName("Stock"), KZ_CANCELED);
    ClearLastError();
    // Choosing the already stored file returns 0 and changes nothing; `initialFile` shows the
    // dialog proposed the stored path.
    answers.push_back({platform::DID_OK, old});
    EXPECT_EQ(db.ChangeTableDbName("Stock"), 0) << LastErrorMsg();
    EXPECT_EQ(initialFile, old);
    answers.push_back({platform::DID_OK, dir / "data/GONE.DBF"});
    EXPECT_EQ(db.ChangeTableDbName("Stock"), KZ_FORMATTED_ERROR);
    EXPECT_EQ(std::string(LastErrorMsg()), "Physical table " + (dir / "data/GONE.DBF") + "' does not exist.");
    ClearLastError();
    // An existing file that is not a .DBF is refused as well; after these four attempts field 1
    // still holds the old path.
    answers.push_back({platform::DID_OK, "/etc/hostname"});
    EXPECT_EQ(db.ChangeTableDbName("Stock"), KZ_FORMATTED_ERROR);
    ClearLastError();
    EXPECT_EQ(Field("Stock", 1), old);

    answers.push_back({platform::DID_OK, dir / "data/NEW.DBF"});
    ASSERT_EQ(db.ChangeTableDbName("Stock"), 0) << LastErrorMsg();
    EXPECT_EQ(Field("Stock", 1), dir / "data/NEW.DBF");
    // Five file-open dialogs: cancel, same file, missing file, non-dBase file, and the one that
    // succeeds.
    EXPECT_EQ(shown, (std::vector<long>{KZDLG_FILE_OPEN, KZDLG_FILE_OPEN, KZDLG_FILE_OPEN, KZDLG_FILE_OPEN,
                                        KZDLG_FILE_OPEN}));
    EXPECT_TRUE(Unlocked("Stock"));

    Store("Remote", "APP.REMOTE", "DSN=QEOR;SRVR=x;");
    EXPECT_EQ(db.ChangeTableDbName("Remote"), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(),
                 "Physical table names can be changed only for dBASE, Clipper, FoxPro, and FoxBASE tables.");
    ClearLastError();
    EXPECT_TRUE(Unlocked("Remote"));
    EXPECT_EQ(db.PackTable("Remote"), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Only dBASE, Clipper, FoxPro, and FoxBASE tables can be packed.");
    ClearLastError();
}

TEST_F(DesignObjects, DeletingADesignTakesItsRelationsAndTable) {
    std::filesystem::create_directories(dir.path / "data");
    // Pointing the work connection at `data` makes CREATE TABLE put ORDERS.DBF there, the file the
    // delete must remove.
    db.SetWorkConnectString(("DSN=QEDBF;DB=" + (dir / "data") + ";").c_str());
    ASSERT_EQ(db.DbExecuteSql("CREATE TABLE ORDERS (ID NUMERIC(5,0))"), 0) << LastErrorMsg();
    Store("Orders", dir / "data/ORDERS", "DSN=QEDBF;");
    Store("Customers", "", "DSN=QEDBF;");
    const struct {
        const char* from;
        const char* to;
    } relations[] = {{"Orders", "Customers"}, {"Lines", "ORDERS"}, {"Lines", "Parts"}};
    for (const auto& r : relations) {
        KZRELATION relation(&db);
        relation.referencingTable.Str(r.from);
        relation.referencedTable.Str(r.to);
        relation.AddColumn("Id");
        KZSTRING record;
        ASSERT_EQ(relation.CopyToRec(record), 0);
        ASSERT_EQ(db.InsertObjectRecord(KZOBJ_RELATION, record), 0);
    }
    platform::SetMessageBoxHandler([](unsigned long, const char*, const char*, long) { return platform::MBID_YES; });
    ASSERT_EQ(db.DeleteObject(KZOBJ_TABLE, "orders", 1), 0) << LastErrorMsg();
    EXPECT_FALSE(std::filesystem::exists(dir / "data/ORDERS.DBF"));
    KZSTRING record;
    std::vector<std::string> left;
    for (long rc = db.GetFirstObjectRecord(KZOBJ_RELATION, record); rc == 0;
         rc = db.GetNextObjectRecord(KZOBJ_RELATION, record)) {
        KZRELATION r(&db);
        r.CopyFromRec(record);
        left.push_back(std::string(r.referencingTable.Text()) + ">" + r.referencedTable.Text());
    }
    ClearLastError();
    EXPECT_EQ(left, std::vector<std::string>{"Lines>Parts"});
    // A design without a physical table is deleted without a question.
    platform::SetMessageBoxHandler([](unsigned long, const char*, const char*, long) { return platform::MBID_CANCEL; });
    EXPECT_EQ(db.DeleteObject(KZOBJ_TABLE, "Customers", 1), 0) << LastErrorMsg();
    EXPECT_EQ(db.GetObjectRecord(KZOBJ_TABLE, "Customers", record, 0, 0, 0), KZ_EOF);
    ClearLastError();
}

}  // namespace
