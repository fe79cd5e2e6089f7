// Modal dialogs through the host's handler (see dialog.h).
#include "platform/dialog.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace platform {

namespace {

// The one mutex guards both the installed handler and the module list that Modules returns, so
// registration, lookup and installing never run at the same time.
std::mutex g_mutex;
// Kept behind a shared_ptr so that RunDialog can copy it under the lock and call it without the
// lock; a handler replaced meanwhile lives until that call returns.
std::shared_ptr<const TemplateDialogHandler> g_handler;

// The table is not owned: only its pointer and length are kept, so the caller's array must stay
// alive while registered.
struct Module {
    const DialogTemplate* templates;
    std::size_t count;
};

// Registered modules, newest last.
std::vector<Module>& Modules() {
    static std::vector<Module> modules;
    return modules;
}

// The new handler is built before the lock is taken; next is declared before the guard, so the
// swapped-out old handler is destroyed after the lock is released.
void Install(TemplateDialogHandler handler) {
    std::shared_ptr<const TemplateDialogHandler> next;
    if (handler) next = std::make_shared<const TemplateDialogHandler>(std::move(handler));
    std::lock_guard<std::mutex> lock(g_mutex);
    g_handler.swap(next);
}

}  // namespace

void RegisterDialogTemplates(const DialogTemplate* templates, std::size_t count) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& modules = Modules();
    // Any earlier registration of the same table is dropped first, so registering it again moves
    // it to newest, and a null table or count 0 only withdraws it.
    modules.erase(std::remove_if(modules.begin(), modules.end(),
                                 [templates](const Module& m) { return m.templates == templates; }),
                  modules.end());
    if (templates && count > 0) modules.push_back({templates, count});
}

const DialogTemplate* FindDialogTemplate(long id) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto& modules = Modules();
    // Modules are searched newest first, so a later registration of an id hides an earlier one;
    // within one module the first control table with that id wins.
    for (auto m = modules.rbegin(); m != modules.rend(); ++m)
        for (std::size_t i = 0; i < m->count; ++i)
            if (m->templates[i].id == id) return &m->templates[i];
    return nullptr;
}

void SetDialogHandler(DialogHandler handler) {
    if (!handler) {
        Install(nullptr);
        return;
    }
    // A plain handler is wrapped so that both forms share g_handler; it receives only the
    // template's id.
    Install([h = std::move(handler)](unsigned long owner, const DialogTemplate& dialog,
                                     std::vector<DialogItem>& items) { return h(owner, dialog.id, items); });
}

void SetTemplateDialogHandler(TemplateDialogHandler handler) { Install(std::move(handler)); }

long RunDialog(unsigned long owner, long templateId, std::vector<DialogItem>& items) {
    const DialogTemplate* dialog = FindDialogTemplate(templateId);
    if (!dialog) return DID_ERROR;
    std::shared_ptr<const TemplateDialogHandler> handler;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        handler = g_handler;
    }
    // No handler installed: the items are left untouched and the dialog counts as cancelled.
    if (!handler) return DID_CANCEL;
    return (*handler)(owner, *dialog, items);
}

}  // namespace platform
