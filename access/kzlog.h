// KZLOG: a numbered set of rows kept in memory and a temporary file, so that
// rows can be read again in any order after a data source delivered them
// once; with an undo list that follows the owner's transactions.
//
// File: "TMP<n>.$$$" in the directory named by the environment variable TMP
// (else /tmp), n the first of 1..9999 not taken; created exclusively with
// mode 0600, removed from its folder at once and used through the
// descriptor that created it; closed by Close. No header: a sequence of
// records, one a row image (see kzrow.h) written compactly, each appended at
// the end; a changed row is appended again and its offset entry repointed.
// A record is the body's length, then for each column a code (its byte
// count without a closing NUL, doubled, plus 1 when it closed with a NUL)
// and those bytes; numbers 7 bits a byte, low bits first. The newest
// records wait in a buffer of up to kMemory bytes: a log smaller than that
// never writes; a larger one writes the buffer whole, then in blocks of
// 1 MB. Records are read back from the buffer, else through a window of the
// file read in one block.
//
// Codes (recorded with the location "log"): 203 closed, 200 missing row or
// short read, 208 already open, 212 no file, 95 failed write (the buffer
// could not go to the file: the row is not added, the rows before it stay
// readable, and the next append tries the write again).
// Failures leave total rows, current row and the offsets table as they were.
//
// Used by one thread at a time; nothing is locked.
#pragma once

#include <cstddef>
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

    // The most bytes of records held in memory before they go to the file.
    static constexpr size_t kMemory = 8 * 1024 * 1024;

    long Open();
    // Opens the log without its file, which is made only when the records
    // outgrow the memory buffer (212 then, from the append that needed it):
    // for a result of a few rows.
    long OpenInMemory();
    long IsOpen() const { return opened; }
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
    // Where the record of row n (1..TotalRows()) starts in the log. A
    // record never changes, so its offset names it for good.
    unsigned long RowOffset(unsigned long row) const { return offsets[row - 1]; }
    // Entries allocated in the offsets table.
    unsigned long OffsetCapacity() const { return offsetCapacity; }

private:
    void AddTrans(char kind, unsigned long row, unsigned long oldOffset);
    long AppendRow(const KZROW& row, unsigned long& offset);
    // Makes the file; 212 when none could be made.
    long MakeFile();
    // Writes the buffered records to the file; 95 when they could not go.
    long Spill();
    // Copies n bytes of the log at offset, from the buffer or the file.
    bool ReadBytes(unsigned long offset, unsigned char* p, size_t n);

    unsigned long currentRow = 0;
    unsigned long totalRows = 0;
    unsigned long offsetCapacity = 0;
    std::string fileName;
    bool opened = false;
    int fd = -1;                                // -1 until the file is made
    unsigned long fileEnd = 0;                  // bytes in the file
    std::unique_ptr<unsigned char[]> tail;      // records from fileEnd on, kMemory bytes
    size_t tailLength = 0;
    std::unique_ptr<unsigned char[]> window;    // a block of the file, read at once
    unsigned long windowStart = 0;
    size_t windowLength = 0;
    unsigned long lastRead = 0;                 // offset of the record read last
    std::vector<unsigned char> record;          // a record read back, before it is an image
    std::vector<unsigned long> offsets;
    std::vector<KZLOGTRANS> undo;  // newest last
};
