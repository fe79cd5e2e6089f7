// Generated statements of the dialect run through the query engine on a
// dBase directory, an Oracle-kind SQLite file and PostgreSQL behind a DB2
// kind; each one's translation runs in SQLite (the reference of the first
// two) and in PostgreSQL (the reference of the third) over the same rows.
// Select answers are compared row for row, action queries by the table
// they leave, read through dbfread, sqlite3 and libpq.
//
// CI runs a fixed seed. VLM_DIFF_SEED and VLM_DIFF_COUNT run another seed
// and count, VLM_DIFF_FROM only the statements from that number on (shards
// of one long run, run side by side); every failing case is cut down to its smallest failing form
// and printed. VLM_DIFF_VERBOSE=1 prints the known-fault cases as well.
#include "tests/queryedit/edit_fixture.h"

#include <strings.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>

#include "base/kzdate.h"
#include "host/host.h"
#include "platform/msgqueue.h"
#include "sql/kzfunction.h"
#include "tests/differential/diff_fixture.h"

using namespace diff;

namespace {

// ---- the fixture

struct Column {
    const char* name;
    // Besides n, t and d, the fixture uses 'l' for the FLAG column; PhysicalType makes it LOGICAL
    // on dBase and CHAR(1) elsewhere, and SetUp gives it a text column of length 1.
    char type;  // n number, t text, d date
    // Col copies this into Expr::nullable, so a comparison over a nullable column carries the
    // null-compare tag.
    bool nullable;
};

// One fixture table; its name is used as written on the engine's kinds and in SQLite, and with an
// r prefix in PostgreSQL.
struct Table {
    const char* name;
    std::vector<Column> columns;
    // One literal per column, in the order of columns; Load joins them into an INSERT's VALUES
    // unchanged for the engine and both references. T has no ID 9, so U's row with TID 9 never
    // survives the inner join t.ID = u.TID.
    std::vector<std::vector<const char*>> rows;  // SQL literals, NULL as nullptr; dates as 'YYYY-MM-DD'
};

// Built once and kept in the order T, U, V, W; Columns and Load walk this order, so generated
// column choices depend on it. W has no rows and is the insert target.
const std::vector<Table>& Tables() {
    static const std::vector<Table> tables = {
        {"T",
         {{"ID", 'n', false}, {"NAME", 't', true}, {"CODE", 't', false}, {"BIG", 'n', true}, {"AMT", 'n', true},
          {"D", 'd', true}, {"FLAG", 'l', true}},
         {{"1", "'Ärger über Öl'", "'A'", "123456789012345678", "123456789.123456789", "'1999-12-31'", "'T'"},
          {"2", nullptr, "'B'", "-98765432109876543", "-987654321.987654321", "'1900-01-01'", "'F'"},
          {"3", "'naïve café'", "'A'", nullptr, "0.000000001", nullptr, nullptr},
          {"4", "'q''z plain'", "'C'", "1", nullptr, "'2000-02-29'", "'T'"},
          {"5", "'Ærø'", "'B'", "0", "1.5", "'1601-01-01'", "'F'"},
          {"6", "'zebra'", "'A'", "800000000000000000", "-0.5", "'2099-12-31'", "'F'"},
          {"7", "'Émile'", "'C'", "-1", "42", "'1969-07-20'", "'T'"},
          {"8", "'mixed Ünïcode'", "'B'", "555555555555555555", "99999999.999999999", "'2038-01-19'", nullptr},
          {"10", "'Łódź Żółć'", "'C'", nullptr, "-3.25", "'2023-12-30'", "'T'"}}},
        {"U",
         {{"ID", 'n', false}, {"TID", 'n', false}, {"QTY", 'n', true}, {"D2", 'd', true}, {"NOTE", 't', true}},
         {{"1", "1", "10", "'2000-01-01'", "'first'"},
          {"2", "1", nullptr, "'1899-12-31'", nullptr},
          {"3", "2", "5", nullptr, "'dritte ß'"},
          {"4", "5", "7", "'2024-02-29'", "'vier'"},
          {"5", "9", "3", "'1999-12-31'", "'orphan'"},
          {"6", "4", "0", "'1970-01-01'", "'sechs'"},
          {"7", "10", nullptr, "'2023-12-31'", "'Łódź'"}}},
        {"V",
         {{"ID", 'n', false}, {"UID", 'n', false}, {"LABEL", 't', false}},
         {{"1", "1", "'v-one'"}, {"2", "1", "'v-two'"}, {"3", "4", "'v-three'"}, {"4", "7", "'none'"}}},
        {"W", {{"ID", 'n', true}, {"NAME", 't', true}, {"AMT", 'n', true}, {"D", 'd', true}}, {}},
    };
    return tables;
}

// The physical type of a column on a kind (and in the references).
std::string PhysicalType(const std::string& column, char type, Kind k) {
    // Dates are DATE on every kind; the remaining cases go by type and then by column name.
    if (type == 'd') return "DATE";
    // A logical field on dBase; the other kinds hold T and F in a character.
    if (type == 'l') return k == Kind::Dbase ? "LOGICAL" : "CHAR(1)";
    // Texts are 40 wide: padded CHAR except on DB2, where VARCHAR keeps the text as given.
    if (type == 't') return k == Kind::Db2 ? "VARCHAR(40)" : "CHAR(40)";
    // Chosen by column name alone, so W.AMT gets the same type as T.AMT. dBase's field is one
    // digit wider than the 18 digits of the other kinds.
    if (column == "BIG") return k == Kind::Dbase ? "NUMERIC(19,0)" : k == Kind::Db2 ? "DECIMAL(18,0)" : "NUMBER(18,0)";
    // AMT keeps 9 places on every kind; on dBase NUMERIC(20,9) leaves 11 digits before the point,
    // the others 9.
    if (column == "AMT")
        return k == Kind::Dbase ? "NUMERIC(20,9)" : k == Kind::Db2 ? "DECIMAL(18,9)" : "NUMBER(18,9)";
    // Every other number (ID, QTY, TID, UID) is a 10-digit whole number.
    return k == Kind::Db2 ? "DECIMAL(10,0)" : k == Kind::Dbase ? "NUMERIC(10,0)" : "NUMBER(10,0)";
}

// ---- statements

enum class Dialect { Engine, Lite, Pg };

// One piece of a statement in the dialect and in both references.
struct Expr {
    // The same piece written three times, side by side, so Render can pick the text for the
    // engine, SQLite or PostgreSQL without parsing it.
    std::string eng, lite, pg;
    // Col also sets 'l' from the FLAG column; Same and Call take the type given by the caller.
    char type = 'n';  // n, t, d, b (condition)
    // Set by Agg, MinMax and the grouped insert's COUNT(*); Tags and the ORDER BY choice in Next
    // treat such items differently from constants.
    bool aggregate = false;
    // True only for an expression straight from Col; Num resets it when it adds parentheses. Tags
    // exempts a plain AMT select item from dbf-wide-number on this flag.
    bool plainColumn = false;
    // Defaults to true; Arith ORs it over operands and Call starts from false and ORs over
    // arguments. It decides the null-compare tag in conditions.
    bool nullable = true;
    // Shape names that Stmt::Tags gathers and KnownShape looks up.
    std::set<std::string> tags;

    // Returns a reference into this Expr, so the result must not outlive it.
    const std::string& In(Dialect d) const { return d == Dialect::Engine ? eng : d == Dialect::Lite ? lite : pg; }
};

// The same text in all three dialects, with no tags and nullable left true.
Expr Same(const std::string& text, char type) {
    Expr e;
    e.eng = e.lite = e.pg = text;
    e.type = type;
    return e;
}

// The tags of two operands, for an expression built from both.
std::set<std::string> Union(const Expr& a, const Expr& b) {
    std::set<std::string> t = a.tags;
    t.insert(b.tags.begin(), b.tags.end());
    return t;
}

// One ORDER BY key, pointing at a select item by index rather than holding its own expression.
struct Order {
    size_t item;
    // With item 0, how 1 writes ORDER BY 1, how 2 writes ORDER BY C1 and how 0 writes the item's
    // own expression text.
    int how;  // 0 by the item's expression, 1 by position, 2 by alias
    bool desc;
};

// A parameter named P1, P2 and so on; answer is the text the dialog handler types for it.
struct Param {
    std::string name, answer;
};

struct Stmt {
    // Render and Engine switch on this number; any nonzero value is an action query whose result
    // is the table it leaves.
    int action = 0;  // 0 select, 1 update, 2 delete, 3 insert, 4 make-table
    bool distinct = false;
    // Render writes LEFT only for 2 and Col marks U's columns nullable under it; Next draws only
    // 0, 1 or 3, and 0 for action queries and inserts.
    int from = 0;  // 0 T; 1 T,U inner; 2 T,U left; 3 T,U,V inner
    std::vector<Expr> items;
    // Only the engine's text gains the forced condition, added after these.
    std::vector<Expr> where;  // joined by AND
    std::vector<Expr> group;
    std::optional<Expr> having;
    std::vector<Order> order;
    std::vector<Param> params;
    // Each pair is a column of T and the value it is set to.
    std::vector<std::pair<std::string, Expr>> sets;  // update
    // Named K1, K2 and so on by the generator's counter, so each make-table of a run names a new
    // table.
    std::string made;                                // make-table's table
    // Also ANDed with a condition the data sources cannot run that holds
    // for every row: the engine evaluates the statement itself.
    bool forced = false;

    // Gathers every expression's tags, then adds shape tags derived from the statement's text;
    // Shape and Differ both rely on it.
    std::set<std::string> Tags() const {
        std::set<std::string> t;
        auto add = [&](const Expr& e) { t.insert(e.tags.begin(), e.tags.end()); };
        for (const auto& e : items) add(e);
        for (const auto& e : where) add(e);
        for (const auto& e : group) add(e);
        if (having) add(*having);
        for (const auto& s : sets) add(s.second);
        // A WHERE condition over a grouped column, joined by OR or beside
        // another column.
        static const std::regex column("[tuvTUV]\\.[A-Z0-9]+");
        // For each WHERE condition whose text holds a grouping key: the shape applies when it also
        // has an OR or names a column that is no grouping key. Grouped by t.CODE, "t.ID = 5 OR
        // t.CODE = 'A'" is tagged; "t.CODE = 'A'" is not.
        for (const auto& w : where)
            for (const auto& g : group) {
                if (w.eng.find(g.eng) == std::string::npos) continue;
                bool other = w.eng.find(" OR ") != std::string::npos;
                for (auto it = std::sregex_iterator(w.eng.begin(), w.eng.end(), column); it != std::sregex_iterator();
                     ++it) {
                    bool grouped = false;
                    for (const auto& k : group) grouped = grouped || k.eng == it->str();
                    other = other || !grouped;
                }
                if (other) t.insert("group-where-split");
            }
        // A quotient of whole numbers sent to SQLite: in a condition, or
        // under DISTINCT.
        for (const auto& e : where)
            if (e.eng.find(" / ") != std::string::npos) t.insert("distinct-division");
        for (const auto& e : items) {
            if (distinct && e.eng.find(" / ") != std::string::npos) t.insert("distinct-division");
            // DISTINCT over a text the engine joins itself.
            if (distinct && e.tags.count("concat")) t.insert("local");
        }
        // Functions run in the host: the engine evaluates the query.
        if (t.count("function") || forced) t.insert("local");
        for (size_t i = 0; i < order.size(); ++i) {
            const Order& o = order[i];
            const Expr& e = items[o.item];
            // A constant sorted by its alias or position.
            if (o.how != 0 && !e.aggregate && !std::regex_search(e.eng, column)) t.insert("order-constant");
            // A sort key the data source is not sent.
            if (e.tags.count("concat")) t.insert("local");
            // A date difference used as a sort key gets its own shape, apart from date-diff in
            // other places.
            if (e.tags.count("date-diff")) t.insert("date-diff-order");
            if (e.eng.find(" / ") != std::string::npos) t.insert("distinct-division");
        }
        // These three combine the engine's own evaluation with a parameter or date literal, a
        // nullable comparison or any HAVING, and a parenthesised constant.
        if (t.count("local") && (t.count("param") || t.count("date-literal"))) t.insert("local-param-date");
        if (t.count("local") && (t.count("null-compare") || having)) t.insert("local-null-compare");
        if (t.count("local") && t.count("paren-constant")) t.insert("local-paren-constant");
        // A dBase number of more than 15 digits used in SQL the data source runs.
        auto amt = [](const Expr& e) { return e.eng.find(".AMT") != std::string::npos; };
        for (const auto& e : where) if (amt(e)) t.insert("dbf-wide-number");
        for (const auto& e : group) if (amt(e)) t.insert("dbf-wide-number");
        if (having && amt(*having)) t.insert("dbf-wide-number");
        // A select item that is only the AMT column is copied, not computed, so it is left out.
        for (const auto& e : items) if (amt(e) && !e.plainColumn) t.insert("dbf-wide-number");
        for (const auto& o : order) if (amt(items[o.item])) t.insert("dbf-wide-number");
        for (const auto& x : sets) if (amt(x.second)) t.insert("dbf-wide-number");
        // The result is a fresh set each call; Shape erases dBase-only tags from its copy on other
        // kinds.
        return t;
    }
};

// The dialect is not used. Action queries name the table itself (T); otherwise the alias is the
// table's first letter in lower case, so "U" gives "u".
std::string Alias(Dialect, const std::string& table, bool action) {
    return action ? table : std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(table[0]))));
}

// Only PostgreSQL's reference tables carry the r prefix that Load gives them, so Pg reads rT where
// the others read T.
std::string TableRef(Dialect d, const std::string& table) {
    if (d == Dialect::Pg) return "r" + table;
    return table;
}

// For from 1 the engine text is "T t, U u, t INNER JOIN u ON t.ID = u.TID": each table listed,
// then the join stated as a separate item; the references use the usual T t INNER JOIN U u ON ...
std::string From(const Stmt& s, Dialect d) {
    auto tab = [&](const char* t) { return TableRef(d, t) + " " + Alias(d, t, false); };
    if (s.from == 0) return tab("T");
    const char* how = s.from == 2 ? "LEFT" : "INNER";
    if (d == Dialect::Engine) {
        std::string out = tab("T") + ", " + tab("U") + (s.from == 3 ? ", " + tab("V") : "") + ", t " + how +
                          " JOIN u ON t.ID = u.TID";
        // The V join is appended as a further item, linking u to v.
        if (s.from == 3) out += ", u INNER JOIN v ON u.ID = v.UID";
        return out;
    }
    // In the references the joins chain in one FROM item, T then U then V.
    std::string out = tab("T") + " " + how + " JOIN " + tab("U") + " ON t.ID = u.TID";
    if (s.from == 3) out += " INNER JOIN " + tab("V") + " ON u.ID = v.UID";
    return out;
}

// Builds the whole statement for one dialect. Select items are aliased C1, C2 and so on, which
// Engine reads back by name and ORDER BY may refer to.
std::string Render(const Stmt& s, Dialect d) {
    auto list = [&](const std::vector<Expr>& xs, bool aliases) {
        std::string out;
        for (size_t i = 0; i < xs.size(); ++i)
            out += (i ? ", " : "") + xs[i].In(d) + (aliases ? " AS C" + std::to_string(i + 1) : "");
        return out;
    };
    auto where = [&]() {
        std::string out;
        for (size_t i = 0; i < s.where.size(); ++i) out += (i ? " AND " : " WHERE ") + s.where[i].In(d);
        // The condition goes only into the engine's text. With CODE holding A, B or C, CODE & 'x'
        // is never 'zx', so no row is dropped; T is used in UPDATE and DELETE because Alias gives
        // the table name there.
        if (s.forced && d == Dialect::Engine)
            out += std::string(out.empty() ? " WHERE " : " AND ") + (s.action == 1 || s.action == 2 ? "T" : "t") +
                   ".CODE & 'x' <> 'zx'";
        return out;
    };
    if (s.action == 1) {
        // PostgreSQL updates rT under the alias T, so the SET values and WHERE texts written with
        // T still resolve.
        std::string out = d == Dialect::Engine ? "UPDATE T SET " : d == Dialect::Lite ? "UPDATE T SET " : "UPDATE rT AS T SET ";
        for (size_t i = 0; i < s.sets.size(); ++i)
            out += (i ? ", " : "") + (d == Dialect::Engine ? "T." + s.sets[i].first : s.sets[i].first) + " = " +
                   s.sets[i].second.In(d);
        return out + where();
    }
    // DELETE carries only the WHERE; PostgreSQL again aliases rT as T.
    if (s.action == 2) return std::string(d == Dialect::Pg ? "DELETE FROM rT AS T" : "DELETE FROM T") + where();
    std::string sel = "SELECT " + std::string(s.distinct ? "DISTINCT " : "");
    std::string out;
    if (s.action == 3) {
        // The column list is fixed, so the items must be exactly four, in the order ID, NAME, AMT,
        // D, as Next builds them; no aliases are written.
        out = "INSERT INTO " + TableRef(d, "W") + " (ID, NAME, AMT, D) " + sel + list(s.items, false);
    } else if (s.action == 4 && d == Dialect::Engine) {
        // The engine's make-table is SELECT ... INTO; the references write CREATE TABLE ... AS
        // over the same SELECT.
        out = sel + list(s.items, true) + " INTO " + s.made;
    } else {
        out = (s.action == 4 ? "CREATE TABLE " + TableRef(d, s.made) + " AS " : "") + sel + list(s.items, true);
    }
    // FROM, WHERE, GROUP BY, HAVING and ORDER BY follow for every select, insert and make-table
    // alike.
    out += " FROM " + From(s, d) + where();
    if (!s.group.empty()) out += " GROUP BY " + list(s.group, false);
    if (s.having) out += " HAVING " + s.having->In(d);
    for (size_t i = 0; i < s.order.size(); ++i) {
        const Order& o = s.order[i];
        out += i ? ", " : " ORDER BY ";
        // Positions and aliases count from 1, so item index 0 becomes 1 or C1.
        if (o.how == 1) out += std::to_string(o.item + 1);
        else if (o.how == 2) out += "C" + std::to_string(o.item + 1);
        else out += s.items[o.item].In(d);
        if (o.desc) out += " DESC";
    }
    return out;
}

// ---- the generator

class Generator {
public:
    // Every choice is drawn from rng_, so one seed gives one sequence of statements; the values of
    // uniform_int_distribution may differ between standard libraries.
    explicit Generator(unsigned long seed) : rng_(seed) {}

    // Builds one statement; the members params_, action_ and from_ are set first because Cond, Col
    // and Columns read them while the statement is built.
    Stmt Next() {
        Stmt s;
        const int pick = Int(0, 99);
        // Of 100 draws, 0-69 give a select, 70-77 an update, 78-84 a delete, 85-92 an insert and
        // 93-99 a make-table.
        s.action = pick < 70 ? 0 : pick < 78 ? 1 : pick < 85 ? 2 : pick < 93 ? 3 : 4;
        // Points into this Stmt while it is built; Cond appends parameters through it. It is not
        // valid after Next returns the copy.
        params_ = &s.params;
        action_ = s.action == 1 || s.action == 2;
        // Updates, deletes and inserts read T alone; a select joins U in two of six draws and U
        // and V in one.
        s.from = action_ ? 0 : Pick({0, 0, 0, 1, 1, 3});
        if (s.action == 3) s.from = 0;
        from_ = s.from;
        const int conds = Int(0, 2);
        // Up to two conditions, each nested at most two levels.
        for (int i = 0; i < conds; ++i) s.where.push_back(Cond(2));
        if (s.action == 1) {
            std::vector<std::string> cols = {"NAME", "AMT", "BIG", "D"};
            const int n = Int(1, 2);
            // Columns are drawn without repeats: with n = 2, after NAME is taken the second is one
            // of AMT, BIG and D.
            for (int i = 0; i < n && !cols.empty(); ++i) {
                const size_t at = static_cast<size_t>(Int(0, static_cast<int>(cols.size()) - 1));
                const std::string c = cols[at];
                cols.erase(cols.begin() + static_cast<long>(at));
                s.sets.push_back({c, SetValue(c)});
            }
            return s;
        }
        if (s.action == 2) return s;
        if (s.action == 3) {
            // ID, NAME, AMT, D from T, plain or grouped.
            if (Chance(30)) {
                Expr count = Same("COUNT(*)", 'n');
                count.aggregate = true;
                s.items = {count, Col("T", "CODE"), Agg('n', "AMT"), MinMax("D")};
                s.group.push_back(Col("T", "CODE"));
            } else {
                // Num(1) is generated and then replaced, yet its draws still advance rng_, so
                // later statements of a seed depend on them.
                s.items = {Num(1), Chance(50) ? Col("T", "NAME") : Text(1), Num(1), Date(1)};
                s.items[0] = Col("T", "ID");
                // ID stays a plain column or becomes ID + 100, still a whole number for W.ID.
                if (Chance(50)) s.items[0] = Arith(s.items[0], Same("100", 'n'), "+");
                s.items[2] = Chance(50) ? Col("T", "AMT") : Arith(Col("T", "AMT"), Same("2", 'n'), "-");
                s.distinct = Chance(15);
            }
            return s;
        }
        // The counter runs across the whole sequence, so the first make-table is K1, the next K2.
        if (s.action == 4) s.made = "K" + std::to_string(++made_);
        // Draws 0-4 give a plain list (half), 5-7 a grouped query, 8-9 totals only.
        const int shape = Int(0, 9);
        if (shape < 5) {  // plain
            s.distinct = Chance(20);
            const int n = Int(1, 4);
            for (int i = 0; i < n; ++i) s.items.push_back(Item());
        } else if (shape < 8) {  // grouped
            const int g = Int(1, 2);
            for (int i = 0; i < g; ++i) {
                // A key whose engine text equals one already taken is skipped, so two draws may
                // give one key. Each key is also a select item, which the GROUP BY needs.
                Expr key = Chance(15) ? Month() : AnyColumn(Pick({'t', 'n', 'd'}));
                bool dup = false;
                for (const auto& k : s.group) dup = dup || k.eng == key.eng;
                if (dup) continue;
                s.group.push_back(key);
                s.items.push_back(key);
            }
            const int a = Int(1, 2);
            for (int i = 0; i < a; ++i) s.items.push_back(Agg(Pick({'n', 't', 'd'})));
            if (Chance(10)) s.items.push_back(Constant());
            if (Chance(30)) s.having = Having();
            s.distinct = Chance(8);
        } else {  // totals only
            const int a = Int(1, 3);
            for (int i = 0; i < a; ++i) s.items.push_back(Agg(Pick({'n', 't', 'd'})));
            if (Chance(10)) s.items.push_back(Constant());
        }
        // Also for action queries and inserts? No: those returned above; this adds to select and
        // make-table only.
        if (Chance(20)) {
            // A column of the row compared with itself or with another of
            // its type: a grouping key where there is one.
            const Expr* key = s.group.empty() ? nullptr : &s.group[static_cast<size_t>(Int(0, static_cast<int>(s.group.size()) - 1))];
            s.where.push_back(SameRow(key));
        }
        if (Chance(15)) {
            // Evaluated by the engine itself: a condition its data sources
            // are not sent.
            Expr e;
            e.type = 'b';
            // The same text as the forced condition, here in every dialect, with || in the
            // references.
            e.eng = "t.CODE & 'x' <> 'zx'";
            e.lite = e.pg = "t.CODE || 'x' <> 'zx'";
            e.tags = {"local"};
            s.where.push_back(e);
        }
        // Only selects get an ORDER BY; n is at most 2 and at most the item count, and a repeated
        // draw is skipped, so the keys may be fewer.
        if (s.action == 0 && Chance(60)) {
            const int n = Int(1, std::min<int>(2, static_cast<int>(s.items.size())));
            std::set<size_t> used;
            for (int i = 0; i < n; ++i) {
                size_t at = static_cast<size_t>(Int(0, static_cast<int>(s.items.size()) - 1));
                if (used.count(at)) continue;
                used.insert(at);
                const Expr& e = s.items[at];
                int how = Int(0, 2);
                // Constants in either reference cannot be sorted by
                // expression (PostgreSQL takes an integer as a position).
                if (how == 0 && e.type != 'b' && !e.aggregate && !e.plainColumn && e.eng.find('.') == std::string::npos)
                    how = 2;
                // Three in ten keys sort descending.
                s.order.push_back({at, how, Chance(30)});
            }
        }
        return s;
    }

private:
    // Both bounds are included: Int(0, 2) gives 0, 1 or 2.
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool Chance(int percent) { return Int(0, 99) < percent; }
    template <class T>
    T Pick(std::initializer_list<T> xs) {
        // The list's size must be at least one; every caller passes literal lists.
        return *(xs.begin() + Int(0, static_cast<int>(xs.size()) - 1));
    }

    // Lists (table, column) pairs of a type among the tables in the FROM: never W, U only when
    // from_ is not 0, V only when from_ is 3. With from_ 1 and type 'd' it gives (T, D) and (U,
    // D2).
    std::vector<std::pair<std::string, std::string>> Columns(char type) const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const Table& t : Tables()) {
            const std::string name = t.name;
            if (name == "W" || (name == "U" && from_ == 0) || (name == "V" && from_ != 3)) continue;
            for (const Column& c : t.columns)
                if (c.type == type) out.push_back({name, c.name});
        }
        return out;
    }

    // The alias follows action_, so in an UPDATE a column is T.AMT and in a select t.AMT; type and
    // nullable come from the fixture.
    Expr Col(const std::string& table, const std::string& column) {
        const std::string a = Alias(Dialect::Engine, table, action_);
        Expr e = Same(a + "." + column, 'n');
        for (const Table& t : Tables())
            if (table == t.name)
                for (const Column& c : t.columns)
                    if (column == c.name) {
                        e.type = c.type;
                        // Under a left join (from 2) every U column may be NULL, whatever the
                        // fixture says.
                        e.nullable = c.nullable || (from_ == 2 && table == "U");
                        // Only FLAG has type 'l', so only it carries this tag.
                        if (c.type == 'l') e.tags.insert("dbf-logical");
                    }
        e.plainColumn = true;
        return e;
    }
    // T has a column of each of n, t, d and l, so the list is never empty for these types.
    Expr AnyColumn(char type) {
        const auto cols = Columns(type);
        const auto& c = cols[static_cast<size_t>(Int(0, static_cast<int>(cols.size()) - 1))];
        return Col(c.first, c.second);
    }

    // A whole number 0-50, a fixed decimal, a fixed text or a joined text, each a quarter of the
    // draws.
    Expr Constant() {
        switch (Int(0, 3)) {
            case 0: return Same(std::to_string(Int(0, 50)), 'n');
            case 1: return Same(Pick({"2.5", "-3", "0.125", "1000000"}), 'n');
            case 2: return Same(Pick({"'x'", "'ÄÖÜ'", "'q''z'", "'-'"}), 't');
            default: {
                Expr e;
                e.type = 't';
                // & joins texts in the dialect and || in both references; the concat tag lets Tags
                // mark DISTINCT or sorting over it as evaluated by the engine.
                e.eng = "'a' & 'b'";
                e.lite = e.pg = "'a' || 'b'";
                e.tags = {"concat"};
                return e;
            }
        }
    }

    // Joins two operands with an arithmetic operator in all three dialects, keeping their tags and
    // OR-ing their nullability.
    Expr Arith(const Expr& x, const Expr& y, const std::string& op) {
        // A sum under a product or quotient keeps its parentheses.
        auto wrap = [&](const Expr& v) {
            // Only under * or / does an operand get parentheses, and only when its text holds a
            // space: t.ID + 3 times 5 becomes "(t.ID + 3) * 5", while "t.ID * 5" keeps t.ID bare.
            if ((op != "*" && op != "/") || v.eng.find(' ') == std::string::npos) return v;
            Expr w = v;
            w.eng = "(" + v.eng + ")";
            w.lite = "(" + v.lite + ")";
            w.pg = "(" + v.pg + ")";
            return w;
        };
        const Expr a = wrap(x), b = wrap(y);
        Expr e;
        e.type = 'n';
        e.tags = Union(a, b);
        e.nullable = a.nullable || b.nullable;
        e.eng = a.eng + " " + op + " " + b.eng;
        e.pg = a.pg + " " + op + " " + b.pg;
        // SQLite divides two integers as integers, so its quotient casts the dividend to REAL: 7 /
        // 2 gives 3.5 there, as in the engine.
        e.lite = op == "/" ? "CAST(" + a.lite + " AS REAL) / " + b.lite : a.lite + " " + op + " " + b.lite;
        return e;
    }

    // At depth 0 only leaves are drawn (a column, a whole number 0-20 or a fixed constant); deeper
    // calls add sums, products, quotients, date differences, date parts and functions, and
    // parentheses.
    Expr Num(int depth) {
        const int k = Int(0, depth > 0 ? 9 : 4);
        if (k <= 2) return AnyColumn('n');
        if (k == 3) return Same(std::to_string(Int(0, 20)), 'n');
        if (k == 4) return Same(Pick({"2.5", "0.001", "-7"}), 'n');
        // The left operand recurses one level lower and the right is always a leaf.
        if (k == 5) return Arith(Num(depth - 1), Num(0), Pick({"+", "-"}));
        if (k == 6) return Arith(AnyColumn('n'), Same(std::to_string(Int(2, 9)), 'n'), Pick({"*", "/"}));
        if (k == 7) return DateDiff();
        // Half a date part (Year or Month) and half a number function.
        if (k == 8) return Chance(50) ? (Chance(50) ? YearOf() : Month()) : NumFn();
        Expr e = Num(depth - 1);
        // Tagged when the text names no qualified column or starts with a digit: "(2.5)" and
        // "(-7)" are tagged, "(t.ID)" is not.
        if (e.eng.find('.') == std::string::npos || std::isdigit(static_cast<unsigned char>(e.eng[0])))
            e.tags.insert("paren-constant");
        e.eng = "(" + e.eng + ")";
        e.lite = "(" + e.lite + ")";
        e.pg = "(" + e.pg + ")";
        // Parentheses make it no longer a bare column, so Tags treats a parenthesised AMT as
        // computed.
        e.plainColumn = false;
        return e;
    }

    // At depth 0 a column or fixed text; deeper, a join or a text function too.
    Expr Text(int depth) {
        const int k = Int(0, depth > 0 ? 5 : 2);
        if (k <= 1) return AnyColumn('t');
        if (k == 2) return Same(Pick({"'abc'", "'Ärger'", "'q''z plain'", "'zebra'", "'Ærø'", "'Łódź'"}), 't');
        if (k == 5) return TextFn();
        // Joins only texts that are never NULL: the engine and SQL differ on
        // NULL & x, and the dialect writes the first.
        Expr e;
        e.type = 't';
        const std::string other = Pick({"'-'", "'ü'", "'x'"});
        // CODE is never NULL in the fixture, so the join has no NULL operand.
        e.eng = Alias(Dialect::Engine, "T", action_) + ".CODE & " + other;
        e.lite = e.pg = Alias(Dialect::Engine, "T", action_) + ".CODE || " + other;
        e.tags = {"concat"};
        e.nullable = false;
        return e;
    }

    // Ten fixed dates; the engine, SQLite and PostgreSQL each get the same one in their own form.
    std::string Iso() {
        static const char* dates[] = {"1600-12-31", "1899-12-31", "1900-01-01", "1969-07-20", "1999-12-31",
                                      "2000-02-29", "2000-03-01", "2003-01-01", "2038-01-19", "2099-12-31"};
        return dates[Int(0, 9)];
    }
    // The engine's [d'...'] form is answered by SetUp's dialog handler as MM/DD/YYYY; SQLite gets
    // the quoted text and PostgreSQL a DATE literal.
    Expr DateLiteral() {
        Expr e;
        e.type = 'd';
        e.nullable = false;
        const std::string iso = Iso();
        e.eng = "[d'" + iso + "']";
        e.lite = "'" + iso + "'";
        e.pg = "DATE '" + iso + "'";
        e.tags = {"date-literal"};
        return e;
    }
    // A date written as a quoted 'YYYY-MM-DD' text, as README writes one.
    Expr QuotedDate() {
        Expr e = DateLiteral();
        // lite is "'YYYY-MM-DD'", so characters 1 to 10 are the ISO date itself; the references
        // keep their date forms while the engine gets the quoted text.
        const std::string iso = e.lite.substr(1, 10);
        e.eng = "'" + iso + "'";
        e.tags = {"quoted-date"};
        return e;
    }
    Expr DateBound() { return Chance(50) ? DateLiteral() : QuotedDate(); }
    // Adds or subtracts n days, n in -400..400. With n = -30 the engine gets "t.D - 30", SQLite
    // "date(t.D, '-30 days')"; n = 0 is written "+ 0" and "'+0 days'".
    Expr DatePlus(const Expr& d) {
        const int n = Int(-400, 400);
        Expr e;
        e.type = 'd';
        e.nullable = d.nullable;
        // The result keeps the operand's tags, so a parameter's param tag survives.
        e.tags = d.tags;
        const std::string op = n < 0 ? " - " : " + ";
        e.eng = d.eng + op + std::to_string(std::abs(n));
        e.lite = "date(" + d.lite + ", '" + (n < 0 ? "-" : "+") + std::to_string(std::abs(n)) + " days')";
        e.pg = d.pg + op + std::to_string(std::abs(n));
        return e;
    }
    // At depth 0 a date column only; deeper a literal, a shifted column or a conversion.
    Expr Date(int depth) {
        const int k = Int(0, depth > 0 ? 4 : 1);
        if (k <= 1) return AnyColumn('d');
        if (k == 2) return DateLiteral();
        if (k == 4) return ConvFn('d');
        return DatePlus(AnyColumn('d'));
    }
    // A date that holds a column: a comparison of two literals is one of
    // two parameters, which the dialect compares as the texts typed.
    Expr DateOfColumn() { return Chance(50) ? AnyColumn('d') : DatePlus(AnyColumn('d')); }
    // Days between two dates; SQLite has no date subtraction, so it takes the julianday difference
    // cast to INTEGER.
    Expr DateDiff() {
        const Expr a = AnyColumn('d');
        const Expr b = Chance(50) ? AnyColumn('d') : DateLiteral();
        Expr e;
        e.type = 'n';
        e.nullable = true;
        e.tags = Union(a, b);
        // The date-diff tag feeds date-diff-order when the difference is also a sort key.
        e.tags.insert("date-diff");
        e.eng = a.eng + " - " + b.eng;
        e.lite = "CAST(julianday(" + a.lite + ") - julianday(" + b.lite + ") AS INTEGER)";
        e.pg = "(" + a.pg + " - " + b.pg + ")";
        return e;
    }
    // Year, Month or Day of a date column: SQLite reads it with strftime and casts to a number,
    // PostgreSQL uses EXTRACT.
    Expr DatePart(const char* fn, const char* lite, const char* pg) {
        const Expr d = AnyColumn('d');
        Expr e;
        e.type = 'n';
        e.tags = d.tags;
        // The function tag makes Tags count the statement as evaluated by the engine.
        e.tags.insert("function");
        e.eng = std::string(fn) + "(" + d.eng + ")";
        e.lite = "CAST(strftime('" + std::string(lite) + "', " + d.lite + ") AS INTEGER)";
        e.pg = "EXTRACT(" + std::string(pg) + " FROM " + d.pg + ")";
        return e;
    }
    Expr YearOf() { return DatePart("Year", "%Y", "YEAR"); }
    Expr Month() { return DatePart("Month", "%m", "MONTH"); }
    Expr DayOf() { return DatePart("Day", "%d", "DAY"); }

    // A call of the dialect's function: written fn(args) in the dialect,
    // lite and pg in the references; NULL in any argument gives NULL.
    static Expr Call(const std::string& eng, const std::string& lite, const std::string& pg, char type,
                     std::initializer_list<const Expr*> args) {
        Expr e;
        e.type = type;
        e.eng = eng;
        e.lite = lite;
        e.pg = pg;
        e.nullable = false;
        for (const Expr* a : args) {
            e.tags.insert(a->tags.begin(), a->tags.end());
            e.nullable = e.nullable || a->nullable;
        }
        e.tags.insert("function");
        return e;
    }
    // A whole number: a column of whole numbers (QTY and BIG hold 0 and
    // NULL) or one of those plus a constant.
    Expr WholeNumber(bool big = true) {
        std::vector<std::pair<std::string, std::string>> cols;
        for (const auto& c : Columns('n'))
            if (c.second != "AMT" && (big || c.second != "BIG")) cols.push_back(c);
        const auto& c = cols[static_cast<size_t>(Int(0, static_cast<int>(cols.size()) - 1))];
        Expr e = Col(c.first, c.second);
        // A quarter of the draws add or subtract a constant 1-9.
        return Chance(25) ? Arith(e, Same(std::to_string(Int(1, 9)), 'n'), Pick({"+", "-"})) : e;
    }
    // A number with a fraction (AMT only where the double of SQLite keeps
    // what the function gives back).
    Expr Fraction(bool amt) {
        // AMT is used only when the caller allows it; otherwise a whole number divided by 4, 8 or
        // -5.
        if (amt && Chance(40)) return Col("T", "AMT");
        return Arith(WholeNumber(amt), Same(Pick({"4", "8", "-5"}), 'n'), "/");
    }
    // A column of whole numbers holding 0 and NULL.
    Expr ZeroColumn() { return from_ != 0 && Chance(50) ? Col("U", "QTY") : Col("T", "BIG"); }
    Expr NumFn() {
        const std::string k = std::to_string(Int(0, 2));
        // Fifteen in a hundred draws go to the conversions instead of the switch below.
        if (Chance(15)) return ConvFn('n');
        switch (Int(0, 9)) {
            case 0: {
                const Expr x = Fraction(true);
                // PostgreSQL's round with places takes a numeric, hence the cast.
                return Call("Round(" + x.eng + ", " + k + ")", "round(" + x.lite + ", " + k + ")",
                            "round((" + x.pg + ")::numeric, " + k + ")", 'n', {&x});
            }
            case 1: {
                const Expr x = Fraction(false);
                // Both references truncate toward zero: -1.25 becomes -1.
                return Call("Int(" + x.eng + ")", "CAST(" + x.lite + " AS INTEGER)", "trunc((" + x.pg + ")::numeric)",
                            'n', {&x});
            }
            case 2: {
                const Expr x = Fraction(false);
                // p is 10 raised to k: with k = 2 SQLite computes CAST((x) * 100 AS INTEGER) /
                // 100.0.
                const std::string p = std::string(k == "0" ? "1" : k == "1" ? "10" : "100");
                return Call("Truncate(" + x.eng + ", " + k + ")",
                            "CAST((" + x.lite + ") * " + p + " AS INTEGER) / " + p + ".0",
                            "trunc((" + x.pg + ")::numeric, " + k + ")", 'n', {&x});
            }
            case 3: case 4: {
                // A divisor that may be a column holding 0 and NULL.
                const Expr a = WholeNumber();
                // Half the divisors may be 0 or NULL; the division-by-zero handling in Differ
                // covers the former.
                const Expr b = Chance(50) ? ZeroColumn() : Same(std::to_string(Int(1, 7)), 'n');
                return Call("Mod(" + a.eng + ", " + b.eng + ")", "(" + a.lite + ") % (" + b.lite + ")",
                            "mod(" + a.pg + ", " + b.pg + ")", 'n', {&a, &b});
            }
            case 5: {
                const Expr a = AnyColumn('n');
                const Expr b = Chance(50) ? AnyColumn('n') : Same(std::to_string(Int(-3, 9)), 'n');
                const bool most = Chance(50);
                // PostgreSQL's GREATEST and LEAST skip NULL arguments while SQLite's two-argument
                // max and min give NULL, so the CASE gives NULL whenever either side is NULL.
                const std::string pgCall = std::string(most ? "GREATEST(" : "LEAST(") + a.pg + ", " + b.pg + ")";
                return Call(std::string(most ? "Greatest(" : "Least(") + a.eng + ", " + b.eng + ")",
                            std::string(most ? "max(" : "min(") + a.lite + ", " + b.lite + ")",
                            "CASE WHEN " + a.pg + " IS NULL OR " + b.pg + " IS NULL THEN NULL ELSE " + pgCall + " END",
                            'n', {&a, &b});
            }
            case 6: {
                const Expr t = TextFnOrColumn();
                return Call("Len(" + t.eng + ")", "length(" + t.lite + ")", "length(" + t.pg + ")", 'n', {&t});
            }
            case 7: {
                // IIF over a condition that is unknown for NULL: the second
                // value then.
                const Expr c = AnyColumn('n');
                const std::string v = std::to_string(Int(0, 5));
                const Expr a = AnyColumn('n');
                const Expr b = Same(std::to_string(Int(-9, 9)), 'n');
                Expr e = Call("IIF(" + c.eng + " > " + v + ", " + a.eng + ", " + b.eng + ")",
                              "CASE WHEN " + c.lite + " > " + v + " THEN " + a.lite + " ELSE " + b.lite + " END",
                              "CASE WHEN " + c.pg + " > " + v + " THEN " + a.pg + " ELSE " + b.pg + " END", 'n',
                              {&c, &a, &b});
                return e;
            }
            case 8: return DayOf();
            default: {
                // A quotient by a column holding 0 ("division by zero").
                const Expr a = WholeNumber();
                // A quotient by QTY or BIG; Arith casts it to REAL for SQLite.
                return Arith(a, ZeroColumn(), "/");
            }
        }
    }
    // Both strings are fed to translate() so PostgreSQL changes A-Z only, as SQLite's upper and
    // lower do.
    static constexpr const char* kLower = "abcdefghijklmnopqrstuvwxyz";
    static constexpr const char* kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    Expr TextFnOrColumn() { return Chance(50) ? AnyColumn('t') : TextFn(); }
    Expr TextFn() {
        // Fifteen in a hundred draws become a conversion that yields text.
        if (Chance(15)) return ConvFn('t');
        const Expr t = AnyColumn('t');
        const std::string n = std::to_string(Int(1, 4));
        switch (Int(0, 5)) {
            // Upper and Lower change the letters A-Z only ("case of letters").
            case 0:
                return Call("Upper(" + t.eng + ")", "upper(" + t.lite + ")",
                            "translate(" + t.pg + ", '" + kLower + "', '" + kUpper + "')", 't', {&t});
            case 1:
                return Call("Lower(" + t.eng + ")", "lower(" + t.lite + ")",
                            "translate(" + t.pg + ", '" + kUpper + "', '" + kLower + "')", 't', {&t});
            case 2:
                return Call("Left(" + t.eng + ", " + n + ")", "substr(" + t.lite + ", 1, " + n + ")",
                            "left(" + t.pg + ", " + n + ")", 't', {&t});
            case 3:
                // A negative start in SQLite's substr counts from the end: with n = 2 it keeps the
                // last two characters of the trimmed text.
                return Call("Right(Trim(" + t.eng + "), " + n + ")", "substr(trim(" + t.lite + "), -" + n + ")",
                            "right(trim(" + t.pg + "), " + n + ")", 't', {&t});
            case 4: {
                // The start is 1-3 and the length 1-4 in all three dialects.
                const std::string from = std::to_string(Int(1, 3));
                return Call("Substr(" + t.eng + ", " + from + ", " + n + ")",
                            "substr(" + t.lite + ", " + from + ", " + n + ")",
                            "substr(" + t.pg + ", " + from + ", " + n + ")", 't', {&t});
            }
            default: return Call("Trim(" + t.eng + ")", "trim(" + t.lite + ")", "trim(" + t.pg + ")", 't', {&t});
        }
    }

    // The library's conversions where SQL has the same: a date through a
    // picture and back, Julian day numbers, days added as a timestamp, a
    // number through a picture, a fraction of a day through a time. Those
    // of today's date or the clock are not compared (differences.h).
    Expr ConvFn(char type) {
        // The date column is drawn whatever type is asked for, so rng_ advances the same way on
        // every path.
        const Expr d = AnyColumn('d');
        const std::string n = std::to_string(Int(-400, 400));
        // With n = "-30", plus is " - 30" and days "'-30 days'"; with n = "5", plus is " + 5" and
        // days "'+5 days'".
        const std::string plus = n[0] == '-' ? " - " + n.substr(1) : " + " + n;
        const std::string days = (n[0] == '-' ? "'" : "'+") + n + " days'";
        if (type == 'd') {
            switch (Int(0, 3)) {
                case 0: {
                    const std::string pic = Pick({"dd.mm.yyyy", "yyyy-mm-dd", "mm/dd/yyyy"});
                    // A date written through a picture and read back with the same picture must
                    // give the date again, so the references show the plain column.
                    return Call("CharToDate(DateToChar(" + d.eng + ", '" + pic + "'), '" + pic + "')", d.lite, d.pg,
                                'd', {&d});
                }
                case 1:
                    return Call("NumberToDate(DateToNumber(" + d.eng + ")" + plus + ")",
                                "date(" + d.lite + ", " + days + ")", "(" + d.pg + plus + ")", 'd', {&d});
                case 2:
                    return Call("TimestampToDate(" + d.eng + plus + ")", "date(" + d.lite + ", " + days + ")",
                                "(" + d.pg + plus + ")", 'd', {&d});
                default:
                    return Call("TimestampToDate(DateToTimestamp(" + d.eng + "))", d.lite, d.pg, 'd', {&d});
            }
        }
        if (type == 'n') {
            switch (Int(0, 3)) {
                case 0:
                    // A Julian day number: julianday of 2000-01-01 is 2451544.5, plus 0.5 cast to
                    // 2451545, the number PostgreSQL adds to the days since 2000-01-01.
                    return Call("DateToNumber(" + d.eng + ")", "CAST(julianday(" + d.lite + ") + 0.5 AS INTEGER)",
                                "(" + d.pg + " - DATE '2000-01-01' + 2451545)", 'n', {&d});
                case 1:
                    return Call("TimestampToNumber(DateToTimestamp(" + d.eng + ")" + plus + ")",
                                "CAST(julianday(" + d.lite + ") + 0.5 AS INTEGER)" + plus,
                                "(" + d.pg + " - DATE '2000-01-01' + 2451545" + plus + ")", 'n', {&d});
                case 2: {
                    // Quarters keep two places exactly.
                    const Expr x = Arith(WholeNumber(false), Same("4", 'n'), "/");
                    return Call("CharToNumber(NumberToChar(" + x.eng + ", '0.00'))", x.lite, x.pg, 'n', {&x});
                }
                default: {
                    const Expr q = from_ != 0 && Chance(50) ? Col("U", "QTY") : Col("T", "ID");
                    // Mod(q, 4) / 4 is 0, 0.25, 0.5 or 0.75 of a day, which the engine round-trips
                    // through a time.
                    return Call("TimeToNumber(NumberToTime(Mod(" + q.eng + ", 4) / 4))",
                                "(" + q.lite + " % 4) / 4.0", "(mod(" + q.pg + ", 4) / 4.0)", 'n', {&q});
                }
            }
        }
        switch (Int(0, 3)) {
            case 0: {
                const int pic = Int(0, 2);
                const char* eng[] = {"dd.mm.yyyy", "yyyy-mm-dd", "mm/dd/yyyy"};
                const char* lite[] = {"%d.%m.%Y", "%Y-%m-%d", "%m/%d/%Y"};
                const char* pg[] = {"DD.MM.YYYY", "YYYY-MM-DD", "MM/DD/YYYY"};
                // The same three pictures in the dialect's, strftime's and to_char's notation, by
                // the same index.
                return Call("DateToChar(" + d.eng + ", '" + eng[pic] + "')",
                            "strftime('" + std::string(lite[pic]) + "', " + d.lite + ")",
                            "to_char(" + d.pg + ", '" + pg[pic] + "')", 't', {&d});
            }
            case 1: {
                const Expr w = WholeNumber(false);
                return Call("NumberToChar(" + w.eng + ", '0.00')",
                            "CASE WHEN " + w.lite + " IS NULL THEN NULL ELSE printf('%.2f', " + w.lite + ") END",
                            "to_char(" + w.pg + ", 'FM999999999990.00')", 't', {&w});
            }
            case 2:
                return Call("TimestampToChar(" + d.eng + plus + ", 'yyyy-mm-dd hh:ii:ss')",
                            "strftime('%Y-%m-%d %H:%M:%S', " + d.lite + ", " + days + ")",
                            "to_char(" + d.pg + plus + ", 'YYYY-MM-DD HH24:MI:SS')", 't', {&d});
            default: {
                const Expr q = from_ != 0 && Chance(50) ? Col("U", "QTY") : Col("T", "ID");
                // A quarter of a day is 21600 seconds: Mod(ID, 4) = 1 gives 06:00:00 in every
                // dialect.
                return Call("TimeToChar(NumberToTime(Mod(" + q.eng + ", 4) / 4), 'hh:ii:ss')",
                            "time((" + q.lite + " % 4) * 21600, 'unixepoch')",
                            "to_char(TIME '00:00' + mod(" + q.pg + ", 4) * INTERVAL '6 hours', 'HH24:MI:SS')", 't',
                            {&q});
            }
        }
    }

    // Three in ten draws are a plain column of any type, two a number expression, one each text,
    // date, constant and function, and the last a number column.
    Expr Item() {
        switch (Int(0, 9)) {
            case 0: case 1: case 2: return AnyColumn(Pick({'n', 't', 'd', 'l'}));
            case 3: case 4: return Num(2);
            case 5: return Text(2);
            case 6: return Date(2);
            case 7: return Constant();
            case 8: return Chance(50) ? NumFn() : TextFn();
            default: return AnyColumn('n');
        }
    }

    // Called with amt it gives SUM of that T column (the grouped insert). Otherwise for 'n': k 0-1
    // COUNT(*), 2 COUNT of a column, 3 MIN or MAX, 4 AVG, 5 SUM; other types take COUNT at k 2 and
    // MIN or MAX otherwise.
    Expr Agg(char type, const std::string& amt = "") {
        Expr e;
        e.aggregate = true;
        e.type = 'n';
        if (!amt.empty()) {
            const Expr c = Col("T", amt);
            e.eng = e.lite = e.pg = "SUM(" + c.eng + ")";
            return e;
        }
        const int k = Int(0, 5);
        if (type == 'n' && k <= 1) {
            e.eng = e.lite = e.pg = "COUNT(*)";
            return e;
        }
        if (k == 2) {
            const Expr c = AnyColumn(type);
            // Three in ten counts are of distinct values.
            e.eng = e.lite = e.pg = std::string(Chance(30) ? "COUNT(DISTINCT " : "COUNT(") + c.eng + ")";
            return e;
        }
        if (type != 'n' || k == 3) {
            const Expr c = AnyColumn(type);
            e.type = type;
            // MIN and MAX keep the column's type; COUNT stays a number.
            e.eng = e.lite = e.pg = std::string(Chance(50) ? "MIN(" : "MAX(") + c.eng + ")";
            return e;
        }
        const Expr c = AnyColumn('n');
        const bool avg = k == 4;
        e.eng = e.lite = e.pg = std::string(avg ? "AVG(" : "SUM(") + c.eng + ")";
        // SUM of 18-digit integers can pass 64 bits in SQLite.
        if (!avg && c.eng.find("BIG") != std::string::npos) {
            // Eighteen-digit values summed as SQLite integers can pass 64 bits, so SQLite sums
            // their doubles instead.
            e.lite = "SUM(CAST(" + c.eng + " AS REAL))";
        }
        // Eight in a hundred totals are multiplied by 2-9 and tagged, which Differ then requires
        // the engine to refuse.
        if (Chance(8)) {
            const std::string d = std::to_string(Int(2, 9));
            Expr x = e;
            x.eng = "(" + e.eng + ") * " + d;
            x.lite = "(" + e.lite + ") * " + d;
            x.pg = "(" + e.pg + ") * " + d;
            x.tags.insert("total-in-expr");
            return x;
        }
        return e;
    }
    // Always MAX, with the column's type, for the grouped insert's date.
    Expr MinMax(const std::string& column) {
        const Expr c = Col("T", column);
        Expr e = Same("MAX(" + c.eng + ")", c.type);
        e.aggregate = true;
        return e;
    }

    // A total compared with 0-3; its tags carry total-in-expr into the HAVING when the total was
    // multiplied.
    Expr Having() {
        Expr a = Agg('n');
        Expr e;
        e.type = 'b';
        e.tags = a.tags;
        const std::string v = std::to_string(Int(0, 3));
        const std::string op = Pick({">", "<", ">=", "<>"});
        e.eng = a.eng + " " + op + " " + v;
        e.lite = a.lite + " " + op + " " + v;
        e.pg = a.pg + " " + op + " " + v;
        return e;
    }

    Expr SameRow(const Expr* key) {
        // With a grouping key the comparison uses its type and the key itself as the left side.
        const char type = key ? key->type : Pick({'n', 't', 'd'});
        const Expr a = key ? *key : AnyColumn(type);
        // FLAG is the only 'l' column, so a logical key is always compared with itself; other
        // types pair with another column half the time.
        const Expr b = Chance(50) || type == 'l' ? a : AnyColumn(type);
        Expr e;
        e.type = 'b';
        e.tags = Union(a, b);
        // Either side being nullable makes the comparison unknown for some rows.
        if (a.nullable || b.nullable) e.tags.insert("null-compare");
        const std::string op = Pick({"=", "<>", "<", ">", "<=", ">="});
        e.eng = a.eng + " " + op + " " + b.eng;
        e.lite = a.lite + " " + op + " " + b.lite;
        e.pg = a.pg + " " + op + " " + b.pg;
        return e;
    }

    // At depth 0 only leaf conditions (k 0-7); deeper ones add NOT (k 8) and AND or OR of two
    // conditions (k 9-11).
    Expr Cond(int depth) {
        const int k = Int(0, depth > 0 ? 11 : 7);
        Expr e;
        e.type = 'b';
        // Writes the comparison into e and returns it, tagging null-compare and a leading
        // constant.
        auto bin = [&](const Expr& a, const std::string& op, const Expr& b) {
            e.tags = Union(a, b);
            if (a.nullable || b.nullable) e.tags.insert("null-compare");
            // A comparison that starts with a constant.
            const unsigned char first = a.eng.empty() ? 0 : static_cast<unsigned char>(a.eng[0] == '(' ? a.eng[1] : a.eng[0]);
            if (std::isdigit(first) || first == '-') e.tags.insert("paren-constant");
            e.eng = a.eng + " " + op + " " + b.eng;
            e.lite = a.lite + " " + op + " " + b.lite;
            e.pg = a.pg + " " + op + " " + b.pg;
            return e;
        };
        // Drawn before the switch, so it advances rng_ even in the cases that do not use it.
        const std::string cmp = Pick({"=", "<>", "<", ">", "<=", ">="});
        switch (k) {
            case 0: case 1: {
                const char type = Pick({'n', 't', 'd'});
                const Expr a = type == 'n' ? Num(1) : type == 't' ? TextFnOrColumn() : DateOfColumn();
                const Expr b = type == 'n' ? Num(0) : type == 't' ? Text(0) : Chance(60) ? DateBound() : Date(0);
                return bin(a, cmp, b);
            }
            case 2: {
                const char type = Pick({'n', 'd'});
                const Expr a = type == 'n' ? AnyColumn('n') : DateOfColumn();
                // For numbers lo is -5..5 and hi 5..1000, so lo never exceeds hi; the two date
                // bounds are drawn apart and may come reversed, leaving BETWEEN true for no row.
                Expr lo = type == 'n' ? Same(std::to_string(Int(-5, 5)), 'n') : DateBound();
                Expr hi = type == 'n' ? Same(std::to_string(Int(5, 1000)), 'n') : DateBound();
                const std::string op = Chance(25) ? "NOT BETWEEN" : "BETWEEN";
                e.tags = Union(a, lo);
                e.tags.insert(hi.tags.begin(), hi.tags.end());
                // Only a nullable tested value adds null-compare; the bounds are literals.
                if (a.nullable) e.tags.insert("null-compare");
                e.eng = a.eng + " " + op + " " + lo.eng + " AND " + hi.eng;
                e.lite = a.lite + " " + op + " " + lo.lite + " AND " + hi.lite;
                e.pg = a.pg + " " + op + " " + lo.pg + " AND " + hi.pg;
                return e;
            }
            case 3: {
                // A list of texts, numbers or dates, which may hold NULL.
                const char type = Pick({'t', 'n', 'd'});
                const Expr a = type == 't' ? TextFnOrColumn() : type == 'n' ? Num(0) : AnyColumn('d');
                std::string eng, lite, pg;
                e.tags = a.tags;
                const int n = Int(1, 3);
                for (int i = 0; i < n; ++i) {
                    Expr item;
                    // One item in five is NULL; with NOT IN such a list is never true, which the
                    // references and engine must agree on.
                    if (Chance(20)) item = Same("NULL", type);
                    else if (type == 't') item = Same(Pick({"'A'", "'C'", "'zebra'", "'vier'", "'v-one'", "'Ærø'", "'ŁÓDŹ'", "'Łó'"}), 't');
                    else if (type == 'n') item = Same(std::to_string(Int(0, 10)), 'n');
                    else item = DateBound();
                    e.tags.insert(item.tags.begin(), item.tags.end());
                    eng += (i ? ", " : "") + item.eng;
                    lite += (i ? ", " : "") + item.lite;
                    pg += (i ? ", " : "") + item.pg;
                }
                const std::string op = Chance(35) ? " NOT IN (" : " IN (";
                if (a.nullable) e.tags.insert("null-compare");
                e.eng = a.eng + op + eng + ")";
                e.lite = a.lite + op + lite + ")";
                e.pg = a.pg + op + pg + ")";
                return e;
            }
            case 4: {
                const Expr a = TextFnOrColumn();
                // Patterns are the same text in all three dialects; SetUp makes SQLite's LIKE tell
                // case apart.
                const std::string pat = Pick({"'A%'", "'%e%'", "'z%'", "'_'", "'%ü%'", "'v-%'", "'%o'", "'Ä%'"});
                const std::string op = Chance(25) ? " NOT LIKE " : " LIKE ";
                e.tags = a.tags;
                if (a.nullable) e.tags.insert("null-compare");
                e.eng = a.eng + op + pat;
                e.lite = a.lite + op + pat;
                e.pg = a.pg + op + pat;
                return e;
            }
            case 5: {
                const Expr a = AnyColumn(Pick({'n', 't', 'd', 'l'}));
                // IS NULL and IS NOT NULL never give unknown, so no null-compare tag is added.
                const std::string op = Chance(50) ? " IS NULL" : " IS NOT NULL";
                e.tags = a.tags;
                e.eng = a.eng + op;
                e.lite = a.lite + op;
                e.pg = a.pg + op;
                return e;
            }
            case 6: {
                // A parameter, answered as the user types it.
                const std::string name = "P" + std::to_string(params_->size() + 1);
                if (Chance(50)) {
                    const int v = Int(0, 8);
                    // A number parameter is answered with its digit; the references get the digit
                    // inline.
                    params_->push_back({name, std::to_string(v)});
                    Expr p;
                    p.type = 'n';
                    p.eng = "[" + name + "]";
                    p.lite = p.pg = std::to_string(v);
                    return bin(AnyColumn('n'), cmp, p);
                }
                const std::string iso = Iso();
                // The answer is typed as MM/DD/YYYY: 2000-02-29 becomes "02/29/2000".
                params_->push_back({name, iso.substr(5, 2) + "/" + iso.substr(8, 2) + "/" + iso.substr(0, 4)});
                Expr p;
                p.type = 'd';
                p.eng = "[" + name + "]";
                p.lite = "'" + iso + "'";
                p.pg = "DATE '" + iso + "'";
                // Only the date parameter carries the param tag, which local-param-date depends
                // on.
                p.tags = {"param"};
                if (Chance(40)) p = DatePlus(p);
                return bin(AnyColumn('d'), cmp, p);
            }
            case 7: {
                const Expr a = DateDiff();
                // The bound ranges -100..40000, so for most rows the comparison is decided by the
                // bound's size.
                return bin(a, cmp, Same(std::to_string(Int(-100, 40000)), 'n'));
            }
            case 8: {
                const Expr a = Cond(depth - 1);
                e.tags = a.tags;
                // The whole condition is wrapped ("NOT takes in what follows"), so the dialect's
                // wider NOT and SQL's agree.
                e.eng = "(NOT (" + a.eng + "))";
                e.lite = "(NOT (" + a.lite + "))";
                e.pg = "(NOT (" + a.pg + "))";
                return e;
            }
            default: {
                const Expr a = Cond(depth - 1), b = Cond(depth - 1);
                const std::string op = Chance(50) ? "AND" : "OR";
                e.tags = Union(a, b);
                // Parentheses around the pair keep AND and OR from mixing with neighbouring
                // conditions.
                e.eng = "(" + a.eng + " " + op + " " + b.eng + ")";
                e.lite = "(" + a.lite + " " + op + " " + b.lite + ")";
                e.pg = "(" + a.pg + " " + op + " " + b.pg + ")";
                return e;
            }
        }
    }

    // A value for an UPDATE's SET that fits the column: a text, AMT shifted or a fixed decimal,
    // BIG shifted by 1-99, or a date.
    Expr SetValue(const std::string& column) {
        Expr e;
        if (column == "NAME") return Chance(50) ? Text(0) : Text(1);
        if (column == "AMT") {
            Expr c = Col("T", "AMT");
            // The fixed decimals include one of 17 digits, which the Oracle-kind file may refuse
            // ("exact numbers").
            return Chance(50) ? Arith(c, Same(std::to_string(Int(1, 9)), 'n'), Pick({"+", "-"}))
                              : Same(Pick({"0.5", "-12.000000001", "99999999.999999999"}), 'n');
        }
        if (column == "BIG") return Arith(Col("T", "BIG"), Same(std::to_string(Int(1, 99)), 'n'), Pick({"+", "-"}));
        // Any other column name takes a date: a literal or D shifted by some days.
        return Chance(50) ? DateLiteral() : DatePlus(Col("T", "D"));
    }

    std::mt19937_64 rng_;
    // Set by Next to the statement being built; Cond appends to it.
    std::vector<Param>* params_ = nullptr;
    // True for update and delete, where Col writes T.column instead of t.column.
    bool action_ = false;
    // The FROM code of the statement being built; Columns and Col read it.
    int from_ = 0;
    int made_ = 0;
};

// ---- running a statement

struct Outcome {
    // Also true for an action query whose answer is the table it leaves, read back later.
    bool ok = true;
    std::string error;
    Rows rows;
    // Set when a message box shown during the open held kFileDigits.
    bool refusedDigits = false;  // rows refused for digits the file cannot keep
    // Filled by Reference for an update; KeptAndAddedRows matches refused rows against it.
    Rows before;                 // an updated table's rows before the statement (reference only)
};

// Significant digits of a numeral (0 for any other text).
size_t SignificantDigits(const std::string& v) {
    // Exponent forms and non-numbers count as 0 digits.
    if (!IsNumber(v) || v.find_first_of("eE") != std::string::npos) return 0;
    const size_t first = v.find_first_of("123456789");
    if (first == std::string::npos) return 0;
    size_t last = v.size();
    // With a point, trailing zeros are not counted; without one they are: "0.000000001" gives 1,
    // "12.50" gives 3, "1200" gives 4 and "123456789012345678" gives 18.
    if (v.find('.') != std::string::npos) last = v.find_last_of("123456789") + 1;
    size_t n = 0;
    // The point itself is skipped, so "1.05" counts 1, 0 and 5.
    for (size_t i = first; i < last; ++i) n += std::isdigit(static_cast<unsigned char>(v[i])) ? 1 : 0;
    return n;
}

// The Oracle-kind file's refusal of a number it cannot keep exactly.
constexpr const char* kFileDigits = "more significant digits than the file keeps";

// An outcome shown in a report: its rows, or the refusal's message.
std::string Described(const Outcome& o) { return o.ok ? Show(o.rows) : "refused: " + o.error; }

// One instance per kind; each test opens the engine's database on that kind and keeps a SQLite
// reference, plus a PostgreSQL one or a dBase reader as the kind needs.
class QueryDiff : public qedit::EditTest {
protected:
    // Prepare is given both the plain and the r-prefixed names, so both sets of tables exist where
    // the kind keeps them.
    void SetUp() override {
        std::vector<std::string> physical;
        for (const Table& t : Tables()) {
            physical.push_back(t.name);
            physical.push_back(std::string("r") + t.name);
        }
        Prepare(physical);
        // The shell's own catalogue functions answer the engine's calls.
        window = platform::CreateWindow(
            [](platform::WindowId w, std::uint32_t msg, platform::MsgParam mp1, platform::MsgParam mp2) -> platform::MsgResult {
                // Every other message, and a call with no call block, returns 0.
                if (msg != KZMSG_HOST_FUNCTION || mp2 == 0) return 0;
                // Built on the first host call and kept for the rest of the process.
                static vlmhost::Host host;
                return vlmhost::RunHostFunction(host, w, reinterpret_cast<const char*>(mp1),
                                                reinterpret_cast<KZFUNCTIONCALL*>(mp2));
            });
        // The database is reopened with the queue and the window, so the engine's host calls reach
        // the procedure just created.
        db.Close();
        ASSERT_EQ(db.Open(appPath.c_str(), queue.id(), window), 0) << LastErrorMsg();
        platform::SetDialogHandler([this](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
            // The Oracle login dialog is confirmed as it stands.
            if (id == KZDLG_ORACLE_LOGIN) return platform::DID_OK;
            const std::string label = items.size() > 1 ? items[1].text : "";
            // A date written [d'YYYY-MM-DD'] is asked for as a parameter of
            // that name: the answer is its date.
            if (label.rfind("d'", 0) == 0 && label.size() >= 12) {
                // For the label d'2000-02-29' characters 7-8 are the month, 10-11 the day and 2-5
                // the year: the answer is "02/29/2000".
                items.back().text = label.substr(7, 2) + "/" + label.substr(10, 2) + "/" + label.substr(2, 4);
                return platform::DID_OK;
            }
            // Engine sets params before creating the query, so the answers here are those of the
            // statement being run; the first name found in the label wins.
            for (const Param& p : params)
                if (label.find(p.name) != std::string::npos) {
                    items.back().text = p.answer;
                    return platform::DID_OK;
                }
            if (EnvNumber("VLM_DIFF_VERBOSE", 0)) std::printf("unanswered dialog %ld: %s\n", id, label.c_str());
            // An unanswered dialog is cancelled, which fails the open.
            return platform::DID_CANCEL;
        });
        lite = std::make_unique<SqliteDb>();
        // LIKE tells case apart, as in every kind's data source.
        lite->Exec("PRAGMA case_sensitive_like = ON");
        // PostgreSQL is the reference on DB2 only; the dBase reader is made on dBase only, for
        // reading the tables an action query leaves.
        if (Kind() == diff::Kind::Db2) pg = std::make_unique<PgDb>();
        if (Kind() == diff::Kind::Dbase) dbf = std::make_unique<DbfReader>();
        for (const Table& t : Tables()) {
            std::vector<qtest::ColumnSpec> cols;
            for (const Column& c : t.columns) {
                const std::string n = c.name;
                // Logical columns are declared as text here, with length 1.
                const short type = c.type == 'n' ? KZCOL_NUMBER : c.type == 'd' ? KZCOL_DATE : KZCOL_TEXT;
                // Texts 40, logicals 1, BIG and AMT 18, other numbers 10; dates take 0.
                const long length = c.type == 't' ? 40 : c.type == 'l' ? 1 : n == "BIG" || n == "AMT" ? 18 : c.type == 'n' ? 10 : 0;
                // Only AMT has places, 9 of them.
                cols.push_back({n, type, length, "", static_cast<short>(n == "AMT" ? 9 : 0)});
            }
            AddTable(t.name, cs, t.name, cols);
        }
        // Creates the tables and loads the rows once per test.
        Load(true);
    }

    // The narrow fixture keeps its amounts to 7 whole digits (still more
    // than 15 significant digits), so that queries the engine evaluates
    // itself are not all stopped by the work-table width fault.
    static bool Narrow() { return std::string(GetParam().name).find("Narrow") != std::string::npos; }
    // Keeps the last 7 whole digits, 6 with a minus sign: "123456789.123456789" becomes
    // "3456789.123456789" and "-987654321.987654321" becomes "-654321.987654321".
    static std::string NarrowAmount(const std::string& v) {
        const size_t point = v.find('.');
        if (point == std::string::npos) return v;
        const size_t sign = v[0] == '-' ? 1 : 0;
        const size_t whole = point - sign;
        // A number with no more whole digits than that, or no point, stays as it is.
        return whole > 7 - sign ? v.substr(0, sign) + v.substr(sign + whole - (7 - sign)) : v;
    }

    // The Oracle-kind file refuses a decimal it cannot keep as a double
    // exactly: its amounts keep the first 15 significant digits.
    static std::string FileAmount(const std::string& v) {
        size_t digits = 0, i = 0;
        for (; i < v.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(v[i]))) continue;
            // Leading zeros are not counted, so significance starts at the first nonzero digit.
            if (digits > 0 || v[i] != '0') ++digits;
            if (digits > 15) break;
        }
        if (i >= v.size() || v.find('.') > i) return v;  // whole numbers stay as they are
        std::string out = v.substr(0, i);
        // A cut that falls right after the point drops the point as well.
        if (out.back() == '.') out.pop_back();
        return out;
    }

    // The qedit source of the instance, mapped to the differences' kind.
    diff::Kind Kind() const {
        return Src() == qedit::Source::Dbase ? diff::Kind::Dbase : Src() == qedit::Source::Oracle ? diff::Kind::Oracle
                                                                                                   : diff::Kind::Db2;
    }

    // Puts the fixture's rows in the kind's tables and in the reference.
    void Load(bool create) {
        std::vector<std::string> engine, made;
        std::string refDdl;
        for (const Table& t : Tables()) {
            std::string ddl, lddl;
            for (const Column& c : t.columns) {
                ddl += (ddl.empty() ? "" : ", ") + std::string(c.name) + " " + PhysicalType(c.name, c.type, Kind());
                lddl += (lddl.empty() ? "" : ", ") + std::string(c.name) + " " +
                        (c.type == 't' || c.type == 'd' || c.type == 'l' ? "TEXT" : std::string(c.name) == "AMT" ? "REAL" : "INTEGER");
            }
            const std::string name = t.name;
            if (create) made.push_back("CREATE TABLE " + name + " (" + ddl + ")");
            else engine.push_back("DELETE FROM " + name);
            lite->Exec("DROP TABLE IF EXISTS " + name);
            lite->Exec("CREATE TABLE " + name + " (" + lddl + ")");
            if (pg) {
                pg->Exec("DROP TABLE IF EXISTS r" + name);
                pg->Exec("CREATE TABLE r" + name + " (" + ddl + ")");
            }
            for (const auto& r : t.rows) {
                std::string values;
                for (size_t i = 0; i < r.size(); ++i) {
                    std::string v = r[i] ? r[i] : "NULL";
                    // Narrowing comes first, then the Oracle kind's cut to 15 digits, so both
                    // apply on OracleNarrow.
                    if (Narrow() && std::string(t.columns[i].name) == "AMT" && v != "NULL") v = NarrowAmount(v);
                    if (Kind() == diff::Kind::Oracle && std::string(t.columns[i].name) == "AMT" && v != "NULL")
                        v = FileAmount(v);
                    values += (i ? ", " : "") + v;
                }
                engine.push_back("INSERT INTO " + name + " VALUES (" + values + ")");
                lite->Exec("INSERT INTO " + name + " VALUES (" + values + ")");
                if (pg) pg->Exec("INSERT INTO r" + name + " VALUES (" + values + ")");
            }
        }
        if (!made.empty()) {
            // The tables must exist before the inserts below run.
            Run(made);
            // The dBase tables are files of another program that names no
            // code page (language-driver byte 0): they keep every text as
            // its UTF-8 bytes, texts outside CP1252 too.
            if (Kind() == diff::Kind::Dbase)
                for (const Table& t : Tables()) {
                    std::fstream f(dir.path / "dbf" / (std::string(t.name) + ".DBF"),
                                   std::ios::in | std::ios::out | std::ios::binary);
                    ASSERT_TRUE(f.good()) << t.name;
                    f.seekp(29);
                    f.put('\0');
                }
        }
        // Deletes, when reloading, and inserts go through the engine on the kind itself.
        Run(engine);
    }

    // The rows a table holds, read by the data source's own reader, in
    // the order of its columns.
    Outcome Stored(const std::string& table, size_t columns) {
        Outcome o;
        if (Kind() == diff::Kind::Dbase) {
            std::string path = (dir.path / "dbf" / (table + ".DBF")).string();
            // When the plain name is missing the directory is searched for a stem and extension
            // matching in upper case; the last match found wins.
            if (!std::filesystem::exists(path)) {
                // The engine names the file as the data source gives it; a
                // made table's file lies beside the application file.
                for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path)) {
                    std::string stem = f.path().stem().string(), ext = f.path().extension().string();
                    for (char& ch : stem) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
                    for (char& ch : ext) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
                    if (stem == table && ext == ".DBF") path = f.path().string();
                }
            }
            o.ok = dbf->Read(path, o.rows, o.error);
            // A failed read lists every file under the directory in its message.
            if (!o.ok)
                for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path))
                    o.error += " " + f.path().filename().string();
        } else if (Kind() == diff::Kind::Oracle) {
            // The Oracle kind's file is read read-only, after the engine has closed the query.
            SqliteDb file((dir.path / "ora.db").string(), SQLITE_OPEN_READONLY);
            o.ok = file.Run("SELECT * FROM " + table, &o.rows, &o.error);
        } else {
            o.ok = pg->Run("SELECT * FROM " + table, &o.rows, &o.error);
        }
        // Callers pass the item count for a make-table and 99 otherwise, so only a made table's
        // rows are cut.
        for (Row& r : o.rows)
            if (r.size() > columns) r.resize(columns);
        return o;
    }

    // What the reference answers for the statement; for an action query,
    // the rows of the table it leaves.
    Outcome Reference(const Stmt& s) {
        Outcome o;
        const Dialect d = pg ? Dialect::Pg : Dialect::Lite;
        const std::string sql = Render(s, d);
        if (s.action == 1) {
            // An update first reads T as it was, for KeptAndAddedRows.
            const std::string read = "SELECT * FROM " + TableRef(d, "T");
            if (pg) pg->Run(read, &o.before, nullptr);
            else lite->Run(read, &o.before, nullptr);
        }
        if (pg) o.ok = pg->Run(sql, s.action ? nullptr : &o.rows, &o.error);
        else o.ok = lite->Run(sql, s.action ? nullptr : &o.rows, &o.error);
        // A refused statement, or a select, stops here.
        if (!o.ok || !s.action) return o;
        // Insert leaves W, make-table the made table and update or delete leave T.
        const std::string table = s.action == 3 ? "W" : s.action == 4 ? s.made : "T";
        const std::string read = "SELECT * FROM " + TableRef(d, table);
        if (pg) o.ok = pg->Run(read, &o.rows, &o.error);
        else o.ok = lite->Run(read, &o.rows, &o.error);
        return o;
    }

    // The engine's answer: the rows the opened query shows, or the table
    // an action query leaves.
    Outcome Engine(const Stmt& s) {
        Outcome o;
        const std::string sql = Render(s, Dialect::Engine);
        // Set before the query is created and opened, since the dialog handler asks for parameter
        // answers during either.
        params = s.params;
        KZQUERY* raw = nullptr;
        if (KZQUERY::Create(&raw, "Q", sql.c_str(), &db) != 0) {
            o.ok = false;
            o.error = LastErrorMsg();
            // Create may leave a partial object even when it fails, so it is deleted here.
            delete raw;
            ClearLastError();
            return o;
        }
        std::unique_ptr<KZQUERY> q(raw);
        // Every message box of the open is answered yes, up to eight; boxes gathers their texts.
        answers.assign(8, platform::MBID_YES);
        boxes.clear();
        const long rc = q->Open(0);
        for (const std::string& b : boxes)
            if (b.find(kFileDigits) != std::string::npos) o.refusedDigits = true;
        if (rc != 0) {
            o.ok = false;
            o.error = LastErrorMsg();
            ClearLastError();
            q->Close();
            return o;
        }
        if (s.action) {
            q->Close();
            ClearLastError();
            std::string table = s.action == 3 ? "W" : s.action == 4 ? s.made : "T";
            if (s.action == 4) {
                // The made table's physical name, as its design holds it.
                KZTABLE* made = nullptr;
                // A make-table whose design exists: its physical name is kept for Reset to drop.
                if (db.LoadTable(&made, s.made.c_str()) == 0 && made) {
                    table = made->dbName.Text();
                    madePhysical = table;
                    delete made;
                } else {
                    // A make-table of no rows makes no table ("make-table of
                    // no rows"): an empty answer.
                    ClearLastError();
                    // The outcome is ok with no rows, which matches the reference's empty table.
                    return o;
                }
                ClearLastError();
                // Strips a directory, a PUBLIC. schema and a .DBF extension: "/dir/K1.DBF" and
                // "PUBLIC.K1" both become "K1".
                const size_t slash = table.find_last_of('/');
                if (slash != std::string::npos) table = table.substr(slash + 1);
                if (table.rfind("PUBLIC.", 0) == 0) table = table.substr(7);
                if (table.size() > 4 && (table.substr(table.size() - 4) == ".DBF" || table.substr(table.size() - 4) == ".dbf"))
                    table = table.substr(0, table.size() - 4);
            }
            // A made table is cut to its item count; other tables are read whole.
            Outcome stored = Stored(table, s.action == 4 ? s.items.size() : 99);
            // Carries the open's refusal flag onto the stored table's outcome.
            stored.refusedDigits = o.refusedDigits;
            return stored;
        }
        std::vector<std::string> names;
        // The names match the C1, C2, ... aliases Render writes.
        for (size_t i = 0; i < s.items.size(); ++i) names.push_back("C" + std::to_string(i + 1));
        for (long f = q->FetchFirst(); f == 0; f = q->FetchNext()) {
            Row r;
            for (const auto& n : names) {
                // A missing column fails the answer; the row loop stops after it.
                if (!q->Data(n.c_str())) {
                    o.ok = false;
                    o.error = "no column " + n;
                    break;
                }
                r.push_back(Normalise(Shown(*q, n.c_str())));
            }
            if (!o.ok) break;
            o.rows.push_back(r);
            // Stops after 5001 rows.
            if (o.rows.size() > 5000) break;
        }
        const std::string fetchError = LastErrorMsg();
        // An error text holding "200" or "end of" is taken as the normal end of the rows; any
        // other error after the loop means the fetch may have stopped early.
        if (o.ok && !fetchError.empty() && fetchError.find("200") == std::string::npos &&
            fetchError.find("end of") == std::string::npos) {
            // A fetch that failed before the end is a failure of the answer,
            // and so is a count that fails with it.
            long count = 0;
            // The fetch is only a failure when the engine's row count also fails or disagrees with
            // the rows fetched.
            if (q->RowCount(count) != 0 || count != static_cast<long>(o.rows.size())) {
                o.ok = false;
                o.error = "fetch failed after " + std::to_string(o.rows.size()) + " rows: " + fetchError;
            }
        }
        ClearLastError();
        // A failed close also fails an answer that was ok.
        if (q->Close() != 0 && o.ok) {
            o.ok = false;
            o.error = std::string("close failed: ") + LastErrorMsg();
        }
        ClearLastError();
        return o;
    }

    // Undoes what an action query changed.
    void Reset(const Stmt& s) {
        if (s.action == 4) {
            std::string error;
            qedit::RunOn(db, cs, {"DROP TABLE " + (madePhysical.empty() ? s.made : madePhysical)}, &error);
            madePhysical.clear();
            lite->Run("DROP TABLE IF EXISTS " + s.made, nullptr, nullptr);
            if (pg) pg->Run("DROP TABLE IF EXISTS r" + s.made, nullptr, nullptr);
            ClearLastError();
            return;
        }
        if (s.action) Load(false);
    }

    // The difference between the engine's answer and the reference's
    // ("" when they agree).
    static std::string Differ(const Stmt& s, const Outcome& got, const Outcome& want) {
        // Differences the reference cannot answer are not checked.
        if (!want.ok) return "";  // a statement the reference refuses proves nothing
        // A total inside an expression is refused when parsed ("total in an
        // expression").
        if (std::any_of(s.items.begin(), s.items.end(), [](const Expr& e) { return e.tags.count("total-in-expr") > 0; }))
            return !got.ok && got.error.find("must stand alone as a select item") != std::string::npos
                       ? ""
                       : "a total inside an expression not refused";
        if (s.having && s.having->tags.count("total-in-expr"))
            return !got.ok && got.error.find("write the aggregate on the left of a comparison") != std::string::npos
                       ? ""
                       : "a total inside an expression in HAVING not refused";
        // A number the Oracle-kind file cannot keep is refused, the row
        // counted or the statement failed ("exact numbers"); the rows the
        // statement did write are the reference's.
        if (!got.ok && got.error.find(kFileDigits) != std::string::npos) return "";
        // Every row of an insert refused for its digits: the insert is
        // cancelled ("exact numbers").
        if (!got.ok && got.refusedDigits && s.action == 3 && got.error.find("Canceled by user.") != std::string::npos)
            return "";
        // A quotient or Mod by zero the engine evaluates is refused, as psql
        // refuses it ("division by zero").
        if (!got.ok && got.error.find("Divide by zero error.") != std::string::npos &&
            (Render(s, Dialect::Engine).find(" / ") != std::string::npos ||
             Render(s, Dialect::Engine).find("Mod(") != std::string::npos))
            return "";
        // A table a make-table saves on dBase is the user's file of code
        // page 1252 ("made tables' code page").
        if (!got.ok && s.action == 4 && got.error.find("code page CP1252") != std::string::npos &&
            got.error.find("cannot hold a character") != std::string::npos)
            return "";
        // A number of more than 31 significant digits stops a DB2 query at
        // its row ("31 digits").
        if (!got.ok && got.error.find("SQL0304N") != std::string::npos &&
            std::any_of(want.rows.begin(), want.rows.end(), [](const Row& r) {
                return std::any_of(r.begin(), r.end(), [](const std::string& v) { return SignificantDigits(v) > 31; });
            }))
            return "";
        // Every other refusal or failure of the engine is a difference.
        if (!got.ok) return "engine refused or failed";
        // When the Oracle-kind file refused some rows, the table is compared row by row with what
        // the reference has.
        if (got.refusedDigits && s.action) return KeptAndAddedRows(s, got, want);
        // The rows compared, and their order: rounded as below when only
        // rounded they agree.
        Rows gotRows = got.rows, wantRows = want.rows;
        // Rows are compared as multisets first; rounding is tried only when they differ.
        if (!SameMultiset(got.rows, want.rows)) {
            // A number the engine computes itself keeps 6 places ("local
            // quotient").
            if (!s.Tags().count("local") && s.action != 4) return "rows differ";
            auto round6 = [](Rows rows) {
                for (Row& r : rows)
                    for (std::string& v : r)
                        if (IsNumber(v) && v.find('.') != std::string::npos) {
                            char buf[64];
                            std::snprintf(buf, sizeof buf, "%.6Lf", std::strtold(v.c_str(), nullptr));
                            v = CanonicalNumber(buf);
                        }
                return rows;
            };
            gotRows = round6(got.rows);
            wantRows = round6(want.rows);
            if (!SameMultiset(gotRows, wantRows)) return "rows differ";
        }
        // Only selects with an ORDER BY check the order, against the rounded rows.
        if (!s.action && !s.order.empty()) {
            // Keys ranked as written, or in the order of the select list
            // ("sort priority").
            std::vector<size_t> keys;
            // The keys as written: ORDER BY C2, C1 gives keys 1, 0.
            for (const Order& o : s.order) keys.push_back(o.item);
            // A column sorts at the first place the select list shows it.
            std::vector<size_t> grid;
            // The keys by their place in the select list: a key by expression goes to the first
            // item with the same text, duplicates drop, and the places are sorted, so ORDER BY C2,
            // C1 gives 0, 1.
            for (const Order& o : s.order) {
                size_t at = o.item;
                if (o.how == 0)
                    for (size_t i = 0; i < s.items.size(); ++i)
                        if (s.items[i].eng == s.items[o.item].eng) {
                            at = i;
                            break;
                        }
                if (std::find(grid.begin(), grid.end(), at) == grid.end()) grid.push_back(at);
            }
            std::sort(grid.begin(), grid.end());
            Rows sorted = wantRows;
            // The reference's rows re-sorted by those places; stable_sort keeps the reference's
            // order among equal keys.
            std::stable_sort(sorted.begin(), sorted.end(), [&](const Row& a, const Row& b) {
                for (size_t k : grid) {
                    if (a[k] == b[k]) continue;
                    const Order* o = nullptr;
                    // The direction comes from the last ORDER BY entry whose item has the same
                    // text; a place with none sorts ascending.
                    for (const Order& x : s.order)
                        if (s.items[x.item].eng == s.items[k].eng) o = &x;
                    // Two numbers compare by value, anything else as text.
                    const bool less = IsNumber(a[k]) && IsNumber(b[k])
                                          ? std::strtold(a[k].c_str(), nullptr) < std::strtold(b[k].c_str(), nullptr)
                                          : a[k] < b[k];
                    return o && o->desc ? !less : less;
                }
                return false;
            });
            // The engine's order must agree with one of the two rankings.
            if (!SameOrder(gotRows, wantRows, keys) && !SameOrder(gotRows, sorted, grid)) return "order differs";
        }
        return "";
    }

    // An action query some of whose rows the Oracle-kind file refused for
    // their digits: an updated row is the reference's or, refused, the row
    // it was; an added row is one of the reference's, and at least one of
    // those is missing.
    static std::string KeptAndAddedRows(const Stmt& s, const Outcome& got, const Outcome& want) {
        if (s.action == 1) {
            // An update neither adds nor removes rows, so counts must match.
            if (got.rows.size() != want.rows.size()) return "rows differ after refused digits";
            auto byId = [](const Rows& rows, const std::string& id) -> const Row* {
                for (const Row& r : rows)
                    if (!r.empty() && r[0] == id) return &r;
                return nullptr;
            };
            for (const Row& r : got.rows) {
                const Row* now = r.empty() ? nullptr : byId(want.rows, r[0]);
                const Row* was = r.empty() ? nullptr : byId(want.before, r[0]);
                if (!(now && SameRow(r, *now)) && !(was && SameRow(r, *was)))
                    return "a row neither updated nor kept after refused digits";
            }
            return "";
        }
        // A refusal must have left out at least one row.
        if (got.rows.size() >= want.rows.size()) return "no row missing after refused digits";
        std::vector<bool> used(want.rows.size());
        for (const Row& r : got.rows) {
            bool found = false;
            for (size_t i = 0; i < want.rows.size() && !found; ++i)
                if (!used[i] && SameRow(r, want.rows[i])) used[i] = found = true;
            if (!found) return "an added row the reference lacks after refused digits";
        }
        return "";
    }

    // The difference of one statement, with the tables put back after it.
    std::string Check(const Stmt& s, Outcome* got = nullptr, Outcome* want = nullptr) {
        Outcome g = Engine(s);
        Outcome w = Reference(s);
        // Both runs are done before the reset, since Reset reloads the engine's and the
        // references' tables together.
        Reset(s);
        const std::string d = Differ(s, g, w);
        if (got) *got = g;
        if (want) *want = w;
        return d;
    }

    // Whether a condition, a group key or a DISTINCT item computes with a
    // number of more digits than a double keeps (BIG, AMT).
    static bool WideArithmetic(const Stmt& s) {
        static const std::regex wide("\\.(BIG|AMT)\\b");
        static const std::regex arithmetic(" [-+*/] ");
        auto computes = [](const Expr& e) { return std::regex_search(e.eng, wide) && std::regex_search(e.eng, arithmetic); };
        if (std::any_of(s.where.begin(), s.where.end(), computes) || std::any_of(s.group.begin(), s.group.end(), computes))
            return true;
        if (s.having && computes(*s.having)) return true;
        return s.distinct && std::any_of(s.items.begin(), s.items.end(), computes);
    }

    // The known-fault shape that explains a difference ("" when none):
    // shapes named dbf-... are faults of the dBase kind only.
    std::string Shape(const Stmt& s, const Outcome& got) {
        std::set<std::string> tags = s.Tags();
        // A statement the engine evaluates itself sorts and totals in a work
        // table of the dBase work data source, on every kind.
        const bool workTable = tags.count("local") || tags.count("concat") || tags.count("function");
        if (Kind() != diff::Kind::Dbase)
            for (auto it = tags.begin(); it != tags.end();)
                it = it->rfind("dbf-", 0) == 0 && !(workTable && *it == "dbf-wide-number") ? tags.erase(it) : std::next(it);
        // With the list empty, or VLM_DIFF_ALL=1, this gives no shape and the checks below decide.
        std::string shape = KnownShape(tags);
        // The work table's width is an intended difference, named by its error text.
        if (shape.empty() && !got.ok && got.error.find("does not fit field") != std::string::npos)
            shape = "work-table-width";
        // SQLite decides a condition over a sum of an 18-digit number and a
        // fraction on its double, the engine on the exact number ("floating
        // reference"); psql checks the engine's answer on the DB2 kinds.
        if (shape.empty() && got.ok && Kind() != diff::Kind::Db2 && tags.count("local") && WideArithmetic(s))
            shape = "floating-reference";
        // An update on the Oracle kind reported as changed by another user.
        if (shape.empty() && !got.ok && Kind() == diff::Kind::Oracle && s.action == 1 &&
            got.error.find("changed or deleted by another user") != std::string::npos)
            shape = "ora-row-update";
        // A make-table failing for the width of a total's column.
        if (shape.empty() && !got.ok && s.action == 4 &&
            (got.error.find("larger than the precision allowed") != std::string::npos ||
             got.error.find("numeric field overflow") != std::string::npos))
            shape = "total-width";
        return shape;
    }

    // Cuts a failing statement down while it fails the same way and no
    // known fault explains it.
    Stmt Shrink(Stmt s, const std::string& how) {
        auto fails = [&](const Stmt& c) {
            Outcome g;
            return Check(c, &g) == how && Shape(c, g).empty();
        };
        bool smaller = true;
        while (smaller) {
            smaller = false;
            auto attempt = [&](Stmt c) {
                // Once a pass has kept one removal, the remaining tries of that pass are skipped
                // and the loop starts again from the smaller statement.
                if (!smaller && fails(c)) {
                    s = std::move(c);
                    smaller = true;
                }
            };
            for (size_t i = 0; i < s.where.size() && !smaller; ++i) {
                Stmt c = s;
                c.where.erase(c.where.begin() + static_cast<long>(i));
                attempt(c);
            }
            // First all keys are tried away at once, then one at a time when there are two or
            // more.
            if (!s.order.empty()) {
                Stmt c = s;
                c.order.clear();
                attempt(c);
                for (size_t i = 0; i < s.order.size() && !smaller && s.order.size() > 1; ++i) {
                    Stmt c2 = s;
                    c2.order.erase(c2.order.begin() + static_cast<long>(i));
                    attempt(c2);
                }
            }
            if (s.having) {
                Stmt c = s;
                c.having.reset();
                attempt(c);
            }
            if (s.distinct) {
                Stmt c = s;
                c.distinct = false;
                attempt(c);
            }
            if (s.action == 1 && s.sets.size() > 1)
                for (size_t i = 0; i < s.sets.size() && !smaller; ++i) {
                    Stmt c = s;
                    c.sets.erase(c.sets.begin() + static_cast<long>(i));
                    attempt(c);
                }
            // Insert items are never dropped, since the INSERT's column list needs all four;
            // grouping keys stay too.
            if (s.action != 3 && s.items.size() > 1)
                for (size_t i = 0; i < s.items.size() && !smaller; ++i) {
                    bool grouped = false;
                    for (const auto& g : s.group) grouped = grouped || g.eng == s.items[i].eng;
                    if (grouped) continue;
                    Stmt c = s;
                    c.items.erase(c.items.begin() + static_cast<long>(i));
                    std::vector<Order> kept;
                    // Order entries follow the removed item: with three items, dropping item 1
                    // drops its key and moves a key on item 2 to item 1.
                    for (Order o : c.order) {
                        if (o.item == i) continue;
                        if (o.item > i) --o.item;
                        kept.push_back(o);
                    }
                    c.order = kept;
                    attempt(c);
                }
            // Drop a parameter no longer written.
            std::vector<Param> used;
            // Parameters whose [name] no longer appears in the engine's text are dropped, so the
            // report shows only the answers still used.
            for (const Param& p : s.params)
                if (Render(s, Dialect::Engine).find("[" + p.name + "]") != std::string::npos) used.push_back(p);
            s.params = used;
        }
        return s;
    }

    // Runs the statement again to show both answers, with the engine's and the reference's texts
    // and the parameter answers.
    std::string Report(const Stmt& s, const std::string& how) {
        Outcome g, w;
        Check(s, &g, &w);
        std::string params;
        for (const Param& p : s.params) params += " [" + p.name + "]=" + p.answer;
        return std::string(KindName(Kind())) + (Narrow() ? " (narrow fixture)" : "") + ": " + how + "\n  statement: " + Render(s, Dialect::Engine) +
               (params.empty() ? "" : "\n  answers:" + params) + "\n  reference: " + Render(s, pg ? Dialect::Pg : Dialect::Lite) +
               "\n  expected:  " + Described(w) + "\n  got:       " + Described(g);
    }

    // The window is destroyed only after the base fixture's teardown.
    void TearDown() override {
        EditTest::TearDown();
        if (window) platform::DestroyWindow(window);
    }

    platform::MessageQueue queue;
    platform::WindowId window = 0;
    // The current statement's parameters, read by the dialog handler.
    std::vector<Param> params;
    // The make-table's physical name from Engine, dropped and cleared by Reset.
    std::string madePhysical;
    std::unique_ptr<SqliteDb> lite;
    std::unique_ptr<PgDb> pg;
    std::unique_ptr<DbfReader> dbf;
};

// Statements found wrong once, kept: each runs on every kind and must give
// the reference's answer. Shapes still on the known-fault list are run and
// shown but do not fail.
struct Regression {
    const char* sql;
    const char* lite;
    const char* pg;
    // A non-empty shape makes a difference print as a known fault rather than fail.
    const char* shape;  // a known-fault shape, "" when fixed
    // Rows are then compared position by position, so the engine must give the reference's exact
    // sequence.
    bool ordered = false;  // the rows' order counts (no NULL in the keys)
};

// Each entry is the dialect's statement and its SQLite and PostgreSQL translations; the references
// leave out the engine-only conditions such as CODE & 'x' <> 'zx', which hold for every row.
const Regression kRegressions[] = {
    {"SELECT t.CODE AS C1, 'ALL' AS C2, COUNT(t.ID) AS C3 FROM T t GROUP BY t.CODE",
     "SELECT t.CODE, 'ALL', COUNT(t.ID) FROM T t GROUP BY t.CODE",
     "SELECT t.CODE, 'ALL', COUNT(t.ID) FROM rT t GROUP BY t.CODE", ""},
    {"SELECT t.ID AS C1 FROM T t WHERE t.D - t.D = 0", "SELECT t.ID FROM T t WHERE julianday(t.D) - julianday(t.D) = 0",
     "SELECT t.ID FROM rT t WHERE t.D - t.D = 0", ""},
    {"SELECT t.D AS C1 FROM T t ORDER BY C1", "SELECT t.D FROM T t", "SELECT t.D FROM rT t", ""},
    {"SELECT t.ID AS C1, Year(t.D) AS C2 FROM T t", "SELECT t.ID, CAST(strftime('%Y', t.D) AS INTEGER) FROM T t",
     "SELECT t.ID, EXTRACT(YEAR FROM t.D) FROM rT t", ""},
    // A number 18 9 column holding 9 whole digits through the engine's own
    // evaluation.
    {"SELECT t.ID AS C1, t.AMT AS C2 FROM T t WHERE t.CODE & 'x' <> 'zx'", "SELECT t.ID, t.AMT FROM T t",
     "SELECT t.ID, t.AMT FROM rT t", "work-table-width"},
    // NOT over a whole condition and IS NOT NULL inside it.
    // The engine's own sort of a number beside date - date.
    {"SELECT u.D2 - u.D2 AS C1, u.QTY AS C2 FROM T t, U u, t INNER JOIN u ON t.ID = u.TID WHERE u.QTY IS NOT NULL "
     "AND u.D2 IS NOT NULL ORDER BY u.D2 - u.D2, u.QTY",
     "SELECT 0, u.QTY FROM T t JOIN U u ON t.ID = u.TID WHERE u.QTY IS NOT NULL AND u.D2 IS NOT NULL ORDER BY u.QTY",
     "SELECT 0, u.QTY FROM rT t JOIN rU u ON t.ID = u.TID WHERE u.QTY IS NOT NULL AND u.D2 IS NOT NULL ORDER BY u.QTY",
     "date-diff-order", true},
    {"SELECT u.QTY AS C1 FROM U u WHERE u.NOTE & 'x' <> 'zx' AND u.QTY IS NOT NULL ORDER BY u.QTY",
     "SELECT u.QTY FROM U u WHERE u.QTY IS NOT NULL ORDER BY u.QTY",
     "SELECT u.QTY FROM rU u WHERE u.QTY IS NOT NULL ORDER BY u.QTY", "", true},
    // A grouped query's condition split between WHERE and HAVING.
    {"SELECT t.CODE AS C1, COUNT(*) AS C2 FROM T t WHERE t.ID = 5 OR t.CODE = 'A' GROUP BY t.CODE",
     "SELECT t.CODE, COUNT(*) FROM T t WHERE t.ID = 5 OR t.CODE = 'A' GROUP BY t.CODE",
     "SELECT t.CODE, COUNT(*) FROM rT t WHERE t.ID = 5 OR t.CODE = 'A' GROUP BY t.CODE", "group-where-split"},
    {"SELECT u.ID AS C1 FROM U u WHERE u.QTY NOT BETWEEN 1 AND 6 AND u.NOTE & 'x' <> 'zx'",
     "SELECT u.ID FROM U u WHERE u.QTY NOT BETWEEN 1 AND 6", "SELECT u.ID FROM rU u WHERE u.QTY NOT BETWEEN 1 AND 6",
     "local-null-compare"},
    {"SELECT t.ID AS C1 FROM T t WHERE (0.001) >= t.BIG AND t.CODE & 'x' <> 'zx'",
     "SELECT t.ID FROM T t WHERE 0.001 >= t.BIG", "SELECT t.ID FROM rT t WHERE 0.001 >= t.BIG", "local-paren-constant"},
    {"SELECT DISTINCT t.ID / 4 AS C1 FROM T t", "SELECT DISTINCT t.ID / 4.0 FROM T t",
     "SELECT DISTINCT t.ID / 4 FROM rT t", "distinct-division"},
    // A constant sorted by its alias; a quotient of whole numbers in a
    // condition.
    {"SELECT 29 AS C1 FROM T t ORDER BY C1", "SELECT 29 FROM T t", "SELECT 29 FROM rT t", "order-constant"},
    {"SELECT t.ID AS C1 FROM T t WHERE t.ID / 6 <= t.BIG", "SELECT t.ID FROM T t WHERE t.ID / 6.0 <= t.BIG",
     "SELECT t.ID FROM rT t WHERE t.ID / 6 <= t.BIG", "distinct-division"},
    // A date difference beside totals, in a condition the engine tests:
    // a NULL date makes it unknown, and it compares as a number.
    {"SELECT COUNT(DISTINCT t.NAME) AS C1 FROM T t WHERE t.D - [d'2099-12-31'] <> 38023 AND t.CODE & 'x' <> 'zx'",
     "SELECT COUNT(DISTINCT t.NAME) FROM T t WHERE julianday(t.D) - julianday('2099-12-31') <> 38023",
     "SELECT COUNT(DISTINCT t.NAME) FROM rT t WHERE t.D - DATE '2099-12-31' <> 38023", ""},
    {"SELECT t.NAME AS C1, Month(t.D) AS C2 FROM T t WHERE t.D - t.D <= 16309 GROUP BY t.NAME, Month(t.D)",
     "SELECT t.NAME, CAST(strftime('%m', t.D) AS INTEGER) FROM T t WHERE julianday(t.D) - julianday(t.D) <= 16309 "
     "GROUP BY t.NAME, CAST(strftime('%m', t.D) AS INTEGER)",
     "SELECT t.NAME, EXTRACT(MONTH FROM t.D) FROM rT t WHERE t.D - t.D <= 16309 GROUP BY t.NAME, EXTRACT(MONTH FROM t.D)",
     ""},
    {"SELECT u.D2 AS C1, COUNT(*) AS C2 FROM T t, U u, t INNER JOIN u ON t.ID = u.TID WHERE u.D2 - t.D < 20575 AND "
     "t.CODE & 'x' <> 'zx' GROUP BY u.D2",
     "SELECT u.D2, COUNT(*) FROM T t JOIN U u ON t.ID = u.TID WHERE julianday(u.D2) - julianday(t.D) < 20575 GROUP BY u.D2",
     "SELECT u.D2, COUNT(*) FROM rT t JOIN rU u ON t.ID = u.TID WHERE u.D2 - t.D < 20575 GROUP BY u.D2", ""},
    // A WHERE criterion of a grouped column that names another column
    // filters rows; it does not move into HAVING.
    {"SELECT u.TID AS C1, t.ID AS C2 FROM T t, U u, t INNER JOIN u ON t.ID = u.TID WHERE t.ID = u.ID GROUP BY u.TID, t.ID",
     "SELECT u.TID, t.ID FROM T t JOIN U u ON t.ID = u.TID WHERE t.ID = u.ID GROUP BY u.TID, t.ID",
     "SELECT u.TID, t.ID FROM rT t JOIN rU u ON t.ID = u.TID WHERE t.ID = u.ID GROUP BY u.TID, t.ID", ""},
    {"SELECT t.CODE AS C1, COUNT(*) AS C2, MAX(t.D) AS C3 FROM T t WHERE t.CODE < t.NAME GROUP BY t.CODE",
     "SELECT t.CODE, COUNT(*), MAX(t.D) FROM T t WHERE t.CODE < t.NAME GROUP BY t.CODE",
     "SELECT t.CODE, COUNT(*), MAX(t.D) FROM rT t WHERE t.CODE < t.NAME GROUP BY t.CODE", ""},
    // A grouped column that carries an OR'd criterion, shown beside its
    // grouping column: with DISTINCT, and evaluated by the engine.
    {"SELECT DISTINCT t.CODE AS C1 FROM T t WHERE t.ID > 2 OR t.CODE = 'A' GROUP BY t.CODE",
     "SELECT DISTINCT t.CODE FROM T t WHERE t.ID > 2 OR t.CODE = 'A' GROUP BY t.CODE",
     "SELECT DISTINCT t.CODE FROM rT t WHERE t.ID > 2 OR t.CODE = 'A' GROUP BY t.CODE", ""},
    {"SELECT t.ID * 2 AS C1, COUNT(*) AS C2 FROM T t WHERE t.ID * 2 > 12 OR t.CODE & 'x' = 'Ax' GROUP BY t.ID * 2",
     "SELECT t.ID * 2, COUNT(*) FROM T t WHERE t.ID * 2 > 12 OR t.CODE = 'A' GROUP BY t.ID * 2",
     "SELECT t.ID * 2, COUNT(*) FROM rT t WHERE t.ID * 2 > 12 OR t.CODE = 'A' GROUP BY t.ID * 2", ""},
    {"SELECT t.CODE AS C1, COUNT(t.CODE) AS C2 FROM T t WHERE t.ID > 6 OR t.CODE <> t.CODE GROUP BY t.CODE",
     "SELECT t.CODE, COUNT(t.CODE) FROM T t WHERE t.ID > 6 OR t.CODE <> t.CODE GROUP BY t.CODE",
     "SELECT t.CODE, COUNT(t.CODE) FROM rT t WHERE t.ID > 6 OR t.CODE <> t.CODE GROUP BY t.CODE", ""},
    {"SELECT t.ID AS C1 FROM T t WHERE (NOT (t.BIG IS NOT NULL)) AND t.ID > 1", "SELECT t.ID FROM T t WHERE t.BIG IS NULL AND t.ID > 1",
     "SELECT t.ID FROM rT t WHERE t.BIG IS NULL AND t.ID > 1", ""},
    // The same DISTINCT over groups when the engine evaluates the query.
    {"SELECT DISTINCT t.CODE AS C1 FROM T t WHERE (t.CODE <> 'q''z plain' OR t.FLAG IS NULL) AND t.NAME & 'x' <> 'zx' GROUP BY t.CODE, t.D",
     "SELECT DISTINCT t.CODE FROM T t WHERE (t.CODE <> 'q''z plain' OR t.FLAG IS NULL) AND coalesce(t.NAME, '') || 'x' <> 'zx' GROUP BY t.CODE, t.D",
     "SELECT DISTINCT t.CODE FROM rT t WHERE (t.CODE <> 'q''z plain' OR t.FLAG IS NULL) AND coalesce(t.NAME, '') || 'x' <> 'zx' GROUP BY t.CODE, t.D", ""},
    // The engine's own evaluation: quoted dates as BETWEEN bounds, also
    // beside a date literal; NOT IN and NOT IN() over a list holding NULL;
    // NULL through the number and text functions; a quotient by 0; a text
    // outside CP1252 through a dBase work table.
    {"SELECT t.ID AS C1 FROM T t WHERE t.D BETWEEN '1999-12-29' AND '2023-12-31' AND Month(t.D) = 12",
     "SELECT t.ID FROM T t WHERE t.D BETWEEN '1999-12-29' AND '2023-12-31' AND strftime('%m', t.D) = '12'",
     "SELECT t.ID FROM rT t WHERE t.D BETWEEN '1999-12-29' AND '2023-12-31' AND EXTRACT(MONTH FROM t.D) = 12", ""},
    {"SELECT t.ID AS C1 FROM T t WHERE t.D BETWEEN [d'1999-01-01'] AND '2001-12-31' AND Int(t.ID) > 0",
     "SELECT t.ID FROM T t WHERE t.D BETWEEN '1999-01-01' AND '2001-12-31'",
     "SELECT t.ID FROM rT t WHERE t.D BETWEEN '1999-01-01' AND '2001-12-31'", ""},
    {"SELECT t.ID AS C1 FROM T t WHERE t.D IN ('1999-12-31', [d'2000-02-29'], NULL) AND Int(t.ID) > 0",
     "SELECT t.ID FROM T t WHERE t.D IN ('1999-12-31', '2000-02-29')",
     "SELECT t.ID FROM rT t WHERE t.D IN ('1999-12-31', '2000-02-29')", ""},
    {"SELECT t.ID AS C1 FROM T t WHERE t.BIG NOT IN (1, NULL) AND Int(t.ID) > 0",
     "SELECT t.ID FROM T t WHERE t.BIG NOT IN (1, NULL)", "SELECT t.ID FROM rT t WHERE t.BIG NOT IN (1, NULL)", ""},
    {"SELECT t.ID AS C1 FROM T t WHERE (NOT (t.BIG IN (1, NULL))) AND Int(t.ID) > 0",
     "SELECT t.ID FROM T t WHERE NOT (t.BIG IN (1, NULL))", "SELECT t.ID FROM rT t WHERE NOT (t.BIG IN (1, NULL))", ""},
    {"SELECT u.ID AS C1, Round(u.QTY / 4, 1) AS C2, Int(u.QTY / 4) AS C3, Mod(u.QTY, 4) AS C4, Round(u.TID / (u.QTY + 1), 4) AS C5 "
     "FROM U u WHERE Round(u.QTY, 0) IS NULL OR Mod(u.QTY, 2) = 1 OR u.TID / (u.QTY + 1) > 0.5",
     "SELECT u.ID, round(u.QTY / 4.0, 1), CAST(u.QTY / 4.0 AS INTEGER), u.QTY % 4, round(CAST(u.TID AS REAL) / (u.QTY + 1), 4) FROM U u "
     "WHERE u.QTY IS NULL OR u.QTY % 2 = 1 OR CAST(u.TID AS REAL) / (u.QTY + 1) > 0.5",
     "SELECT u.ID, round(u.QTY / 4.0, 1), trunc(u.QTY / 4.0), mod(u.QTY, 4), round(u.TID / (u.QTY + 1), 4) FROM rU u "
     "WHERE u.QTY IS NULL OR mod(u.QTY, 2) = 1 OR u.TID / (u.QTY + 1) > 0.5", ""},
    {"SELECT t.ID AS C1 FROM T t WHERE Upper(t.NAME) <= 'b' OR Lower(t.NAME) <> 'zebra' AND Upper(t.NAME) NOT LIKE '%O%'",
     "SELECT t.ID FROM T t WHERE upper(t.NAME) <= 'b' OR lower(t.NAME) <> 'zebra' AND upper(t.NAME) NOT LIKE '%O%'",
     "SELECT t.ID FROM rT t WHERE upper(t.NAME) <= 'b' OR lower(t.NAME) <> 'zebra' AND upper(t.NAME) NOT LIKE '%O%'", ""},
    // A grouping key compared with itself in WHERE, evaluated by the engine:
    // the source's column there is the group's key (NULL keys drop out).
    {"SELECT t.D AS C1 FROM T t WHERE t.D >= t.D AND t.CODE & 'x' <> 'zx' GROUP BY t.D",
     "SELECT t.D FROM T t WHERE t.D >= t.D GROUP BY t.D", "SELECT t.D FROM rT t WHERE t.D >= t.D GROUP BY t.D", ""},
    {"SELECT t.D AS C1, COUNT(*) AS C2 FROM T t WHERE t.D > t.D AND t.CODE & 'x' <> 'zx' GROUP BY t.D",
     "SELECT t.D, COUNT(*) FROM T t WHERE t.D > t.D GROUP BY t.D",
     "SELECT t.D, COUNT(*) FROM rT t WHERE t.D > t.D GROUP BY t.D", ""},
    {"SELECT t.CODE AS C1, COUNT(*) AS C2 FROM T t WHERE t.CODE <= t.CODE AND t.CODE & 'x' <> 'zx' GROUP BY t.CODE",
     "SELECT t.CODE, COUNT(*) FROM T t WHERE t.CODE <= t.CODE GROUP BY t.CODE",
     "SELECT t.CODE, COUNT(*) FROM rT t WHERE t.CODE <= t.CODE GROUP BY t.CODE", ""},
    // The library's conversions, NULL dates and numbers among them.
    {"SELECT t.ID AS C1, DateToChar(t.D, 'dd.mm.yyyy') AS C2, DateToNumber(t.D) AS C3, NumberToChar(t.ID / 4, '0.00') AS C4, "
     "TimestampToChar(t.D + 3, 'yyyy-mm-dd hh:ii:ss') AS C5, TimeToChar(NumberToTime(Mod(t.ID, 4) / 4), 'hh:ii:ss') AS C6 FROM T t",
     "SELECT t.ID, strftime('%d.%m.%Y', t.D), CAST(julianday(t.D) + 0.5 AS INTEGER), printf('%.2f', CAST(t.ID AS REAL) / 4), "
     "strftime('%Y-%m-%d %H:%M:%S', t.D, '+3 days'), time((t.ID % 4) * 21600, 'unixepoch') FROM T t",
     "SELECT t.ID, to_char(t.D, 'DD.MM.YYYY'), (t.D - DATE '2000-01-01' + 2451545), to_char(t.ID / 4, 'FM999999999990.00'), "
     "to_char(t.D + 3, 'YYYY-MM-DD HH24:MI:SS'), to_char(TIME '00:00' + mod(t.ID, 4) * INTERVAL '6 hours', 'HH24:MI:SS') FROM rT t", ""},
    {"SELECT t.ID AS C1, CharToDate(DateToChar(t.D, 'dd.mm.yyyy'), 'dd.mm.yyyy') AS C2, NumberToDate(DateToNumber(t.D) - 30) AS C3, "
     "TimestampToDate(t.D + 3) AS C4, CharToNumber(NumberToChar(u.QTY / 4, '0.00')) AS C5, "
     "TimeToNumber(NumberToTime(Mod(u.QTY, 4) / 4)) AS C6, TimestampToNumber(DateToTimestamp(t.D) + 2) AS C7 "
     "FROM T t, U u, t INNER JOIN u ON t.ID = u.TID WHERE DateToNumber(t.D) > 2000000 OR u.QTY IS NULL",
     "SELECT t.ID, t.D, date(t.D, '-30 days'), date(t.D, '+3 days'), CAST(u.QTY AS REAL) / 4, (u.QTY % 4) / 4.0, "
     "CAST(julianday(t.D) + 0.5 AS INTEGER) + 2 FROM T t INNER JOIN U u ON t.ID = u.TID WHERE julianday(t.D) > 2000000 OR u.QTY IS NULL",
     "SELECT t.ID, t.D, t.D - 30, t.D + 3, u.QTY / 4, mod(u.QTY, 4) / 4.0, (t.D - DATE '2000-01-01' + 2451545 + 2) "
     "FROM rT t INNER JOIN rU u ON t.ID = u.TID WHERE (t.D - DATE '2000-01-01' + 2451545) > 2000000 OR u.QTY IS NULL", ""},
    {"SELECT u.NOTE AS C1, Left(u.NOTE, 2) AS C2 FROM U u WHERE Len(u.NOTE) > 3",
     "SELECT u.NOTE, substr(u.NOTE, 1, 2) FROM U u WHERE length(u.NOTE) > 3",
     "SELECT u.NOTE, left(u.NOTE, 2) FROM rU u WHERE length(u.NOTE) > 3", ""},
};

TEST_P(QueryDiff, RegressionsAgreeWithTheReference) {
    // The fixed regressions, to which one statement from the environment may be added.
    std::vector<Regression> rows(std::begin(kRegressions), std::end(kRegressions));
    // VLM_DIFF_ONE="dialect|sqlite|postgres" checks one statement more.
    std::vector<std::string> one;
    if (const char* text = std::getenv("VLM_DIFF_ONE")) {
        std::string t = text;
        // Splits the text at each '|': "a|b|c" gives three parts, and only exactly three add a
        // case.
        for (size_t at; (at = t.find('|')) != std::string::npos; t = t.substr(at + 1)) one.push_back(t.substr(0, at));
        one.push_back(t);
        if (one.size() == 3) rows.push_back({one[0].c_str(), one[1].c_str(), one[2].c_str(), ""});
    }
    for (const Regression& r : rows) {
        SCOPED_TRACE(r.sql);
        KZQUERY* raw = nullptr;
        Outcome got;
        // A failed create or open becomes a refused outcome with the engine's message.
        if (KZQUERY::Create(&raw, "Q", r.sql, &db) != 0 || raw->Open(0) != 0) {
            got.ok = false;
            got.error = LastErrorMsg();
        } else {
            for (long f = raw->FetchFirst(); f == 0; f = raw->FetchNext()) {
                Row row;
                // Reads the shown result columns in the query's own column order, since these
                // statements are compared without naming C1, C2 and so on.
                for (auto* it = raw->FirstColumnItem(); it; it = it->Next())
                    if (it->Data()->resultColumn && it->Data()->shown) row.push_back(Normalise(Shown(*raw, it->Data()->name.Text())));
                got.rows.push_back(row);
            }
            raw->Close();
        }
        delete raw;
        ClearLastError();
        Outcome want;
        // The reference must answer; a failing reference statement fails the test.
        want.ok = pg ? pg->Run(r.pg, &want.rows, &want.error) : lite->Run(r.lite, &want.rows, &want.error);
        ASSERT_TRUE(want.ok) << want.error;
        bool same = got.ok && SameMultiset(got.rows, want.rows);
        // Ordered regressions also compare row by row in sequence.
        if (same && r.ordered)
            for (size_t i = 0; i < got.rows.size(); ++i) same = same && SameRow(got.rows[i], want.rows[i]);
        // A regression with a shape prints a difference and goes on, never failing.
        if (*r.shape) {
            if (!same)
                std::printf("known fault (%s) on %s: %s\n  expected %s\n  got %s\n", r.shape, KindName(Kind()), r.sql,
                            Described(want).c_str(), Described(got).c_str());
            continue;
        }
        EXPECT_TRUE(same) << "expected " << Described(want) << "\ngot " << Described(got);
    }
}

// A quotient or Mod by a column holding 0 stops a query the engine
// evaluates itself, as psql refuses it ("division by zero"); a NULL divisor
// gives NULL (the regressions above).
TEST_P(QueryDiff, DivisionByZeroStopsTheEnginesEvaluation) {
    // A quotient in a condition the engine evaluates (Int forces that) and a Mod in a shown
    // column.
    for (const char* sql : {"SELECT u.ID AS C1 FROM U u WHERE u.TID / u.QTY > 0 AND Int(u.ID) > 0",
                            "SELECT u.ID AS C1, Mod(u.TID, u.QTY) AS C2 FROM U u"}) {
        SCOPED_TRACE(sql);
        auto q = Make(sql);
        ASSERT_TRUE(q);
        // Stopped at the open, or at the row (a shown value is computed
        // as its row is fetched).
        if (q->Open(0) == 0)
            for (long f = q->FetchFirst(); f == 0; f = q->FetchNext()) {
            }
        // Either way the engine's last error must be exactly this message.
        EXPECT_STREQ(LastErrorMsg(), "Divide by zero error.");
        q->Close();
        ClearLastError();
    }
    std::string error;
    // On kinds without PostgreSQL the expression is false without running anything, so the check
    // passes.
    EXPECT_FALSE(pg ? pg->Run("SELECT u.TID / u.QTY FROM rU u", nullptr, &error) : false) << "psql refuses it too";
}

TEST_P(QueryDiff, GeneratedStatementsAgreeWithTheReference) {
    // CI's defaults: one fixed seed and 100 statements.
    const unsigned long seed = EnvNumber("VLM_DIFF_SEED", 20261217);
    const unsigned long count = EnvNumber("VLM_DIFF_COUNT", 100);
    // A shard of a long run: the seed's statements from this one on.
    const unsigned long from = std::min(EnvNumber("VLM_DIFF_FROM", 0), count);
    const bool verbose = EnvNumber("VLM_DIFF_VERBOSE", 0) != 0;
    Generator gen(seed);
    std::map<std::string, int> known;
    std::set<std::string> reported;
    int agreed = 0, refusedByReference = 0, failures = 0;
    const auto start = std::chrono::steady_clock::now();
    // Each statement runs as written and forced through the engine's own
    // evaluation; both must give the reference's answer.
    Stmt written;
    // Each statement is checked twice: even i draws a new one as written, odd i reuses it with
    // forced set.
    for (unsigned long i = 0; i < 2 * count; ++i) {
        if (i % 2 == 0) written = gen.Next();
        // Skipped statements are still generated, so a shard starting at 10 sees the same
        // statements from 10 on as a run from 0.
        if (i / 2 < from) continue;
        Stmt s = written;
        s.forced = i % 2 == 1;
        Outcome g, w;
        const std::string d = Check(s, &g, &w);
        // Counted for the summary; Differ has already treated such a case as agreeing.
        if (!w.ok) ++refusedByReference;
        if (d.empty()) {
            ++agreed;
            continue;
        }
        // A known shape counts the case under that shape and does not fail it.
        std::string shape = Shape(s, g);
        if (!shape.empty()) {
            ++known[shape];
            if (verbose) std::printf("%s\n", Report(s, "known fault " + shape).c_str());
            continue;
        }
        ++failures;
        // The shrunken statement is reported once: a second failure with the same engine text adds
        // no failure.
        const Stmt small = Shrink(s, d);
        const std::string text = Render(small, Dialect::Engine);
        if (!reported.insert(text).second) continue;
        ADD_FAILURE() << "case " << i / 2 << (s.forced ? " (forced)" : "") << " of seed " << seed << "\n" << Report(small, d);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // One summary line: kind, seed, range, time, and the counts of agreeing, reference-refused,
    // differing and each known shape.
    std::printf("%s%s: seed %lu, statements %lu to %lu, each as written and forced, in %.1f s: %d agree, %d refused by "
                "the reference, %d differ",
                KindName(Kind()), Narrow() ? " (narrow)" : "",
                seed, from, count - 1, seconds, agreed, refusedByReference, failures);
    for (const auto& k : known) std::printf(", known %s: %d", k.first.c_str(), k.second);
    std::printf("\n");
}

// Six instances: each kind with the full fixture and with the narrow one, named by their names so
// Narrow can read them.
INSTANTIATE_TEST_SUITE_P(Kinds, QueryDiff,
                         ::testing::Values(qedit::Kind{"Dbase", qedit::Source::Dbase},
                                           qedit::Kind{"Oracle", qedit::Source::Oracle},
                                           qedit::Kind{"Db2", qedit::Source::Db2},
                                           qedit::Kind{"DbaseNarrow", qedit::Source::Dbase},
                                           qedit::Kind{"OracleNarrow", qedit::Source::Oracle},
                                           qedit::Kind{"Db2Narrow", qedit::Source::Db2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
