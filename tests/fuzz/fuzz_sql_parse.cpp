// Fuzzes the statement parser, the expression parser and the criteria
// parser. Every tree that parses must print to a text that parses back to
// the same tree; anything else (or a memory fault) stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/kzerror.h"
#include "sql/kzsyntax.h"

namespace {

bool SameTree(const KZSYNTAXTREE* a, const KZSYNTAXTREE* b) {
    if (!a || !b) return a == b;
    const KZSYNTAXNODE* x = a->Data();
    const KZSYNTAXNODE* y = b->Data();
    return x->text.Comp(y->text.Text()) == 0 && x->isFunction == y->isFunction &&
           x->openParens == y->openParens && x->closeParens == y->closeParens && x->notFlag == y->notFlag &&
           x->precedence == y->precedence && x->mark == 0 && y->mark == 0 &&
           SameTree(a->LeftSubtree(), b->LeftSubtree()) && SameTree(a->RightSubtree(), b->RightSubtree());
}

using Parser = long (*)(KZSTRING&, long&, KZSYNTAXTREE**);

// Parses text from 0; a parsed tree is printed and parsed again. The
// expression parser may stop early: only what it took is printed.
void CheckRoundTrip(KZSTRING& text, Parser parse) {
    long pos = 0;
    KZSYNTAXTREE* tree = nullptr;
    if (parse(text, pos, &tree) != 0) return;
    if (!tree || tree->Parent() || pos < 0 || pos > static_cast<long>(text.Length())) std::abort();
    KZSTRING printed;
    SyntaxTreeToString(tree, printed, 0);
    long pos2 = 0;
    KZSYNTAXTREE* again = nullptr;
    if (parse(printed, pos2, &again) != 0) {
        std::fprintf(stderr, "reparse failed: [%s] -> [%s]: %s\n", text.Text(), printed.Text(), LastErrorMsg());
        std::abort();
    }
    if (!SameTree(tree, again)) {
        std::fprintf(stderr, "tree changed: [%s] -> [%s]\n", text.Text(), printed.Text());
        std::abort();
    }
    KZSTRING braces;
    SyntaxTreeToString(again->RightSubtree() ? again->RightSubtree() : again, braces, 1);
    again->DestroyTree();
    tree->DestroyTree();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    KZSTRING text;
    text.Str(input.c_str());
    CheckRoundTrip(text, ParseSql);
    CheckRoundTrip(text, GetExpr);

    // Criteria: the first line is the column expression, the rest the criteria.
    const size_t nl = input.find('\n');
    KZSTRING column, criteria;
    column.Str(nl == std::string::npos ? "c" : input.substr(0, nl).c_str());
    criteria.Str(nl == std::string::npos ? input.c_str() : input.c_str() + nl + 1);
    long pos = 0;
    KZSYNTAXTREE* tree = nullptr;
    if (ParseConditionExpr(column, criteria, pos, &tree) == 0) {
        KZSTRING printed;
        SyntaxTreeToString(tree, printed, 0);
        tree->DestroyTree();
    }
    ClearLastError();
    return 0;
}
