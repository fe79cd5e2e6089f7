// Index definitions of dBase tables: a small text file beside each table
// ("<name>.QIX", one line per index: UNIQUE or INDEX, its name, its
// columns). A unique index makes the table refuse a duplicate key on insert
// and update.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "qelib/dbffile.h"

namespace qe {

struct DbfIndex {
    std::string name;
    bool unique = false;
    std::vector<std::string> columns;
    // Not an index: the columns a table made with NOT NULL refuses blank
    // in (a line "NOTNULL - <columns>"; the .DBF format has no such flag).
    bool notNull = false;
};

std::string IndexPathFor(const std::string& dbfPath);
// The table's index list; a list that cannot be read whole reads as the
// lines before the first bad one (the overload says false, with err naming
// the file and the line).
std::vector<DbfIndex> LoadIndexes(const std::string& dbfPath);
bool LoadIndexes(const std::string& dbfPath, std::vector<DbfIndex>& out, std::string& err);
// The table's index list for using it: false, with err naming the file and
// what is wrong, when a line cannot be read or an index names a column the
// table (fields) does not have.
bool ReadIndexes(const std::string& dbfPath, const std::vector<DbfField>& fields, std::vector<DbfIndex>& out,
                 std::string& err);
// Changes of the index list hold the table's write lock, so a writer that
// holds it may read the list once per hold. `held` is the caller's own open
// of the table when it already holds that lock (a transaction indexing a
// table it writes); otherwise the table is opened and its lock waited for.
//
// Adds an index to a table; a unique index over rows that already hold a
// duplicate key is refused.
bool CreateDbfIndex(const std::string& dbfPath, const DbfIndex& index, std::string& err,
                    DbfFile* held = nullptr);
// Removes the named index from the table's list; false when it has none
// (err empty) or when the table could not be locked or written (err set).
bool DropDbfIndex(const std::string& dbfPath, const std::string& name, std::string& err,
                  DbfFile* held = nullptr);
// Records the columns of a table just made that refuse a blank value.
bool SetDbfNotNull(const std::string& dbfPath, const std::vector<std::string>& columns, std::string& err);
// Counts the index-list changes made in this process; a table's cached list
// is re-read when it moved.
uint64_t IndexListGeneration();
void NoteIndexListChange();

// Key of an index in a record: the raw bytes of its fields; false when
// every field is blank (blank fields are NULL and never collide).
bool IndexKey(const DbfFile& f, const DbfIndex& ix, const char* rec, std::string& key);

// Calls fn(recno, record) for every live record until it returns false;
// false on a read error.
template <class Fn>
bool ScanRecords(DbfFile& f, Fn&& fn)
{
    std::string err;
    uint32_t count = 0;
    if (!f.ReadCount(count, err)) return false;
    const uint32_t chunk = std::max<uint32_t>(1, 262144 / f.RecordLength());
    std::vector<char> buf(size_t(chunk) * f.RecordLength());
    for (uint32_t first = 1; first <= count; first += chunk) {
        uint32_t n = std::min(chunk, count - first + 1);
        uint32_t got = f.ReadRecords(first, n, buf.data());
        for (uint32_t i = 0; i < got; ++i) {
            const char* rec = buf.data() + size_t(i) * f.RecordLength();
            if (rec[0] == '*') continue;
            if (!fn(first + i, rec)) return true;
        }
        if (got < n) return false;
    }
    return true;
}

}  // namespace qe
