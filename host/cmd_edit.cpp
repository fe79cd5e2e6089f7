// Row-editing commands on the open query: set column values of the current
// row, lock it and write it back or let it go, insert a new row from the
// values set, delete the current row. Each prints the row or the outcome.
#include <string>

#include "base/kzerror.h"
#include "host/host.h"
#include "query/kzquery.h"

namespace vlmhost {

namespace {

// "setcolumn COLUMN VALUE": the value is read by the column's type.
long SetColumn(Host& host, const Args& args) {
    KZQUERY* q = nullptr;
    if (long rc = OpenQueryOf(host, q)) return rc;
    KZSTRING value;
    value.Str(args.size() > 2 ? args[2].c_str() : "");
    if (long rc = q->SetColumnData(args[1].c_str(), value)) return rc;
    KZSTRING shown;
    q->Data(args[1].c_str())->ToEditString(shown, nullptr);
    Print(args[1] + "=" + shown.Text());
    return 0;
}

long LockRow(Host& host, const Args&) {
    KZQUERY* q = nullptr;
    if (long rc = OpenQueryOf(host, q)) return rc;
    if (QueryOffItsRows()) return LogError("The open query stands on no row: fetch one first.");
    if (long rc = q->Lock()) return rc;
    Print("locked");
    PrintQueryRow(*q);
    return 0;
}

long UnlockRow(Host& host, const Args&) {
    KZQUERY* q = nullptr;
    if (long rc = OpenQueryOf(host, q)) return rc;
    if (long rc = q->Unlock()) return rc;
    Print("unlocked");
    return 0;
}

long UpdateRow(Host& host, const Args&) {
    KZQUERY* q = nullptr;
    if (long rc = OpenQueryOf(host, q)) return rc;
    if (long rc = q->Update()) return rc;
    Print("updated (" + std::to_string(q->UpdatedRowCount()) + " so far)");
    PrintQueryRow(*q);
    return 0;
}

long InsertRow(Host& host, const Args&) {
    KZQUERY* q = nullptr;
    if (long rc = OpenQueryOf(host, q)) return rc;
    if (long rc = q->Insert()) return rc;
    Print("inserted (" + std::to_string(q->InsertedRowCount()) + " so far)");
    return 0;
}

long DeleteRow(Host& host, const Args&) {
    KZQUERY* q = nullptr;
    if (long rc = OpenQueryOf(host, q)) return rc;
    if (long rc = q->Delete()) return rc;
    Print("deleted");
    return 0;
}

const CommandGroup kGroup("Editing rows of the open query",
                          {
                              {"setcolumn", "COLUMN [VALUE]",
                               "set a column of the current row (or of the new row before 'insertrow')", 1, 2,
                               SetColumn},
                              {"lockrow", "", "re-read the current row, check nobody changed it, keep it for update", 0,
                               0, LockRow},
                              {"unlockrow", "", "let go of the locked row without writing it", 0, 0, UnlockRow},
                              {"updaterow", "", "write the values set to the locked row", 0, 0, UpdateRow},
                              {"insertrow", "", "insert the values set as a new row", 0, 0, InsertRow},
                              {"deleterow", "", "delete the current row", 0, 0, DeleteRow},
                          });

}  // namespace

}  // namespace vlmhost
