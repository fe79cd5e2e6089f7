// Physical names and DDL of table designs: column and key names, the exact
// statements per data-source kind and key type, the same designs created
// for real and read back from each kind's catalogue, the clash walks, and a
// failing key dropping the new table.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include <sqlite3.h>

#include "physical_fixture.h"
#include "tests/common/python.h"

namespace {

using physical::Fixture;
using physical::Rows;
using physical::StepRecorder;

class Ddl : public Fixture {
protected:
    std::unique_ptr<KZTABLE> Design(const std::string& name) {
        KZTABLE* made = nullptr;
        EXPECT_EQ(db.CreateTable(&made, name.c_str()), 0) << LastErrorMsg();
        return std::unique_ptr<KZTABLE>(made);
    }
    // ORDERS-like design: ID number NOT NULL, NAME text(20), ODATE date;
    // a primary key on ID, a unique key on NAME, an index on ODATE
    // descending.
    std::unique_ptr<KZTABLE> Orders(const std::string& name) {
        auto t = Design(name);
        t->AddColumn("Id", "", KZCOL_NUMBER, 0, 0, 0, "", "", "", "");
        t->AddColumn("Name", "", KZCOL_TEXT, 20, 0, 1, "", "", "", "");
        t->AddColumn("Order Date", "", KZCOL_DATE, 0, 0, 1, "", "", "", "");
        t->AddKey("Pk", KZKEY_PRIMARY);
        t->AddKey("NameUq", KZKEY_UNIQUE);
        t->AddKey("DateIx", KZKEY_INDEX);
        EXPECT_EQ(t->AddKeySegment("Pk", "Id", 0), 0);
        EXPECT_EQ(t->AddKeySegment("NameUq", "Name", 0), 0);
        EXPECT_EQ(t->AddKeySegment("DateIx", "Order Date", 1), 0);
        return t;
    }
    // Runs a Python program with dbfread on the .DBF file of a physical
    // name and returns what it prints.
    std::string ReadDbf(const std::string& physical, const std::string& body) {
        const std::string script = dir / "read.py";
        std::ofstream(script) << "import dbfread, glob\n"
                                 "f = glob.glob('" + physical + ".[Dd][Bb][Ff]')[0]\n" + body;
        return testutil::RunPython(script);
    }
    // Width and decimals of every N field of a .DBF file.
    std::map<std::string, std::pair<long, long>> DbfNumberFields(const std::string& physical) {
        std::map<std::string, std::pair<long, long>> fields;
        std::istringstream in(ReadDbf(physical, "for x in dbfread.DBF(f).fields:\n"
                                                "    if x.type == 'N': print(x.name, x.length, x.decimal_count)\n"));
        std::string name;
        long length = 0, decimals = 0;
        while (in >> name >> length >> decimals) fields[name] = {length, decimals};
        return fields;
    }
    // Each column's value in the first row of the design's table, as the
    // data source keeps it: the field's text on dBase, the number as text
    // on the others.
    std::map<std::string, std::string> StoredNumbers(const KZTABLE& t) {
        const long kind = GetParam().kind;
        std::map<std::string, std::string> values;
        std::string physical = t.DbName();
        if (kind == KZDBTYPE_DBASE) {
            std::istringstream in(
                ReadDbf(physical, "r = next(iter(dbfread.DBF(f, raw=True)))\n"
                                  "for k, v in r.items(): print(k, v.decode().strip() or '-')\n"));
            std::string name, value;
            while (in >> name >> value) values[name] = value;
            return values;
        }
        for (auto* it = t.FirstColumnItem(); it; it = it->Next()) {
            const std::string column = it->Data()->DbName();
            if (IsDb2()) {
                std::string table = physical;
                for (char& ch : table) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                values[column] = testpg::Query("SELECT " + column + "::text FROM " + table + " WHERE id = 1");
            } else {
                sqlite3* file = nullptr;
                sqlite3_open((dir / "ora.db").c_str(), &file);
                sqlite3_stmt* st = nullptr;
                const std::string sql = "SELECT CAST(" + column + " AS TEXT) FROM \"" +
                                        physical.substr(physical.find('.') + 1) + "\"";
                if (sqlite3_prepare_v2(file, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
                    sqlite3_column_text(st, 0))
                    values[column] = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
                sqlite3_finalize(st);
                sqlite3_close(file);
            }
        }
        return values;
    }
    // A number's text without '+', leading zeros or trailing zero places.
    static std::string Canonical(std::string text) {
        if (!text.empty() && text[0] == '+') text.erase(0, 1);
        const bool negative = !text.empty() && text[0] == '-';
        if (negative) text.erase(0, 1);
        if (text.find('.') != std::string::npos) {
            while (!text.empty() && text.back() == '0') text.pop_back();
            if (!text.empty() && text.back() == '.') text.pop_back();
        }
        while (text.size() > 1 && text[0] == '0' && text[1] != '.') text.erase(0, 1);
        return (negative ? "-" : "") + text;
    }
    std::string Owner() const {
        const long kind = GetParam().kind;
        return kind == KZDBTYPE_DBASE ? dir / "dbf/" : kind == KZDBTYPE_ORACLE ? "PUBLIC." : "POSTGRES.";
    }
};

TEST_P(Ddl, ColumnAndKeyNames) {
    auto t = Design("Names");
    const long kind = GetParam().kind;
    const std::string longName = "An extremely long column name";
    const char* names[] = {"Order No", "Order-No", "12 Apples", "__x", "", "", longName.c_str(), longName.c_str()};
    for (const char* n : names) t->AddColumn(n, "", KZCOL_TEXT, 5, 0, 1, "", "", "", "");
    std::vector<std::string> got;
    for (auto* it = t->FirstColumnItem(); it; it = it->Next()) {
        ASSERT_EQ(t->CalculateColumnDbName(it->Data()), 0) << LastErrorMsg();
        got.push_back(it->Data()->DbName());
    }
    const std::vector<std::string> expected =
        kind == KZDBTYPE_DBASE    ? std::vector<std::string>{"ORDERNO", "ORDERNO1", "APPLES", "X", "COLUMN", "COLUMN1",
                                                             "ANEXTREMEL", "ANEXTREME1"}
        : kind == KZDBTYPE_ORACLE ? std::vector<std::string>{"ORDERNO", "ORDERNO1", "APPLES", "X", "COLUMN", "COLUMN1",
                                                             "ANEXTREMELYLONGCOLUMNNAME", "ANEXTREMELYLONGCOLUMNNAME1"}
                                  // COLUMN is a word of the server behind the DB2 kinds.
                                  : std::vector<std::string>{"ORDERNO", "ORDERNO1", "APPLES", "X", "COLUMN1", "COLUMN2",
                                                             "ANEXTREMELYLONGCOL", "ANEXTREMELYLONGCO1"};
    EXPECT_EQ(got, expected);

    // A column without any letter in its name takes the default base.
    t->AddColumn("123", "", KZCOL_TEXT, 5, 0, 1, "", "", "", "");
    KZCOLUMN* digits = t->Column("123");
    ASSERT_EQ(t->CalculateColumnDbName(digits), 0);
    EXPECT_STREQ(digits->DbName(), IsDb2() ? "COLUMN3" : "COLUMN2");

    t->AddKey("", KZKEY_INDEX);
    t->AddKey("", KZKEY_INDEX);
    auto* k1 = t->FirstKeyItem()->Data();
    auto* k2 = t->FirstKeyItem()->Next()->Data();
    ASSERT_EQ(t->CalculateKeyDbName(k1), 0);
    ASSERT_EQ(t->CalculateKeyDbName(k2), 0);
    EXPECT_STREQ(k1->dbName.Text(), "KEY");
    EXPECT_STREQ(k2->dbName.Text(), "KEY1");
}

// The statements for every key type, exactly, and the table read back from
// the data source's own catalogue.
TEST_P(Ddl, CreatesTableAndKeysAsTheKindWritesThem) {
    const long kind = GetParam().kind;
    const std::string name = IsDb2() ? "O" + std::to_string(kind) : std::string("Ord") + GetParam().label;
    auto t = Orders(name);
    StepRecorder steps;
    ASSERT_EQ(t->CreateDb(), 0) << LastErrorMsg();

    std::string table = name;
    for (char& c : table) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (kind == KZDBTYPE_DBASE) table = table.substr(0, 8);
    const std::string physicalName = Owner() + table;
    EXPECT_EQ(t->DbName(), physicalName);
    const std::string tq = kind == KZDBTYPE_DBASE ? "\"" + physicalName + "\"" : physicalName;
    std::vector<std::string> expected;
    switch (kind) {
    case KZDBTYPE_DBASE:
        expected = {"CREATE TABLE " + tq + " (ID NUMERIC(19,0) NOT NULL,NAME CHAR(20),ORDERDATE DATE)",
                    "CREATE UNIQUE INDEX PK ON " + tq + " (ID)",
                    "CREATE UNIQUE INDEX NAMEUQ ON " + tq + " (NAME)",
                    "CREATE INDEX DATEIX ON " + tq + " (ORDERDATE DESC)"};
        break;
    case KZDBTYPE_ORACLE:
        expected = {"CREATE TABLE " + tq + " (ID NUMBER(19,0) NOT NULL,NAME CHAR(20),ORDERDATE DATE)",
                    "ALTER TABLE " + tq + " ADD CONSTRAINT PUBLICORDORACLE_PK PRIMARY KEY (ID)",
                    "ALTER TABLE " + tq + " ADD CONSTRAINT PUBLICORDORACLE_NAMEUQ UNIQUE (NAME)",
                    "CREATE INDEX PUBLICORDORACLE_DATEIX ON " + tq + " (ORDERDATE DESC)"};
        break;
    default: {
        auto key = [&](const std::string& k) { return "POSTGRES" + table + "_" + k; };
        expected = {"CREATE TABLE " + tq + " (ID DECIMAL(19,0) NOT NULL,NAME CHAR(20),ORDERDATE DATE)",
                    "ALTER TABLE " + tq + " PRIMARY KEY (ID)",
                    "CREATE UNIQUE INDEX " + key("NAMEUQ") + " ON " + tq + " (NAME)",
                    "CREATE INDEX " + key("DATEIX") + " ON " + tq + " (ORDERDATE DESC)"};
    }
    }
    EXPECT_EQ(steps.Of("execute"), expected);

    // Read back from the catalogue.
    Rows columns, keys;
    switch (kind) {
    case KZDBTYPE_DBASE: {
        EXPECT_TRUE(std::filesystem::exists(physicalName + ".DBF") || std::filesystem::exists(physicalName + ".dbf"));
        // The dBase driver keeps a table's indexes beside it.
        const bool upper = std::filesystem::exists(physicalName + ".QIX");
        std::ifstream list(physicalName + (upper ? ".QIX" : ".qix"));
        std::string line;
        std::vector<std::string> indexes;
        while (std::getline(list, line)) indexes.push_back(line);
        // The NOT NULL column is listed beside the indexes.
        EXPECT_EQ(indexes, (std::vector<std::string>{"NOTNULL - ID", "UNIQUE PK ID", "UNIQUE NAMEUQ NAME",
                                                     "INDEX DATEIX ORDERDATE"}));
        break;
    }
    case KZDBTYPE_ORACLE:
        columns = Select("SELECT COLUMN_NAME, DATA_TYPE, NULLABLE FROM ALL_TAB_COLUMNS WHERE TABLE_NAME='" + table +
                         "' ORDER BY COLUMN_ID");
        EXPECT_EQ(columns, (Rows{{"ID", "NUMBER", "N"}, {"NAME", "CHAR", "Y"}, {"ORDERDATE", "DATE", "Y"}}));
        keys = Select("SELECT CONSTRAINT_NAME, CONSTRAINT_TYPE FROM ALL_CONSTRAINTS WHERE TABLE_NAME='" + table +
                      "' ORDER BY CONSTRAINT_NAME");
        EXPECT_EQ(keys, (Rows{{"PUBLICORDORACLE_NAMEUQ", "U"}, {"PUBLICORDORACLE_PK", "P"}}));
        break;
    default:
        columns = Select("SELECT NAME, COLTYPE, NULLS FROM SYSIBM.SYSCOLUMNS WHERE TBCREATOR='POSTGRES' AND TBNAME='" +
                         table + "' ORDER BY COLNO");
        EXPECT_EQ(columns, (Rows{{"ID", "DECIMAL", "N"}, {"NAME", "CHAR", "Y"}, {"ORDERDATE", "DATE", "Y"}}));
        keys = Select("SELECT UNIQUERULE, COLNAMES FROM SYSIBM.SYSINDEXES WHERE TBCREATOR='POSTGRES' AND TBNAME='" +
                      table + "' ORDER BY COLNAMES");
        EXPECT_EQ(keys, (Rows{{"P", "+ID"}, {"U", "+NAME"}, {"D", "-ORDERDATE"}}));
        ASSERT_EQ(Sql("DROP TABLE " + physicalName), 0) << LastErrorMsg();
    }
}

// A design whose name is taken in the data source or by a stored design
// gets the next number; a CREATE that finds the name taken after all moves
// on to the next one.
TEST_P(Ddl, ClashWalks) {
    const long kind = GetParam().kind;
    std::string base = std::string("CL") + (kind == KZDBTYPE_DBASE ? "" : GetParam().label);
    for (char& c : base) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string owner = Owner();
    std::vector<std::string> made;
    auto create = [&](const std::string& physicalName) {
        const std::string type = kind == KZDBTYPE_ORACLE ? "VARCHAR2(5)" : "CHAR(5)";
        ASSERT_EQ(Sql("CREATE TABLE " + InSql(physicalName) + " (A " + type + ")"), 0) << LastErrorMsg();
        made.push_back(physicalName);
    };
    // Taken in the data source: a table, and for the DB2 kinds a view.
    create(owner + base);
    if (IsDb2()) {
        ASSERT_EQ(Sql("CREATE VIEW " + owner + base + "1 AS SELECT A FROM " + owner + base), 0) << LastErrorMsg();
    }
    // Taken by a stored design that has no table yet.
    {
        auto stored = Design("Other");
        stored->AddColumn("A", "", KZCOL_TEXT, 5, 0, 1, "", "", "", "");
        stored->dbName.Str((owner + base + "2").c_str());
        KZSTRING record;
        ASSERT_EQ(stored->CopyToRec(record), 0);
        ASSERT_EQ(db.InsertObject(stored->objectNumber, 1, record), 0) << LastErrorMsg();
    }

    auto t = Design(base);
    t->AddColumn("A", "", KZCOL_TEXT, 5, 0, 1, "", "", "", "");
    ASSERT_EQ(t->CalculateTableDbName(), 0) << LastErrorMsg();
    const std::string third = IsDb2() ? owner + base + "3" : owner + base + "1";
    EXPECT_EQ(t->DbName(), IsDb2() ? third : owner + base + "1");

    // Someone creates the free name between the walk and the CREATE.
    t->dbName.Clear();
    StepRecorder steps;
    bool raced = false;
    steps.failIf = [&](const std::string& step, const std::string& text) {
        if (step == "execute" && text.rfind("CREATE TABLE", 0) == 0 && !raced) {
            raced = true;
            create(third);
        }
        return false;
    };
    ASSERT_EQ(t->CreateDb(), 0) << LastErrorMsg();
    const std::string next = IsDb2() ? owner + base + "4" : owner + base + "2";
    EXPECT_EQ(t->DbName(), kind == KZDBTYPE_DBASE || kind == KZDBTYPE_ORACLE ? owner + base + "3" : next);
    made.push_back(t->DbName());
    EXPECT_TRUE(Exists(InSql(t->DbName())));

    if (IsDb2()) {
        ASSERT_EQ(Sql("DROP VIEW " + owner + base + "1"), 0) << LastErrorMsg();
        for (const auto& m : made) Sql("DROP TABLE " + m);
    }
}

// A key the data source refuses drops the table made in the same call;
// creating keys alone never drops the table.
TEST_P(Ddl, FailingKeyDropsNewTable) {
    const std::string name = std::string("Kf") + GetParam().label;
    auto t = Design(name);
    t->AddColumn("A", "", KZCOL_TEXT, 5, 0, 1, "", "", "", "");
    t->AddKey("Empty", KZKEY_INDEX);  // no segments: "()" is refused
    StepRecorder steps;
    EXPECT_NE(t->CreateDb(), 0);
    const auto executed = steps.Of("execute");
    ASSERT_EQ(executed.size(), 3u);
    EXPECT_EQ(executed[2].rfind("DROP TABLE ", 0), 0u) << executed[2];
    const std::string created = executed[2].substr(11);
    EXPECT_TRUE(t->dbName.IsEmpty()) << "the design does not keep the dropped table's name";
    EXPECT_FALSE(Exists(created));

    // Keys only, on a table that exists: the failure leaves it alone.
    t->keys.DestroyAll();
    ASSERT_EQ(t->CreateDbPieces(1, 0), 0) << LastErrorMsg();
    const std::string table = t->DbName();
    t->AddKey("Empty", KZKEY_INDEX);
    steps.Clear();
    EXPECT_NE(t->CreateDbPieces(0, 1), 0);
    for (const auto& s : steps.Of("execute")) EXPECT_EQ(s.find("DROP"), std::string::npos) << s;
    EXPECT_TRUE(Exists(InSql(table)));
    if (IsDb2()) {
        Sql("DROP TABLE " + table);
    }
}

// An index name another table already uses moves on to the next number.
TEST_P(Ddl, KeyNameTakenElsewhere) {
    const long kind = GetParam().kind;
    if (kind == KZDBTYPE_DBASE) GTEST_SKIP() << "dBase index names belong to their table";
    const std::string name = "KC" + std::to_string(kind);
    const std::string table = Owner() + name;
    KZSTRING taken;
    KZDATABASE::NameToDbName((table + "_IX").c_str(), taken, kind == KZDBTYPE_ORACLE ? 30 : 18);
    ASSERT_EQ(Sql("CREATE TABLE " + Owner() + "OTHER" + name + " (A CHAR(5))"), 0) << LastErrorMsg();
    ASSERT_EQ(Sql(std::string("CREATE INDEX ") + taken.Text() + " ON " + Owner() + "OTHER" + name + " (A)"), 0)
        << LastErrorMsg();
    auto t = Design(name);
    t->AddColumn("A", "", KZCOL_TEXT, 5, 0, 1, "", "", "", "");
    t->AddKey("Ix", KZKEY_INDEX);
    ASSERT_EQ(t->AddKeySegment("Ix", "A", 0), 0);
    ASSERT_EQ(t->CreateDb(), 0) << LastErrorMsg();
    EXPECT_EQ(t->DbName(), table);
    EXPECT_EQ(std::string(t->FirstKeyItem()->Data()->dbName.Text()), std::string(taken.Text()) + "1");
    if (IsDb2()) {
        Sql("DROP TABLE " + table);
        Sql("DROP TABLE " + Owner() + "OTHER" + name);
    }
}

// Physical names that come from a record go into DDL only when they look
// like the names built here.
TEST_P(Ddl, RefusesForeignPhysicalNames) {
    const long kind = GetParam().kind;
    const std::string good = Owner() + "SAFE";
    const struct {
        std::string table;
        std::string column;
    } cases[] = {
        {Owner() + "X; DROP TABLE Y", "A"},
        {good, "A B"},
        {good, "A\"--"},
        {kind == KZDBTYPE_DBASE ? Owner() + "A.B.C" : "A.B.C", "A"},
    };
    for (const auto& c : cases) {
        auto t = Design("Foreign");
        t->AddColumn("A", "", KZCOL_TEXT, 5, 0, 1, "", "", "", "");
        t->FirstColumnItem()->Data()->SetDbName(c.column.c_str());
        t->dbName.Str(c.table.c_str());
        StepRecorder steps;
        EXPECT_EQ(t->CreateDb(), -9999) << c.table << " / " << c.column;
        EXPECT_TRUE(steps.Of("execute").empty()) << c.table << " / " << c.column;
    }
}

// A number column's declared length and places reach the table on every
// kind, as the data source itself shows them; a value of the full length is
// stored and read back exactly, one digit more is refused naming the
// column. No length (32) keeps the 19 digits tables always had. A length
// beyond the kind's number type refuses the design.
TEST_P(Ddl, DeclaredNumberLengthsReachTheTable) {
    const long kind = GetParam().kind;
    const bool dbase = kind == KZDBTYPE_DBASE;
    struct Case {
        const char* name;
        long length, scale;
        const char* fits;
        const char* over;
        long precision;  // in the data source: digits, or a dBase field's width
    };
    const Case all[] = {
        // dBase: the field's width is its limit (room for the sign).
        {"N1", 1, 0, "-7", "-12", dbase ? 2 : 1},
        {"N10", 10, 2, "-12345678.91", "12345678901", dbase ? 12 : 10},
        {"N19", 19, 0, "-1234567890123456789", "-12345678901234567890", dbase ? 20 : 19},
        // dBase: the sign does not fit beside 20 digits; positive values do.
        {"N20", 20, 0, "12345678901234567890", "123456789012345678901", 20},
        {"N31", 31, 0, "1234567890123456789012345678901", "12345678901234567890123456789012", 31},
        {"NDEF", 32, 0, "-123456789012345678", "-12345678901234567890", 19},
    };
    std::vector<Case> cases;
    for (const auto& c : all)
        if (!(dbase && c.length == 31)) cases.push_back(c);

    auto t = Design(IsDb2() ? "D" + std::to_string(kind) : std::string("Decl") + GetParam().label);
    t->AddColumn("Id", "", KZCOL_NUMBER, 0, 0, 0, "", "", "", "");
    for (const auto& c : cases) {
        t->AddColumn(c.name, "", KZCOL_NUMBER, 0, static_cast<short>(c.scale), 1, "", "", "", "");
        t->Column(c.name)->length.Int(c.length);
    }
    ASSERT_EQ(t->CreateDb(), 0) << LastErrorMsg();
    const std::string table = InSql(t->DbName());

    // The declared types, read from the data source's own description.
    std::map<std::string, std::pair<long, long>> declared;
    std::string stored;
    if (IsDb2()) {
        std::string name = t->DbName();
        name = name.substr(name.find('.') + 1);
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        const std::string rows = testpg::Query(
            "SELECT string_agg(upper(column_name) || ' ' || numeric_precision || ' ' || numeric_scale, ';') FROM "
            "information_schema.columns WHERE table_name = '" + name + "' AND column_name <> 'id'");
        std::istringstream in(rows);
        for (std::string item; std::getline(in, item, ';');) {
            std::istringstream f(item);
            std::string column;
            long p = 0, s = 0;
            f >> column >> p >> s;
            declared[column] = {p, s};
        }
    } else if (kind == KZDBTYPE_ORACLE) {
        sqlite3* file = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "ora.db").c_str(), &file), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(file, "SELECT sql FROM sqlite_master WHERE type='table' AND sql LIKE '%N10%'",
                                     -1, &st, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        const std::string ddl = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(file);
        for (const auto& c : cases) {
            const std::regex type(std::string("\"?") + c.name + "\"? NUMBER\\((\\d+),(\\d+)\\)");
            std::smatch m;
            if (std::regex_search(ddl, m, type)) declared[c.name] = {std::stol(m[1]), std::stol(m[2])};
        }
    } else {
        declared = DbfNumberFields(t->DbName());
    }
    for (const auto& c : cases)
        EXPECT_EQ(declared[c.name], std::make_pair(c.precision, c.scale)) << c.name;

    // A value of each column's full length, stored and read back as stored.
    // The Oracle-kind file keeps a whole number within 64 bits exactly and
    // refuses a longer one (20 digits and more) naming its column, never
    // storing it rounded.
    auto unkept = [&](const Case& c) { return kind == KZDBTYPE_ORACLE && c.length >= 20 && c.length != 32; };
    std::string columns = "ID", values = "1";
    for (const auto& c : cases) {
        if (unkept(c)) {
            EXPECT_NE(Sql("INSERT INTO " + table + " (ID," + c.name + ") VALUES (3," + c.fits + ")"), 0) << c.name;
            const char* said = LastErrorMsg();
            const std::string message = said ? said : "";
            EXPECT_NE(message.find(std::string(".") + c.name), std::string::npos) << message;
            continue;
        }
        columns += std::string(",") + c.name;
        values += std::string(",") + c.fits;
    }
    ASSERT_EQ(Sql("INSERT INTO " + table + " (" + columns + ") VALUES (" + values + ")"), 0) << LastErrorMsg();
    const std::map<std::string, std::string> read = StoredNumbers(*t);
    for (const auto& c : cases) {
        if (unkept(c)) continue;
        EXPECT_EQ(Canonical(read.at(c.name)), Canonical(c.fits)) << c.name;
    }

    // One digit more is refused: dBase and the Oracle-kind file name the
    // column; the DB2 kinds give the server's overflow, as DB2 does.
    for (const auto& c : cases) {
        ClearLastError();
        EXPECT_NE(Sql("INSERT INTO " + table + " (ID," + c.name + ") VALUES (2," + c.over + ")"), 0) << c.name;
        const std::string message = LastErrorMsg();
        const std::string first = message.substr(0, message.find('\n'));
        const std::string says = IsDb2() ? std::string("SQL0406N") : dbase ? std::string("field ") + c.name
                                                                            : std::string(".") + c.name + " (NUMBER(";
        EXPECT_NE(first.find(says), std::string::npos) << c.name << ": " << message;
    }

    // Lengths beyond the kind's number type, and more places than digits.
    const struct {
        long length, scale;
        const char* says;
    } refusals[] = {
        {dbase ? 21L : kind == KZDBTYPE_ORACLE ? 39L : 33L, 0, "declared with"},
        {dbase ? 20L : 40L, 2, "declared with"},
        {5, 6, "6 decimal places but only 5 digits"},
    };
    for (const auto& r : refusals) {
        auto refused = Design(IsDb2() ? "V" + std::to_string(kind) : std::string("Over") + GetParam().label);
        refused->AddColumn("Huge", "", KZCOL_NUMBER, 0, static_cast<short>(r.scale), 1, "", "", "", "");
        refused->Column("Huge")->length.Int(r.length);
        StepRecorder steps;
        EXPECT_NE(refused->CreateDb(), 0) << r.length;
        const std::string message = LastErrorMsg();
        EXPECT_NE(message.find("'Huge'"), std::string::npos) << message;
        EXPECT_NE(message.find(r.says), std::string::npos) << message;
        EXPECT_TRUE(steps.Of("execute").empty()) << r.length;
    }
}

class DbaseDdl : public Ddl {};

// A dBase design stored before keeps the directory of its saved table.
TEST_P(DbaseDdl, KeepsTheSavedDirectory) {
    std::filesystem::create_directories(dir.path / "elsewhere");
    auto t = Design("Moved");
    t->AddColumn("A", "", KZCOL_TEXT, 5, 0, 1, "", "", "", "");
    t->savedDbName.Str((dir / "elsewhere/MOVED").c_str());
    ASSERT_EQ(t->CalculateTableDbName(), 0) << LastErrorMsg();
    EXPECT_EQ(t->DbName(), dir / "elsewhere/MOVED");
    std::ofstream(dir / "elsewhere/MOVED.DBF").close();
    ASSERT_EQ(t->CalculateTableDbName(), 0) << LastErrorMsg();
    EXPECT_EQ(t->DbName(), dir / "elsewhere/MOVED1");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Ddl, ::testing::ValuesIn(physical::kAllKinds), physical::KindLabel);
INSTANTIATE_TEST_SUITE_P(Kinds, DbaseDdl, ::testing::Values(physical::kAllKinds[0]), physical::KindLabel);

}  // namespace
