// SQL literals and column definitions of the dBase and Oracle drivers.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "access/kzdbqe.h"
#include "base/kzdate.h"
#include "base/kzerror.h"
#include "base/sqlquote.h"

namespace {

enum class Dialect { DBase, Oracle };

struct DateParts {
    long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micro = 0;
};

// A date or timestamp text is a Julian day number, optionally followed by
// the day fraction; a time text is the fraction alone.
DateParts Split(const char* text)
{
    DateParts p;
    JulianToYMD(std::strtol(text, nullptr, 10), &p.year, &p.month, &p.day);
    const char* dot = std::strchr(text, '.');
    long double fraction = dot ? std::strtold(dot, nullptr) : 0.0L;
    TimeToHMSC(fraction, &p.hour, &p.minute, &p.second, &p.micro);
    return p;
}

std::string Literal(Dialect d, const char* text, short type)
{
    if (!text || !*text) return "NULL";
    char buf[96];
    switch (type) {
    case KZTYPE_TEXT:
    case KZTYPE_BINARY:
        return SqlQuoted(text);
    case KZTYPE_NUMBER: {
        std::string s = text;
        if (d == Dialect::DBase)
            for (char& c : s)
                if (c == ',') c = '.';
        return s;
    }
    case KZTYPE_TIMESTAMP: {
        DateParts p = Split(text);
        std::snprintf(buf, sizeof buf,
                      d == Dialect::DBase ? "'%04ld-%02ld-%02ld %02ld:%02ld:%02ld.%06ld'"
                                          : "[dt'%04ld-%02ld-%02ld %02ld:%02ld:%02ld.%06ld']",
                      p.year, p.month, p.day, p.hour, p.minute, p.second, p.micro);
        return buf;
    }
    case KZTYPE_DATE: {
        DateParts p = Split(text);
        std::snprintf(buf, sizeof buf, "[d'%04ld-%02ld-%02ld']", p.year, p.month, p.day);
        return buf;
    }
    case KZTYPE_TIME: {
        // The time text is a fraction: only its digits from the point count.
        DateParts p;
        const char* dot = std::strchr(text, '.');
        TimeToHMSC(dot ? std::strtold(dot, nullptr) : 0.0L, &p.hour, &p.minute, &p.second, &p.micro);
        // A dBase time is a text of 8 characters: a fraction of a second
        // goes with it, and the field refuses it rather than lose it.
        if (d == Dialect::DBase && p.micro == 0)
            std::snprintf(buf, sizeof buf, "'%02ld:%02ld:%02ld'", p.hour, p.minute, p.second);
        else if (d == Dialect::DBase)
            std::snprintf(buf, sizeof buf, "'%02ld:%02ld:%02ld.%06ld'", p.hour, p.minute, p.second, p.micro);
        else
            std::snprintf(buf, sizeof buf, "[t'%02ld:%02ld:%02ld.%06ld']", p.hour, p.minute, p.second, p.micro);
        return buf;
    }
    default:
        return text;
    }
}

// The type text of a column, or null for an unknown column type.
const char* TypeText(Dialect d, short type)
{
    const bool db = d == Dialect::DBase;
    switch (type) {
    case KZTYPE_TEXT: return " CHAR(";
    case KZTYPE_NUMBER: return db ? " NUMERIC(19," : " NUMBER(19,";
    case KZTYPE_TIMESTAMP: return db ? " CHAR(26)" : " DATE";
    case KZTYPE_BINARY:
    case KZTYPE_MEMO: return db ? " MEMO" : " LONG";
    case KZTYPE_DATE: return " DATE";
    case KZTYPE_TIME: return db ? " CHAR(8)" : " DATE";
    case KZTYPE_COUNTER: return db ? " NUMERIC(10,0)" : " NUMBER(10,0)";
    default: return nullptr;
    }
}

long Definition(Dialect d, KZSTRING& scratch, char** out, const char* name, short type, long length,
                unsigned char scale, unsigned char nullable)
{
    std::string def = name ? name : "";
    const char* t = TypeText(d, type);
    long rc = 0;
    if (!t) {
        rc = LogKzErr(101, "kzdbqe", __LINE__);
    } else {
        def += t;
        if (type == KZTYPE_TEXT) def += std::to_string(length) + ")";
        else if (type == KZTYPE_NUMBER) def += std::to_string(unsigned(scale)) + ")";
        // dBase too: the query library keeps the flag beside the table.
        if (nullable == 0) def += " NOT NULL";
    }
    scratch.Str(def.c_str());
    if (out) *out = scratch.Buffer();
    return rc;
}

// NaN and the infinities a number may hold (read from a DB2 kind's floating
// column) have no form in SQLite's SQL: refused, never written as a name.
long RefuseSpecialNumber(const char* value, short type)
{
    if (type != KZTYPE_NUMBER || !value) return 0;
    for (const char* word : {"NaN", "Infinity", "-Infinity"})
        if (std::strcmp(value, word) == 0)
            return LogError("The value '%s' is not a number this data source can store.", value);
    return 0;
}

}  // namespace

long KZDBQEDBF::ConvertDataToSqlConstant(const char* value, short type, char** out)
{
    if (long rc = RefuseSpecialNumber(value, type)) return rc;
    scratch.Str(Literal(Dialect::DBase, value, type).c_str());
    if (out) *out = scratch.Buffer();
    return 0;
}

long KZDBQEOR::ConvertDataToSqlConstant(const char* value, short type, char** out)
{
    if (long rc = RefuseSpecialNumber(value, type)) return rc;
    scratch.Str(Literal(Dialect::Oracle, value, type).c_str());
    if (out) *out = scratch.Buffer();
    return 0;
}

long KZDBQEDBF::CreateColumnDefinition(char** out, const char* name, short type, long length, unsigned char scale,
                                       unsigned char nullable)
{
    return Definition(Dialect::DBase, scratch, out, name, type, length, scale, nullable);
}

long KZDBQEOR::CreateColumnDefinition(char** out, const char* name, short type, long length, unsigned char scale,
                                      unsigned char nullable)
{
    return Definition(Dialect::Oracle, scratch, out, name, type, length, scale, nullable);
}

long KZDBQEDBF::CreateTable(KZTABLE*)
{
    return LogError("CreateTable() not implemented for dbase");
}

long KZDBQEOR::CreateTable(KZTABLE*)
{
    return LogError("CreateTable() not implemented for Oracle");
}
