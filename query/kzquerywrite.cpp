// User SQL from a query design: the text the host shows and the stored
// query record keeps. The reader of user SQL rebuilds the same design from
// it.
#include <string>
#include <string_view>
#include <vector>

#include "base/kzerror.h"
#include "query/kzquery.h"

namespace {

const char* const kAggregateNames[] = {"COUNT(", "SUM(", "AVG(", "MIN(", "MAX("};

// A name the reader takes as one name token as it stands: a letter (bytes
// from 0x80 count as letters), then letters, digits and '_'. Any other name
// (blanks, quotes, operators) is written in [ ], so that a quote in a name
// is never read as a literal's quote.
bool NeedsBrackets(const char* text) {
    if (text == nullptr || *text == '\0' || std::string_view(text) == "*") return false;
    auto letter = [](unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; };
    if (!letter(static_cast<unsigned char>(text[0]))) return true;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return true;
    }
    return false;
}

void AddName(KZSTRING& sql, const char* name) {
    if (NeedsBrackets(name) && std::string_view(name).find(']') == std::string_view::npos) {
        sql.Concat("[");
        sql.Concat(name);
        sql.Concat("]");
    } else {
        sql.Concat(name);
    }
}

// The column reference: alias.expression, or the expression of a column
// without a source.
void AddReference(KZSTRING& sql, KZQUERYCOLUMN* c) {
    if (c->source) {
        AddName(sql, c->source->alias.Text());
        sql.Concat(".");
        AddName(sql, c->expression.Text());
    } else {
        sql.Concat(c->expression.Text());
    }
}

// Digits only: what ORDER BY reads as a place in the select list.
bool IsDigitsOnly(const char* text) {
    if (text == nullptr || *text == '\0') return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

bool IsAggregate(long total) { return total >= KZTOTAL_COUNT && total <= KZTOTAL_MAX; }

// The reference wrapped in its aggregate call when it has one. In the
// SELECT list, HAVING and ORDER BY an aggregate written with DISTINCT keeps
// it: COUNT(DISTINCT x) counts something else than COUNT(x).
void AddTotalReference(KZSTRING& sql, KZQUERYCOLUMN* c) {
    if (IsAggregate(c->totalFunction)) {
        sql.Concat(kAggregateNames[c->totalFunction - KZTOTAL_COUNT]);
        if (c->distinctAggregate) sql.Concat("DISTINCT ");
        AddReference(sql, c);
        sql.Concat(")");
    } else {
        AddReference(sql, c);
    }
}

}  // namespace

void KZQUERY::AddObjectNameToUserSql(KZSTRING& sql, KZSTRING& objectName) { AddName(sql, objectName.Text()); }

long KZQUERY::ConvertToUserSQL(KZSTRING& out) {
    out.Str("");
    const long k = kind.IntValue();
    long rc = 0;
    switch (k) {
    case KZQUERY_SELECT:
        AddSelectClauseToUserSql(out);
        AddFromClauseToUserSql(out);
        rc = AddWhereClauseToUserSql(out);
        break;
    case KZQUERY_INSERT:
        out.Str("INSERT ");
        AddIntoClauseToUserSql(out);
        AddInsertColumnsClauseToUserSql(out);
        AddSelectClauseToUserSql(out);
        AddFromClauseToUserSql(out);
        rc = AddWhereClauseToUserSql(out);
        break;
    case KZQUERY_UPDATE:
        out.Str("UPDATE ");
        AddFromClauseToUserSql(out);
        AddSetClauseToUserSql(out);
        return AddWhereClauseToUserSql(out);
    case KZQUERY_DELETE:
        out.Str("DELETE ");
        AddFromClauseToUserSql(out);
        return AddWhereClauseToUserSql(out);
    case KZQUERY_MAKETABLE:
        AddSelectClauseToUserSql(out);
        AddIntoClauseToUserSql(out);
        AddFromClauseToUserSql(out);
        rc = AddWhereClauseToUserSql(out);
        break;
    default:
        return 0;
    }
    if (rc) return rc;
    AddGroupByClauseToUserSql(out);
    if (long hrc = AddHavingClauseToUserSql(out)) return hrc;
    AddOrderByClauseToUserSql(out);
    return 0;
}

std::vector<KZQUERYCOLUMN*> KZQUERY::UserSqlSelectItems() {
    std::vector<KZQUERYCOLUMN*> items;
    const bool insert = kind.IntValue() == KZQUERY_INSERT;
    for (int pass = insert ? 0 : 2; pass < (insert ? 2 : 3); ++pass) {
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (!c->resultColumn || c->expression.IsEmpty()) continue;
            if (!c->shown && !c->IsStar()) continue;
            if (pass == 0 && c->destinationColumn.IsEmpty()) continue;
            if (pass == 1 && !c->destinationColumn.IsEmpty()) continue;
            items.push_back(c);
        }
    }
    return items;
}

void KZQUERY::AddSelectClauseToUserSql(KZSTRING& sql) {
    sql.Concat(sql.IsEmpty() ? "SELECT " : " \nSELECT ");
    if (distinct.IntValue() != 0) sql.Concat("DISTINCT ");
    bool first = true;
    for (KZQUERYCOLUMN* c : UserSqlSelectItems()) {
        if (!first) sql.Concat(", ");
        first = false;
        if (totals) AddTotalReference(sql, c);
        else AddReference(sql, c);
        if (c->expression.Comp(c->name.Text()) != 0) {
            sql.Concat(" AS ");
            AddName(sql, c->name.Text());
        }
    }
}

void KZQUERY::AddIntoClauseToUserSql(KZSTRING& sql) {
    if (intoTable.IsEmpty()) return;
    sql.Concat(" \nINTO ");
    AddName(sql, intoTable.Text());
    if (!inFile.IsEmpty()) {
        sql.Concat(" IN '");
        sql.Concat(inFile.Text());
        sql.Concat("'");
    }
}

void KZQUERY::AddInsertColumnsClauseToUserSql(KZSTRING& sql) {
    sql.Concat(" (");
    bool first = true;
    for (auto* it = columns.First(); it; it = it->Next()) {
        if (it->Data()->destinationColumn.IsEmpty()) continue;
        if (!first) sql.Concat(", ");
        first = false;
        AddName(sql, it->Data()->destinationColumn.Text());
    }
    sql.Concat(")");
}

void KZQUERY::AddFromClauseToUserSql(KZSTRING& sql) {
    bool first = true;
    for (auto* it = sources.First(); it; it = it->Next()) {
        KZQUERYSOURCE* s = it->Data();
        if (first) {
            if (kind.IntValue() != KZQUERY_UPDATE) sql.Concat(" \nFROM ");
        } else {
            sql.Concat(", ");
        }
        first = false;
        AddName(sql, s->name.Text());
        if (s->alias.IComp(s->name.Text()) != 0) {
            sql.Concat(" ");
            AddName(sql, s->alias.Text());
        }
    }
    for (auto* it = joins.First(); it; it = it->Next()) {
        KZQUERYJOIN* j = it->Data();
        if (!j->left || !j->right || !j->left->source || !j->right->source) continue;
        const char* la = j->left->source->alias.Text();
        const char* ra = j->right->source->alias.Text();
        sql.Concat(", ");
        AddName(sql, la);
        sql.Concat(" INNER JOIN ");
        AddName(sql, ra);
        sql.Concat(" ON ");
        AddName(sql, la);
        sql.Concat(".");
        AddName(sql, j->left->name.Text());
        sql.Concat("=");
        AddName(sql, ra);
        sql.Concat(".");
        AddName(sql, j->right->name.Text());
    }
}

void KZQUERY::AddSetClauseToUserSql(KZSTRING& sql) {
    sql.Concat(" \nSET ");
    bool first = true;
    // Every assignment of the design is written, whatever the open query's
    // read-only flags say: saving a design never drops an assignment.
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->updateTo.IsEmpty()) continue;
        if (!first) sql.Concat(", ");
        first = false;
        AddReference(sql, c);
        sql.Concat("=");
        sql.Concat(c->updateTo.Text());
    }
}

// The condition rows of WHERE (having false) or HAVING (having true).
long KZQUERY::WriteConditions(KZSTRING& sql, bool having) {
    bool any = false;
    for (long row = 1;; ++row) {
        bool rowOpen = false;
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            const bool totalled = totals && c->totalFunction != KZTOTAL_NONE;
            if (having ? !totalled : totalled) continue;
            KZQUERYCONDITION* condition = FindColumnCondition(c, row);
            if (!condition) continue;
            KZSTRING reference;
            if (having) AddTotalReference(reference, c);
            else AddReference(reference, c);
            KZSYNTAXTREE* tree = nullptr;
            long pos = 0;
            if (long rc = ParseConditionExpr(reference, condition->text, pos, &tree)) return rc;
            std::string rest = condition->text.Text() + pos;
            if (rest.find_first_not_of(" \t\r\n") != std::string::npos) {
                tree->DestroyTree();
                std::string shown = condition->text.Text();
                shown.insert(static_cast<size_t>(pos), "<-- ");
                return LogError("Expected end of expression '%s'.", shown.c_str());
            }
            KZSTRING text;
            ExprToString(tree, text, 0, nullptr);
            tree->DestroyTree();
            if (!any) sql.Concat(having ? " \nHAVING (" : " \nWHERE (");
            else if (!rowOpen) sql.Concat(" OR (");
            else sql.Concat(" AND ");
            any = rowOpen = true;
            sql.Concat(text.Text());
        }
        if (!rowOpen) break;
        sql.Concat(")");
    }
    return 0;
}

long KZQUERY::AddWhereClauseToUserSql(KZSTRING& sql) { return WriteConditions(sql, false); }

void KZQUERY::AddGroupByClauseToUserSql(KZSTRING& sql) {
    if (!totals) return;
    bool first = true;
    for (auto* it = columns.First(); it; it = it->Next()) {
        if (it->Data()->totalFunction != KZTOTAL_GROUPBY) continue;
        sql.Concat(first ? " \nGROUP BY " : ", ");
        first = false;
        AddReference(sql, it->Data());
    }
}

long KZQUERY::AddHavingClauseToUserSql(KZSTRING& sql) {
    if (!totals) return 0;
    return WriteConditions(sql, true);
}

void KZQUERY::AddOrderByClauseToUserSql(KZSTRING& sql) {
    bool first = true;
    for (KZQUERYCOLUMN* c : SortColumns()) {
        if (c->sortDirection != 1 && c->sortDirection != -1) continue;
        sql.Concat(first ? " \nORDER BY " : ", ");
        first = false;
        // A select item that is a whole number would be read back as a
        // place in the select list: it is written as its own place.
        if (const long place = IsDigitsOnly(c->expression.Text()) ? SelectItemPlace(c) : 0) {
            sql.Concat(std::to_string(place).c_str());
        } else if (totals) {
            // A total sorts by its aggregate, as it was written.
            AddTotalReference(sql, c);
        } else {
            AddReference(sql, c);
        }
        if (c->sortDirection == -1) sql.Concat(" DESC");
    }
}

// The place the reader of user SQL gives a select item in ORDER BY: its
// place among the written items, "*" not counted; 0 for a column not
// written there.
long KZQUERY::SelectItemPlace(const KZQUERYCOLUMN* column) {
    long place = 0;
    for (KZQUERYCOLUMN* c : UserSqlSelectItems()) {
        if (c->IsStar()) continue;
        ++place;
        if (c == column) return place;
    }
    return 0;
}
