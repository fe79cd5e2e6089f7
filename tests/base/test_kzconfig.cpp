// The configuration reader over the fixture tests/fixtures/config/VELMORA.CFG:
// CRLF lines, both comment styles, blanks in keys, "@VAR" values, a
// 600-character line, groups, a last line without line end before Ctrl-Z.
#include "base/kzconfig.h"
#include "platform/osfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kFixture = std::string(TEST_FIXTURES_DIR) + "/config/VELMORA.CFG";

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        GenericConfiguration::ResetTable();
        setenv("VLMCFG_EXACT", "  Yes", 1);
        unsetenv("vlmcfg_upper");
        setenv("VLMCFG_UPPER", "true", 1);
        setenv("VLMCFG_BLANK ", "1", 1);  // only the name with a blank appended exists
        unsetenv("VLMCFG_BLANK");
        unsetenv("VLMCFG_MISSING");
        dir_ = fs::temp_directory_path() / ("kzconfig." + std::to_string(getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        GenericConfiguration::ResetTable();
        fs::remove_all(dir_);
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path dir_;
};

TEST_F(ConfigTest, FixtureWithoutGroupAppliesEveryLine) {
    GenericConfiguration config;
    ASSERT_EQ(config.ReadConfigurationFile(kFixture.c_str()), 0);

    struct Case {
        const char* key;
        const char* text;
        long flag;
    } cases[] = {
        {"AllowDB2Views", "Yes", 1},               // blanks in the key and after '=' removed
        {"AcceptFormattedDates", "x", 1},          // lower-case x is true
        {"UseNameForPreviewTitle", "X", 0},        // upper-case X is not
        {"HideFindNextTool", "Yes", 1},            // @VAR, leading blanks dropped; text after Ctrl-Z ignored
        {"HidePrintCloseTool", "true", 1},         // @var found upper-cased
        {"IgnoreReportFieldLength", "1", 1},       // @VAR found with a blank appended
        {"DistinctMacroParameters", "", 0},        // @VAR missing: empty
        {"ReorderSortColumns", "Y  ", 1},          // trailing blanks stay
        {"BypassSelfJoinFix", "1", 1},
        {"PreservePhysicalName", "0", 0},          // last line, no line end, then Ctrl-Z
        {"ConfigFile", "VELMORA.CFG", 0},
        {"allowdb2views", "Yes", 1},               // keys ignore case
        {"NoSuchKey", "", 0},
        {"AllowDB2ViewsX", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_STREQ(config.ProvideConfigurationText(c.key), c.text);
        EXPECT_EQ(config.ProvideConfigurationBool(c.key), c.flag);
    }
    // The 600-character line: its first 495 characters are a comment, the
    // rest is read as a line of its own.
    EXPECT_EQ(std::string(config.ProvideConfigurationText("AllowWhereGroupByHaving")), "N" + std::string(80, '-'));
    EXPECT_EQ(config.ProvideConfigurationLong("BypassSelfJoinFix"), 1);
    EXPECT_EQ(config.ProvideConfigurationLong("AllowDB2Views"), 0);
}

TEST_F(ConfigTest, SelectedGroupKeepsLinesBeforeTheFirstGroup) {
    struct Case {
        const char* group;
        const char* reorder;
        const char* bypass;
    } cases[] = {
        {" Engine ", "Y  ", "N"},  // stripped like the file's "[ Engine ]"
        {"[other]", "N", "1"},
        {"Nowhere", "N", "N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        GenericConfiguration::ResetTable();
        GenericConfiguration config;
        ASSERT_EQ(config.SetConfigurationFileGroup(c.group), 0);
        ASSERT_EQ(config.ReadConfigurationFile(kFixture.c_str()), 0);
        EXPECT_STREQ(config.ProvideConfigurationText("ReorderSortColumns"), c.reorder);
        EXPECT_STREQ(config.ProvideConfigurationText("BypassSelfJoinFix"), c.bypass);
        EXPECT_STREQ(config.ProvideConfigurationText("AllowDB2Views"), "Yes");
    }
    GenericConfiguration config;
    EXPECT_EQ(config.SetConfigurationFileGroup(std::string(300, 'g').c_str()), -1);
}

TEST_F(ConfigTest, FileNamesErrorsAndSettingValues) {
    GenericConfiguration config;
    EXPECT_EQ(config.ReadConfigurationFile("@VLMCFG_NO_SUCH_FILE_VAR"), CONFIG_ENVVAR_NOT_FOUND);
    setenv("VLMCFG_FILE", kFixture.c_str(), 1);
    EXPECT_EQ(config.ReadConfigurationFile("@VLMCFG_FILE"), 0);
    EXPECT_STREQ(config.ProvideConfigurationText("AllowDB2Views"), "Yes");

    // A missing file is the system's code and leaves the values as they were.
    GenericConfiguration::ResetTable();
    GenericConfiguration other;
    EXPECT_EQ(other.ReadConfigurationFile((dir_ / "missing.cfg").c_str()), 2);
    EXPECT_STREQ(other.ProvideConfigurationText("AllowDB2Views"), "N");

    EXPECT_EQ(other.SetConfigurationText("AllowDB2Views", "Y"), 0);
    EXPECT_EQ(other.ProvideConfigurationBool("AllowDB2Views"), 1);
    EXPECT_EQ(other.SetConfigurationText("NoSuchKey", "1"), -1);
    EXPECT_EQ(other.SetConfigurationText("AllowDB2Views", std::string(260, 'v').c_str()), -1);
    EXPECT_STREQ(other.ProvideConfigurationText("AllowDB2Views"), "Y");

    // A name without '/' lies beside the running program.
    std::string program = GenericConfiguration::ProvideFullProgramName();
    ASSERT_FALSE(program.empty());
    char home[4096];
    GenericConfiguration::MakeHomeDirectory(home);
    EXPECT_EQ(fs::path(program).parent_path().string(), home);
}

// A file that includes itself stops at the nesting limit: it is opened for
// depths 0 to 5 and no more.
TEST_F(ConfigTest, SelfIncludeStopsAtDepthFive) {
    struct CountingFiles : platform::ForwardingFileSystem {
        using ForwardingFileSystem::ForwardingFileSystem;
        int opens = 0;
        long Open(const char* path, unsigned long f, unsigned long m, platform::FileHandle* out,
                  unsigned long* action) override {
            ++opens;
            return ForwardingFileSystem::Open(path, f, m, out, action);
        }
    } counting(platform::DefaultFileSystem());

    std::string self = (dir_ / "self.cfg").string();
    Write("self.cfg", "Include=" + self + "\nLevel=x\n");
    ConfigParam table[] = {{CONFIG_KIND_INCLUDE, "Include", ""}, {0, "Level", ""}, {0, "", ""}};
    GenericConfiguration config;
    platform::SetFiles(&counting);
    long rc = config.GetConfigurationFromFile(table, self.c_str(), 1, 0);
    platform::SetFiles(nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(counting.opens, CONFIG_MAX_DEPTH + 1);
    EXPECT_STREQ(table[1].value, "x");

    // A group entry selects the group for the lines that follow.
    Write("group.cfg", "Pick=Two\n[One]\nLevel=1\n[two]\nLevel=2\n");
    ConfigParam groups[] = {{CONFIG_KIND_GROUP, "Pick", ""}, {0, "Level", ""}, {0, "", ""}};
    GenericConfiguration picker;
    EXPECT_EQ(picker.GetConfigurationFromFile(groups, (dir_ / "group.cfg").c_str(), 1, 0), 0);
    EXPECT_STREQ(groups[1].value, "2");
    EXPECT_EQ(picker.GetConfigurationFromFile(groups, (dir_ / "group.cfg").c_str(), 1, 6), -1);
}

TEST_F(ConfigTest, TextFileLinesAndFlags) {
    std::string path = Write("lines.txt", "first\r\r\nsecond\t \n" + std::string(10, 'z'));
    char buffer[CONFIG_LINE_BUFFER];
    GenericTextFile reader;
    ASSERT_EQ(reader.GetTextFromFile(buffer, sizeof(buffer), path.c_str()), 0);
    EXPECT_STREQ(buffer, "first");
    EXPECT_EQ(reader.GetTextFromFile(buffer, sizeof(buffer), (dir_ / "none").c_str()), 2);

    platform::FileHandle h = platform::kNoFile;
    ASSERT_EQ(platform::Files().Open(path.c_str(), OPEN_ACTION_OPEN_IF_EXISTS,
                                     OPEN_ACCESS_READONLY | OPEN_SHARE_DENYNONE, &h, nullptr),
              0);
    platform::OsFile file(h);
    int doubled = 0, lineEnd = 0, end = 0;
    ASSERT_EQ(reader.ReadLineAndFlags(h, buffer, sizeof(buffer), &doubled, &lineEnd, &end), 0);
    EXPECT_STREQ(buffer, "first");
    EXPECT_EQ(doubled, 1);
    EXPECT_EQ(lineEnd, 1);
    EXPECT_EQ(end, 0);
    ASSERT_EQ(reader.ReadLineAndFlags(h, buffer, sizeof(buffer), &doubled, &lineEnd, &end), 0);
    EXPECT_STREQ(buffer, "second\t ");  // a tab among the trailing characters stops at the blank
    EXPECT_EQ(doubled, 0);
    // The last line: a small buffer takes 4 characters, then the rest with
    // "\r\n" appended at the end of the file.
    ASSERT_EQ(reader.ReadRawLine(h, buffer, 5, &end), 0);
    EXPECT_STREQ(buffer, "zzzz");
    ASSERT_EQ(reader.ReadRawLine(h, buffer, sizeof(buffer), &end), 0);
    EXPECT_STREQ(buffer, "zzzzzz\r\n");
    EXPECT_EQ(end, 1);
    ASSERT_EQ(reader.ReadRawLine(h, buffer, sizeof(buffer), &end), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(end, 1);
}

TEST(ConfigLine, StripBlankAndLineKinds) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Allow DB2 Views = Yes ", "AllowDB2Views=Yes "},
        {"Key =  a value  with blanks", "Key=a value  with blanks"},
        {" [ My Group ] ", "[MyGroup]"},
        {"a = b = c", "a=b = c"},
        {"   ", ""},
    };
    for (const Case& c : cases) {
        char line[64];
        std::strcpy(line, c.in);
        GenericConfiguration::StripBlank(line);
        EXPECT_STREQ(line, c.out) << c.in;
    }
    EXPECT_FALSE(GenericConfiguration::IsAParameterLine(""));
    EXPECT_FALSE(GenericConfiguration::IsAParameterLine("; note"));
    EXPECT_FALSE(GenericConfiguration::IsAParameterLine("//note"));
    EXPECT_TRUE(GenericConfiguration::IsAParameterLine("/x=1"));
    EXPECT_TRUE(GenericConfiguration::IsAGroupLine("[G]"));
}

}  // namespace
