// The DB2 driver: loading the bridge, connecting, the main cursor with its
// row cache, transactions, commit and rollback for all DB2 drivers, and the
// database directory.
#include "access/kzdbdb2.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <utility>

#include "access/kzdb.h"
#include "access/kzdbdb2bridge.h"
#include "base/kzerror.h"

namespace {

constexpr const char* kModule = KZDB2_MODULE;
constexpr const char* kLibraryName = "libvlmdb2.so";

bool EqualNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
        if (x == '\0') return true;
    }
}

bool IsWord(const char* word, int length, const char* wanted) {
    return length == static_cast<int>(std::strlen(wanted)) && strncasecmp(word, wanted, length) == 0;
}

// The bridge reports DB2's message as ("%s", text); whatever it passes, the
// text is recorded as data and never used as a format.
long BridgeLogErrorCode(long code, const char* format, ...) {
    const char* text = format;
    if (format != nullptr && std::strcmp(format, "%s") == 0) {
        va_list args;
        va_start(args, format);
        text = va_arg(args, const char*);
        va_end(args);
    }
    // A connection found broken (the server went away) is made again by
    // the next connect, even to the same database.
    if (code == -1224 || code == -30081) Db2State().connectionLost = true;
    return LogErrorCode(code, "%s", text != nullptr ? text : "");
}

long BridgeLogKzErr(long id, const char* file, long line) { return LogKzErr(id, file, line); }
long BridgeClearLastError() { return ClearLastError(); }

// libvlmdb2.so in the directory of the library this code is part of.
std::string ModuleBesideEngine() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ModuleBesideEngine), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1) + kLibraryName;
}

template <class Fn>
bool Bind(void* module, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(dlsym(module, name));
    return slot != nullptr;
}

// Loads and binds the bridge once; a failed load is tried again by the next
// driver, a failed binding is not. Returns the text of the message box to
// show, shown by the caller once the lock is released.
std::string LoadBridge(KZDB2STATE& state) {
    KZDB2BRIDGE& b = state.bridge;
    if (b.bound || b.bindFailed) return {};

    if (b.module == nullptr) {
        std::string tried;
        if (!state.modulePath.empty()) {
            b.module = dlopen(state.modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
            tried = state.modulePath;
        } else {
            const std::string beside = ModuleBesideEngine();
            if (!beside.empty()) b.module = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (b.module == nullptr) b.module = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
            tried = kLibraryName;
        }
        if (b.module == nullptr) {
            const char* why = dlerror();
            b.failure = why != nullptr ? why : tried;
            return "Error 2 loading VLMDB2.DLL, Failed on: '" + tried + "'.";
        }
    }

    if (!Bind(b.module, "DB2Start", b.Start)) {
        b.bindFailed = true;
        b.failure = "the module has no entry point DB2Start";
        LogErrorCode(182, "%s", "The entry point DB2Start was not found in VLMDB2.");  // ERROR_INVALID_ORDINAL
        return "Error 182 loading func addr";
    }
    const bool all = Bind(b.module, "DB2SetErrorPtrs", b.SetErrorPtrs) &&
                     Bind(b.module, "DB2Initialized", b.Initialized) && Bind(b.module, "DB2Start", b.Start) &&
                     Bind(b.module, "DB2Stop", b.Stop) && Bind(b.module, "DB2Connect", b.Connect) &&
                     Bind(b.module, "DB2Disconnect", b.Disconnect) && Bind(b.module, "DB2Open", b.Open) &&
                     Bind(b.module, "DB2Close", b.Close) && Bind(b.module, "DB2Commit", b.Commit) &&
                     Bind(b.module, "DB2Rollback", b.Rollback) &&
                     Bind(b.module, "DB2CursorExecute", b.CursorExecute) &&
                     Bind(b.module, "DB2FetchNext", b.FetchNext) && Bind(b.module, "DB2ColumnName", b.ColumnName) &&
                     Bind(b.module, "DB2ColumnType", b.ColumnType) && Bind(b.module, "DB2GetColumn", b.GetColumn) &&
                     Bind(b.module, "DB2OpenDbDir", b.OpenDbDir) &&
                     Bind(b.module, "DB2GetNextDbDir", b.GetNextDbDir) &&
                     Bind(b.module, "DB2CloseDbDir", b.CloseDbDir);
    if (!all) {
        b.bindFailed = true;
        b.failure = "an entry point of the module is missing";
        return "Error loading function address.";
    }
    if (!Bind(b.module, "DB2Prepare", b.Prepare) || !Bind(b.module, "DB2Execute", b.Execute))
        b.Prepare = nullptr, b.Execute = nullptr;
    if (!b.Prepare || !Bind(b.module, "DB2ExecuteSet", b.ExecuteSet)) b.ExecuteSet = nullptr;
    b.SetErrorPtrs(&BridgeLogErrorCode, &BridgeLogKzErr, &BridgeClearLastError);
    // The host's request to stop (Ctrl-C) cancels a statement on the server.
    if (Bind(b.module, "DB2SetStopCheck", b.SetStopCheck))
        b.SetStopCheck([] { return StopRequested() ? 1 : 0; });
    b.bound = true;
    return {};
}

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           c == '#' || c == '@' || (static_cast<unsigned char>(c) & 0x80);
}

// The table name at text: a name, or names joined by ".", each plain or in
// double quotes, and nothing else (what follows it, a comment or a second
// source, is no part of it). Empty when no name is there.
std::string TableNameAt(const char* text) {
    std::string name;
    const char* p = text;
    for (;;) {
        const char* start = p;
        if (*p == '"') {
            for (++p; *p != '\0'; ++p) {
                if (*p == '"') {
                    if (p[1] != '"') break;
                    ++p;
                }
            }
            if (*p != '"' || p == start + 1) break;
            ++p;
        } else {
            if (!IsNameChar(*p) || (*p >= '0' && *p <= '9')) break;
            while (IsNameChar(*p)) ++p;
        }
        if (!name.empty()) name += '.';
        name.append(start, static_cast<size_t>(p - start));
        if (*p != '.') break;
        ++p;
    }
    return name;
}

}  // namespace

std::recursive_mutex& Db2Lock() {
    static std::recursive_mutex lock;
    return lock;
}

KZDB2STATE& Db2State() {
    static KZDB2STATE state;
    return state;
}

long Db2RequireBridge(long line) {
    const KZDB2BRIDGE& b = Db2State().bridge;
    if (b.bound) return 0;
    return LogErrorCode(205, "Database not initialized.  The DB2 bridge module VLMDB2 is not available: %s (%s:%ld)",
                        b.failure.empty() ? "it was never loaded" : b.failure.c_str(), kModule, line);
}

HeldErrors::HeldErrors() { HoldError(1); }
HeldErrors::~HeldErrors() { HoldError(0); }

long Db2RequireInitialized(long line) {
    if (long rc = Db2RequireBridge(line)) return rc;
    if (!Db2State().bridge.Initialized()) return LogKzErr(205, kModule, line);
    return 0;
}

void KZDBDB2::SetBridgeModulePath(const char* path) {
    std::lock_guard lock(Db2Lock());
    Db2State().modulePath = path != nullptr ? path : "";
}

long KZDBDB2::BridgeBound() {
    std::lock_guard lock(Db2Lock());
    return Db2State().bridge.bound ? 1 : 0;
}

// ---- construction ----

KZDBDB2::KZDBDB2(KZDATABASE* ownerIn) : KZDBQE(ownerIn) {
    std::string failure;
    {
        std::lock_guard lock(Db2Lock());
        KZDB2STATE& state = Db2State();
        failure = LoadBridge(state);
        state.drivers.push_back(this);
    }
    // The box waits for the user: never while other threads wait for the lock.
    if (!failure.empty()) EMsg(0, "%s", failure.c_str());
}

KZDBDB2::~KZDBDB2() {
    std::lock_guard lock(Db2Lock());
    if (statement) {
        Close();
        statement = 0;  // the base destructor must find no statement
    }
    std::vector<KZDBDB2*>& drivers = Db2State().drivers;
    drivers.erase(std::remove(drivers.begin(), drivers.end(), this), drivers.end());
    cache.Close();
}

// ---- connection ----

long KZDBDB2::Connect(const char* connect) {
    KZSTRING database;
    GetConnectionKeyword(connect, "DB", database);
    if (database.IsEmpty()) return LogKzErr(307, kModule, __LINE__);

    std::lock_guard lock(Db2Lock());
    if (long rc = Db2RequireBridge(__LINE__)) return rc;
    KZDB2STATE& state = Db2State();
    const KZDB2BRIDGE& b = state.bridge;
    if (state.connectionLost && EqualNoCase(database.Text(), state.database.c_str())) {
        {
            HeldErrors held;
            b.Disconnect();
        }
        state.database.clear();
        state.connectionLost = false;
        if (long rc = b.Connect(database.Text(), 0)) return rc;
        state.database.assign(database.Text(), std::min<size_t>(database.Length(), 255));
    } else if (!EqualNoCase(database.Text(), state.database.c_str())) {
        if (!state.database.empty()) {
            // Moving the one DB2 connection would take every other driver
            // along and lose its uncommitted work.
            for (KZDBDB2* other : state.drivers)
                if (other != this && other->connection)
                    return LogError("Cannot connect to DB2 database %s while the DB2 database %s is in use.  "
                                    "Disconnect from it first.",
                                    database.Text(), state.database.c_str());
            b.Disconnect();
        }
        state.database.clear();
        state.connectionLost = false;
        if (long rc = b.Connect(database.Text(), 0)) return rc;
        state.database.assign(database.Text(), std::min<size_t>(database.Length(), 255));
    }
    connection = 1;
    return 0;
}

long KZDBDB2::Disconnect() {
    std::lock_guard lock(Db2Lock());
    connection = 0;
    return 0;
}

// ---- the main cursor ----

const char* KZDBDB2::NextSqlWord(const char* text, int& length) {
    length = 0;
    if (text == nullptr) return nullptr;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v') ++text;
    if (*text == '\0') return nullptr;
    const char* p = text;
    if (*p == '\'' || *p == '"') {
        const char quote = *p++;
        for (;;) {
            if (*p == '\0') break;
            if (*p == quote) {
                if (p[1] == quote) {
                    p += 2;
                    continue;
                }
                ++p;
                break;
            }
            ++p;
        }
    } else {
        while (*p != '\0' && *p != '\'' && *p != '"' && !std::strchr(" \t\n\r\f\v", *p)) ++p;
    }
    length = static_cast<int>(p - text);
    return text;
}

long KZDBDB2::FetchCursorRow(short cursor, short columns, KZROW& out, std::vector<short>* cut) {
    if (cursor == 0) return LogKzErr(100, kModule, __LINE__);
    const KZDB2BRIDGE& b = Db2State().bridge;
    out.SetNull();
    if (cut) cut->clear();
    if (long rc = b.FetchNext(cursor)) return rc;
    // Every value that came cut is named in the row's one warning, so that
    // a reader can tell whether the values it uses are whole.
    std::string cutText;
    for (short c = 0; c < columns; ++c) {
        char* text = nullptr;
        long rc = b.GetColumn(cursor, c, &text);
        // A value that came cut is kept, marked, and its report stays in
        // the error state for the reader.
        if (rc == DB2_VALUE_CUT && text != nullptr) {
            if (cut) cut->push_back(c);
            cutText += (cutText.empty() ? "" : "  ") + std::string(LastErrorMsg());
            rc = 0;
        }
        if (rc != 0) return rc;
        if ((rc = text ? out.AddColumn(text, std::strlen(text) + 1) : out.AddColumn(nullptr, 0)) != 0) return rc;
    }
    if (!cutText.empty()) {
        LogErrorCode(DB2_VALUE_CUT, "%s", cutText.c_str());
        LogWarning(DB2_VALUE_CUT, cutText.c_str());
    }
    return 0;
}

long KZDBDB2::CacheWork() {
    if (long rc = cache.AddRow(work, 0)) return rc;
    if (!workCut.empty()) cutAt[cache.RowOffset(cache.TotalRows())] = workCut;
    return 0;
}

long KZDBDB2::ReadCachedRow(unsigned long n) {
    if (long rc = cache.Fetch(n, row)) return rc;
    rowAsRead.Copy(row);
    const auto it = cutAt.find(cache.RowOffset(n));
    if (it != cutAt.end()) cutNow = it->second;
    else cutNow.clear();
    // Every read of a row with a cut value says so, as its first fetch did.
    if (!cutNow.empty()) {
        std::string text;
        for (short c : cutNow)
            text += (text.empty() ? "" : "  ") + std::string("The value of column ") +
                    Db2State().bridge.ColumnName(statement, c) + " was cut when it was read; the whole value is longer.";
        LogErrorCode(DB2_VALUE_CUT, "%s", text.c_str());
        LogWarning(DB2_VALUE_CUT, LastErrorMsg());
    }
    return 0;
}

long KZDBDB2::FetchCursor(KZROW& out) {
    if (!statement) return LogKzErr(100, kModule, __LINE__);
    if (endOfCursor) return LogKzErr(200, kModule, __LINE__);
    if (fetchFailed) return LogErrorCode(fetchFailed, "%s", fetchFailure.c_str());
    const long rc = FetchCursorRow(statement, resultColumns, out, &workCut);
    if (rc == 0) ++rowsFetched;
    if (rc == 200) endOfCursor = 1;
    if (rc != 0 && rc != 200) {
        // The cursor has moved past the row it could not deliver.
        fetchFailed = rc;
        HoldError(1);
        fetchFailure = LastErrorMsg();
        HoldError(0);
    }
    return rc;
}

long KZDBDB2::FetchRemainingRows() {
    if (!cache.IsOpen()) return 0;
    long rc = 0;
    // Rows fetched exist in the database whatever becomes of a transaction,
    // so they take no undo entry.
    while ((rc = FetchCursor(work)) == 0)
        if ((rc = CacheWork()) != 0) return rc;
    if (rc == 200) {
        ClearLastError();
        rc = 0;
    }
    return rc;
}

long KZDBDB2::Open(const char* sql, long) {
    std::lock_guard lock(Db2Lock());
    if (long rc = Db2RequireBridge(__LINE__)) return rc;
    if (statement) return LogKzErr(201, kModule, __LINE__);
    resultColumns = 0;
    rowsFetched = endOfCursor = newRecordMode = forUpdate = cursorOnCurrentRow = currentDeleted = 0;
    fetchFailed = 0;
    fetchFailure.clear();
    table.Clear();
    cutAt.clear();
    cutNow.clear();

    long rc = Db2State().bridge.Open(&statement, sql, &resultColumns);
    if (rc != 0) {
        statement = 0;
        return rc;
    }
    if (resultColumns <= 0) return 0;  // executed at once; the handle stays until Close

    int length = 0;
    bool afterFrom = false, tableFound = false, afterFor = false;
    for (const char* word = NextSqlWord(sql, length); word != nullptr; word = NextSqlWord(word + length, length)) {
        if (afterFrom && !tableFound) {
            table.Str(TableNameAt(word).c_str());
            tableFound = true;
        }
        if (!afterFrom && IsWord(word, length, "FROM")) afterFrom = true;
        if (afterFor && IsWord(word, length, "UPDATE")) forUpdate = 1;
        afterFor = IsWord(word, length, "FOR");
    }

    // A re-selection (FOR UPDATE) holds the row it checks: its cache makes
    // a file only if its rows ever outgrow the memory.
    if ((rc = forUpdate ? cache.OpenInMemory() : cache.Open()) != 0) {
        HeldErrors held;
        Close();
    }
    return rc;
}

long KZDBDB2::Close() {
    std::lock_guard lock(Db2Lock());
    if (!statement) return LogKzErr(100, kModule, __LINE__);
    const KZDB2BRIDGE& b = Db2State().bridge;
    if (cache.IsOpen()) cache.Close();
    CloseInsert();
    // The bridge frees the slot even when its CLOSE fails.
    long rc = b.Close(statement);
    statement = 0;
    if (secondCursor) {
        if (rc == 0)
            rc = b.Close(secondCursor);
        secondCursor = 0;
    }
    cursorOnCurrentRow = 0;
    if (rc == 0) rc = CommitWork();
    return rc;
}

long KZDBDB2::TakeRowsUntil(unsigned long rows, bool& took) {
    took = false;
    if (endOfCursor) return 0;
    while (cache.TotalRows() < rows) {
        if (long rc = FetchCursor(work)) return rc;
        if (long rc = CacheWork()) return rc;
        took = true;
    }
    return 0;
}

long KZDBDB2::FetchAbsolute(long n) {
    std::lock_guard lock(Db2Lock());
    newRecordMode = 0;
    currentDeleted = 0;
    if (!statement) return LogKzErr(100, kModule, __LINE__);
    if (!cache.IsOpen()) return LogKzErr(203, kModule, __LINE__);
    if (n < 1) return LogKzErr(200, kModule, __LINE__);
    // A re-select cursor stands on the row being left: close it, so that no
    // positioned write of another row ever goes through it.
    CloseSecondCursor();
    cursorOnCurrentRow = 0;
    bool took = false;
    if (long rc = TakeRowsUntil(static_cast<unsigned long>(n), took)) return rc;
    if (took) {
        // Row n is the one just taken: serve it as it is, unread.
        if (long rc = cache.SetCurrentRow(static_cast<unsigned long>(n))) return rc;
        // The scratch row becomes the current one; the old current row's
        // buffer is the next scratch.
        std::swap(row, work);
        rowAsRead.Copy(row);
        cutNow = workCut;
    } else if (long rc = ReadCachedRow(static_cast<unsigned long>(n))) {
        return rc;
    }
    if (took) {
        cursorOnCurrentRow = 1;
        return 0;
    }
    cursorOnCurrentRow = 0;
    return forUpdate ? ReselectForUpdate() : 0;
}

long KZDBDB2::FetchNext() {
    std::lock_guard lock(Db2Lock());
    newRecordMode = 0;
    if (!statement) return LogKzErr(100, kModule, __LINE__);
    // After a delete the row that followed has the deleted row's number.
    if (cache.IsOpen()) return FetchAbsolute(static_cast<long>(cache.CurrentRow()) + (currentDeleted ? 0 : 1));
    CloseSecondCursor();
    cursorOnCurrentRow = 0;
    if (long rc = FetchCursor(row)) return rc;
    rowAsRead.Copy(row);
    cutNow = workCut;
    cursorOnCurrentRow = 1;
    return 0;
}

long KZDBDB2::FetchPrev() {
    std::lock_guard lock(Db2Lock());
    newRecordMode = 0;
    if (!statement) return LogKzErr(100, kModule, __LINE__);
    return FetchAbsolute(static_cast<long>(cache.CurrentRow()) - 1);
}

long KZDBDB2::CurrentRow(long* current) {
    std::lock_guard lock(Db2Lock());
    if (!statement) return LogKzErr(100, kModule, __LINE__);
    if (current == nullptr) return LogKzErr(97, kModule, __LINE__);
    *current = cache.IsOpen() ? static_cast<long>(cache.CurrentRow()) : rowsFetched;
    return 0;
}

long KZDBDB2::RowCount(long* rows) {
    std::lock_guard lock(Db2Lock());
    if (!statement) return LogKzErr(100, kModule, __LINE__);
    if (rows == nullptr) return LogKzErr(97, kModule, __LINE__);
    if (!cache.IsOpen()) return LogKzErr(203, kModule, __LINE__);
    if (long rc = FetchRemainingRows()) return rc;
    *rows = static_cast<long>(cache.TotalRows());
    return 0;
}

long KZDBDB2::CreateNewRecord() {
    std::lock_guard lock(Db2Lock());
    if (!statement) return LogKzErr(100, kModule, __LINE__);
    if (long rc = FetchRemainingRows()) return rc;
    row.SetNull();
    for (short c = 0; c < resultColumns; ++c)
        if (long rc = row.AddColumn(nullptr, 0)) return rc;
    newRecordMode = 1;
    return 0;
}

// ---- transactions ----

long KZDBDB2::BeginTrans() {
    std::lock_guard lock(Db2Lock());
    if (long rc = Db2RequireInitialized(__LINE__)) return rc;
    KZDB2STATE& state = Db2State();
    if (state.transaction) return LogKzErr(206, kModule, __LINE__);
    state.transaction = 1;
    return 0;
}

long KZDBDB2::CommitTrans() {
    std::lock_guard lock(Db2Lock());
    if (long rc = Db2RequireInitialized(__LINE__)) return rc;
    KZDB2STATE& state = Db2State();
    if (!state.transaction) return LogKzErr(207, kModule, __LINE__);
    state.transaction = 0;
    return CommitWork();
}

long KZDBDB2::RollbackTrans() {
    std::lock_guard lock(Db2Lock());
    if (long rc = Db2RequireInitialized(__LINE__)) return rc;
    KZDB2STATE& state = Db2State();
    if (!state.transaction) return LogKzErr(207, kModule, __LINE__);
    state.transaction = 0;
    return RollbackWork();
}

long KZDBDB2::InTrans(long* flag) {
    std::lock_guard lock(Db2Lock());
    if (long rc = Db2RequireInitialized(__LINE__)) return rc;
    KZDB2STATE& state = Db2State();
    if (flag == nullptr) return LogKzErr(97, kModule, __LINE__);
    *flag = state.transaction;
    return 0;
}

long KZDBDB2::CommitWork() { return EndWork(false); }

long KZDBDB2::RollbackWork() { return EndWork(true); }

long KZDBDB2::EndWork(bool rollback) {
    std::lock_guard lock(Db2Lock());
    if (long rc = Db2RequireInitialized(__LINE__)) return rc;
    KZDB2STATE& state = Db2State();
    if (state.transaction || state.commitGuard) return 0;
    const KZDB2BRIDGE& b = state.bridge;
    state.commitGuard = 1;
    {
        HeldErrors held;
        for (KZDBDB2* d : state.drivers) {
            d->cursorOnCurrentRow = 0;
            if (d->secondCursor) b.Close(d->secondCursor);
            d->secondCursor = 0;
        }
    }
    long rc = 0;
    // A rollback closes every cursor, and a commit the cursors opened FOR
    // UPDATE, which cannot be held over it: what they still hold goes into
    // the caches first, so that fetching goes on from there.
    // A cursor that failed on a row it could not deliver has nothing more
    // to give: its fetches go on answering that failure.
    for (KZDBDB2* d : state.drivers) {
        if (rc != 0 || !d->statement || d->fetchFailed || !(rollback || d->forUpdate)) continue;
        rc = d->FetchRemainingRows();
        if (rc != 0 && d->fetchFailed) {
            ClearLastError();
            rc = 0;
        }
    }
    if (rc == 0) rc = rollback ? b.Rollback() : b.Commit();
    for (KZDBDB2* d : state.drivers)
        if (rc == 0 && d->cache.IsOpen()) rc = rollback ? d->cache.RollbackTrans() : d->cache.CommitTrans();
    // The other drivers' for-update rows lost their locks with the unit of
    // work; take them again.
    // A row another user changed or deleted meanwhile is no failure of this
    // commit: that driver learns of it when it next touches the row.
    for (KZDBDB2* d : state.drivers) {
        if (rc != 0) break;
        if (d == this || !d->statement || !d->forUpdate) continue;
        long current = 0;
        HeldErrors held;
        if (d->CurrentRow(&current) == 0 && current != 0) d->ReselectForUpdate();
    }
    state.commitGuard = 0;
    return rc;
}

// ---- the database directory ----

long KZDBDB2::ListDatabases(KZLOG& list) {
    std::lock_guard lock(Db2Lock());
    if (long rc = Db2RequireBridge(__LINE__)) return rc;
    const KZDB2BRIDGE& b = Db2State().bridge;
    if (long rc = list.Open()) return rc;
    unsigned short scan = 0, count = 0;
    long rc = b.OpenDbDir('0', &scan, &count);
    if (rc == 0) {
        KZROW entry;
        for (unsigned short i = 0; i < count && rc == 0; ++i) {
            char alias[9] = {}, comment[31] = {};
            rc = b.GetNextDbDir(scan, alias, comment);
            if (rc != 0) break;
            entry.SetNull();
            if ((rc = entry.AddColumn(alias, std::strlen(alias) + 1)) == 0 &&
                (rc = entry.AddColumn(comment, std::strlen(comment) + 1)) == 0)
                rc = list.AddRow(entry, 0);
        }
        HeldErrors held;
        b.CloseDbDir(scan);
    }
    if (rc != 0) {
        HeldErrors held;
        list.Close();
    }
    return rc;
}

long KZDBDB2::CreateTable(KZTABLE*) { return LogError("%s", "CreateTable() not implemented for DB2"); }
