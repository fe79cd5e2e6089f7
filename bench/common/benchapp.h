// What the query benchmarks share: an application file in a fresh temporary
// directory, statements run on a connection of their own, table designs
// stored over existing physical tables, and the way they give up.
#pragma once

#include <malloc.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzdsdialog.h"
#include "catalog/kztable.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"
#include "query/kzquery.h"

namespace benchapp {

// A program's one application object is made on first use (Instance) and
// closed by CloseApp, which main calls before it returns and Die before it
// exits: after main the engine's per-thread state is gone, and a close from a
// static destructor would be refused.
inline void (*g_closeApp)() = nullptr;

template <class T>
std::unique_ptr<T>& Slot() {
    static std::unique_ptr<T> slot;
    return slot;
}

template <class T>
T& Instance() {
    std::unique_ptr<T>& slot = Slot<T>();
    if (!slot) {
        slot = std::make_unique<T>();
        g_closeApp = [] { Slot<T>().reset(); };
    }
    return *slot;
}

inline void CloseApp() {
    if (auto close = g_closeApp) {
        g_closeApp = nullptr;
        close();
    }
}

[[noreturn]] inline void Die(const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, LastErrorMsg());
    CloseApp();
    std::exit(1);
}

// A run with nobody at the screen: logins are taken as given, other dialogs
// cancelled, questions answered Yes, and the query configuration left at
// its plain values. The heap keeps its top: SQLite's per-row work would
// otherwise hand it back to the kernel (brk) on every row.
inline void Unattended() {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>&) -> long {
        return id == KZDLG_ORACLE_LOGIN ? platform::DID_OK : platform::DID_CANCEL;
    });
    platform::SetMessageBoxHandler([](unsigned long, const char*, const char*, long) { return platform::MBID_YES; });
    KZQUERY::SetConfiguration(0, 0, 0);
}

struct BenchApp {
    std::filesystem::path dir;
    KZDATABASE db;

    // prefix names the temporary directory ("benchquery" and so on).
    explicit BenchApp(const char* prefix) {
        std::string t = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        dir = mkdtemp(t.data());
        const std::string app = (dir / "app.vlm").string();
        if (db.Create(app.c_str(), "APP", "") || db.Open(app.c_str(), 0, 0)) Die("application");
    }
    ~BenchApp() {
        db.Close();
        std::filesystem::remove_all(dir);
    }
    BenchApp(const BenchApp&) = delete;
    BenchApp& operator=(const BenchApp&) = delete;

    void Exec(const std::string& cs, const std::string& sql) {
        KZDB c(&db);
        if (c.Connect(cs.c_str()) || c.Execute(sql.c_str())) Die(sql.c_str());
        c.Disconnect();
    }

    // Stores a design named name over the physical table physical of the data
    // source cs: numbers 10 wide, texts 30, physical column names the upper-
    // case names; key, when given, is the one column of the primary key.
    void StoreDesign(const char* name, const std::string& cs, const char* physical,
                     std::initializer_list<std::pair<const char*, short>> cols, const char* key) {
        KZTABLE* t = nullptr;
        if (KZTABLE::Create(&t, name, &db)) Die("design");
        std::unique_ptr<KZTABLE> table(t);
        table->dataSource.Str(cs.c_str());
        table->dbName.Str(physical);
        for (const auto& c : cols) {
            auto* item = table->AddColumn(c.first, "", c.second, c.second == KZCOL_TEXT ? 30 : 10, 0, 1, "", "", "", "");
            std::string up = c.first;
            for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            item->Data()->SetDbName(up.c_str());
        }
        if (key) {
            table->AddKey("PK", KZKEY_PRIMARY);
            table->AddKeySegment("PK", key, 0);
        }
        KZSTRING rec;
        KZNUMBER number;
        if (table->CopyToRec(rec) || db.InsertObject(number, KZOBJ_TABLE, rec)) Die("store design");
    }
};

}  // namespace benchapp
