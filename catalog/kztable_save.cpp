// KZTABLE: storing a design, converting the rows of its old physical table
// into a new one, and disposing of the old table.
#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "access/kzdbqe.h"
#include "base/kzdate.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "base/kznumber.h"
#include "base/kzstring.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzobjhooks.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable.h"
#include "catalog/kztable_steps.h"
#include "catalog/kzworktables.h"
#include "db2bridge/vlmdb2.h"
#include "platform/msgbox.h"
#include "platform/national.h"

bool DataSourceRefusedValue(long code) {
    switch (code) {
    // The query library: SQLite's constraint, too big, mismatch and range.
    case 5018:
    case 5019:
    case 5020:
    case 5025:
    // DB2: the values a column or check refuses, null not allowed and
    // duplicate key.
    case -180:
    case -181:
    case -302:
    case -404:
    case -406:
    case -407:
    case -408:
    case -420:
    case -461:
    case -530:
    case -545:
    case -802:
    case -803:
        return true;
    default:
        return false;
    }
}

namespace {

constexpr char kModule[] = "table";

// Two Oracle-kind connect strings name one file: the same server (SRVR,
// else DB), whatever else they say (a login, another spelling); without
// either, the same string.
bool SameOracleFile(const char* a, const char* b) {
    auto file = [](const char* cs) {
        KZSTRING v;
        GetConnectionKeyword(cs, "SRVR", v);
        if (v.IsEmpty()) GetConnectionKeyword(cs, "DB", v);
        return std::string(v.IsEmpty() ? "" : v.Text());
    };
    const std::string fa = file(a), fb = file(b);
    if (fa.empty() || fb.empty()) return strcasecmp(a, b) == 0;
    return fa == fb;
}
constexpr long kRelationKind = 6;

// The value type of a column type code; text for an unknown code.
short ValueTypeOf(long code) {
    const long type = KZCOLUMN::ValueType(code);
    return static_cast<short>(type != 0 ? type : KZTYPE_TEXT);
}

bool IsNumeral(short valueType) {
    return valueType == KZTYPE_NUMBER || valueType == KZTYPE_TIMESTAMP || valueType == KZTYPE_DATE ||
           valueType == KZTYPE_TIME;
}

std::unique_ptr<KZSTRING> MakeValue(short valueType) {
    KZSTRING* value = nullptr;
    KZSTRING::Create(&value, valueType, 0);
    return std::unique_ptr<KZSTRING>(value);
}

// What a conversion could not carry over.
struct Losses {
    long blankRows = 0;     // refused: a column that may not be blank
    long duplicateRows = 0; // refused: a duplicate key
    long otherRows = 0;     // refused for another value of the row
    long values = 0;        // could not convert, left empty
    long notExact = 0;      // text not wholly a value of the new type, left empty
    long textPlaces = 0;    // a number text with more places than the new column, left empty
    long textDigits = 0;    // a number text with more whole digits than the new column, left empty
    long partDropped = 0;   // a timestamp that kept only its date or time
    long shortened = 0;     // cut to the new column's length
    long rounded = 0;       // a number rounded to the new column's places
    long cutRows = 0;       // left out: a value arrived cut (longer than the data source delivers)
};

// What a number column holds: fraction digits, and integer digits (none
// counted when the column declares no length).
struct NumberLimits {
    long places = 0;
    long wholeDigits = -1;
};

NumberLimits LimitsOf(const KZCOLUMN& column) {
    NumberLimits limits;
    // A number column without places is floating: it holds every number.
    if (column.type.IntValue() == KZCOL_NUMBER && column.decimals.IsEmpty()) {
        limits.places = std::numeric_limits<long>::max();
        return limits;
    }
    limits.places = std::max(0L, column.decimals.IntValue());
    const long length = column.length.IntValue();
    if (length > 0) limits.wholeDigits = std::max(0L, length - limits.places);
    return limits;
}

// Whether a number has more fraction digits than the places, and whether
// its whole part has more digits than the column holds.
bool TooManyPlaces(const KZNUMBER& number, const NumberLimits& limits) {
    long precision = 0, scale = 0;
    number.PrecisionScale(precision, scale);
    return scale > limits.places;
}
bool TooManyDigits(const KZNUMBER& number, const NumberLimits& limits) {
    long precision = 0, scale = 0;
    number.PrecisionScale(precision, scale);
    return limits.wholeDigits >= 0 && precision - scale > limits.wholeDigits;
}

// Cuts text to at most length characters; true when it was cut. A dBase
// width counts bytes of the file's code page, and the files the engine
// makes hold code page 1252, a byte a character: there too the UTF-8 text
// the engine holds is cut by characters, never by its own bytes.
bool CutText(KZSTRING& value, long length) {
    const char* text = value.Text();
    const size_t size = std::strlen(text);
    if (length <= 0 || size <= static_cast<size_t>(length)) return false;
    size_t end = 0;
    long characters = 0;
    while (end < size) {
        size_t next = end + 1;
        while (next < size && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        if (characters == length) break;
        end = next;
        ++characters;
    }
    if (end >= size) return false;
    const std::string cut(text, end);
    value.Str(cut.c_str());
    return true;
}

// The day a time becomes a timestamp on: 1 January 2000.
constexpr long kTimeToTimestampDay = 2451545;

// Whole days from 1 January 1 to 31 December 9999: the dates every kind
// stores.
long FirstDay() { return JulianFromYMD(1, 1, 1); }
long LastDay() { return JulianFromYMD(9999, 12, 31); }

// A numeral's whole part and whether it has a fraction; false when the text
// is no numeral.
bool SplitNumeral(const char* text, long double& value, long long& whole, bool& fraction) {
    std::string t = text != nullptr ? text : "";
    const char separator = platform::NationalSettings().decimal;
    for (char& c : t)
        if (c == separator) c = '.';
    char* end = nullptr;
    value = std::strtold(t.c_str(), &end);
    if (end == t.c_str()) return false;
    while (*end == ' ') ++end;
    if (*end != '\0') return false;
    const long double floor = std::floor(value);
    if (floor < -9e18L || floor > 9e18L) {
        whole = floor < 0 ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    } else {
        whole = static_cast<long long>(floor);
    }
    fraction = floor != value;
    return true;
}

bool DayInCalendar(long long day) { return day >= FirstDay() && day <= LastDay(); }

// Whether the whole text (blanks around it allowed) is one numeral: a sign,
// digits, and a decimal separator with more digits.
bool IsWholeNumeral(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '+' || *p == '-') ++p;
    bool digits = false;
    while (*p >= '0' && *p <= '9') ++p, digits = true;
    if (*p == '.' || *p == platform::NationalSettings().decimal) {
        ++p;
        while (*p >= '0' && *p <= '9') ++p, digits = true;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return digits && *p == '\0';
}

// A number written with an exponent ("1e3", "-2.5E-2") as a plain
// numeral ("1000", "-0.025"); false for any other text.
bool PlainNumeral(const char* text, std::string& out) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    std::string sign;
    if (*p == '+' || *p == '-') {
        if (*p == '-') sign = "-";
        ++p;
    }
    std::string digits;
    long point = -1;
    for (; (*p >= '0' && *p <= '9') || (*p == '.' && point < 0); ++p) {
        if (*p == '.')
            point = static_cast<long>(digits.size());
        else
            digits += *p;
    }
    if (digits.empty() || (*p != 'e' && *p != 'E')) return false;
    ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!(*p >= '0' && *p <= '9')) return false;
    long exponent = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        exponent = exponent * 10 + (*p - '0');
        if (exponent > 400) return false;  // beyond any column's digits
    }
    while (*p == ' ' || *p == '\t') ++p;
    if (*p != '\0') return false;
    long at = (point < 0 ? static_cast<long>(digits.size()) : point) + (negative ? -exponent : exponent);
    if (at < 0) digits.insert(0, static_cast<size_t>(-at), '0'), at = 0;
    if (at > static_cast<long>(digits.size())) digits.append(static_cast<size_t>(at) - digits.size(), '0');
    std::string whole = digits.substr(0, static_cast<size_t>(at));
    std::string fraction = digits.substr(static_cast<size_t>(at));
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out = sign + (whole.empty() ? "0" : whole) + (fraction.empty() ? "" : "." + fraction);
    return true;
}

// The numbers and words of a date or time text, in order; separators
// dropped, numbers without leading zeros, words upper-cased.
std::vector<std::string> DateTokens(const char* text) {
    std::vector<std::string> tokens;
    for (const char* p = text; *p;) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (std::isdigit(c)) {
            std::string n;
            while (std::isdigit(static_cast<unsigned char>(*p))) n += *p++;
            const size_t first = n.find_first_not_of('0');
            tokens.push_back(first == std::string::npos ? "0" : n.substr(first));
        } else if (std::isalpha(c)) {
            std::string w;
            while (std::isalpha(static_cast<unsigned char>(*p)))
                w += static_cast<char>(std::toupper(static_cast<unsigned char>(*p++)));
            tokens.push_back(w);
        } else {
            ++p;
        }
    }
    return tokens;
}

// Whether a date or time text was read whole into value: its edit form
// holds the same numbers and words in the same order (seconds and
// fractions the text left out being zero).
bool ReadWhole(const char* text, const KZSTRING& value) {
    KZSTRING edit;
    value.ToEditString(edit, nullptr);
    const std::vector<std::string> in = DateTokens(text), out = DateTokens(edit.Text());
    if (in.size() > out.size() || in.empty()) return false;
    for (size_t i = 0; i < out.size(); ++i) {
        if (i < in.size() ? in[i] != out[i] : out[i] != "0") return false;
    }
    return true;
}

// Whether a value of a date type is one every kind stores: a date a whole
// day of years 1 to 9999, a time a fraction of a day, a timestamp a day of
// those years with its fraction.
bool ValidDateValue(const KZSTRING& value, short type) {
    long double number = 0;
    long long whole = 0;
    bool fraction = false;
    if (!SplitNumeral(value.Text(), number, whole, fraction)) return false;
    switch (type) {
    case KZTYPE_DATE:
        return !fraction && DayInCalendar(whole);
    case KZTYPE_TIME:
        return number >= 0 && number < 1;
    case KZTYPE_TIMESTAMP:
        return DayInCalendar(whole);
    default:
        return true;
    }
}

// Converts one value of the old column into the new column's value, and
// counts what did not carry over exactly.
// A numeral becoming a number is rounded to the new column's places
// (counted); a text must be a number the column holds exactly: no more
// places than its scale, no more digits than its length.
void ConvertValue(const KZSTRING& from, short fromType, KZSTRING& to, short toType, const NumberLimits& limits,
                  Losses& losses) {
    to.Clear();
    if (from.IsEmpty()) return;
    if ((fromType == KZTYPE_BINARY) != (toType == KZTYPE_BINARY)) {
        ++losses.values;
        return;
    }
    KZNUMBER& numeral = static_cast<KZNUMBER&>(to);
    if (IsNumeral(fromType) && IsNumeral(toType)) {
        // Day numbers, day fractions and numbers are all numerals: the
        // numeral carries over, except where a timestamp gives its date or
        // time alone and a time is put on a fixed day.
        long double number = 0;
        long long whole = 0;
        bool fraction = false;
        if (!SplitNumeral(from.Text(), number, whole, fraction)) {
            ++losses.values;
            return;
        }
        if (fromType == KZTYPE_TIMESTAMP && toType == KZTYPE_DATE && DayInCalendar(whole)) {
            numeral.KZNUMBER::Int(static_cast<long>(whole));
            if (fraction) ++losses.partDropped;
            return;
        }
        if (fromType == KZTYPE_TIMESTAMP && toType == KZTYPE_TIME && DayInCalendar(whole)) {
            KZNUMBER day, time;
            day.Int(static_cast<long>(whole));
            KZNUMBER(from.Text()).Subtract(day, time);
            numeral.KZNUMBER::Str(time.Text());
            ++losses.partDropped;
            return;
        }
        if (fromType == KZTYPE_TIME && toType == KZTYPE_TIMESTAMP && number >= 0 && number < 1) {
            KZNUMBER day, stamp;
            day.Int(kTimeToTimestampDay);
            day.Add(KZNUMBER(from.Text()), stamp);
            numeral.KZNUMBER::Str(stamp.Text());
            return;
        }
        numeral.KZNUMBER::Str(from.Text());
        if (!ValidDateValue(to, toType)) {
            to.Clear();
            ++losses.values;
        } else if (toType == KZTYPE_NUMBER && TooManyPlaces(numeral, limits)) {
            numeral.Round(limits.places);
            // Rounding keeps the dropped places as zeros: they go.
            std::string text = numeral.Text();
            const size_t point = text.find_first_of(std::string(".") + platform::NationalSettings().decimal);
            if (point != std::string::npos) {
                text.erase(text.find_last_not_of('0') + 1);
                if (text.size() == point + 1) text.erase(point);
                numeral.KZNUMBER::Str(text.c_str());
            }
            ++losses.rounded;
        }
        return;
    }
    KZSTRING edit;
    from.ToEditString(edit, nullptr);
    const bool hasText = edit.Text()[strspn(edit.Text(), " \t")] != '\0';
    if (fromType == KZTYPE_TEXT && IsNumeral(toType) && hasText) {
        // Only text that is wholly a value of the new type carries over.
        bool exact = true;
        if (toType == KZTYPE_NUMBER) {
            // A number with an exponent is read as its plain numeral.
            std::string plain;
            const char* text = PlainNumeral(edit.Text(), plain) ? plain.c_str() : edit.Text();
            exact = IsWholeNumeral(text);
            if (exact) {
                to.FromEditString(text, nullptr);
                if (!to.IsEmpty() && TooManyPlaces(numeral, limits)) {
                    to.Clear();
                    ++losses.textPlaces;
                    return;
                }
                if (!to.IsEmpty() && TooManyDigits(numeral, limits)) {
                    to.Clear();
                    ++losses.textDigits;
                    return;
                }
            }
        } else {
            to.FromEditString(edit.Text(), nullptr);
            exact = !to.IsEmpty() && ValidDateValue(to, toType) && ReadWhole(edit.Text(), to);
        }
        if (!exact || to.IsEmpty()) {
            to.Clear();
            ++losses.notExact;
        }
        return;
    }
    to.FromEditString(edit.Text(), nullptr);
    if (to.IsEmpty() && !edit.IsEmpty()) ++losses.values;
}

// Why the new table refused a row, from the data source's code and text.
enum class Refusal { BlankColumn, DuplicateKey, Value, Failure };

Refusal RefusalOf(long code, const char* message) {
    if (!DataSourceRefusedValue(code)) return Refusal::Failure;
    const std::string text = message != nullptr ? message : "";
    auto says = [&](const char* what) { return strcasestr(text.c_str(), what) != nullptr; };
    if (code == 5019 && says("NOT NULL")) return Refusal::BlankColumn;
    if (code == 5019 && (says("UNIQUE") || says("PRIMARY KEY"))) return Refusal::DuplicateKey;
    if (code == -407) return Refusal::BlankColumn;
    if (code == -803) return Refusal::DuplicateKey;
    return Refusal::Value;
}

long ShowLosses(const Losses& losses) {
    const long rows = losses.blankRows + losses.duplicateRows + losses.otherRows;
    const char* reason = "because the new table refused their values";
    if (losses.otherRows == 0 && losses.duplicateRows == 0) reason = "because of invalid blank columns";
    else if (losses.otherRows == 0 && losses.blankRows == 0) reason = "because of duplicate keys";
    else if (losses.otherRows == 0) reason = "because of either invalid blank columns or duplicate keys";
    const std::string lostRows = std::string("record(s) were lost while converting table data ") + reason + ".";
    // One sentence per cause, in this order, each after its count.
    const struct {
        long count;
        const char* text;
    } causes[] = {
        {losses.cutRows, "record(s) were left out because a value could not be read whole (longer than the data source delivers, or holding a NUL byte)."},
        {rows, lostRows.c_str()},
        {losses.values, "value(s) could not be converted and were left blank."},
        {losses.notExact, "text value(s) were not wholly a valid value of the new type and were left blank."},
        {losses.textPlaces, "text value(s) were numbers with places the new type cannot hold and were left blank."},
        {losses.textDigits, "text value(s) were numbers with more digits than the new type holds and were left blank."},
        {losses.partDropped, "timestamp(s) kept only their date or their time of day."},
        {losses.rounded, "number(s) were rounded to the decimal places of their new columns."},
        {losses.shortened, "value(s) were shortened to fit their new columns."},
    };
    std::string text;
    for (const auto& cause : causes) {
        if (cause.count == 0) continue;
        text += std::to_string(cause.count) + " " + cause.text + "  ";
    }
    if (text.empty()) return 0;
    text += "Do you want to continue?";
    const long answer = VMsg(0, platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_MOVEABLE,
                             "Table Conversion", "%s", text.c_str());
    if (answer != platform::MBID_YES) return LogKzErr(KZ_CANCELED, kModule, __LINE__);
    return 0;
}

// Closes and disconnects, keeping a failure already recorded.
long Finish(KZDB& connection, bool opened, long rc) {
    if (rc != 0) HoldError(1);
    long closed = opened ? connection.Close() : 0;
    connection.Disconnect();
    if (rc != 0) HoldError(0);
    return rc != 0 ? rc : closed;
}

// Whether a data-source kind is one of the DB2 family.
bool IsDb2Family(long kind) {
    return kind == KZDBTYPE_DB2 || kind == KZDBTYPE_SQLDS || kind == KZDBTYPE_DB2MVS || kind == KZDBTYPE_DB2400;
}

// Whether a failure says another user holds the table.
bool IsInUse(long code) { return code == 5005 || code == 5006 || code == -911 || code == -913; }

// Runs attempt until it is done or fails otherwise than as in use; while
// the table is in use the user is asked whether to retry.
template <class Attempt>
long RetryWhileInUse(Attempt attempt, const char* name, unsigned long owner) {
    for (;;) {
        const long rc = attempt();
        if (rc == 0 || !IsInUse(rc)) return rc;
        const std::string message = LastErrorMsg();
        const long answer = VMsg(owner, platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION | platform::MB_MOVEABLE,
                                 "Save Table", "Physical table '%s' is in use, retry?", name);
        if (answer == platform::MBID_YES) continue;
        if (answer == platform::MBID_NO) return LogErrorCode(rc, "%s", message.c_str());
        return LogKzErr(KZ_CANCELED, kModule, __LINE__);
    }
}

// Keeps other writers out of a table until the connection's transaction
// ends: LOCK TABLE on the DB2 kinds; on an Oracle-kind file or a dBase
// table a write statement that changes nothing, which takes the file's
// (the table's) write lock until the transaction ends.
// While the table is in use the user is asked whether to retry.
long LockAgainstWriters(KZDB& connection, long kind, const char* name, unsigned long owner) {
    std::string sql;
    if (IsDb2Family(kind)) {
        sql = "LOCK TABLE ";
        if (long rc = AppendSqlTableName(sql, kind, name)) return rc;
        sql += " IN EXCLUSIVE MODE";
    } else if (kind == KZDBTYPE_ORACLE) {
        sql = "DELETE FROM ";
        if (long rc = AppendSqlTableName(sql, kind, name)) return rc;
        sql += " WHERE 1 = 0";
    } else if (kind == KZDBTYPE_DBASE) {
        // Record numbers start at 1: the statement deletes nothing.
        sql = "DELETE FROM ";
        if (long rc = AppendSqlTableName(sql, kind, name)) return rc;
        sql += " WHERE ROWID = 0";
    } else {
        return 0;
    }
    return RetryWhileInUse([&] { return TableExecute(connection, sql); }, name, owner);
}

// Begins the transaction in which the old table is locked: on an
// Oracle-kind file beginning takes the file's write lock, and a busy file
// is asked about as a busy lock statement is.
long BeginLocked(KZDB& connection, long kind, const char* name, unsigned long owner) {
    if (kind != KZDBTYPE_ORACLE) return connection.BeginTrans();
    return RetryWhileInUse(
        [&] {
            const long rc = TableStep("begin", name);
            return rc != 0 ? rc : connection.BeginTrans();
        },
        name, owner);
}

// A conversion's two connections and their transactions. The copy is
// committed (Commit) before the design's record names the new table, so
// that a kill leaves the record naming a table that holds every row; the
// old table stays locked until End where its own connection holds it, and
// is marked as being replaced where the copy's commit frees it, so that a
// writer that gets its lock before the record names the new table refuses
// its write.
struct PendingCopy {
    KZDB source, into;
    bool sourceOpen = false, intoOpen = false, inTrans = false, sourceTrans = false, ended = false;
    explicit PendingCopy(KZDATABASE* db) : source(db), into(db) {}
    ~PendingCopy() { End(false); }
    PendingCopy(const PendingCopy&) = delete;
    PendingCopy& operator=(const PendingCopy&) = delete;

    // Commits the rows copied into the new table; a failure ends the copy.
    long Commit() {
        if (!inTrans) return 0;
        long rc = TableStep("commit", "");
        if (rc == 0) rc = into.CommitTrans();
        if (rc != 0) return End(false, rc);
        inTrans = false;
        return 0;
    }

    // Commits (or rolls back) the copy, then frees the old table and closes
    // both connections; the first failure is returned.
    long End(bool commit, long rc = 0) {
        if (ended) return rc;
        ended = true;
        if (inTrans) {
            if (commit && rc == 0) {
                rc = into.CommitTrans();
            } else {
                HoldError(1);
                into.RollbackTrans();
                HoldError(0);
            }
            inTrans = false;
        }
        if (sourceTrans) {
            // The old table was only read: ending the transaction frees it.
            HoldError(1);
            if (sourceOpen) source.Close();
            sourceOpen = false;
            source.RollbackTrans();
            HoldError(0);
            sourceTrans = false;
        }
        rc = Finish(into, intoOpen, rc);
        rc = Finish(source, sourceOpen, rc);
        intoOpen = sourceOpen = false;
        return rc;
    }
};

long CopyRows(KZTABLE& t, PendingCopy& copy);

struct CopyJob {
    KZTABLE* table;
    PendingCopy* copy;
};

// The background job of a save: the copy is left pending.
void CopyJobProc(void* argument) {
    auto* job = static_cast<CopyJob*>(argument);
    const long rc = CopyRows(*job->table, *job->copy);
    job->table->conversionResult = rc;
    job->table->conversionError.Str(rc != 0 ? LastErrorMsg() : "");
}

bool SameText(const KZSTRING& a, const KZSTRING& b) { return a.IComp(b.Text()) == 0; }

// Sends "DROP TABLE name" to a data source; every error held, its failure
// ignored.
void DropTableQuietly(KZDATABASE& db, const char* dataSource, const char* name) {
    if (name == nullptr || name[0] == '\0') return;
    HoldError(1);
    long kind = 0;
    std::string sql = "DROP TABLE ";
    if (db.DbType(dataSource, &kind) == 0 && AppendSqlTableName(sql, kind, name) == 0) {
        KZDB connection(&db);
        if (connection.Connect(dataSource) == 0) {
            if (TableExecute(connection, sql) == 0) UnlistWorkTable(db, dataSource, name);
            connection.Disconnect();
        }
    }
    HoldError(0);
}

// Whether a SELECT of the table opens on the connection; the error state
// is left as it was.
bool OldTableReadable(KZDB& connection, long kind, const char* name) {
    std::string probe = "SELECT * FROM ";
    if (AppendSqlTableName(probe, kind, name) != 0) return true;
    probe += " WHERE 1 = 0";
    HoldError(1);
    const bool readable = TableOpen(connection, probe, 1) == 0;
    if (readable) connection.Close();
    HoldError(0);
    return readable;
}

// The parts of a design that saving and converting change, to put back
// when a restructure is given up.
struct DesignState {
    std::string dataSource, dbName, savedName, savedDataSource, savedDbName;
    struct Column {
        std::string dbName, savedType, savedLength, savedDecimals, savedNulls, savedDbName;
    };
    std::vector<Column> columns;
    std::vector<std::string> keys;

    explicit DesignState(const KZTABLE& t)
        : dataSource(t.dataSource.Text()), dbName(t.dbName.Text()), savedName(t.savedName.Text()),
          savedDataSource(t.savedDataSource.Text()), savedDbName(t.savedDbName.Text()) {
        for (auto* it = t.columns.First(); it; it = it->Next()) {
            const KZCOLUMN& c = *it->Data();
            columns.push_back({c.dbName.Text(), c.savedType.Text(), c.savedLength.Text(), c.savedDecimals.Text(),
                               c.savedNulls.Text(), c.savedDbName.Text()});
        }
        for (auto* it = t.keys.First(); it; it = it->Next()) keys.push_back(it->Data()->dbName.Text());
    }

    void Restore(KZTABLE& t) const {
        t.dataSource.Str(dataSource.c_str());
        t.dbName.Str(dbName.c_str());
        t.savedName.Str(savedName.c_str());
        t.savedDataSource.Str(savedDataSource.c_str());
        t.savedDbName.Str(savedDbName.c_str());
        size_t i = 0;
        for (auto* it = t.columns.First(); it && i < columns.size(); it = it->Next(), ++i) {
            KZCOLUMN& c = *it->Data();
            c.dbName.Str(columns[i].dbName.c_str());
            c.savedType.Str(columns[i].savedType.c_str());
            c.savedLength.Str(columns[i].savedLength.c_str());
            c.savedDecimals.Str(columns[i].savedDecimals.c_str());
            c.savedNulls.Str(columns[i].savedNulls.c_str());
            c.savedDbName.Str(columns[i].savedDbName.c_str());
        }
        i = 0;
        for (auto* it = t.keys.First(); it && i < keys.size(); it = it->Next(), ++i)
            it->Data()->dbName.Str(keys[i].c_str());
    }
};

void SetSavedCopies(KZTABLE& t) {
    t.savedName = t.name;
    t.savedDataSource = t.dataSource;
    t.savedDbName = t.dbName;
    for (auto* it = t.columns.First(); it; it = it->Next()) {
        KZCOLUMN& c = *it->Data();
        c.savedType.Str(c.type.Text());
        c.savedLength.Str(c.length.Text());
        c.savedDecimals.Str(c.decimals.Text());
        c.savedNulls.Str(c.nulls.Text());
        c.savedDbName.Str(c.dbName.Text());
    }
}

// Save; written tells whether the design's record was stored or rewritten
// (from then on the record names the current physical table). With
// keepMark a converted old table stays marked as being replaced once the
// record is rewritten, until the caller has dropped it.
long SaveDesign(KZTABLE& t, bool& written, bool keepMark = false, long replacing = 0) {
    written = false;
    KZDATABASE& db = *t.database;
    if (t.FirstColumnItem() == nullptr) return LogError("Table without any columns cannot be saved.");

    if (strcasestr(t.ConnectString(), "DB=") == nullptr) {
        KZDB connection(&db);
        if (long rc = connection.Connect(t.ConnectString())) return rc;
        long driver = 0;
        connection.DbType(&driver);
        if (driver == KZDRIVER_DB2 || driver == KZDRIVER_ORACLE) {
            const char* last = db.LastDatabase(KindOfDriver(driver));
            if (last != nullptr && last[0] != '\0') {
                std::string source = t.ConnectString();
                if (!source.empty() && source.back() != ';') source += ';';
                source += std::string("DB=") + last + ";";
                t.SetConnectString(source.c_str());
            }
        }
        HoldError(1);
        connection.Disconnect();
        HoldError(0);
    }

    KZSTRING record;
    if (long rc = t.CopyToRec(record)) return rc;

    if (t.objectNumber.IsEmpty()) {
        if (long rc = TableStep("insert-object", t.Name())) return rc;
        if (long rc = replacing ? db.ReplaceObject(replacing, t.objectNumber, 1, record)
                                : db.InsertObject(t.objectNumber, 1, record))
            return rc;
        t.storedRecord.Copy(record);
        written = true;
        SetSavedCopies(t);
        return 0;
    }

    // A design whose physical table is the saved one has nothing to copy:
    // its rows would be copied into themselves.
    std::unique_ptr<PendingCopy> copy;
    if (!SameText(t.savedDataSource, t.dataSource) || !SameText(t.savedDbName, t.dbName)) {
        copy = std::make_unique<PendingCopy>(&db);
        CopyJob job{&t, copy.get()};
        t.conversionResult = -9999;
        t.conversionError.Str("The table conversion did not run.");
        if (long rc = db.RunInThread(CopyJobProc, &job)) return rc;
        if (t.conversionResult != 0) {
            copy->End(false);
            return LogErrorCode(t.conversionResult, "%s", t.conversionError.Text());
        }
        ClearLastError();
    }

    // The copy is committed first, the old table still held; only then
    // does the record name the new table, and only then is the old table
    // given up.
    const std::string oldSource = t.savedDataSource.Text(), oldTable = t.savedDbName.Text();
    long rc = 0;
    if (copy) {
        MarkTableReplaced(db, oldSource.c_str(), oldTable.c_str());
        rc = copy->Commit();
    }
    if (rc == 0) rc = TableStep("update-object", t.Name());
    if (rc == 0) rc = db.UpdateObject(t.objectNumber, t.lockFlag, 1, record);
    if (copy) {
        // Closing the connections after the record is written is no failure
        // of the save.
        HoldError(1);
        copy->End(false);
        HoldError(0);
        if (rc != 0 || !keepMark) UnmarkTableReplaced(db, oldSource.c_str(), oldTable.c_str());
    }
    if (rc != 0) return rc;
    t.storedRecord.Copy(record);
    written = true;
    // The record now describes the current state: so do the saved copies.
    SetSavedCopies(t);

    KZSTRING relation;
    rc = db.GetFirstObjectRecord(kRelationKind, relation);
    while (rc == 0) {
        if (kzobjhooks::RelationNamesTable(relation, t.Name()) && (rc = db.DeleteObjectRecord()) != 0) return rc;
        rc = db.GetNextObjectRecord(kRelationKind, relation);
    }
    if (rc != KZ_EOF) return rc;
    ClearLastError();
    return 0;
}

}  // namespace

void KZTABLE::ConvertInThread(KZTABLE* table) {
    const long rc = table->Convert();
    table->conversionResult = rc;
    table->conversionError.Str(rc != 0 ? LastErrorMsg() : "");
}

namespace {

// Refuses a conversion of a design another user changed while this one
// waited for the old table: the old table marked as being replaced, or the
// design record rewritten since this object read or wrote it (also where
// the rows came back under the old table's name). A copy would drop that
// user's change. Asked once the old table is held.
long CheckNotRestructured(KZTABLE& t) {
    KZDATABASE& db = *t.database;
    const char* name = t.savedName.IsEmpty() ? t.Name() : t.savedName.Text();
    const char* refusal = "Table '%s' was restructured by another user meanwhile; load it again and repeat the change.";
    long kind = 0;
    HoldError(1);
    const bool known = db.DbType(t.savedDataSource.Text(), &kind) == 0;
    HoldError(0);
    auto sqlOf = [&](const char* physical) {
        std::string sql;
        HoldError(1);
        if (!known || SqlTableText(sql, kind, physical) != 0) sql = physical;
        HoldError(0);
        return sql;
    };
    const std::string oldSql = sqlOf(t.savedDbName.Text());
    for (const std::string& physical : TablesBeingReplaced(db, t.savedDataSource.Text()))
        if (strcasecmp(sqlOf(physical.c_str()).c_str(), oldSql.c_str()) == 0) return LogError(refusal, name);
    ClearLastError();
    if (t.storedRecord.IsEmpty()) return 0;
    KZSTRING record;
    HoldError(1);
    const long found = db.GetObjectRecord(KZOBJ_TABLE, name, record, 0, 0, 0);
    HoldError(0);
    ClearLastError();
    // A design deleted meanwhile: its rows are copied as they are.
    if (found != 0 || std::strcmp(record.Text(), t.storedRecord.Text()) == 0) return 0;
    return LogError(refusal, name);
}

long CopyRows(KZTABLE& t, PendingCopy& copy) {
    std::vector<KZCOLUMN*> old;
    for (auto* it = t.columns.First(); it; it = it->Next()) {
        if (!it->Data()->savedDbName.IsEmpty()) old.push_back(it->Data());
    }
    if (old.empty()) return 0;

    long oldKind = 0, newKind = 0;
    if (long rc = t.database->DbType(t.savedDataSource.Text(), &oldKind)) return rc;
    if (long rc = t.database->DbType(t.ConnectString(), &newKind)) return rc;
    std::string select = "SELECT ";
    for (size_t i = 0; i < old.size(); ++i) {
        if (i != 0) select += ",";
        if (long rc = AppendSqlColumnName(select, oldKind, old[i]->savedDbName.Text())) return rc;
    }
    select += " FROM ";
    if (long rc = AppendSqlTableName(select, oldKind, t.savedDbName.Text())) return rc;
    std::string target = "SELECT * FROM ";
    if (long rc = AppendSqlTableName(target, newKind, t.DbName())) return rc;

    // Per target column: its value, the source column it comes from (0 for
    // a new one) and the types on both sides.
    struct Slot {
        KZCOLUMN* column;
        short from = 0;
        short fromType = 0;
        short toType = 0;
        std::unique_ptr<KZSTRING> source, value;
        NumberLimits limits;
    };
    std::vector<Slot> slots;
    short position = 0;
    for (auto* it = t.columns.First(); it; it = it->Next()) {
        Slot slot;
        slot.column = it->Data();
        slot.toType = ValueTypeOf(slot.column->type.IntValue());
        slot.value = MakeValue(slot.toType);
        slot.limits = LimitsOf(*slot.column);
        if (!slot.column->savedDbName.IsEmpty()) {
            slot.from = ++position;
            slot.fromType = ValueTypeOf(slot.column->savedType.IntValue());
            slot.source = MakeValue(slot.fromType);
        }
        if (!slot.value || (slot.from != 0 && !slot.source)) return LogError("Out of memory.");
        slots.push_back(std::move(slot));
    }

    KZDB& source = copy.source;
    KZDB& into = copy.into;
    source.ReadAheadForwardOnly(true);  // the old rows are only read forwards
    long rc = source.Connect(t.savedDataSource.Text());
    if (rc != 0) return rc;
    rc = into.Connect(t.ConnectString());
    if (rc != 0) return rc;
    // Both tables in one Oracle-kind file: one connection locks, reads the
    // old rows first and then writes (a second connection reading the file
    // would keep the writer out). The DB2 kinds share one connection and one
    // unit of work, so the copy's transaction holds the lock.
    const bool buffered = oldKind == KZDBTYPE_ORACLE && newKind == KZDBTYPE_ORACLE &&
                          SameOracleFile(t.savedDataSource.Text(), t.ConnectString());
    const bool oneTransaction = buffered || (IsDb2Family(oldKind) && IsDb2Family(newKind));
    KZDB& reader = buffered ? into : source;
    bool &sourceOpen = copy.sourceOpen, &intoOpen = copy.intoOpen;
    bool &inTrans = copy.inTrans, &sourceTrans = copy.sourceTrans;
    // The query library declares a dBase table when a statement first names
    // it, and a table declared inside a transaction takes no write lock
    // before its first change: the lock statement runs once before the
    // transaction too, so that the one inside it holds the lock to the end.
    if (oldKind == KZDBTYPE_DBASE) rc = LockAgainstWriters(reader, oldKind, t.savedDbName.Text(), t.database->HostWindow());
    if (rc == 0 && oneTransaction) {
        rc = BeginLocked(into, oldKind, t.savedDbName.Text(), t.database->HostWindow());
        inTrans = rc == 0;
    } else if (rc == 0) {
        rc = BeginLocked(source, oldKind, t.savedDbName.Text(), t.database->HostWindow());
        sourceTrans = rc == 0;
    }
    // Other writers of the old table wait or are refused until the copy is
    // committed, so that no write of theirs is left behind in it.
    if (rc == 0) rc = LockAgainstWriters(reader, oldKind, t.savedDbName.Text(), t.database->HostWindow());
    if (rc == 0) rc = CheckNotRestructured(t);
    if (rc == 0) {
        rc = TableOpen(reader, select, 1);
        sourceOpen = rc == 0 && !buffered;
    }

    std::vector<std::string> rows;  // buffered: the old values, row after row
    size_t nextValue = 0;
    if (rc == 0 && buffered) {
        while ((rc = reader.FetchNext()) == 0) {
            for (Slot& slot : slots) {
                if (slot.from == 0) continue;
                if ((rc = reader.GetColumn(slot.from, *slot.source)) != 0) break;
                rows.push_back(slot.source->Text());
            }
            if (rc != 0) break;
        }
        if (rc == KZ_EOF) {
            ClearLastError();
            rc = reader.Close();
        } else {
            HoldError(1);
            reader.Close();
            HoldError(0);
        }
    }
    // The query library keeps every row of a scrollable result, new rows
    // too; the copy never moves back, so its target is read forward only
    // and keeps no more than the row being written.
    if (rc == 0) {
        rc = TableOpen(into, target, newKind == KZDBTYPE_DBASE || newKind == KZDBTYPE_ORACLE ? 1 : 0);
        intoOpen = rc == 0;
    }
    // One transaction for the whole copy: a refused row is undone alone.
    if (rc == 0 && !inTrans) {
        rc = into.BeginTrans();
        inTrans = rc == 0;
    }

    Losses losses;
    long next = 1;
    // Counts a row the new table refused for its own values, to be left
    // out; false for any other failure (a full disk, a lost connection),
    // which ends the conversion with the data source's message.
    const auto countRefusal = [&losses]() {
        const Refusal why = RefusalOf(LastError(), LastErrorMsg());
        if (why == Refusal::Failure) return false;
        if (why == Refusal::BlankColumn) ++losses.blankRows;
        else if (why == Refusal::DuplicateKey) ++losses.duplicateRows;
        else ++losses.otherRows;
        return true;
    };

    // The rows go in sets: the connection keeps each row and writes the
    // set in one request. When a row of a set is refused the rows before it
    // are stored and the rows after it are not written: it is counted and
    // left out and the rows after it are kept again, so that the rows
    // stored are those written one at a time. Each set is written before
    // the next is kept: a refused row's place among the kept rows comes
    // from the set it failed in.
    if (rc == 0) rc = into.WriteBehind(true, false);
    std::vector<std::vector<std::string>> kept;     // values of the rows kept and not yet written
    std::vector<std::vector<std::string>> waiting;  // rows to keep again, last first
    bool newRecord = false;
    bool sourceDone = false;
    // After a write of kept rows failed: 0 when the failure was a refused
    // row, now counted, with the rows after it waiting to be kept again.
    const auto writeFailed = [&](long failed) -> long {
        if (!countRefusal()) return failed;
        const size_t stored = std::min(static_cast<size_t>(std::max(into.RowsWritten(), 0L)), kept.size() - 1);
        // The rows from the refused one on get their counter values again.
        next -= static_cast<long>(kept.size() - stored);
        for (size_t i = kept.size(); i > stored + 1; --i) waiting.push_back(std::move(kept[i - 1]));
        kept.clear();
        newRecord = false;
        ClearLastError();
        return 0;
    };
    // Puts a row's values (one text per slot) into a new record and keeps it.
    const auto keepRow = [&](std::vector<std::string>&& values, bool first) -> long {
        if (TableStep("insert-row", t.DbName()) != 0) return countRefusal() ? ClearLastError() : LastError();
        if (!newRecord) {
            if (long created = into.CreateNewRecord()) return created;
            newRecord = true;
        }
        short p = 0;
        for (size_t i = 0; i < slots.size(); ++i) {
            Slot& slot = slots[i];
            ++p;
            if (slot.from != 0) slot.value->KZSTRING::Str(values[i].c_str());
            else if (slot.column->IsCounter()) slot.value->Int(next);
            else continue;
            HoldError(1);
            const long put = into.PutColumn(p, *slot.value);
            HoldError(0);
            if (first && put != 0 && !slot.value->IsEmpty()) ++losses.values;
        }
        kept.push_back(std::move(values));
        ++next;
        const long written = into.UpdateAndCreateNewRecord(0);
        if (written != 0) return writeFailed(written);
        // Nothing kept any more: the set went to the data source whole.
        if (!into.WritesPending()) kept.clear();
        return 0;
    };

    // Reads a slot's old value and converts it into the slot's new value,
    // counting what the conversion loses.
    const auto readValue = [&](Slot& slot) -> long {
        if (buffered) slot.source->KZSTRING::Str(rows[nextValue++].c_str());
        else if (const long got = source.GetColumn(slot.from, *slot.source)) return got;
        ConvertValue(*slot.source, slot.fromType, *slot.value, slot.toType, slot.limits, losses);
        const long length = slot.column->length.IntValue();
        if (slot.column->type.IntValue() == KZCOL_TEXT && CutText(*slot.value, length)) ++losses.shortened;
        return 0;
    };

    while (rc == 0) {
        if (!waiting.empty()) {
            std::vector<std::string> values = std::move(waiting.back());
            waiting.pop_back();
            rc = keepRow(std::move(values), false);
            continue;
        }
        if (sourceDone) {
            // The last rows kept go now; a refused one among them leaves
            // rows after it to keep again.
            if (!into.WritesPending()) break;
            if (const long written = into.FlushWrites()) rc = writeFailed(written);
            else kept.clear();
            continue;
        }
        if (buffered) rc = nextValue < rows.size() ? 0 : KZ_EOF;
        else rc = source.FetchNext();
        if (rc == KZ_EOF) {
            if (!buffered) ClearLastError();
            rc = 0;
            sourceDone = true;
            continue;
        }
        if (rc != 0) break;
        // A row with a value that arrived cut is left out and counted,
        // never stored with the value cut.
        if (!buffered && PendingWarning() == DB2_VALUE_CUT) {
            ClearWarning();
            ++losses.cutRows;
            continue;
        }
        std::vector<std::string> values(slots.size());
        for (size_t i = 0; rc == 0 && i < slots.size(); ++i) {
            Slot& slot = slots[i];
            if (slot.from == 0) continue;
            if ((rc = readValue(slot)) != 0) break;
            values[i] = slot.value->Text();
        }
        if (rc == 0) rc = keepRow(std::move(values), true);
    }

    // The copy is committed by whoever ends it, once the design's record
    // names the new table; the question is asked while the old table is
    // still held.
    if (rc != 0) return rc;
    return ShowLosses(losses);
}

}  // namespace

long KZTABLE::Convert() {
    PendingCopy copy(database);
    const long rc = CopyRows(*this, copy);
    return copy.End(rc == 0, rc);
}

long KZTABLE::Save() {
    bool written = false;
    return SaveDesign(*this, written);
}

long KZTABLE::SaveReplacing(long replacing, bool& written) {
    if (!objectNumber.IsEmpty()) return LogError("Table '%s' is stored already.", Name());
    return SaveDesign(*this, written, false, replacing);
}

long KZTABLE::CreateAndSave() {
    const bool stored = !objectNumber.IsEmpty();
    const bool preserve = stored && database->ConfigurationValue("PreservePhysicalName") != 0;
    const DesignState before(*this);
    const std::string oldName = stored ? savedDbName.Text() : "";
    const std::string oldSource = stored ? savedDataSource.Text() : "";

    // The stored record, put back should the old table be busy.
    KZSTRING oldRecord;
    if (preserve && !oldName.empty()) {
        if (long rc = database->GetObjectRecord(1, savedName.Text(), oldRecord, 0, 0, 0)) return rc;
    }

    // Tables a killed conversion left in this data source go first.
    ReclaimWorkTables(*database, ConnectString());
    // Until the design's record names it, the new table is a work table,
    // listed from before it is created.
    listAsWorkTable = true;
    const long created = CreateDb();
    listAsWorkTable = false;
    if (long rc = created) {
        before.Restore(*this);
        return rc;
    }
    const std::string newName = DbName();
    const std::string newSource = ConnectString();

    // An old table to be dropped is a work table from the moment the record
    // may name the new one: a kill before the drop leaves it to reclaim.
    const bool dropOld = preserve && !oldName.empty() &&
                         (strcasecmp(oldSource.c_str(), newSource.c_str()) != 0 ||
                          strcasecmp(oldName.c_str(), newName.c_str()) != 0);
    if (dropOld) ListWorkTable(*database, oldSource.c_str(), oldName.c_str());
    bool written = false;
    const long saved = SaveDesign(*this, written, dropOld);
    // Writers of the old table are refused until it is dropped.
    struct Unmark {
        KZDATABASE& db;
        std::string source, name;
        bool on;
        ~Unmark() {
            if (on) UnmarkTableReplaced(db, source.c_str(), name.c_str());
        }
    } unmarkOld{*database, oldSource, oldName, dropOld && written && saved == 0};
    if (written) UnlistWorkTable(*database, newSource.c_str(), newName.c_str());
    if (dropOld && (!written || saved != 0)) UnlistWorkTable(*database, oldSource.c_str(), oldName.c_str());
    if (long rc = saved) {
        // Until the record names the new table it belongs to nothing stored.
        if (!written) {
            DropTableQuietly(*database, newSource.c_str(), newName.c_str());
            before.Restore(*this);
        }
        return rc;
    }
    const DesignState afterSave(*this);
    if (!dropOld) return 0;

    long oldKind = 0;
    if (database->DbType(oldSource.c_str(), &oldKind) != 0) {
        UnlistWorkTable(*database, oldSource.c_str(), oldName.c_str());
        ClearLastError();
        return 0;
    }
    KZDB connection(database);
    if (connection.Connect(oldSource.c_str()) != 0) {
        // The old table stays where it is.
        UnlistWorkTable(*database, oldSource.c_str(), oldName.c_str());
        ClearLastError();
        return 0;
    }
    std::string drop = "DROP TABLE ";
    long dropped = AppendSqlTableName(drop, oldKind, oldName.c_str());
    if (dropped == 0) {
        while ((dropped = TableExecute(connection, drop)) != 0) {
            // A design may name a physical table that was never created:
            // what is not there is not in use, and there is nothing to drop.
            if (!OldTableReadable(connection, oldKind, oldName.c_str())) {
                ClearLastError();
                dropped = 0;
                break;
            }
            const long answer = VMsg(database->HostWindow(),
                                     platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION | platform::MB_MOVEABLE,
                                     "Save Table", "Physical table '%s' is in use, retry?", oldName.c_str());
            if (answer == platform::MBID_YES) continue;
            if (answer != platform::MBID_NO) dropped = LogKzErr(KZ_CANCELED, kModule, __LINE__);
            break;
        }
    }
    if (dropped != 0) HoldError(1);
    connection.Disconnect();
    UnlistWorkTable(*database, oldSource.c_str(), oldName.c_str());
    long newKind = 0;
    database->DbType(newSource.c_str(), &newKind);
    const bool moveBack = dropped == 0 && oldKind == KZDBTYPE_DBASE && newKind == KZDBTYPE_DBASE;
    // A dBase file made again under the old name stays marked until the
    // rows are back in it.
    if (!moveBack) {
        UnmarkTableReplaced(*database, oldSource.c_str(), oldName.c_str());
        unmarkOld.on = false;
    }
    if (dropped != 0) HoldError(0);

    if (dropped != 0) {
        LogError("Changes cannnot be saved while table is in use.");
        // Back to the design and the record as they were before the save;
        // the new table goes only once the record no longer names it.
        HoldError(1);
        before.Restore(*this);
        const long restored = TableStep("update-object", Name()) == 0
                                  ? database->UpdateObject(objectNumber, lockFlag, 1, oldRecord)
                                  : -1;
        if (restored == 0) {
            storedRecord.Copy(oldRecord);
            DropTableQuietly(*database, newSource.c_str(), newName.c_str());
        } else {
            // The record still names the new table, which holds the rows.
            afterSave.Restore(*this);
        }
        HoldError(0);
        return dropped;
    }

    if (!moveBack) return 0;

    // dBase: the rows go back under the old file name.
    savedDbName.Str(newName.c_str());
    dbName.Str(oldName.c_str());
    listAsWorkTable = true;
    const long remade = CreateDb();
    listAsWorkTable = false;
    if (long rc = remade) {
        dbName.Str(newName.c_str());
        return rc;
    }
    // The new file, dropped once the record names the old name again.
    ListWorkTable(*database, newSource.c_str(), newName.c_str());
    const long back = SaveDesign(*this, written, true);
    Unmark unmarkNew{*database, newSource, newName, written && back == 0};
    if (written) UnlistWorkTable(*database, oldSource.c_str(), oldName.c_str());
    if (!written || back != 0) UnlistWorkTable(*database, newSource.c_str(), newName.c_str());
    if (long rc = back) {
        if (!written) {
            DropTableQuietly(*database, oldSource.c_str(), oldName.c_str());
            dbName.Str(newName.c_str());
        }
        return rc;
    }
    DropTableQuietly(*database, newSource.c_str(), newName.c_str());
    return 0;
}
