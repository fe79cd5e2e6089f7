// The function catalogue and calls of host-executed functions.
#include "sql/kzfunction.h"

#include <strings.h>

#include <atomic>
#include <cctype>
#include <cstring>

#include "base/kzerror.h"
#include "platform/msgqueue.h"

namespace {

// Head of the doubly linked catalogue list, which holds the newest entry. The constructor pushes
// new entries here, and the destructor moves the head on to m_next when it removes the head
// itself.
KZFUNCTION* g_head = nullptr;  // the newest entry
// Atomic because SetHostWindowLookup may swap it while Call reads it. Call loads it once, so a
// single call always uses a single lookup.
std::atomic<KZHOSTWINDOWLOOKUP> g_hostWindow{nullptr};

// The call this thread makes or answers right now (innermost).
thread_local KZFUNCTIONCALL* t_call = nullptr;
// Counts the KZQUERYEVALSCOPE objects alive on this thread. Nested scopes raise it above 1, and
// Active only asks whether it is positive.
thread_local long t_queryDepth = 0;

// The name without a leading "VLM" in any case.
const char* WithoutPrefix(const char* name) {
    // "vlmAbs" gives "Abs", and a name that is exactly "VLM" gives the empty text. A null name
    // also gives empty text, so Find never dereferences null.
    if (name && strncasecmp(name, "VLM", 3) == 0) return name + 3;
    return name ? name : "";
}

// Makes call the thread's call in progress; EMsg stores its code there.
void Enter(KZFUNCTIONCALL* call) {
    t_call = call;
    // The error buffer and t_call always change together, so SetError and an EMsg during the call
    // write to the same record. Passing null detaches both.
    SetUserErrorBuffer(call ? &call->error : nullptr);
}

}  // namespace

KZFUNCTION::KZFUNCTION(const char* name, const char* description, short returnType, const char* returnDescription) {
    // Find strips the "VLM" prefix, so "VLMAbs" after "Abs" counts as a duplicate. m_linked then
    // stays false, which keeps the destructor away from the list.
    if (Find(name) != nullptr) return;  // stays empty and unlinked
    m_name.Str(name);
    // Cached so that Find can reject entries by length before comparing any text.
    m_nameLength = m_name.Length();
    m_description.Str(description);
    m_returnType = returnType;
    m_returnDescription.Str(returnDescription);
    m_next = g_head;
    if (g_head) g_head->m_prev = this;
    g_head = this;
    m_linked = true;
}

KZFUNCTION::~KZFUNCTION() {
    if (!m_linked) return;
    if (m_prev) m_prev->m_next = m_next;
    if (m_next) m_next->m_prev = m_prev;
    if (g_head == this) g_head = m_next;
}

KZFUNCTION* KZFUNCTION::First() { return g_head; }

KZFUNCTION* KZFUNCTION::Find(const char* name) {
    // Only the searched name loses its prefix; stored names are compared as they were registered.
    const char* bare = WithoutPrefix(name);
    const unsigned long length = std::strlen(bare);
    const int first = std::tolower(static_cast<unsigned char>(bare[0]));
    // Length and the case-folded first letter filter cheaply before strcasecmp runs. For "vlmAbs"
    // the search is for length 3 and first letter 'a'.
    for (KZFUNCTION* f = g_head; f; f = f->m_next)
        if (f->m_nameLength == length && std::tolower(static_cast<unsigned char>(*f->m_name.Text())) == first &&
            strcasecmp(f->m_name.Text(), bare) == 0)
            return f;
    return nullptr;
}

// Each delete runs the destructor, which moves g_head to the next entry, so the loop ends when the
// list is empty.
void KZFUNCTION::UnloadLibrary() {
    while (g_head) delete g_head;
}

KZLISTITEM<KZFUNCTIONPARM>* KZFUNCTION::AddParm(const char* name, const char* description, short type) {
    auto* parm = new KZFUNCTIONPARM;
    parm->name.Str(name);
    parm->description.Str(description);
    parm->type = type;
    KZLISTITEM<KZFUNCTIONPARM>* item = m_parms.AddLast(parm);
    // When the list refuses the item, the parameter is freed and null is returned, so the
    // parameter count does not change.
    if (!item) delete parm;
    return item;
}

void KZFUNCTION::SetError(long code) const {
    // Writes to whatever call this thread has in progress, which need not be a call of this entry.
    if (t_call) t_call->error = code;
}

KZHOSTWINDOWLOOKUP SetHostWindowLookup(KZHOSTWINDOWLOOKUP lookup) { return g_hostWindow.exchange(lookup); }

long KZFUNCTION::Call(KZDATABASE* db, KZSTRING& result, long argc, KZSTRING** argv) const {
    const long parms = ParmCount();
    // The argument count must equal the parameter count exactly; nothing is sent on a mismatch.
    if (argc < parms) return LogKzErr(429, "function", __LINE__);
    if (argc > parms) return LogKzErr(430, "function", __LINE__);
    const KZHOSTWINDOWLOOKUP lookup = g_hostWindow.load();
    // Zero when db is null, when no lookup is registered, or when the lookup finds no window.
    const platform::WindowId host = db && lookup ? static_cast<platform::WindowId>(lookup(db)) : 0;
    if (host == 0) return LogError("There is no host window to run the function '%s'.", Name());

    KZFUNCTIONCALL call;
    call.function = this;
    call.argc = argc;
    call.argv = argv;
    // Taken here from the calling thread's depth, because the host may answer on another thread
    // whose depth says nothing about this call.
    call.duringQuery = KZQUERYEVALSCOPE::Active() ? 1 : 0;
    // Saving the outer call lets calls nest when a host calls catalogue functions while answering;
    // each level restores the one above it.
    KZFUNCTIONCALL* outer = t_call;
    Enter(&call);
    const platform::MsgResult reply = platform::SendMsg(host, KZMSG_HOST_FUNCTION,
                                                        reinterpret_cast<platform::MsgParam>(Name()),
                                                        reinterpret_cast<platform::MsgParam>(&call));
    // Restored before any error below is logged, so those errors do not land in this call's own
    // record.
    Enter(outer);

    // A window that is gone, or a host without an answer to 0x1020.
    if (!call.answered) return LogError("The host did not run the function '%s'.", Name());
    if (call.error != 0) {
        // The host's own text wins. Otherwise, when the thread's last error already has this code
        // (say 7 after an EMsg with 7), the code is returned without logging it a second time.
        if (!call.message.IsEmpty()) return LogErrorCode(call.error, "%s", call.message.Text());
        if (LastError() == call.error) return call.error;
        return LogErrorCode(call.error, "The function '%s' failed (error %ld).", Name(), call.error);
    }
    // With result type -1 the reply itself is the number; any other type reads the reply as a
    // pointer to NUL-ended text, which Str copies.
    if (m_returnType == -1)
        result.Int(static_cast<long>(reply));
    else
        result.Str(reinterpret_cast<const char*>(reply));
    return 0;
}

// m_outer is read before Enter replaces t_call, so that the destructor can restore it.
KZHOSTCALLSCOPE::KZHOSTCALLSCOPE(KZFUNCTIONCALL* call) : m_call(call), m_outer(t_call) {
    if (m_call) m_call->answered = 1;
    Enter(m_call);
}

KZHOSTCALLSCOPE::~KZHOSTCALLSCOPE() {
    // Keeps the thread's last error text only when the host left an error code without a message
    // of its own.
    if (m_call && m_call->error != 0 && m_call->message.IsEmpty() && LastError() != 0)
        m_call->message.Str(LastErrorMsg());
    Enter(m_outer);
}

KZQUERYEVALSCOPE::KZQUERYEVALSCOPE() { ++t_queryDepth; }
KZQUERYEVALSCOPE::~KZQUERYEVALSCOPE() { --t_queryDepth; }
bool KZQUERYEVALSCOPE::Active() { return t_queryDepth > 0; }
