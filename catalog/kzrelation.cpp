// KZRELATION: the relation record, and finding a stored relation.
#include "catalog/kzrelation.h"

#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"

KZRELATION::KZRELATION(KZDATABASE* owner) {
    objectType = KZOBJ_RELATION;
    database = owner;
}

// Fields are written in the same fixed order CopyFromRec reads them, with hostNumber left out. The
// first failure skips every later write, and the record is then emptied, so a caller never
// receives a partial record.
long KZRELATION::CopyToRec(KZSTRING& record) {
    record.Clear();
    KZSTRING* const fields[] = {&referencingTable, &name,      &hostText1,
                                &referencedTable,  &hostText2, &hostText3};
    long rc = 0;
    for (KZSTRING* field : fields) {
        if (rc == 0) rc = AddFieldToClipboard(record, *field);
    }
    // The count goes ahead of the names so that a reader knows how many column names follow.
    KZNUMBER count;
    count.Int(columns.Count());
    if (rc == 0) rc = AddFieldToClipboard(record, count);
    for (auto* it = columns.First(); it && rc == 0; it = it->Next()) rc = AddFieldToClipboard(record, *it->Data());
    if (rc != 0) record.Clear();
    return rc;
}

long KZRELATION::CopyFromRec(KZSTRING& record) {
    // Columns are cleared first, so a KZRELATION read again and again (as in
    // FindDuplicateRelation) never piles up the columns of earlier records.
    columns.DestroyAll();
    long position = 0;
    KZSTRING* const fields[] = {&referencingTable, &name,      &hostText1,
                                &referencedTable,  &hostText2, &hostText3};
    for (KZSTRING* field : fields) GetFieldFromClipboard(record, position, *field);
    KZSTRING count;
    GetFieldFromClipboard(record, position, count);
    const long n = count.IntValue();
    const long length = static_cast<long>(record.Length());
    KZSTRING column;
    // The loop stops at the count or at the record's end, whichever comes first. A count of 3 over
    // a record that ends after two names reads two, and a count of 0 or "x" reads none.
    for (long i = 0; i < n && position < length; ++i) {
        GetFieldFromClipboard(record, position, column);
        AddColumn(column.Text());
    }
    return 0;
}

KZLISTITEM<KZSTRING>* KZRELATION::AddColumn(const char* columnName) {
    auto* text = new KZSTRING;
    text->Str(columnName);
    auto* item = columns.AddLast(text);
    // When the list refuses the item, the new text is freed and null is returned.
    if (item == nullptr) delete text;
    return item;
}

bool KZRELATION::Equals(const KZRELATION& other) const {
    if (referencingTable.IComp(other.referencingTable.Text()) != 0) return false;
    if (referencedTable.IComp(other.referencedTable.Text()) != 0) return false;
    auto* a = columns.First();
    auto* b = other.columns.First();
    // The loop ends when either list runs out, and both must be exhausted. So columns A,B against
    // A are unequal. The relation name and host texts are not compared.
    for (; a && b; a = a->Next(), b = b->Next()) {
        if (a->Data()->IComp(b->Data()->Text()) != 0) return false;
    }
    return a == nullptr && b == nullptr;
}

long KZRELATION::FindDuplicateRelation(KZDATABASE* db) {
    KZSTRING record;
    KZRELATION stored(db);
    // One KZRELATION is reused for every stored record. The walk ends with the first non-zero code
    // from the record reads.
    long rc = db->GetFirstObjectRecord(KZOBJ_RELATION, record);
    while (rc == 0) {
        stored.CopyFromRec(record);
        if (Equals(stored)) return 0;
        rc = db->GetNextObjectRecord(KZOBJ_RELATION, record);
    }
    return rc;
}

long KZRELATION::DeleteStored(KZDATABASE* db) {
    if (long rc = FindDuplicateRelation(db)) return rc;
    return DeleteFoundRelation(db);
}

long KZRELATION::DeleteFoundRelation(KZDATABASE* db) {
    KZDATAFILE& file = db->DataFile();
    // The slot number is taken before the re-read, so the unlock releases the same slot.
    const unsigned long number = file.RecordNumber();
    // Another process may have freed the record, or freed it and reused
    // its slot, since the walk read it: read it again under an exclusive
    // lock and free it only while it is still this relation.
    KZSTRING record;
    long rc = file.GetRec(record, 1, 1, 1000);
    if (rc != 0) return rc;
    KZRELATION stored(db);
    stored.CopyFromRec(record);
    // The kind is checked as well, because a reused slot may now hold another kind of record.
    if (file.CurrentHeader().kind != KZOBJ_RELATION || !Equals(stored)) {
        rc = LogError("The relation was changed by another user.");
    } else {
        rc = file.DeleteRec();
    }
    // The unlock runs whether the delete succeeded or not, bracketed by HoldError like the
    // disconnect in DropPhysicalTable.
    HoldError(1);
    file.UnlockRec(number);
    HoldError(0);
    return rc;
}
