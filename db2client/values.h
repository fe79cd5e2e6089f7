// Result columns of the DB2 client: the DB2 type and length that describe a
// PostgreSQL column, and the conversion of a PostgreSQL text value into the
// DB2 format of a descriptor entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db2client/esql.h"

namespace db2c {

// PostgreSQL type numbers the client tells apart.
enum PgType : uint32_t {
  kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25,
  kOid = 26, kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082,
  kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700,
};

constexpr int16_t kLongVarcharLength = 32700;

struct ColumnShape {
  int16_t sqltype;  // nullable form
  int16_t sqllen;
};

// DB2 type and length of a column of PostgreSQL type `type` and modifier `typmod`.
ColumnShape DescribeColumn(uint32_t type, int32_t typmod);

// Result of one conversion.
enum class Conv { Ok, Truncated, OutOfRange, BadDateTime };

// Writes value (PostgreSQL text output of `pgType`) into buf in the format
// of sqltype/sqllen. Character data is cut at a character boundary (binary
// data, carried as upper-case hexadecimal, at a whole byte); *fullLength,
// when given, is the length in bytes the whole value would take.
Conv ConvertValue(uint32_t pgType, std::string_view value, int16_t sqltype, int16_t sqllen,
                  char* buf, size_t* fullLength = nullptr);

// A NUMERIC without a precision DB2 can hold is described as DECIMAL(31,0);
// each value then takes the scale it needs: the sqllen for `numeral`, or
// -1 when its digits (zeros at the end of the fraction aside) are more than
// the 31 a DECIMAL holds, as no value is ever carried cut.
int16_t DecimalShapeOf(std::string_view numeral);

// True when a NUMERIC of this modifier is described with a fixed precision
// and scale.
bool FixedDecimal(int32_t typmod);

// Packed decimal of precision p, scale s from a decimal numeral text
// ("-12.5"); (p + 2) / 2 bytes, sign nibble C or D.
Conv PackDecimal(std::string_view numeral, int p, int s, unsigned char* out);

// The text PostgreSQL reads for the value of an input descriptor entry in
// DB2's format at `data` (dates, times and timestamps in DB2's forms made
// ISO). False for a type or length the client cannot take as input.
bool InputText(const EsqlVar& v, const char* data, std::string& out);

}  // namespace db2c
