// Outline fonts by family name, the font list, and text in a rectangle.
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/kzdraw.h"
#include "base/kzdrawerr.h"
#include "base/kzerror.h"

using kzdraw::Failed;

namespace {

// Compares the last strlen(suffix) bytes with a-z folded onto A-Z. "Arial BOLD" ends with " Bold".
bool EndsWithNoCase(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char a = s[s.size() - n + i], b = suffix[i];
        if (a >= 'a' && a <= 'z') a -= 32;
        if (b >= 'a' && b <= 'z') b -= 32;
        if (a != b) return false;
    }
    return true;
}

}  // namespace

long CalculateFontFaceName(const char* family, long weight, long italic, char* out) {
    // Returns the code LogKzErr gives for a missing output buffer.
    if (!out) return LogKzErr(97, kzdraw::kModule, __LINE__);
    // Weight above 5 adds " Bold" and a non-zero italic adds " Italic": ("Helvetica", 7, 1) gives
    // "Helvetica Bold Italic". The face is cut to KZ_FACESIZE.
    std::snprintf(out, KZ_FACESIZE, "%s%s%s", family ? family : "", weight > 5 ? " Bold" : "",
                  italic ? " Italic" : "");
    return 0;
}

long FindFont(unsigned long hps, const char* family, long /*size*/, long weight, long italic, FONTMETRICS* out) {
    if (!out) return LogKzErr(97, kzdraw::kModule, __LINE__);
    // Zeroed first, so out stays all zero when no outline font matches.
    std::memset(out, 0, sizeof *out);
    char face[KZ_FACESIZE];
    CalculateFontFaceName(family, weight, italic, face);
    std::vector<platform::FontMetrics> fonts;
    if (!platform::QueryFonts(hps, face, fonts)) return Failed(__LINE__);
    for (const platform::FontMetrics& m : fonts)
        if (m.outline) {
            *out = m;
            break;
        }
    // The count of all fonts found for the face, outline or not, so a positive result does not
    // mean out was filled.
    return static_cast<long>(fonts.size());
}

long CreateFont(unsigned long hps, const char* family, long /*size*/, long weight, long italic, long underscore,
                long& id) {
    char face[KZ_FACESIZE];
    CalculateFontFaceName(family, weight, italic, face);
    platform::FontAttrs attrs;
    attrs.faceName = face;
    attrs.outlineOnly = true;
    attrs.underscore = underscore != 0;
    // The lowest id not in use: a gap left by a deleted font is taken
    // before the ids above the fonts in use.
    std::vector<long> used;
    if (!platform::QuerySetIds(hps, used)) return Failed(__LINE__);
    // Counts up from 1 while each entry of used equals the candidate and stops at the first that
    // does not: {1, 2, 4} gives 3, and an empty list gives 1.
    id = 1;
    for (long u : used) {
        if (u != id) break;
        ++id;
    }
    if (!platform::CreateLogFont(hps, id, attrs)) return Failed(__LINE__);
    return 0;
}

long CreateFontList(unsigned long hps, KZSTRING& out) {
    std::vector<platform::FontMetrics> fonts;
    if (!platform::QueryFonts(hps, nullptr, fonts)) return Failed(__LINE__);
    std::set<std::string> families;
    for (const platform::FontMetrics& m : fonts) {
        // The family is recorded before the outline test. Only the first font seen of each family
        // is looked at, and it is listed only when it is an outline font.
        bool first = families.insert(m.familyName).second;
        if (!first || !m.outline) continue;
        std::string name = m.faceName;
        // " Italic" is cut before " Bold", so "Times Bold Italic" lists as "Times".
        if (EndsWithNoCase(name, " Italic")) name.resize(name.size() - 7);
        if (EndsWithNoCase(name, " Bold")) name.resize(name.size() - 5);
        name += ';';
        // Appends without clearing out; each name ends with ';'.
        out.Concat(name.c_str());
    }
    return 0;
}

long DrawText(unsigned long hps, long count, const char* text, RECTL* r, long foreground, long background,
              unsigned long flags) {
    // A count of -1 means up to the NUL. 0 or any other negative count draws nothing and returns
    // 0.
    if (!text || !*text || !(count == -1 || count > 0)) return 0;
    if (!r) return LogKzErr(97, kzdraw::kModule, __LINE__);
    // The characters used: up to the NUL, at most KZ_DRAWTEXT_MAX, and a cut
    // inside a multi-byte character moves back to its first byte.
    size_t limit = count == -1 ? KZ_DRAWTEXT_MAX : std::min<long>(count, KZ_DRAWTEXT_MAX);
    long n = static_cast<long>(strnlen(text, limit));
    // Only when the cut fell inside the text: while the first left-out byte is a UTF-8
    // continuation byte (10xxxxxx), n moves back, so the cut character is left out whole.
    if (static_cast<size_t>(n) == limit)
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    if (n == 0) return 0;

    FONTMETRICS fm;
    if (!platform::QueryFontMetrics(hps, fm)) return Failed(__LINE__);

    // Draws nothing; it widens r to hold the text. A width of 50 from xLeft 10 gives xRight 59.
    if (flags & DT_QUERYEXTENT) {
        long width = 0;
        if (!platform::QueryTextWidth(hps, text, n, width)) return Failed(__LINE__);
        r->xRight = r->xLeft + width - 1;
        r->yTop = r->yBottom + fm.maxBaselineExt - 1;
        return 0;
    }

    // With DT_TEXTATTRS the colours already set on hps are kept.
    if (!(flags & DT_TEXTATTRS)) {
        if (!platform::SetCharColor(hps, foreground)) return Failed(__LINE__);
        if (!platform::SetCharBackColor(hps, background)) return Failed(__LINE__);
    }

    platform::Point at;
    // Places the baseline. With DT_VCENTER, yTop 100, yBottom 0, an extent of 20 and a descender
    // of 5, it is 50 + 5 - 10 = 45.
    if (flags & DT_BOTTOM)
        at.y = r->yBottom + fm.maxDescender;
    else if (flags & DT_VCENTER)
        at.y = (r->yTop + r->yBottom) / 2 + fm.maxDescender - fm.maxBaselineExt / 2;
    else
        at.y = r->yTop + fm.maxDescender - fm.maxBaselineExt;

    platform::HAlign align = platform::HAlign::Left;
    at.x = r->xLeft;
    if (flags & DT_CENTER) {
        at.x = (r->xLeft + r->xRight) / 2;
        align = platform::HAlign::Center;
    } else if (flags & DT_RIGHT) {
        at.x = r->xRight - 1;
        align = platform::HAlign::Right;
    }
    if (!platform::SetTextAlignment(hps, align)) return Failed(__LINE__);

    // Drawing is clipped to r.
    platform::Rect clip{r->xLeft, r->yBottom, r->xRight, r->yTop};
    if (!platform::DrawString(hps, at, &clip, text, n)) return Failed(__LINE__);
    return 0;
}
