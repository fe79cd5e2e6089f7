// The application database: creating, opening and closing application
// files (with byte checks of the header record), refusals that leave the
// file closed and unchanged, catalogue qualifiers from ODBC.INI, data-source
// kinds of connect strings, and the stored-object base.
#include "base/kzerror.h"
#include "catalog/kzdatabase.h"
#include "catalog/kzdbobject.h"
#include "datafile_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using dftest::Bytes;

namespace {

class AppDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kzdatabase." + std::to_string(getpid()) + "." +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        dir_ = fs::canonical(dir_);
        unsetenv("USER_INI");
        ClearLastError();
    }
    void TearDown() override {
        unsetenv("USER_INI");
        fs::remove_all(dir_);
    }
    std::string Path(const std::string& name) const { return (dir_ / name).string(); }
    static void WriteBytes(const std::string& path, const Bytes& bytes) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    }
    // An application file image: the file header and one live slot.
    static Bytes Image(long kind, const std::string& data) {
        Bytes b = dftest::FileHeader();
        dftest::PutSlot(b, RECORD_LIVE, 0, static_cast<int32_t>(kind), static_cast<uint32_t>(data.size() + 24),
                        data);
        return b;
    }
    fs::path dir_;
};

const std::string FF = "\xFF";

TEST_F(AppDatabaseTest, CreateWritesTheHeaderRecordAndMakesItsDirectory) {
    const std::string path = Path("apps/sales");  // "apps" does not exist yet
    KZDATABASE db;
    ASSERT_EQ(db.Create(path.c_str(), path.c_str(), "Sales figures"), 0) << LastErrorMsg();
    EXPECT_EQ(db.IsOpen(), 0);
    EXPECT_FALSE(db.DataFile().IsOpen());
    EXPECT_STREQ(db.ApplicationName(), "SALES.VLM");
    EXPECT_EQ(std::string(db.AppFileDirectory()), Path("apps") + "/");
    // The whole file: header, one live slot of kind 0 with the four fields;
    // the work connect string of a new object is empty.
    EXPECT_EQ(dftest::ReadAll(Path("apps/sales.VLM")), Image(0, "1" + FF + "SALES.VLM" + FF + "Sales figures" + FF + FF));

    // A name of its own and a file part with a '.' (no extension added).
    KZDATABASE other;
    ASSERT_EQ(other.Create(Path("apps/budget.app").c_str(), "Budget 1997", nullptr), 0) << LastErrorMsg();
    EXPECT_EQ(dftest::ReadAll(Path("apps/budget.app")), Image(0, "1" + FF + "Budget 1997" + FF + FF + FF));
}

TEST_F(AppDatabaseTest, OpenCloseRoundTrip) {
    const std::string path = Path("sales");
    {
        KZDATABASE db;
        ASSERT_EQ(db.Create(path.c_str(), "Whatever the header says", "Q1 and Q2"), 0);
    }
    const Bytes before = dftest::ReadAll(path + ".VLM");
    for (int round = 0; round < 2; ++round) {
        KZDATABASE db;
        ASSERT_EQ(db.Open(path.c_str(), 11, 0), 0) << LastErrorMsg();
        EXPECT_EQ(db.IsOpen(), 1);
        EXPECT_TRUE(db.DataFile().IsOpen());
        EXPECT_EQ(db.AnchorBlock(), 11u);
        EXPECT_STREQ(db.ApplicationName(), "sales.VLM");  // the file's name, case kept
        EXPECT_STREQ(db.Description(), "Q1 and Q2");
        EXPECT_EQ(db.Version().IntValue(), 1);
        EXPECT_STREQ(db.WorkConnectString(), "DSN=QEDBF;");
        EXPECT_EQ(std::string(db.AppFileDirectory()), dir_.string() + "/");
        EXPECT_STREQ(db.Db2CatalogCreator(), "SYSIBM");
        EXPECT_STREQ(db.Db2400CatalogLibrary(), "QSYS2");
        EXPECT_STREQ(db.SqldsCatalogCreator(), "SYSTEM");
        EXPECT_STREQ(db.Db2MvsCatalogCreator(), "SYSIBM");
        EXPECT_EQ(db.Close(), 0);
        EXPECT_EQ(db.IsOpen(), 0);
        EXPECT_FALSE(db.DataFile().IsOpen());
        EXPECT_EQ(db.Close(), 0);  // closing twice is harmless
    }
    EXPECT_EQ(dftest::ReadAll(path + ".VLM"), before);

    // A relative path resolves against the current directory, which stays.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir_);
    KZDATABASE db;
    EXPECT_EQ(db.Open("sales", 0, 0), 0) << LastErrorMsg();
    EXPECT_EQ(std::string(db.AppFileDirectory()), dir_.string() + "/");
    db.Close();
    fs::current_path(cwd);
}

TEST_F(AppDatabaseTest, RefusalsLeaveTheFileClosedAndUnchanged) {
    const std::string path = Path("app.VLM");
    struct Case {
        const char* what;
        Bytes image;       // empty: no file
        long code;
        std::string message;
    } cases[] = {
        {"bad version", Image(0, "2" + FF + "APP" + FF + FF + FF), KZ_FORMATTED_ERROR,
         "Application file cannot be loaded because the version number is invalid."},
        {"no header record", Image(1, "Orders" + FF), KZ_EOF, ""},
        {"not a record file", Bytes{'h', 'e', 'l', 'l', 'o', '!', '!', '!', '!'}, KZ_FORMATTED_ERROR,
         "Error opening file.  Not a data file."},
        {"no such file", Bytes{}, KZ_FORMATTED_ERROR, "Can't find application file '" + path + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        if (!c.image.empty()) WriteBytes(path, c.image);
        KZDATABASE db;
        EXPECT_EQ(db.Open(path.c_str(), 0, 0), c.code);
        EXPECT_EQ(LastError(), c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(std::string(LastErrorMsg()), c.message);
        }
        EXPECT_EQ(db.IsOpen(), 0);
        EXPECT_FALSE(db.DataFile().IsOpen());
        EXPECT_STREQ(db.Db2CatalogCreator(), "");  // qualifiers left as they were
        if (!c.image.empty()) {
            EXPECT_EQ(dftest::ReadAll(path), c.image);
        } else {
            EXPECT_FALSE(fs::exists(path));
        }
    }

    // An open application that fails to open another is open no more.
    {
        const std::string good = Path("good");
        KZDATABASE db;
        ASSERT_EQ(db.Create(good.c_str(), "GOOD", ""), 0);
        ASSERT_EQ(db.Open(good.c_str(), 0, 0), 0);
        WriteBytes(path, Image(0, "2" + FF + FF + FF + FF));
        EXPECT_EQ(db.Open(path.c_str(), 0, 0), KZ_FORMATTED_ERROR);
        EXPECT_EQ(db.IsOpen(), 0);
        EXPECT_FALSE(db.DataFile().IsOpen());
    }

    KZDATABASE db;
    EXPECT_EQ(db.LoadDbFile(""), KZ_FORMATTED_ERROR);
    EXPECT_STREQ(LastErrorMsg(), "Application name cannot be blank.");

    // Creating over an existing file: 302 and not a byte written.
    WriteBytes(path, Image(0, "1" + FF + "OLD" + FF + FF + FF));
    EXPECT_EQ(db.Create(path.c_str(), "NEW", "new"), 302);
    EXPECT_EQ(LastError(), 302);
    EXPECT_EQ(dftest::ReadAll(path), Image(0, "1" + FF + "OLD" + FF + FF + FF));
    EXPECT_FALSE(db.DataFile().IsOpen());
}

// Many threads create the same file at once: exactly one writes the header.
TEST_F(AppDatabaseTest, ConcurrentCreatesWriteOneHeader) {
    for (int round = 0; round < 20; ++round) {
        const std::string path = Path("race" + std::to_string(round) + ".VLM");
        std::atomic<int> created{0}, refused{0}, other{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                KZDATABASE db;
                while (!go.load()) std::this_thread::yield();
                long rc = db.CreateDbFile(path.c_str());
                (rc == 0 ? created : rc == 302 ? refused : other)++;
            });
        }
        go = true;
        for (auto& t : threads) t.join();
        EXPECT_EQ(created.load(), 1);
        EXPECT_EQ(refused.load(), 3);
        EXPECT_EQ(other.load(), 0);
        EXPECT_EQ(dftest::ReadAll(path), Image(0, "1" + FF + FF + FF + FF));
    }
}

TEST_F(AppDatabaseTest, CatalogQualifiersFromOdbcIniBesideTheUserProfile) {
    const std::string path = Path("q");
    KZDATABASE maker;
    ASSERT_EQ(maker.Create(path.c_str(), "Q", ""), 0);
    fs::create_directories(dir_ / "os2");
    std::ofstream(dir_ / "os2" / "ODBC.INI") << "[QEDBM]\nDriver=x\n[QEDS]\n  Sysibm = MYCAT \n[QEOR]\nSysibm=NOTUSED\n";
    setenv("USER_INI", Path("os2/OS2.INI").c_str(), 1);  // the profile itself need not exist

    KZDATABASE db;
    ASSERT_EQ(db.Open(path.c_str(), 0, 0), 0) << LastErrorMsg();
    EXPECT_STREQ(db.SqldsCatalogCreator(), "MYCAT");
    EXPECT_STREQ(db.Db2CatalogCreator(), "SYSIBM");
    EXPECT_STREQ(db.Db2400CatalogLibrary(), "QSYS2");
    EXPECT_STREQ(db.Db2MvsCatalogCreator(), "SYSIBM");
    db.Close();

    setenv("USER_INI", Path("nowhere/OS2.INI").c_str(), 1);  // no ODBC.INI there: defaults
    ASSERT_EQ(db.Open(path.c_str(), 0, 0), 0);
    EXPECT_STREQ(db.SqldsCatalogCreator(), "SYSTEM");
    db.Close();
}

TEST(AppDatabaseKinds, DbTypeReadsTheDsnEntry) {
    const std::string noName =
        "Only VLX, QEDBM, QEDB2400, QEDS, QEDB2MVS, QEOR, and QEDBF may be used as data source names.";
    struct Case {
        const char* connect;
        long kind;
    } cases[] = {
        {"DSN=QEDB2400;DB=X;", 6},
        {"DSN=QEDBM", 1},
        {" dsn = qeor ; SRVR=ora", 2},
        {"SRVR=x;DSN=QEDB2MVS;", 5},
        {"DSN=QEDS;", 4},
        {"DSN=QEDBF;DB=/data/QEDBM;PWD=QEDS", 3},  // names inside other values do not count
        {"DB=/data/QEDBM;", 1},                     // no DSN entry: the first name found anywhere
        {"DB=x;UID=qedbf", 3},
        {"DSN=FOO;", 0},
        {"DSN=;DB=QEDBM", 0},
        {"DSN=QEDBMX;", 0},
        {"", 0},
    };
    KZDATABASE db;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connect);
        ClearLastError();
        long kind = -1;
        long rc = db.DbType(c.connect, &kind);
        EXPECT_EQ(kind, c.kind);
        if (c.kind != 0) {
            EXPECT_EQ(rc, 0);
        } else {
            EXPECT_EQ(rc, KZ_FORMATTED_ERROR);
            EXPECT_EQ(std::string(LastErrorMsg()), noName);
        }
    }
}

TEST(AppDatabaseKinds, PasswordsAreLeftOutOfWhatIsStored) {
    const std::string ff = "\xFF";
    const struct {
        std::string in, out;
    } cases[] = {
        {"DSN=QEOR;SRVR=/a.db;UID=scott;PWD=tiger;", "DSN=QEOR;SRVR=/a.db;UID=scott;"},
        {"DSN=QEOR;pwd = tiger", "DSN=QEOR;"},
        {"PASSWORD=x;DSN=QEDBF;", "DSN=QEDBF;"},
        // In a field record: each field starts an entry; the field ends the value.
        {"Staff" + ff + "DSN=QEOR;PWD=tiger" + ff + "rest" + ff, "Staff" + ff + "DSN=QEOR;" + ff + "rest" + ff},
        {"PWD=a" + ff + "x" + ff, ff + "x" + ff},
        // In a quoted connect string of SQL text, the quote ends the value.
        {"SELECT * FROM T IN 'DSN=QEOR;UID=a;PWD=b'", "SELECT * FROM T IN 'DSN=QEOR;UID=a;'"},
        // Not entries: words that only contain the key.
        {"XPWD=1;MYPASSWORD=2", "XPWD=1;MYPASSWORD=2"},
        {"WHERE PWD = 'x'", "WHERE PWD = 'x'"},
    };
    for (const auto& c : cases) EXPECT_EQ(WithoutPasswords(c.in), c.out) << c.in;
}

TEST(StoredObject, TypeNamesAndANewObject) {
    KZDATABASEOBJECT object;
    EXPECT_TRUE(object.objectNumber.IsEmpty());
    EXPECT_STREQ(object.Name(), "");
    EXPECT_EQ(object.lockFlag, 0);
    EXPECT_EQ(object.Database(), nullptr);
    const char* names[] = {"", "Table", "Query", "Form", "Report", "Macro", ""};
    for (long type = 0; type <= 6; ++type) {
        object.objectType = type;
        EXPECT_STREQ(object.ObjectTypeName(), names[type]) << type;
    }
}

}  // namespace
