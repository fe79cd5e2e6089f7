// Lines, boxes and the three-dimensional shapes.
#include "base/kzdraw.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/kzdrawerr.h"
#include "base/kzerror.h"
#include "platform/oserror.h"

namespace {

// Catalogue message id that is recorded whenever a pointer argument is null.
constexpr long kNullParameter = 97;

// Returns the id it recorded, so a caller can hand it back directly as its own status.
long NullParameter(long line) { return LogKzErr(kNullParameter, kzdraw::kModule, line); }

}  // namespace

namespace kzdraw {

// LogPmErr is tried first, then the platform's last window error, then kWinErrDrawing. This keeps
// a failed step from ever returning 0, which callers would read as success.
long Failed(long line) {
    long id = LogPmErr(kModule, line);
    if (id == 0) id = platform::TakeLastWindowError();  // no error record: still a failure
    return id != 0 ? id : platform::kWinErrDrawing;
}

}  // namespace kzdraw

using kzdraw::Failed;

void SetPoint(POINTL* p, long x, long y) {
    // A null pointer is ignored without recording an error, unlike the drawing functions.
    if (!p) return;
    p->x = x;
    p->y = y;
}

void SetRect(RECTL* r, long xLeft, long yBottom, long xRight, long yTop) {
    if (!r) return;
    r->xLeft = xLeft;
    r->yBottom = yBottom;
    r->xRight = xRight;
    r->yTop = yTop;
}

// Both sides move together, e.g. {0,0,10,10} inflated by -1, -1 becomes {1,1,9,9}.
void InflateRect(RECTL* r, long dx, long dy) {
    if (!r) return;
    r->xLeft -= dx;
    r->yBottom -= dy;
    r->xRight += dx;
    r->yTop += dy;
}

// ---- lines and boxes ----

long DrawLine(unsigned long hps, long x1, long y1, long x2, long y2) {
    // Line draws from the current position, so Move must come first. The first failing step
    // records its error and ends the call.
    if (!platform::Move(hps, {x1, y1})) return Failed(__LINE__);
    if (!platform::Line(hps, {x2, y2})) return Failed(__LINE__);
    return 0;
}

long DrawLine(unsigned long hps, const POINTL* from, const POINTL* to) {
    if (!from || !to) return NullParameter(__LINE__);
    return DrawLine(hps, from->x, from->y, to->x, to->y);
}

long DrawColoredLine(unsigned long hps, long x1, long y1, long x2, long y2, long colour) {
    // The line colour stays set in the presentation space after the call, so later DrawLine or
    // DrawBox calls draw in it too.
    if (!platform::SetLineColor(hps, colour)) return Failed(__LINE__);
    return DrawLine(hps, x1, y1, x2, y2);
}

long DrawColoredLine(unsigned long hps, const POINTL* from, const POINTL* to, long colour) {
    if (!from || !to) return NullParameter(__LINE__);
    return DrawColoredLine(hps, from->x, from->y, to->x, to->y, colour);
}

namespace {

// Box also draws from the current position to the opposite corner. The style chooses between
// outline only and outline plus fill.
long Box(unsigned long hps, long x1, long y1, long x2, long y2, platform::BoxStyle style) {
    if (!platform::Move(hps, {x1, y1})) return Failed(__LINE__);
    if (!platform::Box(hps, {x2, y2}, style)) return Failed(__LINE__);
    return 0;
}

}  // namespace

long DrawBox(unsigned long hps, long x1, long y1, long x2, long y2) {
    return Box(hps, x1, y1, x2, y2, platform::BoxStyle::Outline);
}

long DrawBox(unsigned long hps, const POINTL* p1, const POINTL* p2) {
    if (!p1 || !p2) return NullParameter(__LINE__);
    return DrawBox(hps, p1->x, p1->y, p2->x, p2->y);
}

long DrawBox(unsigned long hps, const RECTL* r) {
    if (!r) return NullParameter(__LINE__);
    return DrawBox(hps, r->xLeft, r->yBottom, r->xRight, r->yTop);
}

long DrawColoredBox(unsigned long hps, long x1, long y1, long x2, long y2, long colour) {
    if (!platform::SetLineColor(hps, colour)) return Failed(__LINE__);
    return DrawBox(hps, x1, y1, x2, y2);
}

long DrawColoredBox(unsigned long hps, const POINTL* p1, const POINTL* p2, long colour) {
    if (!p1 || !p2) return NullParameter(__LINE__);
    return DrawColoredBox(hps, p1->x, p1->y, p2->x, p2->y, colour);
}

long DrawColoredBox(unsigned long hps, const RECTL* r, long colour) {
    if (!r) return NullParameter(__LINE__);
    return DrawColoredBox(hps, r->xLeft, r->yBottom, r->xRight, r->yTop, colour);
}

long DrawFilledBox(unsigned long hps, long x1, long y1, long x2, long y2) {
    return Box(hps, x1, y1, x2, y2, platform::BoxStyle::OutlineFill);
}

long DrawFilledBox(unsigned long hps, const POINTL* p1, const POINTL* p2) {
    if (!p1 || !p2) return NullParameter(__LINE__);
    return DrawFilledBox(hps, p1->x, p1->y, p2->x, p2->y);
}

long DrawFilledBox(unsigned long hps, const RECTL* r) {
    if (!r) return NullParameter(__LINE__);
    return DrawFilledBox(hps, r->xLeft, r->yBottom, r->xRight, r->yTop);
}

long DrawColoredFilledBox(unsigned long hps, long x1, long y1, long x2, long y2, long outline, long fill) {
    // The area colour is set before the line colour. If either fails, nothing is drawn, but a
    // colour already set stays set.
    if (!platform::SetAreaColor(hps, fill)) return Failed(__LINE__);
    if (!platform::SetLineColor(hps, outline)) return Failed(__LINE__);
    return DrawFilledBox(hps, x1, y1, x2, y2);
}

long DrawColoredFilledBox(unsigned long hps, const POINTL* p1, const POINTL* p2, long outline, long fill) {
    if (!p1 || !p2) return NullParameter(__LINE__);
    return DrawColoredFilledBox(hps, p1->x, p1->y, p2->x, p2->y, outline, fill);
}

long DrawColoredFilledBox(unsigned long hps, const RECTL* r, long outline, long fill) {
    if (!r) return NullParameter(__LINE__);
    return DrawColoredFilledBox(hps, r->xLeft, r->yBottom, r->xRight, r->yTop, outline, fill);
}

// ---- three-dimensional shapes ----

namespace {

// The four edges of a border: the lit pair in `lit`, the shaded pair in `shaded`.
long Border(unsigned long hps, const RECTL& r, long lit, long shaded) {
    // The left and top edges are drawn first, in the lit colour. The bottom edge starts at xLeft +
    // 1 and the right edge stops at yTop - 1, so the shaded lines never paint over the lit corner
    // points. The first nonzero status ends the border.
    if (long rc = DrawColoredLine(hps, r.xLeft, r.yBottom, r.xLeft, r.yTop, lit)) return rc;
    if (long rc = DrawColoredLine(hps, r.xLeft, r.yTop, r.xRight, r.yTop, lit)) return rc;
    if (long rc = DrawColoredLine(hps, r.xLeft + 1, r.yBottom, r.xRight, r.yBottom, shaded)) return rc;
    return DrawColoredLine(hps, r.xRight, r.yBottom, r.xRight, r.yTop - 1, shaded);
}

long Block(unsigned long hps, const RECTL& r, long colour, bool raised) {
    // The border occupies r's own edge pixels, and the fill uses r shrunk by 1 so it stays inside
    // them. For r {0,0,20,10} the fill covers {1,1,19,9}.
    if (long rc = raised ? DrawRaisedBorder(hps, &r) : DrawSunkenBorder(hps, &r)) return rc;
    RECTL inner = r;
    InflateRect(&inner, -1, -1);
    return DrawColoredFilledBox(hps, &inner, colour, colour);
}

}  // namespace

long DrawRaisedBorder(unsigned long hps, const RECTL* r) {
    if (!r) return NullParameter(__LINE__);
    return Border(hps, *r, CLR_WHITE, CLR_DARKGRAY);
}

long DrawSunkenBorder(unsigned long hps, const RECTL* r) {
    if (!r) return NullParameter(__LINE__);
    return Border(hps, *r, CLR_DARKGRAY, CLR_WHITE);
}

long DrawBorder(unsigned long hps, const RECTL* r, long type, long colour) {
    if (!r) return NullParameter(__LINE__);
    // Types 1 to 3 select a plain coloured box, a raised border or a sunken border. Any other type
    // draws nothing and still returns 0.
    switch (type) {
        case 1: return DrawColoredBox(hps, r, colour);
        case 2: return DrawRaisedBorder(hps, r);
        case 3: return DrawSunkenBorder(hps, r);
        default: return 0;
    }
}

long DrawRaisedBlock(unsigned long hps, const RECTL* r, long colour) {
    if (!r) return NullParameter(__LINE__);
    return Block(hps, *r, colour, true);
}

long DrawSunkenBlock(unsigned long hps, const RECTL* r, long colour) {
    if (!r) return NullParameter(__LINE__);
    return Block(hps, *r, colour, false);
}

long DrawButtonBorder(unsigned long hps, const RECTL* r) {
    if (!r) return NullParameter(__LINE__);
    const RECTL& b = *r;
    // Each edge stops one short of both corners. For r {0,0,20,10} the left edge is x 0 from y 1
    // to 9 and the bottom edge is y 0 from x 1 to 19, so the four corner points stay undrawn.
    if (long rc = DrawColoredLine(hps, b.xLeft, b.yBottom + 1, b.xLeft, b.yTop - 1, CLR_DARKGRAY)) return rc;
    if (long rc = DrawColoredLine(hps, b.xLeft + 1, b.yBottom, b.xRight - 1, b.yBottom, CLR_DARKGRAY)) return rc;
    if (long rc = DrawColoredLine(hps, b.xRight, b.yBottom + 1, b.xRight, b.yTop - 1, CLR_DARKGRAY)) return rc;
    return DrawColoredLine(hps, b.xLeft + 1, b.yTop, b.xRight - 1, b.yTop, CLR_DARKGRAY);
}

long DrawButton(unsigned long hps, const RECTL* r, long colour) {
    if (!r) return NullParameter(__LINE__);
    if (long rc = DrawButtonBorder(hps, r)) return rc;
    // The face is shrunk by 1 so the raised block's own border forms the ring just inside the dark
    // button border, and its fill lies one ring further in.
    RECTL face = *r;
    InflateRect(&face, -1, -1);
    return DrawRaisedBlock(hps, &face, colour);
}

long DrawPressedButton(unsigned long hps, const RECTL* r, long colour) {
    if (!r) return NullParameter(__LINE__);
    if (long rc = DrawButtonBorder(hps, r)) return rc;
    const RECTL& b = *r;
    // The shadow runs one pixel inside the left and top edges. For r {0,0,20,10} it is x 1 from y
    // 1 to 9 and y 9 from x 1 to 20, and the face filled afterwards is {2,1,19,8}, just right of
    // and below the shadow.
    if (long rc = DrawColoredLine(hps, b.xLeft + 1, b.yBottom + 1, b.xLeft + 1, b.yTop - 1, CLR_DARKGRAY)) return rc;
    if (long rc = DrawColoredLine(hps, b.xLeft + 1, b.yTop - 1, b.xRight, b.yTop - 1, CLR_DARKGRAY)) return rc;
    return DrawColoredFilledBox(hps, b.xLeft + 2, b.yBottom + 1, b.xRight - 1, b.yTop - 2, colour, colour);
}

// ---- hit test ----

bool IsPointOnLine(const POINTL* point, const POINTL* a, const POINTL* b) {
    if (!point || !a || !b) return false;
    const POINTL& p = *point;
    // Comparing against the segment's box grown by 2 rejects points beyond the segment's ends.
    // Otherwise the line test below would accept them anywhere along the infinite line.
    if (p.y < std::min(a->y, b->y) - 2 || p.y > std::max(a->y, b->y) + 2) return false;
    if (p.x < std::min(a->x, b->x) - 2 || p.x > std::max(a->x, b->x) + 2) return false;
    // Vertical and horizontal segments are answered directly, which also keeps the slope below
    // from dividing by a zero x difference.
    if (a->x == b->x) return std::labs(p.x - a->x) < 3;
    if (a->y == b->y) return std::labs(p.y - a->y) < 3;
    // Example: a (0,0), b (10,5) gives slope 0.5, so the vertical distance is used. For point
    // (4,4) it is 4 - 2 = 2, which is accepted.
    double slope = static_cast<double>(b->y - a->y) / static_cast<double>(b->x - a->x);
    double distance;
    if (std::fabs(slope) >= 1.0)
        distance = static_cast<double>(p.x) - ((p.y - a->y) / slope + a->x);  // horizontal
    else
        distance = static_cast<double>(p.y) - (slope * (p.x - a->x) + a->y);  // vertical
    // Truncation goes toward zero, so a distance of 2.9 counts as 2 and is accepted, while 3.0 or
    // -3.0 is rejected.
    return std::labs(static_cast<long>(std::trunc(distance))) < 3;
}
