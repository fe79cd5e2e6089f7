// Results: rows read from SQLite, bound buffers filled through their
// pictures, moving in every direction.
#include <sqlite3.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "qelib/qeinternal.h"
#include "qelib/qewait.h"

namespace qe {

// Reads the current SQLite row into a row of the result.
static void ReadRow(Statement& s, Row& row)
{
    const int n = int(s.columns.size());
    row.values.resize(size_t(n));
    row.nulls.resize(size_t(n));
    row.rowid = s.hidden ? sqlite3_column_int64(s.stmt, n) : 0;
    for (int i = 0; i < n; ++i) {
        int col = i;
        std::string& v = row.values[size_t(i)];
        switch (sqlite3_column_type(s.stmt, col)) {
        case SQLITE_NULL:
            row.nulls[size_t(i)] = 1;
            v.clear();
            continue;
        case SQLITE_INTEGER: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(s.stmt, col));
            v.assign(buf, r.ptr);
            break;
        }
        case SQLITE_FLOAT: {
            // A column's double is its own value, every digit of it; what
            // the statement computes keeps 15 digits.
            const double d = sqlite3_column_double(s.stmt, col);
            if (s.columns[size_t(i)].decl.empty()) {
                v = NumberText(d);
                break;
            }
            // Below 10^15 the shortest digits come written plainly most of
            // the time (12.34, 0.05): taken as they are. Above it a plain
            // form would show the double's binary digits, not zeros.
            char buf[32];
            const bool plain = d != 0 && std::fabs(d) < 1e15;  // false for NaN
            auto r = plain ? std::to_chars(buf, buf + sizeof buf, d) : std::to_chars_result{buf, std::errc::value_too_large};
            if (r.ec == std::errc() && !std::memchr(buf, 'e', size_t(r.ptr - buf)))
                v.assign(buf, r.ptr);
            else
                v = ShortestText(d);
            break;
        }
        default: {
            const char* t = reinterpret_cast<const char*>(sqlite3_column_text(s.stmt, col));
            v.assign(t ? t : "", size_t(sqlite3_column_bytes(s.stmt, col)));
            break;
        }
        }
        row.nulls[size_t(i)] = 0;
    }
}

// Reads one more row from SQLite; false at the end or on an error (then
// the status is set).
bool StepRow(Statement& s, bool& error)
{
    error = false;
    if (s.done) {
        if (s.failNumber != 0 && !s.forwardOnly) {
            Fail(s.failNumber, s.failText);
            error = true;
        }
        return false;
    }
    int rc = sqlite3_step(s.stmt);
    if (rc == SQLITE_ROW) {
        // A forward-only result reuses the row it dropped last, strings and
        // all; a scrollable one the storage of the row it read last.
        ReadRow(s, s.forwardOnly ? s.rows.Append(std::move(s.spare)) : s.rows.AppendToFill());
        ++s.fetched;
        return true;
    }
    s.done = true;
    if (rc != SQLITE_DONE) {
        FailDb(s.conn->db, rc);
        s.failNumber = QueryLibErrorNumber();
        s.failText = QueryLibErrorText();
        error = true;
    }
    sqlite3_reset(s.stmt);
    return false;
}

namespace {
bool WriteAheadLogged(Connection& c)
{
    sqlite3_stmt* st = nullptr;
    bool wal = false;
    if (sqlite3_prepare_v2(c.db, "PRAGMA main.journal_mode", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        const char* mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        wal = mode && strcasecmp(mode, "wal") == 0;
    }
    sqlite3_finalize(st);
    return wal;
}
}  // namespace

// A result left reading keeps nobody out only on a database file in
// write-ahead mode, where a reader never holds off a writer; a dBase
// table's reading and a file with a rollback journal hold their files
// against writers until the reading ends, so those are read whole at the
// opening. Only a statement that writes nothing, cannot be edited (its
// own writes would change the rows it still has to read) and whose
// columns' types are all declared (a type taken from the first value
// could need every row) is read as fetches ask.
bool StepsAsAsked(Connection& c, Statement& s)
{
    if (c.dbase || s.editable || s.forwardOnly || !s.stmt || !sqlite3_stmt_readonly(s.stmt)) return false;
    for (const Column& col : s.columns)
        if (col.inferred) return false;
    return WriteAheadLogged(c);
}

// Makes row n available; false when there is no such row.
static bool Reach(Statement& s, long n, bool& error)
{
    error = false;
    while (s.base + long(s.rows.size()) < n)
        if (!StepRow(s, error)) return false;
    return n > s.base && n <= s.base + long(s.rows.size());
}

void FormatInto(const Binding& b, const std::string& v, bool null)
{
    if (null) {
        *b.length = QE_NULL_DATA;
        b.buffer[0] = '\0';
        return;
    }
    const std::string* text = &v;
    std::string conv;
    switch (b.picture) {
    case Picture::Date:
        if (v.size() == 10 && v[4] == '-' && v[7] == '-') break;  // already YYYY-MM-DD
        if (CanonicalDateTime(v, 'd', conv) && v.find(':') != 2) text = &conv;
        break;
    case Picture::Time: {
        size_t sp = v.find(' ');
        std::string part = (v.find('-') != std::string::npos && sp != std::string::npos) ? v.substr(sp + 1) : v;
        if (v.find('-') != std::string::npos && sp == std::string::npos) part = "00:00:00";
        // The fraction of a second stays ("hh:mm:ss.nnnnnn").
        if (CanonicalDateTime(part, 't', conv)) text = &conv;
        break;
    }
    case Picture::Timestamp:
        if (v.find('-') != std::string::npos && CanonicalDateTime(v, 'x', conv)) {
            if (conv.size() == 10) conv += " 00:00:00";
            if (conv.size() == 19) conv += ".00";
            else while (conv.size() > 22 && conv.back() == '0') conv.pop_back();
            text = &conv;
        }
        break;
    case Picture::Decimal: {
        // Places beyond the picture's go only when they are zeros: a digit
        // of the value is never dropped (5e-324 keeps its 324 places).
        size_t dot = v.find('.');
        if (dot != std::string::npos && v.size() - dot - 1 > size_t(b.decimals) &&
            v.find_first_not_of('0', dot + 1 + size_t(b.decimals)) == std::string::npos) {
            conv = v.substr(0, dot + 1 + size_t(b.decimals));
            while (!conv.empty() && conv.back() == '0') conv.pop_back();
            if (!conv.empty() && conv.back() == '.') conv.pop_back();
            text = &conv;
        }
        break;
    }
    case Picture::None:
        break;
    }
    // A value longer than the buffer fills it and gives its whole length,
    // so that the caller sees it did not fit (and can bind a larger buffer,
    // which shows the row again at once).
    size_t n = std::min(text->size(), size_t(b.capacity));
    std::memcpy(b.buffer, text->data(), n);
    b.buffer[n] = '\0';
    *b.length = long(text->size());
}

static void FillBuffers(Statement& s, const Row& row)
{
    for (size_t i = 0; i < s.bindings.size() && i < row.values.size(); ++i) {
        const Binding& b = s.bindings[i];
        if (b.buffer) FormatInto(b, row.values[i], row.nulls[i]);
    }
}

Row* CurrentRow(Statement& s)
{
    long k = s.current - s.base;
    if (k < 1 || k > long(s.rows.size())) return nullptr;
    return s.rows.At(size_t(k - 1));
}

// The current row to read only; null, with the status set, when it cannot
// be read back.
static const Row* ShownRow(Statement& s)
{
    long k = s.current - s.base;
    if (k < 1 || k > long(s.rows.size())) return nullptr;
    const Row* r = s.rows.Peek(size_t(k - 1));
    if (!r) Fail(QE_ERROR_BASE + SQLITE_IOERR, "The result's rows could not be read back from its temporary file.");
    return r;
}

static short MoveTo(Statement& s, long n)
{
    bool error = false;
    s.currentRemoved = false;
    s.pendingNew = false;
    s.newUnwritten = false;
    s.hasSaved = false;
    if (n < 1) {
        s.current = 0;
        return Eof();
    }
    if (s.forwardOnly)
        while (s.base + 1 < n && !s.rows.empty()) {
            s.spare = s.rows.PopFront();
            ++s.base;
        }
    if (!Reach(s, n, error)) {
        if (error) return QE_ERROR;
        if (!s.forwardOnly) s.current = s.base + long(s.rows.size()) + 1;
        return Eof();
    }
    s.current = n;
    if (s.forwardOnly)
        while (s.base + 1 < n) {
            s.spare = s.rows.PopFront();
            ++s.base;
        }
    const Row* row = ShownRow(s);
    if (!row) return QE_ERROR;
    FillBuffers(s, *row);
    return Ok();
}

}  // namespace qe

using namespace qe;

extern "C" {

short QueryLibEndStatement(short statement)
{
    if (!FindStmt(statement)) return QE_ERROR;
    EndStatementHandle(statement);
    return Ok();
}

short QueryLibColumnCount(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return 0;
    Ok();
    return short(s->columns.size());
}

namespace {
const Column* ColumnOf(short statement, short column)
{
    Statement* s = FindStmt(statement);
    if (!s) return nullptr;
    if (column < 1 || size_t(column) > s->columns.size()) {
        Fail(QE_ERR_BAD_COLUMN, "Invalid column number " + std::to_string(column) + ".");
        return nullptr;
    }
    Ok();
    return &s->columns[size_t(column - 1)];
}
}  // namespace

short QueryLibColumnType(short statement, short column)
{
    const Column* c = ColumnOf(statement, column);
    return c ? c->type : 0;
}

long QueryLibColumnWidth(short statement, short column)
{
    const Column* c = ColumnOf(statement, column);
    return c ? c->width : 0;
}

const char* QueryLibColumnName(short statement, short column)
{
    const Column* c = ColumnOf(statement, column);
    return c ? c->name.c_str() : "";
}

short QueryLibColumnIsTime(short statement, short column)
{
    const Column* c = ColumnOf(statement, column);
    return c ? short(c->isTime) : 0;
}

short QueryLibColumnSubtype(short statement, short column)
{
    const Column* c = ColumnOf(statement, column);
    return c ? c->subtype : 0;
}

short QueryLibBindColumn(short statement, short column, char* buffer, long* length, const char* picture)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    if (column < 1 || size_t(column) > s->columns.size())
        return Fail(QE_ERR_BAD_COLUMN, "Invalid column number " + std::to_string(column) + ".");
    if (!buffer || !length || *length < 0) return Fail(QE_ERROR_BASE + SQLITE_MISUSE, "Invalid column buffer.");
    Binding& b = s->bindings[size_t(column - 1)];
    b.buffer = buffer;
    b.length = length;
    b.capacity = *length;
    std::string p = picture ? picture : "";
    if (p == "h:i:s") b.picture = Picture::Time;
    else if (p == "yyyy-mm-dd") b.picture = Picture::Date;
    else if (p.rfind("yyyy-mm-dd h", 0) == 0) b.picture = Picture::Timestamp;
    else if (!p.empty() && p.find('#') != std::string::npos) {
        b.picture = Picture::Decimal;
        size_t dot = p.find('.');
        b.decimals = dot == std::string::npos ? 0 : int(p.size() - dot - 1);
    } else b.picture = Picture::None;
    buffer[0] = '\0';
    // A row already current shows in the new binding at once.
    if (const Row* r = ShownRow(*s)) FormatInto(b, r->values[size_t(column - 1)], r->nulls[size_t(column - 1)]);
    return Ok();
}

long QueryLibRowCount(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return 0;
    if (s->forwardOnly) {
        Ok();
        return s->current;
    }
    // The count of a result still being read: every row read first.
    bool error = false;
    {
        StopScope stoppable(true);
        while (StepRow(*s, error)) {}
    }
    if (error) return 0;
    Ok();
    return s->base + long(s->rows.size());
}

long QueryLibCurrentRowNumber(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return 0;
    Ok();
    return s->current;
}

short QueryLibFetchNext(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    short rc = MoveTo(*s, s->current + 1);
    return rc == QE_OK ? 0 : 1;
}

short QueryLibFetchPrev(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    if (s->forwardOnly) return Fail(QE_ERR_FORWARD_ONLY, "The cursor is forward-only.");
    // After a removal the current number already names the row before.
    return MoveTo(*s, s->currentRemoved ? s->current : s->current - 1);
}

short QueryLibFetchRow(short statement, long row)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    if (s->forwardOnly && row != s->current + 1 && row != s->current)
        return Fail(QE_ERR_FORWARD_ONLY, "The cursor is forward-only.");
    if (s->forwardOnly && row == s->current) {
        if (const Row* r = ShownRow(*s)) {
            FillBuffers(*s, *r);
            return Ok();
        }
    }
    return MoveTo(*s, row);
}

}  // extern "C"
