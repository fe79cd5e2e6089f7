// Statement parser: SELECT, INSERT, UPDATE and DELETE into clause stacks.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "base/kzerror.h"
#include "sql/sqlscan.h"

namespace {

// Each word goes through IsWord, so the token may be in any case but the listed words must be
// upper case.
bool IsAnyWord(const KZSQLTEXT& t, const KZLEXEME& lx, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (IsWord(t, lx, w)) return true;
    return false;
}

// The clause node takes the place of root, which becomes its left child.
void Stack(KZSYNTAXTREE*& root, KZSYNTAXTREE* clause) {
    // For "UPDATE t SET a = 1", the root is UPDATE; Stack(root, SET) then leaves SET as the root
    // with UPDATE as its left child. FindClause later walks these left links.
    clause->InsertLeftParent(root);
    root = clause;
}

// A new node for lx takes item's place with item as its left child.
KZSYNTAXTREE* Above(const KZSQLTEXT& t, const KZLEXEME& lx, KZSYNTAXTREE* item) {
    // Used for separators, aliases, AS and ASC/DESC. Because item becomes the left child, the
    // in-order walk reads item first and then lx.
    KZSYNTAXTREE* n = MakeNode(t, lx);
    n->InsertLeftParent(item);
    return n;
}

// Takes the word at pos (the caller has checked it) as a new node.
KZSYNTAXTREE* TakeWord(const KZSQLTEXT& t, long& pos) {
    const KZLEXEME word = PeekLex(t, pos);
    // The word is consumed as well as turned into a node; the caller has already recognised it.
    pos = word.end;
    return MakeNode(t, word);
}

// After a clause: the end of the text or one of words may follow; a
// tokenizer error there is returned; anything else is err.
long CheckFollow(const KZSQLTEXT& t, long pos, std::initializer_list<const char*> words, long err) {
    KZLEXEME lx;
    const long rc = ScanCached(t, pos, lx);
    // Code 400 means the text ends here, which is always an acceptable end for a clause.
    if (rc == 400) return 0;
    // Other scan errors, such as an unclosed quote, are recorded with their own code instead of
    // err.
    if (rc) return SqlError(rc, __LINE__);
    return IsAnyWord(t, lx, words) ? 0 : SqlError(err, __LINE__);
}

// Nothing may follow the statement.
long CheckEnd(const KZSQLTEXT& t, long pos) {
    KZLEXEME lx;
    const long rc = ScanCached(t, pos, lx);
    if (rc == 400) return 0;
    if (rc) return SqlError(rc, __LINE__);
    // The message quotes all text from pos onward, leading blanks included.
    const std::string rest(t.s + pos, static_cast<size_t>(t.len - pos));
    return LogError("Unexpected characters at end of SQL statement '%s'.", rest.c_str());
}

// A column reference: a name, or two names joined by ".", as one leaf.
long ParseColumnRef(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    const KZLEXEME a = PeekLex(t, pos);
    if (a.kind != KZTOKEN_NAME) return LogError("Column reference expected.");
    pos = a.end;
    const KZLEXEME dot = PeekLex(t, pos);
    // A lone name becomes a leaf at once; the token after it is only looked at, not taken.
    if (!IsSymbol(t, dot, ".")) {
        *out = MakeNode(t, a);
        return 0;
    }
    const KZLEXEME b = PeekLex(t, dot.end);
    if (b.kind != KZTOKEN_NAME) {
        // For "t." followed by no name, pos moves past the dot and 408 is recorded.
        pos = dot.end;
        return SqlError(408, __LINE__);
    }
    // Blanks between tokens are not copied, so "t . col" and "t.col" both give the leaf "t.col".
    std::string name(t.s + a.start, static_cast<size_t>(a.Length()));
    name += '.';
    name.append(t.s + b.start, static_cast<size_t>(b.Length()));
    pos = b.end;
    *out = MakeNode(name.data(), name.size());
    return 0;
}

// A join item after the table leaf *item: [INNER|LEFT|RIGHT|OUTER] JOIN
// table ON column = column, each token the parent of the one before.
long ParseJoin(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** item) {
    // Each token taken becomes the parent of everything read so far. The item therefore grows as a
    // left chain whose in-order walk keeps the text order.
    auto up = [&](const KZLEXEME& lx) {
        *item = Above(t, lx, *item);
        pos = lx.end;
    };
    const KZLEXEME w = PeekLex(t, pos);
    // The first word is taken unchecked, because ParseTableList comes here only on JOIN, INNER,
    // LEFT, RIGHT or OUTER. When that word is not JOIN, the very next word must be JOIN.
    up(w);
    if (!IsWord(t, w, "JOIN")) {
        const KZLEXEME j = PeekLex(t, pos);
        if (!IsWord(t, j, "JOIN")) return LogError("Key word JOIN expected.");
        up(j);
    }
    const KZLEXEME table = PeekLex(t, pos);
    if (table.kind != KZTOKEN_NAME) return LogError("Table name expected.");
    up(table);
    const KZLEXEME on = PeekLex(t, pos);
    if (!IsWord(t, on, "ON")) return LogError("Key word ON expected.");
    up(on);
    // Reads two column references joined by "=": for "a.x = b.y", a.x, then "=", then b.y each go
    // above the tokens before them.
    for (int side = 0; side < 2; ++side) {
        KZSYNTAXTREE* column = nullptr;
        if (long rc = ParseColumnRef(t, pos, &column)) return rc;
        column->InsertLeftParent(*item);
        *item = column;
        if (side == 0) {
            const KZLEXEME eq = PeekLex(t, pos);
            if (!IsSymbol(t, eq, "=")) return LogError("Equal sign (=) expected.");
            up(eq);
        }
    }
    return 0;
}

// Expressions separated by "," below head; with sortItems each may be
// followed by ASC or DESC, which becomes its parent.
long ParseExprList(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE* head, bool sortItems) {
    // Shape for "a, b, c": a becomes the right child of head, and each "," takes the previous
    // item's place with that item as its left child. The next item hangs to the right of that ",",
    // giving ","(a, ","(b, c)).
    KZSYNTAXTREE* cur = head;
    for (;;) {
        KZSYNTAXTREE* item = nullptr;
        if (long rc = GetExprAt(t, pos, &item)) return rc;
        item->AttachRightSubtree(cur);
        KZLEXEME lx = PeekLex(t, pos);
        // "x DESC" becomes DESC with x as its left child, so the next separator goes above DESC.
        if (sortItems && IsAnyWord(t, lx, {"ASC", "DESC"})) {
            item = Above(t, lx, item);
            pos = lx.end;
            lx = PeekLex(t, pos);
        }
        // Anything other than "," ends the list and is left for the caller's CheckFollow.
        if (!IsSymbol(t, lx, ",")) return 0;
        pos = lx.end;
        cur = Above(t, lx, item);
    }
}

// "GROUP BY" / "ORDER BY": the word at pos, then BY (else 422).
long ParseTwoWordClause(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    const KZLEXEME a = PeekLex(t, pos);
    // Both words are looked at before either is taken; on failure pos moves past the first word
    // only.
    const KZLEXEME by = PeekLex(t, a.end);
    if (!IsWord(t, by, "BY")) {
        pos = a.end;
        return SqlError(422, __LINE__);
    }
    pos = by.end;
    *out = MakeNode2(t, a, by);
    return 0;
}

// A total is a select item of its own: inside an expression it has no
// place in a design, and the statement is refused as it is read.
long TotalInExpression() {
    return LogError("A total (COUNT, SUM, AVG, MIN or MAX) must stand alone as a select item; it cannot be part "
                    "of an expression.");
}

bool IsAggregateCall(KZSYNTAXTREE* n) {
    const KZSYNTAXNODE* d = n->Data();
    // A name marked as a function but without an argument subtree does not count as a total.
    if (!d->isFunction || !n->RightSubtree()) return false;
    for (const char* w : {"COUNT", "SUM", "AVG", "MIN", "MAX"})
        if (d->text.IComp(w) == 0) return true;
    return false;
}

// An arithmetic or comparison operator at pos.
bool FollowedByOperator(const KZSQLTEXT& t, long pos) {
    const KZLEXEME lx = PeekLex(t, pos);
    // "," and ";" are excluded first. After that only the first character decides, so "<>", "<="
    // and ">=" count through "<" and ">".
    if (lx.kind != KZTOKEN_OPERATOR || IsSymbol(t, lx, ",") || IsSymbol(t, lx, ";")) return false;
    return std::strchr("+-*/&=<>", t.s[lx.start]) != nullptr;
}

// One select item: an aggregate, "*", "name.*" or an expression.
long ParseSelectItem(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    const KZLEXEME a = PeekLex(t, pos);
    // A total name not followed by "(" falls through and is parsed as an ordinary expression.
    if (IsAggregateName(t, a)) {
        const KZLEXEME open = PeekLex(t, a.end);
        if (IsSymbol(t, open, "(")) {
            KZSYNTAXTREE* agg = MakeNode(t, a);
            KZTREEHOLD hold(agg);
            agg->Data()->isFunction = 1;
            pos = open.end;
            if (long rc = ParseAggregateArgs(t, pos, agg)) return rc;
            // "SUM(x) + 1" is refused here, because otherwise the operator would be left unread
            // behind the total.
            if (FollowedByOperator(t, pos)) return TotalInExpression();
            *out = hold.Release();
            return 0;
        }
    }
    if (IsSymbol(t, a, "*")) {
        pos = a.end;
        *out = MakeNode(t, a);
        return 0;
    }
    if (a.kind == KZTOKEN_NAME) {
        const KZLEXEME dot = PeekLex(t, a.end);
        // When no "." follows, star is an empty lexeme of kind none, which never matches "*".
        const KZLEXEME star = IsSymbol(t, dot, ".") ? PeekLex(t, dot.end) : KZLEXEME{};
        if (IsSymbol(t, star, "*")) {
            std::string name(t.s + a.start, static_cast<size_t>(a.Length()));
            name += ".*";
            pos = star.end;
            *out = MakeNode(name.data(), name.size());
            return 0;
        }
    }
    KZSYNTAXTREE* expr = nullptr;
    if (long rc = GetExprAt(t, pos, &expr)) return rc;
    KZTREEHOLD hold(expr);
    // The root is skipped, so a total that forms the whole item passes, while "1 + SUM(x)" or
    // "ABS(SUM(x))" is refused.
    for (KZSYNTAXTREE* n = expr->FirstNodeInSubtree(expr); n; n = n->NextNodeInSubtree(expr))
        if (n != expr && IsAggregateCall(n)) return TotalInExpression();
    *out = hold.Release();
    return 0;
}

long ParseIntoClause(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    const KZLEXEME into = PeekLex(t, pos);
    if (!IsWord(t, into, "INTO")) return LogError("Keyword INTO expected");
    pos = into.end;
    // Shape: the INTO node has the table as its right child and, after IN, the file leaf as the
    // table's right child. The word IN itself gets no node.
    KZSYNTAXTREE* clause = MakeNode(t, into);
    KZTREEHOLD hold(clause);
    KZLEXEME name;
    if (ScanTableName(t, pos, name) != 0 || name.kind == KZTOKEN_NONE)
        return LogError("Table name expected after INTO.");
    pos = name.end;
    KZSYNTAXTREE* table = MakeNode(t, name);
    table->AttachRightSubtree(clause);
    const KZLEXEME in = PeekLex(t, pos);
    if (IsWord(t, in, "IN")) {
        pos = in.end;
        const KZLEXEME file = PeekLex(t, pos);
        if (file.kind != KZTOKEN_DQUOTED && file.kind != KZTOKEN_SQUOTED)
            return LogError("Database filespec enclosed in single or double quotes expected after IN keyword.");
        pos = file.end;
        MakeNode(t, file)->AttachRightSubtree(table);
    }
    *out = hold.Release();
    return 0;
}

// FROM, UPDATE: the clause word at pos (whatever it is), then table items
// separated by ",": a table, an aliased table or a join item.
long ParseTableList(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    // The word is not checked: it is FROM for SELECT and DELETE, and UPDATE for an UPDATE
    // statement.
    KZSYNTAXTREE* clause = TakeWord(t, pos);
    KZTREEHOLD hold(clause);
    KZSYNTAXTREE* cur = clause;
    for (;;) {
        KZLEXEME name;
        // Every item, including each one after a ",", must begin with a table name, else 417.
        if (ScanTableName(t, pos, name) != 0 || name.kind == KZTOKEN_NONE) return SqlError(417, __LINE__);
        pos = name.end;
        KZSYNTAXTREE* item = MakeNode(t, name);
        item->AttachRightSubtree(cur);
        const KZLEXEME next = PeekLex(t, pos);
        // A clause word ends the item, a JOIN-type word starts a join, and any other name that is
        // not reserved becomes an alias.
        if (next.kind == KZTOKEN_NAME && !IsAnyWord(t, next, {"SET", "WHERE", "GROUP", "HAVING", "ORDER", "FOR"})) {
            if (IsAnyWord(t, next, {"JOIN", "INNER", "LEFT", "RIGHT", "OUTER"})) {
                if (long rc = ParseJoin(t, pos, &item)) return rc;
            } else if (!IsAnyWord(t, next, {"AND", "OR", "NOT", "SELECT", "FROM", "INTO", "IN", "ON", "IS", "NULL",
                                             "LIKE", "BETWEEN", "UNION", "BY", "DISTINCT", "INSERT", "UPDATE",
                                             "DELETE", "VALUES", "ASC", "DESC", "EXISTS"})) {
                // A word of the language is never an alias: the statement
                // is refused below instead of being read another way.
                item = Above(t, next, item);  // alias
                pos = next.end;
            }
        }
        const KZLEXEME comma = PeekLex(t, pos);
        if (!IsSymbol(t, comma, ",")) break;
        pos = comma.end;
        cur = Above(t, comma, item);
    }
    // 418 when the list is followed by anything other than the end of the text or a following
    // clause word.
    if (long rc = CheckFollow(t, pos, {"SET", "WHERE", "GROUP", "HAVING", "ORDER", "FOR"}, 418)) return rc;
    *out = hold.Release();
    return 0;
}

// A clause word, one expression as its body, and what may follow it.
long ParseConditionClause(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out,
                          std::initializer_list<const char*> follow) {
    // The clause is WHERE or HAVING as written; its body is one expression, the clause node's
    // right child.
    KZSYNTAXTREE* clause = TakeWord(t, pos);
    KZTREEHOLD hold(clause);
    KZSYNTAXTREE* body = nullptr;
    if (long rc = GetExprAt(t, pos, &body)) return rc;
    body->AttachRightSubtree(clause);
    if (long rc = CheckFollow(t, pos, follow, 418)) return rc;
    *out = hold.Release();
    return 0;
}

long ParseWhereClause(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    // For UPDATE and DELETE these follow words pass here, and CheckEnd then refuses them.
    return ParseConditionClause(t, pos, out, {"GROUP", "HAVING", "ORDER", "FOR"});
}

long ParseHavingClause(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    return ParseConditionClause(t, pos, out, {"ORDER"});
}

long ParseGroupByClause(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    KZSYNTAXTREE* clause = nullptr;
    if (long rc = ParseTwoWordClause(t, pos, &clause)) return rc;
    KZTREEHOLD hold(clause);
    if (long rc = ParseExprList(t, pos, clause, false)) return rc;
    if (long rc = CheckFollow(t, pos, {"HAVING", "ORDER"}, 418)) return rc;
    *out = hold.Release();
    return 0;
}

long ParseOrderByClause(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    KZSYNTAXTREE* clause = nullptr;
    if (long rc = ParseTwoWordClause(t, pos, &clause)) return rc;
    KZTREEHOLD hold(clause);
    if (long rc = ParseExprList(t, pos, clause, true)) return rc;
    // After ORDER BY only FOR or the end may follow; anything else is 426 rather than 418.
    if (long rc = CheckFollow(t, pos, {"FOR"}, 426)) return rc;
    *out = hold.Release();
    return 0;
}

// insertWord: the INSERT keyword as written when this SELECT is the source
// of an INSERT statement, else null.
long ParseSelectStatement(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out, const std::string* insertWord) {
    const KZLEXEME select = PeekLex(t, pos);
    // Reached with another first word only as the source of an INSERT, since ParseSql has already
    // checked.
    if (!IsWord(t, select, "SELECT")) return SqlError(414, __LINE__);
    pos = select.end;
    KZSYNTAXTREE* root = MakeNode(t, select);
    KZTREEHOLD hold(root);
    KZSYNTAXTREE* cur = root;
    const KZLEXEME distinct = PeekLex(t, pos);
    // DISTINCT hangs to the right of SELECT and the items go to the right of DISTINCT, so the walk
    // reads SELECT DISTINCT items.
    if (IsWord(t, distinct, "DISTINCT")) {
        cur = MakeNode(t, distinct);
        cur->AttachRightSubtree(root);
        pos = distinct.end;
    }
    // "SELECT FROM t" has no select item, so it gives 408.
    if (IsWord(t, PeekLex(t, pos), "FROM")) return SqlError(408, __LINE__);
    for (;;) {
        KZSYNTAXTREE* item = nullptr;
        if (long rc = ParseSelectItem(t, pos, &item)) return rc;
        item->AttachRightSubtree(cur);
        KZLEXEME lx = PeekLex(t, pos);
        // "a AS b" becomes AS, with a on the left and b on the right.
        if (IsWord(t, lx, "AS")) {
            item = Above(t, lx, item);
            pos = lx.end;
            const KZLEXEME alias = PeekLex(t, pos);
            if (alias.kind != KZTOKEN_NAME) return SqlError(408, __LINE__);
            pos = alias.end;
            MakeNode(t, alias)->AttachRightSubtree(item);
            lx = PeekLex(t, pos);
        }
        if (!IsSymbol(t, lx, ",")) break;
        pos = lx.end;
        cur = Above(t, lx, item);
    }

    using ClauseParser = long (*)(const KZSQLTEXT&, long&, KZSYNTAXTREE**);
    // Each clause is tried once, in this order. A clause out of order stays unread and is refused
    // by the previous clause's CheckFollow or by ParseSql's end check.
    static const struct { const char* word; ClauseParser parse; } clauses[] = {
        {"INTO", ParseIntoClause},       {"FROM", ParseTableList},
        {"WHERE", ParseWhereClause},     {"GROUP", ParseGroupByClause},
        {"HAVING", ParseHavingClause},   {"ORDER", ParseOrderByClause},
    };
    for (const auto& c : clauses) {
        const KZLEXEME lx = PeekLex(t, pos);
        if (!IsWord(t, lx, c.word)) continue;
        // When this SELECT is an INSERT's source, INTO is refused with the INSERT word quoted as
        // written.
        if (insertWord && c.parse == ParseIntoClause)
            return LogError("INTO clause not allowed in %s statement.", insertWord->c_str());
        KZSYNTAXTREE* clause = nullptr;
        if (long rc = c.parse(t, pos, &clause)) return rc;
        // Each clause goes above the previous root, so the last clause read becomes the root.
        Stack(root, clause);
    }
    // FOR is stacked but not taken: what follows it is left to the caller.
    const KZLEXEME forWord = PeekLex(t, pos);
    // FOR becomes the root without moving pos, so ParseSql sees a FOR root and skips its end
    // check.
    if (IsWord(t, forWord, "FOR")) Stack(root, MakeNode(t, forWord));
    hold.Release();
    *out = root;
    return 0;
}

long ParseValuesClause(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    KZSYNTAXTREE* clause = TakeWord(t, pos);
    KZTREEHOLD hold(clause);
    const KZLEXEME open = PeekLex(t, pos);
    if (!IsSymbol(t, open, "(")) return LogError("'(' expected at beginning of value list in VALUES clause.");
    pos = open.end;
    KZSYNTAXTREE* cur = clause;
    for (;;) {
        KZSYNTAXTREE* value = nullptr;
        if (long rc = GetExprAt(t, pos, &value)) return rc;
        value->AttachRightSubtree(cur);
        const KZLEXEME lx = PeekLex(t, pos);
        // The list ends only at ")" or when GetExprAt fails.
        if (IsSymbol(t, lx, ")")) {
            pos = lx.end;
            break;
        }
        // A value followed by neither "," nor ")" goes on as if a "," stood there.
        const bool comma = IsSymbol(t, lx, ",");
        if (comma) pos = lx.end;
        // The "," node is made from a literal, so an omitted comma still gets a separator node.
        cur = MakeNode(",", 1);
        cur->InsertLeftParent(value);
    }
    *out = hold.Release();
    return 0;
}

long ParseInsertStatement(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    const KZLEXEME insert = PeekLex(t, pos);
    // The INSERT word is taken without a check, because ParseSql dispatches here only on INSERT.
    pos = insert.end;
    KZSYNTAXTREE* ins = MakeNode(t, insert);
    KZTREEHOLD hold(ins);
    KZSYNTAXTREE* into = nullptr;
    if (long rc = ParseIntoClause(t, pos, &into)) return rc;
    // The INTO clause becomes the parent of INSERT, which is its left child.
    into->InsertLeftParent(ins);

    const KZLEXEME open = PeekLex(t, pos);
    if (!IsSymbol(t, open, "(")) return LogError("'(' expected at beginning of column list in INSERT statement.");
    pos = open.end;
    KZLEXEME lx = PeekLex(t, pos);
    if (lx.kind != KZTOKEN_NAME) return LogError("Column name expected in column list of INSERT statement.");
    KZSYNTAXTREE* cur = ins;
    // Column names hang as a right chain below INSERT; commas between them are optional and get no
    // nodes.
    while (lx.kind == KZTOKEN_NAME) {
        pos = lx.end;
        KZSYNTAXTREE* column = MakeNode(t, lx);
        column->AttachRightSubtree(cur);
        cur = column;
        lx = PeekLex(t, pos);
        if (IsSymbol(t, lx, ",")) {  // the comma may be left out
            pos = lx.end;
            lx = PeekLex(t, pos);
        }
    }
    if (!IsSymbol(t, lx, ")")) return LogError("')' expected at end of column list in INSERT statement.");
    pos = lx.end;

    KZSYNTAXTREE* body = nullptr;
    const std::string word(t.s + insert.start, static_cast<size_t>(insert.Length()));
    const long rc = IsWord(t, PeekLex(t, pos), "VALUES") ? ParseValuesClause(t, pos, &body)
                                                          : ParseSelectStatement(t, pos, &body, &word);
    if (rc) return rc;
    // The INSERT/INTO part goes to the left of the body's leftmost node, so INSERT is the leftmost
    // node. The body's root (VALUES, or the SELECT's topmost clause) becomes the statement's root.
    into->AttachLeftSubtree(body->FirstNodeInSubtree(body));
    hold.Release();
    *out = body;
    return 0;
}

long ParseUpdateOrDeleteTail(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE*& root) {
    // Only WHERE may follow here; anything else is refused by CheckEnd.
    if (IsWord(t, PeekLex(t, pos), "WHERE")) {
        KZSYNTAXTREE* where = nullptr;
        if (long rc = ParseWhereClause(t, pos, &where)) return rc;
        Stack(root, where);
    }
    return CheckEnd(t, pos);
}

long ParseSetClause(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    // Items chain by "," as in ParseExprList; each item is an "=" node with the column on the left
    // and the value on the right.
    KZSYNTAXTREE* clause = TakeWord(t, pos);
    KZTREEHOLD hold(clause);
    KZSYNTAXTREE* cur = clause;
    for (;;) {
        KZSYNTAXTREE* column = nullptr;
        if (long rc = ParseColumnRef(t, pos, &column)) return rc;
        column->AttachRightSubtree(cur);
        const KZLEXEME eq = PeekLex(t, pos);
        if (!IsSymbol(t, eq, "=")) return LogError("Equal sign (=) expected.");
        pos = eq.end;
        KZSYNTAXTREE* assign = Above(t, eq, column);
        KZSYNTAXTREE* value = nullptr;
        if (long rc = GetExprAt(t, pos, &value)) return rc;
        value->AttachRightSubtree(assign);
        const KZLEXEME comma = PeekLex(t, pos);
        if (!IsSymbol(t, comma, ",")) break;
        pos = comma.end;
        cur = Above(t, comma, assign);
    }
    *out = hold.Release();
    return 0;
}

long ParseUpdateStatement(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    KZSYNTAXTREE* root = nullptr;
    // The table list is read with UPDATE as its clause word. "UPDATE t SET a = 1 WHERE b = 2" ends
    // as WHERE over SET over UPDATE.
    if (long rc = ParseTableList(t, pos, &root)) return rc;
    KZTREEHOLD hold(root);
    if (!IsWord(t, PeekLex(t, pos), "SET")) return LogError("SET keyword expected in UPDATE statement.");
    KZSYNTAXTREE* set = nullptr;
    if (long rc = ParseSetClause(t, pos, &set)) return rc;
    Stack(root, set);
    if (long rc = ParseUpdateOrDeleteTail(t, pos, root)) return rc;
    hold.Release();
    *out = root;
    return 0;
}

long ParseDeleteStatement(const KZSQLTEXT& t, long& pos, KZSYNTAXTREE** out) {
    // DELETE becomes the root, and FROM is then stacked above it.
    KZSYNTAXTREE* root = TakeWord(t, pos);
    KZTREEHOLD hold(root);
    if (!IsWord(t, PeekLex(t, pos), "FROM")) return LogError("Delete statement must have a FROM clause.");
    KZSYNTAXTREE* from = nullptr;
    if (long rc = ParseTableList(t, pos, &from)) return rc;
    Stack(root, from);
    if (long rc = ParseUpdateOrDeleteTail(t, pos, root)) return rc;
    hold.Release();
    *out = root;
    return 0;
}

}  // namespace

long ParseSql(KZSTRING& sql, long& pos, KZSYNTAXTREE** tree) {
    const KZSQLTEXT t(sql);
    // A start outside the text is pulled into the range from 0 to the length; for example, -3
    // reads from 0.
    long p = std::clamp(pos, 0L, t.len);
    const KZLEXEME first = PeekLex(t, p);
    KZSYNTAXTREE* root = nullptr;
    long rc;
    bool checkEnd = true;
    if (IsWord(t, first, "SELECT")) {
        rc = ParseSelectStatement(t, p, &root, nullptr);
    } else if (IsWord(t, first, "INSERT")) {
        rc = ParseInsertStatement(t, p, &root);
    } else if (IsWord(t, first, "UPDATE")) {
        rc = ParseUpdateStatement(t, p, &root);
        // ParseUpdateOrDeleteTail has already run CheckEnd.
        checkEnd = false;  // checked by the statement itself
    } else if (IsWord(t, first, "DELETE")) {
        rc = ParseDeleteStatement(t, p, &root);
        checkEnd = false;
    } else {
        // 416 for any other first token, including none at all.
        rc = SqlError(416, __LINE__);
    }
    // Text after a SELECT or INSERT is an error unless a FOR clause holds it.
    if (rc == 0 && checkEnd && root->Data()->text.IComp("FOR") != 0) {
        rc = CheckEnd(t, p);
        // Frees the tree on this late error, so a failed parse owns nothing.
        if (rc) root->DestroyTree();
    }
    // pos is written even on failure, while tree is written only on success.
    pos = p;
    if (rc == 0) *tree = root;
    return rc;
}
