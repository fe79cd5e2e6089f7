// Paths and directory searches in a scratch directory.
#include "base/kzerror.h"
#include "base/kzpath.h"
#include "base/kzstring.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// Each test gets its own mkdtemp directory, made canonical so that paths reported by the code
// under test compare equal as plain strings.
class PathTest : public ::testing::Test {
protected:
    std::string dir, cwd;
    void SetUp() override {
        std::string tmpl = fs::temp_directory_path().string() + "/kzpath.XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, which is why tmpl.data() is passed and tmpl then
        // holds the real name.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = fs::canonical(tmpl).string();
        // The working directory is saved because SetCurrentPath changes it. TearDown restores it
        // before removing dir, so the process never sits inside a deleted directory.
        cwd = fs::current_path().string();
        // Each file holds one byte. The mix of extension cases, a dot file and a directory named
        // like *.vlm lets the searches tell these apart.
        for (const char* name : {"a.VLM", "b.vlm", "c.txt", ".hidden.vlm"}) std::ofstream(dir + "/" + name) << "x";
        fs::create_directory(dir + "/Sub.vlm");
        // Clears any error left from earlier tests, so LastError checks see only this test's
        // calls.
        ClearLastError();
    }
    void TearDown() override {
        fs::current_path(cwd);
        fs::remove_all(dir);
    }
    // Collects each name found and checks that cchName equals the C string length. The loop ends
    // on the first nonzero code, which must be 18, the same code an empty search gives. The handle
    // is closed afterwards.
    std::set<std::string> Search(const std::string& pattern) {
        std::set<std::string> names;
        KZSTRING spec;
        spec.Str(pattern.c_str());
        unsigned long h = 0;
        FILEFINDBUF3 e;
        long rc = FindFirstDirEntry(spec, h, e);
        while (rc == 0) {
            EXPECT_EQ(e.cchName, std::string(e.achName).size());
            names.insert(e.achName);
            rc = FindNextDirEntry(h, e);
        }
        EXPECT_EQ(rc, 18);
        FindCloseDirEntry(h);
        return names;
    }
};

TEST_F(PathTest, SearchesListRegularFilesMatchingThePattern) {
    using Names = std::set<std::string>;
    EXPECT_EQ(Search(dir + "/*.vlm"), (Names{"b.vlm"}));  // case kept, no dot files, no directories
    EXPECT_EQ(Search(dir + "/*.*"), (Names{"a.VLM", "b.vlm", "c.txt"}));
    EXPECT_EQ(Search(dir + "/?.txt"), (Names{"c.txt"}));
    EXPECT_EQ(Search(dir + "/.h*"), (Names{".hidden.vlm"}));

    KZSTRING spec;
    unsigned long h = 0;
    FILEFINDBUF3 e;
    spec.Str((dir + "/*.none").c_str());
    // A search matching nothing returns 18 and leaves the handle at HDIR_CREATE.
    EXPECT_EQ(FindFirstDirEntry(spec, h, e), 18);
    EXPECT_EQ(h, HDIR_CREATE);
    spec.Str((dir + "/missing/*").c_str());
    // A missing directory gives 3, the same code SetCurrentPath returns for a missing path.
    EXPECT_EQ(FindFirstDirEntry(spec, h, e), 3);
    spec.Str((dir + "/c.txt").c_str());
    ASSERT_EQ(FindFirstDirEntry(spec, h, e), 0);
    // cbFile is 1 because SetUp wrote the single byte "x".
    EXPECT_EQ(e.cbFile, 1u);
    EXPECT_NE(e.fdateLastWrite, 0);
    EXPECT_EQ(FindNextDirEntry(h, e), 18);
    EXPECT_EQ(FindCloseDirEntry(h), 0);
}

TEST_F(PathTest, FileExists) {
    EXPECT_TRUE(FileExists((dir + "/a.VLM").c_str()));
    EXPECT_TRUE(FileExists((dir + "/*.txt").c_str()));
    // Matching is case-sensitive, and a directory never counts even though its name exists.
    // Wildcards are accepted.
    EXPECT_FALSE(FileExists((dir + "/A.VLM").c_str()));
    EXPECT_FALSE(FileExists((dir + "/Sub.vlm").c_str()));
    EXPECT_FALSE(FileExists(""));
    // Searches are closed again: many calls use up nothing.
    for (int i = 0; i < 5000; ++i) ASSERT_TRUE(FileExists((dir + "/b.vlm").c_str()));
}

TEST_F(PathTest, CurrentPathAndFullPaths) {
    // A trailing slash is accepted and dropped, as GetCurrentPath then shows.
    ASSERT_EQ(SetCurrentPath((dir + "/Sub.vlm/").c_str()), 0);
    char buf[CURRENT_PATH_SIZE];
    ASSERT_EQ(GetCurrentPath(buf), 0);
    EXPECT_EQ(std::string(buf), dir + "/Sub.vlm");

    EXPECT_EQ(SetCurrentPath((dir + "/nothere").c_str()), 3);
    EXPECT_EQ(LastError(), 3);
    // An empty path returns 0 and leaves the directory where it was.
    EXPECT_EQ(SetCurrentPath(""), 0);
    ASSERT_EQ(GetCurrentPath(buf), 0);
    EXPECT_EQ(std::string(buf), dir + "/Sub.vlm");

    struct Case {
        std::string spec, full;
        long rc;
    };
    // Specs resolve against Sub.vlm: blanks are trimmed, so "  ..  " gives dir, and "." and ".."
    // collapse. A spec naming a file or nothing returns 3, and its output is not checked.
    const Case cases[] = {
        {"", dir + "/Sub.vlm", 0},
        {"  ..  ", dir, 0},
        {"../Sub.vlm/.", dir + "/Sub.vlm", 0},
        {dir + "/Sub.vlm", dir + "/Sub.vlm", 0},
        {"/", "/", 0},
        {"../c.txt", "", 3},
        {"../none", "", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        KZSTRING out;
        EXPECT_EQ(ConvertDirSpecToFullPath(c.spec.c_str(), out), c.rc);
        if (c.rc == 0) {
            EXPECT_STREQ(out.Text(), c.full.c_str());
        }
    }
    EXPECT_EQ(LastError(), 3);  // still the SetCurrentPath failure: nothing recorded
    // Resolving full paths never moved the working directory.
    EXPECT_EQ(fs::current_path().string(), dir + "/Sub.vlm");
}

}  // namespace
