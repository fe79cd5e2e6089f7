// Modal dialogs through the host's handler.
//
// The engine keeps its own dialog logic (validation, filling lists); what
// the user sees and types is the host's business. A dialog is its template
// id and the texts of its items; the host's handler shows it, lets the user
// change the texts and returns the button pressed. Without a handler every
// dialog is answered with Cancel and the items are left as they were.
//
// RunDialog may be called from any thread, and so the handler is; it is
// called without any lock held and may be replaced at any time (a call
// already running keeps the handler it started with).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// Button ids a dialog ends with.
constexpr long DID_OK = 1;
constexpr long DID_CANCEL = 2;

struct DialogItem {
    long id = 0;                       // the item's id in the template
    std::string text;                  // its text: in, and out when the dialog ends with OK
    std::vector<std::string> choices;  // the entries of a list item, filled by the engine
    bool secret = false;               // a password: the host never shows or echoes it
};

// owner: the owning window id, 0 for the desktop.
using DialogHandler =
    std::function<long(unsigned long owner, long templateId, std::vector<DialogItem>& items)>;

// Installs the handler; an empty one removes it (every dialog then cancels).
void SetDialogHandler(DialogHandler handler);

// Shows dialog templateId with the items through the handler and returns
// the button; DID_CANCEL without a handler.
long RunDialog(unsigned long owner, long templateId, std::vector<DialogItem>& items);

}  // namespace platform
