// Sources from the application's catalogue: a table design or a saved query
// added with its base columns, keys and source tables; the destination
// columns of an insert query.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable.h"
#include "query/kzquery.h"

namespace {

// Gives the positions of a key's columns (from 1, in key order) to the
// source's columns made from them. The columns are matched by the design
// column they were made from, which is what matching by data-source name
// means, and holds also for a design whose physical names are not set yet.
void NumberKeyColumns(const std::vector<std::pair<KZCOLUMN*, KZQUERYCOLUMN*>>& made, KZKEY* key,
                      long KZQUERYCOLUMN::*position) {
    long n = 0;
    for (auto* s = key->segments.First(); s; s = s->Next()) {
        ++n;
        for (const auto& m : made)
            if (m.first == s->Data()->Column()) m.second->*position = n;
    }
}

// A column's name as statements on its data source write it; a name the
// data source cannot take stays as it is and fails when the query opens.
std::string ColumnSql(long kind, const char* physicalName) {
    std::string out;
    if (SqlColumnText(out, kind, physicalName) != 0) {
        ClearLastError();
        out = physicalName ? physicalName : "";
    }
    return out;
}

}  // namespace

long KZQUERY::AddSourceByName(KZQUERYSOURCE** out, const char* sourceName) {
    if (!sourceName || !*sourceName) return LogKzErr(306, "query", __LINE__);
    if (!database) return LogKzErr(306, "query", __LINE__);
    KZTABLE* loaded = nullptr;
    const long trc = database->LoadTable(&loaded, sourceName);
    std::unique_ptr<KZTABLE> table(loaded);
    if (trc == 0 && table) {
        // Table and column names as the statements on the data source write
        // them: delimited where the data source reads them only so.
        long dbKind = 0;
        if (long rc = database->DbType(table->ConnectString(), &dbKind)) return rc;
        std::string tableSql;
        if (SqlTableText(tableSql, dbKind, table->DbName()) != 0) {
            // A name the data source cannot take fails when the query opens.
            ClearLastError();
            tableSql = table->DbName();
        }
        KZQUERYSOURCE* source = AddSource(table->Name(), tableSql.c_str(), "", 0, 0, 0, 0, 0);
        if (!source) return LogError("Out of memory adding a source.");
        source->connectString.Str(table->ConnectString());
        auto st = std::make_unique<KZQUERYSOURCETABLE>(database);
        st->table.Str(tableSql.c_str());
        st->connectString.Str(table->ConnectString());
        KZQUERYSOURCETABLE* sourceTable = st.get();
        if (!sourceTables.AddLast(st.get())) return LogError("Out of memory adding a source table.");
        st.release();
        std::vector<std::pair<KZCOLUMN*, KZQUERYCOLUMN*>> made;
        for (auto* it = table->FirstColumnItem(); it; it = it->Next()) {
            KZCOLUMN* tc = it->Data();
            const std::string columnSql = ColumnSql(dbKind, tc->DbName());
            KZQUERYCOLUMN* c = nullptr;
            // A number column's width is the digits it declares, which
            // copies of its values take along.
            const long declared = tc->type.IntValue() == KZCOL_NUMBER ? tc->length.IntValue() : 0;
            if (long rc = AddColumn(&c, tc->Name(), tc->Name(), columnSql.c_str(), table->Name(), tc->Type(),
                                    declared > 0 ? declared : tc->Length(), tc->Scale(), tc->Nullable()))
                return rc;
            c->source = source;
            c->sourceTable = sourceTable;
            c->floating = tc->type.IntValue() == KZCOL_NUMBER && tc->decimals.IsEmpty();
            c->tableColumn.Str(columnSql.c_str());
            c->extraText1.Str(tc->ExtraText1());
            c->extraText2.Str(tc->ExtraText2());
            c->extraText3.Str(tc->ExtraText3());
            c->extraText4.Str(tc->ExtraText4());
            c->description.Str(tc->Description());
            c->counter = tc->IsCounter() ? 1 : 0;
            c->dataColumn = 1;
            made.emplace_back(tc, c);
        }
        for (auto* k = table->FirstKeyItem(); k; k = k->Next())
            if (k->Data()->KeyType() == KZKEY_PRIMARY)
                NumberKeyColumns(made, k->Data(), &KZQUERYCOLUMN::primaryKeyPosition);
        for (auto* k = table->FirstKeyItem(); k; k = k->Next()) {
            if (k->Data()->KeyType() == KZKEY_INDEX) continue;
            std::string list = tableSql;
            list += ";";
            for (auto* s = k->Data()->segments.First(); s; s = s->Next()) {
                if (!s->Data()->Column()) continue;
                list += ColumnSql(dbKind, s->Data()->Column()->DbName());
                list += ";";
            }
            auto text = std::make_unique<KZSTRING>();
            text->Str(list.c_str());
            if (uniqueKeys.AddLast(text.get())) text.release();
        }
        if (dbKind == KZDBTYPE_ORACLE || dbKind == KZDBTYPE_DBASE) {
            KZQUERYCOLUMN* c = nullptr;
            if (long rc = AddColumn(&c, "DBROWID", "ROWID", "ROWID", table->Name(), KZTYPE_NUMBER, 10, 0, 0)) return rc;
            c->source = source;
            c->sourceTable = sourceTable;
            c->shown = 0;
            c->tableColumn.Str("ROWID");
            c->uniqueKeyPosition = 1;
            c->dataColumn = 0;
            c->hiddenRowId = 1;
        } else {
            for (auto* k = table->FirstKeyItem(); k; k = k->Next()) {
                if (k->Data()->KeyType() == KZKEY_INDEX) continue;
                NumberKeyColumns(made, k->Data(), &KZQUERYCOLUMN::uniqueKeyPosition);
                break;
            }
        }
        if (out) *out = source;
        return 0;
    }
    if (trc != KZ_EOF) return trc;
    ClearLastError();

    KZQUERY* loadedQuery = nullptr;
    if (long rc = database->LoadQuery(&loadedQuery, sourceName)) {
        delete loadedQuery;
        if (rc != KZ_EOF) return rc;
        // Neither a table nor a query: say so, not only that no query has
        // that name.
        ClearLastError();
        return LogErrorCode(KZ_EOF, "No table or query is named '%s'.", sourceName);
    }
    std::unique_ptr<KZQUERY> saved(loadedQuery);
    KZQUERYSOURCE* source = AddSource(saved->Name(), saved->Name(), "", 0, 0, 0, 0, 0);
    if (!source) return LogError("Out of memory adding a source.");
    for (auto* it = saved->sourceTables.First(); it; it = it->Next()) {
        auto st = std::make_unique<KZQUERYSOURCETABLE>(database);
        st->table.Str(it->Data()->table.Text());
        st->connectString.Str(it->Data()->connectString.Text());
        st->inUse = it->Data()->inUse;
        if (!sourceTables.AddLast(st.get())) return LogError("Out of memory adding a source table.");
        it->Data()->copy = st.release();
    }
    for (auto* it = saved->columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* sc = it->Data();
        if (sc->IsStar() || !sc->shown) continue;
        if (saved->totals && sc->totalFunction == KZTOTAL_NONE) continue;
        KZQUERYCOLUMN* c = nullptr;
        const long type = sc->currentValue ? sc->currentValue->DataType() : KZTYPE_TEXT;
        if (long rc = AddColumn(&c, sc->Name(), sc->Name(), sc->Name(), source->alias.Text(), type, sc->width,
                                sc->decimals, sc->nullable))
            return rc;
        c->source = source;
        c->sourceTable = sc->sourceTable ? sc->sourceTable->copy : nullptr;
        c->floating = sc->floating;
        c->tableColumn.Str(sc->tableColumn.Text());
        c->extraText1.Str(sc->extraText1.Text());
        c->extraText2.Str(sc->extraText2.Text());
        c->extraText3.Str(sc->extraText3.Text());
        c->extraText4.Str(sc->extraText4.Text());
        c->description.Str(sc->description.Text());
        c->uniqueKeyPosition = sc->uniqueKeyPosition;
        c->hiddenRowId = sc->hiddenRowId;
        c->counter = sc->counter;
        c->dataColumn = sc->shown;
    }
    if (out) *out = source;
    return 0;
}

long KZQUERY::LoadDestinationTableColumns() {
    destinationColumns.Str("");
    if (!database) return LogError("The query belongs to no application.");
    std::unique_ptr<KZDATABASE> other;
    KZDATABASE* app = database;
    if (!inFile.IsEmpty()) {
        // A relative name is taken from the application's own directory, not
        // from the process's current one.
        std::string path = inFile.Text();
        if (path[0] != '/') path = std::string(database->AppFileDirectory()) + path;
        other = std::make_unique<KZDATABASE>();
        if (long rc = other->Open(path.c_str(), database->AnchorBlock(), database->HostWindow())) return rc;
        app = other.get();
    }
    KZTABLE* loaded = nullptr;
    const long rc = app->LoadTable(&loaded, intoTable.Text());
    std::unique_ptr<KZTABLE> table(loaded);
    if (rc == 0 && table) {
        std::string list;
        for (auto* it = table->FirstColumnItem(); it; it = it->Next()) {
            list += it->Data()->Name();
            list += ";";
            list += it->Data()->DbName();
            list += ";";
        }
        destinationColumns.Str(list.c_str());
    }
    table.reset();
    if (other) {
        HoldError(1);
        other->Close();
        HoldError(0);
    }
    return rc;
}
