// Editing the rows of open queries for real on every kind: the optimistic
// check against another user, rows told apart by key or row id, updates and
// inserts over two tables with a failing second table, counters, the row as
// shown afterwards, and column values of each type.
#include "tests/queryedit/edit_fixture.h"

#include <algorithm>
#include <cstdlib>

#include "base/kzdate.h"
#include "platform/osfile.h"

using namespace qtest;
using namespace qedit;

namespace {

class QueryEdit : public EditTest {
protected:
    void SetUp() override {
        Prepare({"people", "twins", "items", "tags", "orders", "customers", "cnt"});
        const std::string memo = MemoType(Src());
        Run({"CREATE TABLE PEOPLE (ID NUMERIC(10,0), NAME CHAR(20), NOTE " + memo + ", BORN DATE)",
             "INSERT INTO PEOPLE (ID, NAME, NOTE, BORN) VALUES (1, 'Ann', 'first note', '2001-02-03')",
             "INSERT INTO PEOPLE (ID, NAME, NOTE) VALUES (2, 'Bob', 'second note')",
             "INSERT INTO PEOPLE (ID, NAME, NOTE) VALUES (3, '', 'blank name')",
             "INSERT INTO PEOPLE (ID, NAME, NOTE) VALUES (4, 'Ann', 'fourth note')",
             "CREATE UNIQUE INDEX PEOPLE_ID ON PEOPLE (ID)",
             "CREATE TABLE TWINS (NAME CHAR(20), QTY NUMERIC(10,0))",
             "INSERT INTO TWINS (NAME, QTY) VALUES ('Same', 1)", "INSERT INTO TWINS (NAME, QTY) VALUES ('Same', 1)",
             "CREATE TABLE ITEMS (ID NUMERIC(10,0), QTY NUMERIC(10,0))",
             "INSERT INTO ITEMS (ID, QTY) VALUES (1, 10)", "INSERT INTO ITEMS (ID, QTY) VALUES (2, 20)",
             "CREATE TABLE TAGS (ID NUMERIC(10,0), CODE CHAR(10))",
             "INSERT INTO TAGS (ID, CODE) VALUES (1, 'x')", "INSERT INTO TAGS (ID, CODE) VALUES (2, 'y')",
             "CREATE UNIQUE INDEX TAGS_CODE ON TAGS (CODE)",
             "CREATE TABLE ORDERS (ORDERID NUMERIC(10,0), CUSTID NUMERIC(10,0))",
             "INSERT INTO ORDERS (ORDERID, CUSTID) VALUES (1, 10)", "INSERT INTO ORDERS (ORDERID, CUSTID) VALUES (2, 20)",
             "CREATE TABLE CUSTOMERS (ID NUMERIC(10,0), NAME CHAR(20))",
             "INSERT INTO CUSTOMERS (ID, NAME) VALUES (10, 'Acme')", "INSERT INTO CUSTOMERS (ID, NAME) VALUES (20, 'Bolt')",
             "CREATE TABLE CNT (N NUMERIC(10,0), LABEL CHAR(10))", "INSERT INTO CNT (N, LABEL) VALUES (7, 'seven')"});
        AddTable("People", cs, "PEOPLE",
                 {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 20, ""}, {"Note", KZCOL_MEMO, KZCOL_MEMO_LENGTH, ""},
                  {"Born", KZCOL_DATE, 0, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
        AddTable("Twins", cs, "TWINS", {{"Name", KZCOL_TEXT, 20, ""}, {"Qty", KZCOL_NUMBER, 10, ""}});
        AddTable("Items", cs, "ITEMS", {{"Id", KZCOL_NUMBER, 10, ""}, {"Qty", KZCOL_NUMBER, 10, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
        AddTable("Tags", cs, "TAGS", {{"Id", KZCOL_NUMBER, 10, ""}, {"Code", KZCOL_TEXT, 10, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
        AddTable("Orders", cs, "ORDERS", {{"OrderId", KZCOL_NUMBER, 10, ""}, {"CustId", KZCOL_NUMBER, 10, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"OrderId", 0}}}});
        AddTable("Customers", cs, "CUSTOMERS", {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 20, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
        AddTable("Cnt", cs, "CNT", {{"N", KZCOL_COUNTER, 10, ""}, {"Label", KZCOL_TEXT, 10, ""}});
    }
    static bool AllUnlocked(KZQUERY& q) {
        for (auto* t = q.sourceTables.First(); t; t = t->Next())
            if (t->Data()->inUse) return false;
        return true;
    }

};

// The other user changes the row between the fetch and the edit.
TEST_P(QueryEdit, OptimisticCheckAgainstAnotherUser) {
    struct Case {
        const char* name;
        long row;           // visible row, ordered by Id
        const char* other;  // the other user's statement, or null
        bool erase;         // Delete in place of Lock
        long rc;
    };
    const Case cases[] = {
        {"unchanged row locks", 2, nullptr, false, 0},
        {"an empty name locks", 3, nullptr, false, 0},
        {"changed compared column", 2, "UPDATE PEOPLE SET NAME = 'Zed' WHERE ID = 2", false, 204},
        {"changed memo", 2, "UPDATE PEOPLE SET NOTE = 'other note' WHERE ID = 2", false, 204},
        {"row deleted", 2, "DELETE FROM PEOPLE WHERE ID = 2", false, 204},
        {"delete of a changed row", 2, "UPDATE PEOPLE SET NAME = 'Zed' WHERE ID = 2", true, 204},
        {"delete of an unchanged row", 2, nullptr, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run({"DELETE FROM PEOPLE", "INSERT INTO PEOPLE (ID, NAME, NOTE) VALUES (1, 'Ann', 'first note')",
             "INSERT INTO PEOPLE (ID, NAME, NOTE) VALUES (2, 'Bob', 'second note')",
             "INSERT INTO PEOPLE (ID, NAME, NOTE) VALUES (3, '', 'blank name')"});
        auto q = Open("SELECT Id, Name, Note FROM People ORDER BY Id");
        ASSERT_TRUE(q && q->IsOpen());
        ASSERT_EQ(q->FetchAbsolute(c.row), 0) << LastErrorMsg();
        const std::string before = Select("SELECT ID, NAME, NOTE FROM PEOPLE ORDER BY ID", 3);
        if (c.other) Run({c.other});
        const std::string after = Select("SELECT ID, NAME, NOTE FROM PEOPLE ORDER BY ID", 3);
        const long rc = c.erase ? q->Delete() : q->Lock();
        ASSERT_EQ(rc, c.rc) << LastErrorMsg();
        EXPECT_TRUE(c.erase || rc != 0 || !AllUnlocked(*q));
        if (rc == 0 && !c.erase) {
            // The row condition: the key and the shown texts, an empty text
            // as NULL or empty; the memo is compared after fetching.
            const std::string cond = q->sourceTables.First()->Data()->rowCondition.Text();
            // (DB2 reads a text of blanks as one blank.)
            const char* name = c.row != 3 ? "NAME='Bob'" : Src() == Source::Db2 ? "NAME=' '" : "(NAME IS NULL OR NAME='')";
            EXPECT_NE(cond.find(name), std::string::npos) << cond;
            EXPECT_NE(cond.find(Src() == Source::Db2 ? "ID=" : "ROWID="), std::string::npos) << cond;
            EXPECT_EQ(cond.find("NOTE"), std::string::npos) << cond;
        }
        if (rc) {
            EXPECT_STREQ(LastErrorMsg(), "Data in row has been changed or deleted by another user.  You must requery "
                                         "the data before you can update it.");
            EXPECT_TRUE(c.erase || AllUnlocked(*q));
            EXPECT_EQ(Select("SELECT ID, NAME, NOTE FROM PEOPLE ORDER BY ID", 3), after);  // nothing written
            EXPECT_EQ(Shown(*q, "Id"), std::to_string(c.row));                         // the row as it was shown
        } else if (c.erase) {
            long n = 0;
            ASSERT_EQ(q->RowCount(n), 0);
            EXPECT_EQ(n, 2);
            EXPECT_EQ(Select("SELECT ID FROM PEOPLE ORDER BY ID", 1), "1;3");
        } else {
            ASSERT_EQ(Set(*q, "Name", "Eve"), 0) << LastErrorMsg();
            ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
            EXPECT_TRUE(AllUnlocked(*q));
            EXPECT_EQ(Select("SELECT NAME, NOTE FROM PEOPLE WHERE ID = " + std::to_string(c.row), 2),
                      "Eve|" + std::string(c.row == 2 ? "second note" : "blank name"));
            EXPECT_EQ(q->UpdatedRowCount(), 1);
            // The query shows the row as stored, also when read again.
            ASSERT_EQ(q->FetchFirst(), 0);
            ASSERT_EQ(q->FetchAbsolute(c.row), 0);
            EXPECT_EQ(Shown(*q, "Name"), "Eve");
            EXPECT_EQ(before.empty(), false);
        }
        q->Close();
    }
}

// The other user writes between Lock and Update: PostgreSQL's row lock
// keeps them out; the query library's write finds the row changed and
// refuses. Either way nobody's change is lost.
TEST_P(QueryEdit, LockedRowIsNotOverwritten) {
    auto q = Open("SELECT Id, Name FROM People ORDER BY Id");
    ASSERT_TRUE(q && q->IsOpen());
    ASSERT_EQ(q->FetchAbsolute(2), 0) << LastErrorMsg();
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Name", "Mine"), 0);
    if (Src() == Source::Db2) {
        const char* keys[] = {"dbname", nullptr};
        const char* values[] = {testpg::Database().c_str(), nullptr};
        PGconn* other = PQconnectdbParams(keys, values, 0);
        ASSERT_EQ(PQstatus(other), CONNECTION_OK);
        PQclear(PQexec(other, "SET lock_timeout = '300ms'"));
        PGresult* r = PQexec(other, "UPDATE people SET name = 'Theirs' WHERE id = 2");
        EXPECT_NE(PQresultStatus(r), PGRES_COMMAND_OK);  // the row is locked
        PQclear(r);
        PQfinish(other);
        ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
        EXPECT_EQ(Select("SELECT NAME FROM PEOPLE WHERE ID = 2", 1), "Mine");
        // Closing the query lets go of a row still locked.
        ASSERT_EQ(q->FetchAbsolute(2), 0) << LastErrorMsg();
        ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
        ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
        other = PQconnectdbParams(keys, values, 0);
        PQclear(PQexec(other, "SET lock_timeout = '2s'"));
        r = PQexec(other, "UPDATE people SET name = 'Theirs' WHERE id = 2");
        EXPECT_EQ(PQresultStatus(r), PGRES_COMMAND_OK) << PQerrorMessage(other);
        PQclear(r);
        PQfinish(other);
        return;
    } else {
        Run({"UPDATE PEOPLE SET NAME = 'Theirs' WHERE ID = 2"});
        EXPECT_EQ(q->Update(), 204);
        EXPECT_TRUE(AllUnlocked(*q));
        EXPECT_EQ(Select("SELECT NAME FROM PEOPLE WHERE ID = 2", 1), "Theirs");
        EXPECT_EQ(q->Lock(), 204);  // the row must be read again
    }
    q->Close();
}

// Two rows that show the same values: the hidden key or row id picks the
// one fetched; a table with neither refuses the edit.
TEST_P(QueryEdit, RowsWithTheSameShownValues) {
    auto q = Open("SELECT Name FROM People WHERE Name = 'Ann'");
    ASSERT_TRUE(q && q->IsOpen());
    ASSERT_EQ(q->FetchLast(), 0) << LastErrorMsg();
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Name", "Anna"), 0);
    ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    EXPECT_EQ(Select("SELECT NAME FROM PEOPLE WHERE ID IN (1, 4) ORDER BY NAME", 1), "Ann;Anna");
    q->Close();

    auto twins = Open("SELECT Name, Qty FROM Twins");
    ASSERT_TRUE(twins && twins->IsOpen());
    ASSERT_EQ(twins->FetchFirst(), 0) << LastErrorMsg();
    if (Src() == Source::Db2) {
        // Neither a key nor a row id: which row would change is unknown.
        EXPECT_EQ(twins->Lock(), -9999);
        EXPECT_NE(std::string(LastErrorMsg()).find("cannot be changed"), std::string::npos) << LastErrorMsg();
        EXPECT_TRUE(AllUnlocked(*twins));
        EXPECT_EQ(twins->Delete(), -9999);
        EXPECT_EQ(Select("SELECT QTY FROM TWINS", 1), "1;1");
    } else {
        ASSERT_EQ(twins->Lock(), 0) << LastErrorMsg();
        ASSERT_EQ(Set(*twins, "Qty", "5"), 0);
        ASSERT_EQ(twins->Update(), 0) << LastErrorMsg();
        EXPECT_EQ(Select("SELECT QTY FROM TWINS ORDER BY QTY", 1), "1;5");
        ASSERT_EQ(twins->FetchNext(), 0);
        ASSERT_EQ(twins->Delete(), 0) << LastErrorMsg();
        EXPECT_EQ(Select("SELECT QTY FROM TWINS", 1), "5");
    }
    twins->Close();
}

const char* kItemsAndTags =
    "SELECT Items.Id, Items.Qty, Items.Qty * 2 AS Twice, Tags.Id AS TagId, Tags.Code FROM Items, Tags, Items INNER "
    "JOIN Tags ON Items.Id = Tags.Id ORDER BY Items.Id";

// A one-to-one join: both tables are written; the second fails on its
// unique index, and the row stays as it was in both.
TEST_P(QueryEdit, UpdateAcrossTwoTables) {
    auto q = Open(kItemsAndTags);
    ASSERT_TRUE(q && q->IsOpen());
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Qty", "11"), 0);
    ASSERT_EQ(Set(*q, "Code", "y"), 0);  // held by item 2
    EXPECT_NE(q->Update(), 0);
    EXPECT_TRUE(AllUnlocked(*q));
    EXPECT_EQ(Select("SELECT QTY FROM ITEMS WHERE ID = 1", 1), "10");  // the first table's write is undone
    EXPECT_EQ(Select("SELECT CODE FROM TAGS WHERE ID = 1", 1), "x");
    EXPECT_EQ(q->UpdatedRowCount(), 0);

    // The success path: the row is logged as stored, calculated column included.
    ASSERT_EQ(q->FetchAbsolute(2), 0) << LastErrorMsg();
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Qty", "21"), 0);
    ASSERT_EQ(Set(*q, "Code", "z"), 0);
    ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Twice"), "42");
    ASSERT_EQ(q->FetchFirst(), 0);
    ASSERT_EQ(q->FetchNext(), 0);
    EXPECT_EQ(Shown(*q, "Qty") + "|" + Shown(*q, "Twice") + "|" + Shown(*q, "Code"), "21|42|z");
    EXPECT_EQ(Select("SELECT ITEMS.QTY, TAGS.CODE FROM ITEMS, TAGS WHERE ITEMS.ID = 2 AND TAGS.ID = 2", 2), "21|z");
    // The old values are the new ones: the row locks again.
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    EXPECT_EQ(q->Unlock(), 0);
    q->Close();
}

// Only the many side is editable: changing its join column shows the
// other table's row it now refers to.
TEST_P(QueryEdit, ReadOnlyColumnsFollowAChangedJoinColumn) {
    auto q = Open("SELECT Orders.OrderId, Orders.CustId, Customers.Name FROM Orders, Customers, Orders INNER JOIN "
                  "Customers ON Orders.CustId = Customers.Id ORDER BY Orders.OrderId");
    ASSERT_TRUE(q && q->IsOpen());
    EXPECT_EQ(q->Column("Name")->readOnly, 1);
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Name"), "Acme");
    EXPECT_EQ(Set(*q, "Name", "Other"), -9999);
    EXPECT_STREQ(LastErrorMsg(), "Column 'Name' is read only.");
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "CustId", "20"), 0);
    ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Name"), "Bolt");
    ASSERT_EQ(q->FetchNext(), 0);
    ASSERT_EQ(q->FetchPrev(), 0);
    EXPECT_EQ(Shown(*q, "CustId") + "|" + Shown(*q, "Name"), "20|Bolt");
    EXPECT_EQ(Select("SELECT NAME FROM CUSTOMERS ORDER BY ID", 1), "Acme;Bolt");

    // A new row: no INSERT into the read-only table, whose columns show the
    // row the new one refers to.
    ASSERT_EQ(q->FetchFirst(), 0);
    ASSERT_EQ(Set(*q, "OrderId", "3"), 0);
    ASSERT_EQ(Set(*q, "CustId", "10"), 0);
    ASSERT_EQ(q->Insert(), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Name"), "Acme");
    EXPECT_EQ(Select("SELECT COUNT(*) FROM CUSTOMERS", 1), "2");
    EXPECT_EQ(Select("SELECT CUSTID FROM ORDERS WHERE ORDERID = 3", 1), "10");
    ASSERT_EQ(q->FetchLast(), 0);
    EXPECT_EQ(Shown(*q, "OrderId") + "|" + Shown(*q, "Name"), "3|Acme");
    q->Close();
}

// New rows: one INSERT per table, all or nothing; the row log grows and the
// current row stays.
TEST_P(QueryEdit, InsertAcrossTwoTables) {
    auto q = Open(kItemsAndTags);
    ASSERT_TRUE(q && q->IsOpen());
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    for (auto [column, value] : {std::pair{"Id", "3"}, {"Qty", "30"}, {"TagId", "3"}, {"Code", "w"}})
        ASSERT_EQ(Set(*q, column, value), 0) << column << " " << LastErrorMsg();
    ASSERT_EQ(q->Insert(), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Twice"), "60");
    long n = 0, row = 0;
    ASSERT_EQ(q->RowCount(n), 0);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(q->CurrentRow(row), 0);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(q->InsertedRowCount(), 1);
    EXPECT_EQ(Select("SELECT ITEMS.QTY, TAGS.CODE FROM ITEMS, TAGS WHERE ITEMS.ID = 3 AND TAGS.ID = 3", 2), "30|w");
    ASSERT_EQ(q->FetchLast(), 0);
    EXPECT_EQ(Shown(*q, "Id") + "|" + Shown(*q, "Twice") + "|" + Shown(*q, "Code"), "3|60|w");

    // The second table refuses: the first keeps nothing.
    for (auto [column, value] : {std::pair{"Id", "4"}, {"Qty", "40"}, {"TagId", "4"}, {"Code", "x"}})
        ASSERT_EQ(Set(*q, column, value), 0);
    EXPECT_NE(q->Insert(), 0);
    EXPECT_EQ(Select("SELECT COUNT(*) FROM ITEMS WHERE ID = 4", 1), "0");
    ASSERT_EQ(q->RowCount(n), 0);
    EXPECT_EQ(n, 3);

    // A new row with no value for one table inserts nothing there.
    for (auto [column, value] : {std::pair{"Id", "5"}, {"Qty", "50"}, {"TagId", ""}, {"Code", ""}})
        ASSERT_EQ(Set(*q, column, value), 0);
    ASSERT_EQ(q->Insert(), 0) << LastErrorMsg();
    EXPECT_EQ(Select("SELECT COUNT(*) FROM TAGS", 1), "3");
    ASSERT_EQ(q->RowCount(n), 0);
    EXPECT_EQ(n, 4);
    q->Close();
}

// Counter columns: the table's highest value plus 1, shown in the row; a
// single table without the row log takes the row into its cursor.
TEST_P(QueryEdit, InsertWithCounterAndThroughTheCursor) {
    auto q = Open("SELECT N, Label FROM Cnt ORDER BY N");
    ASSERT_TRUE(q && q->IsOpen());
    EXPECT_EQ(q->rowLogInUse, Src() == Source::Dbase ? 1 : 0);
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    for (const char* label : {"eight", "nine"}) {
        ASSERT_EQ(Set(*q, "Label", label), 0);
        ASSERT_EQ(q->Insert(), 0) << LastErrorMsg();
    }
    EXPECT_EQ(Shown(*q, "N"), "9");
    EXPECT_EQ(Select("SELECT N, LABEL FROM CNT ORDER BY N", 2), "7|seven;8|eight;9|nine");
    long n = 0;
    ASSERT_EQ(q->RowCount(n), 0);
    EXPECT_EQ(n, 3);
    q->Close();

    // The cursor stands on the new row afterwards: row numbers fetched next
    // still name the rows they named before, and after a delete the rows
    // that follow move up.
    auto p = Open("SELECT Id, Name FROM People ORDER BY Id");
    ASSERT_TRUE(p && p->IsOpen());
    ASSERT_EQ(p->FetchFirst(), 0) << LastErrorMsg();
    const std::string second = (p->FetchAbsolute(2), Shown(*p, "Id"));
    ASSERT_EQ(p->FetchFirst(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*p, "Id", "9"), 0);
    ASSERT_EQ(Set(*p, "Name", "New"), 0);
    ASSERT_EQ(p->Insert(), 0) << LastErrorMsg();
    EXPECT_EQ(Select("SELECT NAME FROM PEOPLE WHERE ID = 9", 1), "New");
    ASSERT_EQ(p->RowCount(n), 0);
    EXPECT_EQ(n, 5);
    ASSERT_EQ(p->FetchAbsolute(2), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*p, "Id"), second);
    ASSERT_EQ(p->FetchFirst(), 0) << LastErrorMsg();
    ASSERT_EQ(p->Delete(), 0) << LastErrorMsg();
    ASSERT_EQ(p->FetchAbsolute(1), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*p, "Id"), second);
    p->Close();
}

// A failed write leaves the row whole; a successful one keeps the columns
// the query does not show (the memo and the date).
TEST_P(QueryEdit, FailedUpdateKeepsTheRowWhole) {
    const std::string whole = Select("SELECT ID, NAME, NOTE, BORN FROM PEOPLE WHERE ID = 1", 4);
    auto q = Open("SELECT Id, Name FROM People ORDER BY Id");
    ASSERT_TRUE(q && q->IsOpen());
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Id", "2"), 0);  // refused by the unique index
    ASSERT_EQ(Set(*q, "Name", "Changed"), 0);
    EXPECT_NE(q->Update(), 0);
    EXPECT_EQ(Select("SELECT ID, NAME, NOTE, BORN FROM PEOPLE WHERE ID = 1", 4), whole);
    EXPECT_EQ(Select("SELECT COUNT(*) FROM PEOPLE", 1), "4");

    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Name", "Annie"), 0);
    ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    std::string expected = whole;
    expected.replace(expected.find("Ann"), 3, "Annie");
    EXPECT_EQ(Select("SELECT ID, NAME, NOTE, BORN FROM PEOPLE WHERE ID = 1", 4), expected);
    q->Close();
}

// Column values: a typed value gives its stored form, a text is read by the
// column's type; wrong names, read-only columns and bad texts change nothing.
TEST_P(QueryEdit, ColumnValuesOfEachType) {
    auto q = Make("SELECT Id, Name, Born, Id + 1 AS Next FROM People ORDER BY Id");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->Lock(), 100);
    EXPECT_EQ(q->Update(), 100);
    EXPECT_EQ(q->Insert(), 100);
    EXPECT_EQ(q->Delete(), 100);
    ASSERT_EQ(q->Open(0), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    EXPECT_EQ(Set(*q, "Nope", "1"), -9999);
    EXPECT_STREQ(LastErrorMsg(), "Invalid column name 'Nope'.");
    EXPECT_EQ(Set(*q, "Next", "1"), -9999);
    EXPECT_STREQ(LastErrorMsg(), "Column 'Next' is read only.");

    // A column shown twice takes the value in both places.
    auto twice = Make("SELECT Name, Name AS Again FROM People");
    ASSERT_TRUE(twice);
    ASSERT_EQ(Set(*twice, "Again", "Both"), 0) << LastErrorMsg();
    long holding = 0;
    for (auto* it = twice->FirstColumnItem(); it; it = it->Next())
        if (it->Data()->tableColumn.IComp("NAME") == 0 && it->Data()->currentValue &&
            it->Data()->currentValue->Comp("Both") == 0)
            ++holding;
    EXPECT_EQ(holding, 3);  // both result columns and their base column

    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    KZDATE leap;
    leap.Str("02/29/2024");
    ASSERT_FALSE(leap.IsEmpty());
    ASSERT_EQ(q->SetColumnData("Born", leap), 0) << LastErrorMsg();
    EXPECT_STREQ(q->Data("Born")->Text(), leap.Text());
    const std::string stored = q->Data("Born")->Text();
    EXPECT_EQ(Set(*q, "Born", "not a date"), -9999);
    EXPECT_STREQ(q->Data("Born")->Text(), stored.c_str());
    ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    EXPECT_EQ(Select("SELECT BORN FROM PEOPLE WHERE ID = 1", 1).substr(0, 10), "2024-02-29");

    // A text in the national date form, the other way in.
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Born", "12/31/1999"), 0) << LastErrorMsg();
    ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    EXPECT_EQ(Select("SELECT BORN FROM PEOPLE WHERE ID = 1", 1).substr(0, 10), "1999-12-31");
    EXPECT_EQ(Shown(*q, "Next"), "2");

    // The international form is read as that date; a day or month out of
    // range is refused, not carried into another date.
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    for (const char* bad : {"1999-06-31", "02/30/2024", "2024-13-01"}) EXPECT_EQ(Set(*q, "Born", bad), -9999) << bad;
    ASSERT_EQ(Set(*q, "Born", "1999-06-06"), 0) << LastErrorMsg();
    ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    EXPECT_EQ(Select("SELECT BORN FROM PEOPLE WHERE ID = 1", 1).substr(0, 10), "1999-06-06");
    q->Close();
}

// A result the engine evaluates itself (its condition cannot go to the data
// source): rows edit through their tables all the same, and the cursor over
// the work table only takes the row as stored.
TEST_P(QueryEdit, LocallyEvaluatedResult) {
    auto q = Open("SELECT Id, Name, Name & '!' AS Loud FROM People WHERE Name & 'x' = 'Annx' ORDER BY Id");
    ASSERT_TRUE(q && q->IsOpen());
    ASSERT_FALSE(q->localResultTable.IsEmpty());
    ASSERT_EQ(q->FetchLast(), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Id"), "4");
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Name", "Anne"), 0);
    ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Loud"), "Anne!");
    EXPECT_EQ(Select("SELECT NAME FROM PEOPLE WHERE ID = 4", 1), "Anne");
    ASSERT_EQ(q->FetchFirst(), 0);
    ASSERT_EQ(q->FetchLast(), 0);
    EXPECT_EQ(Shown(*q, "Name"), "Anne");

    ASSERT_EQ(Set(*q, "Id", "7"), 0);
    ASSERT_EQ(Set(*q, "Name", "Ann"), 0);
    ASSERT_EQ(q->Insert(), 0) << LastErrorMsg();
    EXPECT_EQ(Select("SELECT NAME FROM PEOPLE WHERE ID = 7", 1), "Ann");
    long n = 0;
    ASSERT_EQ(q->RowCount(n), 0);
    EXPECT_EQ(n, 3);

    ASSERT_EQ(q->FetchFirst(), 0);
    Run({"UPDATE PEOPLE SET NAME = 'Zed' WHERE ID = 1"});
    EXPECT_EQ(q->Delete(), 204);
    Run({"UPDATE PEOPLE SET NAME = 'Ann' WHERE ID = 1"});
    ASSERT_EQ(q->Delete(), 0) << LastErrorMsg();
    EXPECT_EQ(Select("SELECT COUNT(*) FROM PEOPLE WHERE ID = 1", 1), "0");
    ASSERT_EQ(q->Close(), 0) << LastErrorMsg();
}

// A file layer on which, once on, every write to a file under one
// directory finds the disk full.
class FullDirectory : public platform::ForwardingFileSystem {
public:
    explicit FullDirectory(std::string dir) : ForwardingFileSystem(platform::DefaultFileSystem()), dir_(std::move(dir)) {}
    long Open(const char* path, unsigned long openFlags, unsigned long openMode, platform::FileHandle* out,
              unsigned long* action) override {
        const long rc = ForwardingFileSystem::Open(path, openFlags, openMode, out, action);
        if (rc == 0 && std::string(path).rfind(dir_, 0) == 0) full_.push_back(*out);
        return rc;
    }
    long Write(platform::FileHandle h, const void* buffer, unsigned long count, unsigned long* done) override {
        if (!Full(h)) return ForwardingFileSystem::Write(h, buffer, count, done);
        *done = 0;
        return 0;
    }
    long WriteAt(platform::FileHandle h, uint64_t offset, const void* buffer, unsigned long count,
                 unsigned long* done) override {
        if (!Full(h)) return ForwardingFileSystem::WriteAt(h, offset, buffer, count, done);
        *done = 0;
        return 0;
    }
    bool on = false;
    long refused = 0;

private:
    bool Full(platform::FileHandle h) {
        if (!on || std::find(full_.begin(), full_.end(), h) == full_.end()) return false;
        ++refused;
        return true;
    }
    std::string dir_;
    std::vector<platform::FileHandle> full_;
};

// $TMP full while a row is updated (a dBase query keeps its rows in files
// of its own there): the row is written in its table and the update says
// so; its values are the row's, so that it updates again afterwards.
TEST_P(QueryEdit, UpdateWithTheTemporaryFolderFull) {
    if (Src() != Source::Dbase) GTEST_SKIP() << "no row files of the query's own";
    const std::filesystem::path tmp = dir.path / "tmp";
    std::filesystem::create_directories(tmp);
    const char* oldTmp = std::getenv("TMP");
    const std::string keptTmp = oldTmp ? oldTmp : "";
    setenv("TMP", tmp.c_str(), 1);
    FullDirectory full(tmp.string());
    platform::SetFiles(&full);
    {
        auto q = Open("SELECT Id, Name, Note FROM People ORDER BY Id");
        ASSERT_TRUE(q && q->IsOpen());
        ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
        // A note as long as a memo holds: more than the query keeps of its
        // rows in memory.
        const std::string note(65000, 'n');
        ASSERT_EQ(Set(*q, "Note", note.c_str()), 0);
        full.on = true;
        const long rc = q->Update();
        full.on = false;
        EXPECT_GT(full.refused, 0) << "the update wrote nothing to the full folder";
        if (rc != 0) {
            EXPECT_EQ(std::string(LastErrorMsg()).rfind("The row was written", 0), 0u) << LastErrorMsg();
        }
        EXPECT_EQ(Select("SELECT NOTE FROM PEOPLE WHERE ID = 1", 1), note);
        ASSERT_EQ(Set(*q, "Name", "Eve"), 0);
        EXPECT_EQ(q->Update(), 0) << LastErrorMsg();
        EXPECT_EQ(Select("SELECT NAME FROM PEOPLE WHERE ID = 1", 1), "Eve");
        q->Close();
    }
    platform::SetFiles(nullptr);
    if (oldTmp) setenv("TMP", keptTmp.c_str(), 1);
    else unsetenv("TMP");
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueryEdit,
                         ::testing::Values(Kind{"dBase", Source::Dbase}, Kind{"Oracle", Source::Oracle},
                                           Kind{"DB2", Source::Db2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
