// An open application file with table designs of several data-source kinds
// (no physical tables are needed to build designs), and helpers that build
// queries and describe their designs as text.
#pragma once

#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "catalog/kztable.h"
#include "platform/msgbox.h"
#include "query/kzquery.h"
#include "tests/common/tempdir.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace qtest {

struct ColumnSpec {
    std::string name;
    short type;
    long length;
    std::string dbName;  // empty: the name upper-cased
    short decimals = 0;
};

struct KeySpec {
    std::string name;
    short type;
    std::vector<std::pair<std::string, short>> segments;  // column, descending
};

class QueryTest : public ::testing::Test {
protected:
    // Sets a column of the query's current or new row from a text.
    static long Set(KZQUERY& q, const char* column, const char* text) {
        // Returns SetColumnData's status unchanged, so a test can assert on it or ignore it.
        KZSTRING v;
        v.Str(text);
        return q.SetColumnData(column, v);
    }
    // A column's value as the query shows it.
    static std::string Shown(KZQUERY& q, const char* column) {
        // The text comes from ToEditString, so it is the column's edit form and not a raw stored
        // value; Data must return a non-null value for the named column, since it is dereferenced
        // at once.
        KZSTRING v;
        q.Data(column)->ToEditString(v, nullptr);
        return v.Text();
    }
    void SetUp() override {
        // The configuration flags are static on KZQUERY, so they are reset here and again in
        // TearDown to keep one test's SetConfiguration from reaching the next.
        KZQUERY::SetConfiguration(0, 0, 0);
        appPath = dir / "app.VLM";
        // A temporary KZDATABASE creates the file and is then dropped, and the member db opens it;
        // a failing Create stops SetUp before Open runs.
        ASSERT_EQ(KZDATABASE().Create(appPath.c_str(), "app", ""), 0) << LastErrorMsg();
        ASSERT_EQ(db.Open(appPath.c_str(), 0, 0), 0) << LastErrorMsg();
        // Each box shown is recorded as 'title|text', with null parts as empty. Queued answers are
        // handed out first in, first out, and once the queue is empty the platform's default
        // answer for the box style is returned, which the save tests rely on.
        platform::SetMessageBoxHandler([this](unsigned long, const char* title, const char* text, long style) {
            boxes.push_back(std::string(title ? title : "") + "|" + (text ? text : ""));
            if (answers.empty()) return platform::DefaultMessageBoxAnswer(style);
            const long a = answers.front();
            answers.pop_front();
            return a;
        });
        // Clears errors left by setup, so the first LastErrorMsg a test reads comes from its own
        // calls.
        ClearLastError();
    }
    void TearDown() override {
        // The handler captures this, so it is removed before the fixture goes away.
        platform::SetMessageBoxHandler(nullptr);
        KZQUERY::SetConfiguration(0, 0, 0);
        db.Close();
    }

    // Stores a table design; the data source decides its kind.
    void AddTable(const std::string& name, const std::string& dataSource, const std::string& physical,
                  const std::vector<ColumnSpec>& cols, const std::vector<KeySpec>& keys = {}) {
        KZTABLE* t = nullptr;
        ASSERT_EQ(KZTABLE::Create(&t, name.c_str(), &db), 0) << LastErrorMsg();
        // The unique_ptr frees the KZTABLE on every return, including early returns from a failing
        // ASSERT; only the record built from it is stored.
        std::unique_ptr<KZTABLE> table(t);
        table->dataSource.Str(dataSource.c_str());
        table->dbName.Str(physical.c_str());
        for (const auto& c : cols) {
            auto* item = table->AddColumn(c.name.c_str(), "", c.type, c.length, c.decimals, 1, "", "", "", "");
            // Example: a column named 'Order Details' with no dbName gets 'ORDER_DETAILS', because
            // blanks become underscores and every other character is upper-cased.
            std::string dbName = c.dbName;
            if (dbName.empty())
                for (char ch : c.name)
                    dbName += static_cast<char>(ch == ' ' ? '_' : toupper(static_cast<unsigned char>(ch)));
            item->Data()->SetDbName(dbName.c_str());
        }
        for (const auto& k : keys) {
            // The key is added before its segments, since AddKeySegment finds the key by its name.
            table->AddKey(k.name.c_str(), k.type);
            for (const auto& s : k.segments)
                ASSERT_EQ(table->AddKeySegment(k.name.c_str(), s.first.c_str(), s.second), 0) << LastErrorMsg();
        }
        KZSTRING rec;
        // A failing ASSERT here returns from AddTable only and not from the calling test.
        ASSERT_EQ(table->CopyToRec(rec), 0) << LastErrorMsg();
        KZNUMBER number;
        // The design is inserted as a table object from its record; number receives the new
        // object's number and is not read afterwards.
        ASSERT_EQ(db.InsertObject(number, KZOBJ_TABLE, rec), 0) << LastErrorMsg();
    }

    // Builds the path of a file inside the temporary directory; the fixture itself writes nothing
    // there.
    std::string Dbf(const std::string& file) const { return dir / file; }

    // The usual sample: Orders and Customers on dBase, Order Details with
    // blanks in its names.
    void AddSampleTables() {
        // Orders and Customers each get a one-column primary key, while Order Details has no key.
        // Its two blank-named columns get the explicit physical names PRICE and QTY, which the
        // translated expression tests expect.
        AddTable("Orders", "DSN=QEDBF;", Dbf("ORDERS.DBF"),
                 {{"OrderId", KZCOL_NUMBER, 0, ""}, {"CustomerId", KZCOL_NUMBER, 0, ""},
                  {"Total", KZCOL_NUMBER, 0, ""}, {"Region", KZCOL_TEXT, 10, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"OrderId", 0}}}});
        AddTable("Customers", "DSN=QEDBF;", Dbf("CUSTOMER.DBF"),
                 {{"Id", KZCOL_NUMBER, 0, ""}, {"Name", KZCOL_TEXT, 30, ""}, {"City", KZCOL_TEXT, 20, ""}},
                 {{"PK", KZKEY_PRIMARY, {{"Id", 0}}}});
        AddTable("Order Details", "DSN=QEDBF;", Dbf("DETAILS.DBF"),
                 {{"OrderId", KZCOL_NUMBER, 0, ""}, {"Unit Price", KZCOL_NUMBER, 0, "PRICE"},
                  {"Quantity", KZCOL_NUMBER, 0, "QTY"}});
    }

    // A query from SQL that must succeed.
    std::unique_ptr<KZQUERY> Make(const std::string& sql, const char* name = "Q") {
        // On failure this records only a non-fatal EXPECT and still returns whatever pointer
        // Create left, which may be null, so callers check it with ASSERT_TRUE.
        KZQUERY* q = nullptr;
        const long rc = KZQUERY::Create(&q, name, sql.c_str(), &db);
        EXPECT_EQ(rc, 0) << sql << "\n" << LastErrorMsg();
        return std::unique_ptr<KZQUERY>(q);
    }
    // The status and message of a query that must fail.
    std::string Fail(const std::string& sql) {
        // Deletes whatever Create left in q and returns the last error text, so a test can compare
        // the message or just check that it is not empty.
        KZQUERY* q = nullptr;
        const long rc = KZQUERY::Create(&q, "Q", sql.c_str(), &db);
        EXPECT_NE(rc, 0) << sql;
        delete q;
        return LastErrorMsg();
    }
    // Converts the design back to user SQL; a failed conversion is recorded as a non-fatal
    // failure.
    static std::string UserSql(KZQUERY& q) {
        KZSTRING s;
        EXPECT_EQ(q.ConvertToUserSQL(s), 0) << LastErrorMsg();
        return s.Text();
    }

    // The design as text: kind, flags, sources, result columns with their
    // parts, conditions, joins. Base columns only count.
    static std::string Describe(KZQUERY& q) {
        // The header line carries the query kind, the distinct text, the totals flag, the INTO
        // table and the IN file, so round-trip comparisons catch a change in any of them.
        std::string d = "kind=" + std::to_string(q.QueryKind()) + " distinct=" + q.distinct.Text() +
                        " totals=" + std::to_string(q.totals) + " into=" + q.intoTable.Text() + " in=" +
                        q.inFile.Text() + "\n";
        for (auto* s = q.FirstSourceItem(); s; s = s->Next())
            d += "source " + std::string(s->Data()->name.Text()) + " AS " + s->Data()->alias.Text() + "\n";
        // base counts every non-result column, including the ones skipped below, so two designs
        // that differ only in hidden base columns still compare unequal.
        long base = 0;
        for (auto* it = q.FirstColumnItem(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (!c->resultColumn) {
                ++base;
                // A base column is listed only if it is shown, has a condition or has a sort
                // direction; result columns are always listed.
                if (!c->shown && !c->conditions.First() && !c->sortDirection) continue;
            }
            d += std::string(c->resultColumn ? "col " : "base ") + c->name.Text() + " = " +
                 (c->source ? std::string(c->source->alias.Text()) + "." : "") + c->expression.Text() +
                 " db=" + c->dbExpression.Text() + " show=" + std::to_string(c->shown) + " tot=" +
                 std::to_string(c->totalFunction) + " sort=" + std::to_string(c->sortDirection);
            if (!c->destinationColumn.IsEmpty()) d += " dest=" + std::string(c->destinationColumn.Text());
            if (!c->updateTo.IsEmpty()) d += " set=" + std::string(c->updateTo.Text());
            for (auto* k = c->conditions.First(); k; k = k->Next())
                d += " [" + std::to_string(k->Data()->row) + ": " + k->Data()->text.Text() + "]";
            d += "\n";
        }
        d += "base columns " + std::to_string(base) + "\n";
        // Each join is written as its two columns' source aliases and names, followed by its type
        // and its savedRelation value; both columns and their sources must be non-null.
        for (auto* j = q.joins.First(); j; j = j->Next())
            d += "join " + std::string(j->Data()->left->source->alias.Text()) + "." + j->Data()->left->name.Text() +
                 " = " + j->Data()->right->source->alias.Text() + "." + j->Data()->right->name.Text() +
                 " type " + std::to_string(j->Data()->type) + " saved " + std::to_string(j->Data()->savedRelation) +
                 "\n";
        return d;
    }

    testutil::TempDir dir;
    std::string appPath;
    KZDATABASE db;
    // Every message box shown during the test, as 'title|text', in the order shown.
    std::vector<std::string> boxes;
    // Answers for the coming message boxes, taken from the front.
    std::deque<long> answers;
};

}  // namespace qtest
