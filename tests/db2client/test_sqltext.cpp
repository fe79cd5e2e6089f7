// The DB2 dialect translated for PostgreSQL, and texts refused.
#include <gtest/gtest.h>

#include "db2client/sqltext.h"

namespace {

using db2c::TranslateStatement;

// Each case pairs a DB2 text with the exact PostgreSQL text wanted. WITH DEFAULT gets a default
// that depends on the column type: 0 for numbers, '' for CHAR, the current date, time or timestamp
// for those types. An explicit default such as 5 is kept. The text inside quoted literals and
// after -- is left alone: 'LONG VARCHAR' and the USER in the comment stay as they are.
TEST(SqlText, TranslatesTheDb2Dialect) {
  // The input is db2 and the expected translation is pg. Both are compared as whole strings, so
  // spacing must match exactly.
  struct Case {
    const char* db2;
    const char* pg;
  } cases[] = {
      {"CREATE TABLE T (A LONG VARCHAR, B LONG VARCHAR NOT NULL)", "CREATE TABLE T (A TEXT, B TEXT NOT NULL)"},
      {"CREATE TABLE T (A CHAR(8) FOR BIT DATA, B VARCHAR(20) FOR BIT DATA, C LONG VARCHAR FOR BIT DATA)",
       "CREATE TABLE T (A BYTEA, B BYTEA, C BYTEA)"},
      {"CREATE TABLE T (A INTEGER NOT NULL WITH DEFAULT, B CHAR(3) NOT NULL WITH DEFAULT, "
       "C DECIMAL(19,2) NOT NULL WITH DEFAULT, D DATE NOT NULL WITH DEFAULT, E TIME WITH DEFAULT, "
       "F TIMESTAMP NOT NULL WITH DEFAULT, G SMALLINT WITH DEFAULT 5)",
       "CREATE TABLE T (A INTEGER NOT NULL DEFAULT 0, B CHAR(3) NOT NULL DEFAULT '', "
       "C DECIMAL(19,2) NOT NULL DEFAULT 0, D DATE NOT NULL DEFAULT CURRENT_DATE, E TIME DEFAULT LOCALTIME(0), "
       "F TIMESTAMP NOT NULL DEFAULT LOCALTIMESTAMP, G SMALLINT DEFAULT 5)"},
      {"ALTER TABLE TOLVE.ORDERS PRIMARY KEY (ID, NAME)", "ALTER TABLE TOLVE.ORDERS ADD PRIMARY KEY (ID, NAME)"},
      {"SELECT A,B FROM T WHERE A=1 FOR UPDATE OF A,B", "SELECT A,B FROM T WHERE A=1 FOR UPDATE"},
      {"SELECT A FROM T FOR FETCH ONLY", "SELECT A FROM T"},
      {"SELECT USER FROM SYSIBM.SYSTABLES WHERE NAME='SYSTABLES'",
       "SELECT UPPER(USER) FROM SYSIBM.SYSTABLES WHERE NAME='SYSTABLES'"},
      {"VALUES (CURRENT DATE, CURRENT TIME, CURRENT TIMESTAMP)", "VALUES (CURRENT_DATE, LOCALTIME(0), LOCALTIMESTAMP)"},
      {"INSERT INTO T VALUES (X'00FF')", "INSERT INTO T VALUES ('\\x00FF'::bytea)"},
      {"SELECT \"NAME\", \"MixedCase\" FROM \"T\"", "SELECT \"name\", \"MixedCase\" FROM \"t\""},
      // A quoted word of the language names a column, as in DB2.
      {"SELECT \"ORDER\", \"GROUP\" FROM T WHERE \"ORDER\"='a'", "SELECT \"order\", \"group\" FROM T WHERE \"order\"='a'"},
      {"CREATE INDEX TOLVE.IX ON TOLVE.T (A DESC)", "CREATE INDEX IX ON TOLVE.T (A DESC)"},
      {"SELECT 1 - -1, 'it''s' FROM T;", "SELECT 1 - -1, 'it''s' FROM T"},
      {"SELECT 'LONG VARCHAR', \"USER\" FROM T -- USER\n", "SELECT 'LONG VARCHAR', \"user\" FROM T"},
      {"CREATE TABLE T (A DOUBLE, B DOUBLE PRECISION, C BLOB(1M), D CLOB(10K), E GRAPHIC(4), F VARGRAPHIC(8))",
       "CREATE TABLE T (A DOUBLE PRECISION, B DOUBLE PRECISION, C BYTEA, D TEXT, E CHAR(4), F VARCHAR(8))"},
      {"SELECT CAST(A AS DOUBLE), GRAPHIC, DOUBLE FROM T", "SELECT CAST(A AS DOUBLE PRECISION), GRAPHIC, DOUBLE FROM T"},
      {"UPDATE T SET A='x' WHERE CURRENT OF C3", "UPDATE T SET A='x' WHERE CURRENT OF C3"},
      // Names the catalogue gives delimited ("ID", "\"Q") name the server's
      // quoted ID and "Q; a lone '"' inside is no such name.
      {"SELECT A.\"\"\"ID\"\"\", \"\"\"\"\"\"\"Q\"\"\" FROM \"\"\"T\"\"\" A",
       "SELECT A.\"ID\", \"\"\"Q\" FROM \"T\" A"},
      {"SELECT \"\"\"A\"\"B\"\"\", \"\"\"\" FROM T", "SELECT \"\"\"A\"\"B\"\"\", \"\"\"\" FROM T"},
  };
  // The DB2 text is streamed into each failure message, so a failing case names itself.
  for (const auto& c : cases) {
    db2c::Statement st = TranslateStatement(c.db2);
    // An sqlcode of 0 means the text was accepted. It is checked before sql, because a refused
    // text is not expected to carry a translation.
    EXPECT_EQ(st.sqlcode, 0) << c.db2;
    EXPECT_EQ(st.sql, c.pg) << c.db2;
  }
}

// Besides its text, a Statement carries facts the client acts on. These are the schema of a
// qualified CREATE name, whether it is a query (also in lower case or parentheses), and whether
// FOR UPDATE was asked. They also include the cursor of WHERE CURRENT OF, folded to lower case as
// "C12" becomes "c12", and whether it ends the unit of work and rolls back.
TEST(SqlText, KnowsTheStatementsKind) {
  // st is reassigned after each call, so every check reads only the latest translation.
  db2c::Statement st = TranslateStatement("CREATE TABLE TOLVE.T (A INTEGER)");
  EXPECT_EQ(st.schema, "TOLVE");
  EXPECT_FALSE(st.query);
  st = TranslateStatement("select a from t for update of a");
  EXPECT_TRUE(st.query);
  EXPECT_TRUE(st.forUpdate);
  st = TranslateStatement("(SELECT A FROM T)");
  EXPECT_TRUE(st.query);
  EXPECT_FALSE(st.forUpdate);
  st = TranslateStatement("UPDATE T SET A=1 WHERE CURRENT OF C12");
  EXPECT_EQ(st.currentOf, "c12");
  st = TranslateStatement("ROLLBACK WORK");
  EXPECT_TRUE(st.transactionEnd);
  EXPECT_TRUE(st.rollback);
}

// The codes are -104 for a second statement or a refused one, -10 for a quote, dollar quote or
// comment left open, and -198 for an empty text. A semicolon inside a literal or a nested comment
// does not split the text. One trailing semicolon followed by blanks is accepted.
TEST(SqlText, RefusesASecondStatementAndOpenQuotes) {
  struct Case {
    const char* text;
    // The code expected back, with 0 meaning the text is accepted.
    int32_t sqlcode;
  } cases[] = {
      {"DELETE FROM T; DROP TABLE U", -104},
      {"SELECT 'a;b' FROM T; ", 0},
      {"SELECT $$ ' $$; DROP TABLE T; --'", -104},  // a dollar quote hides nothing
      {"SELECT $a$;$a$; DROP TABLE T", -104},
      {"SELECT E'\\';' ; DROP TABLE T", -104},       // a backslash-escaped quote
      {"SELECT 1 /* ; /* nested */ ; */ FROM T", 0},
      {"SELECT 'open", -10},
      {"SELECT \"open", -10},
      {"SELECT 1 /* open", -10},
      {"SELECT $x$ open", -10},
      {"   ", -198},
      {"END", -104},                                // the unit of work is the client's
      {"BEGIN", -104},
      {"SAVEPOINT vlm_stmt", -104},
      {"ROLLBACK TO SAVEPOINT vlm_stmt", -104},
      {"COMMIT WORK", 0},
      {"DO $$BEGIN DELETE FROM T; DELETE FROM U; END$$", -104},  // DB2 has no such block
      // Quote doubling must keep working: the setting stays on.
      {"SET standard_conforming_strings = off", -104},
      {"SET SESSION \"standard_conforming_strings\" TO off", -104},
      {"SELECT set_config('standard_conforming_strings', 'off', false)", -104},
      {"SHOW standard_conforming_strings", 0},
      // WHERE CURRENT OF only as the statement's own last clause.
      {"UPDATE T SET A=1 -- WHERE CURRENT OF c0", -104},
      {"DELETE FROM T /* WHERE CURRENT OF c0 */", -104},
      {"DELETE FROM T WHERE 'x' = ' WHERE CURRENT OF c0'", -104},
      {"DELETE FROM T WHERE CURRENT OF c0 OR 1=1", -104},
      {"UPDATE T SET A='WHERE CURRENT OF' WHERE CURRENT OF c0", 0},
  };
  // Only the code is checked here; the translated text of the accepted cases is not.
  for (const auto& c : cases) EXPECT_EQ(TranslateStatement(c.text).sqlcode, c.sqlcode) << c.text;
}

// The offset selects one quoted literal in the statement. A DB2 time 'HH.MM.SS' or timestamp
// 'YYYY-MM-DD-HH.MM.SS[.ffffff]' there is rewritten with colons and a space. The whole statement
// comes back, with every other literal untouched.
TEST(SqlText, RewritesTheDb2TimeOrTimestampLiteralAtAnOffset) {
  const std::string sql = "SELECT A FROM T WHERE C='12.30.45' AND TM='13.45.30' AND TS='2024-01-05-13.45.30.123456'";
  // The offset may point at the opening quote or inside the literal. The second case lands 3
  // characters in, on the first dot of 13.45.30.
  struct Case {
    size_t offset;
    std::string want;
  } cases[] = {
      {sql.find("'13.45.30'"), "SELECT A FROM T WHERE C='12.30.45' AND TM='13:45:30' AND TS='2024-01-05-13.45.30.123456'"},
      {sql.find("13.45.30'") + 3, "SELECT A FROM T WHERE C='12.30.45' AND TM='13:45:30' AND TS='2024-01-05-13.45.30.123456'"},
      {sql.find("'2024"), "SELECT A FROM T WHERE C='12.30.45' AND TM='13.45.30' AND TS='2024-01-05 13:45:30.123456'"},
      {sql.find("TM="), ""},  // not a literal
  };
  // An empty result means nothing was rewritten, as for an offset outside any literal.
  for (const auto& c : cases) EXPECT_EQ(db2c::RewriteDateTimeLiteralAt(sql, c.offset), c.want) << c.offset;
  // Offset 16 is the quote after "TS=". A timestamp without fractional seconds is still
  // recognised.
  EXPECT_EQ(db2c::RewriteDateTimeLiteralAt("UPDATE T SET TS='2024-01-05-00.00.00'", 16),
            "UPDATE T SET TS='2024-01-05 00:00:00'");
  // Offset 7 is the quote of '1.2.3', which does not have the time's two-digit groups. So the
  // result is empty, and the later '13:45:30' is not looked at.
  EXPECT_EQ(db2c::RewriteDateTimeLiteralAt("SELECT '1.2.3', '13:45:30' FROM T", 7), "");
}

}  // namespace
