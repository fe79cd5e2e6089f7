// dBase files as other programs leave them: damaged headers, records and
// memos refused or reported, numbers kept exact to the last digit, and texts
// in the file's code page.
#include "tests/qelib/qetest.h"

#include <functional>

using namespace qetest;

namespace {


// Reads the whole file as raw bytes, so whole files can be compared before and after a statement;
// a file that cannot be opened reads as an empty string.
std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opening with both in and out keeps the existing content, where out alone would truncate it. The
// given bytes then overwrite the file in place from offset at, which is how header fields and
// record bytes are damaged below.
void Patch(const std::string& path, size_t at, const std::string& bytes)
{
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(std::streamoff(at));
    f.write(bytes.data(), std::streamsize(bytes.size()));
}

// Gives the two bytes of a 16-bit count, low byte first, as dBase header lengths are stored; 60000
// = 0xEA60 gives 0x60 then 0xEA. Only values below 65536 survive, since the high byte is cut to a
// char.
std::string Le16(unsigned v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

// Opens a connection on the temporary directory. A failed connect is recorded as a non-fatal
// expectation and 0 is still returned, so later calls fail with the library's own error.
short Connect(const TempDir& dir)
{
    short c = QueryLibConnect(("DSN=QEDBF;DB=" + dir.str()).c_str());
    EXPECT_NE(c, 0) << ErrorText();
    return c;
}

// Statements run through the library; false with the error text kept.
bool Sql(short conn, const std::string& sql, std::string* err = nullptr)
{
    short st = QueryLibExecute(conn, sql.c_str());
    // The error text is taken straight after execution, so a statement refused before any handle
    // exists keeps its message.
    if (err) *err = ErrorText();
    if (!st) return false;
    // Every row is fetched, so errors raised while reading records, such as a damaged numeral,
    // come out here and not only at execution.
    while (QueryLibFetchNext(st) == 0) {}
    // Only an end-of-data status after the last fetch counts as success; any other status means
    // fetching stopped on an error.
    bool ok = QueryLibStatus() == QE_EOF;
    // The error from fetching replaces the one taken at execution.
    if (err && !ok) *err = ErrorText();
    QueryLibEndStatement(st);
    return ok;
}

// Each case builds fresh tables, damages one file on disk, then checks that reads, and sometimes
// writes, fail with the expected text and that neither file changes.
TEST(DbaseDamage, DamagedFilesAreRefusedAndLeftAsTheyWere)
{
    // T: A CHAR(23), N NUMERIC(20,0) = 43 bytes of fields; 200 records.
    // Header 32 + 2 * 32 + 1 = 97; records of 44 bytes.
    // M: A CHAR(3), NOTE MEMO; one record with a memo in block 1.
    const size_t tHeader = 97, tRec = 44, mHeader = 97, mRec = 14;
    // One kind of damage, the table it hits and the error it must cause.
    struct Case {
        const char* what;
        const char* table;
        // Runs on the directory after the tables are written and the connection is closed, and
        // changes their bytes.
        std::function<void(const std::string& dir)> damage;
        const char* error;     // part of the error of a read
        // When false, an UPDATE of another column must succeed and touch only that column's bytes.
        bool writeRefused;     // an INSERT is refused too
    };
    // Header bytes 8-9 hold the header length and 10-11 the record length. T's header is 97 bytes
    // and its records 44 (1 + 23 + 20); M's records are 14 (1 + 3 + 10).
    const Case cases[] = {
        {"record length far beyond the fields", "T",
         [&](const std::string& d) { Patch(d + "/T.DBF", 10, Le16(60000)); }, "damaged dBase header", true},
        {"record length one too large", "T", [&](const std::string& d) { Patch(d + "/T.DBF", 10, Le16(tRec + 1)); },
         "damaged dBase header", true},
        {"header length one too large", "T",
         [&](const std::string& d) { Patch(d + "/T.DBF", 8, Le16(tHeader + 1)); }, "damaged dBase header", true},
        {"header length one too small", "T",
         [&](const std::string& d) { Patch(d + "/T.DBF", 8, Le16(tHeader - 1)); }, "damaged dBase header", true},
        {"header length 32 too large", "T",
         [&](const std::string& d) { Patch(d + "/T.DBF", 8, Le16(tHeader + 32)); }, "damaged dBase header", true},
        {"field of length 0", "T",
         [&](const std::string& d) {
             // Offset 32 + 32 + 16 is the length byte of the second field descriptor, N's. Setting
             // it to 0 leaves 1 + 23 + 0 = 24 bytes of record.
             Patch(d + "/T.DBF", 32 + 32 + 16, std::string(1, '\0'));
             // The record length is set to 44 - 20 = 24, to match the fields, so the zero-length
             // field is the only fault in the header.
             Patch(d + "/T.DBF", 10, Le16(tRec - 20));
         },
         "damaged dBase header", true},
        {"not a table at all", "T", [&](const std::string& d) { std::ofstream(d + "/T.DBF") << "not a table"; },
         "not a dBase file", true},
        {"memo block past the memo file's end", "M",
         [&](const std::string& d) { Patch(d + "/M.DBF", mHeader + 1 + 3, "    999999"); }, "damaged memo file",
         false},
        {"memo pointer that is not a number", "M",
         [&](const std::string& d) { Patch(d + "/M.DBF", mHeader + 1 + 3, "    12ab  "); }, "damaged memo file",
         false},
        {"memo file cut inside a memo", "M",
         [&](const std::string& d) { std::filesystem::resize_file(d + "/M.DBT", 512 + 100); }, "damaged memo file",
         false},
        {"numeric field holding no numeral", "T",
         [&](const std::string& d) { Patch(d + "/T.DBF", tHeader + 1 + 23, "          12a.4$$$$!"); },
         "damaged numeric field N", false},
    };
    // Each case gets a fresh directory, so damage from one case never reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        short conn = Connect(dir);
        ASSERT_TRUE(Sql(conn, "CREATE TABLE T (A CHAR(23), N NUMERIC(20,0))"));
        ASSERT_TRUE(Sql(conn, "CREATE TABLE M (A CHAR(3), NOTE MEMO)"));
        for (int i = 1; i <= 200; ++i)
            ASSERT_TRUE(Sql(conn, "INSERT INTO T VALUES ('row " + std::to_string(i) + "', " + std::to_string(i) + ")"));
        ASSERT_TRUE(Sql(conn, "INSERT INTO M VALUES ('a', '" + std::string(600, 'm') + "')"));
        // The connection is closed before the files are patched and read back.
        QueryLibDisconnect(conn);
        // 97 + 14 + 1 = 112 bytes: header, one record and one end byte. This proves the layout
        // that the memo cases' offsets assume: the memo pointer is the 10 bytes at 97 + 1 + 3. The
        // memo pointer cases put "    999999" and "    12ab  " there, and the cut leaves the
        // 512-byte memo header plus 100 of the 600 memo bytes.
        ASSERT_EQ(std::filesystem::file_size(dir / "M.DBF"), mHeader + mRec + 1);

        // The first record's N field starts at 97 + 1 + 23. The numeric case writes "
        // 12a.4$$$$!" there, 10 blanks and 10 other bytes, which fills the 20-byte field.
        c.damage(dir.str());
        const std::string file = dir / (std::string(c.table) + ".DBF");
        // The snapshot is taken after the damage, so the comparisons below check only what the
        // library itself writes.
        const std::string before = Bytes(file), memoBefore = Bytes(dir / "M.DBT");
        conn = Connect(dir);
        std::string err;
        EXPECT_FALSE(Sql(conn, std::string("SELECT * FROM ") + c.table, &err));
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
        // Header damage must also refuse an INSERT with the same error, since no record layout can
        // be trusted.
        if (c.writeRefused) {
            EXPECT_FALSE(Sql(conn, std::string("INSERT INTO ") + c.table + " (A) VALUES ('x')", &err));
            EXPECT_NE(err.find(c.error), std::string::npos) << err;
        } else {
            // Another column changes; the damaged one is not read, let alone
            // written back.
            EXPECT_TRUE(Sql(conn, std::string("UPDATE ") + c.table + " SET A = 'x'", &err)) << err;
            std::string after = Bytes(file);
            // Picks the layout of the damaged table: header, record length and width of column A.
            const bool t = c.table[0] == 'T';
            const size_t header = t ? tHeader : mHeader, rec = t ? tRec : mRec, width = t ? 23 : 3;
            ASSERT_EQ(after.size(), before.size());
            // Only the first two bytes of the first record's A field are checked: the new value
            // followed by a blank of padding.
            EXPECT_EQ(after.substr(header + 1, 2), "x ");
            // Every record's A field is copied back from the snapshot, 200 records in T and 1 in
            // M. Any difference left after that lies outside the column that was set.
            for (size_t r = 0; r < (t ? 200u : 1u); ++r)
                after.replace(header + r * rec + 1, width, before.substr(header + r * rec + 1, width));
            EXPECT_TRUE(after == before) << "bytes other than the changed field differ";
            QueryLibDisconnect(conn);
            continue;
        }
        QueryLibDisconnect(conn);
        // A refused read or write must leave both the table and its memo file byte for byte as
        // they were.
        EXPECT_TRUE(Bytes(file) == before) << "the file changed";
        EXPECT_TRUE(Bytes(dir / "M.DBT") == memoBefore) << "the memo file changed";
    }
}

// A memo file header naming a free block beyond the file is not trusted: a
// memo written then is refused, the file neither grows without bound nor
// wraps over another row's memo. A header naming a block inside the file
// still has new memos go at the file's real end.
TEST(DbaseDamage, MemoHeaderBeyondTheFileIsRefusedAndNewMemosGoAtTheEnd)
{
    // nextFree is written as the memo file's first four bytes, low byte first, as the next free
    // block number. After two memos the file holds blocks 0 to 2, so 3 is its real end and 4 is
    // one past it.
    struct Case {
        const char* what;
        uint32_t nextFree;
        bool refused;
    };
    const Case cases[] = {
        {"free block FFFFFFFF", 0xFFFFFFFFu, true},
        {"free block a terabyte on", 0x80000000u, true},
        {"free block one past the end", 4, true},
        {"free block inside the file", 1, false},
        {"free block at the end", 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        short conn = Connect(dir);
        ASSERT_TRUE(Sql(conn, "CREATE TABLE M (A CHAR(3), NOTE MEMO)"));
        ASSERT_TRUE(Sql(conn, "INSERT INTO M VALUES ('a', 'first')"));
        ASSERT_TRUE(Sql(conn, "INSERT INTO M VALUES ('b', 'second')"));
        QueryLibDisconnect(conn);
        const std::string memo = dir / "M.DBT";
        // 3 blocks of 512 bytes: the header block and one block for each short memo.
        ASSERT_EQ(std::filesystem::file_size(memo), 3u * 512);
        // Writes the 32-bit block number low byte first.
        Patch(memo, 0, std::string{char(c.nextFree), char(c.nextFree >> 8), char(c.nextFree >> 16),
                                   char(c.nextFree >> 24)});
        conn = Connect(dir);
        std::string err;
        // A changed memo is written as a new memo, so the update must find a free block.
        const bool ok = Sql(conn, "UPDATE M SET NOTE = 'replaced' WHERE A = 'a'", &err);
        QueryLibDisconnect(conn);
        EXPECT_EQ(ok, !c.refused) << err;
        if (c.refused) {
            EXPECT_NE(err.find("damaged memo file"), std::string::npos) << err;
            // A refused write leaves the memo file at its size, three blocks.
            EXPECT_EQ(std::filesystem::file_size(memo), 3u * 512);
        } else {
            // An accepted write adds exactly one block at the real end, even when the header named
            // block 1, so neither existing memo is overwritten.
            EXPECT_EQ(std::filesystem::file_size(memo), 4u * 512);
        }
        // dbfread, a separate reader, must see the first memo unchanged when refused, and the
        // replacement beside an intact second memo otherwise.
        auto out = Python(dir, "import dbfread\n"
                               "print([r['NOTE'] for r in dbfread.DBF('" + (dir / "M.DBF") + "')])\n");
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, c.refused ? "['first', 'second']\n" : "['replaced', 'second']\n");
    }
}

TEST(DbaseDamage, RecordsMissingAtTheEndAreReadAsFarAsTheyGoAndReportedOnce)
{
    // Same layout as table T above: a 97-byte header and 44-byte records.
    const size_t header = 97, rec = 44;
    struct Case {
        const char* what;
        std::function<void(const std::string& file)> damage;
        const char* rows;
    };
    // Bytes 4-7 hold the record count; 255 claims far more than the 3 records there. Cutting the
    // file at 97 + 2 * 44 + 30 leaves two whole records and 30 bytes of the third.
    const Case cases[] = {
        {"count beyond the records there", [](const std::string& f) { Patch(f, 4, std::string("\xff\x00\x00\x00", 4)); },
         "1\n2\n3\n"},
        {"last record cut short", [&](const std::string& f) { std::filesystem::resize_file(f, header + 2 * rec + 30); },
         "1\n2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        short conn = Connect(dir);
        ASSERT_TRUE(Sql(conn, "CREATE TABLE T (A CHAR(23), N NUMERIC(20,0))"));
        for (int i = 1; i <= 3; ++i) ASSERT_TRUE(Sql(conn, "INSERT INTO T VALUES ('r', " + std::to_string(i) + ")"));
        QueryLibDisconnect(conn);
        c.damage(dir / "T.DBF");
        conn = Connect(dir);
        // The damage is reported as a warning at execution, with a handle still returned, not as a
        // failure.
        short st = QueryLibExecute(conn, "SELECT N FROM T ORDER BY N");
        ASSERT_NE(st, 0) << ErrorText();
        EXPECT_EQ(QueryLibStatus(), QE_INFO);
        EXPECT_EQ(QueryLibErrorNumber(), QE_WARN_DAMAGED);
        EXPECT_NE(ErrorText().find("damaged dBase file"), std::string::npos) << ErrorText();
        QueryLibEndStatement(st);
        // A second run of the same query on this connection must not report it again.
        st = QueryLibExecute(conn, "SELECT N FROM T ORDER BY N");
        EXPECT_EQ(QueryLibStatus(), QE_OK) << "reported once";
        QueryLibEndStatement(st);
        // The rows that are fully present are returned: all three when only the count is wrong,
        // two when the third is cut.
        EXPECT_EQ(Show(Query(conn, "SELECT N FROM T ORDER BY N")), c.rows);
        QueryLibDisconnect(conn);
    }
}

TEST(DbaseWrites, ValuesAFieldCannotHoldAreRefused)
{
    TempDir dir;
    short conn = Connect(dir);
    ASSERT_TRUE(Sql(conn, "CREATE TABLE W (NAME CHAR(5), NOTE MEMO)"));
    ASSERT_TRUE(Sql(conn, "INSERT INTO W VALUES ('abcde', 'ok')"));
    const std::string before = Bytes(dir / "W.DBF");
    std::string err;
    struct Case {
        const char* sql;
        const char* error;
    };
    // A dBase III memo ends at byte 0x1A, so a memo holding that byte could not be read back
    // whole.
    const Case cases[] = {
        {"INSERT INTO W (NAME) VALUES ('abcdef')", "text too long for field NAME"},
        {"UPDATE W SET NAME = 'abcdef'", "text too long for field NAME"},
        {"INSERT INTO W (NAME) VALUES ('日本語')", "field NAME: code page CP1252"},
        {"INSERT INTO W (NOTE) VALUES ('cut' || char(26) || 'here')", "cannot hold the byte 0x1A"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Sql(conn, c.sql, &err)) << c.sql;
        EXPECT_NE(err.find(c.error), std::string::npos) << c.sql << ": " << err;
    }
    // None of the refused statements changed a byte of the table.
    EXPECT_TRUE(Bytes(dir / "W.DBF") == before);
    // Five characters: ten bytes in UTF-8, five in the file's code page.
    ASSERT_TRUE(Sql(conn, "INSERT INTO W (NAME) VALUES ('éèàçü')", &err)) << err;
    // The only row without a NOTE is the one just inserted.
    EXPECT_EQ(Show(Query(conn, "SELECT NAME FROM W WHERE NOTE IS NULL")), "éèàçü\n");
    QueryLibDisconnect(conn);

    // A dBase IV memo carries its length, and so may hold the byte.
    Patch(dir / "W.DBF", 0, "\x8B");
    // Reconnecting lets the library read the changed version byte.
    conn = Connect(dir);
    ASSERT_TRUE(Sql(conn, "INSERT INTO W (NAME, NOTE) VALUES ('iv', 'cut' || char(26) || 'not')", &err)) << err;
    // 7 bytes: "cut", the byte 0x1A, then "not", stored and read back whole.
    EXPECT_EQ(Show(Query(conn, "SELECT length(NOTE), hex(NOTE) FROM W WHERE NAME = 'iv'")), "7|6375741A6E6F74\n");
    // Its end byte is 0x1F (dbfread stops there too): refused, never written
    // to be read back cut.
    EXPECT_FALSE(Sql(conn, "INSERT INTO W (NAME, NOTE) VALUES ('cut', 'part one' || char(31) || 'part two')", &err));
    EXPECT_NE(err.find("cannot hold the byte 0x1F"), std::string::npos) << err;
    EXPECT_FALSE(Sql(conn, "UPDATE W SET NOTE = 'part one' || char(31) || 'part two' WHERE NAME = 'iv'", &err));
    QueryLibDisconnect(conn);
    // The raw NAME bytes are decoded as cp1252. Exactly the three accepted rows must appear, so
    // the refused 'cut' row was never written.
    auto out = Python(dir, "import dbfread\n"
                           "for r in dbfread.DBF('" + (dir / "W.DBF") + "', raw=True):\n"
                           "    print(r['NAME'].decode('cp1252').strip())\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "abcde\néèàçü\niv\n");
}

TEST(DbaseWrites, ImpossibleDatesAndTimesInLiteralsAreRefused)
{
    TempDir dir;
    short conn = Connect(dir);
    // February 30, month 13, February 29 of a non-leap year, hours 24 and 25, minute 60, and text
    // left after the date must each be refused.
    const char* bad[] = {"[d'2023-02-30']", "[d'2026-13-01']", "[d'2023-02-29']",   "[t'24:59:61']",
                         "[t'23:60:00']",   "[d'94-3-4 junk 7']", "[dt'2023-01-01 25:00:00']", "[d'2023-01-01x']"};
    for (const char* lit : bad) {
        // A refused literal gives no statement handle (0).
        EXPECT_EQ(QueryLibExecute(conn, (std::string("SELECT ") + lit).c_str()), 0) << lit;
        EXPECT_NE(ErrorText().find("invalid date or time literal"), std::string::npos) << lit << ": " << ErrorText();
    }
    // 2024 is a leap year, fractional seconds are kept to six places, and a two-digit year stays
    // year 94, written 0094, with no century added.
    EXPECT_EQ(Show(Query(conn, "SELECT [d'2024-02-29'], [t'23:59:59'], [dt'2024-2-29 1:02:03.5'], [d'94-3-4']")),
              "2024-02-29|23:59:59|2024-02-29 01:02:03.500000|0094-03-04\n");
    QueryLibDisconnect(conn);
}

// Numbers beyond a double's digits: every width and scale dBase allows.
TEST(DbaseNumbers, NumeralsStayExactThroughInsertUpdateAndReading)
{
    TempDir dir;
    short conn = Connect(dir);
    // Each record is 1 + 4 + 20 + 20 + 19 + 20 = 84 bytes, and the header is 32 + 5 * 32 + 1 =
    // 193.
    ASSERT_TRUE(Sql(conn, "CREATE TABLE X (NAME CHAR(4), A NUMERIC(20,0), B NUMERIC(20,4), C NUMERIC(19,2), "
                          "F FLOAT(20,6))"));
    std::string err;
    ASSERT_TRUE(Sql(conn, "INSERT INTO X VALUES ('a', 12345678901234567890, 123456789012345.6789, "
                          "123456789012345.78, 1234567890123.456789)", &err)) << err;
    ASSERT_TRUE(Sql(conn, "INSERT INTO X VALUES ('b', 99999999999999999999, -12345678901234.5678, "
                          "-999999999999999.99, -0.000001)", &err)) << err;
    // Numerals also arrive as text: -9223372036854775809 is one below the smallest 64-bit integer,
    // and '1.25E+3' must be stored as 1250.
    ASSERT_TRUE(Sql(conn, "INSERT INTO X VALUES ('c', '-9223372036854775809', '0.0001', 1.5, '1.25E+3')", &err))
        << err;
    ASSERT_TRUE(Sql(conn, "INSERT INTO X VALUES ('d', 7, 2.5, 0.1, 0.1)", &err)) << err;
    const char* want =
        "a|12345678901234567890|123456789012345.6789|123456789012345.78|1234567890123.456789\n"
        "b|99999999999999999999|-12345678901234.5678|-999999999999999.99|-0.000001\n"
        "c|-9223372036854775809|0.0001|1.5|1250\n"
        "d|7|2.5|0.1|0.1\n";
    // Reading gives each value with trailing zeros and padding dropped.
    EXPECT_EQ(Show(Query(conn, "SELECT NAME, A, B, C, F FROM X ORDER BY NAME")), want);
    const std::string before = Bytes(dir / "X.DBF");
    // The bytes other writers read.
    auto raw = Python(dir, "import dbfread\n"
                           "for r in dbfread.DBF('" + (dir / "X.DBF") + "', raw=True):\n"
                           "    print('|'.join(v.decode() for v in r.values()))\n");
    ASSERT_TRUE(raw);
    // On disk numerals are right-aligned and padded to the field's scale: 2.5 in B becomes 2.5000
    // and 1.5 in C becomes 1.50.
    EXPECT_EQ(*raw,
              "a   |12345678901234567890|123456789012345.6789| 123456789012345.78|1234567890123.456789\n"
              "b   |99999999999999999999|-12345678901234.5678|-999999999999999.99|           -0.000001\n"
              "c   |-9223372036854775809|              0.0001|               1.50|         1250.000000\n"
              "d   |                   7|              2.5000|               0.10|            0.100000\n");

    // Changing another column leaves every numeric byte as it was, also for
    // a numeral another writer formatted its own way.
    Patch(dir / "X.DBF", 32 + 5 * 32 + 1 + 3 * (1 + 4 + 20 + 20 + 19 + 20) + 1 + 4 + 20, std::string(17, ' ') + "2.5");
    const std::string patched = Bytes(dir / "X.DBF");
    ASSERT_TRUE(Sql(conn, "UPDATE X SET NAME = upper(NAME)", &err)) << err;
    std::string after = Bytes(dir / "X.DBF");
    ASSERT_EQ(after.size(), patched.size());
    // Each record's NAME starts at 193 + r * 84 + 1. Names are one letter, so only that byte may
    // change, and it is reset before comparing the rest.
    for (size_t r = 0; r < 4; ++r) {
        size_t at = 32 + 5 * 32 + 1 + r * 84 + 1;
        EXPECT_EQ(after[at], char(std::toupper(patched[at])));
        after[at] = patched[at];
    }
    EXPECT_TRUE(after == patched) << "bytes other than NAME changed";
    // Also when the statement reads the fields it leaves alone.
    ASSERT_TRUE(Sql(conn, "UPDATE X SET NAME = 'd' WHERE B = 2.5 AND F > 0 AND A = 7", &err)) << err;
    // The 79 bytes after record d's NAME are its four numeric fields, 20 + 20 + 19 + 20. They must
    // stay as patched even though the WHERE clause read three of them.
    EXPECT_EQ(Bytes(dir / "X.DBF").substr(32 + 5 * 32 + 1 + 3 * 84 + 5, 79), patched.substr(32 + 5 * 32 + 1 + 3 * 84 + 5, 79));
    // The other writer's "2.5" still compares equal to 2.5.
    EXPECT_EQ(Show(Query(conn, "SELECT NAME FROM X WHERE B = 2.5")), "d\n");
    // Through the library's row editing too: only the changed column is written.
    short st = QueryLibExecute(conn, "SELECT NAME, A, B, C, F FROM X WHERE NAME = 'B'");
    ASSERT_NE(st, 0) << ErrorText();
    // All five columns are bound, so every one is handed back on the write, yet only NAME has
    // changed.
    std::vector<std::string> bufs(5, std::string(64, '\0'));
    std::vector<long> lens(5, 60);
    for (short i = 0; i < 5; ++i) QueryLibBindColumn(st, short(i + 1), bufs[size_t(i)].data(), &lens[size_t(i)], "");
    ASSERT_EQ(QueryLibFetchNext(st), 0);
    EXPECT_STREQ(bufs[1].c_str(), "99999999999999999999");
    // NAME is set to "bb" with its length set to match; the other buffers keep the values just
    // fetched.
    std::strcpy(bufs[0].data(), "bb");
    lens[0] = 2;
    ASSERT_EQ(QueryLibPutBoundColumns(st), 0) << ErrorText();
    ASSERT_EQ(QueryLibWriteRow(st), 0) << ErrorText();
    QueryLibEndStatement(st);
    after = Bytes(dir / "X.DBF");
    // Record b's numeric bytes, including 99999999999999999999, are unchanged by the row write.
    EXPECT_EQ(after.substr(32 + 5 * 32 + 1 + 84 + 5, 79), patched.substr(32 + 5 * 32 + 1 + 84 + 5, 79));
    // A changed numeral is written exactly, and a column set to itself
    // passes through unchanged.
    ASSERT_TRUE(Sql(conn, "UPDATE X SET B = -12345678901234.5678, A = A WHERE NAME = 'A'", &err)) << err;
    EXPECT_EQ(Show(Query(conn, "SELECT A, B FROM X WHERE NAME = 'A'")), "12345678901234567890|-12345678901234.5678\n");
    QueryLibDisconnect(conn);
}

TEST(DbaseCodePages, FilesOfOtherWritersReadAndWriteInTheirCodePage)
{
    TempDir dir;
    // The Python dbf package writes one dBase III table per code page, each with a text containing
    // characters beyond ASCII.
    auto made = Python(dir, "import dbf\n"
                            "for name, cp, text in (('W1252', 'cp1252', 'Müller € “quoted”'), "
                            "('D850', 'cp850', 'Müller ½ ß Å')):\n"
                            "    t = dbf.Table('" + dir.str() + "/' + name, 'NAME C(20); NOTE M', dbf_type='db3', "
                            "codepage=cp)\n"
                            "    t.open(dbf.READ_WRITE)\n"
                            "    t.append((text, text + ' memo'))\n"
                            "    t.close()\n");
    ASSERT_TRUE(made);
    short conn = Connect(dir);
    // Each file is decoded in the code page its header names.
    EXPECT_EQ(Show(Query(conn, "SELECT NAME, NOTE FROM W1252")), "Müller € “quoted”|Müller € “quoted” memo\n");
    EXPECT_EQ(Show(Query(conn, "SELECT NAME, NOTE FROM D850")), "Müller ½ ß Å|Müller ½ ß Å memo\n");
    std::string err;
    ASSERT_TRUE(Sql(conn, "INSERT INTO W1252 VALUES ('Größe €', 'Œuvre')", &err)) << err;
    ASSERT_TRUE(Sql(conn, "INSERT INTO D850 VALUES ('Größe ½', 'Ærø')", &err)) << err;
    // A character the code page cannot hold is refused, never replaced.
    EXPECT_FALSE(Sql(conn, "INSERT INTO D850 (NAME) VALUES ('5 €')", &err));
    EXPECT_NE(err.find("code page CP850"), std::string::npos) << err;
    EXPECT_FALSE(Sql(conn, "INSERT INTO W1252 (NOTE) VALUES ('Ж')", &err));
    EXPECT_NE(err.find("code page CP1252"), std::string::npos) << err;
    QueryLibDisconnect(conn);
    // The dbf package reads both files back in its own way; each must show the original row and
    // then the new one, in its code page.
    auto out = Python(dir, "import dbf\n"
                           "for name in ('W1252', 'D850'):\n"
                           "    t = dbf.Table('" + dir.str() + "/' + name + '.dbf')\n"
                           "    t.open()\n"
                           "    for r in t: print(r.name.strip() + '|' + r.note)\n"
                           "    t.close()\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "Müller € “quoted”|Müller € “quoted” memo\nGröße €|Œuvre\nMüller ½ ß Å|Müller ½ ß Å memo\n"
                    "Größe ½|Ærø\n");
}

TEST(DbaseCodePages, CreatedTablesNameTheirCodePageAndStoreUpperCaseNames)
{
    TempDir dir;
    short conn = Connect(dir);
    ASSERT_TRUE(Sql(conn, "CREATE TABLE people (name CHAR(10), Age NUMERIC(3,0))"));
    ASSERT_TRUE(Sql(conn, "INSERT INTO people (Name, AGE) VALUES ('Zoë', 7)"));
    EXPECT_EQ(Show(Query(conn, "SELECT name, age FROM PEOPLE")), "Zoë|7\n");
    QueryLibDisconnect(conn);
    const std::string file = Bytes(dir / "people.DBF");
    // Byte 29 of the header holds the code page mark, which dbfread turns into the encoding
    // checked below.
    EXPECT_EQ(static_cast<unsigned char>(file[29]), 0x57);
    // Field descriptors start at 32 and 64. Names given in any case are stored in upper case,
    // while the file name keeps the table's case.
    EXPECT_EQ(file.substr(32, 4), std::string("NAME", 4));
    EXPECT_EQ(file.substr(64, 3), "AGE");
    auto out = Python(dir, "import dbfread\nt = dbfread.DBF('" + (dir / "people.DBF") + "')\n"
                           "print(t.encoding, t.field_names, [dict(r) for r in t])\n");
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, "cp1252 ['NAME', 'AGE'] [{'NAME': 'Zoë', 'AGE': 7}]\n");
}

// Inserts one row through the library's row editing of "SELECT A FROM T";
// the write's status.
short InsertThroughResult(short conn, const char* value)
{
    // The returned status is the row write's: 0 on success, nonzero when refused.
    short st = QueryLibExecute(conn, "SELECT A FROM T");
    EXPECT_NE(st, 0) << ErrorText();
    char a[16];
    long la = 15;
    QueryLibBindColumn(st, 1, a, &la, "");
    // The new row goes after the last row of the result.
    QueryLibInsertRow(st, QueryLibRowCount(st) + 1);
    // The 16-byte buffer, bound with a limit of 15, takes at most 15 characters of the value.
    std::snprintf(a, sizeof a, "%s", value);
    la = long(std::strlen(a));
    QueryLibPutBoundColumns(st);
    const short rc = QueryLibWriteRow(st);
    QueryLibEndStatement(st);
    return rc;
}

TEST(DbaseWrites, RowInsertsFollowTheTableAcrossFailuresAndARecreatedTable)
{
    TempDir dir;
    short conn = Connect(dir);
    std::string err;
    ASSERT_TRUE(Sql(conn, "CREATE TABLE T (A NUMERIC(3,0))", &err)) << err;
    ASSERT_EQ(InsertThroughResult(conn, "1"), 0) << ErrorText();
    // A refused row leaves the next one written as usual.
    EXPECT_NE(InsertThroughResult(conn, "12345"), 0);
    ASSERT_EQ(InsertThroughResult(conn, "2"), 0) << ErrorText();
    EXPECT_EQ(Show(Query(conn, "SELECT A FROM T")), "1\n2\n");
    // The same INSERT on a table made again with another type writes the new
    // table, in its type.
    ASSERT_TRUE(Sql(conn, "DROP TABLE T", &err)) << err;
    ASSERT_TRUE(Sql(conn, "CREATE TABLE T (A CHAR(6))", &err)) << err;
    // "abcdef" fits only the new CHAR(6) column, not the old NUMERIC(3,0) one, so success shows
    // the write used the recreated table's type.
    ASSERT_EQ(InsertThroughResult(conn, "abcdef"), 0) << ErrorText();
    EXPECT_EQ(Show(Query(conn, "SELECT A FROM T")), "abcdef\n");
    QueryLibDisconnect(conn);
}

// Index lists other programs wrote beside a table: a byte-order mark, CRLF,
// the kind in lower case and blanks after the commas are read as meant; a
// list naming a column the table lacks, or a line of another form, refuses
// every write with the file named, and is never written over.
TEST(DbaseIndexLists, ListsOfOtherWritersAreReadOrRefusedByName)
{
    // Each case writes its own T.QIX beside the table and then tries a second row.
    struct Case {
        const char* what;
        const char* list;
        const char* second;      // a row of the same ID
        const char* secondError; // nullptr: accepted
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBFUNIQUE UX ID\n", "(1, 'B')", "UNIQUE constraint failed"},
        {"CRLF", "UNIQUE UX ID\r\n", "(1, 'B')", "UNIQUE constraint failed"},
        {"lower-case kind", "unique UX ID\n", "(1, 'B')", "UNIQUE constraint failed"},
        {"blank after the comma, another code", "UNIQUE UX ID, CODE\n", "(1, 'B')", nullptr},
        {"blank after the comma, same code", "UNIQUE UX ID, CODE\n", "(1, 'A')", "UNIQUE constraint failed"},
        {"unknown column", "UNIQUE UX ID,NOPE\n", "(2, 'C')", "T.QIX: index UX names the column NOPE"},
        {"no columns", "UNIQUE UX\n", "(2, 'C')", "T.QIX line 1"},
        {"unknown kind", "UNIQUEKEY UX ID\n", "(2, 'C')", "T.QIX line 1: 'UNIQUEKEY'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        short conn = Connect(dir);
        ASSERT_TRUE(Exec(conn, "CREATE TABLE T (ID NUMERIC(5,0), CODE CHAR(4))")) << ErrorText();
        ASSERT_TRUE(Exec(conn, "INSERT INTO T (ID, CODE) VALUES (1, 'A')")) << ErrorText();
        // The list is written after the row (1, 'A') exists, so a unique index on ID, or on ID and
        // CODE, conflicts with a second row of the same values.
        std::ofstream(dir / "T.QIX", std::ios::binary) << c.list;
        std::string err;
        const bool ok = Sql(conn, std::string("INSERT INTO T (ID, CODE) VALUES ") + c.second, &err);
        if (c.secondError == nullptr) {
            EXPECT_TRUE(ok) << err;
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(err.find(c.secondError), std::string::npos) << err;
        }
        // A list that cannot be read is left as it was by an index change.
        if (c.secondError != nullptr && std::string(c.secondError).find("T.QIX") != std::string::npos) {
            // An index change must fail as well and leave the unreadable list unwritten.
            EXPECT_FALSE(Sql(conn, "CREATE INDEX IX ON T (ID)", &err));
            EXPECT_EQ(Bytes(dir / "T.QIX"), c.list);
        }
        QueryLibDisconnect(conn);
    }
}

}  // namespace
