// Modal dialogs through the host's handler (see dialog.h).
#include "platform/dialog.h"

#include <memory>
#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;
std::shared_ptr<const DialogHandler> g_handler;

}  // namespace

void SetDialogHandler(DialogHandler handler) {
    std::shared_ptr<const DialogHandler> next;
    if (handler) next = std::make_shared<const DialogHandler>(std::move(handler));
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handler.swap(next);
}

long RunDialog(unsigned long owner, long templateId, std::vector<DialogItem>& items) {
    std::shared_ptr<const DialogHandler> handler;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        handler = g_handler;
    }
    if (!handler) return DID_CANCEL;
    return (*handler)(owner, templateId, items);
}

}  // namespace platform
