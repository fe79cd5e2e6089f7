// Row editing of the DB2 driver: literals of a row's columns, positioned
// UPDATE and DELETE, the re-select FOR UPDATE that proves a row unchanged,
// insert, update and delete of the current row; and the DB2 literals and
// column definitions of values and column designs.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "access/kzdbdb2.h"
#include "access/kzdbdb2bridge.h"
#include "base/kzdate.h"
#include "base/kzerror.h"
#include "base/sqlquote.h"
#include "base/sqlwords.h"

namespace {

constexpr const char* kModule = KZDB2_MODULE;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The time of a TIME column's text: "hh.mm.ss" or "hh:mm:ss" with its
// fraction of a second, or the time part of a timestamp text
// ("yyyy-mm-dd-hh.mm.ss.nnnnnn").
std::string_view TimePart(std::string_view text) {
    if (text.size() >= 19 && text[4] == '-' && text[7] == '-') text = text.substr(11);
    return text.substr(0, 15);
}

// A decimal numeral: sign, digits with at most one point, and an exponent;
// or a floating value's NaN or infinity as the bridge writes them.
bool IsNumeral(std::string_view s) {
    for (std::string_view special : {"nan", "inf", "-inf", "NaN", "Infinity", "-Infinity"})
        if (s == special) return true;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp = 0;
        while (i < s.size() && IsDigit(s[i])) ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == s.size();
}

long NotANumber(std::string_view text) {
    return LogError("The value '%.*s' is not a number and cannot be written as one.",
                    static_cast<int>(std::min<size_t>(text.size(), 64)), text.data());
}

bool IsNameStart(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '@' || c == '#' || c == '$';
}

// A column name as it goes into SQL: plain identifiers unchanged, any other
// name quoted, so a name can never change what a statement does. A name
// with lower-case letters is one the server did not fold (MixedCase), and a
// word of the server's SQL (ORDER): only quoted do they reach their column.
void AppendName(std::string& out, const char* name) {
    bool plain = name != nullptr && IsNameStart(name[0]) && !IsServerSqlWord(name);
    for (const char* p = name; plain && *p; ++p) plain = (IsNameStart(*p) || IsDigit(*p)) && !(*p >= 'a' && *p <= 'z');
    if (plain) {
        out += name;
        return;
    }
    out += '"';
    for (const char* p = name ? name : ""; *p; ++p) {
        if (*p == '"') out += '"';
        out += *p;
    }
    out += '"';
}

// The longest value a descriptor entry carries, as DB2's LONG VARCHAR.
constexpr size_t kLongValue = 32700;

bool IsLongType(long type) { return type == KZDB2_LONGVARCHAR || type == KZDB2_LONGVARGRAPHIC; }

bool IsNumericType(long type) {
    switch (type) {
    case KZDB2_FLOAT:
    case KZDB2_DECIMAL:
    case KZDB2_ZONED:
    case KZDB2_INTEGER:
    case KZDB2_SMALLINT:
    case KZDB2_NUMERIC: return true;
    default: return false;
    }
}

}  // namespace

long KZDBDB2::ColumnSqlConstant(short cursor, std::string& literal, const KZROW& from, short column) {
    literal.clear();
    if (cursor == 0) return LogKzErr(100, kModule, __LINE__);
    void* data = nullptr;
    unsigned long length = 0;
    if (long rc = from.GetColumn(static_cast<unsigned long>(column), &data, &length)) return rc;
    if (data == nullptr || length == 0) {
        literal = "NULL";
        return 0;
    }
    const char* bytes = static_cast<const char*>(data);
    const std::string_view text(bytes, strnlen(bytes, length));
    const long type = Db2State().bridge.ColumnType(cursor, column) & ~1L;
    if (type == KZDB2_DATE) {
        AppendSqlQuoted(literal, text.substr(0, 10));
    } else if (type == KZDB2_TIME) {
        AppendSqlQuoted(literal, TimePart(text));
    } else if (IsNumericType(type)) {
        std::string number(text);
        const size_t comma = number.rfind(',');
        if (comma != std::string::npos) number[comma] = '.';
        if (!IsNumeral(number)) return NotANumber(text);
        // Quoted, the numeral is read in the column's own type (REAL,
        // BOOLEAN, NaN and decimals of any size compare and store exactly);
        // only a numeral ever gets here.
        AppendSqlQuoted(literal, number);
    } else {
        // A text longer than LONG VARCHAR could never be read back whole:
        // refused, naming the column, never stored to come back cut; with
        // the code DB2 gives a string too long for its column, so that a
        // copy counts the row as refused for its value.
        if (text.size() > kLongValue)
            return LogErrorCode(-404, "The text for column '%s' is %zu bytes long; the column takes at most %zu.",
                                Db2State().bridge.ColumnName(cursor, column), text.size(), kLongValue);
        AppendSqlQuoted(literal, text);
    }
    return 0;
}

namespace {

bool SameColumn(const KZROW& a, const KZROW& b, short c) {
    void *x = nullptr, *y = nullptr;
    unsigned long xl = 0, yl = 0;
    if (a.GetColumn(static_cast<unsigned long>(c), &x, &xl) != 0 ||
        b.GetColumn(static_cast<unsigned long>(c), &y, &yl) != 0)
        return false;
    return xl == yl && (xl == 0 || std::memcmp(x, y, xl) == 0);
}

bool Holds(const std::vector<short>& list, short c) {
    return std::find(list.begin(), list.end(), c) != list.end();
}

// The next second of a DB2 time text "hh.mm.ss" (23.59.59 gives 24.00.00);
// empty when the text is no such time.
std::string NextSecond(std::string_view t) {
    if (t.size() != 8 || t[2] != '.' || t[5] != '.') return {};
    for (size_t i : {0, 1, 3, 4, 6, 7})
        if (!IsDigit(t[i])) return {};
    long s = ((t[0] - '0') * 10 + (t[1] - '0')) * 3600 + ((t[3] - '0') * 10 + (t[4] - '0')) * 60 +
             (t[6] - '0') * 10 + (t[7] - '0') + 1;
    char out[16];
    std::snprintf(out, sizeof out, "%02ld.%02ld.%02ld", s / 3600, s / 60 % 60, s % 60);
    return out;
}

}  // namespace

long KZDBDB2::UpdateWhereCurrent(short cursor, short columns, const char* tableName, const KZROW& from) {
    const KZDB2BRIDGE& b = Db2State().bridge;
    std::string sql = "UPDATE ";
    sql += tableName;
    sql += " SET ";
    std::string literal;
    bool any = false;
    // Only what the user changed is written: a value read cut, or any value
    // the user left alone, keeps what the database holds.
    for (short c = 0; c < columns; ++c) {
        if (SameColumn(from, rowAsRead, c)) continue;
        if (Holds(cutNow, c))
            return LogError("The value of column %s was read cut and cannot be written back.",
                            b.ColumnName(cursor, c));
        if (any) sql += ',';
        AppendName(sql, b.ColumnName(cursor, c));
        sql += '=';
        if (long rc = ColumnSqlConstant(cursor, literal, from, c)) return rc;
        sql += literal;
        any = true;
    }
    if (!any) return 0;
    return b.CursorExecute(cursor, sql.c_str());
}

long KZDBDB2::RequireTable(long line) {
    if (!table.IsEmpty()) return 0;
    return LogError("The statement names no table whose rows can be changed (%s:%ld)", kModule, line);
}

long KZDBDB2::DeleteWhereCurrent(short cursor, const char* tableName) {
    const std::string sql = std::string("DELETE FROM ") + tableName;
    return Db2State().bridge.CursorExecute(cursor, sql.c_str());
}

void KZDBDB2::CloseSecondCursor() {
    if (secondCursor) {
        HeldErrors held;
        Db2State().bridge.Close(secondCursor);
    }
    secondCursor = 0;
}

long KZDBDB2::ReselectForUpdate() {
    std::lock_guard lock(Db2Lock());
    if (!statement) return LogKzErr(100, kModule, __LINE__);
    if (long rc = RequireTable(__LINE__)) return rc;
    const KZDB2BRIDGE& b = Db2State().bridge;
    if (secondCursor) {
        if (long rc = b.Close(secondCursor)) return rc;
        secondCursor = 0;
    }

    std::string columns, condition, literal;
    std::vector<short> longColumns;
    for (short c = 0; c < resultColumns; ++c) {
        std::string name;
        AppendName(name, b.ColumnName(statement, c));
        if (c > 0) columns += ',';
        columns += name;
        const long type = b.ColumnType(statement, c) & ~1L;
        // Long values and values read cut are compared after fetching.
        if (IsLongType(type) || Holds(cutNow, c)) {
            longColumns.push_back(c);
            continue;
        }
        if (long rc = ColumnSqlConstant(statement, literal, rowAsRead, c)) return rc;
        if (!condition.empty()) condition += " AND ";
        const std::string next =
            type == KZDB2_TIME && literal.size() == 10 ? NextSecond(std::string_view(literal).substr(1, 8)) : "";
        if (!next.empty()) {
            // A time read to the second matches the fractions of that second.
            condition += "(" + name + ">=" + literal + " AND " + name + "<'" + next + "')";
            continue;
        }
        condition += name;
        condition += strcasecmp(literal.c_str(), "NULL") == 0 ? " IS " : "=";
        condition += literal;
    }
    std::string sql = "SELECT " + columns + " FROM " + table.Text();
    if (!condition.empty()) sql += " WHERE " + condition;
    sql += " FOR UPDATE OF " + columns;

    short found = 0;
    long rc = b.Open(&secondCursor, sql.c_str(), &found);
    if (rc != 0) {
        secondCursor = 0;
        return rc;
    }
    // Long values cannot be compared in SQL: skip rows whose long values
    // differ from the row as read.
    while ((rc = FetchCursorRow(secondCursor, found, work)) == 0) {
        bool same = true;
        for (short c : longColumns) {
            void *mine = nullptr, *theirs = nullptr;
            unsigned long mineLength = 0, theirLength = 0;
            if (rowAsRead.GetColumn(c, &mine, &mineLength) != 0 || work.GetColumn(c, &theirs, &theirLength) != 0 ||
                mineLength != theirLength || (mineLength != 0 && std::memcmp(mine, theirs, mineLength) != 0)) {
                same = false;
                break;
            }
        }
        if (same) break;
    }
    if (rc == 200) rc = LogKzErr(204, kModule, __LINE__);
    if (rc != 0) CloseSecondCursor();
    return rc;
}

long KZDBDB2::UpdateCurrentRecord(unsigned long logOnly) {
    std::lock_guard lock(Db2Lock());
    if (!statement) return LogKzErr(100, kModule, __LINE__);
    const long inTrans = Db2State().transaction;
    long rc = 0;

    if (!logOnly && (rc = RequireTable(__LINE__)) != 0) return rc;
    if (newRecordMode) {
        if (!logOnly && (rc = InsertRow()) != 0) return rc;
        // The insert is committed by the next commit of the unit of work.
        if (cache.IsOpen()) rc = cache.AddRow(row, static_cast<unsigned long>(inTrans));
        return rc;
    }

    if (!logOnly) {
        // Only a cursor opened FOR UPDATE and standing on this very row may be
        // written through; any other row is re-selected first.
        if (!secondCursor && !(cursorOnCurrentRow && forUpdate) && (rc = ReselectForUpdate()) != 0) return rc;
        if (secondCursor) {
            rc = UpdateWhereCurrent(secondCursor, resultColumns, table.Text(), row);
            CloseSecondCursor();
        } else {
            rc = UpdateWhereCurrent(statement, resultColumns, table.Text(), row);
        }
        if (rc != 0) return rc;
    }
    rowAsRead.Copy(row);
    if (cache.IsOpen()) {
        if ((rc = cache.UpdateRow(row, static_cast<unsigned long>(inTrans))) != 0) return rc;
        if (!cutNow.empty()) cutAt[cache.RowOffset(cache.CurrentRow())] = cutNow;
    }
    if (!logOnly) rc = CommitWork();
    return rc;
}

long KZDBDB2::InsertRowAsText() {
    const KZDB2BRIDGE& b = Db2State().bridge;
    std::string names, values, literal;
    for (short c = 0; c < resultColumns; ++c) {
        if (c > 0) {
            names += ',';
            values += ',';
        }
        AppendName(names, b.ColumnName(statement, c));
        if (long rc = ColumnSqlConstant(statement, literal, row, c)) return rc;
        values += literal;
    }
    const std::string sql = std::string("INSERT INTO ") + table.Text() + " (" + names + ") VALUES (" + values + ")";
    short handle = 0, columns = 0;
    if (long rc = b.Open(&handle, sql.c_str(), &columns)) return rc;
    HeldErrors held;
    b.Close(handle);
    return 0;
}

void KZDBDB2::CloseInsert() {
    if (insertHandle) {
        HeldErrors held;
        Db2State().bridge.Close(insertHandle);
    }
    insertHandle = 0;
    insertTable.clear();
}

namespace {

// The value of a column as the bridge takes it for a column of DB2 type
// `type`: the text the literal would hold, unquoted. NULL leaves null set.
// tooLong: longer than a descriptor entry carries (the row goes as text,
// which refuses it).
long BridgeValue(long type, const void* data, unsigned long length, std::string& out, bool& null, bool& tooLong) {
    null = data == nullptr || length == 0;
    tooLong = false;
    if (null) return 0;
    const char* bytes = static_cast<const char*>(data);
    std::string_view text(bytes, strnlen(bytes, length));
    if (type == KZDB2_DATE) {
        out = text.substr(0, 10);
    } else if (type == KZDB2_TIME) {
        out = TimePart(text);
    } else if (IsNumericType(type)) {
        out = text;
        const size_t comma = out.rfind(',');
        if (comma != std::string::npos) out[comma] = '.';
        if (!IsNumeral(out)) return NotANumber(text);
    } else if (text.size() > kLongValue) {
        tooLong = true;
    } else {
        out = text;
    }
    return 0;
}

}  // namespace

long KZDBDB2::PrepareInsert() {
    const KZDB2BRIDGE& b = Db2State().bridge;
    if (insertHandle && insertTable != table.Text()) CloseInsert();
    if (insertHandle) return 0;
    std::string names, markers;
    for (short c = 0; c < resultColumns; ++c) {
        if (c > 0) {
            names += ',';
            markers += ',';
        }
        AppendName(names, b.ColumnName(statement, c));
        markers += '?';
    }
    const std::string sql = std::string("INSERT INTO ") + table.Text() + " (" + names + ") VALUES (" + markers + ")";
    const long rc = b.Prepare(&insertHandle, sql.c_str());
    if (rc != 0) {
        insertHandle = 0;
        return rc;
    }
    insertTable = table.Text();
    return 0;
}

long KZDBDB2::InsertRow() {
    const KZDB2BRIDGE& b = Db2State().bridge;
    if (!b.Prepare || !b.Execute || resultColumns <= 0) return InsertRowAsText();
    std::vector<long> types(static_cast<size_t>(resultColumns));
    std::vector<std::string> texts(types.size());
    std::vector<const char*> values(types.size(), nullptr);
    for (short c = 0; c < resultColumns; ++c) {
        void* data = nullptr;
        unsigned long length = 0;
        if (long rc = row.GetColumn(static_cast<unsigned long>(c), &data, &length)) return rc;
        types[c] = b.ColumnType(statement, c) & ~1L;
        bool null = false, tooLong = false;
        if (long rc = BridgeValue(types[c], data, length, texts[c], null, tooLong)) return rc;
        if (tooLong) return InsertRowAsText();
        if (!null) values[c] = texts[c].c_str();
    }
    long rc = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        rc = PrepareInsert();
        // Every statement slot is taken: this row goes as text.
        if (rc == 209) return InsertRowAsText();
        if (rc != 0) return rc;
        rc = b.Execute(insertHandle, resultColumns, types.data(), values.data());
        // -518: the connection was made again and the statement is gone.
        if (rc != -518) return rc;
        CloseInsert();
    }
    return rc;
}

long KZDBDB2::WriteNewRows(const unsigned char* images, const std::vector<size_t>& at, unsigned long logOnly,
                           long* written) {
    std::lock_guard lock(Db2Lock());
    const KZDB2BRIDGE& b = Db2State().bridge;
    if (logOnly || !newRecordMode || !statement || table.IsEmpty() || resultColumns <= 0 || !b.Prepare ||
        !b.ExecuteSet)
        return KZDBQE::WriteNewRows(images, at, logOnly, written);
    long done = 0;
    if (written != nullptr) *written = 0;
    const size_t columns = static_cast<size_t>(resultColumns);
    std::vector<long> types(columns);
    for (short c = 0; c < resultColumns; ++c) types[c] = b.ColumnType(statement, c) & ~1L;
    // Every row's values, row after row, as the bridge takes them.
    std::vector<std::string> texts(at.size() * columns);
    std::vector<const char*> values(at.size() * columns, nullptr);
    const auto load = [this, images, &at](size_t i) -> long {
        const unsigned char* image = images + at[i];
        const unsigned long length = KzLoad32(image);
        if (length == 0) {
            row.SetNull();
            return 0;
        }
        if (long rc = row.Resize(length)) return rc;
        std::memcpy(row.Buffer() + 4, image + 4, length);
        return 0;
    };
    const long inTrans = Db2State().transaction;
    size_t next = 0;
    long rc = 0;
    while (rc == 0 && next < at.size()) {
        // The rows from `next` on that go in one set: up to a row the set
        // cannot carry (a long value) or whose values are wrong, which then
        // goes alone, as one row always has.
        const size_t first = next;
        bool alone = false;
        while (next < at.size() && !alone) {
            const unsigned char* image = images + at[next];
            const unsigned long length = KzLoad32(image);
            unsigned long pos = 0;
            for (size_t c = 0; c < columns && !alone; ++c) {
                const void* data = nullptr;
                unsigned long n = 0;
                if (pos + 4 <= length) {
                    n = KzLoad32(image + 4 + pos);
                    data = n != 0 && pos + 4 + n <= length ? image + 8 + pos : nullptr;
                    pos += 4 + n;
                }
                std::string& text = texts[next * columns + c];
                bool null = false, tooLong = false;
                HoldError(1);
                const long bad = BridgeValue(types[c], data, n, text, null, tooLong);
                HoldError(0);
                if (bad != 0 || tooLong || (n != 0 && data == nullptr)) alone = true;
                else values[next * columns + c] = null ? nullptr : text.c_str();
            }
            if (!alone) ++next;
        }
        if (next > first) {
            rc = PrepareInsert();
            if (rc == 209) {
                // Every statement slot is taken: the rows go one at a time.
                ClearLastError();
                long rest = 0;
                const std::vector<size_t> left(at.begin() + static_cast<long>(first), at.end());
                rc = KZDBQE::WriteNewRows(images, left, logOnly, &rest);
                if (written != nullptr) *written = done + rest;
                return rc;
            }
            if (rc != 0) break;
            long ran = 0;
            const long count = static_cast<long>(next - first);
            rc = b.ExecuteSet(insertHandle, resultColumns, count, types.data(), values.data() + first * columns, &ran);
            if (rc == -518 && ran == 0) {
                // The connection was made again and the statement is gone.
                CloseInsert();
                rc = PrepareInsert();
                if (rc == 0)
                    rc = b.ExecuteSet(insertHandle, resultColumns, count, types.data(),
                                      values.data() + first * columns, &ran);
            }
            // The rows written join the result's rows, as each row's update
            // adds it; the refused row's error stays the one recorded.
            const bool held = rc != 0;
            if (held) HoldError(1);
            for (long i = 0; i < ran && cache.IsOpen(); ++i) {
                long added = load(first + static_cast<size_t>(i));
                if (added == 0) added = cache.AddRow(row, static_cast<unsigned long>(inTrans));
                if (added != 0) {
                    if (rc == 0) rc = added;
                    break;
                }
            }
            if (held) HoldError(0);
            done += ran;
            if (rc != 0) {
                // The row buffer holds the refused row, as after its update.
                HoldError(1);
                load(first + static_cast<size_t>(ran));
                HoldError(0);
                break;
            }
        }
        if (alone) {
            ClearLastError();
            rc = load(next);
            if (rc == 0) rc = UpdateCurrentRecord(logOnly);
            if (rc == 0 && LastError() == 0) rc = CreateNewRecord();
            if (rc == 0 && LastError() != 0) rc = LastError();
            if (rc != 0) break;
            ++done;
            ++next;
        }
    }
    if (rc == 0) {
        // A new record again, as after each row's CreateNewRecord.
        ClearLastError();
        rc = CreateNewRecord();
    }
    if (written != nullptr) *written = done;
    return rc;
}

long KZDBDB2::DeleteCurrentRecord(unsigned long logOnly) {
    std::lock_guard lock(Db2Lock());
    if (!statement) return LogKzErr(100, kModule, __LINE__);
    long rc = 0;
    if (!logOnly && (rc = RequireTable(__LINE__)) != 0) return rc;
    if (!logOnly) {
        if (cursorOnCurrentRow && forUpdate && !secondCursor) {
            rc = DeleteWhereCurrent(statement, table.Text());
        } else {
            if (!secondCursor) rc = ReselectForUpdate();
            if (rc == 0) rc = DeleteWhereCurrent(secondCursor, table.Text());
            CloseSecondCursor();
        }
        if (rc == 0) rc = CommitWork();
    }
    if (rc == 0 && cache.IsOpen()) rc = cache.DeleteRow(static_cast<unsigned long>(Db2State().transaction));
    if (rc == 0 && cache.IsOpen()) currentDeleted = 1;
    return rc;
}

// ---- literals and column definitions ----

long KZDBDB2::ConvertDataToSqlConstant(const char* value, short type, char** out) {
    if (out == nullptr) return LogKzErr(97, kModule, __LINE__);
    std::string literal;
    if (value == nullptr || *value == '\0') {
        literal = "NULL";
    } else if (type == KZTYPE_TEXT || type == KZTYPE_BINARY) {
        AppendSqlQuoted(literal, value);
    } else if (type == KZTYPE_TIMESTAMP || type == KZTYPE_DATE || type == KZTYPE_TIME) {
        // A Julian day number, then the fraction of the day.
        long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micro = 0;
        if (type != KZTYPE_TIME) JulianToYMD(std::strtol(value, nullptr, 10), &year, &month, &day);
        const char* dot = std::strchr(value, '.');
        TimeToHMSC(dot ? std::strtold(dot, nullptr) : 0.0L, &hour, &minute, &second, &micro);
        char buffer[64];
        if (type == KZTYPE_TIMESTAMP)
            std::snprintf(buffer, sizeof buffer, "'%04ld-%02ld-%02ld-%02ld.%02ld.%02ld.%06ld'", year, month, day, hour,
                          minute, second, micro);
        else if (type == KZTYPE_DATE)
            std::snprintf(buffer, sizeof buffer, "'%04ld-%02ld-%02ld'", year, month, day);
        else if (micro == 0)
            std::snprintf(buffer, sizeof buffer, "'%02ld.%02ld.%02ld'", hour, minute, second);
        else
            std::snprintf(buffer, sizeof buffer, "'%02ld.%02ld.%02ld.%06ld'", hour, minute, second, micro);
        literal = buffer;
    } else {
        // Numbers, and anything else, go into SQL unquoted: only a numeral may.
        if (!IsNumeral(value)) return NotANumber(value);
        literal = value;
    }
    scratch.Str(literal.c_str());
    *out = scratch.Buffer();
    return 0;
}

long KZDBDB2::CreateColumnDefinition(char** out, const char* name, short type, long length, unsigned char scale,
                                     unsigned char nullable) {
    if (out == nullptr) return LogKzErr(97, kModule, __LINE__);
    std::string definition = name != nullptr ? name : "";
    long rc = 0;
    switch (type) {
    case KZTYPE_TEXT: definition += " CHAR(" + std::to_string(length) + ")"; break;
    case KZTYPE_NUMBER: definition += " DECIMAL(19," + std::to_string(scale) + ")"; break;
    case KZTYPE_TIMESTAMP: definition += " TIMESTAMP"; break;
    case KZTYPE_BINARY:
    case KZTYPE_MEMO: definition += " LONG VARCHAR"; break;
    case KZTYPE_DATE: definition += " DATE"; break;
    case KZTYPE_TIME: definition += " TIME"; break;
    case KZTYPE_COUNTER: definition += " INTEGER"; break;
    default: rc = LogKzErr(101, kModule, __LINE__); break;
    }
    if (rc == 0 && nullable == 0) definition += " NOT NULL";
    scratch.Str(definition.c_str());
    *out = scratch.Buffer();
    return rc;
}
