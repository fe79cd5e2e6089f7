// The runner of the evaluator's domain lookups: a query made from the
// lookup's SELECT, opened, its first or last row read, and closed.
#include <memory>

#include "base/kzerror.h"
#include "query/kzquery.h"
#include "sql/kzeval.h"

namespace {

long RunDomainQuery(KZDATABASE* db, const char* sql, long fetchLast, KZSTRING& value, long& type) {
    value.Str("");
    KZQUERY* made = nullptr;
    if (const long rc = KZQUERY::Create(&made, "", sql, db)) {
        delete made;
        return rc;
    }
    std::unique_ptr<KZQUERY> q(made);
    // Rows are read once: no row log.
    if (const long rc = q->OpenSelect(1)) return rc;
    long rc = fetchLast ? q->FetchLast() : q->FetchFirst();
    if (rc == 0) {
        for (auto* it = q->FirstColumnItem(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (!c->resultColumn || !c->currentValue) continue;
            c->currentValue->ToEditString(value, nullptr);
            type = c->currentValue->DataType();
            break;
        }
    } else if (rc == KZ_EOF) {
        value.Str("");
        ClearLastError();
        rc = 0;
    }
    if (rc != 0) HoldError(1);
    const long closed = q->Close();
    if (rc != 0) HoldError(0);
    return rc != 0 ? rc : closed;
}

// Registered when the engine library is loaded.
const bool g_registered = (SetDomainQueryRunner(&RunDomainQuery), true);

}  // namespace
