// KZLOG: a numbered set of rows kept in a temporary file, so that rows can
// be read again in any order after a data source delivered them once; with
// an undo list that follows the owner's transactions.
//
// File: "TMP<n>.$$$" in the directory named by the environment variable TMP
// (else /tmp), n the first of 1..9999 not taken; created exclusively with
// mode 0600 and used through the descriptor that created it; deleted by
// Close. No header: a sequence of row images (see kzrow.h), each appended at
// the end; a changed row is appended again and its offset entry repointed.
//
// Codes (recorded with the location "log"): 203 closed, 200 missing row or
// failed seek or short read, 208 already open, 212 no file, 95 short write.
// Failures leave total rows, current row and the offsets table as they were.
//
// Used by one thread at a time; nothing is locked.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "access/kzrow.h"

// One undo entry: 'A' row added, 'C' row changed, 'D' row deleted.
struct KZLOGTRANS {
    char kind = 'A';
    unsigned long row = 0;        // 1-based row number
    unsigned long oldOffset = 0;  // previous image of a changed or deleted row
};

class KZLOG {
public:
    KZLOG() = default;
    ~KZLOG();
    KZLOG(const KZLOG&) = delete;
    KZLOG& operator=(const KZLOG&) = delete;

    long Open();
    long IsOpen() const { return stream != nullptr; }
    unsigned long CurrentRow() const { return currentRow; }
    unsigned long TotalRows() const { return totalRows; }
    // Reads row n into out and makes it current.
    long Fetch(unsigned long row, KZROW& out);
    // Makes row n current without reading it, for a caller that holds its
    // image already (the row it just added); 200 when there is no row n.
    long SetCurrentRow(unsigned long row);
    // Appends a new last row; the current row does not change.
    long AddRow(const KZROW& row, unsigned long inTrans);
    // Replaces the current row.
    long UpdateRow(const KZROW& row, unsigned long inTrans);
    // Removes the current row; its number then names the row that followed.
    long DeleteRow(unsigned long inTrans);
    // Forgets the undo entries.
    long CommitTrans();
    // Undoes the entries, newest first; the current row and the file stay.
    long RollbackTrans();
    // Closes the file (which has no name left) and resets the log; always 0.
    long Close();

    // The name the file had while it was made (it leaves its folder at once).
    const char* FileName() const { return fileName.c_str(); }
    // Where the image of row n (1..TotalRows()) starts in the file. An
    // image never changes, so its offset names it for good.
    unsigned long RowOffset(unsigned long row) const { return offsets[row - 1]; }
    // Entries allocated in the offsets table.
    unsigned long OffsetCapacity() const { return offsetCapacity; }

private:
    void AddTrans(char kind, unsigned long row, unsigned long oldOffset);
    long AppendRow(const KZROW& row, unsigned long& offset);
    // Reads the image at offset with positioned reads (200 on a short read).
    long ReadAt(unsigned long offset, KZROW& out);

    unsigned long currentRow = 0;
    unsigned long totalRows = 0;
    unsigned long offsetCapacity = 0;
    std::string fileName;
    FILE* stream = nullptr;
    std::unique_ptr<char[]> streamBuffer;  // the stream's buffer, freed after it closes
    unsigned long endOffset = 0;
    unsigned long position = 0;
    std::vector<unsigned long> offsets;
    std::vector<KZLOGTRANS> undo;  // newest last
    short lastAccess = 0;          // 0 none, 1 read, 2 write
};
