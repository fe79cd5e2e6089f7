// Identifiers of a query's expressions: system identifiers of the host,
// query columns (computed on demand), and parameters the user is asked for.
#include <memory>
#include <string>
#include <vector>

#include "base/kzerror.h"
#include "base/kznumber.h"
#include "catalog/kzdatabase.h"
#include "platform/dialog.h"
#include "query/kzquery.h"
#include "query/kzquerybind.h"
#include "query/kzqueryparts.h"
#include "sql/kzeval.h"

namespace {

// Dialog template 102: a caption, a label and an entry field.
constexpr long kUserValueDialog = 102;
constexpr long kItemCaption = KZDLG_ITEM_CAPTION;
constexpr long kItemPrompt = KZDLG_ITEM_LABEL;
constexpr long kItemEntry = KZDLG_ITEM_NAME;

}  // namespace

// Called with the query as user, a name resolves in this order: a column bound in the local pass,
// then a host identifier, then a column of the query, and last a parameter the user answers. The
// unnamed argument is not read.
long KZQUERY::EvalColumnName(void* user, const char* name, long, KZSTRING& value, long& type, long typesOnly) {
    KZQUERY* q = static_cast<KZQUERY*>(user);
    // A name of a bound tree of the local pass: its column is known.
    if (q->localBindings) {
        KZQUERYCOLUMN* bound = q->localBindings->BoundName(&value);
        if (bound && !q->IsOwnName(bound)) return q->MatchedColumnValue(bound, name, nullptr, value, type, typesOnly);
    }
    // A name the host did not know is not asked again during this open.
    if (!q->unknownHostNames.count(name)) {
        bool known = false;
        if (const long rc = kzquery::HostIdentifier(q->Database(), name, value, type, known)) return rc;
        if (known) return 0;
        // The set only grows while a cursor is open, so without one every lookup asks the host
        // again.
        if (q->cursor) q->unknownHostNames.insert(name);
    }

    KZSTRING src, col;
    SplitColumnReference(name, src, col);
    KZQUERYCOLUMN* match = nullptr;
    // The search prefers columns that take the name. Within each preference it takes finished
    // columns (state 2), then untouched ones (0), and only last one still being computed (1). With
    // two columns named Total, one done and one mid-computation, the name resolves to the done
    // one, so a cycle is reported only when nothing else matches.
    for (bool preferred : {true, false}) {
        for (long state : {2L, 0L, 1L}) {
            for (auto* it = q->columns.First(); it && !match; it = it->Next()) {
                KZQUERYCOLUMN* c = it->Data();
                if (q->TakesName(c) != preferred || c->evaluationState != state || col.IsEmpty() ||
                    c->name.IComp(col.Text()) != 0)
                    continue;
                // An unqualified name matches a column of any source or of none, while a qualified
                // one needs a source with that alias.
                if (!src.IsEmpty() && (!c->source || c->source->alias.IComp(src.Text()) != 0)) continue;
                if (q->IsOwnName(c)) continue;
                match = c;
            }
            if (match) break;
        }
        if (match) break;
    }
    if (!match) return q->PromptUserForIdentifierValue(name, value, type);
    return q->MatchedColumnValue(match, name, nullptr, value, type, typesOnly);
}

// State 0 means not yet computed, 1 means being computed, and 2 means a value is held. Reaching a
// column in state 1 means its own computation led back to it.
long KZQUERY::MatchedColumnValue(KZQUERYCOLUMN* match, const char* name, const KZQUERYCOLUMN* via, KZSTRING& value,
                                 long& type, long typesOnly) {
    if (!match->currentValue) match->AllocateData(KZTYPE_TEXT);
    if (match->evaluationState == 1) {
        // A column whose expression is its own name and that comes back to
        // itself: neither its sources nor the query have such a column.
        if (match->expression.IComp(match->name.Text()) == 0)
            return LogError("Could not find database column for column: '%s'.", match->name.Text());
        // When called from EvaluateColumnValue the name is null, so the message names the source
        // reference of via, for example [o].Amount.
        const std::string ref =
            name ? name : "[" + std::string(via->source->alias.Text()) + "]." + via->expression.Text();
        return LogError("Circular reference created in source of column '%s'.", ref.c_str());
    }
    if (match->evaluationState == 2) {
        match->currentValue->ToEditString(value, nullptr);
        type = match->currentValue->DataType();
        return 0;
    }

    match->evaluationState = 1;
    KZSTRING result;
    long resultType = match->currentValue->DataType();
    // With typesOnly only the result type is kept, and the value is reallocated in the new type
    // when it differs. Otherwise the computed text is stored in the current type.
    const long rc = EvaluateColumnValue(match, result, resultType, typesOnly);
    if (rc == 0) {
        if (typesOnly && resultType != match->currentValue->DataType()) match->AllocateData(resultType);
        if (!typesOnly) match->currentValue->Str(result.Text());
    }
    // The state becomes 2 even when evaluation failed, so a later lookup in the same pass returns
    // the stored value instead of computing again.
    match->evaluationState = 2;
    if (rc == 0) match->currentValue->ToEditString(value, nullptr);
    type = match->currentValue->DataType();
    return rc;
}

// Answers are kept by the unbracketed name, compared without case, so a parameter is asked for
// once and every later use gets the first answer and its type.
long KZQUERY::PromptUserForIdentifierValue(const char* name, KZSTRING& value, long& type) {
    const std::string parm = kzquery::Unbracket(name);
    for (auto* it = parameters.First(); it; it = it->Next()) {
        KZQUERYPARM* p = it->Data();
        if (p->name.IComp(parm.c_str()) != 0) continue;
        type = p->type.IntValue();
        value.Str(p->value.Text());
        return 0;
    }
    const long rc = GetUserValue("Query Parameter", parm.c_str(), value, type, 512);
    if (rc != 0) return rc;
    auto p = std::make_unique<KZQUERYPARM>();
    p->name.Str(parm.c_str());
    p->type.Int(type);
    p->value.Str(value.GetText());
    // The list takes ownership only when the add succeeds; otherwise the parameter is freed and
    // the answer is still returned.
    if (parameters.AddLast(p.get())) p.release();
    return 0;
}

// A name not among the kept parameters is ignored.
void KZQUERY::KeepParameterAsDate(const char* name, const KZSTRING& date) {
    const std::string parm = kzquery::Unbracket(name);
    for (auto* it = parameters.First(); it; it = it->Next()) {
        KZQUERYPARM* p = it->Data();
        if (p->name.IComp(parm.c_str()) != 0) continue;
        KZSTRING edit;
        date.ToEditString(edit, nullptr);
        p->value.Str(edit.Text());
        p->type.Int(date.DataType());
        return;
    }
}

long KZQUERY::GetUserValue(const char* title, const char* prompt, KZSTRING& value, long& type, long limit) {
    std::string label = prompt ? prompt : "";
    // The label always ends in a colon: Start becomes Start:, and an empty or null prompt becomes
    // a lone colon.
    if (label.empty() || label.back() != ':') label += ':';
    std::vector<platform::DialogItem> items;
    items.push_back({kItemCaption, title ? title : "", {}, false});
    items.push_back({kItemPrompt, label, {}, false});
    items.push_back({kItemEntry, "", {}, false});
    const unsigned long owner = Database() ? Database()->HostWindow() : 0;
    const long button = platform::RunDialog(owner, kUserValueDialog, items);
    if (button == platform::DID_ERROR) return LogError("%s", "Error loading user input dialog.");
    if (button != platform::DID_OK) return LogKzErr(KZ_CANCELED, "query", __LINE__);
    // The third item is the entry field, which the dialog fills in.
    std::string text = items[2].text;
    // A negative limit keeps the whole answer; otherwise it is cut to limit bytes, which is 512
    // for parameters.
    if (limit >= 0 && text.size() > static_cast<size_t>(limit)) text.resize(static_cast<size_t>(limit));
    value.Str(text.c_str());
    // The type is derived from the answer's text rather than asked for.
    type = CalculatedDataType(value);
    return 0;
}

// ---- the module's shared "#ERROR" text ----

namespace {

// Made once, never written after: Data and OldData hand it out for names
// that match no column, from any thread.
KZSTRING& ErrorText() {
    static KZSTRING text = [] {
        KZSTRING t;
        t.Str("#ERROR");
        return t;
    }();
    return text;
}

}  // namespace

KZSTRING* QueryErrorText() { return &ErrorText(); }

// A source column is taken from the local pass's binding when there is one. Otherwise it is looked
// up by its reference [alias].expression through EvalColumnName. A calculated column evaluates its
// own expression text.
long KZQUERY::EvaluateColumnValue(KZQUERYCOLUMN* c, KZSTRING& value, long& type, long typesOnly) {
    if (c->source) {
        if (localBindings) {
            if (KZQUERYCOLUMN* bound = localBindings->SourceColumn(c))
                return MatchedColumnValue(bound, nullptr, c, value, type, typesOnly);
        }
        const std::string ref = "[" + std::string(c->source->alias.Text()) + "]." + c->expression.Text();
        return EvalColumnName(this, ref.c_str(), 0, value, type, typesOnly);
    }
    // computing names the innermost column being calculated, and the outer one is restored before
    // returning whether or not evaluation succeeded.
    KZQUERYCOLUMN* const outer = computing;
    computing = c;
    const long rc = EvaluateExpressionText(c->expression.Text(), value, type, typesOnly);
    computing = outer;
    return rc;
}
