// Editing a result over one table: new rows, changed rows, deleted rows.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "qelib/qeinternal.h"

namespace qe {
namespace {

// The condition that column still holds the value it was read with, bound
// as parameter n. A floating value is read with 15 significant digits, so a
// stored real within that much of it is the value read.
std::string StillHolds(const std::string& column, int n)
{
    const std::string p = "?" + std::to_string(n);
    return "(" + column + " IS " + p + " OR (typeof(" + column + ") = 'real' AND abs(" + column + " - " + p +
           ") <= 1e-15 + abs(" + p + ") * 1e-14))";
}

// Canonical form of a value written to an Oracle DATE column, a fraction of
// a second included: the column holds timestamps, and SQLite's date
// functions read the fraction.
std::string OracleDateValue(const std::string& v)
{
    std::string out;
    bool hasDate = v.find('-') != std::string::npos;
    if (CanonicalDateTime(v, hasDate ? 'x' : 't', out)) return out;
    return v;
}

}  // namespace
}  // namespace qe

using namespace qe;

extern "C" {

short QueryLibInsertRow(short statement, long row)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    FinishReading(*s->conn);  // the new row follows the result's last
    long total = s->forwardOnly ? s->current : s->base + long(s->rows.size());
    if (row != total + 1) return Fail(QE_ERR_NO_ROW, "A new row must follow the last row.");
    s->pendingNew = true;
    s->hasSaved = false;
    return Ok();
}

short QueryLibPutBoundColumns(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    // A length beyond its buffer is a value the buffer never held whole.
    for (size_t i = 0; i < s->bindings.size(); ++i) {
        const Binding& b = s->bindings[i];
        if (b.buffer && *b.length > b.capacity)
            return Fail(QE_ERR_BAD_COLUMN, "The value for column " + std::to_string(i + 1) + " is " +
                                               std::to_string(*b.length) + " bytes long; its buffer holds " +
                                               std::to_string(b.capacity) + ".");
    }
    Row* target = nullptr;
    if (s->pendingNew) {
        if (s->forwardOnly) {
            s->rows.Clear();
            s->base = s->current;
        }
        target = &s->rows.Append(Row());
        target->values.assign(s->columns.size(), std::string());
        target->nulls.assign(s->columns.size(), 1);
        s->current = s->base + long(s->rows.size());
        s->pendingNew = false;
        s->newUnwritten = true;
        s->hasSaved = false;
    } else {
        target = CurrentRow(*s);
        if (!target) return Fail(QE_ERR_NO_ROW, "There is no current row.");
        if (!s->newUnwritten) {
            s->saved = *target;
            s->hasSaved = true;
        }
    }
    for (size_t i = 0; i < s->bindings.size(); ++i) {
        const Binding& b = s->bindings[i];
        if (!b.buffer) continue;
        if (*b.length == QE_NULL_DATA) {
            target->nulls[i] = 1;
            target->values[i].clear();
        } else {
            size_t n = *b.length >= 0 ? size_t(*b.length) : std::strlen(b.buffer);
            target->values[i].assign(b.buffer, n);
            target->nulls[i] = 0;
        }
    }
    return Ok();
}

short QueryLibWriteRow(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    if (!s->editable) return Fail(QE_ERR_NOT_EDITABLE, "The result cannot be changed: it does not read one table."), short(1);
    FinishReading(*s->conn);
    Row* row = CurrentRow(*s);
    if (!row) return Fail(QE_ERR_NO_ROW, "There is no current row."), short(1);
    Connection& c = *s->conn;
    const bool insert = s->newUnwritten;
    // A changed row writes only the columns whose values changed, so the
    // others stay in the table exactly as they are.
    const bool onlyChanged = !insert && s->hasSaved && s->saved.values.size() == row->values.size();
    std::vector<size_t> cols;
    for (size_t i = 0; i < s->columns.size(); ++i) {
        if (s->columns[i].origin.empty()) continue;
        if (onlyChanged && s->saved.nulls[i] == row->nulls[i] && (row->nulls[i] || s->saved.values[i] == row->values[i]))
            continue;
        cols.push_back(i);
    }
    std::string sql;
    if (insert) {
        // A new row writes every column of the table: the text is the same
        // for each row of the result.
        if (s->insertSql.empty()) {
            std::string& text = s->insertSql;
            text = "INSERT INTO " + s->table + " (";
            std::string vals;
            for (size_t k = 0; k < cols.size(); ++k) {
                text += (k ? ", " : "") + QuoteName(s->columns[cols[k]].origin);
                vals += k ? ", ?" : "?";
            }
            text += cols.empty() ? ") DEFAULT VALUES" : ") VALUES (" + vals + ")";
            if (cols.empty()) text = "INSERT INTO " + s->table + " DEFAULT VALUES";
        }
    } else {
        if (cols.empty()) {
            s->hasSaved = false;
            return Ok(), short(0);
        }
        sql = "UPDATE " + s->table + " SET ";
        for (size_t k = 0; k < cols.size(); ++k) sql += (k ? ", " : "") + QuoteName(s->columns[cols[k]].origin) + " = ?";
        sql += " WHERE rowid = ?";
        // Each column written must still hold the value it was read with:
        // a row another writer changed since is refused, never overwritten.
        for (size_t k = 0; k < cols.size(); ++k)
            sql += " AND " + StillHolds(QuoteName(s->columns[cols[k]].origin), int(cols.size() + 2 + k));
    }
    // On a dBase table the statement holds the table's write lock from its
    // check of the values as read to its write (dbfvtab.cpp), so two writers
    // can never both find the old values and both write.
    sqlite3_stmt* st = nullptr;
    int rc = SQLITE_OK;
    // An INSERT is kept for the next row: preparing it is most of a row's cost.
    if (insert && c.insertStmt && c.insertSql == s->insertSql) {
        st = c.insertStmt;
        c.insertStmt = nullptr;
    } else if (!insert && c.inTrans && c.updateStmt && c.updateSql == sql) {
        // So is an UPDATE of the same columns inside one transaction.
        st = c.updateStmt;
        c.updateStmt = nullptr;
    } else {
        // Oracle kind: numbers rounded to their column's scale, '' as NULL.
        std::string written = insert ? s->insertSql : sql;
        if (!c.dbase) RewriteWrite(c, written);
        rc = sqlite3_prepare_v2(c.db, written.c_str(), -1, &st, nullptr);
    }
    if (rc == SQLITE_OK) {
        for (size_t k = 0; k < cols.size(); ++k) {
            size_t i = cols[k];
            if (row->nulls[i]) {
                sqlite3_bind_null(st, int(k) + 1);
            } else if (!c.dbase && Upper(s->columns[i].decl) == "DATE") {
                sqlite3_bind_text(st, int(k) + 1, OracleDateValue(row->values[i]).c_str(), -1, SQLITE_TRANSIENT);
            } else {
                sqlite3_bind_text(st, int(k) + 1, row->values[i].data(), int(row->values[i].size()), SQLITE_STATIC);
            }
        }
        if (!insert) {
            sqlite3_bind_int64(st, int(cols.size()) + 1, row->rowid);
            for (size_t k = 0; k < cols.size(); ++k) {
                const int at = int(cols.size() + 2 + k);
                if (s->saved.nulls[cols[k]]) sqlite3_bind_null(st, at);
                else sqlite3_bind_text(st, at, s->saved.values[cols[k]].data(), int(s->saved.values[cols[k]].size()),
                                       SQLITE_STATIC);
            }
        }
        rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    const bool lost = rc == SQLITE_OK && !insert && sqlite3_changes(c.db) == 0;
    if (rc != SQLITE_OK || lost) {
        if (lost) Fail(QE_ERR_ROW_CHANGED, "The row was changed or deleted by another user since it was read.");
        else FailDb(c.db, rc);
        sqlite3_finalize(st);
        // The result shows the row as it was.
        if (insert) {
            s->rows.PopBack();
            s->current = s->base + long(s->rows.size());
            s->newUnwritten = false;
        } else if (s->hasSaved) {
            *row = s->saved;
            s->hasSaved = false;
        }
        return 1;
    }
    if (insert) {
        row->rowid = sqlite3_last_insert_rowid(c.db);
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (c.insertStmt) sqlite3_finalize(c.insertStmt);
        c.insertStmt = st;
        if (c.insertSql != s->insertSql) c.insertSql = s->insertSql;
    } else if (c.inTrans) {
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (c.updateStmt) sqlite3_finalize(c.updateStmt);
        c.updateStmt = st;
        c.updateSql = sql;
    } else {
        sqlite3_finalize(st);
    }
    s->newUnwritten = false;
    s->hasSaved = false;
    Ok();
    return 0;
}

namespace {
short RemoveCurrent(Statement& s)
{
    long k = s.current - s.base;
    if (k < 1 || k > long(s.rows.size())) return Fail(QE_ERR_NO_ROW, "There is no current row.");
    s.rows.Erase(size_t(k - 1));
    --s.current;
    s.currentRemoved = true;
    s.newUnwritten = false;
    s.hasSaved = false;
    return Ok();
}
}  // namespace

short QueryLibDeleteRow(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    if (!s->editable) return Fail(QE_ERR_NOT_EDITABLE, "The result cannot be changed: it does not read one table.");
    FinishReading(*s->conn);
    Row* row = CurrentRow(*s);
    if (!row) return Fail(QE_ERR_NO_ROW, "There is no current row.");
    if (!s->newUnwritten) {
        sqlite3_stmt* st = nullptr;
        // Only the row as it was read is deleted: one another writer changed
        // since is refused.
        std::string sql = "DELETE FROM " + s->table + " WHERE rowid = ?";
        std::vector<size_t> cols;
        for (size_t i = 0; i < s->columns.size(); ++i) {
            if (s->columns[i].origin.empty()) continue;
            cols.push_back(i);
            sql += " AND " + StillHolds(QuoteName(s->columns[i].origin), int(cols.size()) + 1);
        }
        // Kept for the next row inside one transaction, as an UPDATE is.
        Connection& c = *s->conn;
        int rc = SQLITE_OK;
        if (c.inTrans && c.deleteStmt && c.deleteSql == sql) {
            st = c.deleteStmt;
            c.deleteStmt = nullptr;
        } else {
            rc = sqlite3_prepare_v2(c.db, sql.c_str(), -1, &st, nullptr);
        }
        if (rc == SQLITE_OK) {
            sqlite3_bind_int64(st, 1, row->rowid);
            for (size_t k = 0; k < cols.size(); ++k) {
                if (row->nulls[cols[k]]) sqlite3_bind_null(st, int(k) + 2);
                else sqlite3_bind_text(st, int(k) + 2, row->values[cols[k]].data(), int(row->values[cols[k]].size()),
                                       SQLITE_STATIC);
            }
            rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) rc = SQLITE_OK;
        }
        const bool lost = rc == SQLITE_OK && sqlite3_changes(s->conn->db) == 0;
        if (rc != SQLITE_OK || lost) {
            if (lost) Fail(QE_ERR_ROW_CHANGED, "The row was changed or deleted by another user since it was read.");
            else FailDb(s->conn->db, rc);
            sqlite3_finalize(st);
            return QE_ERROR;
        }
        if (c.inTrans) {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            if (c.deleteStmt) sqlite3_finalize(c.deleteStmt);
            c.deleteStmt = st;
            c.deleteSql = std::move(sql);
        } else {
            sqlite3_finalize(st);
        }
    }
    return RemoveCurrent(*s);
}

short QueryLibForgetRow(short statement)
{
    Statement* s = FindStmt(statement);
    if (!s) return QE_ERROR;
    return RemoveCurrent(*s);
}

}  // extern "C"
