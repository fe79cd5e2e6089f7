// Data-source commands: named connections of the open application, SQL run
// on them, statements opened and their rows printed, the data-source
// selection dialog and the test connection.
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "host/host.h"

namespace vlmhost {

namespace {

// The connections by name. They end before the program does: a connection
// whose application is closed is disconnected when next named.
class Connections {
public:
    ~Connections() { DisconnectAll(); }
    void DisconnectAll() {
        for (auto& [name, db] : m_byName) db->Disconnect();
        m_byName.clear();
    }
    std::map<std::string, std::unique_ptr<KZDB>>& ByName() { return m_byName; }

private:
    std::map<std::string, std::unique_ptr<KZDB>> m_byName;
};

Connections& All() {
    static Connections connections;
    return connections;
}

// Every connection ends with the session, while the host's thread still
// has its message queue: a static destructor would run too late.
SessionEnd g_disconnect([] { All().DisconnectAll(); });

// The connections of an application end before it is closed.
const ApplicationClose g_disconnectApp([](Host& host) {
    auto& byName = All().ByName();
    for (auto it = byName.begin(); it != byName.end();) {
        if (it->second->Owner() != host.db.get()) {
            ++it;
            continue;
        }
        it->second->Disconnect();
        it = byName.erase(it);
    }
});

// The connection of that name on the open application; null (with the
// error recorded) when there is none.
KZDB* Find(Host& host, const std::string& name, long& rc) {
    rc = RequireOpen(host);
    if (rc != 0) return nullptr;
    auto& byName = All().ByName();
    auto it = byName.find(name);
    if (it != byName.end() && it->second->Owner() != host.db.get()) {
        it->second->Disconnect();
        byName.erase(it);
        it = byName.end();
    }
    if (it == byName.end()) {
        rc = LogError("No connection named '%s'.", name.c_str());
        return nullptr;
    }
    return it->second.get();
}

long Connect(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    auto db = std::make_unique<KZDB>(host.db.get());
    if (long rc = db->Connect(args[2].c_str())) return rc;
    // The registry is made after the first connection, so that it ends
    // before the platform's message layer does.
    auto& byName = All().ByName();
    if (auto it = byName.find(args[1]); it != byName.end()) {
        it->second->Disconnect();
        byName.erase(it);
    }
    long kind = 0;
    db->DbType(&kind);
    static const char* const kinds[] = {"", "DB2", "Oracle", "dBase"};
    Print("connected " + args[1] + " (" + (kind >= 1 && kind <= 3 ? kinds[kind] : "?") + " driver)");
    byName[args[1]] = std::move(db);
    return 0;
}

long Disconnect(Host& host, const Args& args) {
    long rc = 0;
    if (KZDB* db = Find(host, args[1], rc)) {
        db->Disconnect();
        All().ByName().erase(args[1]);
        Print("disconnected " + args[1]);
    }
    return rc;
}

long Exec(Host& host, const Args& args) {
    long rc = 0;
    if (KZDB* db = Find(host, args[1], rc)) rc = db->Execute(args[2].c_str());
    return rc;
}

long DbOpen(Host& host, const Args& args) {
    long rc = 0;
    if (KZDB* db = Find(host, args[1], rc)) rc = db->Open(args[2].c_str(), 0);
    return rc;
}

long DbClose(Host& host, const Args& args) {
    long rc = 0;
    if (KZDB* db = Find(host, args[1], rc)) rc = db->Close();
    return rc;
}

// Prints every row of the open statement, columns separated by " | ".
long DbPrint(Host& host, const Args& args) {
    long rc = 0;
    KZDB* db = Find(host, args[1], rc);
    if (db == nullptr) return rc;
    long rows = 0;
    KZSTRING value;
    for (rc = db->FetchFirst(); rc == 0; rc = db->FetchNext()) {
        std::string line = " ";
        for (short column = 1;; ++column) {
            if (db->GetColumn(column, value) != 0) break;  // past the last column
            line += (column > 1 ? " | " : " ") + std::string(value.Text());
        }
        ClearLastError();
        Print(line);
        ++rows;
        if (InterruptRequested()) return LogError("Interrupted.");
    }
    if (rc != 200) return rc;
    ClearLastError();
    Print(std::to_string(rows) + (rows == 1 ? " row" : " rows"));
    return 0;
}

long DataSource(Host& host, const Args&) {
    if (long rc = RequireOpen(host)) return rc;
    long kind = 0;
    if (long rc = host.db->PromptForDatabaseType(&kind)) return rc;
    Print("data-source kind " + std::to_string(kind));
    return 0;
}

long DbTest(Host& host, const Args& args) {
    if (long rc = RequireOpen(host)) return rc;
    const long kind = std::strtol(args[1].c_str(), nullptr, 10);
    if (long rc = host.db->Connect(kind, args.size() > 2 ? args[2].c_str() : "")) return rc;
    const char* last = host.db->LastDatabase(kind);
    Print(std::string("connection tested; last database ") + (last ? last : "(none)"));
    return 0;
}

CommandGroup g_data("Data sources",
                    {
                        {"connect", "NAME CONNECT-STRING", "connect a data source (dialogs ask what it lacks)", 2, 2,
                         Connect},
                        {"disconnect", "NAME", "disconnect a data source", 1, 1, Disconnect},
                        {"exec", "NAME SQL", "run a statement on a connection", 2, 2, Exec},
                        {"dbopen", "NAME SQL", "open a statement on a connection", 2, 2, DbOpen},
                        {"dbprint", "NAME", "print the rows of the open statement", 1, 1, DbPrint},
                        {"dbclose", "NAME", "close the open statement", 1, 1, DbClose},
                        {"datasource", "", "choose a data-source kind", 0, 0, DataSource},
                        {"dbtest", "KIND [DATABASE]", "test a connection of a data-source kind", 1, 2, DbTest},
                    });

}  // namespace

}  // namespace vlmhost
