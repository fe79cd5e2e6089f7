// The evaluator: operators and their types, truth values, IN, BETWEEN, LIKE,
// IS NULL, dates, NOT, functions computed here and in the host, the
// identifier callback and errors.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/kzerror.h"
#include "base/kznumber.h"
#include "platform/msgbox.h"
#include "sql/kzeval.h"
#include "tests/sql/evalhost.h"

namespace {

// The scripted identifier callback: names and their values; every call is
// noted with the name as written and the aggregate mode.
struct Names {
    // Each name, as the expression writes it (brackets and dots included), maps to its value text
    // and its type code.
    std::map<std::string, std::pair<std::string, long>> values;
    std::vector<std::string> asked;  // "name/mode"
    std::string failOn;              // this name answers 777
    // Holds the typesOnly argument of every call, so TypesOnly can check that each call asked for
    // types alone.
    std::vector<long> typesOnlyFlags;

    // The call is recorded before anything can fail, so a name in failOn still shows in asked; in
    // types-only mode the value is left untouched and only the type is set.
    static long Callback(void* user, const char* name, long mode, KZSTRING& value, long& type, long typesOnly) {
        auto* self = static_cast<Names*>(user);
        self->asked.push_back(std::string(name) + "/" + std::to_string(mode));
        self->typesOnlyFlags.push_back(typesOnly);
        if (self->failOn == name) return LogErrorCode(777, "no value for %s", name);
        auto it = self->values.find(name);
        if (it == self->values.end()) return LogError("Unknown name '%s'.", name);
        if (!typesOnly) value.Str(it->second.first.c_str());
        type = it->second.second;
        return 0;
    }
};

// "e" and "es" are empty values of number and text type, used by the IS NULL, NOT, LIKE and
// divide-by-zero cases; dates are month/day/year, so d2 - d is 5 days.
Names StandardNames() {
    Names n;
    n.values = {
        {"x", {"5", KZTYPE_NUMBER}},
        {"e", {"", KZTYPE_NUMBER}},
        {"s", {"abc", KZTYPE_TEXT}},
        {"es", {"", KZTYPE_TEXT}},
        {"d", {"03/05/2024", KZTYPE_DATE}},
        {"d2", {"03/10/2024", KZTYPE_DATE}},
        {"feb1", {"02/01/2024", KZTYPE_DATE}},
        {"mar1", {"03/01/2024", KZTYPE_DATE}},
        {"t", {"12:00:00 PM", KZTYPE_TIME}},
        {"t2", {"1:00:00 PM", KZTYPE_TIME}},
        {"ts", {"03/05/2024 6:00:00 AM", KZTYPE_TIMESTAMP}},
        {"[Unit Price]", {"2.50", KZTYPE_NUMBER}},
        {"o.qty", {"4", KZTYPE_NUMBER}},
    };
    return n;
}

class Eval : public ::testing::Test {
protected:
    EvalHost host;
    Names names = StandardNames();

    // "value|type", or "error CODE: message".
    std::string Run(const char* expr, long typesOnly = 0) {
        KZSTRING value;
        // Type starts at -1, so a path that never set it shows up in the result text.
        long type = -1;
        ClearLastError();
        const long rc = Evaluate(&host.db, expr, value, type, &names, Names::Callback, typesOnly);
        if (rc != 0) return "error " + std::to_string(rc) + ": " + LastErrorMsg();
        return std::string(value.Text()) + "|" + std::to_string(type);
    }
};

struct Case {
    const char* expr;
    const char* result;
};

// As the expected strings show, 1 marks a text result and 2 a number or truth value; a comparison
// gives 1 or 0 as a number.
TEST_F(Eval, OperatorsAndTypes) {
    const Case cases[] = {
        {"", "|1"},
        {"1 + 2", "3|2"},
        {"1 + 2 xyz", "3|2"},
        {"0.1 + 0.2 - 0.3", "0|2"},
        {"12345678901234567890 * 10", "123456789012345678900|2"},
        {"7 / 2", "3.5|2"},
        {"-5 * +2.5", "-12.5|2"},
        {"x * 2 + o.qty", "14|2"},
        {"[Unit Price] * 2", "5|2"},
        {"'a' & 'b'", "ab|1"},
        {"1 & 2", "12|1"},
        {"s & x", "abc5|1"},
        {"'O''Brien'", "O'Brien|1"},
        {"\"say \"\"hi\"\"\"", "say \"hi\"|1"},
        {"'O''Brien' = 'O' & '''' & 'Brien'", "1|2"},
        {"'abc' + 1", "error -9999: '+' is not a valid operator for a string expression"},
        {"s * 2", "error -9999: '*' is not a valid operator for a string expression"},
        {"3 / 0", "error -9999: Divide by zero error."},
        {"3 / e", "error -9999: Divide by zero error."},
        {"3 / 0.000", "error -9999: Divide by zero error."},
        {"5 LIKE 5", "error 405: Operator expected."},
        // Comparisons: texts byte by byte, numbers by value.
        {"'10' < '9'", "1|2"},
        {"10 < 9", "0|2"},
        {"2 = 2.00", "1|2"},
        {"'B' < 'a'", "1|2"},
        {"s >= 'abc'", "1|2"},
        {"es < 'a'", "1|2"},
        {"1 <> 1.0", "0|2"},
        // Truth tables.
        {"TRUE AND FALSE", "0|2"},
        {"TRUE AND TRUE", "1|2"},
        {"FALSE OR FALSE", "0|2"},
        {"FALSE OR 2", "1|2"},
        {"'' OR 'x'", "1|2"},
        {"'' AND 'x'", "0|2"},
        {"'a' AND ' '", "1|2"},
        {"1 = 1 AND 2 = 3 OR 4 = 4", "1|2"},
        // IS NULL: an empty value equals only an empty one.
        {"e IS NULL", "1|2"},
        {"x IS NULL", "0|2"},
        {"x IS NOT NULL", "1|2"},
        {"es IS NULL", "1|2"},
        {"s is null", "0|2"},
        // IN and BETWEEN.
        {"5 IN (1, 5, 7)", "1|2"},
        {"5.0 IN (1, 5, 7)", "1|2"},
        {"x IN (1, 2)", "0|2"},
        {"x NOT IN (1, 2)", "1|2"},
        {"s IN ('a', 'abc')", "1|2"},
        {"',' IN ('x', ',')", "1|2"},
        {"'b' BETWEEN 'a' AND 'c'", "1|2"},
        {"x BETWEEN 1 AND 5", "1|2"},
        {"x BETWEEN 6 AND 9", "0|2"},
        {"x NOT BETWEEN 6 AND 9", "1|2"},
        {"x BETWEEN 1 AND 5 AND s = 'abc'", "1|2"},
    };
    // Each failure prints its expression, so one bad case does not hide the rest.
    for (const auto& c : cases) EXPECT_EQ(Run(c.expr), c.result) << c.expr;
}

// LIKE is case-sensitive: '%' stands for any run of characters, the empty run included, and '_'
// for exactly one, so 'a%%b' matches 'a%b' and '___' matches only three-character texts.
TEST_F(Eval, LikeIsSqlLike) {
    const Case cases[] = {
        {"'abcd' LIKE 'ab%'", "1|2"},
        {"'abcd' LIKE 'a_cd'", "1|2"},
        {"'abcd' LIKE '%cd'", "1|2"},
        {"'abcd' LIKE '%xy'", "0|2"},
        {"'ab' LIKE 'abc'", "0|2"},
        {"'abc' LIKE 'ab'", "0|2"},
        {"'ABC' LIKE 'abc'", "0|2"},
        // "%" and "_" anywhere, as the data sources read them.
        {"'abcd' LIKE 'a%d'", "1|2"},
        {"'abcd' LIKE 'a%c'", "0|2"},
        {"'abcbcd' LIKE '%bc%d'", "1|2"},
        {"'a%b' LIKE 'a%%b'", "1|2"},
        {"'abc' LIKE '___'", "1|2"},
        {"'abc' LIKE '__'", "0|2"},
        {"'héllo' LIKE 'h_llo'", "1|2"},
        {"'' LIKE ''", "1|2"},
        // Exactly one empty side never matches.
        {"'' LIKE '%'", "0|2"},
        {"NULL LIKE '%'", "0|2"},
        {"es LIKE '%'", "0|2"},
        {"'' NOT LIKE '%'", "1|2"},
        {"'a' LIKE ''", "0|2"},
        {"'abcd' NOT LIKE 'a%'", "0|2"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.expr), c.result) << c.expr;
}

// Times are fractions of a day: .25 is six hours, so ts (6 AM) + .25 is noon, and d - t with t at
// noon lands on the previous day at noon.
TEST_F(Eval, DatesTimesAndTimestamps) {
    const Case cases[] = {
        // Arithmetic on their stored numbers gives timestamps.
        {"d + 1", "03/06/2024 12:00:00 AM|3"},
        {"d - 1", "03/04/2024 12:00:00 AM|3"},
        {"d + t", "03/05/2024 12:00:00 PM|3"},
        {"ts + .25", "03/05/2024 12:00:00 PM|3"},
        {"d - t", "03/04/2024 12:00:00 PM|3"},
        // Differences of two dates or timestamps, or of two times, are days.
        {"d2 - d", "5|2"},
        {"d - d2", "-5|2"},
        {"ts - d", "0.25|2"},
        {"d2 - ts", "4.75|2"},
        {"t - t", "0|2"},
        {"t2 - t > 0.0416 AND t2 - t < 0.0417", "1|2"},
        {"d2 - d = 5", "1|2"},
        {"mar1 - feb1", "29|2"},
        {"mar1 - feb1 = 29", "1|2"},
        {"mar1 - feb1 > 30", "0|2"},
        // Comparisons by value, not by text.
        {"d < d2", "1|2"},
        {"d2 > d", "1|2"},
        {"d = d", "1|2"},
        {"ts > d", "1|2"},
        {"d IN (d2, d)", "1|2"},
        {"d IN (d2)", "0|2"},
        {"d BETWEEN d AND d2", "1|2"},
        {"d2 BETWEEN d AND d", "0|2"},
        {"ts BETWEEN d AND d2", "1|2"},
        {"LEAST(d2, d)", "03/05/2024|5"},
        {"GREATEST(d, d2)", "03/10/2024|5"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.expr), c.result) << c.expr;
}

// NOT reaches to the end of the span the parser gave it: "NOT 1 = 1 AND 2 = 3" is NOT (1 AND 0),
// which is NOT 0, which is 1. Text and empty values are negated by truth, so 'abc' gives 0 and an
// empty value gives 1.
TEST_F(Eval, NotNegatesTheSpanTheParserGave) {
    const Case cases[] = {
        {"NOT TRUE", "0|2"},
        {"NOT x = 5", "0|2"},
        {"NOT NOT x = 5", "1|2"},
        {"NOT 1 = 1 AND 2 = 3", "1|2"},  // NOT (1 = 1 AND 2 = 3)
        {"(NOT 1 = 1) OR 2 = 2", "1|2"},
        {"x NOT IN (5)", "0|2"},
        {"NOT s", "0|2"},
        {"NOT es", "1|2"},
        {"NOT e", "1|2"},
        {"IIF(NOT x = 1, 'y', 'n')", "y|1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.expr), c.result) << c.expr;
}

// IIF evaluates only the chosen branch, so the 1 / 0 in the other branch raises no error.
TEST_F(Eval, FunctionsComputedHere) {
    const Case cases[] = {
        {"IIF(1, 'a', 1 / 0)", "a|1"},
        {"IIF(0, 1 / 0, 'b')", "b|1"},
        {"iif(x > 1, x, 0)", "5|2"},
        {"LEAST(3, 20)", "3|2"},
        {"LEAST('3', '20')", "20|1"},
        {"LEAST(3, '20')", "20|1"},
        {"GREATEST(2, 2.0)", "2|2"},
        {"GREATEST(2.50, 1)", "2.5|2"},
        {"vlmGreatest(-1, -2)", "-1|2"},
        {"LEAST(d, 2460000)", "2460000|2"},
        {"f(1)", "error 427: Unknown function name."},
        {"IIF(1, 2)", "error -9999: Not enough parameters to function 'IIF'"},
        {"LEAST(1, 2, 3)", "error 430: Too many parameters to function."},
        // The query engine runs the lookup: with no application there is no source.
        {"vlmQueryFirst('a', 't', '')", "error 200: No table or query is named 't'."},
    };
    for (const auto& c : cases) EXPECT_EQ(Run(c.expr), c.result) << c.expr;
}

// The asked lists show which arguments were evaluated: IIF asks for the condition and the chosen
// branch only, while vlmIIF asks for all three, so a failing b is an error even when b is not
// chosen.
TEST_F(Eval, IifShortCircuitsVlmIifDoesNot) {
    names.values["a"] = {"1", KZTYPE_NUMBER};
    names.values["b"] = {"2", KZTYPE_NUMBER};
    EXPECT_EQ(Run("IIF(x > 1, a, b)"), "1|2");
    EXPECT_EQ(names.asked, (std::vector<std::string>{"x/0", "a/0"}));
    names.asked.clear();
    EXPECT_EQ(Run("IIF(x < 1, a, b)"), "2|2");
    EXPECT_EQ(names.asked, (std::vector<std::string>{"x/0", "b/0"}));
    names.asked.clear();
    EXPECT_EQ(Run("vlmIIF(x > 1, a, b)"), "1|2");
    EXPECT_EQ(names.asked, (std::vector<std::string>{"x/0", "a/0", "b/0"}));
    names.asked.clear();
    names.failOn = "b";
    EXPECT_EQ(Run("vlmIIF(x > 1, a, b)"), "error 777: no value for b");
}

// The callback returns the same value in every mode, so the aggregates here just pass it on: 5 +
// 2.5 + 4 + 5 = 16.5. The mode numbers seen are SUM 1, COUNT 3, MAX 5, last 7 and 0 outside any
// aggregate.
TEST_F(Eval, CallbackContract) {
    // Names as written, with aggregate modes inside aggregates only.
    EXPECT_EQ(Run("SUM(x) + COUNT([Unit Price]) + MAX(o.qty) + x"), "16.5|2");
    EXPECT_EQ(names.asked, (std::vector<std::string>{"x/1", "[Unit Price]/3", "o.qty/5", "x/0"}));
    names.asked.clear();
    EXPECT_EQ(Run("last(s)"), "abc|1");
    EXPECT_EQ(names.asked, (std::vector<std::string>{"s/7"}));
    // An error of the callback ends the walk and comes back unchanged.
    names.asked.clear();
    // Names are asked for left to right, so o.qty is asked first, x then fails, and [Unit Price]
    // and s are never asked.
    names.failOn = "x";
    EXPECT_EQ(Run("o.qty + x * [Unit Price] + s"), "error 777: no value for x");
    EXPECT_EQ(names.asked, (std::vector<std::string>{"o.qty/0", "x/0"}));
}

// A text evaluated row after row gives each row's values, also when a
// callback evaluates expressions in turn (the same text included).
TEST_F(Eval, RepeatedAndNestedEvaluation) {
    // Each lookup of "inner" evaluates the same text again until depth passes 2, which returns 1.
    // Trace: 1, then 1*2+1 = 3, then 3*2+1 = 7, and the outer call gives 7*2+1 = 15.
    struct Nested {
        int depth = 0;
        static long Callback(void* user, const char* name, long, KZSTRING& value, long& type, long) {
            auto* self = static_cast<Nested*>(user);
            if (std::string(name) != "inner") return LogError("Unknown name '%s'.", name);
            type = KZTYPE_NUMBER;
            if (++self->depth > 2) {
                value.Str("1");
                return 0;
            }
            // No database is passed here or in the outer call, so this evaluation does not use
            // one.
            return Evaluate(nullptr, "inner * 2 + 1", value, type, user, Callback, 0);
        }
    } nested;
    KZSTRING value;
    long type = 0;
    EXPECT_EQ(Evaluate(nullptr, "inner * 2 + 1", value, type, &nested, Nested::Callback, 0), 0);
    EXPECT_STREQ(value.Text(), "15");  // ((1 * 2 + 1) * 2 + 1) * 2 + 1
    // Rows set x to 0, 10 and 20; only row 0 is small, and the others put x's text after 'big '.
    for (int row = 0; row < 3; ++row) {
        names.values["x"] = {std::to_string(row * 10), KZTYPE_NUMBER};
        EXPECT_EQ(Run("IIF(x > 5, 'big ' & x, 'small')"), row == 0 ? "small|1" : "big " + std::to_string(row * 10) + "|1");
    }
    EXPECT_EQ(Run("x / 0"), "error -9999: Divide by zero error.");
    // x is still 20 from the last row, so 20 / 4 = 5.
    EXPECT_EQ(Run("x / 4"), "5|2");  // the failed row left nothing behind
}

// With typesOnly set, the result has an empty value and only a type; host functions take their
// type from the catalogue without being called, so hostCalls stays 0.
TEST_F(Eval, TypesOnly) {
    int hostCalls = 0;
    host.answer = [&](const char*, KZFUNCTIONCALL&) { return ++hostCalls, platform::MsgResult{0}; };
    const Case cases[] = {
        {"x + 1", "|2"},
        {"s & x", "|1"},
        {"d + 1", "|3"},
        {"s = 'a'", "|2"},
        {"Upper(s)", "|1"},
        {"Len(s)", "|2"},
        {"CharToDate(s, '')", "|5"},
        {"IIF(1, s, x)", "|1"},
        {"NOT s", "|2"},
    };
    for (const auto& c : cases) {
        const std::string r = Run(c.expr, 1);
        // Only the text from '|' on is compared, so the check looks at the type alone.
        EXPECT_EQ(r.substr(r.find('|')), std::string(c.result)) << c.expr;
    }
    EXPECT_EQ(hostCalls, 0);
    for (long flag : names.typesOnlyFlags) EXPECT_EQ(flag, 1);
}

TEST_F(Eval, HostFunctions) {
    std::vector<std::string> seen;
    // Len answers with the length as the message result, and Upper answers with a pointer to its
    // reply text; any other name sets an error on the call's function and returns 0.
    host.answer = [&](const char* name, KZFUNCTIONCALL& call) -> platform::MsgResult {
        std::string line = name;
        for (long i = 0; i < call.argc; ++i) line += std::string(" [") + call.argv[i]->Text() + "]";
        seen.push_back(line);
        if (std::string(name) == "Len") return std::strlen(call.argv[0]->Text());
        if (std::string(name) == "Upper") {
            call.reply.Str(call.argv[0]->Text());
            call.reply.Upper();
            return reinterpret_cast<platform::MsgResult>(call.reply.Text());
        }
        call.function->SetError(LogError("The host refuses %s.", name));
        return 0;
    };
    // The catalogue's spelling reaches the host; the types come from the catalogue.
    EXPECT_EQ(Run("vlmupper(s & 'x') & '!'"), "ABCX!|1");
    EXPECT_EQ(Run("LEN(s) * 2"), "6|2");
    EXPECT_EQ(Run("Left(s, 1)"), "error -9999: The host refuses Left.");
    EXPECT_EQ(seen, (std::vector<std::string>{"Upper [abcx]", "Len [abc]", "Left [abc] [1]"}));
    EXPECT_EQ(Run("Left(s)"), "error -9999: Not enough parameters to function 'Left'");
    EXPECT_EQ(Run("Upper(s, s)"), "error 430: Too many parameters to function.");
    // Argument-count errors are caught before the message is sent, so only the three calls
    // recorded in seen reached the window.
    EXPECT_EQ(host.calls, 3);
}

TEST_F(Eval, ParseErrorsAreShownMarked) {
    std::string shown;
    // The handler records the message box text instead of showing it; it is reset at the end so
    // later tests get the default again.
    platform::SetMessageBoxHandler([&](unsigned long, const char*, const char* text, long) {
        shown = text;
        return platform::MBID_OK;
    });
    KZSTRING value;
    long type = 0;
    EXPECT_EQ(Evaluate(&host.db, "1 + ", value, type, &names, Names::Callback, 0), 406);
    EXPECT_EQ(shown.rfind("Expression error: |1 + \xDD|\nStatus 406", 0), 0u) << shown;
    EXPECT_EQ(LastError(), 406);

    // The caller is left with the error the box showed, not a code without a text.
    for (const char* piece : {"NOT ", "("}) {
        std::string deep;
        for (int i = 0; i < 1000; ++i) deep += piece;
        deep += "1";
        if (*piece == '(') deep += std::string(1000, ')');
        shown.clear();
        EXPECT_EQ(Evaluate(&host.db, deep.c_str(), value, type, &names, Names::Callback, 0), KZ_FORMATTED_ERROR);
        EXPECT_NE(shown.find("Expression nested too deeply."), std::string::npos) << piece;
        EXPECT_EQ(LastError(), KZ_FORMATTED_ERROR) << piece;
        EXPECT_STREQ(LastErrorMsg(), "Expression nested too deeply.") << piece;
    }
    platform::SetMessageBoxHandler(nullptr);
}

// The second argument is a type: with type 1 the text "0" is true and blanks are false; with type
// 2 zero in any form is false and any other number is true.
TEST(EvalParts, TruthAndPicks) {
    EXPECT_EQ(IsTrueValue(nullptr, 2), 0);
    EXPECT_EQ(IsTrueValue("   ", 1), 0);
    EXPECT_EQ(IsTrueValue("0", 1), 1);
    EXPECT_EQ(IsTrueValue("0.00", 2), 0);
    EXPECT_EQ(IsTrueValue("-0.5", 2), 1);
    EXPECT_EQ(IsTrueValue("00", 4), 1);
    KZSTRING v;
    long t = 0;
    // With equal values GREATEST returns the first one as written, "2" and not "2.0".
    EvalGreatest("2", 2, "2.0", 2, v, t);
    EXPECT_STREQ(v.Text(), "2");
    EvalLeast("b", 1, "a", 1, v, t);
    EXPECT_STREQ(v.Text(), "a");
    EXPECT_EQ(t, 1);
    // An empty condition is false, so IIF picks the third value together with its type, 4.
    EvalIIF("", 1, "a", 1, "b", 4, v, t);
    EXPECT_STREQ(v.Text(), "b");
    EXPECT_EQ(t, 4);
}

// The number operators give exactly what KZNUMBER's arithmetic gives, for
// plain numerals of every size and for the other numeral forms.
TEST(EvalParts, NumberOperatorsAgreeWithNumberArithmetic) {
    // All 25 × 25 pairs under 7 operators, 4375 checks in all, including forms like "1e5", " 12"
    // and "1,5" that KZNUMBER reads in its own way.
    const char* const values[] = {"0", "-0", "7", "-3", "2.5", "-0.125", "0.00", "3.10", "007", ".5", "5.",
                                  "999999999999999999", "-999999999999999999", "123456789.123456789",
                                  "0.000000000000000001", "1234567890123456789", "0.3333333333333333333",
                                  "1e5", " 12", "+4", "1,5", "17.5", "-37", "4", "131072"};
    const char ops[] = {'+', '-', '*', '/', '=', '<', '>'};
    for (const char* a : values) {
        for (const char* b : values) {
            for (const char o : ops) {
                const KZNUMBER x(a), y(b);
                KZNUMBER want;
                switch (o) {
                case '+': x.Add(y, want); break;
                case '-': x.Subtract(y, want); break;
                case '*': x.Multiply(y, want); break;
                case '/': x.Divide(y, want); break;
                case '=': want.KZSTRING::Str(x.Compare(y) == 0 ? "1" : "0"); break;
                case '<': want.KZSTRING::Str(x.Compare(y) < 0 ? "1" : "0"); break;
                default: want.KZSTRING::Str(x.Compare(y) > 0 ? "1" : "0"); break;
                }
                KZSTRING left, right, op;
                left.Str(a);
                right.Str(b);
                const char symbol[2] = {o, '\0'};
                op.Str(symbol);
                // EvalNumberOperator writes its result into op, replacing the operator symbol.
                const long rc = EvalNumberOperator(left, op, right);
                // Any divisor equal to zero, such as "0", "-0" or "0.00", must fail, and no result
                // is compared.
                if (o == '/' && y.Compare(KZNUMBER("0")) == 0) {
                    EXPECT_NE(rc, 0) << a << " / " << b;
                    continue;
                }
                // ASSERT ends the test at the first failing call instead of comparing the rest.
                ASSERT_EQ(rc, 0) << a << ' ' << o << ' ' << b;
                EXPECT_STREQ(op.Text(), want.Text()) << a << ' ' << o << ' ' << b;
            }
        }
    }
}

// Lookups go to the runner the query engine registers, with their SQL and
// their types.
TEST(EvalParts, DomainLookupsUseTheRegisteredRunner) {
    // These are static so that the lambda captures nothing and can convert to the plain function
    // type the runner setter takes.
    static std::vector<std::string> sqls;
    static long lastFlag = -1;
    auto runner = [](KZDATABASE*, const char* sql, long fetchLast, KZSTRING& value, long& type) -> long {
        sqls.push_back(sql);
        lastFlag = fetchLast;
        value.Str("03/05/2024");
        type = KZTYPE_DATE;
        return 0;
    };
    // The previous runner is kept and put back at the end, so the fake runner does not outlive
    // this test.
    KZDOMAINQUERY before = SetDomainQueryRunner(runner);
    KZSTRING v;
    long t = 0;
    EXPECT_EQ(QueryLast(nullptr, "d", "orders", "WHERE id = 1", v, t), 0);
    EXPECT_EQ(lastFlag, 1);
    EXPECT_EQ(t, KZTYPE_DATE);
    // An empty criterion leaves a trailing space after the table name, as the expected SQL shows.
    EXPECT_EQ(QueryMax(nullptr, "d", "orders", "", v, t), 0);
    EXPECT_EQ(t, KZTYPE_DATE);
    // SUM reports a number type even though the runner answered with a date, while LAST and MAX
    // keep the runner's type; only QueryLast passes fetchLast as 1.
    EXPECT_EQ(QuerySum(nullptr, "amt", "[Order Lines]", "WHERE qty > 1", v, t), 0);
    EXPECT_EQ(t, KZTYPE_NUMBER);
    EXPECT_EQ(lastFlag, 0);
    EXPECT_EQ(sqls, (std::vector<std::string>{"SELECT d FROM orders WHERE id = 1", "SELECT MAX(d) FROM orders ",
                                              "SELECT SUM(amt) FROM [Order Lines] WHERE qty > 1"}));
    SetDomainQueryRunner(before);
    // With the previous runner back, QueryCount is expected to fail, and it still sets the number
    // type.
    EXPECT_NE(QueryCount(nullptr, "x", "t", "", v, t), 0);
    EXPECT_EQ(t, KZTYPE_NUMBER);
}

}  // namespace
