// The one list of the ways the engine's answers may differ from the
// references (sqlite3 for the dBase directory and the Oracle-kind file,
// psql for the DB2 kinds), each with its reason; and, apart from it, the
// shapes of statement and value whose faults are known and being fixed.
//
// A generated case that differs from its reference fails the suite unless
// one of its shapes is on the known-faults list; the normalisation below
// applies the intended differences to every answer before the comparison.
#pragma once

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace diff {

struct Difference {
    const char* name;
    const char* reason;
};

// What the engine shows differently on purpose. Applied in Normalise
// (values), SameOrder (sorting) and the refusal check of the query suite.
inline const std::vector<Difference>& IntendedDifferences() {
    static const std::vector<Difference> list = {
        {"date display",
         "the engine shows a date as MM/DD/YYYY and date + n as a timestamp at midnight; both are read back "
         "as the ISO date the references give; the years 1901-1999 are shown with two digits (MM/DD/YY); date + n "
         "made into a dBase table is the text of its timestamp at midnight; a date "
         "written [d'YYYY-MM-DD'] in a query is a date constant"},
        {"NOT takes in what follows",
         "in the dialect NOT applies to the whole rest of its expression (NOT a AND b is NOT (a AND b)): the "
         "generator writes (NOT (a)) so that both readings agree"},
        {"make-table of no rows",
         "an action query whose query selects no rows asks and changes nothing, so a make-table of no rows makes "
         "no table: read as an empty table"},
        {"local quotient",
         "a number the engine calculates in a query it evaluates itself keeps 6 places: the answers of such a "
         "query, and the tables a make-table fills with calculated columns, are compared again rounded to 6 "
         "places when they differ"},
        {"sort priority",
         "a design ranks its sort keys in the order of its columns, so ORDER BY b, a over the select list a, b may "
         "sort by a first: the order check takes the keys as written or in select-list order (the second "
         "re-sorted from the reference's rows, NULL and text compared as the reference does)"},
        {"inner joins only", "the dialect refuses LEFT and RIGHT joins (\"LEFT joins are not supported\"): the "
                             "generator writes inner joins"},
        {"NULL order",
         "each kind sorts NULL where its data source does (SQLite first, PostgreSQL last) and the engine's own "
         "sort puts it first: rows whose sort key holds a NULL are left out of the order check, not of the rows"},
        {"ties",
         "rows with equal sort keys come in any order: the order check compares the sequence of sort keys, the "
         "rows are compared as a multiset"},
        {"floating reference",
         "sqlite3 holds a decimal as a double and a quotient or an average in either reference has the "
         "precision of its type: numbers agree to 15 significant digits in answers; copied values are compared "
         "exactly; a condition, group key or DISTINCT item that computes with an 18-digit number (BIG + AMT) is "
         "decided by sqlite3 on its double and by the engine, evaluating the query itself, on the exact number: "
         "such a difference on the dBase and Oracle kinds is counted as floating-reference, and psql checks "
         "the exact answer on the DB2 kinds"},
        {"blank and NULL text",
         "a dBase C field cannot tell NULL from blanks and every kind pads CHAR: texts are compared without "
         "trailing blanks and the empty text equals NULL; the fixture holds no blank text"},
        {"truth values",
         "a logical value is shown as 1 or 0 by the engine, t/f by psql and T/F by dBase readers"},
        {"exact numbers",
         "the Oracle-kind file keeps a number only as a 64-bit whole number or a double that gives back every "
         "digit: a value with more digits is refused (\"more significant digits than the file keeps\"), the row "
         "counted by an insert query, a make-table failed, where sqlite3 stores the rounded double; the fixture's "
         "amounts on that kind keep their first 15 significant digits"},
        {"31 digits",
         "on the DB2 kinds a number of more than 31 significant digits cannot be read (psql gives a quotient of "
         "decimals 20 places): the query stops at that row with SQL0304N naming the row and the column, where the "
         "reference shows the value"},
        {"work-table width",
         "a query the engine evaluates itself carries its numbers through a work table whose columns take the "
         "digits their source declares where the kind holds them, else 19 (README): a row whose number needs more "
         "fails the query with the data source's message (\"does not fit field\"), where the reference shows it"},
        {"total width",
         "a make-table of a total makes its column with the digits its source declares, else 19: a SUM that needs "
         "more fails the make-table with the data source's message (\"larger than the precision allowed\", "
         "\"numeric field overflow\") and leaves no table"},
        {"case of letters",
         "Upper and Lower change the letters A-Z only, as SQLite does, wherever they are evaluated; PostgreSQL "
         "changes every letter: the DB2 reference writes them with translate() over A-Z"},
        {"made tables' code page",
         "a table a make-table saves on dBase is the user's file, of code page 1252: a text outside it is refused "
         "(\"code page CP1252 ... cannot hold a character\"), where the references store it; the engine's own work "
         "tables and temporary copies keep every text"},
        {"division by zero",
         "a quotient or a Mod by zero the engine computes (a query it evaluates itself, a shown value as its row is "
         "fetched) stops the statement with \"Divide by zero error.\", "
         "as psql refuses it (README); SQLite gives NULL, so there the engine's refusal of a statement that divides "
         "is taken; a NULL divisor gives NULL everywhere"},
        {"total in an expression",
         "a total (COUNT, SUM, AVG, MIN or MAX) inside an expression is refused when parsed: in a select item with "
         "\"A total (COUNT, SUM, AVG, MIN or MAX) must stand alone as a select item; it cannot be part of an "
         "expression.\", in HAVING with \"This HAVING condition cannot be kept in the design: write the aggregate "
         "on the left of a comparison, without NOT.\"; the query suite requires exactly that refusal"},
        {"conversions of the clock",
         "Date(), Time() and Timestamp() give the clock's reading, and TimeToDate and TimeToTimestamp take today's "
         "date: no reference gives the same instant, so the generator "
         "leaves them out; the other conversions are compared (a date through a picture and back, Julian day "
         "numbers, days added as a timestamp, a number through a picture, a fraction of a day through a time)"},
    };
    return list;
}

// Faults found by these generators that other work is fixing now: a case
// that differs and carries one of these shapes is counted and shown, not
// failed. Empty this list as the fixes land; every entry names a shape
// the generator tags its cases with.
inline const std::vector<Difference>& KnownFaults() {
    static const std::vector<Difference> list = {
    };
    return list;
}

// The known-fault shapes among a case's tags (empty: none). With
// VLM_DIFF_ALL=1 in the environment no shape is known: every difference
// fails, which shows what the list still hides.
inline std::string KnownShape(const std::set<std::string>& tags) {
    std::string out;
    if (const char* all = std::getenv("VLM_DIFF_ALL"); all && *all == '1') return out;
    for (const Difference& d : KnownFaults())
        if (tags.count(d.name)) out += (out.empty() ? "" : ",") + std::string(d.name);
    return out;
}

}  // namespace diff
