// An application with a data source of each kind for tests that create,
// convert and read back physical tables: a .DBF directory, an Oracle-kind
// SQLite file and PostgreSQL behind each DB2 kind. Statements the table code
// sends are recorded through the step watcher, and any step can be made to
// fail.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "catalog/kztable.h"
#include "catalog/kztable_steps.h"
#include "pg_database.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"
#include "tests/common/tempdir.h"

namespace physical {

using Rows = std::vector<std::vector<std::string>>;

struct KindCase {
    long kind;
    const char* label;
};

inline std::string KindLabel(const ::testing::TestParamInfo<KindCase>& info) { return info.param.label; }

// Records every step; fails the step whose number (1-based, counted over
// all steps) is failAt, or every step the predicate picks.
class StepRecorder {
public:
    StepRecorder() {
        SetTableStepWatcher([this](const char* step, const char* text) { return Seen(step, text); });
    }
    ~StepRecorder() { SetTableStepWatcher(nullptr); }
    StepRecorder(const StepRecorder&) = delete;
    StepRecorder& operator=(const StepRecorder&) = delete;

    long Seen(const char* step, const char* text) {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.push_back(std::string(step) + ": " + text);
        if (static_cast<long>(steps_.size()) == failAt) return LogError("Injected failure.");
        if (failIf && failIf(step, text)) return LogError("Injected failure.");
        return 0;
    }
    // The statements of the given step kind, in order.
    std::vector<std::string> Of(const std::string& step) const {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        for (const auto& s : steps_)
            if (s.compare(0, step.size() + 2, step + ": ") == 0) out.push_back(s.substr(step.size() + 2));
        return out;
    }
    std::vector<std::string> All() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return steps_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        steps_.clear();
    }

    long failAt = 0;
    std::function<bool(const std::string&, const std::string&)> failIf;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
};

class Fixture : public ::testing::TestWithParam<KindCase> {
protected:
    void SetUp() override {
        ClearLastError();
        platform::SetDialogHandler([](unsigned long, long id, std::vector<platform::DialogItem>& items) -> long {
            return id == 112 && !items.empty() && !items[0].text.empty() ? platform::DID_OK : platform::DID_CANCEL;
        });
        platform::SetMessageBoxHandler([this](unsigned long, const char* title, const char* text, long) {
            std::lock_guard<std::mutex> lock(boxMutex);
            boxes.push_back(std::string(title ? title : "") + ": " + (text ? text : ""));
            const long answer = answers.empty() ? platform::MBID_YES : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            return answer;
        });
        std::filesystem::create_directories(dir.path / "dbf");
        app = dir / "dbf/app.vlm";
        ASSERT_EQ(db.Create(app.c_str(), "APP", ""), 0) << LastErrorMsg();
        ASSERT_EQ(Open(0), 0) << LastErrorMsg();
        std::ofstream(dir / "ora.db").close();
        connect = ConnectString(GetParam().kind);
        db.SetWorkConnectString(connect.c_str());
        if (IsDb2()) {
            // Each kind works in a schema of its own on the shared database.
            schema = "K" + std::to_string(GetParam().kind) + "P" + std::to_string(getpid());
        }
    }
    void TearDown() override {
        db.Close();
        platform::SetDialogHandler(nullptr);
        platform::SetMessageBoxHandler(nullptr);
    }
    long Open(unsigned long window) {
        db.Close();
        return db.Open(app.c_str(), 0, window);
    }
    bool IsDb2() const { long k = GetParam().kind; return k == 1 || k >= 4; }
    std::string ConnectString(long kind) const {
        switch (kind) {
        case KZDBTYPE_DBASE:
            return "DSN=QEDBF;DB=" + (dir / "dbf") + ";";
        case KZDBTYPE_ORACLE:
            return "DSN=QEOR;SRVR=" + (dir / "ora.db") + "";
        case KZDBTYPE_SQLDS:
            return "DSN=QEDS;DB=" + testpg::Database() + ";";
        case KZDBTYPE_DB2MVS:
            return "DSN=QEDB2MVS;DB=" + testpg::Database() + ";";
        case KZDBTYPE_DB2400:
            return "DSN=QEDB2400;DB=" + testpg::Database() + ";";
        default:
            return "DSN=QEDBM;DB=" + testpg::Database() + ";";
        }
    }
    // Runs sql on the kind's data source.
    long Sql(const std::string& sql) { return db.DbExecuteSql(sql.c_str()); }
    // The rows of a query on the kind's data source, each column as text
    // with trailing blanks removed.
    Rows Select(const std::string& sql, long* status = nullptr) {
        Rows rows;
        KZDB c(&db);
        long rc = c.Connect(connect.c_str());
        if (rc == 0) rc = c.Open(sql.c_str(), 1);
        long columns = 0;
        if (rc == 0) {
            for (;;) {
                long f = c.FetchNext();
                if (f == KZ_EOF) {
                    ClearLastError();
                    break;
                }
                if (f != 0) {
                    rc = f;
                    break;
                }
                std::vector<std::string> row;
                for (short i = 1;; ++i) {
                    KZSTRING v;
                    HoldError(1);
                    long g = c.GetColumn(i, v);
                    HoldError(0);
                    if (g != 0 || (columns != 0 && i > columns)) break;
                    std::string s = v.Text();
                    while (!s.empty() && s.back() == ' ') s.pop_back();
                    row.push_back(s);
                }
                if (columns == 0) columns = static_cast<long>(row.size());
                rows.push_back(row);
            }
            c.Close();
        }
        c.Disconnect();
        if (status) *status = rc;
        else EXPECT_EQ(rc, 0) << sql << ": " << LastErrorMsg();
        return rows;
    }
    bool Exists(const std::string& table) {
        long rc = 0;
        HoldError(1);
        Select("SELECT COUNT(*) FROM " + table, &rc);
        HoldError(0);
        return rc == 0;
    }
    // A physical table name in SQL: dBase paths delimited.
    std::string InSql(const std::string& name) const {
        return GetParam().kind == KZDBTYPE_DBASE ? "\"" + name + "\"" : name;
    }

    testutil::TempDir dir;
    std::string app;
    std::string connect;
    std::string schema;
    KZDATABASE db;
    std::mutex boxMutex;
    std::vector<std::string> boxes;
    std::vector<long> answers;
};

inline const KindCase kAllKinds[] = {
    {KZDBTYPE_DBASE, "dBase"},   {KZDBTYPE_ORACLE, "Oracle"},  {KZDBTYPE_DB2, "DB2"},
    {KZDBTYPE_SQLDS, "SQLDS"},   {KZDBTYPE_DB2MVS, "DB2MVS"},  {KZDBTYPE_DB2400, "DB2400"},
};

}  // namespace physical
