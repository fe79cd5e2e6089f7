// Words of the data sources' SQL (see sqlwords.h).
#include "base/sqlwords.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

namespace {

// Words that cannot be a bare name, in ascending order: of SQLite (the
// dBase and Oracle kinds) and of the server behind the DB2 kinds, each with
// the words of the engine's own SQL.
constexpr std::string_view kSqliteWords[] = {
    "ADD", "ALL", "ALTER", "AND", "AS", "ASC", "AUTOINCREMENT", "BETWEEN", "BY", "CASE", "CAST", "CHECK",
    "COLLATE", "COMMIT", "CONSTRAINT", "CREATE", "CURRENT_DATE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "DEFAULT",
    "DEFERRABLE", "DELETE", "DISTINCT", "DROP", "ELSE", "ESCAPE", "EXCEPT", "EXISTS", "FOR", "FOREIGN", "FROM",
    "GROUP", "HAVING", "IN", "INDEX", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "ISNULL", "JOIN", "LEFT",
    "LIKE", "LIMIT", "NOT", "NOTHING", "NOTNULL", "NULL", "ON", "OR", "ORDER", "OUTER", "PRIMARY", "RAISE",
    "REFERENCES", "RETURNING", "RIGHT", "SELECT", "SET", "TABLE", "THEN", "TO", "TRANSACTION", "UNION", "UNIQUE",
    "UPDATE", "USING", "VALUES", "WHEN", "WHERE"};
// Kept in ascending order and in upper case like the list above, because IsWordOf binary-searches
// the upper-cased name; a word out of order or in lower case may never be found. For example, USER
// and OFFSET are words here but not in the SQLite list.
constexpr std::string_view kServerWords[] = {
    "ALL", "ANALYSE", "ANALYZE", "AND", "ANY", "ARRAY", "AS", "ASC", "ASYMMETRIC", "AUTHORIZATION", "BETWEEN",
    "BINARY", "BOTH", "BY", "CASE", "CAST", "CHECK", "COLLATE", "COLLATION", "COLUMN", "CONCURRENTLY",
    "CONSTRAINT", "CREATE", "CROSS", "CURRENT_CATALOG", "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_SCHEMA",
    "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_USER", "DEFAULT", "DEFERRABLE", "DELETE", "DESC", "DISTINCT",
    "DO", "ELSE", "END", "EXCEPT", "EXISTS", "FALSE", "FETCH", "FOR", "FOREIGN", "FREEZE", "FROM", "FULL", "GRANT",
    "GROUP", "HAVING", "ILIKE", "IN", "INITIALLY", "INNER", "INSERT", "INTERSECT", "INTO", "IS", "ISNULL", "JOIN",
    "LATERAL", "LEADING", "LEFT", "LIKE", "LIMIT", "LOCALTIME", "LOCALTIMESTAMP", "NATURAL", "NOT", "NOTNULL",
    "NULL", "OFFSET", "ON", "ONLY", "OR", "ORDER", "OUTER", "OVERLAPS", "PLACING", "PRIMARY", "REFERENCES",
    "RETURNING", "RIGHT", "SELECT", "SESSION_USER", "SET", "SIMILAR", "SOME", "SYMMETRIC", "TABLE", "TABLESAMPLE",
    "THEN", "TO", "TRAILING", "TRUE", "UNION", "UNIQUE", "UPDATE", "USER", "USING", "VALUES", "VARIADIC",
    "VERBOSE", "WHEN", "WHERE", "WINDOW", "WITH"};

// Copies name, upper-cases the copy byte by byte, then binary-searches words. For example, "Order"
// becomes "ORDER" and is found. An empty name matches no entry, so it gives false.
template <size_t N>
bool IsWordOf(const std::string_view (&words)[N], std::string_view name) {
    std::string upper(name);
    // The cast to unsigned char keeps std::toupper defined for bytes above 127.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // std::string_view compares byte by byte, so "CURRENT_DATE" sorts before "CURRENT_TIME" and
    // the list order must follow that same comparison.
    return std::binary_search(std::begin(words), std::end(words), std::string_view(upper));
}

}  // namespace

// Case-blind check against the SQLite list; "returning" gives true, "user" false.
bool IsSqliteWord(std::string_view name) { return IsWordOf(kSqliteWords, name); }

// Case-blind check against the server list; "user" and "ilike" give true.
bool IsServerSqlWord(std::string_view name) { return IsWordOf(kServerWords, name); }
