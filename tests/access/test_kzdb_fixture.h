// Helpers of the connection suites: a scratch directory, an open
// application database in it, and the connect strings of a dBase directory
// and of an Oracle-kind SQLite file there.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzdsdialog.h"
#include "platform/dialog.h"
#include "tests/common/tempdir.h"

namespace kzdbtest {

using testutil::TempDir;

// The user of the dialogs: the Oracle login is confirmed as the connection
// filled it in when it names a server; every other dialog is cancelled.
inline void AnswerDialogs() {
    platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
        if (id == KZDLG_ORACLE_LOGIN && !items.empty() && !items[0].text.empty()) return platform::DID_OK;
        return platform::DID_CANCEL;
    });
}

// An application database opened on a new file of the directory, with the
// dialogs answered.
inline void OpenApplication(KZDATABASE& db, const TempDir& dir, unsigned long hostWindow = 0) {
    AnswerDialogs();
    const std::string app = dir / "app.vlm";
    ASSERT_EQ(db.Create(app.c_str(), "APP", ""), 0) << LastErrorMsg();
    ASSERT_EQ(db.Open(app.c_str(), 0, hostWindow), 0) << LastErrorMsg();
}

inline std::string DbaseConnect(const TempDir& dir) {
    std::filesystem::create_directories(dir.path / "dbf");
    return "DSN=QEDBF;DB=" + (dir / "dbf") + ";";
}

// An Oracle-kind source must exist: an empty file is an empty database.
inline std::string OracleConnect(const TempDir& dir)
{
    std::ofstream(dir / "ora.db", std::ios::app).flush();
    return "DSN=QEOR;SRVR=" + (dir / "ora.db") + ";";
}

// Threads of this process.
inline int ThreadCount();

// Threads of this process before a test starts its own; a thread started and
// joined first lets a sanitizer's run time start its helper thread.
// The count is taken once it holds still, as the joined thread may stay
// listed for a moment.
inline int BaselineThreadCount() {
    std::thread([] {}).join();
    int n = ThreadCount();
    for (int tries = 0; tries < 100; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int again = ThreadCount();
        if (again == n) break;
        n = again;
    }
    return n;
}

inline int ThreadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// The thread count once it reaches the expected figure, or after 2 s. A joined
// thread can stay listed in /proc for a moment on a loaded machine.
inline int SettledThreadCount(int expected) {
    int n = ThreadCount();
    for (int i = 0; i < 200 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = ThreadCount();
    }
    return n;
}

}  // namespace kzdbtest
