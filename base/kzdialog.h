// Dialog helpers: an item's text into a KZSTRING, and a dialog procedure
// that centres its dialog on the screen (platform/dlgwindow.h).
#pragma once

#include <cstdint>

#include "base/kzstring.h"
#include "platform/msgqueue.h"

// The text of item id of the dialog: an empty item empties out; otherwise
// out's buffer grows to the length + 1 when it is smaller and receives the
// text. Returns the number of characters copied.
long QueryDlgItemText(unsigned long hwndDlg, long id, KZSTRING& out);

// On WM_INITDLG moves the dialog to the centre of the screen without
// resizing it; every message, WM_INITDLG included, then goes to the default
// dialog procedure, whose result it returns.
platform::MsgResult CenterDlgProc(unsigned long hwnd, std::uint32_t msg, platform::MsgParam mp1,
                                  platform::MsgParam mp2);
