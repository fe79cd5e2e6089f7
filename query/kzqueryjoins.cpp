// Joins between the base columns of two sources, and table relations saved
// from them.
#include <memory>

#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzrelation.h"
#include "query/kzquery.h"

namespace {

// Compares the two joins' source pairs without regard to order, so O–C and C–O count as the same.
bool SameSources(const KZQUERYJOIN* a, const KZQUERYJOIN* b) {
    const KZQUERYSOURCE* a1 = a->left->source;
    const KZQUERYSOURCE* a2 = a->right->source;
    const KZQUERYSOURCE* b1 = b->left->source;
    const KZQUERYSOURCE* b2 = b->right->source;
    return (a1 == b1 && a2 == b2) || (a1 == b2 && a2 == b1);
}

}  // namespace

// Sets the flag on every join between the same two sources, the one passed included, since one
// relation covers all of them.
void KZQUERY::SetSavedFlag(KZQUERYJOIN* join, long value) {
    for (auto* it = joins.First(); it; it = it->Next())
        if (SameSources(it->Data(), join)) it->Data()->savedRelation = value;
}

long KZQUERY::AddJoin(KZQUERYJOIN** out, const char* leftAlias, const char* leftColumn, const char* rightAlias,
                      const char* rightColumn, long type, long saved) {
    // Returns code 97 for a missing argument and 112 when both aliases name the same source.
    if (!out || !leftAlias || !leftColumn || !rightAlias || !rightColumn) return LogKzErr(97, "query", __LINE__);
    *out = nullptr;
    KZSTRING la, ra;
    la.Str(leftAlias);
    ra.Str(rightAlias);
    // Aliases are unique without regard to case, so Orders and orders are
    // the same source.
    if (la.IComp(rightAlias) == 0) return LogKzErr(112, "query", __LINE__);
    KZQUERYCOLUMN* left = nullptr;
    KZQUERYCOLUMN* right = nullptr;
    // Only the sources' own columns can be joined, so result columns and columns without a source
    // are skipped.
    for (auto* it = columns.First(); it && !(left && right); it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->resultColumn || !c->source) continue;
        if (!left && c->source->alias.IComp(leftAlias) == 0 && c->name.IComp(leftColumn) == 0) left = c;
        else if (!right && c->source->alias.IComp(rightAlias) == 0 && c->name.IComp(rightColumn) == 0) right = c;
    }
    // When either column is not found no join is made, and the call succeeds with *out left null.
    if (!left || !right) return 0;
    KZQUERYJOIN* join = nullptr;
    // A join between the same two columns, in either direction, is reused with the new type, so
    // this call adds no second copy.
    for (auto* it = joins.First(); it && !join; it = it->Next()) {
        KZQUERYJOIN* j = it->Data();
        if ((j->left == left && j->right == right) || (j->left == right && j->right == left)) join = j;
    }
    if (join) {
        join->type = type;
    } else {
        auto made = std::make_unique<KZQUERYJOIN>();
        made->left = left;
        made->right = right;
        made->type = type;
        // If the list refuses the join, the unique_ptr frees it.
        if (!joins.AddLast(made.get())) return LogError("Out of memory adding a join.");
        join = made.release();
    }
    join->savedRelation = saved;
    *out = join;
    // Only an unsaved join on an open database is checked. HoldError brackets the check so its
    // failures are not reported.
    if (saved == 0 && database && database->IsOpen()) {
        // Whether a stored relation matches is a hint for the host; a join
        // that makes no relation is no error here.
        HoldError(1);
        KZRELATION* relation = nullptr;
        if (CreateRelationFromJoin(&relation, join) == 0) {
            // FindDuplicateRelation returns 0 when the relation is already stored, and every join
            // between the two sources is then marked saved.
            if (relation->FindDuplicateRelation(database) == 0) SetSavedFlag(join, 1);
            delete relation;
        }
        HoldError(0);
    }
    return 0;
}

// The left source references the right one. Every primary key column of the right source must be
// joined to a column of the left, and no join between them may use a right column outside the key.
// Both sources must be tables with connect strings, so subqueries are refused.
long KZQUERY::CreateRelationFromJoin(KZRELATION** out, KZQUERYJOIN* join) {
    if (!join || !join->left || !join->right)
        return LogError("You need to select a join between two tables before trying to save a table relation.");
    KZQUERYSOURCE* L = join->left->source;
    KZQUERYSOURCE* R = join->right->source;
    if (!L || !R || L->connectString.IsEmpty() || R->connectString.IsEmpty())
        return LogError("Only joins between tables may be saved as relations.  Joins involving subqueries "
                        "cannot be relations.");
    // Reports whether rc is joined, in either direction, to a column of L; lc receives that column
    // when it is not null.
    auto joinedTo = [&](KZQUERYCOLUMN* rc, KZQUERYCOLUMN** lc) {
        for (auto* it = joins.First(); it; it = it->Next()) {
            KZQUERYJOIN* j = it->Data();
            if (j->right == rc && j->left->source == L) {
                if (lc) *lc = j->left;
                return true;
            }
            if (j->left == rc && j->right->source == L) {
                if (lc) *lc = j->right;
                return true;
            }
        }
        return false;
    };
    // keyColumns counts the right table's key columns, whose positions the loop below takes to run
    // from 1 to keyColumns.
    long keyColumns = 0;
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (c->source != R || c->resultColumn || c->primaryKeyPosition == 0) continue;
        ++keyColumns;
        if (!joinedTo(c, nullptr))
            return LogError("Relation cannot be saved because the '%s' column of the primary key of the '%s' table "
                            "is not included in the join.",
                            c->name.Text(), R->name.Text());
    }
    for (auto* it = joins.First(); it; it = it->Next()) {
        KZQUERYJOIN* j = it->Data();
        KZQUERYCOLUMN* rc = nullptr;
        if (j->left->source == L && j->right->source == R) rc = j->right;
        else if (j->left->source == R && j->right->source == L) rc = j->left;
        if (rc && rc->primaryKeyPosition == 0)
            return LogError("Relation cannot be saved because the join includes the '%s' column of the '%s' table "
                            "which is not part of the primary key.",
                            rc->name.Text(), R->name.Text());
    }
    // The caller owns the relation once it is stored in *out; on any earlier return nothing is
    // allocated.
    auto relation = std::make_unique<KZRELATION>(database);
    relation->referencingTable.Str(L->name.Text());
    relation->referencedTable.Str(R->name.Text());
    // The referencing columns are added in key order. With key A at position 1 and B at 2, joins
    // L.x = R.B and L.y = R.A add y, then x.
    for (long position = 1; position <= keyColumns; ++position) {
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (c->source != R || c->resultColumn || c->primaryKeyPosition != position) continue;
            for (auto* jt = joins.First(); jt; jt = jt->Next()) {
                KZQUERYJOIN* j = jt->Data();
                if (j->right == c && j->left->source == L) relation->AddColumn(j->left->name.Text());
                else if (j->left == c && j->right->source == L) relation->AddColumn(j->right->name.Text());
            }
        }
    }
    *out = relation.release();
    return 0;
}

long KZQUERY::SaveRelation(KZQUERYJOIN* join) {
    KZRELATION* made = nullptr;
    if (long rc = CreateRelationFromJoin(&made, join)) return rc;
    std::unique_ptr<KZRELATION> relation(made);
    // 0 means the relation is already stored and KZ_EOF means none matches; anything else is a
    // failure and is passed on.
    const long found = relation->FindDuplicateRelation(database);
    if (found == 0) return LogError("Relation has already been saved.");
    if (found != KZ_EOF) return found;
    // The KZ_EOF left by the search is cleared before the insert.
    ClearLastError();
    KZSTRING record;
    if (long rc = relation->CopyToRec(record)) return rc;
    if (long rc = database->InsertObjectRecord(KZOBJ_RELATION, record)) return rc;
    // Every join between the two sources is marked saved only after the record is inserted.
    SetSavedFlag(join, 1);
    return 0;
}

long KZQUERY::DeleteRelation(KZQUERYJOIN* join) {
    KZRELATION* made = nullptr;
    if (long rc = CreateRelationFromJoin(&made, join)) return rc;
    std::unique_ptr<KZRELATION> relation(made);
    // The flags are cleared only after the stored relation is deleted, so a failed delete leaves
    // them as they were.
    if (long rc = relation->DeleteStored(database)) return rc;
    SetSavedFlag(join, 0);
    return 0;
}
