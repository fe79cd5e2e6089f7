// Error state: the per-thread record and the logging functions.
//
// Records are thread_local (made on first use,
// freed when the thread ends), so a new thread never inherits a dead
// thread's record through a reused thread id; there is no process-wide list
// and no lock. Every thread with a record counts as set up: it loads
// catalogue texts from resources/ without an anchor block. Window-system
// errors are the platform layer's per-thread last window error. OS/2 error
// texts come from the platform's compiled-in table.
#include "base/error_record.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

#include "platform/msgqueue.h"
#include "platform/oserror.h"
#include "resources/stringtable.h"

namespace {

thread_local std::unique_ptr<KZTHREADERROR> t_record;
thread_local long t_warningCode = 0;
thread_local std::string t_warningText;
std::atomic<bool (*)()> g_stopCheck{nullptr};

// Copies at most max characters of text into dest (max + 1 bytes) with a NUL.
void CopyCut(char* dest, const char* text, size_t max) {
    size_t n = strnlen(text, max);
    std::memmove(dest, text, n);
    dest[n] = '\0';
}

long FormatAndRecord(KZTHREADERROR* rec, long code, const char* format, va_list args) {
    std::vsnprintf(rec->format, sizeof rec->format, format, args);
    return RecordError(rec, code, rec->format, nullptr, 0);
}

}  // namespace

KZTHREADERROR* ThreadError() {
    // Past the thread's end its record is gone: errors are not recorded.
    if (platform::ThreadEnded()) return nullptr;
    KZTHREADERROR* rec = t_record.get();
    if (rec) return rec;
    platform::WatchThreadEnd();
    rec = new (std::nothrow) KZTHREADERROR;
    if (!rec) return nullptr;
    rec->threadId = ThreadId();
    rec->hab = 0;
    rec->setUp = true;
    rec->code = 0;
    rec->message[0] = '\0';
    rec->location[0] = '\0';
    rec->hold = 0;
    rec->userErrorBuffer = nullptr;
    rec->format[0] = '\0';
    t_record.reset(rec);
    return rec;
}

long RecordError(KZTHREADERROR* rec, long code, const char* text, const char* file, long line) {
    if (!rec || rec->hold > 0) return code;
    if (code == 0) return ClearLastError();
    rec->code = code;
    CopyCut(rec->message, text ? text : "", KZ_MESSAGE_MAX);
    if (file)
        std::snprintf(rec->location, sizeof rec->location, "LOC: %s:%ld", file, line);
    else
        rec->location[0] = '\0';
    return code;
}

long ThreadId() { return static_cast<long>(::gettid()); }

void SetErrorHAB(unsigned long hab) {
    if (KZTHREADERROR* rec = ThreadError()) rec->hab = hab;
}

void SetUserErrorBuffer(long* buffer) {
    if (KZTHREADERROR* rec = ThreadError()) rec->userErrorBuffer = buffer;
}

long RefuseAfterThreadEnd(const char* what) {
    if (!platform::ThreadEnded()) return 0;
    std::fprintf(stderr, "%s was refused: the thread that asked for it has ended.\n", what);
    return KZ_FORMATTED_ERROR;
}

long HoldError() {
    KZTHREADERROR* rec = ThreadError();
    return rec ? rec->hold : 0;
}

void HoldError(long hold) {
    KZTHREADERROR* rec = ThreadError();
    if (!rec) return;
    if (hold)
        ++rec->hold;
    else if (rec->hold > 0)
        --rec->hold;
}

long LastError() {
    KZTHREADERROR* rec = ThreadError();
    return rec ? rec->code : 0;
}

const char* LastErrorMsg() {
    KZTHREADERROR* rec = ThreadError();
    if (!rec) return "";
    if (rec->code == 0) rec->message[0] = '\0';
    return rec->message;
}

long AppendToLastErrorMsg(const char* text) {
    KZTHREADERROR* rec = ThreadError();
    if (!rec || rec->hold > 0 || !text || !*text) return 0;
    const char* msg = LastErrorMsg();
    size_t msgLen = std::strlen(msg);
    size_t textLen = std::strlen(text);
    if (textLen + msgLen + 4 < KZ_MESSAGE_MAX) {
        std::memcpy(rec->message + msgLen, "\n\n", 2);
        std::memcpy(rec->message + msgLen + 2, text, textLen + 1);
    }
    return 0;
}

long ClearLastError() {
    KZTHREADERROR* rec = ThreadError();
    if (!rec || rec->hold > 0) return 0;
    rec->code = 0;
    rec->message[0] = '\0';
    rec->location[0] = '\0';
    if (rec->setUp) platform::TakeLastWindowError();  // resets the window system's last error
    return 0;
}

void LogWarning(long code, const char* text) {
    if (code == 0 || t_warningCode != 0 || platform::ThreadEnded()) return;
    t_warningCode = code;
    t_warningText = text ? text : "";
}

long PendingWarning() { return t_warningCode; }

const char* PendingWarningMsg() { return platform::ThreadEnded() ? "" : t_warningText.c_str(); }

void ClearWarning() {
    t_warningCode = 0;
    if (platform::ThreadEnded()) return;
    t_warningText.clear();
}

long LogKzErr(long id, const char* file, long line) {
    KZTHREADERROR* rec = ThreadError();
    if (!rec || rec->hold > 0) return id;
    if (id == 0) return ClearLastError();
    const char* text = rec->setUp ? resources::EngineString(id) : nullptr;
    if (!text) {
        std::snprintf(rec->format, sizeof rec->format, "No message found for error %lx",
                      static_cast<unsigned long>(id));
        text = rec->format;
    }
    return RecordError(rec, id, text, file, line);
}

long LogError(const char* format, ...) {
    KZTHREADERROR* rec = ThreadError();
    if (!rec || rec->hold > 0) return KZ_FORMATTED_ERROR;
    va_list args;
    va_start(args, format);
    FormatAndRecord(rec, KZ_FORMATTED_ERROR, format, args);
    va_end(args);
    return KZ_FORMATTED_ERROR;
}

long LogErrorCode(long code, const char* format, ...) {
    KZTHREADERROR* rec = ThreadError();
    if (!rec || rec->hold > 0) return code;
    if (code == 0) return ClearLastError();
    va_list args;
    va_start(args, format);
    FormatAndRecord(rec, code, format, args);
    va_end(args);
    return code;
}

long LogDosErr(long rc, const char* file, long line) {
    if (rc == 0) return ClearLastError();
    KZTHREADERROR* rec = ThreadError();
    if (!rec || rec->hold > 0) return rc;
    // DosGetMessage into the formatting buffer with a limit of 16,385 bytes.
    platform::OsErrorMessage(rc, rec->format, 16385);
    return RecordError(rec, rc, rec->format, file, line);
}

long LogPmErr(const char* file, long line) {
    KZTHREADERROR* rec = ThreadError();
    if (!rec || !rec->setUp) return 0;
    long id = platform::TakeLastWindowError();
    if (rec->hold > 0) return id;
    if (id == 0) return ClearLastError();
    if (const char* text = platform::LastWindowErrorText()) RecordError(rec, id, text, file, line);
    return id;
}

void SetStopCheck(bool (*check)()) { g_stopCheck.store(check); }

bool StopRequested() {
    bool (*check)() = g_stopCheck.load();
    return check != nullptr && check();
}
