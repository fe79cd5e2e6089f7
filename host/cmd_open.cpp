// Open-query commands: open a stored select query on its data source,
// fetch its rows in every direction, print them and their count, show which
// columns may be edited, and close it. Parameters are asked through the
// host's dialog answers.
#include <cstdlib>
#include <memory>
#include <string>

#include "base/kzerror.h"
#include "host/host.h"
#include "query/kzquery.h"

namespace vlmhost {

namespace {

struct OpenQuery {
    std::unique_ptr<KZQUERY> query;
    KZDATABASE* owner = nullptr;
};

OpenQuery& Held() {
    static OpenQuery held;
    return held;
}

long RequireOpenQuery(Host& host, KZQUERY*& query) {
    if (long rc = RequireOpen(host)) return rc;
    OpenQuery& h = Held();
    if (!h.query || h.owner != host.db.get()) {
        h.query.reset();
        return LogError("No query is open (use 'openquery').");
    }
    query = h.query.get();
    return 0;
}

// Closes the open query before its application is closed: its temporary
// tables and row log go while their connections are still there.
void CloseHeld(Host& host) {
    OpenQuery& h = Held();
    if (h.query && h.owner == host.db.get()) {
        HoldError(1);
        h.query->Close();
        HoldError(0);
    }
    h.query.reset();
    h.owner = nullptr;
}

const ApplicationClose g_closeHeld(CloseHeld);

void AppendValue(std::string& line, const std::string& name, KZQUERYCOLUMN& c) {
    line += " " + name + "=" + ShownValue(*c.currentValue);
}

// The columns of the current row the query returns: "name=value ...". A
// star stands for the shown columns of its source (of every source for a
// bare "*"), named "alias.name" when the query has several sources.
void PrintRow(KZQUERY& q) {
    long row = 0;
    q.CurrentRow(row);
    std::string line = "row " + std::to_string(row) + ":";
    const bool qualify = q.sources.Count() > 1;
    for (auto* it = q.FirstColumnItem(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!c->resultColumn) continue;
        if (!c->IsStar()) {
            if (c->shown && c->currentValue) AppendValue(line, c->name.Text(), *c);
            continue;
        }
        for (auto* b = q.FirstColumnItem(); b; b = b->Next()) {
            KZQUERYCOLUMN* base = b->Data();
            if (base->resultColumn || !base->source || !base->shown || base->hiddenRowId || !base->currentValue ||
                base->IsStar() || (c->source && base->source != c->source))
                continue;
            const std::string name = qualify ? std::string(base->source->alias.Text()) + "." + base->name.Text()
                                             : std::string(base->name.Text());
            AppendValue(line, name, *base);
        }
    }
    Print(line);
}

// Whether the open query's last fetch ran past its rows: it stands on no
// row then.
bool& OffTheRows() {
    static bool off = false;
    return off;
}

// "openquery NAME": loads the stored query and opens it.
long OpenStored(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    if (Held().query && Held().owner == host.db.get()) return LogError("A query is open already (use 'closequery').");
    KZQUERY* q = nullptr;
    if (long rc = host.db->LoadQuery(&q, args[1].c_str())) {
        delete q;
        return rc;
    }
    std::unique_ptr<KZQUERY> query(q);
    if (long rc = query->Open(0)) return rc;
    Print(std::string("opened '") + query->Name() + "'" + (query->rowLogInUse ? " with a row log" : ""));
    Held().query = std::move(query);
    Held().owner = host.db.get();
    OffTheRows() = false;
    return 0;
}

// "fetch first|last|next|prev|ROW".
long Fetch(Host& host, const Args& args) {
    KZQUERY* q = nullptr;
    if (long rc = RequireOpenQuery(host, q)) return rc;
    const std::string& how = args[1];
    long rc;
    if (how == "first") rc = q->FetchFirst();
    else if (how == "last") rc = q->FetchLast();
    else if (how == "next") rc = q->FetchNext();
    else if (how == "prev") rc = q->FetchPrev();
    else rc = q->FetchAbsolute(std::strtol(how.c_str(), nullptr, 10));
    if (rc == KZ_EOF) {
        Print(std::string("no row: ") + LastErrorMsg());
        ClearLastError();
        OffTheRows() = true;
        return 0;
    }
    if (rc) return rc;
    OffTheRows() = false;
    PrintRow(*q);
    return 0;
}

// "rows": every row from the first, then the count.
long Rows(Host& host, const Args&) {
    KZQUERY* q = nullptr;
    if (long rc = RequireOpenQuery(host, q)) return rc;
    long rc = q->FetchFirst();
    for (; rc == 0; rc = q->FetchNext()) {
        PrintRow(*q);
        if (InterruptRequested()) return LogError("Interrupted.");
    }
    if (rc != KZ_EOF) return rc;
    ClearLastError();
    OffTheRows() = true;  // past the last row
    long count = 0;
    if (long r = q->RowCount(count)) return r;
    Print("row count " + std::to_string(count));
    return 0;
}

long RowCount(Host& host, const Args&) {
    KZQUERY* q = nullptr;
    if (long rc = RequireOpenQuery(host, q)) return rc;
    long count = 0;
    if (long rc = q->RowCount(count)) return rc;
    Print("row count " + std::to_string(count));
    return 0;
}

long Editable(Host& host, const Args&) {
    KZQUERY* q = nullptr;
    if (long rc = RequireOpenQuery(host, q)) return rc;
    for (auto* it = q->FirstColumnItem(); it; it = it->Next()) {
        const KZQUERYCOLUMN* c = it->Data();
        if (!c->resultColumn) continue;
        Print("  " + std::string(c->name.Text()) + (c->readOnly ? " read-only" : " editable"));
    }
    return 0;
}

long CloseQuery(Host& host, const Args&) {
    KZQUERY* q = nullptr;
    if (long rc = RequireOpenQuery(host, q)) return rc;
    const long rc = q->Close();
    Held().query.reset();
    if (rc == 0) Print("closed");
    return rc;
}

const CommandGroup kGroup("Open queries",
                          {
                              {"openquery", "NAME", "open a stored select query", 1, 1, OpenStored},
                              {"fetch", "first|last|next|prev|ROW", "fetch a row of the open query and print it", 1, 1,
                               Fetch},
                              {"queryrows", "", "print every row of the open query and the row count", 0, 0, Rows},
                              {"rowcount", "", "print the open query's row count", 0, 0, RowCount},
                              {"editable", "", "show which columns of the open query may be edited", 0, 0, Editable},
                              {"closequery", "", "close the open query", 0, 0, CloseQuery},
                          });

}  // namespace

long OpenQueryOf(Host& host, KZQUERY*& query) { return RequireOpenQuery(host, query); }

void PrintQueryRow(KZQUERY& query) {
    OffTheRows() = false;  // a row found or written is the current one
    PrintRow(query);
}

bool QueryOffItsRows() { return OffTheRows(); }

}  // namespace vlmhost
