// Tree forms for the parser tests (see treeprint.h).
#include "tests/sql/treeprint.h"

#include "base/kzerror.h"

// Prints a node as its text with one '<' per opening parenthesis and one '>' per closing one, then
// one '!' per NOT, '@' for a function call and, in the full form, '#' with any nonzero precedence;
// a '+' node with leaves 1 and 2 prints "+(1, 2)".
std::string TreeForm(const KZSYNTAXTREE* node, bool full) {
    if (!node) return "_";
    const KZSYNTAXNODE* d = node->Data();
    std::string s(static_cast<size_t>(d->openParens), '<');
    s += d->text.Text();
    s.append(static_cast<size_t>(d->closeParens), '>');
    s.append(static_cast<size_t>(d->notFlag), '!');
    if (d->isFunction) s += '@';
    if (full && d->precedence) s += "#" + std::to_string(d->precedence);
    // Children are printed only when at least one exists, with a missing side as "_", so a node
    // with only a left child x prints "(x, _)".
    if (node->LeftSubtree() || node->RightSubtree())
        s += "(" + TreeForm(node->LeftSubtree(), full) + ", " + TreeForm(node->RightSubtree(), full) + ")";
    return s;
}

namespace {

template <class Parse>
std::string Result(Parse parse, bool full) {
    ClearLastError();
    long pos = 0;
    KZSYNTAXTREE* tree = nullptr;
    // Parsing starts at position 0, and on success pos holds where it stopped, which is printed
    // after '@'.
    const long rc = parse(pos, &tree);
    if (rc != 0) {
        std::string s = "E" + std::to_string(rc) + ": " + LastErrorMsg();
        if (tree) s += " (tree written)";
        return s;
    }
    std::string s = TreeForm(tree, full) + " @" + std::to_string(pos);
    if (tree->Parent()) s += " (not a root)";
    tree->DestroyTree();
    return s;
}

}  // namespace

std::string ExprResult(const char* text, bool full) {
    KZSTRING t;
    t.Str(text);
    return Result([&](long& pos, KZSYNTAXTREE** tree) { return GetExpr(t, pos, tree); }, full);
}

std::string SqlResult(const char* text, bool full) {
    KZSTRING t;
    t.Str(text);
    return Result([&](long& pos, KZSYNTAXTREE** tree) { return ParseSql(t, pos, tree); }, full);
}

std::string CondResult(const char* column, const char* criteria, bool full) {
    KZSTRING c, t;
    c.Str(column);
    t.Str(criteria);
    return Result([&](long& pos, KZSYNTAXTREE** tree) { return ParseConditionExpr(c, t, pos, tree); }, full);
}
