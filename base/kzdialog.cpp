// Dialog helpers.
#include "base/kzdialog.h"

#include "platform/dlgwindow.h"

// The platform is asked for the text's length first so that the buffer can hold it and its NUL. A
// length of 0 or below empties out and returns 0 without fetching any text.
long QueryDlgItemText(unsigned long hwndDlg, long id, KZSTRING& out) {
    auto dialog = static_cast<platform::WindowId>(hwndDlg);
    long length = platform::QueryDlgItemTextLength(dialog, id);
    if (length <= 0) {
        out.Clear();
        return 0;
    }
    // The buffer only grows. A 10-character text leaves a 64-byte buffer at 64 bytes but resizes
    // an 8-byte buffer to 11.
    if (out.Size() < static_cast<unsigned long>(length) + 1) out.Resize(static_cast<unsigned long>(length) + 1);
    return platform::QueryDlgItemText(dialog, id, static_cast<long>(out.Size()), out.Buffer());
}

platform::MsgResult CenterDlgProc(unsigned long hwnd, std::uint32_t msg, platform::MsgParam mp1,
                                  platform::MsgParam mp2) {
    auto dialog = static_cast<platform::WindowId>(hwnd);
    if (msg == platform::WM_INITDLG) {
        platform::DialogFrame frame;
        // The offsets are (screen size - frame size) / 2. A 1024-wide screen and a 400-wide dialog
        // give x = 312. If the frame query fails, the dialog stays where it was placed.
        if (platform::QueryDialogFrame(dialog, frame))
            platform::SetDialogPosition(dialog, (platform::QuerySysValue(platform::SV_CXSCREEN) - frame.cx) / 2,
                                        (platform::QuerySysValue(platform::SV_CYSCREEN) - frame.cy) / 2);
    }
    return platform::DefDialogProc(dialog, msg, mp1, mp2);
}
