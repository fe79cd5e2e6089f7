// Which sources and columns of an open query may be changed through it:
// joins must connect every source and be unique on at least one side; with
// a one-to-many join in the result only the many side stays editable.
#include "base/kzfield.h"
#include "query/kzquery.h"

namespace {

// The table name a unique-key list belongs to is its first item, compared
// whole.
bool KeyListOf(const KZSTRING* list, const char* table) {
    KZSTRING first;
    ValueListItem(list->Text(), 0, first);
    return first.IComp(table) == 0;
}

// A null join side yields a null source, so the comparisons below treat that side as joined to
// nothing.
KZQUERYSOURCE* LeftSource(const KZQUERYJOIN* j) { return j->left ? j->left->source : nullptr; }
KZQUERYSOURCE* RightSource(const KZQUERYJOIN* j) { return j->right ? j->right->source : nullptr; }

}  // namespace

// Returns 1 when some join between the two sources, in either orientation, names the column as the
// expression on source's own side. A match on other's side does not count.
long KZQUERY::IsColumnInJoin(KZQUERYSOURCE* source, KZQUERYSOURCE* other, const char* column) {
    for (auto* it = joins.First(); it; it = it->Next()) {
        const KZQUERYJOIN* j = it->Data();
        if (LeftSource(j) == source && RightSource(j) == other && j->left->dbExpression.IComp(column) == 0) return 1;
        if (LeftSource(j) == other && RightSource(j) == source && j->right->dbExpression.IComp(column) == 0) return 1;
    }
    return 0;
}

// Writes the flag on source's side of every join that links source and other, whichever side each
// join puts source on. All joins between one pair therefore carry the same verdict for that side.
void KZQUERY::SetJoinSideUniqueFlag(KZQUERYSOURCE* source, KZQUERYSOURCE* other, unsigned long value) {
    for (auto* it = joins.First(); it; it = it->Next()) {
        KZQUERYJOIN* j = it->Data();
        if (LeftSource(j) == source && RightSource(j) == other) j->leftUnique = static_cast<long>(value);
        if (LeftSource(j) == other && RightSource(j) == source) j->rightUnique = static_cast<long>(value);
    }
}

// Uses the same pairing as the unique flag. CheckJoinsForUniqueness reads this flag to visit each
// neighbour only once.
void KZQUERY::SetJoinSideCheckedFlag(KZQUERYSOURCE* source, KZQUERYSOURCE* other, unsigned long value) {
    for (auto* it = joins.First(); it; it = it->Next()) {
        KZQUERYJOIN* j = it->Data();
        if (LeftSource(j) == source && RightSource(j) == other) j->leftChecked = static_cast<long>(value);
        if (LeftSource(j) == other && RightSource(j) == source) j->rightChecked = static_cast<long>(value);
    }
}

// The saved table name wins when it is set, so key lists are matched against it and not against
// the current tableName.
void KZQUERY::CheckJoinsForUniqueness(KZQUERYSOURCE* s) {
    const char* table = s->savedTableName.IsEmpty() ? s->tableName.Text() : s->savedTableName.Text();
    s->hasUniqueKey = 0;
    for (auto* k = uniqueKeys.First(); k && !s->hasUniqueKey; k = k->Next())
        if (KeyListOf(k->Data(), table)) s->hasUniqueKey = 1;

    // A key makes s unique toward other when every column after the table name appears on s's side
    // of the joins to other. With the list ORDERS,ID and a join on ID, item 1 is ID and item 2 is
    // empty at i = 2, so unique is 1. A list holding only ORDERS stops at i = 1 and gives 0.
    auto decide = [&](KZQUERYSOURCE* other) {
        unsigned long unique = 0;
        for (auto* k = uniqueKeys.First(); k && !unique; k = k->Next()) {
            if (!KeyListOf(k->Data(), table)) continue;
            KZSTRING item;
            for (long i = 1;; ++i) {
                ValueListItem(k->Data()->Text(), i, item);
                if (item.IsEmpty()) {
                    unique = i > 1;  // a key of no column covers nothing
                    break;
                }
                if (!IsColumnInJoin(s, other, item.Text())) break;
            }
        }
        SetJoinSideUniqueFlag(s, other, unique);
        SetJoinSideCheckedFlag(s, other, 1);
    };
    // Takes the first join touching s whose s side is unchecked and decides for its partner.
    // Because decide marks every join of that pair checked, each neighbour is handled once and the
    // loop ends. Callers must clear the checked flags first.
    for (;;) {
        KZQUERYSOURCE* other = nullptr;
        for (auto* it = joins.First(); it && !other; it = it->Next()) {
            const KZQUERYJOIN* j = it->Data();
            if (LeftSource(j) == s && !j->leftChecked) other = RightSource(j);
            else if (RightSource(j) == s && !j->rightChecked) other = LeftSource(j);
        }
        if (!other) break;
        decide(other);
    }
}

long KZQUERY::UnjoinedSourcesExist() {
    if (sources.Count() < 2) return 0;
    for (auto* it = sources.First(); it; it = it->Next()) it->Data()->reached = 0;
    // Here leftChecked serves as a visited mark for the whole join, which overwrites the flags the
    // uniqueness pass relies on.
    for (auto* it = joins.First(); it; it = it->Next()) it->Data()->leftChecked = it->Data()->rightChecked = 0;
    // The flood starts from the first join. With no joins nothing is reached, so two or more
    // sources give a result of 1.
    if (auto* first = joins.First()) {
        first->Data()->leftChecked = 1;
        if (LeftSource(first->Data())) LeftSource(first->Data())->reached = 1;
        if (RightSource(first->Data())) RightSource(first->Data())->reached = 1;
    }
    // Repeats until a pass adds nothing. Any unvisited join that shares a non-null source with a
    // visited one becomes visited and marks its sources reached, so the reached sources are those
    // connected to the first join.
    for (bool changed = true; changed;) {
        changed = false;
        for (auto* a = joins.First(); a; a = a->Next()) {
            if (!a->Data()->leftChecked) continue;
            for (auto* b = joins.First(); b; b = b->Next()) {
                KZQUERYJOIN* k = b->Data();
                if (k->leftChecked) continue;
                KZQUERYSOURCE* js[2] = {LeftSource(a->Data()), RightSource(a->Data())};
                KZQUERYSOURCE* ks[2] = {LeftSource(k), RightSource(k)};
                bool common = false;
                for (auto* x : js)
                    for (auto* y : ks) common = common || (x && x == y);
                if (!common) continue;
                k->leftChecked = 1;
                for (auto* y : ks)
                    if (y) y->reached = 1;
                changed = true;
            }
        }
    }
    for (auto* it = sources.First(); it; it = it->Next())
        if (!it->Data()->reached) return 1;
    return 0;
}

// Returns a bit set over the joins reachable from s, each judged from the side the walk entered
// by: 1 when that side is unique and the far side is not, 2 for the reverse, 3 for both. With
// orders keyed by ID joined to lines on ID, orders gets 1 and lines gets 2.
long KZQUERY::JoinSide(KZQUERYSOURCE* s) {
    if (sources.Count() < 2) return 0;
    for (auto* it = joins.First(); it; it = it->Next()) it->Data()->leftChecked = it->Data()->rightChecked = 0;
    long result = 0;
    auto look = [&](const KZQUERYJOIN* j, bool leftSide) {
        const long mine = leftSide ? j->leftUnique : j->rightUnique;
        const long theirs = leftSide ? j->rightUnique : j->leftUnique;
        if (mine && !theirs) result |= 1;
        if (!mine && theirs) result |= 2;
    };
    auto enter = [&](KZQUERYJOIN* j, KZQUERYSOURCE* from) {
        if (LeftSource(j) == from) {
            j->leftChecked = 1;
            look(j, true);
            return true;
        }
        if (RightSource(j) == from) {
            j->rightChecked = 1;
            look(j, false);
            return true;
        }
        return false;
    };
    for (auto* it = joins.First(); it; it = it->Next()) enter(it->Data(), s);
    for (bool changed = true; changed;) {
        changed = false;
        for (auto* a = joins.First(); a; a = a->Next()) {
            const KZQUERYJOIN* j = a->Data();
            if (!j->leftChecked && !j->rightChecked) continue;
            // The walk continues from the side opposite the one it entered by, so look always sees
            // each join in the direction of travel.
            KZQUERYSOURCE* far = j->leftChecked ? RightSource(j) : LeftSource(j);
            for (auto* b = joins.First(); b; b = b->Next()) {
                KZQUERYJOIN* k = b->Data();
                if (k->leftChecked || k->rightChecked) continue;
                if (enter(k, far)) changed = true;
            }
        }
    }
    return result;
}

long KZQUERY::FindEditableColumns() {
    // DISTINCT, any totalled column, a source not linked to the others, or a join unique on
    // neither side makes the whole query read-only.
    bool allReadOnly = distinct.IntValue() != 0;
    for (auto* it = columns.First(); it && !allReadOnly; it = it->Next())
        if (it->Data()->totalFunction != KZTOTAL_NONE) allReadOnly = true;
    if (!allReadOnly && UnjoinedSourcesExist()) allReadOnly = true;
    if (!allReadOnly) {
        // Clears the flags UnjoinedSourcesExist used as visit marks, so every source's uniqueness
        // pass starts fresh.
        for (auto* it = joins.First(); it; it = it->Next()) it->Data()->leftChecked = it->Data()->rightChecked = 0;
        for (auto* it = sources.First(); it; it = it->Next()) CheckJoinsForUniqueness(it->Data());
        for (auto* it = joins.First(); it && !allReadOnly; it = it->Next())
            if (!it->Data()->leftUnique && !it->Data()->rightUnique) allReadOnly = true;
    }
    if (allReadOnly) {
        for (auto* it = sources.First(); it; it = it->Next()) it->Data()->readOnly = 1;
    } else {
        for (auto* it = sources.First(); it; it = it->Next()) {
            KZQUERYSOURCE* s = it->Data();
            s->readOnly = 0;
            s->joinSide = JoinSide(s);
        }
        // When a result column comes from a source whose joinSide has bit 2, only sources with
        // joinSide exactly 2 stay editable. One-side sources and those with value 3 become
        // read-only.
        bool manyShown = false;
        for (auto* it = columns.First(); it; it = it->Next()) {
            const KZQUERYCOLUMN* c = it->Data();
            if (c->resultColumn && c->source && c->source->joinSide > 1) manyShown = true;
        }
        if (manyShown)
            for (auto* it = sources.First(); it; it = it->Next())
                if (it->Data()->joinSide != 2) it->Data()->readOnly = 1;
    }
    // A column without a source is read-only. With a connect string it follows its source either
    // way. Otherwise it can only become read-only, and an editable source leaves the column's flag
    // as it was.
    for (auto* it = columns.First(); it; it = it->Next()) {
        KZQUERYCOLUMN* c = it->Data();
        if (!c->source) c->readOnly = 1;
        else if (!c->source->connectString.IsEmpty()) c->readOnly = c->source->readOnly;
        else if (c->source->readOnly) c->readOnly = 1;
    }
    // Always returns 0; the outcome is carried in the readOnly flags.
    return 0;
}
