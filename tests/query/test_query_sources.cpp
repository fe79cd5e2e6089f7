// Sources from real catalogues (a DB2-kind table with a primary and a
// unique key, a keyless table, dBase tables with their row id, the same
// table twice, saved queries with and without totals, a cycle of saved
// queries), joins, relations saved from them, and source queries.
#include "query_fixture.h"

#include "catalog/kzrelation.h"

using namespace qtest;

namespace {

// Fixture for the source tests: on top of the sample tables it adds Parts, whose unique key is
// listed before its primary key, Loose, which has only a plain index, Pair, with a two-column
// primary key, and Ref, a keyless table whose RA and RB are joined to Pair's A and B.
class QuerySources : public QueryTest {
protected:
    // The base SetUp runs first, and the tables added here exist for every test in this suite.
    void SetUp() override {
        QueryTest::SetUp();
        AddSampleTables();
        // Code's unique key comes before the primary key in the design.
        AddTable("Parts", "DSN=QEDBM;DB=SAMPLE;", "PARTS",
                 {{"Id", KZCOL_NUMBER, 0, ""}, {"Code", KZCOL_TEXT, 8, ""}, {"Name", KZCOL_TEXT, 20, ""}},
                 {{"ByCode", KZKEY_UNIQUE, {{"Code", 0}}}, {"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
        // Loose has only a KZKEY_INDEX key, so Db2TableKeys expects every key position on it to be
        // zero and no unique key to be recorded.
        AddTable("Loose", "DSN=QEDBM;DB=SAMPLE;", "LOOSE", {{"A", KZCOL_TEXT, 8, ""}, {"B", KZCOL_TEXT, 8, ""}},
                 {{"ByA", KZKEY_INDEX, {{"A", 0}}}});
        // Pair's primary key spans A then B, so a relation to Pair has to cover both columns, in
        // that order.
        AddTable("Pair", "DSN=QEDBM;DB=SAMPLE;", "PAIR",
                 {{"A", KZCOL_NUMBER, 0, ""}, {"B", KZCOL_NUMBER, 0, ""}, {"V", KZCOL_TEXT, 8, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"A", 0}, {"B", 0}}}});
        AddTable("Ref", "DSN=QEDBM;DB=SAMPLE;", "REF",
                 {{"Id", KZCOL_NUMBER, 0, ""}, {"RA", KZCOL_NUMBER, 0, ""}, {"RB", KZCOL_NUMBER, 0, ""}});
    }

    // Builds a design under the given name and stores it. A failed ASSERT here only returns from
    // this helper, so the calling test keeps running after a failed save.
    void SaveQuery(const std::string& name, const std::string& sql) {
        auto q = Make(sql, name.c_str());
        ASSERT_TRUE(q);
        ASSERT_EQ(q->Save(), 0) << LastErrorMsg();
    }

    // Finds a base column, not a result column, by exact source alias and column name, so an entry
    // in the SELECT list with the same name is never returned. Returns nullptr when there is no
    // match.
    static KZQUERYCOLUMN* Base(KZQUERY& q, const char* alias, const char* name) {
        for (auto* it = q.FirstColumnItem(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (!c->resultColumn && c->source && c->source->alias == alias && c->name == name) return c;
        }
        return nullptr;
    }
    // Collects the text of each entry in uniqueKeys, in list order. Db2TableKeys shows each entry
    // as the database table and column names, each followed by ';', for example "PARTS;CODE;".
    static std::vector<std::string> UniqueKeys(KZQUERY& q) {
        std::vector<std::string> v;
        for (auto* it = q.uniqueKeys.First(); it; it = it->Next()) v.push_back(it->Data()->Text());
        return v;
    }
};

TEST_F(QuerySources, Db2TableKeys) {
    auto q = Make("SELECT * FROM Parts");
    ASSERT_TRUE(q);
    KZQUERYCOLUMN* id = Base(*q, "Parts", "Id");
    KZQUERYCOLUMN* code = Base(*q, "Parts", "Code");
    KZQUERYCOLUMN* name = Base(*q, "Parts", "Name");
    ASSERT_TRUE(id && code && name);
    // Id is the only column of the primary key, so it is at position 1. Code is not in that key,
    // so it is at 0.
    EXPECT_EQ(id->primaryKeyPosition, 1);
    EXPECT_EQ(code->primaryKeyPosition, 0);
    // Row identity from the first key that is not a plain index.
    EXPECT_EQ(code->uniqueKeyPosition, 1);
    // Id is in the primary key, but ByCode comes first in the design, so Id gets no unique key
    // position.
    EXPECT_EQ(id->uniqueKeyPosition, 0);
    // Both keys are still listed, in design order (ByCode, then PK), under their upper-case
    // database names.
    EXPECT_EQ(UniqueKeys(*q), (std::vector<std::string>{"PARTS;CODE;", "PARTS;ID;"}));
    // dbExpression holds the database column name, not the design name "Id".
    EXPECT_STREQ(id->dbExpression.Text(), "ID");
    EXPECT_STREQ(code->tableColumn.Text(), "CODE");
    EXPECT_EQ(code->width, 8);
    EXPECT_EQ(code->dataColumn, 1);
    EXPECT_EQ(q->sourceTables.Count(), 1);
    // Every column of the single source points at the one shared source table entry.
    EXPECT_EQ(code->sourceTable, q->sourceTables.First()->Data());
    EXPECT_STREQ(q->FirstSourceItem()->Data()->tableName.Text(), "PARTS");
    EXPECT_STREQ(q->FirstSourceItem()->Data()->connectString.Text(), "DSN=QEDBM;DB=SAMPLE;");
    // A DB2-kind source gets no hidden row id column, unlike the dBase sources in the next test.
    for (auto* it = q->FirstColumnItem(); it; it = it->Next()) EXPECT_EQ(it->Data()->hiddenRowId, 0);

    // Loose has neither a primary nor a unique key, so every position stays zero.
    auto loose = Make("SELECT * FROM Loose");
    ASSERT_TRUE(loose);
    for (auto* it = loose->FirstColumnItem(); it; it = it->Next()) {
        EXPECT_EQ(it->Data()->uniqueKeyPosition, 0);
        EXPECT_EQ(it->Data()->primaryKeyPosition, 0);
    }
    EXPECT_TRUE(UniqueKeys(*loose).empty());
}

TEST_F(QuerySources, DbaseRowIdAndTheSameTableTwice) {
    // Reading the same table twice gives two sources and two source table entries, one for each
    // copy.
    auto q = Make("SELECT * FROM Orders, Orders");
    ASSERT_TRUE(q);
    ASSERT_EQ(q->sources.Count(), 2);
    KZQUERYSOURCE* first = q->sources.Item(0)->Data();
    KZQUERYSOURCE* second = q->sources.Item(1)->Data();
    EXPECT_STREQ(first->alias.Text(), "Orders");
    // The second copy is given the table name with "2" added as its alias.
    EXPECT_STREQ(second->alias.Text(), "Orders2");
    EXPECT_EQ(q->sourceTables.Count(), 2);
    // rowIds counts the hidden row id columns. perSource counts the base columns of each copy,
    // with index 0 for the first copy.
    long rowIds = 0, perSource[2] = {0, 0};
    for (auto* it = q->FirstColumnItem(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        // Result columns belong to the SELECT list, not to a source, so they are skipped.
        if (c->resultColumn) continue;
        ASSERT_TRUE(c->source == first || c->source == second);
        ++perSource[c->source == first ? 0 : 1];
        // Each set is bound to its own source and source table.
        EXPECT_EQ(c->sourceTable, q->sourceTables.Item(c->source == first ? 0 : 1)->Data());
        if (c->hiddenRowId) {
            ++rowIds;
            EXPECT_STREQ(c->name.Text(), "DBROWID");
            EXPECT_STREQ(c->dbExpression.Text(), "ROWID");
            EXPECT_EQ(c->uniqueKeyPosition, 1);
            EXPECT_EQ(c->shown, 0);  // not even SELECT * shows it
            EXPECT_EQ(c->dataColumn, 0);
        } else {
            EXPECT_EQ(c->shown, 1);
            EXPECT_EQ(c->uniqueKeyPosition, 0);  // the primary key does not identify dBase rows
        }
    }
    EXPECT_EQ(rowIds, 2);
    // Each copy has five base columns: the four Orders columns plus its DBROWID.
    EXPECT_EQ(perSource[0], 5);
    EXPECT_EQ(perSource[1], 5);
    // The writer spells out the alias only for the copy, because the first source's alias equals
    // the table name.
    EXPECT_EQ(UserSql(*q), "SELECT * \nFROM Orders, Orders Orders2");
}

TEST_F(QuerySources, SavedQueriesAsSources) {
    // Big has no totals and mixes a plain column, an aliased column and a star.
    SaveQuery("Big", "SELECT OrderId, Total AS Amount, o.* FROM Orders o WHERE Total > 5");
    // ByRegion has totals, so only its grouped and aggregated columns can be read from it.
    SaveQuery("ByRegion", "SELECT Region, SUM(Total) AS S, COUNT(*) AS N FROM Orders GROUP BY Region");

    auto q = Make("SELECT Big.Amount, ByRegion.S FROM Big, ByRegion");
    ASSERT_TRUE(q);
    std::vector<std::string> big, byRegion;
    for (auto* it = q->FirstColumnItem(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->resultColumn) continue;
        (c->source->alias == "Big" ? big : byRegion).push_back(c->name.Text());
        EXPECT_EQ(c->primaryKeyPosition, 0);  // never copied: no relation from a saved query
    }
    // Without totals: the shown columns, the star itself left out but the
    // base columns it shows taken (DBROWID never).
    EXPECT_EQ(big, (std::vector<std::string>{"OrderId", "Amount", "OrderId", "CustomerId", "Total", "Region"}));
    // With totals: the grouped and aggregated columns, COUNT(*) included.
    EXPECT_EQ(byRegion, (std::vector<std::string>{"Region", "S", "N"}));
    // A saved query is not a database table, so its source has no connect string.
    EXPECT_TRUE(q->FirstSourceItem()->Data()->connectString.IsEmpty());
    // Each saved query's source table is copied once.
    EXPECT_EQ(q->sourceTables.Count(), 2);
    KZQUERYCOLUMN* amount = Base(*q, "Big", "Amount");
    ASSERT_TRUE(amount);
    // Amount is traced back through Big to Orders.Total. It points at Big's copied source table,
    // the first in the list, and keeps the database column name.
    EXPECT_EQ(amount->sourceTable, q->sourceTables.Item(0)->Data());
    EXPECT_STREQ(amount->tableColumn.Text(), "TOTAL");
    // Only the requested columns are written, each qualified by its saved-query source.
    EXPECT_EQ(UserSql(*q), "SELECT Big.Amount, ByRegion.S \nFROM Big, ByRegion");
}

TEST_F(QuerySources, QueriesThatReachThemselvesAreRefused) {
    SaveQuery("A", "SELECT * FROM Orders");
    SaveQuery("B", "SELECT * FROM A");
    // Saving under an existing name replaces A, which closes the cycle A → B → A.
    SaveQuery("A", "SELECT * FROM B");  // A now reads B, which reads A
    KZQUERY* q = nullptr;
    // Loading fails and leaves the out pointer null, so the caller has no half-built design to
    // free.
    EXPECT_NE(db.LoadQuery(&q, "A"), 0);
    EXPECT_EQ(q, nullptr);
    EXPECT_NE(std::string(LastErrorMsg()).find("refers to itself"), std::string::npos) << LastErrorMsg();
    // B reads A, which reads B, so a design built over B is refused with the same message.
    const std::string msg = Fail("SELECT * FROM B");
    EXPECT_NE(msg.find("refers to itself"), std::string::npos) << msg;
}

TEST_F(QuerySources, AddJoinCases) {
    auto q = Make("SELECT * FROM Orders, Customers, Orders Orders2");
    ASSERT_TRUE(q);
    KZQUERYJOIN* j = nullptr;
    // A null out pointer or a null column name returns 97.
    EXPECT_EQ(q->AddJoin(nullptr, "Orders", "CustomerId", "Customers", "Id", 0, 0), 97);
    EXPECT_EQ(q->AddJoin(&j, "Orders", nullptr, "Customers", "Id", 0, 0), 97);
    // The same source under two spellings is refused.
    EXPECT_EQ(q->AddJoin(&j, "Orders", "CustomerId", "orders", "OrderId", 0, 0), 112);
    // A column the source lacks: no join, no error.
    EXPECT_EQ(q->AddJoin(&j, "Orders", "Nope", "Customers", "Id", 0, 0), 0);
    // The out pointer is left null, which tells the caller that no join was made.
    EXPECT_EQ(j, nullptr);
    // Source and column names are matched regardless of case.
    EXPECT_EQ(q->AddJoin(&j, "orders", "customerid", "CUSTOMERS", "id", 0, 0), 0);
    ASSERT_NE(j, nullptr);
    KZQUERYJOIN* again = nullptr;
    // The same pair of columns given the other way round finds the existing join. The join is
    // returned with its type updated to 1, and no second join is added.
    EXPECT_EQ(q->AddJoin(&again, "Customers", "Id", "Orders", "CustomerId", 1, 0), 0);
    EXPECT_EQ(again, j);
    EXPECT_EQ(j->type, 1);
    EXPECT_EQ(q->joins.Count(), 1);
    // The copy of Orders joins to the first one.
    EXPECT_EQ(q->AddJoin(&again, "Orders", "OrderId", "Orders2", "CustomerId", 0, 0), 0);
    // The copy and the original count as different sources, so this join is added beside the first
    // one.
    EXPECT_EQ(q->joins.Count(), 2);
}

TEST_F(QuerySources, RelationsSavedFromJoins) {
    const std::string sql =
        "SELECT * FROM Orders, Customers, Orders INNER JOIN Customers ON Orders.CustomerId = Customers.Id";
    auto q = Make(sql);
    ASSERT_TRUE(q);
    KZQUERYJOIN* j = q->joins.First()->Data();
    // No relation is stored for this pair yet, so the flag starts at 0.
    EXPECT_EQ(j->savedRelation, 0);
    ASSERT_EQ(q->SaveRelation(j), 0) << LastErrorMsg();
    EXPECT_EQ(j->savedRelation, 1);
    // Saving again is refused while the flag is set.
    EXPECT_NE(q->SaveRelation(j), 0);
    EXPECT_STREQ(LastErrorMsg(), "Relation has already been saved.");
    // The stored record names both tables and the referencing column.
    KZRELATION stored(&db);
    stored.referencingTable.Str("Orders");
    stored.referencedTable.Str("Customers");
    stored.AddColumn("CustomerId");
    // FindDuplicateRelation returns 0 when a matching stored relation exists. After the delete
    // below, it returns KZ_EOF.
    EXPECT_EQ(stored.FindDuplicateRelation(&db), 0);
    // A query that reads the same join sees the stored relation at once.
    auto other = Make(sql);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->joins.First()->Data()->savedRelation, 1);
    // Deleting clears the flag. A second delete finds nothing stored and returns KZ_EOF.
    ASSERT_EQ(q->DeleteRelation(j), 0) << LastErrorMsg();
    EXPECT_EQ(j->savedRelation, 0);
    EXPECT_EQ(q->DeleteRelation(j), KZ_EOF);
    EXPECT_EQ(stored.FindDuplicateRelation(&db), KZ_EOF);
}

TEST_F(QuerySources, RelationsFollowTheKeyOrder) {
    auto q = Make("SELECT * FROM Ref, Pair");
    ASSERT_TRUE(q);
    KZQUERYJOIN* jb = nullptr;
    KZQUERYJOIN* ja = nullptr;
    // This join covers only B, the second column of Pair's primary key.
    ASSERT_EQ(q->AddJoin(&jb, "Ref", "RB", "Pair", "B", 0, 0), 0);
    KZRELATION* r = nullptr;
    // Without A in the join, Pair's full primary key is not covered, so no relation can be built.
    EXPECT_NE(q->CreateRelationFromJoin(&r, jb), 0);
    EXPECT_STREQ(LastErrorMsg(), "Relation cannot be saved because the 'A' column of the primary key of the 'Pair' "
                                 "table is not included in the join.");
    ASSERT_EQ(q->AddJoin(&ja, "Ref", "RA", "Pair", "A", 0, 0), 0);
    // Once both key columns are joined, building from jb alone succeeds. The relation takes every
    // join between the two sources and orders the columns by the key, so RA comes before RB.
    ASSERT_EQ(q->CreateRelationFromJoin(&r, jb), 0) << LastErrorMsg();
    // CreateRelationFromJoin hands the new relation to the caller, so the test takes ownership and
    // frees it.
    std::unique_ptr<KZRELATION> relation(r);
    std::vector<std::string> cols;
    for (auto* it = relation->columns.First(); it; it = it->Next()) cols.push_back(it->Data()->Text());
    EXPECT_EQ(cols, (std::vector<std::string>{"RA", "RB"}));
    EXPECT_STREQ(relation->referencingTable.Text(), "Ref");
    EXPECT_STREQ(relation->referencedTable.Text(), "Pair");
    // One stored relation covers both joins, so saving through ja also marks jb as saved.
    ASSERT_EQ(q->SaveRelation(ja), 0) << LastErrorMsg();
    EXPECT_EQ(ja->savedRelation, 1);
    EXPECT_EQ(jb->savedRelation, 1);

    KZQUERYJOIN* jv = nullptr;
    ASSERT_EQ(q->AddJoin(&jv, "Ref", "Id", "Pair", "V", 0, 0), 0);
    // Joining V, which is not in Pair's primary key, makes the whole set of joins unfit for a
    // relation, even when building starts from ja.
    EXPECT_NE(q->CreateRelationFromJoin(&r, ja), 0);
    EXPECT_STREQ(LastErrorMsg(), "Relation cannot be saved because the join includes the 'V' column of the 'Pair' "
                                 "table which is not part of the primary key.");
    EXPECT_NE(q->CreateRelationFromJoin(&r, nullptr), 0);
    EXPECT_STREQ(LastErrorMsg(),
                 "You need to select a join between two tables before trying to save a table relation.");

    SaveQuery("Big", "SELECT OrderId, CustomerId FROM Orders");
    auto s = Make("SELECT * FROM Big, Customers, Big INNER JOIN Customers ON Big.CustomerId = Customers.Id");
    ASSERT_TRUE(s);
    // Big is a saved query, so a join on it cannot become a table relation.
    EXPECT_NE(s->SaveRelation(s->joins.First()->Data()), 0);
    EXPECT_STREQ(LastErrorMsg(), "Only joins between tables may be saved as relations.  Joins involving subqueries "
                                 "cannot be relations.");
}

TEST_F(QuerySources, SourceQueries) {
    // In Pair's primary key, the second value of each key column is 1 for Region and 0 for Id. The
    // SQL expected below shows that 1 gives a descending sort.
    AddTable("Sales", "DSN=QEDBF;", Dbf("SALES.DBF"), {{"Id", KZCOL_NUMBER, 0, ""}, {"Region", KZCOL_TEXT, 4, ""}},
             {{"ByRegion", KZKEY_INDEX, {{"Region", 0}}}, {"PK", KZKEY_PRIMARY, {{"Region", 1}, {"Id", 0}}}});
    KZQUERY* q = nullptr;
    // For a table name, the source query is SELECT * ordered by the primary key: Region DESC, then
    // Id. The plain ByRegion index is ignored.
    ASSERT_EQ(db.CreateSourceQuery(&q, "Sales"), 0) << LastErrorMsg();
    std::unique_ptr<KZQUERY> sales(q);
    EXPECT_STREQ(sales->Name(), "Sales");
    EXPECT_EQ(UserSql(*sales), "SELECT * \nFROM Sales \nORDER BY Sales.Region DESC, Sales.Id");

    // SQL text gives an unsaved query named TEMP.
    ASSERT_EQ(db.CreateSourceQuery(&q, "select OrderId from Orders"), 0) << LastErrorMsg();
    std::unique_ptr<KZQUERY> temp(q);
    EXPECT_STREQ(temp->Name(), "TEMP");
    // Text that is neither a known name nor a SELECT returns 306. "SELECTED" only starts with the
    // keyword's letters.
    EXPECT_EQ(db.CreateSourceQuery(&q, "SELECTED"), 306);
    EXPECT_EQ(db.CreateSourceQuery(&q, ""), 306);

    SaveQuery("Wipe", "DELETE FROM Orders WHERE Total < 0");
    q = nullptr;
    // An action query is refused, and the out pointer stays null.
    EXPECT_NE(db.CreateSourceQuery(&q, "Wipe"), 0);
    EXPECT_STREQ(LastErrorMsg(), "Action queries cannot be used as a data source.");
    EXPECT_EQ(q, nullptr);
    SaveQuery("Big", "SELECT OrderId FROM Orders");
    // The name is matched regardless of case, and the query keeps its stored spelling and object
    // number.
    ASSERT_EQ(db.CreateSourceQuery(&q, "big"), 0) << LastErrorMsg();
    std::unique_ptr<KZQUERY> big(q);
    EXPECT_STREQ(big->Name(), "Big");
    EXPECT_FALSE(big->objectNumber.IsEmpty());
}

TEST_F(QuerySources, InsertDestinationColumns) {
    // The design names Amount and Ref map to the database names AMT and REFNO.
    AddTable("Archive", "DSN=QEDBF;", Dbf("ARCHIVE.DBF"),
             {{"Amount", KZCOL_NUMBER, 0, "AMT"}, {"Ref", KZCOL_NUMBER, 0, "REFNO"}});
    auto q = Make("INSERT INTO Archive (Amount, Ref, Surplus) SELECT Total, OrderId FROM Orders");
    ASSERT_TRUE(q);
    // Only destination names that exist in Archive are listed, each as its design name then its
    // database name, each followed by ';'.
    EXPECT_STREQ(q->destinationColumns.Text(), "Amount;AMT;Ref;REFNO;");
    EXPECT_EQ(q->QueryKind(), KZQUERY_INSERT);
    // The surplus destination name is dropped.
    EXPECT_EQ(UserSql(*q), "INSERT  \nINTO Archive (Amount, Ref) \nSELECT Orders.Total, Orders.OrderId \nFROM Orders");
}

}  // namespace

namespace {

TEST_F(QuerySources, DestinationInAnotherApplication) {
    // other.VLM beside the application holds the destination design.
    const std::string otherPath = dir / "other.VLM";
    // Creates a second, empty application file in the test directory.
    ASSERT_EQ(KZDATABASE().Create(otherPath.c_str(), "other", ""), 0) << LastErrorMsg();
    {
        // The other database is closed and destroyed at the end of this block, before the query
        // reads the file.
        KZDATABASE other;
        ASSERT_EQ(other.Open(otherPath.c_str(), 0, 0), 0) << LastErrorMsg();
        KZTABLE* t = nullptr;
        ASSERT_EQ(KZTABLE::Create(&t, "Archive", &other), 0);
        std::unique_ptr<KZTABLE> table(t);
        table->dataSource.Str("DSN=QEDBF;");
        table->dbName.Str(Dbf("ARCH2.DBF").c_str());
        table->AddColumn("Amount", "", KZCOL_NUMBER, 0, 0, 1, "", "", "", "")->Data()->SetDbName("AMT");
        KZSTRING rec;
        // The table design is written into a record and stored as a table object in the other
        // application.
        ASSERT_EQ(table->CopyToRec(rec), 0);
        KZNUMBER number;
        ASSERT_EQ(other.InsertObject(number, KZOBJ_TABLE, rec), 0) << LastErrorMsg();
        other.Close();
    }
    auto q = Make("INSERT INTO Archive IN 'other.VLM' (Amount) SELECT Total FROM Orders");
    ASSERT_TRUE(q);
    // The column is found in the other application, with its database name AMT.
    EXPECT_STREQ(q->destinationColumns.Text(), "Amount;AMT;");
    // A missing application leaves the list empty; the query still reads.
    auto missing = Make("INSERT INTO Archive IN 'gone.VLM' (Amount) SELECT Total FROM Orders");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->destinationColumns.IsEmpty());
    // Loading the destination columns directly reports the missing application as an error.
    EXPECT_NE(missing->LoadDestinationTableColumns(), 0);
}

}  // namespace
