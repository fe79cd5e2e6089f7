// Field values of dBase records as SQL sees them: a blank field is NULL,
// C a text without its trailing blanks, N and F numbers, D a "YYYY-MM-DD"
// text, L 1 or 0 (true or false), M the memo's text. And the column definitions of
// CREATE TABLE turned into fields.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "qelib/dbffile.h"

namespace qe {

// Writes an SQL value into the field's bytes of a record (memo texts go to
// the memo file). Refuses a value the field cannot hold; err names it.
// fileFault, when given, tells a failure of the memo file itself apart from
// a refused value.
bool EncodeField(DbfFile& file, const DbfField& f, sqlite3_value* v, char* dst, std::string& err,
                 bool* fileFault = nullptr);
// Gives SQL the value of the field's bytes; memo is the scratch text for a
// memo read.
void DecodeField(DbfFile& file, std::string& memo, const DbfField& f, const char* src, sqlite3_context* ctx);

// A numeric field wide enough for a value that neither a 64-bit integer
// nor a double holds digit for digit: its values reach SQL as their exact
// numerals (text), ordered by the collation kNumeralCollation.
bool WideNumberField(const DbfField& f);
// The collation of wide numeric fields: numerals by their value (exactly,
// every digit), before any other text, which goes byte by byte.
constexpr const char* kNumeralCollation = "QE_NUMERAL";
int CompareNumerals(std::string_view a, std::string_view b);
// A numeral without a plus sign, zeros leading its whole part or ending its
// fraction, with "." for its point; "-0" is "0".
std::string CanonicalNumeral(std::string_view v);

// The declared SQL type of a field: "CHAR(10)", "NUMERIC(8,2)", "FLOAT(12,4)",
// "DATE", "LOGICAL", "MEMO".
std::string DeclaredType(const DbfField& f);
// Reads one column definition ("NAME CHAR(10)", "N NUMERIC(19,2) NOT NULL")
// into a field; err names the fault.
// notNull, when given, tells whether the definition says NOT NULL.
bool ParseFieldDefinition(const std::string& text, DbfField& field, std::string& err, bool* notNull = nullptr);

// Rounds a decimal numeral text to dec decimals, half away from zero ("," may
// be its decimal separator, an exponent moves the point); false when it is
// not a number.
bool RoundDecimal(std::string_view in, unsigned dec, std::string& out);

// The text without blanks, tabs and NULs around it.
std::string TrimBlanks(std::string_view s);

}  // namespace qe
