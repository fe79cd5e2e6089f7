// KZRELATION: a saved relation between two table designs, and the relation
// record.
//
// The referencing table's columns, one per column of the referenced
// table's primary key and in key order, refer to that key. Relations are
// stored as relation records (record kind 6) with the plain record
// operations, without host notices.
//
// Relation record: a field record of
//   referencing table, name, host text 1, referenced table, host text 2,
//   host text 3, column count N (a decimal numeral), N column names.
// The host number is neither stored nor read.
#pragma once

#include "base/kzlist.h"
#include "base/kznumber.h"
#include "base/kzstring.h"
#include "catalog/kzdbobject.h"

class KZDATABASE;

class KZRELATION : public KZDATABASEOBJECT {
public:
    explicit KZRELATION(KZDATABASE* owner);
    ~KZRELATION() override = default;
    KZRELATION(const KZRELATION&) = delete;
    KZRELATION& operator=(const KZRELATION&) = delete;

    // Empties record and writes the relation into it; a text holding the
    // byte 0xFF is refused (-9999) and the record left empty.
    long CopyToRec(KZSTRING& record);
    // Replaces the relation's fields and columns by the record's. A count
    // that is not a positive number reads no names, and no more names are
    // read than the record holds. Always 0.
    long CopyFromRec(KZSTRING& record);
    // Appends a column name; returns its list item.
    KZLISTITEM<KZSTRING>* AddColumn(const char* columnName);

    // Walks the stored relations for one equal to this (both table names
    // and the column names position by position, case ignored). 0 when
    // found, the application file positioned on its record; 200 (recorded)
    // when there is none.
    long FindDuplicateRelation(KZDATABASE* database);
    // True when other names the same tables and columns (case ignored).
    bool Equals(const KZRELATION& other) const;
    // Frees the record FindDuplicateRelation left current: it is read again
    // under an exclusive lock on its slot and freed only while it still
    // holds a relation equal to this one (another process may have freed
    // the record and reused its slot since the walk); -9999 otherwise.
    long DeleteFoundRelation(KZDATABASE* database);
    // FindDuplicateRelation, then DeleteFoundRelation; 200 when none is stored.
    long DeleteStored(KZDATABASE* database);

    KZSTRING referencingTable;
    KZSTRING hostText1;
    KZSTRING referencedTable;
    KZNUMBER hostNumber;
    KZSTRING hostText2;
    KZSTRING hostText3;
    KZLIST<KZSTRING> columns;
};
