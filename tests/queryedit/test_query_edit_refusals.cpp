// Row edits that cannot be made as asked are made safely or refused, never
// reported as done: an update of a row that was not locked, a delete where
// no table may be edited or where the row is shared through a join, texts
// longer than their column, floating values in the re-selection; and the
// opening and totals of queries over such tables. Every outcome is checked
// in the data source itself.
#include "tests/queryedit/edit_fixture.h"

using namespace qtest;
using namespace qedit;

namespace {

class EditRefusals : public EditTest {
protected:
    void SetUp() override {
        Prepare({"people", "orders", "customers", "items", "tags", "flt"});
        Run({"CREATE TABLE PEOPLE (ID NUMERIC(10,0), NAME CHAR(20))",
             "INSERT INTO PEOPLE (ID, NAME) VALUES (1, 'Ann')", "INSERT INTO PEOPLE (ID, NAME) VALUES (2, 'Bob')",
             "INSERT INTO PEOPLE (ID, NAME) VALUES (3, 'Cid')", "CREATE UNIQUE INDEX PEOPLE_ID ON PEOPLE (ID)",
             "CREATE TABLE CUSTOMERS (ID NUMERIC(10,0), NAME CHAR(20))",
             "INSERT INTO CUSTOMERS (ID, NAME) VALUES (10, 'Acme')",
             "INSERT INTO CUSTOMERS (ID, NAME) VALUES (20, 'Bolt')",
             "CREATE TABLE ORDERS (ORDERID NUMERIC(10,0), CUSTID NUMERIC(10,0))",
             "INSERT INTO ORDERS (ORDERID, CUSTID) VALUES (1, 10)",
             "INSERT INTO ORDERS (ORDERID, CUSTID) VALUES (2, 10)",
             "INSERT INTO ORDERS (ORDERID, CUSTID) VALUES (3, 20)",
             "CREATE TABLE ITEMS (ID NUMERIC(10,0), QTY NUMERIC(10,0))",
             "INSERT INTO ITEMS (ID, QTY) VALUES (1, 10)", "INSERT INTO ITEMS (ID, QTY) VALUES (2, 20)",
             "CREATE TABLE TAGS (ID NUMERIC(10,0), CODE CHAR(10))",
             "INSERT INTO TAGS (ID, CODE) VALUES (1, 'x')", "INSERT INTO TAGS (ID, CODE) VALUES (2, 'y')"});
        AddTable("People", cs, "PEOPLE", {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 20, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
        AddTable("Customers", cs, "CUSTOMERS", {{"Id", KZCOL_NUMBER, 10, ""}, {"Name", KZCOL_TEXT, 20, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
        AddTable("Orders", cs, "ORDERS", {{"OrderId", KZCOL_NUMBER, 10, ""}, {"CustId", KZCOL_NUMBER, 10, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"OrderId", 0}}}});
        AddTable("Items", cs, "ITEMS", {{"Id", KZCOL_NUMBER, 10, ""}, {"Qty", KZCOL_NUMBER, 10, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
        AddTable("Tags", cs, "TAGS", {{"Id", KZCOL_NUMBER, 10, ""}, {"Code", KZCOL_TEXT, 10, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
    }
};

// An update of a row that is not locked locks it first, with the same
// check: it is written, or refused when the row changed meanwhile.
TEST_P(EditRefusals, UpdateOfARowThatIsNotLocked) {
    struct Case {
        const char* name;
        const char* other;  // the other user's statement, or null
        bool lockFirst;     // Lock (which then fails when other is set) before the update
        long rc;
        const char* stored;
    };
    const Case cases[] = {
        {"never locked", nullptr, false, 0, "Eve"},
        {"never locked, changed by another user", "UPDATE PEOPLE SET NAME = 'Zed' WHERE ID = 2", false, 204, "Zed"},
        {"lock refused, then update", "UPDATE PEOPLE SET NAME = 'Zed' WHERE ID = 2", true, 204, "Zed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run({"UPDATE PEOPLE SET NAME = 'Bob' WHERE ID = 2"});
        auto q = Open("SELECT Id, Name FROM People ORDER BY Id");
        ASSERT_TRUE(q && q->IsOpen());
        ASSERT_EQ(q->FetchAbsolute(2), 0) << LastErrorMsg();
        if (c.other) Run({c.other});
        if (c.lockFirst) {
            EXPECT_EQ(q->Lock(), 204);
        }
        ASSERT_EQ(Set(*q, "Name", "Eve"), 0) << LastErrorMsg();
        EXPECT_EQ(q->Update(), c.rc) << LastErrorMsg();
        EXPECT_EQ(Select("SELECT NAME FROM PEOPLE WHERE ID = 2", 1), c.stored);
        EXPECT_EQ(q->UpdatedRowCount(), c.rc == 0 ? 1 : 0);
        if (c.rc == 0) {
            // The old values are what is stored: the row locks again.
            EXPECT_EQ(Shown(*q, "Name"), "Eve");
            ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
            EXPECT_EQ(q->Unlock(), 0);
        } else {
            EXPECT_EQ(Shown(*q, "Name"), "Bob");  // the row as it was read
        }
        q->Close();
    }
}

// After an insert or a delete nothing is locked: the next update of a row
// not locked locks it first as well.
TEST_P(EditRefusals, UpdateAfterInsertAndDelete) {
    auto q = Open("SELECT Id, Name FROM People ORDER BY Id");
    ASSERT_TRUE(q && q->IsOpen());
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Id", "7"), 0);
    ASSERT_EQ(Set(*q, "Name", "New"), 0);
    ASSERT_EQ(q->Insert(), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchAbsolute(2), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Name", "Bea"), 0);
    EXPECT_EQ(q->Update(), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchAbsolute(3), 0) << LastErrorMsg();
    ASSERT_EQ(q->Delete(), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Name", "Ada"), 0);
    EXPECT_EQ(q->Update(), 0) << LastErrorMsg();
    EXPECT_EQ(Select("SELECT ID, NAME FROM PEOPLE ORDER BY ID", 2), "1|Ada;2|Bea;7|New");
    q->Close();
}

// Where no table of the query may be edited, an update and a delete are
// refused and nothing changes.
TEST_P(EditRefusals, NothingEditable) {
    auto q = Open("SELECT DISTINCT Name FROM People ORDER BY Name");
    ASSERT_TRUE(q && q->IsOpen());
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
    EXPECT_EQ(q->Delete(), -9999);
    EXPECT_NE(std::string(LastErrorMsg()).find("cannot be deleted"), std::string::npos) << LastErrorMsg();
    EXPECT_EQ(q->Update(), -9999);
    EXPECT_NE(std::string(LastErrorMsg()).find("cannot be changed"), std::string::npos) << LastErrorMsg();
    EXPECT_EQ(q->UpdatedRowCount(), 0);
    long n = 0;
    ASSERT_EQ(q->RowCount(n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(Select("SELECT ID, NAME FROM PEOPLE ORDER BY ID", 2), "1|Ann;2|Bob;3|Cid");
    q->Close();
}

// A delete through a join deletes only rows that belong to the query row
// alone: never the one side of a one-to-many join.
TEST_P(EditRefusals, DeleteThroughAJoin) {
    struct Case {
        const char* name;
        const char* sql;
        long rc;
        const char* customers;
        const char* orders;
        const char* items;
        const char* tags;
        long rows;  // rows the query shows afterwards
    };
    const Case cases[] = {
        {"only the one side shown",
         "SELECT Customers.Name FROM Customers, Orders, Customers INNER JOIN Orders ON Customers.Id = Orders.CustId "
         "ORDER BY Customers.Name",
         -9999, "10;20", "1;2;3", "1;2", "1;2", 3},
        {"the many side shown",
         "SELECT Orders.OrderId, Customers.Name FROM Customers, Orders, Customers INNER JOIN Orders ON Customers.Id "
         "= Orders.CustId ORDER BY Orders.OrderId",
         0, "10;20", "2;3", "1;2", "1;2", 2},
        {"one to one",
         "SELECT Items.Qty, Tags.Code FROM Items, Tags, Items INNER JOIN Tags ON Items.Id = Tags.Id ORDER BY Items.Id",
         0, "10;20", "1;2;3", "2", "2", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run({"DELETE FROM CUSTOMERS", "DELETE FROM ORDERS", "DELETE FROM ITEMS", "DELETE FROM TAGS",
             "INSERT INTO CUSTOMERS (ID, NAME) VALUES (10, 'Acme')",
             "INSERT INTO CUSTOMERS (ID, NAME) VALUES (20, 'Bolt')",
             "INSERT INTO ORDERS (ORDERID, CUSTID) VALUES (1, 10)", "INSERT INTO ORDERS (ORDERID, CUSTID) VALUES (2, 10)",
             "INSERT INTO ORDERS (ORDERID, CUSTID) VALUES (3, 20)", "INSERT INTO ITEMS (ID, QTY) VALUES (1, 10)",
             "INSERT INTO ITEMS (ID, QTY) VALUES (2, 20)", "INSERT INTO TAGS (ID, CODE) VALUES (1, 'x')",
             "INSERT INTO TAGS (ID, CODE) VALUES (2, 'y')"});
        auto q = Open(c.sql);
        ASSERT_TRUE(q && q->IsOpen());
        ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();
        EXPECT_EQ(q->Delete(), c.rc) << LastErrorMsg();
        if (c.rc) {
            EXPECT_NE(std::string(LastErrorMsg()).find("CUSTOMERS"), std::string::npos) << LastErrorMsg();
        }
        long n = 0;
        ASSERT_EQ(q->RowCount(n), 0);
        EXPECT_EQ(n, c.rows);
        EXPECT_EQ(Select("SELECT ID FROM CUSTOMERS ORDER BY ID", 1), c.customers);
        EXPECT_EQ(Select("SELECT ORDERID FROM ORDERS ORDER BY ORDERID", 1), c.orders);
        EXPECT_EQ(Select("SELECT ID FROM ITEMS ORDER BY ID", 1), c.items);
        EXPECT_EQ(Select("SELECT ID FROM TAGS ORDER BY ID", 1), c.tags);
        q->Close();
    }
}

// A text longer than its column is refused with the column named, for an
// update and for a new row alike; one that fits is stored whole.
TEST_P(EditRefusals, TextLongerThanItsColumn) {
    const std::string fits(20, 'x');
    const std::string tooLong = std::string(60, 'y');
    auto q = Open("SELECT Id, Name FROM People ORDER BY Id");
    ASSERT_TRUE(q && q->IsOpen());
    ASSERT_EQ(q->FetchFirst(), 0) << LastErrorMsg();

    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
    EXPECT_EQ(Set(*q, "Name", tooLong.c_str()), -9999);
    EXPECT_NE(std::string(LastErrorMsg()).find("'Name'"), std::string::npos) << LastErrorMsg();
    EXPECT_EQ(Shown(*q, "Name"), "Ann");
    ASSERT_EQ(Set(*q, "Name", fits.c_str()), 0) << LastErrorMsg();
    ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    EXPECT_EQ(Select("SELECT NAME FROM PEOPLE WHERE ID = 1", 1), fits);
    ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();  // what is shown is what is stored
    EXPECT_EQ(q->Unlock(), 0);

    ASSERT_EQ(Set(*q, "Id", "9"), 0);
    EXPECT_EQ(Set(*q, "Name", (fits + "z").c_str()), -9999);
    EXPECT_NE(std::string(LastErrorMsg()).find("'Name'"), std::string::npos) << LastErrorMsg();
    ASSERT_EQ(Set(*q, "Name", "Ida"), 0);
    ASSERT_EQ(q->Insert(), 0) << LastErrorMsg();
    EXPECT_EQ(Select("SELECT ID, NAME FROM PEOPLE ORDER BY ID", 2), "1|" + fits + ";2|Bob;3|Cid;9|Ida");
    q->Close();
}

// A table design without its physical table cannot be opened: the message
// names the table.
TEST_P(EditRefusals, DesignWithoutItsTable) {
    AddTable("Loose", cs, "", {{"A", KZCOL_TEXT, 10, ""}});
    auto q = Make("SELECT A FROM Loose");
    ASSERT_TRUE(q);
    EXPECT_NE(q->Open(0), 0);
    EXPECT_NE(std::string(LastErrorMsg()).find("'Loose'"), std::string::npos) << LastErrorMsg();
    EXPECT_FALSE(q->IsOpen());
}

// A total grouped on an expression of the select list shows the group's
// value in that column.
TEST_P(EditRefusals, GroupedOnAnExpression) {
    auto q = Open("SELECT Name & '!' AS T, COUNT(Id) AS N FROM Orders, Customers, Orders INNER JOIN Customers ON "
                  "Orders.CustId = Customers.Id GROUP BY Name & '!' ORDER BY Name & '!'");
    ASSERT_TRUE(q && q->IsOpen());
    std::string rows;
    for (long rc = q->FetchFirst(); rc == 0; rc = q->FetchNext())
        rows += Shown(*q, "T") + "|" + Shown(*q, "N") + ";";
    EXPECT_EQ(rows, "Acme!|2;Bolt!|1;");
    q->Close();

    auto single = Open("SELECT Name & '!' AS T, COUNT(Id) AS N FROM People GROUP BY Name & '!'");
    ASSERT_TRUE(single && single->IsOpen());
    rows.clear();
    for (long rc = single->FetchFirst(); rc == 0; rc = single->FetchNext())
        rows += Shown(*single, "T") + "|" + Shown(*single, "N") + ";";
    EXPECT_EQ(rows, "Ann!|1;Bob!|1;Cid!|1;");
    single->Close();
}

INSTANTIATE_TEST_SUITE_P(Kinds, EditRefusals,
                         ::testing::Values(Kind{"dBase", Source::Dbase}, Kind{"Oracle", Source::Oracle},
                                           Kind{"DB2", Source::Db2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Floating values that binary fractions do not hold exactly (0.1, 1/3) are
// found again by the re-selection of Lock and Delete, in the column's own
// type: REAL, DOUBLE and FLOAT on a DB2 kind, SQLite REAL of 16 and 17
// significant digits on an Oracle-kind file.
class FloatingRows : public EditRefusals {};

TEST_P(FloatingRows, LockUpdateAndDelete) {
    if (Src() == Source::Db2) {
        testpg::Query("CREATE TABLE flt (id NUMERIC(10,0), r REAL, d DOUBLE PRECISION, f FLOAT, note CHAR(10))");
        testpg::Query("INSERT INTO flt VALUES (1, 0.1, 0.1, 0.1, 'a'), (2, 1.0/3, 1.0/3, 1.0/3, 'b'), "
                      "(3, 2.5, 2.5, 2.5, 'c')");
    } else {
        Run({"CREATE TABLE FLT (ID NUMBER(10), R REAL, D REAL, F REAL, NOTE CHAR(10))",
             "INSERT INTO FLT (ID, R, D, F, NOTE) VALUES (1, 0.1, 0.1, 0.1, 'a')",
             "INSERT INTO FLT (ID, R, D, F, NOTE) VALUES (2, 0.3333333333333333, 0.12345678901234568, "
             "1.2345678901234567, 'b')",
             "INSERT INTO FLT (ID, R, D, F, NOTE) VALUES (3, 2.5, 2.5, 2.5, 'c')"});
    }
    AddTable("Flt", cs, "FLT",
             {{"Id", KZCOL_NUMBER, 10, ""}, {"R", KZCOL_NUMBER, 10, ""}, {"D", KZCOL_NUMBER, 10, ""},
              {"F", KZCOL_NUMBER, 10, ""}, {"Note", KZCOL_TEXT, 10, ""}},
             {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
    const std::string before = Select("SELECT R, D, F FROM FLT ORDER BY ID", 3);
    auto q = Open("SELECT Id, R, D, F, Note FROM Flt ORDER BY Id");
    ASSERT_TRUE(q && q->IsOpen());
    for (long row : {1L, 2L}) {
        SCOPED_TRACE(row);
        ASSERT_EQ(q->FetchAbsolute(row), 0) << LastErrorMsg();
        ASSERT_EQ(q->Lock(), 0) << LastErrorMsg();
        ASSERT_EQ(Set(*q, "Note", "seen"), 0);
        ASSERT_EQ(q->Update(), 0) << LastErrorMsg();
    }
    EXPECT_EQ(Select("SELECT NOTE FROM FLT ORDER BY ID", 1), "seen;seen;c");
    // The floating values are left as they were.
    EXPECT_EQ(Select("SELECT R, D, F FROM FLT ORDER BY ID", 3), before);
    ASSERT_EQ(q->FetchAbsolute(2), 0) << LastErrorMsg();
    ASSERT_EQ(q->Delete(), 0) << LastErrorMsg();
    ASSERT_EQ(q->FetchAbsolute(1), 0) << LastErrorMsg();
    ASSERT_EQ(q->Delete(), 0) << LastErrorMsg();
    EXPECT_EQ(Select("SELECT ID FROM FLT ORDER BY ID", 1), "3");
    q->Close();
}

INSTANTIATE_TEST_SUITE_P(Kinds, FloatingRows,
                         ::testing::Values(Kind{"Oracle", Source::Oracle}, Kind{"DB2", Source::Db2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
