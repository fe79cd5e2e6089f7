// Physical names put into SQL (see kzsqlname.h).
#include "catalog/kzsqlname.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/kzerror.h"
#include "base/sqlwords.h"
#include "catalog/kzdatabase.h"
#include "catalog/kztable.h"

namespace {

bool IsPlainIdentifier(std::string_view part) {
    if (part.empty()) return false;
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!letter(part[0])) return false;
    for (char c : part) {
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '$' && c != '#' && c != '@') return false;
    }
    return true;
}

bool HasControlBytes(std::string_view text) {
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == 0xFF) return true;
    }
    return false;
}

void AppendDelimited(std::string& sql, std::string_view part) {
    sql += '"';
    for (char c : part) {
        if (c == '"') sql += '"';
        sql += c;
    }
    sql += '"';
}

long BadName(const char* what, const char* name) {
    return LogError("The %s name '%s' cannot be used in SQL.", what, name ? name : "");
}

bool HasLowerCase(std::string_view part) {
    return std::any_of(part.begin(), part.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// A part that goes into the kind's SQL as it is: a plain identifier, and for
// the DB2 kinds one without lower-case letters (those fold unquoted names,
// so a catalogue name such as MixedCase only reaches its table delimited).
bool IsWord(long kind, std::string_view part) {
    return kind == KZDBTYPE_ORACLE || kind == KZDBTYPE_DBASE ? IsSqliteWord(part) : IsServerSqlWord(part);
}

bool IsBarePart(long kind, std::string_view part) {
    if (!IsPlainIdentifier(part) || IsWord(kind, part)) return false;
    return kind == KZDBTYPE_ORACLE || kind == KZDBTYPE_DBASE || !HasLowerCase(part);
}

// A part of a name: as it is when bare, else delimited where the kind
// reads delimited names as names; false when the kind cannot take it.
// Oracle-kind files are SQLite, which reads a delimited table name as a
// name but an unknown delimited column name as a text: only tables there,
// and columns that are plain identifiers but a word of the language (a
// field SELECT of a .DBF file), which only delimited reach their column.
bool AppendPart(std::string& sql, long kind, std::string_view part, bool table) {
    if (IsBarePart(kind, part)) {
        sql.append(part);
        return true;
    }
    const bool word = IsPlainIdentifier(part) && IsWord(kind, part);
    if (!word && (kind == KZDBTYPE_DBASE || (kind == KZDBTYPE_ORACLE && !table))) return false;
    AppendDelimited(sql, part);
    return true;
}

// A dBase table path that the query library reads without quotes: a plain
// file name (letters, digits, '_', '$', '#', '-') in a directory without
// blanks or quotes.
bool IsBareDbaseTablePath(std::string_view path) {
    if (path.empty()) return false;
    for (char ch : path) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\'' || c == ',' || c == '(' || c == ')' || c == ';')
            return false;
    }
    const size_t slash = path.rfind('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (file.size() > 4 && (file.substr(file.size() - 4) == ".dbf" || file.substr(file.size() - 4) == ".DBF"))
        file.remove_suffix(4);
    if (file.empty()) return false;
    for (char c : file) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '_' || c == '$' || c == '#' || c == '-';
        if (!plain) return false;
    }
    return true;
}

}  // namespace

bool IsSqlWord(long kind, const char* name) {
    const std::string_view text = name ? name : "";
    return kind == KZDBTYPE_ORACLE || kind == KZDBTYPE_DBASE ? IsSqliteWord(text) : IsServerSqlWord(text);
}

long AppendSqlTableName(std::string& sql, long kind, const char* physicalName) {
    const std::string_view name = physicalName ? physicalName : "";
    if (kind == KZDBTYPE_DBASE) {
        if (!IsPlainDbaseTablePath(physicalName)) return BadName("table", physicalName);
        AppendDelimited(sql, name);
        return 0;
    }
    if (name.empty() || HasControlBytes(name)) return BadName("table", physicalName);
    const size_t point = name.find('.');
    if (point != std::string_view::npos) {
        const std::string_view owner = name.substr(0, point);
        const std::string_view table = name.substr(point + 1);
        if (owner.empty() || table.empty() || table.find('.') != std::string_view::npos)
            return BadName("table", physicalName);
        std::string out;
        if (!AppendPart(out, kind, owner, true)) return BadName("table", physicalName);
        out += '.';
        if (!AppendPart(out, kind, table, true)) return BadName("table", physicalName);
        sql += out;
        return 0;
    }
    if (!AppendPart(sql, kind, name, true)) return BadName("table", physicalName);
    return 0;
}

long AppendSqlColumnName(std::string& sql, long kind, const char* physicalName) {
    const std::string_view name = physicalName ? physicalName : "";
    if (name.empty() || HasControlBytes(name) || !AppendPart(sql, kind, name, false))
        return BadName("column", physicalName);
    return 0;
}

long SqlTableText(std::string& out, long kind, const char* physicalName) {
    out.clear();
    const std::string_view name = physicalName ? physicalName : "";
    if (kind == KZDBTYPE_DBASE && IsBareDbaseTablePath(name)) {
        out = name;
        return 0;
    }
    if (kind != KZDBTYPE_DBASE) {
        const size_t point = name.find('.');
        const bool bare = point == std::string_view::npos
                              ? IsBarePart(kind, name)
                              : IsBarePart(kind, name.substr(0, point)) && IsBarePart(kind, name.substr(point + 1));
        if (bare) {
            out = name;
            return 0;
        }
    }
    return AppendSqlTableName(out, kind, physicalName);
}

long SqlColumnText(std::string& out, long kind, const char* physicalName) {
    out.clear();
    const std::string_view name = physicalName ? physicalName : "";
    if (IsBarePart(kind, name)) {
        out = name;
        return 0;
    }
    return AppendSqlColumnName(out, kind, physicalName);
}
