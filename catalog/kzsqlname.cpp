// Physical names put into SQL (see kzsqlname.h).
#include "catalog/kzsqlname.h"

#include <string_view>

#include "base/kzerror.h"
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

// A part of a name: as it is when plain, else delimited where the kind
// reads delimited names as names; false when the kind cannot take it.
bool AppendPart(std::string& sql, long kind, std::string_view part) {
    if (IsPlainIdentifier(part)) {
        sql.append(part);
        return true;
    }
    if (kind == KZDBTYPE_ORACLE || kind == KZDBTYPE_DBASE) return false;
    AppendDelimited(sql, part);
    return true;
}

}  // namespace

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
        if (!AppendPart(out, kind, owner)) return BadName("table", physicalName);
        out += '.';
        if (!AppendPart(out, kind, table)) return BadName("table", physicalName);
        sql += out;
        return 0;
    }
    if (!AppendPart(sql, kind, name)) return BadName("table", physicalName);
    return 0;
}

long AppendSqlColumnName(std::string& sql, long kind, const char* physicalName) {
    const std::string_view name = physicalName ? physicalName : "";
    if (name.empty() || HasControlBytes(name) || !AppendPart(sql, kind, name)) return BadName("column", physicalName);
    return 0;
}
