// Comparing a typed text with a value.
#include "base/kzcompare.h"

#include <cstring>

#include "base/kznumber.h"

namespace {

int Sign(int v) { return (v > 0) - (v < 0); }

// Compares the value's edit text with the typed text; a local KZSTRING reads the typed text, so
// the value's own Str plays no part here.
long CompareTexts(const KZSTRING& value, const char* typed, unsigned long matchCase, long mode) {
    KZSTRING own;
    value.ToEditString(own, nullptr);
    KZSTRING text;
    text.Str(typed);
    if (!matchCase) {
        own.Upper();
        text.Upper();
    }
    const char* v = own.Text();
    const char* t = text.Text();
    if (!*v && !*t) return 0;
    if (!*t) return -1;
    if (!*v) return 1;
    switch (mode) {
        // Only strlen(t) bytes compare: t "AB" against v "ABC" gives 0, and t "AC" gives 1.
        case 1: return Sign(std::strncmp(t, v, std::strlen(t)));
        case 2: return std::strstr(v, t) ? 0 : 1;
        default: return Sign(std::strcmp(t, v));
    }
}

}  // namespace

long CompareDataToString(KZSTRING& value, const char* text, unsigned long matchCase, long mode, long& result) {
    KZSTRING saved;
    // Str below overwrites the value; this copy is put back into it at the end, whichever branch
    // ran.
    saved.Copy(value);
    long type = value.DataType();
    auto* number = dynamic_cast<KZNUMBER*>(&value);
    if (mode == 0 && number &&
        (type == KZTYPE_NUMBER || type == KZTYPE_DATE || type == KZTYPE_TIME || type == KZTYPE_TIMESTAMP)) {
        KZNUMBER before;
        before.Copy(saved);
        number->Str(text);
        result = number->Compare(before);
        if (result == 0 && number->IsEmpty() && text && *text) result = 1;
    } else {
        result = CompareTexts(value, text, matchCase, mode);
    }
    value.Copy(saved);
    return 0;
}
