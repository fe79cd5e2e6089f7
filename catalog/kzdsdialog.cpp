// Data-source selection, connection dialogs, the test connection and the
// last database per data-source kind.
#include "catalog/kzdsdialog.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "access/kzdb.h"
#include "access/kzdbdb2.h"
#include "access/kzlog.h"
#include "access/kzrow.h"
#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "platform/dialog.h"

namespace {

// The four kinds that take the DB2 connect forms: DB2/2, SQL/DS, DB2/MVS and DB2/400.
bool IsDb2Kind(long kind) {
    return kind == KZDBTYPE_DB2 || kind == KZDBTYPE_SQLDS || kind == KZDBTYPE_DB2MVS || kind == KZDBTYPE_DB2400;
}

// The Oracle logins of the process: the last one per server, and the last
// one per server and user, so that every server logged into (several files
// in one session) and a connect string naming its user are reached without
// asking again while the process lives.
struct OracleLogin {
    // Guards both maps. Every reader and writer below holds it, and none holds it while a dialog
    // is open.
    std::mutex lock;
    std::map<std::string, std::string> byServer;  // "SERVER" -> connect string
    std::map<std::string, std::string> byUser;    // "SERVER\nUSER" -> connect string
};

// Upper-cases the key so logins match regardless of case, and joins server and user with a
// newline. Example: ora1 and admin give ORA1, a newline, then ADMIN. An empty user gives the
// server key alone.
std::string LoginKey(const std::string& server, const std::string& user = std::string()) {
    std::string key = user.empty() ? server : server + "\n" + user;
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

OracleLogin& TheOracleLogin() {
    // Built on first use; C++ runs that construction once, even when first calls come at the same
    // time.
    static OracleLogin login;
    return login;
}

// The Oracle connect string of a login; it becomes the connect string, the
// database (server) and the remembered login.
void KeepOracleLogin(const std::string& server, const std::string& user, const std::string& password,
                     KZSTRING& database, KZSTRING& connect) {
    // Empty parts are left out. Example: server ora1, user admin and password pw give
    // DSN=QEOR;SRVR=ora1;UID=admin;PWD=pw;.
    std::string text = "DSN=QEOR;";
    if (!server.empty()) text += "SRVR=" + server + ";";
    if (!user.empty()) text += "UID=" + user + ";";
    if (!password.empty()) text += "PWD=" + password + ";";
    connect.Str(text.c_str());
    database.Str(server.c_str());

    OracleLogin& login = TheOracleLogin();
    std::lock_guard lock(login.lock);
    // The per-user entry copies text before text is moved into the per-server entry. A later login
    // to the same server replaces both entries.
    if (!user.empty()) login.byUser[LoginKey(server, user)] = text;
    login.byServer[LoginKey(server)] = std::move(text);
}

// The value of a connect string's entry, "" when it has none.
std::string Entry(const KZSTRING& connect, const char* key) {
    KZSTRING value;
    // An empty connect string is not parsed.
    if (connect.IsEmpty()) return {};
    GetConnectionKeyword(connect.Text(), key, value);
    return value.IsEmpty() ? std::string() : std::string(value.Text());
}

// A connect-string value cannot hold the entry separator.
long RefuseSeparator(const std::string& value, const char* what) {
    // A ';' in a value would end its entry early and let the rest be read as further entries.
    if (value.find(';') == std::string::npos) return 0;
    return LogError("The %s must not contain \";\".", what);
}

// The column text of a row log row, "" for NULL.
std::string ColumnText(const KZROW& row, unsigned long column) {
    void* data = nullptr;
    unsigned long length = 0;
    // A failed read or a NULL column gives empty text. Otherwise the text is cut at its first NUL
    // or at length, whichever comes first.
    if (row.GetColumn(column, &data, &length) != 0 || data == nullptr) return {};
    const char* text = static_cast<const char*>(data);
    return std::string(text, strnlen(text, length));
}

bool LessNoCase(const std::string& a, const std::string& b) {
    // Case-insensitive order with byte order as the tie-break, so ABC sorts before abc and the
    // order is fixed.
    const int c = strcasecmp(a.c_str(), b.c_str());
    return c != 0 ? c < 0 : a < b;
}

// The DB2 database list dialog: database becomes the chosen alias.
long ChooseDb2Database(KZDATABASE& db, KZSTRING& database) {
    // Shows the databases the DB2 driver lists, sorted, each as alias plus comment. On OK it
    // fetches the chosen row again to take the alias alone. The list is closed on every path after
    // it is made.
    KZDBDB2 driver(&db);
    KZLOG list;
    if (long rc = driver.ListDatabases(list)) return rc;

    std::vector<std::pair<std::string, unsigned long>> items;  // text and row number
    KZROW row;
    for (unsigned long n = 1; n <= list.TotalRows(); ++n) {
        if (long rc = list.Fetch(n, row)) {
            HoldError(1);
            list.Close();
            HoldError(0);
            return rc;
        }
        std::string text = ColumnText(row, 0);
        const std::string comment = ColumnText(row, 1);
        if (!comment.empty()) text += ": " + comment;
        // Each entry keeps its row number, so the sort can reorder the texts and still lead back
        // to the right row.
        items.emplace_back(std::move(text), n);
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const auto& a, const auto& b) { return LessNoCase(a.first, b.first); });
    std::vector<std::string> entries;
    entries.reserve(items.size());
    for (const auto& item : items) entries.push_back(item.first);

    size_t selected = 0;
    long rc = 0;
    const long button = ListSelectDlgProc(db.HostWindow(), KZDLG_SELECT_DATABASE, entries, selected);
    // An OK with an empty list never reaches the fetch, because ListSelectDlgProc matches no entry
    // and returns DID_CANCEL.
    if (button == platform::DID_ERROR) {
        rc = LogError("%s", "Error loading connection dialog.");
    } else if (button != platform::DID_OK) {
        rc = LogKzErr(KZ_CANCELED, "database", __LINE__);
    } else if ((rc = list.Fetch(items[selected].second, row)) == 0) {
        const std::string alias = ColumnText(row, 0);
        // An empty alias leaves database unchanged.
        if (!alias.empty()) database.Str(alias.c_str());
    }
    HoldError(1);
    list.Close();
    HoldError(0);
    return rc;
}

// Dialog 112, showing the user and password the connect string gave; on OK
// the connect string, the database (server) and the remembered login are
// set.
long AskOracleLogin(KZDATABASE& db, KZSTRING& database, KZSTRING& connect, const std::string& givenUser,
                    const std::string& givenPassword) {
    // The server field starts at database, and the password field is masked.
    std::vector<platform::DialogItem> items(3);
    items[0].id = KZDLG_SERVER;
    items[0].text = database.IsEmpty() ? "" : database.Text();
    items[1].id = KZDLG_USER;
    items[1].text = givenUser;
    items[2].id = KZDLG_PASSWORD;
    items[2].text = givenPassword;
    items[2].secret = true;
    const long button = platform::RunDialog(db.HostWindow(), KZDLG_ORACLE_LOGIN, items);
    if (button == platform::DID_ERROR) return LogError("%s", "Error loading connection dialog.");
    if (button != platform::DID_OK) return LogKzErr(KZ_CANCELED, "database", __LINE__);
    // The user and password hold at most 64 characters; the server is the
    // data source's file, whose path is taken whole.
    for (size_t i = 1; i < items.size(); ++i)
        if (items[i].text.size() > 64) items[i].text.resize(64);
    const std::string& server = items[0].text;
    const std::string& user = items[1].text;
    const std::string& password = items[2].text;
    // No server names no data source: said now, not as a failed connect.
    if (server.find_first_not_of(" \t") == std::string::npos)
        return LogError("%s", "The Oracle login names no server: the server name (the data source's file) is missing.");
    // Separators are checked after truncation, on the text that goes into the connect string.
    if (long rc = RefuseSeparator(server, "server name")) return rc;
    if (long rc = RefuseSeparator(user, "user name")) return rc;
    if (long rc = RefuseSeparator(password, "password")) return rc;

    KeepOracleLogin(server, user, password, database, connect);
    return 0;
}

}  // namespace

// Shows one list, starting on its first entry, and turns the text the dialog returns into an index
// into entries. The text is matched exactly, then without regard to case, then against the part of
// an entry before its first ": ". Example: with the entry SAMPLE: test, the text sample matches
// through the third rule. Text that matches nothing counts as a cancel.
long ListSelectDlgProc(unsigned long owner, long templateId, const std::vector<std::string>& entries,
                       size_t& selected) {
    std::vector<platform::DialogItem> items(1);
    items[0].id = KZDLG_LIST;
    items[0].choices = entries;
    if (!entries.empty()) items[0].text = entries.front();
    // selected stays 0 on every return other than a matched OK.
    selected = 0;
    const long button = platform::RunDialog(owner, templateId, items);
    if (button == platform::DID_ERROR) return button;
    // Every result other than OK or an error is reported as DID_CANCEL.
    if (button != platform::DID_OK) return platform::DID_CANCEL;
    const std::string& chosen = items[0].text;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == chosen) return selected = i, platform::DID_OK;
    for (size_t i = 0; i < entries.size(); ++i)
        if (strcasecmp(entries[i].c_str(), chosen.c_str()) == 0) return selected = i, platform::DID_OK;
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t colon = entries[i].find(": ");
        if (colon != std::string::npos && colon == chosen.size() &&
            strncasecmp(entries[i].c_str(), chosen.c_str(), colon) == 0)
            return selected = i, platform::DID_OK;
    }
    return platform::DID_CANCEL;
}

// Starts the login dialog on the last Oracle server, filled with the user and password of the
// login remembered for that server.
long PromptForOracleServer(KZDATABASE& db, KZSTRING& connect) {
    KZSTRING server;
    server.Str(db.LastDatabase(KZDBTYPE_ORACLE));
    std::string user, password;
    if (!server.IsEmpty()) {
        OracleLogin& login = TheOracleLogin();
        // The lock is released at the end of this block, before AskOracleLogin, whose
        // KeepOracleLogin locks it again; one thread cannot lock a std::mutex twice.
        std::lock_guard lock(login.lock);
        const auto found = login.byServer.find(LoginKey(server.Text()));
        if (found != login.byServer.end()) {
            KZSTRING remembered;
            remembered.Str(found->second.c_str());
            user = Entry(remembered, "UID");
            password = Entry(remembered, "PWD");
        }
    }
    // connect is cleared so that a cancelled dialog leaves no old connect string.
    connect.Clear();
    return AskOracleLogin(db, server, connect, user, password);
}

// Remembers a login taken from a connect string. Only a QEOR data source that gives server, user
// and password is kept, and the database and connect strings built along the way are discarded.
void RememberOracleLogin(const char* connectString) {
    if (connectString == nullptr) return;
    KZSTRING given, dsn;
    given.Str(connectString);
    GetConnectionKeyword(connectString, "DSN", dsn);
    if (dsn.IsEmpty() || strcasecmp(dsn.Text(), "QEOR") != 0) return;
    const std::string server = Entry(given, "SRVR");
    const std::string user = Entry(given, "UID");
    const std::string password = Entry(given, "PWD");
    if (server.empty() || user.empty() || password.empty()) return;
    if (server.find(';') != std::string::npos || user.find(';') != std::string::npos) return;
    KZSTRING database, connect;
    KeepOracleLogin(server, user, password, database, connect);
}

void ForgetOracleLogin() {
    OracleLogin& login = TheOracleLogin();
    std::lock_guard lock(login.lock);
    login.byServer.clear();
    login.byUser.clear();
}

// kinds and codes are parallel: the index chosen in the list picks the code. That index is used
// only after DID_OK, which ListSelectDlgProc returns only with a matched index.
long KZDATABASE::PromptForDatabaseType(long* kind) {
    if (kind == nullptr) return LogKzErr(97, "database", __LINE__);
    static const std::vector<std::string> kinds = {"dBase IV", "DB2/2", "DB2/400", "SQL/DS", "DB2/MVS", "Oracle"};
    static const long codes[] = {KZDBTYPE_DBASE, KZDBTYPE_DB2,    KZDBTYPE_DB2400,
                                 KZDBTYPE_SQLDS, KZDBTYPE_DB2MVS, KZDBTYPE_ORACLE};
    size_t selected = 0;
    const long button = ListSelectDlgProc(m_hostWindow, KZDLG_SELECT_DATA_SOURCE, kinds, selected);
    if (button == platform::DID_ERROR) return LogError("%s", "Error loading database selection dialog.");
    if (button != platform::DID_OK) return LogKzErr(KZ_CANCELED, "database", __LINE__);
    *kind = codes[selected];
    return 0;
}

long KZDATABASE::PromptForConnectionInfo(long kind, KZSTRING& database, KZSTRING& connectString,
                                         unsigned long ask) {
    // The login the given connect string carries, if any.
    const std::string givenUser = Entry(connectString, "UID");
    const std::string givenPassword = Entry(connectString, "PWD");
    // connectString is both input and output, so its UID and PWD are read before it is cleared.
    // Every return leaves either a new connect string or an empty one.
    connectString.Clear();

    if (IsDb2Kind(kind)) {
        // A DB2 kind without a database asks for one from the list; with a database given, no
        // dialog is shown. Example: DB2 with SAMPLE gives DSN=QEDBM;DB=SAMPLE;.
        if (database.IsEmpty())
            if (long rc = ChooseDb2Database(*this, database)) return rc;
        const std::string name = database.IsEmpty() ? "" : database.Text();
        if (long rc = RefuseSeparator(name, "database name")) return rc;
        const char* dsn = kind == KZDBTYPE_DB2     ? "QEDBM"
                          : kind == KZDBTYPE_SQLDS  ? "QEDS"
                          : kind == KZDBTYPE_DB2MVS ? "QEDB2MVS"
                                                    : "QEDB2400";
        connectString.Str(("DSN=" + std::string(dsn) + ";DB=" + name + ";").c_str());
        return 0;
    }

    if (kind == KZDBTYPE_ORACLE) {
        // A server with a user and password given needs no dialog.
        if (!database.IsEmpty() && !givenUser.empty() && !givenPassword.empty()) {
            const std::string server = database.Text();
            if (long rc = RefuseSeparator(givenUser, "user name")) return rc;
            KeepOracleLogin(server, givenUser, givenPassword, database, connectString);
            return 0;
        }
        // A remembered login serves only the server it was made for, and
        // only the user the connect string names, when it names one.
        if (!database.IsEmpty()) {
            OracleLogin& login = TheOracleLogin();
            // The lock is held only for the lookups; the block ends before AskOracleLogin, which
            // locks it again.
            std::lock_guard lock(login.lock);
            if (!givenUser.empty()) {
                const auto found = login.byUser.find(LoginKey(database.Text(), givenUser));
                if (found != login.byUser.end()) {
                    connectString.Str(found->second.c_str());
                    return 0;
                }
            } else {
                const auto found = login.byServer.find(LoginKey(database.Text()));
                if (found != login.byServer.end()) {
                    connectString.Str(found->second.c_str());
                    return 0;
                }
            }
        }
        // The dialog starts with the user and password the given connect string carried.
        return AskOracleLogin(*this, database, connectString, givenUser, givenPassword);
    }

    // dBase: the directory given, or asked for.
    std::string directory = database.IsEmpty() ? "" : database.Text();
    // Any kind not handled above gets the dBase form. With ask at 0 the directory is used as
    // given, and an empty directory gives just DSN=QEDBF;.
    if (ask) {
        std::vector<platform::DialogItem> items(1);
        items[0].id = KZDLG_DIRECTORY;
        items[0].text = directory;
        const long button = platform::RunDialog(m_hostWindow, KZDLG_DBASE_DIRECTORY, items);
        if (button == platform::DID_ERROR) return LogError("%s", "Error loading connection dialog.");
        if (button != platform::DID_OK) return LogKzErr(KZ_CANCELED, "database", __LINE__);
        directory = items[0].text;
    }
    if (long rc = RefuseSeparator(directory, "directory")) return rc;
    std::string text = "DSN=QEDBF;";
    if (!directory.empty()) text += "DB=" + directory + ";";
    connectString.Str(text.c_str());
    return 0;
}

long KZDATABASE::Connect(long kind, const char* database) {
    // Needs an opened database; otherwise the failure is logged and returned.
    if (!m_open) return LogError("%s", "Database must be opened before you can connect to a database.");
    KZSTRING name;
    name.Str(database);
    KZSTRING connect;
    // Checks the data source by connecting once and disconnecting. ask is 0, so a dBase source
    // gets no dialog, though DB2 and Oracle sources still may.
    if (long rc = PromptForConnectionInfo(kind, name, connect, 0)) return rc;
    KZDB db(this);
    if (long rc = db.Connect(connect.Text())) return rc;
    // After a successful connect, Disconnect's code is the result.
    return db.Disconnect();
}

// Returns nullptr for dBase and any other kind without a remembered database, so callers must
// handle null.
const char* KZDATABASE::LastDatabase(long kind) {
    if (IsDb2Kind(kind)) return m_lastDb2Database.Text();
    if (kind == KZDBTYPE_ORACLE) return m_lastOracleServer.Text();
    return nullptr;
}

// Kinds other than DB2 and Oracle are ignored.
void KZDATABASE::LastDatabase(long kind, const char* database) {
    if (IsDb2Kind(kind))
        m_lastDb2Database.Str(database);
    else if (kind == KZDBTYPE_ORACLE)
        m_lastOracleServer.Str(database);
}
