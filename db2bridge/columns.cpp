// Column names, types and values of the row last fetched, as text, and the
// database directory scan.
#include <algorithm>
#include <cstring>
#include <string>

#include "db2bridge/bridge_state.h"
#include "db2bridge/coltext.h"
#include "db2client/dbservices.h"

namespace vlmdb2 {
namespace {

// Shared result buffer of DB2ColumnName: 30 name bytes and the NUL. Each call overwrites it, so a
// returned name lasts only until the next call.
char name[31];
// Number text lands here, so a *data from DB2GetColumn may point into this buffer and stays good
// only until the next DB2GetColumn.
char tempStr[kTempSize];

void TrimTrailingBlanks(char* s) {
  size_t n = std::strlen(s);
  while (n > 0 && s[n - 1] == ' ') s[--n] = '\0';
}

}  // namespace
}  // namespace vlmdb2

using namespace vlmdb2;

extern "C" {

const char* DB2ColumnName(short handle, short column) {
  EsqlDescArea* area = DB2GetDA(handle);
  // Checks only the handle range and sqld, not whether the slot is open. An unknown handle or a
  // column out of range gives an empty name.
  if (!area || column < 0 || column >= area->sqld) return "";
  const EsqlVar& v = area->sqlvar[column];
  // A negative length reads as 0 and one over 30 as 30, so sqlnamel 40 gives the first 30 bytes.
  size_t len = std::min<size_t>(std::max<int16_t>(v.sqlnamel, 0), 30);
  std::memcpy(name, v.sqlnamec, 30);
  name[len] = '\0';
  return name;
}

long DB2ColumnType(short handle, short column) {
  EsqlDescArea* area = DB2GetDA(handle);
  if (!area || column < 0 || column >= area->sqld) return 0;
  return area->sqlvar[column].sqltype;
}

long DB2GetColumn(short handle, short column, char** data) {
  // Cleared first, so every error and a NULL value leave *data null.
  if (data) *data = nullptr;
  if (!initialized) return LogOwn(205, __LINE__);
  int k = DB2HandleIsValid(handle);
  if (k < 0) return LogOwn(210, __LINE__);
  if (!handleOpen[k]) return LogOwn(100, __LINE__);
  EsqlDescArea* area = da[k].get();
  if (!area || column < 0 || column >= area->sqld) return LogOwn(211, __LINE__);
  if (!data) return LogOwn(97, __LINE__);
  long cutFrom = 0;
  if (ColumnText(area, column, tempStr, data, &cutFrom) != 0) return LogOwn(101, __LINE__);
  if (cutFrom > 0) {
    // The value is there, but not whole: say so, so that it is never taken
    // for the whole value (and never written back as one).
    if (LogErrorCodeFn()) {
      // Only reached when the indicator was positive, so the value was not NULL and *data points
      // at its text.
      const std::string text = "The value of column " + std::string(DB2ColumnName(handle, column)) + " was cut to " +
                               std::to_string(std::strlen(*data)) + " bytes; the whole value is longer.";
      LogErrorCodeFn()(DB2_VALUE_CUT, "%s", text.c_str());
    }
    // The code is returned even when no callback is set.
    return DB2_VALUE_CUT;
  }
  return 0;
}

long DB2OpenDbDir(char drive, unsigned short* handle, unsigned short* count) {
  DbsOpenDirScan(drive, handle, count, &sqlca);
  return DB2LogError();
}

long DB2GetNextDbDir(unsigned short handle, char* dbName, char* comment) {
  DbsDirEntry* entry = nullptr;
  DbsGetNextDirEntry(handle, &entry, &sqlca);
  // The names are copied only when the call succeeded and every pointer is given. dbName needs 9
  // bytes and comment needs 31.
  if (sqlca.sqlcode == 0 && entry && dbName && comment) {
    const char* raw = reinterpret_cast<const char*>(entry);
    std::memcpy(dbName, raw, 8);
    dbName[8] = '\0';
    std::memcpy(comment, raw + 54, 30);
    comment[30] = '\0';
    TrimTrailingBlanks(dbName);
    TrimTrailingBlanks(comment);
  }
  return DB2LogError();
}

long DB2CloseDbDir(unsigned short handle) {
  DbsCloseDirScan(handle, &sqlca);
  return DB2LogError();
}

}  // extern "C"
