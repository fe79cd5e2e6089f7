#include "qelib/dbfvtab.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace qe {

namespace {

// ---- text helpers ---------------------------------------------------------

std::string Trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\0')) --e;
    return std::string(s.substr(b, e - b));
}

std::string Upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

// An identifier possibly quoted with "" or [].
std::string Unquote(const std::string& s)
{
    if (s.size() >= 2 && ((s.front() == '"' && s.back() == '"') || (s.front() == '[' && s.back() == ']') ||
                          (s.front() == '\'' && s.back() == '\''))) {
        std::string out;
        char q = s.front() == '[' ? ']' : s.front();
        for (size_t i = 1; i + 1 < s.size(); ++i) {
            out.push_back(s[i]);
            if (s[i] == q && i + 2 < s.size() && s[i + 1] == q) ++i;
        }
        return out;
    }
    return s;
}

std::string QuoteIdent(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Cuts a UTF-8 text to at most n bytes without splitting a character.
size_t Utf8Cut(std::string_view s, size_t n)
{
    if (s.size() <= n) return s.size();
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return n;
}

// Rounds a decimal numeral text to dec decimals, half away from zero. The
// text may use "," as its decimal separator. Returns false when it is not a
// number.
bool RoundDecimal(std::string_view in, unsigned dec, std::string& out)
{
    std::string s = Trim(in);
    bool neg = false;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    std::string ip, fp;
    bool point = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') (point ? fp : ip).push_back(c);
        else if ((c == '.' || c == ',') && !point) point = true;
        else break;
    }
    if (ip.empty() && fp.empty()) return false;
    if (i < s.size()) {
        // An exponent: let the C library do it, then format again.
        if (s[i] != 'e' && s[i] != 'E') return false;
        char* end = nullptr;
        double d = std::strtod(s.c_str(), &end);
        if (*end) return false;
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        if (r.ec != std::errc()) return false;
        return RoundDecimal(std::string_view(buf, size_t(r.ptr - buf)), dec, out);
    }
    bool up = fp.size() > dec && fp[dec] >= '5';
    fp.resize(dec, '0');
    std::string digits = ip + fp;
    if (digits.empty()) digits = "0";
    if (up) {
        size_t k = digits.size();
        while (k > 0) {
            if (digits[k - 1] == '9') {
                digits[k - 1] = '0';
                --k;
            } else {
                ++digits[k - 1];
                break;
            }
        }
        if (k == 0) digits.insert(digits.begin(), '1');
    }
    std::string ipart = digits.substr(0, digits.size() - dec);
    size_t nz = ipart.find_first_not_of('0');
    ipart = nz == std::string::npos ? "0" : ipart.substr(nz);
    std::string fpart = digits.substr(digits.size() - dec);
    bool zero = ipart == "0" && fpart.find_first_not_of('0') == std::string::npos;
    out.clear();
    if (neg && !zero) out.push_back('-');
    out += ipart;
    if (dec) {
        out.push_back('.');
        out += fpart;
    }
    return true;
}

// Reads digits runs: year, month, day of a date text "YYYY-MM-DD...",
// "YYYYMMDD" or "YYYY/M/D".
bool ParseDate(std::string_view s, int& y, int& m, int& d)
{
    std::string t = Trim(s);
    if (t.size() >= 8 && t.find_first_not_of("0123456789") >= 8 &&
        (t.size() == 8 || !std::isdigit(static_cast<unsigned char>(t[8])))) {
        y = std::atoi(t.substr(0, 4).c_str());
        m = std::atoi(t.substr(4, 2).c_str());
        d = std::atoi(t.substr(6, 2).c_str());
    } else {
        int v[3] = {0, 0, 0};
        int n = 0;
        size_t i = 0;
        while (n < 3 && i < t.size()) {
            if (!std::isdigit(static_cast<unsigned char>(t[i]))) {
                if (n == 0 || (t[i] != '-' && t[i] != '/' && t[i] != '.')) return false;
                ++i;
                continue;
            }
            long x = 0;
            size_t st = i;
            while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])) && i - st < 6)
                x = x * 10 + (t[i++] - '0');
            v[n++] = int(x);
        }
        if (n < 3) return false;
        y = v[0];
        m = v[1];
        d = v[2];
    }
    static const int mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > mdays[m - 1]) return false;
    if (m == 2 && d == 29 && !((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return false;
    return true;
}

// ---- the module -----------------------------------------------------------

// A record's image before this transaction changed it; an empty image marks
// a record the transaction appended.
struct JournalEntry {
    uint32_t recno;
    std::string before;
};

struct Savepoint {
    int level;
    size_t journal;
    uint64_t memo;
};

struct DbfTable : sqlite3_vtab {
    std::unique_ptr<DbfFile> file;
    std::vector<DbfIndex> indexes;
    struct timespec indexStamp {};
    // Keys of the unique indexes, by index, each mapped to its record.
    std::vector<std::unordered_map<std::string, uint32_t>> keys;
    bool keysValid = false;
    struct timespec keyStamp {};
    off_t keySize = -1;
    // Transaction journal.
    bool inTrans = false;
    uint64_t startMemo = 0;
    std::vector<JournalEntry> journal;
    std::vector<Savepoint> savepoints;
    std::string scratch;
};

struct DbfCursor : sqlite3_vtab_cursor {
    uint32_t count = 0;      // records in the file when the scan began
    uint32_t recno = 0;      // current record
    uint32_t bufFirst = 0;   // first record held in buf
    uint32_t bufCount = 0;
    std::vector<char> buf;
    uint32_t only = 0;       // rowid lookup: the one record, else 0
    bool eof = true;
    std::string memo;
};

DbfTable* Tab(sqlite3_vtab* v) { return static_cast<DbfTable*>(v); }
DbfCursor* Cur(sqlite3_vtab_cursor* c) { return static_cast<DbfCursor*>(c); }

int SetError(sqlite3_vtab* v, const std::string& msg)
{
    sqlite3_free(v->zErrMsg);
    v->zErrMsg = sqlite3_mprintf("%s", msg.c_str());
    return SQLITE_ERROR;
}

bool StatStamp(const std::string& path, struct timespec& ts, off_t* size = nullptr)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        ts = {};
        if (size) *size = -1;
        return false;
    }
    ts = st.st_mtim;
    if (size) *size = st.st_size;
    return true;
}

bool SameStamp(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Key of a unique index in a record: the raw bytes of its fields; empty
// when every field is blank (blank fields are NULL and never collide).
bool IndexKey(const DbfFile& f, const DbfIndex& ix, const char* rec, std::string& key)
{
    key.clear();
    bool any = false;
    for (const auto& col : ix.columns) {
        for (const auto& fld : f.Fields()) {
            if (strcasecmp(fld.name.c_str(), col.c_str()) != 0) continue;
            std::string_view v(rec + 1 + fld.offset, fld.length);
            if (v.find_first_not_of(' ') != std::string_view::npos) any = true;
            key.append(v);
            key.push_back('\x01');
        }
    }
    return any;
}

// Scans every live record through fn(recno, record); false on a read error.
template <class Fn>
bool ScanRecords(DbfFile& f, Fn&& fn)
{
    std::string err;
    uint32_t count = 0;
    if (!f.ReadCount(count, err)) return false;
    const uint32_t chunk = std::max<uint32_t>(1, 262144 / f.RecordLength());
    std::vector<char> buf(size_t(chunk) * f.RecordLength());
    for (uint32_t first = 1; first <= count; first += chunk) {
        uint32_t n = std::min(chunk, count - first + 1);
        uint32_t got = f.ReadRecords(first, n, buf.data());
        for (uint32_t i = 0; i < got; ++i) {
            const char* rec = buf.data() + size_t(i) * f.RecordLength();
            if (rec[0] == '*') continue;
            if (!fn(first + i, rec)) return true;
        }
        if (got < n) return false;
    }
    return true;
}

void RefreshIndexes(DbfTable* t)
{
    struct timespec ts {};
    StatStamp(IndexPathFor(t->file->Path()), ts);
    if (!SameStamp(ts, t->indexStamp)) {
        t->indexes = LoadIndexes(t->file->Path());
        t->indexStamp = ts;
        t->keysValid = false;
    }
}

bool HasUnique(const DbfTable* t)
{
    for (const auto& ix : t->indexes)
        if (ix.unique) return true;
    return false;
}

// Makes the key sets match the file; rebuilt when another handle changed it.
bool EnsureKeys(DbfTable* t, std::string& err)
{
    RefreshIndexes(t);
    if (!HasUnique(t)) return true;
    struct timespec ts {};
    off_t size = -1;
    StatStamp(t->file->Path(), ts, &size);
    if (t->keysValid && SameStamp(ts, t->keyStamp) && size == t->keySize) return true;
    t->keys.assign(t->indexes.size(), {});
    std::string key;
    bool ok = ScanRecords(*t->file, [&](uint32_t recno, const char* rec) {
        for (size_t i = 0; i < t->indexes.size(); ++i)
            if (t->indexes[i].unique && IndexKey(*t->file, t->indexes[i], rec, key)) t->keys[i][key] = recno;
        return true;
    });
    if (!ok) {
        err = "cannot read " + t->file->Path();
        return false;
    }
    t->keysValid = true;
    return true;
}

void StampKeys(DbfTable* t)
{
    if (t->keysValid) StatStamp(t->file->Path(), t->keyStamp, &t->keySize);
}

// Encodes an SQL value into a field of the record.
bool EncodeField(DbfTable* t, const DbfField& f, sqlite3_value* v, char* dst, std::string& err)
{
    std::memset(dst, ' ', f.length);
    int vt = sqlite3_value_type(v);
    if (vt == SQLITE_NULL) return true;
    std::string_view text(reinterpret_cast<const char*>(sqlite3_value_text(v)), size_t(sqlite3_value_bytes(v)));
    switch (f.type) {
    case 'C': {
        size_t n = Utf8Cut(text, f.length);
        std::memcpy(dst, text.data(), n);
        return true;
    }
    case 'N':
    case 'F': {
        std::string num;
        if (vt == SQLITE_INTEGER) {
            num = std::to_string(sqlite3_value_int64(v));
        } else if (vt == SQLITE_FLOAT) {
            char buf[64];
            auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_value_double(v), std::chars_format::fixed);
            num.assign(buf, r.ptr);
        } else {
            num = Trim(text);
            if (num.empty()) return true;
        }
        std::string out;
        if (!RoundDecimal(num, f.decimals, out)) {
            err = "'" + std::string(text) + "' is not a number for field " + f.name;
            return false;
        }
        if (out.size() > f.length) {
            err = "value " + out + " does not fit field " + f.name;
            return false;
        }
        std::memcpy(dst + (f.length - out.size()), out.data(), out.size());
        return true;
    }
    case 'D': {
        if (Trim(text).empty()) return true;
        int y, m, d;
        if (!ParseDate(text, y, m, d)) {
            err = "'" + std::string(text) + "' is not a date for field " + f.name;
            return false;
        }
        char buf[40];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", y % 10000, m % 100, d % 100);
        std::memcpy(dst, buf, 8);
        return true;
    }
    case 'L': {
        std::string s = Upper(Trim(text));
        if (s.empty()) return true;
        char c = s[0];
        if (c == 'T' || c == 'Y' || s == "1") dst[0] = 'T';
        else if (c == 'F' || c == 'N' || s == "0") dst[0] = 'F';
        else if (c == '?') dst[0] = '?';
        else {
            err = "'" + std::string(text) + "' is not a logical value for field " + f.name;
            return false;
        }
        return true;
    }
    case 'M': {
        if (text.empty()) return true;
        uint32_t block = 0;
        if (!t->file->WriteMemo(text, block, err)) return false;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%10u", block);
        std::memcpy(dst, buf, 10);
        return true;
    }
    default:
        err = "field " + f.name + " cannot be written";
        return false;
    }
}

// Gives SQL the value of a field; blank fields are NULL.
void DecodeField(DbfTable* t, DbfCursor* c, const DbfField& f, const char* src, sqlite3_context* ctx)
{
    std::string_view raw(src, f.length);
    size_t b = 0, e = raw.size();
    while (e > 0 && (raw[e - 1] == ' ' || raw[e - 1] == '\0')) --e;
    if (f.type != 'C')
        while (b < e && raw[b] == ' ') ++b;
    if (b == e) {
        sqlite3_result_null(ctx);
        return;
    }
    std::string_view v = raw.substr(b, e - b);
    switch (f.type) {
    case 'N':
    case 'F': {
        while (!v.empty() && v.front() == '*') v.remove_prefix(1);
        if (v.empty()) {
            sqlite3_result_null(ctx);
            return;
        }
        if (v.find_first_of(".,eE") == std::string_view::npos) {
            int64_t x = 0;
            auto r = std::from_chars(v.data() + (v.front() == '+'), v.data() + v.size(), x);
            if (r.ec == std::errc() && r.ptr == v.data() + v.size()) {
                sqlite3_result_int64(ctx, x);
                return;
            }
        }
        // Up to 15 digits: the digits as an integer over a power of ten is
        // exact on both sides, so one division rounds as strtod would.
        {
            static const double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                            1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
            size_t k = 0;
            bool neg = false;
            if (k < v.size() && (v[k] == '-' || v[k] == '+')) neg = v[k++] == '-';
            int64_t m = 0;
            int digits = 0, scale = -1;
            bool ok = k < v.size();
            for (; k < v.size() && ok; ++k) {
                char ch = v[k];
                if (ch >= '0' && ch <= '9') {
                    m = m * 10 + (ch - '0');
                    if (++digits > 15) ok = false;
                    if (scale >= 0) ++scale;
                } else if ((ch == '.' || ch == ',') && scale < 0) {
                    scale = 0;
                } else {
                    ok = false;
                }
            }
            if (ok && digits > 0) {
                double d = double(m) / kPow10[scale < 0 ? 0 : scale];
                sqlite3_result_double(ctx, neg ? -d : d);
                return;
            }
        }
        std::string s(v);
        for (char& ch : s)
            if (ch == ',') ch = '.';
        char* end = nullptr;
        double d = std::strtod(s.c_str(), &end);
        if (end != s.c_str()) sqlite3_result_double(ctx, d);
        else sqlite3_result_text(ctx, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return;
    }
    case 'D': {
        if (v.size() != 8 || v.find_first_not_of('0') == std::string_view::npos) {
            if (v.find_first_not_of('0') == std::string_view::npos) sqlite3_result_null(ctx);
            else sqlite3_result_text(ctx, v.data(), int(v.size()), SQLITE_TRANSIENT);
            return;
        }
        char buf[11] = {v[0], v[1], v[2], v[3], '-', v[4], v[5], '-', v[6], v[7], 0};
        sqlite3_result_text(ctx, buf, 10, SQLITE_TRANSIENT);
        return;
    }
    case 'L': {
        char ch = char(std::toupper(static_cast<unsigned char>(v[0])));
        if (ch == 'T' || ch == 'Y') sqlite3_result_text(ctx, "T", 1, SQLITE_STATIC);
        else if (ch == 'F' || ch == 'N') sqlite3_result_text(ctx, "F", 1, SQLITE_STATIC);
        else sqlite3_result_null(ctx);
        return;
    }
    case 'M': {
        uint32_t block = 0;
        std::from_chars(v.data(), v.data() + v.size(), block);
        std::string err;
        if (block == 0) {
            sqlite3_result_null(ctx);
        } else if (!t->file->ReadMemo(block, c->memo, err)) {
            sqlite3_result_error(ctx, err.c_str(), -1);
        } else if (c->memo.empty()) {
            sqlite3_result_null(ctx);
        } else {
            sqlite3_result_text(ctx, c->memo.data(), int(c->memo.size()), SQLITE_TRANSIENT);
        }
        return;
    }
    default:
        sqlite3_result_text(ctx, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return;
    }
}

int DeclareTable(sqlite3* db, DbfTable* t)
{
    std::string sql = "CREATE TABLE x(";
    const auto& fields = t->file->Fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) sql += ", ";
        sql += QuoteIdent(fields[i].name) + " " + DeclaredType(fields[i]);
    }
    sql += ")";
    return sqlite3_declare_vtab(db, sql.c_str());
}

int XCreate(sqlite3* db, void*, int argc, const char* const* argv, sqlite3_vtab** out, char** errOut)
{
    if (argc < 4) {
        *errOut = sqlite3_mprintf("dbf: the table's file is missing");
        return SQLITE_ERROR;
    }
    std::string path = Unquote(Trim(argv[3]));
    std::string err;
    if (argc > 4) {
        std::vector<DbfField> fields;
        for (int i = 4; i < argc; ++i) {
            DbfField f;
            if (!ParseFieldDefinition(argv[i], f, err)) {
                *errOut = sqlite3_mprintf("%s", err.c_str());
                return SQLITE_ERROR;
            }
            fields.push_back(std::move(f));
        }
        if (!DbfFile::Create(path, std::move(fields), err)) {
            *errOut = sqlite3_mprintf("%s", err.c_str());
            return SQLITE_ERROR;
        }
        unlink(IndexPathFor(path).c_str());
    }
    auto file = DbfFile::Open(path, err);
    if (!file) {
        *errOut = sqlite3_mprintf("%s", err.c_str());
        return SQLITE_ERROR;
    }
    auto t = std::make_unique<DbfTable>();
    *static_cast<sqlite3_vtab*>(t.get()) = {};
    t->file = std::move(file);
    int rc = DeclareTable(db, t.get());
    if (rc != SQLITE_OK) {
        *errOut = sqlite3_mprintf("dbf: %s", sqlite3_errmsg(db));
        return rc;
    }
    *out = t.release();
    return SQLITE_OK;
}

int XDisconnect(sqlite3_vtab* v)
{
    delete Tab(v);
    return SQLITE_OK;
}

int XDestroy(sqlite3_vtab* v)
{
    DbfTable* t = Tab(v);
    if (g_keepFiles) {
        delete t;
        return SQLITE_OK;
    }
    std::string path = t->file->Path();
    bool memo = t->file->HasMemo();
    delete t;
    unlink(path.c_str());
    if (memo) unlink(MemoPathFor(path).c_str());
    unlink(IndexPathFor(path).c_str());
    return SQLITE_OK;
}

int XBestIndex(sqlite3_vtab* v, sqlite3_index_info* info)
{
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.usable && c.iColumn == -1 && c.op == SQLITE_INDEX_CONSTRAINT_EQ) {
            info->idxNum = 1;
            info->aConstraintUsage[i].argvIndex = 1;
            info->aConstraintUsage[i].omit = 1;
            info->estimatedCost = 1;
            info->estimatedRows = 1;
            info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
            return SQLITE_OK;
        }
    }
    uint32_t count = 0;
    std::string err;
    Tab(v)->file->ReadCount(count, err);
    info->idxNum = 0;
    info->estimatedRows = std::max<uint32_t>(count, 1);
    info->estimatedCost = double(std::max<uint32_t>(count, 1)) * 2.0;
    return SQLITE_OK;
}

int XOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out)
{
    auto* c = new DbfCursor;
    *static_cast<sqlite3_vtab_cursor*>(c) = {};
    *out = c;
    return SQLITE_OK;
}

int XClose(sqlite3_vtab_cursor* c)
{
    delete Cur(c);
    return SQLITE_OK;
}

const char* Record(DbfCursor* c, DbfTable* t)
{
    return c->buf.data() + size_t(c->recno - c->bufFirst) * t->file->RecordLength();
}

// Moves to the next live record at or after recno.
int Seek(DbfCursor* c, DbfTable* t, uint32_t recno)
{
    const uint32_t rl = t->file->RecordLength();
    for (;;) {
        if (recno == 0 || recno > c->count) {
            c->eof = true;
            return SQLITE_OK;
        }
        if (recno < c->bufFirst || recno >= c->bufFirst + c->bufCount) {
            uint32_t chunk = c->only ? 1 : std::max<uint32_t>(1, 65536 / rl);
            chunk = std::min(chunk, c->count - recno + 1);
            c->buf.resize(size_t(chunk) * rl);
            c->bufFirst = recno;
            c->bufCount = t->file->ReadRecords(recno, chunk, c->buf.data());
            if (c->bufCount == 0) {
                c->eof = true;
                return SQLITE_OK;
            }
        }
        c->recno = recno;
        if (Record(c, t)[0] != '*') {
            c->eof = false;
            return SQLITE_OK;
        }
        if (c->only) {
            c->eof = true;
            return SQLITE_OK;
        }
        ++recno;
    }
}

int XFilter(sqlite3_vtab_cursor* cur, int idxNum, const char*, int argc, sqlite3_value** argv)
{
    DbfCursor* c = Cur(cur);
    DbfTable* t = Tab(cur->pVtab);
    std::string err;
    if (!t->file->ReadCount(c->count, err)) return SetError(t, err);
    c->bufFirst = c->bufCount = 0;
    c->only = 0;
    if (idxNum == 1 && argc == 1) {
        sqlite3_int64 id = sqlite3_value_int64(argv[0]);
        if (sqlite3_value_numeric_type(argv[0]) != SQLITE_INTEGER || id < 1 || id > c->count) {
            c->eof = true;
            return SQLITE_OK;
        }
        c->only = uint32_t(id);
        return Seek(c, t, c->only);
    }
    return Seek(c, t, 1);
}

int XNext(sqlite3_vtab_cursor* cur)
{
    DbfCursor* c = Cur(cur);
    if (c->only) {
        c->eof = true;
        return SQLITE_OK;
    }
    return Seek(c, Tab(cur->pVtab), c->recno + 1);
}

int XEof(sqlite3_vtab_cursor* cur) { return Cur(cur)->eof; }

int XColumn(sqlite3_vtab_cursor* cur, sqlite3_context* ctx, int i)
{
    DbfCursor* c = Cur(cur);
    DbfTable* t = Tab(cur->pVtab);
    const DbfField& f = t->file->Fields()[size_t(i)];
    // An UPDATE that leaves a memo alone need not read it.
    if (f.type == 'M' && sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
    DecodeField(t, c, f, Record(c, t) + 1 + f.offset, ctx);
    return SQLITE_OK;
}

int XRowid(sqlite3_vtab_cursor* cur, sqlite3_int64* id)
{
    *id = Cur(cur)->recno;
    return SQLITE_OK;
}

void BeginJournal(DbfTable* t)
{
    if (t->inTrans) return;
    t->startMemo = t->file->MemoSize();
    t->journal.clear();
    t->savepoints.clear();
    t->inTrans = true;
}

// Restores the records changed after the journal's position `upto`. Appends
// are cut off the file's end when nothing follows them, else left deleted;
// records of other connections are never touched.
void Undo(DbfTable* t, size_t upto, uint64_t memo)
{
    std::string err;
    std::vector<uint32_t> appended;
    for (size_t i = t->journal.size(); i > upto; --i) {
        const auto& e = t->journal[i - 1];
        if (e.before.empty()) {
            t->file->MarkDeleted(e.recno, err);
            appended.push_back(e.recno);
        } else {
            t->file->WriteRecord(e.recno, e.before.data(), err);
        }
    }
    t->journal.resize(upto);
    t->file->CutBack(appended, err);
    t->file->CutBackMemo(memo);
    t->keysValid = false;
}

bool CheckUnique(DbfTable* t, const char* rec, uint32_t self, std::string& err)
{
    if (!HasUnique(t)) return true;
    if (!EnsureKeys(t, err)) return false;
    std::string key;
    for (size_t i = 0; i < t->indexes.size(); ++i) {
        if (!t->indexes[i].unique || !IndexKey(*t->file, t->indexes[i], rec, key)) continue;
        auto it = t->keys[i].find(key);
        if (it != t->keys[i].end() && it->second != self) {
            err = "UNIQUE constraint failed: index " + t->indexes[i].name;
            return false;
        }
    }
    return true;
}

void UpdateKeys(DbfTable* t, const char* before, const char* after, uint32_t recno)
{
    if (!HasUnique(t) || !t->keysValid) return;
    std::string key;
    for (size_t i = 0; i < t->indexes.size(); ++i) {
        if (!t->indexes[i].unique) continue;
        if (before && IndexKey(*t->file, t->indexes[i], before, key)) t->keys[i].erase(key);
        if (after && IndexKey(*t->file, t->indexes[i], after, key)) t->keys[i][key] = recno;
    }
}

int XUpdate(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* rowid)
{
    DbfTable* t = Tab(v);
    DbfFile& f = *t->file;
    const uint32_t rl = f.RecordLength();
    std::string err;
    BeginJournal(t);
    RefreshIndexes(t);
    if (HasUnique(t) && !EnsureKeys(t, err)) return SetError(v, err);

    std::string before;
    uint32_t recno = 0;
    if (sqlite3_value_type(argv[0]) != SQLITE_NULL) {
        sqlite3_int64 id = sqlite3_value_int64(argv[0]);
        uint32_t count = 0;
        if (!f.ReadCount(count, err)) return SetError(v, err);
        if (id < 1 || id > count) return SetError(v, "no record " + std::to_string(id) + " in " + f.Path());
        recno = uint32_t(id);
        before.resize(rl);
        if (f.ReadRecords(recno, 1, before.data()) != 1) return SetError(v, "cannot read " + f.Path());
    }
    if (argc == 1) {  // DELETE
        std::string rec = before;
        rec[0] = '*';
        t->journal.push_back({recno, before});
        if (!f.WriteRecord(recno, rec.data(), err)) return SetError(v, err);
        UpdateKeys(t, before.data(), nullptr, recno);
        StampKeys(t);
        return SQLITE_OK;
    }
    if (recno && sqlite3_value_type(argv[1]) != SQLITE_NULL && sqlite3_value_int64(argv[1]) != recno)
        return SetError(v, "the record number of a dBase row cannot change");
    std::string& rec = t->scratch;
    rec.assign(rl, ' ');
    const auto& fields = f.Fields();
    for (size_t i = 0; i < fields.size() && int(i) + 2 < argc; ++i) {
        const DbfField& fld = fields[i];
        sqlite3_value* val = argv[i + 2];
        // An unchanged memo keeps its block rather than being copied again.
        if (recno && fld.type == 'M' && sqlite3_value_nochange(val)) {
            std::memcpy(rec.data() + 1 + fld.offset, before.data() + 1 + fld.offset, fld.length);
            continue;
        }
        if (!EncodeField(t, fld, val, rec.data() + 1 + fld.offset, err)) return SetError(v, err);
    }
    if (!CheckUnique(t, rec.data(), recno, err)) {
        SetError(v, err);
        return SQLITE_CONSTRAINT;
    }
    if (recno) {
        t->journal.push_back({recno, before});
        if (!f.WriteRecord(recno, rec.data(), err)) return SetError(v, err);
        UpdateKeys(t, before.data(), rec.data(), recno);
    } else {
        if (!f.AppendRecord(rec.data(), recno, err)) return SetError(v, err);
        t->journal.push_back({recno, std::string()});
        *rowid = recno;
        UpdateKeys(t, nullptr, rec.data(), recno);
    }
    StampKeys(t);
    return SQLITE_OK;
}

int XBegin(sqlite3_vtab* v)
{
    BeginJournal(Tab(v));
    return SQLITE_OK;
}

int XSync(sqlite3_vtab*) { return SQLITE_OK; }

int XCommit(sqlite3_vtab* v)
{
    DbfTable* t = Tab(v);
    t->inTrans = false;
    t->file->ForgetMemoWrites();
    t->journal.clear();
    t->journal.shrink_to_fit();
    t->savepoints.clear();
    return SQLITE_OK;
}

int XRollback(sqlite3_vtab* v)
{
    DbfTable* t = Tab(v);
    if (t->inTrans) Undo(t, 0, t->startMemo);
    return XCommit(v);
}

int XSavepoint(sqlite3_vtab* v, int level)
{
    DbfTable* t = Tab(v);
    BeginJournal(t);
    while (!t->savepoints.empty() && t->savepoints.back().level >= level) t->savepoints.pop_back();
    t->savepoints.push_back({level, t->journal.size(), t->file->MemoSize()});
    return SQLITE_OK;
}

int XRelease(sqlite3_vtab* v, int level)
{
    DbfTable* t = Tab(v);
    while (!t->savepoints.empty() && t->savepoints.back().level >= level) t->savepoints.pop_back();
    return SQLITE_OK;
}

int XRollbackTo(sqlite3_vtab* v, int level)
{
    DbfTable* t = Tab(v);
    while (!t->savepoints.empty() && t->savepoints.back().level > level) t->savepoints.pop_back();
    if (!t->savepoints.empty() && t->savepoints.back().level == level) {
        const Savepoint& s = t->savepoints.back();
        Undo(t, s.journal, s.memo);
    }
    return SQLITE_OK;
}

int XRename(sqlite3_vtab*, const char*) { return SQLITE_OK; }

sqlite3_module g_module = {
    /* iVersion */ 2,
    XCreate, XCreate, XBestIndex, XDisconnect, XDestroy,
    XOpen, XClose, XFilter, XNext, XEof, XColumn, XRowid,
    XUpdate, XBegin, XSync, XCommit, XRollback,
    /* xFindFunction */ nullptr, XRename,
    XSavepoint, XRelease, XRollbackTo,
    /* xShadowName */ nullptr,
};

}  // namespace

thread_local bool g_keepFiles = false;

std::string DeclaredType(const DbfField& f)
{
    switch (f.type) {
    case 'C': return "CHAR(" + std::to_string(f.length) + ")";
    case 'N': return "NUMERIC(" + std::to_string(f.length) + "," + std::to_string(f.decimals) + ")";
    case 'F': return "FLOAT(" + std::to_string(f.length) + "," + std::to_string(f.decimals) + ")";
    case 'D': return "DATE";
    case 'L': return "LOGICAL";
    case 'M': return "MEMO";
    default: return std::string("CHAR(") + std::to_string(f.length) + ")";
    }
}

bool ParseFieldDefinition(const std::string& textIn, DbfField& field, std::string& err)
{
    std::string text = Trim(textIn);
    size_t i = 0;
    std::string name;
    if (!text.empty() && (text[0] == '"' || text[0] == '[')) {
        char q = text[0] == '[' ? ']' : '"';
        size_t e = text.find(q, 1);
        if (e == std::string::npos) {
            err = "unterminated column name in '" + text + "'";
            return false;
        }
        name = text.substr(1, e - 1);
        i = e + 1;
    } else {
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '(') ++i;
        name = text.substr(0, i);
    }
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t ts = i;
    while (i < text.size() && (std::isalpha(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
    std::string type = Upper(text.substr(ts, i - ts));
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    long a = -1, b = -1;
    if (i < text.size() && text[i] == '(') {
        a = std::strtol(text.c_str() + i + 1, nullptr, 10);
        size_t comma = text.find(',', i);
        size_t close = text.find(')', i);
        if (close == std::string::npos) {
            err = "unterminated type in '" + text + "'";
            return false;
        }
        if (comma != std::string::npos && comma < close) b = std::strtol(text.c_str() + comma + 1, nullptr, 10);
    }
    field = DbfField{};
    field.name = name;
    auto width = [&](long def, long max) { return uint8_t(a < 1 ? def : std::min(a, max)); };
    if (type == "CHAR" || type == "CHARACTER" || type == "VARCHAR" || type == "VARCHAR2") {
        if (a > 254) {
            field.type = 'M';
        } else {
            field.type = 'C';
            field.length = width(1, 254);
        }
    } else if (type == "NUMERIC" || type == "DECIMAL" || type == "NUMBER" || type == "DEC") {
        field.type = 'N';
        field.length = width(20, 20);
        field.decimals = uint8_t(b < 0 ? 0 : std::min<long>(b, 18));
        if (field.decimals && field.decimals + 2 > field.length) field.decimals = uint8_t(field.length - 2);
    } else if (type == "INTEGER" || type == "INT") {
        field.type = 'N';
        field.length = 11;
    } else if (type == "SMALLINT") {
        field.type = 'N';
        field.length = 6;
    } else if (type == "FLOAT" || type == "REAL" || type == "DOUBLE") {
        field.type = 'F';
        field.length = width(20, 20);
        field.decimals = uint8_t(b < 0 ? (a < 1 ? 10 : 0) : std::min<long>(b, 18));
        if (field.decimals && field.decimals + 2 > field.length) field.decimals = uint8_t(field.length - 2);
    } else if (type == "DATE") {
        field.type = 'D';
    } else if (type == "LOGICAL" || type == "BOOLEAN" || type == "BOOL") {
        field.type = 'L';
    } else if (type == "MEMO" || type == "TEXT" || type == "LONG" || type == "CLOB" || type == "BLOB") {
        field.type = 'M';
    } else if (type == "TIMESTAMP") {
        field.type = 'C';
        field.length = 26;
    } else if (type == "TIME") {
        field.type = 'C';
        field.length = 8;
    } else {
        err = "unknown column type '" + type + "' for dBase column " + name;
        return false;
    }
    std::vector<DbfField> one{field};
    if (!DbfFile::CheckFields(one, err)) return false;
    field = one[0];
    return true;
}

std::string IndexPathFor(const std::string& dbfPath)
{
    std::string p = dbfPath;
    size_t dot = p.rfind('.');
    size_t slash = p.rfind('/');
    bool lower = false;
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        lower = dot + 1 < p.size() && std::islower(static_cast<unsigned char>(p[dot + 1]));
        p.resize(dot);
    }
    return p + (lower ? ".qix" : ".QIX");
}

std::vector<DbfIndex> LoadIndexes(const std::string& dbfPath)
{
    std::vector<DbfIndex> out;
    std::ifstream in(IndexPathFor(dbfPath));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, name, cols;
        if (!(ls >> kind >> name >> cols)) continue;
        DbfIndex ix;
        ix.unique = kind == "UNIQUE";
        ix.name = name;
        std::string col;
        std::istringstream cs(cols);
        while (std::getline(cs, col, ',')) ix.columns.push_back(col);
        out.push_back(std::move(ix));
    }
    return out;
}

namespace {

bool SaveIndexes(const std::string& dbfPath, const std::vector<DbfIndex>& list, std::string& err)
{
    std::string path = IndexPathFor(dbfPath);
    if (list.empty()) {
        unlink(path.c_str());
        return true;
    }
    std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& ix : list) {
            out << (ix.unique ? "UNIQUE " : "INDEX ") << ix.name << ' ';
            for (size_t i = 0; i < ix.columns.size(); ++i) out << (i ? "," : "") << ix.columns[i];
            out << '\n';
        }
        if (!out.flush()) {
            err = "cannot write " + tmp;
            return false;
        }
    }
    if (rename(tmp.c_str(), path.c_str()) != 0) {
        err = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

bool CreateDbfIndex(const std::string& dbfPath, const DbfIndex& index, std::string& err)
{
    auto file = DbfFile::Open(dbfPath, err);
    if (!file) return false;
    for (const auto& col : index.columns) {
        bool found = false;
        for (const auto& f : file->Fields()) found |= strcasecmp(f.name.c_str(), col.c_str()) == 0;
        if (!found || col.find_first_of(", \t\n") != std::string::npos) {
            err = "no such column: " + col;
            return false;
        }
    }
    if (index.name.empty() || index.name.find_first_of(" \t\n,") != std::string::npos) {
        err = "invalid index name '" + index.name + "'";
        return false;
    }
    auto list = LoadIndexes(dbfPath);
    for (const auto& ix : list) {
        if (strcasecmp(ix.name.c_str(), index.name.c_str()) == 0) {
            err = "index " + index.name + " already exists";
            return false;
        }
    }
    if (index.unique) {
        std::unordered_map<std::string, uint32_t> seen;
        std::string key;
        bool dup = false;
        bool ok = ScanRecords(*file, [&](uint32_t recno, const char* rec) {
            if (IndexKey(*file, index, rec, key) && !seen.emplace(key, recno).second) {
                dup = true;
                return false;
            }
            return true;
        });
        if (!ok) {
            err = "cannot read " + dbfPath;
            return false;
        }
        if (dup) {
            err = "UNIQUE constraint failed: index " + index.name + " has duplicate keys";
            return false;
        }
    }
    list.push_back(index);
    return SaveIndexes(dbfPath, list, err);
}

bool DropDbfIndex(const std::string& dbfPath, const std::string& name)
{
    auto list = LoadIndexes(dbfPath);
    for (size_t i = 0; i < list.size(); ++i) {
        if (strcasecmp(list[i].name.c_str(), name.c_str()) == 0) {
            list.erase(list.begin() + long(i));
            std::string err;
            return SaveIndexes(dbfPath, list, err);
        }
    }
    return false;
}

int RegisterDbfModule(sqlite3* db)
{
    return sqlite3_create_module_v2(db, "dbf", &g_module, nullptr, nullptr);
}

}  // namespace qe
