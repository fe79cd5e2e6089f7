// Action queries: insert, update, delete and make-table, run on the worker
// thread that Open starts. Each opens its own design as a select, tells the
// user how many rows it will change and asks to go on, then either sends
// one statement to the data source or works row by row through the cursor.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "base/kzdate.h"
#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable.h"
#include "platform/msgbox.h"
#include "query/kzquery.h"
#include "query/kzqueryparts.h"
#include "sql/kzeval.h"
#include "sql/kzfunction.h"

using kzquery::TreeHolder;

namespace {

bool IsDb2Family(long kind) {
    return kind == KZDBTYPE_DB2 || kind == KZDBTYPE_SQLDS || kind == KZDBTYPE_DB2MVS || kind == KZDBTYPE_DB2400;
}

std::string Format(const char* format, ...) KZ_PRINTF_FORMAT(1, 2);
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return out;
}

// A question of the row count: Yes without asking while the database's
// confirm flag is off.
bool Confirmed(KZDATABASE* db, const char* caption, const std::string& text) {
    if (db && !db->ConfirmFlag()) return true;
    return Msg(0, KZ_MB_QUESTION_YESNO, caption, text.c_str()) == platform::MBID_YES;
}

// The whole text as one expression; "Expected end of expression" with the
// stopping point marked when something follows it.
long ParseWhole(const char* text, KZSYNTAXTREE** tree) {
    KZSTRING expr;
    expr.Str(text);
    long pos = 0;
    *tree = nullptr;
    if (const long rc = GetExpr(expr, pos, tree)) return rc;
    for (const char* s = expr.Text() + pos; *s; ++s) {
        if (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r') continue;
        (*tree)->DestroyTree();
        *tree = nullptr;
        std::string marked = expr.Text();
        marked.insert(static_cast<size_t>(pos), "<-- ");
        return LogError("Expected end of expression '%s'.", marked.c_str());
    }
    return 0;
}

// The update-to expression of a column changes the row: it has one, the
// column may be edited and it reads a source.
bool Updates(const KZQUERYCOLUMN* c) { return !c->updateTo.IsEmpty() && !c->readOnly && c->source; }

// ---- insert ----

// A row write refused for the row's own values: the data source's value
// refusals, and the engine's own checks of a value.
bool RefusedForItsValues(long code) { return DataSourceRefusedValue(code) || code == -9999; }

struct InsertTarget {
    KZQUERYCOLUMN* query = nullptr;  // null for a counter the query does not fill
    KZCOLUMN* table = nullptr;
};

long InsertRows(KZQUERY& q, long count) {
    KZDATABASE* db = q.Database();

    // The destination table, in this application or in the one IN names.
    std::unique_ptr<KZDATABASE> other;
    KZDATABASE* target = db;
    if (!q.inFile.IsEmpty()) {
        other = std::make_unique<KZDATABASE>();
        if (const long rc = other->Open(q.inFile.Text(), db->AnchorBlock(), db->HostWindow())) return rc;
        target = other.get();
    }
    auto closeOther = [&] {
        if (!other) return;
        HoldError(1);
        other->Close();
        HoldError(0);
    };
    KZTABLE* raw = nullptr;
    long rc = target->LoadTable(&raw, q.intoTable.Text());
    std::unique_ptr<KZTABLE> table(raw);
    long kind = 0;
    if (rc == 0) rc = target->DbType(table->ConnectString(), &kind);
    if (rc != 0) {
        table.reset();
        closeOther();
        return rc;
    }

    // The destination SELECT: the named columns, then the counters the
    // query leaves to the engine.
    std::vector<InsertTarget> targets;
    std::string select = "SELECT ";
    for (auto* it = q.FirstColumnItem(); it && rc == 0; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->destinationColumn.IsEmpty()) continue;
        KZCOLUMN* column = table->Column(c->destinationColumn.Text());
        if (!column) {
            rc = LogError("Invalid destination column name '%s' in INSERT query.", c->destinationColumn.Text());
            break;
        }
        if (!targets.empty()) select += ",";
        rc = AppendSqlColumnName(select, kind, column->DbName());
        targets.push_back({c, column});
    }
    const size_t named = targets.size();
    for (auto* it = table->FirstColumnItem(); it && rc == 0; it = it->Next()) {
        KZCOLUMN* column = it->Data();
        if (!column->IsCounter()) continue;
        bool filled = false;
        for (size_t i = 0; i < named; ++i) filled = filled || targets[i].table == column;
        if (filled) continue;
        if (!targets.empty()) select += ",";
        rc = AppendSqlColumnName(select, kind, column->DbName());
        targets.push_back({nullptr, column});
    }
    // Counters alone would add rows that hold nothing the query gives.
    if (rc == 0 && named == 0) rc = LogError("The INSERT query names no destination column.");
    if (rc == 0) {
        select += " FROM ";
        rc = AppendSqlTableName(select, kind, table->DbName());
        select += " WHERE 1=2";
    }
    if (rc != 0) {
        table.reset();
        closeOther();
        return rc;
    }

    KZDB insert(target);
    bool began = false;
    rc = insert.Connect(table->ConnectString());
    long open = 0;
    if (rc == 0) rc = insert.InTrans(open);
    if (rc == 0 && !open) {
        rc = insert.BeginTrans();
        began = rc == 0;
    }

    // Counters: the largest next value of the counter columns, read inside
    // the transaction so that no other writer takes it meanwhile.
    KZNUMBER counter;
    counter.Int(0);
    for (size_t i = named; i < targets.size() && rc == 0; ++i) {
        KZSTRING next;
        rc = target->GetCounterColumnValue(insert, table->DbName(), targets[i].table->DbName(), next);
        if (rc == 0) {
            KZNUMBER n;
            n.Str(next.Text());
            if (n.Compare(counter) > 0) counter.Str(n.Text());
        }
    }
    if (rc == 0) rc = insert.Open(select.c_str(), 0);

    // The rows; a row the data source refuses is counted and its message
    // kept once.
    long failed = 0;
    std::string errors;
    bool loopEnded = false;
    if (rc == 0) {
        const KZNUMBER one("1");
        kzquery::CutValueWatch watch;
        // The rows of a query evaluated in the engine come from its work
        // table: a value read cut on the way there is in it cut.
        if (std::string cut; !q.localResultTable.IsEmpty() && watch.CutBefore(cut))
            rc = LogError("%s  The rows are not added, as a value would be stored cut.", cut.c_str());
        std::vector<KZQUERYCOLUMN*> stored;
        for (size_t i = 0; i < named; ++i) stored.push_back(targets[i].query);
        for (; rc == 0;) {
            watch.BeforeFetch();
            rc = q.FetchNext();
            if (rc == KZ_EOF) {
                ClearLastError();
                rc = 0;
                loopEnded = true;
                break;
            }
            if (rc != 0) break;
            // A row with a value that arrived cut is refused and counted,
            // never stored with the value cut.
            if (std::string cut; watch.Cut(cut) && q.StoresCutValue(cut, stored)) {
                ++failed;
                const std::string text = cut + "  The row is not added, as the value would be stored cut.";
                if (errors.find(text) == std::string::npos) errors += "\n\n" + text;
                continue;
            }
            if ((rc = insert.CreateNewRecord()) != 0) break;
            short n = 1;
            for (size_t i = 0; i < named && rc == 0; ++i, ++n) {
                KZSTRING* value = targets[i].query->currentValue;
                const long type = targets[i].table->Type();
                if (value && value->DataType() != type &&
                    (type == KZTYPE_DATE || type == KZTYPE_TIME || type == KZTYPE_TIMESTAMP)) {
                    KZSTRING* made = nullptr;
                    KZSTRING::Create(&made, static_cast<short>(type), 0);
                    std::unique_ptr<KZSTRING> converted(made);
                    if (!converted) {
                        rc = LogKzErr(99, "query", __LINE__);
                        break;
                    }
                    // A date or time value goes over as its parts; only
                    // another value (a text) is read as a date text.
                    if (!DateTimeFromValue(*value, *converted)) {
                        KZSTRING edit;
                        value->ToEditString(edit, nullptr);
                        converted->Str(edit.Text());
                    }
                    rc = insert.PutColumn(n, *converted);
                } else if (value) {
                    rc = insert.PutColumn(n, *value);
                } else {
                    KZSTRING empty;
                    rc = insert.PutColumn(n, empty);
                }
            }
            for (size_t i = named; i < targets.size() && rc == 0; ++i, ++n) rc = insert.PutColumn(n, counter);
            if (rc != 0) break;
            counter.Add(one, counter);
            if (const long refused = insert.UpdateCurrentRecord(0); refused != 0) {
                // Any failure that is not the row's own values (a lost
                // connection, a full disk) ends the insert at once with the
                // data source's message.
                if (!RefusedForItsValues(refused)) {
                    rc = refused;
                    break;
                }
                ++failed;
                const std::string text = LastErrorMsg();
                if (errors.find(text) == std::string::npos) errors += "\n\n" + text;
                HoldError(1);
                insert.FetchFirst();
                HoldError(0);
                ClearLastError();
            }
        }
    }

    if (rc == 0 && loopEnded && failed > 0) {
        if (failed >= count) {
            VMsg(0, KZ_MB_WARNING_OK, "Insert Rows", "None of the %ld rows were added because of the following errors.%s",
                 count, errors.c_str());
            rc = LogKzErr(KZ_CANCELED, "query", __LINE__);
        } else {
            std::string text =
                Format("%ld of the %ld rows were not added because of the following errors.%s\n\n", failed, count,
                       errors.c_str());
            if (!began)
                text += "The rows are part of a transaction that was open before this query ran; it is neither "
                        "committed nor rolled back here, whatever the answer.\n\n";
            text += "Do you want to insert the valid rows anyway?";
            if (Msg(0, KZ_MB_QUESTION_YESNO, "Insert Rows", text.c_str()) != platform::MBID_YES)
                rc = LogKzErr(KZ_CANCELED, "query", __LINE__);
        }
    }

    // The rows written hold the table's lock: the design must still name
    // the table they went into.
    if (rc == 0 && failed < count) {
        std::string tableSql;
        if (SqlTableText(tableSql, kind, table->DbName()) != 0) {
            ClearLastError();
            tableSql = table->DbName();
        }
        rc = kzquery::CheckDesignStillNames(*target, table->Name(), tableSql.c_str(), table->ConnectString());
    }
    if (began) rc = insert.EndTrans(rc);
    HoldError(1);
    insert.Close();
    insert.Disconnect();
    HoldError(0);
    table.reset();
    closeOther();
    return rc;
}

}  // namespace

// ---- the job and the dispatch ----

void KZQUERY::QueryThread(KZQUERY* query) {
    query->threadResult = query->OpenInThread(query->threadFlags);
    HoldError(1);
    query->threadErrorText.Str(query->threadResult != 0 ? LastErrorMsg() : "");
    HoldError(0);
}

long KZQUERY::OpenInThread(long flags) {
    switch (QueryKind()) {
        case KZQUERY_SELECT: return OpenSelect(flags);
        case KZQUERY_INSERT: return OpenInsert();
        case KZQUERY_UPDATE: return OpenUpdate();
        case KZQUERY_DELETE: return OpenDelete();
        case KZQUERY_MAKETABLE: return OpenMakeTable();
        default: return 0;
    }
}

namespace {

// Opens the design as a select, runs body with the row count when there
// are rows, and closes the query again with errors held.
template <class Body>
long RunAction(KZQUERY& q, Body body) {
    if (const long rc = q.OpenSelect(0)) return rc;
    long count = 0;
    long rc = q.RowCount(count);
    if (rc == 0 && count > 0) rc = body(count);
    if (q.IsOpen()) {
        HoldError(1);
        q.Close();
        HoldError(0);
    }
    return rc;
}

bool AllReadOnly(KZQUERY& q) {
    for (auto* it = q.FirstColumnItem(); it; it = it->Next())
        if (!it->Data()->readOnly) return false;
    return true;
}

// One statement when the data source can do the work: one table, read
// directly.
bool OneTable(KZQUERY& q) {
    const auto* first = q.FirstSourceItem();
    return q.localResultTable.IsEmpty() && q.sources.Count() == 1 && first && !first->Data()->connectString.IsEmpty();
}

}  // namespace

long KZQUERY::OpenInsert() {
    return RunAction(*this, [this](long count) -> long {
        if (!Confirmed(Database(), "Insert Rows",
                       Format("%ld row(s) will be added.  Do you want to continue?", count)))
            return 0;
        return InsertRows(*this, count);
    });
}

// ---- single statements ----

long KZQUERY::ActionConditionClause(KZSTRING& out) {
    long local = 0;
    KZQUERYEVALSCOPE scope;
    return WriteDirectConditions(out, 0, 0, &local);
}

long KZQUERY::ActionSetClause(KZSTRING& out) {
    KZQUERYEVALSCOPE scope;
    for (auto* it = columns.First(); it; it = it->Next()) it->Data()->evaluationState = 2;
    bool first = true;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!Updates(c)) continue;
        KZSYNTAXTREE* parsed = nullptr;
        if (const long rc = ParseWhole(c->updateTo.Text(), &parsed)) return rc;
        TreeHolder hold(parsed);
        const long type = c->currentValue ? c->currentValue->DataType() : KZTYPE_TEXT;
        if (const long rc = EvaluateNonSqlFunctions(parsed, type)) return rc;
        KZSTRING text;
        ExprToString(parsed, text, 1, nullptr);
        if (!first) out.Concat(", ");
        first = false;
        // The column set is the table's own: named without a correlation.
        out.Concat(c->dbExpression.Text());
        out.Concat(" = ");
        out.Concat(text.Text());
    }
    return 0;
}

namespace {

// "UPDATE t AS A" for the query library, "UPDATE t A" for the DB2 kinds;
// the same after "DELETE FROM" and "SELECT COUNT(*) FROM".
long StatementHead(KZQUERY& q, const char* verb, KZSTRING& out) {
    KZQUERYSOURCE* s = q.sources.First()->Data();
    long kind = 0;
    if (const long rc = q.Database()->DbType(s->connectString.Text(), &kind)) return rc;
    out.Str(verb);
    out.Concat(s->tableName.Text());
    out.Concat(IsDb2Family(kind) ? " " : " AS ");
    out.Concat(s->correlationName);
    return 0;
}

// The number of rows the single statement will change: the same table and
// condition counted by the data source, which reads no row to us.
long CountRows(KZDB& connection, const KZSTRING& sql, long& count) {
    count = 0;
    if (const long rc = connection.Open(sql.Text(), 1)) return rc;
    long rc = connection.FetchNext();
    KZNUMBER n;
    if (rc == 0) rc = connection.GetColumn(1, n);
    if (rc == KZ_EOF) {
        ClearLastError();
        rc = 0;
    }
    if (rc == 0) count = n.IntValue();
    if (rc != 0) HoldError(1);
    const long closed = connection.Close();
    if (rc != 0) HoldError(0);
    return rc != 0 ? rc : closed;
}

}  // namespace

long KZQUERY::ActionStatement(const char* verb, bool update, KZSTRING& statement, KZSTRING& counting) {
    KZSTRING where;
    if (const long rc = ActionConditionClause(where)) return rc;
    if (const long rc = StatementHead(*this, verb, statement)) return rc;
    if (update) {
        statement.Concat(" SET ");
        if (const long rc = ActionSetClause(statement)) return rc;
    }
    statement.Concat(where.Text());
    if (const long rc = StatementHead(*this, "SELECT COUNT(*) FROM ", counting)) return rc;
    counting.Concat(where.Text());
    return 0;
}

long KZQUERY::RunActionStatement(const KZSTRING& statement, const KZSTRING& counting, const char* caption,
                                 const char* question) {
    // The statements are built; the query's cursor no longer holds the table.
    const std::string source = sources.First()->Data()->connectString.Text();
    HoldError(1);
    Close();
    HoldError(0);
    KZDB connection(Database());
    long rc = connection.Connect(source.c_str());
    long count = 0;
    if (rc == 0) rc = CountRows(connection, counting, count);
    if (rc == 0 && count > 0 && Confirmed(Database(), caption, Format(question, count))) {
        // In a transaction of its own: once the statement holds the table's
        // lock, the design must still name the table written.
        rc = connection.BeginTrans();
        if (rc == 0) {
            rc = connection.Execute(statement.Text());
            if (rc == 0) rc = kzquery::CheckDesignStillNames(*Database(), *sources.First()->Data());
            else rc = kzquery::WriteFailure(rc, *Database(), *sources.First()->Data());
            rc = connection.EndTrans(rc);
        }
    }
    HoldError(1);
    connection.Disconnect();
    HoldError(0);
    return rc;
}

namespace {

// Opens the design as a select, without reading its rows where the data
// source reads it directly, and runs body; the query is closed again with
// errors held.
template <class Body>
long WithOpenQuery(KZQUERY& q, Body body) {
    if (const long rc = q.OpenSelectDeferred()) return rc;
    const long rc = body();
    if (q.IsOpen()) {
        HoldError(1);
        q.Close();
        HoldError(0);
    }
    return rc;
}

// Why an update can write nothing, or "": every column is read-only, a
// column it sets is read-only (the first one names it), or it sets none.
// A read-only target is not skipped: the update would then write only
// part of what the design asks for.
std::string UpdateRefusal(KZQUERY& q) {
    if (AllReadOnly(q)) return "No rows can be updated.  All columns of query are read-only.";
    bool sets = false;
    for (auto* it = q.FirstColumnItem(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (Updates(c)) sets = true;
        if (!c->readOnly || c->updateTo.IsEmpty()) continue;
        if (c->source && c->source->readOnly && c->source->joinSide != 0)
            return Format("No rows can be updated.  %s is on the read-only side of an update join.",
                          c->source->name.Text());
        return Format("No rows can be updated.  Column %s is read-only.", c->name.Text());
    }
    if (!sets) return Format("No rows can be updated.  Update query '%s' sets no column.", q.Name());
    return "";
}

const char* const kUpdateQuestion = "%ld row(s) will be updated.  Do you want to continue?";
const char* const kDeleteQuestion = "%ld row(s) will be deleted.  Do you want to continue?";

}  // namespace

long KZQUERY::OpenUpdate() {
    return WithOpenQuery(*this, [this]() -> long {
        // An update that can write nothing fails before it counts or asks,
        // so that its caller does not take it for one that ran.
        const std::string refusal = UpdateRefusal(*this);
        if (!refusal.empty()) return LogError("%s", refusal.c_str());
        bool single = OneTable(*this);
        for (auto* it = columns.First(); it && single; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (!Updates(c)) continue;
            KZSYNTAXTREE* parsed = nullptr;
            if (const long rc = ParseWhole(c->updateTo.Text(), &parsed)) return rc;
            TreeHolder hold(parsed);
            if (!IsSqlExpression(parsed)) single = false;
        }
        if (single) {
            long kind = 0;
            if (const long rc = Database()->DbType(sources.First()->Data()->connectString.Text(), &kind)) return rc;
            if (kind == KZDBTYPE_DBASE) {
                for (auto* it = columns.First(); it && single; it = it->Next()) {
                    KZQUERYCOLUMN* c = it->Data();
                    if (!c->fetched || !c->currentValue) continue;
                    const long type = c->currentValue->DataType();
                    if (type == KZTYPE_BINARY || (type == KZTYPE_TEXT && (c->width < 1 || c->width > 254)))
                        single = false;
                }
            }
        }
        if (single) {
            KZSTRING statement, counting;
            if (const long rc = ActionStatement("UPDATE ", true, statement, counting)) return rc;
            return RunActionStatement(statement, counting, "Update", kUpdateQuestion);
        }

        if (const long rc = OpenDeferredRows()) return rc;
        long count = 0;
        if (const long rc = RowCount(count)) return rc;
        if (count == 0) return 0;
        if (!Confirmed(Database(), "Update", Format(kUpdateQuestion, count))) return 0;
        return UpdateRowByRow(count);
    });
}

long KZQUERY::OpenDelete() {
    return WithOpenQuery(*this, [this]() -> long {
        if (AllReadOnly(*this)) return LogError("No rows can be deleted.  All columns of query are read-only.");
        if (OneTable(*this)) {
            KZSTRING statement, counting;
            if (const long rc = ActionStatement("DELETE FROM ", false, statement, counting)) return rc;
            return RunActionStatement(statement, counting, "Delete", kDeleteQuestion);
        }
        if (const long rc = OpenDeferredRows()) return rc;
        long count = 0;
        if (const long rc = RowCount(count)) return rc;
        if (count == 0) return 0;
        if (!Confirmed(Database(), "Delete", Format(kDeleteQuestion, count))) return 0;
        return DeleteRowByRow(count);
    });
}
