// Execution SQL: the SELECT texts a design becomes, and what of it the data
// source may compute.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "base/kzdate.h"
#include "base/kzerror.h"
#include "base/kznumber.h"
#include "catalog/kzdatabase.h"
#include "query/kzquery.h"
#include "query/kzqueryparts.h"
#include "sql/kzeval.h"
#include "sql/kzfunction.h"

using kzquery::TreeHolder;

namespace {

constexpr long kDb2Family = 1;
// Mark of a node the builder wrote itself (an aggregate around a HAVING
// reference): neither folded nor judged.
constexpr long kWrittenMark = 0x5151;
// Stands for a HAVING column while its criteria are parsed.
const char* const kHavingPlaceholder = "[\x01]";

const char* AggregateOpening(long total) {
    switch (total) {
        case KZTOTAL_COUNT: return "COUNT(";
        case KZTOTAL_SUM: return "SUM(";
        case KZTOTAL_AVG: return "AVG(";
        case KZTOTAL_MIN: return "MIN(";
        case KZTOTAL_MAX: return "MAX(";
        default: return "";
    }
}

bool IsUpperOrLower(const KZSYNTAXNODE* d) { return d->text.IComp("UPPER") == 0 || d->text.IComp("LOWER") == 0; }

// Only blanks after pos.
bool AtEnd(const KZSTRING& text, long pos) {
    const char* s = text.Text();
    for (long i = pos; s[i]; ++i)
        if (!std::isspace(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

long ExpectedEnd(const KZSTRING& text, long pos) {
    std::string marked = text.Text();
    marked.insert(static_cast<size_t>(std::min<long>(pos, static_cast<long>(marked.size()))), "<-- ");
    return LogError("Expected end of expression '%s'.", marked.c_str());
}

// A name-like token: what a host or a column could answer.
bool IsNameToken(const KZSYNTAXNODE* d) {
    if (d->precedence != 0 || d->text.IsEmpty()) return false;
    const unsigned char c = static_cast<unsigned char>(d->text.Text()[0]);
    return std::isalpha(c) || c == '[' || c == '_' || c >= 0x80;
}

// " FROM table alias, ..." over the query's sources.
void AppendFromList(KZSTRING& out, KZLIST<KZQUERYSOURCE>& sources) {
    out.Concat(" FROM ");
    bool first = true;
    for (auto* it = sources.First(); it; it = it->Next()) {
        if (!first) out.Concat(", ");
        first = false;
        out.Concat(it->Data()->tableName.Text());
        out.Concat(" ");
        out.Concat(it->Data()->correlationName);
    }
}

// "A.col=B.col" of an inner join.
void AppendJoinTerm(KZSTRING& out, const KZQUERYJOIN& j) {
    out.Concat(j.left->source->correlationName);
    out.Concat(".");
    out.Concat(j.left->dbExpression.Text());
    out.Concat("=");
    out.Concat(j.right->source->correlationName);
    out.Concat(".");
    out.Concat(j.right->dbExpression.Text());
}

// The column of the last work table a sort column reads. A design holds
// sort keys the last table does not carry: a number names the shown column
// at that place, as SQL reads "ORDER BY 2"; in a totals query, a column
// without a total is sorted by its grouping twin, and a total written out
// ("ORDER BY SUM(Amount)") by the column that computes it. exprs are the
// columns' expressions as designed (the passes rename them to work-table
// columns).
const KZQUERYCOLUMN* SortedColumn(bool totals, const std::vector<const KZQUERYCOLUMN*>& cols,
                                  const std::vector<std::string>& exprs, size_t i) {
    const KZQUERYCOLUMN* c = cols[i];
    const std::string& expr = exprs[i];
    if (!c->shown && !c->source && !expr.empty() && expr.find_first_not_of("0123456789") == std::string::npos) {
        long place = std::atol(expr.c_str());
        for (size_t k = 0; k < cols.size(); ++k)
            if (cols[k]->shown && !cols[k]->IsStar() && --place == 0)
                return k == i ? c : SortedColumn(totals, cols, exprs, k);
        return c;
    }
    if (!totals || c->totalFunction != KZTOTAL_NONE) return c;
    auto squeezed = [](const std::string& text) {
        std::string out;
        for (char ch : text)
            if (!std::isspace(static_cast<unsigned char>(ch)))
                out += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return out;
    };
    const std::string mine = squeezed(expr);
    for (size_t k = 0; k < cols.size(); ++k) {
        const KZQUERYCOLUMN* g = cols[k];
        if (k == i || g->IsStar() || g->totalFunction == KZTOTAL_NONE) continue;
        if (g->totalFunction == KZTOTAL_GROUPBY) {
            if (g->source == c->source && squeezed(exprs[k]) == mine) return g;
        } else if (!g->distinctAggregate && !g->CountsRows()) {
            const std::string opening = AggregateOpening(g->totalFunction);
            if (mine == squeezed(opening + exprs[k] + ")") ||
                (g->source && mine == squeezed(opening + g->source->alias.Text() + "." + exprs[k] + ")")))
                return g;
        }
    }
    return c;
}

}  // namespace

long KZQUERY::DbKind() {
    long k = 0;
    if (!cursor) return 0;
    HoldError(1);
    if (cursor->DbType(&k) != 0) k = 0;
    HoldError(0);
    return k;
}

// ---- which expressions reach the data source ----

long KZQUERY::IsSqlExpression(KZSYNTAXTREE* tree) {
    if (!tree) return 1;
    const bool db2 = DbKind() == kDb2Family;
    for (KZSYNTAXTREE* n = tree->FirstNodeInSubtree(tree); n; n = n->NextNodeInSubtree(tree)) {
        const KZSYNTAXNODE* d = n->Data();
        if (d->mark == kWrittenMark) continue;
        if (d->text == "&") return 0;
        if (!d->isFunction || (IsUpperOrLower(d) && !db2)) continue;
        KZSYNTAXTREE* args = n->RightSubtree();
        for (KZSYNTAXTREE* a = args ? args->FirstNodeInSubtree(args) : nullptr; a; a = a->NextNodeInSubtree(args))
            if (!a->Data()->isFunction && a->Data()->mark != kWrittenMark && Column(a->Data()->text.Text())) return 0;
    }
    return 1;
}

namespace {

// Typed values of the nodes folded into literals, for the arithmetic that
// folds them further.
using FoldedValues = std::vector<std::pair<KZSYNTAXTREE*, std::unique_ptr<KZSTRING>>>;

// The node becomes the data source's literal of the typed value.
long WriteLiteral(KZDB* cursor, KZSYNTAXTREE* node, KZSTRING& value) {
    KZSTRING literal;
    if (!cursor) return LogKzErr(100, "query", __LINE__);
    if (const long rc = cursor->ConvertDataToSqlConstant(value, literal)) return rc;
    KZSYNTAXNODE* d = node->Data();
    d->text.Str(literal.Text());
    d->valueType = value.DataType();
    if (literal.IComp("NULL") == 0) {
        if (KZSYNTAXTREE* parent = node->Parent()) {
            KZSTRING& op = parent->Data()->text;
            if (op == "=") op.Str("IS");
            else if (op == "<>") op.Str("IS NOT");
        }
    }
    return 0;
}

// The value as the data source's literal of the target type; an answer
// that the type cannot hold is refused, never sent as NULL. A parameter's
// answer (parameter names it) for a date is read as a typed date: the
// international form, else the national order, never carried over.
long FoldConstant(KZDB* cursor, KZSYNTAXTREE* node, const char* text, long targetType,
                  const char* parameter = nullptr, FoldedValues* folded = nullptr) {
    KZSTRING* raw = nullptr;
    const short t = static_cast<short>(targetType >= KZTYPE_TEXT && targetType <= KZTYPE_TIME ? targetType : KZTYPE_TEXT);
    KZSTRING::Create(&raw, t, 0);
    std::unique_ptr<KZSTRING> value(raw);
    if (!value) return LogKzErr(99, "query", __LINE__);
    std::string numeral;
    if (parameter && (t == KZTYPE_DATE || t == KZTYPE_TIMESTAMP)) {
        if (!ReadTypedDate(*value, text))
            return LogError("The answer '%s' for the parameter '%s' is not a valid date.", text ? text : "",
                            kzquery::Unbracket(parameter).c_str());
    } else if (t == KZTYPE_NUMBER && text && (strcasecmp(text, "TRUE") == 0 || strcasecmp(text, "FALSE") == 0)) {
        // A truth value is the number SQL makes of it (a logical field).
        text = strcasecmp(text, "TRUE") == 0 ? "1" : "0";
        value->Str(text);
    } else if (parameter && t == KZTYPE_NUMBER && text && std::strpbrk(text, "eE") &&
               kzquery::TypedNumber(text, numeral)) {
        // An answer with an exponent is the number SQL reads in it.
        text = numeral.c_str();
        value->Str(text);
    } else {
        value->Str(text);
    }
    if (text && *text && (value->IsEmpty() || (t == KZTYPE_NUMBER && !IsWholeNumeral(text))))
        return LogError("Value is not compatible with the data type of the field.");
    if (const long rc = WriteLiteral(cursor, node, *value)) return rc;
    if (folded) folded->emplace_back(node, std::move(value));
    return 0;
}

KZSTRING* FoldedValue(const FoldedValues& folded, const KZSYNTAXTREE* node) {
    for (const auto& f : folded)
        if (f.first == node) return f.second.get();
    return nullptr;
}

// A number written as a literal: a numeral, perhaps signed.
bool NumberLiteral(const KZSYNTAXTREE* node, long double& n) {
    if (!node || node->LeftSubtree() || node->RightSubtree() || node->Data()->isFunction) return false;
    const char* text = node->Data()->text.Text();
    if (!text || !*text || !(std::isdigit(static_cast<unsigned char>(*text)) || *text == '.' || *text == '-' ||
                             *text == '+'))
        return false;
    char* end = nullptr;
    n = std::strtold(text, &end);
    return end && *end == '\0' && end != text;
}

// Days added to or taken from a date the engine folded (a parameter's
// answer, a date literal): the data source gets the date they make, as one
// literal, whatever its dialect does with a date text and a number.
long FoldDateArithmetic(KZDB* cursor, KZSYNTAXTREE* tree, FoldedValues& folded) {
    bool again = true;
    while (again) {
        again = false;
        for (KZSYNTAXTREE* n = tree->FirstNodeInSubtree(tree); n; n = n->NextNodeInSubtree(tree)) {
            KZSYNTAXNODE* d = n->Data();
            const bool plus = d->text == "+", minus = d->text == "-";
            if ((!plus && !minus) || d->isFunction || d->notFlag > 0) continue;
            KZSYNTAXTREE* left = n->LeftSubtree();
            KZSYNTAXTREE* right = n->RightSubtree();
            if (!left || !right) continue;
            KZSTRING* date = FoldedValue(folded, left);
            long double days = 0;
            if (!date && plus && NumberLiteral(left, days)) {
                date = FoldedValue(folded, right);
            } else if (!NumberLiteral(right, days)) {
                date = nullptr;
            }
            if (!date || (date->DataType() != KZTYPE_DATE && date->DataType() != KZTYPE_TIMESTAMP)) continue;
            if (date->IsEmpty()) continue;
            if (minus) days = -days;
            const long double whole = std::strtold(date->Text(), nullptr) + days;
            const bool fraction = whole != static_cast<long double>(static_cast<long long>(whole));
            KZSTRING* raw = nullptr;
            KZSTRING::Create(&raw, date->DataType() == KZTYPE_DATE && !fraction ? KZTYPE_DATE : KZTYPE_TIMESTAMP, 0);
            std::unique_ptr<KZSTRING> value(raw);
            if (!value) return LogKzErr(99, "query", __LINE__);
            char buf[64];
            std::snprintf(buf, sizeof buf, fraction ? "%.9Lf" : "%.0Lf", whole);
            value->KZSTRING::Str(buf);
            // The operands go, and what was kept of them with them.
            for (KZSYNTAXTREE* gone : {left, right})
                for (KZSYNTAXTREE* g = gone->FirstNodeInSubtree(gone); g; g = g->NextNodeInSubtree(gone))
                    folded.erase(std::remove_if(folded.begin(), folded.end(),
                                                [g](const auto& f) { return f.first == g; }),
                                 folded.end());
            left->DestroySubtree();
            right->DestroySubtree();
            const short notCount = d->notFlag;
            if (const long rc = WriteLiteral(cursor, n, *value)) return rc;
            d->notFlag = notCount;
            folded.emplace_back(n, std::move(value));
            again = true;
            break;
        }
    }
    return 0;
}

}  // namespace

// The type a parameter takes from where it stands: a date when a date is
// taken from it, else the other side of the comparison it is part of
// (through days added to or taken from it), when that side is a query
// column, days added to a column, or a date literal. 0 when the place says
// nothing.
long KZQUERY::ParameterContextType(KZSYNTAXTREE* node) {
    auto typeOf = [this](KZSYNTAXTREE* side) -> long {
        if (!side) return 0;
        const KZSYNTAXNODE* d = side->Data();
        if (d->isFunction) return 0;
        if (!side->LeftSubtree() && !side->RightSubtree()) {
            std::unique_ptr<KZSTRING> literal;
            HoldError(1);
            const long rc = ReadEscapeLiteral(d->text.Text(), literal);
            HoldError(0);
            if (rc == 0 && literal) return literal->DataType();
            if (const KZQUERYCOLUMN* c = Column(d->text.Text()))
                return c->currentValue ? c->currentValue->DataType() : 0;
            return 0;
        }
        if (d->precedence == KZPREC_ADD && (d->text == "+" || d->text == "-")) {
            for (KZSYNTAXTREE* operand : {side->LeftSubtree(), side->RightSubtree()}) {
                const KZSYNTAXNODE* o = operand->Data();
                if (operand->LeftSubtree() || operand->RightSubtree() || o->isFunction) continue;
                const KZQUERYCOLUMN* c = Column(o->text.Text());
                const long t = c && c->currentValue ? c->currentValue->DataType() : 0;
                if (t == KZTYPE_DATE || t == KZTYPE_TIMESTAMP) return t;
            }
        }
        return 0;
    };
    KZSYNTAXTREE* at = node;
    KZSYNTAXTREE* parent = at->Parent();
    // A date less the parameter: the parameter is a date too.
    if (parent && parent->Data()->text == "-" && at == parent->RightSubtree()) {
        const long t = typeOf(parent->LeftSubtree());
        if (t == KZTYPE_DATE || t == KZTYPE_TIMESTAMP) return t;
    }
    // Days added to the parameter: the sum stands where the date would.
    while (parent && parent->Data()->precedence == KZPREC_ADD && (parent->Data()->text == "+" || parent->Data()->text == "-")) {
        at = parent;
        parent = at->Parent();
    }
    if (!parent || parent->Data()->precedence != KZPREC_COMPARE) return 0;
    return typeOf(at == parent->LeftSubtree() ? parent->RightSubtree() : parent->LeftSubtree());
}

long KZQUERY::EvaluateNonSqlFunctions(KZSYNTAXTREE* tree, long type) {
    if (!tree) return 0;
    KZQUERYEVALSCOPE scope;
    FoldedValues folded;
    const bool db2 = DbKind() == kDb2Family;
    KZDATABASE* db = Database();
    for (KZSYNTAXTREE* n = tree->FirstNodeInSubtree(tree); n;) {
        KZSYNTAXNODE* d = n->Data();
        if (d->mark == kWrittenMark) {
            n = n->NextNodeInSubtree(tree);
            continue;
        }
        if (d->isFunction) {
            if (KZFUNCTION::Find(d->text.Text()) && !(IsUpperOrLower(d) && !db2)) {
                // A call over a query column stays for the data source (the
                // expression is then evaluated locally).
                KZSYNTAXTREE* args = n->RightSubtree();
                bool namesColumn = false;
                for (KZSYNTAXTREE* a = args ? args->FirstNodeInSubtree(args) : nullptr; a && !namesColumn;
                     a = a->NextNodeInSubtree(args))
                    namesColumn = !a->Data()->isFunction && Column(a->Data()->text.Text()) != nullptr;
                if (!namesColumn) {
                    KZSTRING value;
                    long valueType = KZTYPE_TEXT;
                    if (const long rc = EvaluateExprTree(db, n, value, valueType, this, 0, &KZQUERY::EvalNonSqlIdentifier, 0))
                        return rc;
                    // The evaluation wrote values into the subtree: the node
                    // becomes the constant.
                    if (KZSYNTAXTREE* a = n->RightSubtree()) a->DestroySubtree();
                    d->isFunction = 0;
                    if (const long rc = FoldConstant(cursor, n, value.Text(), type)) return rc;
                    d->valueType = valueType;
                }
            }
            n = n->NextNodeInSubtree(tree);
            continue;
        }
        if (d->text.Text()[0] == '[') {
            // A date, time or timestamp literal: a constant of its own type.
            std::unique_ptr<KZSTRING> literal;
            if (const long rc = ReadEscapeLiteral(d->text.Text(), literal)) return rc;
            if (literal) {
                if (const long rc = WriteLiteral(cursor, n, *literal)) return rc;
                folded.emplace_back(n, std::move(literal));
                n = n->NextNodeInSubtree(tree);
                continue;
            }
        }
        if (IsNameToken(d)) {
            long found = 0;
            KZSTRING value;
            long valueType = KZTYPE_TEXT;
            if (db) {
                if (const long rc = db->EvaluateSystemIdentifier(d->text.Text(), value, valueType, found)) return rc;
            }
            if (found) {
                if (const long rc = FoldConstant(cursor, n, value.Text(), type)) return rc;
            } else if (d->text.Text()[0] == '[' && !Column(d->text.Text())) {
                const std::string parameter = d->text.Text();
                if (const long rc = PromptUserForIdentifierValue(parameter.c_str(), value, valueType)) return rc;
                const long placed = ParameterContextType(n);
                if (const long rc = FoldConstant(cursor, n, value.Text(), placed ? placed : type, parameter.c_str(),
                                                 &folded)) {
                    // A refused answer is not kept: the next open asks again.
                    const std::string name = kzquery::Unbracket(parameter.c_str());
                    for (auto* it = parameters.First(); it; it = it->Next()) {
                        if (it->Data()->name.IComp(name.c_str()) != 0) continue;
                        parameters.Destroy(it);
                        break;
                    }
                    return rc;
                }
                if (placed == KZTYPE_DATE || placed == KZTYPE_TIMESTAMP)
                    if (const KZSTRING* date = FoldedValue(folded, n); date && !date->IsEmpty())
                        KeepParameterAsDate(parameter.c_str(), *date);
            }
        }
        n = n->NextNodeInSubtree(tree);
    }
    return FoldDateArithmetic(cursor, tree, folded);
}

long KZQUERY::EvalNonSqlIdentifier(void* user, const char* name, long, KZSTRING& value, long& type, long) {
    KZQUERY* q = static_cast<KZQUERY*>(user);
    bool known = false;
    if (const long rc = kzquery::HostIdentifier(q->Database(), name, value, type, known)) return rc;
    if (known) return 0;
    if (KZQUERYCOLUMN* c = q->Column(name)) {
        value.Str("");
        type = c->currentValue ? c->currentValue->DataType() : KZTYPE_TEXT;
        return 0;
    }
    return q->PromptUserForIdentifierValue(name, value, type);
}

// ---- fetched columns ----

long KZQUERY::SelectDbColumn(KZQUERYCOLUMN* column) {
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->resultColumn || c->source != column->source || c->expression.IComp(column->expression.Text()) != 0)
            continue;
        c->fetched = 1;
        return 0;
    }
    return LogError("Could not find database column for column: '%s'.", column->name.Text());
}

long KZQUERY::MarkSelectColumnsInExpr(KZSTRING& expression, const KZQUERYCOLUMN* owner) {
    long pos = 0;
    KZSYNTAXTREE* parsed = nullptr;
    if (const long rc = GetExpr(expression, pos, &parsed)) return rc;
    TreeHolder hold(parsed);
    if (!AtEnd(expression, pos)) return ExpectedEnd(expression, pos);
    for (KZSYNTAXTREE* n = parsed->FirstNodeInSubtree(parsed); n; n = n->NextNodeInSubtree(parsed)) {
        if (n->Data()->isFunction) continue;
        KZQUERYCOLUMN* c = Column(n->Data()->text.Text());
        // A calculated column's own name in its expression is a parameter.
        if (!c || IsOwnAlias(c, owner)) continue;
        if (c->evaluationState == 1) return LogError("Circular reference created in reference to column '%s'", c->name.Text());
        if (c->evaluationState == 2) continue;
        if (c->source) {
            if (const long rc = SelectDbColumn(c)) return rc;
            continue;
        }
        c->evaluationState = 1;
        KZSTRING inner;
        inner.Str(c->expression.Text());
        const long rc = MarkSelectColumnsInExpr(inner, c);
        c->evaluationState = 2;
        if (rc) return rc;
    }
    return 0;
}

// A column a DISTINCT row over totals is made of: a shown one, or a hidden
// grouping column whose value a shown column of the same source and
// expression shows (a shown column that carries a condition beside it).
bool KZQUERY::ShownThroughTwin(const KZQUERYCOLUMN* column) {
    if (column->shown) return true;
    if (column->totalFunction != KZTOTAL_GROUPBY) return false;
    for (auto* it = columns.First(); it; it = it->Next()) {
        const KZQUERYCOLUMN* c = it->Data();
        if (c->shown && !c->IsStar() && c->totalFunction == KZTOTAL_NONE && c->source == column->source &&
            c->expression.IComp(column->expression.Text()) == 0)
            return true;
    }
    return false;
}

bool KZQUERY::IsConstantColumn(const KZQUERYCOLUMN* column) {
    if (!column->resultColumn || column->source || column->IsStar() || column->totalFunction != KZTOTAL_NONE)
        return false;
    KZSTRING expr;
    expr.Str(column->expression.Text());
    long pos = 0;
    KZSYNTAXTREE* parsed = nullptr;
    HoldError(1);
    const long rc = GetExpr(expr, pos, &parsed);
    HoldError(0);
    if (rc != 0 || !parsed) return false;
    TreeHolder hold(parsed);
    for (KZSYNTAXTREE* n = parsed->FirstNodeInSubtree(parsed); n; n = n->NextNodeInSubtree(parsed))
        if (!n->Data()->isFunction && Column(n->Data()->text.Text())) return false;
    return true;
}

std::vector<KZQUERYCOLUMN*> KZQUERY::SortColumns() {
    std::vector<KZQUERYCOLUMN*> sorted;
    for (auto* it = columns.First(); it; it = it->Next())
        if (it->Data()->sortDirection != 0) sorted.push_back(it->Data());
    std::stable_sort(sorted.begin(), sorted.end(), [](const KZQUERYCOLUMN* a, const KZQUERYCOLUMN* b) {
        const auto rank = [](const KZQUERYCOLUMN* c) { return c->sortRank > 0 ? c->sortRank : LONG_MAX; };
        return rank(a) < rank(b);
    });
    return sorted;
}

// ---- the direct SELECT ----

long KZQUERY::WriteDirectExpr(KZSTRING& out, KZSYNTAXTREE* tree, long type, long* local) {
    if (!IsSqlExpression(tree)) *local = 1;
    if (const long rc = EvaluateNonSqlFunctions(tree, type)) return rc;
    KZSTRING text;
    ExprToString(tree, text, 1, nullptr);
    out.Concat(text.Text());
    return 0;
}

// A count of a column counts its values, NULLs left out, on every kind;
// only a count of rows is COUNT(*). An aggregate written with DISTINCT keeps
// it.
long KZQUERY::WriteDirectColumn(KZSTRING& out, KZQUERYCOLUMN* c, long* local) {
    if (totals && c->CountsRows()) {
        out.Concat("COUNT(*)");
        return 0;
    }
    if (totals) out.Concat(AggregateOpening(c->totalFunction));
    if (totals && c->totalFunction > KZTOTAL_GROUPBY && c->distinctAggregate) out.Concat("DISTINCT ");
    if (c->source) {
        out.Concat(c->source->correlationName);
        out.Concat(".");
        out.Concat(c->dbExpression.Text());
    } else {
        KZSTRING expr;
        expr.Str(c->expression.Text());
        long pos = 0;
        KZSYNTAXTREE* parsed = nullptr;
        if (const long rc = GetExpr(expr, pos, &parsed)) return rc;
        TreeHolder hold(parsed);
        if (!AtEnd(expr, pos)) return ExpectedEnd(expr, pos);
        const long type = c->currentValue ? c->currentValue->DataType() : KZTYPE_TEXT;
        if (const long rc = WriteDirectExpr(out, parsed, type, local)) return rc;
    }
    if (totals && c->totalFunction > KZTOTAL_GROUPBY) out.Concat(")");
    return 0;
}

long KZQUERY::WriteDirectConditions(KZSTRING& out, long having, long joined, long* local) {
    bool any = false;
    for (long row = 1;; ++row) {
        bool rowHas = false;
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if ((c->totalFunction != KZTOTAL_NONE) != (having != 0) || c->IsStar()) continue;
            KZQUERYCONDITION* cond = FindColumnCondition(c, row);
            if (!cond) continue;
            if (!any) out.Concat(having ? " HAVING (" : joined ? " AND ((" : " WHERE (");
            else if (!rowHas) out.Concat(" OR (");
            else out.Concat(" AND ");
            any = true;
            rowHas = true;

            // The column as the criteria name it: an aggregate column of
            // HAVING stands for its aggregate, written around the reference.
            const bool aggregate = having && c->totalFunction > KZTOTAL_GROUPBY;
            KZSTRING ref;
            if (aggregate) {
                ref.Str(kHavingPlaceholder);
            } else if (c->source) {
                KZSTRING part;
                part.Str(c->source->alias.Text());
                AddObjectNameToUserSql(ref, part);
                ref.Concat(".");
                part.Str(c->expression.Text());
                AddObjectNameToUserSql(ref, part);
            } else {
                ref.Str(c->expression.Text());
            }
            KZSTRING criteria;
            criteria.Str(cond->text.Text());
            long pos = 0;
            KZSYNTAXTREE* parsed = nullptr;
            if (const long rc = ParseConditionExpr(ref, criteria, pos, &parsed)) return rc;
            TreeHolder hold(parsed);
            if (!AtEnd(criteria, pos)) return ExpectedEnd(criteria, pos);
            if (aggregate) {
                KZSTRING written;
                if (const long rc = WriteDirectColumn(written, c, local)) return rc;
                for (KZSYNTAXTREE* n = parsed->FirstNodeInSubtree(parsed); n; n = n->NextNodeInSubtree(parsed))
                    if (n->Data()->text == kHavingPlaceholder) {
                        n->Data()->text.Str(written.Text());
                        n->Data()->mark = kWrittenMark;
                    }
            }
            const long type = c->currentValue ? c->currentValue->DataType() : KZTYPE_TEXT;
            if (const long rc = WriteDirectExpr(out, parsed, type, local)) return rc;
        }
        if (!rowHas) break;
        out.Concat(")");
    }
    if (any && joined && !having) out.Concat(")");
    return 0;
}

long KZQUERY::CreateDirectSelectStatement(KZSTRING& out, long* local) {
    long dummy = 0;
    if (!local) local = &dummy;
    *local = 0;
    out.Str("SELECT ");
    long kindOfDb = 0;
    if (!cursor) return LogKzErr(100, "query", __LINE__);
    if (const long rc = cursor->DbType(&kindOfDb)) return rc;
    const bool db2 = kindOfDb == kDb2Family;
    KZQUERYEVALSCOPE scope;

    for (auto* it = columns.First(); it; it = it->Next()) it->Data()->fetched = 0;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->IsStar()) continue;
        if (totals) {
            c->fetched = c->totalFunction != KZTOTAL_NONE && (distinct.IntValue() == 0 || ShownThroughTwin(c));
        } else if (distinct.IntValue() != 0) {
            c->fetched = c->shown != 0;
        } else if (c->counter) {
            c->fetched = 1;
            if (db2)
                for (auto* later = it->Next(); later; later = later->Next())
                    if (later->Data()->source && later->Data()->dbExpression.IComp(c->dbExpression.Text()) == 0)
                        c->fetched = 0;
        } else if ((QueryKind() == KZQUERY_SELECT && c->shown) || (QueryKind() != KZQUERY_SELECT && !c->resultColumn)) {
            if (c->source) {
                if (const long rc = SelectDbColumn(c)) return rc;
            } else {
                for (auto* o = columns.First(); o; o = o->Next()) o->Data()->evaluationState = 0;
                c->evaluationState = 1;
                KZSTRING expr;
                expr.Str(c->expression.Text());
                if (const long rc = MarkSelectColumnsInExpr(expr, c)) return rc;
            }
        }
    }

    if (fetchRowKeys)
        if (const long rc = MarkRowKeyColumns()) return rc;

    if (distinct.IntValue() != 0) out.Concat("DISTINCT ");
    bool first = true;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!c->fetched) continue;
        if (!first) out.Concat(", ");
        first = false;
        if (const long rc = WriteDirectColumn(out, c, local)) return rc;
    }
    // Columns made of constants alone fetch nothing: the rows are still
    // selected, each as one constant the engine does not read.
    if (first) out.Concat("1");

    AppendFromList(out, sources);

    const bool joined = joins.First() != nullptr;
    if (joined) {
        out.Concat(" WHERE (");
        first = true;
        for (auto* it = joins.First(); it; it = it->Next()) {
            KZQUERYJOIN* j = it->Data();
            if (!first) out.Concat(" AND ");
            first = false;
            AppendJoinTerm(out, *j);
        }
        out.Concat(")");
    }
    if (const long rc = WriteDirectConditions(out, 0, joined, local)) return rc;

    bool grouped = false;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->totalFunction != KZTOTAL_GROUPBY || c->IsStar()) continue;
        out.Concat(grouped ? ", " : " GROUP BY ");
        grouped = true;
        if (const long rc = WriteDirectColumn(out, c, local)) return rc;
    }
    if (const long rc = WriteDirectConditions(out, 1, joined, local)) return rc;

    bool sorted = false;
    for (KZQUERYCOLUMN* c : SortColumns()) {
        // A constant sorts nothing; written out, a data source would read
        // a whole number as a select-list position.
        if (c->IsStar() || IsConstantColumn(c)) continue;
        out.Concat(sorted ? ", " : " ORDER BY ");
        sorted = true;
        if (const long rc = WriteDirectColumn(out, c, local)) return rc;
        if (c->sortDirection == -1) out.Concat(" DESC");
    }
    return 0;
}

// ---- the SELECT texts of local evaluation ----

long KZQUERY::CreateSelectStatement(KZSTRING& out) {
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        c->fetched = 0;
        if (c->IsStar()) continue;
        if (totals) c->fetched = c->totalFunction != KZTOTAL_NONE && (distinct.IntValue() == 0 || ShownThroughTwin(c));
        else c->fetched = distinct.IntValue() == 0 || c->shown;
    }
    MarkLocallyReadColumns();
    out.Str("SELECT ");
    bool first = true;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->resultColumn || !c->source || !c->readLocally) continue;
        if (!first) out.Concat(", ");
        first = false;
        out.Concat(c->source->correlationName);
        out.Concat(".");
        out.Concat(c->dbExpression.Text());
    }
    // No column read: the rows are still selected, each as one constant.
    if (first) out.Concat("1");
    AppendFromList(out, sources);
    first = true;
    for (auto* it = joins.First(); it; it = it->Next()) {
        KZQUERYJOIN* j = it->Data();
        out.Concat(first ? " WHERE " : " AND ");
        first = false;
        AppendJoinTerm(out, *j);
    }
    return 0;
}

long KZQUERY::CreateTotalSelectStatement(KZSTRING& out) {
    out.Str("SELECT ");
    long kindOfDb = 0;
    if (!cursor) return LogKzErr(100, "query", __LINE__);
    if (const long rc = cursor->DbType(&kindOfDb)) return rc;
    bool first = true;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->IsStar() || c->totalFunction == KZTOTAL_NONE) continue;
        if (!first) out.Concat(", ");
        first = false;
        if (c->CountsRows()) {
            out.Concat("COUNT(*)");
            continue;
        }
        if (totals) out.Concat(AggregateOpening(c->totalFunction));
        if (totals && c->totalFunction > KZTOTAL_GROUPBY && c->distinctAggregate) out.Concat("DISTINCT ");
        out.Concat(c->dbExpression.Text());
        if (c->totalFunction > KZTOTAL_GROUPBY) out.Concat(")");
    }
    out.Concat(" FROM ");
    out.Concat(localResultTable.Text());
    bool grouped = false;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->totalFunction != KZTOTAL_GROUPBY || c->IsStar()) continue;
        out.Concat(grouped ? ", " : " GROUP BY ");
        grouped = true;
        out.Concat(c->dbExpression.Text());
    }
    return 0;
}

long KZQUERY::CreateSortSelectStatement(KZSTRING& out) {
    out.Str("SELECT ");
    if (distinct.IntValue() != 0) out.Concat("DISTINCT ");
    bool first = true;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!c->fetched) continue;
        if (!first) out.Concat(", ");
        first = false;
        out.Concat(c->dbExpression.Text());
    }
    out.Concat(" FROM ");
    out.Concat(localResultTable.Text());
    std::vector<const KZQUERYCOLUMN*> cols;
    std::vector<std::string> exprs;
    for (auto* it = columns.First(); it; it = it->Next()) {
        exprs.push_back(savedExpressions.size() == size_t(columns.Count()) ? savedExpressions[cols.size()].first
                                                                             : it->Data()->expression.Text());
        cols.push_back(it->Data());
    }
    bool sorted = false;
    for (const KZQUERYCOLUMN* c : SortColumns()) {
        if (IsConstantColumn(c)) continue;
        const size_t i = static_cast<size_t>(std::find(cols.begin(), cols.end(), c) - cols.begin());
        out.Concat(sorted ? ", " : " ORDER BY ");
        sorted = true;
        out.Concat(SortedColumn(totals != 0, cols, exprs, i)->dbExpression.Text());
        if (c->sortDirection == -1) out.Concat(" DESC");
    }
    return 0;
}
