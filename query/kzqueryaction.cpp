// Action queries: insert, update, delete and make-table, run on the worker
// thread that Open starts. Each opens its own design as a select, tells the
// user how many rows it will change and asks to go on, then either sends
// one statement to the data source or works row by row through the cursor.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <set>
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

// Closes and disconnects a connection, if any, with errors held.
void DisconnectHeld(std::unique_ptr<KZDB> connection) {
    if (!connection) return;
    HoldError(1);
    connection->Close();
    connection->Disconnect();
    HoldError(0);
}

// A text as an SQL literal, its quotes doubled.
std::string SqlText(const char* text) {
    std::string out = "'";
    for (const char* p = text; *p; ++p) out += *p == '\'' ? std::string("''") : std::string(1, *p);
    return out + "'";
}

// ---- insert ----

// A row write refused for the row's own values: the data source's value
// refusals, and the engine's own checks of a value.
bool RefusedForItsValues(long code) { return DataSourceRefusedValue(code) || code == -9999; }

// The connection an insert's rows were counted on: one of its own, or the
// query's idle cursor on the query library's kinds, borrowed (the query's
// Close ends it).
struct CountedOn {
    std::unique_ptr<KZDB> own;
    KZDB* borrowed = nullptr;
};

struct InsertTarget {
    KZQUERYCOLUMN* query = nullptr;  // null for a counter the query does not fill
    KZCOLUMN* table = nullptr;
};

// Within one data source, an insert query whose values are columns of its
// one source table goes down as one INSERT ... SELECT, in a transaction of
// its own. The row path decides what a refused row means (it counts it and
// asks), so the statement is tried only where it writes what the row path
// would: text and number columns (no memo) of the same class on both
// sides, no counter for the engine to fill, no text the row path would write as NULL ('' outside the
// Oracle kind, where the source turns '' into NULL itself) and no text
// wider than the Oracle kind's column (the other kinds refuse those
// themselves). When any of that holds for some row, or the data source
// refuses the statement, nothing is written here and done stays false: the
// caller goes on row by row.
long InsertAsOneStatement(KZQUERY& q, KZDB& insert, KZDATABASE& target, KZTABLE& table, long kind,
                          const std::vector<InsertTarget>& targets, size_t named, bool& done) {
    done = false;
    const auto* first = q.FirstSourceItem();
    if (targets.size() != named || !first || first->Data()->connectString.IComp(table.ConnectString()) != 0) return 0;
    std::vector<KZQUERYCOLUMN*> values;
    std::vector<size_t> texts;
    for (size_t i = 0; i < named; ++i) {
        KZQUERYCOLUMN* c = targets[i].query;
        const long to = targets[i].table->Type();
        const long from = c->currentValue ? c->currentValue->DataType() : 0;
        // Texts and numbers alone: no memo, counter or date column.
        const long designed = targets[i].table->type.IntValue();
        if (from != to || (designed != KZCOL_TEXT && designed != KZCOL_NUMBER)) return 0;
        if (to == KZTYPE_TEXT) texts.push_back(i);
        values.push_back(c);
    }
    KZSTRING select;
    bool direct = false;
    if (const long rc = q.InsertSelectStatement(values, select, direct)) return rc;
    if (!direct) return 0;

    // The rows the row path would treat otherwise, counted by the source;
    // on the Oracle kind the width of each text column is read from the
    // catalogue inside the count (a column not found, or without a width,
    // checks nothing).
    std::string check, guarded;
    for (size_t i : texts) {
        const std::string v = "V" + std::to_string(i + 1);
        if (kind != KZDBTYPE_ORACLE) {
            check += (check.empty() ? "" : " OR ") + v + " = ''";
            continue;
        }
        const std::string column = "UPPER(TABLE_NAME) = UPPER(" + SqlText(table.DbName()) +
                                   ") AND UPPER(COLUMN_NAME) = UPPER(" + SqlText(targets[i].table->DbName()) + ")";
        check += (check.empty() ? "" : " OR ") + ("LENGTH(" + v + ") > ") +
                 "(SELECT NULLIF(MAX(DATA_LENGTH), 0) FROM ALL_TAB_COLUMNS WHERE " + column + ")";
        // A column whose table refuses a wider text itself (the file's own
        // check of its width, for a text type whose width is the one read
        // above) needs no count: the statement fails on such a row and the
        // rows go one by one. Read from the table's definition, without the
        // catalogue view, whose width takes longer to prepare than a
        // thousand rows take to count.
        const std::string type = "replace(replace(upper(trim(P.type)), ' CLOB', ''), ' BLOB', '')";
        const std::string width = "CAST(substr(" + type + ", instr(" + type + ", '(') + 1) AS INTEGER)";
        guarded += std::string(guarded.empty() ? "" : " AND ") +
                   "EXISTS (SELECT 1 FROM main.sqlite_master M JOIN pragma_table_info(M.name) P WHERE M.type = "
                   "'table' AND UPPER(M.name) = UPPER(" + SqlText(table.DbName()) + ") AND UPPER(P.name) = UPPER(" +
                   SqlText(targets[i].table->DbName()) + ") AND instr(" + type + ", '(') > 0 AND rtrim(substr(" +
                   type + ", 1, instr(" + type + ", '(') - 1)) IN ('CHAR', 'VARCHAR', 'VARCHAR2', 'NCHAR', "
                   "'NVARCHAR2', 'CHARACTER') AND " + width + " > 0 AND instr(M.sql, 'CHECK (NOT (length(\"' || "
                   "replace(P.name, '\"', '\"\"') || '\") > ' || " + width + " || '))') > 0)";
    }
    if (!guarded.empty()) {
        KZSTRING guard;
        guard.Str(("SELECT COUNT(*) FROM DUAL WHERE NOT (" + guarded + ")").c_str());
        long unguarded = 0;
        if (const long rc = CountRows(insert, guard, unguarded)) return rc;
        if (unguarded == 0) check.clear();
    }
    if (!check.empty()) {
        KZSTRING counting;
        counting.Str(("SELECT COUNT(*) FROM (" + std::string(select.Text()) + ") Q WHERE " + check).c_str());
        long others = 0;
        if (const long rc = CountRows(insert, counting, others)) return rc;
        if (others > 0) return 0;
    }

    std::string statement = "INSERT INTO ";
    long rc = AppendSqlTableName(statement, kind, table.DbName());
    statement += " (";
    for (size_t i = 0; i < named && rc == 0; ++i) {
        if (i) statement += ",";
        rc = AppendSqlColumnName(statement, kind, targets[i].table->DbName());
    }
    if (rc != 0) return rc;
    statement += ") ";
    statement += select.Text();
    if ((rc = insert.BeginTrans()) != 0) return rc;
    rc = insert.Execute(statement.c_str());
    if (rc != 0) {
        // Refused: rolled back, and the rows go one by one.
        HoldError(1);
        insert.RollbackTrans();
        HoldError(0);
        ClearLastError();
        return 0;
    }
    done = true;
    std::string tableSql;
    if (SqlTableText(tableSql, kind, table.DbName()) != 0) {
        ClearLastError();
        tableSql = table.DbName();
    }
    rc = kzquery::CheckDesignStillNames(target, table.Name(), tableSql.c_str(), table.ConnectString());
    return insert.EndTrans(rc);
}

// counted: the connection the rows were counted on (none when the design's
// rows were counted), taken for the insert where it reaches the same table
// through the same application and kind of data source; else closed here.
long InsertRows(KZQUERY& q, long count, CountedOn counted) {
    KZDATABASE* db = q.Database();
    // Whatever way this ends, a connection not taken is let go without
    // touching the error the insert reports.
    struct Release {
        std::unique_ptr<KZDB>& connection;
        ~Release() { DisconnectHeld(std::move(connection)); }
    } releaseCounted{counted.own};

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

    // A DB2 kind's read may have begun a unit of work on the server: the
    // insert gets a connection of its own there.
    const bool sameSource = target == db && !IsDb2Family(kind) && q.FirstSourceItem() &&
                            q.FirstSourceItem()->Data()->connectString.IComp(table->ConnectString()) == 0;
    // Rows counted on the query's idle cursor: the one statement goes there,
    // and only rows going one by one need a connection beside it.
    KZDB* borrowed = sameSource ? counted.borrowed : nullptr;
    long open = 0;
    bool done = false;
    if (borrowed) {
        rc = borrowed->InTrans(open);
        if (rc == 0 && !open) rc = InsertAsOneStatement(q, *borrowed, *target, *table, kind, targets, named, done);
        if (rc != 0 || done) {
            table.reset();
            closeOther();
            return rc;
        }
        open = 0;
    }
    std::unique_ptr<KZDB> connection;
    const bool reused = counted.own && sameSource;
    if (reused) connection = std::move(counted.own);
    else connection = std::make_unique<KZDB>(target);
    DisconnectHeld(std::move(counted.own));
    KZDB& insert = *connection;
    bool began = false;
    if (!reused) rc = insert.Connect(table->ConnectString());
    if (rc == 0) rc = insert.InTrans(open);
    if (rc == 0 && !open && !borrowed) rc = InsertAsOneStatement(q, insert, *target, *table, kind, targets, named, done);
    if (rc == 0 && !open && !done) {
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
    // The design's rows, where only counted so far.
    if (rc == 0 && !done) rc = q.OpenDeferredRows();
    if (rc == 0 && !done) rc = insert.Open(select.c_str(), 0);

    // The rows; a row the data source refuses is counted and its message
    // kept once.
    long failed = 0;
    std::string errors;
    bool loopEnded = false;
    kzquery::RoundingCount rounding;
    if (rc == 0 && !done) {
        const KZNUMBER one("1");
        kzquery::CutValueWatch watch;
        // The rows of a query evaluated in the engine come from its work
        // table: a value read cut on the way there is in it cut.
        if (std::string cut; !q.localResultTable.IsEmpty() && watch.CutBefore(cut))
            rc = LogError("%s  The rows are not added, as a value would be stored cut.", cut.c_str());
        std::vector<KZQUERYCOLUMN*> stored;
        for (size_t i = 0; i < named; ++i) stored.push_back(targets[i].query);
        std::vector<long> places;
        for (size_t i = 0; i < named; ++i) places.push_back(kzquery::PlacesKept(*targets[i].table, kind));
        const auto refuse = [&](const std::string& text) {
            ++failed;
            if (errors.find(text) == std::string::npos) errors += "\n\n" + text;
        };
        // The rows go in sets: the connection keeps each row and writes the
        // set in one request, each set before the next is kept. When a row
        // of a set is refused, the rows before it are stored and those after
        // it are not written: it is counted, and the design's rows are read
        // again from the one after it, so that the rows stored and refused
        // are those of one write a row. kept: the query row and counter
        // value of each row kept and not yet written.
        struct Kept {
            long row;
            std::string counter;
        };
        std::vector<Kept> kept;
        std::set<long> cutRows;  // rows refused for a value read cut
        bool newRecord = false;
        long rewind = 0;
        if (rc == 0) rc = insert.WriteBehind(true, false);
        // A write of kept rows failed: 0 when a row was refused for its
        // values (counted; the rows after it are read again), else the
        // failure, which ends the insert with the data source's message.
        const auto setFailed = [&](long written) -> long {
            if (!RefusedForItsValues(written) || kept.empty()) return written;
            const size_t at = std::min(static_cast<size_t>(std::max(insert.RowsWritten(), 0L)), kept.size() - 1);
            refuse(LastErrorMsg());
            counter.Str(kept[at].counter.c_str());
            counter.Add(one, counter);
            rewind = kept[at].row;
            kept.clear();
            newRecord = false;
            ClearLastError();
            return 0;
        };
        while (rc == 0) {
            if (rewind > 0) {
                rc = q.FetchAbsolute(rewind);
                rewind = 0;
                continue;
            }
            watch.BeforeFetch();
            rc = q.FetchNext();
            if (rc == KZ_EOF) {
                ClearLastError();
                rc = 0;
                // The last rows kept go now.
                if (insert.WritesPending()) {
                    if (const long written = insert.FlushWrites()) {
                        rc = setFailed(written);
                        continue;
                    }
                }
                kept.clear();
                loopEnded = true;
                break;
            }
            if (rc != 0) break;
            // A row with a value that arrived cut is refused and counted
            // (once, also when read again), never stored with the value cut.
            // The fetch's warning is read before anything else asks the
            // cursor.
            std::string cut;
            const bool refusedCut = watch.Cut(cut) && q.StoresCutValue(cut, stored);
            long row = 0;
            if ((rc = q.CurrentRow(row)) != 0) break;
            if (refusedCut) {
                if (cutRows.insert(row).second) refuse(cut + "  The row is not added, as the value would be stored cut.");
                continue;
            }
            if (!newRecord) {
                if ((rc = insert.CreateNewRecord()) != 0) break;
                newRecord = true;
            }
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
                    rounding.Count(value, places[i], targets[i].table->Name());
                    rc = insert.PutColumn(n, *value);
                } else {
                    KZSTRING empty;
                    rc = insert.PutColumn(n, empty);
                }
            }
            for (size_t i = named; i < targets.size() && rc == 0; ++i, ++n) rc = insert.PutColumn(n, counter);
            if (rc != 0) break;
            kept.push_back({row, counter.Text()});
            counter.Add(one, counter);
            if (const long written = insert.UpdateAndCreateNewRecord(0)) {
                rc = setFailed(written);
                continue;
            }
            // Nothing kept any more: the set went to the data source whole.
            if (!insert.WritesPending()) kept.clear();
        }
    }

    if (rc == 0 && loopEnded && failed > 0) {
        if (failed >= count) {
            // A failure with its reasons, told once: nobody cancelled.
            rc = LogError("None of the %ld rows were added because of the following errors.%s",
                          count, errors.c_str());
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
    if (rc == 0 && !done && failed < count) {
        std::string tableSql;
        if (SqlTableText(tableSql, kind, table->DbName()) != 0) {
            ClearLastError();
            tableSql = table->DbName();
        }
        rc = kzquery::CheckDesignStillNames(*target, table->Name(), tableSql.c_str(), table->ConnectString());
    }
    if (began) rc = insert.EndTrans(rc);
    DisconnectHeld(std::move(connection));
    if (rc == 0) rounding.Warn();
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
    // A value read cut was dealt with where it was read (its row refused).
    query->threadWarning = PendingWarning() != DB2_VALUE_CUT ? PendingWarning() : 0;
    query->threadWarningText = query->threadWarning != 0 ? PendingWarningMsg() : "";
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

}  // namespace

long KZQUERY::InsertSelectStatement(const std::vector<KZQUERYCOLUMN*>& values, KZSTRING& select, bool& direct) {
    direct = false;
    select.Clear();
    if (!OneTable(*this) || joins.First() || totals || distinct.IntValue() != 0 || values.empty()) return 0;
    KZQUERYSOURCE* source = sources.First()->Data();
    for (const KZQUERYCOLUMN* c : values)
        if (!c || c->source != source || c->dbExpression.IsEmpty()) return 0;
    KZSTRING where;
    long local = 0;
    {
        KZQUERYEVALSCOPE scope;
        if (const long rc = WriteDirectConditions(where, 0, 0, &local)) return rc;
    }
    if (local) return 0;
    select.Str("SELECT ");
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) select.Concat(", ");
        select.Concat(source->correlationName);
        select.Concat(".");
        select.Concat(values[i]->dbExpression.Text());
        select.Concat((" AS V" + std::to_string(i + 1)).c_str());
    }
    select.Concat(" FROM ");
    select.Concat(source->tableName.Text());
    select.Concat(" ");
    select.Concat(source->correlationName);
    select.Concat(where.Text());
    direct = true;
    return 0;
}

namespace {

// The rows an insert query will add: where its rows are one table's, read
// directly, the data source counts them without a row read to us; else the
// design's rows are opened and counted.
long InsertRowCount(KZQUERY& q, long& count, CountedOn& counted) {
    count = 0;
    std::vector<KZQUERYCOLUMN*> values;
    for (auto* it = q.FirstColumnItem(); it; it = it->Next())
        if (!it->Data()->destinationColumn.IsEmpty()) values.push_back(it->Data());
    KZSTRING select;
    bool direct = false;
    if (const long rc = q.InsertSelectStatement(values, select, direct)) return rc;
    if (!direct) {
        if (const long rc = q.OpenDeferredRows()) return rc;
        return q.RowCount(count);
    }
    // The query's cursor reaches the table already and reads nothing yet.
    const char* source = q.FirstSourceItem()->Data()->connectString.Text();
    long rc = 0;
    counted.borrowed = q.IdleCursorOn(source);
    if (!counted.borrowed) {
        counted.own = std::make_unique<KZDB>(q.Database());
        rc = counted.own->Connect(source);
    }
    KZDB& connection = counted.own ? *counted.own : *counted.borrowed;
    KZSTRING counting;
    counting.Str(("SELECT COUNT(*) FROM (" + std::string(select.Text()) + ") Q").c_str());
    if (rc == 0) rc = CountRows(connection, counting, count);
    if (rc != 0) {
        DisconnectHeld(std::move(counted.own));
        counted.borrowed = nullptr;
    }
    return rc;
}

}  // namespace

KZDB* KZQUERY::IdleCursorOn(const char* connectString) {
    if (!cursor || !selectDeferred || !localResultTable.IsEmpty() || cursorDataSource.IComp(connectString) != 0)
        return nullptr;
    // A DB2 kind's statements share the server's unit of work: its cursor
    // only reads.
    long kind = 0;
    if (cursor->DbType(&kind) != 0 || IsDb2Family(kind)) {
        ClearLastError();
        return nullptr;
    }
    return cursor;
}

long KZQUERY::OpenInsert() {
    return WithOpenQuery(*this, [this]() -> long {
        long count = 0;
        CountedOn counted;
        const long rc = InsertRowCount(*this, count, counted);
        if (rc != 0 || count == 0 ||
            !Confirmed(Database(), "Insert Rows", Format("%ld row(s) will be added.  Do you want to continue?", count))) {
            DisconnectHeld(std::move(counted.own));
            return rc;
        }
        return InsertRows(*this, count, std::move(counted));
    });
}

// ---- single statements ----

long KZQUERY::ActionConditionClause(KZSTRING& out) {
    long local = 0;
    KZQUERYEVALSCOPE scope;
    return WriteDirectConditions(out, 0, 0, &local);
}

bool KZQUERY::ConcatAsSql(KZSYNTAXTREE* tree, std::string& sql, std::vector<KZQUERYCOLUMN*>* joined) {
    sql.clear();
    const auto* first = sources.First();
    if (!tree || !first) return false;
    std::string joins;
    long operands = 0;
    for (KZSYNTAXTREE* n = tree->FirstNodeInSubtree(tree); n; n = n->NextNodeInSubtree(tree)) {
        const KZSYNTAXNODE* d = n->Data();
        if (d->isFunction || d->notFlag > 0) return false;
        if (n->LeftSubtree() || n->RightSubtree()) {
            if (d->text != "&") return false;
            continue;
        }
        const char* token = d->text.Text();
        std::string operand;
        if (token[0] == '\'') {
            // A quoted text: its value quoted again, its quotes doubled.
            const size_t length = std::strlen(token);
            if (length < 2 || token[length - 1] != '\'') return false;
            operand = "'";
            for (size_t i = 1; i + 1 < length; ++i) {
                if (token[i] == '\'' && (i + 2 >= length || token[++i] != '\'')) return false;
                operand += token[i] == '\'' ? "''" : std::string(1, token[i]);
            }
            operand += "'";
        } else {
            // A text column of the table written, not a memo: read as the
            // row path reads it, NULL as the empty text.
            KZSTRING name, translated;
            name.Str(token);
            KZQUERYCOLUMN* c = nullptr;
            if (!TranslateColumnReference(name, translated, &c) || !c || c->source != first->Data() ||
                !c->currentValue || c->currentValue->DataType() != KZTYPE_TEXT || c->width < 1 || c->width > 254)
                return false;
            if (joined) joined->push_back(c);
            operand = "COALESCE(" + std::string(translated.Text()) + ", '')";
        }
        joins += (operands++ ? " || " : "") + operand;
    }
    if (operands < 2) return false;
    // The row write stores an empty text as NULL.
    sql = "NULLIF(" + joins + ", '')";
    return true;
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
        KZSTRING text;
        std::string joined;
        if (!IsSqlExpression(parsed) && ConcatAsSql(parsed, joined, nullptr)) {
            text.Str(joined.c_str());
        } else {
            const long type = c->currentValue ? c->currentValue->DataType() : KZTYPE_TEXT;
            if (const long rc = EvaluateNonSqlFunctions(parsed, type)) return rc;
            ExprToString(parsed, text, 1, nullptr);
        }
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
                                 const char* question, const std::string& probe, bool* rowByRow) {
    if (rowByRow) *rowByRow = false;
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
        long others = 0;
        if (rc == 0 && rowByRow && !probe.empty()) {
            KZSTRING probing;
            probing.Str(probe.c_str());
            if ((rc = CountRows(connection, probing, others)) != 0) rc = connection.EndTrans(rc);
        }
        if (rc == 0 && others > 0) {
            // Nothing written: the rows go one by one.
            HoldError(1);
            connection.RollbackTrans();
            HoldError(0);
            *rowByRow = true;
        } else if (rc == 0) {
            // Ctrl-C before the statement leaves it unsent; one that stops
            // it (the data source rolls it back) is no reason to go row by
            // row.
            rc = StopRequested() ? LogError("%s", "Stopped before the statement ran; nothing was changed.")
                                 : connection.Execute(statement.Text());
            if (rc != 0 && rowByRow && !StopRequested()) {
                // Refused: nothing is written, and the rows go one by one,
                // so that the row refused and those before it are as the
                // row path leaves them.
                HoldError(1);
                connection.RollbackTrans();
                HoldError(0);
                ClearLastError();
                rc = 0;
                *rowByRow = true;
            } else {
                if (rc == 0) rc = kzquery::CheckDesignStillNames(*Database(), *sources.First()->Data());
                else rc = kzquery::WriteFailure(rc, *Database(), *sources.First()->Data());
                rc = connection.EndTrans(rc);
            }
        }
    }
    HoldError(1);
    connection.Disconnect();
    HoldError(0);
    return rc;
}

namespace {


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

// A text column the row write stores as text: not a memo.
bool IsPlainText(const KZQUERYCOLUMN* c) {
    return c->currentValue && c->currentValue->DataType() == KZTYPE_TEXT && c->width >= 1 && c->width <= 254;
}

// A column an update sets to texts joined by "&", sent down as "||".
struct JoinedText {
    KZQUERYCOLUMN* column;
    std::string sql;
    std::vector<KZQUERYCOLUMN*> read;
};

// The count of the rows an update's joined texts would write otherwise
// than the row path: on the Oracle kind a text longer than its column as
// the file's catalogue declares it (a table another program made may not
// refuse it, the row write does; a column without a length counts every
// row); on the DB2 kinds a fixed-width text of blanks (read as one blank,
// where "||" reads it as empty) and a text longer than the driver writes.
// dBase and PostgreSQL refuse a text too long for its column themselves:
// the statement is then refused and the rows go one by one.
long JoinedTextProbe(KZQUERY& q, const std::vector<JoinedText>& joined, const KZSTRING& where, std::string& probe) {
    probe.clear();
    const KZQUERYSOURCE* s = q.sources.First()->Data();
    long kind = 0;
    if (const long rc = q.Database()->DbType(s->connectString.Text(), &kind)) return rc;
    std::string checks;
    const auto add = [&](const std::string& check) { checks += (checks.empty() ? "" : " OR ") + check; };
    const auto quoted = [](const std::string& text) {
        std::string out = "'";
        for (char ch : text) out += ch == '\'' ? std::string("''") : std::string(1, ch);
        return out + "'";
    };
    if (kind == KZDBTYPE_ORACLE) {
        std::string table = s->tableName.Text();
        if (const size_t point = table.rfind('.'); point != std::string::npos) table.erase(0, point + 1);
        table = kzquery::Unbracket(table.c_str(), '"', '"');
        for (const JoinedText& j : joined) {
            const std::string column = kzquery::Unbracket(j.column->dbExpression.Text(), '"', '"');
            add("LENGTH(" + j.sql + ") > COALESCE((SELECT MAX(DATA_LENGTH) FROM ALL_TAB_COLUMNS WHERE "
                "UPPER(TABLE_NAME) = UPPER(" + quoted(table) + ") AND UPPER(COLUMN_NAME) = UPPER(" + quoted(column) +
                ")), 0)");
        }
    } else if (IsDb2Family(kind)) {
        for (const JoinedText& j : joined) {
            for (const KZQUERYCOLUMN* c : j.read)
                add(std::string(s->correlationName) + "." + c->dbExpression.Text() + " = ''");
            add("OCTET_LENGTH(" + j.sql + ") > 32700");
        }
    }
    if (checks.empty()) return 0;
    KZSTRING head;
    if (const long rc = StatementHead(q, "SELECT COUNT(*) FROM ", head)) return rc;
    probe = head.Text();
    const std::string condition = where.Text();
    const std::string lead = " WHERE ";
    if (condition.compare(0, lead.size(), lead) == 0) probe += " WHERE (" + condition.substr(lead.size()) + ") AND (";
    else probe += " WHERE (";
    probe += checks + ")";
    return 0;
}

}  // namespace

long KZQUERY::OpenUpdate() {
    return WithOpenQuery(*this, [this]() -> long {
        // An update that can write nothing fails before it counts or asks,
        // so that its caller does not take it for one that ran.
        const std::string refusal = UpdateRefusal(*this);
        if (!refusal.empty()) return LogError("%s", refusal.c_str());
        bool single = OneTable(*this);
        // Columns set by texts joined with "&", which go down as "||".
        std::vector<JoinedText> joined;
        for (auto* it = columns.First(); it && single; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (!Updates(c)) continue;
            KZSYNTAXTREE* parsed = nullptr;
            if (const long rc = ParseWhole(c->updateTo.Text(), &parsed)) return rc;
            TreeHolder hold(parsed);
            if (IsSqlExpression(parsed)) continue;
            JoinedText j{c, {}, {}};
            if (IsPlainText(c) && ConcatAsSql(parsed, j.sql, &j.read)) joined.push_back(std::move(j));
            else single = false;
        }
        if (single) {
            long kind = 0;
            if (const long rc = Database()->DbType(sources.First()->Data()->connectString.Text(), &kind)) return rc;
            if (kind == KZDBTYPE_DBASE) {
                // A memo or binary column the update sets or reads goes row
                // by row: a value the memo file refuses, or a long text read
                // into a shorter column, fails at its row there, where the
                // statement would fail whole. One the update only tests, or
                // leaves alone, either way keeps as it is stored.
                const auto isLong = [](const KZQUERYCOLUMN* c) {
                    if (!c->currentValue) return false;
                    const long type = c->currentValue->DataType();
                    return type == KZTYPE_BINARY || (type == KZTYPE_TEXT && (c->width < 1 || c->width > 254));
                };
                for (auto* it = columns.First(); it && single; it = it->Next()) {
                    KZQUERYCOLUMN* c = it->Data();
                    if (!Updates(c)) continue;
                    if (isLong(c)) {
                        single = false;
                        break;
                    }
                    KZSYNTAXTREE* parsed = nullptr;
                    if (const long rc = ParseWhole(c->updateTo.Text(), &parsed)) return rc;
                    TreeHolder hold(parsed);
                    for (KZSYNTAXTREE* n = parsed->FirstNodeInSubtree(parsed); n && single;
                         n = n->NextNodeInSubtree(parsed)) {
                        const KZSYNTAXNODE* d = n->Data();
                        const char* text = d->text.Text();
                        const unsigned char first = text ? static_cast<unsigned char>(text[0]) : 0;
                        const bool name = ((first | 0x20) >= 'a' && (first | 0x20) <= 'z') || first == '_' ||
                                          first == '[' || first == '"' || first >= 0x80;
                        if (n->LeftSubtree() || n->RightSubtree() || d->isFunction || !name) continue;
                        if (d->text.IComp("NULL") == 0 || d->text.IComp("TRUE") == 0 || d->text.IComp("FALSE") == 0)
                            continue;
                        // A name that is no column of the table (a calculated
                        // column, a parameter) may read a memo too.
                        KZSTRING token, translated;
                        token.Str(d->text.Text());
                        KZQUERYCOLUMN* read = nullptr;
                        if (!TranslateColumnReference(token, translated, &read) || !read || isLong(read))
                            single = false;
                    }
                }
            }
        }
        std::string probe;
        if (single && !joined.empty()) {
            KZSTRING where;
            if (const long rc = ActionConditionClause(where)) return rc;
            if (const long rc = JoinedTextProbe(*this, joined, where, probe)) return rc;
        }
        if (single) {
            KZSTRING statement, counting;
            if (const long rc = ActionStatement("UPDATE ", true, statement, counting)) return rc;
            bool rowByRow = false;
            const long rc = RunActionStatement(statement, counting, "Update", kUpdateQuestion, probe,
                                               joined.empty() ? nullptr : &rowByRow);
            if (rc != 0 || !rowByRow) return rc;
            // The statement would not write what the row path writes: the
            // design is opened again and goes row by row, asked already.
            if (const long reopened = OpenSelectDeferred()) return reopened;
        }

        if (const long rc = OpenDeferredRows()) return rc;
        long count = 0;
        if (const long rc = RowCount(count)) return rc;
        if (count == 0) return 0;
        if (!single && !Confirmed(Database(), "Update", Format(kUpdateQuestion, count))) return 0;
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
