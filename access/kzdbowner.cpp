// The calls of the application database that connections use (kzdbowner.h).
#include "access/kzdbowner.h"

#include <atomic>

namespace {
std::atomic<const KZDBOWNERCALLS*> g_calls{nullptr};
}

void SetDbOwnerCalls(const KZDBOWNERCALLS* calls) { g_calls.store(calls, std::memory_order_release); }

const KZDBOWNERCALLS* DbOwnerCalls() { return g_calls.load(std::memory_order_acquire); }

bool DbOwnerIsOpen(const KZDATABASE* owner) {
    const KZDBOWNERCALLS* calls = DbOwnerCalls();
    return owner && calls && calls->isOpen(owner);
}
