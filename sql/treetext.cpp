// Clause lookup and syntax trees written back as text.
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "sql/sqlscan.h"

namespace {

bool TextIs(const KZSYNTAXTREE* n, const char* word) {
    return n && n->Data() && n->Data()->text.IComp(word) == 0;
}

// A clause word, not a function call of the same name (INTO(a, b)).
bool IsWordNode(const KZSYNTAXTREE* n, const char* word) { return TextIs(n, word) && !n->Data()->isFunction; }

class TreePrinter {
public:
    TreePrinter(KZSYNTAXTREE* top, bool braces) : m_top(top), m_braces(braces) {}

    // One in-order walk (no recursion, so long lists and deep trees are
    // safe): each node once after its left subtree (dir 1) and, when it has
    // a right child, once more after that (dir 0).
    std::string Print() {
        short dir = 1;
        for (KZSYNTAXTREE* n = m_top->FirstNodeInSubtree(m_top); n; n = n->NextNodeInSubtreeDir(m_top, dir)) {
            if (dir == 1)
                Visit(n, dir);
            else
                Leave(n);
        }
        return std::move(m_out);
    }

private:
    KZSYNTAXTREE* m_top;
    bool m_braces;
    bool m_noBlank = false;  // the next token follows an opening parenthesis
    std::string m_out;

    // INSERT INTO t (a, b): the INSERT node hangs left of INTO with the
    // columns to its right; they are written after INTO's table instead.
    bool IsInsertUnderInto(const KZSYNTAXTREE* n) const {
        return n != m_top && n->IsLeftSubtree() && IsWordNode(n, "INSERT") && IsWordNode(n->Parent(), "INTO");
    }
    static bool IsValuesClause(const KZSYNTAXTREE* n) {
        return n->RightSubtree() && IsWordNode(n, "VALUES");
    }

    void Visit(KZSYNTAXTREE* n, short& dir) {
        // The file of INTO t IN 'file' is the right child of the table leaf.
        const KZSYNTAXTREE* p = n->Parent();
        if (n != m_top && n->IsRightSubtree() && p != m_top && p->IsRightSubtree() && IsWordNode(p->Parent(), "INTO"))
            Word("IN");
        Token(n);
        if (IsInsertUnderInto(n)) {
            dir = 0;  // its columns follow INTO's table
        } else if (IsValuesClause(n)) {
            m_out += " (";
            m_noBlank = true;
        }
    }

    void Leave(KZSYNTAXTREE* n) {
        if (IsValuesClause(n)) {
            m_out += ')';
        } else if (IsWordNode(n, "INTO") && n->LeftSubtree() && IsInsertUnderInto(n->LeftSubtree())) {
            const char* sep = " (";
            for (KZSYNTAXTREE* c = n->LeftSubtree()->RightSubtree(); c; c = c->RightSubtree()) {
                m_out += sep;
                m_out += c->Data()->text.Text();
                sep = ", ";
            }
            if (n->LeftSubtree()->RightSubtree()) m_out += ')';
        }
    }

    void Blank() {
        if (!m_out.empty() && !m_noBlank) m_out += ' ';
        m_noBlank = false;
    }

    void Word(const char* w) {
        Blank();
        m_out += w;
    }

    void Token(KZSYNTAXTREE* n) {
        const KZSYNTAXNODE* d = n->Data();
        const char* text = d->text.Text();
        const bool leaf = !n->LeftSubtree() && !n->RightSubtree();
        if (d->text.Comp(",") != 0 && d->text.Comp("(") != 0 && d->text.Comp(")") != 0)
            Blank();
        else
            m_noBlank = false;
        if (m_braces && leaf && n->IsLeftSubtree()) m_out += '{';
        OpenParensAndNots(n);
        m_out += text;
        if (d->isFunction && !n->RightSubtree()) m_out += "()";
        m_out.append(static_cast<size_t>(std::max(0L, d->closeParens)), ')');
        if (m_braces && leaf && n->IsRightSubtree()) m_out += '}';
    }

    // Writes the "(" of the first token n and the NOTs of the expressions
    // that begin with it. A NOT goes after every "(" that closes at or
    // beyond the end of the expression it negates (those enclose the NOT)
    // and before the others (those belong to the negated expression).
    void OpenParensAndNots(KZSYNTAXTREE* n) {
        const long opens = std::max(0L, n->Data()->openParens);
        std::vector<KZSYNTAXTREE*> negated;  // outermost first
        for (KZSYNTAXTREE* a = n; !n->LeftSubtree(); a = a->Parent()) {
            if (a->Data()->notFlag > 0) negated.insert(negated.begin(), a);
            if (a == m_top || !a->IsLeftSubtree()) break;
        }
        if (negated.empty()) {
            m_out.append(static_cast<size_t>(opens), '(');
            return;
        }
        // Position (in tokens after n) where each of n's "(" closes,
        // innermost last; unmatched by the end of the outermost expression
        // counts as beyond it.
        const long beyond = std::numeric_limits<long>::max();
        std::vector<long> closesAt(static_cast<size_t>(opens), beyond);
        std::vector<long> endAt(negated.size(), 0);
        std::vector<KZSYNTAXTREE*> ends(negated.size());
        for (size_t i = 0; i < negated.size(); ++i) ends[i] = negated[i]->LastNodeInSubtree(negated[i]);
        KZSYNTAXTREE* outerEnd = ends.front();
        long open = opens, inner = 0, index = 0;
        for (KZSYNTAXTREE* x = n;; x = x->NextNode(), ++index) {
            if (x != n) inner += std::max(0L, x->Data()->openParens);
            long closes = std::max(0L, x->Data()->closeParens);
            const long own = std::min(closes, inner);
            inner -= own;
            closes -= own;
            while (closes-- > 0 && open > 0) closesAt[static_cast<size_t>(--open)] = index;
            for (size_t i = 0; i < negated.size(); ++i)
                if (ends[i] == x) endAt[i] = index;
            if (x == outerEnd) break;
        }
        size_t next = 0;
        for (size_t i = 0; i < negated.size(); ++i) {
            while (next < closesAt.size() && closesAt[next] >= endAt[i]) {
                m_out += '(';
                ++next;
            }
            for (long k = 0; k < negated[i]->Data()->notFlag; ++k) m_out += "NOT ";
        }
        m_out.append(closesAt.size() - next, '(');
    }
};

}  // namespace

KZSYNTAXTREE* FindClause(const char* name, KZSYNTAXTREE* tree) {
    if (!tree || !name) return nullptr;
    KZSYNTAXTREE* n = tree->RootNode();
    while (n && !TextIs(n, name)) n = n->LeftSubtree();
    return n;
}

long IsClause(KZSYNTAXTREE* node) {
    if (!node || !node->Data()) return 0;
    for (const char* w : {"SELECT", "INTO", "SET", "FROM", "WHERE", "GROUP BY", "HAVING", "ORDER BY", "FOR"})
        if (node->Data()->text.IComp(w) == 0) return 1;
    return 0;
}

KZSTRING& SyntaxTreeToString(KZSYNTAXTREE* tree, KZSTRING& out, short braces) {
    out.Clear();
    if (!tree) return out;
    const std::string text = TreePrinter(tree, braces != 0).Print();
    out.Str(text.c_str());
    return out;
}
