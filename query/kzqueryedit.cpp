// Row editing of an open select query: column values, insert, lock, update,
// unlock and delete of the current row.
//
// The query's cursor is never written through for a row that exists: every
// data-source table behind the editable columns has its row re-selected on
// a connection of its own by the values the query read (the optimistic
// check: 204 when no row holds them any more), and is written through that
// re-selection. A row is identified by its row id or unique key where the
// table has one (those columns are fetched hidden); where it has neither and
// more than one row holds the values read, the edit is refused rather than
// made to a row the user did not pick. A new row gets one INSERT per table,
// in one transaction per data source, all rolled back when a later table
// fails. Afterwards the query's own view of the row (row log or cursor)
// takes the row as stored: calculated columns and the columns of read-only
// tables are computed again first.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "access/kzdbqe.h"
#include "base/kzdate.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "base/kznational.h"
#include "base/kznumber.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable.h"
#include "catalog/kztable_steps.h"
#include "catalog/kzworktables.h"
#include "query/kzquery.h"
#include "query/kzqueryparts.h"
#include "sql/kzeval.h"
#include "sql/kzfunction.h"

namespace {

constexpr long kMaxCounterAttempts = 5;

long NotOpen(long line) { return LogKzErr(100, "query", line); }

long Changed(long line) { return LogKzErr(204, "query", line); }

// Runs f with errors held: its failures are neither recorded nor returned.
template <class F>
void Held(F f) {
    HoldError(1);
    f();
    HoldError(0);
}

bool IsBaseOf(const KZQUERYCOLUMN* c, const KZQUERYSOURCETABLE* t) { return !c->resultColumn && c->sourceTable == t; }

const char* TextOf(const KZSTRING* v) { return v ? v->Text() : ""; }

bool IsEmptyValue(const KZSTRING* v) { return !v || v->IsEmpty(); }

// Makes sure the column has its value objects.
void EnsureValues(KZQUERYCOLUMN* c) {
    if (!c->currentValue || !c->oldValue || !c->spareValue)
        c->AllocateData(c->currentValue ? c->currentValue->DataType() : KZTYPE_TEXT);
}

// A column whose old value goes into the row condition: fetched, not the
// row id, not binary, and a text only when it is 1 to 254 long.
bool IsCompared(const KZQUERYCOLUMN* c) {
    if (!c->fetched || c->hiddenRowId || !c->oldValue) return false;
    const long type = c->oldValue->DataType();
    if (type == KZTYPE_BINARY) return false;
    if (type == KZTYPE_TEXT && (c->width < 1 || c->width > 254)) return false;
    return true;
}

// The table takes part in an edit: it has a shown column that may change.
bool HasEditableShownColumn(KZQUERY& q, const KZQUERYSOURCETABLE* t) {
    for (auto* it = q.columns.First(); it; it = it->Next()) {
        const KZQUERYCOLUMN* c = it->Data();
        if (c->sourceTable == t && c->shown && !c->readOnly) return true;
    }
    return false;
}

// Marks in use every table with a shown column that may change.
void MarkTablesInUse(KZQUERY& q) {
    for (auto* t = q.sourceTables.First(); t; t = t->Next()) {
        t->Data()->inUse = 0;
        t->Data()->through = nullptr;
    }
    for (auto* it = q.columns.First(); it; it = it->Next()) {
        const KZQUERYCOLUMN* c = it->Data();
        if (c->shown && !c->readOnly && c->sourceTable) c->sourceTable->inUse = 1;
    }
}

// The connection a table's row is read and written through: its own, or
// that of the first table of its data source that the row changes.
KZDB* Conn(const KZQUERYSOURCETABLE* t) { return t->through ? t->through->connection : t->connection; }

// Lets the tables in use of one data source go through the connection of
// the first of them, so that a row's writes to them are one transaction.
void ShareConnections(KZQUERY& q) {
    for (auto* ti = q.sourceTables.First(); ti; ti = ti->Next()) {
        KZQUERYSOURCETABLE* t = ti->Data();
        if (!t->inUse) continue;
        for (auto* oi = q.sourceTables.First(); oi && oi != ti; oi = oi->Next()) {
            KZQUERYSOURCETABLE* o = oi->Data();
            if (o->inUse && !o->through && o->connectString.IComp(t->connectString.Text()) == 0) {
                t->through = o;
                break;
            }
        }
    }
}

// A table whose connection another table of the row goes through.
bool Lends(const KZQUERY& q, const KZQUERYSOURCETABLE* t) {
    for (auto* oi = q.sourceTables.First(); oi; oi = oi->Next())
        if (oi->Data()->inUse && oi->Data()->through == t) return true;
    return false;
}

std::string Joined(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
    return out;
}

// The names of the tables in use written through lead's connection.
std::string TablesThrough(KZQUERY& q, const KZQUERYSOURCETABLE* lead) {
    std::vector<std::string> names;
    for (auto* ti = q.sourceTables.First(); ti; ti = ti->Next()) {
        const KZQUERYSOURCETABLE* t = ti->Data();
        if (t->inUse && (t == lead || t->through == lead)) names.emplace_back(t->table.Text());
    }
    return Joined(names);
}

bool AnyTableInUse(KZQUERY& q) {
    for (auto* t = q.sourceTables.First(); t; t = t->Next())
        if (t->Data()->inUse) return true;
    return false;
}

// The row of a table on the one side of a one-to-many join is shared by
// other rows of the query.
bool SharedWithOtherRows(KZQUERY& q, const KZQUERYSOURCETABLE* t) {
    for (auto* it = q.columns.First(); it; it = it->Next()) {
        const KZQUERYCOLUMN* c = it->Data();
        if (c->sourceTable == t && c->source && (c->source->joinSide & 1)) return true;
    }
    return false;
}

// Gives every column of the same table and table column the value of c.
void ShareValue(KZQUERY& q, KZQUERYCOLUMN* c) {
    for (auto* it = q.columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* o = it->Data();
        if (o == c || o->sourceTable != c->sourceTable || o->tableColumn.IComp(c->tableColumn.Text()) != 0) continue;
        EnsureValues(o);
        o->currentValue->KZSTRING::Str(c->currentValue->Text());
    }
}

void OldFromCurrent(KZQUERY& q) {
    for (auto* it = q.columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->currentValue && c->oldValue) c->oldValue->KZSTRING::Str(c->currentValue->Text());
    }
}

// After a failed check the row shows the values it had, not those of rows
// that were compared with it.
void RestoreShownValues(KZQUERY& q) {
    for (auto* it = q.columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->sourceTable && c->sourceTable->inUse && c->currentValue && c->oldValue)
            c->currentValue->KZSTRING::Str(c->oldValue->Text());
    }
}

// The select list and row condition of a table's re-selection.
struct TableSelect {
    std::string columns;      // table columns, the row id left out
    std::string condition;    // compared columns joined with " AND "
    bool rowId = false;       // the table has a hidden row id column
    bool identified = false;  // the condition names a row id or a whole unique key
};

// Builds the list (fetched columns, or every column when all is set) and
// the row condition from the old values, on the table's own connection.
// An empty old text matches NULL and the empty text alike.
long BuildTableSelect(KZQUERY& q, KZQUERYSOURCETABLE* t, bool all, TableSelect& out) {
    out = TableSelect();
    long keyColumns = 0, keyCompared = 0;
    std::string condition;
    auto add = [&](const std::string& part) {
        if (!condition.empty()) condition += " AND ";
        condition += part;
    };
    // On the DB2 kinds a number is compared as a quoted numeral, which the
    // server reads in the column's own type: a REAL or DOUBLE value that
    // binary fractions do not hold exactly then equals the value it was
    // read as.
    long kind = 0;
    Conn(t)->DbType(&kind);
    const bool quoteNumbers = kind == KZDRIVER_DB2;
    const bool nearNumbers = kind == KZDRIVER_ORACLE;
    KZSTRING literal;
    auto constant = [&](KZSTRING& value) -> long {
        if (const long rc = Conn(t)->ConvertDataToSqlConstant(value, literal)) return rc;
        if (quoteNumbers && value.DataType() == KZTYPE_NUMBER && literal.Text()[0] != '\'' &&
            literal.IComp("NULL") != 0) {
            const std::string quoted = "'" + std::string(literal.Text()) + "'";
            literal.Str(quoted.c_str());
        }
        return 0;
    };
    for (auto* it = q.columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!IsBaseOf(c, t)) continue;
        EnsureValues(c);
        const std::string name = c->tableColumn.Text();
        if (c->hiddenRowId) {
            out.rowId = true;
            if (c->fetched && !c->oldValue->IsEmpty()) {
                if (const long rc = constant(*c->oldValue)) return rc;
                add(name + "=" + literal.Text());
                out.identified = true;
            }
            continue;
        }
        if (c->uniqueKeyPosition > 0) ++keyColumns;
        if (!c->fetched && !all) continue;
        if (!out.columns.empty()) out.columns += ",";
        out.columns += name;
        if (!IsCompared(c)) continue;
        if (c->oldValue->IsEmpty()) {
            add(c->oldValue->DataType() == KZTYPE_TEXT ? "(" + name + " IS NULL OR " + name + "='')"
                                                       : name + " IS NULL");
            continue;
        }
        if (const long rc = constant(*c->oldValue)) return rc;
        if (nearNumbers && c->oldValue->DataType() == KZTYPE_NUMBER) {
            // An Oracle-kind file's floating value is read with 15
            // significant digits and cut to 15 decimals: the stored value
            // lies within that much of the value read, also when it was
            // read as a whole number (9999999.9999999981 reads 10000000).
            add("ABS(" + name + "-(" + literal.Text() + "))<=0.000000000000001+ABS(" + literal.Text() + ")*0.00000000000001");
            if (c->uniqueKeyPosition > 0) ++keyCompared;
            continue;
        }
        add(name + "=" + literal.Text());
        if (c->uniqueKeyPosition > 0) ++keyCompared;
    }
    if (keyColumns > 0 && keyCompared == keyColumns) out.identified = true;
    out.condition = condition;
    t->rowCondition.Str(condition.c_str());
    return 0;
}

// Reads the row the table's connection stands on into the table's columns
// and tells whether it holds the values last read. With lockRules, a dBase
// table also gives the columns the query does not fetch (spare values) and
// a time compares to the second.
long ReadAndCompare(KZQUERY& q, KZQUERYSOURCETABLE* t, bool dbase, bool lockRules, bool& same) {
    same = true;
    short n = 1;
    for (auto* it = q.columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!IsBaseOf(c, t) || c->hiddenRowId) continue;
        EnsureValues(c);
        if (c->fetched) {
            if (const long rc = Conn(t)->GetColumn(n++, *c->currentValue)) return rc;
            if (c->currentValue->Comp(c->oldValue->Text()) == 0) continue;
            if (lockRules && dbase && c->oldValue->DataType() == KZTYPE_TIME) {
                KZSTRING a, b;
                c->currentValue->ToDisplayString(a, "hh:mm:ss");
                c->oldValue->ToDisplayString(b, "hh:mm:ss");
                if (a == b) continue;
            }
            same = false;
            return 0;
        }
        if (lockRules && dbase)
            if (const long rc = Conn(t)->GetColumn(n++, *c->spareValue)) return rc;
    }
    return 0;
}

// Opens sql on the table's connection and moves to the first row that holds
// the values last read: 204 when none does.
long FindRow(KZQUERY& q, KZQUERYSOURCETABLE* t, const std::string& sql, long forwardOnly, bool dbase,
             bool lockRules, bool& opened) {
    opened = false;
    // The row found is written where it stands: no rows read ahead of it.
    Conn(t)->ReadAheadForwardOnly(false);
    // The first row comes in the Open's own request.
    if (const long rc = Conn(t)->OpenAndFetch(sql.c_str(), forwardOnly)) return rc;
    opened = true;
    for (;;) {
        long rc = Conn(t)->FetchNext();
        if (rc == KZ_EOF) return Changed(__LINE__);
        if (rc) return rc;
        bool same = false;
        if ((rc = ReadAndCompare(q, t, dbase, lockRules, same))) return rc;
        if (same) return 0;
    }
}

// A table whose row condition names neither a row id nor a unique key:
// refuses the edit when more than one row holds the values read.
long RequireOneRow(KZQUERY& q, KZQUERYSOURCETABLE* t, const std::string& sql, bool dbase, bool lockRules) {
    if (const long rc = Conn(t)->Open(sql.c_str(), 0)) return rc;
    long matches = 0, rc = 0;
    while (matches < 2) {
        if ((rc = Conn(t)->FetchNext())) break;
        bool same = false;
        if ((rc = ReadAndCompare(q, t, dbase, lockRules, same))) break;
        if (same) ++matches;
    }
    if (rc == KZ_EOF) {
        ClearLastError();
        rc = 0;
    }
    if (rc) {
        Held([&] { Conn(t)->Close(); });
        return rc;
    }
    if ((rc = Conn(t)->Close())) return rc;
    if (matches > 1)
        return LogError("More than one row of table %s holds the values of this row, and the table has no unique key "
                        "or row id to tell them apart: the row cannot be changed.",
                        t->table.Text());
    return 0;
}

// The characters of a UTF-8 text.
long TextLength(const char* text) {
    long n = 0;
    for (const char* p = text; p && *p; ++p)
        if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) ++n;
    return n;
}

long DriverKind(KZDB* connection) {
    long kind = 0;
    connection->DbType(&kind);
    return kind;
}

// The design check of the query sources that write through a table; a
// failed write (failed != 0) keeps its own failure unless a design moved.
long CheckTableStillNamed(KZQUERY& q, const KZQUERYSOURCETABLE* t, long failed = 0) {
    for (auto* it = q.sources.First(); it; it = it->Next()) {
        const KZQUERYSOURCE* s = it->Data();
        if (s->tableName.IComp(t->table.Text()) != 0 || s->connectString.IComp(t->connectString.Text()) != 0) continue;
        const long rc = failed != 0 ? kzquery::WriteFailure(failed, *q.Database(), *s)
                                    : kzquery::CheckDesignStillNames(*q.Database(), *s);
        if (rc != 0 && (failed == 0 || rc != failed)) return rc;
    }
    return failed;
}

// Runs one write of a table's row in a transaction of its own (unless the
// connection is in one already) and checks, once the write holds the
// table's lock, that the design still names the table.
template <class Write>
long WriteChecked(KZQUERY& q, KZQUERYSOURCETABLE* t, Write write) {
    long inTrans = t->setOpen ? 1 : 0;
    if (!inTrans)
        if (const long rc = t->connection->InTrans(inTrans)) return rc;
    if (!inTrans)
        if (const long rc = t->connection->BeginTrans()) return rc;
    long rc = write();
    const bool written = rc == 0;
    if (!written || !t->setOpen || !t->setChecked) rc = CheckTableStillNamed(q, t, rc);
    if (written && rc == 0 && t->setOpen) t->setChecked = true;
    // The row went into a table the design no longer names: the set it
    // joined is undone with it.
    if (written && rc != 0 && inTrans && q.writeSets) {
        Held([&] { t->connection->RollbackTrans(); });
        t->setOpen = t->setChecked = false;
        q.setRolledBack = true;
    }
    if (inTrans) return rc;
    if (rc == 0) return t->connection->CommitTrans();
    Held([&] { t->connection->RollbackTrans(); });
    return rc;
}

long PutRowOfTable(KZQUERY& q, KZQUERYSOURCETABLE* t);

// A row of a row run's open and checked set, on the table's kept
// connection: found again, compared, put (put may be empty) and written in
// one request, with the results that FindRow and WriteChecked give for
// these steps; stage says where it ended.
long FindAndWriteRow(KZQUERY& q, KZQUERYSOURCETABLE* t, const std::string& sql, long forwardOnly, bool dbase,
                     bool lockRules, long write, std::function<long()> put, KZDBFIND::Stage& stage) {
    KZDBFIND find;
    find.compare = [&](bool& same) { return ReadAndCompare(q, t, dbase, lockRules, same); };
    find.put = std::move(put);
    find.write = write;
    KZDB* connection = Conn(t);
    connection->ReadAheadForwardOnly(false);
    long rc = connection->OpenFindAndWrite(sql.c_str(), forwardOnly, find);
    stage = find.stage;
    if (rc == KZ_EOF && stage == KZDBFIND::kFetch) rc = Changed(__LINE__);
    if (rc != 0 && stage == KZDBFIND::kWrite) rc = CheckTableStillNamed(q, t, rc);
    return rc;
}

// Puts the row's values for a table into the connection's current row: only
// the columns the write sets (a value other than the one last read). The
// others keep the bytes the re-selection found, which the driver does not
// write again: a value read loses its trailing blanks, and putting it back
// would store it cut. A dBase table was re-selected with every column, so
// its row is written in place with the columns the query does not show as
// they are.
long PutRowOfTable(KZQUERY& q, KZQUERYSOURCETABLE* t) {
    KZDB* connection = Conn(t);
    const bool dbase = DriverKind(connection) == KZDRIVER_DBASE;
    t->nextColumnNumber = 1;
    for (auto* it = q.columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!IsBaseOf(c, t) || c->hiddenRowId) continue;
        if (!c->fetched && !dbase) continue;
        const auto column = static_cast<short>(t->nextColumnNumber++);
        if (!c->fetched || !c->currentValue) continue;
        if (c->oldValue && c->currentValue->Comp(c->oldValue->Text()) == 0) continue;
        if (const long rc = connection->PutColumn(column, *c->currentValue)) return rc;
    }
    return 0;
}

// Finds a locked table's row again on the shared connection, still holding
// the values last read, and writes it; the values it is set to are kept
// meanwhile.
long WriteRowAgain(KZQUERY& q, KZQUERYSOURCETABLE* t) {
    KZDB* connection = Conn(t);
    const bool dbase = DriverKind(connection) == KZDRIVER_DBASE;
    std::vector<std::string> set;
    for (auto* it = q.columns.First(); it; it = it->Next()) set.emplace_back(TextOf(it->Data()->currentValue));
    TableSelect sel;
    long rc = BuildTableSelect(q, t, dbase, sel);
    std::string sql = "SELECT " + sel.columns + (sel.rowId ? ",ROWID" : "") + " FROM " + t->table.Text();
    if (!sel.condition.empty()) sql += " WHERE " + sel.condition;
    sql += " FOR UPDATE OF " + sel.columns;
    bool opened = false;
    if (rc == 0) rc = FindRow(q, t, sql, 1, dbase, true, opened);
    size_t i = 0;
    for (auto* it = q.columns.First(); it; it = it->Next(), ++i)
        if (it->Data()->currentValue) it->Data()->currentValue->KZSTRING::Str(set[i].c_str());
    if (rc == 0) rc = PutRowOfTable(q, t);
    if (rc == 0) rc = TableStep("row-write", t->table.Text());
    if (rc == 0) rc = connection->UpdateCurrentRecord(0);
    rc = CheckTableStillNamed(q, t, rc);
    if (opened) {
        if (rc) Held([&] { connection->Close(); });
        else rc = connection->Close();
    }
    return rc;
}

// Writes the row of every table that goes through lead's connection, and
// lead's own, inside the transaction open on it.
long WriteSharedRowsInTransaction(KZQUERY& q, KZQUERYSOURCETABLE* lead) {
    long rc = 0;
    for (auto* ti = q.sourceTables.First(); ti && rc == 0; ti = ti->Next()) {
        KZQUERYSOURCETABLE* t = ti->Data();
        if (t->inUse && (t == lead || t->through == lead)) rc = WriteRowAgain(q, t);
    }
    return rc;
}

// Writes the row of every table that goes through lead's connection, and
// lead's own, in one transaction (unless the connection is in one
// already): the row is changed in all of them or in none.
long WriteSharedRows(KZQUERY& q, KZQUERYSOURCETABLE* lead) {
    KZDB* connection = lead->connection;
    long inTrans = 0;
    if (const long rc = connection->InTrans(inTrans)) return rc;
    if (!inTrans)
        if (const long rc = connection->BeginTrans()) return rc;
    long rc = WriteSharedRowsInTransaction(q, lead);
    if (inTrans) return rc;
    if (rc == 0) rc = TableStep("row-commit", TablesThrough(q, lead).c_str());
    if (rc == 0) return connection->CommitTrans();
    Held([&] { connection->RollbackTrans(); });
    return rc;
}

// ---- a row over several data sources ----

// One data source's part of a row: the connection its tables are written
// through, in a transaction the row's write opened (own) or found open.
struct RowPart {
    KZDB* connection = nullptr;
    bool own = false;
    std::string tables;  // the tables written through it, for messages
};

// The order in which the parts of a row commit, so that the commits after
// the first, where a kill leaves the row half written, take the least
// time: a dBase commit flushes every table and memo file it wrote before
// its journals go (about 11 ms for one row here, against well under 1 ms
// for the others), so it goes first. A DB2 server can still refuse a unit
// of work at its commit (another session, a check it defers), so it goes
// before the Oracle-kind file, whose commit is one append to its log.
int CommitRank(KZDB* connection) {
    switch (DriverKind(connection)) {
        case KZDRIVER_DBASE: return 0;
        case KZDRIVER_DB2: return 1;
        default: return 2;
    }
}

// Ends the transactions of a row's parts. After a failure (rc != 0) every
// part's own transaction is rolled back and rc returned. Otherwise each
// is committed, one right after another with nothing between them. A
// refused first commit rolls back the others, so the row stays unchanged
// in every data source; a refusal after one part committed cannot undo
// that part: the others still commit, and the failure says which tables
// hold the new row and which do not.
long EndRowParts(std::vector<RowPart>& parts, long rc) {
    if (rc != 0) {
        Held([&] {
            for (const RowPart& p : parts)
                if (p.own) p.connection->RollbackTrans();
        });
        return rc;
    }
    std::stable_sort(parts.begin(), parts.end(), [](const RowPart& a, const RowPart& b) {
        return CommitRank(a.connection) < CommitRank(b.connection);
    });
    std::vector<std::string> written, refused;
    long failed = 0;
    std::string why;
    for (size_t i = 0; i < parts.size(); ++i) {
        RowPart& p = parts[i];
        if (!p.own) continue;
        long done = TableStep("row-commit", p.tables.c_str());
        if (done == 0) done = p.connection->CommitTrans();
        if (done == 0) {
            written.push_back(p.tables);
            continue;
        }
        if (written.empty()) {
            // Nothing holds the row yet: it is undone everywhere.
            Held([&] {
                for (size_t j = i; j < parts.size(); ++j)
                    if (parts[j].own) parts[j].connection->RollbackTrans();
            });
            return done;
        }
        if (failed == 0) {
            failed = done;
            why = LastErrorMsg();
        }
        Held([&] { p.connection->RollbackTrans(); });
        refused.push_back(p.tables);
    }
    if (failed == 0) return 0;
    return LogErrorCode(failed, "The row was changed in table %s but not in table %s: %s", Joined(written).c_str(),
                        Joined(refused).c_str(), why.c_str());
}

// Writes a locked row whose tables lie in several data sources: each data
// source's tables in a transaction of their connection, and only once
// every data source took its part and the designs still name the tables
// are the transactions committed (EndRowParts). A write refused anywhere
// leaves the row unchanged everywhere.
long WriteAcrossSources(KZQUERY& q) {
    std::vector<RowPart> parts;
    long rc = 0;
    for (auto* ti = q.sourceTables.First(); ti && rc == 0; ti = ti->Next()) {
        KZQUERYSOURCETABLE* t = ti->Data();
        if (!t->inUse || t->through) continue;
        long inTrans = 0;
        if ((rc = t->connection->InTrans(inTrans))) break;
        if (!inTrans && (rc = t->connection->BeginTrans())) break;
        parts.push_back({t->connection, !inTrans, TablesThrough(q, t)});
        if (Lends(q, t)) {
            rc = WriteSharedRowsInTransaction(q, t);
            continue;
        }
        if ((rc = PutRowOfTable(q, t)) == 0) rc = TableStep("row-write", t->table.Text());
        if (rc == 0) rc = CheckTableStillNamed(q, t, t->connection->UpdateCurrentRecord(0));
    }
    return EndRowParts(parts, rc);
}

// Stores the cursor's new row into its table, in a transaction of its own
// (unless the cursor is in one already) that checks, once the row holds
// the table's lock, that the designs of the sources still name the tables.
long InsertThroughCursor(KZQUERY& q, KZDB& cursor) {
    long inTrans = 0;
    if (const long rc = cursor.InTrans(inTrans)) return rc;
    if (!inTrans)
        if (const long rc = cursor.BeginTrans()) return rc;
    long rc = cursor.UpdateCurrentRecord(0);
    for (auto* it = q.sources.First(); it; it = it->Next()) {
        const KZQUERYSOURCE& source = *it->Data();
        if (rc != 0) {
            rc = kzquery::WriteFailure(rc, *q.Database(), source);
        } else {
            rc = kzquery::CheckDesignStillNames(*q.Database(), source);
        }
    }
    if (inTrans) return rc;
    if (rc == 0) return cursor.CommitTrans();
    Held([&] { cursor.RollbackTrans(); });
    return rc;
}

}  // namespace

long kzquery::WriteFailure(long rc, KZDATABASE& db, const KZQUERYSOURCE& source) {
    const std::string message = LastErrorMsg();
    if (const long moved = CheckDesignStillNames(db, source)) return moved;
    return LogErrorCode(rc, "%s", message.c_str());
}

long kzquery::CheckDesignStillNames(KZDATABASE& db, const KZQUERYSOURCE& source) {
    return CheckDesignStillNames(db, source.name.Text(), source.tableName.Text(), source.connectString.Text());
}

long kzquery::CheckDesignStillNames(KZDATABASE& db, const char* design, const char* tableSql, const char* dataSource) {
    if (!design || !*design || !dataSource || !*dataSource || !tableSql) return 0;
    // A conversion committing its copy marks the table first, and reads the
    // record only after: a mark seen is a conversion under way, a record
    // read after no mark was seen names the table the conversion left.
    const std::vector<std::string> replaced = TablesBeingReplaced(db, dataSource);
    if (!replaced.empty()) {
        long kind = 0;
        HoldError(1);
        const bool known = db.DbType(dataSource, &kind) == 0;
        for (const std::string& physical : replaced) {
            std::string sql;
            if (!known || SqlTableText(sql, kind, physical.c_str()) != 0) sql = physical;
            if (strcasecmp(sql.c_str(), tableSql) == 0) {
                HoldError(0);
                return LogError("Table '%s' was restructured by another user; try again.", design);
            }
        }
        HoldError(0);
        ClearLastError();
    }
    KZSTRING record;
    HoldError(1);
    const long found = db.GetObjectRecord(KZOBJ_TABLE, design, record, 0, 0, 0);
    HoldError(0);
    // The design is gone (deleted, or the source names no design): no
    // conversion can have moved its rows.
    if (found == KZ_EOF) {
        ClearLastError();
        return 0;
    }
    if (found != 0) return found;
    // The record's first fields: the name, the physical name, the data
    // source.
    KZSTRING field, physical, named;
    long position = 0;
    GetFieldFromClipboard(record, position, field);
    GetFieldFromClipboard(record, position, physical);
    GetFieldFromClipboard(record, position, named);
    // Read as loading the design reads it: a dBase directory goes into the
    // physical name.
    long kind = 0;
    HoldError(1);
    const bool known = db.DbType(named.Text(), &kind) == 0;
    HoldError(0);
    if (known && kind == KZDBTYPE_DBASE) FoldDbaseDirectory(named, physical);
    bool same = named.IComp(dataSource) == 0;
    if (same) {
        std::string sql;
        HoldError(1);
        if (!known || SqlTableText(sql, kind, physical.Text()) != 0) sql = physical.Text();
        HoldError(0);
        same = strcasecmp(sql.c_str(), tableSql) == 0;
    }
    ClearLastError();
    if (same) return 0;
    return LogError("Table '%s' was restructured by another user; try again.", design);
}

// ---- the columns that identify a row ----

long KZQUERY::MarkRowKeyColumns() {
    if (totals || distinct.IntValue() != 0 || QueryKind() != KZQUERY_SELECT) return 0;
    for (auto* s = sources.First(); s; s = s->Next()) {
        KZQUERYSOURCE* source = s->Data();
        if (source->readOnly || source->connectString.IsEmpty()) continue;
        bool editable = false, rowId = false;
        for (auto* it = columns.First(); it; it = it->Next()) {
            const KZQUERYCOLUMN* c = it->Data();
            if (c->source != source) continue;
            if (c->shown && !c->readOnly) editable = true;
            if (c->hiddenRowId && !c->resultColumn) rowId = true;
        }
        if (!editable) continue;
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (c->source != source || c->resultColumn || c->IsStar()) continue;
            if (rowId ? c->hiddenRowId != 0 : c->uniqueKeyPosition > 0) c->fetched = 1;
        }
    }
    return 0;
}

// ---- column values ----

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A typed number as SQL reads a numeral (blanks around it, a sign, digits
// with a point before, between or after them, an exponent), or TRUE or
// FALSE (what SQL makes them, a logical field's 1 and 0): its exact
// decimal text in out. False for any other text, and for an exponent no
// column could hold.
bool kzquery::TypedNumber(const char* text, std::string& out) {
    const char* s = text;
    while (Blank(*s)) ++s;
    std::string word(s);
    while (!word.empty() && Blank(word.back())) word.pop_back();
    if (strcasecmp(word.c_str(), "TRUE") == 0 || strcasecmp(word.c_str(), "FALSE") == 0) {
        out = strcasecmp(word.c_str(), "TRUE") == 0 ? "1" : "0";
        return true;
    }
    const char point = GetNationalSettings().decimal;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    std::string digits;
    long pointAt = -1;
    for (; Digit(*s) || ((*s == '.' || *s == point) && pointAt < 0); ++s) {
        if (Digit(*s)) digits += *s;
        else pointAt = static_cast<long>(digits.size());
    }
    if (digits.empty()) return false;
    if (pointAt < 0) pointAt = static_cast<long>(digits.size());
    if (*s == 'e' || *s == 'E') {
        ++s;
        bool down = false;
        if (*s == '+' || *s == '-') down = *s++ == '-';
        if (!Digit(*s)) return false;
        long exponent = 0;
        for (; Digit(*s); ++s)
            if ((exponent = exponent * 10 + (*s - '0')) > 1000) return false;
        pointAt += down ? -exponent : exponent;
    }
    while (Blank(*s)) ++s;
    if (*s != '\0') return false;
    // Zeros to put the point inside the digits, then none needless.
    if (pointAt < 1) {
        digits.insert(0, static_cast<size_t>(1 - pointAt), '0');
        pointAt = 1;
    }
    if (pointAt > static_cast<long>(digits.size())) digits.append(static_cast<size_t>(pointAt) - digits.size(), '0');
    std::string whole = digits.substr(0, static_cast<size_t>(pointAt));
    std::string fraction = digits.substr(static_cast<size_t>(pointAt));
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    const bool zero = whole == "0" && fraction.empty();
    out = (negative && !zero ? "-" : "") + whole + (fraction.empty() ? "" : "." + fraction);
    return true;
}

namespace {

// A typed time of day: hours, minutes and optionally seconds with a
// fraction of up to six digits, then optionally AM or PM. False for any
// other text and for a time no day has (24:00:01, 12:60).
bool TypedTime(const char* text, long& hour, long& minute, long& second, long& micro) {
    const char sep = GetNationalSettings().timeSep;
    const char* s = text;
    auto number = [&](long& v, int most) {
        int n = 0;
        for (v = 0; Digit(*s) && n < most; ++s, ++n) v = v * 10 + (*s - '0');
        return n > 0 && !Digit(*s);
    };
    auto separator = [&] {
        if (*s != ':' && *s != sep) return false;
        ++s;
        return true;
    };
    while (Blank(*s)) ++s;
    second = micro = 0;
    if (!number(hour, 2) || !separator() || !number(minute, 2)) return false;
    if (*s == ':' || (*s == sep && sep != '.')) {
        ++s;
        if (!number(second, 2)) return false;
        if (*s == '.' || *s == ',') {
            ++s;
            long weight = 100000;
            int n = 0;
            for (; Digit(*s); ++s, ++n, weight /= 10) {
                if (n == 6) return false;
                micro += (*s - '0') * weight;
            }
            if (n == 0) return false;
        }
    }
    while (Blank(*s)) ++s;
    if (*s == 'a' || *s == 'A' || *s == 'p' || *s == 'P') {
        const bool afternoon = *s == 'p' || *s == 'P';
        ++s;
        if (*s == 'm' || *s == 'M') ++s;
        if (hour < 1 || hour > 12) return false;
        if (afternoon && hour < 12) hour += 12;
        if (!afternoon && hour == 12) hour = 0;
        while (Blank(*s)) ++s;
    }
    return *s == '\0' && hour <= 23 && minute <= 59 && second <= 59;
}

}  // namespace

long KZQUERY::SetColumnData(const char* column, KZSTRING& value) {
    KZQUERYCOLUMN* target = Column(column);
    if (!target) return LogError("Invalid column name '%s'.", column ? column : "");
    return SetColumnData(target, value);
}

// The column itself, where its name may be shared: an update over a join
// sets each table's column of the same name.
long KZQUERY::SetColumnData(KZQUERYCOLUMN* target, KZSTRING& value) {
    const char* column = target->name.Text();
    if (target->readOnly) return LogError("Column '%s' is read only.", column);
    EnsureValues(target);
    // A typed value of the column's own type gives its stored form; a text
    // (or another type, through its edit form) is read by the column's type.
    std::unique_ptr<KZSTRING> made;
    {
        KZSTRING* raw = nullptr;
        KZSTRING::Create(&raw, static_cast<short>(target->currentValue->DataType()), 0);
        made.reset(raw);
    }
    if (!made) return LogKzErr(99, "query", __LINE__);
    const long type = value.DataType();
    if (type != KZTYPE_TEXT && type == made->DataType()) {
        made->KZSTRING::Str(value.Text());
    } else {
        KZSTRING text;
        if (type == KZTYPE_TEXT) text.Str(value.Text());
        else value.ToEditString(text, nullptr);
        const long madeType = made->DataType();
        if (type == KZTYPE_TEXT && (madeType == KZTYPE_DATE || madeType == KZTYPE_TIMESTAMP)) {
            // Typed dates: the international form, else the national order,
            // never carried over into another date.
            if (!ReadTypedDate(*made, text.Text()))
                return LogError("Value is not compatible with the data type of the field.");
        } else if (type == KZTYPE_TEXT && madeType == KZTYPE_NUMBER && !text.IsEmpty()) {
            // Stored as typed, or refused: never the digits before an
            // exponent or a letter.
            std::string number;
            if (kzquery::TypedNumber(text.Text(), number)) {
                made->KZSTRING::Str(number.c_str());
            } else {
                // NaN and the infinities, which a floating column holds.
                made->Str(text.Text());
                const auto* special = dynamic_cast<const KZNUMBER*>(made.get());
                if (!special || !special->IsSpecial())
                    return LogError("Value is not compatible with the data type of the field.");
            }
        } else if (type == KZTYPE_TEXT && madeType == KZTYPE_TIME && !text.IsEmpty()) {
            long hour = 0, minute = 0, second = 0, micro = 0;
            auto* time = dynamic_cast<KZTIME*>(made.get());
            if (!time || !TypedTime(text.Text(), hour, minute, second, micro))
                return LogError("Value is not compatible with the data type of the field.");
            time->Set(hour, minute, second, micro);
        } else {
            made->Str(text.Text());
        }
        if (!text.IsEmpty() && made->IsEmpty())
            return LogError("Value is not compatible with the data type of the field.");
    }
    // A text longer than its table column is refused here: no data source
    // may cut it on the way in while the query shows it whole.
    if (made->DataType() == KZTYPE_TEXT) {
        const long length = TextLength(made->Text());
        for (auto* it = columns.First(); it; it = it->Next()) {
            const KZQUERYCOLUMN* c = it->Data();
            const bool same = c == target || (target->sourceTable && c->sourceTable == target->sourceTable &&
                                              c->tableColumn.IComp(target->tableColumn.Text()) == 0);
            if (!same || !c->sourceTable || c->width < 1 || c->width > 254 || length <= c->width) continue;
            return LogError("The text for column '%s' is %ld characters long; the column holds at most %ld.",
                            column, length, c->width);
        }
    }
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        const bool same = c == target || (target->sourceTable && c->sourceTable == target->sourceTable &&
                                          c->tableColumn.IComp(target->tableColumn.Text()) == 0);
        if (!same) continue;
        EnsureValues(c);
        c->currentValue->KZSTRING::Str(made->Text());
    }
    return 0;
}

// ---- the row as the query shows it after an edit ----

// Reads again the columns of tables that are not edited but joined to a
// column whose value changed, so the row shows what it now refers to.
long KZQUERY::RefreshReadOnlyTables() {
    KZSTRING literal;
    for (auto* ti = sourceTables.First(); ti; ti = ti->Next()) {
        KZQUERYSOURCETABLE* t = ti->Data();
        if (HasEditableShownColumn(*this, t)) continue;
        bool fetched = false;
        for (auto* it = columns.First(); it; it = it->Next())
            if (IsBaseOf(it->Data(), t) && it->Data()->fetched) fetched = true;
        if (!fetched) continue;

        std::string condition;
        bool changed = false, usable = true;
        for (auto* j = joins.First(); j && usable; j = j->Next()) {
            KZQUERYCOLUMN* mine = nullptr;
            KZQUERYCOLUMN* other = nullptr;
            if (j->Data()->left->sourceTable == t && j->Data()->right->sourceTable != t) {
                mine = j->Data()->left;
                other = j->Data()->right;
            } else if (j->Data()->right->sourceTable == t && j->Data()->left->sourceTable != t) {
                mine = j->Data()->right;
                other = j->Data()->left;
            } else {
                continue;
            }
            // The value of the other side: its fetched column.
            KZQUERYCOLUMN* value = nullptr;
            for (auto* it = columns.First(); it && !value; it = it->Next()) {
                KZQUERYCOLUMN* c = it->Data();
                if (c->source == other->source && !c->resultColumn && c->fetched &&
                    c->tableColumn.IComp(other->tableColumn.Text()) == 0)
                    value = c;
            }
            if (!value || !value->currentValue) {
                usable = false;
                break;
            }
            if (value->currentValue->Comp(TextOf(value->oldValue)) != 0) changed = true;
            if (!condition.empty()) condition += " AND ";
            condition += mine->tableColumn.Text();
            if (value->currentValue->IsEmpty()) {
                condition += " IS NULL";
                continue;
            }
            literal.Str("");
            if (const long rc = cursor->ConvertDataToSqlConstant(*value->currentValue, literal)) return rc;
            condition += "=";
            condition += literal.Text();
        }
        if (!usable || !changed || condition.empty()) continue;

        std::string list;
        std::vector<KZQUERYCOLUMN*> read;
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (!IsBaseOf(c, t) || !c->fetched) continue;
            if (!list.empty()) list += ",";
            list += c->tableColumn.Text();
            read.push_back(c);
        }
        const std::string sql = "SELECT " + list + " FROM " + t->table.Text() + " WHERE " + condition;
        if (const long rc = t->connection->Connect(t->connectString.Text())) return rc;
        long rc = t->connection->Open(sql.c_str(), 1);
        if (rc == 0) {
            rc = t->connection->FetchNext();
            if (rc == KZ_EOF) {
                ClearLastError();
                rc = 0;
                for (KZQUERYCOLUMN* c : read) c->currentValue->Str("");
            } else {
                short n = 1;
                for (KZQUERYCOLUMN* c : read)
                    if (rc == 0) rc = t->connection->GetColumn(n++, *c->currentValue);
            }
            if (rc) Held([&] { t->connection->Close(); });
            else rc = t->connection->Close();
        }
        Held([&] { t->connection->Disconnect(); });
        if (rc) return rc;
    }
    return 0;
}

// Computes the columns that are not fetched again from the fetched ones, as
// a fetch does. A locally evaluated result holds its calculated columns in
// the work table: they are computed again from their own expressions.
long KZQUERY::RecomputeColumns() {
    const bool local = !localResultTable.IsEmpty() && savedExpressions.size() == size_t(columns.Count());
    auto calculated = [&](const KZQUERYCOLUMN* c) {
        return c->resultColumn && !c->IsStar() && (local ? c->source == nullptr : !c->fetched);
    };
    for (auto* it = columns.First(); it; it = it->Next()) {
        it->Data()->evaluationState = 0;
        EnsureValues(it->Data());
    }
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!c->resultColumn) c->evaluationState = 2;
        if (local) {
            if (!calculated(c)) c->evaluationState = 2;
            continue;
        }
        if (!c->fetched) continue;
        c->evaluationState = 2;
        for (auto* o = columns.First(); o; o = o->Next()) {
            KZQUERYCOLUMN* d = o->Data();
            if (d->evaluationState != 0 || d->source != c->source || d->expression.IComp(c->expression.Text()) != 0)
                continue;
            d->currentValue->KZSTRING::Str(c->currentValue->Text());
            d->evaluationState = 2;
        }
    }
    if (totals) return 0;
    // The work table's column names stand in the expressions while the
    // result is open: the columns' own expressions serve meanwhile.
    std::vector<std::string> workNames;
    if (local) {
        size_t i = 0;
        for (auto* it = columns.First(); it; it = it->Next(), ++i) {
            workNames.emplace_back(it->Data()->expression.Text());
            it->Data()->expression.Str(savedExpressions[i].first.c_str());
        }
    }
    long rc = 0;
    {
        KZQUERYEVALSCOPE scope;
        for (auto* it = columns.First(); it && rc == 0; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (!calculated(c) || c->evaluationState != 0) continue;
            KZSTRING value;
            long type = c->currentValue->DataType();
            rc = EvaluateColumnValue(c, value, type, 0);
            if (rc) break;
            c->currentValue->Str(value.Text());
            c->evaluationState = 2;
        }
    }
    if (local) {
        size_t i = 0;
        for (auto* it = columns.First(); it; it = it->Next(), ++i) it->Data()->expression.Str(workNames[i].c_str());
    }
    return rc;
}

// Puts the editable fetched columns into the cursor's current row.
long KZQUERY::PutRowIntoCursor() {
    short n = 1;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!c->fetched) continue;
        const short at = n++;
        if (c->hiddenRowId || c->readOnly) continue;
        if (const long rc = cursor->PutColumn(at, *c->currentValue)) return rc;
    }
    return 0;
}

// ---- insert ----

long KZQUERY::InsertThroughTables() {
    for (auto* ti = sourceTables.First(); ti; ti = ti->Next()) {
        ti->Data()->inUse = 0;
        ti->Data()->inTransaction = 0;
    }
    // The connection each table writes through: one per data source, so that
    // the tables of one data source share its transaction.
    std::vector<std::pair<KZQUERYSOURCETABLE*, KZDB*>> used;
    long rc = 0;
    KZSTRING literal;
    for (auto* ti = sourceTables.First(); ti && rc == 0; ti = ti->Next()) {
        KZQUERYSOURCETABLE* t = ti->Data();
        if (!HasEditableShownColumn(*this, t)) continue;
        bool any = false;
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (IsBaseOf(c, t) && c->fetched && !c->hiddenRowId && (c->counter || !IsEmptyValue(c->currentValue)))
                any = true;
        }
        if (!any) continue;
        t->inUse = 1;
        KZDB* connection = t->connection;
        for (const auto& u : used)
            if (u.first->connectString.IComp(t->connectString.Text()) == 0) connection = u.second;
        used.emplace_back(t, connection);
        if (connection == t->connection && (rc = connection->Connect(t->connectString.Text()))) break;
        long inTrans = 0;
        if ((rc = connection->InTrans(inTrans))) break;
        t->inTransaction = inTrans;
        if (!inTrans && (rc = connection->BeginTrans())) break;

        // Counters: the table's highest value plus 1, taken inside this
        // transaction so that no other writer gets the same.
        for (auto* it = columns.First(); it && rc == 0; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (!IsBaseOf(c, t) || !c->fetched || !c->counter) continue;
            KZSTRING value;
            rc = Database()->GetCounterColumnValue(*connection, t->table.Text(), c->tableColumn.Text(), value);
            if (rc == 0) {
                EnsureValues(c);
                c->currentValue->Str(value.Text());
                ShareValue(*this, c);
            }
        }
        if (rc) break;

        std::string names, values;
        for (auto* it = columns.First(); it && rc == 0; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (!IsBaseOf(c, t) || !c->fetched || c->hiddenRowId || IsEmptyValue(c->currentValue)) continue;
            if (!names.empty()) {
                names += ",";
                values += ",";
            }
            names += c->tableColumn.Text();
            rc = connection->ConvertDataToSqlConstant(*c->currentValue, literal);
            values += literal.Text();
        }
        if (rc) break;
        const std::string sql = "INSERT INTO " + std::string(t->table.Text()) + " (" + names + ") VALUES (" + values + ")";
        rc = connection->Execute(sql.c_str());
        if (rc == 0) rc = CheckTableStillNamed(*this, t);
    }
    // One part per connection: the table that began its transaction.
    std::vector<RowPart> parts;
    for (const auto& [t, connection] : used) {
        RowPart* part = nullptr;
        for (RowPart& p : parts)
            if (p.connection == connection) part = &p;
        if (!part) {
            parts.push_back({connection, false, ""});
            part = &parts.back();
        }
        if (!t->inTransaction && connection == t->connection) part->own = true;
        part->tables += (part->tables.empty() ? "" : ", ") + std::string(t->table.Text());
    }
    rc = EndRowParts(parts, rc);
    Held([&] {
        for (const auto& [t, connection] : used)
            if (connection == t->connection) connection->Disconnect();
    });
    // Nothing stays locked: a later Update locks its row first.
    for (auto* ti = sourceTables.First(); ti; ti = ti->Next()) ti->Data()->inUse = 0;
    return rc;
}

long KZQUERY::Insert() {
    cursorRow = 0;  // the cursor moves or renumbers its rows: the next fetch seeks
    if (!cursor) return NotOpen(__LINE__);
    const bool direct = localResultTable.IsEmpty() && !rowLogInUse;
    bool counter = false;
    for (auto* it = columns.First(); it; it = it->Next())
        if (it->Data()->fetched && it->Data()->counter && !it->Data()->resultColumn) counter = true;
    // A counter is only safe inside the writer's transaction: such a row goes
    // through the tables even where the cursor could take it.
    const bool throughTables = !direct || counter;
    long rc = 0;
    if (throughTables) {
        for (long attempt = 1;; ++attempt) {
            rc = InsertThroughTables();
            if (rc == 0 || !counter || attempt >= kMaxCounterAttempts || !KZDATABASE::IsCounterConflict(rc)) break;
            ClearLastError();
        }
    }
    // Through the tables, the row is written once they took it.
    const bool written = throughTables && rc == 0;
    if (rc == 0) rc = RefreshReadOnlyTables();
    if (rc == 0) rc = RecomputeColumns();
    if (rc == 0) {
        if (rowLogInUse) {
            rc = LogNewRow();
        } else {
            rc = cursor->CreateNewRecord();
            if (rc == 0) rc = PutRowIntoCursor();
            if (rc == 0) rc = throughTables ? cursor->UpdateCurrentRecord(1) : InsertThroughCursor(*this, *cursor);
        }
    }
    if (rc == 0) {
        ++insertedRows;
        OldFromCurrent(*this);
    } else if (written) {
        const std::string why = LastErrorMsg();
        rc = LogErrorCode(rc, "The row was written, but the query's view of it could not be refreshed: %s",
                          why.c_str());
    }
    return rc;
}

// ---- lock, unlock, update ----

long KZQUERY::Lock() {
    if (!cursor) return NotOpen(__LINE__);
    MarkTablesInUse(*this);
    ShareConnections(*this);
    long rc = 0;
    for (auto* ti = sourceTables.First(); ti && rc == 0; ti = ti->Next()) {
        KZQUERYSOURCETABLE* t = ti->Data();
        if (!t->inUse) continue;
        if (!t->through && !t->kept) {
            if ((rc = t->connection->Connect(t->connectString.Text()))) break;
            t->kept = keepTableConnections;
        }
        // The row is read again inside the set's transaction.
        if (writeSets && !t->setOpen) {
            long open = 0;
            if ((rc = t->connection->InTrans(open))) break;
            if (!open && (rc = t->connection->BeginTrans())) break;
            t->setOpen = true;
            t->setChecked = false;
        }
        const bool dbase = DriverKind(Conn(t)) == KZDRIVER_DBASE;
        TableSelect sel;
        if ((rc = BuildTableSelect(*this, t, dbase, sel))) break;
        std::string sql = "SELECT " + sel.columns + (sel.rowId ? ",ROWID" : "") + " FROM " + t->table.Text();
        if (!sel.condition.empty()) sql += " WHERE " + sel.condition;
        if (!sel.identified && (rc = RequireOneRow(*this, t, sql, dbase, true))) break;
        sql += " FOR UPDATE OF " + sel.columns;
        bool opened = false;
        rc = FindRow(*this, t, sql, 1, dbase, true, opened);
        // A shared connection goes on to the next table: Update finds the
        // row again inside the transaction that writes it.
        if (rc == 0 && opened && (t->through || Lends(*this, t))) rc = Conn(t)->Close();
    }
    if (rc != 0) {
        RestoreShownValues(*this);
        Held([&] { Unlock(); });
    }
    return rc;
}

long KZQUERY::Unlock() {
    if (!cursor) return NotOpen(__LINE__);
    for (auto* ti = sourceTables.First(); ti; ti = ti->Next()) {
        KZQUERYSOURCETABLE* t = ti->Data();
        if (!t->inUse) continue;
        if (!t->through)
            Held([&] {
                // A connection kept for the next row closes the result with
                // its next request.
                if (t->kept) {
                    t->connection->CloseLater();
                } else {
                    t->connection->Close();
                    t->connection->Disconnect();
                }
            });
        t->inUse = 0;
    }
    return 0;
}

long KZQUERY::Update() {
    if (!cursor) return NotOpen(__LINE__);
    if (!AnyTableInUse(*this)) {
        // The row is not locked (never, or its Lock failed): lock it now with
        // the same check, keeping the values set since it was read.
        std::vector<std::string> set;
        for (auto* it = columns.First(); it; it = it->Next())
            set.emplace_back(TextOf(it->Data()->currentValue));
        if (const long rc = Lock()) return rc;
        if (!AnyTableInUse(*this))
            return LogError("This row cannot be changed: no table of the query can be edited through it.");
        size_t i = 0;
        for (auto* it = columns.First(); it; it = it->Next(), ++i)
            if (it->Data()->currentValue) it->Data()->currentValue->KZSTRING::Str(set[i].c_str());
    }
    long rc = 0;
    long sources = 0;
    for (auto* ti = sourceTables.First(); ti; ti = ti->Next())
        if (ti->Data()->inUse && !ti->Data()->through) ++sources;
    if (sources > 1) rc = WriteAcrossSources(*this);
    for (auto* ti = sourceTables.First(); ti && rc == 0 && sources == 1; ti = ti->Next()) {
        KZQUERYSOURCETABLE* t = ti->Data();
        if (!t->inUse || t->through) continue;
        if (Lends(*this, t)) {
            rc = WriteSharedRows(*this, t);
            continue;
        }
        if ((rc = PutRowOfTable(*this, t))) break;
        rc = WriteChecked(*this, t, [&] { return t->connection->UpdateCurrentRecord(0); });
    }
    Held([&] { Unlock(); });
    if (rc != 0) return rc;
    return AfterRowWritten();
}

long KZQUERY::AfterRowWritten() {
    // The row is written: what fails from here on is only the query's view
    // of it.
    long rc = RefreshReadOnlyTables();
    if (rc == 0) rc = RecomputeColumns();
    if (rc == 0) {
        if (rowLogInUse) {
            rc = LogRow();
        } else {
            rc = PutRowIntoCursor();
            if (rc == 0 && !rowRun) rc = cursor->UpdateCurrentRecord(1);
        }
    }
    ++updatedRows;
    OldFromCurrent(*this);
    if (rc != 0) {
        const std::string why = LastErrorMsg();
        return LogErrorCode(rc, "The row was written, but the query's view of it could not be refreshed: %s",
                            why.c_str());
    }
    return 0;
}

bool KZQUERY::RowInOneRequest() {
    if (!cursor || !rowRun || !writeSets || sourceTables.Count() != 1) return false;
    const KZQUERYSOURCETABLE* t = sourceTables.First()->Data();
    if (!t->kept || !t->setOpen || !t->setChecked) return false;
    // A dBase time is compared to the second when the row is found again,
    // and the value found is the one written back: such a row goes the
    // long way.
    if (DriverKind(t->connection) == KZDRIVER_DBASE)
        for (auto* it = columns.First(); it; it = it->Next()) {
            const KZQUERYCOLUMN* c = it->Data();
            if (IsBaseOf(c, t) && c->oldValue && c->oldValue->DataType() == KZTYPE_TIME) return false;
        }
    return true;
}

long KZQUERY::UpdateInOneRequest(bool& tried) {
    tried = false;
    if (!RowInOneRequest()) return 0;
    MarkTablesInUse(*this);
    KZQUERYSOURCETABLE* t = sourceTables.First()->Data();
    const bool dbase = DriverKind(t->connection) == KZDRIVER_DBASE;
    TableSelect sel;
    long rc = t->inUse ? BuildTableSelect(*this, t, dbase, sel) : 0;
    if (!t->inUse || (rc == 0 && !sel.identified)) {
        t->inUse = 0;
        return 0;
    }
    tried = true;
    if (rc == 0) {
        std::string sql = "SELECT " + sel.columns + (sel.rowId ? ",ROWID" : "") + " FROM " + t->table.Text();
        if (!sel.condition.empty()) sql += " WHERE " + sel.condition;
        sql += " FOR UPDATE OF " + sel.columns;
        // The values set: finding the row reads it into the columns, and
        // the columns set are given their new values again before the row
        // is put.
        std::vector<std::string> set;
        for (auto* it = columns.First(); it; it = it->Next()) set.emplace_back(TextOf(it->Data()->currentValue));
        auto put = [&]() -> long {
            size_t i = 0;
            for (auto* it = columns.First(); it; it = it->Next(), ++i) {
                KZQUERYCOLUMN* c = it->Data();
                if (c->currentValue && c->oldValue && set[i] != c->oldValue->Text())
                    c->currentValue->KZSTRING::Str(set[i].c_str());
            }
            return PutRowOfTable(*this, t);
        };
        KZDBFIND::Stage stage = KZDBFIND::kOpen;
        rc = FindAndWriteRow(*this, t, sql, 1, dbase, true, KZDBOP_UPDATECURRENTRECORD, put, stage);
        // Failed before the row was put: as a failed Lock.
        if (rc != 0 && stage < KZDBFIND::kPut) RestoreShownValues(*this);
    } else {
        RestoreShownValues(*this);
    }
    Held([&] { Unlock(); });
    if (rc != 0) return rc;
    return AfterRowWritten();
}

// ---- delete ----

long KZQUERY::Delete() {
    // The cursor moves or renumbers its rows: the next fetch seeks (a row
    // run leaves the cursor as it is).
    if (!rowRun) cursorRow = 0;
    if (!cursor) return NotOpen(__LINE__);
    MarkTablesInUse(*this);
    // Only a row that belongs to this row of the query alone is deleted: the
    // one side of a one-to-many join keeps its row for the others.
    std::string shared;
    bool any = false;
    for (auto* ti = sourceTables.First(); ti; ti = ti->Next()) {
        KZQUERYSOURCETABLE* t = ti->Data();
        if (!t->inUse) continue;
        if (SharedWithOtherRows(*this, t)) {
            t->inUse = 0;
            if (shared.empty()) shared = t->table.Text();
            continue;
        }
        any = true;
    }
    if (!any && !shared.empty())
        return LogError("This row cannot be deleted: its row of table %s is shared with other rows of the query.",
                        shared.c_str());
    if (!any) return LogError("This row cannot be deleted: no table of the query can be edited through it.");
    // A delete query's row of one table joins the open set. The tables of a
    // row of several are deleted from through one connection per data
    // source, and those transactions commit only once every table lost its
    // row.
    ShareConnections(*this);
    long deleted = 0;
    bool shares = false;
    for (auto* ti = sourceTables.First(); ti; ti = ti->Next()) {
        deleted += ti->Data()->inUse ? 1 : 0;
        shares = shares || (ti->Data()->inUse && ti->Data()->through);
    }
    const bool inSet = writeSets && deleted == 1 && !shares;
    std::vector<RowPart> parts;
    std::vector<KZQUERYSOURCETABLE*> connected;
    long rc = 0;
    for (auto* ti = sourceTables.First(); ti && rc == 0; ti = ti->Next()) {
        KZQUERYSOURCETABLE* t = ti->Data();
        if (!t->inUse) continue;
        if (inSet) {
            if (!t->kept) {
                if ((rc = t->connection->Connect(t->connectString.Text()))) break;
                t->kept = keepTableConnections;
                if (!t->kept) connected.push_back(t);
            }
            if (!t->setOpen) {
                long open = 0;
                if ((rc = t->connection->InTrans(open))) break;
                if (!open && (rc = t->connection->BeginTrans())) break;
                t->setOpen = true;
                t->setChecked = false;
            }
        } else if (!t->through) {
            if ((rc = t->connection->Connect(t->connectString.Text()))) break;
            connected.push_back(t);
            long inTrans = 0;
            if ((rc = t->connection->InTrans(inTrans))) break;
            if (!inTrans && (rc = t->connection->BeginTrans())) break;
            parts.push_back({t->connection, !inTrans, TablesThrough(*this, t)});
        }
        KZDB* connection = Conn(t);
        const bool dbase = DriverKind(connection) == KZDRIVER_DBASE;
        TableSelect sel;
        rc = BuildTableSelect(*this, t, false, sel);
        std::string sql = "SELECT " + sel.columns + (sel.rowId ? ",ROWID" : "") + " FROM " + t->table.Text();
        if (!sel.condition.empty()) sql += " WHERE " + sel.condition;
        if (rc == 0 && !sel.identified) rc = RequireOneRow(*this, t, sql, dbase, false);
        if (rc == 0 && inSet && rowRun && t->kept && t->setOpen && t->setChecked && sel.identified) {
            // A run's row of a checked set: found and deleted in one request.
            KZDBFIND::Stage stage = KZDBFIND::kOpen;
            rc = FindAndWriteRow(*this, t, sql, 0, dbase, false, KZDBOP_DELETECURRENTRECORD, {}, stage);
            if (stage != KZDBFIND::kOpen) connection->CloseLater();
            continue;
        }
        bool opened = false;
        if (rc == 0) rc = FindRow(*this, t, sql, 0, dbase, false, opened);
        if (rc == 0)
            rc = inSet ? WriteChecked(*this, t, [&] { return connection->DeleteCurrentRecord(0); })
                       : CheckTableStillNamed(*this, t, connection->DeleteCurrentRecord(0));
        if (opened) {
            // A connection kept for the next row closes the result with
            // its next request.
            if (inSet && t->kept) connection->CloseLater();
            else if (rc) Held([&] { connection->Close(); });
            else rc = connection->Close();
        }
    }
    if (!inSet) rc = EndRowParts(parts, rc);
    Held([&] {
        for (KZQUERYSOURCETABLE* t : connected) t->connection->Disconnect();
    });
    if (rc != 0) RestoreShownValues(*this);
    // Nothing stays locked: a later Update locks its row first.
    for (auto* ti = sourceTables.First(); ti; ti = ti->Next()) ti->Data()->inUse = 0;
    if (rc == 0) {
        if (rowLogInUse) LogDelete();
        else if (!rowRun) rc = cursor->DeleteCurrentRecord(1);
    }
    return rc;
}
