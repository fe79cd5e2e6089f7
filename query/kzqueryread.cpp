// A query design from user SQL: each clause of the parsed statement becomes
// sources, joins, result columns, totals, condition rows, sort directions,
// destination and update-to values.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/kzerror.h"
#include "base/kzfield.h"
#include "query/kzquery.h"
#include "query/kzqueryparts.h"

using kzquery::ForEachListItem;
using kzquery::TokenIs;
using kzquery::TreeHolder;
using kzquery::Unbracket;

namespace {

// AND and OR that join conditions. One that is negated is no connector: the
// negated combination stays one term, so the NOT keeps its whole span.
bool IsConnector(const KZSYNTAXTREE* n) {
    // Only a node whose text is AND or OR, with nonzero precedence and no NOT, joins conditions.
    // Every other node, including one without data, is a term that WhereTerm receives whole.
    if (!n || !n->Data()) return false;
    const KZSYNTAXNODE* d = n->Data();
    return (d->text.IComp("AND") == 0 || d->text.IComp("OR") == 0) && d->precedence != 0 && d->notFlag == 0;
}

// The terms that the current selection of OR branches takes, in text
// order, and the ORs on the way to them: below an AND both sides, below an
// OR the side its mark selects (0 left, 1 right). One walk per selection,
// so a long list of ORs stays linear per row.
void Selected(KZSYNTAXTREE* top, std::vector<KZSYNTAXTREE*>& terms, std::unordered_set<KZSYNTAXTREE*>& ors) {
    terms.clear();
    ors.clear();
    std::vector<KZSYNTAXTREE*> stack{top};
    while (!stack.empty()) {
        KZSYNTAXTREE* n = stack.back();
        stack.pop_back();
        if (!IsConnector(n)) {
            terms.push_back(n);
        } else if (TokenIs(n, "OR")) {
            ors.insert(n);
            // mark holds the OR's current branch, which ProcessWhereClause sets and resets between
            // rows; terms under the other branch are left out of this row.
            if (KZSYNTAXTREE* side = n->Data()->mark ? n->RightSubtree() : n->LeftSubtree()) stack.push_back(side);
        } else {
            // Right is pushed before left so the left side pops first and terms keep text order: a
            // AND (b OR c), with the OR's mark 0, yields a then b.
            if (n->RightSubtree()) stack.push_back(n->RightSubtree());
            if (n->LeftSubtree()) stack.push_back(n->LeftSubtree());
        }
    }
}

// How many selections of OR branches the condition has, counted without
// expanding it: an OR adds its sides' counts, an AND multiplies them. The
// count stops at limit + 1.
long CombinationCount(KZSYNTAXTREE* top, long limit) {
    // counts holds each finished connector's count; a term, or a missing side, counts as one
    // selection.
    std::unordered_map<const KZSYNTAXTREE*, long> counts;
    auto countOf = [&](const KZSYNTAXTREE* side) {
        if (!side) return 1L;
        auto it = counts.find(side);
        return it == counts.end() ? 1L : it->second;
    };
    // Children before parents: a stack of (node, children pushed).
    std::vector<std::pair<KZSYNTAXTREE*, bool>> stack{{top, false}};
    // Each connector is met twice: first it pushes its children and stays on the stack, then,
    // after they are counted, it combines their counts.
    while (!stack.empty()) {
        auto [n, expanded] = stack.back();
        if (!IsConnector(n)) {
            stack.pop_back();
            continue;
        }
        if (!expanded) {
            // The flag is set before the pushes, while back() is still this node; after them
            // back() would be a child.
            stack.back().second = true;
            if (n->LeftSubtree()) stack.push_back({n->LeftSubtree(), false});
            if (n->RightSubtree()) stack.push_back({n->RightSubtree(), false});
            continue;
        }
        stack.pop_back();
        const long l = countOf(n->LeftSubtree()), r = countOf(n->RightSubtree());
        // Example: (a OR b) AND (c OR d OR e) gives 2 × 3 = 6 rows; a OR (b AND c) gives 1 + 1 =
        // 2.
        const long c = TokenIs(n, "OR") ? l + r : l * r;
        // The cap keeps sums and products of large branches bounded while still showing the caller
        // that the limit was passed.
        counts[n] = std::min(c, limit + 1);
    }
    return countOf(top);
}

// Resets the mark of every node in the subtree, so each OR starts on its left branch and the first
// row is the all-left selection.
void ClearMarks(KZSYNTAXTREE* top) {
    for (KZSYNTAXTREE* n = top->FirstNodeInSubtree(top); n; n = n->NextNodeInSubtree(top)) n->Data()->mark = 0;
}

// A function node with an argument whose name TotalFunctionOfName maps to a total function. A
// same-named token that is no function call, or that has no argument, is not an aggregate.
bool IsAggregateCall(const KZSYNTAXTREE* n) {
    return n && n->Data()->isFunction && n->RightSubtree() && TotalFunctionOfName(n->Data()->text.Text()) != 0;
}

}  // namespace

// Parses sql, then clears joins, columns, sources, unique keys and source tables and rebuilds them
// from the statement. A parse failure returns before anything is cleared, so the previous design
// stays; an empty sql clears the design and returns 0.
long KZQUERY::ConvertFromUserSQL(KZSTRING& sql) {
    KZSYNTAXTREE* tree = nullptr;
    if (!sql.IsEmpty()) {
        long pos = 0;
        if (long rc = ParseSql(sql, pos, &tree)) return rc;
    }
    // Taken before the lists are cleared so the tree is destroyed on every return below, failures
    // of the clause processors included.
    TreeHolder hold(tree);
    joins.DestroyAll();
    columns.DestroyAll();
    sources.DestroyAll();
    uniqueKeys.DestroyAll();
    sourceTables.DestroyAll();
    if (!tree) return 0;
    KZSYNTAXTREE* first = tree->FirstNode();
    if (TokenIs(first, "SELECT")) return ProcessSelect(first);
    if (TokenIs(first, "UPDATE")) return ProcessUpdate(first);
    if (TokenIs(first, "INSERT")) return ProcessInsert(first);
    if (TokenIs(first, "DELETE")) return ProcessDelete(first);
    // A statement that starts with none of the four keywords leaves an empty design and still
    // succeeds.
    return 0;
}

long KZQUERY::ProcessSelect(KZSYNTAXTREE* first) {
    long rc = 0;
    // Clauses are read in a fixed order, FROM first, each only if every earlier one succeeded.
    // Only SELECT is required; without it the call fails with code 414.
    if (KZSYNTAXTREE* from = FindClause("FROM", first)) rc = ProcessFromClause(from);
    if (rc == 0) {
        KZSYNTAXTREE* select = FindClause("SELECT", first);
        rc = select ? ProcessSelectClause(select) : LogKzErr(414, "query", __LINE__);
    }
    if (rc == 0)
        if (KZSYNTAXTREE* where = FindClause("WHERE", first)) rc = ProcessWhereClause(where, KZCLAUSE_WHERE);
    if (rc == 0)
        if (KZSYNTAXTREE* group = FindClause("GROUP BY", first)) rc = ProcessGroupByClause(group);
    if (rc == 0)
        if (KZSYNTAXTREE* having = FindClause("HAVING", first)) rc = ProcessHavingClause(having);
    if (rc == 0)
        if (KZSYNTAXTREE* order = FindClause("ORDER BY", first)) rc = ProcessOrderByClause(order);
    if (rc == 0) {
        if (KZSYNTAXTREE* into = FindClause("INTO", first)) {
            rc = ProcessIntoClause(into);
            // INTO makes the select a make-table query; kind is set before rc is checked.
            kind.Int(KZQUERY_MAKETABLE);
        }
    }
    return rc;
}

// The INSERT is read as its SELECT first, so the shown columns exist when the INSERT clause's
// names are paired with them. kind is set only after both succeed, so a failure leaves whatever
// kind ProcessSelect set.
long KZQUERY::ProcessInsert(KZSYNTAXTREE* first) {
    if (long rc = ProcessSelect(first)) return rc;
    KZSYNTAXTREE* insert = FindClause("INSERT", first);
    if (!insert) return LogError("INSERT keyword expected at beginning of INSERT statement.");
    if (long rc = ProcessInsertClause(insert)) return rc;
    // A failure to load the destination table's columns is cleared and not returned, so the design
    // still loads.
    if (LoadDestinationTableColumns() != 0) ClearLastError();
    kind.Int(KZQUERY_INSERT);
    return 0;
}

long KZQUERY::ProcessUpdate(KZSYNTAXTREE* first) {
    // kind is set before any clause is read, so it holds even when one fails. A missing UPDATE
    // clause gives ProcessFromClause null, which returns 0; the table list takes the same source,
    // alias and join forms as FROM.
    kind.Int(KZQUERY_UPDATE);
    if (long rc = ProcessFromClause(FindClause("UPDATE", first))) return rc;
    if (KZSYNTAXTREE* set = FindClause("SET", first))
        if (long rc = ProcessSetClause(set)) return rc;
    if (KZSYNTAXTREE* where = FindClause("WHERE", first)) return ProcessWhereClause(where, KZCLAUSE_PLAIN);
    return 0;
}

long KZQUERY::ProcessDelete(KZSYNTAXTREE* first) {
    kind.Int(KZQUERY_DELETE);
    if (KZSYNTAXTREE* from = FindClause("FROM", first))
        if (long rc = ProcessFromClause(from)) return rc;
    if (KZSYNTAXTREE* where = FindClause("WHERE", first))
        if (long rc = ProcessWhereClause(where, KZCLAUSE_PLAIN)) return rc;
    // Every source column except stars and hidden row ids becomes shown; columns without a source
    // keep their flags.
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->source && !c->IsStar() && !c->hiddenRowId) c->shown = 1;
    }
    return 0;
}

// Reads the FROM list in two passes. The first walks tokens in text order, adding plain and
// aliased sources and collecting join items. The second resolves each join's two column references
// to a left and a right column and adds the join.
long KZQUERY::ProcessFromClause(KZSYNTAXTREE* clause) {
    if (!clause || !clause->RightSubtree()) return 0;
    KZSYNTAXTREE* body = clause->RightSubtree();
    struct JoinItem {
        std::string left, right, first, second;
        long type;
    };
    std::vector<JoinItem> items;
    // next walks only within the clause body; ends marks the end of a list item, which is no
    // token, another clause or a comma.
    auto next = [&](KZSYNTAXTREE* n) { return n ? n->NextNodeInSubtree(body) : nullptr; };
    auto ends = [&](KZSYNTAXTREE* n) { return !n || IsClause(n) || TokenIs(n, ","); };
    KZSYNTAXTREE* n = body->FirstNodeInSubtree(body);
    while (n) {
        const std::string name = Unbracket(n->Data()->text.Text());
        KZSYNTAXTREE* after = next(n);
        // Three forms: a name alone, a name followed by its alias token, or a name followed by a
        // join word, which starts a join item.
        if (ends(after)) {
            KZQUERYSOURCE* source = nullptr;
            if (long rc = AddSourceByName(&source, name.c_str())) return rc;
            n = after;
        } else if (!(TokenIs(after, "JOIN") || TokenIs(after, "INNER") || TokenIs(after, "LEFT") ||
                     TokenIs(after, "RIGHT") || TokenIs(after, "OUTER"))) {
            KZQUERYSOURCE* source = nullptr;
            if (long rc = AddSourceByName(&source, name.c_str())) return rc;
            source->alias.Str(Unbracket(after->Data()->text.Text()).c_str());
            n = next(after);
        } else {
            JoinItem item;
            item.left = name;
            item.type = TokenIs(after, "LEFT") ? KZJOIN_LEFT
                        : TokenIs(after, "RIGHT") ? KZJOIN_RIGHT
                        : TokenIs(after, "OUTER") ? KZJOIN_OUTER
                                                  : KZJOIN_INNER;
            KZSYNTAXTREE* t = after;
            if (!TokenIs(t, "JOIN")) {
                t = next(t);
                if (!TokenIs(t, "JOIN")) return LogError("Keyword JOIN expected.");
            }
            // Execution writes inner joins only: an outer join is refused
            // rather than run as an inner one.
            if (item.type != KZJOIN_INNER)
                return LogError("%s joins are not supported; only INNER JOIN can be used.",
                                after->Data()->text.Text());
            t = next(t);
            if (ends(t)) return LogError("Table/Query name expected.");
            item.right = Unbracket(t->Data()->text.Text());
            t = next(t);
            if (!TokenIs(t, "ON")) return LogError("Key word ON expected.");
            t = next(t);
            if (ends(t)) return LogError("Column reference expected.");
            // The ON part is exactly a column reference, an equals sign and a column reference;
            // both references are kept as written and matched to the sides in the second pass.
            item.first = t->Data()->text.Text();
            t = next(t);
            if (!TokenIs(t, "=")) return LogError("Equal sign (=) expected.");
            t = next(t);
            if (ends(t)) return LogError("Column reference expected.");
            item.second = t->Data()->text.Text();
            items.push_back(item);
            n = next(t);
        }
        if (n && IsClause(n)) break;
        if (n && TokenIs(n, ",")) n = next(n);
    }

    for (const JoinItem& item : items) {
        KZSTRING src1, col1, src2, col2;
        SplitColumnReference(item.first.c_str(), src1, col1);
        SplitColumnReference(item.second.c_str(), src2, col2);
        std::string leftColumn, rightColumn;
        // Neither reference names its table. Each is looked up as a base column of the left or
        // right source by alias, first as written and then with the two swapped.
        if (src1.IsEmpty() && src2.IsEmpty()) {
            // findBase keeps the last matching column, and it compares the side's name with the
            // source's alias.
            auto findBase = [&](const KZSTRING& column, const std::string& alias) -> KZQUERYCOLUMN* {
                KZQUERYCOLUMN* found = nullptr;
                for (auto* it = columns.First(); it; it = it->Next()) {
                    KZQUERYCOLUMN* c = it->Data();
                    if (c->resultColumn || !c->source) continue;
                    if (c->expression.IComp(column.Text()) == 0 && c->source->alias.IComp(alias.c_str()) == 0)
                        found = c;
                }
                return found;
            };
            KZQUERYCOLUMN* a = findBase(col1, item.left);
            KZQUERYCOLUMN* b = findBase(col2, item.right);
            if (!a || !b) {
                a = findBase(col2, item.left);
                b = findBase(col1, item.right);
            }
            if (!a || !b) return LogError("Invalid column reference in join.");
            leftColumn = a->expression.Text();
            rightColumn = b->expression.Text();
        } else {
            auto is = [](const KZSTRING& s, const std::string& t) { return !s.IsEmpty() && s.IComp(t.c_str()) == 0; };
            bool swap;
            // When both are qualified they must name the two sides, in either order; when one is
            // qualified, its table decides the side. Example: a JOIN b ON b.x = a.y swaps, giving
            // left column y and right column x.
            if (!src1.IsEmpty() && !src2.IsEmpty()) {
                if (is(src1, item.left) && is(src2, item.right)) swap = false;
                else if (is(src1, item.right) && is(src2, item.left)) swap = true;
                else return LogError("Invalid column reference in join.");
            } else if (is(src1, item.left) || is(src2, item.right)) {
                swap = false;
            } else if (is(src1, item.right) || is(src2, item.left)) {
                swap = true;
            } else {
                return LogError("Invalid column reference in join.");
            }
            leftColumn = swap ? col2.Text() : col1.Text();
            rightColumn = swap ? col1.Text() : col2.Text();
        }
        KZQUERYJOIN* join = nullptr;
        if (long rc = AddJoin(&join, item.left.c_str(), leftColumn.c_str(), item.right.c_str(), rightColumn.c_str(),
                              item.type, 0))
            return rc;
        // A join item that makes no join would leave a cross product.
        if (!join) return LogError("Invalid column reference in join.");
    }
    return 0;
}

long KZQUERY::ProcessSelectClause(KZSYNTAXTREE* clause) {
    // distinct is cleared first and set only by a leading DISTINCT node with no left child, whose
    // right child is the real list.
    distinct.Str("");
    KZSYNTAXTREE* list = clause->RightSubtree();
    if (TokenIs(list, "DISTINCT") && !list->LeftSubtree()) {
        distinct.Int(1);
        list = list->RightSubtree();
    }
    long rc = 0;
    ForEachListItem(list, [&](KZSYNTAXTREE* item) {
        std::string alias;
        KZSYNTAXTREE* expr = item;
        // An AS node carries the expression on its left and the alias on its right.
        if (TokenIs(item, "AS") && item->LeftSubtree() && item->RightSubtree()) {
            alias = Unbracket(item->RightSubtree()->Data()->text.Text());
            expr = item->LeftSubtree();
        }
        long total = 0, distinctAggregate = 0;
        KZQUERYCOLUMN* column = nullptr;
        if (IsAggregateCall(expr)) {
            totals = 1;
            total = TotalFunctionOfName(expr->Data()->text.Text());
            KZSYNTAXTREE* arg = expr->RightSubtree();
            KZSYNTAXNODE* firstToken = arg->FirstNodeInSubtree(arg)->Data();
            KZSYNTAXNODE* lastToken = arg->LastNodeInSubtree(arg)->Data();
            // The call's parentheses are counted on its argument's first and last tokens; one of
            // each is taken off so the argument's text does not carry the call's pair.
            if (firstToken->openParens > 0) --firstToken->openParens;
            if (lastToken->closeParens > 0) --lastToken->closeParens;
            if (TokenIs(arg, "DISTINCT") && !arg->LeftSubtree() && arg->RightSubtree()) {
                distinctAggregate = 1;
                arg = arg->RightSubtree();
            } else if (TokenIs(arg, "ALL") && !arg->LeftSubtree() && arg->RightSubtree()) {
                arg = arg->RightSubtree();
            }
            if (TokenIs(arg, "*") && !arg->LeftSubtree() && !arg->RightSubtree()) {
                // COUNT(*): a counting column over every row, not a star.
                KZLISTITEM<KZQUERYCOLUMN>* before = nullptr;
                // The counting column goes ahead of the first column that is not a result column,
                // behind the result columns already listed.
                for (auto* it = columns.First(); it && !before; it = it->Next())
                    if (!it->Data()->resultColumn) before = it;
                column = AddColumnBefore(before, KZTYPE_NUMBER);
                if (!column) {
                    rc = LogError("Out of memory adding a query column.");
                    return false;
                }
                column->expression.Str("*");
                column->dbExpression.Str("*");
                column->name.Str("Expr");
                column->resultColumn = 1;
                column->totalFunction = total;
                CalculateUniqueColumnName(column);
            } else {
                rc = CreateColumnWithExpr(&column, arg);
            }
        } else {
            rc = CreateColumnWithExpr(&column, expr);
        }
        if (rc) return false;
        // A star column shows the source columns of its own source, or of every source when it has
        // none, and is itself hidden. Result columns, stars and hidden row ids are skipped.
        if (column->IsStar()) {
            for (auto* it = columns.First(); it; it = it->Next()) {
                KZQUERYCOLUMN* c = it->Data();
                if (!c->source || c->IsStar() || c->hiddenRowId || c->resultColumn) continue;
                if (!column->source || c->source == column->source) c->shown = 1;
            }
            column->shown = 0;
            return true;
        }
        column->shown = 1;
        column->totalFunction = total;
        column->distinctAggregate = distinctAggregate;
        if (!alias.empty()) column->name.Str(alias.c_str());
        // An unsorted column is moved ahead of the first hidden unsorted column, so shown columns
        // keep select-list order: with A shown and X hidden, a new C gives A, C, X.
        if (column->sortDirection == 0) {
            auto* item = columns.FindData(column);
            if (!item) {
                rc = LogKzErr(98, "query", __LINE__);
                return false;
            }
            columns.Remove(item);
            KZLISTITEM<KZQUERYCOLUMN>* before = nullptr;
            for (auto* it = columns.First(); it && !before; it = it->Next())
                if (it->Data()->sortDirection == 0 && !it->Data()->shown) before = it;
            columns.AddBefore(before, column);
        }
        return true;
    });
    return rc;
}

// The column of an aggregate call in HAVING: the result column with that
// total function over the same argument, else a new hidden one.
long KZQUERY::AggregateColumn(KZQUERYCOLUMN** out, KZSYNTAXTREE* call, long totalFunction) {
    totals = 1;
    KZSYNTAXTREE* arg = call->RightSubtree();
    // DISTINCT or ALL stands above the argument (the node keeps the call's
    // opening parenthesis).
    long distinctAggregate = 0;
    if ((TokenIs(arg, "DISTINCT") || TokenIs(arg, "ALL")) && !arg->LeftSubtree() && arg->RightSubtree()) {
        distinctAggregate = TokenIs(arg, "DISTINCT") ? 1 : 0;
        arg = arg->RightSubtree();
    }
    KZSTRING text;
    ExprToString(arg, text, 0, nullptr);
    // Enclosing parentheses are dropped so an argument written as (a.x) matches a column whose
    // expression is a.x.
    kzquery::RemoveEnclosingParens(text);
    // A result column matches when its total function and distinct flag agree and its expression
    // or full name equals the text. An unqualified text also matches a column without a source
    // that has that expression. Example: SELECT COUNT(*) ... HAVING COUNT(*) > 1 reuses the
    // select's counting column.
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!c->resultColumn || c->totalFunction != totalFunction || c->distinctAggregate != distinctAggregate)
            continue;
        KZSTRING reference;
        FullColumnName(c, reference);
        if (c->expression.IComp(text.Text()) == 0 || reference.IComp(text.Text()) == 0) {
            *out = c;
            return 0;
        }
        KZSTRING src, col;
        SplitColumnReference(text.Text(), src, col);
        if (src.IsEmpty() && !c->source && c->expression.IComp(col.Text()) == 0) {
            *out = c;
            return 0;
        }
    }
    KZQUERYCOLUMN* column = nullptr;
    // This counting column is placed as in the COUNT(*) branch of ProcessSelectClause, but shown
    // is not set here.
    if (text == "*") {
        KZLISTITEM<KZQUERYCOLUMN>* before = nullptr;
        for (auto* it = columns.First(); it && !before; it = it->Next())
            if (!it->Data()->resultColumn) before = it;
        column = AddColumnBefore(before, KZTYPE_NUMBER);
        if (!column) return LogError("Out of memory adding a query column.");
        column->expression.Str("*");
        column->dbExpression.Str("*");
        column->name.Str("Expr");
        column->resultColumn = 1;
        CalculateUniqueColumnName(column);
    } else {
        if (long rc = CreateColumnWithExpr(&column, arg)) return rc;
    }
    column->totalFunction = totalFunction;
    column->distinctAggregate = distinctAggregate;
    *out = column;
    return 0;
}

long KZQUERY::WhereTerm(KZSYNTAXTREE* term, long row, long clauseMode) {
    KZSYNTAXTREE* columnExpr = term;
    KZSYNTAXTREE* value = nullptr;
    const KZSYNTAXNODE* d = term->Data();
    // A negated term, a function call or a lone value is a column expression
    // compared with FALSE: the NOT stays within the column's expression.
    const bool comparison = d->notFlag == 0 && !d->isFunction && term->LeftSubtree() && term->RightSubtree() &&
                            d->precedence == KZPREC_COMPARE;
    // Only an unnegated binary comparison is split into column and value: for a.x > 5 the column
    // is a.x and the criterion is > 5. Anything else becomes the column, with criterion <>FALSE.
    if (comparison) {
        columnExpr = term->LeftSubtree();
        value = term->RightSubtree();
    }
    KZQUERYCOLUMN* column = nullptr;
    long rc;
    // In HAVING, an unnegated aggregate on the left names a total column. An aggregate anywhere
    // else in the term is refused, because the design could not hold it.
    if (clauseMode == KZCLAUSE_TOTALS && IsAggregateCall(columnExpr) && columnExpr->Data()->notFlag == 0) {
        rc = AggregateColumn(&column, columnExpr, TotalFunctionOfName(columnExpr->Data()->text.Text()));
    } else {
        if (clauseMode == KZCLAUSE_TOTALS) {
            for (KZSYNTAXTREE* n = columnExpr->FirstNodeInSubtree(columnExpr); n; n = n->NextNodeInSubtree(columnExpr))
                if (IsAggregateCall(n))
                    return LogError("This HAVING condition cannot be kept in the design: write the aggregate "
                                    "on the left of a comparison, without NOT.");
        }
        rc = FindOrCreateColumnWithExpr(&column, columnExpr, clauseMode);
    }
    if (rc) return rc;
    std::string criterion, translated;
    if (value) {
        KZSTRING v, tv;
        ExprToString(value, v, 0, nullptr);
        ExprToString(value, tv, 1, nullptr);
        criterion = std::string(d->text.Text()) + " " + v.Text();
        translated = std::string(d->text.Text()) + " " + tv.Text();
    } else {
        criterion = translated = "<>FALSE";
    }
    // A second term on the same column in the same row joins the existing condition with AND: x >
    // 1 AND x < 9 becomes one condition, > 1 AND < 9.
    if (KZQUERYCONDITION* c = FindColumnCondition(column, row)) {
        c->text.Concat(" AND ");
        c->text.Concat(criterion.c_str());
        c->translatedText.Concat(" AND ");
        c->translatedText.Concat(translated.c_str());
        return 0;
    }
    auto condition = std::make_unique<KZQUERYCONDITION>();
    condition->row = row;
    condition->text.Str(criterion.c_str());
    condition->translatedText.Str(translated.c_str());
    if (!column->conditions.AddLast(condition.get())) return LogError("Out of memory adding a condition.");
    // Ownership passes to the column's list only after AddLast succeeds; on failure the unique_ptr
    // deletes the condition.
    condition.release();
    return 0;
}

// Expands the condition into rows, one per selection of OR branches, and each row gets every term
// of its selection. Example: a AND (b OR c) gives row 1 with a and b, then row 2 with a and c,
// after which no OR is left to advance.
long KZQUERY::ProcessWhereClause(KZSYNTAXTREE* clause, long clauseMode) {
    KZSYNTAXTREE* top = clause->RightSubtree();
    if (!top) return 0;
    std::vector<KZSYNTAXTREE*> terms;
    std::unordered_set<KZSYNTAXTREE*> ors;
    // The count is checked before any term is added, so a condition that is too large adds no
    // conditions at all.
    if (CombinationCount(top, KZQUERY_MAX_CONDITION_ROWS) > KZQUERY_MAX_CONDITION_ROWS)
        return LogError("The condition expands to more than %ld OR combinations; simplify it.",
                        KZQUERY_MAX_CONDITION_ROWS);
    ClearMarks(top);
    long status = 0;
    for (long row = 1;; ++row) {
        if (row > KZQUERY_MAX_CONDITION_ROWS) {
            ClearMarks(top);
            return LogError("The condition expands to more than %ld OR combinations; simplify it.",
                            KZQUERY_MAX_CONDITION_ROWS);
        }
        Selected(top, terms, ors);
        for (KZSYNTAXTREE* term : terms) status = WhereTerm(term, row, clauseMode);
        // Next selection: the first OR in a selected branch whose mark is 0
        // takes its right branch; the ORs finished before it start again.
        bool advanced = false;
        short dir = 1;
        // ors limits the advance to ORs in the current selection; an OR under an unselected branch
        // keeps mark 0 and is not advanced.
        for (KZSYNTAXTREE* n = top->FirstNodeInSubtree(top); n; n = n->NextNodeInSubtreeDir(top, dir)) {
            if (dir == 1) {
                if (n->Data()->mark == 0 && ors.count(n)) {
                    n->Data()->mark = 1;
                    advanced = true;
                    break;
                }
            } else {
                n->Data()->mark = 0;
            }
        }
        if (!advanced) break;
    }
    return status;
}

// Each GROUP BY item is found or created as a totals column and given KZTOTAL_GROUPBY; the walk
// visits every item.
long KZQUERY::ProcessGroupByClause(KZSYNTAXTREE* clause) {
    totals = 1;
    long status = 0;
    ForEachListItem(clause->RightSubtree(), [&](KZSYNTAXTREE* item) {
        KZQUERYCOLUMN* column = nullptr;
        status = FindOrCreateColumnWithExpr(&column, item, KZCLAUSE_TOTALS);
        if (status == 0) column->totalFunction = KZTOTAL_GROUPBY;
        return true;
    });
    return status;
}

long KZQUERY::ProcessHavingClause(KZSYNTAXTREE* clause) {
    // HAVING uses the WHERE expansion in totals mode, where an aggregate on the left of a
    // comparison names a total column through AggregateColumn.
    totals = 1;
    return ProcessWhereClause(clause, KZCLAUSE_TOTALS);
}

long KZQUERY::ProcessOrderByClause(KZSYNTAXTREE* clause) {
    // The select items in the order written, before any is moved for
    // sorting: a number names the item at that place, a name the item it
    // aliases.
    std::vector<KZQUERYCOLUMN*> items;
    for (auto* it = columns.First(); it; it = it->Next())
        if (it->Data()->shown && !it->Data()->IsStar()) items.push_back(it->Data());
    long status = 0;
    long rank = 0;
    ForEachListItem(clause->RightSubtree(), [&](KZSYNTAXTREE* item) {
        long direction = 1;
        KZSYNTAXTREE* expr = item;
        // A trailing ASC or DESC is a node with the key on its left and nothing on its right; DESC
        // gives direction -1.
        if ((TokenIs(item, "ASC") || TokenIs(item, "DESC")) && item->LeftSubtree() && !item->RightSubtree()) {
            if (TokenIs(item, "DESC")) direction = -1;
            expr = item->LeftSubtree();
        }
        KZQUERYCOLUMN* column = nullptr;
        const KZSYNTAXNODE* d = expr->Data();
        const bool single = !expr->LeftSubtree() && !expr->RightSubtree() && !d->isFunction && d->notFlag == 0;
        const std::string word = single ? Unbracket(d->text.Text()) : std::string();
        // An all-digit key is a place in items: ORDER BY 2 DESC with items a, b sorts b downwards,
        // and 0 or a place past the end fails.
        if (single && !word.empty() && word.find_first_not_of("0123456789") == std::string::npos) {
            const size_t place = std::strtoul(word.c_str(), nullptr, 10);
            if (place < 1 || place > items.size()) {
                status = LogError("ORDER BY %s names no item of the select list.", word.c_str());
                return false;
            }
            column = items[place - 1];
        } else if (single && word.find('.') == std::string::npos) {
            // A column that "*" shows is no alias: its name finds it below.
            for (KZQUERYCOLUMN* c : items)
                if (!column && c->resultColumn && c->name.IComp(word.c_str()) == 0) column = c;
        }
        if (column) {
            status = 0;
        } else if (IsAggregateCall(expr) && d->notFlag == 0) {
            status = AggregateColumn(&column, expr, TotalFunctionOfName(d->text.Text()));
        } else {
            status = FindOrCreateColumnWithExpr(&column, expr, KZCLAUSE_PLAIN);
        }
        if (status) return false;
        // A key named again adds nothing: the first place and direction hold.
        if (column->sortRank != 0) return true;
        column->sortDirection = direction;
        column->sortRank = ++rank;
        // When ReorderSortColumns asks for it, the column moves ahead of the first unsorted one,
        // so sorted columns lead in rank order.
        if (ReorderSortColumns()) {
            auto* it = columns.FindData(column);
            if (!it) {
                status = LogKzErr(98, "query", __LINE__);
                return true;
            }
            columns.Remove(it);
            KZLISTITEM<KZQUERYCOLUMN>* before = nullptr;
            for (auto* c = columns.First(); c && !before; c = c->Next())
                if (c->Data()->sortDirection == 0) before = c;
            columns.AddBefore(before, column);
        }
        return true;
    });
    return status;
}

long KZQUERY::ProcessIntoClause(KZSYNTAXTREE* clause) {
    KZSYNTAXTREE* table = clause->RightSubtree();
    if (!table) return 0;
    // The table token is unbracketed. Its right child, when present, is the IN file, taken out of
    // single and then double quotes.
    intoTable.Str(Unbracket(table->Data()->text.Text()).c_str());
    if (KZSYNTAXTREE* file = table->RightSubtree()) {
        std::string f = Unbracket(file->Data()->text.Text(), '\'', '\'');
        f = Unbracket(f.c_str(), '"', '"');
        inFile.Str(f.c_str());
    }
    return 0;
}

long KZQUERY::ProcessInsertClause(KZSYNTAXTREE* clause) {
    // Each name down the chain of right subtrees goes to the first shown column without a
    // destination, so names pair with shown columns in list order. Names p, q with shown a, b give
    // a to p and b to q; a name left over sets nothing.
    for (KZSYNTAXTREE* n = clause->RightSubtree(); n; n = n->RightSubtree()) {
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (c->shown && c->destinationColumn.IsEmpty()) {
                c->destinationColumn.Str(Unbracket(n->Data()->text.Text()).c_str());
                break;
            }
        }
    }
    return 0;
}

long KZQUERY::ProcessSetClause(KZSYNTAXTREE* clause) {
    long rc = 0;
    ForEachListItem(clause->RightSubtree(), [&](KZSYNTAXTREE* item) {
        if (!TokenIs(item, "=") || !item->LeftSubtree() || !item->RightSubtree()) {
            rc = LogError("Equal sign (=) expected.");
            return false;
        }
        KZQUERYCOLUMN* column = nullptr;
        rc = FindOrCreateColumnWithExpr(&column, item->LeftSubtree(), KZCLAUSE_PLAIN);
        if (rc) return false;
        // The right side's text becomes the update value: SET price = price * 2 gives column price
        // with updateTo price * 2. The column becomes a shown result column.
        ExprToString(item->RightSubtree(), column->updateTo, 0, nullptr);
        column->shown = 1;
        column->resultColumn = 1;
        return true;
    });
    return rc;
}
