// Dialog windows: a dialog with a procedure of the engine's, its items and
// its frame, shown through the host's dialog handler (platform/dialog.h).
//
// LoadDialog makes a window of the calling thread (which needs a
// MessageQueue) that holds the items and a frame (position and size in
// screen coordinates, bottom-left origin), and sends WM_INITDLG to the
// procedure, which may move the frame and fill items. ProcessDialog shows
// it through the handler; the items then hold the texts the user left in
// them, which QueryDlgItemText reads until DestroyDialog. While the handler
// runs, CurrentDialogFrame tells it where the dialog asked to be placed.
//
// The item and frame functions may be called from any thread; the
// procedure runs on the dialog's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/dialog.h"
#include "platform/msgqueue.h"

namespace platform {

// Messages a dialog procedure gets.
constexpr std::uint32_t WM_INITDLG = 0x003B;  // mp2: the caller's creation data

// System values.
constexpr long SV_CXSCREEN = 20;
constexpr long SV_CYSCREEN = 21;
// The screen size QuerySysValue reports (1024 by 768 unless the host sets
// its own); 0 for any other value id.
long QuerySysValue(long id);
void SetScreenSize(long width, long height);

struct DialogFrame {
    long x = 0;
    long y = 0;
    long cx = 0;
    long cy = 0;
};

using DialogProc = std::function<MsgResult(WindowId dialog, std::uint32_t msg, MsgParam mp1, MsgParam mp2)>;

// The dialog's window, 0 when the calling thread has no queue. The frame
// starts at (0, 0) with the given size.
WindowId LoadDialog(unsigned long owner, long templateId, long cx, long cy, std::vector<DialogItem> items,
                    DialogProc proc, MsgParam createData = 0);
// Shows the dialog through the host's handler and keeps the texts it
// returns; the button (DID_CANCEL for an unknown dialog or no handler).
long ProcessDialog(WindowId dialog);
bool DestroyDialog(WindowId dialog);

// What a procedure passes on: 0 for every message.
MsgResult DefDialogProc(WindowId dialog, std::uint32_t msg, MsgParam mp1, MsgParam mp2);

bool QueryDialogFrame(WindowId dialog, DialogFrame& out);
// Moves the frame without resizing it.
bool SetDialogPosition(WindowId dialog, long x, long y);
// The frame of the dialog the calling thread is showing through
// ProcessDialog; false when it shows none.
bool CurrentDialogFrame(DialogFrame& out);

// The length of an item's text; 0 for an unknown dialog or item.
long QueryDlgItemTextLength(WindowId dialog, long id);
// Copies at most size - 1 bytes of the item's text and a NUL into buffer;
// returns the bytes copied (0 for an unknown dialog or item, where buffer
// is emptied when size > 0).
long QueryDlgItemText(WindowId dialog, long id, long size, char* buffer);
bool SetDlgItemText(WindowId dialog, long id, const char* text);

}  // namespace platform
