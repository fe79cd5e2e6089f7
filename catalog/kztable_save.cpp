// KZTABLE: storing a design, converting the rows of its old physical table
// into a new one, and disposing of the old table.
#include <strings.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "access/kzdbqe.h"
#include "base/kzerror.h"
#include "base/kznumber.h"
#include "base/kzstring.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzobjhooks.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable.h"
#include "catalog/kztable_steps.h"
#include "platform/msgbox.h"

namespace {

constexpr char kModule[] = "table";
constexpr long kRelationKind = 6;

// The value type of a column type code; text for an unknown code.
short ValueTypeOf(long code) {
    const long type = KZCOLUMN::ValueType(code);
    return static_cast<short>(type != 0 ? type : KZTYPE_TEXT);
}

bool IsNumeral(short valueType) {
    return valueType == KZTYPE_NUMBER || valueType == KZTYPE_TIMESTAMP || valueType == KZTYPE_DATE ||
           valueType == KZTYPE_TIME;
}

std::unique_ptr<KZSTRING> MakeValue(short valueType) {
    KZSTRING* value = nullptr;
    KZSTRING::Create(&value, valueType, 0);
    return std::unique_ptr<KZSTRING>(value);
}

// What a conversion could not carry over.
struct Losses {
    long rows = 0;       // refused by the new table
    long values = 0;     // could not convert, left empty
    long shortened = 0;  // cut to the new column's length
};

// Cuts text to at most length characters (bytes for dBase, whose lengths
// count bytes); true when it was cut.
bool CutText(KZSTRING& value, long length, bool bytes) {
    const char* text = value.Text();
    const size_t size = std::strlen(text);
    if (length <= 0 || size <= static_cast<size_t>(length)) return false;
    size_t end = 0;
    long characters = 0;
    while (end < size) {
        size_t next = end + 1;
        while (next < size && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
        if (bytes ? next > static_cast<size_t>(length) : characters == length) break;
        end = next;
        ++characters;
    }
    if (end >= size) return false;
    const std::string cut(text, end);
    value.Str(cut.c_str());
    return true;
}

// Converts one value of the old column into the new column's value.
void ConvertValue(const KZSTRING& from, short fromType, KZSTRING& to, short toType, Losses& losses) {
    to.Clear();
    if (from.IsEmpty()) return;
    if ((fromType == KZTYPE_BINARY) != (toType == KZTYPE_BINARY)) {
        ++losses.values;
        return;
    }
    if (IsNumeral(fromType) && IsNumeral(toType)) {
        // Day numbers, day fractions and numbers are all numerals: the
        // numeral carries over unchanged.
        static_cast<KZNUMBER&>(to).KZNUMBER::Str(from.Text());
        return;
    }
    KZSTRING edit;
    from.ToEditString(edit, nullptr);
    to.FromEditString(edit.Text(), nullptr);
    if (to.IsEmpty() && !edit.IsEmpty()) ++losses.values;
}

long ShowLosses(const Losses& losses) {
    if (losses.rows == 0 && losses.values == 0 && losses.shortened == 0) return 0;
    std::string text;
    char part[200];
    if (losses.rows != 0) {
        std::snprintf(part, sizeof part,
                      "%ld record(s) were lost while converting table data because of either invalid blank columns "
                      "or duplicate keys.  ",
                      losses.rows);
        text += part;
    }
    if (losses.values != 0) {
        std::snprintf(part, sizeof part, "%ld value(s) could not be converted and were left blank.  ", losses.values);
        text += part;
    }
    if (losses.shortened != 0) {
        std::snprintf(part, sizeof part, "%ld value(s) were shortened to fit their new columns.  ", losses.shortened);
        text += part;
    }
    text += "Do you want to continue?";
    const long answer = VMsg(0, platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_MOVEABLE,
                             "Table Conversion", "%s", text.c_str());
    if (answer != platform::MBID_YES) return LogKzErr(KZ_CANCELED, kModule, __LINE__);
    return 0;
}

// Closes and disconnects, keeping a failure already recorded.
long Finish(KZDB& connection, bool opened, long rc) {
    if (rc != 0) HoldError(1);
    long closed = opened ? connection.Close() : 0;
    connection.Disconnect();
    if (rc != 0) HoldError(0);
    return rc != 0 ? rc : closed;
}

void ConvertJob(void* table) { KZTABLE::ConvertInThread(static_cast<KZTABLE*>(table)); }

bool SameText(const KZSTRING& a, const KZSTRING& b) { return a.IComp(b.Text()) == 0; }

// Sends "DROP TABLE name" to a data source; every error held, its failure
// ignored.
void DropTableQuietly(KZDATABASE& db, const char* dataSource, const char* name) {
    if (name == nullptr || name[0] == '\0') return;
    HoldError(1);
    long kind = 0;
    std::string sql = "DROP TABLE ";
    if (db.DbType(dataSource, &kind) == 0 && AppendSqlTableName(sql, kind, name) == 0) {
        KZDB connection(&db);
        if (connection.Connect(dataSource) == 0) {
            TableExecute(connection, sql);
            connection.Disconnect();
        }
    }
    HoldError(0);
}

// Whether a SELECT of the table opens on the connection; the error state
// is left as it was.
bool OldTableReadable(KZDB& connection, long kind, const char* name) {
    std::string probe = "SELECT * FROM ";
    if (AppendSqlTableName(probe, kind, name) != 0) return true;
    probe += " WHERE 1 = 0";
    HoldError(1);
    const bool readable = TableOpen(connection, probe, 1) == 0;
    if (readable) connection.Close();
    HoldError(0);
    return readable;
}

// The parts of a design that saving and converting change, to put back
// when a restructure is given up.
struct DesignState {
    std::string dataSource, dbName, savedName, savedDataSource, savedDbName;
    struct Column {
        std::string dbName, savedType, savedLength, savedDecimals, savedNulls, savedDbName;
    };
    std::vector<Column> columns;
    std::vector<std::string> keys;

    explicit DesignState(const KZTABLE& t)
        : dataSource(t.dataSource.Text()), dbName(t.dbName.Text()), savedName(t.savedName.Text()),
          savedDataSource(t.savedDataSource.Text()), savedDbName(t.savedDbName.Text()) {
        for (auto* it = t.columns.First(); it; it = it->Next()) {
            const KZCOLUMN& c = *it->Data();
            columns.push_back({c.dbName.Text(), c.savedType.Text(), c.savedLength.Text(), c.savedDecimals.Text(),
                               c.savedNulls.Text(), c.savedDbName.Text()});
        }
        for (auto* it = t.keys.First(); it; it = it->Next()) keys.push_back(it->Data()->dbName.Text());
    }

    void Restore(KZTABLE& t) const {
        t.dataSource.Str(dataSource.c_str());
        t.dbName.Str(dbName.c_str());
        t.savedName.Str(savedName.c_str());
        t.savedDataSource.Str(savedDataSource.c_str());
        t.savedDbName.Str(savedDbName.c_str());
        size_t i = 0;
        for (auto* it = t.columns.First(); it && i < columns.size(); it = it->Next(), ++i) {
            KZCOLUMN& c = *it->Data();
            c.dbName.Str(columns[i].dbName.c_str());
            c.savedType.Str(columns[i].savedType.c_str());
            c.savedLength.Str(columns[i].savedLength.c_str());
            c.savedDecimals.Str(columns[i].savedDecimals.c_str());
            c.savedNulls.Str(columns[i].savedNulls.c_str());
            c.savedDbName.Str(columns[i].savedDbName.c_str());
        }
        i = 0;
        for (auto* it = t.keys.First(); it && i < keys.size(); it = it->Next(), ++i)
            it->Data()->dbName.Str(keys[i].c_str());
    }
};

void SetSavedCopies(KZTABLE& t) {
    t.savedName = t.name;
    t.savedDataSource = t.dataSource;
    t.savedDbName = t.dbName;
    for (auto* it = t.columns.First(); it; it = it->Next()) {
        KZCOLUMN& c = *it->Data();
        c.savedType.Str(c.type.Text());
        c.savedLength.Str(c.length.Text());
        c.savedDecimals.Str(c.decimals.Text());
        c.savedNulls.Str(c.nulls.Text());
        c.savedDbName.Str(c.dbName.Text());
    }
}

// Save; written tells whether the design's record was stored or rewritten
// (from then on the record names the current physical table).
long SaveDesign(KZTABLE& t, bool& written) {
    written = false;
    KZDATABASE& db = *t.database;
    if (t.FirstColumnItem() == nullptr) return LogError("Table without any columns cannot be saved.");

    if (strcasestr(t.ConnectString(), "DB=") == nullptr) {
        KZDB connection(&db);
        if (long rc = connection.Connect(t.ConnectString())) return rc;
        long driver = 0;
        connection.DbType(&driver);
        if (driver == KZDRIVER_DB2 || driver == KZDRIVER_ORACLE) {
            const char* last = db.LastDatabase(KindOfDriver(driver));
            if (last != nullptr && last[0] != '\0') {
                std::string source = t.ConnectString();
                if (!source.empty() && source.back() != ';') source += ';';
                source += std::string("DB=") + last + ";";
                t.SetConnectString(source.c_str());
            }
        }
        HoldError(1);
        connection.Disconnect();
        HoldError(0);
    }

    KZSTRING record;
    if (long rc = t.CopyToRec(record)) return rc;

    if (t.objectNumber.IsEmpty()) {
        if (long rc = TableStep("insert-object", t.Name())) return rc;
        if (long rc = db.InsertObject(t.objectNumber, 1, record)) return rc;
        written = true;
        SetSavedCopies(t);
        return 0;
    }

    // A design whose physical table is the saved one has nothing to copy:
    // its rows would be copied into themselves.
    if (!SameText(t.savedDataSource, t.dataSource) || !SameText(t.savedDbName, t.dbName)) {
        t.conversionResult = -9999;
        t.conversionError.Str("The table conversion did not run.");
        if (long rc = db.RunInThread(ConvertJob, &t)) return rc;
        if (t.conversionResult != 0) return LogErrorCode(t.conversionResult, "%s", t.conversionError.Text());
        ClearLastError();
    }

    if (long rc = TableStep("update-object", t.Name())) return rc;
    if (long rc = db.UpdateObject(t.objectNumber, t.lockFlag, 1, record)) return rc;
    written = true;
    // The record now describes the current state: so do the saved copies.
    SetSavedCopies(t);

    KZSTRING relation;
    long rc = db.GetFirstObjectRecord(kRelationKind, relation);
    while (rc == 0) {
        if (kzobjhooks::RelationNamesTable(relation, t.Name()) && (rc = db.DeleteObjectRecord()) != 0) return rc;
        rc = db.GetNextObjectRecord(kRelationKind, relation);
    }
    if (rc != KZ_EOF) return rc;
    ClearLastError();
    return 0;
}

}  // namespace

void KZTABLE::ConvertInThread(KZTABLE* table) {
    const long rc = table->Convert();
    table->conversionResult = rc;
    table->conversionError.Str(rc != 0 ? LastErrorMsg() : "");
}

long KZTABLE::Convert() {
    std::vector<KZCOLUMN*> old;
    for (auto* it = columns.First(); it; it = it->Next()) {
        if (!it->Data()->savedDbName.IsEmpty()) old.push_back(it->Data());
    }
    if (old.empty()) return 0;

    long oldKind = 0, newKind = 0;
    if (long rc = database->DbType(savedDataSource.Text(), &oldKind)) return rc;
    if (long rc = database->DbType(ConnectString(), &newKind)) return rc;
    std::string select = "SELECT ";
    for (size_t i = 0; i < old.size(); ++i) {
        if (i != 0) select += ",";
        if (long rc = AppendSqlColumnName(select, oldKind, old[i]->savedDbName.Text())) return rc;
    }
    select += " FROM ";
    if (long rc = AppendSqlTableName(select, oldKind, savedDbName.Text())) return rc;
    std::string target = "SELECT * FROM ";
    if (long rc = AppendSqlTableName(target, newKind, DbName())) return rc;

    // Per target column: its value, the source column it comes from (0 for
    // a new one) and the types on both sides.
    struct Slot {
        KZCOLUMN* column;
        short from = 0;
        short fromType = 0;
        short toType = 0;
        std::unique_ptr<KZSTRING> source, value;
    };
    std::vector<Slot> slots;
    short position = 0;
    for (auto* it = columns.First(); it; it = it->Next()) {
        Slot slot;
        slot.column = it->Data();
        slot.toType = ValueTypeOf(slot.column->type.IntValue());
        slot.value = MakeValue(slot.toType);
        if (!slot.column->savedDbName.IsEmpty()) {
            slot.from = ++position;
            slot.fromType = ValueTypeOf(slot.column->savedType.IntValue());
            slot.source = MakeValue(slot.fromType);
        }
        if (!slot.value || (slot.from != 0 && !slot.source)) return LogError("Out of memory.");
        slots.push_back(std::move(slot));
    }

    KZDB source(database), into(database);
    source.ReadAheadForwardOnly(true);  // the old rows are only read forwards
    long rc = source.Connect(savedDataSource.Text());
    if (rc != 0) return rc;
    rc = into.Connect(ConnectString());
    if (rc != 0) return Finish(source, false, rc);
    bool sourceOpen = false, intoOpen = false;
    rc = TableOpen(source, select, 1);
    sourceOpen = rc == 0;

    // Both tables in one Oracle-kind file: a reader open on the file would
    // keep the writer out, so the old rows are read first.
    const bool buffered = oldKind == KZDBTYPE_ORACLE && newKind == KZDBTYPE_ORACLE &&
                          strcasecmp(savedDataSource.Text(), ConnectString()) == 0;
    std::vector<std::string> rows;  // buffered: the old values, row after row
    size_t nextValue = 0;
    if (rc == 0 && buffered) {
        while ((rc = source.FetchNext()) == 0) {
            for (Slot& slot : slots) {
                if (slot.from == 0) continue;
                if ((rc = source.GetColumn(slot.from, *slot.source)) != 0) break;
                rows.push_back(slot.source->Text());
            }
            if (rc != 0) break;
        }
        if (rc == KZ_EOF) {
            ClearLastError();
            rc = source.Close();
            sourceOpen = false;
        }
    }
    if (rc == 0) {
        rc = TableOpen(into, target, 0);
        intoOpen = rc == 0;
    }
    // One transaction for the whole copy: a refused row is undone alone.
    bool inTrans = false;
    if (rc == 0) {
        rc = into.BeginTrans();
        inTrans = rc == 0;
    }

    Losses losses;
    const bool bytes = newKind == KZDBTYPE_DBASE;
    long next = 1;
    while (rc == 0) {
        if (buffered) rc = nextValue < rows.size() ? 0 : KZ_EOF;
        else rc = source.FetchNext();
        if (rc == KZ_EOF) {
            if (!buffered) ClearLastError();
            rc = 0;
            break;
        }
        if (rc != 0) break;
        if ((rc = into.CreateNewRecord()) != 0) break;
        short p = 0;
        for (Slot& slot : slots) {
            ++p;
            if (slot.from != 0) {
                if (buffered) slot.source->KZSTRING::Str(rows[nextValue++].c_str());
                else if ((rc = source.GetColumn(slot.from, *slot.source)) != 0) break;
                ConvertValue(*slot.source, slot.fromType, *slot.value, slot.toType, losses);
                const long length = slot.column->length.IntValue();
                if (slot.column->type.IntValue() == KZCOL_TEXT && CutText(*slot.value, length, bytes))
                    ++losses.shortened;
            } else if (slot.column->IsCounter()) {
                slot.value->Int(next);
            } else {
                continue;
            }
            HoldError(1);
            const long put = into.PutColumn(p, *slot.value);
            HoldError(0);
            if (put != 0 && !slot.value->IsEmpty()) ++losses.values;
        }
        if (rc != 0) break;
        long stored = TableStep("insert-row", DbName());
        if (stored == 0) stored = into.UpdateCurrentRecord(0);
        if (stored != 0) {
            // The new table refused the row: it is counted and left out.
            ++losses.rows;
            HoldError(1);
            into.DeleteCurrentRecord(1);
            HoldError(0);
            ClearLastError();
        } else {
            ++next;
        }
    }

    if (inTrans) {
        if (rc == 0) {
            rc = into.CommitTrans();
        } else {
            HoldError(1);
            into.RollbackTrans();
            HoldError(0);
        }
    }
    rc = Finish(into, intoOpen, rc);
    rc = Finish(source, sourceOpen, rc);
    if (rc != 0) return rc;
    return ShowLosses(losses);
}

long KZTABLE::Save() {
    bool written = false;
    return SaveDesign(*this, written);
}

long KZTABLE::CreateAndSave() {
    const bool stored = !objectNumber.IsEmpty();
    const bool preserve = stored && database->ConfigurationValue("PreservePhysicalName") != 0;
    const DesignState before(*this);
    const std::string oldName = stored ? savedDbName.Text() : "";
    const std::string oldSource = stored ? savedDataSource.Text() : "";

    // The stored record, put back should the old table be busy.
    KZSTRING oldRecord;
    if (preserve && !oldName.empty()) {
        if (long rc = database->GetObjectRecord(1, savedName.Text(), oldRecord, 0, 0, 0)) return rc;
    }

    if (long rc = CreateDb()) {
        before.Restore(*this);
        return rc;
    }
    const std::string newName = DbName();
    const std::string newSource = ConnectString();

    bool written = false;
    if (long rc = SaveDesign(*this, written)) {
        // Until the record names the new table it belongs to nothing stored.
        if (!written) {
            DropTableQuietly(*database, newSource.c_str(), newName.c_str());
            before.Restore(*this);
        }
        return rc;
    }
    const DesignState afterSave(*this);
    if (!preserve || oldName.empty() ||
        (strcasecmp(oldSource.c_str(), newSource.c_str()) == 0 && strcasecmp(oldName.c_str(), newName.c_str()) == 0))
        return 0;

    long oldKind = 0;
    if (database->DbType(oldSource.c_str(), &oldKind) != 0) {
        ClearLastError();
        return 0;
    }
    KZDB connection(database);
    if (connection.Connect(oldSource.c_str()) != 0) {
        // The old table stays where it is.
        ClearLastError();
        return 0;
    }
    std::string drop = "DROP TABLE ";
    long dropped = AppendSqlTableName(drop, oldKind, oldName.c_str());
    if (dropped == 0) {
        while ((dropped = TableExecute(connection, drop)) != 0) {
            // A design may name a physical table that was never created:
            // what is not there is not in use, and there is nothing to drop.
            if (!OldTableReadable(connection, oldKind, oldName.c_str())) {
                ClearLastError();
                dropped = 0;
                break;
            }
            const long answer = VMsg(database->HostWindow(),
                                     platform::MB_YESNOCANCEL | platform::MB_ICONQUESTION | platform::MB_MOVEABLE,
                                     "Save Table", "Physical table '%s' is in use, retry?", oldName.c_str());
            if (answer == platform::MBID_YES) continue;
            if (answer != platform::MBID_NO) dropped = LogKzErr(KZ_CANCELED, kModule, __LINE__);
            break;
        }
    }
    if (dropped != 0) HoldError(1);
    connection.Disconnect();
    if (dropped != 0) HoldError(0);

    if (dropped != 0) {
        LogError("Changes cannnot be saved while table is in use.");
        // Back to the design and the record as they were before the save;
        // the new table goes only once the record no longer names it.
        HoldError(1);
        before.Restore(*this);
        const long restored = TableStep("update-object", Name()) == 0
                                  ? database->UpdateObject(objectNumber, lockFlag, 1, oldRecord)
                                  : -1;
        if (restored == 0) {
            DropTableQuietly(*database, newSource.c_str(), newName.c_str());
        } else {
            // The record still names the new table, which holds the rows.
            afterSave.Restore(*this);
        }
        HoldError(0);
        return dropped;
    }

    long newKind = 0;
    database->DbType(newSource.c_str(), &newKind);
    if (oldKind != KZDBTYPE_DBASE || newKind != KZDBTYPE_DBASE) return 0;

    // dBase: the rows go back under the old file name.
    savedDbName.Str(newName.c_str());
    dbName.Str(oldName.c_str());
    if (long rc = CreateDb()) {
        dbName.Str(newName.c_str());
        return rc;
    }
    if (long rc = SaveDesign(*this, written)) {
        if (!written) {
            DropTableQuietly(*database, oldSource.c_str(), oldName.c_str());
            dbName.Str(newName.c_str());
        }
        return rc;
    }
    DropTableQuietly(*database, newSource.c_str(), newName.c_str());
    return 0;
}
