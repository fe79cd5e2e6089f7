// The few calls the object operations make into table designs, relations
// and physical tables.
//
// The object operations (catalog/kzdbobjects.cpp) store, delete and paste
// object records; where a record is a table design or a relation they need
// a little of what those classes know. These calls keep that knowledge in
// one narrow place:
//   - DropDesignTable: drop the physical table behind a stored table design,
//     asking first when told to;
//   - RelationNamesTable: does a relation record name a table on either side;
//   - PreparePastedTable: give a pasted table design record a physical table
//     of its own;
//   - DropPhysicalTable: drop a physical table on a data source (undoing
//     PreparePastedTable when the store fails).
// They route to KZDATABASE::DeletePhysicalTable, KZRELATION and KZTABLE.
//
// Every call returns 0 or the code recorded in the calling thread's error
// state.
#pragma once

class KZDATABASE;
class KZSTRING;

namespace kzobjhooks {

// Drops the physical table of the stored table design name. With ask set
// the user is asked first ("Delete Table", Yes/No/Cancel): No drops nothing
// and gives 0, Cancel gives 96. 200 when no design has that name; 0 when
// the design names no physical table.
long DropDesignTable(KZDATABASE& db, const char* name, unsigned long ask);

// True when the relation record's referencing or referenced table equals
// table ignoring case.
bool RelationNamesTable(KZSTRING& relationRecord, const char* table);

// Makes the pasted table design record (name first) independent of the
// design it was copied from: the record is read as a design (a damaged one
// is refused) and written back without the original's physical name. The
// name and data source of a physical table made for it are handed back so
// that the caller can drop it again when the record cannot be stored; an
// empty physicalName: nothing was created.
long PreparePastedTable(KZDATABASE& db, KZSTRING& record, KZSTRING& physicalName,
                        KZSTRING& dataSource);

// Sends "DROP TABLE <physicalName>" to the data source over a connection of
// its own, the name checked or delimited for the data source's kind
// (catalog/kzsqlname.h); a name it cannot take is refused unsent.
long DropPhysicalTable(KZDATABASE& db, const char* dataSource, const char* physicalName);

}  // namespace kzobjhooks
