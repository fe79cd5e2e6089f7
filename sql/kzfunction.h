// The function catalogue: KZFUNCTION entries (name, description, result
// type, parameters) and the calls of catalogue functions that the host
// application executes.
//
// The catalogue is a process-wide list of entries, newest first. LoadLibrary
// adds the built-in functions; the host may add entries of its own with the
// constructor and AddParm. The catalogue owns nothing: an entry is deleted by
// whoever made it (UnloadLibrary for the built-in ones), and its destructor
// takes it out of the list. The catalogue is changed only while no
// expression is evaluated or translated; Find may then run on any thread.
//
// Apart from the aggregates, IIF, LEAST, GREATEST and the domain lookups,
// which the evaluator computes itself, catalogue functions run in the host:
// Call sends the host window 0x1020 with the function's name and a
// KZFUNCTIONCALL record that carries the arguments and comes back with the
// call's own status. The host answers inside a KZHOSTCALLSCOPE, so an error
// it raises (SetError, or EMsg) lands in that record whichever thread made
// the call.
#pragma once

#include <cstdint>

#include "base/kzlist.h"
#include "base/kzstring.h"

class KZDATABASE;

// Host function call: mp1 the function's name text, mp2 the call's
// KZFUNCTIONCALL record (the argument values, and the call's own error, set
// by the host); the reply is the result (a long, or a NUL-ended text the
// engine copies at once).
constexpr std::uint32_t KZMSG_HOST_FUNCTION = 0x1020;
class KZFUNCTION;

// One parameter of a catalogue function.
struct KZFUNCTIONPARM {
    KZSTRING name;
    KZSTRING description;
    short type = 0;  // value type code
};

// The record of one host function call, the second parameter of 0x1020. It
// lives in the calling thread's frame for the length of the call.
struct KZFUNCTIONCALL {
    const KZFUNCTION* function = nullptr;  // the catalogue entry called
    long argc = 0;
    KZSTRING** argv = nullptr;  // the argument values as text (types are not passed)
    // Nonzero when the call comes from building a query's SQL or evaluating
    // its rows (KZQUERYEVALSCOPE): a host refuses functions with side
    // effects there unless it agrees to run them.
    long duringQuery = 0;
    // Set by the host while it answers (KZHOSTCALLSCOPE).
    long answered = 0;  // the host took the call
    long error = 0;     // the call's status: SetError, or the code EMsg showed
    KZSTRING message;   // the host's error text, when it recorded one
    // Where a host may keep a text result for its reply: it lives as long
    // as the call, so concurrent calls never share a buffer.
    KZSTRING reply;
};

class KZFUNCTION {
public:
    // A new entry, the newest of the catalogue; when Find(name) already
    // finds one, this object stays empty and out of the catalogue (no error).
    KZFUNCTION(const char* name, const char* description, short returnType, const char* returnDescription);
    // Takes the entry out of the catalogue (nothing for one never added).
    virtual ~KZFUNCTION();
    KZFUNCTION(const KZFUNCTION&) = delete;
    KZFUNCTION& operator=(const KZFUNCTION&) = delete;

    // The entry named name, ignoring case and a leading "VLM" in any case;
    // null when there is none.
    static KZFUNCTION* Find(const char* name);
    // The newest entry (the head), null for an empty catalogue; walk on
    // with Next.
    static KZFUNCTION* First();
    KZFUNCTION* Next() const { return m_next; }

    // Adds the built-in functions; entries already there are left alone.
    static void LoadLibrary();
    // Deletes entries from the head until the catalogue is empty.
    static void UnloadLibrary();

    // Appends a parameter; returns its list item.
    KZLISTITEM<KZFUNCTIONPARM>* AddParm(const char* name, const char* description, short type);

    // Reports the failure of the call in progress (the one this thread makes
    // or answers). Nothing when the thread has no call in progress.
    void SetError(long code) const;

    // Runs the function in the host: 429 / 430 for too few / too many
    // arguments (nothing sent), an error when there is no host window or the
    // host does not answer 0x1020, else the host's error, or 0 with result
    // set (a long reply as a number when the result type is -1, else a copy
    // of the text the reply points to). On an error result is unchanged.
    long Call(KZDATABASE* db, KZSTRING& result, long argc, KZSTRING** argv) const;

    const char* Name() const { return m_name.Text(); }
    const char* Description() const { return m_description.Text(); }
    const char* ReturnDescription() const { return m_returnDescription.Text(); }
    // Value type code of the result; -1 is a number the host returns as a long.
    short ReturnType() const { return m_returnType; }
    long ParmCount() const { return m_parms.Count(); }
    const KZLIST<KZFUNCTIONPARM>& Parms() const { return m_parms; }

private:
    KZSTRING m_name;
    unsigned long m_nameLength = 0;
    KZSTRING m_description;
    short m_returnType = 0;
    KZSTRING m_returnDescription;
    KZLIST<KZFUNCTIONPARM> m_parms;
    KZFUNCTION* m_next = nullptr;  // the next older entry
    KZFUNCTION* m_prev = nullptr;  // the next newer entry
    bool m_linked = false;
};

// Held by the host while it answers 0x1020: the call is the answering
// thread's call in progress, so KZFUNCTION::SetError and EMsg during the
// answer store their code in call->error; it marks the call answered and,
// when it ends with an error, keeps the thread's last error text in
// call->message. Nests.
class KZHOSTCALLSCOPE {
public:
    explicit KZHOSTCALLSCOPE(KZFUNCTIONCALL* call);
    ~KZHOSTCALLSCOPE();
    KZHOSTCALLSCOPE(const KZHOSTCALLSCOPE&) = delete;
    KZHOSTCALLSCOPE& operator=(const KZHOSTCALLSCOPE&) = delete;

private:
    KZFUNCTIONCALL* m_call;
    KZFUNCTIONCALL* m_outer;
};

// Held by the query engine on the thread that builds a query's SQL or
// evaluates its rows; host function calls made meanwhile carry duringQuery.
// Nests.
class KZQUERYEVALSCOPE {
public:
    KZQUERYEVALSCOPE();
    ~KZQUERYEVALSCOPE();
    KZQUERYEVALSCOPE(const KZQUERYEVALSCOPE&) = delete;
    KZQUERYEVALSCOPE& operator=(const KZQUERYEVALSCOPE&) = delete;
    // Whether the calling thread is inside such a scope.
    static bool Active();
};

// The host window of an application database, which host calls go to. The
// application database (catalog/) registers the lookup when the library
// loads, so this folder includes nothing from the folders above it; without
// one there is no host window. Returns the lookup it replaces.
using KZHOSTWINDOWLOOKUP = unsigned long (*)(const KZDATABASE* db);
KZHOSTWINDOWLOOKUP SetHostWindowLookup(KZHOSTWINDOWLOOKUP lookup);
