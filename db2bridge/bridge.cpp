// Connection, statement slots, cursors, positioned execution, commit and
// rollback over the embedded-SQL run time. Each statement is what the
// precompiler makes of it: start, name the descriptor area, supply the
// text, call, stop.
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "db2bridge/bridge_state.h"
#include "db2client/dbservices.h"

namespace vlmdb2 {

long initialized = 0;
short handleOpen[kSlots] = {};
short cursorOpen[kSlots] = {};
SlotDA da[kSlots];
EsqlCommArea sqlca = {};

namespace {

DB2LogErrorCodeFn LogErrorCode = nullptr;
DB2LogKzErrFn LogKzErr = nullptr;
DB2ClearLastErrorFn ClearLastError = nullptr;

char errorMsg[512];

// Program identifier: header, creator, program name, consistency token and
// trailer, 8 characters each.
constexpr char kProgramId[41] = "VLMPC001TOLVE   VLMDB2  Vk7Q2m9A00000000";

constexpr int16_t kExecImmediateSection = 17;
constexpr int16_t kDescriptorId = 3;

// The package: section k + 1 prepares statement k + 1 and opens cursor c<k>.
void BindPackage() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const char* const names[kSlots] = {"c0", "c1", "c2",  "c3",  "c4",  "c5",  "c6",  "c7",
                                              "c8", "c9", "c10", "c11", "c12", "c13", "c14", "c15"};
    EsqlSection sections[kSlots + 1];
    for (int k = 0; k < kSlots; ++k) sections[k] = {static_cast<int16_t>(k + 1), names[k]};
    sections[kSlots] = {kExecImmediateSection, nullptr};
    EsqlBindPackage(kProgramId, sections, kSlots + 1);
  });
}

// One embedded statement; the SQLCODE is left in sqlca.
long Embedded(int16_t callType, int16_t section, EsqlDescArea* in, EsqlDescArea* out,
              const char* text = nullptr) {
  BindPackage();
  EsqlStart(kProgramId, 0, &sqlca);
  if (in || out) EsqlUseDA(kDescriptorId, in ? in : out, nullptr);
  if (text) EsqlSetText(static_cast<int32_t>(std::strlen(text)), text, nullptr);
  EsqlCall(callType, section, in ? kDescriptorId : 0, out ? kDescriptorId : 0, nullptr);
  EsqlStop(nullptr);
  return sqlca.sqlcode;
}

void DB2FreeDA(int k) { da[k].block.reset(); }

long DB2CloseCursor(int k) {
  long rc = 0;
  if (da[k].block) {
    Embedded(ESQL_CLOSE, static_cast<int16_t>(k + 1), nullptr, nullptr);
    rc = DB2LogError();
  }
  cursorOpen[k] = 0;
  return rc;
}

bool IsPacked(int16_t type) {
  int t = type & ~1;
  return t == ESQL_DECIMAL || t == ESQL_ZONED || t == ESQL_NUMERIC;
}

// Bytes of a column's data buffer: room for the value, its length prefix
// and a terminating NUL (two bytes for double-byte data).
uint32_t BufferSize(const EsqlVar& v) {
  const int t = v.sqltype & ~1;
  const uint32_t len = static_cast<uint16_t>(v.sqllen);
  if (IsPacked(v.sqltype)) return ((len & 0xff) + 4) / 2;
  switch (t) {
    case ESQL_VARCHAR:
    case ESQL_LONGVARCHAR:
      return 2 + len + 1;
    case ESQL_LSTR:
      return 1 + len + 1;
    case ESQL_GRAPHIC:
      return 2 * len + 2;
    case ESQL_VARGRAPHIC:
    case ESQL_LONGVARGRAPHIC:
      return 2 + 2 * len + 2;
    default:
      return len + 1;
  }
}

constexpr uint32_t Align8(uint32_t n) { return (n + 7) & ~7u; }

// After DESCRIBE: one zeroed block with the described entries, each with
// its data buffer and indicator; false when memory is short.
bool AllocateBuffers(int k, const EsqlDescArea* described, int columns) {
  const uint32_t head = Align8(EsqlDescSize(columns));
  uint32_t total = head;
  for (int i = 0; i < columns; ++i) total += Align8(BufferSize(described->sqlvar[i])) + 8;
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[total]());
  if (!block) return false;
  std::memcpy(block.get(), described, EsqlDescSize(columns));
  auto* area = reinterpret_cast<EsqlDescArea*>(block.get());
  uint32_t at = head;
  for (int i = 0; i < columns; ++i) {
    EsqlVar& v = area->sqlvar[i];
    v.sqldata = at;
    at += Align8(BufferSize(v));
    v.sqlind = at;
    at += 8;
  }
  da[k].block = std::move(block);
  return true;
}

}  // namespace

long DB2LogError() {
  const long code = sqlca.sqlcode;
  // -911: DB2 rolled back the unit of work, which closed every cursor.
  if (code == -911) std::memset(cursorOpen, 0, sizeof cursorOpen);
  if (code != 0) {
    EsqlMessageText(errorMsg, sizeof errorMsg, 0, "sqlzk001.mo", &sqlca);
    // The client's text is data, never a format.
    if (LogErrorCode) LogErrorCode(code, "%s", errorMsg);
  } else if (ClearLastError) {
    ClearLastError();
  }
  return code;
}

DB2LogErrorCodeFn LogErrorCodeFn() { return LogErrorCode; }

long LogOwn(long id, long line) {
  if (LogKzErr) LogKzErr(id, kLocation, line);
  return id;
}

int DB2HandleIsValid(short handle) { return handle >= 1 && handle <= kSlots ? handle - 1 : -1; }

EsqlDescArea* DB2GetDA(short handle) {
  int k = DB2HandleIsValid(handle);
  return k < 0 ? nullptr : da[k].get();
}

}  // namespace vlmdb2

using namespace vlmdb2;

extern "C" {

void DB2SetErrorPtrs(DB2LogErrorCodeFn logErrorCode, DB2LogKzErrFn logKzErr, DB2ClearLastErrorFn clearLastError) {
  LogErrorCode = logErrorCode;
  LogKzErr = logKzErr;
  ClearLastError = clearLastError;
}

long DB2Initialized() { return initialized; }

long DB2Start() { return DbsStartManager(); }

long DB2Stop() { return DbsStopManager(); }

long DB2Connect(const char* databaseName, long exclusive) {
  initialized = 1;
  const char* use = exclusive ? "X" : "S";
  DbsStartUsing(databaseName, "", use, &sqlca);
  if (sqlca.sqlcode == -1032) {
    DB2Start();
    DbsStartUsing(databaseName, "", use, &sqlca);
  }
  return DB2LogError();
}

long DB2Disconnect() {
  if (!initialized) return LogOwn(205, __LINE__);
  DbsStopUsing(&sqlca);
  return DB2LogError();
}

long DB2Open(short* handle, const char* stmt, short* columnCount) {
  if (!initialized) return LogOwn(205, __LINE__);
  if (!handle || !stmt || !columnCount) return LogOwn(97, __LINE__);
  int k = 0;
  while (k < kSlots && handleOpen[k]) ++k;
  if (k == kSlots) return LogOwn(209, __LINE__);
  DB2FreeDA(k);
  *handle = 0;
  const int16_t section = static_cast<int16_t>(k + 1);

  // PREPARE into a descriptor area with one entry; too few entries (+236)
  // is expected.
  alignas(8) unsigned char small[EsqlDescSize(1)] = {};
  auto* one = reinterpret_cast<EsqlDescArea*>(small);
  std::memcpy(one->sqldaid, "SQLDA   ", 8);
  one->sqldabc = 16;
  one->sqln = 1;
  long rc = Embedded(ESQL_PREPARE, section, nullptr, one, stmt);
  if (rc != 0 && rc != 236) return DB2LogError();
  const int columns = one->sqld;
  *columnCount = one->sqld;

  if (columns == 0) {
    Embedded(ESQL_EXECUTE, section, nullptr, nullptr);
    // +100: a searched UPDATE or DELETE that found no row ran as it should.
    if (sqlca.sqlcode == 100) sqlca.sqlcode = 0;
    if (sqlca.sqlcode != 0) return DB2LogError();
  } else {
    std::unique_ptr<unsigned char[]> described(new (std::nothrow) unsigned char[EsqlDescSize(columns)]());
    if (!described) return LogOwn(99, __LINE__);
    auto* area = reinterpret_cast<EsqlDescArea*>(described.get());
    std::memcpy(area->sqldaid, "SQLDA   ", 8);
    area->sqldabc = static_cast<int32_t>(EsqlDescSize(columns));
    area->sqln = area->sqld = static_cast<int16_t>(columns);
    if (Embedded(ESQL_DESCRIBE, section, nullptr, area) != 0) return DB2LogError();
    if (!AllocateBuffers(k, area, columns)) return LogOwn(99, __LINE__);
    if (Embedded(ESQL_OPEN, section, da[k].get(), nullptr) != 0) {
      DB2FreeDA(k);
      return DB2LogError();
    }
  }
  DB2LogError();
  handleOpen[k] = 1;
  cursorOpen[k] = static_cast<short>(columns);
  *handle = static_cast<short>(k + 1);
  return 0;
}

long DB2Close(short handle) {
  if (!initialized) return LogOwn(205, __LINE__);
  int k = DB2HandleIsValid(handle);
  if (k < 0) return LogOwn(210, __LINE__);
  if (!handleOpen[k]) return LogOwn(100, __LINE__);
  long rc = 0;
  if (cursorOpen[k]) rc = DB2CloseCursor(k);
  DB2FreeDA(k);
  handleOpen[k] = 0;
  return rc;
}

long DB2Commit() {
  if (!initialized) return LogOwn(205, __LINE__);
  Embedded(ESQL_COMMIT, 0, nullptr, nullptr);
  return DB2LogError();
}

long DB2Rollback() {
  if (!initialized) return LogOwn(205, __LINE__);
  std::memset(cursorOpen, 0, sizeof cursorOpen);
  Embedded(ESQL_ROLLBACK, 0, nullptr, nullptr);
  return DB2LogError();
}

long DB2CursorExecute(short handle, const char* sqlStmt) {
  if (!initialized) return LogOwn(205, __LINE__);
  int k = DB2HandleIsValid(handle);
  if (k < 0) return LogOwn(210, __LINE__);
  if (!handleOpen[k] || !cursorOpen[k]) return LogOwn(100, __LINE__);
  if (!sqlStmt) return LogOwn(97, __LINE__);
  std::string text;
  try {
    text.reserve(std::strlen(sqlStmt) + 32);
  } catch (const std::bad_alloc&) {
    return LogOwn(99, __LINE__);
  }
  text += sqlStmt;
  text += " WHERE CURRENT OF c";
  text += std::to_string(handle - 1);
  Embedded(ESQL_EXECUTE_IMMEDIATE, kExecImmediateSection, nullptr, nullptr, text.c_str());
  return DB2LogError();
}

long DB2FetchNext(short handle) {
  if (!initialized) return LogOwn(205, __LINE__);
  int k = DB2HandleIsValid(handle);
  if (k < 0) return LogOwn(210, __LINE__);
  // A slot without an open cursor has nothing to fetch.
  if (!handleOpen[k] || !cursorOpen[k] || !da[k].block) return LogOwn(100, __LINE__);
  Embedded(ESQL_FETCH, static_cast<int16_t>(k + 1), nullptr, da[k].get());
  if (sqlca.sqlcode == 100) return LogOwn(200, __LINE__);
  return DB2LogError();
}

}  // extern "C"
