// Values written by INSERT and UPDATE, put in the form their columns store:
// SQLite would add a number to a date text as to a number, keep every digit
// of a binary product in an Oracle NUMBER(p,s) column and keep '' as a
// value, where the engines these data sources stand for do not. Days added
// to a date column anywhere else in a statement (conditions, sort keys,
// select lists) move the date as well.
#include <sqlite3.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <strings.h>
#include <vector>

#include "qelib/dbffield.h"
#include "qelib/qeinternal.h"

namespace qe {
namespace {

bool Is(const Token& t, const char* word)
{
    return t.kind == Token::Word && t.text.size() == std::strlen(word) &&
           strncasecmp(t.text.data(), word, t.text.size()) == 0;
}

bool IsPunct(const Token& t, char c) { return t.kind == Token::Punct && t.text.size() == 1 && t.text[0] == c; }

bool IsName(const Token& t) { return t.kind == Token::Word || t.kind == Token::Quoted; }

std::string NameOf(const Token& t)
{
    if (t.kind != Token::Quoted) return std::string(t.text);
    std::string_view v = t.text.substr(1, t.text.size() - 2);
    std::string out;
    const char q = t.text[0] == '[' ? '\0' : t.text[0];
    for (size_t i = 0; i < v.size(); ++i) {
        out.push_back(v[i]);
        if (q && v[i] == q && i + 1 < v.size() && v[i + 1] == q) ++i;
    }
    return out;
}

struct TargetColumn {
    enum Kind { Other, Number, Date, Wide };  // Wide: a dBase number wider than a double
    std::string name;
    Kind kind = Other;
    int precision = 0;
    int scale = 0;
};

struct Target {
    std::string table;   // the table's own name
    std::string alias;
    std::vector<TargetColumn> columns;

    const TargetColumn* Find(const std::string& name) const
    {
        for (const auto& c : columns)
            if (strcasecmp(c.name.c_str(), name.c_str()) == 0) return &c;
        return nullptr;
    }
};

bool ReadColumns(Connection& c, const std::string& schema, Target& target)
{
    sqlite3_stmt* st = nullptr;
    const char* sql = schema.empty() ? "SELECT name, upper(trim(type)) FROM pragma_table_info(?1)"
                                     : "SELECT name, upper(trim(type)) FROM pragma_table_info(?1, ?2)";
    if (sqlite3_prepare_v2(c.db, sql, -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return false;
    }
    sqlite3_bind_text(st, 1, target.table.c_str(), -1, SQLITE_TRANSIENT);
    if (!schema.empty()) sqlite3_bind_text(st, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
        TargetColumn col;
        col.name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const unsigned char* t = sqlite3_column_text(st, 1);
        std::string type = t ? reinterpret_cast<const char*>(t) : "";
        std::string base = type.substr(0, type.find('('));
        while (!base.empty() && base.back() == ' ') base.pop_back();
        size_t open = type.find('(');
        if (base == "DATE" || base == "TIMESTAMP") {
            col.kind = TargetColumn::Date;
        } else if (c.dbase && open != std::string::npos && (base == "NUMERIC" || base == "FLOAT")) {
            DbfField f;
            f.type = base == "FLOAT" ? 'F' : 'N';
            f.length = uint8_t(std::strtol(type.c_str() + open + 1, nullptr, 10));
            const size_t comma = type.find(',', open);
            f.decimals = uint8_t(comma == std::string::npos ? 0 : std::strtol(type.c_str() + comma + 1, nullptr, 10));
            if (WideNumberField(f)) col.kind = TargetColumn::Wide;
        } else if (!c.dbase && open != std::string::npos &&
                   (base == "NUMBER" || base == "NUMERIC" || base == "DECIMAL" || base == "DEC")) {
            col.precision = int(std::strtol(type.c_str() + open + 1, nullptr, 10));
            size_t comma = type.find(',', open);
            col.scale = comma == std::string::npos ? 0 : int(std::strtol(type.c_str() + comma + 1, nullptr, 10));
            if (col.precision > 0 && col.scale >= 0) col.kind = TargetColumn::Number;
        } else if (!c.dbase && (base == "NUMBER" || base == "NUMERIC" || base == "DECIMAL" || base == "DEC" ||
                                base == "INTEGER" || base == "INT" || base == "SMALLINT")) {
            // Without digits: every digit the file keeps.
            col.kind = TargetColumn::Number;
        } else if (!c.dbase && (base == "FLOAT" || base == "REAL" || base == "DOUBLE" || base == "DOUBLE PRECISION")) {
            // Binary: what a double holds.
            col.kind = TargetColumn::Number;
            col.precision = -1;
        }
        target.columns.push_back(std::move(col));
    }
    sqlite3_finalize(st);
    return !target.columns.empty();
}

// Words and operators that bind less tightly than + and -.
bool LooserThanSum(const std::vector<Token>& t, size_t i, size_t end)
{
    static const char* const words[] = {"AND", "OR", "NOT", "IS", "IN", "LIKE", "GLOB", "REGEXP", "MATCH",
                                        "BETWEEN", "ISNULL", "NOTNULL", "ESCAPE"};
    const Token& x = t[i];
    if (x.kind == Token::Word) {
        for (const char* w : words)
            if (Is(x, w)) return true;
        return false;
    }
    if (x.kind != Token::Punct) return false;
    const char ch = x.text[0];
    if (ch == '=' || ch == '<' || ch == '>' || ch == '!' || ch == '&') return true;
    if (ch == '|') {
        // "||" joins texts and binds tighter; a lone "|" does not.
        const bool pairBefore = i > 0 && IsPunct(t[i - 1], '|');
        const bool pairAfter = i + 1 < end && IsPunct(t[i + 1], '|');
        return !pairBefore && !pairAfter;
    }
    return false;
}

class Writer {
public:
    Writer(Connection& c, const std::string& sql, const std::vector<Token>& t) : c_(c), sql_(sql), t_(t) {}

    size_t Offset(size_t i) const { return i < t_.size() ? size_t(t_[i].text.data() - sql_.data()) : sql_.size(); }

    size_t Skip(size_t i, size_t end) const
    {
        while (i < end && t_[i].kind == Token::Space) ++i;
        return i;
    }

    // The end of a list item starting at i: the next ',' at its level, or
    // the first token at the level that ends the list (stop says which).
    template <class Stop>
    size_t ItemEnd(size_t i, size_t end, Stop stop) const
    {
        int depth = 0;
        for (; i < end; ++i) {
            if (IsPunct(t_[i], '(')) ++depth;
            else if (IsPunct(t_[i], ')')) {
                if (depth == 0) return i;
                --depth;
            } else if (depth == 0 && (IsPunct(t_[i], ',') || stop(t_[i]))) return i;
        }
        return end;
    }

    // Tokens [b, e) of a value for column col, as the text to write.
    std::string Value(const Target& target, const TargetColumn& col, size_t b, size_t e) const
    {
        b = Skip(b, e);
        while (e > b && t_[e - 1].kind == Token::Space) --e;
        std::string expr = sql_.substr(Offset(b), Offset(e) - Offset(b));
        if (b >= e) return expr;
        if (col.kind == TargetColumn::Date) expr = DateArithmetic(target, b, e, expr);
        if (c_.dbase) return expr;
        if (col.kind == TargetColumn::Number)
            return "qe_number(" + expr + ", " + std::to_string(col.precision) + ", " + std::to_string(col.scale) +
                   ", " + QuoteText(target.table + "." + col.name) + ")";
        return "nullif(" + expr + ", '')";
    }

    // "D + n" and "D - n" with D a date column of the table: n days added.
    std::string DateArithmetic(const Target& target, size_t b, size_t e, const std::string& expr) const
    {
        size_t i = b;
        if (i >= e || !IsName(t_[i])) return expr;
        std::string qualifier, name = NameOf(t_[i]);
        if (i + 2 < e && IsPunct(t_[i + 1], '.') && IsName(t_[i + 2])) {
            qualifier = name;
            name = NameOf(t_[i + 2]);
            i += 2;
        }
        if (!qualifier.empty() && strcasecmp(qualifier.c_str(), target.table.c_str()) != 0 &&
            strcasecmp(qualifier.c_str(), target.alias.c_str()) != 0)
            return expr;
        const TargetColumn* ref = target.Find(name);
        if (!ref || ref->kind != TargetColumn::Date) return expr;
        const size_t refEnd = i + 1;
        size_t op = Skip(refEnd, e);
        if (op >= e || !(IsPunct(t_[op], '+') || IsPunct(t_[op], '-'))) return expr;
        const size_t rest = Skip(op + 1, e);
        if (rest >= e) return expr;
        int depth = 0;
        for (size_t k = rest; k < e; ++k) {
            if (IsPunct(t_[k], '(')) ++depth;
            else if (IsPunct(t_[k], ')')) --depth;
            else if (depth == 0 && LooserThanSum(t_, k, e)) return expr;
        }
        return "qe_date_add(" + sql_.substr(Offset(b), Offset(refEnd) - Offset(b)) + ", 0 " +
               std::string(t_[op].text) + " " + sql_.substr(Offset(rest), Offset(e) - Offset(rest)) + ")";
    }

    // The table named at i ("schema"."table" or "table") and its alias
    // (SQLite takes one after AS only); returns the index after them, or 0 when it is not understood.
    size_t ReadTarget(size_t i, size_t end, Target& target, bool aliasAllowed) const
    {
        i = Skip(i, end);
        if (i >= end || !IsName(t_[i])) return 0;
        std::string schema;
        target.table = NameOf(t_[i]);
        ++i;
        if (i + 1 < end && IsPunct(t_[i], '.') && IsName(t_[i + 1])) {
            schema = target.table;
            target.table = NameOf(t_[i + 1]);
            i += 2;
        }
        size_t k = Skip(i, end);
        if (aliasAllowed && k < end && Is(t_[k], "AS")) {
            k = Skip(k + 1, end);
            if (k >= end || !IsName(t_[k])) return 0;
            target.alias = NameOf(t_[k]);
            i = k + 1;
        }
        if (!ReadColumns(c_, schema, target)) return 0;
        return i;
    }

    bool Update(std::string& out) const
    {
        const size_t end = t_.size();
        size_t i = Skip(0, end);
        if (i >= end || !Is(t_[i], "UPDATE")) return false;
        i = Skip(i + 1, end);
        if (i < end && Is(t_[i], "OR")) i = Skip(i + 2, end);
        Target target;
        i = ReadTarget(i, end, target, true);
        if (!i) return false;
        i = Skip(i, end);
        if (i >= end || !Is(t_[i], "SET")) return false;
        auto stop = [](const Token& x) {
            return Is(x, "FROM") || Is(x, "WHERE") || Is(x, "RETURNING") || Is(x, "ORDER") || Is(x, "LIMIT");
        };
        out = sql_.substr(0, Offset(i + 1));
        size_t copied = Offset(i + 1);
        bool changed = false;
        size_t item = i + 1;
        while (item < end) {
            const size_t itemEnd = ItemEnd(item, end, stop);
            size_t n = Skip(item, itemEnd);
            size_t eq = Skip(n + 1, itemEnd);
            if (n < itemEnd && IsName(t_[n]) && eq < itemEnd && IsPunct(t_[eq], '=')) {
                if (const TargetColumn* col = target.Find(NameOf(t_[n]))) {
                    std::string v = Value(target, *col, eq + 1, itemEnd);
                    const size_t vb = Offset(Skip(eq + 1, itemEnd));
                    size_t ve = itemEnd;
                    while (ve > eq + 1 && t_[ve - 1].kind == Token::Space) --ve;
                    if (vb < Offset(ve)) {
                        out += sql_.substr(copied, vb - copied) + v;
                        copied = Offset(ve);
                        changed = changed || v != sql_.substr(vb, Offset(ve) - vb);
                    }
                }
            }
            if (itemEnd >= end || !IsPunct(t_[itemEnd], ',')) break;
            item = itemEnd + 1;
        }
        out += sql_.substr(copied);
        return changed;
    }

    bool Insert(std::string& out) const
    {
        const size_t end = t_.size();
        size_t i = Skip(0, end);
        if (i >= end || !(Is(t_[i], "INSERT") || Is(t_[i], "REPLACE"))) return false;
        i = Skip(i + 1, end);
        if (i < end && Is(t_[i], "OR")) i = Skip(i + 2, end);
        if (i >= end || !Is(t_[i], "INTO")) return false;
        Target target;
        i = ReadTarget(i + 1, end, target, true);
        if (!i) return false;
        i = Skip(i, end);
        // The columns written, in order.
        std::vector<const TargetColumn*> cols;
        size_t listEnd = i;
        const bool hadList = i < end && IsPunct(t_[i], '(');
        if (hadList) {
            for (size_t k = i + 1; k < end; ++k) {
                if (IsPunct(t_[k], ')')) {
                    listEnd = k + 1;
                    break;
                }
                if (IsName(t_[k])) {
                    const TargetColumn* col = target.Find(NameOf(t_[k]));
                    if (!col) return false;
                    cols.push_back(col);
                }
            }
            if (listEnd == i) return false;
            i = Skip(listEnd, end);
        } else {
            for (const auto& col : target.columns) cols.push_back(&col);
        }
        if (i >= end) return false;
        if (Is(t_[i], "VALUES")) return Values(target, cols, i + 1, out);
        if (c_.dbase || !(Is(t_[i], "SELECT") || Is(t_[i], "WITH"))) return false;
        // INSERT ... SELECT: the rows go through a named subquery whose
        // columns are wrapped on their way in.
        for (size_t k = i; k < end; ++k)
            if (Is(t_[k], "ON") && k + 2 < end && Is(t_[Skip(k + 1, end)], "CONFLICT")) return false;
        std::string names, values;
        for (size_t k = 0; k < cols.size(); ++k) {
            const std::string n = "c" + std::to_string(k + 1);
            names += (k ? ", " : "") + n;
            const TargetColumn& col = *cols[k];
            values += k ? ", " : "";
            if (col.kind == TargetColumn::Number)
                values += "qe_number(" + n + ", " + std::to_string(col.precision) + ", " + std::to_string(col.scale) +
                          ", " + QuoteText(target.table + "." + col.name) + ")";
            else
                values += "nullif(" + n + ", '')";
        }
        const size_t headEnd = hadList ? Offset(listEnd) : Offset(i);
        std::string head = sql_.substr(Offset(Skip(0, end)), headEnd - Offset(Skip(0, end)));
        while (!head.empty() && head.back() == ' ') head.pop_back();
        if (!hadList) {
            head += " (";
            for (size_t k = 0; k < cols.size(); ++k) head += (k ? ", " : "") + QuoteName(cols[k]->name);
            head += ")";
        }
        out = "WITH \"qe$rows\"(" + names + ") AS (" + sql_.substr(Offset(i)) + ") " + head + " SELECT " + values +
              " FROM \"qe$rows\"";
        return true;
    }

    bool Values(const Target& target, const std::vector<const TargetColumn*>& cols, size_t i, std::string& out) const
    {
        const size_t end = t_.size();
        out = sql_.substr(0, Offset(i));
        size_t copied = Offset(i);
        bool changed = false;
        auto never = [](const Token&) { return false; };
        for (;;) {
            i = Skip(i, end);
            if (i >= end || !IsPunct(t_[i], '(')) break;
            size_t item = i + 1;
            size_t n = 0;
            for (;;) {
                const size_t itemEnd = ItemEnd(item, end, never);
                if (n < cols.size()) {
                    const size_t vb = Skip(item, itemEnd);
                    size_t ve = itemEnd;
                    while (ve > vb && t_[ve - 1].kind == Token::Space) --ve;
                    if (vb < ve) {
                        std::string v = Value(target, *cols[n], vb, ve);
                        out += sql_.substr(copied, Offset(vb) - copied) + v;
                        copied = Offset(ve);
                        changed = true;
                    }
                }
                ++n;
                if (itemEnd >= end) return false;
                if (IsPunct(t_[itemEnd], ')')) {
                    i = itemEnd + 1;
                    break;
                }
                item = itemEnd + 1;
            }
            i = Skip(i, end);
            if (i >= end || !IsPunct(t_[i], ',')) break;
            ++i;
        }
        out += sql_.substr(copied);
        return changed;
    }

private:
    Connection& c_;
    const std::string& sql_;
    const std::vector<Token>& t_;
};

// ---- days added to a date in conditions, sort keys and select lists -------

bool IsWordIn(const Token& t, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (Is(t, w)) return true;
    return false;
}

// Words that end a table item of a FROM list, or a FROM list.
bool EndsTableItem(const Token& t)
{
    return IsWordIn(t, {"WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "JOIN", "LEFT", "RIGHT", "FULL", "INNER",
                        "OUTER", "CROSS", "NATURAL", "ON", "USING", "UNION", "EXCEPT", "INTERSECT", "WINDOW",
                        "INDEXED", "NOT", "SET", "RETURNING"});
}

// The tables a statement names in its FROM lists (and an UPDATE its
// target), with their aliases and columns, and the column that a name in the
// statement stands for.
class TableScope {
protected:
    TableScope(Connection& c, const std::string& sql, const std::vector<Token>& t) : c_(c), sql_(sql), t_(t) {}

    size_t Offset(size_t i) const { return i < t_.size() ? size_t(t_[i].text.data() - sql_.data()) : sql_.size(); }

    size_t Skip(size_t i, size_t end) const
    {
        while (i < end && t_[i].kind == Token::Space) ++i;
        return i;
    }

    // The tables of every FROM list (and of an UPDATE or DELETE), with their
    // aliases.
    void ReadTables()
    {
        const size_t end = t_.size();
        size_t first = Skip(0, end);
        if (first < end && Is(t_[first], "UPDATE")) {
            size_t i = Skip(first + 1, end);
            if (i < end && Is(t_[i], "OR")) i = Skip(i + 2, end);
            ReadItem(i);
        }
        for (size_t i = 0; i < end; ++i) {
            if (!Is(t_[i], "FROM")) continue;
            // Items after FROM, after a comma at the list's level and after
            // JOIN, until a word that ends the list.
            int depth = 0;
            size_t k = ReadItem(Skip(i + 1, end));
            for (; k < end; ++k) {
                if (IsPunct(t_[k], '(')) ++depth;
                else if (IsPunct(t_[k], ')')) {
                    if (depth == 0) break;
                    --depth;
                } else if (depth == 0 && (IsPunct(t_[k], ',') || Is(t_[k], "JOIN"))) {
                    k = ReadItem(Skip(k + 1, end)) - 1;
                } else if (depth == 0 && IsWordIn(t_[k], {"WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "UNION",
                                                          "EXCEPT", "INTERSECT", "WINDOW", "SELECT"})) {
                    break;
                }
            }
        }
    }

    // Reads "[schema.]table [[AS] alias]" at i; returns the index after it.
    size_t ReadItem(size_t i)
    {
        const size_t end = t_.size();
        if (i >= end || !IsName(t_[i]) || EndsTableItem(t_[i])) return i + 1;
        Target target;
        std::string schema;
        target.table = NameOf(t_[i]);
        size_t k = i + 1;
        if (k + 1 < end && IsPunct(t_[k], '.') && IsName(t_[k + 1])) {
            schema = target.table;
            target.table = NameOf(t_[k + 1]);
            k += 2;
        }
        size_t a = Skip(k, end);
        if (a < end && Is(t_[a], "AS")) a = Skip(a + 1, end);
        if (a < end && IsName(t_[a]) && !EndsTableItem(t_[a])) {
            target.alias = NameOf(t_[a]);
            k = a + 1;
        }
        if (ReadColumns(c_, schema, target)) targets_.push_back(std::move(target));
        return k;
    }

    // The column named at i ("alias.column" or "column", neither called nor
    // followed by a '.'), the first of the tables that has it; refEnd is
    // the index after the name.
    const TargetColumn* ColumnAt(size_t i, size_t& refEnd) const
    {
        const size_t end = t_.size();
        if (i >= end || !IsName(t_[i])) return nullptr;
        std::string qualifier, name = NameOf(t_[i]);
        size_t k = i + 1;
        if (k + 1 < end && IsPunct(t_[k], '.') && IsName(t_[k + 1])) {
            qualifier = name;
            name = NameOf(t_[k + 1]);
            k += 2;
        }
        const size_t after = Skip(k, end);
        if (after < end && (IsPunct(t_[after], '(') || IsPunct(t_[after], '.'))) return nullptr;
        for (const Target& target : targets_) {
            if (!qualifier.empty() && strcasecmp(qualifier.c_str(), target.alias.c_str()) != 0 &&
                strcasecmp(qualifier.c_str(), target.table.c_str()) != 0)
                continue;
            const TargetColumn* col = target.Find(name);
            if (!col) continue;
            refEnd = k;
            return col;
        }
        return nullptr;
    }

    Connection& c_;
    const std::string& sql_;
    const std::vector<Token>& t_;
    std::vector<Target> targets_;
};

class DateRewriter : TableScope {
public:
    DateRewriter(Connection& c, const std::string& sql, const std::vector<Token>& t) : TableScope(c, sql, t) {}

    bool Run(std::string& out)
    {
        ReadTables();
        if (targets_.empty()) return false;
        bool changed = false;
        size_t copied = 0;
        const size_t end = t_.size();
        for (size_t i = 0; i < end; ++i) {
            size_t refEnd = 0;
            const TargetColumn* col = DateReference(i, refEnd);
            if (!col) continue;
            const size_t op = Skip(refEnd, end);
            if (op >= end || !(IsPunct(t_[op], '+') || IsPunct(t_[op], '-'))) continue;
            const size_t rest = Skip(op + 1, end);
            const size_t restEnd = OperandEnd(rest);
            if (restEnd <= rest) continue;
            // A date less a date (a date column or a date literal) is a
            // number of days, not a date moved.
            size_t otherEnd = 0;
            if (DateOperand(rest, otherEnd)) {
                const size_t next = Skip(otherEnd, end);
                if (!IsPunct(t_[op], '-') || (next < end && IsTighterThanSum(t_[next]))) continue;
                out += sql_.substr(copied, Offset(i) - copied);
                out += "(julianday(" + sql_.substr(Offset(i), Offset(refEnd) - Offset(i)) + ") - julianday(" +
                       sql_.substr(Offset(rest), Offset(otherEnd) - Offset(rest)) + "))";
                copied = Offset(otherEnd);
                changed = true;
                i = otherEnd - 1;
                continue;
            }
            out += sql_.substr(copied, Offset(i) - copied);
            out += "qe_date_add(" + sql_.substr(Offset(i), Offset(refEnd) - Offset(i)) + ", 0 " +
                   std::string(t_[op].text) + " " + sql_.substr(Offset(rest), Offset(restEnd) - Offset(rest)) + ")";
            copied = Offset(restEnd);
            changed = true;
            i = restEnd - 1;
        }
        out += sql_.substr(copied);
        return changed;
    }

private:
    // A date that stands at i as the right operand of a difference: a date
    // column or a date text ('YYYY-MM-DD', what a date literal becomes);
    // otherEnd is the index after it.
    bool DateOperand(size_t i, size_t& otherEnd) const
    {
        if (i >= t_.size()) return false;
        if (t_[i].kind == Token::String) {
            const std::string_view v = t_[i].text.substr(1, t_[i].text.size() - 2);
            std::string canon;
            if (v.size() < 10 || !WellFormedDateTime(v, 'x') || !CanonicalDateTime(v, 'x', canon)) return false;
            otherEnd = i + 1;
            return true;
        }
        return DateReference(i, otherEnd, true) != nullptr;
    }

    static bool IsTighterThanSum(const Token& t)
    {
        if (t.kind != Token::Punct) return false;
        const char ch = t.text[0];
        return ch == '*' || ch == '/' || ch == '%' || ch == '|' || ch == '.';
    }

    // A date column named at i ("alias.column" or "column"), not itself an
    // operand of an arithmetic operator before it unless operand is set;
    // refEnd is the index after it.
    const TargetColumn* DateReference(size_t i, size_t& refEnd, bool operand = false) const
    {
        if (i >= t_.size() || !IsName(t_[i])) return nullptr;
        size_t p = i;
        while (p > 0 && t_[p - 1].kind == Token::Space) --p;
        if (!operand && p > 0 && t_[p - 1].kind == Token::Punct) {
            const char ch = t_[p - 1].text[0];
            if (ch == '.' || ch == '+' || ch == '-' || ch == '*' || ch == '/' || ch == '%' || ch == '|') return nullptr;
        }
        const TargetColumn* col = ColumnAt(i, refEnd);
        return col && col->kind == TargetColumn::Date ? col : nullptr;
    }

    // The end of the operand of + or - that starts at i: operands joined by
    // operators that bind at least as tightly, calls and parentheses. i when
    // it is not understood.
    size_t OperandEnd(size_t i) const
    {
        const size_t end = t_.size();
        int depth = 0;
        bool expect = true;  // an operand comes next
        size_t last = i;     // after the last token taken
        for (size_t k = i; k < end; ++k) {
            const Token& x = t_[k];
            if (x.kind == Token::Space) continue;
            if (IsPunct(x, '(')) {
                ++depth;
                continue;
            }
            if (IsPunct(x, ')')) {
                if (depth == 0) break;
                if (--depth == 0) {
                    expect = false;
                    last = k + 1;
                }
                continue;
            }
            if (depth > 0) continue;
            if (x.kind == Token::Punct) {
                const char ch = x.text[0];
                if (ch == '+' || ch == '-' || ch == '*' || ch == '/' || ch == '%' || ch == '|' || ch == '.') {
                    expect = true;
                    continue;
                }
                break;
            }
            if (!expect) break;
            if (x.kind == Token::Word &&
                (LooserThanSum(t_, k, end) || IsWordIn(x, {"CASE", "SELECT", "EXISTS", "CAST", "COLLATE"})))
                return i;
            expect = false;
            last = k + 1;
        }
        return expect || depth != 0 ? i : last;
    }
};

// ---- MIN and MAX of wide dBase numbers ---------------------------------------

// A wide dBase number reaches SQL as its numeral (text), which its column's
// collation orders as a number; MIN and MAX of it give that text without
// the collation. As a whole select item the call takes the collation back,
// so that a sort key naming the item by alias or position orders by value
// and the item still reads every digit; anywhere else (HAVING, a sort key,
// an expression) it is made a number, as comparisons with numbers need.
class WideExtremes : TableScope {
public:
    WideExtremes(Connection& c, const std::string& sql, const std::vector<Token>& t) : TableScope(c, sql, t) {}

    bool Run(std::string& out)
    {
        ReadTables();
        bool wide = false;
        for (const Target& target : targets_)
            for (const TargetColumn& col : target.columns) wide = wide || col.kind == TargetColumn::Wide;
        if (!wide) return false;
        const size_t end = t_.size();
        // Per parenthesis level: inside a select list, and at the start of
        // one of its items.
        struct Level {
            bool inList = false;
            bool itemStart = false;
        };
        std::vector<Level> levels(1);
        size_t copied = 0;
        bool changed = false;
        for (size_t i = 0; i < end; ++i) {
            const Token& x = t_[i];
            if (x.kind == Token::Space) continue;
            Level& level = levels.back();
            if (IsPunct(x, '(')) {
                level.itemStart = false;
                levels.emplace_back();
                continue;
            }
            if (IsPunct(x, ')')) {
                if (levels.size() > 1) levels.pop_back();
                continue;
            }
            if (Is(x, "SELECT")) {
                level.inList = level.itemStart = true;
                continue;
            }
            if (Is(x, "FROM")) {
                level.inList = level.itemStart = false;
                continue;
            }
            if (level.inList && IsPunct(x, ',')) {
                level.itemStart = true;
                continue;
            }
            if (level.itemStart && (Is(x, "DISTINCT") || Is(x, "ALL"))) continue;
            const bool itemStart = level.inList && level.itemStart;
            level.itemStart = false;
            if (!Is(x, "MIN") && !Is(x, "MAX")) continue;
            // MIN(column) or MAX(column) of a wide number.
            const size_t open = Skip(i + 1, end);
            if (open >= end || !IsPunct(t_[open], '(')) continue;
            const size_t arg = Skip(open + 1, end);
            size_t argEnd = 0;
            const TargetColumn* col = ColumnAt(arg, argEnd);
            if (!col || col->kind != TargetColumn::Wide) continue;
            const size_t close = Skip(argEnd, end);
            if (close >= end || !IsPunct(t_[close], ')')) continue;
            const size_t after = Skip(close + 1, end);
            const bool wholeItem = itemStart && (after >= end || IsPunct(t_[after], ',') || Is(t_[after], "FROM") ||
                                                 Is(t_[after], "AS") || (IsName(t_[after]) && !Is(t_[after], "OVER") &&
                                                                         !Is(t_[after], "FILTER") &&
                                                                         !Is(t_[after], "COLLATE")));
            const std::string call = sql_.substr(Offset(i), Offset(close + 1) - Offset(i));
            out += sql_.substr(copied, Offset(i) - copied);
            out += wholeItem ? call + " COLLATE " + kNumeralCollation : "CAST(" + call + " AS NUMERIC)";
            copied = Offset(close + 1);
            changed = true;
            i = close;
        }
        out += sql_.substr(copied);
        return changed;
    }
};

// ---- totals read exactly ---------------------------------------------------

// In the select lists of a SELECT, a SUM or AVG call that makes up a whole
// item reads its exact form (qe_sum, qe_avg: a total wider than a double is
// passed as its numeral). Elsewhere, in conditions and sort keys, totals stay
// numbers, as comparisons need: a sort key that names such an item by its
// position or its alias ("ORDER BY 2", "ORDER BY S") sorts by the call
// itself, not by its numeral.
bool ExactTotals(const std::string& sql, const std::vector<Token>& t, std::string& out)
{
    const size_t end = t.size();
    auto skip = [&](size_t i) {
        while (i < end && t[i].kind == Token::Space) ++i;
        return i;
    };
    const size_t first = skip(0);
    if (first >= end || !Is(t[first], "SELECT")) return false;
    struct Call {
        size_t name, close;  // the SUM or AVG token and its ")"
        size_t item;         // its place in the select list, from 1
        std::string alias;   // its name in the select list, if it has one
    };
    std::vector<Call> calls;
    int depth = 0, selects = 0;
    size_t item = 0, orderBy = end;
    bool inList = false, itemStart = false;
    for (size_t i = first; i < end; ++i) {
        const Token& x = t[i];
        if (x.kind == Token::Space) continue;
        if (IsPunct(x, '(')) {
            ++depth;
            itemStart = false;
            continue;
        }
        if (IsPunct(x, ')')) {
            --depth;
            continue;
        }
        if (depth != 0) continue;
        if (Is(x, "SELECT")) {
            ++selects;
            inList = itemStart = true;
            item = 1;
            continue;
        }
        if (Is(x, "ORDER")) {
            const size_t by = skip(i + 1);
            if (by < end && Is(t[by], "BY")) orderBy = skip(by + 1);
        }
        if (!inList) continue;
        if (Is(x, "FROM")) {
            inList = false;
            continue;
        }
        if (IsPunct(x, ',')) {
            itemStart = true;
            ++item;
            continue;
        }
        if (itemStart && (Is(x, "DISTINCT") || Is(x, "ALL"))) continue;
        if (itemStart && (Is(x, "SUM") || Is(x, "AVG"))) {
            const size_t open = skip(i + 1);
            if (open < end && IsPunct(t[open], '(')) {
                int d = 0;
                size_t close = open;
                for (; close < end; ++close) {
                    if (IsPunct(t[close], '(')) ++d;
                    else if (IsPunct(t[close], ')') && --d == 0) break;
                }
                const size_t after = skip(close + 1);
                if (close < end && (after >= end || IsPunct(t[after], ',') || IsPunct(t[after], ';') ||
                                    (IsName(t[after]) && !Is(t[after], "OVER") && !Is(t[after], "FILTER")))) {
                    const size_t name = after < end && Is(t[after], "AS") ? skip(after + 1) : after;
                    std::string alias;
                    if (name < end && IsName(t[name]) && !Is(t[name], "FROM")) alias = NameOf(t[name]);
                    calls.push_back({i, close, item, alias});
                }
            }
        }
        itemStart = false;
    }
    if (calls.empty()) return false;
    auto offset = [&](size_t i) { return size_t(t[i].text.data() - sql.data()); };
    // Replacements in token order: the calls' names, then the positions in
    // ORDER BY that name one of them.
    std::vector<std::pair<size_t, std::string>> edits;
    for (const Call& c : calls) edits.emplace_back(c.name, Is(t[c.name], "SUM") ? "qe_sum" : "qe_avg");
    if (selects == 1 && orderBy < end) {
        size_t k = orderBy;
        while (k < end) {
            // One sort key: a whole number or an item's name, perhaps ASC or
            // DESC after it.
            const size_t key = skip(k);
            size_t next = key < end ? skip(key + 1) : end;
            if (next < end && (Is(t[next], "ASC") || Is(t[next], "DESC"))) next = skip(next + 1);
            const bool alone = key < end && (next >= end || IsPunct(t[next], ','));
            const bool position = alone && t[key].kind == Token::Number &&
                                  t[key].text.find_first_not_of("0123456789") == std::string_view::npos;
            size_t place = 0;
            if (position) std::from_chars(t[key].text.data(), t[key].text.data() + t[key].text.size(), place);
            const std::string name = alone && IsName(t[key]) ? NameOf(t[key]) : std::string();
            for (const Call& c : calls)
                if ((position && c.item == place) ||
                    (!name.empty() && !c.alias.empty() && strcasecmp(c.alias.c_str(), name.c_str()) == 0))
                    edits.emplace_back(key, sql.substr(offset(c.name), offset(c.close) + 1 - offset(c.name)));
            // On to the next key at this level.
            int d = 0;
            for (k = key; k < end; ++k) {
                if (IsPunct(t[k], '(')) ++d;
                else if (IsPunct(t[k], ')')) --d;
                else if (d == 0 && IsPunct(t[k], ',')) break;
            }
            if (k < end) ++k;
        }
    }
    out.clear();
    size_t copied = 0;
    for (const auto& [i, text] : edits) {
        const size_t at = offset(i);
        out += sql.substr(copied, at - copied);
        out += text;
        copied = at + t[i].text.size();
    }
    out += sql.substr(copied);
    return true;
}

}  // namespace

void RewriteWrite(Connection& c, std::string& sql)
{
    std::vector<Token> t;
    std::string err;
    if (!Tokenize(sql, t, err)) return;
    size_t first = 0;
    while (first < t.size() && t[first].kind == Token::Space) ++first;
    if (first >= t.size()) return;
    const bool update = Is(t[first], "UPDATE");
    if (update || Is(t[first], "INSERT") || Is(t[first], "REPLACE")) {
        Writer w(c, sql, t);
        std::string out;
        if (update ? w.Update(out) : w.Insert(out)) {
            sql = std::move(out);
            t.clear();
            if (!Tokenize(sql, t, err)) return;
        }
    }
    // Only a statement with a + or - can add days to a date.
    bool sums = false;
    for (const Token& x : t) sums = sums || IsPunct(x, '+') || IsPunct(x, '-');
    std::string out;
    if (sums) {
        DateRewriter dates(c, sql, t);
        if (dates.Run(out)) {
            sql = std::move(out);
            t.clear();
            if (!Tokenize(sql, t, err)) return;
        }
    }
    bool extremes = false;
    for (const Token& x : t) extremes = extremes || Is(x, "MIN") || Is(x, "MAX");
    if (c.dbase && extremes) {
        out.clear();
        WideExtremes wide(c, sql, t);
        if (wide.Run(out)) {
            sql = std::move(out);
            t.clear();
            if (!Tokenize(sql, t, err)) return;
        }
    }
    if (ExactTotals(sql, t, out)) sql = std::move(out);
}

}  // namespace qe
