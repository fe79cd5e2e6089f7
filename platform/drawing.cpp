// Presentation spaces over Cairo image surfaces (see drawing.h).
#include "platform/drawing.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/cairo_internal.h"
#include "platform/oserror.h"

namespace platform {

namespace {

// RGB values of the indices -3..15 for foreground attributes.
constexpr long kRgb[] = {
    0x000000,  // -3 default
    0xFFFFFF,  // -2 white
    0x000000,  // -1 black
    0xFFFFFF,  // 0 background
    0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0x000000,
    0x808080, 0x000080, 0x800000, 0x800080, 0x008000, 0x008080, 0x808000, 0xCCCCCC,
};

// Maps each error id of this layer to its fixed text; any other id falls back to "Drawing error.".
const char* ErrorText(long id) {
    switch (id) {
        case kWinErrInvalidSpace: return "Invalid presentation-space handle.";
        case kWinErrInvalidColor: return "Invalid colour index.";
        case kWinErrInvalidFontId: return "Invalid font id.";
        case kWinErrFontIdInUse: return "Font id already in use.";
        case kWinErrDrawing: return "The drawing library failed.";
        case kWinErrInvalidParameter: return "Invalid parameter.";
        case kWinErrWriteImage: return "The image could not be written.";
        default: return "Drawing error.";
    }
}

// Splits 0xRRGGBB into three channels scaled to Cairo's 0..1 range; for example 0x808080 gives
// 128/255, about 0.502, for each of red, green and blue.
void SetSourceRgb(cairo_t* cr, long rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

}  // namespace

// Shifts the index so that kColorDefault (-3) lands on kRgb[0] and kColorPaleGray (15) on
// kRgb[18]; kColorRed (2) reads kRgb[5], 0xFF0000. Anything outside the 19 entries gives -1, which
// CheckColor treats as invalid.
long ColorToRgb(long index) {
    if (index < kColorDefault || index > kColorPaleGray) return -1;
    return kRgb[index - kColorDefault];
}

// Builds the message as the id's text, then a space and the detail when a non-empty one is given;
// kWinErrDrawing with "no font" yields "The drawing library failed. no font".
void SetDrawingError(long id, const char* detail) {
    std::string text = ErrorText(id);
    if (detail && *detail) {
        text += ' ';
        text += detail;
    }
    SetLastWindowError(id, text.c_str());
}

// Owns the Cairo surface and its context; the destructor releases the context before the surface
// it draws on, and tolerates either being null.
struct ImageSpace::Impl {
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    ~Impl() {
        if (cr) cairo_destroy(cr);
        if (surface) cairo_surface_destroy(surface);
    }
};

// Leaves the context null for sizes outside 1..32767, so ok() reports false; CreateImageSpace
// repeats the same range test to pick its error id.
ImageSpace::ImageSpace(long width, long height)
    : m_width(width), m_height(height), m_impl(std::make_unique<Impl>()) {
    if (width < 1 || height < 1 || width > 32767 || height > 32767) return;
    m_impl->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                                 static_cast<int>(height));
    m_impl->cr = cairo_create(m_impl->surface);
    if (cairo_status(m_impl->cr) != CAIRO_STATUS_SUCCESS) return;
    // Antialiasing is off so that fills and strokes land on whole pixels, which the exact pixel
    // coverage of lines and boxes relies on.
    cairo_set_antialias(m_impl->cr, CAIRO_ANTIALIAS_NONE);
    // Paints the whole surface white so that a new space starts blank.
    SetSourceRgb(m_impl->cr, 0xFFFFFF);
    cairo_paint(m_impl->cr);
}

ImageSpace::~ImageSpace() = default;

bool ImageSpace::ok() const {
    return m_impl->cr && cairo_status(m_impl->cr) == CAIRO_STATUS_SUCCESS;
}

// Sets the error and returns false, which lets callers write `ok || Fail(...)` as a single boolean
// expression.
bool ImageSpace::Fail(long id, const char* detail) const {
    SetDrawingError(id, detail);
    return false;
}

// Rejects any index ColorToRgb cannot map and sets kWinErrInvalidColor; the setters below then
// keep their previous value.
bool ImageSpace::CheckColor(long colour) {
    return ColorToRgb(colour) >= 0 || Fail(kWinErrInvalidColor);
}

bool ImageSpace::SetLineColor(long colour) {
    if (!CheckColor(colour)) return false;
    m_lineColor = colour;
    return true;
}

bool ImageSpace::SetAreaColor(long colour) {
    if (!CheckColor(colour)) return false;
    m_areaColor = colour;
    return true;
}

bool ImageSpace::SetCharColor(long colour) {
    if (!CheckColor(colour)) return false;
    m_charColor = colour;
    return true;
}

bool ImageSpace::SetCharBackColor(long colour) {
    if (!CheckColor(colour)) return false;
    m_charBackColor = colour;
    return true;
}

// Normalises the corners so that either order works, then flips y to Cairo's top-left rows. With
// height 100, the span (0, 5)..(10, 5) becomes a rectangle at x 0, y 94, 11 wide and 1 high.
bool ImageSpace::FillPixels(long x1, long y1, long x2, long y2, long rgb) {
    if (!ok()) return Fail(kWinErrDrawing, "the image is not usable");
    long left = std::min(x1, x2), right = std::max(x1, x2);
    long bottom = std::min(y1, y2), top = std::max(y1, y2);
    cairo_t* cr = m_impl->cr;
    SetSourceRgb(cr, rgb);
    // Row y counted from the bottom is image row height - 1 - y.
    cairo_rectangle(cr, static_cast<double>(left), static_cast<double>(m_height - 1 - top),
                    static_cast<double>(right - left + 1), static_cast<double>(top - bottom + 1));
    cairo_fill(cr);
    cairo_status_t status = cairo_status(cr);
    return status == CAIRO_STATUS_SUCCESS || Fail(kWinErrDrawing, cairo_status_to_string(status));
}

// Only stores the position; nothing is drawn and nothing can fail.
bool ImageSpace::Move(Point to) {
    m_position = to;
    return true;
}

bool ImageSpace::Line(Point to) {
    Point from = m_position;
    long rgb = ColorToRgb(m_lineColor);
    // Horizontal and vertical lines are filled as one-pixel rectangles so they cover exactly their
    // pixels; only diagonal lines are stroked.
    if (from.x == to.x || from.y == to.y) {
        if (!FillPixels(from.x, from.y, to.x, to.y, rgb)) return false;
    } else {
        if (!ok()) return Fail(kWinErrDrawing, "the image is not usable");
        // Pixel centre to pixel centre; square caps take in both end pixels.
        cairo_t* cr = m_impl->cr;
        SetSourceRgb(cr, rgb);
        cairo_set_line_width(cr, 1.0);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
        // Cairo's y grows downwards, so bottom-up row y has its centre at height - y - 0.5; with
        // height 100, row 0 is at 99.5, the middle of the bottom image row.
        cairo_move_to(cr, from.x + 0.5, m_height - from.y - 0.5);
        cairo_line_to(cr, to.x + 0.5, m_height - to.y - 0.5);
        cairo_stroke(cr);
        cairo_status_t status = cairo_status(cr);
        if (status != CAIRO_STATUS_SUCCESS) return Fail(kWinErrDrawing, cairo_status_to_string(status));
    }
    // The position advances only after a successful draw, so a failed Line leaves it unchanged.
    m_position = to;
    return true;
}

bool ImageSpace::Box(Point corner, BoxStyle style) {
    Point p = m_position;
    // The inside is filled first so that the edges drawn afterwards in the line colour stay on top
    // of the area colour.
    if (style == BoxStyle::OutlineFill && !FillPixels(p.x, p.y, corner.x, corner.y, ColorToRgb(m_areaColor)))
        return false;
    long rgb = ColorToRgb(m_lineColor);
    // The four edges are each drawn as a one-pixel span sharing the corner pixels; evaluation
    // stops at the first one that fails.
    return FillPixels(p.x, p.y, corner.x, p.y, rgb) && FillPixels(p.x, corner.y, corner.x, corner.y, rgb) &&
           FillPixels(p.x, p.y, p.x, corner.y, rgb) && FillPixels(corner.x, p.y, corner.x, corner.y, rgb);
}

// ---- fonts and text ----

bool ImageSpace::QueryFonts(const char* face, std::vector<FontMetrics>& out) {
    // Out is cleared first, so on a MeasureFont failure it holds only the fonts measured before
    // that one.
    out.clear();
    for (const FontFile& f : EnumerateFonts()) {
        if (face && !FaceNamesEqual(f.face, face)) continue;
        FontMetrics m;
        if (!MeasureFont(f, m_charBox, m)) return false;
        out.push_back(m);
    }
    return true;
}

bool ImageSpace::QuerySetIds(std::vector<long>& out) {
    out.clear();
    // The map keeps its keys sorted, so the ids come out ascending.
    for (const auto& [id, font] : m_fonts) out.push_back(id);
    return true;
}

bool ImageSpace::CreateLogFont(long id, const FontAttrs& attrs, bool* matched) {
    // Accepts only ids 1..254, so id 0 can never enter the map and always stands for the default
    // face.
    if (id < 1 || id > 254) return Fail(kWinErrInvalidFontId);
    if (m_fonts.count(id)) return Fail(kWinErrFontIdInUse);
    const FontFile* file = FindFontFile(attrs.faceName.c_str(), attrs.outlineOnly);
    // Matched is written before the font is stored; when no face matches, the font still gets
    // created with the default file.
    if (matched) *matched = file != nullptr;
    m_fonts[id] = LogicalFont{attrs, file ? *file : DefaultFontFile()};
    return true;
}

bool ImageSpace::DeleteSetId(long id) {
    if (!m_fonts.erase(id)) return Fail(kWinErrInvalidFontId);
    // Deleting the selected font falls back to the default face rather than leaving a dangling
    // selection.
    if (m_charSet == id) m_charSet = 0;
    return true;
}

bool ImageSpace::SetCharSet(long id) {
    // Id 0 is always accepted; any other id must name an existing logical font.
    if (id != 0 && !m_fonts.count(id)) return Fail(kWinErrInvalidFontId);
    m_charSet = id;
    return true;
}

bool ImageSpace::SetCharBox(long pixels) {
    if (pixels < 1 || pixels > 1000) return Fail(kWinErrInvalidParameter);
    m_charBox = pixels;
    return true;
}

// Because no logical font uses id 0, selection 0 always resolves to DefaultFontFile().
const FontFile& ImageSpace::SelectedFont() const {
    auto it = m_fonts.find(m_charSet);
    return it != m_fonts.end() ? it->second.file : DefaultFontFile();
}

bool ImageSpace::QueryFontMetrics(FontMetrics& out) { return MeasureFont(SelectedFont(), m_charBox, out); }

bool ImageSpace::SetTextAlignment(HAlign align) {
    m_align = align;
    return true;
}

namespace {

// A negative count means up to the NUL; otherwise reading stops at count bytes or at the NUL,
// whichever comes first. A count of 3 on "hello" gives 3, and a count of 10 on "hi" gives 2.
size_t TextCount(const char* text, long count) {
    return count < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(count));
}

}  // namespace

bool ImageSpace::QueryTextWidth(const char* text, long count, long& width) {
    width = 0;
    if (!text) return Fail(kWinErrInvalidParameter);
    if (!ok()) return Fail(kWinErrDrawing, "the image is not usable");
    cairo_font_face_t* face = detail::CairoFace(SelectedFont());
    if (!face) return Fail(kWinErrDrawing, "no font");
    std::string utf8 = detail::ValidUtf8(text, TextCount(text, count));
    cairo_t* cr = m_impl->cr;
    // Save and restore keep this measurement's font face and size from lingering on the shared
    // context.
    cairo_save(cr);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, static_cast<double>(m_charBox));
    cairo_text_extents_t e;
    cairo_text_extents(cr, utf8.c_str(), &e);
    cairo_restore(cr);
    // The status is read after the restore; Cairo keeps an error status on the context once it is
    // set, so a failure during extents still shows here.
    cairo_status_t status = cairo_status(cr);
    if (status != CAIRO_STATUS_SUCCESS) return Fail(kWinErrDrawing, cairo_status_to_string(status));
    // The advance width, rounded to whole pixels, is the width that DrawString uses for alignment
    // and underlining.
    width = std::lround(e.x_advance);
    return true;
}

bool ImageSpace::DrawString(Point at, const Rect* clip, const char* text, long count) {
    if (!text) return Fail(kWinErrInvalidParameter);
    FontMetrics metrics;
    // Both queries run first, and QueryTextWidth also checks ok() and the font face, so the
    // context is known to be usable below.
    if (!QueryFontMetrics(metrics)) return false;
    long width = 0;
    if (!QueryTextWidth(text, count, width)) return false;
    std::string utf8 = detail::ValidUtf8(text, TextCount(text, count));
    cairo_t* cr = m_impl->cr;
    cairo_save(cr);
    if (clip) {
        long left = std::min(clip->xLeft, clip->xRight), right = std::max(clip->xLeft, clip->xRight);
        long bottom = std::min(clip->yBottom, clip->yTop), top = std::max(clip->yBottom, clip->yTop);
        // The clip uses the same corner normalising and row flip as FillPixels, so its edges are
        // inclusive.
        cairo_rectangle(cr, static_cast<double>(left), static_cast<double>(m_height - 1 - top),
                        static_cast<double>(right - left + 1), static_cast<double>(top - bottom + 1));
        cairo_clip(cr);
    }
    double x = static_cast<double>(at.x);
    // Centering moves the start left by half the width; a text 40 pixels wide drawn at x 100
    // starts at 80.
    if (m_align == HAlign::Center) x -= width / 2.0;
    if (m_align == HAlign::Right) x -= static_cast<double>(width);
    // The baseline lies on the bottom edge of row at.y.
    double baseline = static_cast<double>(m_height - at.y);
    // Grey antialiasing is applied to text only, inside the save; lines and fills elsewhere stay
    // unantialiased.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_set_font_face(cr, detail::CairoFace(SelectedFont()));
    cairo_set_font_size(cr, static_cast<double>(m_charBox));
    SetSourceRgb(cr, ColorToRgb(m_charColor));
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, utf8.c_str());
    auto font = m_fonts.find(m_charSet);
    // Only a selected logical font that has underscore set gets an underline, and empty text gets
    // none.
    if (font != m_fonts.end() && font->second.attrs.underscore && width > 0) {
        // The underline sits half the font's descender below the baseline, at least one row down;
        // with maxDescender 5, below is 2 and the one-pixel rule covers the second row under the
        // baseline, drawn in the character colour.
        double below = std::max(1.0, std::floor(metrics.maxDescender / 2.0));
        cairo_rectangle(cr, x, baseline + below - 1.0, static_cast<double>(width), 1.0);
        cairo_fill(cr);
    }
    cairo_restore(cr);
    cairo_status_t status = cairo_status(cr);
    return status == CAIRO_STATUS_SUCCESS || Fail(kWinErrDrawing, cairo_status_to_string(status));
}

// ---- the image ----

long ImageSpace::Pixel(long x, long y) const {
    // Any out-of-range coordinate or an unusable image returns -1.
    if (!ok() || x < 0 || y < 0 || x >= m_width || y >= m_height) return -1;
    // The flush makes pending Cairo drawing reach memory before the raw bytes are read.
    cairo_surface_flush(m_impl->surface);
    const unsigned char* data = cairo_image_surface_get_data(m_impl->surface);
    int stride = cairo_image_surface_get_stride(m_impl->surface);
    uint32_t word;
    // Each RGB24 pixel is a native-endian 32-bit word with unused top bits; the row is flipped as
    // in FillPixels and the word is masked to 0xRRGGBB.
    std::memcpy(&word, data + static_cast<size_t>(m_height - 1 - y) * stride + x * 4, 4);
    return static_cast<long>(word & 0xFFFFFF);
}

bool ImageSpace::SavePng(const char* path) const {
    if (!path || !*path) return Fail(kWinErrInvalidParameter);
    if (!ok()) return Fail(kWinErrDrawing, "the image is not usable");
    cairo_surface_flush(m_impl->surface);
    cairo_status_t status = cairo_surface_write_to_png(m_impl->surface, path);
    return status == CAIRO_STATUS_SUCCESS || Fail(kWinErrWriteImage, cairo_status_to_string(status));
}

// ---- the handle table ----

namespace {

// Guards the handle table only; the spaces themselves are used without this lock.
std::mutex g_spacesMutex;
std::map<unsigned long, std::shared_ptr<ImageSpace>> g_spaces;
// Each attached space takes the next counter value, so handles start at 0x10 and are not reused
// while the counter runs.
unsigned long g_nextHandle = 0x10;

}  // namespace

unsigned long CreateImageSpace(long width, long height) {
    auto space = std::make_shared<ImageSpace>(width, height);
    if (!space->ok()) {
        // ImageSpace does not set an error itself, so the id is chosen here: a size out of range
        // is a parameter error, and any other failure is blamed on Cairo.
        SetDrawingError(width < 1 || height < 1 || width > 32767 || height > 32767 ? kWinErrInvalidParameter
                                                                                  : kWinErrDrawing);
        return 0;
    }
    return AttachSpace(std::move(space));
}

unsigned long AttachSpace(std::shared_ptr<ImageSpace> space) {
    if (!space) return 0;
    std::lock_guard<std::mutex> lock(g_spacesMutex);
    unsigned long hps = g_nextHandle++;
    g_spaces.emplace(hps, std::move(space));
    return hps;
}

bool DestroySpace(unsigned long hps) {
    // Declared before the lock guard, so it is destroyed after the mutex is released; the
    // ImageSpace destructor therefore runs outside the lock, and only if no FindSpace caller still
    // holds it.
    std::shared_ptr<ImageSpace> gone;  // released after the lock
    std::lock_guard<std::mutex> lock(g_spacesMutex);
    auto it = g_spaces.find(hps);
    if (it == g_spaces.end()) {
        SetDrawingError(kWinErrInvalidSpace);
        return false;
    }
    gone = std::move(it->second);
    g_spaces.erase(it);
    return true;
}

std::shared_ptr<ImageSpace> FindSpace(unsigned long hps) {
    {
        std::lock_guard<std::mutex> lock(g_spacesMutex);
        auto it = g_spaces.find(hps);
        if (it != g_spaces.end()) return it->second;
    }
    SetDrawingError(kWinErrInvalidSpace);
    return nullptr;
}

// Expands to a local holding the space for the whole call, so a concurrent DestroySpace cannot
// free it midway; a null lookup returns false with FindSpace's error already set.
#define BY_HANDLE(call)                        \
    std::shared_ptr<ImageSpace> s = FindSpace(hps); \
    return s && s->call

bool SetLineColor(unsigned long hps, long colour) { BY_HANDLE(SetLineColor(colour)); }
bool SetAreaColor(unsigned long hps, long colour) { BY_HANDLE(SetAreaColor(colour)); }
bool SetCharColor(unsigned long hps, long colour) { BY_HANDLE(SetCharColor(colour)); }
bool SetCharBackColor(unsigned long hps, long colour) { BY_HANDLE(SetCharBackColor(colour)); }
bool Move(unsigned long hps, Point to) { BY_HANDLE(Move(to)); }
bool Line(unsigned long hps, Point to) { BY_HANDLE(Line(to)); }
bool Box(unsigned long hps, Point corner, BoxStyle style) { BY_HANDLE(Box(corner, style)); }
bool QueryFonts(unsigned long hps, const char* face, std::vector<FontMetrics>& out) {
    BY_HANDLE(QueryFonts(face, out));
}
bool QuerySetIds(unsigned long hps, std::vector<long>& out) { BY_HANDLE(QuerySetIds(out)); }
bool CreateLogFont(unsigned long hps, long id, const FontAttrs& attrs, bool* matched) {
    BY_HANDLE(CreateLogFont(id, attrs, matched));
}
bool DeleteSetId(unsigned long hps, long id) { BY_HANDLE(DeleteSetId(id)); }
bool SetCharSet(unsigned long hps, long id) { BY_HANDLE(SetCharSet(id)); }
bool SetCharBox(unsigned long hps, long pixels) { BY_HANDLE(SetCharBox(pixels)); }
bool QueryFontMetrics(unsigned long hps, FontMetrics& out) { BY_HANDLE(QueryFontMetrics(out)); }
bool QueryTextWidth(unsigned long hps, const char* text, long count, long& width) {
    BY_HANDLE(QueryTextWidth(text, count, width));
}
bool SetTextAlignment(unsigned long hps, HAlign align) { BY_HANDLE(SetTextAlignment(align)); }
bool DrawString(unsigned long hps, Point at, const Rect* clip, const char* text, long count) {
    BY_HANDLE(DrawString(at, clip, text, count));
}
bool SavePng(unsigned long hps, const char* path) { BY_HANDLE(SavePng(path)); }

#undef BY_HANDLE

}  // namespace platform
