// Running a statement: rewriting, preparing, describing its columns and
// making its result editable when it reads one table; and the column list
// of a table.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "qelib/dbfvtab.h"
#include "qelib/qeinternal.h"
#include "qelib/qewait.h"

namespace qe {
namespace {

// Collects, while a statement is prepared, the tables it writes.
int NoteWrittenTable(void* out, int action, const char* table, const char*, const char*, const char*)
{
    if ((action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE) && table)
        static_cast<std::vector<std::string>*>(out)->push_back(table);
    return SQLITE_OK;
}

// A statement writing dBase tables inside an open transaction holds each of
// them against other writers before its first read (a table declared in
// the transaction would otherwise take its lock only at its first change,
// after its rows were read, and two increments could overwrite each
// other).
short HoldWrittenTables(Connection& c, const std::vector<std::string>& written)
{
    if (!c.dbase || sqlite3_get_autocommit(c.db) != 0) return QE_OK;
    for (const std::string& name : written) {
        const std::string quoted = QuoteName(name);
        for (const auto& [path, reg] : c.tables) {
            if (reg.sqlName != quoted) continue;
            std::string err;
            const int rc = HoldDbfTableForWrite(c.db, path, err);
            if (rc == SQLITE_INTERRUPT) return Fail(QE_ERR_STOPPED, err + "; nothing was changed");
            if (rc != SQLITE_OK) return Fail(QE_ERROR_BASE + rc, err);
        }
    }
    return QE_OK;
}

void SetColumnType(const Connection& c, Column& col)
{
    std::string d = Upper(col.decl);
    auto has = [&](const char* w) { return d.find(w) != std::string::npos; };
    long width = -1;
    size_t p = d.find('(');
    if (p != std::string::npos) width = std::strtol(d.c_str() + p + 1, nullptr, 10);
    col.inferred = false;
    col.isTime = false;
    col.subtype = 0;
    if (d.empty()) {
        col.inferred = true;
        col.type = QE_TYPE_CHAR;
        col.width = 65279;
    } else if (d == "TIME") {
        col.type = QE_TYPE_DATETIME;
        col.isTime = true;
    } else if (has("DATE") || has("TIMESTAMP")) {
        col.type = QE_TYPE_DATETIME;
        col.subtype = (c.dbase && d == "DATE") ? QE_SUBTYPE_DATE : 0;
    } else if (d == "LOGICAL" || d == "BOOLEAN") {
        // 1 true, 0 false: a number, as SQL's TRUE and FALSE are.
        col.type = QE_TYPE_DECIMAL;
    } else if (has("CHAR") && width > 0) {
        col.type = QE_TYPE_CHAR;
        col.width = width;
    } else if (has("NUM") || has("DEC") || has("INT") || has("FLOA") || has("REAL") || has("DOUB")) {
        col.type = QE_TYPE_DECIMAL;
    } else {
        col.type = QE_TYPE_CHAR;
        col.width = 65279;
    }
}

// Columns without a declared type take their kind from the first value.
void InferTypes(Statement& s)
{
    for (size_t i = 0; i < s.columns.size(); ++i) {
        Column& col = s.columns[i];
        if (!col.inferred) continue;
        for (size_t k = 0; k < s.rows.size(); ++k) {
            const Row* r = s.rows.Peek(k);
            if (!r || r->nulls[i]) continue;
            const std::string& v = r->values[i];
            char* end = nullptr;
            std::strtod(v.c_str(), &end);
            bool numeric = !v.empty() && end && *end == '\0' && v.find_first_of("xXnN") == std::string::npos;
            if (numeric) col.type = QE_TYPE_DECIMAL;
            break;
        }
    }
}

// Finds the one table a SELECT reads, to make its result editable.
void PrepareEditing(Connection& c, const std::string& sql, Statement& s)
{
    if (s.columns.empty()) return;
    const char* db0 = nullptr;
    const char* tb0 = nullptr;
    for (int i = 0; i < sqlite3_column_count(s.stmt); ++i) {
        const char* db = sqlite3_column_database_name(s.stmt, i);
        const char* tb = sqlite3_column_table_name(s.stmt, i);
        if (!tb) continue;
        if (tb0 && (strcmp(tb0, tb) != 0 || strcmp(db0, db) != 0)) return;
        db0 = db;
        tb0 = tb;
    }
    if (!tb0) return;
    std::vector<Token> toks;
    std::string err;
    if (!Tokenize(sql, toks, err)) return;
    size_t first = 0;
    while (first < toks.size() && toks[first].kind == Token::Space) ++first;
    if (first >= toks.size() || toks[first].kind != Token::Word || strcasecmp(std::string(toks[first].text).c_str(), "SELECT") != 0)
        return;
    int depth = 0;
    for (const auto& t : toks) {
        if (t.kind == Token::Punct && t.text == "(") ++depth;
        if (t.kind == Token::Punct && t.text == ")") --depth;
        if (depth == 0 && t.kind == Token::Word) {
            std::string w = Upper(std::string(t.text));
            if (w == "DISTINCT" || w == "GROUP" || w == "UNION" || w == "EXCEPT" || w == "INTERSECT" || w == "JOIN")
                return;
        }
    }
    // The row id goes last, so that column numbers in ORDER BY keep their
    // meaning.
    size_t fromAt = 0;
    depth = 0;
    for (const auto& t : toks) {
        if (t.kind == Token::Punct && t.text == "(") ++depth;
        if (t.kind == Token::Punct && t.text == ")") --depth;
        if (depth == 0 && t.kind == Token::Word && strcasecmp(std::string(t.text).c_str(), "FROM") == 0) {
            fromAt = size_t(t.text.data() - sql.data());
            break;
        }
    }
    if (!fromAt) return;
    std::string withId = sql.substr(0, fromAt) + ", rowid AS qe_rowid_ " + sql.substr(fromAt);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c.db, withId.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        return;
    }
    const int idCol = int(s.columns.size());
    const char* tb = sqlite3_column_count(st) == idCol + 1 ? sqlite3_column_table_name(st, idCol) : nullptr;
    if (!tb || strcmp(tb, tb0) != 0) {
        sqlite3_finalize(st);
        return;
    }
    // The names belong to the statement being replaced.
    s.table = QuoteName(db0) + "." + QuoteName(tb0);
    s.tableName = tb0;
    sqlite3_finalize(s.stmt);
    s.stmt = st;
    s.hidden = 1;
    s.editable = true;
    for (size_t i = 0; i < s.columns.size(); ++i) {
        const char* o = sqlite3_column_origin_name(st, int(i));
        std::string on = o ? o : "";
        if (!strcasecmp(on.c_str(), "rowid") || !strcasecmp(on.c_str(), "oid") || !strcasecmp(on.c_str(), "_rowid_"))
            on.clear();
        s.columns[i].origin = on;
    }
}

// The literals of a re-selection's condition (the text after the outer
// WHERE, up to an outer ORDER, GROUP or LIMIT): quoted texts, whole numbers
// of at most 18 digits and decimals of the form digits.digits. shape
// receives the text with "?" in their place; values their values, in
// order. Bound in their place they give the same values (a decimal is
// converted by SQLite's own reading of a numeral). False when the text
// does not tokenize, has parameters of its own or a nested SELECT.
// With raw (the text as sent, before its rewriting), also false where the
// rewriting could depend on a literal's value or add literals of its own:
// a number SQLite would read with a loss (passed as text), a "+" or "/",
// a "-" that is not the sign of a number.
struct Lifted {
    enum Kind { Text, Integer, Real } kind = Text;
    std::string value;
    bool operator==(const Lifted&) const = default;
};
bool LiftLiterals(std::string_view sql, std::string& shape, std::vector<Lifted>& values, bool raw = false)
{
    std::vector<Token> toks;
    std::string err;
    if (!Tokenize(sql, toks, err)) return false;
    shape.clear();
    shape.reserve(sql.size());
    values.clear();
    int depth = 0;
    bool where = false;  // inside the outer WHERE
    const Token* previous = nullptr;
    const Token* solid = nullptr;  // the last token that is not space
    for (size_t i = 0; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (t.kind != Token::String && t.kind != Token::Quoted && t.text.find_first_of("?:@$") != std::string_view::npos)
            return false;
        if (raw && t.kind == Token::Punct && (t.text == "+" || t.text == "/")) return false;
        if (raw && t.kind == Token::Punct && t.text == "-") {
            size_t next = i + 1;
            while (next < toks.size() && toks[next].kind == Token::Space) ++next;
            if (!solid || solid->kind != Token::Punct || solid->text == ")" || next >= toks.size() ||
                toks[next].kind != Token::Number)
                return false;
        }
        if (raw && t.kind == Token::Number && LossyNumber(t.text)) return false;
        if (t.kind == Token::Punct && t.text == "(") ++depth;
        if (t.kind == Token::Punct && t.text == ")") --depth;
        if (t.kind == Token::Word) {
            const auto is = [&](std::string_view w) {
                return t.text.size() == w.size() && strncasecmp(t.text.data(), w.data(), w.size()) == 0;
            };
            if (where && is("SELECT")) return false;
            if (depth == 0 && is("WHERE")) where = true;
            else if (depth == 0 && (is("ORDER") || is("GROUP") || is("LIMIT") || is("UNION") || is("EXCEPT") ||
                                    is("INTERSECT") || is("WINDOW")))
                where = false;
        }
        // A literal glued to a word (X'..') is something else.
        const bool glued = previous && (previous->kind == Token::Word || previous->kind == Token::Number);
        Lifted v;
        bool lift = false;
        if (where && !glued && t.kind == Token::String && t.text.size() >= 2 && t.text.front() == '\'' &&
            t.text.back() == '\'') {
            const std::string_view body = t.text.substr(1, t.text.size() - 2);
            for (size_t i = 0; i < body.size(); ++i) {
                v.value += body[i];
                if (body[i] == '\'' && i + 1 < body.size() && body[i + 1] == '\'') ++i;
            }
            lift = true;
        } else if (where && !glued && t.kind == Token::Number) {
            const size_t dot = t.text.find('.');
            const std::string_view whole = t.text.substr(0, dot);
            const std::string_view part = dot == std::string_view::npos ? std::string_view() : t.text.substr(dot + 1);
            const auto digits = [](std::string_view d) {
                return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
            };
            if (dot == std::string_view::npos && digits(whole) && whole.size() <= 18) {
                v.kind = Lifted::Integer;
                lift = true;
            } else if (dot != std::string_view::npos && digits(whole) && digits(part) && t.text.size() <= 40) {
                v.kind = Lifted::Real;
                lift = true;
            }
            v.value = std::string(t.text);
        }
        if (lift) {
            values.push_back(std::move(v));
            shape += '?';
        } else {
            shape.append(t.text);
        }
        previous = t.kind == Token::Space ? nullptr : &t;
        if (t.kind != Token::Space) solid = &t;
    }
    return true;
}

// Binds the lifted values to st's parameters 1, 2, ...
int BindLifted(Connection& c, sqlite3_stmt* st, const std::vector<Lifted>& values)
{
    for (size_t i = 0; i < values.size(); ++i) {
        const Lifted& v = values[i];
        const int at = int(i) + 1;
        int rc = SQLITE_OK;
        if (v.kind == Lifted::Integer) {
            rc = sqlite3_bind_int64(st, at, std::strtoll(v.value.c_str(), nullptr, 10));
        } else if (v.kind == Lifted::Text) {
            rc = sqlite3_bind_text(st, at, v.value.data(), int(v.value.size()), SQLITE_TRANSIENT);
        } else {
            // The numeral read as SQLite reads one in SQL text.
            if (!c.realStmt) rc = sqlite3_prepare_v2(c.db, "SELECT CAST(?1 AS REAL)", -1, &c.realStmt, nullptr);
            if (rc == SQLITE_OK) rc = sqlite3_bind_text(c.realStmt, 1, v.value.data(), int(v.value.size()), SQLITE_STATIC);
            if (rc == SQLITE_OK && (rc = sqlite3_step(c.realStmt)) == SQLITE_ROW) {
                const double d = sqlite3_column_double(c.realStmt, 0);
                rc = sqlite3_bind_double(st, at, d);
            }
            if (c.realStmt) sqlite3_reset(c.realStmt);
        }
        if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
}

// Runs the kept re-selection with values bound in place of its literals:
// the result's handle, or 0 (status set) when reading it failed; -1 when
// the kept statement does not take the values (it is dropped then, and the
// statement is to be made anew).
short RunKept(Connection& c, const std::vector<Lifted>& lifted)
{
    Connection::KeptSelect& k = c.keptSelect;
    sqlite3_stmt* st = k.stmt;
    const int brc = BindLifted(c, st, lifted);
    if (brc != SQLITE_OK || sqlite3_bind_parameter_count(st) != int(lifted.size())) {
        sqlite3_finalize(st);
        k = Connection::KeptSelect();
        return -1;
    }
    auto s = std::make_unique<Statement>();
    s->conn = &c;
    s->rows.SetScrollable(true);
    s->stmt = st;
    s->columns = k.columns;
    s->hidden = k.hidden;
    s->editable = k.editable;
    s->table = k.table;
    s->tableName = k.tableName;
    s->bindings.resize(s->columns.size());
    s->done = false;
    bool error = false;
    while (StepRow(*s, error)) {}
    // The statement goes back to the connection, reset, for the next row.
    s->stmt = nullptr;
    sqlite3_clear_bindings(st);
    if (error) {
        sqlite3_finalize(st);
        k = Connection::KeptSelect();
        return 0;
    }
    InferTypes(*s);
    return NewStatement(std::move(s));
}

// True when every table the kept re-selection names is still declared
// under the name it was made with, for the same file (the file at its path
// not replaced meanwhile).
bool KeptTablesHold(Connection& c)
{
    for (const auto& t : c.keptSelect.tables) {
        const auto declared = c.tables.find(t.path);
        if (declared == c.tables.end() || declared->second.sqlName != t.sqlName || declared->second.dev != t.dev ||
            declared->second.ino != t.ino)
            return false;
        // A name of the directory finds the file it found last while that
        // file is there (TablePath): one look at it does. A path is looked
        // up as the rewriting would.
        const bool bare = t.name.find('/') == std::string::npos && !EndsWithNoCase(t.name, ".dbf");
        if (bare) {
            std::string lower = t.name;
            for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            const auto kept = c.foundFiles.find(lower);
            if (kept == c.foundFiles.end() || c.dir + kept->second != t.path) return false;
        } else if (TablePath(c, t.name) != t.path) {
            return false;
        }
        struct stat st {};
        if (stat(t.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != t.dev || st.st_ino != t.ino)
            return false;
    }
    return true;
}

// A result built in memory (the column list of a table).
std::unique_ptr<Statement> MemoryResult(Connection& c, const std::vector<std::pair<const char*, short>>& cols)
{
    auto s = std::make_unique<Statement>();
    s->conn = &c;
    s->done = true;
    for (const auto& [name, type] : cols) {
        Column col;
        col.name = name;
        col.type = type;
        col.width = type == QE_TYPE_CHAR ? 128 : 0;
        s->columns.push_back(col);
    }
    s->bindings.resize(cols.size());
    return s;
}

void AddMemoryRow(Statement& s, const std::vector<std::string>& values, const std::vector<bool>& nulls)
{
    Row r;
    r.values = values;
    for (bool n : nulls) r.nulls.push_back(n ? 1 : 0);
    s.rows.Append(std::move(r));
}

// Canonical form of a value written to an Oracle DATE column.
}  // namespace
}  // namespace qe

using namespace qe;

extern "C" {

short QueryLibExecute(short connection, const char* sqlText)
{
    Connection* c = FindConn(connection);
    if (!c) return 0;
    StopScope stoppable(true);
    FinishReading(*c);
    if (!sqlText) return Fail(QE_ERROR_BASE + SQLITE_MISUSE, "No SQL text."), short(0);
    const bool forwardAsked = c->nextKind == QE_CURSOR_FORWARD;
    c->nextKind = QE_CURSOR_SCROLL;

    // A row of a row-by-row write sends the kept re-selection again with
    // other values: a text equal to the one it was made from but for the
    // literals it lifts is bound to it without being rewritten again.
    if (c->inTrans && c->keptSelect.stmt && !c->keptSelect.rawShape.empty() &&
        (!forwardAsked || c->keptSelect.forUpdate)) {
        std::string rawShape;
        std::vector<Lifted> raw;
        if (LiftLiterals(sqlText, rawShape, raw, true) && rawShape == c->keptSelect.rawShape && KeptTablesHold(*c)) {
            const short h = RunKept(*c, raw);
            if (h >= 0) return h;
        }
    }

    RewriteOptions opt;
    opt.decimalDivision = true;
    std::vector<std::pair<std::string, std::string>> named;  // tables as written, and their SQL names
    if (c->dbase) {
        opt.table = [c, &named](const std::string& name, std::string& sqlName, std::string& err) {
            if (!Register(*c, name, sqlName, err)) return false;
            named.emplace_back(name, sqlName);
            return true;
        };
    } else {
        opt.owner = c->owner;
        opt.oracleTypes = true;
        opt.upperNames = true;
    }
    // A numeral a double would round reaches the column's writing whole.
    opt.exactNumbers = true;
    std::string sql, err;
    StatementInfo info;
    bool two = false;
    if (!RewriteSql(sqlText, opt, sql, info, err, two))
        return Fail(two ? QE_ERR_TWO_STATEMENTS : QE_ERROR_BASE + SQLITE_ERROR, err), short(0);
    if (int rc = EnsureOracleViews(*c, sql); rc != SQLITE_OK) return FailDb(c->db, rc), short(0);
    bool query = false;
    {
        // Anything but a query may change what a kept UPDATE was made for.
        const size_t at = sql.find_first_not_of(" \t\r\n(");
        const std::string word = at == std::string::npos ? "" : Upper(sql.substr(at, 6));
        query = word == "SELECT" || word.rfind("WITH", 0) == 0;
        if (!query) c->DropUpdate();
    }

    // A re-selection FOR UPDATE is read whole at once: a statement left
    // stepping would keep the file's shared lock, and with it every writer,
    // this process's other connections included, out until it is closed.
    // Its rows are guarded by the conditional writes of qeedit.cpp instead.
    const bool forwardOnly = forwardAsked && !info.forUpdate;

    auto empty = [&]() {
        auto s = std::make_unique<Statement>();
        s->conn = c;
        return NewStatement(std::move(s));
    };
    switch (info.kind) {
    case StatementInfo::Empty:
        return empty();
    case StatementInfo::CreateTable:
        if (c->dbase) {
            if (CreateDbfTable(*c, info) != QE_OK) return 0;
            return empty();
        }
        break;
    case StatementInfo::CreateIndex:
        if (c->dbase) {
            DbfIndex ix{info.name, info.unique, info.columns};
            const std::string path = TablePath(*c, info.table);
            if (!CreateDbfIndex(path, ix, err, HeldDbfFile(c->db, path))) return Fail(QE_ERR_DBASE, err), short(0);
            return empty();
        }
        break;
    case StatementInfo::DropIndex:
        if (c->dbase) {
            if (DropDbfIndexByName(*c, info.name) != QE_OK) return 0;
            return empty();
        }
        break;
    case StatementInfo::AddConstraint: {
        if (c->dbase) {
            DbfIndex ix{info.name, true, info.columns};
            const std::string path = TablePath(*c, info.table);
            if (!CreateDbfIndex(path, ix, err, HeldDbfFile(c->db, path))) return Fail(QE_ERR_DBASE, err), short(0);
            return empty();
        }
        std::string table = info.table;
        size_t dot = table.find('.');
        if (dot != std::string::npos && strcasecmp(table.substr(0, dot).c_str(), c->owner.c_str()) == 0)
            table = table.substr(dot + 1);
        if (!info.nameQuoted) info.name = Upper(info.name);
        sql = "CREATE UNIQUE INDEX " + QuoteName(info.name) + " ON " + QuoteName(table) + " (";
        for (size_t i = 0; i < info.columns.size(); ++i) sql += (i ? ", " : "") + QuoteName(info.columns[i]);
        sql += ")";
        if (info.primary) sql += " /*PRIMARY KEY*/";
        break;
    }
    default:
        break;
    }

    bool rewrittenAgain = false;  // the write and date rewriting changed the text
    if (info.kind == StatementInfo::Other) {
        const std::string before = sql;
        RewriteWrite(*c, sql);
        rewrittenAgain = sql != before;
    }

    auto s = std::make_unique<Statement>();
    s->conn = c;
    s->forwardOnly = forwardOnly;
    s->rows.SetScrollable(!forwardOnly);

    // A re-selection inside a transaction (one a row of a row-by-row write:
    // FOR UPDATE, or any query on dBase, whose delete re-selects its rows
    // without it) is prepared once, its compared values bound as
    // parameters, and kept for the next row as the kept UPDATE is.
    std::string shape;
    std::vector<Lifted> lifted;
    const bool keep = (info.forUpdate || (c->dbase && query)) && c->inTrans &&
                      !forwardOnly && LiftLiterals(sql, shape, lifted);
    if (keep && c->keptSelect.stmt && c->keptSelect.shape == shape) {
        const short h = RunKept(*c, lifted);
        if (h >= 0) return h;
    }
    if (keep) {
        // The first row of a run: made from the shape, so that the next rows
        // find it. Its values are bound as a kept one's would be.
        sql = shape;
    }
    const char* tail = nullptr;
    std::vector<std::string> written;
    sqlite3_set_authorizer(c->db, NoteWrittenTable, &written);
    int rc = sqlite3_prepare_v2(c->db, sql.c_str(), int(sql.size()), &s->stmt, &tail);
    sqlite3_set_authorizer(c->db, nullptr, nullptr);
    if (rc != SQLITE_OK) return FailDb(c->db, rc), short(0);
    if (tail && tail[std::strspn(tail, " \t\r\n;")] != '\0')
        return Fail(QE_ERR_TWO_STATEMENTS, "only one statement may be run at a time"), short(0);
    if (!s->stmt) return empty();
    if (HoldWrittenTables(*c, written) != QE_OK) return 0;
    const int ncol = sqlite3_column_count(s->stmt);
    if (ncol == 0) {
        while ((rc = sqlite3_step(s->stmt)) == SQLITE_ROW) {}
        if (rc != SQLITE_DONE) return FailDb(c->db, rc), short(0);
        if (info.kind == StatementInfo::DropTable && c->dbase) {
            for (auto i = c->tables.begin(); i != c->tables.end();)
                i = access(i->first.c_str(), F_OK) != 0 ? c->tables.erase(i) : std::next(i);
        }
        if (info.kind == StatementInfo::CreateTable && !c->dbase) {
            std::string table = info.table;
            size_t dot = table.find('.');
            if (dot != std::string::npos && strcasecmp(table.substr(0, dot).c_str(), c->owner.c_str()) == 0)
                table = table.substr(dot + 1);
            if (!info.tableQuoted) table = Upper(table);
            rc = CreateOracleChecks(*c, table);
            if (rc != SQLITE_OK) {
                FailDb(c->db, rc);
                Exec(c->db, "DROP TABLE IF EXISTS " + QuoteName(table));
                return 0;
            }
        }
        sqlite3_finalize(s->stmt);
        s->stmt = nullptr;
        return NewStatement(std::move(s));
    }
    s->columns.resize(size_t(ncol));
    for (int i = 0; i < ncol; ++i) {
        Column& col = s->columns[size_t(i)];
        const char* n = sqlite3_column_name(s->stmt, i);
        const char* d = sqlite3_column_decltype(s->stmt, i);
        col.name = n ? n : "";
        col.decl = d ? d : "";
        SetColumnType(*c, col);
    }
    PrepareEditing(*c, sql, *s);
    if (keep) {
        if ((rc = BindLifted(*c, s->stmt, lifted)) != SQLITE_OK) return FailDb(c->db, rc), short(0);
    }
    s->bindings.resize(size_t(ncol));
    s->done = false;
    bool error = false;
    if (forwardOnly || (!keep && !info.forUpdate && StepsAsAsked(*c, *s))) {
        // The first row at once: its failure is the opening's, and the
        // result reads the file as it stood at its opening.
        StepRow(*s, error);
    } else {
        while (StepRow(*s, error)) {}
    }
    if (error) return 0;
    if (keep) {
        Connection::KeptSelect& k = c->keptSelect;
        if (k.stmt) sqlite3_finalize(k.stmt);
        k.shape = shape;
        k.stmt = s->stmt;
        s->stmt = nullptr;
        sqlite3_clear_bindings(k.stmt);
        k.columns = s->columns;
        k.hidden = s->hidden;
        k.editable = s->editable;
        k.table = s->table;
        k.tableName = s->tableName;
        k.forUpdate = info.forUpdate;
        // The text as sent finds it next time when its literals are lifted
        // alike there, the rewriting added nothing of its own and its
        // tables are files declared.
        k.tables.clear();
        bool declared = true;
        for (const auto& [name, sqlName] : named) {
            const auto it = c->tables.find(TablePath(*c, name));
            if (it == c->tables.end() || it->second.sqlName != sqlName) {
                declared = false;
                break;
            }
            k.tables.push_back({name, sqlName, it->first, it->second.dev, it->second.ino});
        }
        std::vector<Lifted> raw;
        if (!declared || rewrittenAgain || !LiftLiterals(sqlText, k.rawShape, raw, true) || raw != lifted)
            k.rawShape.clear();
    }
    InferTypes(*s);
    return NewStatement(std::move(s));
}

short QueryLibTableColumns(short connection, const char* table)
{
    Connection* c = FindConn(connection);
    if (!c) return 0;
    FinishReading(*c);
    if (!table || !*table) return Fail(QE_ERROR_BASE + SQLITE_ERROR, "No table name."), short(0);
    auto s = MemoryResult(*c, {{"TABLE_QUALIFIER", QE_TYPE_CHAR}, {"TABLE_OWNER", QE_TYPE_CHAR},
                               {"TABLE_NAME", QE_TYPE_CHAR}, {"COLUMN_NAME", QE_TYPE_CHAR},
                               {"TYPE_NAME", QE_TYPE_CHAR}, {"LENGTH", QE_TYPE_DECIMAL},
                               {"DATA_TYPE", QE_TYPE_DECIMAL}, {"PRECISION", QE_TYPE_DECIMAL},
                               {"RADIX", QE_TYPE_DECIMAL}, {"SCALE", QE_TYPE_DECIMAL},
                               {"NULLABLE", QE_TYPE_DECIMAL}, {"REMARKS", QE_TYPE_CHAR}});
    if (c->dbase) {
        std::string path = TablePath(*c, table);
        std::string err;
        auto file = DbfFile::Open(path, err);
        if (!file) {
            // A file that is there but refused is named with its fault.
            if (access(path.c_str(), F_OK) == 0) return Fail(QE_ERROR_BASE + SQLITE_ERROR, err), short(0);
            return Fail(QE_ERROR_BASE + SQLITE_ERROR, "no such table: " + std::string(table)), short(0);
        }
        // An undo journal set aside on opening is reported as the call's
        // warning.
        std::string note;
        if (file->TakeDamage(note) && g_damageNote.empty()) g_damageNote = note;
        size_t slash = path.rfind('/');
        std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
        std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
        name.resize(name.size() - 4);
        for (const auto& f : file->Fields()) {
            int code = 1;
            long length = f.length;
            std::string typeName = "CHAR";
            switch (f.type) {
            case 'C': length = f.length + 1; break;
            case 'N': code = 3; typeName = "NUMERIC"; break;
            case 'F': code = 110; typeName = "FLOAT"; break;
            case 'D': code = 111; typeName = "DATE"; break;
            case 'M': code = 100; typeName = "MEMO"; break;
            case 'L': code = QE_CODE_LOGICAL; typeName = "LOGICAL"; break;
            default: length = f.length + 1; break;
            }
            bool num = f.type == 'N' || f.type == 'F' || f.type == 'L';
            AddMemoryRow(*s, {dir, "", name, f.name, typeName, std::to_string(length), std::to_string(code),
                              std::to_string(f.length), num ? "10" : "", num ? std::to_string(f.decimals) : "", "1", ""},
                         {false, true, false, false, false, false, false, false, !num, !num, false, true});
        }
    } else {
        sqlite3_stmt* st = nullptr;
        std::string t = table;
        size_t dot = t.find('.');
        if (dot != std::string::npos && strcasecmp(t.substr(0, dot).c_str(), c->owner.c_str()) == 0) t = t.substr(dot + 1);
        int rc = EnsureOracleViews(*c, "ALL_TAB_COLUMNS");
        if (rc == SQLITE_OK) rc = sqlite3_prepare_v2(c->db,
                                    "SELECT COLUMN_NAME, DATA_TYPE, DATA_LENGTH, DATA_PRECISION, DATA_SCALE, NULLABLE "
                                    "FROM ALL_TAB_COLUMNS WHERE upper(TABLE_NAME)=upper(?1) ORDER BY COLUMN_ID",
                                    -1, &st, nullptr);
        if (rc != SQLITE_OK) return FailDb(c->db, rc), short(0);
        sqlite3_bind_text(st, 1, t.c_str(), -1, SQLITE_TRANSIENT);
        auto text = [&](int i) {
            const unsigned char* v = sqlite3_column_text(st, i);
            return std::string(v ? reinterpret_cast<const char*>(v) : "");
        };
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::string dt = text(1);
            int code = dt == "NUMBER" ? 3 : dt == "DATE" ? 111 : dt == "LONG" ? 100 : dt == "RAW" ? 103 : 1;
            long length = sqlite3_column_int64(st, 2) + (code == 1 ? 1 : 0);
            bool scaleNull = sqlite3_column_type(st, 4) == SQLITE_NULL;
            AddMemoryRow(*s, {"", c->owner, t, text(0), dt, std::to_string(length), std::to_string(code), text(3), "10",
                              text(4), text(5) == "Y" ? "1" : "0", ""},
                         {true, false, false, false, false, false, false, sqlite3_column_type(st, 3) == SQLITE_NULL,
                          false, scaleNull, false, true});
        }
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) return FailDb(c->db, rc), short(0);
        if (s->rows.empty()) return Fail(QE_ERROR_BASE + SQLITE_ERROR, "no such table: " + t), short(0);
    }
    return NewStatement(std::move(s));
}

}  // extern "C"
