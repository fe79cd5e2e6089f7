// Drawing, font and text utilities for the host: lines, boxes,
// three-dimensional borders and buttons, outline fonts by family name, text
// in a rectangle with alignment flags, and a hit test for line segments.
//
// hps names a presentation space of the platform layer (platform/drawing.h):
// bottom-left origin, y upwards, and lines and box edges drawn on the
// coordinates themselves. Colours are the window system's colour indices.
//
// Every drawing function returns 0, or the window-system error id of the
// first step that failed, recorded with LogPmErr under the module name
// "utility"; a function given a null pointer records 97 ("Invalid null
// parameter."). The point and rectangle forms unpack their arguments and
// call the coordinate form. Shapes never change the caller's rectangle.
//
// A presentation space is used by one thread at a time.
#pragma once

#include "base/kzstring.h"
#include "platform/drawing.h"

struct POINTL {
    long x;
    long y;
};

struct RECTL {
    long xLeft;
    long yBottom;
    long xRight;
    long yTop;
};

using FONTMETRICS = platform::FontMetrics;

// Colour indices.
constexpr long CLR_DEFAULT = platform::kColorDefault;
constexpr long CLR_WHITE = platform::kColorWhite;
constexpr long CLR_BLACK = platform::kColorBlack;
constexpr long CLR_BACKGROUND = platform::kColorBackground;
constexpr long CLR_BLUE = platform::kColorBlue;
constexpr long CLR_RED = platform::kColorRed;
constexpr long CLR_PINK = platform::kColorPink;
constexpr long CLR_GREEN = platform::kColorGreen;
constexpr long CLR_CYAN = platform::kColorCyan;
constexpr long CLR_YELLOW = platform::kColorYellow;
constexpr long CLR_NEUTRAL = platform::kColorNeutral;
constexpr long CLR_DARKGRAY = platform::kColorDarkGray;
constexpr long CLR_DARKBLUE = platform::kColorDarkBlue;
constexpr long CLR_DARKRED = platform::kColorDarkRed;
constexpr long CLR_DARKPINK = platform::kColorDarkPink;
constexpr long CLR_DARKGREEN = platform::kColorDarkGreen;
constexpr long CLR_DARKCYAN = platform::kColorDarkCyan;
constexpr long CLR_BROWN = platform::kColorBrown;
constexpr long CLR_PALEGRAY = platform::kColorPaleGray;

// DrawText flags.
constexpr unsigned long DT_LEFT = 0x0000;
constexpr unsigned long DT_QUERYEXTENT = 0x0002;
constexpr unsigned long DT_TEXTATTRS = 0x0040;
constexpr unsigned long DT_CENTER = 0x0100;
constexpr unsigned long DT_RIGHT = 0x0200;
constexpr unsigned long DT_TOP = 0x0000;
constexpr unsigned long DT_VCENTER = 0x0400;
constexpr unsigned long DT_BOTTOM = 0x0800;

// The most characters DrawText draws or measures.
constexpr long KZ_DRAWTEXT_MAX = 512;

// Size of a face name buffer, NUL included.
constexpr unsigned long KZ_FACESIZE = platform::kFaceSize;

// ---- geometry and lines ----
void SetPoint(POINTL* p, long x, long y);
void SetRect(RECTL* r, long xLeft, long yBottom, long xRight, long yTop);
// xLeft - dx, yBottom - dy, xRight + dx, yTop + dy (negative values shrink).
void InflateRect(RECTL* r, long dx, long dy);

// Moves to the first point and draws to the second in the current line colour.
long DrawLine(unsigned long hps, long x1, long y1, long x2, long y2);
long DrawLine(unsigned long hps, const POINTL* from, const POINTL* to);
// Sets the line colour, then DrawLine.
long DrawColoredLine(unsigned long hps, long x1, long y1, long x2, long y2, long colour);
long DrawColoredLine(unsigned long hps, const POINTL* from, const POINTL* to, long colour);
// The outline of the box with corners (x1, y1) and (x2, y2).
long DrawBox(unsigned long hps, long x1, long y1, long x2, long y2);
long DrawBox(unsigned long hps, const POINTL* p1, const POINTL* p2);
long DrawBox(unsigned long hps, const RECTL* r);
// Sets the line colour, then DrawBox.
long DrawColoredBox(unsigned long hps, long x1, long y1, long x2, long y2, long colour);
long DrawColoredBox(unsigned long hps, const POINTL* p1, const POINTL* p2, long colour);
long DrawColoredBox(unsigned long hps, const RECTL* r, long colour);
// Outline and inside in the current line and area colours.
long DrawFilledBox(unsigned long hps, long x1, long y1, long x2, long y2);
long DrawFilledBox(unsigned long hps, const POINTL* p1, const POINTL* p2);
long DrawFilledBox(unsigned long hps, const RECTL* r);
// Sets the area colour to fill and the line colour to outline, then DrawFilledBox.
long DrawColoredFilledBox(unsigned long hps, long x1, long y1, long x2, long y2, long outline, long fill);
long DrawColoredFilledBox(unsigned long hps, const POINTL* p1, const POINTL* p2, long outline, long fill);
long DrawColoredFilledBox(unsigned long hps, const RECTL* r, long outline, long fill);

// ---- three-dimensional shapes (lit edges white, shaded edges dark grey) ----
// Left and top edges white, bottom and right dark grey.
long DrawRaisedBorder(unsigned long hps, const RECTL* r);
// Left and top dark grey, bottom and right white.
long DrawSunkenBorder(unsigned long hps, const RECTL* r);
// type 1: DrawColoredBox in colour; 2 raised; 3 sunken; other types draw
// nothing and return 0.
long DrawBorder(unsigned long hps, const RECTL* r, long type, long colour);
// The raised (sunken) border, then the rectangle shrunk by 1 filled and
// outlined in colour.
long DrawRaisedBlock(unsigned long hps, const RECTL* r, long colour);
long DrawSunkenBlock(unsigned long hps, const RECTL* r, long colour);
// The four edges in dark grey without their corner points.
long DrawButtonBorder(unsigned long hps, const RECTL* r);
// DrawButtonBorder, then DrawRaisedBlock of r shrunk by 1.
long DrawButton(unsigned long hps, const RECTL* r, long colour);
// DrawButtonBorder, a dark grey shadow inside the left and top edges, then
// the face filled and outlined in colour.
long DrawPressedButton(unsigned long hps, const RECTL* r, long colour);

// ---- fonts ----
// out = family, " Bold" when weight is above 5, " Italic" when italic is
// nonzero; out holds KZ_FACESIZE bytes and a longer name is cut. Returns 0.
long CalculateFontFaceName(const char* family, long weight, long italic, char* out);
// Zeroes out, then copies the metrics of the first outline font of the face
// (CalculateFontFaceName) into it, so a zeroed out means there is none.
// Returns the number of fonts of the face (outline or not), 0 when there
// are none, or the error of the font query. The size is not used.
long FindFont(unsigned long hps, const char* family, long size, long weight, long italic, FONTMETRICS* out);
// A logical font of the outline face, underscored when underscore is
// nonzero, under the lowest id the space does not use; id receives it.
// The size is not used; the caller selects the font with the id. Returns 0
// or the error.
long CreateFont(unsigned long hps, const char* family, long size, long weight, long italic, long underscore,
                long& id);
// Appends to out the names of the outline font families, each followed by
// ";": a font is listed when no font before it has its family name, with a
// trailing " Italic" and then " Bold" taken off its face name. Returns 0
// or the error of the font query.
long CreateFontList(unsigned long hps, KZSTRING& out);

// ---- text ----
// Draws (or with DT_QUERYEXTENT measures) count characters of text in r:
// count -1 is the whole text, at most KZ_DRAWTEXT_MAX characters are used
// (never part of a multi-byte character), and the text ends at its NUL in
// any case. A null or empty text or a count that is neither -1 nor above 0
// does nothing. DT_QUERYEXTENT sets only r->xRight (xLeft + width - 1) and
// r->yTop (yBottom + maximum baseline extent - 1). Without DT_TEXTATTRS the
// character and background colours become foreground and background. The
// baseline is at r->yBottom + descender (DT_BOTTOM), centred (DT_VCENTER)
// or r->yTop + descender - baseline extent; the text starts at r->xLeft,
// is centred on the middle (DT_CENTER) or ends at r->xRight - 1
// (DT_RIGHT); it is clipped to r. Returns 0 or the error of a failed step.
long DrawText(unsigned long hps, long count, const char* text, RECTL* r, long foreground, long background,
              unsigned long flags);

// ---- hit test ----
// True when point lies within 2 of the segment a-b: inside the segment's
// box grown by 2, and less than 3 away measured horizontally for steep
// segments (|slope| of 1 or more) and vertically otherwise.
bool IsPointOnLine(const POINTL* point, const POINTL* a, const POINTL* b);
