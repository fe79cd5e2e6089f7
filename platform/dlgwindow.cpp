// Dialog windows (see dlgwindow.h).
#include "platform/dlgwindow.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

namespace {

// Held by shared_ptr so ProcessDialog can keep using a dialog after dropping the lock, even if
// DestroyDialog erases it from the map meanwhile.
struct Dialog {
    unsigned long owner = 0;
    long templateId = 0;
    DialogFrame frame;
    std::vector<DialogItem> items;
};

std::mutex g_mutex;
std::map<WindowId, std::shared_ptr<Dialog>> g_dialogs;
// Screen size defaults to 1024 by 768 until SetScreenSize is called; atomic, so QuerySysValue
// reads it without the mutex.
std::atomic<long> g_screenWidth{1024};
std::atomic<long> g_screenHeight{768};
// Per thread, the frame of the dialog ProcessDialog is showing, so CurrentDialogFrame works from
// inside the handler.
thread_local const DialogFrame* t_showing = nullptr;

// Callers must hold g_mutex while looking up the map.
std::shared_ptr<Dialog> Find(WindowId dialog) {
    auto it = g_dialogs.find(dialog);
    return it == g_dialogs.end() ? nullptr : it->second;
}

const DialogItem* FindItem(const Dialog& d, long id) {
    for (const DialogItem& item : d.items)
        if (item.id == id) return &item;
    return nullptr;
}

}  // namespace

long QuerySysValue(long id) {
    if (id == SV_CXSCREEN) return g_screenWidth;
    if (id == SV_CYSCREEN) return g_screenHeight;
    return 0;
}

void SetScreenSize(long width, long height) {
    g_screenWidth = width;
    g_screenHeight = height;
}

WindowId LoadDialog(unsigned long owner, long templateId, long cx, long cy, std::vector<DialogItem> items,
                    DialogProc proc, MsgParam createData) {
    // With no proc given, every message goes to DefDialogProc.
    WindowId window = CreateWindow([proc](WindowId w, std::uint32_t msg, MsgParam mp1, MsgParam mp2) {
        return proc ? proc(w, msg, mp1, mp2) : DefDialogProc(w, msg, mp1, mp2);
    });
    if (window == 0) return 0;
    auto d = std::make_shared<Dialog>();
    d->owner = owner;
    d->templateId = templateId;
    d->frame.cx = cx;
    d->frame.cy = cy;
    d->items = std::move(items);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The dialog is registered before WM_INITDLG is sent, so its proc can already read and set
        // item texts and its position during initialisation; createData arrives as mp2.
        g_dialogs[window] = std::move(d);
    }
    SendMsg(window, WM_INITDLG, 0, createData);
    return window;
}

long ProcessDialog(WindowId dialog) {
    std::shared_ptr<Dialog> d;
    std::vector<DialogItem> items;
    DialogFrame frame;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        d = Find(dialog);
        if (!d) return DID_CANCEL;
        // Items and frame are copied under the lock so RunDialog and the handler run with no lock
        // held.
        items = d->items;
        frame = d->frame;
    }
    // The outer value is saved and restored so a dialog shown from within another on the same
    // thread leaves the outer frame current afterwards.
    const DialogFrame* outer = t_showing;
    t_showing = &frame;
    long button = RunDialog(d->owner, d->templateId, items);
    t_showing = outer;
    std::lock_guard<std::mutex> lock(g_mutex);
    // The items as the handler left them are written back whatever button ended the dialog.
    d->items = std::move(items);
    return button;
}

bool DestroyDialog(WindowId dialog) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Erased before DestroyWindow; false when the id was never a loaded dialog, and then no
        // window is destroyed.
        if (!g_dialogs.erase(dialog)) return false;
    }
    DestroyWindow(dialog);
    return true;
}

MsgResult DefDialogProc(WindowId, std::uint32_t, MsgParam, MsgParam) { return 0; }

bool QueryDialogFrame(WindowId dialog, DialogFrame& out) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::shared_ptr<Dialog> d = Find(dialog);
    if (!d) return false;
    out = d->frame;
    return true;
}

bool SetDialogPosition(WindowId dialog, long x, long y) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::shared_ptr<Dialog> d = Find(dialog);
    if (!d) return false;
    d->frame.x = x;
    d->frame.y = y;
    return true;
}

bool CurrentDialogFrame(DialogFrame& out) {
    // False outside ProcessDialog on this thread.
    if (!t_showing) return false;
    out = *t_showing;
    return true;
}

long QueryDlgItemTextLength(WindowId dialog, long id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::shared_ptr<Dialog> d = Find(dialog);
    const DialogItem* item = d ? FindItem(*d, id) : nullptr;
    // An unknown dialog or item reads as length 0, like an empty text.
    return item ? static_cast<long>(item->text.size()) : 0;
}

long QueryDlgItemText(WindowId dialog, long id, long size, char* buffer) {
    if (!buffer || size <= 0) return 0;
    // The buffer is emptied first so it holds a string even when the item is not found; text
    // "hello" with size 4 copies "hel" and returns 3.
    buffer[0] = '\0';
    std::lock_guard<std::mutex> lock(g_mutex);
    std::shared_ptr<Dialog> d = Find(dialog);
    const DialogItem* item = d ? FindItem(*d, id) : nullptr;
    if (!item) return 0;
    size_t n = std::min(item->text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, item->text.data(), n);
    buffer[n] = '\0';
    return static_cast<long>(n);
}

bool SetDlgItemText(WindowId dialog, long id, const char* text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::shared_ptr<Dialog> d = Find(dialog);
    if (!d) return false;
    for (DialogItem& item : d->items)
        if (item.id == id) {
            // A null text stores an empty one; only the first item with that id changes.
            item.text = text ? text : "";
            return true;
        }
    return false;
}

}  // namespace platform
