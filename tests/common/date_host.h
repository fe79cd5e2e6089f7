// A host window for tests that runs Year() and Month() as the shell does:
// a value that is no date is refused.
#pragma once

#include <strings.h>

#include "base/kzdate.h"
#include "platform/msgqueue.h"
#include "sql/kzfunction.h"

namespace testutil {

inline platform::WindowId CreateDateHostWindow() {
    return platform::CreateWindow(
        [](platform::WindowId, std::uint32_t msg, platform::MsgParam mp1, platform::MsgParam mp2) -> platform::MsgResult {
            if (msg != KZMSG_HOST_FUNCTION) return 0;
            auto* call = reinterpret_cast<KZFUNCTIONCALL*>(mp2);
            KZHOSTCALLSCOPE scope(call);
            KZDATE date;
            date.Str(call->argc > 0 ? call->argv[0]->Text() : "");
            if (date.IsEmpty()) {
                call->error = -9999;
                call->message.Str("'' is not a date");
                return 0;
            }
            return strcasecmp(reinterpret_cast<const char*>(mp1), "Year") == 0 ? date.Year() : date.Month();
        });
}

}  // namespace testutil
