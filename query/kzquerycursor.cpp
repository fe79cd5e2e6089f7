// The open query's cursor: fetching in every direction, the columns' values,
// and the query row log that caches fetched rows in two temporary files.
//
// Index file: one unsigned 32-bit little-endian entry per log row, the
// offset of the row's latest record, 0xFFFFFFFF for a row not cached.
// Record file: records of a 32-bit little-endian body length and a body of
// every column's value text followed by 0xFF, then one NUL.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "query/kzquery.h"
#include "query/kzquerybind.h"
#include "sql/kzeval.h"
#include "sql/kzfunction.h"

KZSTRING* QueryErrorText();

namespace {

constexpr uint32_t kNotCached = 0xFFFFFFFFu;

void PutLe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t GetLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

long NotOpen(long line) { return LogKzErr(100, "query", line); }

}  // namespace

long KZQUERY::IndexEntries(long& entries) {
    entries = logIndexEntries;
    return 0;
}

// ---- visible rows and log rows ----

long KZQUERY::LogRowToRow(long& row) {
    if (!rowLogInUse) return 0;
    const long c = currentLogRow;
    row = c;
    for (auto* it = deletedRanges.First(); it; it = it->Next()) {
        const KZDELETELOG* r = it->Data();
        if (r->first > c) break;
        row -= std::min(r->last, c) - r->first + 1;
    }
    return 0;
}

long KZQUERY::RowToLogRow(long& row) {
    if (!rowLogInUse) return 0;
    for (auto* it = deletedRanges.First(); it; it = it->Next()) {
        const KZDELETELOG* r = it->Data();
        if (r->first > row) break;
        row += r->last - r->first + 1;
    }
    return 0;
}

void KZQUERY::LogDelete() {
    if (!rowLogInUse) return;
    const long c = currentLogRow;
    KZLISTITEM<KZDELETELOG>* before = nullptr;
    for (auto* it = deletedRanges.First(); it; it = it->Next()) {
        KZDELETELOG* r = it->Data();
        if (c >= r->first && c <= r->last) return;
        if (r->first == c + 1) {
            r->first = c;
            return;
        }
        if (r->last == c - 1) {
            r->last = c;
            return;
        }
        if (!before && r->first > c) before = it;
    }
    auto range = std::make_unique<KZDELETELOG>();
    range->first = range->last = c;
    KZDELETELOG* raw = range.get();
    if (before ? deletedRanges.AddBefore(before, raw) : deletedRanges.AddLast(raw)) range.release();
}

// ---- writing and reading log rows ----

long KZQUERY::LogRow() {
    if (!cursor) return NotOpen(__LINE__);
    if (!rowLogInUse) return 0;
    if (currentLogRow < 1) return LogKzErr(200, "query", __LINE__);
    // The body: every column's value text and 0xFF, then a NUL. A text
    // holding 0xFF would read back split: such a row is refused.
    std::vector<unsigned char>& record = logRecord;
    try {
        record.assign(4, 0);
        for (auto* it = columns.First(); it; it = it->Next()) {
            const KZSTRING* v = it->Data()->currentValue;
            const char* text = v ? v->Text() : "";
            const size_t n = std::strlen(text);
            if (std::memchr(text, 0xFF, n)) return LogError("A value holding the byte 0xFF cannot be kept in the query row log.");
            record.insert(record.end(), text, text + n);
            record.push_back(0xFF);
        }
        record.push_back(0);
    } catch (...) {
        return LogKzErr(99, "query", __LINE__);
    }
    PutLe32(record.data(), static_cast<uint32_t>(record.size() - 4));

    const unsigned long at = logRecordEnd;
    if (at > 0xFFFFFFFEul - record.size()) return LogError("The query row log is full.");
    if (const long rc = recordBlock.Write(recordFile, at, record.data(), static_cast<unsigned long>(record.size())))
        return rc;
    logRecordEnd = at + static_cast<unsigned long>(record.size());

    // Entries up to the current log row, the ones between never written.
    long first = currentLogRow;
    if (logIndexEntries < currentLogRow - 1) {
        first = logIndexEntries + 1;
        std::vector<unsigned char> entries(static_cast<size_t>(currentLogRow - logIndexEntries) * 4, 0xFF);
        PutLe32(entries.data() + entries.size() - 4, static_cast<uint32_t>(at));
        if (const long rc = indexBlock.Write(indexFile, static_cast<unsigned long>(first - 1) * 4, entries.data(),
                                             static_cast<unsigned long>(entries.size())))
            return rc;
    } else {
        // The usual case: one entry, for the row that follows the last.
        unsigned char entry[4];
        PutLe32(entry, static_cast<uint32_t>(at));
        if (const long rc = indexBlock.Write(indexFile, static_cast<unsigned long>(first - 1) * 4, entry, 4)) return rc;
    }
    logIndexEntries = std::max(logIndexEntries, currentLogRow);
    return 0;
}

long KZQUERY::LogNewRow() {
    if (!cursor) return NotOpen(__LINE__);
    if (!rowLogInUse) return 0;
    const long remembered = currentLogRow;
    long r = 0, e = 0;
    long rc = cursor->RowCount(r);
    if (rc == 0) rc = IndexEntries(e);
    if (rc == 0) {
        currentLogRow = std::max(e, r) + 1;
        rc = LogRow();
    }
    currentLogRow = remembered;
    return rc;
}

long KZQUERY::FlushRowLog() {
    if (!rowLogInUse) return 0;
    if (const long rc = recordBlock.Flush(recordFile)) return rc;
    return indexBlock.Flush(indexFile);
}

long KZQUERY::LogFetch(long logRow) {
    if (!cursor) return NotOpen(__LINE__);
    if (logRow < 1) return LogKzErr(200, "query", __LINE__);
    if (rowLogInUse) {
        long entries = 0;
        if (const long rc = IndexEntries(entries)) return rc;
        uint32_t offset = kNotCached;
        if (logRow <= entries) {
            unsigned char entry[4];
            if (const long rc = indexBlock.Read(indexFile, static_cast<unsigned long>(logRow - 1) * 4, entry, 4))
                return rc;
            offset = GetLe32(entry);
        }
        if (offset != kNotCached) {
            unsigned char head[4];
            if (const long rc = recordBlock.Read(recordFile, offset, head, 4)) return rc;
            const uint32_t length = GetLe32(head);
            KZSTRING body;
            body.Resize(length + 1);
            if (const long rc = recordBlock.Read(recordFile, offset + 4, body.Buffer(), length)) return rc;
            body.Buffer()[length] = '\0';
            long pos = 0;
            KZSTRING field;
            for (auto* it = columns.First(); it; it = it->Next()) {
                KZQUERYCOLUMN* c = it->Data();
                c->evaluationState = 2;
                GetFieldFromClipboard(body, pos, field);
                if (!c->currentValue) c->AllocateData(KZTYPE_TEXT);
                // The log holds each value's stored form (a date's day
                // number): set it as it is, never parse it as typed text.
                c->currentValue->KZSTRING::Str(field.Text());
                c->oldValue->KZSTRING::Str(c->currentValue->Text());
            }
            currentLogRow = logRow;
            return 0;
        }
    }
    // The next row of the cursor is fetched as such.
    const long rcFetch = logRow == cursorRow + 1 && cursorRow > 0 ? cursor->FetchNext() : cursor->FetchAbsolute(logRow);
    cursorRow = rcFetch == 0 ? logRow : 0;
    if (const long rc = rcFetch) {
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (c->currentValue) c->currentValue->Str("");
            if (c->oldValue) c->oldValue->Str("");
        }
        return rc;
    }
    if (const long rc = GetColumns()) return rc;
    currentLogRow = logRow;
    return LogRow();
}

// ---- the columns of the current row ----

long KZQUERY::GetColumns() {
    if (!cursor) return NotOpen(__LINE__);
    // The columns not fetched may take the value of a fetched one of the
    // same source and expression (a fetched column gets its own). Which
    // takes which depends on the columns alone, so the first row of an open
    // finds the pairs and the later rows copy along them.
    long count = 0;
    for (auto* it = columns.First(); it; it = it->Next()) ++count;
    const bool planned = copiesPlanned && copiesPlanColumns == count;
    std::vector<KZQUERYCOLUMN*>& unfetched = unfetchedColumns;
    unfetched.clear();
    if (!planned) copiesPlan.clear();
    for (auto* it = columns.First(); it; it = it->Next()) {
        it->Data()->evaluationState = 0;
        if (!it->Data()->currentValue) it->Data()->AllocateData(KZTYPE_TEXT);
        if (!planned && !it->Data()->fetched) {
            try {
                unfetched.push_back(it->Data());
            } catch (...) {
                return LogKzErr(99, "query", __LINE__);
            }
        }
    }
    short n = 1;
    auto copy = copiesPlan.cbegin();
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!c->resultColumn) c->evaluationState = 2;
        if (!c->fetched) continue;
        c->evaluationState = 2;
        if (const long rc = cursor->GetColumn(n++, *c->currentValue)) return rc;
        if (planned) {
            for (; copy != copiesPlan.cend() && copy->first == c; ++copy) {
                copy->second->currentValue->KZSTRING::Str(c->currentValue->Text());
                copy->second->evaluationState = 2;
            }
            continue;
        }
        for (KZQUERYCOLUMN* d : unfetched) {
            // A total's value is no value of the column it totals.
            if (d->evaluationState != 0 || d->source != c->source || d->expression.IComp(c->expression.Text()) != 0 ||
                c->totalFunction > KZTOTAL_GROUPBY || d->totalFunction > KZTOTAL_GROUPBY)
                continue;
            d->currentValue->KZSTRING::Str(c->currentValue->Text());
            d->evaluationState = 2;
            try {
                copiesPlan.emplace_back(c, d);
            } catch (...) {
                return LogKzErr(99, "query", __LINE__);
            }
        }
    }
    if (!planned) {
        copiesPlanned = true;
        copiesPlanColumns = count;
    }
    {
        KZQUERYEVALSCOPE scope;
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (!c->resultColumn || c->fetched || c->evaluationState != 0 || c->IsStar()) continue;
            // A DISTINCT row is made of its shown columns: a hidden one (a
            // column a condition made) has no value in it.
            if (distinct.IntValue() != 0 && !c->shown) {
                c->currentValue->KZSTRING::Str("");
                c->evaluationState = 2;
                continue;
            }
            // Beside totals only constants are computed here (the data
            // source gives the totals and their groups).
            if (totals && !IsConstantColumn(c)) continue;
            // Calculated columns are parsed and their names bound once per
            // open, not again for every row.
            if (!localBindings)
                fetchBindings = std::unique_ptr<LocalBindings, LocalBindingsDeleter>(new LocalBindings(this));
            KZSTRING value;
            long type = c->currentValue->DataType();
            if (const long rc = EvaluateColumnValue(c, value, type, 0)) return rc;
            c->currentValue->Str(value.Text());
            c->evaluationState = 2;
        }
    }
    for (auto* it = columns.First(); it; it = it->Next())
        it->Data()->oldValue->KZSTRING::Str(it->Data()->currentValue->Text());
    return 0;
}

// ---- fetching ----

long KZQUERY::FetchAbsolute(long row) {
    if (!cursor) return NotOpen(__LINE__);
    RowToLogRow(row);
    return LogFetch(row);
}

long KZQUERY::FetchFirst() { return FetchAbsolute(1); }

long KZQUERY::FetchLast() {
    long n = 0;
    if (const long rc = RowCount(n)) return rc;
    return FetchAbsolute(n);
}

long KZQUERY::FetchNext() {
    if (!cursor) return NotOpen(__LINE__);
    if (!rowLogInUse) {
        cursorRow = 0;
        if (const long rc = cursor->FetchNext()) return rc;
        return GetColumns();
    }
    long v = 0;
    LogRowToRow(v);
    v += 1;
    RowToLogRow(v);
    return LogFetch(v);
}

long KZQUERY::FetchPrev() {
    if (!cursor) return NotOpen(__LINE__);
    if (!rowLogInUse) {
        cursorRow = 0;
        if (const long rc = cursor->FetchPrev()) return rc;
        return GetColumns();
    }
    long v = 0;
    LogRowToRow(v);
    // A deleted current row counts as the visible row before it already.
    bool deleted = false;
    for (auto* it = deletedRanges.First(); it && !deleted; it = it->Next())
        deleted = currentLogRow >= it->Data()->first && currentLogRow <= it->Data()->last;
    if (!deleted) v -= 1;
    if (v <= 0) return LogErrorCode(200, "%s", "Beginning of file reached.");
    RowToLogRow(v);
    return LogFetch(v);
}

long KZQUERY::CurrentRow(long& row) {
    if (!cursor) return NotOpen(__LINE__);
    if (rowLogInUse) return LogRowToRow(row);
    return cursor->CurrentRow(row);
}

long KZQUERY::RowCount(long& count) {
    if (!cursor) return NotOpen(__LINE__);
    if (const long rc = cursor->RowCount(count)) return rc;
    if (!rowLogInUse) return 0;
    long e = 0;
    if (const long rc = IndexEntries(e)) return rc;
    const long remembered = currentLogRow;
    currentLogRow = std::max(e, count);
    LogRowToRow(count);
    currentLogRow = remembered;
    return 0;
}

KZSTRING* KZQUERY::Data(const char* column) {
    KZQUERYCOLUMN* c = Column(column);
    if (!c || !c->currentValue) return QueryErrorText();
    return c->currentValue;
}

KZSTRING* KZQUERY::OldData(const char* column) {
    KZQUERYCOLUMN* c = Column(column);
    if (!c || !c->oldValue) return QueryErrorText();
    return c->oldValue;
}

// ---- closing ----

long KZQUERY::Close() {
    if (!cursor) return NotOpen(__LINE__);
    if (long rc = RefuseAfterThreadEnd("Closing the query")) return rc;
    fetchBindings.reset();
    copiesPlanned = false;
    copiesPlan.clear();
    Unlock();  // a row still locked is let go with its connections
    // A deferred select was never opened on the cursor.
    long rc = selectDeferred ? 0 : cursor->Close();
    selectDeferred = false;
    deferredSelect.clear();
    if (rc != 0) {
        HoldError(1);
        cursor->Disconnect();
        HoldError(0);
    } else {
        rc = cursor->Disconnect();
    }
    delete cursor;
    cursor = nullptr;
    // Temporary copies of sources and work tables go whatever failed
    // before; the first failure is the one returned.
    for (long (KZQUERY::*drop)() : {&KZQUERY::DeleteTempTables, &KZQUERY::DropWorkTables}) {
        if (rc != 0) HoldError(1);
        const long dropped = (this->*drop)();
        if (rc != 0) HoldError(0);
        else rc = dropped;
    }
    RestoreColumnsAfterClose();
    if (rowLogInUse) RemoveRowLog();
    return rc;
}
