// Expressions rewritten in the host's macro language.
#include <strings.h>

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/kzerror.h"
#include "sql/kzeval.h"
#include "sql/kzfunction.h"

namespace {

// Writes the tokens of a tree in order. A NOT becomes "\(" before the
// expression it negates and ")" after it; the "(" of the first token that
// close at or beyond the expression's end enclose the NOT and come before
// it, the others belong to the expression and come after it.
class RexxWriter {
public:
    // Numbers the tokens in the order FirstNodeInSubtree and NextNodeInSubtree visit them. m_index
    // maps a node back to its number so Open can find the last token of a negated subtree.
    // MatchParens needs the whole list before any writing starts.
    explicit RexxWriter(KZSYNTAXTREE* root) {
        for (KZSYNTAXTREE* n = root->FirstNodeInSubtree(root); n; n = n->NextNodeInSubtree(root)) {
            m_index[n] = static_cast<long>(m_tokens.size());
            m_tokens.push_back(n);
        }
        MatchParens();
    }

    long Write(KZSTRING& out) {
        bool afterFunction = false;
        for (size_t i = 0; i < m_tokens.size(); ++i) {
            KZSYNTAXTREE* n = m_tokens[i];
            const KZSYNTAXNODE* d = n->Data();
            const std::string text = d->text.Text();
            // A blank separates tokens. None goes before "," or right after a function name, so
            // whatever the next token opens attaches directly to the name.
            if (!m_out.empty() && text != "," && !afterFunction) m_out += ' ';
            // Parentheses and NOT groups that start at this token are written before its text;
            // Close writes the closing ones after it.
            Open(static_cast<long>(i));
            afterFunction = d->isFunction != 0;
            if (d->isFunction) {
                const KZFUNCTION* f = KZFUNCTION::Find(text.c_str());
                // For an unknown function, out still receives the text written so far, which ends
                // just before this token.
                if (!f) {
                    out.Str(m_out.c_str());
                    return LogKzErr(427, "eval", __LINE__);
                }
                m_out += "vlm";
                m_out += f->Name();
                // A function with no right subtree gets an explicit empty pair of parentheses.
                if (!n->RightSubtree()) m_out += "()";
            } else {
                m_out += Translate(text);
            }
            Close(static_cast<long>(i));
        }
        out.Str(m_out.c_str());
        return 0;
    }

private:
    struct Open_ {
        bool isNot;
        long end;  // last token of the negated expression (NOT only)
    };

    // The order of the replacements matters. "&" becomes "||" before AND becomes "&", so AND ends
    // as "&" and not "||". TRUE and FALSE turn into digits first, so the test below does not quote
    // them.
    static std::string Translate(std::string t) {
        if (strcasecmp(t.c_str(), "TRUE") == 0) t = "1";
        if (strcasecmp(t.c_str(), "FALSE") == 0) t = "0";
        if (t == "&") t = "||";
        if (strcasecmp(t.c_str(), "AND") == 0) t = "&";
        if (strcasecmp(t.c_str(), "OR") == 0) t = "|";
        const unsigned char c = t.empty() ? 0 : static_cast<unsigned char>(t[0]);
        // A token starting with a letter, "[" or a byte of 0x80 or above is taken as a name, and
        // any quote in it is doubled: it's becomes vlmGet('it''s').
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '[' || c >= 0x80) {
            std::string quoted = "vlmGet('";
            for (char ch : t) {
                quoted += ch;
                if (ch == '\'') quoted += '\'';
            }
            return quoted + "')";
        }
        return t;
    }

    // Where each "(" of each token closes (token index; beyond the end when
    // it never does), outermost "(" of a token first.
    void MatchParens() {
        // A stack of (token, slot) pairs matches each ")" with the latest unclosed "(". Example:
        // token 0 opens two and token 2 closes one, so m_closeAt[0] becomes {beyond, 2}: the inner
        // slot closes at 2 and the outer never does. Closes with nothing open are ignored, and a
        // negative openParens counts as none.
        const long beyond = std::numeric_limits<long>::max();
        m_closeAt.resize(m_tokens.size());
        std::vector<std::pair<size_t, size_t>> open;
        for (size_t i = 0; i < m_tokens.size(); ++i) {
            const KZSYNTAXNODE* d = m_tokens[i]->Data();
            m_closeAt[i].assign(static_cast<size_t>(std::max(0L, d->openParens)), beyond);
            for (size_t k = 0; k < m_closeAt[i].size(); ++k) open.emplace_back(i, k);
            for (long c = 0; c < d->closeParens && !open.empty(); ++c) {
                m_closeAt[open.back().first][open.back().second] = static_cast<long>(i);
                open.pop_back();
            }
        }
    }

    void Open(long i) {
        KZSYNTAXTREE* n = m_tokens[static_cast<size_t>(i)];
        std::vector<KZSYNTAXTREE*> negated;  // outermost first
        // Only a token with no left subtree can begin a negated expression. The walk climbs while
        // the node is a left subtree whose parent is in this tree, and collects each ancestor with
        // a NOT count, outermost first.
        if (!n->LeftSubtree()) {
            for (KZSYNTAXTREE* a = n; a; a = a->Parent()) {
                if (a->Data()->notFlag > 0) negated.insert(negated.begin(), a);
                if (!a->IsLeftSubtree() || !m_index.count(a->Parent())) break;
            }
        }
        const std::vector<long>& closeAt = m_closeAt[static_cast<size_t>(i)];
        size_t next = 0;
        for (KZSYNTAXTREE* a : negated) {
            const long end = m_index[a->LastNodeInSubtree(a)];
            // An outer "(" that closes at or beyond the NOT's last token encloses the "\(", so it
            // is written first. Example: closeAt {9, 5} with a NOT ending at token 6 gives "(\((",
            // and the "(" closing at 5 sits inside the NOT.
            for (; next < closeAt.size() && closeAt[next] >= end; ++next) Push(false, 0);
            // notFlag counts stacked NOTs; each one gets its own "\(" with the same end.
            for (long k = 0; k < a->Data()->notFlag; ++k) Push(true, end);
        }
        for (; next < closeAt.size(); ++next) Push(false, 0);
    }

    void Push(bool isNot, long end) {
        m_out += isNot ? "\\(" : "(";
        m_stack.push_back(Open_{isNot, end});
    }

    void Close(long i) {
        // A NOT group closes once its last token is written and it is on top of the stack,
        // including between the token's own ")". So a stack of "\(" then "(" with one ")" at i
        // writes the plain ")" first, then the NOT's.
        auto closeNots = [&] {
            while (!m_stack.empty() && m_stack.back().isNot && m_stack.back().end == i) {
                m_out += ')';
                m_stack.pop_back();
            }
        };
        closeNots();
        for (long c = 0; c < m_tokens[static_cast<size_t>(i)]->Data()->closeParens; ++c) {
            m_out += ')';
            // A ")" with no open entry still appears in the output; only the pop is skipped.
            if (!m_stack.empty()) m_stack.pop_back();
            closeNots();
        }
    }

    std::vector<KZSYNTAXTREE*> m_tokens;
    std::unordered_map<const KZSYNTAXTREE*, long> m_index;
    std::vector<std::vector<long>> m_closeAt;
    // Groups written and not yet closed, innermost last; for a plain "(" the end stays 0 and is
    // never read.
    std::vector<Open_> m_stack;
    std::string m_out;
};

}  // namespace

long ExprToRexx(const char* expr, KZSTRING& out) {
    // out is emptied first, so every early return leaves it empty. A null or empty expr succeeds
    // with empty out.
    out.Str("");
    if (!expr || !*expr) return 0;
    KZSTRING text;
    text.Str(expr);
    long pos = 0;
    KZSYNTAXTREE* tree = nullptr;
    if (long rc = GetExpr(text, pos, &tree)) {
        std::string marked(expr);
        // The parse position is clamped into the text before the marker byte is inserted there.
        marked.insert(std::min(static_cast<size_t>(std::max(0L, pos)), marked.size()), 1, '\xDD');
        LogError("Expression error: |%s|", marked.c_str());
        return rc;
    }
    const long rc = RexxWriter(tree).Write(out);
    // The tree is destroyed after writing, and Write's code, including 427, is then returned.
    tree->DestroyTree();
    return rc;
}
