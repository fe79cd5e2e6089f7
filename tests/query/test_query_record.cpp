// The stored query record: a byte-exact record, round trips of every query
// kind with design boxes, tolerant reading of short records, saving, and
// sources added by hand.
#include "query_fixture.h"

using namespace qtest;

namespace {

// Separator between the fields of a stored record; the fields come in a fixed order, and a record
// may end early.
const std::string FF = "\xFF";

class QueryRecord : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        AddSampleTables();
    }
    // Returns empty text when the record's text is null, so the result never holds a null char
    // pointer.
    std::string Record(KZQUERY& q) {
        KZSTRING r;
        EXPECT_EQ(q.CopyToRec(r), 0) << LastErrorMsg();
        return r.Text() ? r.Text() : "";
    }
    // On failure this still returns whatever CreateFromRec left, which the tests expect to be
    // null.
    std::unique_ptr<KZQUERY> FromRecord(const std::string& rec) {
        KZSTRING r;
        r.Str(rec.c_str());
        KZQUERY* q = nullptr;
        EXPECT_EQ(KZQUERY::CreateFromRec(&q, r, &db), 0) << LastErrorMsg();
        return std::unique_ptr<KZQUERY>(q);
    }
};

// The asserted field order is: name, an empty kind for a plain select, host text, user SQL, two
// empty fields, then the source boxes as semicolon-ended numbers with unset ones written as 0.
// After them come empty fields, then the fifth host property number 7 and a closing separator.
TEST_F(QueryRecord, ByteExactRecord) {
    auto q = Make("SELECT OrderId FROM Orders WHERE Total > 5", "Small");
    ASSERT_TRUE(q);
    q->FirstSourceItem()->Data()->box[0] = 10;
    q->FirstSourceItem()->Data()->box[3] = -4;
    q->hostText.Str("h");
    q->hostPropertyNumbers[4].Int(7);
    EXPECT_EQ(Record(*q), "Small" + FF + "" + FF + "h" + FF +
                              "SELECT Orders.OrderId \nFROM Orders \nWHERE (Orders.Total > 5)" + FF + "" + FF + "" +
                              FF + "10;0;0;-4;" + FF + "" + FF + FF + FF + FF + FF + "7" + FF);
}

// Each kind is written to a record and read back. The copy must give the same user SQL, design
// text, record bytes and boxes. The boxes are numbered 11, 22, 33… across all sources, so a
// shifted box list shows up.
TEST_F(QueryRecord, RoundTripsOfEveryKind) {
    const char* cases[] = {
        "SELECT OrderId FROM Orders",
        "SELECT DISTINCT Region FROM Orders",
        "SELECT Total INTO Big FROM Orders",
        "INSERT INTO Archive (A, B) SELECT Total, OrderId FROM Orders",
        "INSERT INTO Archive IN 'other.VLM' (A) SELECT Total FROM Orders WHERE Total > 1",
        "SELECT Total INTO Big IN 'other.VLM' FROM Orders",
        "UPDATE Orders SET Total = 0 WHERE Region = 'x'",
        "DELETE FROM Orders WHERE Total < 0",
        "SELECT o.Total, c.Name FROM Orders o, Customers c, o INNER JOIN c ON o.CustomerId = c.Id",
    };
    for (const char* sql : cases) {
        auto q = Make(sql, "Round");
        ASSERT_TRUE(q);
        long n = 1;
        for (auto* s = q->FirstSourceItem(); s; s = s->Next())
            for (long& b : s->Data()->box) b = n++ * 11;
        q->hostText.Str("text");
        q->hostNumber.Int(3);
        q->hostProperties.Str("props");
        for (long i = 0; i < 5; ++i) q->hostPropertyNumbers[i].Int(i + 20);
        const std::string rec = Record(*q);
        auto back = FromRecord(rec);
        ASSERT_TRUE(back) << sql;
        EXPECT_STREQ(back->Name(), "Round");
        EXPECT_EQ(back->QueryKind(), q->QueryKind()) << sql;
        EXPECT_STREQ(back->distinct.Text(), q->distinct.Text());
        EXPECT_STREQ(back->inFile.Text(), q->inFile.Text());
        EXPECT_EQ(UserSql(*back), UserSql(*q)) << sql;
        EXPECT_EQ(Describe(*back), Describe(*q)) << sql;
        EXPECT_EQ(Record(*back), rec) << sql;
        auto s1 = q->FirstSourceItem();
        auto s2 = back->FirstSourceItem();
        for (; s1 && s2; s1 = s1->Next(), s2 = s2->Next())
            for (int b = 0; b < 4; ++b) EXPECT_EQ(s2->Data()->box[b], s1->Data()->box[b]) << sql;
        // Both source lists must end at the same point.
        EXPECT_EQ(s1 == nullptr, s2 == nullptr);
    }
}

TEST_F(QueryRecord, ShortRecordsReadTheMissingFieldsAsEmpty) {
    // Name, kind and SQL only; the box list covers one and a half sources.
    auto q = FromRecord("Short" + FF + "" + FF + "" + FF + "SELECT * FROM Orders, Customers" + FF + "" + FF + "" + FF +
                        "1;2;3;4;5;6");
    ASSERT_TRUE(q);
    EXPECT_STREQ(q->Name(), "Short");
    const long expect[2][4] = {{1, 2, 3, 4}, {5, 6, 0, 0}};
    long i = 0;
    for (auto* s = q->FirstSourceItem(); s; s = s->Next(), ++i)
        for (int b = 0; b < 4; ++b) EXPECT_EQ(s->Data()->box[b], expect[i][b]);
    EXPECT_TRUE(q->hostProperties.IsEmpty());
    // A record holding only a name gives an empty query of kind 0.
    auto bare = FromRecord("Bare");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->columns.Count(), 0);
    EXPECT_EQ(bare->QueryKind(), 0);
    // A record whose SQL no longer reads makes no query.
    KZSTRING r;
    r.Str(("Bad" + FF + "" + FF + "" + FF + "SELECT FROM" + FF).c_str());
    KZQUERY* bad = nullptr;
    // The out pointer stays null on this failure, so the caller has nothing to free.
    EXPECT_NE(KZQUERY::CreateFromRec(&bad, r, &db), 0);
    EXPECT_EQ(bad, nullptr);
}

// The kind field must match the statement. In the passing cases, 0 goes with a plain SELECT, 3
// with DELETE and 4 with SELECT INTO. An empty kind loads for a plain SELECT elsewhere but is
// refused here for a DELETE. Each refusal gives the same damaged-record message and no query.
TEST_F(QueryRecord, KindThatDisagreesWithTheSqlIsRefused) {
    struct Case {
        const char* kind;
        const char* sql;
        bool loads;
    };
    const Case cases[] = {
        {"3", "SELECT OrderId FROM Orders WHERE OrderId = 2", false},
        {"1", "SELECT OrderId FROM Orders", false},
        {"", "DELETE FROM Orders WHERE OrderId = 2", false},
        {"0", "UPDATE Orders SET Total = 0", false},
        {"2", "DELETE FROM Orders", false},
        {"4", "SELECT Total FROM Orders", false},
        {"0", "SELECT OrderId FROM Orders", true},
        {"3", "DELETE FROM Orders WHERE OrderId = 2", true},
        {"4", "SELECT Total INTO Big FROM Orders", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.sql);
        KZSTRING r;
        r.Str(("Q" + FF + c.kind + FF + "" + FF + c.sql + FF).c_str());
        KZQUERY* q = nullptr;
        const long rc = KZQUERY::CreateFromRec(&q, r, &db);
        // Owned at once, so a query left behind by a failing load is still freed.
        std::unique_ptr<KZQUERY> owned(q);
        if (c.loads) {
            EXPECT_EQ(rc, 0) << LastErrorMsg();
            ASSERT_TRUE(owned);
            EXPECT_STREQ(owned->kind.Text(), c.kind);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(q, nullptr);
            EXPECT_STREQ(LastErrorMsg(), "The stored record of query 'Q' is damaged: its kind does not match its SQL.");
        }
    }
}

// Save stores the record under a new object number, and LoadQuery finds it whatever the case of
// the name. Saving renames duplicate result names, so the two OrderId columns are saved as
// OrderId1 and OrderId.
TEST_F(QueryRecord, SaveAndLoad) {
    auto q = Make("SELECT OrderId, Total AS OrderId FROM Orders", "Saved");
    ASSERT_TRUE(q);
    ASSERT_EQ(q->Save(), 0) << LastErrorMsg();
    EXPECT_FALSE(q->objectNumber.IsEmpty());
    KZQUERY* loaded = nullptr;
    ASSERT_EQ(db.LoadQuery(&loaded, "saved"), 0) << LastErrorMsg();
    std::unique_ptr<KZQUERY> back(loaded);
    // Saving made the names unique (the first one in list order gives way).
    EXPECT_EQ(UserSql(*back), "SELECT Orders.OrderId AS OrderId1, Orders.Total AS OrderId \nFROM Orders");
    EXPECT_STREQ(back->objectNumber.Text(), q->objectNumber.Text());
    // A second save rewrites the same record.
    back->FirstSourceItem()->Data()->box[0] = 99;
    back->lockFlag = 0;
    ASSERT_EQ(back->Save(), 0) << LastErrorMsg();
    ASSERT_EQ(db.LoadQuery(&loaded, "Saved"), 0) << LastErrorMsg();
    std::unique_ptr<KZQUERY> again(loaded);
    EXPECT_EQ(again->FirstSourceItem()->Data()->box[0], 99);

    // No shown column with an expression: nothing is stored.
    auto empty = Make("SELECT * FROM Orders", "Hidden");
    ASSERT_TRUE(empty);
    for (auto* it = empty->FirstColumnItem(); it; it = it->Next()) it->Data()->shown = 0;
    EXPECT_NE(empty->Save(), 0);
    EXPECT_STREQ(LastErrorMsg(), "Query must have at least one column in the result set.");
    // KZ_EOF from LoadQuery shows that no record was written.
    EXPECT_EQ(db.LoadQuery(&loaded, "Hidden"), KZ_EOF);
}

// Whatever Create and Save accept, LoadQuery reads back as the same design;
// repeated columns get names user SQL can carry.
TEST_F(QueryRecord, EverySavedQueryLoadsBack) {
    struct Case {
        const char* sql;
        const char* saved;  // the user SQL after saving
    };
    // A null saved text means only the load-back comparison applies. Repeated literals gain
    // aliases numbered past any existing ExprN, so with Expr1 taken the second 30 becomes Expr2.
    const Case cases[] = {
        {"SELECT 30, 30 FROM Orders", "SELECT 30, 30 AS Expr1 \nFROM Orders"},
        {"SELECT 'x', 'x' FROM Orders", "SELECT 'x', 'x' AS Expr1 \nFROM Orders"},
        {"SELECT Total AS Expr1, 30, 30 FROM Orders", "SELECT Orders.Total AS Expr1, 30, 30 AS Expr2 \nFROM Orders"},
        {"SELECT a.Total, a.Total FROM Orders a", nullptr},
        {"SELECT Total, Total, Total FROM Orders", nullptr},
        {"SELECT Total + 1, Total + 1 FROM Orders", nullptr},
        {"SELECT [Unit Price], [Unit Price] FROM [Order Details]", nullptr},
        {"SELECT Total AS [Grand Total], Region AS [Grand Total] FROM Orders", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto q = Make(c.sql, "Round");
        ASSERT_TRUE(q);
        ASSERT_EQ(q->Save(), 0) << LastErrorMsg();
        if (c.saved) {
            EXPECT_EQ(UserSql(*q), c.saved);
        }
        KZQUERY* loaded = nullptr;
        ASSERT_EQ(db.LoadQuery(&loaded, "Round"), 0) << UserSql(*q) << "\n" << LastErrorMsg();
        std::unique_ptr<KZQUERY> back(loaded);
        EXPECT_EQ(UserSql(*back), UserSql(*q));
        EXPECT_EQ(Describe(*back), Describe(*q));
        // The record is deleted, so the next case can save under the same name, Round.
        ASSERT_EQ(db.DeleteObject(KZOBJ_QUERY, "Round", 0), 0) << LastErrorMsg();
    }
    // A word of the language is never taken as a table's alias.
    for (const char* sql : {"SELECT Total FROM Orders OR", "SELECT Total FROM Orders AND Region = 'x'",
                            "SELECT Total FROM Orders NOT"})
        EXPECT_FALSE(Fail(sql).empty()) << sql;
}

// Save finds a table with the query's name and asks before replacing it. With no answers queued,
// the default answer cancels; after Yes, a second box follows, and with No to it the table record
// is gone and the query record is stored.
TEST_F(QueryRecord, SavingUnderATableNameAsksFirst) {
    auto q = Make("SELECT OrderId FROM Orders", "Customers");
    ASSERT_TRUE(q);
    // Nobody answers: the table stays and nothing is stored.
    EXPECT_EQ(q->Save(), KZ_CANCELED);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Save|Table 'Customers' already exists.  Do you want to replace it?");
    KZSTRING rec;
    EXPECT_EQ(db.GetObjectRecord(KZOBJ_TABLE, "Customers", rec, 0, 0, 0), 0);
    EXPECT_EQ(db.GetObjectRecord(KZOBJ_QUERY, "Customers", rec, 0, 0, 0), KZ_EOF);
    answers = {platform::MBID_NO};
    EXPECT_EQ(q->Save(), KZ_CANCELED);
    answers = {platform::MBID_YES, platform::MBID_NO};  // replace the design, keep its data
    EXPECT_EQ(q->Save(), 0) << LastErrorMsg();
    EXPECT_EQ(db.GetObjectRecord(KZOBJ_QUERY, "Customers", rec, 0, 0, 0), 0);
    EXPECT_EQ(db.GetObjectRecord(KZOBJ_TABLE, "Customers", rec, 0, 0, 0), KZ_EOF);
}

// Empty SQL and an empty name give an empty query called Query plus one more than the highest
// saved number. With nothing saved that is Query1; once Query7 is saved, the next is Query8.
TEST_F(QueryRecord, CreateNamesAndAliases) {
    auto first = Make("", "");
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->Name(), "Query1");
    EXPECT_EQ(first->columns.Count(), 0);
    auto named = Make("SELECT OrderId FROM Orders", "Query7");
    ASSERT_EQ(named->Save(), 0) << LastErrorMsg();
    auto next = Make("", "");
    EXPECT_STREQ(next->Name(), "Query8");

    KZQUERY q(&db);
    // A repeated table's alias gets the next count appended. Names are compared without case, but
    // the given spelling is kept: Orders, Orders2, orders3.
    EXPECT_STREQ(q.AddSource("Orders", "ORDERS", "", 0, 0, 0, 0, 0)->alias.Text(), "Orders");
    EXPECT_STREQ(q.AddSource("Orders", "ORDERS", "", 0, 0, 0, 0, 0)->alias.Text(), "Orders2");
    EXPECT_STREQ(q.AddSource("orders", "ORDERS", "", 0, 0, 0, 0, 0)->alias.Text(), "orders3");
    // Aliases are at most 64 characters long. A 64-character name is kept whole, while numbered
    // copies cut the name so that name plus suffix stays 64 long: 63 N's and 2, then 62 N's and
    // 10.
    const std::string longName(64, 'N');
    EXPECT_STREQ(q.AddSource(longName.c_str(), "", "", 0, 0, 0, 0, 0)->alias.Text(), longName.c_str());
    EXPECT_EQ(std::string(q.AddSource(longName.c_str(), "", "", 0, 0, 0, 0, 0)->alias.Text()),
              std::string(63, 'N') + "2");
    for (int i = 3; i <= 10; ++i) q.AddSource(longName.c_str(), "", "", 0, 0, 0, 0, 0);
    EXPECT_EQ(std::string(q.sources.Last()->Data()->alias.Text()), std::string(62, 'N') + "10");
}

// When the type is unchanged, AllocateData keeps the same value object and its text. Otherwise it
// gives an empty value of the new type, and oldValue takes that type too.
TEST_F(QueryRecord, AllocateDataKeepsValuesOfTheSameType) {
    KZQUERYCOLUMN c;
    c.AllocateData(KZTYPE_NUMBER);
    ASSERT_TRUE(c.Value());
    c.Value()->Str("12");
    KZSTRING* before = c.Value();
    c.AllocateData(KZTYPE_NUMBER);
    EXPECT_EQ(c.Value(), before);
    EXPECT_STREQ(c.Value()->Text(), "12");
    c.AllocateData(KZTYPE_DATE);
    EXPECT_EQ(c.Value()->DataType(), KZTYPE_DATE);
    EXPECT_TRUE(c.Value()->IsEmpty());
    EXPECT_EQ(c.oldValue->DataType(), KZTYPE_DATE);
}

}  // namespace
