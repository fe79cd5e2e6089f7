// Message boxes through the host's handler.
//
// The host installs a handler: (owner, title, text, style) -> the id of the
// button pressed. Without one, a box is written to standard error and
// answered with its non-destructive button (DefaultMessageBoxAnswer).
// ShowMessageBox may be called from any thread, and so the handler is; the
// handler is called without any lock held and may be replaced at any time
// (a call already running keeps the handler it started with).
#pragma once

#include <functional>

namespace platform {

// Styles (OS/2 values): buttons in the low 4 bits, icon, default button,
// modality, movable.
constexpr long MB_OK = 0x0000;
constexpr long MB_OKCANCEL = 0x0001;
constexpr long MB_RETRYCANCEL = 0x0002;
constexpr long MB_ABORTRETRYIGNORE = 0x0003;
constexpr long MB_YESNO = 0x0004;
constexpr long MB_YESNOCANCEL = 0x0005;
constexpr long MB_CANCEL = 0x0006;
constexpr long MB_ENTER = 0x0007;
constexpr long MB_ENTERCANCEL = 0x0008;
constexpr long MB_BUTTON_MASK = 0x000F;

constexpr long MB_NOICON = 0x0000;
constexpr long MB_ICONQUESTION = 0x0010;
constexpr long MB_ICONEXCLAMATION = 0x0020;
constexpr long MB_ICONASTERISK = 0x0030;  // information
constexpr long MB_ICONHAND = 0x0040;      // error
constexpr long MB_QUERY = MB_ICONQUESTION;
constexpr long MB_WARNING = MB_ICONEXCLAMATION;
constexpr long MB_INFORMATION = MB_ICONASTERISK;
constexpr long MB_ERROR = MB_ICONHAND;
constexpr long MB_ICON_MASK = 0x00F0;

constexpr long MB_DEFBUTTON1 = 0x0000;
constexpr long MB_DEFBUTTON2 = 0x0100;
constexpr long MB_DEFBUTTON3 = 0x0200;
constexpr long MB_APPLMODAL = 0x0000;
constexpr long MB_SYSTEMMODAL = 0x1000;
constexpr long MB_HELP = 0x2000;
constexpr long MB_MOVEABLE = 0x4000;

// Button ids (the results).
constexpr long MBID_OK = 1;
constexpr long MBID_CANCEL = 2;
constexpr long MBID_ABORT = 3;
constexpr long MBID_RETRY = 4;
constexpr long MBID_IGNORE = 5;
constexpr long MBID_YES = 6;
constexpr long MBID_NO = 7;
constexpr long MBID_HELP = 8;
constexpr long MBID_ENTER = 9;
constexpr long MBID_ERROR = 0xFFFF;

// owner: the owning window id, 0 for the desktop; title may be null.
using MessageBoxHandler =
    std::function<long(unsigned long owner, const char* title, const char* text, long style)>;

// Installs the handler; an empty one removes it (back to standard error).
void SetMessageBoxHandler(MessageBoxHandler handler);

// Shows a box through the handler (or standard error) and returns the button.
long ShowMessageBox(unsigned long owner, const char* title, const char* text, long style);

// The non-destructive answer to a style: OK for MB_OK, Enter for MB_ENTER,
// No for MB_YESNO, Abort for MB_ABORTRETRYIGNORE (stop, neither retry nor go
// on), Cancel for every style with a Cancel button.
long DefaultMessageBoxAnswer(long style);

}  // namespace platform
