// The request ring and the database thread of a connection.
#include "access/kzdb.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

#include "access/kzdbqe.h"
#include "base/kzerror.h"
#include "access/kzdbowner.h"
#include "platform/msgqueue.h"

namespace {
constexpr const char* kModule = "db";
}

// A joinable thread with a stack of KZDB_THREAD_STACK bytes (std::thread
// cannot set one). The destructor joins it.
class KZDB::Thread {
public:
    // Null when the thread could not be started.
    static std::unique_ptr<Thread> Start(KZDB* db) {
        std::unique_ptr<Thread> thread(new (std::nothrow) Thread);
        if (!thread) return nullptr;
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return nullptr;
        int rc = pthread_attr_setstacksize(&attr, KZDB_THREAD_STACK);
        if (rc == 0) rc = pthread_create(&thread->m_id, &attr, &Thread::Run, db);
        pthread_attr_destroy(&attr);
        if (rc != 0) return nullptr;
        return thread;
    }
    ~Thread() { pthread_join(m_id, nullptr); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

private:
    Thread() = default;
    static void* Run(void* db) {
        KZDB::DatabaseThread(static_cast<KZDB*>(db));
        return nullptr;
    }
    pthread_t m_id{};
};

KZDB::KZDB(KZDATABASE* owner) : m_owner(owner) {}

KZDB::~KZDB() {
    if (platform::ThreadEnded() && (m_driver || m_thread)) {
        // Past the owner thread's end no request can be waited for: the
        // driver and the database thread are left to the process's end.
        RefuseAfterThreadEnd("Closing a connection");
        (void)m_driver.release();
        (void)m_thread.release();
        return;
    }
    Disconnect();
}

bool KZDB::StartThread() {
    m_queue.store(0, std::memory_order_relaxed);
    m_writeIndex.store(0, std::memory_order_relaxed);
    m_thread = Thread::Start(this);
    return m_thread != nullptr;
}

void KZDB::EndThread() {
    if (!m_thread) return;
    Submit(KZDBOP_ENDTHREAD, 0, nullptr, nullptr, nullptr);
    m_thread.reset();  // joins
}

long KZDB::DBCall(long op, long arg, const char* text, const char* text2, long* out) {
    if (!DbOwnerIsOpen(m_owner))
        return LogError("%s", "Can't call database functions before opening database.");
    if (!m_driver && op != KZDBOP_ENDTHREAD) return LogKzErr(202, kModule, __LINE__);
    // A first row fetched with the Open is dropped by any other operation.
    m_firstFetched = false;
    // A set still being read is waited for first.
    if (m_readRequest) CollectRead();
    if (WritesPending()) {
        // The rows kept to write behind go before anything else; after
        // their failure only what ends the work still runs.
        if (const long failed = FlushWrites()) {
            if (op == KZDBOP_CLOSE || op == KZDBOP_ROLLBACKTRANS || op == KZDBOP_DISCONNECT ||
                op == KZDBOP_ENDTHREAD) {
                HoldError(1);
                DBCall(op, arg, text, text2, out);
                HoldError(0);
            }
            return failed;
        }
    }
    RestoreRow();
    if (AheadHeld() && op == KZDBOP_UPDATECURRENTRECORD && arg != 0 && m_aheadScrollable)
        return UpdateKeepingAhead(static_cast<unsigned long>(arg));
    if (AheadHeld()) {
        switch (op) {
        // Operations that do not depend on the driver's position.
        case KZDBOP_OPEN:
        case KZDBOP_OPENFETCH:
        case KZDBOP_FINDWRITE:
        case KZDBOP_QUERYCOLUMNS:
        case KZDBOP_CONVERTDATATOSQLCONSTANT:
        case KZDBOP_CREATECOLUMNDEFINITION:
            break;
        // Operations that end the result or place the driver anew.
        case KZDBOP_FETCHABSOLUTE:
            if (!m_aheadScrollable) {
                m_rewind = m_ahead.ServedRow();
                DropAhead();
                break;
            }
            [[fallthrough]];
        case KZDBOP_CONNECT:
        case KZDBOP_DISCONNECT:
        case KZDBOP_CLOSE:
        case KZDBOP_ENDTHREAD:
            DropAhead();
            break;
        default:
            m_rewind = m_ahead.ServedRow();
            DropAhead();
            break;
        }
    }
    const long rc = Submit(op, arg, text, text2, out);
    if (m_writeBehind) {
        // A new record the driver made: the row buffer as it stands is what
        // each row kept to write behind leaves it as.
        m_onNewRecord = rc == 0 && (op == KZDBOP_CREATENEWRECORD || op == KZDBOP_UPDATEANDCREATENEW);
        if (m_onNewRecord) {
            const KZROW& row = m_driver->Row();
            m_freshRecord.resize(4 + row.Size());
            KzStore32(m_freshRecord.data(), static_cast<uint32_t>(row.Size()));
            if (row.Size()) std::memcpy(m_freshRecord.data() + 4, row.Buffer() + 4, row.Size());
        }
    }
    return rc;
}

long KZDB::UpdateKeepingAhead(unsigned long logOnly) {
    // The driver goes back to the caller's row for the update and then on
    // to the last row it read ahead: the rows read ahead stay valid, as a
    // log-only update changes no other row, and the caller's row, as
    // updated, stays apart from the driver's.
    const KZDBAHEAD& last = m_nextReady ? m_next : m_ahead;
    long good = static_cast<long>(last.fetches.size());
    if (good > 0 && last.fetches.back().error != 0) --good;
    m_rewind = m_ahead.ServedRow();
    m_resume = last.firstRow + good;
    const long rc = Submit(KZDBOP_UPDATECURRENTRECORD, static_cast<long>(logOnly), nullptr, nullptr, nullptr);
    if (m_resumed) {
        m_rowApart = true;
    } else {
        // The driver stands on the caller's row: the rows ahead are read
        // again from there.
        m_ahead.Clear();
        m_next.Clear();
        m_nextReady = false;
        m_aheadRows = 2;
    }
    return rc;
}

long KZDB::OpenAndFetch(const char* sql, long forwardOnly) {
    const long rc = DBCall(KZDBOP_OPENFETCH, forwardOnly, sql, nullptr, nullptr);
    if (rc != 0) {
        m_firstFetched = false;
        AppendToLastErrorMsg(sql);
        return rc;
    }
    const bool fetched = m_firstFetched;
    DropAhead();
    m_firstFetched = fetched;
    m_writeBehind = m_onNewRecord = false;
    m_aheadScrollable = forwardOnly == 0;
    m_aheadOpen = false;
    return 0;
}

long KZDB::OpenFindAndWrite(const char* sql, long forwardOnly, KZDBFIND& find) {
    find.stage = KZDBFIND::kOpen;
    m_find = &find;
    const long rc = DBCall(KZDBOP_FINDWRITE, forwardOnly, sql, nullptr, nullptr);
    m_find = nullptr;
    if (rc != 0 && find.stage == KZDBFIND::kOpen) {
        AppendToLastErrorMsg(sql);
        return rc;
    }
    DropAhead();
    m_writeBehind = m_onNewRecord = false;
    m_aheadScrollable = forwardOnly == 0;
    m_aheadOpen = false;
    return rc;
}

void KZDB::CloseLater() {
    m_firstFetched = false;
    if (!m_driver) return;
    if (AheadHeld() || WritesPending() || m_rowApart) {
        // Rows still in hand close now, as Close would.
        Close();
        return;
    }
    m_aheadOpen = false;
    m_closePending = true;
}

long KZDB::WriteBehind(bool on, bool overlap) {
    const long rc = on ? 0 : FlushWrites();
    long kind = 0;
    m_writeBehind = on && m_driver && DbType(&kind) == 0 &&
                    (kind == KZDBTYPE_ORACLE || kind == KZDBTYPE_DBASE || kind == KZDBTYPE_DB2);
    m_writeOverlap = overlap;
    m_onNewRecord = false;
    return rc;
}

long KZDB::UpdateAndCreateNewRecord(unsigned long logOnly) {
    if (!m_writeBehind || !m_onNewRecord || !m_driver || AheadHeld() || !DbOwnerIsOpen(m_owner) ||
        (m_writes.Pending() && m_writes.logOnly != logOnly))
        return DBCall(KZDBOP_UPDATEANDCREATENEW, static_cast<long>(logOnly), nullptr, nullptr, nullptr);
    // The row is kept, and the row buffer shows a new record again.
    KZROW& row = CallerRow();
    const size_t at = m_writes.images.size();
    const unsigned long length = row.Size();
    m_writes.images.resize(at + 4 + length);
    KzStore32(m_writes.images.data() + at, static_cast<uint32_t>(length));
    if (length) std::memcpy(m_writes.images.data() + at + 4, row.Buffer() + 4, length);
    m_writes.at.push_back(at);
    m_writes.logOnly = logOnly;
    const unsigned long fresh = KzLoad32(m_freshRecord.data());
    if (fresh == 0) {
        row.SetNull();
    } else if (const long rc = row.Resize(fresh)) {
        m_writes.at.pop_back();
        m_writes.images.resize(at);
        m_onNewRecord = false;
        return rc;
    } else {
        std::memcpy(row.Buffer() + 4, m_freshRecord.data() + 4, fresh);
    }
    if (m_writes.at.size() >= KZDB_WRITE_ROWS || m_writes.images.size() >= KZDB_WRITE_BYTES)
        return m_writeOverlap ? PostWrites() : FlushWrites();
    return ClearLastError();
}

long KZDB::PostWrites() {
    if (const long failed = AwaitWrites()) return failed;
    if (!m_rowApart) {
        // Without room for the caller's row apart the set is written at once.
        if (m_row.Copy(m_driver->Row()) != 0) return FlushWrites();
        m_rowApart = true;
    }
    std::unique_ptr<KZDBREQUEST> request(new (std::nothrow) KZDBREQUEST);
    if (!request) return FlushWrites();
    m_writeError = 0;
    m_writeMessage.clear();
    // The buffers change places, so each keeps its room for the next set.
    std::swap(m_writes, m_written);
    m_writes.Clear();
    m_written.message.clear();
    request->driver = m_driver.get();
    request->op = KZDBOP_WRITEROWS;
    request->arg = static_cast<long>(m_written.logOnly);
    request->writes = &m_written;
    if (const long rc = Post(*request)) {
        // Never handed over: the set fails as a flush that could not run.
        m_writeError = rc;
        HoldError(1);
        m_writeMessage = LastErrorMsg();
        HoldError(0);
        m_onNewRecord = false;
        m_written.Clear();
        return rc;
    }
    m_writeRequest = std::move(request);
    return ClearLastError();
}

long KZDB::AwaitWrites() {
    if (!m_writeRequest) return 0;
    long written = 0;
    const long rc = Await(*m_writeRequest, &written);
    m_writeRequest.reset();
    if (rc != 0) {
        // Kept apart too: the caller may have flushed with errors held.
        m_writeError = rc;
        m_writeMessage = m_written.message;
        m_onNewRecord = false;
        // Rows kept after a failed set are never written; the driver's row
        // shows the refused row, as after a flush that waited.
        m_writes.Clear();
        m_rowApart = false;
    }
    m_written.Clear();
    return rc;
}

long KZDB::FlushWrites() {
    if (m_readRequest) CollectRead();
    if (const long failed = AwaitWrites()) return failed;
    RestoreRow();
    if (!m_writes.Pending()) return 0;
    if (!DbOwnerIsOpen(m_owner)) {
        m_writes.Clear();
        return LogError("%s", "Can't call database functions before opening database.");
    }
    m_writeError = 0;
    m_writeMessage.clear();
    m_writes.message.clear();
    long written = 0;
    const long rc = Submit(KZDBOP_WRITEROWS, static_cast<long>(m_writes.logOnly), nullptr, nullptr, &written);
    m_rowsWritten = written;
    if (rc != 0) {
        // Kept apart too: the caller may have flushed with errors held.
        m_writeError = rc;
        m_writeMessage = m_writes.message;
        m_onNewRecord = false;
    }
    m_writes.Clear();
    return rc;
}

long KZDB::WriteFailure() {
    if (m_writeError == 0) return 0;
    return LogErrorCode(m_writeError, "%s", m_writeMessage.c_str());
}

KZROW& KZDB::CallerRow() { return m_rowApart ? m_row : m_driver->Row(); }

void KZDB::RestoreRow() {
    if (!m_rowApart) return;
    m_rowApart = false;
    if (m_driver) m_driver->Row().Copy(m_row);
}

void KZDB::DropAhead() {
    if (m_readRequest) CollectRead();
    m_ahead.Clear();
    m_next.Clear();
    m_nextReady = false;
    m_aheadRows = 2;
}

long KZDB::ServeAhead() {
    const KZDBAHEAD::Fetch& fetch = m_ahead.fetches[m_ahead.next++];
    if (fetch.rowChanged) {
        const unsigned char* image = m_ahead.images.data() + fetch.at;
        const unsigned long length = KzLoad32(image);
        KZROW& row = CallerRow();
        if (length == 0) {
            row.SetNull();
        } else {
            if (const long rc = row.Resize(length)) return rc;
            std::memcpy(row.Buffer() + 4, image + 4, length);
        }
    }
    if (fetch.warning != 0) LogWarning(fetch.warning, fetch.warningText.c_str());
    if (fetch.error == 0) return ClearLastError();
    return LogErrorCode(fetch.error, "%s", fetch.message.c_str());
}

void KZDB::PostRead() {
    // Only after a set that ended with a row: after a failed fetch the
    // caller decides what comes next.
    if (m_ahead.fetches.empty() || m_ahead.fetches.back().error != 0 || m_ahead.firstRow < 1) return;
    if (!m_rowApart) {
        if (m_row.Copy(m_driver->Row()) != 0) {
            ClearLastError();
            return;
        }
        m_rowApart = true;
    }
    std::unique_ptr<KZDBREQUEST> request(new (std::nothrow) KZDBREQUEST);
    if (!request) return;
    // The set starts from the row the driver stands on after this one.
    m_next.Clear();
    m_next.firstRow = m_ahead.firstRow + static_cast<long>(m_ahead.fetches.size());
    const unsigned char* last = m_ahead.images.data() + m_ahead.fetches.back().at;
    m_next.images.assign(last, last + 4 + KzLoad32(last));
    request->driver = m_driver.get();
    request->op = KZDBOP_READAHEAD;
    request->arg = m_aheadRows;
    request->ahead = &m_next;
    if (Post(*request) != 0) {
        // The next set is then read when the caller asks for it.
        ClearLastError();
        m_next.Clear();
        return;
    }
    if (m_aheadRows < KZDB_AHEAD_ROWS) m_aheadRows = std::min(KZDB_AHEAD_ROWS, m_aheadRows * 2);
    m_readRequest = std::move(request);
}

void KZDB::CollectRead() {
    KZDBREQUEST& request = *m_readRequest;
    platform::WaitEventSemWithMessages(*request.done);
    // A failure outside the fetches ends the set at its next row.
    if (request.error != 0 && (m_next.fetches.empty() || m_next.fetches.back().error == 0)) {
        KZDBAHEAD::Fetch fetch;
        fetch.error = request.error;
        fetch.message = request.message.Text();
        fetch.rowChanged = false;
        m_next.fetches.push_back(std::move(fetch));
    }
    m_readRequest.reset();
    m_nextReady = true;
}

long KZDB::FetchNext() {
    if (m_firstFetched && m_driver) {
        // The row fetched with the Open: the driver stands on it already.
        m_firstFetched = false;
        if (!DbOwnerIsOpen(m_owner))
            return LogError("%s", "Can't call database functions before opening database.");
        if (m_firstWarning != 0) LogWarning(m_firstWarning, m_firstWarningText.c_str());
        if (m_firstError == 0) return ClearLastError();
        return LogErrorCode(m_firstError, "%s", m_firstMessage.c_str());
    }
    if (m_driver && AheadHeld()) {
        if (!DbOwnerIsOpen(m_owner))
            return LogError("%s", "Can't call database functions before opening database.");
        if (!m_ahead.Pending()) {
            // The current set is served: the next one was read meanwhile,
            // and the one after it is read while the caller works.
            if (m_readRequest) CollectRead();
            std::swap(m_ahead, m_next);
            m_next.Clear();
            m_nextReady = false;
            if (m_ahead.Pending()) PostRead();
        }
        if (m_ahead.Pending()) return ServeAhead();
    }
    if (!m_aheadOpen) return DBCall(KZDBOP_FETCHNEXT, 0, nullptr, nullptr, nullptr);
    m_ahead.Clear();
    const long rows = m_aheadRows;
    if (m_aheadRows < KZDB_AHEAD_ROWS) m_aheadRows = std::min(KZDB_AHEAD_ROWS, m_aheadRows * 2);
    const long rc = DBCall(KZDBOP_FETCHAHEAD, rows, nullptr, nullptr, nullptr);
    // A caller that has read a whole set in order reads on: the next set is
    // read while it works on this one.
    if (rc == 0 && rows > 2) PostRead();
    return rc;
}

long KZDB::Post(KZDBREQUEST& request) {
    // The event exists before the request is published.
    try {
        request.done = std::make_shared<platform::EventSem>();
    } catch (const std::bad_alloc&) {
        return LogError("%s", "Error creating database operation semaphore.");
    }

    const short slot = m_writeIndex.load(std::memory_order_relaxed);
    if (m_ring[slot].load(std::memory_order_acquire) != nullptr)
        return LogError("%s",
                        "Database operation queue full.  Please wait before trying any more "
                        "database operations.");
    // A result left open by CloseLater is closed by this request first.
    request.closeFirst = m_closePending && request.op != KZDBOP_ENDTHREAD;
    if (request.closeFirst) m_closePending = false;
    m_ring[slot].store(&request, std::memory_order_release);
    m_writeIndex.store(static_cast<short>((slot + 1) % KZDB_RING_SLOTS), std::memory_order_relaxed);

    if (!platform::PostQueueMsg(static_cast<platform::QueueId>(m_queue.load(std::memory_order_acquire)),
                                KZDB_MSG_REQUEST, reinterpret_cast<platform::MsgParam>(&request), 0)) {
        // Withdraw the request unless the thread has taken it after all.
        KZDBREQUEST* expected = &request;
        if (m_ring[slot].compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) {
            m_writeIndex.store(slot, std::memory_order_relaxed);
            if (request.closeFirst) m_closePending = true;
            return LogError("%s", "Error posting message to database thread queue.");
        }
    }
    return 0;
}

long KZDB::Await(KZDBREQUEST& request, long* out) {
    platform::WaitEventSemWithMessages(*request.done);
    if (request.op == KZDBOP_ENDTHREAD) return 0;

    if (out != nullptr) *out = request.out;
    // A warning of the driver reaches the caller's thread beside the result.
    if (request.warning != 0) LogWarning(request.warning, request.warningText.Text());
    if (request.error == 0) return ClearLastError();
    // The driver's text is recorded as it is, never used as a format.
    return LogErrorCode(request.error, "%s", request.message.Text());
}

long KZDB::Submit(long op, long arg, const char* text, const char* text2, long* out) {
    // Requests run in order: one still out is waited for first.
    if (m_readRequest) CollectRead();
    AwaitWrites();
    KZDBREQUEST request;
    request.driver = m_driver.get();
    request.op = op;
    request.arg = arg;
    request.text = text;
    request.text2 = text2;
    request.rewind = m_rewind;
    m_rewind = 0;
    request.resume = m_resume;
    if (m_resume > 0) request.keep = &m_row;
    m_resume = 0;
    m_resumed = false;
    if (op == KZDBOP_FETCHAHEAD) request.ahead = &m_ahead;
    if (op == KZDBOP_WRITEROWS) request.writes = &m_writes;
    if (op == KZDBOP_FINDWRITE) request.find = m_find;
    if (const long rc = Post(request)) return rc;
    const long rc = Await(request, out);
    m_resumed = request.resumed;
    if (op == KZDBOP_OPENFETCH && rc == 0) {
        m_firstFetched = true;
        m_firstError = request.fetchError;
        m_firstMessage = std::move(request.fetchMessage);
        m_firstWarning = request.fetchWarning;
        m_firstWarningText = std::move(request.fetchWarningText);
    }
    return rc;
}

void KZDB::ExecuteDBRequest(KZDBREQUEST& request) {
    ClearLastError();
    ClearWarning();
    KZDBQE* const driver = request.driver;
    long rc = 0;
    if (driver == nullptr) {
        if (request.op >= KZDBOP_CONNECT && request.op <= KZDBOP_FINDWRITE) rc = LogKzErr(202, kModule, __LINE__);
    } else {
        try {
            if (request.closeFirst) {
                driver->Close();
                ClearLastError();
                ClearWarning();
            }
            if (request.rewind > 0) {
                // Back to the caller's row, which keeps what the caller put
                // into it.
                KZROW kept;
                rc = kept.Copy(driver->Row());
                if (rc == 0) rc = driver->FetchAbsolute(request.rewind);
                // A warning of the fetch (a value read cut) was the caller's
                // already, when the row was served.
                if (rc == 0) rc = driver->Row().Copy(kept);
                if (rc == 0) ClearLastError();
            }
            if (rc == 0) switch (request.op) {
            case KZDBOP_CONNECT: rc = driver->Connect(request.text); break;
            case KZDBOP_DISCONNECT: rc = driver->Disconnect(); break;
            case KZDBOP_OPEN: rc = driver->Open(request.text, request.arg); break;
            case KZDBOP_OPENFETCH:
                rc = driver->Open(request.text, request.arg);
                if (rc == 0 && LastError() == 0) FetchFirst(request);
                break;
            case KZDBOP_FINDWRITE:
                if (request.find == nullptr) break;
                rc = driver->Open(request.text, request.arg);
                if (rc == 0 && LastError() == 0) rc = FindAndWrite(request);
                break;
            case KZDBOP_CLOSE: rc = driver->Close(); break;
            case KZDBOP_FETCHABSOLUTE: rc = driver->FetchAbsolute(request.arg); break;
            case KZDBOP_FETCHNEXT: rc = driver->FetchNext(); break;
            case KZDBOP_FETCHAHEAD:
                rc = driver->FetchNext();
                if (rc == 0 && LastError() == 0 && request.ahead != nullptr) FetchAhead(request);
                break;
            case KZDBOP_READAHEAD:
                if (request.ahead != nullptr) ReadAhead(request);
                break;
            case KZDBOP_FETCHPREV: rc = driver->FetchPrev(); break;
            case KZDBOP_CURRENTROW: rc = driver->CurrentRow(&request.out); break;
            case KZDBOP_ROWCOUNT: rc = driver->RowCount(&request.out); break;
            case KZDBOP_CREATENEWRECORD: rc = driver->CreateNewRecord(); break;
            case KZDBOP_UPDATECURRENTRECORD:
                rc = driver->UpdateCurrentRecord(static_cast<unsigned long>(request.arg));
                break;
            case KZDBOP_UPDATEANDCREATENEW:
                rc = driver->UpdateCurrentRecord(static_cast<unsigned long>(request.arg));
                if (rc == 0 && LastError() == 0) rc = driver->CreateNewRecord();
                break;
            case KZDBOP_WRITEROWS:
                if (request.writes != nullptr) rc = WriteRows(request);
                break;
            case KZDBOP_DELETECURRENTRECORD:
                rc = driver->DeleteCurrentRecord(static_cast<unsigned long>(request.arg));
                break;
            case KZDBOP_BEGINTRANS: rc = driver->BeginTrans(); break;
            case KZDBOP_ROLLBACKTRANS: rc = driver->RollbackTrans(); break;
            case KZDBOP_COMMITTRANS: rc = driver->CommitTrans(); break;
            case KZDBOP_INTRANS: rc = driver->InTrans(&request.out); break;
            case KZDBOP_QUERYCOLUMNS: rc = driver->QueryColumns(request.text); break;
            case KZDBOP_CONVERTDATATOSQLCONSTANT: {
                char* literal = nullptr;
                rc = driver->ConvertDataToSqlConstant(request.text, static_cast<short>(request.arg & 0xFFFF),
                                                      &literal);
                request.out = reinterpret_cast<long>(literal);
                break;
            }
            case KZDBOP_CREATECOLUMNDEFINITION: {
                char* definition = nullptr;
                const unsigned long arg = static_cast<unsigned long>(request.arg);
                rc = driver->CreateColumnDefinition(&definition, request.text, static_cast<short>(arg & 0xFFFF),
                                                    reinterpret_cast<long>(request.text2),
                                                    static_cast<unsigned char>((arg >> 16) & 0xFF),
                                                    static_cast<unsigned char>((arg >> 24) & 0xFF));
                request.out = reinterpret_cast<long>(definition);
                break;
            }
            case KZDBOP_CREATETABLE:
                rc = driver->CreateTable(reinterpret_cast<KZTABLE*>(const_cast<char*>(request.text)));
                break;
            default: break;
            }
            if (request.resume > 0 && rc == 0 && LastError() == 0) Resume(request);
        } catch (const std::exception& e) {
            // Nothing may escape the database thread.
            rc = LogError("%s", e.what());
        }
    }
    request.error = LastError();
    // A code the driver left beside a success as its warning is no failure.
    if (rc == 0 && request.error != 0 && request.error == PendingWarning()) request.error = 0;
    if (request.error == 0 && rc != 0) request.error = rc;  // a failure is never reported as success
    request.warning = PendingWarning();
    request.warningText.Str(PendingWarningMsg());
    ClearWarning();
    HoldError(1);
    request.message.Str(LastErrorMsg());
    HoldError(0);
}

namespace {
// Appends a row image (4-byte length, columns) to images; its offset.
size_t AppendImage(std::vector<unsigned char>& images, const KZROW& from) {
    const size_t at = images.size();
    const unsigned long length = from.Size();
    images.resize(at + 4 + length);
    KzStore32(images.data() + at, static_cast<uint32_t>(length));
    if (length) std::memcpy(images.data() + at + 4, from.Buffer() + 4, length);
    return at;
}

// Makes row the image at image.
void LoadImage(KZROW& row, const unsigned char* image) {
    const unsigned long length = KzLoad32(image);
    if (length == 0) {
        row.SetNull();
    } else if (row.Resize(length) == 0) {
        std::memcpy(row.Buffer() + 4, image + 4, length);
    }
}
}  // namespace

void KZDB::FetchAhead(KZDBREQUEST& request) {
    KZDBAHEAD& ahead = *request.ahead;
    KZDBQE* const driver = request.driver;
    // Without the row number the driver could not be moved back.
    long first = 0;
    if (driver->CurrentRow(&first) != 0 || LastError() != 0 || first < 1) {
        ClearLastError();
        return;
    }
    ahead.firstRow = first;
    // The delivered row's warning goes with the request; each row read
    // after it keeps its own.
    const long warning = PendingWarning();
    const std::string warningText = warning != 0 ? PendingWarningMsg() : "";
    ClearWarning();
    // The row the request delivers is kept first, to be put back at the end.
    AppendImage(ahead.images, driver->Row());
    FetchRows(ahead, driver, request.arg - 1);
    // The driver's row buffer shows the delivered row again.
    LoadImage(driver->Row(), ahead.images.data());
    if (warning != 0) LogWarning(warning, warningText.c_str());
}

void KZDB::FetchFirst(KZDBREQUEST& request) {
    // The Open's own warning stays the request's; the fetch keeps its own.
    const long warning = PendingWarning();
    const std::string warningText = warning != 0 ? PendingWarningMsg() : "";
    ClearWarning();
    const long rc = request.driver->FetchNext();
    long error = LastError();
    // As for a request: a code left beside a success as its warning is no
    // failure.
    if (rc == 0 && error != 0 && error == PendingWarning()) error = 0;
    if (error == 0 && rc != 0) error = rc;
    request.fetchError = error;
    request.fetchWarning = PendingWarning();
    if (request.fetchWarning != 0) request.fetchWarningText = PendingWarningMsg();
    if (error != 0) {
        HoldError(1);
        request.fetchMessage = LastErrorMsg();
        HoldError(0);
    }
    ClearWarning();
    ClearLastError();
    if (warning != 0) LogWarning(warning, warningText.c_str());
}

long KZDB::FindAndWrite(KZDBREQUEST& request) {
    KZDBFIND& find = *request.find;
    KZDBQE* const driver = request.driver;
    for (;;) {
        find.stage = KZDBFIND::kFetch;
        const long rc = driver->FetchNext();
        long error = LastError();
        // As for a request: a code left beside a success as its warning is
        // no failure.
        if (rc == 0 && error != 0 && error == PendingWarning()) error = 0;
        if (error == 0 && rc != 0) error = rc;
        if (error != 0) return error;
        ClearLastError();
        find.stage = KZDBFIND::kCompare;
        bool same = false;
        if (const long failed = find.compare(same)) return failed;
        if (same) break;
    }
    find.stage = KZDBFIND::kPut;
    if (find.put)
        if (const long failed = find.put()) return failed;
    find.stage = KZDBFIND::kWrite;
    if (find.write == KZDBOP_DELETECURRENTRECORD) return driver->DeleteCurrentRecord(0);
    return driver->UpdateCurrentRecord(0);
}

void KZDB::Resume(KZDBREQUEST& request) {
    KZDBQE* const driver = request.driver;
    const long warning = PendingWarning();
    const std::string warningText = warning != 0 ? PendingWarningMsg() : "";
    // The caller's row as updated, then the driver on to the row it had
    // read ahead to; the warnings of these fetches were the caller's when
    // the rows were served.
    bool ok = request.keep != nullptr && request.keep->Copy(driver->Row()) == 0;
    if (ok) ok = driver->FetchAbsolute(request.resume) == 0 && LastError() == 0;
    if (!ok && request.keep != nullptr) {
        // Back to the caller's row, as the rows ahead are then dropped.
        ClearLastError();
        if (driver->FetchAbsolute(request.rewind) == 0 && LastError() == 0) driver->Row().Copy(*request.keep);
    }
    request.resumed = ok;
    ClearWarning();
    ClearLastError();
    if (warning != 0) LogWarning(warning, warningText.c_str());
}

void KZDB::ReadAhead(KZDBREQUEST& request) {
    KZDBAHEAD& ahead = *request.ahead;
    // The driver's row as the last row read left it: a fetch that fails is
    // compared with it.
    LoadImage(request.driver->Row(), ahead.images.data());
    FetchRows(ahead, request.driver, request.arg);
}

void KZDB::FetchRows(KZDBAHEAD& ahead, KZDBQE* driver, long count) {
    KZROW& row = driver->Row();
    // At least one row, however wide the one before.
    for (long n = 0; n < count && (n == 0 || ahead.images.size() < KZDB_AHEAD_BYTES); ++n) {
        const size_t before = ahead.fetches.empty() ? 0 : ahead.fetches.back().at;
        ClearLastError();
        const long rc = driver->FetchNext();
        KZDBAHEAD::Fetch fetch;
        fetch.error = LastError();
        // As for a request: a code left beside a success as its warning is
        // no failure.
        if (rc == 0 && fetch.error != 0 && fetch.error == PendingWarning()) fetch.error = 0;
        if (fetch.error == 0 && rc != 0) fetch.error = rc;
        fetch.warning = PendingWarning();
        if (fetch.warning != 0) fetch.warningText = PendingWarningMsg();
        ClearWarning();
        fetch.at = AppendImage(ahead.images, row);
        if (fetch.error != 0) {
            HoldError(1);
            fetch.message = LastErrorMsg();
            HoldError(0);
            const unsigned char* a = ahead.images.data() + before;
            const unsigned char* b = ahead.images.data() + fetch.at;
            const size_t size = 4 + KzLoad32(a);
            fetch.rowChanged = size != 4 + KzLoad32(b) || std::memcmp(a, b, size) != 0;
        }
        ahead.fetches.push_back(std::move(fetch));
        if (ahead.fetches.back().error != 0) break;
    }
    ClearLastError();
}

long KZDB::WriteRows(KZDBREQUEST& request) {
    KZDBWRITES& writes = *request.writes;
    long written = 0;
    // The driver takes the whole set; it stops at the first row refused.
    const long rc = request.driver->WriteNewRows(writes.images.data(), writes.at, writes.logOnly, &written);
    if (rc != 0) {
        HoldError(1);
        writes.message = LastErrorMsg();
        HoldError(0);
    }
    request.out = written;
    return rc;
}

void KZDB::DatabaseThread(KZDB* db) {
    {
        platform::MessageQueue queue;
        platform::WindowId frame = 0;
        if (queue.ok()) {
            SetErrorHAB(queue.id());
            // The thread's invisible frame window: owner of anything the
            // driver shows from this thread.
            frame = platform::CreateWindow(
                [](platform::WindowId, std::uint32_t, platform::MsgParam, platform::MsgParam) -> platform::MsgResult {
                    return 0;
                });
        }
        if (queue.ok() && frame != 0) {
            for (auto& slot : db->m_ring) slot.store(nullptr, std::memory_order_relaxed);
            db->m_readIndex.store(0, std::memory_order_relaxed);
            db->m_queue.store(queue.id(), std::memory_order_release);
            db->m_ready->Post();

            bool end = false;
            platform::QueueMessage message;
            while (!end && platform::GetMsg(message)) {
                if (message.window != 0 || message.msg != KZDB_MSG_REQUEST) {
                    platform::DispatchMsg(message);
                    continue;
                }
                if (!db->m_ready->IsPosted()) continue;
                db->m_ready->Reset();
                for (;;) {
                    const short slot = db->m_readIndex.load(std::memory_order_relaxed);
                    KZDBREQUEST* request = db->m_ring[slot].load(std::memory_order_acquire);
                    if (request == nullptr) break;
                    if (request->op == KZDBOP_ENDTHREAD)
                        end = true;
                    else
                        ExecuteDBRequest(*request);
                    // The request belongs to its caller once its event is
                    // posted: free the slot first, keep the event alive.
                    std::shared_ptr<platform::EventSem> done = request->done;
                    db->m_ring[slot].store(nullptr, std::memory_order_release);
                    db->m_readIndex.store(static_cast<short>((slot + 1) % KZDB_RING_SLOTS),
                                          std::memory_order_relaxed);
                    done->Post();
                }
                if (!end) db->m_ready->Post();
            }
        }
        if (frame != 0) platform::DestroyWindow(frame);
    }
    db->m_queue.store(0, std::memory_order_release);
    db->m_ready->Post();
}
