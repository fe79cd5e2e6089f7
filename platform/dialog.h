// Modal dialogs through the host's handler.
//
// The engine keeps its own dialog logic (validation, filling lists); what
// the user sees and types is the host's business. A dialog is its template
// id and the texts of its items; the host's handler shows it, lets the user
// change the texts and returns the button pressed. Without a handler every
// dialog is answered with Cancel and the items are left as they were.
//
// A dialog's template (title, controls in order, their texts and limits) is
// data of the module that owns the dialog, registered here when the module
// loads; the handler receives it with the items. A dialog whose template is
// not registered cannot be loaded: RunDialog answers DID_ERROR without
// calling the handler.
//
// RunDialog may be called from any thread, and so the handler is; it is
// called without any lock held and may be replaced at any time (a call
// already running keeps the handler it started with).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Button ids a dialog ends with.
constexpr long DID_OK = 1;
constexpr long DID_CANCEL = 2;
// The dialog could not be loaded (no such template).
constexpr long DID_ERROR = 0xFFFF;
// An item with this id replaces the template's title while the dialog runs.
constexpr long FID_TITLEBAR = 0x8002;

struct DialogItem {
    long id = 0;                       // the item's id in the template
    std::string text;                  // its text: in, and out when the dialog ends with OK
    std::vector<std::string> choices;  // the entries of a list item, filled by the engine
    bool secret = false;               // a password: the host never shows or echoes it
    long limit = 0;                    // an entry's most characters; 0: the template's
};

enum class DialogControlKind { Text, Entry, List, Button };

// One control of a template. Texts mark the mnemonic with "~".
struct DialogControl {
    long id;  // -1 for static texts nobody addresses
    DialogControlKind kind;
    const char* text;       // static text or button text; "" for entries and lists
    long limit = 0;         // entry: the most characters it takes; 0 none
    bool secret = false;    // entry: its text is unreadable (a password)
    bool isDefault = false;  // button: pressed by Enter
};

struct DialogTemplate {
    long id;
    const char* title;  // "" when the template has none
    const DialogControl* controls;
    std::size_t count;
};

// Registers (or, with count 0, withdraws) a module's templates; a later
// registration of an id hides an earlier one. The table must outlive its
// registration.
void RegisterDialogTemplates(const DialogTemplate* templates, std::size_t count);
// The registered template of that id, or null.
const DialogTemplate* FindDialogTemplate(long id);

// owner: the owning window id, 0 for the desktop.
using DialogHandler =
    std::function<long(unsigned long owner, long templateId, std::vector<DialogItem>& items)>;
using TemplateDialogHandler =
    std::function<long(unsigned long owner, const DialogTemplate& dialog, std::vector<DialogItem>& items)>;

// Installs the handler; an empty one removes it (every dialog then cancels).
// Both forms share one place: installing either replaces the other.
void SetDialogHandler(DialogHandler handler);
void SetTemplateDialogHandler(TemplateDialogHandler handler);

// Shows dialog templateId with the items through the handler and returns
// the button: DID_ERROR when the template is not registered, DID_CANCEL
// without a handler.
long RunDialog(unsigned long owner, long templateId, std::vector<DialogItem>& items);

}  // namespace platform
