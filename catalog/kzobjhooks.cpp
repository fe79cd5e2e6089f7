// The calls of the object operations into table designs, relations and
// physical tables, working on the stored record layouts.
#include "catalog/kzobjhooks.h"

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "base/kzstring.h"
#include "catalog/kzdatabase.h"
#include "platform/msgbox.h"

#include <cstring>
#include <string>

namespace kzobjhooks {

namespace {

constexpr char kModule[] = "database";
constexpr unsigned long kPhysicalNameMax = 259;

// A physical table name as the engine writes them: the owner or directory,
// then the name, of letters, digits and "_.$#@/~-". Anything else (blanks,
// quotes, ';') never goes into a statement.
bool PlainPhysicalName(const char* name) {
    const size_t n = std::strlen(name);
    if (n == 0 || n > kPhysicalNameMax || name[0] == '-') return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = name[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        std::strchr("_.$#@/~-", c) != nullptr;
        if (!ok) return false;
    }
    return true;
}

}  // namespace

long DropDesignTable(KZDATABASE& db, const char* name, unsigned long ask) {
    KZSTRING record;
    if (long rc = db.GetObjectRecord(KZOBJ_TABLE, name, record, 0, 0, 0)) return rc;
    KZSTRING stored, physical, source;
    long position = 0;
    GetFieldFromClipboard(record, position, stored);
    GetFieldFromClipboard(record, position, physical);
    GetFieldFromClipboard(record, position, source);
    if (physical.IsEmpty()) return 0;  // a design without a table of its own
    if (ask) {
        const long answer =
            VMsg(db.HostWindow(), platform::MB_YESNOCANCEL | platform::MB_QUERY | platform::MB_MOVEABLE,
                 "Delete Table", "Do you also want to delete the physical database table '%s'?", physical.Text());
        if (answer == platform::MBID_NO) return 0;
        if (answer != platform::MBID_YES) return LogKzErr(KZ_CANCELED, kModule, __LINE__);
    }
    return DropPhysicalTable(db, source.Text(), physical.Text());
}

bool RelationNamesTable(KZSTRING& relationRecord, const char* table) {
    KZSTRING referencing, field, referenced;
    long position = 0;
    GetFieldFromClipboard(relationRecord, position, referencing);
    GetFieldFromClipboard(relationRecord, position, field);  // name
    GetFieldFromClipboard(relationRecord, position, field);  // host text 1
    GetFieldFromClipboard(relationRecord, position, referenced);
    return referencing.IComp(table) == 0 || referenced.IComp(table) == 0;
}

long PreparePastedTable(KZDATABASE&, KZSTRING& record, KZSTRING& physicalName, KZSTRING& dataSource) {
    physicalName.Clear();
    KZSTRING field;
    long position = 0;
    GetFieldFromClipboard(record, position, field);  // name
    GetFieldFromClipboard(record, position, field);  // physical name
    GetFieldFromClipboard(record, position, dataSource);

    // The copied design's physical name belongs to the original: clear it,
    // so that the pasted design never reaches the original's data.
    const std::string text = record.Text();
    const size_t first = text.find('\xFF');
    if (first == std::string::npos) return 0;
    const size_t second = text.find('\xFF', first + 1);
    if (second == std::string::npos) return 0;
    const std::string cleared = text.substr(0, first + 1) + text.substr(second);
    record.Str(cleared.c_str());
    return 0;
}

long DropPhysicalTable(KZDATABASE& db, const char* dataSource, const char* physicalName) {
    if (physicalName == nullptr || !PlainPhysicalName(physicalName))
        return LogError("Invalid physical table name '%s'.", physicalName ? physicalName : "");
    KZDB connection(&db);
    if (long rc = connection.Connect(dataSource)) return rc;
    const std::string sql = std::string("DROP TABLE ") + physicalName;
    const long rc = connection.Execute(sql.c_str());
    if (rc != 0) HoldError(1);
    connection.Disconnect();
    if (rc != 0) HoldError(0);
    return rc;
}

}  // namespace kzobjhooks
