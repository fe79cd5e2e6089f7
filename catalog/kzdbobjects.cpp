// Object records of the application file, and the operations that store,
// rewrite, delete, rename, cut, copy and paste them.
//
// Locks: a record that another holder keeps (a shared lock while it is
// edited) is never changed under it: a rewrite or a deletion takes the
// record's exclusive lock without waiting before it changes anything, so a
// refusal leaves everything as it was. The header lock of the record file
// serialises the single record changes across processes.
#include "catalog/kzdatabase.h"

#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzobjhooks.h"
#include "platform/msgbox.h"
#include "platform/msgqueue.h"

#include <string>
#include <string_view>

namespace {

constexpr char kFieldEnd = '\xFF';

// A record as the application file keeps it: without passwords.
std::string Storable(const KZSTRING& record) {
    return record.IsEmpty() ? std::string() : WithoutPasswords(std::string_view(record.Text(), record.Length()));
}

// What a deletion does with the physical table of a table design.
enum class PhysicalTable {
    Ask,   // drop it when the user says Yes
    Drop,  // drop it without asking
    Keep,  // leave it in the data source
};

// A design that another kind's store replaces keeps its data unless the
// user agrees; without confirmation nobody is asked and nothing is dropped.
PhysicalTable ReplacedTable(const KZDATABASE& db) {
    return db.ConfirmFlag() ? PhysicalTable::Ask : PhysicalTable::Keep;
}

std::string FirstField(KZSTRING& record) {
    KZSTRING field;
    long position = 0;
    GetFieldFromClipboard(record, position, field);
    return field.Text();
}

// The record's text after its first field ("" when it has only one).
std::string OtherFields(const KZSTRING& record) {
    const std::string text = record.Text();
    const size_t end = text.find(kFieldEnd);
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

void SetRecord(KZSTRING& record, const std::string& name, const std::string& rest) {
    record.Str((name + kFieldEnd + rest).c_str());
}

// Object names compare with ASCII letters folded, as KZSTRING::IComp does.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

void Notify(const KZDATABASE& db, std::uint32_t msg, long kind, const std::string& name) {
    if (db.HostWindow() == 0) return;
    platform::SendMsg(static_cast<platform::WindowId>(db.HostWindow()), msg, static_cast<platform::MsgParam>(kind),
                      reinterpret_cast<platform::MsgParam>(name.c_str()));
}

// The name of a record to store: not blank, a valid object name. A name
// with blanks around it is stored trimmed.
long NameToStore(long kind, KZSTRING& record, std::string& name) {
    const std::string given = FirstField(record);
    if (given.empty()) return LogError("%s name cannot be blank.", ObjectKindName(kind));
    KZSTRING checked;
    checked.Str(given.c_str());
    if (long rc = ValidateObjectName(checked)) return rc;
    name = checked.Text();
    if (name != given) SetRecord(record, name, OtherFields(record));
    return 0;
}

// A lock refused because another holder has the record: say which object.
long HeldElsewhere(long rc, long kind, const std::string& name) {
    KZSTRING text;
    text.Str((std::string(ObjectKindName(kind)) + " '" + name + "' is in use by another user.").c_str());
    AppendToLastErrorMsg(text.Text());
    return rc;
}

// The stored object at a record number is gone or is another one now.
long NoLongerStored(long kind, const std::string& name) {
    return LogError("%s '%s' was deleted or replaced by another user.", ObjectKindName(kind), name.c_str());
}

void ReleaseRecord(KZDATAFILE& file, unsigned long number) {
    HoldError(1);
    file.UnlockRec(number);
    HoldError(0);
}

// Finds the stored object, locks its record exclusively without waiting
// and, for a table design, deals with its physical table as physical says.
// On success the record stays locked (number, stored name handed back); a
// cancelled question gives 96. Nothing of the application file is changed.
long ClaimObject(KZDATABASE& db, long kind, const char* name, PhysicalTable physical, unsigned long& number,
                 std::string& stored) {
    KZDATAFILE& file = db.DataFile();
    KZSTRING record;
    if (long rc = db.GetObjectRecord(kind, name, record, 0, 0, 0)) return rc;
    number = file.RecordNumber();
    if (long rc = file.GetRec(record, 1, 1, 0)) return HeldElsewhere(rc, kind, name ? name : "");
    stored = FirstField(record);

    // The data goes only once the record is ours: a design that another
    // user holds never loses its table.
    if (kind == KZOBJ_TABLE && physical != PhysicalTable::Keep) {
        long rc = kzobjhooks::DropDesignTable(db, stored.c_str(), physical == PhysicalTable::Ask);
        if (rc == KZ_EOF) rc = ClearLastError();
        if (rc == KZ_CANCELED) {
            ReleaseRecord(file, number);
            return rc;
        }
        if (rc != 0) {
            const std::string message = LastErrorMsg();
            const long answer = VMsg(db.HostWindow(),
                                     platform::MB_YESNOCANCEL | platform::MB_WARNING | platform::MB_MOVEABLE,
                                     "Delete Table",
                                     "Error deleting database table for '%s'.\n\n%s\n\nDo you want to delete the "
                                     "table design anyway?",
                                     name ? name : "", message.c_str());
            if (answer != platform::MBID_YES) {
                ReleaseRecord(file, number);
                return LogErrorCode(rc, "%s", message.c_str());
            }
            ClearLastError();
        }
    }
    return 0;
}

// Frees every relation record that names the table.
long RemoveRelations(KZDATABASE& db, const std::string& table) {
    KZDATAFILE& file = db.DataFile();
    KZSTRING record;
    long rc = file.GetFirstRec(KZOBJ_RELATION, record, 0, 0, 0);
    while (rc == 0) {
        if (kzobjhooks::RelationNamesTable(record, table.c_str()) && (rc = file.DeleteRec()) != 0) return rc;
        rc = file.GetNextRec(KZOBJ_RELATION, record, 0, 0, 0);
    }
    if (rc != KZ_EOF) return rc;
    ClearLastError();
    return 0;
}

// DeleteObject's work; a cancelled question gives 96.
long RemoveObject(KZDATABASE& db, long kind, const char* name, PhysicalTable physical) {
    KZDATAFILE& file = db.DataFile();
    unsigned long number = 0;
    std::string stored;
    if (long rc = ClaimObject(db, kind, name, physical, number, stored)) return rc;
    long rc = file.SetPos(number);
    if (rc == 0) rc = file.DeleteRec();
    ReleaseRecord(file, number);
    if (rc != 0) return rc;
    Notify(db, KZMSG_OBJECT_REMOVED, kind, stored);
    if (kind == KZOBJ_TABLE) return RemoveRelations(db, stored);
    return 0;
}

// Deletes what storing an object of the kind under name replaces: an object
// of the kind (unless sameKind is false) and, for a table, a query or, for
// a query, a table of that name. Missing objects are no error.
long RemoveReplaced(KZDATABASE& db, long kind, const std::string& name, bool sameKind,
                    PhysicalTable sameKindTable) {
    struct Step {
        long kind;
        PhysicalTable physical;
    } steps[2];
    int count = 0;
    if (sameKind) steps[count++] = {kind, sameKindTable};
    if (kind == KZOBJ_TABLE) steps[count++] = {KZOBJ_QUERY, PhysicalTable::Keep};
    if (kind == KZOBJ_QUERY) steps[count++] = {KZOBJ_TABLE, ReplacedTable(db)};
    for (int i = 0; i < count; ++i) {
        const long rc = RemoveObject(db, steps[i].kind, name.c_str(), steps[i].physical);
        if (rc == KZ_EOF) {
            ClearLastError();
        } else if (rc != 0) {
            return rc;
        }
    }
    return 0;
}

// UpdateObject's work. storedName, when known, is the name the record must
// still hold; oldKind, when not 0, the kind the record must have now (a
// record of another kind is replaced in the same rewrite). held: the caller
// holds the record's exclusive lock already and releases it itself.
long RewriteObject(KZDATABASE& db, KZNUMBER& objectNumber, long lockFlag, long kind, KZSTRING& record,
                   const char* storedName, long oldKind = 0, bool held = false) {
    if (oldKind == 0) oldKind = kind;
    KZDATAFILE& file = db.DataFile();
    std::string newName;
    if (long rc = NameToStore(kind, record, newName)) return rc;

    // The slot must still hold this object: live, of the kind, and under
    // the name it had, so that a slot reused by another process is never
    // overwritten.
    const long value = objectNumber.IntValue();
    const std::string expected = storedName ? storedName : newName;
    if (value < static_cast<long>(KZDATAFILE_HEADER_SIZE)) return NoLongerStored(kind, expected);
    const unsigned long number = static_cast<unsigned long>(value);
    if (file.SetPos(number) != 0 || file.GetHeader() != 0 || file.CurrentHeader().status != RECORD_LIVE ||
        file.CurrentHeader().kind != oldKind)
        return NoLongerStored(oldKind, expected);

    KZSTRING old;
    if (long rc = file.GetRec(old, 0, 0, 0)) return rc;
    const std::string oldName = FirstField(old);
    if (storedName && !SameName(oldName, storedName)) return NoLongerStored(oldKind, expected);

    // The caller's shared lock becomes an exclusive one, taken without
    // waiting; a refusal gives the caller its shared lock back.
    if (lockFlag) {
        if (long rc = file.UnlockRec(number)) return rc;
    }
    auto restoreShared = [&] {
        if (!lockFlag) return;
        KZSTRING scratch;
        if (file.SetPos(number) == 0) file.GetRec(scratch, 1, 0, 0);
    };
    long rc = file.SetPos(number);
    if (rc == 0) rc = file.GetRec(old, held ? 0 : 1, held ? 0 : 1, 0);
    if (rc != 0) {
        HoldError(1);
        restoreShared();
        HoldError(0);
        return held ? rc : HeldElsewhere(rc, kind, oldName);
    }
    auto release = [&] {
        HoldError(1);
        if (!held) file.UnlockRec(number);
        restoreShared();
        HoldError(0);
    };
    // Read again under the lock: it must still be the object read above.
    if (file.CurrentHeader().kind != oldKind || !SameName(FirstField(old), oldName)) {
        rc = NoLongerStored(oldKind, expected);
        release();
        return rc;
    }

    // What the new name replaces goes before anything is written; a replaced
    // table design's data is kept unless the user agrees.
    // A record of another kind under the same name is itself what the new
    // one replaces.
    if (oldKind == kind) rc = RemoveReplaced(db, kind, newName, !SameName(oldName, newName), ReplacedTable(db));
    if (rc == 0) rc = file.SetPos(number);
    const std::string stored = Storable(record);
    if (rc == 0) rc = file.UpdateRec(kind, stored.data(), stored.size());
    if (rc != 0) {
        release();
        return rc;
    }
    const unsigned long current = file.RecordNumber();
    if (!held) {
        HoldError(1);
        file.UnlockRec(number);
        HoldError(0);
    }
    if (lockFlag) {
        KZSTRING scratch;
        rc = file.SetPos(current);
        if (rc == 0) rc = file.GetRec(scratch, 1, 0, 0);
    }
    file.SetPos(current);
    objectNumber.Int(static_cast<long>(current));
    Notify(db, KZMSG_OBJECT_REMOVED, oldKind, oldName);
    Notify(db, KZMSG_OBJECT_STORED, kind, newName);
    return rc;
}

}  // namespace

const char* ObjectKindName(long kind) {
    static const char* const names[] = {"Database", "Table", "Query", "Form", "Report", "Macro"};
    return kind >= 0 && kind <= KZOBJ_MACRO ? names[kind] : "";
}

const char* ObjectClipboardFormat(long kind) {
    static const char* const formats[] = {"KZDATABASE", "KZTABLE", "KZQUERY", "KZFORM", "KZREPORT", "KZMACRO"};
    return kind >= 0 && kind <= KZOBJ_MACRO ? formats[kind] : nullptr;
}

// ---- raw records ----

long KZDATABASE::GetFirstObjectRecord(long kind, KZSTRING& record) { return m_file.GetFirstRec(kind, record, 0, 0, 0); }

long KZDATABASE::GetNextObjectRecord(long kind, KZSTRING& record) { return m_file.GetNextRec(kind, record, 0, 0, 0); }

long KZDATABASE::InsertObjectRecord(long kind, KZSTRING& record) {
    const std::string stored = Storable(record);
    return m_file.InsertRec(kind, stored.data(), stored.size());
}

long KZDATABASE::UpdateObjectRecord(long kind, KZSTRING& record) {
    const std::string stored = Storable(record);
    return m_file.UpdateRec(kind, stored.data(), stored.size());
}

long KZDATABASE::DeleteObjectRecord() { return m_file.DeleteRec(); }

long KZDATABASE::UnlockObjectRecord(unsigned long recordNumber) { return m_file.UnlockRec(recordNumber); }

long KZDATABASE::GetRecordNumber(unsigned long* recordNumber) { return m_file.GetPos(recordNumber); }

long KZDATABASE::GetObjectRecord(long kind, const char* name, KZSTRING& record, unsigned long lock,
                                 unsigned long exclusive, unsigned long timeout) {
    // The name is the record's first field, compared without regard to case.
    long rc = m_file.FindNamed(kind, name ? name : "", record);
    if (rc == KZ_EOF) return LogErrorCode(KZ_EOF, "%s '%s' not found.", ObjectKindName(kind), name ? name : "");
    if (rc != 0) return rc;
    if (lock) return m_file.GetRec(record, lock, exclusive, timeout);
    return 0;
}

// ---- object operations ----

long KZDATABASE::InsertObject(KZNUMBER& objectNumber, long kind, KZSTRING& record) {
    std::string name;
    if (long rc = NameToStore(kind, record, name)) return rc;
    // An object stored under the name already (of the kind, else a table or
    // query that shares the name space) is replaced by one rewrite of its
    // record, which a crash leaves old or new, never neither; readers meanwhile
    // find the one or the other.
    const long other = kind == KZOBJ_TABLE ? long{KZOBJ_QUERY} : kind == KZOBJ_QUERY ? long{KZOBJ_TABLE} : 0L;
    long replaced = 0;
    for (const long candidate : {kind, other}) {
        if (candidate == 0 || replaced != 0) continue;
        KZSTRING old;
        const long rc = GetObjectRecord(candidate, name.c_str(), old, 0, 0, 0);
        if (rc == 0) {
            replaced = candidate;
        } else if (rc == KZ_EOF) {
            ClearLastError();
        } else {
            return rc;
        }
    }
    if (replaced == 0) {
        const std::string stored = Storable(record);
        if (long rc = m_file.InsertRec(kind, stored.data(), stored.size())) return rc;
        objectNumber.Int(static_cast<long>(m_file.RecordNumber()));
        Notify(*this, KZMSG_OBJECT_STORED, kind, name);
        return 0;
    }
    const PhysicalTable physical = replaced == kind ? PhysicalTable::Ask : ReplacedTable(*this);
    unsigned long number = 0;
    std::string stored;
    if (long rc = ClaimObject(*this, replaced, name.c_str(), physical, number, stored)) return rc;
    KZNUMBER current;
    current.Int(static_cast<long>(number));
    const long rc = RewriteObject(*this, current, 0, kind, record, stored.c_str(), replaced, true);
    ReleaseRecord(m_file, number);
    if (rc != 0) return rc;
    objectNumber.Int(current.IntValue());
    if (replaced != KZOBJ_TABLE) return 0;
    // The relations of the table design replaced go with it; the record is
    // stored already, so a failure here fails nothing.
    HoldError(1);
    RemoveRelations(*this, stored);
    HoldError(0);
    return m_file.SetPos(static_cast<unsigned long>(objectNumber.IntValue()));
}

long KZDATABASE::UpdateObject(KZNUMBER& objectNumber, long lockFlag, long kind, KZSTRING& record) {
    return RewriteObject(*this, objectNumber, lockFlag, kind, record, nullptr);
}

long KZDATABASE::ReplaceObject(long oldKind, KZNUMBER& objectNumber, long kind, KZSTRING& record) {
    std::string name;
    if (long rc = NameToStore(kind, record, name)) return rc;
    KZSTRING old;
    if (long rc = GetObjectRecord(oldKind, name.c_str(), old, 0, 0, 0)) return rc;
    objectNumber.Int(static_cast<long>(m_file.RecordNumber()));
    if (long rc = RewriteObject(*this, objectNumber, 0, kind, record, name.c_str(), oldKind)) return rc;
    if (oldKind != KZOBJ_TABLE) return 0;
    // The relations of the table design replaced go with it; the record is
    // stored already, so a failure here leaves them and fails nothing.
    HoldError(1);
    RemoveRelations(*this, name);
    m_file.SetPos(static_cast<unsigned long>(objectNumber.IntValue()));
    HoldError(0);
    return 0;
}

long KZDATABASE::DeleteObject(long kind, const char* name, unsigned long ask) {
    const long rc = RemoveObject(*this, kind, name, ask ? PhysicalTable::Ask : PhysicalTable::Drop);
    if (rc == KZ_CANCELED) return ClearLastError();
    return rc;
}

long KZDATABASE::DeleteObjectPrompt(long kind, const char* name, unsigned long ask) {
    // Nobody is asked about an object that is not there.
    KZSTRING record;
    if (long rc = GetObjectRecord(kind, name, record, 0, 0, 0)) return rc;
    const long answer = VMsg(m_hostWindow, platform::MB_OKCANCEL | platform::MB_QUERY | platform::MB_MOVEABLE,
                             "Delete", "Are you sure you want to delete %s '%s'?", ObjectKindName(kind),
                             name ? name : "");
    if (answer != platform::MBID_OK) return 0;
    return DeleteObject(kind, name, ask);
}

long KZDATABASE::RenameObjectPrompt(long kind, const char* name) {
    KZSTRING record;
    if (long rc = GetObjectRecord(kind, name, record, 0, 0, 0)) return rc;
    KZSTRING newName;
    newName.Str(name);
    long button = platform::MBID_CANCEL;
    if (long rc = PromptForObjectName(kind, KZNAMEDLG_RENAME, m_hostWindow, KZDLG_OBJECT_NAME, newName, &button))
        return rc;
    if (button != platform::MBID_OK) return 0;
    return RenameObject(kind, name, newName.Text());
}

long KZDATABASE::RenameObject(long kind, const char* oldName, const char* newName) {
    if (oldName == nullptr || oldName[0] == '\0' || newName == nullptr || newName[0] == '\0')
        return LogError("Name cannot be blank.");
    if (std::string(oldName) == newName) return 0;
    // The whole new name is checked before it goes into the record: a byte
    // that separates the record's fields would otherwise split it.
    KZSTRING checked;
    checked.Str(newName);
    if (long rc = ValidateObjectName(checked)) return rc;
    KZSTRING record;
    if (long rc = GetObjectRecord(kind, oldName, record, 0, 0, 0)) return rc;
    KZNUMBER number;
    number.Int(static_cast<long>(m_file.RecordNumber()));
    const std::string stored = FirstField(record);
    SetRecord(record, checked.Text(), OtherFields(record));
    return RewriteObject(*this, number, 0, kind, record, stored.c_str());
}

long KZDATABASE::CopyObject(long kind, const char* name) {
    KZSTRING record;
    if (long rc = GetObjectRecord(kind, name, record, 0, 0, 0)) return rc;
    RemovePasswords(record);
    return PutBufferOnClipboard(m_anchorBlock, record, ObjectClipboardFormat(kind), 0);
}

long KZDATABASE::CutObject(long kind, const char* name) {
    if (long rc = CopyObject(kind, name)) return rc;
    return DeleteObject(kind, name, m_confirm);
}

long KZDATABASE::PasteObject(long kind, const char* name) {
    KZSTRING clip;
    if (long rc = GetBufferFromClipboard(m_anchorBlock, clip, ObjectClipboardFormat(kind))) return rc;

    KZSTRING newName;
    if (name != nullptr && name[0] != '\0') {
        newName.Str(name);
        if (long rc = ValidateObjectName(newName)) return rc;
    } else {
        long button = platform::MBID_CANCEL;
        if (long rc = PromptForObjectName(kind, KZNAMEDLG_PASTE, m_hostWindow, KZDLG_OBJECT_NAME, newName, &button))
            return rc;
        if (button != platform::MBID_OK) return 0;
    }

    KZSTRING record;
    SetRecord(record, newName.Text(), OtherFields(clip));
    KZSTRING physical, dataSource;
    if (kind == KZOBJ_TABLE) {
        if (long rc = kzobjhooks::PreparePastedTable(*this, record, physical, dataSource)) return rc;
    }
    KZNUMBER number;
    const long rc = InsertObject(number, kind, record);
    if (rc != 0 && !physical.IsEmpty()) {
        // The new physical table belongs to nothing stored: drop it again.
        HoldError(1);
        kzobjhooks::DropPhysicalTable(*this, dataSource.Text(), physical.Text());
        HoldError(0);
    }
    return rc;
}
