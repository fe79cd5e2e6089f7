// Action queries worked row by row through the query's cursor and its row
// operations, and make-table queries.
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "platform/msgbox.h"
#include "query/kzquery.h"
#include "sql/kzeval.h"
#include "sql/kzfunction.h"

namespace {

// Type classes of the update: text and memo, number and counter, each
// other type its own.
long TypeClass(long type) {
    if (type == KZTYPE_MEMO) return KZTYPE_TEXT;
    if (type == KZTYPE_COUNTER) return KZTYPE_NUMBER;
    return type;
}

bool NumberLike(long type) {
    const long c = TypeClass(type);
    return c == KZTYPE_NUMBER || c == KZTYPE_DATE || c == KZTYPE_TIME || c == KZTYPE_TIMESTAMP;
}

// Rows of a row-by-row update that share one transaction of the table's
// connection.
constexpr long kRowsPerCommit = 256;

}  // namespace

long KZQUERY::CommitTableSets() {
    long first = 0;
    for (auto* ti = sourceTables.First(); ti; ti = ti->Next()) {
        KZQUERYSOURCETABLE* t = ti->Data();
        if (!t->setOpen) continue;
        t->setOpen = t->setChecked = false;
        if (first) HoldError(1);
        const long rc = t->connection->CommitTrans();
        if (first) HoldError(0);
        else first = rc;
    }
    return first;
}

void KZQUERY::ReleaseTableConnections() {
    HoldError(1);
    for (auto* ti = sourceTables.First(); ti; ti = ti->Next()) {
        KZQUERYSOURCETABLE* t = ti->Data();
        if (!t->kept) continue;
        t->kept = false;
        if (t->setOpen) t->connection->RollbackTrans();
        t->setOpen = t->setChecked = false;
        t->connection->Close();
        t->connection->Disconnect();
        t->inUse = 0;
    }
    HoldError(0);
    keepTableConnections = writeSets = setRolledBack = rowRun = false;
}

long KZQUERY::UpdateRowByRow(long count) {
    // The table connections stay connected for the run. With one table each
    // row is one statement, which fails whole: the rows share a transaction
    // committed every kRowsPerCommit rows and at the end, also after a
    // failure, so that the rows written before it stay written. A row over
    // several tables commits on its own, as its writes must stand together:
    // its tables of one data source are written through one connection in
    // one transaction (see Update).
    keepTableConnections = rowRun = true;
    writeSets = sourceTables.Count() == 1;
    setRolledBack = false;
    long written = 0, committed = 0, inSet = 0;
    long rc = 0;
    for (;;) {
        // Ctrl-C ends the run between rows; the count below says what stays.
        if (StopRequested()) {
            rc = LogKzErr(KZ_CANCELED, "query", __LINE__);
            break;
        }
        rc = FetchNext();
        if (rc == KZ_EOF) {
            ClearLastError();
            rc = 0;
            break;
        }
        if (rc != 0) break;
        // Every new value is computed from the row as it was read, as one
        // UPDATE statement computes them, and only then set.
        auto setValues = [&]() -> long {
            for (auto* it = columns.First(); it; it = it->Next()) it->Data()->evaluationState = 2;
            std::vector<std::pair<KZQUERYCOLUMN*, std::unique_ptr<KZSTRING>>> values;
            long failed = 0;
            {
                KZQUERYEVALSCOPE scope;
                for (auto* it = columns.First(); it && failed == 0; it = it->Next()) {
                    KZQUERYCOLUMN* c = it->Data();
                    if (c->updateTo.IsEmpty() || c->readOnly || !c->source || !c->currentValue) continue;
                    KZSTRING result;
                    long type = c->currentValue->DataType();
                    if ((failed = Evaluate(Database(), c->updateTo.Text(), result, type, this,
                                           &KZQUERY::EvalColumnName, 0)))
                        break;
                    const long columnType = c->currentValue->DataType();
                    // A result of another kind than the column's goes as its
                    // text, which the column reads by its own type.
                    const bool asText =
                        TypeClass(type) != TypeClass(columnType) && !(NumberLike(type) && NumberLike(columnType));
                    KZSTRING* raw = nullptr;
                    KZSTRING::Create(&raw, asText ? KZTYPE_TEXT : static_cast<short>(type), 0);
                    std::unique_ptr<KZSTRING> value(raw);
                    if (!value) {
                        failed = LogKzErr(99, "query", __LINE__);
                        break;
                    }
                    value->Str(result.Text());
                    values.emplace_back(c, std::move(value));
                }
            }
            for (size_t i = 0; i < values.size() && failed == 0; ++i)
                failed = SetColumnData(values[i].first, *values[i].second);
            return failed;
        };
        // A row of a checked set is computed first and then found again,
        // compared and written in one request; a row that cannot be (its
        // values fail, or it has no such way) goes the long way from the
        // start, so that its results are those of that way.
        bool tried = false;
        if (RowInOneRequest()) {
            std::vector<std::string> shown;
            for (auto* it = columns.First(); it; it = it->Next())
                shown.emplace_back(it->Data()->currentValue ? it->Data()->currentValue->Text() : "");
            rc = setValues();
            if (rc == 0) rc = UpdateInOneRequest(tried);
            if (!tried) {
                size_t i = 0;
                for (auto* it = columns.First(); it; it = it->Next(), ++i)
                    if (it->Data()->currentValue) it->Data()->currentValue->KZSTRING::Str(shown[i].c_str());
                if (rc != 0) ClearLastError();
                rc = 0;
            }
        }
        if (!tried) {
            if ((rc = Lock()) != 0) break;
            if ((rc = setValues()) != 0) {
                HoldError(1);
                Unlock();
                HoldError(0);
                break;
            }
            rc = Update();
        }
        if (rc != 0) break;
        ++written;
        if (writeSets && ++inSet >= kRowsPerCommit) {
            if ((rc = CommitTableSets()) != 0) break;
            committed = written;
            inSet = 0;
        }
    }
    if (writeSets) {
        if (!setRolledBack) {
            if (rc != 0) HoldError(1);
            const long done = CommitTableSets();
            if (rc != 0) HoldError(0);
            if (done == 0) committed = written;
            else if (rc == 0) rc = done;
        }
        written = committed;
    }
    ReleaseTableConnections();
    if (rc != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "%ld of the %ld rows were updated before the failure.", written, count);
        AppendToLastErrorMsg(text);
    }
    return rc;
}

long KZQUERY::DeleteRowByRow(long count) {
    // The table connections stay connected for the run, and the rows that
    // each delete from one table share a transaction committed every
    // kRowsPerCommit rows and at the end: a row whose delete fails is
    // passed over and the others stay deleted. A design check that fails
    // undoes the open set: the run stops there.
    keepTableConnections = rowRun = true;
    writeSets = true;
    setRolledBack = false;
    long deleted = 0, committed = 0, inSet = 0;
    long failed = 0;
    std::string errors;
    long rc = 0;
    for (;;) {
        if (StopRequested()) {
            rc = LogKzErr(KZ_CANCELED, "query", __LINE__);
            break;
        }
        // The cursor keeps a deleted row in a row run: the next row is the
        // next one fetched.
        rc = FetchNext();
        if (rc == KZ_EOF) {
            ClearLastError();
            rc = 0;
            break;
        }
        if (rc != 0) break;
        if (const long refused = Delete()) {
            if (setRolledBack) {
                rc = refused;
                break;
            }
            ++failed;
            const std::string text = LastErrorMsg();
            if (errors.find(text) == std::string::npos) errors += "\n\n" + text;
            ClearLastError();
            continue;
        }
        ++deleted;
        if (++inSet >= kRowsPerCommit) {
            if ((rc = CommitTableSets()) != 0) break;
            committed = deleted;
            inSet = 0;
        }
    }
    if (!setRolledBack) {
        if (rc != 0) HoldError(1);
        const long done = CommitTableSets();
        if (rc != 0) HoldError(0);
        if (done == 0) committed = deleted;
        else if (rc == 0) rc = done;
    }
    ReleaseTableConnections();
    if (rc != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "%ld of the %ld rows were deleted before the failure.", committed, count);
        AppendToLastErrorMsg(text);
        return rc;
    }
    if (failed > 0) {
        VMsg(0, KZ_MB_WARNING_OK, "Delete", "%ld of the %ld rows were not deleted because of the following errors.%s",
             failed, count, errors.c_str());
        rc = LogError("%ld of the %ld rows were not deleted.", failed, count);
    }
    return rc;
}

long KZQUERY::OpenMakeTable() {
    if (const long rc = OpenSelect(0)) return rc;
    long count = 0;
    long rc = RowCount(count);
    if (rc == 0 && count > 0) {
        bool go = !Database()->ConfirmFlag();
        if (!go)
            go = VMsg(0, KZ_MB_QUESTION_YESNO, "Make Table",
                      "%ld row(s) will be added to new table '%s'.  Do you want to continue?", count,
                      intoTable.Text()) == platform::MBID_YES;
        if (go) {
            KZSTRING table;
            rc = CopyToTable(intoTable.Text(), cursorDataSource.Text(), inFile.Text(), table);
        }
    }
    if (IsOpen()) {
        HoldError(1);
        Close();
        HoldError(0);
    }
    return rc;
}
