// The driver operations over the query library.
#include "access/kzdbqe.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/kzerror.h"
#include "db2bridge/vlmdb2.h"
#include "qelib/qelib.h"

namespace {
constexpr long kMaxBound = 65280;          // largest text bound at first
constexpr long kAnyWidth = kMaxBound - 1;  // width of a text column without a limit (a memo)
constexpr long kDefaultBound = 32;         // decimal and date/time texts
constexpr long kUtf8Bytes = 4;             // most bytes of one character
const char kDecimalPicture[] = "####################.###############";

// The characters of a UTF-8 text of len bytes.
long Utf8Characters(const char* text, long len)
{
    long n = 0;
    for (long i = 0; i < len; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++n;
    return n;
}
}  // namespace

KZDBQE::KZDBQE(KZDATABASE* ownerIn) : owner(ownerIn) {}

KZDBQE::~KZDBQE()
{
    if (statement) KZDBQE::Close();
    // A connection the owner never disconnected is closed with the driver.
    if (qeConnected) {
        HoldError(1);
        KZDBQE::Disconnect();
        HoldError(0);
    }
}

long KZDBQE::CheckQeStatus()
{
    long code;
    switch (QueryLibStatus()) {
    case 0:
        ClearLastError();
        return 0;
    case 1:
        // Success with a warning (a damaged file read as far as it goes):
        // the caller goes on, and the warning travels to the host.
        ClearLastError();
        LogWarning(QueryLibErrorNumber(), QueryLibErrorText());
        return 0;
    case 2:
    case -5:
        code = 200;
        break;
    case 4:
        code = QueryLibErrorNumber();
        break;
    default:
        code = QueryLibStatus();
        break;
    }
    // The library's text is data, never a format.
    LogErrorCode(code, "%s", QueryLibErrorText());
    return code;
}

// The library's refusal of a row written or deleted since it was read is
// the engine's own 204.
long KZDBQE::RowChanged(long rc, long line)
{
    if (rc != QE_ERR_ROW_CHANGED) return rc;
    return LogKzErr(204, "kzdbqe", line);
}

namespace {
// The host's request to stop (Ctrl-C) stops a statement in the query
// library and ends its waits for locks.
int QeStopCheck() { return StopRequested() ? 1 : 0; }
}  // namespace

long KZDBQE::Connect(const char* connect)
{
    QueryLibInit();
    if (long rc = CheckQeStatus()) return rc;
    QueryLibSetStopCheck(QeStopCheck);
    std::string cs = connect ? connect : "";
    if (cs.find("DB=") == std::string::npos) {
        if (cs.empty() || cs.back() != ';') cs += ';';
        cs += "DB=.";
    }
    connection = QueryLibConnect(cs.c_str());
    if (long rc = CheckQeStatus()) return rc;
    qeConnected = true;
    return 0;
}

long KZDBQE::Disconnect()
{
    QueryLibDisconnect(connection);
    long rc = CheckQeStatus();
    if (rc == 0) {
        qeConnected = false;
        connection = 0;
        inTrans = 0;
    }
    return rc;
}

long KZDBQE::Open(const char* sql, long forwardOnly)
{
    if (statement) return LogKzErr(201, "kzdbqe", __LINE__);
    QueryLibSetCursorKind(connection, forwardOnly ? QE_CURSOR_FORWARD : QE_CURSOR_SCROLL);
    if (long rc = CheckQeStatus()) return rc;
    return StartResult(QueryLibExecute(connection, sql));
}

long KZDBQE::StartResult(short st)
{
    statement = st;
    if (long rc = CheckQeStatus()) {
        statement = 0;
        return rc;
    }
    // Never half-bound: a binding failure ends the result again, and that
    // clean-up's own failures do not replace it.
    if (long rc = BindColumns()) {
        HoldError(1);
        Close();
        HoldError(0);
        return rc;
    }
    return 0;
}

void KZDBQE::FreeBuffers()
{
    buffers.clear();
    buffers.shrink_to_fit();
    lengths.clear();
    lengths.shrink_to_fit();
    textWidths.clear();
    pictures.clear();
}

long KZDBQE::GrowBuffer(size_t i, long length)
{
    KZSTRING& buf = buffers[i];
    buf.Resize((unsigned long)length + 1);
    if (buf.Size() != (unsigned long)length + 1) return LogError("Out of memory.");
    lengths[i] = length;
    if (QueryLibBindColumn(statement, short(i + 1), buf.Buffer(), &lengths[i], pictures[i]) != 0)
        return CheckQeStatus();
    return 0;
}

long KZDBQE::BindColumns()
{
    if (!statement) return LogKzErr(100, "kzdbqe", __LINE__);
    resultColumns = QueryLibColumnCount(statement);
    if (long rc = CheckQeStatus()) return rc;
    if (resultColumns <= 0) return 0;
    // The library keeps the addresses: size both arrays once, before binding.
    buffers.assign(size_t(resultColumns), KZSTRING());
    lengths.assign(size_t(resultColumns), 0);
    textWidths.assign(size_t(resultColumns), 0);
    pictures.assign(size_t(resultColumns), "");
    long rc = 0;
    for (short n = 1; n <= resultColumns && rc == 0; ++n) {
        long length = kDefaultBound;
        const char* picture = "";
        short type = QueryLibColumnType(statement, n);
        if (type < 3) {
            // The width counts characters: the buffer takes that many of
            // the widest, so a text that fits its column is never cut.
            const long width = QueryLibColumnWidth(statement, n);
            // A memo has no width of its own: its buffer grows to the value.
            textWidths[size_t(n - 1)] = width >= kAnyWidth ? 0 : width;
            length = width > 0 && width < kMaxBound / kUtf8Bytes ? width * kUtf8Bytes + 1 : width + 1;
        } else if (type == 8) {
            if (QueryLibColumnIsTime(statement, n)) picture = "h:i:s";
            else if (QueryLibColumnSubtype(statement, n) == 9) picture = "yyyy-mm-dd";
            else picture = "yyyy-mm-dd h:m:s.ss";
        } else if (type == 7) {
            picture = kDecimalPicture;
        }
        if (length < 0 || length > kMaxBound) length = kMaxBound;
        pictures[size_t(n - 1)] = picture;
        KZSTRING& buf = buffers[size_t(n - 1)];
        buf.Resize((unsigned long)length + 1);
        lengths[size_t(n - 1)] = length;
        if (QueryLibBindColumn(statement, n, buf.Buffer(), &lengths[size_t(n - 1)], picture) != 0)
            rc = CheckQeStatus();
    }
    if (rc) FreeBuffers();
    return rc;
}

long KZDBQE::Close()
{
    if (!statement) return LogKzErr(100, "kzdbqe", __LINE__);
    QueryLibEndStatement(statement);
    long rc = CheckQeStatus();
    if (rc == 0) statement = 0;
    FreeBuffers();
    return rc;
}

long KZDBQE::LoadRow()
{
    const size_t count = std::min(buffers.size(), size_t(resultColumns > 0 ? resultColumns : 0));
    // A value longer than its buffer (a long memo, a numeral of many
    // places) is read whole into a buffer bound again for it, first.
    for (size_t i = 0; i < count; ++i) {
        const long len = lengths[i];
        if (len != QE_NULL_DATA && len > 0 && (unsigned long)len >= buffers[i].Size())
            if (long rc = GrowBuffer(i, len)) return rc;
    }
    // The value's bytes without their NUL; -1 for NULL.
    auto valueLength = [this](size_t i) -> long {
        long len = lengths[i];
        if (len == QE_NULL_DATA) return -1;
        const KZSTRING& buf = buffers[i];
        if (len < 0 || (unsigned long)len >= buf.Size()) len = long(std::strlen(buf.Buffer()));
        return len;
    };
    // The row image in one piece: per column its length and its bytes with
    // their NUL (a NULL column has length 0).
    unsigned long area = 0;
    for (size_t i = 0; i < count; ++i) {
        const long len = valueLength(i);
        area += 4 + (len < 0 ? 0 : (unsigned long)len + 1);
    }
    if (area == 0) {
        row.SetNull();
        return 0;
    }
    if (long rc = row.Resize(area)) return rc;
    unsigned char* out = row.Buffer() + 4;
    std::string cut;
    for (size_t i = 0; i < count; ++i) {
        const long len = valueLength(i);
        if (len < 0) {
            KzStore32(out, 0);
            out += 4;
            continue;
        }
        const char* text = buffers[i].Buffer();
        // The engine's texts end at a NUL byte: a value holding one reaches
        // it cut there, and says so, naming its column, as a value the data
        // source delivers cut does, so that no copy stores it as if whole.
        if (std::memchr(text, '\0', size_t(len)) != nullptr) {
            if (!cut.empty()) cut += "  ";
            cut += std::string("The value of column ") + QueryLibColumnName(statement, short(i + 1)) +
                   " was cut at a NUL byte it holds; the engine's texts end there.";
        }
        KzStore32(out, uint32_t(len + 1));
        std::memcpy(out + 4, text, size_t(len));
        out[4 + len] = '\0';
        out += 4 + len + 1;
    }
    if (!cut.empty()) LogWarning(DB2_VALUE_CUT, cut.c_str());
    return 0;
}

long KZDBQE::FetchAbsolute(long n)
{
    QueryLibFetchRow(statement, n);
    if (long rc = CheckQeStatus()) return rc;
    return LoadRow();
}

long KZDBQE::FetchNext()
{
    if (QueryLibFetchNext(statement) != 0)
        if (long rc = CheckQeStatus()) return rc;
    return LoadRow();
}

long KZDBQE::FetchPrev()
{
    QueryLibFetchPrev(statement);
    if (long rc = CheckQeStatus()) return rc;
    return LoadRow();
}

long KZDBQE::CurrentRow(long* n)
{
    long v = QueryLibCurrentRowNumber(statement);
    if (long rc = CheckQeStatus()) return rc;
    if (n) *n = v;
    return 0;
}

long KZDBQE::RowCount(long* n)
{
    long v = QueryLibRowCount(statement);
    if (long rc = CheckQeStatus()) return rc;
    if (n) *n = v;
    return 0;
}

long KZDBQE::CreateNewRecord()
{
    long n = QueryLibRowCount(statement);
    if (long rc = CheckQeStatus()) return rc;
    // The new row follows the last one; a writer that just wrote that row
    // is on it already and needs no fetch of it.
    if (n > 0 && QueryLibCurrentRowNumber(statement) != n) {
        QueryLibFetchRow(statement, n);
        if (long rc = CheckQeStatus()) return rc;
    }
    QueryLibInsertRow(statement, n + 1);
    if (long rc = CheckQeStatus()) return rc;
    short count = QueryLibColumnCount(statement);
    if (long rc = CheckQeStatus()) return rc;
    // An empty record is count NULL columns: a zero length word each.
    if (count <= 0) {
        row.SetNull();
        return 0;
    }
    const unsigned long area = 4ul * static_cast<unsigned long>(count);
    if (long rc = row.Resize(area)) return rc;
    std::memset(row.Buffer() + 4, 0, area);
    return 0;
}

long KZDBQE::UpdateCurrentRecord(unsigned long logOnly)
{
    long rc = 0;
    // The row's columns are read in order, each from where the last ended.
    unsigned long pos = 0;
    for (size_t i = 0; i < buffers.size() && rc == 0; ++i) {
        void* data = nullptr;
        unsigned long length = 0;
        rc = row.GetPosColumn(pos, &data, &length);
        if (rc) break;
        long len = long(length) - 1;  // without the NUL
        if (len < 1) len = QE_NULL_DATA;  // an empty text is written as NULL
        if (data && len != QE_NULL_DATA && len > long(buffers[i].Size()) - 2 &&
            (i >= textWidths.size() || textWidths[i] == 0)) {
            // A memo or a numeral longer than the buffer: never cut, the
            // buffer grows to take it.
            if ((rc = GrowBuffer(i, len + 1)) != 0) break;
        }
        KZSTRING& buf = buffers[i];
        char* dst = buf.Buffer();
        if (data && len != QE_NULL_DATA) {
            // A text longer than its column is refused, never cut: the
            // column's characters, then the bytes the buffer takes.
            const long width = i < textWidths.size() ? textWidths[i] : 0;
            const long characters = width > 0 ? Utf8Characters(static_cast<const char*>(data), len) : 0;
            if (characters > width)
                return LogError("The text for column '%s' is %ld characters long; the column holds at most %ld.",
                                QueryLibColumnName(statement, short(i + 1)), characters, width);
            const long room = long(buf.Size()) - 2;
            if (len > room)
                return LogError("The text for column '%s' is %ld bytes long; the column takes at most %ld.",
                                QueryLibColumnName(statement, short(i + 1)), len, room);
            std::memcpy(dst, data, size_t(len));
            dst[len] = '\0';
        } else {
            dst[0] = '\0';
        }
        lengths[i] = len;
    }
    if (rc) return rc;
    if (QueryLibPutBoundColumns(statement) != 0)
        if ((rc = CheckQeStatus())) return rc;
    if (logOnly) return 0;
    if (QueryLibWriteRow(statement) != 0)
        if ((rc = CheckQeStatus())) return RowChanged(rc, __LINE__);
    return 0;
}

long KZDBQE::DeleteCurrentRecord(unsigned long logOnly)
{
    if (logOnly) QueryLibForgetRow(statement);
    else QueryLibDeleteRow(statement);
    return RowChanged(CheckQeStatus(), __LINE__);
}

long KZDBQE::BeginTrans()
{
    if (inTrans) return LogKzErr(206, "kzdbqe", __LINE__);
    if (QueryLibBeginTrans(connection) == 0) inTrans = 1;
    return CheckQeStatus();
}

long KZDBQE::RollbackTrans()
{
    if (!inTrans) return LogKzErr(207, "kzdbqe", __LINE__);
    inTrans = 0;
    QueryLibRollback(connection);
    return CheckQeStatus();
}

long KZDBQE::CommitTrans()
{
    if (!inTrans) return LogKzErr(207, "kzdbqe", __LINE__);
    inTrans = 0;
    QueryLibCommit(connection);
    return CheckQeStatus();
}

long KZDBQE::InTrans(long* flag)
{
    if (flag) *flag = inTrans;
    return 0;
}

long KZDBQE::QueryColumns(const char* table)
{
    if (statement) return LogKzErr(201, "kzdbqe", __LINE__);
    return StartResult(QueryLibTableColumns(connection, table));
}

long KZDBQE::ListDatabases(KZLOG&)
{
    return LogKzErr(203, "kzdbqe", __LINE__);
}

long KZDBQE::WriteNewRows(const unsigned char* images, const std::vector<size_t>& at, unsigned long logOnly,
                          long* written) {
    long done = 0;
    long rc = 0;
    for (const size_t offset : at) {
        const unsigned char* image = images + offset;
        const unsigned long length = KzLoad32(image);
        ClearLastError();
        if (length == 0) {
            row.SetNull();
        } else if ((rc = row.Resize(length)) == 0) {
            std::memcpy(row.Buffer() + 4, image + 4, length);
        }
        if (rc == 0) rc = UpdateCurrentRecord(logOnly);
        if (rc == 0 && LastError() == 0) rc = CreateNewRecord();
        if (rc != 0 || LastError() != 0) {
            if (rc == 0) rc = LastError();
            break;
        }
        ++done;
    }
    if (written != nullptr) *written = done;
    return rc;
}
