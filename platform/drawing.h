// Presentation spaces: drawing surfaces with the window system's colour
// indices, current position, line and area colours, text attributes and
// logical fonts, over Cairo image surfaces.
//
// Coordinates keep the window system's bottom-left origin: x grows to the
// right, y upwards, and the point (x, y) is the pixel in column x, row y
// counted from the bottom. Lines and box edges fall on the pixels of their
// coordinates: a line from (0, 5) to (10, 5) covers exactly the eleven
// pixels (0..10, 5); a box from (1, 1) to (4, 3) covers the pixels of its
// four edges, both corners included.
//
// A presentation space is named by a handle (an unsigned long, 0 is none).
// Spaces live in a process-wide table; each space is used by one thread at
// a time, the table by any thread. Every operation returns true, or false
// with the calling thread's last window error set (platform/oserror.h) to
// one of the ids below and its text, so the engine reads it with LogPmErr.
//
// ImageSpace is also the seam for tests: a test derives from it, overrides
// the primitives it wants to watch or fail, and attaches its object with
// AttachSpace.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fonts.h"

namespace platform {

struct Point {
    long x = 0;
    long y = 0;
};

// Both corners inclusive.
struct Rect {
    long xLeft = 0;
    long yBottom = 0;
    long xRight = 0;
    long yTop = 0;
};

// Colour indices of the window system and their default RGB values.
constexpr long kColorDefault = -3;     // the attribute's default (black; white for backgrounds)
constexpr long kColorWhite = -2;       // 0xFFFFFF
constexpr long kColorBlack = -1;       // 0x000000
constexpr long kColorBackground = 0;   // 0xFFFFFF
constexpr long kColorBlue = 1;         // 0x0000FF
constexpr long kColorRed = 2;          // 0xFF0000
constexpr long kColorPink = 3;         // 0xFF00FF
constexpr long kColorGreen = 4;        // 0x00FF00
constexpr long kColorCyan = 5;         // 0x00FFFF
constexpr long kColorYellow = 6;       // 0xFFFF00
constexpr long kColorNeutral = 7;      // 0x000000
constexpr long kColorDarkGray = 8;     // 0x808080
constexpr long kColorDarkBlue = 9;     // 0x000080
constexpr long kColorDarkRed = 10;     // 0x800000
constexpr long kColorDarkPink = 11;    // 0x800080
constexpr long kColorDarkGreen = 12;   // 0x008000
constexpr long kColorDarkCyan = 13;    // 0x008080
constexpr long kColorBrown = 14;       // 0x808000
constexpr long kColorPaleGray = 15;    // 0xCCCCCC

// The RGB value (0xRRGGBB) of a colour index for a foreground attribute;
// -1 for an index outside -3..15.
long ColorToRgb(long index);

// Window-system error ids of this layer (never 95..1000, never 200).
constexpr long kWinErrInvalidSpace = 0x2101;      // "Invalid presentation-space handle."
constexpr long kWinErrInvalidColor = 0x2102;      // "Invalid colour index."
constexpr long kWinErrInvalidFontId = 0x2103;     // "Invalid font id."
constexpr long kWinErrFontIdInUse = 0x2104;       // "Font id already in use."
constexpr long kWinErrDrawing = 0x2105;           // the drawing library failed (its text follows)
constexpr long kWinErrInvalidParameter = 0x2106;  // "Invalid parameter."
constexpr long kWinErrWriteImage = 0x2107;        // the image could not be written

// Sets the calling thread's last window error to id with this layer's text.
void SetDrawingError(long id, const char* detail = nullptr);

enum class BoxStyle { Outline, OutlineFill };
enum class HAlign { Left, Center, Right };

// Attributes of a logical font.
struct FontAttrs {
    std::string faceName;
    bool outlineOnly = false;  // only outline faces match
    bool underscore = false;
};

// A presentation space over an image of width by height pixels, white at
// first. Line, area and character colours start as the default (black),
// the character background as the background (white); the current
// position is (0, 0); font id 0 is the machine's default sans-serif face;
// the character box is 16 pixels.
class ImageSpace {
public:
    ImageSpace(long width, long height);
    virtual ~ImageSpace();
    ImageSpace(const ImageSpace&) = delete;
    ImageSpace& operator=(const ImageSpace&) = delete;

    // False when the image could not be made (the error is set then).
    bool ok() const;
    long Width() const { return m_width; }
    long Height() const { return m_height; }

    // ---- attributes ----
    virtual bool SetLineColor(long colour);
    virtual bool SetAreaColor(long colour);
    virtual bool SetCharColor(long colour);
    virtual bool SetCharBackColor(long colour);
    long LineColor() const { return m_lineColor; }
    long AreaColor() const { return m_areaColor; }
    long CharColor() const { return m_charColor; }
    long CharBackColor() const { return m_charBackColor; }
    Point Position() const { return m_position; }

    // ---- lines and boxes ----
    // Sets the current position.
    virtual bool Move(Point to);
    // A line from the current position to `to` in the line colour; the
    // current position becomes `to`.
    virtual bool Line(Point to);
    // A box with corners at the current position and `corner`: its edges in
    // the line colour, for OutlineFill the inside in the area colour. The
    // current position does not change.
    virtual bool Box(Point corner, BoxStyle style);

    // ---- fonts and text ----
    // The fonts of the machine as the space measures them: all faces when
    // face is null, else those whose face name equals it (ASCII case
    // ignored), in the order of EnumerateFonts.
    virtual bool QueryFonts(const char* face, std::vector<FontMetrics>& out);
    // The ids of the logical fonts, ascending.
    virtual bool QuerySetIds(std::vector<long>& out);
    // A logical font under id 1..254 (an id in use is refused). A face that
    // does not match any font gets the default face; matched tells which.
    virtual bool CreateLogFont(long id, const FontAttrs& attrs, bool* matched = nullptr);
    virtual bool DeleteSetId(long id);
    // Selects the font for text: 0 the default, else a logical font.
    virtual bool SetCharSet(long id);
    // The em size of outline text in pixels (1..1000).
    virtual bool SetCharBox(long pixels);
    // The metrics of the selected font.
    virtual bool QueryFontMetrics(FontMetrics& out);
    // The advance width in pixels of the first count bytes of text (count
    // below 0: the whole text; the text ends at its NUL in any case).
    virtual bool QueryTextWidth(const char* text, long count, long& width);
    virtual bool SetTextAlignment(HAlign align);
    // Draws count bytes of text (as QueryTextWidth) with its baseline at
    // at.y, placed by the alignment around at.x, in the character colour,
    // cut to clip when given (corners inclusive). Invalid UTF-8 shows as
    // replacement characters.
    virtual bool DrawString(Point at, const Rect* clip, const char* text, long count);

    // ---- the image ----
    // 0xRRGGBB of the pixel, -1 outside the image.
    long Pixel(long x, long y) const;
    bool SavePng(const char* path) const;

protected:
    // Fills the pixels of a rectangle (corners inclusive, any order).
    bool FillPixels(long x1, long y1, long x2, long y2, long rgb);

private:
    struct Impl;
    struct LogicalFont {
        FontAttrs attrs;
        FontFile file;  // the face matched, or the default
    };
    bool CheckColor(long colour);
    const FontFile& SelectedFont() const;
    bool Fail(long id, const char* detail = nullptr) const;

    long m_width;
    long m_height;
    std::unique_ptr<Impl> m_impl;
    long m_lineColor = kColorDefault;
    long m_areaColor = kColorDefault;
    long m_charColor = kColorDefault;
    long m_charBackColor = kColorBackground;
    Point m_position;
    HAlign m_align = HAlign::Left;
    long m_charBox = 16;
    long m_charSet = 0;
    std::map<long, LogicalFont> m_fonts;
};

// ---- the handle table ----
// A new image space; 0 (with the error set) when it could not be made.
unsigned long CreateImageSpace(long width, long height);
// Puts a space of the caller's making into the table; 0 for a null one.
unsigned long AttachSpace(std::shared_ptr<ImageSpace> space);
// Removes a space from the table (a call running on it keeps it alive).
bool DestroySpace(unsigned long hps);
// The space of a handle; null with kWinErrInvalidSpace set when unknown.
std::shared_ptr<ImageSpace> FindSpace(unsigned long hps);

// ---- the operations by handle (each: FindSpace, then the method) ----
bool SetLineColor(unsigned long hps, long colour);
bool SetAreaColor(unsigned long hps, long colour);
bool SetCharColor(unsigned long hps, long colour);
bool SetCharBackColor(unsigned long hps, long colour);
bool Move(unsigned long hps, Point to);
bool Line(unsigned long hps, Point to);
bool Box(unsigned long hps, Point corner, BoxStyle style);
bool QueryFonts(unsigned long hps, const char* face, std::vector<FontMetrics>& out);
bool QuerySetIds(unsigned long hps, std::vector<long>& out);
bool CreateLogFont(unsigned long hps, long id, const FontAttrs& attrs, bool* matched = nullptr);
bool DeleteSetId(unsigned long hps, long id);
bool SetCharSet(unsigned long hps, long id);
bool SetCharBox(unsigned long hps, long pixels);
bool QueryFontMetrics(unsigned long hps, FontMetrics& out);
bool QueryTextWidth(unsigned long hps, const char* text, long count, long& width);
bool SetTextAlignment(unsigned long hps, HAlign align);
bool DrawString(unsigned long hps, Point at, const Rect* clip, const char* text, long count);
bool SavePng(unsigned long hps, const char* path);

}  // namespace platform
