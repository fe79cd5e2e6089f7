// The object-name dialog: asks an object's name for a rename, a paste, an
// attach or a save under a new name, checks it and asks before a name that
// another object uses is taken over.
//
// The dialog runs through the host's dialog handler; what the engine does
// while the dialog is open (checking the entry, asking the replace
// questions) runs here, and a refused entry shows the dialog again with the
// text the user typed.
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"

#include <string>
#include <vector>

namespace {

// The caption of a mode; null for the host's own mode, which has none.
const char* Caption(short mode) {
    switch (mode) {
    case KZNAMEDLG_SAVE_AS: return "Save as";
    case KZNAMEDLG_RENAME: return "Rename";
    case KZNAMEDLG_PASTE: return "Paste";
    case KZNAMEDLG_ATTACH: return "Attach";
    }
    return nullptr;
}

// Yes or No, No the default, over the dialog.
bool AgreesToReplace(unsigned long owner, const char* caption, const char* kindName, const std::string& name) {
    const long answer = VMsg(owner, KZ_MB_QUESTION_YESNO | platform::MB_DEFBUTTON2, caption,
                             "%s '%s' already exists.  Do you want to replace it?", kindName, name.c_str());
    return answer == platform::MBID_YES;
}

// Whether the checked name may end the dialog: a name no object uses, or
// one whose object the user agrees to replace (tables and queries share
// one name space).
bool Acceptable(KZDATABASE& db, long kind, short mode, unsigned long owner, const std::string& name,
                const std::string& oldName) {
    KZSTRING given;
    given.Str(name.c_str());
    if ((mode == KZNAMEDLG_HOST || mode == KZNAMEDLG_SAVE_AS || mode == KZNAMEDLG_RENAME) &&
        given.IComp(oldName.c_str()) == 0)
        return true;

    const char* caption = Caption(mode);
    KZSTRING record;
    long rc = db.GetObjectRecord(kind, name.c_str(), record, 0, 0, 0);
    if (rc == 0) return AgreesToReplace(owner, caption, ObjectKindName(kind), name);
    if (rc == KZ_EOF && (kind == KZOBJ_TABLE || kind == KZOBJ_QUERY)) {
        ClearLastError();
        const long other = kind == KZOBJ_TABLE ? KZOBJ_QUERY : KZOBJ_TABLE;
        rc = db.GetObjectRecord(other, name.c_str(), record, 0, 0, 0);
        if (rc == 0) return AgreesToReplace(owner, caption, ObjectKindName(other), name);
    }
    if (rc == KZ_EOF) {
        ClearLastError();
        return true;
    }
    EMsg(owner, "The name could not be checked.");
    return false;
}

}  // namespace

long KZDATABASE::PromptForObjectName(long kind, short mode, unsigned long owner, unsigned long dialogTemplate,
                                     KZSTRING& name, long* button) {
    if (button != nullptr) *button = platform::DID_CANCEL;
    const std::string oldName = name.Text();
    if (oldName.size() > KZ_OBJECT_NAME_MAX)
        return LogError("Object names cannot be longer than %lu characters.", KZ_OBJECT_NAME_MAX);
    const unsigned long window = owner != 0 ? owner : m_hostWindow;

    std::vector<platform::DialogItem> items;
    if (const char* caption = Caption(mode)) items.push_back({KZDLG_ITEM_CAPTION, caption, {}, false});
    items.push_back({KZDLG_ITEM_LABEL, std::string(ObjectKindName(kind)) + " name", {}, false});
    items.push_back({KZDLG_ITEM_NAME, oldName, {}, false});
    const size_t entry = items.size() - 1;

    std::string newName = oldName;
    long pressed = platform::DID_CANCEL;
    for (;;) {
        pressed = platform::RunDialog(window, static_cast<long>(dialogTemplate), items);
        if (pressed != platform::MBID_OK && pressed != platform::MBID_YES) break;
        std::string& text = items[entry].text;
        if (text.size() > KZ_OBJECT_NAME_MAX) text.resize(KZ_OBJECT_NAME_MAX);
        newName = text;
        KZSTRING checked;
        checked.Str(text.c_str());
        if (ValidateObjectName(checked) != 0) {
            EMsg(window, "Invalid name.");
            continue;
        }
        newName = checked.Text();
        text = newName;
        if (Acceptable(*this, kind, mode, window, newName, oldName)) break;
    }
    name.Str(newName.c_str());
    if (button != nullptr) *button = pressed;
    return 0;
}
