// The machine's fonts, found through fontconfig.
//
// Each font file (or face of a collection) is one face. Its family name is
// fontconfig's first family; its face name is the family followed by the
// words of its style, where "Regular", "Book", "Normal" and "Roman" are left
// out and "Oblique" is written "Italic", the window system's way: the bold
// oblique face of DejaVu Sans is "DejaVu Sans Bold Italic", its plain face
// "DejaVu Sans". Names longer than kFaceSize - 1 bytes are cut.
//
// The enumeration is sorted by family name, outline faces before others
// within a family, then by face name; a face name listed twice (one font
// installed in two places) is kept once. It is read once per process, so
// FONTCONFIG_FILE set before the first use picks the fonts.
//
// All functions may be called from any thread.
#pragma once

#include <string>
#include <vector>

namespace platform {

constexpr unsigned long kFaceSize = 64;

// A face as fontconfig gives it.
struct FontFile {
    std::string family;
    std::string face;
    std::string path;   // empty: no font file (the machine has no fonts)
    int index = 0;      // face index inside the file
    bool outline = false;
    long weightClass = 5;  // 1 (thin) .. 9 (black); 5 normal, 7 bold
    bool italic = false;
};

// Font metrics in pixels at a character box (the em size).
struct FontMetrics {
    char familyName[kFaceSize];
    char faceName[kFaceSize];
    bool outline;
    long weightClass;
    bool italic;
    long emHeight;
    long maxAscender;     // above the baseline
    long maxDescender;    // below the baseline
    long maxBaselineExt;  // ascender + descender
    long maxCharInc;      // the widest advance
};

// Every face of the machine, in the order above.
const std::vector<FontFile>& EnumerateFonts();

// The face fontconfig picks for "sans-serif"; an empty path when none.
const FontFile& DefaultFontFile();

// Face names compare with ASCII case ignored.
bool FaceNamesEqual(const std::string& a, const char* b);

// The face of that name (ASCII case ignored), outline faces only when
// outlineOnly; null when there is none.
const FontFile* FindFontFile(const char* face, bool outlineOnly);

// The face's metrics at emPixels; false (with the window error set) when
// the font cannot be loaded.
bool MeasureFont(const FontFile& file, long emPixels, FontMetrics& out);

}  // namespace platform
