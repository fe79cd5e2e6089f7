// Opening a select query: result types, correlation names, the cursor and
// its data source, the direct SELECT and the row log.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzpath.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzsqlname.h"
#include "catalog/kzworktables.h"
#include "query/kzquery.h"
#include "sql/kzeval.h"
#include "sql/kzfunction.h"

namespace {

constexpr long kDbaseKind = 3;
// Correlation names have at most 10 letters (the field holds 12 bytes).
constexpr size_t kMaxCorrelationName = 10;

// Names of the sequence that are SQL words (the sequence's names are
// letters "A" then one letter): a source named so would read as a keyword.
bool IsReservedName(const std::string& name) { return name == "AS" || name == "AT"; }

// A .. Z, AA .. AZ, AAA .. AAZ, ...: the last letter advances, and past
// "Z" it becomes "A" and another "A" is appended; SQL words are skipped.
std::string NextCorrelationName(std::string name) {
    do {
        if (name.empty()) name = "A";
        else if (name.back() == 'Z') name.back() = 'A', name += 'A';
        else ++name.back();
    } while (IsReservedName(name));
    return name;
}

// A new file of 0 bytes, made exclusively and readable by its owner only,
// in $TMPDIR, else $TMP, else /tmp; name receives its path.
long MakeTempFile(char (&name)[260]) {
    const std::string dir = TempDirectory();
    std::string pattern = dir + "/vlmqlogXXXXXX";
    if (pattern.size() >= sizeof(name)) pattern = "/tmp/vlmqlogXXXXXX";
    std::string buffer = pattern;
    const int fd = mkstemp(buffer.data());
    if (fd < 0) return LogError("Could not create a temporary file in %s.", dir.c_str());
    close(fd);
    buffer.copy(name, sizeof(name) - 1);
    name[buffer.size()] = '\0';
    return 0;
}

// The file is removed from its folder as soon as it is open: it lives only
// as long as the handle, so no ending of the process (a kill included)
// leaves it behind. name keeps the path it had.
long OpenTempFile(KZFILE& file, char (&name)[260]) {
    if (const long rc = MakeTempFile(name)) return rc;
    unsigned long action = 0;
    const long rc = file.Open(name, &action, 0, 0, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                              OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYREADWRITE, nullptr);
    unlink(name);
    if (rc != 0) name[0] = '\0';
    return rc;
}

}  // namespace

long KZQUERY::NeedLog(unsigned long flags) {
    if (parent || flags != 0 || sources.Count() < 2) return 0;
    for (auto* it = columns.First(); it; it = it->Next())
        if (it->Data()->shown && !it->Data()->readOnly) return 1;
    return 0;
}

namespace {

// A table source whose design was stored without its table being made has
// no physical names to put in a statement: said before one is sent.
long CheckPhysicalNames(KZQUERY& q) {
    for (auto* it = q.sources.First(); it; it = it->Next()) {
        const KZQUERYSOURCE* s = it->Data();
        if (!s->connectString.IsEmpty() && s->tableName.IsEmpty())
            return LogError("Table '%s' has no physical table: the table has not been made from its design.",
                            s->name.Text());
    }
    for (auto* it = q.FirstColumnItem(); it; it = it->Next()) {
        const KZQUERYCOLUMN* c = it->Data();
        if (c->dataColumn && c->sourceTable && c->source && !c->source->connectString.IsEmpty() &&
            c->tableColumn.IsEmpty())
            return LogError("Column '%s' of table '%s' names no column of its physical table: the table has not "
                            "been made from its design.",
                            c->Name(), c->source->name.Text());
    }
    return 0;
}

}  // namespace

long KZQUERY::Open(long flags) {
    if (long rc = CheckPhysicalNames(*this)) return rc;
    if (QueryKind() == KZQUERY_SELECT) return OpenSelect(flags);
    // An action query runs on a worker thread. Its result is preset to a
    // failure, so that a job that never ran is not taken for a success.
    threadFlags = flags;
    threadResult = KZ_FORMATTED_ERROR;
    threadErrorText.Str("");
    threadWarning = 0;
    threadWarningText.clear();
    KZDATABASE* db = Database();
    if (!db) return LogKzErr(100, "query", __LINE__);
    if (const long rc = db->RunInThread(
            [](void* query) { KZQUERY::QueryThread(static_cast<KZQUERY*>(query)); }, this))
        return rc;
    if (threadWarning != 0) LogWarning(threadWarning, threadWarningText.c_str());
    if (threadResult == 0) {
        ClearLastError();
        return 0;
    }
    if (threadErrorText.IsEmpty()) return LogErrorCode(threadResult, "Query '%s' did not run.", Name());
    return LogErrorCode(threadResult, "%s", threadErrorText.Text());
}

long KZQUERY::StartRowLog() {
    currentLogRow = 0;
    logRecordEnd = 0;
    logIndexEntries = 0;
    indexBlock.Reset();
    recordBlock.Reset();
    if (const long rc = OpenTempFile(indexFile, indexFileName)) return rc;
    if (const long rc = OpenTempFile(recordFile, recordFileName)) {
        HoldError(1);
        indexFile.Close();
        indexFileName[0] = '\0';
        HoldError(0);
        return rc;
    }
    return 0;
}

void KZQUERY::RemoveRowLog() {
    HoldError(1);
    indexFile.Close();
    recordFile.Close();
    indexFileName[0] = recordFileName[0] = '\0';
    HoldError(0);
    rowLogInUse = 0;
    currentLogRow = 0;
}

void KZQUERY::RestoreColumnsAfterClose() {
    size_t i = 0;
    for (auto* it = columns.First(); it; it = it->Next(), ++i) {
        KZQUERYCOLUMN* c = it->Data();
        if (i < savedExpressions.size()) {
            c->expression.Str(savedExpressions[i].first.c_str());
            c->dbExpression.Str(savedExpressions[i].second.c_str());
        } else if (!c->savedDbExpression.IsEmpty()) {
            c->dbExpression.Str(c->savedDbExpression.Text());
        }
    }
    savedExpressions.clear();
    for (auto* it = sources.First(); it; it = it->Next()) {
        KZQUERYSOURCE* s = it->Data();
        if (!s->temporaryTable.IsEmpty() && !s->savedTableName.IsEmpty()) s->tableName.Str(s->savedTableName.Text());
        s->temporaryTable.Str("");
    }
    // Unique keys carried over from copied saved queries name the copies.
    while (uniqueKeysBeforeOpen >= 0 && uniqueKeys.Count() > uniqueKeysBeforeOpen)
        delete uniqueKeys.Remove(uniqueKeys.Last());
    uniqueKeysBeforeOpen = -1;
    unknownHostNames.clear();
}

long KZQUERY::DropWorkTables() {
    long first = 0;
    for (const std::string& table : workTables) {
        if (first) HoldError(1);
        std::string drop;
        long rc = WorkTableStatement("drop table ", table.c_str(), drop);
        if (rc == 0) rc = Database()->DbExecuteSql(drop.c_str());
        if (rc == 0) UnlistWorkTable(*Database(), Database()->WorkConnectString(), table.c_str());
        if (first) HoldError(0);
        else first = rc;
    }
    workTables.clear();
    localResultTable.Str("");
    return first;
}

long KZQUERY::WorkTableStatement(const char* prefix, const char* table, std::string& sql) {
    long kind = 0;
    if (const long rc = Database()->DbType(Database()->WorkConnectString(), &kind)) return rc;
    sql = prefix;
    return AppendSqlTableName(sql, kind, table);
}

// The local path: the base SELECT's rows through the WHERE pass into a
// first work table, for totals the data source's aggregate of it through
// the HAVING pass into a second, and the cursor on the last one, sorted.
long KZQUERY::LocalPath(long& firstTableMade) {
    firstTableMade = 0;
    KZSTRING sql;
    CreateSelectStatement(sql);
    // The passes only read their rows forwards, up to Close.
    cursor->ReadAheadForwardOnly(true);
    long rc = cursor->Open(sql.Text(), 1);
    if (rc == 0) {
        KZSTRING table;
        rc = CreateSelectResultSet(table);
        if (rc == 0) {
            localResultTable.Str(table.Text());
            workTables.emplace_back(table.Text());
            firstTableMade = 1;
        }
        HoldError(1);
        cursor->Close();
        cursor->Disconnect();
        HoldError(0);
    }
    // The copies of the sources are read: they go at once.
    HoldError(1);
    DeleteTempTables();
    HoldError(0);
    if (rc == 0) rc = cursor->Connect(Database()->WorkConnectString());
    if (rc == 0 && totals && !totalledInEngine) {
        rc = CreateTotalSelectStatement(sql);
        if (rc == 0) rc = cursor->Open(sql.Text(), 1);
        if (rc == 0) {
            const std::string first = localResultTable.Text();
            KZSTRING table;
            rc = CreateTotalResultSet(table);
            if (rc == 0) {
                localResultTable.Str(table.Text());
                workTables.emplace_back(table.Text());
            }
            HoldError(1);
            cursor->Close();
            std::string drop;
            if (WorkTableStatement("drop table ", first.c_str(), drop) == 0 && cursor->Execute(drop.c_str()) == 0) {
                workTables.erase(workTables.begin());
                UnlistWorkTable(*Database(), Database()->WorkConnectString(), first.c_str());
            }
            HoldError(0);
        }
    }
    cursor->ReadAheadForwardOnly(false);
    if (rc == 0) {
        CreateSortSelectStatement(sql);
        rc = cursor->Open(sql.Text(), 0);
    }
    return rc;
}

void KZQUERY::CleanUpFailedOpen() {
    HoldError(1);
    if (cursor) {
        cursor->Close();
        cursor->Disconnect();
        delete cursor;
        cursor = nullptr;
    }
    RemoveRowLog();
    DeleteTempTables();
    DropWorkTables();
    RestoreColumnsAfterClose();
    HoldError(0);
}

long KZQUERY::OpenSelect(long flags) { return OpenSelectFor(flags, false); }

long KZQUERY::OpenSelectDeferred() { return OpenSelectFor(0, true); }

long KZQUERY::OpenDeferredRows() {
    if (!selectDeferred) return 0;
    selectDeferred = false;
    long rc = 0;
    if (rowLogInUse) rc = StartRowLog();
    if (rc == 0) rc = cursor->Open(deferredSelect.c_str(), 0);
    deferredSelect.clear();
    if (rc != 0) CleanUpFailedOpen();
    return rc;
}

long KZQUERY::OpenSelectFor(long flags, bool defer) {
    if (cursor) return LogError("Query '%s' is already open.", Name());
    selectDeferred = false;
    deferredSelect.clear();
    // A table design saved without its physical table has nothing to read.
    for (auto* it = sources.First(); it; it = it->Next()) {
        const KZQUERYSOURCE* s = it->Data();
        if (!s->connectString.IsEmpty() && s->tableName.IsEmpty())
            return LogError("Table '%s' has no physical table in its data source: save the table design with its "
                            "table first.",
                            s->name.Text());
    }
    insertedRows = updatedRows = 0;
    deletedRanges.DestroyAll();
    unknownHostNames.clear();
    rowLogInUse = 0;
    currentLogRow = 0;
    KZQUERYEVALSCOPE scope;

    // A calculated column takes the type of its first value.
    auto typeFromValue = [this](KZQUERYCOLUMN* c) -> long {
        KZSTRING value;
        long type = c->currentValue->DataType();
        if (const long rc = EvaluateColumnValue(c, value, type, 1)) return rc;
        if (type != c->currentValue->DataType()) {
            c->AllocateData(type);
            if (type == KZTYPE_NUMBER) c->decimals = 6;
        }
        c->evaluationState = 2;
        return 0;
    };

    // Result types.
    if (totals) {
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            c->evaluationState = c->resultColumn ? 0 : 2;
            if (!c->currentValue) c->AllocateData(KZTYPE_TEXT);
        }
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (!c->resultColumn) continue;
            if (c->totalFunction == KZTOTAL_COUNT || c->totalFunction == KZTOTAL_SUM || c->totalFunction == KZTOTAL_AVG) {
                c->AllocateData(KZTYPE_NUMBER);
                // At least 6 places, and every place of the column summed;
                // and room for the total beside them: the summed column's
                // own length would leave a 10-digit column's total 4 digits
                // before the point.
                const bool summed = c->totalFunction != KZTOTAL_COUNT && c->decimals > 6;
                c->decimals = summed ? c->decimals : 6;
                c->width = std::max(c->width, 19L);
            } else if (IsConstantColumn(c)) {
                // A constant beside totals has the type of its value.
                if (!c->currentValue) c->AllocateData(KZTYPE_TEXT);
                c->evaluationState = 0;
                if (const long rc = typeFromValue(c)) return rc;
            } else if (!c->source && c->totalFunction == KZTOTAL_NONE && !c->IsStar()) {
                // A calculated column that only carries a condition: its
                // condition compares values of its own type (a date
                // difference as a number, NULL as unknown).
                if (c->evaluationState == 0)
                    if (const long rc = typeFromValue(c)) return rc;
            }
        }
    } else {
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            c->evaluationState = c->resultColumn ? 0 : 2;
            if (!c->currentValue) c->AllocateData(KZTYPE_TEXT);
        }
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (!c->resultColumn || c->evaluationState != 0 || c->IsStar()) continue;
            if (const long rc = typeFromValue(c)) return rc;
        }
    }

    // Correlation names.
    {
        std::string name;
        for (auto* it = sources.First(); it; it = it->Next()) {
            name = NextCorrelationName(name);
            if (name.size() > kMaxCorrelationName) return LogError("Query '%s' has too many sources.", Name());
        }
        name.clear();
        for (auto* it = sources.First(); it; it = it->Next()) {
            name = NextCorrelationName(name);
            name.copy(it->Data()->correlationName, sizeof(it->Data()->correlationName) - 1);
            it->Data()->correlationName[name.size()] = '\0';
        }
    }

    savedExpressions.clear();
    for (auto* it = columns.First(); it; it = it->Next())
        savedExpressions.emplace_back(it->Data()->expression.Text(), it->Data()->dbExpression.Text());

    cursorRow = 0;
    uniqueKeysBeforeOpen = uniqueKeys.Count();
    cursor = new KZDB(Database());
    long rc = ReplaceSourcesWithTempTables();
    if (rc == 0) rc = FindEditableColumns();
    if (rc == 0) rc = cursor->Connect(cursorDataSource.Text());
    long local = 1;
    KZSTRING sql;
    if (rc == 0 && !parent) {
        fetchRowKeys = 1;  // the rows read may be edited: fetch what identifies them
        rc = CreateDirectSelectStatement(sql, &local);
        fetchRowKeys = 0;
    }
    if (rc == 0 && local) {
        long firstTableMade = 0;
        rc = LocalPath(firstTableMade);
        if (rc != 0) CleanUpFailedOpen();
        return rc;
    }
    if (rc == 0) {
        rowLogInUse = NeedLog(static_cast<unsigned long>(flags));
        if (!rowLogInUse && flags == 0) {
            long k = 0;
            rc = cursor->DbType(&k);
            if (rc == 0 && k == kDbaseKind) rowLogInUse = 1;
        }
    }
    if (rc == 0 && defer) {
        deferredSelect = sql.Text();
        selectDeferred = true;
        return 0;
    }
    if (rc == 0 && rowLogInUse) rc = StartRowLog();
    if (rc == 0) rc = cursor->Open(sql.Text(), 0);
    if (rc != 0) CleanUpFailedOpen();
    return rc;
}
