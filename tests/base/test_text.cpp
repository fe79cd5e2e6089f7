// Fonts and text against fontconfig, with a private font set: the DejaVu
// Sans plain, bold and oblique faces, only the bold face of DejaVu Sans Mono
// and only the bold italic face of DejaVu Serif.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/kzdraw.h"
#include "base/kzerror.h"
#include "platform/oserror.h"
#include "tests/common/tempdir.h"

namespace {

namespace fs = std::filesystem;

// The font files are symlinked from this system directory. A missing one fails the environment's
// setup with the packages to install.
const char* const kFontDir = "/usr/share/fonts/truetype/dejavu";
const char* const kFontFiles[] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                                  "DejaVuSans-BoldOblique.ttf", "DejaVuSansMono-Bold.ttf",
                                  "DejaVuSerif-BoldItalic.ttf"};

// Points fontconfig at the font set before the first font is looked at.
class FontSet : public ::testing::Environment {
public:
    // fonts.conf names only the scratch directory as font dir and cache dir, and FONTCONFIG_FILE
    // is overwritten to point at it. This has to happen before fontconfig first reads its
    // configuration, hence a global environment.
    void SetUp() override {
        for (const char* f : kFontFiles) {
            fs::path from = fs::path(kFontDir) / f;
            ASSERT_TRUE(fs::exists(from)) << from << " is missing (Debian fonts-dejavu-core, fonts-dejavu-extra)";
            fs::create_symlink(from, m_dir.path / f);
        }
        std::ofstream conf(m_dir / "fonts.conf");
        conf << "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" << m_dir.str() << "</dir>\n<cachedir>"
             << m_dir.str() << "/cache</cachedir>\n</fontconfig>\n";
        conf.close();
        setenv("FONTCONFIG_FILE", (m_dir / "fonts.conf").c_str(), 1);
    }

private:
    // The directory lives as long as the environment object, so the links and config serve every
    // test.
    testutil::TempDir m_dir;
};

// Registered during static initialisation; gtest takes ownership and runs SetUp before the first
// test.
const auto* const g_fonts = ::testing::AddGlobalTestEnvironment(new FontSet);

// Records where and how text is drawn, then draws it.
class TextSpace : public platform::ImageSpace {
public:
    // A 200 by 100 image, which Blank and the clipping test scan pixel by pixel.
    TextSpace() : ImageSpace(200, 100) {}
    platform::HAlign align = platform::HAlign::Left;
    std::vector<platform::Point> at;
    std::vector<std::string> texts;

    // Both overrides record what they see, then forward to ImageSpace so the text is still really
    // drawn.
    bool SetTextAlignment(platform::HAlign a) override {
        align = a;
        return ImageSpace::SetTextAlignment(a);
    }
    bool DrawString(platform::Point p, const platform::Rect* clip, const char* text, long count) override {
        at.push_back(p);
        // Stores exactly count bytes, so the tests see how many bytes DrawText passed on, not the
        // whole source text.
        texts.emplace_back(text, static_cast<size_t>(count));
        return ImageSpace::DrawString(p, clip, text, count);
    }
};

// Members initialise in declaration order, so space exists before AttachSpace registers it. The
// destructor releases the handle. Blank is true only while every pixel is still white 0xFFFFFF.
struct Space {
    std::shared_ptr<TextSpace> space = std::make_shared<TextSpace>();
    unsigned long hps = platform::AttachSpace(space);
    ~Space() { platform::DestroySpace(hps); }
    bool Blank() const {
        for (long y = 0; y < space->Height(); ++y)
            for (long x = 0; x < space->Width(); ++x)
                if (space->Pixel(x, y) != 0xFFFFFF) return false;
        return true;
    }
};

// Weight 6 or more appends " Bold" while 5 gives the family alone, and a nonzero italic appends "
// Italic"; weight 0 with italic 1 gives "Helvetica Italic".
TEST(Fonts, FaceNames) {
    struct Case {
        const char* family;
        long weight, italic;
        const char* face;
    };
    const Case cases[] = {
        {"Helvetica", 7, 1, "Helvetica Bold Italic"}, {"Helvetica", 5, 0, "Helvetica"},
        {"Helvetica", 6, 0, "Helvetica Bold"},        {"Helvetica", 0, 1, "Helvetica Italic"},
    };
    for (const Case& c : cases) {
        char out[KZ_FACESIZE];
        EXPECT_EQ(CalculateFontFaceName(c.family, c.weight, c.italic, out), 0);
        EXPECT_STREQ(out, c.face);
    }
    // A family too long for the buffer is cut, never written past it.
    std::string longFamily(100, 'F');
    // Eight spare bytes are filled with 'x'. A length of KZ_FACESIZE-1 and an untouched byte at
    // KZ_FACESIZE show that the cut name and its terminator stay within KZ_FACESIZE bytes.
    char out[KZ_FACESIZE + 8];
    std::memset(out, 'x', sizeof out);
    CalculateFontFaceName(longFamily.c_str(), 7, 1, out);
    EXPECT_EQ(std::strlen(out), KZ_FACESIZE - 1);
    EXPECT_EQ(out[KZ_FACESIZE], 'x');
}

TEST(Fonts, FindFontGivesTheOutlineFaceOrZeroes) {
    Space s;
    FONTMETRICS fm;
    EXPECT_EQ(FindFont(s.hps, "DejaVu Sans", 10, 7, 1, &fm), 1);
    EXPECT_STREQ(fm.faceName, "DejaVu Sans Bold Italic");
    EXPECT_STREQ(fm.familyName, "DejaVu Sans");
    EXPECT_TRUE(fm.outline);
    EXPECT_TRUE(fm.italic);
    // The weight class comes back as asked, and maxBaselineExt is exactly ascender plus descender.
    EXPECT_EQ(fm.weightClass, 7);
    EXPECT_GT(fm.maxDescender, 0);
    EXPECT_EQ(fm.maxBaselineExt, fm.maxAscender + fm.maxDescender);

    EXPECT_EQ(FindFont(s.hps, "dejavu sans", 10, 5, 0, &fm), 1);  // case does not matter
    EXPECT_STREQ(fm.faceName, "DejaVu Sans");
    EXPECT_EQ(fm.weightClass, 5);

    // DejaVu Serif has only its bold italic face here.
    EXPECT_EQ(FindFont(s.hps, "DejaVu Serif", 10, 5, 0, &fm), 0);
    FONTMETRICS zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&fm, &zero, sizeof fm), 0);
    // A family with no installed face at all also gives 0.
    EXPECT_EQ(FindFont(s.hps, "Helvetica", 10, 5, 0, &fm), 0);
}

// Each family is appended once however many faces it has, with ";" after each, after the text
// already there. A zero space returns kWinErrInvalidSpace and leaves the list unchanged.
TEST(Fonts, FontListFoldsFacesIntoFamiliesAndAppends) {
    Space s;
    KZSTRING list;
    list.Str("Kept;");
    EXPECT_EQ(CreateFontList(s.hps, list), 0);
    EXPECT_STREQ(list.Text(), "Kept;DejaVu Sans;DejaVu Sans Mono;DejaVu Serif;");
    EXPECT_EQ(CreateFontList(0, list), platform::kWinErrInvalidSpace);
    EXPECT_STREQ(list.Text(), "Kept;DejaVu Sans;DejaVu Sans Mono;DejaVu Serif;");
}

// Ids start at 1 and each CreateFont takes the lowest free id, returned through id.
TEST(Fonts, CreateFontTakesTheLowestFreeId) {
    Space s;
    long id = 0;
    ASSERT_EQ(CreateFont(s.hps, "DejaVu Sans", 12, 5, 0, 0, id), 0);
    EXPECT_EQ(id, 1);
    ASSERT_EQ(CreateFont(s.hps, "DejaVu Sans", 12, 7, 0, 0, id), 0);
    EXPECT_EQ(id, 2);
    ASSERT_EQ(CreateFont(s.hps, "DejaVu Sans Mono", 12, 7, 0, 1, id), 0);
    EXPECT_EQ(id, 3);
    // A deleted font's id is taken again; the font above it stays as it was.
    ASSERT_TRUE(platform::DeleteSetId(s.hps, 2));
    ASSERT_EQ(CreateFont(s.hps, "DejaVu Serif", 12, 7, 1, 0, id), 0);
    EXPECT_EQ(id, 2);
    // Selecting each id and reading its metrics shows that id 3 still holds Mono Bold while the
    // reused id 2 holds Serif Bold Italic.
    ASSERT_TRUE(platform::SetCharSet(s.hps, 3));
    FONTMETRICS fm;
    ASSERT_TRUE(platform::QueryFontMetrics(s.hps, fm));
    EXPECT_STREQ(fm.faceName, "DejaVu Sans Mono Bold");
    ASSERT_TRUE(platform::SetCharSet(s.hps, 2));
    ASSERT_TRUE(platform::QueryFontMetrics(s.hps, fm));
    EXPECT_STREQ(fm.faceName, "DejaVu Serif Bold Italic");

    // Every id taken: the window system's error, and no font.
    for (long k = 4; k <= 254; ++k) ASSERT_EQ(CreateFont(s.hps, "DejaVu Sans", 12, 5, 0, 0, id), 0);
    EXPECT_EQ(CreateFont(s.hps, "DejaVu Sans", 12, 5, 0, 0, id), platform::kWinErrInvalidFontId);
    EXPECT_EQ(LastError(), platform::kWinErrInvalidFontId);
    EXPECT_EQ(CreateFont(0, "DejaVu Sans", 12, 5, 0, 0, id), platform::kWinErrInvalidSpace);
}

// Selects DejaVu Sans Mono Bold, where every character has one width.
void SelectMono(unsigned long hps) {
    long id = 0;
    // Takes the next free id and makes it current, so later widths and extents use the mono font.
    ASSERT_EQ(CreateFont(hps, "DejaVu Sans Mono", 12, 7, 0, 0, id), 0);
    ASSERT_TRUE(platform::SetCharSet(hps, id));
}

long Width(unsigned long hps, const std::string& text) {
    // A count of -1 measures up to the terminator. w starts at -1 so that a query which never sets
    // it shows up as a wrong width.
    long w = -1;
    EXPECT_TRUE(platform::QueryTextWidth(hps, text.c_str(), -1, w));
    return w;
}

// Counts of 0 and below -1 draw nothing, return 0 and leave the rectangle byte for byte. With -1,
// empty or null text does the same. The empty texts list shows DrawString was never reached.
TEST(Text, NothingForEmptyTextOrABadCount) {
    Space s;
    const RECTL before{5, 6, 100, 50};
    for (long count : {0L, -2L, -100L}) {
        RECTL r = before;
        EXPECT_EQ(DrawText(s.hps, count, "text", &r, CLR_BLACK, CLR_WHITE, DT_QUERYEXTENT), 0);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
        EXPECT_EQ(DrawText(s.hps, count, "text", &r, CLR_BLACK, CLR_WHITE, 0), 0);
    }
    RECTL r = before;
    EXPECT_EQ(DrawText(s.hps, -1, "", &r, CLR_BLACK, CLR_WHITE, 0), 0);
    EXPECT_EQ(DrawText(s.hps, -1, nullptr, &r, CLR_BLACK, CLR_WHITE, 0), 0);
    EXPECT_TRUE(s.space->texts.empty());
    EXPECT_TRUE(s.Blank());
}

// Extents are inclusive: for "Hello", xRight is 10 + width - 1 and yTop is 20 + maxBaselineExt -
// 1. xLeft and yBottom stay, and nothing is drawn.
TEST(Text, QueryExtentChangesOnlyRightAndTop) {
    Space s;
    SelectMono(s.hps);
    FONTMETRICS fm;
    ASSERT_TRUE(platform::QueryFontMetrics(s.hps, fm));
    RECTL r{10, 20, 0, 0};
    ASSERT_EQ(DrawText(s.hps, -1, "Hello", &r, CLR_BLACK, CLR_WHITE, DT_QUERYEXTENT), 0);
    EXPECT_EQ(r.xLeft, 10);
    EXPECT_EQ(r.yBottom, 20);
    EXPECT_EQ(r.xRight, 10 + Width(s.hps, "Hello") - 1);
    EXPECT_EQ(r.yTop, 20 + fm.maxBaselineExt - 1);
    EXPECT_TRUE(s.Blank());

    // A count below the length uses that many characters; one above it
    // stops at the end of the text.
    ASSERT_EQ(DrawText(s.hps, 3, "Hello", &r, CLR_BLACK, CLR_WHITE, DT_QUERYEXTENT), 0);
    EXPECT_EQ(r.xRight, 10 + Width(s.hps, "Hel") - 1);
    ASSERT_EQ(DrawText(s.hps, 400, "Hello", &r, CLR_BLACK, CLR_WHITE, DT_QUERYEXTENT), 0);
    EXPECT_EQ(r.xRight, 10 + Width(s.hps, "Hello") - 1);
}

// Text is capped at 512 bytes. 600 'x' measure as 512, wider than 511, and the recorded string is
// exactly 512 'x'.
TEST(Text, AtMost512CharactersNeverHalfACharacter) {
    Space s;
    SelectMono(s.hps);
    const std::string text600(600, 'x');
    RECTL r{0, 0, 0, 0};
    ASSERT_EQ(DrawText(s.hps, -1, text600.c_str(), &r, CLR_BLACK, CLR_WHITE, DT_QUERYEXTENT), 0);
    EXPECT_EQ(r.xRight, Width(s.hps, std::string(512, 'x')) - 1);
    EXPECT_GT(r.xRight, Width(s.hps, std::string(511, 'x')) - 1);
    ASSERT_EQ(DrawText(s.hps, 600, text600.c_str(), &r, CLR_BLACK, CLR_WHITE, DT_LEFT), 0);
    ASSERT_EQ(s.space->texts.size(), 1u);
    EXPECT_EQ(s.space->texts[0], std::string(512, 'x'));

    // 511 letters and a two-byte character: the cut falls inside it, so it
    // is left out whole.
    const std::string accented = std::string(511, 'a') + "\xC3\xA9" + "tail";
    ASSERT_EQ(DrawText(s.hps, -1, accented.c_str(), &r, CLR_BLACK, CLR_WHITE, DT_LEFT), 0);
    // texts[1] because the 600-byte draw above recorded texts[0].
    EXPECT_EQ(s.space->texts[1], std::string(511, 'a'));
}

// Expected starts: left 10, centre 60 (10+111 halved, rounded down), right 110. Baselines: bottom
// 21 plus descender; middle 50 (21+80 halved) plus descender minus half the extent; top 80 plus
// descender minus the extent.
TEST(Text, BaselineAndAlignmentByFlags) {
    struct Case {
        unsigned long flags;
        platform::HAlign align;
    };
    const Case cases[] = {
        {DT_LEFT | DT_TOP, platform::HAlign::Left},
        {DT_CENTER | DT_VCENTER, platform::HAlign::Center},
        {DT_RIGHT | DT_BOTTOM, platform::HAlign::Right},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // A fresh Space per case, so at holds exactly one point and the colours start unset.
        Space s;
        FONTMETRICS fm;
        ASSERT_TRUE(platform::QueryFontMetrics(s.hps, fm));
        RECTL r{10, 21, 111, 80};
        ASSERT_EQ(DrawText(s.hps, -1, "Agy", &r, CLR_BLUE, CLR_YELLOW, c.flags), 0);
        ASSERT_EQ(s.space->at.size(), 1u);
        platform::Point at = s.space->at[0];
        long x = c.align == platform::HAlign::Left ? 10 : c.align == platform::HAlign::Center ? 60 : 110;
        long y = (c.flags & DT_BOTTOM)    ? 21 + fm.maxDescender
                 : (c.flags & DT_VCENTER) ? 50 + fm.maxDescender - fm.maxBaselineExt / 2
                                          : 80 + fm.maxDescender - fm.maxBaselineExt;
        EXPECT_EQ(at.x, x);
        EXPECT_EQ(at.y, y);
        EXPECT_EQ(s.space->align, c.align);
        EXPECT_EQ(s.space->CharColor(), CLR_BLUE);
        EXPECT_EQ(s.space->CharBackColor(), CLR_YELLOW);
    }
}

// DT_TEXTATTRS keeps the space's own red and sets the back colour to CLR_BACKGROUND, ignoring the
// blue and yellow arguments. Ink must fall only inside the inclusive rectangle 20..60 by 30..70,
// and more than 50 pixels there show that something was drawn.
TEST(Text, TextAttrsKeepsTheColoursAndTextIsClipped) {
    Space s;
    ASSERT_TRUE(platform::SetCharColor(s.hps, CLR_RED));
    // A long text in a small box: ink inside the box, none outside.
    RECTL r{20, 30, 60, 70};
    ASSERT_EQ(DrawText(s.hps, -1, "WWWWWWWWWWWWWWWWWWWW", &r, CLR_BLUE, CLR_YELLOW, DT_TEXTATTRS | DT_VCENTER), 0);
    EXPECT_EQ(s.space->CharColor(), CLR_RED);
    EXPECT_EQ(s.space->CharBackColor(), CLR_BACKGROUND);
    long inside = 0, outside = 0;
    for (long y = 0; y < 100; ++y)
        for (long x = 0; x < 200; ++x) {
            if (s.space->Pixel(x, y) == 0xFFFFFF) continue;
            bool in = x >= 20 && x <= 60 && y >= 30 && y <= 70;
            (in ? inside : outside)++;
        }
    EXPECT_GT(inside, 50);
    EXPECT_EQ(outside, 0);
}

// A zero handle and an unknown colour 42 each return their own code. The colour check fails before
// any DrawString call.
TEST(Text, FailuresAreReported) {
    RECTL r{0, 0, 10, 10};
    EXPECT_EQ(DrawText(0, -1, "x", &r, CLR_BLACK, CLR_WHITE, 0), platform::kWinErrInvalidSpace);
    EXPECT_EQ(LastError(), platform::kWinErrInvalidSpace);
    Space s;
    EXPECT_EQ(DrawText(s.hps, -1, "x", &r, 42, CLR_WHITE, 0), platform::kWinErrInvalidColor);
    EXPECT_TRUE(s.space->texts.empty());
}

}  // namespace
