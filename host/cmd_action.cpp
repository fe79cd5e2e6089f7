// Action-query command: runs a stored insert, update, delete or make-table
// query. The engine runs it on a worker thread; its questions, notes and
// reports are answered on the terminal or from the answers file.
#include <memory>
#include <string>

#include "base/kzerror.h"
#include "host/host.h"
#include "query/kzquery.h"

namespace vlmhost {

namespace {

const char* const kActionKinds[] = {"select", "insert", "update", "delete", "make-table"};

// "runquery NAME": loads the stored query and runs it.
long RunStored(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    KZQUERY* q = nullptr;
    if (long rc = host.db->LoadQuery(&q, args[1].c_str())) {
        delete q;
        return rc;
    }
    std::unique_ptr<KZQUERY> query(q);
    const long kind = query->QueryKind();
    if (kind == KZQUERY_SELECT) return LogError("'%s' is a select query (use 'openquery').", query->Name());
    const std::string what = std::string(kind > 0 && kind <= 4 ? kActionKinds[kind] : "action") + " query '" +
                             query->Name() + "'";
    // The engine runs nothing when its question is answered No, and says
    // so only through the answer: the host counts it.
    const long declinedBefore = host.declined.load();
    if (long rc = query->Open(0)) return rc;
    if (host.declined.load() != declinedBefore)
        Print(what + " was not run: a question was declined");
    else
        Print("ran " + what);
    return 0;
}

CommandGroup g_actions("Action queries",
                       {
                           {"runquery", "NAME", "run a stored insert, update, delete or make-table query", 1, 1,
                            RunStored},
                       });

}  // namespace

}  // namespace vlmhost
