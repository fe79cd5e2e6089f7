// Column values of the driver's current row, converted between the value
// classes and the text forms each driver kind reads and writes.
#include <cstdio>
#include <cstring>
#include <string>
#include <typeinfo>

#include "access/kzdb.h"
#include "access/kzdbqe.h"
#include "access/kzrow.h"
#include "base/kzdate.h"
#include "base/kzerror.h"
#include "base/kznumber.h"
#include "base/kznumdigits.h"

namespace {

constexpr const char* kModule = "db";

// Reads up to `count` runs of digits from text into parts (missing runs stay
// 0); everything between runs is skipped. Run number `fraction` (0-based;
// -1 for none) is a fraction of a second: its first six digits are weighted
// as microseconds and the rest ignored.
void ReadDigitRuns(const char* text, long* parts, int count, int fraction) {
    for (int i = 0; i < count; ++i) parts[i] = 0;
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        while (*p != '\0' && (*p < '0' || *p > '9')) ++p;
        if (*p == '\0') break;
        long value = 0;
        if (i == fraction) {
            long weight = 100000;
            for (; *p >= '0' && *p <= '9'; ++p) {
                value += (*p - '0') * weight;
                weight /= 10;
            }
        } else {
            for (; *p >= '0' && *p <= '9'; ++p)
                if (value < 100000000) value = value * 10 + (*p - '0');  // no overflow on long runs
        }
        parts[i] = value;
    }
}

// Whether text is a numeral as a number keeps it already: an optional
// "-", the whole digits without leading zeros (one "0" before a point),
// and a fraction, if any, without trailing zeros; nothing else. Such a
// text is stored as it is, without being read again.
bool IsKeptNumeral(const char* p) {
    const bool negative = *p == '-';
    if (negative) ++p;
    if (*p == '0') {
        ++p;
        if (*p != '.') return *p == '\0' && !negative;  // "-0" is kept as "0"
    } else if (*p >= '1' && *p <= '9') {
        while (*p >= '0' && *p <= '9') ++p;
    } else {
        return false;
    }
    if (*p == '\0') return true;
    if (*p != '.') return false;
    ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    return *p == '\0' && p > digits && p[-1] != '0';
}

}  // namespace

long ValueFromColumnText(const char* text, long driverKind, KZSTRING& value) {
    value.Clear();
    const long type = value.DataType();
    switch (type) {
    case KZTYPE_TEXT:
    case KZTYPE_NUMBER:
    case KZTYPE_BINARY:
        if (text == nullptr || *text == '\0') return 0;
        if (type == KZTYPE_NUMBER && typeid(value) == typeid(KZNUMBER) && IsKeptNumeral(text)) {
            value.KZSTRING::Str(text);
            return 0;
        }
        value.Str(text);
        value.TrimTrail();
        // A DB2 text of blanks only stays a blank, not the null value.
        if (value.IsEmpty() && type == KZTYPE_TEXT && driverKind == KZDRIVER_DB2) value.Str(" ");
        return 0;
    case KZTYPE_DATE:
        if (auto* date = dynamic_cast<KZDATE*>(&value)) {
            if (text == nullptr || *text == '\0') return 0;
            long p[3];
            ReadDigitRuns(text, p, 3, -1);
            date->Set(p[0], p[1], p[2]);
            return 0;
        }
        break;
    case KZTYPE_TIME:
        if (auto* time = dynamic_cast<KZTIME*>(&value)) {
            if (text == nullptr || *text == '\0') return 0;
            // A timestamp text ("yyyy-mm-dd hh:mm:ss...") gives its time.
            const size_t n = std::strlen(text);
            if (n >= 10 && text[4] == '-' && text[7] == '-') text += n > 10 ? 11 : n;
            long p[4];
            ReadDigitRuns(text, p, 4, 3);
            time->Set(p[0], p[1], p[2], p[3]);
            return 0;
        }
        break;
    case KZTYPE_TIMESTAMP:
        if (auto* stamp = dynamic_cast<KZTIMESTAMP*>(&value)) {
            if (text == nullptr || *text == '\0') return 0;
            long p[7];
            ReadDigitRuns(text, p, 7, 6);
            stamp->Set(p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
            return 0;
        }
        break;
    default:
        break;
    }
    return LogKzErr(101, kModule, __LINE__);
}

const char* ColumnTextFromValue(const KZSTRING& value, long driverKind, KZNUMBER& number,
                                char (&buffer)[KZDB_COLUMN_TEXT_SIZE]) {
    switch (value.DataType()) {
    case KZTYPE_TEXT:
    case KZTYPE_BINARY:
        return value.Text();
    case KZTYPE_NUMBER: {
        // Only a dBase column with a national decimal other than '.' needs a
        // changed copy of the number's text, and only when it has a '.'.
        const char* text = value.Text();
        if (driverKind != KZDRIVER_DBASE || kznum::NationalDecimal() == '.' || std::strchr(text, '.') == nullptr)
            return text;
        number.Copy(value);
        number.ToCountryFormat();
        return number.Text();
    }
    case KZTYPE_DATE:
        if (const auto* date = dynamic_cast<const KZDATE*>(&value)) {
            long y = 0, m = 0, d = 0;
            date->Get(&y, &m, &d);
            std::snprintf(buffer, sizeof buffer, "%04ld-%02ld-%02ld", y, m, d);
            return buffer;
        }
        break;
    case KZTYPE_TIME:
        if (const auto* time = dynamic_cast<const KZTIME*>(&value)) {
            long h = 0, mi = 0, s = 0, us = 0;
            time->Get(&h, &mi, &s, &us);
            // The fraction of a second goes with it: a kind that cannot
            // keep it (a dBase time is 8 characters) refuses the value.
            if (us != 0) std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld.%06ld", h, mi, s, us);
            else std::snprintf(buffer, sizeof buffer, "%02ld:%02ld:%02ld", h, mi, s);
            return buffer;
        }
        break;
    case KZTYPE_TIMESTAMP:
        if (const auto* stamp = dynamic_cast<const KZTIMESTAMP*>(&value)) {
            long y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, us = 0;
            stamp->Get(&y, &m, &d, &h, &mi, &s, &us);
            switch (driverKind) {
            case KZDRIVER_DB2:
                std::snprintf(buffer, sizeof buffer, "%04ld-%02ld-%02ld-%02ld.%02ld.%02ld.%06ld", y, m, d, h, mi, s,
                              us);
                break;
            case KZDRIVER_ORACLE:
                // Every microsecond: the file's DATE column keeps them.
                std::snprintf(buffer, sizeof buffer, "%04ld-%ld-%ld %ld:%ld:%ld.%06ld", y, m, d, h, mi, s, us);
                break;
            default:
                std::snprintf(buffer, sizeof buffer, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld.%06ld", y, m, d, h, mi, s,
                              us);
                break;
            }
            return buffer;
        }
        break;
    default:
        break;
    }
    return nullptr;
}

long KZDB::GetColumn(short column, KZSTRING& value) {
    if (!m_driver) return LogKzErr(202, kModule, __LINE__);
    value.Clear();
    if (column < 1) return LogKzErr(111, kModule, __LINE__);
    void* data = nullptr;
    unsigned long length = 0;
    const long rc = CallerRow().GetColumn(static_cast<unsigned long>(column - 1), &data, &length);
    if (rc != 0) return rc;

    // Column bytes normally end in a NUL; never read past them.
    const char* text = nullptr;
    std::string copy;
    if (data != nullptr && length > 0) {
        text = static_cast<const char*>(data);
        if (text[length - 1] != '\0' && std::memchr(text, '\0', length) == nullptr) {
            copy.assign(text, length);
            text = copy.c_str();
        }
    }
    return ValueFromColumnText(text, m_driver->DbType(), value);
}

long KZDB::PutColumn(short column, KZSTRING& value) {
    if (!m_driver) return LogKzErr(202, kModule, __LINE__);
    // Column 0 would address the first column: refused like any missing one.
    if (column < 1) return LogKzErr(111, kModule, __LINE__);
    KZROW& row = CallerRow();
    if (value.IsEmpty()) return row.UpdateColumn(column - 1, nullptr, 0);
    KZNUMBER number;
    char buffer[KZDB_COLUMN_TEXT_SIZE];
    const char* text = ColumnTextFromValue(value, m_driver->DbType(), number, buffer);
    if (text == nullptr) return LogKzErr(101, kModule, __LINE__);
    return row.UpdateColumn(column - 1, text, std::strlen(text) + 1);
}
