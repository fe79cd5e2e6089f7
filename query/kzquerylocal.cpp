// Local evaluation: the rows of the base SELECT pass through the engine,
// which computes the calculated columns and tests the condition rows, into
// work tables of the work data source (a WHERE pass, and for designs with
// totals a HAVING pass over the data source's aggregate of the first).
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "access/kzdb.h"
#include "base/kzdate.h"
#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable.h"
#include "catalog/kzworktables.h"
#include "query/kzquery.h"
#include "query/kzquerybind.h"
#include "query/kzqueryparts.h"
#include "sql/kzeval.h"
#include "sql/kzfunction.h"
#include "sql/kzsyntax.h"

using kzquery::TreeHolder;

namespace {

bool OnlyBlanksFrom(const KZSTRING& text, long pos) {
    for (const char* s = text.Text() + pos; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
    return true;
}

// A new table from a design and a connection of its own on it, opened on
// all its rows for writing; Finish closes it, drops the table when the pass
// failed, and disconnects, every error held.
class WorkTableWriter {
public:
    explicit WorkTableWriter(KZDATABASE* db) : m_db(db), m_copy(db) {}
    WorkTableWriter(const WorkTableWriter&) = delete;
    WorkTableWriter& operator=(const WorkTableWriter&) = delete;

    long Open(const char* connectString, const char* table) {
        m_connectString = connectString;
        m_table = table;
        long kind = 0;
        if (const long rc = m_db->DbType(connectString, &kind)) return rc;
        m_kind = kind;
        std::string sql = "select * from ";
        if (const long rc = AppendSqlTableName(sql, kind, table)) return rc;
        m_drop = "drop table ";
        AppendSqlTableName(m_drop, kind, table);
        if (const long rc = m_copy.Connect(connectString)) return rc;
        m_connected = true;
        // The rows go in as one transaction: a commit per row would sync the
        // file once per row. The DB2 kinds' transaction spans every DB2
        // connection of the process: there, and for a driver without
        // transactions, each row is written as it comes.
        if (kind == KZDBTYPE_ORACLE || kind == KZDBTYPE_DBASE) {
            if (m_copy.BeginTrans() == 0) m_inTrans = true;
            else ClearLastError();
        }
        // Forward-only where the query library writes: the result then
        // keeps only the row being written, not every row written.
        const long forwardOnly = kind == KZDBTYPE_ORACLE || kind == KZDBTYPE_DBASE ? 1 : 0;
        if (const long rc = m_copy.Open(sql.c_str(), forwardOnly)) return rc;
        m_opened = true;
        // The rows cross to the database thread in sets.
        return m_copy.WriteBehind(true);
    }
    // Each write also starts the next row's new record, so that a row
    // costs no request of the database thread of its own.
    long Write(const std::vector<KZQUERYCOLUMN*>& columns) {
        if (!m_newRecord) {
            if (const long rc = m_copy.CreateNewRecord()) return rc;
            m_newRecord = true;
        }
        short n = 1;
        for (KZQUERYCOLUMN* c : columns) {
            // A floating column's dBase F field keeps 10 places.
            if (c->floating && m_kind == KZDBTYPE_DBASE) m_rounding.Count(c->currentValue, 10, c->Name());
            if (const long rc = m_copy.PutColumn(n++, *c->currentValue)) return rc;
        }
        m_newRecord = false;
        const long rc = m_copy.UpdateAndCreateNewRecord(0);
        if (rc == 0) m_newRecord = true;
        return rc;
    }
    // After the pass failed (rc): the rows kept before the failure are
    // written first, and one of them that fails is the pass's failure, as
    // it came first.
    long WriteKeptRows(long rc) {
        if (rc == 0 || !m_copy.WritesPending()) return rc;
        HoldError(1);
        const long failed = m_copy.FlushWrites();
        HoldError(0);
        return failed ? m_copy.WriteFailure() : rc;
    }
    // 0, or the failure of the last set, the close (the DB2 kinds'
    // commit) or the commit (the table is then dropped too): the table is
    // filled only once its last set is written and its close holds.
    long Finish(bool failed) {
        long rc = 0;
        if (!failed) {
            rc = m_copy.FlushWrites();
            if (rc == 0 && m_opened) {
                rc = m_copy.Close();
                m_opened = false;
            }
            if (rc == 0 && m_inTrans) {
                rc = m_copy.CommitTrans();
                if (rc == 0) m_inTrans = false;
            }
            failed = rc != 0;
        }
        HoldError(1);
        if (m_opened) m_copy.Close();
        if (m_inTrans) m_copy.RollbackTrans();
        if (failed) {
            // Without a working connection of its own the table is dropped
            // over a new one, so that no work table outlives a failure.
            if (!m_connected && m_copy.Connect(m_connectString.c_str()) == 0) m_connected = true;
            if (m_connected && !m_drop.empty() && m_copy.Execute(m_drop.c_str()) == 0)
                UnlistWorkTable(*m_db, m_connectString.c_str(), m_table.c_str());
        }
        if (m_connected) m_copy.Disconnect();
        m_opened = m_connected = m_inTrans = false;
        HoldError(0);
        if (!failed) m_rounding.Warn();
        return rc;
    }

private:
    KZDATABASE* m_db;
    KZDB m_copy;
    std::string m_connectString;
    std::string m_table;
    std::string m_drop;
    bool m_connected = false;
    bool m_opened = false;
    bool m_inTrans = false;
    bool m_newRecord = false;  // a new record is started and not yet written
    long m_kind = 0;
    kzquery::RoundingCount m_rounding;
};

// The widest dBase character field, and a code of this file only: a row's
// computed text does not fit such a field unchanged.
constexpr long kDbaseCharWidth = 254;
constexpr long kTextNeedsMemo = -1000115;

// A text the engine computes has no length of its own. Where the work table
// is a dBase table, a memo costs a block of the memo file per row, written
// and read again; such a text goes into a character field of the widest
// size as long as every row's text is kept there unchanged.
bool ComputedText(const KZQUERYCOLUMN* c) {
    return c->currentValue && c->currentValue->DataType() == KZTYPE_TEXT && !c->sourceTable;
}

// Whether a dBase character field gives text back as it was written: it
// holds at most its width in bytes (a code page has no more bytes than
// UTF-8) and drops trailing blanks.
bool FitsCharField(const KZSTRING& text) {
    const char* t = text.Text();
    const size_t n = strnlen(t, kDbaseCharWidth + 1);
    return n <= static_cast<size_t>(kDbaseCharWidth) && (n == 0 || t[n - 1] != ' ');
}

// A work table on dBase keeps its texts as UTF-8 (its file names no code
// page): a source text of width w takes up to 4 w bytes there. A wider one
// than a character field holds goes into the widest field while its texts
// fit, else into a memo.
bool WideText(const KZQUERYCOLUMN* c) {
    return c->currentValue && c->currentValue->DataType() == KZTYPE_TEXT && c->sourceTable &&
           c->width * 4 > kDbaseCharWidth && c->width <= kDbaseCharWidth;
}
long Utf8Width(const KZQUERYCOLUMN* c, bool wideAsMemo) {
    if (c->width < 1 || c->width > kDbaseCharWidth) return c->width;
    return WideText(c) ? (wideAsMemo ? 0 : kDbaseCharWidth) : c->width * 4;
}

long MakeWorkTable(KZDATABASE* db, const std::vector<KZQUERYCOLUMN*>& columns, const std::vector<bool>& asTotal,
                   std::unique_ptr<KZTABLE>& design, bool computedAsChar = false, bool wideAsMemo = false) {
    KZTABLE* made = nullptr;
    if (const long rc = db->CreateTable(&made, "TMP")) return rc;
    design.reset(made);
    long kind = 0;
    if (const long rc = db->DbType(design->ConnectString(), &kind)) return rc;
    for (size_t i = 0; i < columns.size(); ++i) {
        KZQUERYCOLUMN* c = columns[i];
        if (asTotal[i]) {
            // The total's places as the open set them (at least 6, every
            // place of the column summed), and its width where the kind
            // holds it.
            auto* column = design->AddColumn(c->Name(), "", KZCOL_NUMBER, 19,
                                             static_cast<short>(std::max(c->decimals, 6L)), 1, "", "", "", "");
            // On dBase 19 digits make the widest field other dBase programs
            // read, N(20, places).
            const long declared = c->width == 32 ? 0 : c->width;  // 32: no length declared
            if (column && kind == KZDBTYPE_DBASE) column->Data()->length.Int(19);
            else if (column) kzquery::KeepDeclaredDigits(*column->Data(), kind, std::max({declared, 19L, kzquery::TotalWidth(*c, kind)}));
        } else {
            if (!c->currentValue) c->AllocateData(KZTYPE_TEXT);
            // A text the engine computes has no length of its own: a memo
            // column takes it whole (a text column would refuse it).
            const long type = c->currentValue->DataType();
            long width = !ComputedText(c) ? c->width : computedAsChar ? kDbaseCharWidth : 0;
            if (kind == KZDBTYPE_DBASE && type == KZTYPE_TEXT && !ComputedText(c)) width = Utf8Width(c, wideAsMemo);
            auto* column = design->AddColumn(c->Name(), "", static_cast<short>(type), width,
                                             static_cast<short>(c->decimals), static_cast<short>(c->nullable), "",
                                             "", "", "");
            if (column) {
                kzquery::KeepDeclaredDigits(*column->Data(), kind, c->width);
                // A floating column stays floating: no places to round to.
                if (c->floating) column->Data()->decimals.Clear();
            }
        }
    }
    // Work tables a killed job left in this data source go first, and this
    // one is listed until it is dropped.
    ReclaimWorkTables(*db, design->ConnectString());
    design->listAsWorkTable = true;
    design->utf8Texts = true;
    return design->CreateDb();
}

// Takes the fetched row into the query's columns (the source columns the
// pass reads), computes the calculated ones and tests the conditions: pass
// tells whether the row meets them.
long JudgeFetchedRow(KZQUERY& query, KZDB* cursor, long& pass) {
    long rc = 0;
    short n = 1;
    for (auto* it = query.columns.First(); it && rc == 0; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->resultColumn) {
            c->evaluationState = 0;
            continue;
        }
        if (!c->currentValue) c->AllocateData(KZTYPE_TEXT);
        c->evaluationState = 2;
        if (c->source && c->readLocally) rc = cursor->GetColumn(n++, *c->currentValue);
    }
    if (rc == 0) rc = query.EvaluateSelectedColumnExpressions();
    if (rc == 0) rc = query.EvaluateSelectedColumnConditions(&pass, 0);
    return rc;
}

// A value the data source delivered cut would be stored or decide a
// condition: the pass fails, naming it.
long CutValueRefused(const std::string& cut) {
    return LogError("%s  A query the engine evaluates itself takes every value whole; its rows cannot be shown.",
                    cut.c_str());
}

// Reads every row of the cursor into a work table: row(pass) takes one
// fetched row and sets pass when it belongs in the table. The writer is
// finished either way (committed, or rolled back and its table dropped).
// A row the data source delivered with a value cut (a DB2 text longer than
// LONG VARCHAR) fails the pass, naming the column, when the cut value would
// be stored or decides a condition: neither may take it for the whole one.
template <class Row>
long FillWorkTable(KZQUERY& query, KZDB* cursor, WorkTableWriter& writer, long rc,
                   const std::vector<KZQUERYCOLUMN*>& part, Row row) {
    KZQUERYEVALSCOPE scope;
    kzquery::CutValueWatch watch;
    std::vector<KZQUERYCOLUMN*> judged;  // the columns that carry conditions
    for (auto* it = query.columns.First(); it; it = it->Next())
        if (it->Data()->conditions.First()) judged.push_back(it->Data());
    while (rc == 0) {
        watch.BeforeFetch();
        rc = cursor->FetchNext();
        if (rc == KZ_EOF) {
            ClearLastError();
            rc = 0;
            break;
        }
        if (rc) break;
        std::string cut;
        const bool arrivedCut = watch.Cut(cut);
        long pass = 0;
        rc = row(pass);
        if (arrivedCut && (rc == 0 || rc == kTextNeedsMemo) &&
            ((pass && query.StoresCutValue(cut, part)) || query.StoresCutValue(cut, judged))) {
            ClearWarning();
            rc = CutValueRefused(cut);
            break;
        }
        if (rc == 0 && pass) rc = writer.Write(part);
        // The host asked to stop: the table goes with the failed pass.
        if (rc == 0 && StopRequested()) rc = LogKzErr(KZ_CANCELED, "query", __LINE__);
    }
    rc = writer.WriteKeptRows(rc);
    if (const long done = writer.Finish(rc != 0); rc == 0) rc = done;
    return rc;
}

// The shown columns of a totals design that a pass does not write but that
// show a grouping column it writes (same source and expression: a shown
// column that carries a condition beside its hidden grouping twin), each
// with that twin. Found before the pass renames the twins' expressions.
std::vector<std::pair<KZQUERYCOLUMN*, KZQUERYCOLUMN*>> GroupTwins(KZQUERY& query,
                                                                  const std::vector<KZQUERYCOLUMN*>& part) {
    std::vector<std::pair<KZQUERYCOLUMN*, KZQUERYCOLUMN*>> twins;
    if (!query.totals) return twins;
    for (auto* it = query.FirstColumnItem(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!c->shown || c->IsStar() || c->totalFunction != KZTOTAL_NONE) continue;
        for (KZQUERYCOLUMN* g : part)
            if (g->totalFunction == KZTOTAL_GROUPBY && g->source == c->source &&
                g->expression.IComp(c->expression.Text()) == 0) {
                twins.emplace_back(c, g);
                break;
            }
    }
    return twins;
}

// The twins read the work-table column of their grouping column, so that
// each row's value is copied to them as the rows are read.
// Marks the HAVING pass while it runs: names then mean the total columns.
struct HavingPass {
    bool& on;
    explicit HavingPass(bool& flag) : on(flag) { on = true; }
    ~HavingPass() { on = false; }
    HavingPass(const HavingPass&) = delete;
    HavingPass& operator=(const HavingPass&) = delete;
};

void FollowGroupTwins(const std::vector<std::pair<KZQUERYCOLUMN*, KZQUERYCOLUMN*>>& twins, bool saveDbExpression) {
    for (const auto& [c, g] : twins) {
        c->expression.Str(g->expression.Text());
        if (saveDbExpression) c->savedDbExpression.Str(c->dbExpression.Text());
        c->dbExpression.Str(g->dbExpression.Text());
    }
}

// The sources' columns that a group key reads as it is, each with its key.
// In the HAVING pass they hold the group's key, as every row of the group
// did: a condition the WHERE clause puts on the key that names the source's
// column again (t.ID >= t.ID under GROUP BY t.ID) reads the key there, not
// an emptied column.
std::vector<std::pair<KZQUERYCOLUMN*, KZQUERYCOLUMN*>> KeyedSourceColumns(KZQUERY& query) {
    std::vector<std::pair<KZQUERYCOLUMN*, KZQUERYCOLUMN*>> keyed;
    for (auto* it = query.FirstColumnItem(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->IsStar() || c->totalFunction != KZTOTAL_NONE || !c->source || c->dbExpression.IsEmpty()) continue;
        for (auto* jt = query.FirstColumnItem(); jt; jt = jt->Next()) {
            KZQUERYCOLUMN* g = jt->Data();
            if (g->totalFunction == KZTOTAL_GROUPBY && g->source == c->source &&
                g->savedDbExpression.IComp(c->dbExpression.Text()) == 0) {
                keyed.emplace_back(c, g);
                break;
            }
        }
    }
    return keyed;
}

void CopyKeys(const std::vector<std::pair<KZQUERYCOLUMN*, KZQUERYCOLUMN*>>& keyed) {
    for (const auto& [c, g] : keyed) {
        if (!g->currentValue) continue;
        if (!c->currentValue || c->currentValue->DataType() != g->currentValue->DataType())
            c->AllocateData(g->currentValue->DataType());
        c->currentValue->KZSTRING::Str(g->currentValue->Text());  // the stored value as it is
    }
}

// Points the columns a pass writes at their columns of its work table
// (their first pass keeps what they read before, saveDbExpression), and the
// shown twins of its group keys with them.
void PointAtWorkTable(KZQUERY& query, const std::vector<KZQUERYCOLUMN*>& part, KZTABLE& design,
                      bool saveDbExpression) {
    const auto twins = GroupTwins(query, part);
    auto* tc = design.FirstColumnItem();
    for (KZQUERYCOLUMN* c : part) {
        if (!tc) break;
        c->expression.Str(tc->Data()->Name());
        if (saveDbExpression) c->savedDbExpression.Str(c->dbExpression.Text());
        c->dbExpression.Str(tc->Data()->DbName());
        tc = tc->Next();
    }
    FollowGroupTwins(twins, saveDbExpression);
}

}  // namespace

long KZQUERY::EvaluateSelectedColumnExpressions() {
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->evaluationState != 0 || c->IsStar()) continue;
        if (c->CountsRows()) {
            // Every row counts: the work table holds a 1 for COUNT to count.
            if (!c->currentValue || c->currentValue->DataType() != KZTYPE_NUMBER) c->AllocateData(KZTYPE_NUMBER);
            c->currentValue->Str("1");
            c->evaluationState = 2;
            continue;
        }
        if (!c->currentValue) c->AllocateData(KZTYPE_TEXT);
        KZSTRING value;
        long type = c->currentValue->DataType();
        if (const long rc = EvaluateColumnValue(c, value, type, 0)) return rc;
        // A column computed on the way through another's expression has
        // its value already.
        if (c->evaluationState != 2) {
            c->currentValue->Str(value.Text());
            c->evaluationState = 2;
        }
    }
    return 0;
}

// The condition row of column c as one expression text: the column's
// reference with the criteria.
namespace {

// Whether an expression joins texts with "&" (outside quoted texts).
bool JoinsTexts(const char* expr) {
    char quote = 0;
    for (const char* p = expr ? expr : ""; *p; ++p) {
        if (quote) {
            if (*p == quote) quote = 0;
        } else if (*p == '\'' || *p == '"') {
            quote = *p;
        } else if (*p == '&') {
            return true;
        }
    }
    return false;
}

}  // namespace

long KZQUERY::ConditionExprText(KZQUERYCOLUMN* c, KZQUERYCONDITION* cond, std::string& out) {
    KZSTRING ref;
    if (c->source) {
        ref.Str("[");
        ref.Concat(c->source->alias.Text());
        ref.Concat("].[");
        ref.Concat(c->name.Text());
        ref.Concat("]");
    } else if (c->totalFunction == KZTOTAL_NONE && c->currentValue && c->currentValue->DataType() == KZTYPE_TEXT &&
               !c->IsStar() && !JoinsTexts(c->expression.Text())) {
        // A calculated text is tested by its expression, in the condition's
        // own evaluation: a function of NULL is unknown there, an empty
        // text a function gives is a value.
        ref.Str("(");
        ref.Concat(c->expression.Text());
        ref.Concat(")");
    } else {
        ref.Str("[");
        ref.Concat(c->name.Text());
        ref.Concat("]");
    }
    KZSTRING criteria;
    criteria.Str(cond->text.Text());
    long pos = 0;
    KZSYNTAXTREE* parsed = nullptr;
    if (const long rc = ParseConditionExpr(ref, criteria, pos, &parsed)) return rc;
    TreeHolder hold(parsed);
    if (!OnlyBlanksFrom(criteria, pos)) {
        std::string marked = criteria.Text();
        marked.insert(std::min(static_cast<size_t>(pos), marked.size()), "<-- ");
        return LogError("Expected end of expression '%s'.", marked.c_str());
    }
    if (const long rc = TypeDateParameters(parsed)) return rc;
    KZSTRING text;
    ExprToString(parsed, text, 0, nullptr);
    out = text.Text();
    return 0;
}

// A parameter compared with a date (or with days added to one) is a date:
// its answer, read as a typed date, stands in the condition as a date
// literal, which the evaluator reads as a date.
long KZQUERY::TypeDateParameters(KZSYNTAXTREE* tree) {
    for (KZSYNTAXTREE* n = tree->FirstNodeInSubtree(tree); n; n = n->NextNodeInSubtree(tree)) {
        KZSYNTAXNODE* d = n->Data();
        if (d->isFunction || n->LeftSubtree() || n->RightSubtree() || d->text.Text()[0] != '[') continue;
        std::unique_ptr<KZSTRING> literal;
        if (const long rc = ReadEscapeLiteral(d->text.Text(), literal)) return rc;
        if (literal || Column(d->text.Text())) continue;
        const long placed = ParameterContextType(n);
        if (placed != KZTYPE_DATE && placed != KZTYPE_TIMESTAMP) continue;
        const std::string parameter = d->text.Text();
        KZSTRING answer;
        long answerType = KZTYPE_TEXT;
        bool host = false;
        if (const long rc = kzquery::HostIdentifier(Database(), parameter.c_str(), answer, answerType, host)) return rc;
        if (host) continue;
        if (const long rc = PromptUserForIdentifierValue(parameter.c_str(), answer, answerType)) return rc;
        KZSTRING* raw = nullptr;
        KZSTRING::Create(&raw, static_cast<short>(placed), 0);
        std::unique_ptr<KZSTRING> value(raw);
        if (!value) return LogKzErr(99, "query", __LINE__);
        if (!ReadTypedDate(*value, answer.Text()))
            return LogError("The answer '%s' for the parameter '%s' is not a valid date.", answer.Text(),
                            kzquery::Unbracket(parameter.c_str()).c_str());
        if (value->IsEmpty()) continue;
        KeepParameterAsDate(parameter.c_str(), *value);
        KZSTRING edit;
        value->ToEditString(edit, nullptr);
        const std::string written = std::string(placed == KZTYPE_DATE ? "[d'" : "[dt'") + edit.Text() + "']";
        d->text.Str(written.c_str());
    }
    return 0;
}

long KZQUERY::EvaluateSelectedColumnConditions(long* pass, unsigned long having) {
    *pass = 1;
    for (long row = 1;; ++row) {
        bool any = false;
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            const bool takesPart =
                having ? c->totalFunction != KZTOTAL_NONE : (!totals || c->totalFunction == KZTOTAL_NONE);
            if (!takesPart) continue;
            KZQUERYCONDITION* cond = FindColumnCondition(c, row);
            if (!cond) continue;
            any = true;
            *pass = 1;
            const std::string* text = localBindings ? localBindings->ConditionText(cond) : nullptr;
            std::string made;
            if (!text) {
                if (const long rc = ConditionExprText(c, cond, made)) return rc;
                text = localBindings ? &localBindings->KeepConditionText(cond, std::move(made)) : &made;
            }
            KZSTRING value;
            long type = 0;
            // A text joined by "&" is a value even when empty ("&" joins
            // NULL as the empty text): its condition compares as before. A
            // calculated text of a function of NULL is NULL.
            const bool calculatedText = !c->source && c->currentValue &&
                                        (c->currentValue->DataType() == KZTYPE_TEXT ||
                                         c->currentValue->DataType() == KZTYPE_MEMO) &&
                                        JoinsTexts(c->expression.Text());
            if (calculatedText) {
                if (const long rc = EvaluateExpressionText(text->c_str(), value, type, 0)) return rc;
            } else {
                // A row or group passes only where its condition is true.
                KZCONDITIONSCOPE threeValued;
                // A hidden calculated column that only carries a condition
                // (NOT (a LIKE b)) is a condition itself: its value is taken
                // again with unknown kept unknown.
                if (!having && !c->source && !c->shown && c->totalFunction == KZTOTAL_NONE && c->currentValue &&
                    !c->IsStar()) {
                    long own = c->currentValue->DataType();
                    if (const long rc = EvaluateColumnValue(c, value, own, 0)) return rc;
                    c->currentValue->Str(value.Text());
                }
                if (const long rc = EvaluateExpressionText(text->c_str(), value, type, 0)) return rc;
            }
            const bool holds = !value.IsEmpty() && !(type == KZTYPE_NUMBER && value.FloatValue() == 0);
            if (!holds) {
                *pass = 0;
                break;
            }
        }
        if (!any || *pass) return 0;
    }
}

long KZQUERY::CreateSelectResultSet(KZSTRING& table) {
    // The columns that count, sum or average hold numbers once aggregated,
    // but here each row's own value, in the type of what they read (a
    // count of a text column reads text).
    if (totals) {
        for (auto* it = columns.First(); it; it = it->Next())
            it->Data()->evaluationState = it->Data()->resultColumn ? 0 : 2;
        KZQUERYEVALSCOPE scope;
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            // A calculated group key or extreme is stored with the type of
            // its value, so that its groups sort as numbers or dates.
            const bool computed = !c->source && (c->totalFunction == KZTOTAL_GROUPBY ||
                                                 c->totalFunction == KZTOTAL_MIN || c->totalFunction == KZTOTAL_MAX);
            if (!c->resultColumn || c->IsStar() ||
                (c->totalFunction != KZTOTAL_COUNT && c->totalFunction != KZTOTAL_SUM &&
                 c->totalFunction != KZTOTAL_AVG && !computed))
                continue;
            if (c->CountsRows()) {
                c->AllocateData(KZTYPE_NUMBER);
                continue;
            }
            if (!c->currentValue) c->AllocateData(KZTYPE_TEXT);
            KZSTRING value;
            long type = c->currentValue->DataType();
            if (const long rc = EvaluateColumnValue(c, value, type, 1)) return rc;
            if (type != c->currentValue->DataType()) {
                c->AllocateData(type);
                // A computed number keeps the places of a calculated column
                // (a quotient's fraction), not those of the text it was.
                if (type == KZTYPE_NUMBER && computed) c->decimals = std::max(c->decimals, 6L);
            }
        }
    }
    totalledInEngine = false;
    if (totals) {
        if (const long rc = TotalInEngine(table, totalledInEngine); rc != 0 || totalledInEngine) return rc;
    }
    // With totals the data source's pass reads only the columns with a
    // total function: the others (the sources' columns and conditions) are
    // done with once the row passed, and are not written.
    std::vector<KZQUERYCOLUMN*> part;
    for (auto* it = columns.First(); it; it = it->Next())
        if (!it->Data()->IsStar() && (!totals || it->Data()->totalFunction != KZTOTAL_NONE)) part.push_back(it->Data());
    if (part.empty())
        for (auto* it = columns.First(); it; it = it->Next())
            if (!it->Data()->IsStar()) part.push_back(it->Data());
    long workKind = 0;
    if (const long rc = Database()->DbType(Database()->WorkConnectString(), &workKind)) return rc;
    std::vector<KZQUERYCOLUMN*> computed;
    if (workKind == KZDBTYPE_DBASE)
        for (KZQUERYCOLUMN* c : part) {
            if (!c->currentValue) c->AllocateData(KZTYPE_TEXT);
            if (ComputedText(c) || WideText(c)) computed.push_back(c);
        }
    long rc = PassIntoWorkTable(table, part, computed);
    if (rc == kTextNeedsMemo) {
        // A computed text a character field would not keep: the pass runs
        // again from the first row into a table with memo columns.
        HoldError(1);
        cursor->Close();
        HoldError(0);
        KZSTRING sql;
        CreateSelectStatement(sql);
        rc = cursor->Open(sql.Text(), 1);
        if (rc == 0) rc = PassIntoWorkTable(table, part, {}, true);
    }
    return rc;
}

long KZQUERY::PassIntoWorkTable(KZSTRING& table, const std::vector<KZQUERYCOLUMN*>& part,
                                const std::vector<KZQUERYCOLUMN*>& computedAsChar, bool wideAsMemo) {
    std::unique_ptr<KZTABLE> design;
    if (const long rc = MakeWorkTable(Database(), part, std::vector<bool>(part.size(), false), design,
                                      !computedAsChar.empty(), wideAsMemo))
        return rc;
    table.Str(design->DbName());
    const std::string physical = design->DbName();

    WorkTableWriter writer(Database());
    long rc = writer.Open(design->ConnectString(), physical.c_str());
    LocalBindings bindings(this);
    rc = FillWorkTable(*this, cursor, writer, rc, part, [&](long& pass) {
        long rc = JudgeFetchedRow(*this, cursor, pass);
        if (rc == 0 && pass)
            for (const KZQUERYCOLUMN* c : computedAsChar)
                if (!FitsCharField(*c->currentValue)) return kTextNeedsMemo;
        return rc;
    });
    if (rc != 0) {
        table.Str("");
        return rc;
    }

    PointAtWorkTable(*this, part, *design, true);
    return 0;
}

long KZQUERY::CreateTotalResultSet(KZSTRING& table) {
    std::vector<KZQUERYCOLUMN*> part;
    std::vector<bool> asTotal;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->IsStar() || c->totalFunction == KZTOTAL_NONE) continue;
        part.push_back(c);
        const bool number = c->totalFunction == KZTOTAL_COUNT || c->totalFunction == KZTOTAL_SUM ||
                            c->totalFunction == KZTOTAL_AVG;
        asTotal.push_back(number);
        if (number) c->AllocateData(KZTYPE_NUMBER);
    }
    std::unique_ptr<KZTABLE> design;
    if (const long rc = MakeWorkTable(Database(), part, asTotal, design)) return rc;
    table.Str(design->DbName());
    const std::string physical = design->DbName();

    PointAtWorkTable(*this, part, *design, false);

    WorkTableWriter writer(Database());
    long rc = writer.Open(design->ConnectString(), physical.c_str());
    HavingPass havingScope(havingPass);
    LocalBindings bindings(this);
    const auto keyed = KeyedSourceColumns(*this);
    rc = FillWorkTable(*this, cursor, writer, rc, part, [&](long& pass) {
        long rc = 0;
        short n = 1;
        for (auto* it = columns.First(); it && rc == 0; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (!c->currentValue) c->AllocateData(KZTYPE_TEXT);
            c->evaluationState = 2;
            if (!c->IsStar() && c->totalFunction != KZTOTAL_NONE) rc = cursor->GetColumn(n++, *c->currentValue);
            else c->currentValue->Str("");
        }
        if (rc == 0) CopyKeys(keyed);
        if (rc == 0) rc = EvaluateSelectedColumnConditions(&pass, 1);
        return rc;
    });
    if (rc != 0) table.Str("");
    return rc;
}

// ---- totals the engine adds up itself ----
//
// A totals design whose work tables are the query library's (a dBase
// directory or an Oracle-kind file) is totalled in the WHERE pass where the
// engine adds up exactly what that data source would over a first work
// table, which is then neither written nor read again: its groups go
// through the HAVING pass into the last work table, in the order SQLite's
// GROUP BY gives them. Group keys are texts, equal when their bytes are
// (the empty text and NULL alike, as the work table stores both as NULL);
// COUNT counts the values that are not empty, SUM adds a source's numbers
// exactly, MIN and MAX compare a source's numbers by value and texts by
// their bytes. A value the first work table would not keep as it is (a
// number with more places or digits than its column, a text longer than
// its column, on dBase a text ending in a blank or outside ASCII) starts
// the pass again over the work tables, as does any other design (AVG,
// DISTINCT, a calculated number or date).
namespace {

constexpr size_t kMostGroupsInEngine = 200000;

// The number of characters of a UTF-8 text.
size_t Utf8Length(const char* text) {
    size_t n = 0;
    for (const char* p = text; *p; ++p)
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++n;
    return n;
}

// Whether the first work table would keep a passing row's value of c as
// the engine holds it.
bool KeptAsRead(const KZQUERYCOLUMN* c, long workKind) {
    const KZSTRING& v = *c->currentValue;
    if (v.IsEmpty()) return true;
    const char* text = v.Text();
    if (v.DataType() == KZTYPE_NUMBER) {
        // A count only asks whether there is a value.
        if (c->totalFunction == KZTOTAL_COUNT) return true;
        // Digits and places as the source's column declares them.
        long digits = 0, places = 0;
        bool point = false;
        for (const char* p = text; *p; ++p) {
            if (*p == '.') {
                point = true;
            } else if (*p >= '0' && *p <= '9') {
                if (point) ++places;
                else ++digits;
            } else if (*p != '-' && *p != '+') {
                return false;
            }
        }
        const long room = c->width > 2 ? std::min(c->width - 2, 15L) : 15L;
        return c->source && places <= c->decimals && digits + places <= room;
    }
    if (v.DataType() != KZTYPE_TEXT) return c->totalFunction == KZTOTAL_COUNT;
    if (workKind == KZDBTYPE_DBASE) {
        for (const char* p = text; *p; ++p)
            if (static_cast<unsigned char>(*p) >= 0x80) return false;
        if (text[std::strlen(text) - 1] == ' ') return false;
    }
    return !c->source || c->width < 1 || Utf8Length(text) <= static_cast<size_t>(c->width);
}

// Whether the engine totals c as the data source would over the first work
// table, by the type of its values.
bool TotalledInEngine(const KZQUERYCOLUMN* c) {
    if (c->distinctAggregate) return false;
    const long type = c->currentValue ? c->currentValue->DataType() : KZTYPE_TEXT;
    switch (c->totalFunction) {
        case KZTOTAL_GROUPBY: return type == KZTYPE_TEXT;
        case KZTOTAL_COUNT: return true;
        case KZTOTAL_SUM: return type == KZTYPE_NUMBER && c->source;
        case KZTOTAL_MIN:
        case KZTOTAL_MAX: return type == KZTYPE_TEXT || (type == KZTYPE_NUMBER && c->source);
        default: return false;
    }
}

// One group: its key texts, and per total column its value so far (empty
// while no value was added), with the count of values added.
struct Group {
    std::vector<std::string> key;
    std::vector<std::string> value;
    std::vector<long> count;
};

// Adds a row's value v of column c to a group's total.
void AddToTotal(const KZQUERYCOLUMN* c, const KZSTRING& v, std::string& total, long& count) {
    if (c->totalFunction == KZTOTAL_COUNT) {
        if (c->CountsRows() || !v.IsEmpty()) ++count;
        return;
    }
    if (v.IsEmpty()) return;
    const bool number = v.DataType() == KZTYPE_NUMBER;
    if (count++ == 0) {
        total = v.Text();
        return;
    }
    if (c->totalFunction == KZTOTAL_SUM) {
        KZNUMBER sum(total.c_str());
        sum.Add(KZNUMBER(v.Text()), sum);
        total = sum.Text();
        return;
    }
    const long order = number ? KZNUMBER(v.Text()).Compare(KZNUMBER(total.c_str())) : std::strcmp(v.Text(), total.c_str());
    if ((c->totalFunction == KZTOTAL_MIN && order < 0) || (c->totalFunction == KZTOTAL_MAX && order > 0)) total = v.Text();
}

}  // namespace

long KZQUERY::TotalInEngine(KZSTRING& table, bool& done) {
    done = false;
    long workKind = 0;
    if (const long rc = Database()->DbType(Database()->WorkConnectString(), &workKind)) return rc;
    if (workKind != KZDBTYPE_DBASE && workKind != KZDBTYPE_ORACLE) return 0;
    std::vector<KZQUERYCOLUMN*> part, keys;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->IsStar() || c->totalFunction == KZTOTAL_NONE) continue;
        if (!TotalledInEngine(c)) return 0;
        part.push_back(c);
        if (c->totalFunction == KZTOTAL_GROUPBY) keys.push_back(c);
    }
    if (part.empty()) return 0;
    std::vector<KZQUERYCOLUMN*> judged;  // the columns that carry conditions
    for (auto* it = columns.First(); it; it = it->Next())
        if (it->Data()->conditions.First()) judged.push_back(it->Data());

    // The WHERE pass, into groups.
    std::vector<Group> groups;
    std::unordered_map<std::string, size_t> found;
    bool kept = true;
    long rc = 0;
    {
        KZQUERYEVALSCOPE scope;
        LocalBindings bindings(this);
        kzquery::CutValueWatch watch;
        std::string id;
        while (rc == 0 && kept) {
            watch.BeforeFetch();
            rc = cursor->FetchNext();
            if (rc == KZ_EOF) {
                ClearLastError();
                rc = 0;
                break;
            }
            if (rc) break;
            std::string cut;
            const bool arrivedCut = watch.Cut(cut);
            long pass = 0;
            rc = JudgeFetchedRow(*this, cursor, pass);
            if (rc == 0 && arrivedCut && ((pass && StoresCutValue(cut, part)) || StoresCutValue(cut, judged))) {
                ClearWarning();
                rc = CutValueRefused(cut);
            }
            if (rc == 0 && StopRequested()) rc = LogKzErr(KZ_CANCELED, "query", __LINE__);
            if (rc != 0 || !pass) continue;
            for (const KZQUERYCOLUMN* c : part) kept = kept && KeptAsRead(c, workKind);
            if (!kept) break;
            id.clear();
            for (const KZQUERYCOLUMN* c : keys) {
                const std::string text = c->currentValue->Text();
                id += std::to_string(text.size()) + ":" + text;
            }
            auto [at, added] = found.emplace(id, groups.size());
            if (added) {
                if (groups.size() >= kMostGroupsInEngine) {
                    kept = false;
                    break;
                }
                Group g;
                for (const KZQUERYCOLUMN* c : keys) g.key.emplace_back(c->currentValue->Text());
                g.value.assign(part.size(), std::string());
                g.count.assign(part.size(), 0);
                groups.push_back(std::move(g));
            }
            Group& g = groups[at->second];
            for (size_t i = 0; i < part.size(); ++i) AddToTotal(part[i], *part[i]->currentValue, g.value[i], g.count[i]);
        }
    }
    if (rc != 0) return rc;
    if (!kept) {
        // A value the work table would change: the pass starts again there.
        HoldError(1);
        cursor->Close();
        HoldError(0);
        KZSTRING sql;
        CreateSelectStatement(sql);
        return cursor->Open(sql.Text(), 1);
    }

    // Totals without groups are one row, also over no rows.
    if (keys.empty() && groups.empty()) {
        Group g;
        g.value.assign(part.size(), std::string());
        g.count.assign(part.size(), 0);
        groups.push_back(std::move(g));
    }
    // The groups in the order of SQLite's GROUP BY: by the keys in list
    // order, NULL (the empty text) first, texts by their bytes.
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.key < b.key; });

    // The HAVING pass over the groups into the last work table.
    std::vector<bool> asTotal;
    for (KZQUERYCOLUMN* c : part) {
        const bool number = c->totalFunction == KZTOTAL_COUNT || c->totalFunction == KZTOTAL_SUM;
        asTotal.push_back(number);
        if (number) c->AllocateData(KZTYPE_NUMBER);
    }
    std::unique_ptr<KZTABLE> design;
    if (const long made = MakeWorkTable(Database(), part, asTotal, design)) return made;
    table.Str(design->DbName());
    const std::string physical = design->DbName();
    PointAtWorkTable(*this, part, *design, true);
    WorkTableWriter writer(Database());
    rc = writer.Open(design->ConnectString(), physical.c_str());
    {
        KZQUERYEVALSCOPE scope;
        HavingPass havingScope(havingPass);
        LocalBindings bindings(this);
        const auto keyed = KeyedSourceColumns(*this);
        for (size_t g = 0; g < groups.size() && rc == 0; ++g) {
            for (auto* it = columns.First(); it; it = it->Next()) {
                KZQUERYCOLUMN* c = it->Data();
                if (!c->currentValue) c->AllocateData(KZTYPE_TEXT);
                c->evaluationState = 2;
                c->currentValue->Str("");
            }
            for (size_t i = 0; i < part.size(); ++i) {
                KZQUERYCOLUMN* c = part[i];
                if (c->totalFunction == KZTOTAL_COUNT) c->currentValue->Str(std::to_string(groups[g].count[i]).c_str());
                else c->currentValue->Str(groups[g].value[i].c_str());
            }
            CopyKeys(keyed);
            long pass = 0;
            rc = EvaluateSelectedColumnConditions(&pass, 1);
            if (rc == 0 && pass) rc = writer.Write(part);
            if (rc == 0 && StopRequested()) rc = LogKzErr(KZ_CANCELED, "query", __LINE__);
        }
    }
    rc = writer.WriteKeptRows(rc);
    if (const long finished = writer.Finish(rc != 0); rc == 0) rc = finished;
    if (rc != 0) {
        table.Str("");
        return rc;
    }
    done = true;
    return 0;
}
