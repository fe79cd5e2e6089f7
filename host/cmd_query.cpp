// Query commands: create a query from user SQL, show its design and its
// user SQL, save it, reload it, make a source query, and save or delete the
// relation of one of its joins.
#include <cstdlib>
#include <memory>
#include <string>

#include "base/kzerror.h"
#include "host/host.h"
#include "query/kzquery.h"

namespace vlmhost {

namespace {

// The query being worked on, and the application it belongs to.
struct Current {
    std::unique_ptr<KZQUERY> query;
    KZDATABASE* owner = nullptr;
    bool unsaved = false;  // made by 'query' and not stored since
};

Current& Held() {
    static Current current;
    return current;
}

long RequireQuery(Host& host, KZQUERY*& query) {
    if (long rc = RequireOpen(host)) return rc;
    Current& c = Held();
    if (!c.query || c.owner != host.db.get()) {
        c.query.reset();
        return LogError("No query is being worked on (use 'query', 'loadquery' or 'sourcequery').");
    }
    query = c.query.get();
    return 0;
}

void Hold(Host& host, KZQUERY* query, bool unsaved = false) {
    Held().query.reset(query);
    Held().owner = host.db.get();
    Held().unsaved = unsaved;
}

// Says so when the query being worked on was never stored: it is about to
// be dropped.
void WarnUnsaved(const std::string& why) {
    const Current& c = Held();
    if (c.query && c.unsaved)
        PrintError(std::string("warning: query '") + c.query->Name() + "' was not saved ('savequery' stores it); " +
                   why);
}

// Says so when a command's query is about to replace one of this
// application never stored.
void WarnReplaced(Host& host, const std::string& by) {
    if (Held().owner == host.db.get()) WarnUnsaved(by + " replaces it");
}

// The query being worked on goes with its application.
const ApplicationClose g_dropCurrent([](Host&) {
    WarnUnsaved("it goes with the application");
    Held() = Current{};
});

// Prints a text line by line, each line's trailing blank dropped.
void PrintLines(const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        Print("  " + line);
        start = end + 1;
    }
}

long ShowSql(KZQUERY& query) {
    KZSTRING sql;
    if (long rc = query.ConvertToUserSQL(sql)) return rc;
    PrintLines(sql.Text());
    return 0;
}

const char* const kKinds[] = {"select", "insert", "update", "delete", "make table"};
const char* const kTotals[] = {"", "group by", "count", "sum", "avg", "min", "max"};

// "query NAME SQL": a new query from user SQL (an empty name takes the
// next temporary name).
long NewQuery(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    KZQUERY* query = nullptr;
    // A failed query leaves none being worked on, so that no later command
    // takes the one before for it.
    WarnReplaced(host, args[1].empty() ? std::string("a new query") : "the new query '" + args[1] + "'");
    Held() = Current{};
    const long rc = host.db->CreateQuery(&query, args[1].c_str(), args[2].c_str());
    if (rc != 0) {
        delete query;
        return rc;
    }
    Hold(host, query, true);
    Print(std::string("query ") + query->Name());
    return 0;
}

long LoadQuery(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    KZQUERY* query = nullptr;
    WarnReplaced(host, "the loaded query '" + args[1] + "'");
    Held() = Current{};
    if (long rc = host.db->LoadQuery(&query, args[1].c_str())) {
        delete query;
        return rc;
    }
    Hold(host, query);
    Print(std::string("loaded query ") + query->Name());
    return 0;
}

long SourceQuery(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    KZQUERY* query = nullptr;
    WarnReplaced(host, "the source query of '" + args[1] + "'");
    Held() = Current{};
    if (long rc = host.db->CreateSourceQuery(&query, args[1].c_str())) {
        delete query;
        return rc;
    }
    Hold(host, query);
    Print(std::string("query ") + query->Name());
    return ShowSql(*query);
}

long QuerySql(Host& host, const Args&) {
    KZQUERY* query = nullptr;
    if (long rc = RequireQuery(host, query)) return rc;
    return ShowSql(*query);
}

long ShowQuery(Host& host, const Args&) {
    KZQUERY* query = nullptr;
    if (long rc = RequireQuery(host, query)) return rc;
    const long kind = query->QueryKind();
    std::string head = std::string("query ") + query->Name() + ": " + (kind >= 0 && kind <= 4 ? kKinds[kind] : "?");
    if (query->distinct.IntValue()) head += ", distinct";
    if (query->totals) head += ", totals";
    if (!query->intoTable.IsEmpty()) head += std::string(", into ") + query->intoTable.Text();
    if (!query->inFile.IsEmpty()) head += std::string(" in ") + query->inFile.Text();
    Print(head);
    for (auto* it = query->FirstSourceItem(); it; it = it->Next()) {
        KZQUERYSOURCE* s = it->Data();
        Print(std::string("  source ") + s->name.Text() + " as " + s->alias.Text() +
              (s->connectString.IsEmpty() ? " (saved query)" : ""));
    }
    for (auto* it = query->FirstColumnItem(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        // Base columns that play no part are left out.
        if (!c->resultColumn && !c->shown && !c->conditions.First() && c->sortDirection == 0) continue;
        KZSTRING ref;
        query->FullColumnName(c, ref);
        std::string line = std::string("  ") + (c->resultColumn ? "column " : "base ") + c->Name() + " = " + ref.Text();
        if (c->shown) line += ", shown";
        if (c->totalFunction > 0 && c->totalFunction <= 6) line += std::string(", ") + kTotals[c->totalFunction];
        if (c->sortDirection == 1) line += ", ascending";
        if (c->sortDirection == -1) line += ", descending";
        if (!c->destinationColumn.IsEmpty()) line += std::string(", into ") + c->destinationColumn.Text();
        if (!c->updateTo.IsEmpty()) line += std::string(", set to ") + c->updateTo.Text();
        for (auto* k = c->conditions.First(); k; k = k->Next())
            line += ", row " + std::to_string(k->Data()->row) + ": " + k->Data()->text.Text();
        Print(line);
    }
    long n = 0;
    for (auto* it = query->joins.First(); it; it = it->Next()) {
        KZQUERYJOIN* j = it->Data();
        Print("  join " + std::to_string(++n) + ": " + j->left->source->alias.Text() + "." + j->left->Name() + " = " +
              j->right->source->alias.Text() + "." + j->right->Name() +
              (j->savedRelation ? " (relation saved)" : ""));
    }
    return 0;
}

long SaveQuery(Host& host, const Args&) {
    KZQUERY* query = nullptr;
    if (long rc = RequireQuery(host, query)) return rc;
    if (long rc = query->Save()) return rc;
    Held().unsaved = false;
    Print(std::string("saved query ") + query->Name());
    return 0;
}

long JoinNumber(KZQUERY& query, const std::string& text, KZQUERYJOIN*& join) {
    const long n = std::strtol(text.c_str(), nullptr, 10);
    auto* item = n >= 1 ? query.joins.Item(n - 1) : nullptr;
    if (!item) return LogError("The query has no join %s.", text.c_str());
    join = item->Data();
    return 0;
}

long Relation(Host& host, const Args& args) {
    KZQUERY* query = nullptr;
    if (long rc = RequireQuery(host, query)) return rc;
    KZQUERYJOIN* join = nullptr;
    if (long rc = JoinNumber(*query, args[2], join)) return rc;
    if (args[1] == "save") {
        if (long rc = query->SaveRelation(join)) return rc;
        Print("relation saved");
    } else if (args[1] == "delete") {
        if (long rc = query->DeleteRelation(join)) return rc;
        Print("relation deleted");
    } else {
        return LogError("Use 'relation save N' or 'relation delete N'.");
    }
    return 0;
}

CommandGroup g_queries(
    "Queries",
    {
        {"query", "NAME SQL", "create a query from user SQL (\"\" for a temporary name)", 2, 2, NewQuery},
        {"showquery", "", "show the query's design", 0, 0, ShowQuery},
        {"querysql", "", "show the query's user SQL", 0, 0, QuerySql},
        {"savequery", "", "store the query in the application", 0, 0, SaveQuery},
        {"loadquery", "NAME", "load a stored query", 1, 1, LoadQuery},
        {"sourcequery", "SOURCE", "a query over a table, a query or a SELECT text", 1, 1, SourceQuery},
        {"relation", "save|delete N", "save or delete the relation of the query's join N", 2, 2, Relation},
    });

}  // namespace

}  // namespace vlmhost
