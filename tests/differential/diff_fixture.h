// What the differential suites share: the three kinds, the references
// (an SQLite database for the dBase directory and the Oracle-kind file,
// PostgreSQL for the DB2 kinds), the readers of stored data (dbfread,
// sqlite3, libpq), and the comparison of values under the intended
// differences of differences.h.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/db2bridge/pg_database.h"
#include "tests/differential/differences.h"

namespace diff {

enum class Kind { Dbase, Oracle, Db2 };
constexpr Kind kKinds[] = {Kind::Dbase, Kind::Oracle, Kind::Db2};

inline const char* KindName(Kind k) { return k == Kind::Dbase ? "dBase" : k == Kind::Oracle ? "Oracle" : "DB2"; }

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// A seed and a count from the environment, else the CI defaults.
inline unsigned long EnvNumber(const char* name, unsigned long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtoul(v, nullptr, 10) : fallback;
}

// Rows of a result as text, NULL as the empty text.
inline std::string Show(const Rows& rows, size_t limit = 12) {
    std::string out;
    for (size_t i = 0; i < rows.size() && i < limit; ++i) {
        out += i ? "; " : "";
        for (size_t j = 0; j < rows[i].size(); ++j) out += (j ? "|" : "") + rows[i][j];
    }
    if (rows.size() > limit) out += "; ... (" + std::to_string(rows.size()) + " rows)";
    return rows.empty() ? "(no rows)" : out.empty() ? "(one empty row)" : out;
}

// ---- the value normalisation of the intended differences

inline bool IsNumber(const std::string& s) {
    if (s.empty()) return false;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    bool digit = false, point = false;
    for (; i < s.size(); ++i) {
        if (std::isdigit(static_cast<unsigned char>(s[i]))) digit = true;
        else if (s[i] == '.' && !point) point = true;
        else if ((s[i] == 'e' || s[i] == 'E') && digit && i + 1 < s.size()) {
            size_t j = i + 1;
            if (s[j] == '-' || s[j] == '+') ++j;
            if (j >= s.size()) return false;
            for (; j < s.size(); ++j)
                if (!std::isdigit(static_cast<unsigned char>(s[j]))) return false;
            return true;
        } else return false;
    }
    return digit;
}

// A decimal text without sign noise, leading or trailing zeros.
inline std::string CanonicalNumber(std::string s) {
    if (s.find_first_of("eE") != std::string::npos) return s;
    bool neg = false;
    if (s[0] == '-' || s[0] == '+') {
        neg = s[0] == '-';
        s.erase(0, 1);
    }
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    size_t z = 0;
    while (z + 1 < s.size() && s[z] == '0' && s[z + 1] != '.') ++z;
    s.erase(0, z);
    if (s.empty() || s[0] == '.') s = "0" + s;
    if (s == "0") neg = false;
    return (neg ? "-" : "") + s;
}

inline bool Digits(const std::string& s, size_t from, size_t n) {
    if (from + n > s.size()) return false;
    for (size_t i = from; i < from + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// One shown or stored value in the form the comparison uses ("date
// display", "blank and NULL text", "truth values").
inline std::string Normalise(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    size_t lead = 0;
    while (lead < s.size() && s[lead] == ' ') ++lead;
    s.erase(0, lead);
    // MM/DD/YYYY, optionally with the midnight the engine's date + n shows.
    if (s.size() >= 10 && Digits(s, 0, 2) && s[2] == '/' && Digits(s, 3, 2) && s[5] == '/' && Digits(s, 6, 4)) {
        std::string rest = s.substr(10);
        if (rest.empty() || rest == " 12:00:00 AM" || rest == " 00:00:00")
            return s.substr(6, 4) + "-" + s.substr(0, 2) + "-" + s.substr(3, 2);
    }
    // MM/DD/YY: the engine shows the years 1901-1999 with two digits.
    if (s.size() >= 8 && Digits(s, 0, 2) && s[2] == '/' && Digits(s, 3, 2) && s[5] == '/' && Digits(s, 6, 2) &&
        (s.size() == 8 || s.substr(8) == " 12:00:00 AM"))
        return "19" + s.substr(6, 2) + "-" + s.substr(0, 2) + "-" + s.substr(3, 2);
    // Years before 1000 are shown without leading zeros (MM/DD/YYY).
    if (s.size() == 9 && Digits(s, 0, 2) && s[2] == '/' && Digits(s, 3, 2) && s[5] == '/' && Digits(s, 6, 3))
        return "0" + s.substr(6, 3) + "-" + s.substr(0, 2) + "-" + s.substr(3, 2);
    if (s.size() >= 19 && Digits(s, 0, 4) && s[4] == '-' &&
        (s.substr(10) == " 00:00:00" || s.substr(10) == " 00:00:00.000000"))
        return s.substr(0, 10);
    if (s == "t" || s == "T" || s == "True" || s == "TRUE" || s == "true") return "1";
    if (s == "f" || s == "F" || s == "False" || s == "FALSE" || s == "false") return "0";
    if (IsNumber(s)) return CanonicalNumber(s);
    return s;
}

// Two normalised values agree: equal, or numbers equal to 15 significant
// digits ("floating reference").
inline bool SameValue(const std::string& a, const std::string& b, bool exact = false) {
    if (a == b) return true;
    if (exact || !IsNumber(a) || !IsNumber(b)) return false;
    const long double x = std::strtold(a.c_str(), nullptr), y = std::strtold(b.c_str(), nullptr);
    const long double scale = std::max(std::fabs(x), std::fabs(y));
    return std::fabs(x - y) <= scale * 1e-14L || std::fabs(x - y) < 1e-12L;
}

inline bool SameRow(const Row& a, const Row& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!SameValue(a[i], b[i])) return false;
    return true;
}

// The same rows in any order ("ties").
inline bool SameMultiset(Rows a, Rows b) {
    if (a.size() != b.size()) return false;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::vector<bool> used(b.size());
    for (const Row& r : a) {
        bool found = false;
        for (size_t i = 0; i < b.size() && !found; ++i)
            if (!used[i] && SameRow(r, b[i])) used[i] = found = true;
        if (!found) return false;
    }
    return true;
}

// The sort keys (columns keys) agree in sequence, rows with a NULL key
// left out ("NULL order").
inline bool SameOrder(const Rows& a, const Rows& b, const std::vector<size_t>& keys) {
    auto seq = [&](const Rows& rows) {
        Rows out;
        for (const Row& r : rows) {
            Row k;
            bool null = false;
            for (size_t c : keys) {
                if (c >= r.size()) return Rows{};
                null = null || r[c].empty();
                k.push_back(r[c]);
            }
            if (!null) out.push_back(k);
        }
        return out;
    };
    const Rows x = seq(a), y = seq(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
        if (!SameRow(x[i], y[i])) return false;
    return true;
}

// ---- references and readers

struct SqliteDb {
    sqlite3* db = nullptr;
    explicit SqliteDb(const std::string& path = ":memory:", int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) throw std::runtime_error("sqlite open");
        sqlite3_busy_timeout(db, 5000);
    }
    ~SqliteDb() { sqlite3_close(db); }
    SqliteDb(const SqliteDb&) = delete;
    SqliteDb& operator=(const SqliteDb&) = delete;

    // Runs sql; rows of a query as text; false with the message on a failure.
    bool Run(const std::string& sql, Rows* rows, std::string* error) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            if (error) *error = sqlite3_errmsg(db);
            return false;
        }
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            if (!rows) continue;
            Row r;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const int type = sqlite3_column_type(st, i);
                if (type == SQLITE_NULL) r.push_back("");
                else if (type == SQLITE_FLOAT) {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(st, i));
                    r.push_back(Normalise(buf));
                } else r.push_back(Normalise(reinterpret_cast<const char*>(sqlite3_column_text(st, i))));
            }
            rows->push_back(r);
        }
        const bool ok = rc == SQLITE_DONE;
        if (!ok && error) *error = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return ok;
    }
    void Exec(const std::string& sql) {
        std::string error;
        if (!Run(sql, nullptr, &error)) throw std::runtime_error(sql + ": " + error);
    }
};

struct PgDb {
    PGconn* conn = nullptr;
    PgDb() {
        const char* keys[] = {"dbname", nullptr};
        const char* vals[] = {testpg::Database().c_str(), nullptr};
        conn = PQconnectdbParams(keys, vals, 0);
        if (PQstatus(conn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(conn));
        PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    }
    ~PgDb() { PQfinish(conn); }
    PgDb(const PgDb&) = delete;
    PgDb& operator=(const PgDb&) = delete;

    bool Run(const std::string& sql, Rows* rows, std::string* error) {
        PGresult* r = PQexec(conn, sql.c_str());
        const auto st = PQresultStatus(r);
        const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
        if (!ok && error) *error = PQresultErrorMessage(r);
        if (ok && rows && st == PGRES_TUPLES_OK)
            for (int i = 0; i < PQntuples(r); ++i) {
                Row row;
                for (int j = 0; j < PQnfields(r); ++j)
                    row.push_back(PQgetisnull(r, i, j) ? "" : Normalise(PQgetvalue(r, i, j)));
                rows->push_back(row);
            }
        PQclear(r);
        return ok;
    }
    void Exec(const std::string& sql) {
        std::string error;
        if (!Run(sql, nullptr, &error)) throw std::runtime_error(sql + ": " + error);
    }
};

// dbfread in one Python process kept for the suite: a line with a .DBF
// path in, its records out (fields by "\x1f", records by "\x1e", the answer
// closed by a line "\x1d"). Numbers arrive as the file holds their digits;
// a line feed in a text as "\n" and a NUL as "\0".
class DbfReader {
public:
    DbfReader() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            execl("/usr/bin/python3", "python3", "-c", kScript, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~DbfReader() {
        if (to_) fclose(to_);
        if (from_) fclose(from_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    DbfReader(const DbfReader&) = delete;
    DbfReader& operator=(const DbfReader&) = delete;

    // The records of the file in file order; false with the reader's
    // message when it cannot read them.
    bool Read(const std::string& path, Rows& rows, std::string& error) {
        std::fprintf(to_, "%s\n", path.c_str());
        std::fflush(to_);
        std::string text;
        char buf[65536];
        while (std::fgets(buf, sizeof buf, from_)) {
            if (std::strcmp(buf, "\x1d\n") == 0) break;
            text += buf;
        }
        if (text.rfind("ERROR ", 0) == 0) {
            error = text;
            return false;
        }
        rows.clear();
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\x1e', start);
            if (end == std::string::npos) break;
            Row r;
            std::string rec = text.substr(start, end - start);
            size_t s = 0;
            for (;;) {
                size_t e = rec.find('\x1f', s);
                r.push_back(Normalise(rec.substr(s, e == std::string::npos ? std::string::npos : e - s)));
                if (e == std::string::npos) break;
                s = e + 1;
            }
            rows.push_back(r);
            start = end + 1;
        }
        return true;
    }

private:
    static constexpr const char* kScript =
        "import sys, dbfread\n"
        "class P(dbfread.FieldParser):\n"
        "    def parseN(self, field, data):\n"
        "        s = data.strip(b' \\x00').decode()\n"
        "        return None if s == '' else s\n"
        "    parseF = parseN\n"
        "for line in sys.stdin:\n"
        "    try:\n"
        "        path = line.rstrip('\\n')\n"
        "        with open(path, 'rb') as f: page = f.read(32)[29]\n"
        "        t = dbfread.DBF(path, parserclass=P, encoding='utf-8' if page == 0 else None)\n"
        "        out = []\n"
        "        for r in t:\n"
        "            vals = []\n"
        "            for v in r.values():\n"
        "                if v is None: vals.append('')\n"
        "                elif hasattr(v, 'isoformat'): vals.append(v.isoformat())\n"
        "                else: vals.append(str(v).replace('\\n', '\\\\n').replace('\\x00', '\\\\0'))\n"
        "            out.append('\\x1f'.join(vals) + '\\x1e')\n"
        "        sys.stdout.write(''.join(out) + '\\n\\x1d\\n')\n"
        "    except Exception as e:\n"
        "        sys.stdout.write('ERROR ' + repr(e).replace('\\n', ' ') + '\\n\\x1d\\n')\n"
        "    sys.stdout.flush()\n";
    pid_t pid_ = -1;
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

}  // namespace diff
