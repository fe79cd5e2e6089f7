// Expression parser: recursive descent with precedence climbing over the
// tokenizer, and criteria texts turned into conditions on a column.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "base/kzerror.h"
#include "sql/sqlscan.h"

namespace {

// Which operators a reader accepts.
enum OperatorSet { OPS_ALL, OPS_CONDITION, OPS_ARITH };

// Gives false at or past t.len, so asking about the position just after the text never reads
// beyond it.
inline bool IsDigitAt(const KZSQLTEXT& t, long i) { return i < t.len && t.s[i] >= '0' && t.s[i] <= '9'; }

// Maps an operator's text to its precedence class, or to 0 when it is not an operator here. Words
// match case-insensitively, so "and" and "Not Like" both count.
short PrecedenceOf(const char* p, size_t n) {
    if (n == 1) {
        switch (p[0]) {
        case '*': case '/': return KZPREC_MULTIPLY;
        case '+': case '-': case '&': return KZPREC_ADD;
        case '=': case '<': case '>': return KZPREC_COMPARE;
        default: return 0;
        }
    }
    // Of the two-character forms only "<>", "<=" and ">=" qualify: the second character must be
    // ">" or "=", and ">>" is excluded.
    if (n == 2 && (p[0] == '<' || p[0] == '>') && (p[1] == '>' || p[1] == '=') && !(p[0] == '>' && p[1] == '>'))
        return KZPREC_COMPARE;
    // The two-word entries contain exactly one space, which is how MakeNode2 joins a pair such as
    // IS and NOT.
    static const struct { const char* word; short prec; } words[] = {
        {"AND", KZPREC_AND},          {"OR", KZPREC_OR},
        {"IS", KZPREC_COMPARE},       {"IS NOT", KZPREC_COMPARE},
        {"IN", KZPREC_COMPARE},       {"NOT IN", KZPREC_COMPARE},
        {"LIKE", KZPREC_COMPARE},     {"NOT LIKE", KZPREC_COMPARE},
        {"BETWEEN", KZPREC_COMPARE},  {"NOT BETWEEN", KZPREC_COMPARE},
    };
    // Lengths are compared first, so "IS" never matches a prefix of "IS NOT" and the loop below
    // stays inside w.word.
    for (const auto& w : words) {
        if (std::strlen(w.word) != n) continue;
        size_t i = 0;
        for (; i < n; ++i) {
            char c = p[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (c != w.word[i]) break;
        }
        if (i == n) return w.prec;
    }
    return 0;
}

void SetPrecedence(KZSYNTAXTREE* node) {
    KZSYNTAXNODE* d = node->Data();
    d->precedence = PrecedenceOf(d->text.Text(), d->text.Length());
}

// Reads an operator of the given set at pos.
long ReadOperator(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out, OperatorSet set) {
    // The lexeme is only peeked. pos moves only when an operator is accepted, so a 405 leaves pos
    // where the operator was looked for and the caller can treat it as the end of an expression.
    const KZLEXEME a = PeekLex(t, pos);
    KZSYNTAXTREE* node = nullptr;
    if (a.kind == KZTOKEN_OPERATOR) {
        const char c = t.s[a.start];
        const bool arith = a.Length() == 1 && (c == '+' || c == '-' || c == '*' || c == '/' || c == '&');
        const bool compare = (a.Length() == 1 && (c == '=' || c == '<' || c == '>')) || a.Length() == 2;
        // OPS_ARITH accepts only + - * / &, and OPS_CONDITION accepts only = < > or a
        // two-character operator token. For example, "+" in a criteria text gives 405.
        if ((set == OPS_ARITH && !arith) || (set == OPS_CONDITION && !compare) || (!arith && !compare))
            return 405;
        node = MakeNode(t, a);
        pos = a.end;
    } else if (set != OPS_ARITH && a.kind == KZTOKEN_NAME) {
        const bool logical = IsWord(t, a, "AND") || IsWord(t, a, "OR");
        if (logical && set == OPS_ALL) {
            node = MakeNode(t, a);
            pos = a.end;
        } else if (IsWord(t, a, "IS")) {
            const KZLEXEME b = PeekLex(t, a.end);
            node = IsWord(t, b, "NOT") ? MakeNode2(t, a, b) : MakeNode(t, a);
            pos = IsWord(t, b, "NOT") ? b.end : a.end;
        } else if (IsWord(t, a, "LIKE") || IsWord(t, a, "BETWEEN") || IsWord(t, a, "IN")) {
            node = MakeNode(t, a);
            pos = a.end;
        } else if (IsWord(t, a, "NOT")) {
            const KZLEXEME b = PeekLex(t, a.end);
            if (!(IsWord(t, b, "IN") || IsWord(t, b, "LIKE") || IsWord(t, b, "BETWEEN"))) return 405;
            node = MakeNode2(t, a, b);
            pos = b.end;
        } else {
            return 405;
        }
    } else {
        return 405;
    }
    SetPrecedence(node);
    *out = node;
    return 0;
}

// Places operator op above the operand last: climbs while the parent binds
// at least as loosely as op, then takes that node's place.
void PlaceOperator(KZSYNTAXTREE* op, KZSYNTAXTREE* last) {
    // Equal precedences climb, so operators of one level group left to right. In "a - b - c" the
    // second "-" climbs from b past the first "-" and takes its place, giving (a - b) - c.
    const short prec = op->Data()->precedence;
    KZSYNTAXTREE* n = last;
    while (n->Parent() && n->Parent()->Data()->precedence <= prec) n = n->Parent();
    // The operator takes n's place in the tree with n as its left child; CompleteOperator fills
    // its right side.
    op->InsertLeftParent(n);
}

// The ")" that closes a group parsed from p: counted on the group's first
// and last tokens. 404 when it is missing; the group is destroyed then.
long CloseGroup(const KZSQLTEXT& t, long& pos, long p, KZSYNTAXTREE* group, KZSYNTAXTREE** out) {
    KZTREEHOLD hold(group);
    pos = p;
    const KZLEXEME close = PeekLex(t, p);
    if (!IsSymbol(t, close, ")")) return SqlError(404, __LINE__);
    // Groups leave no node of their own. In "(a + b) * c", a gets openParens 1 and b gets
    // closeParens 1, and nested groups such as "((a))" add up on the same tokens.
    FirstToken(group)->openParens += 1;
    LastToken(group)->closeParens += 1;
    pos = close.end;
    *out = hold.Release();
    return 0;
}

// "(" expression ")" at pos, the "(" already seen at open.
long ParseParenthesized(const KZSQLTEXT& t, long& pos, const KZLEXEME& open, KZSYNTAXTREE** out) {
    long p = open.end;
    KZSYNTAXTREE* inner = nullptr;
    // On a failed inner parse, pos reports where the inner parse stopped rather than the "(".
    if (long rc = GetExprAt(t, p, &inner)) {
        pos = p;
        return rc;
    }
    return CloseGroup(t, pos, p, inner, out);
}

// A right-leaning "," chain of items read by item, closed by ")": the
// function arguments and IN lists. The "(" has been taken; items attach
// below head. Only ")" ends the list; anything else than "," is 411.
template <class ReadItem>
long ParseItemList(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE* head, ReadItem readItem) {
    // For f(a, b, c) the tree is f with right child ","(a, ","(b, c)). Each new comma is inserted
    // above the previous item, and the next item goes on the comma's right.
    KZSYNTAXTREE* cur = head;
    for (bool first = true;; first = false) {
        KZSYNTAXTREE* item = nullptr;
        if (long rc = readItem(t, pos, &item)) return rc;
        if (first) FirstToken(item)->openParens += 1;
        item->AttachRightSubtree(cur);
        cur = item;
        const KZLEXEME lx = PeekLex(t, pos);
        if (IsSymbol(t, lx, ")")) {
            pos = lx.end;
            // The ")" is counted on the last token of the whole list under head, just as the "("
            // was counted on the first item's first token.
            LastToken(head->RightSubtree())->closeParens += 1;
            return 0;
        }
        if (!IsSymbol(t, lx, ",")) return SqlError(411, __LINE__);
        pos = lx.end;
        KZSYNTAXTREE* comma = MakeNode(t, lx);
        comma->InsertLeftParent(cur);
        cur = comma;
    }
}

}  // namespace

// Copies exactly n bytes, so callers may pass a slice of a larger text that is not NUL-terminated.
// Node and data are each owned by a unique_ptr until both are linked.
KZSYNTAXTREE* MakeNode(const char* text, size_t n) {
    auto node = std::make_unique<KZSYNTAXTREE>();
    auto data = std::make_unique<KZSYNTAXNODE>();
    data->text.Resize(n + 1);  // zero-filled: the NUL is in place
    std::memcpy(data->text.Buffer(), text, n);
    node->SetData(data.release());
    return node.release();
}

// Whatever whitespace separated the two lexemes becomes a single space, and letter case is kept.
// PrecedenceOf then matches the joined text case-insensitively.
KZSYNTAXTREE* MakeNode2(const KZSQLTEXT& t, const KZLEXEME& a, const KZLEXEME& b) {
    std::string s(t.s + a.start, static_cast<size_t>(a.Length()));
    s += ' ';
    s.append(t.s + b.start, static_cast<size_t>(b.Length()));
    return MakeNode(s.data(), s.size());
}

short OperatorPrecedence(KZSTRING& text) { return PrecedenceOf(text.Text(), text.Length()); }

long NewSyntaxNode(KZSYNTAXTREE** out, KZSTRING& text) {
    *out = MakeNode(text.Text(), text.Length());
    return 0;
}

// On success *node points at the new parent, which holds the old node as its left child. On
// failure the new node is destroyed and *node is unchanged.
long AddParentNode(KZSYNTAXTREE** node, KZSTRING& text) {
    KZSYNTAXTREE* n = MakeNode(text.Text(), text.Length());
    if (long rc = n->InsertLeftParent(*node)) {
        n->DestroySubtree();
        return rc;
    }
    *node = n;
    return 0;
}

// The new node becomes the right child of *node, and *node then points at it, so repeated calls
// build a chain downward. On failure the new node is destroyed and *node is left as it was.
long AddRightNode(KZSYNTAXTREE** node, KZSTRING& text) {
    KZSYNTAXTREE* n = MakeNode(text.Text(), text.Length());
    if (long rc = n->AttachRightSubtree(*node)) {
        n->DestroySubtree();
        return rc;
    }
    *node = n;
    return 0;
}

long ParseOperator(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) { return ReadOperator(t, pos, out, OPS_ALL); }
long ParseConditionOperator(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    return ReadOperator(t, pos, out, OPS_CONDITION);
}
long ParseArithOperator(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) { return ReadOperator(t, pos, out, OPS_ARITH); }

long ParseValue(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    const long start = pos;
    KZLEXEME lx;
    if (long rc = ScanCached(t, pos, lx)) {
        pos = lx.end;
        // A scanner code of 400 is reported as 406, other codes pass through unchanged, and pos is
        // left after the bad lexeme.
        return SqlError(rc == 400 ? 406 : rc, __LINE__);
    }
    pos = lx.end;
    const KZLEXEME next = PeekLex(t, pos);

    // A sign before a number is folded into one node, and only the two tokens' characters are
    // copied, so "- 5" becomes the text "-5".
    if (lx.kind == KZTOKEN_OPERATOR && lx.Length() == 1 && (t.s[lx.start] == '+' || t.s[lx.start] == '-')) {
        if (next.kind != KZTOKEN_NUMBER) {
            pos = start;
            return SqlError(407, __LINE__);
        }
        std::string signedNumber(1, t.s[lx.start]);
        signedNumber.append(t.s + next.start, static_cast<size_t>(next.Length()));
        *out = MakeNode(signedNumber.data(), signedNumber.size());
        pos = next.end;
        return 0;
    }
    if (lx.kind == KZTOKEN_NUMBER || lx.kind == KZTOKEN_DQUOTED || lx.kind == KZTOKEN_SQUOTED) {
        *out = MakeNode(t, lx);
        return 0;
    }
    if (lx.kind == KZTOKEN_OPERATOR) return SqlError(406, __LINE__);
    // Operator words are refused as values, so "a = AND" fails here rather than reading AND as a
    // name, and pos is rewound to the value's start.
    for (const char* kw : {"IS", "LIKE", "BETWEEN", "IN", "AND", "OR", "NOT"}) {
        if (IsWord(t, lx, kw)) {
            pos = start;
            return SqlError(406, __LINE__);
        }
    }

    // A dotted name: table.column, [a].[b], name:name, name.digits.
    auto dotted = [&](const KZLEXEME& n) {
        // A piece continues a name when it starts with "." (which includes a number token such as
        // ".5") or is ":".
        return n.Length() > 0 && (t.s[n.start] == '.' || IsSymbol(t, n, ":"));
    };
    if (dotted(next)) {
        std::string name(t.s + lx.start, static_cast<size_t>(lx.Length()));
        KZLEXEME piece = next;
        // Whether the name so far ends with ":" and digits, which read back
        // as the start of a number.
        auto endsInInteger = [&name] {
            size_t i = name.size();
            while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
            // True for "x:12" but not for "12" or "x:", so only digits that follow a ":" count.
            return i < name.size() && i > 0 && name[i - 1] == ':';
        };
        // A separator piece also takes the name or number after it, while a piece that only starts
        // with "." is appended alone. For example, "T.Col" gives the single node "T.Col".
        while (dotted(piece)) {
            const bool separator = IsSymbol(t, piece, ".") || IsSymbol(t, piece, ":");
            const KZLEXEME part = separator ? PeekLex(t, piece.end) : KZLEXEME{};
            if (separator && part.kind != KZTOKEN_NAME && part.kind != KZTOKEN_NUMBER) {
                pos = start;
                return SqlError(408, __LINE__);
            }
            // ":1" joined to "." and anything but digits would read back as
            // the bad number "1."; the name ends before the point.
            if (IsSymbol(t, piece, ".") && !IsDigitAt(t, part.start) && endsInInteger()) break;
            name.append(t.s + piece.start, static_cast<size_t>(piece.Length()));
            pos = piece.end;
            if (separator) {
                name.append(t.s + part.start, static_cast<size_t>(part.Length()));
                pos = part.end;
            }
            piece = PeekLex(t, pos);
        }
        *out = MakeNode(name.data(), name.size());
        return 0;
    }

    KZSYNTAXTREE* fn = MakeNode(t, lx);
    // From here on the function node is held, so a failure in its arguments destroys it along with
    // everything attached so far.
    KZTREEHOLD hold(fn);
    if (IsSymbol(t, next, "(")) {
        fn->Data()->isFunction = 1;
        pos = next.end;
        const KZLEXEME close = PeekLex(t, pos);
        if (IsSymbol(t, close, ")"))
            pos = close.end;  // no arguments: the parentheses leave no trace
        else if (IsAggregateName(t, lx)) {
            // COUNT, SUM, AVG, MIN and MAX take a single argument; other functions take a comma
            // list of full expressions.
            if (long rc = ParseAggregateArgs(t, pos, fn)) return rc;
        } else if (long rc = ParseItemList(t, pos, fn, GetExprAt))
            return rc;
    }
    *out = hold.Release();
    return 0;
}

bool IsAggregateName(const KZSQLTEXT& t, const KZLEXEME& lx) {
    for (const char* w : {"COUNT", "SUM", "AVG", "MIN", "MAX"})
        if (IsWord(t, lx, w)) return true;
    return false;
}

long ParseAggregateArgs(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE* agg) {
    const KZLEXEME b = PeekLex(t, pos);
    KZSYNTAXTREE* arg = nullptr;
    // "*" is accepted only for COUNT. In SUM(*) the "*" goes to GetExprAt and fails there, because
    // an operator cannot start a value.
    if (IsSymbol(t, b, "*") && agg->Data()->text.IComp("COUNT") == 0) {
        arg = MakeNode(t, b);
        arg->Data()->openParens = 1;
        arg->AttachRightSubtree(agg);
        pos = b.end;
    } else {
        KZSYNTAXTREE* under = agg;
        // DISTINCT or ALL becomes a node between the aggregate and its argument and carries the
        // "(" itself. The argument's first token gets the "(" only when no such word is present.
        if (IsWord(t, b, "DISTINCT") || IsWord(t, b, "ALL")) {
            under = MakeNode(t, b);
            under->Data()->openParens = 1;
            under->AttachRightSubtree(agg);
            pos = b.end;
        }
        if (long rc = GetExprAt(t, pos, &arg)) return rc;
        if (under == agg) FirstToken(arg)->openParens += 1;
        arg->AttachRightSubtree(under);
    }
    const KZLEXEME close = PeekLex(t, pos);
    // Only one argument is allowed: anything after it other than ")", such as a comma, gives 411.
    if (!IsSymbol(t, close, ")")) return SqlError(411, __LINE__);
    pos = close.end;
    LastToken(arg)->closeParens += 1;
    return 0;
}

long ParseOperand(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    const KZLEXEME lx = PeekLex(t, pos);
    // NOT reads a whole expression, not a single operand, so "NOT a = 1 AND b = 2" flags the root
    // of the entire AND tree. notFlag counts upward, so "NOT NOT x" leaves 2 on x.
    if (IsWord(t, lx, "NOT")) {
        long p = lx.end;
        KZSYNTAXTREE* expr = nullptr;
        if (long rc = GetExprAt(t, p, &expr)) {
            pos = p;
            return rc;
        }
        expr->Data()->notFlag += 1;
        pos = p;
        *out = expr;
        return 0;
    }
    if (IsSymbol(t, lx, "(")) return ParseParenthesized(t, pos, lx, out);
    return ParseValue(t, pos, out);
}

long ParseBetweenRange(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE* opNode) {
    KZSYNTAXTREE* low = nullptr;
    // The bounds are arithmetic expressions, so the AND between them stops the low bound instead
    // of being read as a logical operator.
    if (long rc = ParseArithExpr(t, pos, &low)) return rc;
    low->AttachRightSubtree(opNode);
    const KZLEXEME lx = PeekLex(t, pos);
    if (!IsWord(t, lx, "AND")) return SqlError(409, __LINE__);
    pos = lx.end;
    KZSYNTAXTREE* range = MakeNode(t, lx);  // precedence stays 0
    // The range node becomes opNode's right child, with low on its left and high attached on its
    // right.
    range->InsertLeftParent(low);
    KZSYNTAXTREE* high = nullptr;
    if (long rc = ParseArithExpr(t, pos, &high)) return rc;
    high->AttachRightSubtree(range);
    return 0;
}

long ParseInList(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE* opNode) {
    const KZLEXEME lx = PeekLex(t, pos);
    // IN must be followed by "(" or the result is 410. Each list item is an arithmetic expression.
    if (!IsSymbol(t, lx, "(")) return SqlError(410, __LINE__);
    pos = lx.end;
    return ParseItemList(t, pos, opNode, ParseArithExpr);
}

long ParseIsNull(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE* opNode) {
    const KZLEXEME lx = PeekLex(t, pos);
    // Only NULL may follow IS or IS NOT; anything else gives 412 with pos unchanged.
    if (!IsWord(t, lx, "NULL")) return SqlError(412, __LINE__);
    pos = lx.end;
    MakeNode(t, lx)->AttachRightSubtree(opNode);
    return 0;
}

namespace {

// Completes the right side of a comparison or operator node; *last is the
// node that later operators climb from.
long CompleteOperator(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE* op, bool arithOperand, KZSYNTAXTREE** last) {
    const KZSTRING& w = op->Data()->text;
    *last = op;
    // For BETWEEN, IN and IS, later operators climb from the operator node itself. So "x BETWEEN 1
    // AND 2 OR y" places OR above the BETWEEN node rather than inside the range.
    if (w.IComp("BETWEEN") == 0 || w.IComp("NOT BETWEEN") == 0) return ParseBetweenRange(t, pos, op);
    if (w.IComp("IN") == 0 || w.IComp("NOT IN") == 0) return ParseInList(t, pos, op);
    if (w.IComp("IS") == 0 || w.IComp("IS NOT") == 0) return ParseIsNull(t, pos, op);
    KZSYNTAXTREE* right = nullptr;
    // Criteria texts read an arithmetic expression on the right. General expressions read one
    // operand and let GetExprAt's loop place the later operators by precedence.
    if (long rc = arithOperand ? ParseArithExpr(t, pos, &right) : ParseOperand(t, pos, &right)) return rc;
    right->AttachRightSubtree(op);
    *last = right;
    return 0;
}

}  // namespace

long NestingError() { return LogError("Expression nested too deeply."); }

long GetExprAt(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    const KZNESTING nesting(t);
    // The guard is checked on entry to every call, including the calls made for groups, arguments
    // and NOT, so text nested too deeply fails before any parsing.
    if (nesting.TooDeep()) return NestingError();
    KZSYNTAXTREE* last = nullptr;
    if (long rc = ParseOperand(t, pos, &last)) return rc;
    // The first operand is held, and every later node is linked into that same tree, so any error
    // return destroys all of it.
    KZTREEHOLD hold(last);
    for (;;) {
        KZSYNTAXTREE* op = nullptr;
        // A failed operator read is the normal end of an expression, not an error.
        if (ParseOperator(t, pos, &op) != 0) break;
        PlaceOperator(op, last);
        if (long rc = CompleteOperator(t, pos, op, false, &last)) return rc;
    }
    hold.Release();
    // Errors that the operator probe may have left behind are cleared once the expression is
    // complete.
    ClearLastError();
    *out = last->RootNode();
    return 0;
}

long ParseArithExpr(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    KZTREEHOLD hold;
    KZSYNTAXTREE* pending = nullptr;
    for (;;) {
        KZSYNTAXTREE* operand = nullptr;
        const KZLEXEME lx = PeekLex(t, pos);
        // Operands here are only groups and values, so a leading NOT reaches ParseValue and fails
        // with 406.
        const long rc = IsSymbol(t, lx, "(") ? ParseParenthesized(t, pos, lx, &operand) : ParseValue(t, pos, &operand);
        if (rc) return rc;
        if (pending)
            operand->AttachRightSubtree(pending);
        else
            hold.Hold(operand);
        KZSYNTAXTREE* op = nullptr;
        // Only + - * / & continue the expression; a comparison, AND or "," ends it, which is what
        // stops a BETWEEN bound or an IN item.
        if (ParseArithOperator(t, pos, &op) != 0) break;
        PlaceOperator(op, operand);
        pending = op;
    }
    *out = hold.Release()->RootNode();
    return 0;
}

long GetExpr(KZSTRING& text, long& pos, KZSYNTAXTREE** tree) {
    const KZSQLTEXT t(text);
    // pos is clamped into 0..len, and on return it holds where parsing stopped, whether the parse
    // succeeded or failed.
    long p = std::clamp(pos, 0L, t.len);
    const long rc = GetExprAt(t, p, tree);
    pos = p;
    return rc;
}

namespace {

long ParseConditionAt(const KZSQLTEXT& col, const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out);

// One part of a criteria text: a parenthesized group or a comparison with
// the column on the left.
long ParseConditionPart(const KZSQLTEXT& col, const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    const KZLEXEME lx = PeekLex(t, pos);
    if (IsSymbol(t, lx, "(")) {
        long p = lx.end;
        KZSYNTAXTREE* group = nullptr;
        if (long rc = ParseConditionAt(col, t, p, &group)) {
            pos = p;
            return rc;
        }
        return CloseGroup(t, pos, p, group, out);
    }
    long colPos = 0;
    KZSYNTAXTREE* column = nullptr;
    // The column expression is parsed afresh for each comparison, so each part gets its own column
    // subtree. Column "Qty" with criteria ">5 OR <2" gives (Qty > 5) OR (Qty < 2).
    if (long rc = GetExprAt(col, colPos, &column)) return rc;
    KZTREEHOLD hold(column);
    KZSYNTAXTREE* cmp = nullptr;
    // Without a comparison operator the part is an equality, so criteria "5" on column "Qty" reads
    // as Qty = 5.
    if (ParseConditionOperator(t, pos, &cmp) != 0) cmp = MakeNode("=", 1);  // precedence 0
    cmp->InsertLeftParent(column);
    KZSYNTAXTREE* last = nullptr;
    if (long rc = CompleteOperator(t, pos, cmp, true, &last)) return rc;
    *out = hold.Release()->RootNode();
    return 0;
}

long ParseConditionAt(const KZSQLTEXT& col, const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    const KZNESTING nesting(t);
    if (nesting.TooDeep()) return NestingError();
    KZSYNTAXTREE* part = nullptr;
    if (long rc = ParseConditionPart(col, t, pos, &part)) return rc;
    KZSYNTAXTREE* root = part;
    KZTREEHOLD hold(root);  // any node of the tree: the whole tree goes on failure
    for (;;) {
        const KZLEXEME lx = PeekLex(t, pos);
        if (!IsWord(t, lx, "AND") && !IsWord(t, lx, "OR")) break;
        pos = lx.end;
        KZSYNTAXTREE* conn = MakeNode(t, lx);
        SetPrecedence(conn);
        // When the root's precedence number is greater than the connective's, the connective takes
        // only the last part; otherwise it takes the whole tree so far, so "a OR b OR c" becomes
        // (a OR b) OR c.
        if (root->Data()->precedence > conn->Data()->precedence) {
            // An AND after an OR takes the condition just before it.
            conn->InsertLeftParent(part);
            if (part == root) root = conn;
        } else {
            conn->InsertLeftParent(root);
            root = conn;
        }
        if (long rc = ParseConditionPart(col, t, pos, &part)) return rc;
        part->AttachRightSubtree(conn);
    }
    hold.Release();
    *out = root;
    return 0;
}

}  // namespace

// pos is clamped and reported just as in GetExpr, and columnExpr is parsed again for every
// comparison in the criteria.
long ParseConditionExpr(KZSTRING& columnExpr, KZSTRING& criteria, long& pos, KZSYNTAXTREE** tree) {
    const KZSQLTEXT col(columnExpr);
    const KZSQLTEXT t(criteria);
    long p = std::clamp(pos, 0L, t.len);
    const long rc = ParseConditionAt(col, t, p, tree);
    pos = p;
    return rc;
}
