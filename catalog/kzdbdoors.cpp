// The application database's calls that the connections (access/) and the
// host calls of functions (sql/) use, registered when the library loads.
#include "access/kzdbowner.h"
#include "catalog/kzdatabase.h"
#include "sql/kzfunction.h"

namespace {

const KZDBOWNERCALLS kOwnerCalls{
    [](const KZDATABASE* db) { return db->IsOpen() != 0; },
    [](KZDATABASE* db, const char* connectString, long* kind) { return db->DbType(connectString, kind); },
    [](KZDATABASE* db, long kind) { return db->LastDatabase(kind); },
    [](KZDATABASE* db, long kind, const char* database) { db->LastDatabase(kind, database); },
    [](KZDATABASE* db, long kind, KZSTRING& database, KZSTRING& connectString, unsigned long ask) {
        return db->PromptForConnectionInfo(kind, database, connectString, ask);
    },
};

unsigned long HostWindowOf(const KZDATABASE* db) { return db->HostWindow(); }

const bool g_registered = (SetDbOwnerCalls(&kOwnerCalls), SetHostWindowLookup(&HostWindowOf), true);

}  // namespace
