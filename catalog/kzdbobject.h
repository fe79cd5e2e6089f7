// KZDATABASEOBJECT: the base of every object stored as an object record in
// the application file (table designs, queries, relations).
//
// It carries what the object operations need to find, rewrite and lock the
// object's record. The object number is the record number (the byte offset
// of the record's slot) as decimal text, empty while the object has never
// been stored; every store writes it again, since a rewrite may move the
// record. Deleting the object never touches its record.
#pragma once

#include "base/kznumber.h"
#include "base/kzstring.h"

class KZDATABASE;

class KZDATABASEOBJECT {
public:
    // Empty number and name, lock flag 0, no database; the derived class
    // sets the object type.
    KZDATABASEOBJECT() = default;
    virtual ~KZDATABASEOBJECT() = default;

    // "Table", "Query", "Form", "Report" or "Macro" for types 1-5, else "".
    const char* ObjectTypeName() const;
    const char* Name() const { return name.Text(); }
    KZDATABASE* Database() const { return database; }

    KZNUMBER objectNumber;          // record number of the object's record, "" when never stored
    KZSTRING name;                  // the object's name, the first field of its record
    long lockFlag = 0;              // nonzero while the holder keeps a shared lock on the record
    long objectType = 0;            // 1 table, 2 query (relations are stored as kind 6)
    KZDATABASE* database = nullptr; // the owning database, set by the derived class
    long lastWord = 0;
};
