// Message boxes through the host's handler, standard error without one.
#include "platform/msgbox.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
namespace {

// Null when no handler is installed; a shared pointer lets a running call keep its handler alive
// while another thread replaces it.
std::mutex g_handlerMutex;
std::shared_ptr<const MessageBoxHandler> g_handler;  // guarded by g_handlerMutex
// Keeps boxes written from different threads from interleaving.
std::mutex g_stderrMutex;

// Only results of DefaultMessageBoxAnswer reach this, and all of them are listed.
const char* ButtonName(long id) {
    switch (id) {
    case MBID_OK: return "OK";
    case MBID_CANCEL: return "Cancel";
    case MBID_ABORT: return "Abort";
    case MBID_RETRY: return "Retry";
    case MBID_IGNORE: return "Ignore";
    case MBID_YES: return "Yes";
    case MBID_NO: return "No";
    case MBID_HELP: return "Help";
    case MBID_ENTER: return "Enter";
    default: return "?";
    }
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
    std::shared_ptr<const MessageBoxHandler> h;
    // An empty function is stored as a null pointer, so ShowMessageBox falls back to standard
    // error.
    if (handler) h = std::make_shared<const MessageBoxHandler>(std::move(handler));
    std::lock_guard<std::mutex> lock(g_handlerMutex);
    // h is declared before the lock, so the lock is released first and the old handler is
    // destroyed outside it.
    g_handler.swap(h);
    // The old handler is released here, or by the last call still using it.
}

long DefaultMessageBoxAnswer(long style) {
    // Only the button bits count: MB_YESNO | MB_ICONQUESTION is 0x14, masked to 0x4, giving
    // MBID_NO; values 9 to 15 give OK.
    switch (style & MB_BUTTON_MASK) {
    case MB_OK: return MBID_OK;
    case MB_ENTER: return MBID_ENTER;
    case MB_YESNO: return MBID_NO;
    case MB_ABORTRETRYIGNORE: return MBID_ABORT;
    case MB_OKCANCEL:
    case MB_RETRYCANCEL:
    case MB_YESNOCANCEL:
    case MB_CANCEL:
    case MB_ENTERCANCEL: return MBID_CANCEL;
    default: return MBID_OK;
    }
}

long ShowMessageBox(unsigned long owner, const char* title, const char* text, long style) {
    std::shared_ptr<const MessageBoxHandler> handler;
    {
        std::lock_guard<std::mutex> lock(g_handlerMutex);
        // Copied under the lock and called outside it, so a handler may itself install a handler
        // or show a box without deadlock.
        handler = g_handler;
    }
    if (handler) return (*handler)(owner, title, text, style);

    long answer = DefaultMessageBoxAnswer(style);
    // For title "Save", text "Quit?" and MB_YESNO the output is "[message box: Save]", "Quit?",
    // "[answered No]" on three lines.
    std::string out = "[message box";
    if (title && *title) {
        out += ": ";
        out += title;
    }
    out += "]\n";
    out += text ? text : "";
    out += "\n[answered ";
    out += ButtonName(answer);
    out += "]\n";
    // The text is built before locking, so the lock covers only the write and the flush.
    std::lock_guard<std::mutex> lock(g_stderrMutex);
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
    return answer;
}

}  // namespace platform
