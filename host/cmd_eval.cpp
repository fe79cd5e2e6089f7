// Expression commands: evaluate an expression as the engine does and show
// its value and type. vlmhost loads the function catalogue at start-up, as
// the host application does, and answers its functions (host/functions.cpp).
#include "base/kzerror.h"
#include "host/host.h"
#include "sql/kzeval.h"
#include "sql/kzfunction.h"

namespace vlmhost {

namespace {

// The catalogue lives as long as the program.
struct Catalogue {
    Catalogue() { KZFUNCTION::LoadLibrary(); }
    ~Catalogue() { KZFUNCTION::UnloadLibrary(); }
} g_catalogue;

// The shell has no names of its own to give an expression.
long NoNames(void*, const char* name, long, KZSTRING&, long&, long) { return LogError("Unknown name '%s'.", name); }

// The expression is the rest of the line (words joined by one blank).
long EvaluateLine(Host& host, const Args& args) {
    std::string expr;
    for (size_t i = 1; i < args.size(); ++i) expr += (i > 1 ? " " : "") + args[i];
    KZSTRING value;
    long type = 0;
    if (long rc = Evaluate(host.db.get(), expr.c_str(), value, type, nullptr, NoNames, 0)) {
        // A parse error has been shown in its box, which cleared it.
        if (LastError() == 0) LogKzErr(rc, "vlmhost", __LINE__);
        return rc;
    }
    Print(std::string("=> ") + value.Text() + " (type " + std::to_string(type) + ")");
    return 0;
}

// "eval EXPR": the value and type of an expression.
long Eval(Host& host, const Args& args) { return EvaluateLine(host, args); }

// "qeval EXPR": the same, evaluated as a query evaluates its rows, where
// functions with side effects are refused.
long QueryEval(Host& host, const Args& args) {
    KZQUERYEVALSCOPE scope;
    return EvaluateLine(host, args);
}

CommandGroup g_eval("Expressions",
                    {
                        {"eval", "EXPR", "evaluate an expression and show its value and type", 1, 1000, Eval},
                        {"qeval", "EXPR", "evaluate an expression as a query evaluates its rows", 1, 1000,
                         QueryEval},
                    });

}  // namespace

}  // namespace vlmhost
