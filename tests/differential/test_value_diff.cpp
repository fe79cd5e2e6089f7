// Generated values of every column type, the edges of each kind among
// them, copied along each path between every pair of kinds (insert query,
// make-table, a query the engine evaluates itself with its work tables on
// the destination kind, a new row typed into a query) and read back through
// dbfread, sqlite3 and libpq: every value arrives whole, or its row is
// refused with a message.
//
// CI runs a fixed seed; VLM_DIFF_SEED and VLM_DIFF_COUNT (rows per round)
// run others, VLM_DIFF_ROUNDS rounds of them.
#include "tests/queryedit/edit_fixture.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <tuple>

#include "tests/differential/diff_fixture.h"

using namespace diff;

namespace {

// The value columns, with the physical type of each kind.
struct ValueColumn {
    const char* name;
    char type;  // t text, i whole number, d decimal, D date
    const char* dbase;
    const char* oracle;
    const char* db2;
};

const ValueColumn kColumns[] = {
    {"TXT", 't', "CHAR(40)", "VARCHAR2(40)", "VARCHAR(40)"},
    {"INTN", 'i', "NUMERIC(19,0)", "NUMBER(18,0)", "DECIMAL(18,0)"},
    {"DEC", 'd', "NUMERIC(20,9)", "NUMBER(18,9)", "DECIMAL(18,9)"},
    {"DT", 'D', "DATE", "DATE", "DATE"},
    {"MEMO", 'm', "LONG", "LONG", "LONG VARCHAR"},
};

const char* Type(const ValueColumn& c, Kind k) {
    return k == Kind::Dbase ? c.dbase : k == Kind::Oracle ? c.oracle : c.db2;
}

struct Value {
    std::string sql;    // as an SQL literal
    std::string typed;  // as a user types it
    std::string want;   // as the readers give it back, normalised
    std::set<std::string> tags;
};

using ValueRow = std::vector<Value>;  // ID first, then the value columns

class Values {
public:
    explicit Values(unsigned long seed) : rng_(seed) {}

    ValueRow Row(int id) {
        ValueRow r;
        r.push_back({std::to_string(id), std::to_string(id), std::to_string(id), {}});
        for (const ValueColumn& c : kColumns) r.push_back(Make(c.type));
        return r;
    }

private:
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    Value Null() { return {"NULL", "", "", {}}; }

    Value Make(char type) {
        if (Int(0, 9) == 0) return Null();
        if (type == 't') {
            static const char* pieces[] = {"a", "Z", " ", "'", "é", "ß", "日", "本", "€", "😀", "\"", "%", "_", "x", "0"};
            std::string s;
            const int bytes = Int(0, 3) == 0 ? 40 : Int(1, 40);
            while (true) {
                const std::string p = pieces[Int(0, 14)];
                if (s.size() + p.size() > static_cast<size_t>(bytes)) break;
                s += p;
            }
            while (!s.empty() && s.back() == ' ') s.pop_back();
            while (!s.empty() && s.front() == ' ') s.erase(0, 1);
            if (s.empty()) s = "k";
            std::string quoted;
            for (char ch : s) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
            return {"'" + quoted + "'", s, s, {}};
        }
        if (type == 'm') {
            // Long texts around the sizes the kinds treat apart.
            static const size_t sizes[] = {1, 254, 255, 4000, 32700, 32701, 65280, 65281, 70000};
            const size_t n = Int(0, 2) == 0 ? sizes[Int(0, 8)] : static_cast<size_t>(Int(1, 600));
            std::string s;
            static const char* pieces[] = {"memo ", "é", "'", "-", "x", "ß"};
            while (s.size() < n) s += pieces[Int(0, 5)];
            while (s.size() > n) s.pop_back();
            while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || static_cast<unsigned char>(s.back()) >= 0x80)) s.pop_back();
            if (s.empty()) s = "m";
            std::string quoted;
            for (char ch : s) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
            Value out{"'" + quoted + "'", s, s, {}};
            if (s.size() > 65280) out.tags.insert("dbf-memo-long");
            if (s.size() > 32700) out.tags.insert("long-text");
            return out;
        }
        if (type == 'i' || type == 'd') {
            std::string digits;
            const int whole = type == 'i' ? (Int(0, 3) == 0 ? 18 : Int(1, 18)) : (Int(0, 3) == 0 ? 9 : Int(1, 9));
            for (int i = 0; i < whole; ++i) digits += static_cast<char>('0' + Int(i == 0 && whole > 1 ? 1 : 0, 9));
            if (Int(0, 5) == 0) digits = std::string(static_cast<size_t>(whole), '9');
            std::string v = (Int(0, 2) == 0 ? "-" : "") + digits;
            if (type == 'd') {
                std::string frac;
                const int places = Int(0, 3) == 0 ? 9 : Int(0, 9);
                for (int i = 0; i < places; ++i) frac += static_cast<char>('0' + Int(0, 9));
                if (!frac.empty()) v += "." + frac;
            }
            Value out{v, v, CanonicalNumber(v), {}};
            size_t significant = 0;
            bool started = false;
            for (char ch : v) {
                if (ch >= '1' && ch <= '9') started = true;
                if (started && std::isdigit(static_cast<unsigned char>(ch))) ++significant;
            }
            if (significant > 15) out.tags.insert("wide");
            return out;
        }
        static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        int year;
        switch (Int(0, 7)) {
            case 0: year = Int(1, 99); break;
            case 1: year = Int(100, 1582); break;
            case 2: year = 9999; break;
            case 3: year = Int(0, 1) ? 1900 : 2000; break;
            default: year = Int(1583, 2200);
        }
        const int month = Int(1, 12);
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        const int day = Int(0, 4) == 0 ? mdays[month - 1] + (month == 2 && leap) : Int(1, 28);
        char iso[16], typed[16];
        std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", year, month, day);
        std::snprintf(typed, sizeof typed, "%02d/%02d/%04d", month, day, year);
        return {std::string("'") + iso + "'", typed, iso, {}};
    }

    std::mt19937_64 rng_;
};

// The known-fault shapes of a value copied to a kind.
std::set<std::string> Shapes(const Value& v, Kind from, Kind to) {
    std::set<std::string> s = v.tags;
    if (s.count("wide") && (from == Kind::Oracle || to == Kind::Oracle)) s.insert("ora-exact");
    if (s.count("dbf-memo-long") && (from == Kind::Dbase || to == Kind::Dbase)) s.insert("dbf-memo");
    if (s.count("long-text") && (from == Kind::Db2 || to == Kind::Db2)) s.insert("db2-long-text");
    if (s.count("dbf-memo-long") && from == Kind::Oracle && to == Kind::Oracle) s.insert("ora-long-memo");
    return s;
}

class ValueDiff : public qtest::QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        KZFUNCTION::LoadLibrary();
        qedit::ConfirmLogins();
        qedit::PrepareSource(qedit::Source::Dbase, dir.path, {});
        qedit::PrepareSource(qedit::Source::Oracle, dir.path, {});
        qedit::PrepareSource(qedit::Source::Db2, dir.path, {"src", "dst"});
        pg = std::make_unique<PgDb>();
        dbf = std::make_unique<DbfReader>();
        for (Kind k : kKinds) {
            std::string ddl;
            for (const ValueColumn& c : kColumns) ddl += std::string(", ") + c.name + " " + Type(c, k);
            const std::string id = k == Kind::Db2 ? "DECIMAL(10,0)" : k == Kind::Oracle ? "NUMBER(10,0)" : "NUMERIC(10,0)";
            Run(k, {"CREATE TABLE SRC (ID " + id + ddl + ")", "CREATE TABLE DST (ID " + id + ddl + ")"});
            for (const char* t : {"S", "D"}) {
                std::vector<qtest::ColumnSpec> cols{{"ID", KZCOL_NUMBER, 10, ""}};
                for (const ValueColumn& c : kColumns)
                    cols.push_back({c.name,
                                    static_cast<short>(c.type == 't' ? KZCOL_TEXT : c.type == 'D' ? KZCOL_DATE
                                                      : c.type == 'm' ? KZCOL_MEMO : KZCOL_NUMBER),
                                    c.type == 't' ? 40 : c.type == 'D' || c.type == 'm' ? 0 : 18, "",
                                    static_cast<short>(c.type == 'd' ? 9 : 0)});
                AddTable(std::string(t) + Suffix(k), Cs(k), std::string(t) == "S" ? "SRC" : "DST", cols);
            }
        }
    }
    void TearDown() override {
        platform::SetDialogHandler(nullptr);
        KZFUNCTION::UnloadLibrary();
        QueryTest::TearDown();
    }

    static const char* Suffix(Kind k) { return k == Kind::Dbase ? "d" : k == Kind::Oracle ? "o" : "p"; }
    std::string Cs(Kind k) {
        return qedit::ConnectString(k == Kind::Dbase ? qedit::Source::Dbase
                                                     : k == Kind::Oracle ? qedit::Source::Oracle : qedit::Source::Db2,
                                    dir.path);
    }
    void Run(Kind k, const std::vector<std::string>& sql) {
        std::string error;
        ASSERT_EQ(qedit::RunOn(db, Cs(k), sql, &error), 0) << error;
    }

    // The rows a table of kind k holds, by the data source's own reader.
    bool Stored(Kind k, const std::string& table, Rows& rows, std::string& error) {
        rows.clear();
        if (k == Kind::Dbase) {
            std::string path = (dir.path / "dbf" / (table + ".DBF")).string();
            for (const auto& f : std::filesystem::directory_iterator(dir.path / "dbf")) {
                std::string name = f.path().filename().string();
                for (char& ch : name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
                if (name == table + ".DBF") path = f.path().string();
            }
            // A table made without a directory of its own lies beside the
            // application file.
            if (!std::filesystem::exists(path))
                for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path)) {
                    std::string name = f.path().filename().string();
                    for (char& ch : name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
                    if (name == table + ".DBF") path = f.path().string();
                }
            return dbf->Read(path, rows, error);
        }
        if (k == Kind::Oracle) {
            SqliteDb file((dir.path / "ora.db").string(), SQLITE_OPEN_READONLY);
            // Numbers as the file holds them, not through a double.
            std::string cols = "ID";
            for (const ValueColumn& c : kColumns)
                cols += std::string(", ") + (c.type == 't' ? c.name : std::string("CAST(") + c.name + " AS TEXT)");
            return file.Run("SELECT " + cols + " FROM " + table, &rows, &error);
        }
        return pg->Run("SELECT * FROM " + table, &rows, &error);
    }

    // A make-table of select into a new table name of kind to, every
    // question answered Yes: its status, what it said (its error and boxes,
    // with warnings its pending warning too) and the table it names.
    struct MadeTable {
        long rc;
        std::string said;
        std::string table;
    };
    MadeTable MakeTable(const std::string& select, Kind to, const std::string& name, bool warnings = false) {
        auto q = Make(select);
        if (!q) return {-1, std::string("the query could not be made: ") + LastErrorMsg(), ""};
        KZSTRING table;
        answers.assign(8, platform::MBID_YES);
        boxes.clear();
        long rc = q->Open(1);
        if (rc == 0) rc = q->CopyToTable(name.c_str(), Cs(to).c_str(), nullptr, table);
        std::string said = (rc ? std::string(LastErrorMsg()) + " / " : "") + Boxes();
        ClearLastError();
        if (warnings) {
            said += PendingWarningMsg();
            ClearWarning();
        }
        q->Close();
        ClearLastError();
        return {rc, said, table.Text()};
    }

    // Compares what a path left in table (kind to) with the rows sent;
    // the failures, known-fault cases counted in known.
    void Compare(const std::string& path, Kind from, Kind to, const std::string& table,
                 const std::vector<ValueRow>& sent, long rc, const std::string& said) {
        Rows rows;
        std::string error;
        if (!Stored(to, table, rows, error)) {
            ADD_FAILURE() << path << " " << KindName(from) << "->" << KindName(to) << ": cannot read " << table
                          << ": " << error;
            return;
        }
        std::map<std::string, Row> byId;
        for (const Row& r : rows)
            if (!r.empty()) byId[r[0]] = r;
        const bool refusedSomething = rc != 0 || !said.empty();
        for (const ValueRow& v : sent) {
            ++values;
            const auto it = byId.find(v[0].want);
            std::set<std::string> shapes;
            for (const Value& x : v) {
                auto s = Shapes(x, from, to);
                shapes.insert(s.begin(), s.end());
            }
            std::string problem;
            if (it == byId.end()) {
                if (!refusedSomething) problem = "row left out without a word";
                else if (verbose) {
                    std::printf("%s %s->%s left out row", path.c_str(), KindName(from), KindName(to));
                    for (const Value& x : v) std::printf(" %s", x.sql.size() > 60 ? ("(" + std::to_string(x.want.size()) + " bytes)").c_str() : x.sql.c_str());
                    std::printf("\n");
                }
            } else {
                for (size_t c = 1; c < v.size() && c < it->second.size() + 0; ++c)
                    if (it->second[c] != Normalise(v[c].want))
                        problem += std::string(problem.empty() ? "" : "; ") + kColumns[c - 1].name + ": sent " +
                                   (v[c].want.size() > 200 ? std::to_string(v[c].want.size()) + " bytes"
                                                           : v[c].sql) +
                                   ", stored " +
                                   (it->second[c].size() > 200 ? std::to_string(it->second[c].size()) + " bytes"
                                                               : "'" + it->second[c] + "'");
            }
            if (problem.empty()) continue;
            const std::string shape = KnownShape(shapes);
            const std::string where = path + " " + KindName(from) + "->" + KindName(to);
            if (!shape.empty()) {
                ++known[shape];
                continue;
            }
            ++failures;
            if (reported.insert(where + problem.substr(0, problem.find(':'))).second || verbose)
                ADD_FAILURE() << where << ", row " << v[0].want << ": " << problem
                              << (said.empty() ? "" : "\n  the engine said: " + said);
        }
    }

    // Converts a new design over the source table of kind from into a new
    // table of kind to and compares what it holds with the rows sent.
    // Returns the conversion's code; said, when given, gets what it said.
    long Convert(Kind from, Kind to, bool retype, const std::vector<ValueRow>& sent, std::string* saidOut = nullptr) {
        const std::string name = "C" + std::to_string(++made);
        std::vector<qtest::ColumnSpec> cols{{"ID", KZCOL_NUMBER, 10, ""}};
        for (const ValueColumn& c : kColumns)
            cols.push_back({c.name,
                            static_cast<short>(c.type == 't' ? KZCOL_TEXT : c.type == 'D' ? KZCOL_DATE
                                              : c.type == 'm' ? KZCOL_MEMO : KZCOL_NUMBER),
                            c.type == 't' ? 40 : c.type == 'D' || c.type == 'm' ? 0 : 18, "",
                            static_cast<short>(c.type == 'd' ? 9 : 0)});
        AddTable(name, Cs(from), "SRC", cols);
        KZTABLE* raw = nullptr;
        if (db.LoadTable(&raw, name.c_str()) != 0) {
            ADD_FAILURE() << "design " << name << ": " << LastErrorMsg();
            ClearLastError();
            return -1;
        }
        std::unique_ptr<KZTABLE> t(raw);
        t->SetConnectString(Cs(to).c_str());
        t->dbName.Clear();
        if (retype) {
            for (auto* it = t->FirstColumnItem(); it; it = it->Next()) {
                KZCOLUMN* c = it->Data();
                if (c->name.IComp("INTN") == 0 || c->name.IComp("DEC") == 0 || c->name.IComp("DT") == 0) {
                    c->type.Int(KZCOL_TEXT);
                    c->length.Int(40);
                    c->decimals.Int(0);
                } else if (c->name.IComp("TXT") == 0) {
                    c->type.Int(KZCOL_MEMO);
                    c->length.Int(0);
                }
            }
            t->AddColumn("ADDED", "", KZCOL_TEXT, 10, 0, 1, "", "", "", "");
        }
        answers.assign(8, platform::MBID_YES);
        boxes.clear();
        const long rc = t->CreateAndSave();
        const std::string said = (rc ? std::string(LastErrorMsg()) + " / " : "") + Boxes();
        ClearLastError();
        if (saidOut) *saidOut = said;
        const std::string path = std::string(retype ? "retype" : "conversion");
        std::string physical = t->DbName();
        if (rc != 0 || physical.empty() || physical == "SRC") {
            if (said.empty()) ADD_FAILURE() << path << " " << KindName(from) << "->" << KindName(to)
                                            << " failed without a word";
            else if (verbose) std::printf("%s %s->%s refused: %s\n", path.c_str(), KindName(from), KindName(to), said.c_str());
            return rc != 0 ? rc : -1;
        }
        if (verbose && !said.empty())
            std::printf("%s %s->%s said: %s\n", path.c_str(), KindName(from), KindName(to), said.c_str());
        if (to == Kind::Dbase) {
            physical = std::filesystem::path(physical).stem().string();
            for (char& ch : physical) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        } else if (const size_t dot = physical.find('.'); dot != std::string::npos) {
            physical = physical.substr(dot + 1);
        }
        Compare(path, from, to, physical, sent, rc, said);
        std::string error;
        qedit::RunOn(db, Cs(to), {"DROP TABLE " + std::string(t->DbName())}, &error);
        ClearLastError();
        return rc;
    }

    std::string Boxes() {
        std::string out;
        for (const auto& b : boxes) out += b + " / ";
        boxes.clear();
        return out;
    }

    std::string Columns(const char* alias) {
        std::string out = std::string(alias) + ".ID";
        for (const ValueColumn& c : kColumns) out += std::string(", ") + alias + "." + c.name;
        return out;
    }

    void Round(Values& gen, int rows) {
        std::vector<ValueRow> sent;
        for (int i = 1; i <= rows; ++i) sent.push_back(gen.Row(i));
        // The sources, written by SQL on each kind; a row the kind refuses
        // (a character its code page lacks) is left out of its copies.
        std::map<Kind, std::vector<ValueRow>> accepted;
        for (Kind k : kKinds) {
            Run(k, {"DELETE FROM SRC"});
            KZDB conn(&db);
            ASSERT_EQ(conn.Connect(Cs(k).c_str()), 0) << LastErrorMsg();
            for (const ValueRow& r : sent) {
                std::string values;
                for (const Value& v : r) values += (values.empty() ? "" : ", ") + v.sql;
                if (conn.Execute(("INSERT INTO SRC VALUES (" + values + ")").c_str()) == 0) accepted[k].push_back(r);
                else if (verbose) std::printf("%s refuses row %s: %s\n", KindName(k), r[0].want.c_str(), LastErrorMsg());
                ClearLastError();
            }
            conn.Disconnect();
            Compare("SQL insert", k, k, "SRC", accepted[k], 0, "");
        }
        for (Kind from : kKinds)
            for (Kind to : kKinds) {
                const std::vector<ValueRow>& sent = accepted[from];
                const std::string src = std::string("S") + Suffix(from), dst = std::string("D") + Suffix(to);
                // Insert query.
                Run(to, {"DELETE FROM DST"});
                {
                    std::string names = "ID";
                    for (const ValueColumn& c : kColumns) names += std::string(", ") + c.name;
                    auto q = Make("INSERT INTO " + dst + " (" + names + ") SELECT " + Columns("s") + " FROM " +
                                  src + " s");
                    answers.assign(8, platform::MBID_YES);
                    boxes.clear();
                    const long rc = q ? q->Open(0) : -1;
                    const std::string said = (rc ? std::string(LastErrorMsg()) + " / " : "") + Boxes();
                    ClearLastError();
                    Compare("insert query", from, to, "DST", sent, rc, said);
                }
                // Make-table into the destination kind.
                {
                    const auto [rc, said, table] = MakeTable("SELECT " + Columns("s") + " FROM " + src + " s", to,
                                                             "M" + std::to_string(++made));
                    std::string physical = table;
                    if (physical.rfind("PUBLIC.", 0) == 0) physical = physical.substr(7);
                    if (rc == 0) {
                        Compare("make-table", from, to, physical, sent, rc, said);
                        std::string error;
                        qedit::RunOn(db, Cs(to), {"DROP TABLE " + table}, &error);
                        ClearLastError();
                    } else if (reported.insert("make-table " + said).second && said.empty()) {
                        ADD_FAILURE() << "make-table " << KindName(from) << "->" << KindName(to)
                                      << " failed without a word";
                    }
                }
            }
        // Table conversions: the design of the source moved to the
        // destination kind as it is, and moved with its numbers and date
        // retyped as texts, its text made a memo and a column added.
        for (Kind from : kKinds)
            for (Kind to : kKinds)
                for (bool retype : {false, true}) Convert(from, to, retype, accepted[from]);
        // Shown by a query the engine evaluates, its work tables on each kind.
        for (Kind from : kKinds)
            for (Kind work : kKinds) {
                const std::vector<ValueRow>& sent = accepted[from];
                db.SetWorkConnectString(Cs(work).c_str());
                auto q = Make("SELECT " + Columns("s") + " FROM S" + Suffix(from) + " s WHERE s.ID & '' <> 'x'");
                if (!q || q->Open(1) != 0) {
                    // Refused as a whole, with the data source's message.
                    const std::string said = LastErrorMsg();
                    if (said.empty()) ADD_FAILURE() << "local query " << KindName(from) << " on " << KindName(work)
                                                    << " failed without a word";
                    else if (verbose) std::printf("local query %s on %s refused: %s\n", KindName(from), KindName(work), said.c_str());
                    ClearLastError();
                    continue;
                }
                std::map<std::string, Row> shown;
                for (long f = q->FetchFirst(); f == 0; f = q->FetchNext()) {
                    Row r{Normalise(Shown(*q, "ID"))};
                    for (const ValueColumn& c : kColumns) r.push_back(Normalise(Shown(*q, c.name)));
                    shown[r[0]] = r;
                }
                ClearLastError();
                q->Close();
                for (const ValueRow& v : sent) {
                    ++values;
                    auto it = shown.find(v[0].want);
                    std::string problem = it == shown.end() ? "row not shown" : "";
                    for (size_t c = 1; it != shown.end() && c < v.size(); ++c)
                        if (it->second[c] != Normalise(v[c].want))
                            problem += std::string(problem.empty() ? "" : "; ") + kColumns[c - 1].name + ": sent " +
                                       (v[c].want.size() > 200 ? std::to_string(v[c].want.size()) + " bytes"
                                                               : v[c].sql) +
                                       ", shown " +
                                       (it->second[c].size() > 200 ? std::to_string(it->second[c].size()) + " bytes"
                                                                   : "'" + it->second[c] + "'");
                    if (problem.empty()) continue;
                    std::set<std::string> shapes;
                    for (const Value& x : v) {
                        auto s = Shapes(x, from, work);
                        shapes.insert(s.begin(), s.end());
                    }
                    const std::string shape = KnownShape(shapes);
                    if (!shape.empty()) {
                        ++known[shape];
                        continue;
                    }
                    ++failures;
                    const std::string where = std::string("local query ") + KindName(from) + " on " + KindName(work);
                    if (reported.insert(where + problem.substr(0, problem.find(':'))).second || verbose)
                        ADD_FAILURE() << where << ", row " << v[0].want << ": " << problem;
                }
            }
        db.SetWorkConnectString("");
        // New rows typed into a query of each kind.
        for (Kind to : kKinds) {
            const std::vector<ValueRow>& sent = accepted[to];
            Run(to, {"DELETE FROM DST"});
            auto q = Make("SELECT " + Columns("D") + " FROM D" + std::string(Suffix(to)) + " D");
            if (!q || q->Open(0) != 0) {
                ADD_FAILURE() << "row edit on " << KindName(to) << ": " << LastErrorMsg();
                ClearLastError();
                continue;
            }
            std::vector<ValueRow> typed;
            std::string said;
            long rc = 0;
            for (size_t i = 0; i < sent.size() && i < 8; ++i) {
                const ValueRow& v = sent[i];
                q->FetchFirst();
                ClearLastError();
                long r = Set(*q, "ID", v[0].typed.c_str());
                for (size_t c = 1; r == 0 && c < v.size(); ++c) r = Set(*q, kColumns[c - 1].name, v[c].typed.c_str());
                if (r == 0) r = q->Insert();
                if (r != 0) {
                    rc = r;
                    said += std::string(LastErrorMsg()) + " / ";
                    ClearLastError();
                    // Only a refused row may be missing: check the others.
                    continue;
                }
                typed.push_back(v);
            }
            q->Close();
            ClearLastError();
            Compare("row edit", to, to, "DST", typed, 0, "");
            (void)rc;
            if (!said.empty() && verbose) std::printf("row edit on %s refused: %s\n", KindName(to), said.c_str());
        }
    }

    std::unique_ptr<PgDb> pg;
    std::unique_ptr<DbfReader> dbf;
    std::map<std::string, int> known;
    std::set<std::string> reported;
    long values = 0, failures = 0;
    int made = 0;
    bool verbose = false;
};

TEST_F(ValueDiff, EveryValueArrivesWholeOrItsRowIsRefused) {
    const unsigned long seed = EnvNumber("VLM_DIFF_SEED", 20261217);
    const int rows = static_cast<int>(EnvNumber("VLM_DIFF_COUNT", 60));
    const int rounds = static_cast<int>(EnvNumber("VLM_DIFF_ROUNDS", 1));
    verbose = EnvNumber("VLM_DIFF_VERBOSE", 0) != 0;
    Values gen(seed);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) Round(gen, rows);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("seed %lu, %d rounds of %d rows (%zu columns): %ld row copies checked in %.1f s, %ld differ", seed,
                rounds, rows, std::size(kColumns), values, seconds, failures);
    for (const auto& k : known) std::printf(", known %s: %d", k.first.c_str(), k.second);
    std::printf("\n");
}

}  // namespace

namespace {

// Rows found by the generator, kept: a conversion whose new table refuses
// one row for a value (a text longer than a DB2 column takes, a character a
// dBase memo's code page lacks) leaves that row out and counts it, the
// other row whole; a conversion within one Oracle-kind file whose design's
// connect string carries the login the stored one lacks runs on one
// connection instead of locking itself out.
TEST_F(ValueDiff, ConversionsCountTheRowsTheirNewTablesRefuse) {
    auto row = [](int id, const std::string& text, const std::string& memo) {
        const std::string n = std::to_string(id);
        return ValueRow{{n, n, n, {}},
                        {"'" + text + "'", text, text, {}},
                        {"-12345678901234567", "-12345678901234567", "-12345678901234567", {}},
                        {"12345678.5", "12345678.5", "12345678.5", {}},
                        {"'2024-02-29'", "02/29/2024", "2024-02-29", {}},
                        {"'" + memo + "'", memo, memo, {}}};
    };
    const struct {
        Kind from, to;
        bool retype;
        ValueRow refused;  // empty: every row kept
    } cases[] = {
        {Kind::Dbase, Kind::Db2, false, row(2, "two", std::string(40000, 'm'))},
        {Kind::Oracle, Kind::Dbase, true, row(2, "日本", "memo")},
        {Kind::Oracle, Kind::Oracle, false, {}},
        {Kind::Oracle, Kind::Oracle, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(KindName(c.from)) + "->" + KindName(c.to) + (c.retype ? " retyped" : ""));
        std::vector<ValueRow> rows{row(1, "one", "memo one")};
        if (!c.refused.empty()) rows.push_back(c.refused);
        Run(c.from, {"DELETE FROM SRC"});
        for (const ValueRow& r : rows) {
            std::string values;
            for (const Value& v : r) values += (values.empty() ? "" : ", ") + v.sql;
            Run(c.from, {"INSERT INTO SRC VALUES (" + values + ")"});
        }
        std::string said;
        const long before = failures;
        EXPECT_EQ(Convert(c.from, c.to, c.retype, {rows[0]}, &said), 0) << said;
        EXPECT_EQ(failures, before);
        if (c.refused.empty()) EXPECT_EQ(said, "");
        else EXPECT_NE(said.find("1 record(s) were lost"), std::string::npos) << said;
    }
}

// Rows found by the generator, kept: a long memo copied by an insert query
// between tables of each kind arrives whole or its row is refused with a
// message.
TEST_F(ValueDiff, LongMemosArriveWholeOrAreRefused) {
    for (size_t bytes : {65279u, 65280u, 70000u}) {
        std::string memo;
        for (size_t i = 0; memo.size() < bytes; ++i) memo += i % 7 == 3 ? "é" : i % 11 == 5 ? "''" : "x";
        while (memo.size() > bytes) memo.pop_back();
        if (static_cast<unsigned char>(memo.back()) >= 0x80) memo.back() = 'y';
        for (Kind k : kKinds) {
            SCOPED_TRACE(std::to_string(bytes) + " bytes on " + KindName(k));
            // DB2's SQL refuses a text longer than LONG VARCHAR: the
            // source row is written by PostgreSQL itself.
            Run(k, {"DELETE FROM SRC", "DELETE FROM DST"});
            const std::string insert = "INSERT INTO SRC (ID, MEMO) VALUES (1, '" + memo + "')";
            if (k == Kind::Db2) testpg::Query(insert);
            else Run(k, {insert});
            std::string stored = memo;
            for (size_t at; (at = stored.find("''")) != std::string::npos;) stored.replace(at, 2, "'");
            auto q = Make(std::string("INSERT INTO D") + Suffix(k) + " (ID, MEMO) SELECT s.ID, s.MEMO FROM S" +
                          Suffix(k) + " s");
            answers.assign(8, platform::MBID_YES);
            boxes.clear();
            const long rc = q->Open(0);
            const std::string said = (rc ? std::string(LastErrorMsg()) : "") + Boxes();
            ClearLastError();
            Rows rows;
            std::string error;
            ASSERT_TRUE(Stored(k, "DST", rows, error)) << error;
            if (rows.empty()) {
                EXPECT_NE(said.find("error"), std::string::npos) << "row left out without a word: " << said;
                continue;
            }
            const std::string got = rows[0].size() > 5 ? rows[0][5] : "";
            const bool known = k == Kind::Oracle && bytes > 65280;
            if (known && got != stored) {
                std::printf("known fault (ora-long-memo) on %s: %zu bytes stored as %zu\n", KindName(k), stored.size(),
                            got.size());
                continue;
            }
            EXPECT_EQ(got.size(), stored.size());
            EXPECT_TRUE(got == stored);
        }
    }
}

}  // namespace

namespace {

// Times of day and timestamps with fractions of a second up to the end of
// the day, and numbers typed into rows in every numeral form SQL reads.
struct TimeColumn {
    const char* name;
    char type;  // T time, S timestamp, n number, l truth value
    short design;
    const char* dbase;
    const char* oracle;
    const char* db2;
};

const TimeColumn kTimeColumns[] = {
    {"TM", 'T', KZCOL_TIME, "TIME", "DATE", "TIME"},
    {"TS", 'S', KZCOL_TIMESTAMP, "TIMESTAMP", "DATE", "TIMESTAMP"},
    {"N", 'n', KZCOL_NUMBER, "NUMERIC(20,9)", "NUMBER(18,9)", "DECIMAL(18,9)"},
    {"L", 'l', KZCOL_NUMBER, "LOGICAL", "NUMBER(1,0)", "SMALLINT"},
};

// A time or timestamp text in one form: "hh:mm:ss" or "yyyy-mm-dd hh:mm:ss",
// then the fraction of the second without zeros ending it. Other texts
// (numbers among them) stay as they are.
std::string OneTimeForm(const std::string& s) {
    long v[7] = {0, 0, 0, 0, 0, 0, 0};
    std::string fraction;
    int n = 0;
    const bool stamp = s.size() >= 10 && s[4] == '-';
    const bool time = !stamp && s.size() >= 5 && s.find(':') != std::string::npos;
    if (!stamp && !time) return s;
    const int fractionAt = stamp ? 6 : 3;
    for (size_t i = 0; i < s.size() && n < 7;) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        if (n == fractionAt) fraction = s.substr(start, i - start);
        else v[n] = std::stol(s.substr(start, std::min<size_t>(i - start, 9)));
        ++n;
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    char buf[64];
    if (stamp) std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld %02ld:%02ld:%02ld", v[0], v[1], v[2], v[3], v[4], v[5]);
    else std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", v[0], v[1], v[2]);
    return buf + (fraction.empty() ? "" : "." + fraction);
}

// A time or timestamp as the engine shows it on a 12-hour clock
// ("MM/DD/YYYY h:mm:ss.f AM", what a retype to text stores), in the form
// OneTimeForm reads; any other text as it is.
std::string FromShownForm(const std::string& s) {
    // The number of least to most digits at i, i moved past them; -1 when fewer.
    auto digits = [&](size_t& i, size_t least, size_t most) {
        size_t n = 0;
        long v = 0;
        while (i < s.size() && n < most && std::isdigit(static_cast<unsigned char>(s[i]))) v = v * 10 + (s[i++] - '0'), ++n;
        return n >= least ? v : -1L;
    };
    // "h:mm:ss[.f] AM" from i to the end, as "hh:mm:ss[.f]"; empty when not.
    auto clock = [&](size_t i) -> std::string {
        const long h = digits(i, 1, 2);
        if (h < 0 || i >= s.size() || s[i++] != ':') return "";
        const long m = digits(i, 2, 2);
        if (m < 0 || i >= s.size() || s[i++] != ':') return "";
        const long sec = digits(i, 2, 2);
        if (sec < 0) return "";
        std::string fraction;
        if (i < s.size() && s[i] == '.') {
            const size_t from = i++;
            if (digits(i, 1, 9) < 0) return "";
            fraction = s.substr(from, i - from);
        }
        if (i < s.size() && s[i] == ' ') ++i;
        if (s.size() - i != 2 || (s[i] != 'A' && s[i] != 'P') || s[i + 1] != 'M') return "";
        char buf[80];
        std::snprintf(buf, sizeof buf, "%02ld:%02ld:%02ld", h % 12 + (s[i] == 'P' ? 12 : 0), m, sec);
        return buf + fraction;
    };
    size_t i = 0;
    const long month = digits(i, 2, 2);
    if (month >= 0 && i < s.size() && s[i] == '/') {
        ++i;
        const long day = digits(i, 2, 2);
        if (day < 0 || i >= s.size() || s[i++] != '/') return s;
        const size_t at = i;
        long year = digits(i, 2, 4);
        if (year < 0) return s;
        if (i - at == 2) year += 1900;  // years 1901-1999 are shown with two digits
        char buf[80];
        std::snprintf(buf, sizeof buf, "%04ld-%02ld-%02ld", year, month, day);
        if (i == s.size()) return buf + std::string(" 00:00:00");
        const std::string time = s[i] == ' ' ? clock(i + 1) : "";
        return time.empty() ? s : buf + (" " + time);
    }
    const std::string time = clock(0);
    return time.empty() ? s : time;
}

class TimeValues {
public:
    explicit TimeValues(unsigned long seed) : rng_(seed) {}

    // ID, TM, TS, N, L as SQL literals, and as the readers give them back.
    ValueRow Row(int id) {
        ValueRow r;
        r.push_back({std::to_string(id), std::to_string(id), std::to_string(id), {}});
        const std::string tm = Int(0, 9) == 0 ? "" : Time();
        r.push_back(tm.empty() ? Value{"NULL", "", "", {}} : Value{"'" + tm + "'", tm, OneTimeForm(tm), {}});
        const std::string ts = Int(0, 9) == 0 ? "" : Date() + " " + Time();
        r.push_back(ts.empty() ? Value{"NULL", "", "", {}} : Value{"'" + ts + "'", ts, OneTimeForm(ts), {}});
        r.push_back({"NULL", "", "", {}});
        r.push_back({"NULL", "", "", {}});
        return r;
    }

private:
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Times near the end of the day and of a second, with 0 to 6 places.
    std::string Time() {
        static const char* edges[] = {"23:59:59.999999", "23:59:59.9995", "23:59:59.99995", "00:00:00",
                                      "00:00:00.000001", "12:34:56.5",    "23:59:59",       "11:59:59.999"};
        if (Int(0, 2) == 0) return edges[Int(0, 7)];
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", Int(0, 1) ? 23 : Int(0, 23), Int(0, 59), Int(0, 59));
        std::string s = buf;
        const int places = Int(0, 6);
        if (places > 0) {
            s += '.';
            for (int i = 0; i < places; ++i) s += static_cast<char>('0' + (Int(0, 1) ? 9 : Int(0, 9)));
        }
        return s;
    }
    std::string Date() {
        const int year = Int(0, 3) == 0 ? 9999 : Int(1000, 2200);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, Int(0, 1) ? 12 : Int(1, 12), Int(0, 1) ? 31 : Int(1, 28));
        std::string s = buf;
        if (s.substr(5, 2) != "12" && s.substr(8, 2) == "31") s.replace(8, 2, "28");
        return s;
    }

    std::mt19937_64 rng_;
};

class TimeDiff : public ValueDiff {
protected:
    void SetUp() override {
        ValueDiff::SetUp();
        for (const char* t : {"srct", "dstt"}) testpg::Query(std::string("DROP TABLE IF EXISTS ") + t);
        for (Kind k : kKinds) {
            std::string ddl;
            for (const TimeColumn& c : kTimeColumns)
                ddl += std::string(", ") + c.name + " " + (k == Kind::Dbase ? c.dbase : k == Kind::Oracle ? c.oracle : c.db2);
            const std::string id = k == Kind::Db2 ? "DECIMAL(10,0)" : k == Kind::Oracle ? "NUMBER(10,0)" : "NUMERIC(10,0)";
            Run(k, {"CREATE TABLE SRCT (ID " + id + ddl + ")", "CREATE TABLE DSTT (ID " + id + ddl + ")"});
            for (const char* t : {"ST", "DT"}) {
                std::vector<qtest::ColumnSpec> cols{{"ID", KZCOL_NUMBER, 10, ""}};
                for (const TimeColumn& c : kTimeColumns)
                    cols.push_back({c.name, c.design, c.type == 'n' ? 18 : c.type == 'l' ? 1 : 0, "",
                                    static_cast<short>(c.type == 'n' ? 9 : 0)});
                AddTable(std::string(t) + Suffix(k), Cs(k), std::string(t) == "ST" ? "SRCT" : "DSTT", cols);
            }
        }
    }

    // The rows of a table of kind k by the data source's own reader, by ID,
    // times in one form.
    bool StoredTimes(Kind k, const std::string& table, std::map<std::string, Row>& out, std::string& error) {
        Rows rows;
        out.clear();
        if (k == Kind::Oracle) {
            SqliteDb file((dir.path / "ora.db").string(), SQLITE_OPEN_READONLY);
            std::string cols = "ID";
            for (const TimeColumn& c : kTimeColumns) cols += std::string(", CAST(") + c.name + " AS TEXT)";
            if (!file.Run("SELECT " + cols + " FROM " + table, &rows, &error)) return false;
        } else if (k == Kind::Db2) {
            if (!pg->Run("SELECT * FROM " + table, &rows, &error)) return false;
        } else {
            std::filesystem::path path;
            for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path)) {
                std::string name = f.path().filename().string();
                for (char& ch : name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
                if (name == table + ".DBF") path = f.path();
            }
            if (!dbf->Read(path.string(), rows, error)) return false;
        }
        for (Row& r : rows) {
            for (std::string& v : r) v = OneTimeForm(FromShownForm(v));
            if (!r.empty()) out[r[0]] = r;
        }
        return true;
    }

    // What a path left in table (kind to) against the rows sent: each row
    // whole, or left out with a word.
    void CompareTimes(const std::string& path, Kind from, Kind to, const std::string& table,
                      const std::vector<ValueRow>& sent, const std::string& said) {
        std::map<std::string, Row> stored;
        std::string error;
        if (!StoredTimes(to, table, stored, error)) {
            ADD_FAILURE() << path << " " << KindName(from) << "->" << KindName(to) << ": " << error;
            return;
        }
        for (const ValueRow& v : sent) {
            const auto it = stored.find(v[0].want);
            const std::string where = path + " " + KindName(from) + "->" + KindName(to) + ", row " + v[0].want;
            if (it == stored.end()) {
                if (said.empty()) ADD_FAILURE() << where << ": left out without a word";
                continue;
            }
            for (size_t c = 1; c < v.size() && c < it->second.size(); ++c)
                if (it->second[c] != OneTimeForm(v[c].want) && reported.insert(where.substr(0, where.find(',')) + kTimeColumns[c - 1].name).second)
                    ADD_FAILURE() << where << ": " << kTimeColumns[c - 1].name << " sent " << v[c].sql << ", stored '"
                                  << it->second[c] << "'" << (said.empty() ? "" : "\n  the engine said: " + said);
        }
    }

    // Converts the design over SRCT of kind from into a new table of kind
    // to, its times retyped as texts when retype is set, and compares.
    void ConvertTimes(Kind from, Kind to, bool retype, const std::vector<ValueRow>& sent) {
        const std::string name = "CT" + std::to_string(++made);
        std::vector<qtest::ColumnSpec> cols{{"ID", KZCOL_NUMBER, 10, ""}};
        for (const TimeColumn& c : kTimeColumns)
            cols.push_back({c.name, c.design, c.type == 'n' ? 18 : c.type == 'l' ? 1 : 0, "",
                            static_cast<short>(c.type == 'n' ? 9 : 0)});
        AddTable(name, Cs(from), "SRCT", cols);
        KZTABLE* raw = nullptr;
        ASSERT_EQ(db.LoadTable(&raw, name.c_str()), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> t(raw);
        t->SetConnectString(Cs(to).c_str());
        t->dbName.Clear();
        if (retype)
            for (auto* it = t->FirstColumnItem(); it; it = it->Next())
                if (it->Data()->name.IComp("TM") == 0 || it->Data()->name.IComp("TS") == 0) {
                    it->Data()->type.Int(KZCOL_TEXT);
                    it->Data()->length.Int(40);
                }
        answers.assign(8, platform::MBID_YES);
        boxes.clear();
        const long rc = t->CreateAndSave();
        const std::string said = (rc ? std::string(LastErrorMsg()) + " / " : "") + Boxes();
        ClearLastError();
        std::string physical = t->DbName();
        const std::string path = retype ? "retype" : "conversion";
        if (rc != 0 || physical.empty() || physical == "SRCT") {
            if (said.empty()) ADD_FAILURE() << path << " " << KindName(from) << "->" << KindName(to) << " failed without a word";
            return;
        }
        if (to == Kind::Dbase) physical = std::filesystem::path(physical).stem().string();
        else if (const size_t dot = physical.find('.'); dot != std::string::npos) physical = physical.substr(dot + 1);
        for (char& ch : physical) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
        CompareTimes(path, from, to, physical, sent, said);
        std::string error;
        qedit::RunOn(db, Cs(to), {"DROP TABLE " + std::string(t->DbName())}, &error);
        ClearLastError();
    }

    std::string TimeColumns(const char* alias) {
        std::string out = std::string(alias) + ".ID";
        for (const TimeColumn& c : kTimeColumns) out += std::string(", ") + alias + "." + c.name;
        return out;
    }
};

// Every time and timestamp, to the microsecond and up to the last one of
// the day, arrives whole along each path between every pair of kinds, or
// its row is refused with a message (a dBase time holds whole seconds).
TEST_F(TimeDiff, FractionsOfASecondArriveWholeOrTheRowIsRefused) {
    TimeValues gen(EnvNumber("VLM_DIFF_SEED", 20261217));
    const int rows = static_cast<int>(EnvNumber("VLM_DIFF_COUNT", 60)) / 2;
    std::vector<ValueRow> sent;
    for (int i = 1; i <= rows; ++i) sent.push_back(gen.Row(i));
    std::map<Kind, std::vector<ValueRow>> accepted;
    for (Kind k : kKinds) {
        Run(k, {"DELETE FROM SRCT"});
        KZDB conn(&db);
        ASSERT_EQ(conn.Connect(Cs(k).c_str()), 0) << LastErrorMsg();
        for (const ValueRow& r : sent) {
            std::string values;
            for (const Value& v : r) values += (values.empty() ? "" : ", ") + v.sql;
            if (conn.Execute(("INSERT INTO SRCT VALUES (" + values + ")").c_str()) == 0) accepted[k].push_back(r);
            ClearLastError();
        }
        conn.Disconnect();
        CompareTimes("SQL insert", k, k, "SRCT", accepted[k], "");
    }
    // The SQL of the kinds that hold fractions takes every row.
    EXPECT_EQ(accepted[Kind::Oracle].size(), sent.size());
    EXPECT_EQ(accepted[Kind::Db2].size(), sent.size());
    for (Kind from : kKinds)
        for (Kind to : kKinds) {
            const std::vector<ValueRow>& rowsSent = accepted[from];
            const std::string src = std::string("ST") + Suffix(from), dst = std::string("DT") + Suffix(to);
            Run(to, {"DELETE FROM DSTT"});
            {
                std::string names = "ID";
                for (const TimeColumn& c : kTimeColumns) names += std::string(", ") + c.name;
                auto q = Make("INSERT INTO " + dst + " (" + names + ") SELECT " + TimeColumns("s") + " FROM " + src + " s");
                answers.assign(8, platform::MBID_YES);
                boxes.clear();
                const long rc = q ? q->Open(0) : -1;
                const std::string said = (rc ? std::string(LastErrorMsg()) + " / " : "") + Boxes();
                ClearLastError();
                CompareTimes("insert query", from, to, "DSTT", rowsSent, said);
            }
            {
                const auto [rc, said, table] = MakeTable("SELECT " + TimeColumns("s") + " FROM " + src + " s", to,
                                                         "M" + std::to_string(++made));
                std::string physical = table;
                if (physical.rfind("PUBLIC.", 0) == 0) physical = physical.substr(7);
                if (to == Kind::Dbase) physical = std::filesystem::path(physical).stem().string();
                for (char& ch : physical) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
                if (rc == 0) {
                    CompareTimes("make-table", from, to, physical, rowsSent, said);
                    std::string error;
                    qedit::RunOn(db, Cs(to), {"DROP TABLE " + table}, &error);
                    ClearLastError();
                } else if (said.empty()) {
                    ADD_FAILURE() << "make-table " << KindName(from) << "->" << KindName(to) << " failed without a word";
                }
            }
            for (bool retype : {false, true}) ConvertTimes(from, to, retype, rowsSent);
        }
}

// A number or a time typed into a new row is stored as the kind's own SQL
// stores the same numeral or time, or refused where that SQL refuses it.
TEST_F(TimeDiff, TypedValuesAreStoredAsTheKindsSqlStoresThem) {
    struct Typed {
        const char* column;
        const char* typed;  // into the row
        const char* sql;    // the same value in the kind's SQL
    };
    const Typed cases[] = {
        {"N", "1.5e3", "1.5e3"},         {"N", " -.5E1 ", "-.5E1"},   {"N", "+12.", "12."},
        {"N", ".25", ".25"},             {"N", "1e-2", "1e-2"},       {"N", "1e300", "1e300"},
        {"N", "7e-300", "7e-300"},       {"N", "-0.0", "-0.0"},       {"N", "  42  ", "42"},
        {"N", "1.23456789e8", "1.23456789e8"}, {"N", "999999999", "999999999"}, {"N", "1e9", "1e9"},
        {"N", "12abc", "'12abc'"},       {"N", "1e", "'1e'"},
        {"TM", "23:59:59.999999", "'23:59:59.999999'"}, {"TM", "24:00:01", "'24:00:01'"},
        {"TM", "12:34:56.5", "'12:34:56.5'"},           {"TM", "23:60:00", "'23:60:00'"},
        {"TM", "00:00:00", "'00:00:00'"},
        {"TS", "2024-02-29 23:59:59.999999", "'2024-02-29 23:59:59.999999'"},
        {"TS", "12/31/9999 11:59:59.9995 PM", "'9999-12-31 23:59:59.9995'"},
        {"TS", "01/01/2024 23:60:00", "'2024-01-01 23:60:00'"},
        {"TS", "1900-02-29 00:00:00", "'1900-02-29 00:00:00'"},
        {"L", "True", "TRUE"},           {"L", "false", "FALSE"},     {"L", " TRUE ", "TRUE"},
    };
    for (Kind k : kKinds) {
        SCOPED_TRACE(KindName(k));
        Run(k, {"DELETE FROM DSTT"});
        KZDB conn(&db);
        ASSERT_EQ(conn.Connect(Cs(k).c_str()), 0) << LastErrorMsg();
        int id = 0;
        std::map<int, std::string> bySql;
        for (const Typed& c : cases) {
            ++id;
            // DB2's SMALLINT takes no truth value in SQL: the row's 1 and 0.
            std::string sql = c.sql;
            if (k == Kind::Db2 && std::string(c.column) == "L") sql = sql == "TRUE" ? "1" : "0";
            const long rc = conn.Execute(("INSERT INTO DSTT (ID, " + std::string(c.column) + ") VALUES (" +
                                          std::to_string(100 + id) + ", " + sql + ")").c_str());
            bySql[id] = rc == 0 ? "" : LastErrorMsg();
            ClearLastError();
        }
        conn.Disconnect();
        auto q = Make(std::string("SELECT ") + TimeColumns("D") + " FROM DT" + Suffix(k) + " D");
        ASSERT_TRUE(q && q->Open(0) == 0) << LastErrorMsg();
        std::map<int, std::string> byEdit;
        id = 0;
        for (const Typed& c : cases) {
            ++id;
            q->FetchFirst();
            ClearLastError();
            long rc = Set(*q, "ID", std::to_string(200 + id).c_str());
            if (rc == 0) rc = Set(*q, c.column, c.typed);
            if (rc == 0) rc = q->Insert();
            byEdit[id] = rc == 0 ? "" : LastErrorMsg();
            ClearLastError();
        }
        q->Close();
        ClearLastError();
        std::map<std::string, Row> stored;
        std::string error;
        ASSERT_TRUE(StoredTimes(k, "DSTT", stored, error)) << error;
        id = 0;
        for (const Typed& c : cases) {
            ++id;
            size_t col = 0;
            while (std::string(kTimeColumns[col].name) != c.column) ++col;
            const auto s = stored.find(std::to_string(100 + id));
            const auto e = stored.find(std::to_string(200 + id));
            const std::string bySqlValue = s == stored.end() ? "(refused: " + bySql[id] + ")" : s->second[col + 1];
            const std::string byEditValue = e == stored.end() ? "(refused: " + byEdit[id] + ")" : e->second[col + 1];
            // A dBase time or timestamp is a text field: its SQL stores any
            // text of the field's length, a time no day has among them.
            const bool dbaseText = k == Kind::Dbase && std::string(c.column) != "N" &&
                                   std::string(c.column) != "L" && e == stored.end();
            if (!dbaseText) {
                EXPECT_EQ(s == stored.end(), e == stored.end())
                    << c.column << " typed '" << c.typed << "': SQL " << bySqlValue << ", row edit " << byEditValue;
            }
            if (s != stored.end() && e != stored.end() && !dbaseText) {
                EXPECT_EQ(bySqlValue, byEditValue) << c.column << " typed '" << c.typed << "'";
            }
            if (e == stored.end()) {
                EXPECT_NE(byEdit[id], "") << c.column << " typed '" << c.typed << "' refused without a word";
            }
        }
    }
}

}  // namespace

namespace {

// Doubles at their limits and texts with control bytes (NUL among them
// where the kind holds one), on every pair of kinds: each source table is
// written by the kind's own SQL and read back through dbfread, sqlite3 or
// libpq, and what an insert query and a make-table leave in the destination
// must be what the source holds: a double as the same double (in a dBase F
// field rounded to its 10 places, with a warning that says so), a text byte
// for byte; or the row refused with a message naming the column.

const char* const kEdgeDoubles[] = {
    "1.7976931348623157e308", "-1.7976931348623157e308", "1.5e308", "1e300", "5e-324", "-5e-324",
    "2.2250738585072014e-308", "1.5e-20", "0.30000000000000004", "1.2345678901234566e17", "-9223372036854775808.0",
    "0.1", "123456789.12345679", "0.12345678901234568", "-0.00012345678901234567", "9007199254740992",
};

// Texts with control bytes; "\0" marks a NUL, written only where the kind
// holds it. (The dBase reader's record separators 0x1D-0x1F and the line
// feed it escapes are left out.)
const char* const kEdgeTexts[] = {"a\x01z", "tab\there", "bell\x07 esc\x1b[0m", "del\x7f", "cr\rcr", "ff\x0c\x0b",
                                  "a\\0b", "\\0lead", "nul\\0\x01mix"};

struct EdgeRow {
    std::string id, dbl, txt, memo;
    bool nul = false;
};

class EdgeValues : public ValueDiff {
protected:
    static std::string Type(Kind k, int c) {
        static const char* types[3][4] = {{"NUMERIC(10,0)", "FLOAT(20,10)", "CHAR(40)", "LONG"},
                                          {"NUMBER(10,0)", "FLOAT", "VARCHAR2(40)", "LONG"},
                                          {"DECIMAL(10,0)", "DOUBLE", "VARCHAR(40)", "LONG VARCHAR"}};
        return types[k == Kind::Dbase ? 0 : k == Kind::Oracle ? 1 : 2][c];
    }
    // An SQL text literal of the kind: a NUL as char(0) where SQLite runs.
    static std::string Literal(const std::string& text, Kind k) {
        std::string out = "'", piece;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text.compare(i, 2, "\\0") == 0 && k != Kind::Db2) {
                out += "' || char(0) || '";
                ++i;
                continue;
            }
            out += text[i] == '\'' ? std::string("''") : std::string(1, text[i]);
        }
        return out + "'";
    }
    void MakeTables() {
        for (Kind k : kKinds) {
            std::string ddl;
            const char* names[] = {"ID", "DBL", "TXT", "MEMO"};
            for (int c = 0; c < 4; ++c) ddl += std::string(c ? ", " : "") + names[c] + " " + Type(k, c);
            if (k == Kind::Db2) testpg::Query("DROP TABLE IF EXISTS EDS"), testpg::Query("DROP TABLE IF EXISTS EDD");
            Run(k, {"CREATE TABLE EDS (" + ddl + ")", "CREATE TABLE EDD (" + ddl + ")"});
            for (const char* t : {"EDS", "EDD"}) {
                KZTABLE* raw = nullptr;
                ASSERT_EQ(KZTABLE::Create(&raw, (std::string(t) + Suffix(k)).c_str(), &db), 0) << LastErrorMsg();
                std::unique_ptr<KZTABLE> table(raw);
                table->dataSource.Str(Cs(k).c_str());
                table->dbName.Str(t);
                table->AddColumn("ID", "", KZCOL_NUMBER, 10, 0, 1, "", "", "", "")->Data()->SetDbName("ID");
                auto* dbl = table->AddColumn("DBL", "", KZCOL_NUMBER, k == Kind::Dbase ? 20 : 0, 10, 1, "", "", "", "");
                dbl->Data()->SetDbName("DBL");
                // A DB2 DOUBLE and an Oracle FLOAT are floating: no places.
                if (k != Kind::Dbase) dbl->Data()->decimals.Clear();
                table->AddColumn("TXT", "", KZCOL_TEXT, 40, 0, 1, "", "", "", "")->Data()->SetDbName("TXT");
                table->AddColumn("MEMO", "", KZCOL_MEMO, 0, 0, 1, "", "", "", "")->Data()->SetDbName("MEMO");
                KZSTRING rec;
                ASSERT_EQ(table->CopyToRec(rec), 0) << LastErrorMsg();
                KZNUMBER number;
                ASSERT_EQ(db.InsertObject(number, KZOBJ_TABLE, rec), 0) << LastErrorMsg();
            }
        }
    }
    // The rows of an edge table by the data source's own reader, by ID.
    std::map<std::string, Row> Read(Kind k, const std::string& table) {
        Rows rows;
        std::string error;
        bool ok;
        if (k == Kind::Dbase) ok = dbf->Read(StoredPath(table), rows, error);
        else if (k == Kind::Oracle) {
            SqliteDb file((dir.path / "ora.db").string(), SQLITE_OPEN_READONLY);
            ok = file.Run("SELECT ID, DBL, TXT, MEMO, instr(TXT, char(0)) > 0 OR instr(MEMO, char(0)) > 0 FROM " + table,
                          &rows, &error);
        } else ok = pg->Run("SELECT ID, DBL, TXT, MEMO FROM " + table, &rows, &error);
        EXPECT_TRUE(ok) << KindName(k) << " " << table << ": " << error;
        std::map<std::string, Row> out;
        for (const Row& r : rows)
            if (!r.empty()) out[r[0]] = r;
        return out;
    }
    std::string StoredPath(const std::string& table) {
        for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path)) {
            std::string name = f.path().filename().string();
            for (char& ch : name) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            if (name == table + ".DBF") return f.path().string();
        }
        return (dir.path / "dbf" / (table + ".DBF")).string();
    }
    // Checks a destination against its source; said: what the engine said.
    void Check(const std::string& path, Kind from, Kind to, const std::map<std::string, Row>& source,
               const std::string& table, const std::string& said, const std::set<std::string>& nulRows) {
        const auto stored = Read(to, table);
        const std::string where = path + " " + KindName(from) + "->" + KindName(to);
        for (const auto& [id, src] : source) {
            const auto it = stored.find(id);
            if (nulRows.count(id)) {
                EXPECT_TRUE(it == stored.end()) << where << ", row " << id << ": a text with a NUL was stored";
                EXPECT_NE(said.find("NUL"), std::string::npos) << where << ": " << said;
                continue;
            }
            if (it == stored.end()) {
                EXPECT_FALSE(said.empty()) << where << ", row " << id << " left out without a word";
                continue;
            }
            const Row& dst = it->second;
            ASSERT_GE(dst.size(), 4u) << where;
            const double a = std::strtod(src[1].c_str(), nullptr), b = std::strtod(dst[1].c_str(), nullptr);
            if (src[1].empty() || a != b) {
                const bool rounded = to == Kind::Dbase && std::fabs(a - b) <= 5.0000001e-11 * std::max(1.0, std::fabs(a));
                EXPECT_TRUE(rounded && said.find("rounded") != std::string::npos)
                    << where << ", row " << id << ": DBL sent " << src[1] << ", stored " << dst[1] << "; said: " << said;
            }
            EXPECT_EQ(dst[2], src[2]) << where << ", row " << id << " TXT";
            EXPECT_EQ(dst[3], src[3]) << where << ", row " << id << " MEMO";
        }
    }
};

TEST_F(EdgeValues, DoublesAndControlBytesArriveWholeOrAreRefused) {
    verbose = EnvNumber("VLM_DIFF_VERBOSE", 0) != 0;
    MakeTables();
    std::mt19937_64 rng(EnvNumber("VLM_DIFF_SEED", 20261217));
    std::vector<std::string> doubles(std::begin(kEdgeDoubles), std::end(kEdgeDoubles));
    for (int i = 0; i < 6; ++i) {
        // A double of 17 significant digits from its bits.
        uint64_t bits = rng() & ~(uint64_t(0x7ff) << 52);
        bits |= uint64_t(1023 + static_cast<int>(rng() % 120) - 60) << 52;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Its shortest text: a numeral with more digits than the double
        // gives back is refused by the Oracle kind, never stored rounded.
        char buf[40];
        const auto end = std::to_chars(buf, buf + sizeof buf, d).ptr;
        doubles.emplace_back(buf, end);
    }
    std::vector<EdgeRow> rows;
    for (size_t i = 0; i < doubles.size(); ++i) {
        const std::string text = kEdgeTexts[i % std::size(kEdgeTexts)];
        rows.push_back({std::to_string(i + 1), doubles[i], text, "memo " + text + " \x02\x1b end",
                        text.find("\\0") != std::string::npos});
    }
    std::map<Kind, std::map<std::string, Row>> source;
    std::map<Kind, std::set<std::string>> nulRows;
    for (Kind k : kKinds) {
        KZDB conn(&db);
        ASSERT_EQ(conn.Connect(Cs(k).c_str()), 0) << LastErrorMsg();
        for (const EdgeRow& r : rows) {
            // PostgreSQL holds no NUL: such a text goes there without it.
            std::string txt = r.txt, memo = r.memo;
            if (k == Kind::Db2) {
                for (std::string* s : {&txt, &memo})
                    for (size_t at; (at = s->find("\\0")) != std::string::npos;) s->erase(at, 2);
            }
            const std::string sql = "INSERT INTO EDS (ID, DBL, TXT, MEMO) VALUES (" + r.id + ", " + r.dbl + ", " +
                                    Literal(txt, k) + ", " + Literal(memo, k) + ")";
            if (conn.Execute(sql.c_str()) != 0 && verbose) std::printf("%s refuses %s: %s\n", KindName(k), r.id.c_str(), LastErrorMsg());
            ClearLastError();
            if (r.nul && k != Kind::Db2) nulRows[k].insert(r.id);
        }
        conn.Disconnect();
        source[k] = Read(k, "EDS");
        // The NUL rows are in the source whole (the reader says so).
        if (k == Kind::Oracle) {
            for (const std::string& id : nulRows[k]) {
                EXPECT_EQ(source[k].count(id) ? source[k][id][4] : "", "1") << id;
            }
        }
        // What the kind's own SQL kept of the doubles: every one a double
        // holds, except on dBase, whose F field rounds or refuses.
        if (k != Kind::Dbase)
            for (const EdgeRow& r : rows) {
                ASSERT_TRUE(source[k].count(r.id)) << KindName(k) << " refused row " << r.id;
                EXPECT_EQ(std::strtod(source[k][r.id][1].c_str(), nullptr), std::strtod(r.dbl.c_str(), nullptr))
                    << KindName(k) << " row " << r.id;
            }
    }
    for (Kind from : kKinds)
        for (Kind to : kKinds) {
            SCOPED_TRACE(std::string(KindName(from)) + "->" + KindName(to));
            Run(to, {"DELETE FROM EDD"});
            auto q = Make(std::string("INSERT INTO EDD") + Suffix(to) + " (ID, DBL, TXT, MEMO) SELECT s.ID, s.DBL, s.TXT, "
                          "s.MEMO FROM EDS" + Suffix(from) + " s");
            ASSERT_TRUE(q);
            answers.assign(8, platform::MBID_YES);
            boxes.clear();
            long rc = q->Open(0);
            std::string said = (rc ? std::string(LastErrorMsg()) + " / " : "") + Boxes() + PendingWarningMsg();
            ClearLastError();
            ClearWarning();
            Check("insert query", from, to, source[from], "EDD", said, nulRows[from]);

            const MadeTable copy = MakeTable(std::string("SELECT s.ID, s.DBL, s.TXT, s.MEMO FROM EDS") + Suffix(from) +
                                                 " s", to, "E" + std::to_string(++made), true);
            const std::string& table = copy.table;
            rc = copy.rc;
            said = copy.said;
            if (rc != 0) {
                // Refused as a whole: only for a value it cannot store
                // whole, named.
                EXPECT_TRUE(said.find("NUL") != std::string::npos || said.find("DBL") != std::string::npos ||
                            said.find("does not fit") != std::string::npos)
                    << "make-table failed: " << said;
                continue;
            }
            std::string physical = table;
            if (physical.rfind("PUBLIC.", 0) == 0) physical = physical.substr(7);
            if (to == Kind::Dbase) {
                physical = std::filesystem::path(physical).stem().string();
                for (char& ch : physical) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            } else if (const size_t dot = physical.find('.'); dot != std::string::npos) {
                physical = physical.substr(dot + 1);
            }
            Check("make-table", from, to, source[from], physical, said, nulRows[from]);
            std::string error;
            qedit::RunOn(db, Cs(to), {"DROP TABLE " + table}, &error);
            ClearLastError();
        }
}

}  // namespace

namespace {

// Numbers at the digits their design declares and one beyond, times at the
// end of the day and past it, February 29 of leap and common years (1900
// and 2000 among them): a table of each kind made from one design takes
// each value by SQL and by a row typed into a query exactly where
// PostgreSQL's own type takes it, and refuses the others with a message;
// dbfread, sqlite3 and libpq read back what was kept, and an insert query
// carries every kept row to each other kind.
struct LimitColumn {
    const char* name;
    short design;
    long length;
    short scale;
    const char* pg;  // PostgreSQL's type, which gives the expected answer
};

const LimitColumn kLimitColumns[] = {
    {"N1", KZCOL_NUMBER, 1, 0, "NUMERIC(1,0)"},     {"N5", KZCOL_NUMBER, 5, 0, "NUMERIC(5,0)"},
    {"N10", KZCOL_NUMBER, 10, 2, "NUMERIC(10,2)"}, {"N15", KZCOL_NUMBER, 15, 6, "NUMERIC(15,6)"},
    {"N18", KZCOL_NUMBER, 18, 0, "NUMERIC(18,0)"}, {"TM", KZCOL_TIME, 0, 0, "TIME"},
    {"TS", KZCOL_TIMESTAMP, 0, 0, "TIMESTAMP"},    {"DT", KZCOL_DATE, 0, 0, "DATE"},
};

struct LimitCase {
    const LimitColumn* column;
    std::string value;
};

std::vector<LimitCase> LimitCases() {
    std::vector<LimitCase> out;
    for (const LimitColumn& c : kLimitColumns) {
        if (c.design == KZCOL_NUMBER) {
            // The widest value of the design, and the least one past it.
            const std::string whole(static_cast<size_t>(c.length - c.scale), '9');
            const std::string widest = whole + (c.scale ? "." + std::string(static_cast<size_t>(c.scale), '9') : "");
            const std::string past = "1" + std::string(static_cast<size_t>(c.length - c.scale), '0');
            for (const std::string& v : {widest, "-" + widest, past, "-" + past}) out.push_back({&c, v});
        }
    }
    const char* const times[] = {"23:59:59.999999", "23:59:59", "24:00:00", "24:00:01", "23:60:00", "00:00:00"};
    const char* const stamps[] = {"2024-02-29 23:59:59.999999", "2023-02-29 00:00:00", "1900-02-29 00:00:00",
                                  "2000-02-29 12:00:00",        "2024-01-01 24:00:01", "9999-12-31 23:59:59"};
    const char* const dates[] = {"2024-02-29", "2023-02-29", "1900-02-29", "2000-02-29"};
    for (const LimitColumn& c : kLimitColumns) {
        if (c.design == KZCOL_TIME) for (const char* v : times) out.push_back({&c, v});
        if (c.design == KZCOL_TIMESTAMP) for (const char* v : stamps) out.push_back({&c, v});
        if (c.design == KZCOL_DATE) for (const char* v : dates) out.push_back({&c, v});
    }
    return out;
}

class LimitDiff : public ValueDiff {
protected:
    // One value as the readers give it, in one form for its column.
    static std::string Norm(const LimitColumn& c, const std::string& v) {
        if (v.empty()) return v;
        if (c.design == KZCOL_TIME || c.design == KZCOL_TIMESTAMP) return OneTimeForm(FromShownForm(Normalise(v)));
        if (c.design == KZCOL_DATE) return Normalise(v).substr(0, 10);
        return Normalise(v);
    }
    // A new table of kind k from the design, named name; its physical name.
    std::string MakeTable(Kind k, const std::string& name) {
        KZTABLE* raw = nullptr;
        EXPECT_EQ(db.CreateTable(&raw, name.c_str()), 0) << LastErrorMsg();
        std::unique_ptr<KZTABLE> t(raw);
        if (!t) return "";
        t->SetConnectString(Cs(k).c_str());
        t->AddColumn("ID", "", KZCOL_NUMBER, 10, 0, 1, "", "", "", "");
        for (const LimitColumn& c : kLimitColumns) {
            t->AddColumn(c.name, "", c.design, 0, c.scale, 1, "", "", "", "");
            if (c.length) t->Column(c.name)->length.Int(c.length);
        }
        EXPECT_EQ(t->CreateAndSave(), 0) << KindName(k) << ": " << LastErrorMsg();
        ClearLastError();
        return t->DbName();
    }
    // The rows of a table of kind k by the data source's reader, by ID.
    std::map<std::string, Row> Read(Kind k, const std::string& physical) {
        std::string table = physical;
        Rows rows;
        std::string error;
        bool ok = false;
        std::string cols = "ID";
        for (const LimitColumn& c : kLimitColumns) cols += std::string(", CAST(") + c.name + " AS TEXT)";
        if (k == Kind::Dbase) {
            table = std::filesystem::path(table).stem().string();
            for (char& ch : table) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            std::string path;
            for (const auto& f : std::filesystem::recursive_directory_iterator(dir.path)) {
                std::string n = f.path().filename().string();
                for (char& ch : n) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
                if (n == table + ".DBF") path = f.path().string();
            }
            ok = dbf->Read(path, rows, error);
        } else {
            if (const size_t dot = table.find('.'); dot != std::string::npos) table = table.substr(dot + 1);
            if (k == Kind::Oracle) {
                SqliteDb file((dir.path / "ora.db").string(), SQLITE_OPEN_READONLY);
                ok = file.Run("SELECT " + cols + " FROM " + table, &rows, &error);
            } else {
                ok = pg->Run("SELECT " + cols + " FROM " + table, &rows, &error);
            }
        }
        EXPECT_TRUE(ok) << KindName(k) << " " << physical << ": " << error;
        std::map<std::string, Row> out;
        for (Row& r : rows) {
            if (r.size() != std::size(kLimitColumns) + 1) continue;
            for (size_t i = 1; i < r.size(); ++i) r[i] = Norm(kLimitColumns[i - 1], r[i]);
            out[r[0]] = r;
        }
        return out;
    }
    static size_t ColumnAt(const LimitColumn* c) { return static_cast<size_t>(c - kLimitColumns) + 1; }
};

TEST_F(LimitDiff, ValuesAtTheLimitsOfTheirTypesAreKeptWhereTheKindsTypesKeepThem) {
    const std::vector<LimitCase> cases = LimitCases();
    // What PostgreSQL's own types make of each value: kept (as what) or not.
    std::vector<std::optional<std::string>> expected;
    for (const LimitCase& c : cases) {
        Rows rows;
        std::string error;
        if (pg->Run("SELECT CAST(CAST('" + c.value + "' AS " + c.column->pg + ") AS TEXT)", &rows, &error) &&
            !rows.empty() && !rows[0].empty())
            expected.push_back(Norm(*c.column, rows[0][0]));
        else
            expected.push_back(std::nullopt);
    }
    std::map<Kind, std::string> tables;
    std::map<Kind, std::map<std::string, Row>> kept;
    for (Kind k : kKinds) {
        SCOPED_TRACE(KindName(k));
        tables[k] = MakeTable(k, std::string("LIM") + Suffix(k));
        ASSERT_FALSE(tables[k].empty());
        std::vector<std::string> bySql, byEdit;
        // Rows typed first: a DB2 time SQL stores may not be read back.
        {
            std::string names = "D.ID";
            for (const LimitColumn& c : kLimitColumns) names += std::string(", D.") + c.name;
            auto q = Make("SELECT " + names + " FROM LIM" + Suffix(k) + " D");
            ASSERT_TRUE(q && q->Open(0) == 0) << LastErrorMsg();
            for (size_t i = 0; i < cases.size(); ++i) {
                q->FetchFirst();
                ClearLastError();
                long rc = Set(*q, "ID", std::to_string(2000 + i).c_str());
                if (rc == 0) rc = Set(*q, cases[i].column->name, cases[i].value.c_str());
                if (rc == 0) rc = q->Insert();
                byEdit.push_back(rc == 0 ? "" : std::string(LastErrorMsg()) + " ");
                ClearLastError();
            }
            q->Close();
            ClearLastError();
        }
        {
            KZDB conn(&db);
            ASSERT_EQ(conn.Connect(Cs(k).c_str()), 0) << LastErrorMsg();
            for (size_t i = 0; i < cases.size(); ++i) {
                const LimitCase& c = cases[i];
                const std::string literal = c.column->design == KZCOL_NUMBER ? c.value : "'" + c.value + "'";
                const long rc = conn.Execute(("INSERT INTO " + tables[k] + " (ID, " + c.column->name + ") VALUES (" +
                                              std::to_string(1000 + i) + ", " + literal + ")").c_str());
                bySql.push_back(rc == 0 ? "" : std::string(LastErrorMsg()) + " ");
                ClearLastError();
            }
            conn.Disconnect();
        }
        kept[k] = Read(k, tables[k]);
        for (size_t i = 0; i < cases.size(); ++i) {
            const LimitCase& c = cases[i];
            const size_t at = ColumnAt(c.column);
            for (const auto& [path, id, said] :
                 {std::tuple<const char*, size_t, std::string>{"SQL", 1000 + i, bySql[i]},
                  std::tuple<const char*, size_t, std::string>{"row edit", 2000 + i, byEdit[i]}}) {
                std::optional<std::string> want = expected[i];
                // A dBase time is a text of whole seconds: a fraction is refused.
                if (k == Kind::Dbase && c.column->design == KZCOL_TIME && c.value.find('.') != std::string::npos)
                    want = std::nullopt;
                // The end of a day (24:00:00) is no time of day for the
                // engine: only DB2's own SQL stores it.
                if (c.column->design == KZCOL_TIME && c.value == "24:00:00" &&
                    !(k == Kind::Db2 && std::string(path) == "SQL"))
                    want = std::nullopt;
                const auto it = kept[k].find(std::to_string(id));
                const std::string where = std::string(path) + " " + c.column->name + " '" + c.value + "'";
                if (!want) {
                    EXPECT_TRUE(it == kept[k].end()) << where << ": stored '" << it->second[at] << "', psql refuses it";
                    EXPECT_NE(said, "") << where << " left out without a word";
                    // dBase and the Oracle kind name the column.
                    if (k != Kind::Db2 && std::string(path) == "SQL") {
                        EXPECT_NE(said.find(c.column->name), std::string::npos) << where << ": " << said;
                    }
                } else if (it == kept[k].end()) {
                    ADD_FAILURE() << where << ": refused (" << said << "), psql keeps " << *want;
                } else {
                    EXPECT_EQ(it->second[at], *want) << where;
                }
            }
        }
    }
    // A DB2 time of 24:00:00 is not read: a copy stops at its row, naming
    // row and column. Without it, an insert query carries every row a table
    // kept to each other kind: no kind keeps a value another refuses (but
    // whole seconds on dBase).
    for (auto it = kept[Kind::Db2].begin(); it != kept[Kind::Db2].end();) {
        if (it->second[ColumnAt(&kLimitColumns[5])] != "24:00:00") {
            ++it;
            continue;
        }
        auto q = Make("SELECT s.ID, s.TM FROM LIMp s WHERE s.ID = " + it->first);
        ASSERT_TRUE(q);
        long rc = q->Open(0);
        if (rc == 0) rc = q->FetchFirst();
        EXPECT_NE(rc, 0);
        const std::string said = LastErrorMsg();
        EXPECT_NE(said.find("SQL0181N"), std::string::npos) << said;
        EXPECT_NE(said.find("column TM"), std::string::npos) << said;
        ClearLastError();
        q.reset();
        ClearLastError();
        Run(Kind::Db2, {"DELETE FROM " + tables[Kind::Db2] + " WHERE ID = " + it->first});
        it = kept[Kind::Db2].erase(it);
    }
    for (Kind to : kKinds) {
        const std::string dest = MakeTable(to, std::string("LIMD") + Suffix(to));
        ASSERT_FALSE(dest.empty());
        for (Kind from : kKinds) {
            if (from == to) continue;
            SCOPED_TRACE(std::string(KindName(from)) + "->" + KindName(to));
            Run(to, {"DELETE FROM " + dest});
            std::string names = "ID", selected = "s.ID";
            for (const LimitColumn& c : kLimitColumns) {
                names += std::string(", ") + c.name;
                selected += std::string(", s.") + c.name;
            }
            auto q = Make(std::string("INSERT INTO LIMD") + Suffix(to) + " (" + names + ") SELECT " + selected +
                          " FROM LIM" + Suffix(from) + " s");
            ASSERT_TRUE(q);
            answers.assign(8, platform::MBID_YES);
            boxes.clear();
            const long rc = q->Open(0);
            const std::string said = (rc ? std::string(LastErrorMsg()) + " / " : "") + Boxes();
            ClearLastError();
            const auto arrived = Read(to, dest);
            for (const auto& [id, row] : kept[from]) {
                const auto it = arrived.find(id);
                const bool fraction = row[ColumnAt(&kLimitColumns[5])].find('.') != std::string::npos;
                if (it == arrived.end()) {
                    EXPECT_TRUE(to == Kind::Dbase && fraction && !said.empty())
                        << "row " << id << " left out: " << said;
                    continue;
                }
                EXPECT_EQ(it->second, row) << "row " << id;
            }
        }
    }
}

}  // namespace

namespace {

// DB2's SQL refuses a text longer than a LONG VARCHAR (32,700 bytes) as
// row editing and copies refuse it, naming the column, by INSERT with and
// without the columns named and by UPDATE; one of 32,700 bytes (quotes
// written twice counted once) is stored whole, as psql reads it.
TEST_F(ValueDiff, Db2SqlRefusesTextsLongerThanALongVarchar) {
    const auto text = [](size_t bytes) {
        std::string s;
        for (size_t i = 0; s.size() < bytes; ++i) s += i % 9 == 4 ? "'" : i % 13 == 6 ? "é" : "x";
        while (s.size() > bytes) s.pop_back();
        if (static_cast<unsigned char>(s.back()) >= 0x80) s.back() = 'y';
        return s;
    };
    const auto literal = [](const std::string& s) {
        std::string out = "'";
        for (char ch : s) out += ch == '\'' ? std::string("''") : std::string(1, ch);
        return out + "'";
    };
    const std::string fits = text(32700), over = text(32701);
    Run(Kind::Db2, {"DELETE FROM SRC", "INSERT INTO SRC (ID, MEMO) VALUES (1, " + literal(fits) + ")"});
    const struct {
        const char* how;
        std::string sql;
    } refused[] = {
        {"INSERT with columns", "INSERT INTO SRC (ID, MEMO) VALUES (2, " + literal(over) + ")"},
        {"INSERT without columns",
         "INSERT INTO SRC VALUES (3, 'a', 1, 1.5, '2024-02-29', " + literal(over + "''") + ")"},
        {"UPDATE", "UPDATE SRC SET MEMO = " + literal(over) + " WHERE ID = 1"},
    };
    KZDB conn(&db);
    ASSERT_EQ(conn.Connect(Cs(Kind::Db2).c_str()), 0) << LastErrorMsg();
    for (const auto& r : refused) {
        EXPECT_NE(conn.Execute(r.sql.c_str()), 0) << r.how;
        const std::string said = LastErrorMsg();
        EXPECT_NE(said.find("column 'MEMO'"), std::string::npos) << r.how << ": " << said;
        EXPECT_NE(said.find("at most 32700"), std::string::npos) << r.how << ": " << said;
        ClearLastError();
    }
    conn.Disconnect();
    EXPECT_EQ(testpg::Query("SELECT string_agg(id || ':' || octet_length(memo) || ':' || (memo = " + literal(fits) +
                            ")::text, ',') FROM src"),
              "1:32700:true");
}

}  // namespace
