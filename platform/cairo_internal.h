// Shared by drawing.cpp and fonts.cpp (not for the engine).
#pragma once

#include <cairo.h>

#include <string>

#include "platform/fonts.h"

namespace platform::detail {

// The Cairo face of a font file, loaded once and kept for the process;
// null for a FontFile without path or a file Cairo cannot read.
cairo_font_face_t* CairoFace(const FontFile& file);

// The first count bytes of text as valid UTF-8: a byte that does not start
// or continue a well-formed sequence becomes U+FFFD.
std::string ValidUtf8(const char* text, size_t count);

}  // namespace platform::detail
