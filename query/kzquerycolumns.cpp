// Columns, conditions and the three forms of a column reference: the
// user's ([source].[column]), the design's column objects, and the
// data-source form (correlation or table name "." physical column).
#include <algorithm>
#include <cctype>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "base/kzerror.h"
#include "query/kzquery.h"
#include "query/kzqueryparts.h"

namespace {

bool IsOrNode(KZSYNTAXTREE* n) { return n && n->Data() && n->Data()->text.IComp("OR") == 0; }

// Digits at the start of text as a decimal string without leading zeros
// ("" for none or only zeros).
std::string LeadingNumber(const char* text) {
    std::string digits;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p)
        if (!digits.empty() || *p != '0') digits += *p;
    return digits;
}

bool NumberLess(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

std::string PlusOne(std::string n) {
    int i = static_cast<int>(n.size()) - 1;
    while (i >= 0 && n[static_cast<size_t>(i)] == '9') n[static_cast<size_t>(i--)] = '0';
    if (i < 0)
        n.insert(n.begin(), '1');
    else
        ++n[static_cast<size_t>(i)];
    return n;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix) {
        if (!*text) return false;
        if (std::tolower(static_cast<unsigned char>(*text)) != std::tolower(static_cast<unsigned char>(*prefix)))
            return false;
    }
    return true;
}

// A name user SQL can carry after AS: a letter (bytes from 0x80 count as
// letters), then letters, digits, '_' and blanks (the writer brackets a name
// with blanks).
bool IsWritableName(const std::string& name) {
    if (name.empty()) return false;
    auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; };
    if (!letter(static_cast<unsigned char>(name[0]))) return false;
    for (char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != ' ') return false;
    }
    return name.back() != ' ';
}

// The base of a repeated column's unique name: its own name when user SQL
// can carry it, the column part of a qualified name (a.b gives b), else
// "Expr" (literals and other expressions).
std::string UniqueNameBase(const std::string& name) {
    if (IsWritableName(name)) return name;
    const size_t point = name.rfind('.');
    if (point != std::string::npos) {
        std::string part = name.substr(point + 1);
        if (part.size() >= 2 && part.front() == '[' && part.back() == ']') part = part.substr(1, part.size() - 2);
        if (IsWritableName(part)) return part;
    }
    return "Expr";
}

}  // namespace

void KZQUERY::FullColumnName(KZQUERYCOLUMN* column, KZSTRING& out) {
    out.Str("");
    if (!column) return;
    if (column->source) {
        out.Concat(column->source->alias.Text());
        out.Concat(".");
    }
    out.Concat(column->expression.Text());
}

KZQUERYCOLUMN* KZQUERY::Column(const char* reference) {
    KZSTRING src, col;
    SplitColumnReference(reference, src, col);
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->name.IComp(col.Text()) != 0) continue;
        if (!src.IsEmpty() && (!c->source || c->source->alias.IComp(src.Text()) != 0)) continue;
        return c;
    }
    return nullptr;
}

KZQUERYCOLUMN* KZQUERY::FindColumnByDbExpr(const char* text) {
    for (auto* it = columns.First(); it; it = it->Next())
        if (it->Data()->dbExpression.IComp(text ? text : "") == 0) return it->Data();
    return nullptr;
}

long KZQUERY::MoveColumn(KZQUERYCOLUMN* column, KZQUERYCOLUMN* before) {
    auto* item = columns.FindData(column);
    if (!column || !item) return LogError("Could not find column to move.");
    KZLISTITEM<KZQUERYCOLUMN>* beforeItem = nullptr;
    if (before) {
        beforeItem = columns.FindData(before);
        if (!beforeItem) return LogError("Could not find destination column.");
    }
    if (before == column) return 0;
    columns.Remove(item);
    columns.AddBefore(beforeItem, column);
    return 0;
}

KZQUERYCOLUMN* KZQUERY::AddColumn() { return AddColumnBefore(nullptr, KZTYPE_TEXT); }

KZQUERYCOLUMN* KZQUERY::AddColumnBefore(KZLISTITEM<KZQUERYCOLUMN>* before, long type) {
    auto column = std::make_unique<KZQUERYCOLUMN>();
    column->AllocateData(type);
    KZQUERYCOLUMN* raw = column.get();
    if (!columns.AddBefore(before, column.get())) return nullptr;
    column.release();
    return raw;
}

long KZQUERY::AddColumn(KZQUERYCOLUMN** out, const char* name, const char* expression, const char* dbExpression,
                        const char* sourceAlias, long type, long width, long decimals, long nullable) {
    return AddColumnBefore(nullptr, out, name, expression, dbExpression, sourceAlias, type, width, decimals,
                           nullable);
}

long KZQUERY::AddColumnBefore(KZLISTITEM<KZQUERYCOLUMN>* before, KZQUERYCOLUMN** out, const char* columnName,
                              const char* expression, const char* dbExpression, const char* sourceAlias,
                              long type, long width, long decimals, long nullable) {
    KZQUERYSOURCE* source = nullptr;
    if (sourceAlias && *sourceAlias) {
        for (auto* it = sources.First(); it && !source; it = it->Next())
            if (it->Data()->alias.IComp(sourceAlias) == 0) source = it->Data();
        if (!source) return LogKzErr(110, "query", __LINE__);
    }
    KZQUERYCOLUMN* column = AddColumnBefore(before, type);
    if (!column) return LogError("Out of memory adding a query column.");
    column->source = source;
    column->name.Str(columnName ? columnName : "");
    column->expression.Str(expression ? expression : "");
    column->dbExpression.Str(dbExpression ? dbExpression : "");
    column->width = width;
    column->decimals = decimals;
    column->nullable = nullable;
    if (out) *out = column;
    return 0;
}

void KZQUERY::CheckForDupColumnNames() {
    for (auto* it = columns.First(); it; it = it->Next())
        if (it->Data()->resultColumn && !it->Data()->expression.IsEmpty()) CalculateUniqueColumnName(it->Data());
}

long KZQUERY::CalculateUniqueColumnName(KZQUERYCOLUMN* column) {
    if (!column) return 0;
    column->name.Trim();
    if (column->name.IsEmpty()) column->name.Str("Expr");
    if (column->name == "*") return 0;
    const bool allow = AllowWhereGroupByHaving() != 0;
    bool clash = false;
    for (auto* it = columns.First(); it && !clash; it = it->Next()) {
        KZQUERYCOLUMN* o = it->Data();
        if (o == column || !o->resultColumn || o->name.IComp(column->name.Text()) != 0) continue;
        if (allow) {
            const bool same = o->totalFunction == column->totalFunction ||
                              (o->totalFunction != 0 && column->totalFunction != 0);
            if (!same) continue;
        }
        clash = true;
    }
    if (!clash) return 0;
    // The largest number that follows the base in another column's name,
    // plus one; kept as decimal text so a long run of digits cannot overflow.
    const std::string base = UniqueNameBase(column->name.Text());
    std::string largest;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* o = it->Data();
        if (o == column || !StartsWithNoCase(o->name.Text(), base.c_str())) continue;
        const std::string n = LeadingNumber(o->name.Text() + base.size());
        if (NumberLess(largest, n)) largest = n;
    }
    const std::string next = PlusOne(largest.empty() ? "0" : largest);
    column->name.Str((base + next).c_str());
    return 0;
}

void KZQUERY::AddCondition(KZQUERYCONDITION** out, KZQUERYCOLUMN* column, long row, const char* text) {
    auto condition = std::make_unique<KZQUERYCONDITION>();
    condition->row = row;
    condition->text.Str(text ? text : "");
    KZLISTITEM<KZQUERYCONDITION>* after = nullptr;
    for (auto* it = column->conditions.First(); it; it = it->Next())
        if (it->Data()->row < row) after = it;
    KZQUERYCONDITION* raw = condition.get();
    if (column->conditions.AddAfter(after, raw)) condition.release();
    else raw = nullptr;
    if (out) *out = raw;
}

KZQUERYCONDITION* KZQUERY::FindColumnCondition(KZQUERYCOLUMN* column, long row) {
    if (!column) return nullptr;
    for (auto* it = column->conditions.First(); it; it = it->Next())
        if (it->Data()->row == row) return it->Data();
    return nullptr;
}

long KZQUERY::AddGlobalCondition(const char* reference, KZSTRING& text) {
    auto rowInUse = [&](long row) {
        for (auto* it = columns.First(); it; it = it->Next())
            if (it->Data()->totalFunction == KZTOTAL_NONE && FindColumnCondition(it->Data(), row)) return true;
        return false;
    };
    for (long row = 1;; ++row) {
        const bool inUse = rowInUse(row);
        if (row > 1 && !inUse) break;
        KZQUERYCOLUMN* column = Column(reference);
        if (!column) return LogError("Query column name '%s' not found.", reference ? reference : "");
        KZQUERYCONDITION* condition = FindColumnCondition(column, row);
        if (!condition) AddCondition(&condition, column, row, "");
        if (!condition) return LogError("Out of memory adding a condition.");
        // Both criteria keep their own grouping: "a OR b" and "c" give
        // "(a OR b) AND (c)", never "a OR b AND c".
        if (condition->text.IsEmpty()) {
            condition->text.Str(text.Text());
        } else {
            std::string combined = "(";
            combined += condition->text.Text();
            combined += ") AND (";
            combined += text.Text();
            combined += ")";
            condition->text.Str(combined.c_str());
        }
        if (!inUse) break;
    }
    return 0;
}

void KZQUERY::SplitColumnReference(const char* reference, KZSTRING& source, KZSTRING& column) {
    source.Str("");
    column.Str("");
    if (!reference || !*reference) return;
    const unsigned char first = static_cast<unsigned char>(reference[0]);
    if (!(std::isalpha(first) || first >= 0x80 || first == '[')) return;
    const std::string ref = reference;
    // The last dot outside brackets: a bracketed name may hold a dot (a
    // column named after a constant such as [0.001]).
    size_t dot = std::string::npos;
    int depth = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        if (ref[i] == '[') ++depth;
        else if (ref[i] == ']' && depth > 0) --depth;
        else if (ref[i] == '.' && depth == 0) dot = i;
    }
    std::string src, col;
    if (dot == std::string::npos) {
        col = ref;
    } else {
        src = ref.substr(0, dot);
        col = ref.substr(dot + 1);
    }
    for (std::string* part : {&src, &col})
        if (part->size() >= 2 && part->front() == '[' && part->back() == ']') *part = part->substr(1, part->size() - 2);
    source.Str(src.c_str());
    column.Str(col.c_str());
}

long KZQUERY::TranslateColumnReference(KZSTRING& token, KZSTRING& out, KZQUERYCOLUMN** column) {
    out.Str(token.Text());
    KZSTRING src, col;
    SplitColumnReference(token.Text(), src, col);
    if (col.IsEmpty()) return 0;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->resultColumn || !c->source || c->expression.IComp(col.Text()) != 0) continue;
        if (!src.IsEmpty() && c->source->alias.IComp(src.Text()) != 0) continue;
        if (column) *column = c;
        std::string text = c->source->correlationName[0] ? c->source->correlationName : c->source->tableName.Text();
        text += ".";
        text += c->dbExpression.Text();
        out.Str(text.c_str());
        return 1;
    }
    return 0;
}

// Writes a subtree's tokens with single blanks. A negated expression is
// written "(NOT (...))" around exactly the span the parser negated: the
// parentheses counted on its first and last tokens that enclose exactly
// that span are taken into the NOT's own, those that reach beyond it are
// written outside, and those inside it stay inside.
void KZQUERY::ExprToString(KZSYNTAXTREE* subtree, KZSTRING& out, long translate, KZQUERYCOLUMN** column) {
    out.Str("");
    if (column) *column = nullptr;
    if (!subtree) return;
    std::vector<KZSYNTAXTREE*> tokens;
    for (KZSYNTAXTREE* n = subtree->FirstNodeInSubtree(subtree); n; n = n->NextNodeInSubtree(subtree))
        tokens.push_back(n);
    const long count = static_cast<long>(tokens.size());
    auto indexOf = [&](KZSYNTAXTREE* n) {
        for (long i = 0; i < count; ++i)
            if (tokens[static_cast<size_t>(i)] == n) return i;
        return -1L;
    };

    // Pair every "(" with its ")": opens[i][k] is where the k-th "(" of
    // token i (outermost first) closes; closes[i][k] the token whose "("
    // the k-th ")" of token i (innermost first) closes.
    std::vector<std::vector<long>> opens(tokens.size()), closes(tokens.size());
    std::vector<std::vector<bool>> absorbedOpen(tokens.size()), absorbedClose(tokens.size());
    long totalOpens = 0, totalCloses = 0;
    {
        struct Open { long token; long k; };
        std::vector<Open> stack;
        for (long i = 0; i < count; ++i) {
            const KZSYNTAXNODE* d = tokens[static_cast<size_t>(i)]->Data();
            const long o = d->openParens > 0 ? d->openParens : 0;
            const long c = d->closeParens > 0 ? d->closeParens : 0;
            totalOpens += o;
            totalCloses += c;
            opens[static_cast<size_t>(i)].assign(static_cast<size_t>(o), LONG_MAX);
            absorbedOpen[static_cast<size_t>(i)].assign(static_cast<size_t>(o), false);
            for (long k = 0; k < o; ++k) stack.push_back({i, k});
            for (long k = 0; k < c; ++k) {
                if (stack.empty()) {
                    closes[static_cast<size_t>(i)].push_back(-1);
                    continue;
                }
                const Open top = stack.back();
                stack.pop_back();
                opens[static_cast<size_t>(top.token)][static_cast<size_t>(top.k)] = i;
                closes[static_cast<size_t>(i)].push_back(top.token);
            }
            absorbedClose[static_cast<size_t>(i)].assign(closes[static_cast<size_t>(i)].size(), false);
        }
    }

    struct Negated { long first; long last; long nots; };
    std::vector<Negated> negated;
    for (long i = 0; i < count; ++i) {
        KZSYNTAXTREE* n = tokens[static_cast<size_t>(i)];
        if (n->Data()->notFlag > 0)
            negated.push_back(
                {indexOf(n->FirstNodeInSubtree(n)), indexOf(n->LastNodeInSubtree(n)), n->Data()->notFlag});
    }

    std::string text;
    for (long i = 0; i < count; ++i) {
        KZSYNTAXTREE* n = tokens[static_cast<size_t>(i)];
        const KZSYNTAXNODE* d = n->Data();
        if (i > 0 && d->text != "," && d->text != "(" && d->text != ")") text += ' ';

        // Negations that begin here, outermost (longest) first.
        std::vector<const Negated*> starting;
        for (const Negated& g : negated)
            if (g.first == i) starting.push_back(&g);
        std::sort(starting.begin(), starting.end(),
                  [](const Negated* a, const Negated* b) { return a->last > b->last; });
        auto& myOpens = opens[static_cast<size_t>(i)];
        size_t next = 0;
        for (const Negated* g : starting) {
            while (next < myOpens.size() && myOpens[next] > g->last) {
                text += '(';
                ++next;
            }
            while (next < myOpens.size() && myOpens[next] == g->last) {
                absorbedOpen[static_cast<size_t>(i)][next] = true;
                auto& cl = closes[static_cast<size_t>(g->last)];
                for (size_t k = 0; k < cl.size(); ++k)
                    if (cl[k] == i && !absorbedClose[static_cast<size_t>(g->last)][k]) {
                        absorbedClose[static_cast<size_t>(g->last)][k] = true;
                        break;
                    }
                ++next;
            }
            for (long k = 0; k < g->nots; ++k) text += "(NOT (";
        }
        text.append(myOpens.size() - next, '(');

        if (translate) {
            KZSTRING token, translated;
            token.Str(d->text.Text());
            TranslateColumnReference(token, translated, column);
            text += translated.Text();
        } else {
            text += d->text.Text();
        }

        // Negations that end here, innermost (shortest) first.
        std::vector<const Negated*> ending;
        for (const Negated& g : negated)
            if (g.last == i) ending.push_back(&g);
        std::sort(ending.begin(), ending.end(),
                  [](const Negated* a, const Negated* b) { return a->first > b->first; });
        const auto& myCloses = closes[static_cast<size_t>(i)];
        size_t c = 0;
        auto emitWhile = [&](auto pred) {
            while (c < myCloses.size() && pred(myCloses[c])) {
                if (!absorbedClose[static_cast<size_t>(i)][c]) text += ')';
                ++c;
            }
        };
        for (const Negated* g : ending) {
            emitWhile([&](long opener) { return opener >= g->first; });
            for (long k = 0; k < g->nots; ++k) text += "))";
        }
        emitWhile([](long) { return true; });
    }

    // A subtree cut from a larger expression carries parentheses that
    // belong to its surroundings.
    if (totalOpens > totalCloses) {
        const long size = static_cast<long>(text.size());
        text.erase(0, static_cast<size_t>(std::min<long>(totalOpens - totalCloses, size)));
    } else if (totalCloses > totalOpens) {
        const long size = static_cast<long>(text.size());
        const size_t drop = static_cast<size_t>(std::min<long>(totalCloses - totalOpens, size));
        text.erase(text.size() - drop);
    }
    out.Str(text.c_str());
    // Only a single token that is not negated refers to a column.
    if (column && (count > 1 || subtree->Data()->notFlag > 0)) *column = nullptr;
}

long KZQUERY::CreateColumnWithExpr(KZQUERYCOLUMN** out, KZSYNTAXTREE* expression) {
    KZLISTITEM<KZQUERYCOLUMN>* before = nullptr;
    for (auto* it = columns.First(); it && !before; it = it->Next())
        if (!it->Data()->resultColumn) before = it;
    KZSTRING text;
    KZQUERYCOLUMN* base = nullptr;
    ExprToString(expression, text, 1, &base);
    kzquery::RemoveEnclosingParens(text);
    KZSTRING src, col;
    SplitColumnReference(text.Text(), src, col);
    KZQUERYCOLUMN* made = nullptr;
    long rc;
    if (base) {
        rc = AddColumnBefore(before, &made, base->name.Text(), base->expression.Text(), base->dbExpression.Text(),
                             base->source ? base->source->alias.Text() : "",
                             base->currentValue ? base->currentValue->DataType() : KZTYPE_TEXT, base->width,
                             base->decimals, base->nullable);
        if (made) {
            made->source = base->source;  // the very source, also when two share an alias
            made->sourceTable = base->sourceTable;
            made->floating = base->floating;
        }
        if (rc == 0) {
            made->tableColumn.Str(base->tableColumn.Text());
            made->extraText1.Str(base->extraText1.Text());
            made->extraText2.Str(base->extraText2.Text());
            made->extraText3.Str(base->extraText3.Text());
            made->extraText4.Str(base->extraText4.Text());
            made->description.Str(base->description.Text());
            made->counter = base->counter;
        }
    } else if (col != "*") {
        made = AddColumnBefore(before, KZTYPE_TEXT);
        if (!made) return LogError("Out of memory adding a query column.");
        const KZSYNTAXNODE* top = expression->Data();
        if (expression->LeftSubtree() || expression->RightSubtree() || top->isFunction || top->notFlag > 0)
            made->name.Str("Expr");
        else
            made->name.Str(top->text.Text());
        made->resultColumn = 1;  // CalculateUniqueColumnName compares result columns
        CalculateUniqueColumnName(made);
        made->dbExpression.Str(text.Text());
        ExprToString(expression, made->expression, 0, nullptr);
        kzquery::RemoveEnclosingParens(made->expression);
        rc = 0;
    } else {
        rc = AddColumnBefore(before, &made, "*", "*", "*", src.Text(), KZTYPE_TEXT, 1, 0, 0);
    }
    if (rc) return rc;
    made->resultColumn = 1;
    if (out) *out = made;
    return 0;
}

// Whether a criterion of the column names another column (t.CODE < t.NAME):
// such a criterion cannot move into HAVING over the column's groups.
bool KZQUERY::CriteriaNameOtherColumns(const KZQUERYCOLUMN* c) {
    for (auto* k = c->conditions.First(); k; k = k->Next()) {
        KZSTRING ref, criteria;
        ref.Str("[");
        ref.Concat(c->name.Text());
        ref.Concat("]");
        criteria.Str(k->Data()->text.Text());
        long pos = 0;
        KZSYNTAXTREE* parsed = nullptr;
        HoldError(1);
        const long rc = ParseConditionExpr(ref, criteria, pos, &parsed);
        HoldError(0);
        if (rc != 0 || !parsed) return true;
        kzquery::TreeHolder hold(parsed);
        bool first = true;  // the column's own reference
        for (KZSYNTAXTREE* n = parsed->FirstNodeInSubtree(parsed); n; n = n->NextNodeInSubtree(parsed)) {
            if (n->LeftSubtree() || n->RightSubtree() || n->Data()->isFunction) continue;
            if (first) {
                first = false;
                continue;
            }
            const KZQUERYCOLUMN* named = Column(n->Data()->text.Text());
            if (named && named != c &&
                (named->source != c->source || named->expression.IComp(c->expression.Text()) != 0))
                return true;
        }
    }
    return false;
}

long KZQUERY::FindOrCreateColumnWithExpr(KZQUERYCOLUMN** out, KZSYNTAXTREE* expression, long clauseMode) {
    const bool allow = AllowWhereGroupByHaving() != 0;
    // A condition of WHERE filters rows before they are grouped. Without
    // AllowWhereGroupByHaving, GROUP BY takes over the column that carries
    // it, and its criteria move into HAVING; that keeps the rows only while
    // WHERE is one row of criteria. With more rows (an OR) the criteria
    // would be split between the two clauses: the grouping column is then
    // a column of its own, whatever the setting.
    long whereRows = 0;
    if (clauseMode == KZCLAUSE_TOTALS && !allow)
        for (auto* it = columns.First(); it; it = it->Next())
            if (it->Data()->totalFunction == KZTOTAL_NONE)
                for (auto* k = it->Data()->conditions.First(); k; k = k->Next())
                    whereRows = std::max(whereRows, k->Data()->row);
    auto accepted = [&](KZQUERYCOLUMN* c) {
        if (!c->resultColumn) return false;
        if (clauseMode == KZCLAUSE_PLAIN) return true;
        if (clauseMode == KZCLAUSE_TOTALS)
            return c->totalFunction != 0 || c->conditions.First() == nullptr ||
                   (!allow && whereRows <= 1 && !CriteriaNameOtherColumns(c));
        return allow ? c->totalFunction == 0 : true;
    };
    const KZSYNTAXNODE* top = expression->Data();
    const bool reference =
        !expression->LeftSubtree() && !expression->RightSubtree() && !top->isFunction && top->notFlag == 0;
    auto find = [&](long translate) -> KZQUERYCOLUMN* {
        KZSTRING text, src, col;
        KZQUERYCOLUMN* base = nullptr;
        ExprToString(expression, text, translate, &base);
        kzquery::RemoveEnclosingParens(text);
        SplitColumnReference(text.Text(), src, col);
        // A translated reference names its table as the data source writes
        // it, which need not read as a reference (a dBase table path starts
        // with '/'): its parts are those of the column it was made from.
        if (translate && reference && base && base->source) {
            src.Str(base->source->tableName.Text());
            col.Str(base->dbExpression.Text());
        }
        // An expression that is no column reference is compared whole (its
        // text may hold "source.column" references that are no split).
        if (col.IsEmpty() || !reference) {
            src.Str("");
            col.Str(text.Text());
        }
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (c->IsStar()) continue;
            // An expression never lands on an aggregated column: a
            // criterion of WHERE would move into HAVING, over the aggregate,
            // and a grouping or sort key would become the total (an
            // aggregate call finds its column by AggregateColumn).
            if (c->totalFunction > KZTOTAL_GROUPBY) continue;
            if (c->dbExpression.IComp(col.Text()) != 0 || !accepted(c)) continue;
            if (!src.IsEmpty()) {
                if (!c->source) continue;
                const KZSTRING& key = translate ? c->source->tableName : c->source->alias;
                if (key.IComp(src.Text()) != 0) continue;
            }
            return c;
        }
        return nullptr;
    };
    KZQUERYCOLUMN* found = nullptr;
    if (!BypassSelfJoinFix()) found = find(0);
    if (!found) found = find(1);
    if (found) {
        if (out) *out = found;
        return 0;
    }
    return CreateColumnWithExpr(out, expression);
}

KZSYNTAXTREE* KZQUERY::OrChild(KZSYNTAXTREE* node, KZSYNTAXTREE* root) {
    if (!node || node == root) return nullptr;
    for (KZSYNTAXTREE* cur = node; cur && cur != root; cur = cur->Parent()) {
        KZSYNTAXTREE* parent = cur->Parent();
        if (!parent) return nullptr;
        if (IsOrNode(parent)) return cur;
        if (parent == root) return nullptr;
    }
    return nullptr;
}

long KZQUERY::SkipInactiveOr(KZSYNTAXTREE* node, KZSYNTAXTREE* root) {
    for (KZSYNTAXTREE* child = OrChild(node, root); child; child = OrChild(child->Parent(), root)) {
        KZSYNTAXTREE* orNode = child->Parent();
        const long mark = orNode->Data()->mark;
        if ((mark == 0 && child->IsRightSubtree()) || (mark != 0 && child->IsLeftSubtree())) return 1;
        if (orNode == root) break;
    }
    return 0;
}
