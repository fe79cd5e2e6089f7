// Object commands: list the objects of a kind, store one from its fields,
// and rename, delete, copy, cut and paste objects of the open application.
// The object-name dialog and the questions are answered like every other
// dialog and message box (terminal or answers file).
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "host/host.h"

namespace vlmhost {

namespace {

long Kind(const std::string& name, long& kind) {
    if (long rc = ObjectTypeFromName(name.c_str(), kind)) return rc;
    if (kind < KZOBJ_TABLE || kind > KZOBJ_MACRO) return LogError("Not a kind of object: '%s'.", name.c_str());
    return 0;
}

// "list KIND": the names of the kind's objects in file order.
long List(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    long kind = 0;
    if (long rc = Kind(args[1], kind)) return rc;
    KZSTRING record, name;
    long rc = host.db->GetFirstObjectRecord(kind, record);
    size_t count = 0;
    while (rc == 0) {
        long position = 0;
        GetFieldFromClipboard(record, position, name);
        Print(std::string(ObjectTypeName(kind)) + " " + name.Text());
        ++count;
        rc = host.db->GetNextObjectRecord(kind, record);
    }
    if (rc != KZ_EOF) return rc;
    ClearLastError();
    if (count == 0) Print(std::string("no ") + ObjectTypeName(kind) + " objects");
    return 0;
}

// "store KIND NAME [FIELD ...]": stores an object whose record is the name
// and the fields given (for a table: physical name, data source, ...).
long Store(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    long kind = 0;
    if (long rc = Kind(args[1], kind)) return rc;
    KZSTRING record, field;
    for (size_t i = 2; i < args.size(); ++i) {
        field.Str(args[i].c_str());
        if (long rc = AddFieldToClipboard(record, field)) return rc;
    }
    KZNUMBER number;
    if (long rc = host.db->InsertObject(number, kind, record)) return rc;
    Print(std::string("stored ") + ObjectTypeName(kind) + " at " + number.Text());
    return 0;
}

// "rename KIND NAME [NEWNAME]": without a new name the dialog asks.
long Rename(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    long kind = 0;
    if (long rc = Kind(args[1], kind)) return rc;
    if (args.size() > 3) return host.db->RenameObject(kind, args[2].c_str(), args[3].c_str());
    return host.db->RenameObjectPrompt(kind, args[2].c_str());
}

// "delete KIND NAME": asks first.
long Delete(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    long kind = 0;
    if (long rc = Kind(args[1], kind)) return rc;
    return host.db->DeleteObjectPrompt(kind, args[2].c_str(), host.db->ConfirmFlag());
}

long Copy(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    long kind = 0;
    if (long rc = Kind(args[1], kind)) return rc;
    if (long rc = host.db->CopyObject(kind, args[2].c_str())) return rc;
    Print(std::string(ObjectTypeName(kind)) + " '" + args[2] + "' is on the clipboard");
    return 0;
}

long Cut(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    long kind = 0;
    if (long rc = Kind(args[1], kind)) return rc;
    return host.db->CutObject(kind, args[2].c_str());
}

// "paste KIND [NAME]": without a name the dialog asks.
long Paste(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    long kind = 0;
    if (long rc = Kind(args[1], kind)) return rc;
    return host.db->PasteObject(kind, args.size() > 2 ? args[2].c_str() : nullptr);
}

CommandGroup g_objects("Objects",
                       {
                           {"list", "KIND", "list the objects of a kind", 1, 1, List},
                           {"store", "KIND NAME [FIELD ...]", "store an object from its fields", 2, 64, Store},
                           {"rename", "KIND NAME [NEWNAME]", "rename an object (asks without NEWNAME)", 2, 3, Rename},
                           {"delete", "KIND NAME", "delete an object (asks first)", 2, 2, Delete},
                           {"copy", "KIND NAME", "copy an object to the clipboard", 2, 2, Copy},
                           {"cut", "KIND NAME", "copy an object to the clipboard and delete it", 2, 2, Cut},
                           {"paste", "KIND [NAME]", "store the clipboard's object (asks without NAME)", 1, 2, Paste},
                       });

}  // namespace

}  // namespace vlmhost
