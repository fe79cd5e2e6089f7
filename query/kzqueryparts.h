// Helpers shared by the query engine's source files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/kzerror.h"
#include "base/kzstring.h"
#include "catalog/kzdatabase.h"
#include "db2bridge/vlmdb2.h"
#include "sql/kzsyntax.h"

class KZCOLUMN;
class KZQUERYSOURCE;
class KZQUERYCOLUMN;

namespace kzquery {

// A writer calls this once it holds the table's write lock: 0 when the
// table design the source was read from still names the physical table and
// data source the source writes (or the source is no stored design), else a
// failure saying the table was restructured. A conversion keeps the old
// table locked, or marks it as being replaced, until the design names the
// new one, so a write that passes this check is in the table the design
// names.
long CheckDesignStillNames(KZDATABASE& db, const KZQUERYSOURCE& source);
// A write that failed: the restructured failure when the design no longer
// names the table (the write found the old table dropped), else the
// write's own failure rc.
long WriteFailure(long rc, KZDATABASE& db, const KZQUERYSOURCE& source);
// The same for a design name, the table as the statements write it and the
// data source.
long CheckDesignStillNames(KZDATABASE& db, const char* design, const char* tableSql, const char* dataSource);

// A copy's or work table's number column takes the digits its query
// column declares (width, places) where the new table's kind holds them, so
// that every value of the source fits; otherwise, and for a width that
// declares none (0 or 32), it keeps the drivers' default, which on dBase is
// the widest N field (20 characters), room for the sign and the point.
void KeepDeclaredDigits(KZCOLUMN& column, long kind, long width);
// The width a column takes in a copy or work table: a sum or an average
// gets the most digits the kind's number type holds (its places stay), as
// a total of wide values needs more digits than the column summed.
long TotalWidth(const KZQUERYCOLUMN& c, long kind);

// The places a number column of a copy or work table keeps: its places;
// a floating one (no places) every place (-1), except in a dBase table,
// whose F field keeps 10. Other columns: -1.
long PlacesKept(const KZCOLUMN& column, long kind);

// Counts, by column, the numbers a copy writes into a column that keeps
// fewer places than they have (the data source rounds them), so that the
// copy says so when it is done.
class RoundingCount {
public:
    // A value written into the column named column, which keeps places.
    void Count(const KZSTRING* value, long places, const char* column);
    // Raises the warning that names the counts (none when nothing was
    // rounded).
    void Warn() const;

private:
    std::vector<std::pair<std::string, long>> m_counts;  // column, values rounded
    std::vector<long> m_places;
};

// Watches the rows a copy fetches for a value the data source could only
// deliver cut (a DB2 value longer than LONG VARCHAR, reported by the
// warning DB2_VALUE_CUT), which a copy must never store as if whole. A
// warning pending before the copy is given back at its end.
class CutValueWatch {
public:
    CutValueWatch() : m_code(PendingWarning()), m_text(m_code ? PendingWarningMsg() : "") { ClearWarning(); }
    ~CutValueWatch() {
        if (m_code == 0) return;
        ClearWarning();
        LogWarning(m_code, m_text.c_str());
    }
    CutValueWatch(const CutValueWatch&) = delete;
    CutValueWatch& operator=(const CutValueWatch&) = delete;
    // Before each fetch: the next row's own warning is seen.
    void BeforeFetch() {
        if (m_code == 0 && PendingWarning() != 0 && PendingWarning() != DB2_VALUE_CUT) {
            m_code = PendingWarning();
            m_text = PendingWarningMsg();
        }
        ClearWarning();
    }
    // Before the rows: a value was read cut before the copy began (into
    // the work table a query evaluated in the engine reads); text says
    // which.
    bool CutBefore(std::string& text) const {
        if (m_code != DB2_VALUE_CUT) return false;
        text = m_text;
        return true;
    }
    // After a fetch: the row holds a value read cut; text says which.
    bool Cut(std::string& text) const {
        if (PendingWarning() != DB2_VALUE_CUT) return false;
        text = PendingWarningMsg();
        return true;
    }

private:
    long m_code;
    std::string m_text;
};

// Owns a parsed expression tree and destroys it on leaving scope.
class TreeHolder {
public:
    explicit TreeHolder(KZSYNTAXTREE* tree) : m_tree(tree) {}
    ~TreeHolder() {
        if (m_tree) m_tree->DestroyTree();
    }
    TreeHolder(const TreeHolder&) = delete;
    TreeHolder& operator=(const TreeHolder&) = delete;

private:
    KZSYNTAXTREE* m_tree;
};

// Asks the host for a system identifier: found is set when the host knows
// the name, and then value and type hold its answer. No database: not found.
inline long HostIdentifier(KZDATABASE* db, const char* name, KZSTRING& value, long& type, bool& found) {
    found = false;
    if (!db) return 0;
    long known = 0;
    KZSTRING hostValue;
    long hostType = type;
    if (const long rc = db->EvaluateSystemIdentifier(name, hostValue, hostType, known)) return rc;
    if (known) {
        value.Str(hostValue.Text());
        type = hostType;
        found = true;
    }
    return 0;
}

// Removes one pair of parentheses that encloses the whole text.
inline void RemoveEnclosingParens(KZSTRING& text) {
    const std::string s = text.Text();
    if (s.size() <= 2 || s.front() != '(' || s.back() != ')') return;
    long depth = 0;
    bool inQuote = false;
    char quote = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        const char ch = s[i];
        if (inQuote) {
            if (ch == quote) inQuote = false;
            continue;
        }
        if (ch == '\'' || ch == '"') {
            inQuote = true;
            quote = ch;
        } else if (ch == '(') {
            ++depth;
        } else if (ch == ')') {
            if (--depth == 0 && i + 1 < s.size()) return;  // the first "(" closes early
        }
    }
    if (depth != 0) return;
    text.Str(s.substr(1, s.size() - 2).c_str());
}

// The node's token equals word, ignoring case.
inline bool TokenIs(const KZSYNTAXTREE* n, const char* word) {
    return n && n->Data() && n->Data()->text.IComp(word) == 0;
}

// A list node of a clause list ("," that is not a function's).
inline bool IsListComma(const KZSYNTAXTREE* n) { return TokenIs(n, ",") && !n->Data()->isFunction; }

// Walks a clause list: node is the clause's right child; calls f(item) for
// each item in order and stops when f returns false.
template <class F>
void ForEachListItem(KZSYNTAXTREE* node, F f) {
    while (node) {
        KZSYNTAXTREE* item = IsListComma(node) ? node->LeftSubtree() : node;
        KZSYNTAXTREE* next = IsListComma(node) ? node->RightSubtree() : nullptr;
        if (item && !f(item)) return;
        node = next;
    }
}

// A text with one pair of enclosing "[" "]" (or quotes) taken off.
inline std::string Unbracket(const char* text, char open = '[', char close = ']') {
    std::string s = text ? text : "";
    if (s.size() >= 2 && s.front() == open && s.back() == close) s = s.substr(1, s.size() - 2);
    return s;
}

// A typed number as SQL reads it (exponents too), or TRUE or FALSE, as its
// exact decimal text; false for any other text.
bool TypedNumber(const char* text, std::string& out);

}  // namespace kzquery
