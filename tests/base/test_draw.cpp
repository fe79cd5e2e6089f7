// Lines, boxes and the three-dimensional shapes, against a space that
// records every primitive (and can fail one), and on a real image.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/kzdraw.h"
#include "base/error_record.h"
#include "base/kzerror.h"
#include "platform/oserror.h"

namespace {

// Records lines and boxes as text with the colours in effect; step
// `failAt` (1-based, counting every colour, move, line and box call) fails
// with id 0x2F00 + failAt.
class RecordingSpace : public platform::ImageSpace {
public:
    // The 64 by 64 base image holds every coordinate the shape cases use (up to x 50, y 40),
    // because each override still forwards to ImageSpace after recording, so the base really
    // draws.
    RecordingSpace() : ImageSpace(64, 64) {}
    // One entry per Line or Box call, in call order; colour and Move calls are counted in steps
    // but never logged, so a colour only shows through the entries that follow it.
    std::vector<std::string> log;
    // Counts every overridden call, including the one that fails; the failure test reads it after
    // a clean run to learn how many steps a shape takes.
    int steps = 0;
    // 0 never matches, because Step increments before comparing and so the first call is already
    // step 1; a default space therefore never fails.
    int failAt = 0;

    // Because of the short-circuit `&&`, a failing step never reaches the base setter, so the
    // colour stays as it was; ColouredFilledBoxSetsAreaThenLineColour depends on this.
    bool SetLineColor(long colour) override { return Step() && ImageSpace::SetLineColor(colour); }
    bool SetAreaColor(long colour) override { return Step() && ImageSpace::SetAreaColor(colour); }
    bool Move(platform::Point to) override { return Step() && ImageSpace::Move(to); }
    bool Line(platform::Point to) override {
        if (!Step()) return false;
        // Position() is read before forwarding, so the entry shows the start point the base still
        // holds, e.g. "line -2 (10,20)-(10,40)".
        platform::Point from = Position();
        log.push_back("line " + std::to_string(LineColor()) + " " + Pt(from) + "-" + Pt(to));
        return ImageSpace::Line(to);
    }
    bool Box(platform::Point corner, platform::BoxStyle style) override {
        if (!Step()) return false;
        // Outline boxes log only the line colour ("box 1 ..."); every other style logs line and
        // area colours, e.g. "filled 6/6 (11,21)-(49,39)".
        std::string s = style == platform::BoxStyle::Outline ? "box " + std::to_string(LineColor())
                                                            : "filled " + std::to_string(LineColor()) + "/" +
                                                                  std::to_string(AreaColor());
        log.push_back(s + " " + Pt(Position()) + "-" + Pt(corner));
        return ImageSpace::Box(corner, style);
    }

private:
    // Formats a point as "(x,y)", the form used in every expected segment.
    static std::string Pt(platform::Point p) { return "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ")"; }
    // Step k fails only when k equals failAt: it sets the window system's last error to 0x2F00 + k
    // with the text "injected failure" and returns false without forwarding; for failAt 3 the
    // error id is 0x2F03.
    bool Step() {
        if (++steps != failAt) return true;
        platform::SetLastWindowError(0x2F00 + failAt, "injected failure");
        return false;
    }
};

// Binds a fresh RecordingSpace to a handle for one scope. `space` is declared first, so it exists
// before AttachSpace runs; the shared_ptr keeps the log readable through `space`, and the
// destructor releases the handle.
struct Recorder {
    std::shared_ptr<RecordingSpace> space = std::make_shared<RecordingSpace>();
    unsigned long hps = platform::AttachSpace(space);
    ~Recorder() { platform::DestroySpace(hps); }
};

using Shape = long (*)(unsigned long, const RECTL*);

// Each wrapper fixes the extra arguments (border type, colour) so every shape fits the Shape
// signature and can sit in one table.
long Raised(unsigned long h, const RECTL* r) { return DrawRaisedBorder(h, r); }
long Sunken(unsigned long h, const RECTL* r) { return DrawSunkenBorder(h, r); }
long Border1(unsigned long h, const RECTL* r) { return DrawBorder(h, r, 1, CLR_BLUE); }
long Border2(unsigned long h, const RECTL* r) { return DrawBorder(h, r, 2, CLR_BLUE); }
long Border4(unsigned long h, const RECTL* r) { return DrawBorder(h, r, 4, CLR_BLUE); }
long RaisedBlock(unsigned long h, const RECTL* r) { return DrawRaisedBlock(h, r, CLR_YELLOW); }
long SunkenBlock(unsigned long h, const RECTL* r) { return DrawSunkenBlock(h, r, CLR_YELLOW); }
long ButtonBorder(unsigned long h, const RECTL* r) { return DrawButtonBorder(h, r); }
long Button(unsigned long h, const RECTL* r) { return DrawButton(h, r, CLR_PALEGRAY); }
long Pressed(unsigned long h, const RECTL* r) { return DrawPressedButton(h, r, CLR_PALEGRAY); }

// `segments` is the whole log expected for the rectangle (10, 20, 50, 40), in order; an empty list
// means the shape draws no line or box at all.
struct ShapeCase {
    const char* name;
    Shape shape;
    std::vector<std::string> segments;
};

// White is -2, dark grey 8, blue 1, yellow 6, pale grey 15; r = (10, 20, 50, 40).
const std::vector<ShapeCase> kShapes = {
    {"raised border", Raised,
     {"line -2 (10,20)-(10,40)", "line -2 (10,40)-(50,40)", "line 8 (11,20)-(50,20)", "line 8 (50,20)-(50,39)"}},
    {"sunken border", Sunken,
     {"line 8 (10,20)-(10,40)", "line 8 (10,40)-(50,40)", "line -2 (11,20)-(50,20)", "line -2 (50,20)-(50,39)"}},
    {"border type 1", Border1, {"box 1 (10,20)-(50,40)"}},
    {"border type 2", Border2,
     {"line -2 (10,20)-(10,40)", "line -2 (10,40)-(50,40)", "line 8 (11,20)-(50,20)", "line 8 (50,20)-(50,39)"}},
    {"border type 4", Border4, {}},
    {"raised block", RaisedBlock,
     {"line -2 (10,20)-(10,40)", "line -2 (10,40)-(50,40)", "line 8 (11,20)-(50,20)", "line 8 (50,20)-(50,39)",
      "filled 6/6 (11,21)-(49,39)"}},
    {"sunken block", SunkenBlock,
     {"line 8 (10,20)-(10,40)", "line 8 (10,40)-(50,40)", "line -2 (11,20)-(50,20)", "line -2 (50,20)-(50,39)",
      "filled 6/6 (11,21)-(49,39)"}},
    {"button border", ButtonBorder,
     {"line 8 (10,21)-(10,39)", "line 8 (11,20)-(49,20)", "line 8 (50,21)-(50,39)", "line 8 (11,40)-(49,40)"}},
    {"button", Button,
     {"line 8 (10,21)-(10,39)", "line 8 (11,20)-(49,20)", "line 8 (50,21)-(50,39)", "line 8 (11,40)-(49,40)",
      "line -2 (11,21)-(11,39)", "line -2 (11,39)-(49,39)", "line 8 (12,21)-(49,21)", "line 8 (49,21)-(49,38)",
      "filled 15/15 (12,22)-(48,38)"}},
    {"pressed button", Pressed,
     {"line 8 (10,21)-(10,39)", "line 8 (11,20)-(49,20)", "line 8 (50,21)-(50,39)", "line 8 (11,40)-(49,40)",
      "line 8 (11,21)-(11,39)", "line 8 (11,39)-(50,39)", "filled 15/15 (12,21)-(49,38)"}},
};

// For each shape the return must be 0, the log must equal the listed segments exactly, and the
// four checks afterwards confirm that the shape does not write back into r.
TEST(DrawShapes, SegmentsColoursAndOrder) {
    for (const ShapeCase& c : kShapes) {
        SCOPED_TRACE(c.name);
        // A new Recorder per case keeps logs and step counts from leaking from one shape into the
        // next.
        Recorder rec;
        RECTL r{10, 20, 50, 40};
        EXPECT_EQ(c.shape(rec.hps, &r), 0);
        EXPECT_EQ(rec.space->log, c.segments);
        EXPECT_EQ(r.xLeft, 10);
        EXPECT_EQ(r.yBottom, 20);
        EXPECT_EQ(r.xRight, 50);
        EXPECT_EQ(r.yTop, 40);
    }
}

// Fails every step of each shape in turn and expects the shape to stop there and pass the step's
// error on as its return value and as the recorded last error.
TEST(DrawShapes, FailingStepStopsTheShapeWithItsError) {
    for (const ShapeCase& c : kShapes) {
        SCOPED_TRACE(c.name);
        int total;
        {
            Recorder clean;
            RECTL r{10, 20, 50, 40};
            // ASSERT leaves the test if the clean run fails, so `total` is never read without
            // having been set.
            ASSERT_EQ(c.shape(clean.hps, &r), 0);
            total = clean.space->steps;
        }
        // Steps run from 1 to total; if a shape makes no counted call, total is 0 and no failure
        // is tried.
        for (int k = 1; k <= total; ++k) {
            SCOPED_TRACE(k);
            Recorder rec;
            rec.space->failAt = k;
            RECTL r{10, 20, 50, 40};
            // Clearing first makes LastError reflect only this run, not the previous k.
            ClearLastError();
            EXPECT_EQ(c.shape(rec.hps, &r), 0x2F00 + k);
            EXPECT_EQ(rec.space->steps, k);  // nothing after the failing step
            EXPECT_EQ(LastError(), 0x2F00 + k);
            EXPECT_STREQ(LastErrorMsg(), "injected failure");
            // Compares only the first 13 characters, the "LOC: utility:" prefix; the streamed text
            // shows the full location when it differs.
            EXPECT_EQ(std::strncmp(ThreadError()->location, "LOC: utility:", 13), 0) << ThreadError()->location;
        }
    }
}

// The point and rectangle forms draw exactly what the coordinate form does.
TEST(DrawShapes, PointAndRectangleFormsMatchTheCoordinateForm) {
    // Captureless lambdas reach the shapes through statics.
    static POINTL pa, pb;
    // pa and pb are (3,4) and (20,12), and pr spans the same corners, matching the coordinate
    // calls in each pair.
    static RECTL pr;
    SetPoint(&pa, 3, 4);
    SetPoint(&pb, 20, 12);
    SetRect(&pr, 3, 4, 20, 12);
    using Pair = std::pair<long (*)(unsigned long), long (*)(unsigned long)>;
    // Each pair holds the coordinate form first and the point or rectangle form second, over the
    // same geometry and colours; DrawFilledBox is also checked against its rectangle form.
    const Pair pairs[] = {
        {[](unsigned long h) { return DrawLine(h, 3, 4, 20, 12); }, [](unsigned long h) { return DrawLine(h, &pa, &pb); }},
        {[](unsigned long h) { return DrawColoredLine(h, 3, 4, 20, 12, CLR_RED); },
         [](unsigned long h) { return DrawColoredLine(h, &pa, &pb, CLR_RED); }},
        {[](unsigned long h) { return DrawBox(h, 3, 4, 20, 12); }, [](unsigned long h) { return DrawBox(h, &pa, &pb); }},
        {[](unsigned long h) { return DrawColoredBox(h, 3, 4, 20, 12, CLR_BLUE); },
         [](unsigned long h) { return DrawColoredBox(h, &pa, &pb, CLR_BLUE); }},
        {[](unsigned long h) { return DrawFilledBox(h, 3, 4, 20, 12); },
         [](unsigned long h) { return DrawFilledBox(h, &pa, &pb); }},
        {[](unsigned long h) { return DrawFilledBox(h, 3, 4, 20, 12); }, [](unsigned long h) { return DrawFilledBox(h, &pr); }},
        {[](unsigned long h) { return DrawColoredFilledBox(h, 3, 4, 20, 12, CLR_RED, CLR_BLUE); },
         [](unsigned long h) { return DrawColoredFilledBox(h, &pa, &pb, CLR_RED, CLR_BLUE); }},
    };
    for (const Pair& p : pairs) {
        Recorder coordinates, points;
        ASSERT_EQ(p.first(coordinates.hps), 0);
        ASSERT_EQ(p.second(points.hps), 0);
        // Without this check, two empty logs would match and the comparison would prove nothing.
        EXPECT_FALSE(coordinates.space->log.empty());
        EXPECT_EQ(points.space->log, coordinates.space->log);
    }
}

// Failing step 2 makes the call return 0x2F00 + 2 = 0x2F02. Area colour is already blue, while
// line colour is still CLR_DEFAULT, which shows the area colour is set first and nothing after
// step 2 runs.
TEST(DrawShapes, ColouredFilledBoxSetsAreaThenLineColour) {
    Recorder rec;
    rec.space->failAt = 2;  // the line colour
    EXPECT_EQ(DrawColoredFilledBox(rec.hps, 1, 2, 3, 4, CLR_RED, CLR_BLUE), 0x2F02);
    EXPECT_EQ(rec.space->AreaColor(), CLR_BLUE);
    EXPECT_EQ(rec.space->LineColor(), CLR_DEFAULT);
}

// Uses a plain image space without a recorder, so the errors come from the surface itself.
TEST(DrawShapes, WindowErrorsOfTheSurfaceAreReturnedAndRecorded) {
    unsigned long hps = platform::CreateImageSpace(8, 8);
    ASSERT_NE(hps, 0u);
    RECTL r{0, 0, 7, 7};
    // Colour 99 here and colour 16 below are rejected by the surface; its error id is both
    // returned and recorded as the last error.
    EXPECT_EQ(DrawButton(hps, &r, 99), platform::kWinErrInvalidColor);
    EXPECT_EQ(LastError(), platform::kWinErrInvalidColor);
    EXPECT_EQ(DrawColoredLine(hps, 0, 0, 5, 5, 16), platform::kWinErrInvalidColor);
    // After destruction hps is stale, and further drawing on it reports kWinErrInvalidSpace along
    // with the surface's message text.
    ASSERT_TRUE(platform::DestroySpace(hps));
    EXPECT_EQ(DrawRaisedBorder(hps, &r), platform::kWinErrInvalidSpace);
    EXPECT_STREQ(LastErrorMsg(), "Invalid presentation-space handle.");
    // The handle is already invalid, yet the result is 97 rather than kWinErrInvalidSpace, so the
    // null rectangle is checked before the surface is reached.
    EXPECT_EQ(DrawBox(hps, static_cast<const RECTL*>(nullptr)), 97);
}

// The image as rows of letters, top row first: . white, W white drawn, G
// dark grey, Y yellow, R red, other colours ?.
std::vector<std::string> Picture(unsigned long hps, long width, long height) {
    // Rows are built from y = height - 1 down to 0, so the first string is the top row of the
    // image.
    auto space = platform::FindSpace(hps);
    std::vector<std::string> rows;
    for (long y = height - 1; y >= 0; --y) {
        std::string row;
        for (long x = 0; x < width; ++x) {
            // Pixel values are compared as packed RGB; only the four listed values get letters,
            // and anything else becomes '?'.
            long rgb = space->Pixel(x, y);
            row += rgb == 0xFFFFFF ? '.' : rgb == 0x808080 ? 'G' : rgb == 0xFFFF00 ? 'Y' : rgb == 0xFF0000 ? 'R' : '?';
        }
        rows.push_back(row);
    }
    return rows;
}

// A 12 by 9 red image with a yellow button at (1,1)-(10,7). The outer grey frame skips its four
// corners, which stay red. White runs along the top inside edge (y 6, x 2..9) and the left inside
// edge (x 2). Inner grey lines sit at y 2 (x 3..9) and x 9. The yellow fill covers x 3..8, y 3..5.
TEST(DrawShapes, ButtonPixelsOnARealImage) {
    unsigned long hps = platform::CreateImageSpace(12, 9);
    ASSERT_NE(hps, 0u);
    // A red background shows which pixels the white edges cover.
    ASSERT_EQ(DrawColoredFilledBox(hps, 0, 0, 11, 8, CLR_RED, CLR_RED), 0);
    RECTL r{1, 1, 10, 7};
    ASSERT_EQ(DrawButton(hps, &r, CLR_YELLOW), 0);
    std::vector<std::string> expected = {
        "RRRRRRRRRRRR",  //
        "RRGGGGGGGGRR",  //
        "RG........GR",  //
        "RG.YYYYYYGGR",  //
        "RG.YYYYYYGGR",  //
        "RG.YYYYYYGGR",  //
        "RG.GGGGGGGGR",  //
        "RRGGGGGGGGRR",  //
        "RRRRRRRRRRRR",
    };
    EXPECT_EQ(Picture(hps, 12, 9), expected);
    platform::DestroySpace(hps);
}

// The line runs from (1,4) to (5,0), slope -1, so it covers exactly one pixel per row, and both
// end pixels (1,4) and (5,0) are coloured.
TEST(DrawShapes, DiagonalLineCoversItsPixelsEndsIncluded) {
    unsigned long hps = platform::CreateImageSpace(6, 5);
    ASSERT_NE(hps, 0u);
    ASSERT_EQ(DrawColoredLine(hps, 1, 4, 5, 0, CLR_RED), 0);
    std::vector<std::string> expected = {".R....", "..R...", "...R..", "....R.", ".....R"};
    EXPECT_EQ(Picture(hps, 6, 5), expected);
    platform::DestroySpace(hps);
}

// A negative amount moves each side inward: (0,0,10,10) becomes (1,1,9,9). Then 3 horizontally
// gives x from -2 to 12 and leaves y alone.
TEST(Geometry, InflateRectAndSetters) {
    RECTL r;
    SetRect(&r, 0, 0, 10, 10);
    InflateRect(&r, -1, -1);
    EXPECT_EQ(r.xLeft, 1);
    EXPECT_EQ(r.yBottom, 1);
    EXPECT_EQ(r.xRight, 9);
    EXPECT_EQ(r.yTop, 9);
    InflateRect(&r, 3, 0);
    EXPECT_EQ(r.xLeft, -2);
    EXPECT_EQ(r.xRight, 12);
    EXPECT_EQ(r.yTop, 9);
}

// The cases show a tolerance of 2: 2 above a horizontal segment is on the line and 3 is not. The
// segment's box grows by 2 as well, so (12,5) passes for x 0..10 and (13,5) fails.
TEST(Geometry, IsPointOnLine) {
    struct Case {
        POINTL p, a, b;
        bool on;
    };
    // In the steep examples the distance is horizontal: at y 10 the line's x is 5, so x 7 is 2
    // away and passes, while x 8 is 3 away and fails.
    const Case cases[] = {
        {{5, 7}, {0, 5}, {10, 5}, true},     // horizontal, 2 above
        {{5, 8}, {0, 5}, {10, 5}, false},    // 3 above
        {{13, 5}, {0, 5}, {10, 5}, false},   // beyond the grown box
        {{12, 5}, {0, 5}, {10, 5}, true},    // at the grown box's edge
        {{7, 3}, {5, 0}, {5, 10}, true},     // vertical
        {{8, 3}, {5, 0}, {5, 10}, false},
        // Steep segments, both signs: measured across, horizontally.
        {{7, 10}, {0, 0}, {10, 20}, true},   // line x at y 10 is 5
        {{8, 10}, {0, 0}, {10, 20}, false},
        {{3, 10}, {0, 20}, {10, 0}, true},   // descending: line x at y 10 is 5
        {{2, 10}, {0, 20}, {10, 0}, false},
        // Flat segments, both signs: measured vertically.
        {{10, 7}, {0, 0}, {20, 10}, true},   // line y at x 10 is 5
        {{10, 8}, {0, 0}, {20, 10}, false},
        {{10, 3}, {0, 10}, {20, 0}, true},
        {{10, 2}, {0, 10}, {20, 0}, false},
        // Slope exactly -1 is steep.
        {{7, 5}, {0, 10}, {10, 0}, true},
        {{8, 5}, {0, 10}, {10, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.p.x) + "," + std::to_string(c.p.y) + " on " + std::to_string(c.a.x) + "," +
                     std::to_string(c.a.y) + "-" + std::to_string(c.b.x) + "," + std::to_string(c.b.y));
        EXPECT_EQ(IsPointOnLine(&c.p, &c.a, &c.b), c.on);
        // Swapping the ends must give the same answer, so the result cannot depend on which end
        // comes first.
        EXPECT_EQ(IsPointOnLine(&c.p, &c.b, &c.a), c.on);  // either end first
    }
}

}  // namespace
