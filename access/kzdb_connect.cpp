// Connecting and disconnecting a connection, and the connect-string reader.
#include <cctype>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "access/kzdb.h"
#include "access/kzdbdb2.h"
#include "access/kzdbqe.h"
#include "base/kzerror.h"
#include "access/kzdbowner.h"
#include "platform/msgqueue.h"

namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// ASCII case folding only, so multi-byte characters never match by accident.
bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Guards the application database's last-database slots, which the
// connections of every thread read and write.
std::mutex g_lastDatabaseLock;

// A new driver for the data-source kind; null for a kind without one.
KZDBQE* MakeDriver(long kind, KZDATABASE* owner) {
    switch (kind) {
    case KZDBTYPE_ORACLE: return new (std::nothrow) KZDBQEOR(owner);
    case KZDBTYPE_DBASE: return new (std::nothrow) KZDBQEDBF(owner);
    case KZDBTYPE_DB2:
    case KZDBTYPE_SQLDS:
    case KZDBTYPE_DB2MVS:
    case KZDBTYPE_DB2400: return new (std::nothrow) KZDBDB2(owner);
    default: return nullptr;
    }
}

}  // namespace

long KZDB::Connect(const char* connectString) {
    if (m_driver)
        return LogError("%s", "Cannot establish new database connection.  Current connection is in use.");
    if (!DbOwnerIsOpen(m_owner))
        return LogError("%s", "Database must be opened before you can connect to a database.");
    const KZDBOWNERCALLS& owner = *DbOwnerCalls();

    m_ready.reset(new (std::nothrow) platform::EventSem);
    if (!m_ready) return LogError("%s", "Error creating semaphore for database thread.");

    if (!StartThread()) {
        m_ready.reset();
        return LogError("%s", "Error starting database thread.");
    }

    long rc = 0;
    if (!platform::WaitEventSemWithMessages(*m_ready))
        rc = LogError("%s", "Error waiting database thread to create message queue.");
    else if (m_queue.load(std::memory_order_acquire) == 0)
        rc = LogError("%s", "Error creating message queue in database thread.");

    long kind = 0;
    KZSTRING database;
    if (rc == 0) rc = owner.dbType(m_owner, connectString, &kind);
    if (rc == 0) {
        GetConnectionKeyword(connectString, "DB", database);
        if (database.IsEmpty()) GetConnectionKeyword(connectString, "SRVR", database);
        if (database.IsEmpty()) {
            std::lock_guard<std::mutex> lock(g_lastDatabaseLock);
            database.Str(owner.lastDatabase(m_owner, kind));
        }
        // The connection dialogs complete the details (the login the given
        // string carries is taken); the full connect string replaces it.
        KZSTRING full;
        full.Str(connectString);
        rc = owner.promptForConnectionInfo(m_owner, kind, database, full, 0);
        if (rc == 0) {
            m_driver.reset(MakeDriver(kind, m_owner));
            rc = DBCall(KZDBOP_CONNECT, 0, full.Text(), nullptr, nullptr);
            if (rc == 0) {
                std::lock_guard<std::mutex> lock(g_lastDatabaseLock);
                owner.keepLastDatabase(m_owner, kind, database.Text());
                return 0;
            }
            HoldError(1);
            m_driver.reset();
            HoldError(0);
        }
    }

    // The first failure stays the recorded one; the thread has ended before
    // this returns, so the connection may be deleted at once.
    HoldError(1);
    EndThread();
    HoldError(0);
    m_ready.reset();
    return rc;
}

long KZDB::Disconnect() {
    if (long rc = RefuseAfterThreadEnd("Closing a connection")) return rc;
    DropAhead();  // waits for a set being read
    m_aheadOpen = false;
    // Rows kept to write behind are written first (a set being written is
    // waited for in any case); a failure stays recorded.
    if (WritesPending()) {
        if (m_driver && DbOwnerIsOpen(m_owner))
            FlushWrites();
        else
            AwaitWrites();
    }
    m_writes.Clear();
    m_rowApart = false;
    m_writeBehind = m_onNewRecord = false;
    m_firstFetched = false;
    if (!m_driver && !m_thread) return 0;
    if (m_driver) Submit(KZDBOP_DISCONNECT, 0, nullptr, nullptr, nullptr);
    // A failure of the driver's Disconnect stays the recorded error.
    HoldError(1);
    EndThread();
    m_driver.reset();
    HoldError(0);
    // A result left for later went with the driver.
    m_closePending = false;
    m_ready.reset();
    return 0;
}

long GetConnectionKeyword(const char* connectString, const char* key, KZSTRING& value) {
    value.Clear();
    if (connectString == nullptr || *connectString == '\0' || key == nullptr || *key == '\0') return 0;
    const std::string_view wanted(key);
    const char* p = connectString;
    for (;;) {
        while (*p != '\0' && (IsBlank(*p) || *p == ';')) ++p;
        if (*p == '\0') break;
        const char* keyStart = p;
        while (*p != '\0' && !IsBlank(*p) && *p != '=') ++p;  // a ';' does not end a key
        const std::string_view found(keyStart, static_cast<size_t>(p - keyStart));
        while (*p != '\0' && (IsBlank(*p) || *p == '=')) ++p;
        const char* valueStart = p;
        while (*p != '\0' && *p != ';') ++p;
        if (p > valueStart && EqualNoCase(found, wanted)) {
            value.Str(std::string(valueStart, static_cast<size_t>(p - valueStart)).c_str());
            break;
        }
        if (*p == '\0') break;
    }
    return 0;
}
