// Statement texts of the DB2 client: the check that a text holds one
// statement, and the translation of the DB2 dialect that PostgreSQL lacks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace db2c {

struct Statement {
  std::string sql;          // the text for PostgreSQL
  std::string schema;       // schema that a CREATE names, created first when missing
  std::string currentOf;    // cursor of a positioned UPDATE or DELETE, lower case
  bool query = false;       // a SELECT (or WITH, VALUES) that opens a cursor
  bool forUpdate = false;   // the query ends in FOR UPDATE
  bool transactionEnd = false;  // COMMIT or ROLLBACK given as a statement
  bool rollback = false;        // ... and it is ROLLBACK
  int32_t sqlcode = 0;      // nonzero: the text is refused
  std::string message;      // why it is refused
};

// Checks and translates one DB2 statement.
Statement TranslateStatement(std::string_view text);

// The string literals a translated INSERT or UPDATE writes into named
// columns (INSERT INTO t (c, ...) VALUES ('...', ...), UPDATE t SET c = '...'),
// and its target table as written.
struct ColumnLiteral {
  std::string column;   // as the server names it (unquoted names folded)
  size_t offset = 0;    // the literal's place in the text, quotes included
  size_t size = 0;
  int position = -1;    // INSERT without columns named: the value's place, column empty
};
struct WrittenLiterals {
  std::string table;
  std::vector<ColumnLiteral> literals;
};
WrittenLiterals FindWrittenLiterals(std::string_view sql);

// The text with the DB2 time ("hh.mm.ss") or timestamp
// ("yyyy-mm-dd-hh.mm.ss.nnnnnn") literal at byte `offset` written as
// PostgreSQL reads it; empty when no such literal is there.
std::string RewriteDateTimeLiteralAt(std::string_view sql, size_t offset);

}  // namespace db2c
