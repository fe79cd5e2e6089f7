// Message boxes of the error functions: Msg, VMsg, EMsg.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/error_record.h"
#include "platform/msgbox.h"

namespace {

// Formats into the thread's formatting buffer (a small local one when the
// thread has no record) and returns a copy, so a handler that reports
// errors itself cannot change the text it is showing.
std::string Format(KZTHREADERROR* rec, const char* format, va_list args) {
    char fallback[1024];
    char* buf = rec ? rec->format : fallback;
    size_t size = rec ? sizeof rec->format : sizeof fallback;
    std::vsnprintf(buf, size, format, args);
    return std::string(buf);
}

}  // namespace

long Msg(unsigned long owner, long style, const char* caption, const char* text) {
    // Parent: the desktop; owner: the given window, the desktop for 0.
    return platform::ShowMessageBox(owner, caption, text, style);
}

long VMsg(unsigned long owner, long style, const char* caption, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = Format(ThreadError(), format, args);
    va_end(args);
    return Msg(owner, style, caption, text.c_str());
}

long EMsg(unsigned long owner, const char* format, ...) {
    KZTHREADERROR* rec = ThreadError();
    va_list args;
    va_start(args, format);
    std::string text = Format(rec, format, args);
    va_end(args);
    if (rec) {
        if (rec->userErrorBuffer) *rec->userErrorBuffer = rec->code;
        const char* msg = LastErrorMsg();
        size_t msgLen = std::strlen(msg);
        if (msgLen > 0 && text.size() + msgLen + 4 < KZ_MESSAGE_MAX) {
            text += "\n\n";
            text += msg;
        }
        size_t locLen = std::strlen(rec->location);
        if (locLen > 0 && text.size() + locLen + 4 < KZ_MESSAGE_MAX) {
            text += "\n\n";
            text += rec->location;
        }
    }
    Msg(owner, KZ_MB_ERROR_OK, nullptr, text.c_str());
    ClearLastError();
    return 0;
}
