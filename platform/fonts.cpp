// The machine's fonts through fontconfig, and their Cairo faces.
#include "platform/fonts.h"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "platform/cairo_internal.h"
#include "platform/drawing.h"

namespace platform {

namespace {

}  // namespace

// Compares the lengths first, then byte by byte with only 'a' to 'z' folded to upper case, so
// "dejavu sans" matches "DejaVu Sans" while bytes above 127 must match exactly.
bool FaceNamesEqual(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x -= 32;
        if (y >= 'a' && y <= 'z') y -= 32;
        if (x != y) return false;
    }
    return true;
}

namespace {

// Keeps at most kFaceSize - 1 bytes so that the name and its terminator fit the char arrays of
// FontMetrics; a 70-byte name becomes 63 bytes.
std::string Cut(std::string s) {
    if (s.size() >= kFaceSize) s.resize(kFaceSize - 1);
    return s;
}

// Family plus the style words in the window system's manner.
std::string FaceName(const std::string& family, const std::string& style) {
    std::string face = family;
    std::istringstream words(style);
    std::string word;
    // The stream splits on any run of whitespace, so repeated spaces collapse, and an empty style
    // or a style of only "Regular" leaves just the family.
    while (words >> word) {
        if (word == "Regular" || word == "Book" || word == "Normal" || word == "Roman") continue;
        if (word == "Oblique") word = "Italic";
        face += ' ';
        face += word;
    }
    return face;
}

std::string PatternString(FcPattern* p, const char* object) {
    FcChar8* s = nullptr;
    // Gives an empty string when the pattern lacks the object; the text is copied out because it
    // belongs to the pattern.
    if (FcPatternGetString(p, object, 0, &s) != FcResultMatch || !s) return {};
    return reinterpret_cast<const char*>(s);
}

// Properties missing from the pattern keep the FontFile defaults: index 0, not outline, weight
// class 5, upright.
FontFile FromPattern(FcPattern* p) {
    FontFile f;
    f.family = Cut(PatternString(p, FC_FAMILY));
    f.face = Cut(FaceName(f.family, PatternString(p, FC_STYLE)));
    f.path = PatternString(p, FC_FILE);
    int i = 0;
    if (FcPatternGetInteger(p, FC_INDEX, 0, &i) == FcResultMatch) f.index = i;
    FcBool outline = FcFalse;
    if (FcPatternGetBool(p, FC_OUTLINE, 0, &outline) == FcResultMatch) f.outline = outline;
    int weight = FC_WEIGHT_REGULAR;
    if (FcPatternGetInteger(p, FC_WEIGHT, 0, &weight) == FcResultMatch) {
        // OpenType weights to the window system's classes: 400 (and 500)
        // is 5, 700 is 7.
        int ot = FcWeightToOpenType(weight);
        // Worked values: 300 gives (300 + 50) / 100 = 3, 600 gives 6, 0 is raised to 1, 1000 gives
        // 10 and is cut to 9, and anything from 350 to 399 gives 4.
        if (ot < 350)
            f.weightClass = std::max(1, (ot + 50) / 100);
        else if (ot < 400)
            f.weightClass = 4;
        else if (ot <= 500)
            f.weightClass = 5;
        else
            f.weightClass = std::min(9, (ot + 50) / 100);
    }
    int slant = FC_SLANT_ROMAN;
    // Any slant other than roman, oblique included, counts as italic.
    if (FcPatternGetInteger(p, FC_SLANT, 0, &slant) == FcResultMatch) f.italic = slant != FC_SLANT_ROMAN;
    return f;
}

// fonts holds the sorted, deduplicated list; defaultFont comes from a separate match and need not
// be one of its entries.
struct FontCatalogue {
    std::vector<FontFile> fonts;
    FontFile defaultFont;
};

const FontCatalogue& Catalogue() {
    // The language runs this lambda once, even when threads make their first calls together, and
    // the result is never changed afterwards, which is why callers may keep references into it.
    static const FontCatalogue catalogue = [] {
        FontCatalogue c;
        // When fontconfig cannot start, the list stays empty and the default keeps an empty path,
        // which FindFontFile and CairoFace treat as no font.
        if (!FcInit()) return c;
        FcPattern* all = FcPatternCreate();
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, FC_STYLE, FC_FILE, FC_INDEX, FC_OUTLINE,
                                                FC_WEIGHT, FC_SLANT, nullptr);
        if (all && objects) {
            // An empty pattern matches every installed font; the object set limits each result to
            // the properties FromPattern reads.
            if (FcFontSet* set = FcFontList(nullptr, all, objects)) {
                for (int i = 0; i < set->nfont; ++i) {
                    FontFile f = FromPattern(set->fonts[i]);
                    // Entries without a family cannot be named and entries without a file cannot
                    // be loaded, so both are dropped.
                    if (!f.family.empty() && !f.path.empty()) c.fonts.push_back(std::move(f));
                }
                FcFontSetDestroy(set);
            }
        }
        if (objects) FcObjectSetDestroy(objects);
        if (all) FcPatternDestroy(all);
        std::stable_sort(c.fonts.begin(), c.fonts.end(), [](const FontFile& a, const FontFile& b) {
            if (a.family != b.family) return a.family < b.family;
            // Within one family the outline faces sort first, so the deduplication below keeps the
            // outline copy of a face name listed twice.
            if (a.outline != b.outline) return a.outline;
            return a.face < b.face;
        });
        std::set<std::string> seen;
        // Keeps the first entry of each face name in sorted order; this comparison is
        // case-sensitive, unlike FaceNamesEqual.
        std::erase_if(c.fonts, [&](const FontFile& f) { return !seen.insert(f.face).second; });

        if (FcPattern* want = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"))) {
            // The configuration and default substitutions resolve the generic name through the
            // machine's aliases before matching.
            FcConfigSubstitute(nullptr, want, FcMatchPattern);
            FcDefaultSubstitute(want);
            FcResult result = FcResultNoMatch;
            if (FcPattern* match = FcFontMatch(nullptr, want, &result)) {
                c.defaultFont = FromPattern(match);
                FcPatternDestroy(match);
            }
            FcPatternDestroy(want);
        }
        return c;
    }();
    return catalogue;
}

}  // namespace

const std::vector<FontFile>& EnumerateFonts() { return Catalogue().fonts; }

const FontFile& DefaultFontFile() { return Catalogue().defaultFont; }

const FontFile* FindFontFile(const char* face, bool outlineOnly) {
    if (!face) return nullptr;
    for (const FontFile& f : EnumerateFonts())
        if ((f.outline || !outlineOnly) && FaceNamesEqual(f.face, face)) return &f;
    return nullptr;
}

bool MeasureFont(const FontFile& file, long emPixels, FontMetrics& out) {
    // Cleared first, so on failure the names, weight and slant are filled but every metric is 0.
    std::memset(&out, 0, sizeof out);
    std::snprintf(out.familyName, sizeof out.familyName, "%s", file.family.c_str());
    std::snprintf(out.faceName, sizeof out.faceName, "%s", file.face.c_str());
    out.outline = file.outline;
    out.weightClass = file.weightClass;
    out.italic = file.italic;
    out.emHeight = emPixels;
    cairo_font_face_t* face = detail::CairoFace(file);
    if (!face) {
        SetDrawingError(kWinErrDrawing, ("cannot load the font " + file.path).c_str());
        return false;
    }
    cairo_matrix_t size, identity;
    // The em box is scaled to emPixels on both axes with an identity device matrix, so the extents
    // come out in pixels.
    cairo_matrix_init_scale(&size, static_cast<double>(emPixels), static_cast<double>(emPixels));
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_scaled_font_t* scaled = cairo_scaled_font_create(face, &size, &identity, options);
    cairo_font_options_destroy(options);
    // Cairo hands back a scaled font object even when creation fails; only its status tells, and
    // it is destroyed on both paths.
    bool ok = cairo_scaled_font_status(scaled) == CAIRO_STATUS_SUCCESS;
    if (ok) {
        cairo_font_extents_t e;
        cairo_scaled_font_extents(scaled, &e);
        // Rounded up: an ascent of 11.2 and a descent of 2.1 give 12 and 3, and a baseline extent
        // of 15.
        out.maxAscender = static_cast<long>(std::ceil(e.ascent));
        out.maxDescender = static_cast<long>(std::ceil(e.descent));
        out.maxBaselineExt = out.maxAscender + out.maxDescender;
        out.maxCharInc = static_cast<long>(std::ceil(e.max_x_advance));
    } else {
        SetDrawingError(kWinErrDrawing, cairo_status_to_string(cairo_scaled_font_status(scaled)));
    }
    cairo_scaled_font_destroy(scaled);
    return ok;
}

namespace detail {

// Faces are cached per file and index under the mutex and never destroyed, so the returned pointer
// lives for the process and callers must not destroy it.
cairo_font_face_t* CairoFace(const FontFile& file) {
    // An empty path gives null without touching the cache.
    if (file.path.empty()) return nullptr;
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, cairo_font_face_t*> faces;
    std::lock_guard<std::mutex> lock(mutex);
    auto key = std::make_pair(file.path, file.index);
    auto it = faces.find(key);
    if (it != faces.end()) return it->second;
    cairo_font_face_t* face = nullptr;
    if (FcPattern* p = FcPatternCreate()) {
        FcPatternAddString(p, FC_FILE, reinterpret_cast<const FcChar8*>(file.path.c_str()));
        FcPatternAddInteger(p, FC_INDEX, file.index);
        face = cairo_ft_font_face_create_for_pattern(p);
        FcPatternDestroy(p);
        if (face && cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
            cairo_font_face_destroy(face);
            face = nullptr;
        }
    }
    // A null entry keeps a broken file from being reopened on every call.
    faces.emplace(key, face);  // a failure is remembered too
    return face;
}

// Copies exactly count bytes, so NULs are kept and no terminator is needed; each byte that does
// not begin a complete valid sequence becomes one replacement character, and scanning resumes at
// the next byte.
std::string ValidUtf8(const char* text, size_t count) {
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(count);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < count) {
        unsigned char c = s[i];
        // Lone continuation bytes, 0xC0 and 0xC1 (overlong two-byte forms) and 0xF5 to 0xFF get
        // length 0 and are replaced.
        size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                  : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        // A sequence cut off by the end fails: "A\xC3" with count 2 gives "A" and one replacement.
        bool ok = len > 0 && i + len <= count;
        for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
        // Overlong three-byte forms, surrogates and code points above U+10FFFF.
        if (ok && len == 3 && ((c == 0xE0 && s[i + 1] < 0xA0) || (c == 0xED && s[i + 1] >= 0xA0))) ok = false;
        if (ok && len == 4 && ((c == 0xF0 && s[i + 1] < 0x90) || (c == 0xF4 && s[i + 1] >= 0x90))) ok = false;
        if (ok) {
            out.append(text + i, len);
            i += len;
        } else {
            // Because only one byte is skipped, "\xED\xA0\x80" gives three replacements: the
            // surrogate lead, then two lone continuation bytes.
            out += kReplacement;
            ++i;
        }
    }
    return out;
}

}  // namespace detail

}  // namespace platform
