// Connection, statement slots, cursors, positioned execution, commit and
// rollback over the embedded-SQL run time. Each statement is what the
// precompiler makes of it: start, name the descriptor area, supply the
// text, call, stop.
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "db2bridge/bridge_state.h"
#include "db2client/dbservices.h"

namespace vlmdb2 {

// Set by DB2Connect. Until then the statement, commit, rollback and disconnect calls refuse with
// 205 before touching the run time.
long initialized = 0;
// Per slot k, which has handle k + 1, package section k + 1 and cursor c<k>. Nonzero while DB2Open
// or DB2Prepare holds the slot; the free-slot search skips it.
short handleOpen[kSlots] = {};
// Per slot, the open cursor's column count, or 0. DB2CursorExecute and DB2FetchNext refuse a slot
// whose entry is 0.
short cursorOpen[kSlots] = {};
SlotDA da[kSlots];
// The one communication area every embedded call and DbsStartUsing writes; DB2LogError reads its
// sqlcode after each call.
EsqlCommArea sqlca = {};

namespace {

// Installed by DB2SetErrorPtrs. Each use checks for null first, so reporting is optional.
DB2LogErrorCodeFn LogErrorCode = nullptr;
DB2LogKzErrFn LogKzErr = nullptr;
DB2ClearLastErrorFn ClearLastError = nullptr;

// Message text of the last nonzero SQLCODE, filled by DB2LogError and handed to LogErrorCode as
// data.
char errorMsg[512];

// Program identifier: header, creator, program name, consistency token and
// trailer, 8 characters each.
constexpr char kProgramId[41] = "VLMPC001TOLVE   VLMDB2  Vk7Q2m9A00000000";

constexpr int16_t kExecImmediateSection = 17;
constexpr int16_t kDescriptorId = 3;

// The package: section k + 1 prepares statement k + 1 and opens cursor c<k>.
void BindPackage() {
  // call_once binds the package a single time even when several threads make their first statement
  // at once.
  static std::once_flag once;
  std::call_once(once, [] {
    static const char* const names[kSlots] = {"c0", "c1", "c2",  "c3",  "c4",  "c5",  "c6",  "c7",
                                              "c8", "c9", "c10", "c11", "c12", "c13", "c14", "c15"};
    EsqlSection sections[kSlots + 1];
    for (int k = 0; k < kSlots; ++k) sections[k] = {static_cast<int16_t>(k + 1), names[k]};
    // An extra section with no cursor name, used by DB2CursorExecute to run text supplied at
    // execution.
    sections[kSlots] = {kExecImmediateSection, nullptr};
    EsqlBindPackage(kProgramId, sections, kSlots + 1);
  });
}

// One embedded statement; the SQLCODE is left in sqlca.
long Embedded(int16_t callType, int16_t section, EsqlDescArea* in, EsqlDescArea* out,
              const char* text = nullptr) {
  // The package must be bound before the first EsqlStart.
  BindPackage();
  EsqlStart(kProgramId, 0, &sqlca);
  // The descriptor id names whichever area is given, preferring in, and EsqlCall then passes that
  // id as the input or output area.
  if (in || out) EsqlUseDA(kDescriptorId, in ? in : out, nullptr);
  if (text) EsqlSetText(static_cast<int32_t>(std::strlen(text)), text, nullptr);
  EsqlCall(callType, section, in ? kDescriptorId : 0, out ? kDescriptorId : 0, nullptr);
  EsqlStop(nullptr);
  return sqlca.sqlcode;
}

// Resetting the block frees the slot's described area with its column buffers.
void DB2FreeDA(int k) { da[k].block.reset(); }

long DB2CloseCursor(int k) {
  long rc = 0;
  // CLOSE runs only when the slot has a described area. The cursor mark is cleared in any case, so
  // a failed CLOSE still leaves the slot without a cursor.
  if (da[k].block) {
    Embedded(ESQL_CLOSE, static_cast<int16_t>(k + 1), nullptr, nullptr);
    rc = DB2LogError();
  }
  cursorOpen[k] = 0;
  return rc;
}

bool IsPacked(int16_t type) {
  // The low bit of an SQL type marks a nullable column; clearing it compares the base type.
  int t = type & ~1;
  return t == ESQL_DECIMAL || t == ESQL_ZONED || t == ESQL_NUMERIC;
}

// Bytes of a column's data buffer: room for the value, its length prefix
// and a terminating NUL (two bytes for double-byte data).
uint32_t BufferSize(const EsqlVar& v) {
  const int t = v.sqltype & ~1;
  const uint32_t len = static_cast<uint16_t>(v.sqllen);
  // Packed types carry precision in the low byte of sqllen. For example, precision 5 gives (5 + 4)
  // / 2 = 4: three packed bytes and the NUL.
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

// Rounds up to a multiple of 8, for example 13 to 16; 16 stays 16.
constexpr uint32_t Align8(uint32_t n) { return (n + 7) & ~7u; }

// After DESCRIBE: one zeroed block with the described entries, each with
// its data buffer and indicator; false when memory is short.
bool AllocateBuffers(int k, const EsqlDescArea* described, int columns) {
  // Layout: the descriptor area rounded to 8 bytes, then for each column its data buffer rounded
  // to 8, then 8 bytes for its indicator.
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
    // sqldata and sqlind receive offsets from the block's start, not addresses.
    v.sqldata = at;
    at += Align8(BufferSize(v));
    v.sqlind = at;
    at += 8;
  }
  da[k].block = std::move(block);
  return true;
}

// Slots that hold a statement prepared with parameter markers, and each
// one's input descriptor area, rebuilt in place for every execution.
short preparedOpen[kSlots] = {};
// Held as 64-bit words so the area starts 8-byte aligned.
std::vector<uint64_t> inputArea[kSlots];

// One input value in its DB2 format.
struct InputValue {
  int16_t sqltype = 0;
  int16_t sqllen = 0;
  bool null = false;
  std::string bytes;
};

// Splits a plain decimal numeral into its significant digits and its count of digits after the
// point. For example, "-007.50" gives digits "750", scale 2, negative. Leading zeros before the
// point are dropped. Text that is empty, only a sign or point, or has any other character is
// refused, as are more than 31 digits.
bool PlainNumeral(std::string_view t, std::string& digits, int& scale, bool& negative) {
  size_t i = 0;
  negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  digits.clear();
  scale = -1;
  for (; i < t.size(); ++i) {
    if (t[i] == '.' && scale < 0) {
      scale = 0;
    } else if (t[i] >= '0' && t[i] <= '9') {
      if (!(digits.empty() && t[i] == '0' && scale < 0)) digits += t[i];
      if (scale >= 0) ++scale;
    } else {
      return false;
    }
  }
  if (scale < 0) scale = 0;
  // A numeral made only of zeros, such as "00", is still valid and becomes "0".
  if (digits.empty() && t.find('0') == std::string_view::npos) return false;  // no digit at all
  if (digits.empty()) digits = "0";
  if (static_cast<int>(digits.size()) < scale) digits.insert(0, scale - digits.size(), '0');
  return digits.size() <= 31;
}

void Varying(InputValue& v, std::string_view text, int16_t type) {
  v.sqltype = static_cast<int16_t>(type + 1);
  // The length goes both in sqllen and in a two-byte prefix in host byte order, ahead of the text.
  // type + 1 is the nullable variant.
  v.sqllen = static_cast<int16_t>(static_cast<uint16_t>(text.size()));
  const auto n = static_cast<uint16_t>(text.size());
  v.bytes.assign(reinterpret_cast<const char*>(&n), 2);
  v.bytes.append(text);
}

// The DB2 format of a value for a column of type `type`; false when the
// value is too long for a descriptor entry.
bool Encode(InputValue& v, long type, const char* text) {
  // The value is sent with the nullable variant of its type (t + 1), so the server reads the
  // indicator BuildInput writes.
  const int16_t t = static_cast<int16_t>(type & ~1L);
  if (!text) {
    // A null carries no bytes; BuildInput gives it indicator -1.
    v.null = true;
    v.sqltype = static_cast<int16_t>(ESQL_VARCHAR + 1);
    return true;
  }
  const std::string_view value(text);
  // The length must fit the 16-bit sqllen and the varying prefix.
  if (value.size() > UINT16_MAX) return false;
  switch (t) {
    case ESQL_DATE:
    case ESQL_TIME:
    case ESQL_TIMESTAMP:
      v.sqltype = static_cast<int16_t>(t + 1);
      // Dates and times are sent as their text, with no length prefix.
      v.sqllen = static_cast<int16_t>(value.size());
      v.bytes.assign(value);
      return true;
    case ESQL_INTEGER:
    case ESQL_SMALLINT: {
      long long x = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), x);
      const bool wide = t == ESQL_INTEGER;
      // The whole text must parse and fit the column. "70000" for a SMALLINT falls through to
      // VARCHAR, and the server then judges it.
      if (r.ec == std::errc() && r.ptr == value.data() + value.size() &&
          (wide ? (x >= INT32_MIN && x <= INT32_MAX) : (x >= INT16_MIN && x <= INT16_MAX))) {
        v.sqltype = static_cast<int16_t>(t + 1);
        v.sqllen = wide ? 4 : 2;
        const int32_t i32 = static_cast<int32_t>(x);
        const int16_t i16 = static_cast<int16_t>(x);
        v.bytes.assign(wide ? reinterpret_cast<const char*>(&i32) : reinterpret_cast<const char*>(&i16),
                       wide ? 4 : 2);
        return true;
      }
      break;
    }
    case ESQL_FLOAT: {
      char* end = nullptr;
      errno = 0;
      const double d = std::strtod(text, &end);
      // The whole text must parse and must not overflow a double.
      if (end == text + value.size() && !value.empty() && errno != ERANGE) {
        v.sqltype = ESQL_FLOAT + 1;
        v.sqllen = 8;
        v.bytes.assign(reinterpret_cast<const char*>(&d), 8);
        return true;
      }
      break;
    }
    case ESQL_DECIMAL:
    case ESQL_ZONED:
    case ESQL_NUMERIC: {
      std::string digits;
      int scale = 0;
      bool negative = false;
      if (PlainNumeral(value, digits, scale, negative)) {
        const int p = static_cast<int>(digits.size());
        // A sign nibble after p digits needs (p + 2) / 2 bytes. The scale goes into the high byte
        // of sqllen.
        const int bytes = (p + 2) / 2;
        v.sqltype = ESQL_DECIMAL + 1;
        v.sqllen = static_cast<int16_t>(p | scale << 8);
        v.bytes.assign(bytes, '\0');
        // The last digit goes into the high nibble of the last byte, the
        // sign into its low nibble.
        for (int k = 0; k < p; ++k) {
          // Worked case "-12.5": digits "125", p 3, bytes 2, sqllen 3 | 1 << 8 = 259. Nibbles 0 to
          // 2 take 1, 2 and 5, and the sign makes the bytes 0x12 0x5D.
          const int nibble = 2 * bytes - 1 - p + k;
          const int d = digits[k] - '0';
          auto& b = reinterpret_cast<unsigned char&>(v.bytes[nibble / 2]);
          b = static_cast<unsigned char>(b | (nibble % 2 == 0 ? d << 4 : d));
        }
        auto& last = reinterpret_cast<unsigned char&>(v.bytes[bytes - 1]);
        last = static_cast<unsigned char>(last | (negative ? 0x0D : 0x0C));
        return true;
      }
      break;
    }
    case ESQL_LONGVARCHAR:
      Varying(v, value, ESQL_LONGVARCHAR);
      return true;
    default:
      break;
  }
  // Character data, and a number whose text no binary format holds exactly:
  // the server reads the text in the column's own type.
  Varying(v, value, ESQL_VARCHAR);
  return true;
}

// Builds the input descriptor area of one run in `block`: 0, 99 (memory)
// or -(1 + i) when value i is too long for a descriptor entry.
long BuildInput(std::vector<uint64_t>& block, short count, const long* types, const char* const* values) {
  // Reused per thread, so the strings keep their capacity from one run to the next.
  thread_local std::vector<InputValue> encoded;
  encoded.resize(static_cast<size_t>(count));
  // Room for at least one descriptor entry even when count is 0.
  uint32_t total = Align8(EsqlDescSize(count > 0 ? count : 1));
  for (int i = 0; i < count; ++i) {
    InputValue& v = encoded[i];
    v = InputValue{};
    // -(1 + i) numbers values from 1, which ReportInput puts into its message.
    if (!Encode(v, types[i], values[i])) return -(1L + i);
    // Each value takes its bytes plus one, rounded to 8, then 8 bytes for its indicator. This must
    // match the placement loop below.
    total += Align8(static_cast<uint32_t>(v.bytes.size()) + 1) + 8;
  }
  try {
    // Zero-filled words, so padding and terminators are zero.
    block.assign((total + 7) / 8, 0);
  } catch (const std::bad_alloc&) {
    return 99;
  }
  auto* raw = reinterpret_cast<char*>(block.data());
  auto* area = reinterpret_cast<EsqlDescArea*>(raw);
  std::memcpy(area->sqldaid, "SQLDA   ", 8);
  area->sqldabc = static_cast<int32_t>(EsqlDescSize(count));
  area->sqln = area->sqld = count;
  uint32_t at = Align8(EsqlDescSize(count > 0 ? count : 1));
  for (int i = 0; i < count; ++i) {
    const InputValue& v = encoded[i];
    EsqlVar& e = area->sqlvar[i];
    e.sqltype = v.sqltype;
    e.sqllen = v.sqllen;
    e.sqldata = at;
    std::memcpy(raw + at, v.bytes.data(), v.bytes.size());
    at += Align8(static_cast<uint32_t>(v.bytes.size()) + 1);
    e.sqlind = at;
    const int16_t ind = v.null ? -1 : 0;
    std::memcpy(raw + at, &ind, 2);
    at += 8;
  }
  return 0;
}

// Reports what BuildInput answered.
long ReportInput(long rc) {
  if (rc == 99) return LogOwn(99, __LINE__);
  // Leaves the failure in sqlca as well, for callers that read sqlcode.
  sqlca.sqlcode = -302;
  const std::string text = "The value of host variable " + std::to_string(-rc) + " is too long.";
  if (LogErrorCode) LogErrorCode(-302, "%s", text.c_str());
  return -302;
}

}  // namespace

// Returns sqlca's code as it stands. Nonzero codes, warnings included, are logged with the
// client's message; zero clears the caller's last error.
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

// Maps handle k + 1 to slot k; a handle of 0, or one past the slot count, gives -1.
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

void DB2SetStopCheck(int (*check)()) { DbsSetStopCheck(check); }

long DB2Initialized() { return initialized; }

long DB2Start() { return DbsStartManager(); }

long DB2Stop() { return DbsStopManager(); }

// A nonzero exclusive asks for use mode "X", otherwise "S". When the first attempt returns -1032,
// the manager is started and the connect retried once.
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

// Takes the first free slot and PREPAREs the text into its section. A statement with no result
// columns is run at once and leaves no cursor. Otherwise the columns are described, buffers laid
// out, and cursor c<k> opened. Only success marks the slot and sets *handle.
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
  // The one-entry PREPARE still reports the full column count in sqld.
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
  // Called for its effect only: it logs a warning the last call left, or clears the last error.
  DB2LogError();
  handleOpen[k] = 1;
  // Zero for a statement that ran at once, so no fetch is accepted on that slot.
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
  // Closes the cursor before freeing the area its CLOSE checks. The slot's prepared mark and input
  // area are dropped too; swap releases the memory.
  if (cursorOpen[k]) rc = DB2CloseCursor(k);
  DB2FreeDA(k);
  handleOpen[k] = 0;
  preparedOpen[k] = 0;
  std::vector<uint64_t>().swap(inputArea[k]);
  return rc;
}

// Prepares a statement, markers allowed, without describing or running it. The slot is marked
// prepared for DB2Execute and DB2ExecuteSet, with no cursor.
long DB2Prepare(short* handle, const char* stmt) {
  if (!initialized) return LogOwn(205, __LINE__);
  if (!handle || !stmt) return LogOwn(97, __LINE__);
  int k = 0;
  while (k < kSlots && handleOpen[k]) ++k;
  if (k == kSlots) return LogOwn(209, __LINE__);
  DB2FreeDA(k);
  *handle = 0;
  alignas(8) unsigned char small[EsqlDescSize(1)] = {};
  auto* one = reinterpret_cast<EsqlDescArea*>(small);
  std::memcpy(one->sqldaid, "SQLDA   ", 8);
  one->sqldabc = 16;
  one->sqln = 1;
  long rc = Embedded(ESQL_PREPARE, static_cast<int16_t>(k + 1), nullptr, one, stmt);
  if (rc != 0 && rc != 236) return DB2LogError();
  DB2LogError();
  handleOpen[k] = 1;
  cursorOpen[k] = 0;
  preparedOpen[k] = 1;
  *handle = static_cast<short>(k + 1);
  return 0;
}

// Builds the input area again for every run, from count values of the given column types. A +100
// from a searched statement counts as success.
long DB2Execute(short handle, short count, const long* types, const char* const* values) {
  if (!initialized) return LogOwn(205, __LINE__);
  int k = DB2HandleIsValid(handle);
  if (k < 0) return LogOwn(210, __LINE__);
  if (!handleOpen[k] || !preparedOpen[k]) return LogOwn(100, __LINE__);
  if (count < 0 || (count > 0 && (!types || !values))) return LogOwn(97, __LINE__);
  if (const long rc = BuildInput(inputArea[k], count, types, values)) return ReportInput(rc);
  Embedded(ESQL_EXECUTE, static_cast<int16_t>(k + 1), reinterpret_cast<EsqlDescArea*>(inputArea[k].data()),
           nullptr);
  if (sqlca.sqlcode == 100) sqlca.sqlcode = 0;
  return DB2LogError();
}

// Runs the prepared statement once per row. values holds rows × count entries, row after row.
// *done receives how many ran.
long DB2ExecuteSet(short handle, short count, long rows, const long* types, const char* const* values,
                   long* done) {
  if (done) *done = 0;
  if (!initialized) return LogOwn(205, __LINE__);
  int k = DB2HandleIsValid(handle);
  if (k < 0) return LogOwn(210, __LINE__);
  if (!handleOpen[k] || !preparedOpen[k]) return LogOwn(100, __LINE__);
  // done is required, since the count of rows run is the only way to see where a set stopped.
  if (!done || count < 0 || rows < 0 || (rows > 0 && count > 0 && (!types || !values))) return LogOwn(97, __LINE__);
  // One input area per row; a row whose value no area can carry ends the
  // set there, after the rows before it have run.
  thread_local std::vector<std::vector<uint64_t>> blocks;
  thread_local std::vector<EsqlDescArea*> areas;
  if (blocks.size() < static_cast<size_t>(rows)) blocks.resize(static_cast<size_t>(rows));
  areas.clear();
  long refused = 0;
  for (long r = 0; r < rows; ++r) {
    // Every row shares the same types. For a row that cannot be built, refused holds -(1 + i) for
    // the value's index within that row.
    if ((refused = BuildInput(blocks[r], count, types, values + r * count)) != 0) break;
    areas.push_back(reinterpret_cast<EsqlDescArea*>(blocks[r].data()));
  }
  BindPackage();
  EsqlStart(kProgramId, 0, &sqlca);
  int32_t ran = 0;
  EsqlExecuteSet(static_cast<int16_t>(k + 1), static_cast<int32_t>(areas.size()), areas.data(), &ran, nullptr);
  EsqlStop(nullptr);
  *done = ran;
  // Memory of a set far larger than the usual is given back.
  if (blocks.size() > 4096) std::vector<std::vector<uint64_t>>().swap(blocks);
  if (sqlca.sqlcode == 100) sqlca.sqlcode = 0;
  // The refusal is reported only when the rows before it ran without error; a server error takes
  // precedence.
  if (sqlca.sqlcode == 0 && refused != 0) return ReportInput(refused);
  return DB2LogError();
}

long DB2Commit() {
  if (!initialized) return LogOwn(205, __LINE__);
  Embedded(ESQL_COMMIT, 0, nullptr, nullptr);
  return DB2LogError();
}

long DB2Rollback() {
  if (!initialized) return LogOwn(205, __LINE__);
  // A rollback closes every cursor, so each slot's cursor mark is cleared first. Handles stay
  // open.
  std::memset(cursorOpen, 0, sizeof cursorOpen);
  Embedded(ESQL_ROLLBACK, 0, nullptr, nullptr);
  return DB2LogError();
}

// Runs sqlStmt against the row the slot's cursor is on, by appending the cursor name from
// BindPackage. Handle 3 appends " WHERE CURRENT OF c2". The text runs through the
// immediate-execution section.
long DB2CursorExecute(short handle, const char* sqlStmt) {
  if (!initialized) return LogOwn(205, __LINE__);
  int k = DB2HandleIsValid(handle);
  if (k < 0) return LogOwn(210, __LINE__);
  if (!handleOpen[k] || !cursorOpen[k]) return LogOwn(100, __LINE__);
  if (!sqlStmt) return LogOwn(97, __LINE__);
  std::string text;
  try {
    // 32 bytes cover the appended clause and cursor number. A failed reserve is reported as 99.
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
  // Fills the slot's column buffers and indicators with the next row.
  Embedded(ESQL_FETCH, static_cast<int16_t>(k + 1), nullptr, da[k].get());
  // The end of the rows is reported as the bridge's own 200, not as SQLCODE +100.
  if (sqlca.sqlcode == 100) return LogOwn(200, __LINE__);
  return DB2LogError();
}

}  // extern "C"
