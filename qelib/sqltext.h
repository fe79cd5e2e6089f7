// SQL text handling of the query library: tokens, the escape literals, the
// one-statement rule and the dialect the engine sends that SQLite lacks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qe {

struct Token {
    enum Kind { Space, Word, Quoted, String, Number, Punct, Escape };
    Kind kind;
    std::string_view text;
};

// Splits SQL into tokens; comments count as Space. False (err set) on an
// unterminated string, quoted name or comment.
bool Tokenize(std::string_view sql, std::vector<Token>& out, std::string& err);

// The canonical text of an escape literal body: dates "YYYY-MM-DD", times
// "HH:MM:SS", timestamps "YYYY-MM-DD HH:MM:SS" (a date alone when the time
// is midnight), with ".ffffff" when there is a fraction. False when the text
// is not of that kind.
bool CanonicalDateTime(std::string_view text, char kind, std::string& out);

// True when an escape literal body is written as its kind expects and
// nothing else: "Y-M-D" (also with "/" or "."), "H:M[:S[.f]]", and a date
// with an optional time after a blank or "T".
bool WellFormedDateTime(std::string_view text, char kind);

// What a statement is, as far as the library treats it specially.
struct StatementInfo {
    enum Kind { Other, Empty, CreateTable, DropTable, CreateIndex, DropIndex, AddConstraint };
    Kind kind = Other;
    bool unique = false;           // CreateIndex: UNIQUE; AddConstraint: always
    bool primary = false;          // AddConstraint: PRIMARY KEY
    std::string name;              // index or constraint name
    bool nameQuoted = false;       // the name was written in quotes
    std::string table;             // table as written (unquoted)
    bool tableQuoted = false;      // the table name was written in quotes
    std::vector<std::string> columns;  // index columns
    std::string definitions;       // CreateTable: the text between the parentheses
    bool utf8 = false;             // CreateTable: ended with CODEPAGE UTF8 (a dBase file of no code page)
    bool forUpdate = false;        // the statement ended with FOR UPDATE [OF ...], dropped
};

struct RewriteOptions {
    // Oracle kind: a name equal to this user followed by "." loses the prefix.
    std::string owner;
    // Oracle kind: the column types LONG, LONG RAW and RAW of CREATE and
    // ALTER statements are declared so that SQLite stores their texts as
    // given ("LONG CLOB", "LONG RAW BLOB", "RAW BLOB").
    bool oracleTypes = false;
    // Oracle kind: unquoted names (every word outside quotes) are upper-cased,
    // as Oracle stores them.
    bool upperNames = false;
    // Numeric literals SQLite would read with a loss (integers beyond 64
    // bits, more than 15 significant digits) are passed as their exact text,
    // with the sign of a unary minus.
    bool exactNumbers = false;
    // "/" divides as decimals, also two integers (5 / 2 is 2.5).
    bool decimalDivision = false;
    // dBase kind: maps a table reference (a name, or a path to a .DBF file)
    // to the SQL name to use; false (err set) refuses the statement.
    std::function<bool(const std::string& table, std::string& sqlName, std::string& err)> table;
};

// Rewrites one statement: escape literals, "FOR UPDATE OF ..." removed, the
// owner prefix, table references. A trailing ";" is dropped; a text holding
// a second statement is refused with twoStatements set.
bool RewriteSql(std::string_view sql, const RewriteOptions& opt, std::string& out, StatementInfo& info,
                std::string& err, bool& twoStatements);

// True when SQLite would read a numeric literal with a loss.
bool LossyNumber(std::string_view n);

// "name" with inner quotes doubled, in double quotes.
std::string QuoteName(std::string_view name);
// 'text' with inner quotes doubled.
std::string QuoteText(std::string_view text);

}  // namespace qe
