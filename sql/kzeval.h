// The expression evaluator.
//
// Values travel as text with a value type code (base/kzstring.h): 1 text,
// 2 number, 3 timestamp, 4 binary, 5 date, 6 time; dates and times as their
// edit texts. Truth values are the numbers "1" and "0".
//
// Evaluation works in place: every node's text is replaced by its value and
// its valueType set, so a tree is evaluated once; Evaluate parses a fresh
// tree each time. Names are resolved by the caller's identifier callback;
// the aggregates, IIF, LEAST, GREATEST and the domain lookups are computed
// here; every other function of the catalogue (sql/kzfunction.h) runs in
// the host through KZFUNCTION::Call.
//
// Operators: when an operand is text or binary, or the operator is "&", the
// texts are compared or joined byte by byte (EvalStringOperator); otherwise
// both are numbers (EvalNumberOperator), dates, times and timestamps taken
// as their stored numbers. The difference of two dates or timestamps, or of
// two times, is a number of days with the day fraction; any other + - * /
// on them gives a timestamp. IN and BETWEEN compare the same way. LIKE is
// SQL LIKE: "%" matches any run of characters and "_" any one character,
// anywhere in the pattern; exactly one empty side never matches. NOT (the
// parser's count on the root of the expression it negates) gives the
// negated truth of that expression as "1" or "0". A quoted literal's
// doubled quote is one quote in its value; an escape literal ([d'…'],
// [t'…'], [dt'…']) is a date, time or timestamp. Arithmetic on a NULL date,
// time or timestamp, and an order comparison with one, is NULL, and so are
// Day, Month, Year and the date and time conversions of a NULL.
//
// Errors are recorded in the calling thread's error state: numbered ones at
// the location "eval", formatted ones under -9999. The first error ends the
// walk and is returned; errors of the callback, of host functions and of
// domain lookups come back unchanged. No state is kept between calls; any
// thread may evaluate.
#pragma once

#include <memory>

#include "base/kzstring.h"
#include "sql/kzsyntax.h"

class KZDATABASE;

// Aggregate modes handed to the identifier callback for names inside the
// argument of an aggregate; 0 outside aggregates.
constexpr long KZAGG_NONE = 0;
constexpr long KZAGG_SUM = 1;
constexpr long KZAGG_AVG = 2;
constexpr long KZAGG_COUNT = 3;
constexpr long KZAGG_MIN = 4;
constexpr long KZAGG_MAX = 5;
constexpr long KZAGG_FIRST = 6;
constexpr long KZAGG_LAST = 7;

// Identifier callback: gets the name as written (brackets and dots kept),
// sets value (the node's own text) and type, returns 0 or an error code,
// which ends the evaluation. With typesOnly nonzero only type matters.
using KZIDENTCALLBACK = long (*)(void* user, const char* name, long aggregateMode, KZSTRING& value, long& type,
                                 long typesOnly);

// A date, time or timestamp escape literal ("[d'2024-08-01']", "[t'13:05:00']",
// "[dt'2024-08-01 13:05:00']"), the data sources' own form of these
// constants: value (made of the literal's type by KZSTRING::Create) holds it.
// Null when text is no such literal; a literal whose text is no valid value
// of its type is an error.
long ReadEscapeLiteral(const char* text, std::unique_ptr<KZSTRING>& value);

// Parses expr and evaluates it (aggregate mode 0). An empty expr gives an
// empty text of type 1. A parse error is shown in an error box with the
// text marked (byte 0xDD where parsing stopped) and its code returned, the
// parse error left recorded for the caller; text after the expression is
// ignored.
// While one lives on a thread, the evaluator follows SQL's three-valued
// logic, as a query's conditions need: a comparison, BETWEEN, IN or LIKE
// with a NULL (empty) operand is unknown (empty), NOT unknown is unknown,
// AND and OR combine unknown as SQL does. Elsewhere NULL compares as the
// empty value.
class KZCONDITIONSCOPE {
public:
    KZCONDITIONSCOPE();
    ~KZCONDITIONSCOPE();
    KZCONDITIONSCOPE(const KZCONDITIONSCOPE&) = delete;
    KZCONDITIONSCOPE& operator=(const KZCONDITIONSCOPE&) = delete;

private:
    bool m_before;
};

long Evaluate(KZDATABASE* db, const char* expr, KZSTRING& value, long& type, void* user, KZIDENTCALLBACK callback,
              long typesOnly);
// Evaluates the subtree rooted at tree; value gets the root's text through
// its Str, type the root's type. With typesOnly only types are computed
// (IIF, LEAST, GREATEST and the domain lookups are still computed).
long EvaluateExprTree(KZDATABASE* db, KZSYNTAXTREE* tree, KZSTRING& value, long& type, void* user,
                      long aggregateMode, KZIDENTCALLBACK callback, long typesOnly);

// a when cond is true (IsTrueValue), else b.
void EvalIIF(const char* cond, long condType, const char* a, long aType, const char* b, long bType, KZSTRING& value,
             long& type);
// The lesser / greater of two values: texts byte by byte when either type
// is 1 or 4 (type 1), else numbers (type 5, 6 or 3 when both are, else 2;
// the canonical number text). Ties give b.
void EvalLeast(const char* a, long aType, const char* b, long bType, KZSTRING& value, long& type);
void EvalGreatest(const char* a, long aType, const char* b, long bType, KZSTRING& value, long& type);

// The operator in op applied to left and right; the result replaces op.
// Text operators: = IS <> IS NOT < > <= >= & AND OR LIKE NOT LIKE; any other
// is the error "'%s' is not a valid operator for a string expression".
long EvalStringOperator(KZSTRING& left, KZSTRING& op, KZSTRING& right);
// Number operators: comparisons, + - * /, AND, OR; division by zero is
// "Divide by zero error."; any other operator 405.
long EvalNumberOperator(KZSTRING& left, KZSTRING& op, KZSTRING& right);
// False for a null text or blanks only; else true for text and binary, and
// for other types when the text read as a number is not 0.
long IsTrueValue(const char* text, long type);
// SQL LIKE of text against pattern ("%" any run, "_" any one character;
// UTF-8 characters count as one), with regard to case. Two empty sides
// match; exactly one empty side does not.
bool LikeMatch(const char* text, const char* pattern);

// Domain lookups: the first column of the first (last) row of
// "SELECT column FROM table rest", or SUM/AVG/COUNT/MIN/MAX(column) of it.
// No row is no error: value stays empty. Sum, average and count are of type
// 2; the others of the result column's type.
long QueryFirst(KZDATABASE* db, const char* column, const char* table, const char* rest, KZSTRING& value, long& type);
long QueryLast(KZDATABASE* db, const char* column, const char* table, const char* rest, KZSTRING& value, long& type);
long QuerySum(KZDATABASE* db, const char* column, const char* table, const char* rest, KZSTRING& value, long& type);
long QueryAvg(KZDATABASE* db, const char* column, const char* table, const char* rest, KZSTRING& value, long& type);
long QueryCount(KZDATABASE* db, const char* column, const char* table, const char* rest, KZSTRING& value, long& type);
long QueryMin(KZDATABASE* db, const char* column, const char* table, const char* rest, KZSTRING& value, long& type);
long QueryMax(KZDATABASE* db, const char* column, const char* table, const char* rest, KZSTRING& value, long& type);
using KZDOMAINLOOKUP = long (*)(KZDATABASE*, const char*, const char*, const char*, KZSTRING&, long&);
// The domain lookup of that name (QueryFirst .. QueryMax, case ignored), or null.
KZDOMAINLOOKUP FindDomainLookup(const char* name);

// What runs a domain lookup's SELECT: creates and opens a query from sql on
// db, fetches its first row (last when fetchLast is nonzero) and gives the
// first column's edit text and type; the end of data is no error (value
// empty). The query engine registers it; until then every lookup fails with
// "Domain lookups need the query engine, which is not available.".
using KZDOMAINQUERY = long (*)(KZDATABASE* db, const char* sql, long fetchLast, KZSTRING& value, long& type);
// Registers (null: removes) the domain lookup runner; returns the one before.
KZDOMAINQUERY SetDomainQueryRunner(KZDOMAINQUERY runner);

// Rewrites expr in the host's macro language: names become vlmGet('name')
// with their quotes doubled, catalogue functions vlm<name as catalogued>,
// "&" "||", AND "&", OR "|", TRUE 1, FALSE 0, and NOT "\(...)" around the
// expression it negates. 0, the parse error (recorded as "Expression error:
// |%s|" with the marked text) or 427 for a function not in the catalogue
// (out then holds the text up to that token).
long ExprToRexx(const char* expr, KZSTRING& out);
