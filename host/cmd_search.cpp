// The search command: finds the next or previous row of the open query
// whose value in a column matches a text, moves to it and prints it.
#include <string>

#include "base/kzerror.h"
#include "host/host.h"
#include "query/kzquery.h"

namespace vlmhost {

namespace {

// A shown column by name: result columns first, then any reference the
// query knows ("alias.name").
KZQUERYCOLUMN* SearchedColumn(KZQUERY& q, const std::string& name) {
    for (auto* it = q.FirstColumnItem(); it; it = it->Next())
        if (it->Data()->resultColumn && it->Data()->name.IComp(name.c_str()) == 0) return it->Data();
    return q.Column(name.c_str());
}

// "search COLUMN TEXT [whole|begins|contains] [case|nocase] [next|prev]":
// from the current row, not counting it, to the end in that direction; then
// from the other end round to the current row, counting it.
long SearchRow(Host& host, const Args& args) {
    KZQUERY* q = nullptr;
    if (long rc = OpenQueryOf(host, q)) return rc;
    KZQUERYCOLUMN* column = SearchedColumn(*q, args[1]);
    if (!column) return LogError("The open query has no column '%s'.", ShownName(args[1]).c_str());
    const std::string mode = args.size() > 3 ? args[3] : "whole";
    const std::string matching = args.size() > 4 ? args[4] : "nocase";
    const std::string direction = args.size() > 5 ? args[5] : "next";
    long part = 0;
    if (mode == "begins") part = 1;
    else if (mode == "contains") part = 2;
    else if (mode != "whole") return LogError("Search mode is whole, begins or contains.");
    if (matching != "case" && matching != "nocase") return LogError("Search case is case or nocase.");
    if (direction != "next" && direction != "prev") return LogError("Search direction is next or prev.");
    const unsigned long matchCase = matching == "case";
    const unsigned long forward = direction == "next";

    long current = 0;
    if (long rc = q->CurrentRow(current)) return rc;
    long found = 0;
    const char* text = args[2].c_str();
    if (current > 0) {
        if (long rc = q->Search(current, 0, 0, column, text, matchCase, part, forward, found)) return rc;
    }
    if (found == 0) {
        // Round from the other end to the current row, which counts too:
        // the first pass began after it. The bounds are given, so the
        // pass does not depend on where the first one left the cursor.
        long start = 0, stop = 0;
        if (current > 0) {
            stop = current;
            if (forward) start = 1;
            else if (long rc = q->RowCount(start)) return rc;
        }
        if (long rc = q->Search(start, stop, 1, column, text, matchCase, part, forward, found)) return rc;
    }
    if (found == 0) {
        // The search moved the current row; it goes back where it was.
        if (current > 0) {
            if (long rc = q->FetchAbsolute(current)) return rc;
        }
        Print("not found");
        return 0;
    }
    if (long rc = q->FetchAbsolute(found)) return rc;
    PrintQueryRow(*q);
    return 0;
}

const CommandGroup kGroup("Search",
                          {
                              {"search", "COLUMN TEXT [whole|begins|contains] [case|nocase] [next|prev]",
                               "find a row of the open query by a column's value, move to it and print it", 2, 5,
                               SearchRow},
                          });

}  // namespace

}  // namespace vlmhost
