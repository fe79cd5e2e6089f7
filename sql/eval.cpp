// The expression evaluator: the walk over a syntax tree, names, literals,
// function calls and operators.
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/kzdate.h"
#include "base/kzerror.h"
#include "sql/evalcore.h"
#include "sql/kzeval.h"
#include "sql/kzfunction.h"

namespace {

struct EvalContext {
    KZDATABASE* db;
    void* user;
    KZIDENTCALLBACK callback;
    long typesOnly;
};

bool IsTextType(long type) { return type == KZTYPE_TEXT || type == KZTYPE_BINARY; }

bool TextIs(const KZSYNTAXNODE* d, const char* word) { return strcasecmp(d->text.Text(), word) == 0; }

// Whether the node's text starts with a letter (a keyword operator, a name).
bool StartsWithLetter(const KZSYNTAXNODE* d) {
    const unsigned char c = static_cast<unsigned char>(d->text.Text()[0]);
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// A "," node of an argument or IN list (never evaluated, so its text stays
// ","; an evaluated operator or function that yields "," differs in
// precedence or isFunction).
bool IsListNode(const KZSYNTAXTREE* n) {
    const KZSYNTAXNODE* d = n->Data();
    return d->precedence == 0 && !d->isFunction && n->LeftSubtree() && n->RightSubtree() &&
           std::strcmp(d->text.Text(), ",") == 0;
}

// The range node "AND" under BETWEEN: its bounds are read by BETWEEN.
bool IsRangeNode(const KZSYNTAXTREE* n) {
    const KZSYNTAXTREE* p = n->Parent();
    return p && n->IsRightSubtree() && n->Data()->precedence == 0 &&
           (TextIs(p->Data(), "BETWEEN") || TextIs(p->Data(), "NOT BETWEEN"));
}

// The name without a leading "vlm" in any case.
const char* Bare(const char* name) { return strncasecmp(name, "VLM", 3) == 0 ? name + 3 : name; }

long AggregateMode(const char* name) {
    static const char* const kAggregates[] = {"SUM", "AVG", "COUNT", "MIN", "MAX", "FIRST", "LAST"};
    const size_t len = std::strlen(name);
    if (len < 3 || len > 5) return 0;
    const char first = static_cast<char>(name[0] & ~0x20);  // A-Z folded
    for (long i = 0; i < 7; ++i)
        if (kAggregates[i][0] == first && strcasecmp(name, kAggregates[i]) == 0) return i + 1;
    return 0;
}

// The negation the parser recorded on the root of an expression: its truth,
// negated once per NOT.
// Set while a query's conditions are evaluated (KZCONDITIONSCOPE), with
// the empty texts met there that are values, not NULL: literals ('') and
// what "&" joins.
thread_local bool t_threeValued = false;
thread_local std::vector<const KZSYNTAXNODE*> t_emptyLiterals;

bool IsUnknown(const KZSYNTAXNODE* d) {
    return d->text.IsEmpty() &&
           std::find(t_emptyLiterals.begin(), t_emptyLiterals.end(), d) == t_emptyLiterals.end();
}

void ApplyNot(const EvalContext& cx, KZSYNTAXNODE* d) {
    if (d->notFlag <= 0) return;
    if (!cx.typesOnly && t_threeValued && IsUnknown(d)) {
        // NOT unknown is unknown.
    } else if (!cx.typesOnly) {
        bool truth = IsTrueValue(d->text.Text(), d->valueType) != 0;
        if (d->notFlag % 2 != 0) truth = !truth;
        d->text.Str(truth ? "1" : "0");
    }
    d->valueType = KZTYPE_NUMBER;
}

// A quoted literal loses its quotes; a doubled quote inside becomes one.
void Unquote(KZSTRING& text, char quote) {
    char* s = text.Buffer();
    if (!s) return;
    char* out = s;
    for (const char* p = s; *p; ++p) {
        *out++ = *p;
        if (*p == quote && p[1] == quote) ++p;
    }
    *out = '\0';
}

long EvalLeaf(const EvalContext& cx, KZSYNTAXNODE* d, long aggregateMode) {
    KZSTRING& text = d->text;
    const unsigned char c = static_cast<unsigned char>(text.Text()[0]);
    if (c == '[') {
        std::unique_ptr<KZSTRING> literal;
        if (long rc = ReadEscapeLiteral(text.Text(), literal)) return rc;
        if (literal) {
            d->valueType = literal->DataType();
            literal->ToEditString(text, nullptr);
            return 0;
        }
    }
    const bool name = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '[' || c >= 0x80;
    if (!name) {
        const char first = static_cast<char>(c);
        const size_t len = text.Length();
        const bool quoted = len > 1 && (first == '\'' || first == '"') && text.Text()[len - 1] == first;
        d->valueType = CalculatedDataType(text);
        if (quoted && d->valueType == KZTYPE_TEXT) Unquote(text, first);
        if (t_threeValued && quoted && text.IsEmpty()) t_emptyLiterals.push_back(d);
        return 0;
    }
    const size_t len = text.Length();
    if ((len == 4 || len == 5) && (TextIs(d, "TRUE") || TextIs(d, "FALSE") || TextIs(d, "NULL"))) {
        text.Str(TextIs(d, "TRUE") ? "1" : TextIs(d, "FALSE") ? "0" : "");
        d->valueType = KZTYPE_NUMBER;
        return 0;
    }
    // The callback writes into the node's text: it gets a copy of the name.
    char shortName[64];
    std::string longName;
    const char* written = shortName;
    if (len < sizeof shortName) {
        std::memcpy(shortName, text.Text(), len + 1);
    } else {
        longName = text.Text();
        written = longName.c_str();
    }
    if (!cx.callback) return LogError("There is no value for the name '%s'.", written);
    long type = d->valueType;
    const long rc = cx.callback(cx.user, written, aggregateMode, text, type, cx.typesOnly);
    d->valueType = type;
    return rc;
}

long Walk(const EvalContext& cx, KZSYNTAXTREE* sub, long aggregateMode);

// The functions of a date, time or timestamp in their first argument: its
// day, month and year, and its conversions to other types.
bool OfADate(const char* name) {
    if (strcasecmp(name, "Day") == 0 || strcasecmp(name, "Month") == 0 || strcasecmp(name, "Year") == 0) return true;
    for (const char* prefix : {"DateTo", "TimeTo", "TimestampTo"})
        if (strncasecmp(name, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// The catalogue's functions of values (texts, numbers, dates) and how many
// of their leading arguments are values: any of those NULL makes the result
// NULL, as in SQL, and the host is not asked. A format argument after them
// may be empty (the default format).
long ValueArguments(const char* name) {
    struct Row {
        const char* name;
        long values;
    };
    static const Row kRows[] = {
        {"Chr", 1},   {"Ascii", 1}, {"RTrim", 1},  {"LTrim", 1},    {"Trim", 1},     {"Upper", 1},
        {"Lower", 1}, {"Left", 2},  {"Right", 2},  {"Substr", 3},   {"Space", 1},    {"Mod", 2},
        {"Len", 1},   {"Pow", 2},   {"Int", 1},    {"Round", 2},    {"Truncate", 2}, {"Greatest", 2},
        {"Least", 2}, {"CharToNumber", 1}, {"CharToDate", 1}, {"CharToTime", 1}, {"CharToTimestamp", 1},
        {"NumberToChar", 1}, {"NumberToDate", 1}, {"NumberToTime", 1}, {"NumberToTimestamp", 1},
    };
    if (OfADate(name)) return 1;
    for (const Row& r : kRows)
        if (strcasecmp(r.name, name) == 0) return r.values;
    return 0;
}

// An argument that stands for NULL: empty, and not an empty text written as
// such, in a query's evaluation (elsewhere an empty text is a value).
bool NullArgument(const KZSYNTAXNODE* d) {
    return t_threeValued ? IsUnknown(d) : d->text.IsEmpty() && KZQUERYEVALSCOPE::Active();
}

long EvalFunction(const EvalContext& cx, KZSYNTAXTREE* n) {
    KZSYNTAXNODE* d = n->Data();
    const char* written = d->text.Text();  // stays until the result is written
    const long aggregate = AggregateMode(written);
    const KZFUNCTION* function = nullptr;
    long parms = 1;
    if (aggregate == 0) {
        function = KZFUNCTION::Find(written);
        if (!function) return LogKzErr(427, "eval", __LINE__);
        parms = function->ParmCount();
    }

    // The arguments: the items of the "," chain, as many as the parameters
    // and one more to tell that there are too many.
    constexpr long kMaxArgs = 16;
    if (parms >= kMaxArgs) return LogError("Function '%s' has too many parameters.", written);
    KZSYNTAXTREE* args[kMaxArgs];
    long argc = 0;
    for (KZSYNTAXTREE* cur = n->RightSubtree(); cur && argc <= parms;) {
        if (IsListNode(cur)) {
            args[argc++] = cur->LeftSubtree();
            cur = cur->RightSubtree();
        } else {
            args[argc++] = cur;
            cur = nullptr;
        }
    }
    const char* bare = Bare(written);
    // Written IIF (not vlmIIF): only the branch the condition picks is
    // evaluated. Types alone need every branch.
    const bool shortCircuit = (written[0] & ~0x20) == 'I' && strcasecmp(written, "IIF") == 0 && !cx.typesOnly;
    for (long i = 0; i < parms; ++i) {
        if (i >= argc) return LogError("Not enough parameters to function '%s'", written);
        if (shortCircuit && i > 0) {
            const KZSYNTAXNODE* cond = args[0]->Data();
            const bool truth = IsTrueValue(cond->text.Text(), cond->valueType) != 0;
            if ((i == 1) != truth) continue;
        }
        if (long rc = Walk(cx, args[i], aggregate)) return rc;
    }
    if (argc > parms) return LogKzErr(430, "eval", __LINE__);

    KZSTRING* argv[kMaxArgs];
    long types[kMaxArgs];
    for (long i = 0; i < parms; ++i) {
        argv[i] = &args[i]->Data()->text;
        types[i] = args[i]->Data()->valueType;
    }
    auto text = [&](long i) { return argv[i]->Text(); };

    if (aggregate != 0) {
        d->text.Str(text(0));
        d->valueType = types[0];
        return 0;
    }
    long resultType = KZTYPE_TEXT;
    const char lead = static_cast<char>(bare[0] & ~0x20);  // A-Z folded
    if (!cx.typesOnly) {
        // NULL in, NULL out.
        const long values = std::min(ValueArguments(bare), parms);
        bool null = false;
        for (long i = 0; i < values && !null; ++i) null = NullArgument(args[i]->Data());
        if (null) {
            d->text.Str("");
            const long declared = function->ReturnType();
            d->valueType = strcasecmp(bare, "Greatest") == 0 || strcasecmp(bare, "Least") == 0 ? types[0]
                           : declared == -1                                                  ? KZTYPE_NUMBER
                                                                                             : declared;
            return 0;
        }
    }
    if (lead == 'I' && strcasecmp(bare, "IIF") == 0) {
        EvalIIF(text(0), types[0], text(1), types[1], text(2), types[2], d->text, resultType);
    } else if (lead == 'L' && strcasecmp(bare, "LEAST") == 0) {
        EvalLeast(text(0), types[0], text(1), types[1], d->text, resultType);
    } else if (lead == 'G' && strcasecmp(bare, "GREATEST") == 0) {
        EvalGreatest(text(0), types[0], text(1), types[1], d->text, resultType);
    } else {
        const KZDOMAINLOOKUP lookup = bare[0] == 'Q' || bare[0] == 'q' ? FindDomainLookup(bare) : nullptr;
        if (lookup) {
            if (long rc = lookup(cx.db, text(0), text(1), text(2), d->text, resultType)) return rc;
        } else {
            resultType = function->ReturnType() == -1 ? KZTYPE_NUMBER : function->ReturnType();
            if (!cx.typesOnly) {
                // A part or a conversion of a NULL date, time or timestamp
                // is NULL, as in SQL; the host is not asked.
                if (parms > 0 && *text(0) == '\0' && OfADate(bare)) {
                    d->text.Str("");
                } else if (long rc = function->Call(cx.db, d->text, parms, argv)) {
                    return rc;
                } else if (t_threeValued && d->text.IsEmpty() && resultType == KZTYPE_TEXT) {
                    // An empty text of non-NULL arguments is a value.
                    t_emptyLiterals.push_back(d);
                }
            }
        }
    }
    d->valueType = resultType;
    return 0;
}

// IN, NOT IN, BETWEEN and NOT BETWEEN compare like the other comparisons.
long Compare(const KZSYNTAXNODE* a, const KZSYNTAXNODE* b) {
    if (IsTextType(a->valueType) || IsTextType(b->valueType)) {
        const int c = std::strcmp(a->text.Text(), b->text.Text());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    KZNUMBER x, y;
    StoredNumber(a->text.Text(), a->valueType, x);
    StoredNumber(b->text.Text(), b->valueType, y);
    return x.Compare(y);
}

// A text that reads as a typed date beside a date or timestamp is that
// date ('YYYY-MM-DD' or the national form, a parameter's answer).
void ReadAsDate(KZSYNTAXNODE* side, long otherType) {
    if (side->valueType != KZTYPE_TEXT || side->text.IsEmpty()) return;
    if (otherType != KZTYPE_DATE && otherType != KZTYPE_TIMESTAMP) return;
    KZSTRING* raw = nullptr;
    KZSTRING::Create(&raw, static_cast<short>(otherType), 0);
    std::unique_ptr<KZSTRING> value(raw);
    if (!value || !ReadTypedDate(*value, side->text.Text()) || value->IsEmpty()) return;
    value->ToEditString(side->text, nullptr);
    side->valueType = otherType;
}

// A text beside a date or timestamp in a comparison or a sum or
// difference.
void TextAsDate(KZSYNTAXNODE* d, KZSYNTAXNODE* side, long otherType) {
    const char* o = d->text.Text();
    const bool fits = (o[0] == '+' || o[0] == '-' || o[0] == '=') ? o[1] == '\0'
                      : (o[0] == '<' || o[0] == '>') && (o[1] == '\0' || ((o[1] == '=' || o[1] == '>') && o[2] == '\0'));
    if (fits) ReadAsDate(side, otherType);
}

// The same for the bounds of BETWEEN and the items of IN: a date compared
// with texts reads them as dates, a text compared with a date is read as one.
void TextsAsDates(KZSYNTAXNODE* left, const std::vector<KZSYNTAXNODE*>& others) {
    for (KZSYNTAXNODE* o : others) ReadAsDate(left, o->valueType);
    for (KZSYNTAXNODE* o : others) ReadAsDate(o, left->valueType);
}

long EvalOperator(const EvalContext& cx, KZSYNTAXTREE* n) {
    KZSYNTAXNODE* d = n->Data();
    KZSYNTAXNODE* left = n->LeftSubtree()->Data();
    KZSYNTAXTREE* rightTree = n->RightSubtree();
    KZSYNTAXNODE* right = rightTree->Data();
    TextAsDate(d, left, right->valueType);
    TextAsDate(d, right, left->valueType);
    const long lt = left->valueType;
    const long rt = right->valueType;

    const bool word = StartsWithLetter(d);
    const bool in = word && TextIs(d, "IN"), notIn = word && TextIs(d, "NOT IN");
    const bool between = word && TextIs(d, "BETWEEN"), notBetween = word && TextIs(d, "NOT BETWEEN");
    // The items of IN, the bounds of BETWEEN.
    std::vector<KZSYNTAXNODE*> items;
    if (in || notIn) {
        for (KZSYNTAXTREE* cur = rightTree; cur;) {
            const bool chain = IsListNode(cur);
            items.push_back((chain ? cur->LeftSubtree() : cur)->Data());
            cur = chain ? cur->RightSubtree() : nullptr;
        }
    } else if (between || notBetween) {
        items = {rightTree->LeftSubtree()->Data(), rightTree->RightSubtree()->Data()};
    }
    if (!cx.typesOnly && !items.empty()) TextsAsDates(left, items);
    if (t_threeValued && !cx.typesOnly) {
        // Unknown (empty) against true and false, as SQL combines them.
        const bool unknownL = IsUnknown(left), unknownR = IsUnknown(right);
        if (word && (TextIs(d, "AND") || TextIs(d, "OR"))) {
            const bool isAnd = TextIs(d, "AND");
            const bool l = !unknownL && IsTrueValue(left->text.Text(), lt) != 0;
            const bool r = !unknownR && IsTrueValue(right->text.Text(), rt) != 0;
            d->valueType = KZTYPE_NUMBER;
            if (isAnd ? ((!unknownL && !l) || (!unknownR && !r)) : (l || r)) d->text.Str(isAnd ? "0" : "1");
            else if (unknownL || unknownR) d->text.Str("");
            else d->text.Str(isAnd ? "1" : "0");
            return 0;
        }
        const char* o = d->text.Text();
        const bool compares = word ? (TextIs(d, "IN") || TextIs(d, "NOT IN") || TextIs(d, "BETWEEN") ||
                                      TextIs(d, "NOT BETWEEN") || TextIs(d, "LIKE") || TextIs(d, "NOT LIKE"))
                                   : (o[0] == '=' || o[0] == '<' || o[0] == '>');
        // The operand compared, and a bound of BETWEEN.
        bool unknown = unknownL;
        if (word && (TextIs(d, "BETWEEN") || TextIs(d, "NOT BETWEEN")))
            unknown = unknown || IsUnknown(rightTree->LeftSubtree()->Data()) ||
                      IsUnknown(rightTree->RightSubtree()->Data());
        else if (!(word && (TextIs(d, "IN") || TextIs(d, "NOT IN"))))
            unknown = unknown || unknownR;
        if (compares && unknown) {
            d->valueType = KZTYPE_NUMBER;
            d->text.Str("");
            return 0;
        }
    }
    if (in || notIn) {
        d->valueType = KZTYPE_NUMBER;
        if (cx.typesOnly) return 0;
        bool found = false, unknownItem = false;
        for (const KZSYNTAXNODE* item : items) {
            // x IN a list holding NULL is unknown unless x is in it, and
            // x NOT IN such a list never true.
            if (t_threeValued && IsUnknown(item)) {
                unknownItem = true;
                continue;
            }
            if ((found = Compare(left, item) == 0)) break;
        }
        d->text.Str(!found && unknownItem ? "" : found != notIn ? "1" : "0");
        return 0;
    }
    if (between || notBetween) {
        d->valueType = KZTYPE_NUMBER;
        if (cx.typesOnly) return 0;
        const KZSYNTAXNODE* low = items[0];
        const KZSYNTAXNODE* high = items[1];
        const bool within = Compare(left, low) >= 0 && Compare(left, high) <= 0;
        d->text.Str(within != notBetween ? "1" : "0");
        return 0;
    }
    const bool concat = std::strcmp(d->text.Text(), "&") == 0;
    if (concat || IsTextType(lt) || IsTextType(rt)) {
        d->valueType = concat ? KZTYPE_TEXT : KZTYPE_NUMBER;
        if (cx.typesOnly) return 0;
        const long rc = EvalStringOperator(left->text, d->text, right->text);
        // "&" takes NULL as the empty text: what it joins is a value.
        if (rc == 0 && concat && t_threeValued && d->text.IsEmpty()) t_emptyLiterals.push_back(d);
        return rc;
    }
    const char* o = d->text.Text();
    const bool arithmetic = o[0] != '\0' && o[1] == '\0' && std::strchr("+-*/", o[0]) != nullptr;
    const bool dated = IsDateType(lt) || IsDateType(rt);
    // The difference of two dates or timestamps, or of two times, is a
    // number of days with the day fraction; any other arithmetic on a date,
    // time or timestamp gives a timestamp.
    const bool dayLike = (lt == KZTYPE_DATE || lt == KZTYPE_TIMESTAMP) && (rt == KZTYPE_DATE || rt == KZTYPE_TIMESTAMP);
    const bool difference = o[0] == '-' && o[1] == '\0' && (dayLike || (lt == KZTYPE_TIME && rt == KZTYPE_TIME));
    d->valueType = dated && arithmetic && !difference ? KZTYPE_TIMESTAMP : KZTYPE_NUMBER;
    if (cx.typesOnly) return 0;
    // In a query's own evaluation arithmetic with NULL is NULL, as in SQL
    // (a quotient by a NULL divisor too; one by zero stops the statement).
    if (arithmetic && !dated && KZQUERYEVALSCOPE::Active() && (left->text.IsEmpty() || right->text.IsEmpty())) {
        d->text.Str("");
        return 0;
    }
    if (!dated) return EvalNumberOperator(left->text, d->text, right->text);
    // Arithmetic on a NULL date is NULL, and so is an order comparison with
    // one (a condition that is not met), as in SQL.
    const bool ordered = (o[0] == '<' || o[0] == '>') && (o[1] == '\0' || (o[1] == '=' && o[2] == '\0'));
    if ((arithmetic || ordered) && (left->text.IsEmpty() || right->text.IsEmpty())) {
        d->text.Str("");
        return 0;
    }
    KZNUMBER l, r;
    StoredNumber(left->text.Text(), lt, l);
    StoredNumber(right->text.Text(), rt, r);
    if (long rc = EvalNumberOperator(l, d->text, r)) return rc;
    if (d->valueType == KZTYPE_TIMESTAMP) {
        KZTIMESTAMP ts;
        ts.KZSTRING::Str(d->text.Text());
        ts.ToEditString(d->text, nullptr);
    }
    return 0;
}

// Evaluates the subtree in the two-visit walk: leaves and function calls
// when first reached, operators after both operands; list and range nodes
// are left to the operator above them.
long Walk(const EvalContext& cx, KZSYNTAXTREE* sub, long aggregateMode) {
    short dir = 1;
    for (KZSYNTAXTREE* n = sub->FirstNodeInSubtree(sub); n; n = n->NextNodeInSubtreeDir(sub, dir)) {
        KZSYNTAXNODE* d = n->Data();
        if (dir == 1) {
            if (d->isFunction) {
                if (long rc = EvalFunction(cx, n)) return rc;
                ApplyNot(cx, d);
                dir = 0;  // the arguments are done
            } else if (!n->LeftSubtree() && !n->RightSubtree()) {
                if (long rc = EvalLeaf(cx, d, aggregateMode)) return rc;
                ApplyNot(cx, d);
            }
            continue;
        }
        if (!n->LeftSubtree() || !n->RightSubtree() || IsListNode(n)) continue;
        if (StartsWithLetter(d) && IsRangeNode(n)) continue;
        if (long rc = EvalOperator(cx, n)) return rc;
        ApplyNot(cx, d);
    }
    return 0;
}

}  // namespace

long ReadEscapeLiteral(const char* text, std::unique_ptr<KZSTRING>& value) {
    value.reset();
    if (!text || text[0] != '[') return 0;
    const char* quote = std::strchr(text, '\'');
    const size_t len = std::strlen(text);
    if (!quote || len < 5 || text[len - 1] != ']' || text[len - 2] != '\'' || quote >= text + len - 2) return 0;
    std::string kind(text + 1, quote);
    kind.erase(std::remove(kind.begin(), kind.end(), ' '), kind.end());
    short type = 0;
    if (strcasecmp(kind.c_str(), "d") == 0) type = KZTYPE_DATE;
    else if (strcasecmp(kind.c_str(), "t") == 0) type = KZTYPE_TIME;
    else if (strcasecmp(kind.c_str(), "dt") == 0 || strcasecmp(kind.c_str(), "ts") == 0) type = KZTYPE_TIMESTAMP;
    else return 0;
    const std::string body(quote + 1, text + len - 2);
    KZSTRING* raw = nullptr;
    KZSTRING::Create(&raw, type, 0);
    std::unique_ptr<KZSTRING> made(raw);
    if (!made) return LogKzErr(99, "eval", __LINE__);
    bool valid = false;
    if (type == KZTYPE_TIME) {
        made->Str(body.c_str());
        valid = !made->IsEmpty();
    } else {
        valid = ReadTypedDate(*made, body.c_str()) && !made->IsEmpty();
    }
    if (!valid) return LogError("'%s' is not a valid date or time literal.", text);
    value = std::move(made);
    return 0;
}

long EvaluateExprTree(KZDATABASE* db, KZSYNTAXTREE* tree, KZSTRING& value, long& type, void* user,
                      long aggregateMode, KZIDENTCALLBACK callback, long typesOnly) {
    if (!tree) return 0;
    const EvalContext cx{db, user, callback, typesOnly};
    if (long rc = Walk(cx, tree, aggregateMode)) return rc;
    value.Str(tree->Data()->text.Text());
    type = tree->Data()->valueType;
    return 0;
}

namespace {

// Evaluation overwrites a tree's texts, so a text must be parsed for each
// evaluation. A thread keeps the tree of the text it evaluated last with
// the nodes' texts as parsed and puts them back after every evaluation, so
// that a text evaluated row after row is parsed once.
class ParsedText {
public:
    ~ParsedText() { Drop(); }

    // The kept tree of expr, marked busy; null when there is none or it is
    // in use (a callback that evaluates in turn).
    KZSYNTAXTREE* Take(const char* expr) {
        if (m_busy || !m_tree || m_expr != expr) return nullptr;
        m_busy = true;
        return m_tree;
    }
    // Keeps a fresh tree of expr unless the kept one is in use; true when
    // it is now kept (and busy).
    bool Keep(const char* expr, KZSYNTAXTREE* tree) {
        if (m_busy) return false;
        Drop();
        m_expr = expr;
        m_tree = tree;
        for (KZSYNTAXTREE* n = tree->FirstNodeInSubtree(tree); n; n = n->NextNodeInSubtree(tree))
            m_texts.emplace_back(n->Data(), n->Data()->text.Text());
        m_busy = true;
        return true;
    }
    // Puts the parsed texts back after an evaluation.
    void Release() {
        for (auto& [node, text] : m_texts) {
            // A node's buffer never shrinks, so the parsed text fits.
            if (node->text.Size() > text.size())
                std::memcpy(node->text.Buffer(), text.c_str(), text.size() + 1);
            else
                node->text.Str(text.c_str());
            node->valueType = 0;
        }
        m_busy = false;
    }

private:
    void Drop() {
        if (m_tree) m_tree->DestroyTree();
        m_tree = nullptr;
        m_texts.clear();
        m_expr.clear();
    }

    std::string m_expr;
    KZSYNTAXTREE* m_tree = nullptr;
    std::vector<std::pair<KZSYNTAXNODE*, std::string>> m_texts;
    bool m_busy = false;
};

thread_local ParsedText t_parsed;

}  // namespace

long Evaluate(KZDATABASE* db, const char* expr, KZSTRING& value, long& type, void* user, KZIDENTCALLBACK callback,
              long typesOnly) {
    value.Str("");
    type = KZTYPE_TEXT;
    if (!expr || !*expr) return 0;
    KZSYNTAXTREE* tree = t_parsed.Take(expr);
    bool kept = tree != nullptr;
    if (!tree) {
        KZSTRING text;
        text.Str(expr);
        long pos = 0;
        if (long rc = GetExpr(text, pos, &tree)) {
            std::string marked(expr);
            marked.insert(std::min(static_cast<size_t>(pos), marked.size()), 1, '\xDD');
            // The box clears the error: the caller gets the parse error
            // that the box showed.
            const std::string shown = LastErrorMsg();
            EMsg(0, "Expression error: |%s|\nStatus %ld", marked.c_str(), rc);
            if (!shown.empty()) LogErrorCode(rc, "%s", shown.c_str());
            return rc;
        }
        kept = t_parsed.Keep(expr, tree);
    }
    const long rc = EvaluateExprTree(db, tree, value, type, user, KZAGG_NONE, callback, typesOnly);
    if (kept)
        t_parsed.Release();
    else
        tree->DestroyTree();
    return rc;
}

KZCONDITIONSCOPE::KZCONDITIONSCOPE() : m_before(t_threeValued) {
    t_threeValued = true;
    if (!m_before) t_emptyLiterals.clear();
}
KZCONDITIONSCOPE::~KZCONDITIONSCOPE() {
    t_threeValued = m_before;
    if (!m_before) t_emptyLiterals.clear();
}
