// The application database's query operations: creating, loading and
// making a query over a named source.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "catalog/kztable.h"
#include "query/kzquery.h"

namespace {

// The queries being loaded on this thread, innermost last: a saved query
// that is reached again while it loads refers to itself.
thread_local std::vector<std::string> t_loading;

// Upper-cases ASCII letters only, and turns a null name into an empty string. The loading stack
// compares names in this form, so "q1" and "Q1" count as the same query.
std::string Upper(const char* text) {
    std::string s = text ? text : "";
    for (char& ch : s)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return s;
}

// Pushes a name onto t_loading for its lifetime. The destructor pops it on every return path,
// failures included, so the stack stays balanced and innermost-last.
class LoadingGuard {
public:
    explicit LoadingGuard(std::string name) { t_loading.push_back(std::move(name)); }
    ~LoadingGuard() { t_loading.pop_back(); }
    LoadingGuard(const LoadingGuard&) = delete;
    LoadingGuard& operator=(const LoadingGuard&) = delete;
};

}  // namespace

long KZDATABASE::CreateQuery(KZQUERY** out, const char* name, const char* sql) {
    return KZQUERY::Create(out, name, sql, this);
}

long KZDATABASE::LoadQuery(KZQUERY** out, const char* name) {
    // A name already on this thread's loading stack means the query is being loaded again from
    // inside its own load. It is refused before any record is read.
    const std::string key = Upper(name);
    if (std::find(t_loading.begin(), t_loading.end(), key) != t_loading.end())
        return LogError("Query '%s' refers to itself through its sources.", name ? name : "");
    KZSTRING record;
    if (long rc = GetObjectRecord(KZOBJ_QUERY, name, record, 0, 0, 0)) return rc;
    // The record number is kept so that Save, finding objectNumber set, updates this stored record
    // instead of inserting a new one.
    unsigned long recordNumber = 0;
    if (long rc = GetRecordNumber(&recordNumber)) return rc;
    // The guard covers only CreateFromRec. Any source naming this query again during that call
    // finds the name in t_loading.
    LoadingGuard guard(key);
    KZQUERY* query = nullptr;
    if (long rc = KZQUERY::CreateFromRec(&query, record, this)) return rc;
    query->objectNumber.Int(static_cast<long>(recordNumber));
    *out = query;
    return 0;
}

// Tries three things in order: a saved query of that name, then a table (turned into a sorted
// SELECT), then the text itself as a SELECT statement.
long KZDATABASE::CreateSourceQuery(KZQUERY** out, const char* source) {
    if (!source || !*source) return LogKzErr(306, "db", __LINE__);
    KZQUERY* query = nullptr;
    KZSTRING record;
    long rc = GetObjectRecord(KZOBJ_QUERY, source, record, 0, 0, 0);
    // 0 means a saved query was found, KZ_EOF means no query has that name, and any other code is
    // a failure that is passed back.
    if (rc == 0) {
        if (long lrc = LoadQuery(&query, source)) return lrc;
    } else if (rc != KZ_EOF) {
        return rc;
    } else {
        // A missing query is expected here, so the error it recorded is cleared before trying a
        // table.
        ClearLastError();
        KZTABLE* loaded = nullptr;
        rc = LoadTable(&loaded, source);
        // The unique_ptr frees the table on every exit, even when LoadTable fails but still hands
        // back a pointer.
        std::unique_ptr<KZTABLE> table(loaded);
        if (rc == 0 && table) {
            std::string sql = "SELECT * FROM [";
            sql += table->Name();
            sql += "]";
            KZKEY* chosen = nullptr;
            // Picks the sort key: the first primary key, else the first unique key, else (-1) the
            // first key of any type. For example, a table with only a unique key on [Id] gives
            // "SELECT * FROM [T] order by [Id]".
            for (short wanted : {short(KZKEY_PRIMARY), short(KZKEY_UNIQUE), short(-1)}) {
                for (auto* k = table->FirstKeyItem(); k && !chosen; k = k->Next())
                    if (wanted == -1 || k->Data()->KeyType() == wanted) chosen = k->Data();
                if (chosen) break;
            }
            if (chosen) {
                bool first = true;
                for (auto* s = chosen->FirstSegmentItem(); s; s = s->Next()) {
                    // Segments without a column are skipped. The first flag makes sure " order by
                    // " is written once and commas come after it.
                    if (!s->Data()->Column()) continue;
                    sql += first ? " order by " : ", ";
                    first = false;
                    sql += "[";
                    sql += s->Data()->Column()->Name();
                    sql += "]";
                    if (s->Data()->Order() == 1) sql += " DESC";
                }
            }
            // The name is copied before the table is freed, and the query is then made from the
            // copy.
            const std::string name = table->Name();
            table.reset();
            return CreateQuery(out, name.c_str(), sql.c_str());
        }
        // Only KZ_EOF, meaning no table either, goes on to treat the source as SQL text.
        if (rc != KZ_EOF) return rc;
        ClearLastError();
        KZSTRING text;
        text.Str(source);
        // Only the first seven characters are compared, ignoring case, with "select ". "Select a
        // FROM t" passes, while "SELECT\ta" or "selectx" is refused with error 306.
        text.Left(7);
        if (text.IComp("select ") != 0) return LogKzErr(306, "db", __LINE__);
        if (long crc = CreateQuery(&query, "TEMP", source)) return crc;
    }
    // Reached only from the saved-query and SQL-text paths. A query of any other kind is deleted,
    // so no action query is handed out as a source.
    if (query->QueryKind() != KZQUERY_SELECT) {
        delete query;
        return LogError("Action queries cannot be used as a data source.");
    }
    *out = query;
    return 0;
}
