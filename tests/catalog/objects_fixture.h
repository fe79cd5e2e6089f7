// An open application file with a host window that records the engine's
// notices, a dBase data directory for physical tables, and scripted answers
// for message boxes and dialogs.
#pragma once

#include "access/kzdb.h"
#include "base/kzerror.h"
#include "base/kzfield.h"
#include "catalog/kzdatabase.h"
#include "platform/dialog.h"
#include "platform/msgbox.h"
#include "platform/msgqueue.h"
#include "tests/common/tempdir.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace objtest {

const std::string FF = "\xFF";

// A field record of the texts given.
inline std::string Rec(std::initializer_list<std::string> fields) {
    std::string r;
    for (const auto& f : fields) r += f + FF;
    return r;
}

// Calls f(kind, name, record) for every live object record of kinds 1-6,
// in kind and file order.
template <class F>
void ForEachObjectRecord(KZDATABASE& d, F f) {
    KZSTRING record;
    for (long kind = 1; kind <= 6; ++kind) {
        for (long rc = d.GetFirstObjectRecord(kind, record); rc == 0; rc = d.GetNextObjectRecord(kind, record)) {
            long pos = 0;
            KZSTRING name;
            GetFieldFromClipboard(record, pos, name);
            f(kind, std::string(name.Text()), record);
        }
        ClearLastError();
    }
}

struct Notice {
    std::uint32_t msg;
    long kind;
    std::string name;
    bool operator==(const Notice& o) const { return msg == o.msg && kind == o.kind && name == o.name; }
};
inline std::ostream& operator<<(std::ostream& os, const Notice& n) {
    return os << (n.msg == KZMSG_OBJECT_STORED ? "stored(" : "removed(") << n.kind << ", " << n.name << ")";
}
inline Notice Stored(long kind, const std::string& name) { return {KZMSG_OBJECT_STORED, kind, name}; }
inline Notice Removed(long kind, const std::string& name) { return {KZMSG_OBJECT_REMOVED, kind, name}; }

struct Box {
    std::string title;
    std::string text;
    long style;
};

// One scripted dialog answer: the button and the entry's text.
struct DialogAnswer {
    long button;
    std::string name;
};

// Answers message boxes and dialogs from queues and records what was shown.
// With an empty queue a box gets its default answer and a dialog Cancel.
class ScriptedUser {
public:
    ScriptedUser() {
        platform::SetMessageBoxHandler([this](unsigned long, const char* title, const char* text, long style) {
            boxes.push_back({title ? title : "", text ? text : "", style});
            if (boxAnswers.empty()) return platform::DefaultMessageBoxAnswer(style);
            const long a = boxAnswers.front();
            boxAnswers.pop_front();
            return a;
        });
        platform::SetDialogHandler([this](unsigned long, long id, std::vector<platform::DialogItem>& items) {
            dialogs.push_back(id);
            shownItems.push_back(items);
            if (dialogAnswers.empty()) return platform::DID_CANCEL;
            const DialogAnswer a = dialogAnswers.front();
            dialogAnswers.pop_front();
            for (auto& item : items)
                if (item.id == KZDLG_ITEM_NAME) item.text = a.name;
            return a.button;
        });
    }
    ~ScriptedUser() {
        platform::SetMessageBoxHandler({});
        platform::SetDialogHandler({});
    }
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& b : boxes) t.push_back(b.text);
        return t;
    }
    std::deque<long> boxAnswers;
    std::deque<DialogAnswer> dialogAnswers;
    std::vector<Box> boxes;
    std::vector<long> dialogs;
    std::vector<std::vector<platform::DialogItem>> shownItems;
};

class ObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(queue_.ok());
        window_ = platform::CreateWindow(
            [this](platform::WindowId, std::uint32_t msg, platform::MsgParam mp1, platform::MsgParam mp2) {
                if (msg == KZMSG_OBJECT_STORED || msg == KZMSG_OBJECT_REMOVED)
                    notices.push_back({msg, static_cast<long>(mp1), reinterpret_cast<const char*>(mp2)});
                return platform::MsgResult{0};
            });
        std::filesystem::create_directories(dir_ / "data");
        dataSource = "DSN=QEDBF;DB=" + (dir_ / "data") + ";";
        appPath = dir_ / "app.VLM";
        ASSERT_EQ(KZDATABASE().Create(appPath.c_str(), "app", ""), 0) << LastErrorMsg();
        ASSERT_EQ(db.Open(appPath.c_str(), 0, window_), 0) << LastErrorMsg();
        ClearLastError();
    }
    void TearDown() override {
        db.Close();
        platform::DestroyWindow(window_);
    }

    long Insert(long kind, const std::string& record, KZDATABASE* on = nullptr) {
        KZSTRING r;
        r.Str(record.c_str());
        KZNUMBER number;
        return (on ? on : &db)->InsertObject(number, kind, r);
    }
    // A table design record naming a physical table of the data directory.
    std::string Design(const std::string& name, const std::string& physical) const {
        return Rec({name, physical, dataSource, "", ""});
    }
    // Creates a dBase table in the data directory.
    void MakeDbf(const std::string& physical) {
        KZDB c(&db);
        ASSERT_EQ(c.Connect(dataSource.c_str()), 0) << LastErrorMsg();
        ASSERT_EQ(c.Execute(("CREATE TABLE " + physical + " (N NUMERIC(5,0))").c_str()), 0) << LastErrorMsg();
        c.Disconnect();
    }
    bool DbfExists(const std::string& physical) const {
        for (const auto& e : std::filesystem::directory_iterator(dir_.path / "data"))
            if (strcasecmp(e.path().filename().c_str(), (physical + ".DBF").c_str()) == 0) return true;
        return false;
    }
    // "kind name" of every live object record of kinds 1-6, in kind and file order.
    std::vector<std::string> Objects(KZDATABASE* on = nullptr) {
        KZDATABASE& d = on ? *on : db;
        std::vector<std::string> out;
        ForEachObjectRecord(d, [&](long kind, const std::string& name, const KZSTRING&) {
            out.push_back(std::to_string(kind) + " " + name);
        });
        return out;
    }
    std::string RecordOf(long kind, const char* name, KZDATABASE* on = nullptr) {
        KZSTRING r;
        if ((on ? on : &db)->GetObjectRecord(kind, name, r, 0, 0, 0) != 0) return "<none>";
        return r.Text();
    }

    platform::MessageQueue queue_;
    platform::WindowId window_ = 0;
    testutil::TempDir dir_;
    std::string dataSource;
    std::string appPath;
    KZDATABASE db;
    std::vector<Notice> notices;
};

}  // namespace objtest
