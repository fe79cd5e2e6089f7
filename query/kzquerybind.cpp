// Bound expressions of the local pass (kzquerybind.h).
#include "query/kzquerybind.h"

#include <cstring>

#include "base/kzerror.h"
#include "query/kzqueryparts.h"
#include "sql/kzeval.h"

namespace {

// Whether the evaluator hands the leaf's text to the identifier callback.
bool IsNameLeaf(const KZSYNTAXTREE* n) {
    if (n->LeftSubtree() || n->RightSubtree() || n->Data()->isFunction) return false;
    const KZSTRING& text = n->Data()->text;
    // The first byte decides: a letter, '[' or a byte from 0x80 up starts a name, as a column or
    // host reference would.
    const unsigned char c = static_cast<unsigned char>(text.Text()[0]);
    const bool name = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '[' || c >= 0x80;
    if (!name) return false;
    // TRUE, FALSE and NULL, in any case, are literals and are never bound to a column.
    return text.IComp("TRUE") != 0 && text.IComp("FALSE") != 0 && text.IComp("NULL") != 0;
}

}  // namespace

// Each instance links itself in front of the query's current bindings; the destructor puts the
// previous ones back, so bindings nest and must end in reverse order.
KZQUERY::LocalBindings::LocalBindings(KZQUERY* q) : m_q(q), m_previous(q->localBindings) { q->localBindings = this; }

KZQUERY::LocalBindings::~LocalBindings() {
    m_q->localBindings = m_previous;
    // Only the parsed trees are destroyed here; the Tree records themselves go with their
    // unique_ptr.
    for (auto& [text, t] : m_trees)
        if (t->tree) t->tree->DestroyTree();
}

void KZQUERY::LocalBindingsDeleter::operator()(LocalBindings* bindings) const { delete bindings; }

KZQUERYCOLUMN* KZQUERY::LocalBindings::SourceColumn(const KZQUERYCOLUMN* c) {
    // A null result is cached as well, so a column whose reference binds to nothing is not looked
    // up again. Alias "t" and expression "CODE" give "[t].CODE".
    auto it = m_sources.find(c);
    if (it != m_sources.end()) return it->second;
    const std::string ref = "[" + std::string(c->source->alias.Text()) + "]." + c->expression.Text();
    KZQUERYCOLUMN* bound = m_q->BindName(ref.c_str());
    m_sources.emplace(c, bound);
    return bound;
}

KZQUERY::LocalBindings::Tree* KZQUERY::LocalBindings::Bind(const char* expr) {
    auto known = m_byBuffer.find(expr);
    // The pointer hit counts only while the stored text still equals the buffer's contents, as a
    // buffer can later hold another text.
    if (known != m_byBuffer.end() && known->second->text == expr) return known->second;
    auto& slot = m_trees[expr];
    if (slot) {
        m_byBuffer[expr] = slot.get();
        return slot.get();
    }
    // The slot exists before parsing, so a text that does not parse is kept with a null tree and
    // never parsed again.
    slot = std::make_unique<Tree>();
    slot->text = expr;
    m_byBuffer[expr] = slot.get();
    KZSTRING text;
    text.Str(expr);
    long pos = 0;
    KZSYNTAXTREE* tree = nullptr;
    HoldError(1);  // a text that does not parse is reported by the plain way
    const long rc = GetExpr(text, pos, &tree);
    HoldError(0);
    if (rc != 0 || !tree) return slot.get();
    slot->tree = tree;
    // Every node's parsed text is saved for the restore after each evaluation; a name leaf is
    // bound only when BindName finds exactly one column, keyed by the node's text object that
    // BoundName looks up.
    for (KZSYNTAXTREE* n = tree->FirstNodeInSubtree(tree); n; n = n->NextNodeInSubtree(tree)) {
        KZSYNTAXNODE* d = n->Data();
        slot->texts.emplace_back(d, d->text.Text());
        if (!IsNameLeaf(n)) continue;
        if (KZQUERYCOLUMN* c = m_q->BindName(d->text.Text())) m_names.emplace(&d->text, c);
    }
    return slot.get();
}

long KZQUERY::LocalBindings::Evaluate(const char* expr, KZSTRING& value, long& type) {
    Tree* t = expr && *expr ? Bind(expr) : nullptr;
    // A tree already in use, as when the text is reached again within its own evaluation, is not
    // entered twice.
    if (!t || !t->tree || t->busy)
        return ::Evaluate(m_q->Database(), expr, value, type, m_q, &KZQUERY::EvalColumnName, 0);
    value.Str("");
    type = KZTYPE_TEXT;
    t->busy = true;
    const long rc = EvaluateExprTree(m_q->Database(), t->tree, value, type, m_q, KZAGG_NONE, &KZQUERY::EvalColumnName, 0);
    // The nodes get their parsed texts back for the next row.
    for (auto& [node, parsed] : t->texts) {
        // When the node's buffer is larger than the parsed text, text and terminator are copied
        // into it in place; otherwise the text is set anew.
        if (node->text.Size() > parsed.size())
            std::memcpy(node->text.Buffer(), parsed.c_str(), parsed.size() + 1);
        else
            node->text.Str(parsed.c_str());
        node->valueType = 0;
    }
    t->busy = false;
    return rc;
}

KZQUERYCOLUMN* KZQUERY::BindName(const char* name) {
    // Null leaves the name to be resolved per row by the plain callback.
    if (!cursor) return nullptr;
    // A name is checked against the host identifiers once; names found not to be one are
    // remembered in unknownHostNames, and a known one or a failed check binds nothing.
    if (!unknownHostNames.count(name)) {
        bool known = false;
        KZSTRING value;
        long type = KZTYPE_TEXT;
        HoldError(1);
        const long rc = kzquery::HostIdentifier(Database(), name, value, type, known);
        HoldError(0);
        if (rc != 0 || known) return nullptr;
        unknownHostNames.insert(name);
    }
    KZSTRING src, col;
    SplitColumnReference(name, src, col);
    if (col.IsEmpty()) return nullptr;
    KZQUERYCOLUMN* match = nullptr;
    // Columns for which TakesName holds are searched first, the others only when none of those
    // matches.
    for (bool preferred : {true, false}) {
        for (auto* it = columns.First(); it; it = it->Next()) {
            KZQUERYCOLUMN* c = it->Data();
            if (TakesName(c) != preferred || c->name.IComp(col.Text()) != 0) continue;
            if (!src.IsEmpty() && (!c->source || c->source->alias.IComp(src.Text()) != 0)) continue;
            if (match) return nullptr;  // more than one: resolved per row, as before
            match = c;
        }
        if (match) break;
    }
    return match;
}

long KZQUERY::EvaluateExpressionText(const char* expr, KZSTRING& value, long& type, long typesOnly) {
    // A types-only pass always goes the plain way.
    if (localBindings && !typesOnly) return localBindings->Evaluate(expr, value, type);
    return ::Evaluate(Database(), expr, value, type, this, &KZQUERY::EvalColumnName, typesOnly);
}
