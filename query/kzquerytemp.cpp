// Temporary tables and table copies: the cursor's data source, sources that
// it cannot read copied into temporary tables there, and a query's rows
// copied into a new table (also the worker of make-table queries).
//
// A copy never destroys before it has built: a new physical table is made
// and filled first; what it replaces is removed only once the copy holds.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzsqlname.h"
#include "catalog/kztable.h"
#include "catalog/kzworktables.h"
#include "platform/msgbox.h"
#include "query/kzquery.h"
#include "query/kzqueryparts.h"
#include "sql/kzsyntax.h"

namespace {

constexpr long kQuestionStyle = platform::MB_YESNO | platform::MB_ICONQUESTION | platform::MB_MOVEABLE;

// "<prefix><table>" with the table name written as the data source's kind
// reads it.
long StatementOnTable(KZDATABASE* db, const char* connectString, const char* prefix, const char* table,
                      std::string& sql) {
    long kind = 0;
    if (const long rc = db->DbType(connectString, &kind)) return rc;
    sql = prefix;
    return AppendSqlTableName(sql, kind, table);
}

// Drops a table over a connection of its own; every error held.
void DropTableHeld(KZDATABASE* db, const char* connectString, const char* table) {
    if (!table || !*table) return;
    HoldError(1);
    std::string sql;
    if (StatementOnTable(db, connectString, "drop table ", table, sql) == 0) {
        KZDB connection(db);
        if (connection.Connect(connectString) == 0) {
            if (connection.Execute(sql.c_str()) == 0) UnlistWorkTable(*db, connectString, table);
            connection.Disconnect();
        }
    }
    HoldError(0);
}

// The columns a copy writes: shown, not a star, and with totals those with
// a total function, the constants, and those a grouping column of the same
// source and expression gives their values (a shown column that carries a
// condition is kept apart from its hidden grouping twin).
bool IsCopied(KZQUERY& q, const KZQUERYCOLUMN* c) {
    if (c->IsStar() || !c->shown) return false;
    if (!q.totals || c->totalFunction != KZTOTAL_NONE || q.IsConstantColumn(c)) return true;
    for (auto* it = q.FirstColumnItem(); it; it = it->Next()) {
        const KZQUERYCOLUMN* g = it->Data();
        if (g->totalFunction == KZTOTAL_GROUPBY && g->source == c->source &&
            g->expression.IComp(c->expression.Text()) == 0)
            return true;
    }
    return false;
}

}  // namespace

long kzquery::TotalWidth(const KZQUERYCOLUMN& c, long kind) {
    if (c.totalFunction != KZTOTAL_SUM && c.totalFunction != KZTOTAL_AVG) return c.width;
    if (kind == KZDBTYPE_ORACLE) return 38;
    return kind == KZDBTYPE_DBASE ? c.width : 31;
}

void kzquery::KeepDeclaredDigits(KZCOLUMN& column, long kind, long width) {
    if (column.type.IntValue() != KZCOL_NUMBER) return;
    const long places = column.Scale();
    // The drivers' 19 digits make an N field of 19 characters, too narrow
    // for 10 whole digits, the sign and the point: without digits that fit,
    // a dBase field takes the widest dBase width instead (18 digits and the
    // point with places, 19 without; the sign is the 20th character).
    auto widest = [&] {
        if (kind == KZDBTYPE_DBASE && places >= 0 && places <= 18) column.length.Int(places > 0 ? 18 : 19);
    };
    if (width <= 0 || width == 32 || places < 0 || places > width) return widest();
    long most = 31;  // the DB2 kinds' DECIMAL
    if (kind == KZDBTYPE_ORACLE) most = 38;
    if (kind == KZDBTYPE_DBASE) {
        // An N field counts the sign and the point: at most 20 wide.
        if (std::max(width - places, 1L) + (places > 0 ? places + 1 : 0) + 1 > 20) return widest();
    } else if (width > most) {
        return;
    }
    column.length.Int(width);
}

long kzquery::PlacesKept(const KZCOLUMN& column, long kind) {
    const long type = column.type.IntValue();
    if (type != KZCOL_NUMBER && type != KZCOL_COUNTER) return -1;
    if (!column.decimals.IsEmpty()) return column.Scale();
    return kind == KZDBTYPE_DBASE && type == KZCOL_NUMBER ? 10 : -1;
}

void kzquery::RoundingCount::Count(const KZSTRING* value, long places, const char* column) {
    if (places < 0 || !value || value->IsEmpty() || value->DataType() != KZTYPE_NUMBER) return;
    long precision = 0, scale = 0;
    static_cast<const KZNUMBER*>(value)->PrecisionScale(precision, scale);
    if (scale <= places) return;
    for (size_t i = 0; i < m_counts.size(); ++i)
        if (m_counts[i].first == column) {
            ++m_counts[i].second;
            return;
        }
    m_counts.emplace_back(column, 1);
    m_places.push_back(places);
}

void kzquery::RoundingCount::Warn() const {
    if (m_counts.empty()) return;
    std::string text;
    for (size_t i = 0; i < m_counts.size(); ++i)
        text += (text.empty() ? "" : "  ") + std::to_string(m_counts[i].second) + " number(s) of column " +
                m_counts[i].first + " were rounded to the " + std::to_string(m_places[i]) +
                " decimal place(s) their column keeps.";
    LogWarning(KZ_FORMATTED_ERROR, text.c_str());
}

bool KZQUERY::StoresCutValue(const std::string& warning, const std::vector<KZQUERYCOLUMN*>& stored) {
    static const std::string head = "The value of column ";
    static const std::string tail = " was cut";
    // The cursor names a fetched column by its name in the data source's
    // SQL, without the quotes of a delimited name.
    auto bare = [](std::string name) {
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
        return name;
    };
    bool named = false;
    for (size_t at = warning.find(head); at != std::string::npos; at = warning.find(head, at + head.size())) {
        const size_t from = at + head.size();
        const size_t end = warning.find(tail, from);
        if (end == std::string::npos) return true;
        named = true;
        const std::string name = warning.substr(from, end - from);
        const KZQUERYCOLUMN* cut = nullptr;
        for (auto* it = columns.First(); it && !cut; it = it->Next())
            if (it->Data()->fetched && strcasecmp(bare(it->Data()->dbExpression.Text()).c_str(), name.c_str()) == 0)
                cut = it->Data();
        if (!cut) return true;
        std::string cutName = cut->expression.Text();
        std::transform(cutName.begin(), cutName.end(), cutName.begin(), [](unsigned char ch) { return std::toupper(ch); });
        for (const KZQUERYCOLUMN* s : stored) {
            if (s == cut) return true;
            if (s->source) {
                if (s->source == cut->source && s->expression.IComp(cut->expression.Text()) == 0) return true;
                continue;
            }
            // A calculated value counts as taken from every column its
            // expression may name.
            std::string expression = s->expression.Text();
            std::transform(expression.begin(), expression.end(), expression.begin(),
                           [](unsigned char ch) { return std::toupper(ch); });
            if (cutName.empty() || expression.find(cutName) != std::string::npos) return true;
        }
    }
    return !named;
}

long KZQUERY::CopyToTempTable(const char* connectString, KZSTRING& table) {
    if (const long rc = Open(1)) return rc;
    const long rc = CopyToTable(nullptr, connectString, nullptr, table);
    if (rc == 0) return Close();
    HoldError(1);
    Close();
    HoldError(0);
    return rc;
}

long KZQUERY::CopyToTable(const char* name, const char* connectString, const char* applicationFile,
                          KZSTRING& table) {
    copiedColumns.clear();
    if (!database) return LogError("The query belongs to no application.");
    std::unique_ptr<KZDATABASE> other;
    KZDATABASE* target = database;
    if (applicationFile && *applicationFile) {
        // A relative name is taken from the application's own directory.
        std::string path = applicationFile;
        if (path[0] != '/') path = std::string(database->AppFileDirectory()) + path;
        other = std::make_unique<KZDATABASE>();
        if (const long rc = other->Open(path.c_str(), database->AnchorBlock(), database->HostWindow())) return rc;
        target = other.get();
    }
    const long rc = CopyRowsInto(target, name, connectString, table);
    if (other) {
        if (rc == 0) return other->Close();
        HoldError(1);
        other->Close();
        HoldError(0);
    }
    return rc;
}

long KZQUERY::CopyRowsInto(KZDATABASE* target, const char* name, const char* connectString, KZSTRING& table) {
    const bool named = name && *name;
    bool replaces[3] = {false, false, false};  // by object kind: 1 table, 2 query
    if (named) {
        // The new table would replace what the query reads.
        if (target == database)
            for (auto* it = sources.First(); it; it = it->Next())
                if (it->Data()->name.IComp(name) == 0)
                    return LogError("Query '%s' reads '%s'; it cannot make a table of that name.", Name(), name);
        for (long kind : {long(KZOBJ_TABLE), long(KZOBJ_QUERY)}) {
            KZSTRING record;
            const long rc = target->GetObjectRecord(kind, name, record, 0, 0, 0);
            if (rc == KZ_EOF) {
                ClearLastError();
                continue;
            }
            if (rc != 0) return rc;
            replaces[kind] = true;
            if (!database->ConfirmFlag()) continue;
            const std::string text = std::string(kind == KZOBJ_TABLE ? "Table" : "Query") + " '" + name +
                                     "' already exists.  Do you want to replace it?";
            if (platform::ShowMessageBox(database->HostWindow(), "Make Table", text.c_str(), kQuestionStyle) !=
                platform::MBID_YES)
                return 0;
        }
    }

    KZTABLE* made = nullptr;
    if (const long rc = target->CreateTable(&made, named ? name : "TMP")) return rc;
    std::unique_ptr<KZTABLE> design(made);
    if (connectString && *connectString) design->SetConnectString(connectString);
    long targetKind = 0;
    if (const long rc = target->DbType(design->ConnectString(), &targetKind)) return rc;
    std::vector<KZQUERYCOLUMN*> copied;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!IsCopied(*this, c)) continue;
        if (!c->currentValue) c->AllocateData(KZTYPE_TEXT);
        // A temporary copy is the engine's: on dBase it keeps its texts as
        // UTF-8, up to 4 bytes a character, in at most the widest field.
        long width = c->width;
        if (!named && targetKind == KZDBTYPE_DBASE && c->currentValue->DataType() == KZTYPE_TEXT && width >= 1 &&
            width <= 254)
            width = std::min(254L, 4 * width);
        auto* column = design->AddColumn(c->Name(), "", static_cast<short>(c->currentValue->DataType()), width,
                                         static_cast<short>(c->decimals), static_cast<short>(c->nullable), "", "",
                                         "", "");
        // A floating column stays floating: its copy declares no places.
        const bool summed = c->totalFunction == KZTOTAL_COUNT || c->totalFunction == KZTOTAL_SUM ||
                            c->totalFunction == KZTOTAL_AVG;
        if (column) kzquery::KeepDeclaredDigits(*column->Data(), targetKind, kzquery::TotalWidth(*c, targetKind));
        if (column && c->floating && !summed) column->Data()->decimals.Clear();
        copied.push_back(c);
    }
    // Copies a killed job left in this data source go first. The copy is a
    // work table, listed from before it is made until a stored design names
    // it or it is dropped.
    ReclaimWorkTables(*target, design->ConnectString());
    design->listAsWorkTable = true;
    design->utf8Texts = !named;
    if (const long rc = design->CreateDb()) return rc;
    table.Str(design->DbName());
    const std::string dataSource = design->ConnectString();
    const std::string physical = design->DbName();

    // The rows, over a connection of the copy's own.
    long rc = 0;
    {
        KZDB copy(target);
        std::string sql;
        rc = StatementOnTable(target, dataSource.c_str(), "select * from ", physical.c_str(), sql);
        if (rc == 0) rc = copy.Connect(dataSource.c_str());
        const bool connected = rc == 0;
        // The rows go in as one transaction: a commit per row would sync the
        // file once per row. The DB2 kinds' transaction spans every DB2
        // connection of the process: there, and for a driver without
        // transactions, each row is written as it comes.
        bool inTrans = false;
        long kind = 0;
        if (rc == 0 && copy.DbType(&kind) == 0 && (kind == KZDBTYPE_ORACLE || kind == KZDBTYPE_DBASE)) {
            if (copy.BeginTrans() == 0) inTrans = true;
            else ClearLastError();
        }
        // Forward-only where the query library writes: the result then
        // keeps only the row being written, not every row written.
        if (rc == 0) rc = copy.Open(sql.c_str(), inTrans ? 1 : 0);
        bool opened = rc == 0;
        // The rows cross to the database thread in sets; each write starts
        // the next row's new record (one left unwritten goes with Close).
        if (rc == 0) rc = copy.WriteBehind(true);
        bool newRecord = false;
        kzquery::RoundingCount rounding;
        std::vector<long> places;
        for (auto* it = design->FirstColumnItem(); it; it = it->Next())
            places.push_back(kzquery::PlacesKept(*it->Data(), targetKind));
        places.resize(copied.size(), -1);
        kzquery::CutValueWatch watch;
        // The rows of a query evaluated in the engine come from its work
        // table: a value read cut on the way there is in it cut.
        if (std::string cut; rc == 0 && !localResultTable.IsEmpty() && watch.CutBefore(cut))
            rc = LogError("%s  A copy stores every value whole; the rows cannot be copied.", cut.c_str());
        while (rc == 0) {
            watch.BeforeFetch();
            rc = FetchNext();
            if (rc == KZ_EOF) {
                ClearLastError();
                rc = 0;
                break;
            }
            // A value that arrived cut is refused with its row, never
            // stored as if whole.
            std::string cut;
            if (rc == 0 && watch.Cut(cut) && StoresCutValue(cut, copied))
                rc = LogError("%s  A copy stores every value whole; the row cannot be copied.", cut.c_str());
            if (rc == 0 && !newRecord) rc = copy.CreateNewRecord();
            short n = 1;
            for (size_t i = 0; rc == 0 && i < copied.size(); ++i) {
                rounding.Count(copied[i]->currentValue, places[i], copied[i]->Name());
                rc = copy.PutColumn(n++, *copied[i]->currentValue);
            }
            newRecord = false;
            if (rc == 0) rc = copy.UpdateAndCreateNewRecord(0);
            if (rc == 0) newRecord = true;
        }
        // After a failure of the rows read, the rows kept before it are
        // written first: one of them that fails came first.
        if (rc != 0 && copy.WritesPending()) {
            HoldError(1);
            const long failed = copy.FlushWrites();
            HoldError(0);
            if (failed) rc = copy.WriteFailure();
        }
        // The copy is done only once its last set is written and its close
        // (the DB2 kinds' commit) holds: a failure there fails the copy.
        if (rc == 0) rc = copy.FlushWrites();
        if (rc == 0 && opened) {
            opened = false;
            rc = copy.Close();
        }
        if (rc == 0 && inTrans) {
            rc = copy.CommitTrans();
            if (rc == 0) inTrans = false;
        }
        HoldError(1);
        if (opened) copy.Close();
        if (inTrans) copy.RollbackTrans();
        if (connected) copy.Disconnect();
        HoldError(0);
        if (rc == 0) rounding.Warn();
    }
    if (rc != 0) {
        DropTableHeld(target, dataSource.c_str(), physical.c_str());
        table.Str("");
        return rc;
    }

    // The copy holds: only now is the design stored under its name, its
    // record written in place of the one it replaces in one step, and only
    // once that record names the copy is the old physical table dropped.
    // The old table is a work table from before the record is rewritten:
    // a kill leaves the old design with its table, or the new design with
    // its table and the old one listed for reclaim.
    if (named) {
        std::string oldSource, oldPhysical;
        if (replaces[KZOBJ_TABLE]) {
            KZSTRING record, field;
            rc = target->GetObjectRecord(KZOBJ_TABLE, name, record, 0, 0, 0);
            long position = 0;
            GetFieldFromClipboard(record, position, field);
            GetFieldFromClipboard(record, position, field);
            oldPhysical = field.Text();
            GetFieldFromClipboard(record, position, field);
            oldSource = field.Text();
        }
        if (rc == 0 && !oldPhysical.empty()) ListWorkTable(*target, oldSource.c_str(), oldPhysical.c_str());
        const long replacing = replaces[KZOBJ_TABLE] ? long(KZOBJ_TABLE) : replaces[KZOBJ_QUERY] ? long(KZOBJ_QUERY) : 0L;
        bool written = false;
        if (rc == 0) rc = design->SaveReplacing(replacing, written);
        // A query of the same name beside a replaced table design.
        if (rc == 0 && replacing == KZOBJ_TABLE && replaces[KZOBJ_QUERY]) {
            rc = target->DeleteObject(KZOBJ_QUERY, name, 0);
            if (rc == KZ_EOF) rc = ClearLastError();
        }
        if (written) UnlistWorkTable(*target, dataSource.c_str(), physical.c_str());
        if (!oldPhysical.empty()) {
            // The old table goes only once no design names it.
            if (written) DropTableHeld(target, oldSource.c_str(), oldPhysical.c_str());
            else UnlistWorkTable(*target, oldSource.c_str(), oldPhysical.c_str());
        }
        if (rc != 0) {
            if (!written) DropTableHeld(target, dataSource.c_str(), physical.c_str());
            table.Str("");
            return rc;
        }
    }

    // The copied columns now point at the new table's columns.
    auto* tc = design->FirstColumnItem();
    for (KZQUERYCOLUMN* c : copied) {
        if (!tc) break;
        copiedColumns.push_back({c, c->dbExpression.Text(), tc->Data()->DbName()});
        c->expression.Str(tc->Data()->Name());
        c->savedDbExpression.Str(c->dbExpression.Text());
        c->dbExpression.Str(tc->Data()->DbName());
        tc = tc->Next();
    }
    return 0;
}

long KZQUERY::ReplaceSourcesWithTempTables() {
    // The data source most sources use (the first of equal counts); the
    // work data source when every source is a saved query.
    cursorDataSource.Str(database ? database->WorkConnectString() : "");
    long best = 0;
    for (auto* it = sources.First(); it; it = it->Next()) {
        const KZQUERYSOURCE* s = it->Data();
        if (s->connectString.IsEmpty()) continue;
        long count = 0;
        for (auto* o = sources.First(); o; o = o->Next())
            if (o->Data()->connectString.IComp(s->connectString.Text()) == 0) ++count;
        if (count > best) {
            best = count;
            cursorDataSource.Str(s->connectString.Text());
        }
    }

    long rc = 0;
    for (auto* it = sources.First(); it && rc == 0; it = it->Next()) {
        KZQUERYSOURCE* s = it->Data();
        s->temporaryTable.Str("");
        const bool savedQuery = s->connectString.IsEmpty();
        if (!savedQuery && s->connectString.IComp(cursorDataSource.Text()) == 0) continue;

        KZQUERY* loaded = nullptr;
        if (savedQuery) {
            rc = database->LoadQuery(&loaded, s->name.Text());
        } else {
            const std::string sql = "SELECT * FROM [" + std::string(s->name.Text()) + "]";
            rc = database->CreateQuery(&loaded, "TEMP", sql.c_str());
        }
        std::unique_ptr<KZQUERY> copyQuery(loaded);
        if (rc != 0) break;
        if (savedQuery && copyQuery->QueryKind() != KZQUERY_SELECT) {
            rc = LogError("Action query '%s' may not be used as a query source.", copyQuery->Name());
            break;
        }
        if (!savedQuery) {
            // Made to copy a table: evaluated locally, and its row
            // identifier goes along so that the copy's rows keep it.
            copyQuery->parent = this;
            for (auto* c = copyQuery->columns.First(); c; c = c->Next())
                if (c->Data()->hiddenRowId) c->Data()->shown = 1;
        }
        KZSTRING t;
        if ((rc = copyQuery->CopyToTempTable(cursorDataSource.Text(), t)) != 0) break;
        s->savedTableName.Str(s->tableName.Text());
        s->tableName.Str(t.Text());
        s->temporaryTable.Str(t.Text());

        // This query's columns of the source read the copy's columns: each
        // finds the column that was copied from the same table column (a
        // calculated one, which has none, by its name) and takes its
        // physical name in the copy.
        const auto& copied = copyQuery->copiedColumns;
        for (auto* ci = columns.First(); ci; ci = ci->Next()) {
            KZQUERYCOLUMN* c = ci->Data();
            if (c->source != s || c->IsStar()) continue;
            const KZQUERY::CopiedColumn* match = nullptr;
            for (const auto& m : copied) {
                const KZQUERYCOLUMN* lc = m.column;
                if (c->tableColumn.IsEmpty() || !lc->sourceTable) continue;
                if (lc->tableColumn.IComp(c->tableColumn.Text()) != 0) continue;
                if (c->sourceTable && lc->sourceTable->table.IComp(c->sourceTable->table.Text()) != 0) continue;
                match = &m;
                break;
            }
            if (!match)
                for (const auto& m : copied)
                    if (m.column->name.IComp(c->name.Text()) == 0) {
                        match = &m;
                        break;
                    }
            if (match) c->dbExpression.Str(match->physical.c_str());
            if (savedQuery) c->readOnly = c->tableColumn.IsEmpty() || !match ? 1 : match->column->readOnly;
        }

        // The saved query's unique keys, in the copy's names.
        if (savedQuery) {
            for (auto* k = copyQuery->uniqueKeys.First(); k; k = k->Next()) {
                const std::string entry = k->Data()->Text();
                std::vector<std::string> items;
                for (size_t from = 0; from < entry.size();) {
                    const size_t semi = entry.find(';', from);
                    items.push_back(entry.substr(from, semi == std::string::npos ? std::string::npos : semi - from));
                    if (semi == std::string::npos) break;
                    from = semi + 1;
                }
                if (items.empty()) continue;
                std::string made = std::string(s->tableName.Text()) + ";";
                bool complete = true;
                for (size_t i = 1; i < items.size() && complete; ++i) {
                    const KZQUERY::CopiedColumn* found = nullptr;
                    for (const auto& m : copied) {
                        const KZQUERYCOLUMN* lc = m.column;
                        if (!lc->resultColumn || lc->readOnly || !lc->source) continue;
                        if (strcasecmp(m.before.c_str(), items[i].c_str()) != 0) continue;
                        if (lc->source->tableName.IComp(items[0].c_str()) != 0) continue;
                        found = &m;
                        break;
                    }
                    if (found) made += found->physical + ";";
                    else complete = false;
                }
                if (!complete) continue;
                auto text = std::make_unique<KZSTRING>();
                text->Str(made.c_str());
                if (uniqueKeys.AddLast(text.get())) text.release();
            }
        }
    }
    if (rc != 0) {
        HoldError(1);
        DeleteTempTables();
        HoldError(0);
    }
    return rc;
}

long KZQUERY::DeleteTempTables() {
    long first = 0;
    for (auto* it = sources.First(); it; it = it->Next()) {
        KZQUERYSOURCE* s = it->Data();
        if (s->temporaryTable.IsEmpty()) continue;
        const std::string temporary = s->temporaryTable.Text();
        s->temporaryTable.Str("");
        s->tableName.Str(s->savedTableName.Text());
        // The rest are dropped after a failure; the first failure counts.
        if (first) HoldError(1);
        std::string sql;
        long rc = StatementOnTable(database, cursorDataSource.Text(), "drop table ", temporary.c_str(), sql);
        if (rc == 0) {
            KZDB copy(database);
            rc = copy.Connect(cursorDataSource.Text());
            if (rc == 0) {
                rc = copy.Execute(sql.c_str());
                if (rc == 0) UnlistWorkTable(*database, cursorDataSource.Text(), temporary.c_str());
                HoldError(1);
                copy.Disconnect();
                HoldError(0);
            }
        }
        if (first) HoldError(0);
        else first = rc;
    }
    return first;
}

// With totals the local pass keeps only what the total columns hold, so a
// base column is read from the base SELECT only when an expression the pass
// evaluates (every result column's) or a condition names it, also through
// other columns. A name counts for every column it could mean, as the
// evaluator matches names (by name, and by alias where one is given); an
// expression that does not parse whole makes every column read.
void KZQUERY::MarkLocallyReadColumns() {
    for (auto* it = columns.First(); it; it = it->Next()) it->Data()->readLocally = true;
    if (!totals) return;
    std::vector<std::string> names;  // references not yet resolved
    bool whole = true;               // every expression parsed to its end
    const auto collect = [&](KZSYNTAXTREE* tree) {
        for (KZSYNTAXTREE* n = tree ? tree->FirstNodeInSubtree(tree) : nullptr; n; n = n->NextNodeInSubtree(tree)) {
            const KZSYNTAXNODE* d = n->Data();
            if (d->isFunction || n->LeftSubtree() || n->RightSubtree()) continue;
            const char first = d->text.Text()[0];
            if (first == '\0' || first == '\'' || (first >= '0' && first <= '9')) continue;
            names.emplace_back(d->text.Text());
        }
    };
    const auto parse = [&](const char* text) {
        KZSTRING expr;
        expr.Str(text);
        long pos = 0;
        KZSYNTAXTREE* tree = nullptr;
        HoldError(1);
        const long rc = GetExpr(expr, pos, &tree);
        HoldError(0);
        kzquery::TreeHolder hold(tree);
        if (rc != 0) whole = false;
        for (const char* p = expr.Text() + pos; rc == 0 && *p; ++p)
            if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') whole = false;
        collect(tree);
    };
    const auto reference = [](const KZQUERYCOLUMN* c, const char* name) {
        return c->source ? "[" + std::string(c->source->alias.Text()) + "]." + name : std::string(name);
    };
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->IsStar()) continue;
        for (auto* ci = c->conditions.First(); ci; ci = ci->Next()) {
            KZSTRING ref, criteria;
            ref.Str(reference(c, ("[" + std::string(c->name.Text()) + "]").c_str()).c_str());
            criteria.Str(ci->Data()->text.Text());
            long pos = 0;
            KZSYNTAXTREE* tree = nullptr;
            HoldError(1);
            const long rc = ParseConditionExpr(ref, criteria, pos, &tree);
            HoldError(0);
            kzquery::TreeHolder hold(tree);
            if (rc != 0) whole = false;
            collect(tree);
            names.push_back(ref.Text());
        }
    }
    std::set<const KZQUERYCOLUMN*> followed, read;
    for (auto* it = columns.First(); it; it = it->Next())
        if (it->Data()->resultColumn && !it->Data()->IsStar()) names.push_back("[" + std::string(it->Data()->name.Text()) + "]");
    while (!names.empty() && whole) {
        const std::string name = names.back();
        names.pop_back();
        KZSTRING src, col;
        SplitColumnReference(name.c_str(), src, col);
        if (col.IsEmpty()) continue;
        for (auto* it = columns.First(); it; it = it->Next()) {
            const KZQUERYCOLUMN* c = it->Data();
            if (c->name.IComp(col.Text()) != 0) continue;
            if (!src.IsEmpty() && (!c->source || c->source->alias.IComp(src.Text()) != 0)) continue;
            if (!c->resultColumn) {
                read.insert(c);
            } else if (!c->IsStar() && !c->CountsRows() && followed.insert(c).second) {
                if (c->source) names.push_back(reference(c, c->expression.Text()));
                else parse(c->expression.Text());
            }
        }
    }
    if (!whole) return;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!c->resultColumn && c->source) c->readLocally = read.count(c) > 0;
    }
}
