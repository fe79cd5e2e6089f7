// Embedded-SQL run time of the DB2 client: the calls that precompiled
// programs make to prepare, describe, open, fetch, close and execute
// statements, to commit and roll back, and to read message texts.
// Statements run on the PostgreSQL database opened with DbsStartUsing
// (dbservices.h); results arrive in descriptor areas in DB2's own formats.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "descriptor areas are little-endian");

extern "C" {

// SQL communication area: the result of every call.
struct EsqlCommArea {
  char sqlcaid[8];      // "SQLCA   "
  int32_t sqlcabc;      // size of this area
  int32_t sqlcode;      // 0 success, 100 no row, < 0 error, > 0 warning
  int16_t sqlerrml;     // length of sqlerrmc
  char sqlerrmc[70];    // start of the message text
  char sqlerrp[8];      // "PGSQL   "
  int32_t sqlerrd[6];   // sqlerrd[2]: rows changed by the last statement
  char sqlwarn[11];     // sqlwarn[0] 'W' when any warning is set
  char sqlstate[5];     // the server's SQLSTATE
};

// One column of a descriptor area (44 bytes). The data and indicator
// fields hold byte offsets from the start of the descriptor area, so the
// area and its buffers form one block with a fixed 32-bit layout; 0 means
// no buffer.
struct EsqlVar {
  int16_t sqltype;      // DB2 type code; odd = nullable
  int16_t sqllen;       // length; packed decimal: precision | scale << 8
  uint32_t sqldata;     // offset of the value buffer
  uint32_t sqlind;      // offset of the 2-byte null indicator (-1 = NULL)
  int16_t sqlnamel;     // length of the column name
  char sqlnamec[30];    // column name, not terminated
};

// Descriptor area header (16 bytes), followed by sqln EsqlVar entries.
struct EsqlDescArea {
  char sqldaid[8];      // "SQLDA   "
  int32_t sqldabc;      // 16 + 44 * sqln
  int16_t sqln;         // entries provided
  int16_t sqld;         // columns of the statement
  EsqlVar sqlvar[1];
};

static_assert(sizeof(EsqlVar) == 44, "descriptor entry layout");
static_assert(offsetof(EsqlDescArea, sqlvar) == 16, "descriptor header layout");

// Size of a descriptor area with n entries.
constexpr uint32_t EsqlDescSize(int n) { return 16 + 44 * uint32_t(n); }

// Call types of EsqlCall.
enum : int16_t {
  ESQL_CLOSE = 20,
  ESQL_COMMIT = 21,
  ESQL_DESCRIBE = 22,
  ESQL_EXECUTE_IMMEDIATE = 23,
  ESQL_EXECUTE = 24,
  ESQL_FETCH = 25,
  ESQL_OPEN = 26,
  ESQL_PREPARE = 27,
  ESQL_ROLLBACK = 28,
};

// DB2 type codes of EsqlVar::sqltype (the nullable form is the code + 1).
enum : int16_t {
  ESQL_DATE = 384,
  ESQL_TIME = 388,
  ESQL_TIMESTAMP = 392,
  ESQL_VARCHAR = 448,
  ESQL_CHAR = 452,
  ESQL_LONGVARCHAR = 456,
  ESQL_CSTR = 460,
  ESQL_VARGRAPHIC = 464,
  ESQL_GRAPHIC = 468,
  ESQL_LONGVARGRAPHIC = 472,
  ESQL_LSTR = 476,
  ESQL_FLOAT = 480,
  ESQL_DECIMAL = 484,
  ESQL_ZONED = 488,
  ESQL_INTEGER = 496,
  ESQL_SMALLINT = 500,
  ESQL_NUMERIC = 504,
};

// One section of a package: the cursor a section's statement opens.
struct EsqlSection {
  int16_t section;
  const char* cursor;   // cursor name, or null for a section without one
};

// Makes a program's package known to the run time, as binding it would.
// programId is the 40-byte program identifier; the creator (bytes 8-15),
// program name (16-23) and consistency token (24-31) identify the package.
// Returns 0, or -104 for an invalid section list.
int32_t EsqlBindPackage(const char* programId, const EsqlSection* sections,
                        int16_t count);

// Begins an embedded statement of the program: every call until EsqlStop
// reports into sqlca. Unknown package: -805; token differs: -818.
int32_t EsqlStart(const char* programId, int32_t reserved, EsqlCommArea* sqlca);
int32_t EsqlStop(void* reserved);

// Names descriptor area `id` (1..8) for the calls of this statement.
int32_t EsqlUseDA(int16_t id, EsqlDescArea* da, void* reserved);

// Supplies the statement text of the next PREPARE or EXECUTE IMMEDIATE.
int32_t EsqlSetText(int32_t length, const char* text, void* reserved);

// Runs one call of the statement on `section` with the descriptor areas
// named by inDa and outDa (0 for none). The result is in the sqlca.
int32_t EsqlCall(int16_t callType, int16_t section, int16_t inDa, int16_t outDa,
                 void* reserved);

// Runs the statement prepared with parameter markers on `section` once per
// input descriptor area of areas[0 .. rows - 1], in order, with the result
// of that many EXECUTE calls made one after another up to the first refused
// row: the rows before it are done, it is reported in the sqlca, the rows
// after it are not run. *done = the rows run (the refused row's index);
// sqlerrd[2] = the rows they changed. The rows travel to the server in
// sets, not one round trip each. No such statement: -518.
int32_t EsqlExecuteSet(int16_t section, int32_t rows, EsqlDescArea* const* areas, int32_t* done,
                       void* reserved);

// The message text of the sqlca's SQLCODE, at most size - 1 bytes, ended
// with NUL. lineWidth 0 means no line breaks. Returns the text's length,
// or a negative value when sqlca or buffer is null.
int32_t EsqlMessageText(char* buffer, int16_t size, int16_t lineWidth,
                        const char* messageFile, const EsqlCommArea* sqlca);

}  // extern "C"
