#include "qelib/dbfvtab.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <ctime>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "qelib/dbffield.h"
#include "qelib/dbfindex.h"
#include "qelib/dbfkeys.h"
#include "qelib/qewait.h"
#include "qelib/sqltext.h"

namespace qe {

namespace {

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

// Records' images before this transaction changed them, `changed` of them
// from recno on, one after the other at `at` of the table's images
// (`befores`); or, with `appended` above 0, records the transaction
// appended, `appended` of them from recno on. A run of consecutive records
// is one entry, not one per record.
struct JournalEntry {
    uint32_t recno;
    uint32_t appended = 0;
    size_t at = 0;
    uint32_t changed = 0;
};

// The images kept for an undo: in memory up to a bound, then in an
// unlinked temporary file, so that a statement over many rows holds a
// bounded amount of memory whatever the table's size. An image is whole in
// one place or the other.
class BeforeImages {
public:
    size_t Size() const { return spilled_ + mem_.size(); }

    bool Append(const char* image, size_t n, std::string& err)
    {
        if (mem_.size() + n > kInMemory && !Spill(err)) return false;
        mem_.append(image, n);
        return true;
    }

    // n bytes from `at` into out.
    bool Read(size_t at, size_t n, std::string& out) const
    {
        out.resize(n);
        if (at >= spilled_) {
            if (at - spilled_ + n > mem_.size()) return false;
            std::memcpy(out.data(), mem_.data() + (at - spilled_), n);
            return true;
        }
        for (size_t done = 0; done < n;) {
            const ssize_t got = pread(fd_, out.data() + done, n - done, off_t(at + done));
            if (got <= 0) return false;
            done += size_t(got);
        }
        return true;
    }

    // Drops every image from `to` on.
    void Resize(size_t to)
    {
        if (to >= spilled_) {
            mem_.resize(to - spilled_);
        } else {
            mem_.clear();
            spilled_ = to;
        }
    }

    void Clear()
    {
        mem_.clear();
        spilled_ = 0;
        if (mem_.capacity() > 2 * kInMemory) mem_.shrink_to_fit();
        if (fd_ >= 0) {
            // The file's room goes back too.
            close(fd_);
            fd_ = -1;
        }
    }

    BeforeImages() = default;
    BeforeImages(const BeforeImages&) = delete;
    BeforeImages& operator=(const BeforeImages&) = delete;
    ~BeforeImages()
    {
        if (fd_ >= 0) close(fd_);
    }

private:
    static constexpr size_t kInMemory = 4u << 20;

    bool Spill(std::string& err)
    {
        if (mem_.empty()) return true;
        if (fd_ < 0) {
            const char* dir = std::getenv("TMPDIR");
            if (!dir || !*dir) dir = "/tmp";
            fd_ = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            if (fd_ < 0) {
                std::string path = std::string(dir) + "/qe-undo-XXXXXX";
                fd_ = mkostemp(path.data(), O_CLOEXEC);
                if (fd_ >= 0) unlink(path.c_str());
            }
            if (fd_ < 0) {
                err = std::string("cannot make a temporary file for the undo list: ") + std::strerror(errno);
                return false;
            }
        }
        for (size_t done = 0; done < mem_.size();) {
            const ssize_t put = pwrite(fd_, mem_.data() + done, mem_.size() - done, off_t(spilled_ + done));
            if (put <= 0) {
                err = std::string("cannot write the undo list: ") + std::strerror(errno);
                return false;
            }
            done += size_t(put);
        }
        spilled_ += mem_.size();
        mem_.clear();
        return true;
    }

    std::string mem_;
    size_t spilled_ = 0;
    int fd_ = -1;
};

struct Savepoint {
    int level;
    size_t journal;
    uint64_t memo;
};

struct DbfTable : sqlite3_vtab {
    sqlite3* db = nullptr;
    std::unique_ptr<DbfFile> file;
    std::vector<DbfIndex> indexes;
    // Why its index list cannot be read; empty when it can.
    std::string indexError;
    // The fields of its unique indexes: (offset after the deleted flag,
    // length).
    std::vector<std::pair<uint32_t, uint32_t>> uniqueFields;
    struct timespec indexStamp {};
    // The write-lock hold and index-list generation the list was read in.
    uint64_t indexHold = 0;
    uint64_t indexGen = 0;
    // Keys of the unique indexes, by index, each mapped to its record
    // (bounded in memory: a large set is kept on disk).
    std::vector<std::unique_ptr<KeySet>> keys;
    bool keysValid = false;
    struct timespec keyStamp {};
    off_t keySize = -1;
    // The write-lock hold the keys were last checked in: no other handle
    // changes the file while it lasts, so they are checked once a hold and
    // stamped once, before the lock goes (stampPending).
    uint64_t keyHold = 0;
    bool stampPending = false;
    // Transaction journal.
    bool inTrans = false;
    uint64_t startMemo = 0;
    std::vector<JournalEntry> journal;
    BeforeImages befores;
    std::vector<Savepoint> savepoints;
    // A row's new and old record, their room kept from row to row.
    std::string scratch, before;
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

// Damage the table's file found, or an undo journal it set aside, becomes
// the warning of the statement.
void PassNote(DbfTable* t)
{
    std::string note;
    if (t->file->TakeDamage(note) && g_damageNote.empty()) g_damageNote = note;
}

int SetError(sqlite3_vtab* v, const std::string& msg)
{
    sqlite3_free(v->zErrMsg);
    v->zErrMsg = sqlite3_mprintf("%s", msg.c_str());
    return SQLITE_ERROR;
}

// A lock refused: busy when another holder kept it for the whole wait,
// interrupted when the host asked the statement to stop meanwhile.
int LockError(sqlite3_vtab* v, const std::string& msg, bool busy)
{
    SetError(v, msg);
    return StopAsked() ? SQLITE_INTERRUPT : busy ? SQLITE_BUSY : SQLITE_ERROR;
}

// Tables of the module by connection, for index changes made by a
// connection that holds a table's write lock.
std::mutex g_tablesMutex;
std::unordered_multimap<sqlite3*, DbfTable*> g_tables;

void Register(DbfTable* t)
{
    std::lock_guard<std::mutex> lock(g_tablesMutex);
    g_tables.emplace(t->db, t);
}

void Unregister(DbfTable* t)
{
    std::lock_guard<std::mutex> lock(g_tablesMutex);
    auto [from, to] = g_tables.equal_range(t->db);
    for (auto it = from; it != to; ++it) {
        if (it->second == t) {
            g_tables.erase(it);
            return;
        }
    }
}

// Index lists change only under the table's write lock (through this
// process's counted changes when the lock is ours), so a writer reads the
// list once per hold of the lock; without the lock, whenever its file
// changed.
void RefreshIndexes(DbfTable* t)
{
    const uint64_t hold = t->file->WriteHold();
    const uint64_t gen = IndexListGeneration();
    if (hold != 0 && hold == t->indexHold && gen == t->indexGen) return;
    struct timespec ts {};
    StatStamp(IndexPathFor(t->file->Path()), ts);
    if (!SameStamp(ts, t->indexStamp)) {
        // An index list that cannot be read refuses every write to the
        // table (indexError) until it is mended.
        t->indexError.clear();
        if (!ReadIndexes(t->file->Path(), t->file->Fields(), t->indexes, t->indexError)) t->indexes.clear();
        t->uniqueFields.clear();
        for (const auto& ix : t->indexes) {
            if (!ix.unique) continue;
            for (const auto& col : ix.columns)
                for (const auto& fld : t->file->Fields())
                    if (strcasecmp(fld.name.c_str(), col.c_str()) == 0)
                        t->uniqueFields.emplace_back(fld.offset, fld.length);
        }
        t->indexStamp = ts;
        t->keysValid = false;
    }
    t->indexHold = hold;
    t->indexGen = gen;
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
    const uint64_t hold = t->file->WriteHold();
    if (t->keysValid && hold != 0 && hold == t->keyHold) return true;
    t->keyHold = hold;
    struct timespec ts {};
    off_t size = -1;
    StatStamp(t->file->Path(), ts, &size);
    if (t->keysValid && SameStamp(ts, t->keyStamp) && size == t->keySize) return true;
    t->keysValid = false;
    t->keys.clear();
    for (size_t i = 0; i < t->indexes.size(); ++i) t->keys.push_back(std::make_unique<KeySet>());
    std::string key;
    bool put = true;
    bool ok = ScanRecords(*t->file, [&](uint32_t recno, const char* rec) {
        for (size_t i = 0; i < t->indexes.size() && put; ++i)
            if (t->indexes[i].unique && IndexKey(*t->file, t->indexes[i], rec, key))
                put = t->keys[i]->Put(key, recno, err);
        return put;
    });
    if (!ok || !put) {
        if (!ok) err = "cannot read " + t->file->Path();
        t->keys.clear();
        return false;
    }
    t->keysValid = true;
    return true;
}

void StampKeys(DbfTable* t)
{
    if (!t->keysValid) return;
    const uint64_t hold = t->file->WriteHold();
    if (hold != 0 && hold == t->keyHold) {
        t->stampPending = true;
        return;
    }
    StatStamp(t->file->Path(), t->keyStamp, &t->keySize);
}

// The stamp of keys changed under the write lock, taken while the lock
// still keeps other writers out (the count the appends left pending is
// written first); keys that cannot be stamped are rebuilt at their next use.
void StampHeldKeys(DbfTable* t)
{
    if (!t->stampPending) return;
    t->stampPending = false;
    std::string err;
    if (t->keysValid && t->file->FlushCount(err)) StatStamp(t->file->Path(), t->keyStamp, &t->keySize);
    else t->keysValid = false;
}

int DeclareTable(sqlite3* db, DbfTable* t)
{
    std::string sql = "CREATE TABLE x(";
    const auto& fields = t->file->Fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) sql += ", ";
        sql += QuoteName(fields[i].name) + " " + DeclaredType(fields[i]);
        // A wide number's numerals sort and group by their value.
        if (WideNumberField(fields[i])) sql += std::string(" COLLATE ") + kNumeralCollation;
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
    std::string path = Unquote(TrimBlanks(argv[3]));
    std::string err;
    if (argc > 4) {
        std::vector<DbfField> fields;
        std::vector<std::string> notNull;
        uint8_t driver = kCreatedDriver;
        for (int i = 4; i < argc; ++i) {
            if (strcasecmp(TrimBlanks(argv[i]).c_str(), "CODEPAGE UTF8") == 0) {
                driver = kNoCodePageDriver;
                continue;
            }
            DbfField f;
            bool required = false;
            if (!ParseFieldDefinition(argv[i], f, err, &required)) {
                *errOut = sqlite3_mprintf("%s", err.c_str());
                return SQLITE_ERROR;
            }
            if (required) notNull.push_back(f.name);
            fields.push_back(std::move(f));
        }
        if (!DbfFile::Create(path, std::move(fields), err, driver)) {
            *errOut = sqlite3_mprintf("%s", err.c_str());
            return SQLITE_ERROR;
        }
        UnlinkDurably(IndexPathFor(path));
        NoteIndexListChange();
        // The .DBF format has no NOT NULL: the columns are listed beside it.
        if (!SetDbfNotNull(path, notNull, err)) {
            *errOut = sqlite3_mprintf("%s", err.c_str());
            return SQLITE_ERROR;
        }
    }
    auto file = DbfFile::Open(path, err);
    if (!file) {
        *errOut = sqlite3_mprintf("%s", err.c_str());
        return SQLITE_ERROR;
    }
    auto t = std::make_unique<DbfTable>();
    *static_cast<sqlite3_vtab*>(t.get()) = {};
    t->db = db;
    t->file = std::move(file);
    PassNote(t.get());
    int rc = DeclareTable(db, t.get());
    if (rc != SQLITE_OK) {
        *errOut = sqlite3_mprintf("dbf: %s", sqlite3_errmsg(db));
        return rc;
    }
    Register(t.get());
    *out = t.release();
    return SQLITE_OK;
}

void LeaveTransaction(DbfTable* t, bool commit);

int XDisconnect(sqlite3_vtab* v)
{
    if (Tab(v)->inTrans) LeaveTransaction(Tab(v), false);
    Unregister(Tab(v));
    delete Tab(v);
    return SQLITE_OK;
}

int XDestroy(sqlite3_vtab* v)
{
    DbfTable* t = Tab(v);
    if (t->inTrans) LeaveTransaction(t, false);
    Unregister(t);
    if (g_keepFiles) {
        delete t;
        return SQLITE_OK;
    }
    std::string path = t->file->Path();
    bool memo = t->file->HasMemo();
    delete t;
    unlink(path.c_str());
    unlink(JournalPathFor(path).c_str());
    if (memo) unlink(MemoPathFor(path).c_str());
    unlink(IndexPathFor(path).c_str());
    // A dropped table stays dropped.
    SyncDirectoryOf(path);
    NoteIndexListChange();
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
    // An estimate from the file's size: it needs no lock, which another
    // program may hold.
    struct stat st {};
    const uint64_t size = stat(Tab(v)->file->Path().c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    const uint32_t count = uint32_t(std::min<uint64_t>(size / Tab(v)->file->RecordLength(), UINT32_MAX));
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
    if (!t->file->ReadCount(c->count, err)) return LockError(t, err, false);
    PassNote(t);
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
    // A column an UPDATE leaves alone is not read: its bytes are kept as
    // they are.
    if (sqlite3_vtab_nochange(ctx)) return SQLITE_OK;
    DecodeField(*t->file, c->memo, f, Record(c, t) + 1 + f.offset, ctx);
    return SQLITE_OK;
}

int XRowid(sqlite3_vtab_cursor* cur, sqlite3_int64* id)
{
    *id = Cur(cur)->recno;
    return SQLITE_OK;
}

// The tables of each connection's transaction, and the commit file of a
// transaction that changed several of them.
struct Transaction {
    std::vector<DbfTable*> tables;
    std::vector<DbfTable*> synced;  // tables whose commit flushed their bytes
    std::string commitFile;
    bool keepCommitFile = false;  // a roll-back left a journal naming it
};
std::mutex g_transactionsMutex;
std::unordered_map<sqlite3*, Transaction> g_transactions;

void JoinTransaction(DbfTable* t)
{
    std::lock_guard<std::mutex> lock(g_transactionsMutex);
    g_transactions[t->db].tables.push_back(t);
}

// Takes the table out of its transaction; the first table to commit
// removes the commit file, the point at which the transaction holds.
void LeaveTransaction(DbfTable* t, bool commit)
{
    std::lock_guard<std::mutex> lock(g_transactionsMutex);
    auto it = g_transactions.find(t->db);
    if (it == g_transactions.end()) return;
    Transaction& x = it->second;
    // The commit file's removal is on disk before any journal goes: the
    // journals then name a file that is gone, and are never applied.
    if (commit && !x.commitFile.empty()) {
        UnlinkDurably(x.commitFile);
        x.commitFile.clear();
    }
    x.tables.erase(std::remove(x.tables.begin(), x.tables.end(), t), x.tables.end());
    x.synced.erase(std::remove(x.synced.begin(), x.synced.end(), t), x.synced.end());
    if (!x.tables.empty()) return;
    // Rolled back: once no journal names the commit file, it goes.
    if (!x.commitFile.empty() && !x.keepCommitFile) UnlinkDurably(x.commitFile);
    g_transactions.erase(it);
}

// A roll-back that could not put a table back keeps its journal, and so
// the commit file the journal names, for the table's next open.
void KeepCommitFile(DbfTable* t)
{
    std::lock_guard<std::mutex> lock(g_transactionsMutex);
    auto it = g_transactions.find(t->db);
    if (it != g_transactions.end()) it->second.keepCommitFile = true;
}

// The point at which a commit holds, made on disk while a failure can
// still fail the commit (SQLite heeds xSync, not xCommit): once the last
// table of the transaction has flushed, the commit file's removal, or
// (without one) each journal's removal, with its directory flushed.
bool CommitPoint(DbfTable* t, std::string& err)
{
    std::lock_guard<std::mutex> lock(g_transactionsMutex);
    auto it = g_transactions.find(t->db);
    if (it == g_transactions.end()) return t->file->EndJournal(err);
    Transaction& x = it->second;
    if (std::find(x.synced.begin(), x.synced.end(), t) == x.synced.end()) x.synced.push_back(t);
    for (DbfTable* other : x.tables)
        if (std::find(x.synced.begin(), x.synced.end(), other) == x.synced.end()) return true;
    if (!x.commitFile.empty()) {
        // A commit file that cannot be removed stays for the roll-back.
        if (unlink(x.commitFile.c_str()) != 0 && errno != ENOENT) {
            err = "cannot remove the commit file " + x.commitFile + ": " + std::strerror(errno);
            return false;
        }
        const std::string file = x.commitFile;
        x.commitFile.clear();
        if (!SyncDirectoryOf(file)) {
            err = "cannot flush the directory of " + file + ": " + std::strerror(errno) +
                  "; the transaction may not outlive a power cut";
            return false;
        }
        return true;
    }
    for (DbfTable* other : x.tables)
        if (!other->file->EndJournal(err)) return false;
    return true;
}

// A transaction that changed several tables makes its commit file and
// names it in each table's journal (flushed) before any of them commits.
bool NameCommitFile(DbfTable* t, std::string& err)
{
    std::lock_guard<std::mutex> lock(g_transactionsMutex);
    auto it = g_transactions.find(t->db);
    if (it == g_transactions.end() || !it->second.commitFile.empty()) return true;
    Transaction& x = it->second;
    size_t changed = 0;
    for (DbfTable* other : x.tables) changed += other->file->Journalled() ? 1 : 0;
    if (changed < 2) return true;
    static std::atomic<uint64_t> serial{0};
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::string& path = t->file->Path();
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string file = dir + "/QEDBF" + std::to_string(getpid()) + "-" + std::to_string(++serial) + "-" +
                             std::to_string(uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec)) + ".TXN";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool made = fd >= 0 && fsync(fd) == 0 && dfd >= 0 && fsync(dfd) == 0;
    if (fd >= 0) close(fd);
    if (dfd >= 0) close(dfd);
    if (!made) {
        err = "cannot create " + file + ": " + std::strerror(errno);
        unlink(file.c_str());
        return false;
    }
    // From here the file stays until the transaction ends: a journal that
    // names it is rolled back only while it exists.
    x.commitFile = file;
    for (DbfTable* other : x.tables)
        if (!other->file->JournalCommitFile(file, err)) return false;
    return true;
}

void BeginJournal(DbfTable* t)
{
    if (t->inTrans) return;
    JoinTransaction(t);
    t->startMemo = t->file->MemoSize();
    t->journal.clear();
    t->befores.Clear();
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
        if (e.appended > 0) {
            for (uint32_t n = e.appended; n-- > 0;) {
                t->file->MarkDeleted(e.recno + n, err);
                appended.push_back(e.recno + n);
            }
        } else {
            const size_t rl = t->file->RecordLength();
            std::string image;
            for (uint32_t n = e.changed; n-- > 0;)
                if (t->befores.Read(e.at + size_t(n) * rl, rl, image))
                    t->file->WriteRecord(e.recno + n, image.data(), err);
        }
    }
    if (upto < t->journal.size()) t->befores.Resize(t->journal[upto].at);
    t->journal.resize(upto);
    t->file->CutBack(appended, err);
    t->file->CutBackMemo(memo);
    t->keysValid = false;
}

// Keeps a record's image before its change, for a roll-back to a savepoint,
// extending the last entry when it is the run of changes just before it and
// no savepoint marks the place between them.
bool KeepBefore(DbfTable* t, uint32_t recno, const std::string& before, std::string& err)
{
    const size_t at = t->befores.Size();
    if (!t->befores.Append(before.data(), before.size(), err)) return false;
    if (!t->journal.empty() && (t->savepoints.empty() || t->savepoints.back().journal < t->journal.size())) {
        JournalEntry& last = t->journal.back();
        if (last.changed > 0 && last.recno + last.changed == recno &&
            last.at + size_t(last.changed) * before.size() == at) {
            ++last.changed;
            return true;
        }
    }
    t->journal.push_back({recno, 0, at, 1});
    return true;
}

// Journals an appended record, extending the last entry when it is the run
// of appends just before it and no savepoint marks the place between them.
void JournalAppend(DbfTable* t, uint32_t recno)
{
    if (!t->journal.empty() && (t->savepoints.empty() || t->savepoints.back().journal < t->journal.size())) {
        JournalEntry& last = t->journal.back();
        if (last.appended > 0 && last.recno + last.appended == recno) {
            ++last.appended;
            return;
        }
    }
    t->journal.push_back({recno, 1, t->befores.Size(), 0});
}

// Whether a record changed from before to rec keeps the bytes of every
// unique key: it then cannot collide where it did not before.
bool KeepsKeys(const DbfTable* t, const char* before, const char* rec)
{
    for (const auto& [offset, length] : t->uniqueFields)
        if (std::memcmp(before + 1 + offset, rec + 1 + offset, length) != 0) return false;
    return true;
}

bool CheckUnique(DbfTable* t, const char* rec, uint32_t self, std::string& err)
{
    if (!HasUnique(t)) return true;
    if (!EnsureKeys(t, err)) return false;
    std::string key;
    for (size_t i = 0; i < t->indexes.size(); ++i) {
        if (!t->indexes[i].unique || !IndexKey(*t->file, t->indexes[i], rec, key)) continue;
        bool found = false;
        uint32_t holder = 0;
        if (!t->keys[i]->Find(key, found, holder, err)) return false;
        if (found && holder != self) {
            err = "UNIQUE constraint failed: index " + t->indexes[i].name;
            return false;
        }
    }
    return true;
}

// A column made NOT NULL refuses a blank field (which reads as NULL).
bool CheckNotNull(DbfTable* t, const char* rec, std::string& err)
{
    for (const auto& ix : t->indexes) {
        if (!ix.notNull) continue;
        for (const auto& col : ix.columns) {
            for (const auto& fld : t->file->Fields()) {
                if (strcasecmp(fld.name.c_str(), col.c_str()) != 0) continue;
                std::string_view v(rec + 1 + fld.offset, fld.length);
                if (v.find_first_not_of(' ') == std::string_view::npos) {
                    std::string table = t->file->Path();
                    table = table.substr(table.rfind('/') + 1);
                    if (table.size() > 4) table.resize(table.size() - 4);
                    err = "NOT NULL constraint failed: " + table + "." + fld.name;
                    return false;
                }
            }
        }
    }
    return true;
}

// Keys that cannot be kept up to date (their file on disk failed) are
// rebuilt from the table at their next use.
void UpdateKeys(DbfTable* t, const char* before, const char* after, uint32_t recno)
{
    if (!HasUnique(t) || !t->keysValid || (before && after && KeepsKeys(t, before, after))) return;
    std::string key;
    std::string old;
    std::string err;
    for (size_t i = 0; i < t->indexes.size(); ++i) {
        if (!t->indexes[i].unique) continue;
        const bool had = before && IndexKey(*t->file, t->indexes[i], before, old);
        const bool has = after && IndexKey(*t->file, t->indexes[i], after, key);
        if (had && has && old == key) continue;  // the record keeps its key
        if ((had && !t->keys[i]->Erase(old, err)) || (has && !t->keys[i]->Put(key, recno, err))) {
            t->keysValid = false;
            t->keys.clear();
            return;
        }
    }
}

int XUpdate(sqlite3_vtab* v, int argc, sqlite3_value** argv, sqlite3_int64* rowid)
{
    DbfTable* t = Tab(v);
    DbfFile& f = *t->file;
    const uint32_t rl = f.RecordLength();
    std::string err;
    BeginJournal(t);
    // A table first written inside an open transaction takes its write lock
    // here: a lock another writer kept for the whole wait is busy, as at
    // the start of a write.
    bool busy = false;
    if (!f.WriteLocked() && !f.LockForWrite(err, &busy)) return LockError(v, err, busy);
    // The undo journal is on disk before the first change (a memo
    // included).
    if (!f.StartJournal(err)) return SetError(v, err);
    PassNote(t);
    RefreshIndexes(t);
    if (!t->indexError.empty()) return SetError(v, t->indexError);
    // Keys kept from an earlier write are checked against the file before
    // its first change in this one; a new set is built only when a row's
    // key changes (CheckUnique).
    if (HasUnique(t) && t->keysValid && !EnsureKeys(t, err)) return SetError(v, err);

    std::string& before = t->before;
    before.clear();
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
        if (!KeepBefore(t, recno, before, err) || !f.JournalRecord(recno, before.data(), err) ||
            !f.WriteRecord(recno, rec.data(), err))
            return SetError(v, err);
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
        // A field the statement does not set keeps its bytes (a memo its
        // block).
        if (recno && sqlite3_value_nochange(val)) {
            std::memcpy(rec.data() + 1 + fld.offset, before.data() + 1 + fld.offset, fld.length);
            continue;
        }
        bool fileFault = false;
        if (!EncodeField(*t->file, fld, val, rec.data() + 1 + fld.offset, err, &fileFault)) {
            // A value the field cannot hold is a constraint failure, as a
            // duplicate key is; a memo file's own failure is not.
            SetError(v, err);
            return fileFault ? SQLITE_ERROR : SQLITE_CONSTRAINT;
        }
    }
    if (!CheckNotNull(t, rec.data(), err)) {
        SetError(v, err);
        return SQLITE_CONSTRAINT;
    }
    if (!(recno && KeepsKeys(t, before.data(), rec.data())) && !CheckUnique(t, rec.data(), recno, err)) {
        SetError(v, err);
        return SQLITE_CONSTRAINT;
    }
    if (recno) {
        if (!KeepBefore(t, recno, before, err) || !f.JournalRecord(recno, before.data(), err) ||
            !f.WriteRecord(recno, rec.data(), err))
            return SetError(v, err);
        UpdateKeys(t, before.data(), rec.data(), recno);
    } else {
        if (!f.AppendRecord(rec.data(), recno, err)) return SetError(v, err);
        JournalAppend(t, recno);
        *rowid = recno;
        UpdateKeys(t, nullptr, rec.data(), recno);
    }
    StampKeys(t);
    return SQLITE_OK;
}

// SQLite begins a table's transaction before the first statement that
// writes it reads it; from then on the table's write lock is held. A lock
// another writer kept for the whole wait fails the statement as busy.
int XBegin(sqlite3_vtab* v)
{
    DbfTable* t = Tab(v);
    std::string err;
    bool busy = false;
    if (!t->file->LockForWrite(err, &busy)) return LockError(v, err, busy);
    PassNote(t);
    BeginJournal(t);
    return SQLITE_OK;
}

// The record count the write's appends left pending goes into the header
// once, and the table's bytes to disk, before the commit removes the
// journal; the last table's sync makes the commit point.
int XSync(sqlite3_vtab* v)
{
    StopScope whole(false);  // a commit is never stopped half-way
    std::string err;
    if (!Tab(v)->file->FlushCount(err) || !Tab(v)->file->SyncWrites(err) || !NameCommitFile(Tab(v), err) ||
        !CommitPoint(Tab(v), err))
        return SetError(v, err);
    return SQLITE_OK;
}

void EndTransaction(DbfTable* t, bool commit)
{
    if (t->inTrans) LeaveTransaction(t, commit);
    StampHeldKeys(t);
    t->file->EndWrite();
    t->inTrans = false;
    t->file->ForgetMemoWrites();
    t->journal.clear();
    t->journal.shrink_to_fit();
    // The images' room is kept for the next write, unless it was large.
    t->befores.Clear();
    t->savepoints.clear();
}

int XCommit(sqlite3_vtab* v)
{
    EndTransaction(Tab(v), true);
    return SQLITE_OK;
}

int XRollback(sqlite3_vtab* v)
{
    DbfTable* t = Tab(v);
    StopScope whole(false);  // nor is a rollback
    std::string err;
    // The journal on disk puts back every record as it was; without one
    // (a write that held no lock) the list in memory does.
    if (t->file->WriteLocked()) {
        if (!t->file->RollBackWrite(err)) KeepCommitFile(t);
        t->keysValid = false;
    } else if (t->inTrans) {
        Undo(t, 0, t->startMemo);
    }
    EndTransaction(t, false);
    return SQLITE_OK;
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
thread_local std::string g_damageNote;

DbfFile* HeldDbfFile(sqlite3* db, const std::string& path)
{
    struct stat want {};
    if (stat(path.c_str(), &want) != 0) return nullptr;
    std::lock_guard<std::mutex> lock(g_tablesMutex);
    auto [from, to] = g_tables.equal_range(db);
    for (auto it = from; it != to; ++it) {
        DbfFile& f = *it->second->file;
        struct stat st {};
        if (f.WriteLocked() && stat(f.Path().c_str(), &st) == 0 && st.st_dev == want.st_dev &&
            st.st_ino == want.st_ino)
            return &f;
    }
    return nullptr;
}

int HoldDbfTableForWrite(sqlite3* db, const std::string& path, std::string& err)
{
    DbfTable* t = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_tablesMutex);
        auto [from, to] = g_tables.equal_range(db);
        for (auto it = from; it != to && !t; ++it)
            if (it->second->file->Path() == path) t = it->second;
    }
    if (!t || t->file->WriteLocked()) return SQLITE_OK;
    bool busy = false;
    if (!t->file->LockForWrite(err, &busy)) return StopAsked() ? SQLITE_INTERRUPT : busy ? SQLITE_BUSY : SQLITE_ERROR;
    PassNote(t);
    BeginJournal(t);
    return SQLITE_OK;
}

int RegisterDbfModule(sqlite3* db)
{
    return sqlite3_create_module_v2(db, "dbf", &g_module, nullptr, nullptr);
}

}  // namespace qe
