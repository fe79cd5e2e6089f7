// A descriptor entry's value as text, in the forms the engine stores.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db2client/esql.h"

namespace vlmdb2 {

// Room for any value's text: a double in plain notation takes up to 330.
constexpr size_t kTempSize = 512;

// The text of column `column` of `area`: *data points into the column's
// buffer or into temp (kTempSize bytes), or is left null for NULL.
// Returns 0, or 101 for a type it does not know. *cutFrom, when given, is
// the length of the whole value when the client had to cut it (its
// indicator holds that length, as DB2 sets it), else 0.
long ColumnText(EsqlDescArea* area, int column, char* temp, char** data, long* cutFrom = nullptr);

// Packed decimal of precision p and scale s (low and high byte of sqllen)
// as a numeral: no leading zeros before the units digit, no trailing zeros
// after the point. Sign nibbles B and D are negative.
// Writes it into out (kTempSize bytes) and returns its length.
size_t UnpackDecimal(const unsigned char* buf, int16_t sqllen, char* out);

}  // namespace vlmdb2
