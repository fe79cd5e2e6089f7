// Domain lookups: one value of a column over the rows of a table or query,
// read through a query that the query engine opens.
#include <strings.h>

#include <atomic>
#include <string>

#include "base/kzerror.h"
#include "sql/kzeval.h"

namespace {

// The single query runner that every lookup uses. It stays null until SetDomainQueryRunner
// installs one, and it is atomic so that it can be swapped while lookups read it.
std::atomic<KZDOMAINQUERY> g_runner{nullptr};

// Builds "SELECT column FROM table rest" and passes it to the runner with fetchLast set to 0 for
// the first row or 1 for the last. A null table or rest adds nothing, so column "x", table "T" and
// rest "WHERE y>1" give "SELECT x FROM T WHERE y>1".
long Lookup(KZDATABASE* db, const std::string& column, const char* table, const char* rest, long fetchLast,
            KZSTRING& value, long& type) {
    // The value and type are reset before the runner is checked, so a caller that gets the error
    // still has an empty text value.
    value.Str("");
    type = KZTYPE_TEXT;
    const std::string sql = "SELECT " + column + " FROM " + (table ? table : "") + " " + (rest ? rest : "");
    KZDOMAINQUERY runner = g_runner.load();
    if (!runner) return LogError("Domain lookups need the query engine, which is not available.");
    return runner(db, sql.c_str(), fetchLast, value, type);
}

std::string Around(const char* function, const char* column) {
    return std::string(function) + "(" + (column ? column : "") + ")";
}

}  // namespace

// Returns the runner that was installed before, so a caller can restore it later. Passing nullptr
// turns all lookups off.
KZDOMAINQUERY SetDomainQueryRunner(KZDOMAINQUERY runner) { return g_runner.exchange(runner); }

long QueryFirst(KZDATABASE* db, const char* column, const char* table, const char* rest, KZSTRING& value, long& type) {
    return Lookup(db, column ? column : "", table, rest, 0, value, type);
}

long QueryLast(KZDATABASE* db, const char* column, const char* table, const char* rest, KZSTRING& value, long& type) {
    return Lookup(db, column ? column : "", table, rest, 1, value, type);
}

long QuerySum(KZDATABASE* db, const char* column, const char* table, const char* rest, KZSTRING& value, long& type) {
    // Around wraps the column, so "Price" becomes "SUM(Price)". The type is then set to number
    // whatever the runner reported, and this happens even when the lookup failed.
    const long rc = Lookup(db, Around("SUM", column), table, rest, 0, value, type);
    type = KZTYPE_NUMBER;
    return rc;
}

long QueryAvg(KZDATABASE* db, const char* column, const char* table, const char* rest, KZSTRING& value, long& type) {
    const long rc = Lookup(db, Around("AVG", column), table, rest, 0, value, type);
    type = KZTYPE_NUMBER;
    return rc;
}

long QueryCount(KZDATABASE* db, const char* column, const char* table, const char* rest, KZSTRING& value,
                long& type) {
    const long rc = Lookup(db, Around("COUNT", column), table, rest, 0, value, type);
    type = KZTYPE_NUMBER;
    return rc;
}

long QueryMin(KZDATABASE* db, const char* column, const char* table, const char* rest, KZSTRING& value, long& type) {
    // MIN and MAX keep the type that the runner reports.
    return Lookup(db, Around("MIN", column), table, rest, 0, value, type);
}

long QueryMax(KZDATABASE* db, const char* column, const char* table, const char* rest, KZSTRING& value, long& type) {
    return Lookup(db, Around("MAX", column), table, rest, 0, value, type);
}

// Matches the name case-insensitively against the seven lookup names. A null or unknown name gives
// nullptr.
KZDOMAINLOOKUP FindDomainLookup(const char* name) {
    static const struct {
        const char* name;
        KZDOMAINLOOKUP lookup;
    } kLookups[] = {{"QueryFirst", QueryFirst}, {"QueryLast", QueryLast}, {"QuerySum", QuerySum},
                    {"QueryAvg", QueryAvg},     {"QueryCount", QueryCount}, {"QueryMin", QueryMin},
                    {"QueryMax", QueryMax}};
    for (const auto& l : kLookups)
        if (name && strcasecmp(name, l.name) == 0) return l.lookup;
    return nullptr;
}
