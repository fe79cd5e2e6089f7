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

#include <bit>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "access/kzrow.h"

// Where each row's image starts, in segments that each hold as many
// entries as all the segments before them (the first two 1,024): growing
// adds a segment and never copies the entries, which a table of a million
// rows would otherwise copy again at every doubling.
class KZLOGOFFSETS {
public:
    static constexpr unsigned long kFirst = 1024;

    unsigned long size() const { return count; }
    unsigned long capacity() const { return room; }
    unsigned long& operator[](unsigned long i) { return At(i); }
    unsigned long operator[](unsigned long i) const { return At(i); }
    // Doubles the room (or makes the first 1,024 entries).
    void Grow();
    void push_back(unsigned long v) {
        if (count == room) Grow();
        At(count++) = v;
    }
    // Keeps the first n entries (more: zeros added).
    void resize(unsigned long n);
    void erase(unsigned long k);
    void insert(unsigned long k, unsigned long v);
    // Empties the table and frees its room.
    void clear();

private:
    unsigned long& At(unsigned long i) const {
        if (i < kFirst) return segments[0][i];
        const unsigned s = static_cast<unsigned>(std::bit_width(i / kFirst));
        return segments[s][i - (kFirst << (s - 1))];
    }

    std::vector<std::unique_ptr<unsigned long[]>> segments;
    unsigned long count = 0;
    unsigned long room = 0;
};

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
    unsigned long OffsetCapacity() const { return offsets.capacity(); }

private:
    void AddTrans(char kind, unsigned long row, unsigned long oldOffset);
    long AppendRow(const KZROW& row, unsigned long& offset);
    // Reads the image at offset with positioned reads (200 on a short read).
    long ReadAt(unsigned long offset, KZROW& out);

    unsigned long currentRow = 0;
    unsigned long totalRows = 0;
    std::string fileName;
    FILE* stream = nullptr;
    unsigned long endOffset = 0;
    unsigned long position = 0;
    KZLOGOFFSETS offsets;
    std::vector<KZLOGTRANS> undo;  // newest last
    short lastAccess = 0;          // 0 none, 1 read, 2 write
};
