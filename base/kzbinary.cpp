// Binary values KZBINARY.
#include "base/kzbinary.h"

#include <new>

namespace {

// The factory handed to RegisterValueClass; the nothrow new gives null instead of throwing when
// allocation fails.
KZSTRING* MakeBinary() { return new (std::nothrow) KZBINARY; }

// Registers the class for type code 4 with KZSTRING::Create.
[[maybe_unused]] const bool g_registered =
    (KZSTRING::RegisterValueClass(KZTYPE_BINARY, &MakeBinary), true);

// Maps one hexadecimal digit to its value from 0 to 15, for example 'c' or 'C' to 12.
unsigned char Nibble(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
    return 0;  // not checked: any other character is 0
}

}  // namespace

long KZBINARY::DataType() const { return KZTYPE_BINARY; }

long KZBINARY::BinaryDataLength() const { return static_cast<long>(Length() / 2); }

void KZBINARY::ToBinary(void* buffer, long size) const {
    if (IsEmpty() || !buffer) return;
    const char* text = Buffer();
    unsigned long len = Length();
    unsigned char* out = static_cast<unsigned char*>(buffer);
    // Stops when the digits run out or size bytes are written. For text "ABC" and size 4, byte 0
    // is 0xAB and byte 1 is 0xC0 from the lone digit, then at reaches 4 and the loop ends, so two
    // bytes are written although BinaryDataLength gives 1.
    for (long i = 0; 2 * static_cast<unsigned long>(i) < len && i < size; ++i) {
        unsigned long at = 2 * static_cast<unsigned long>(i);
        unsigned char hi = Nibble(text[at]);
        unsigned char lo = at + 1 < len ? Nibble(text[at + 1]) : 0;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
}

void KZBINARY::FromBinary(const void* data, long count) {
    if (!data || count < 1) {
        Clear();
        return;
    }
    static const char kDigits[] = "0123456789ABCDEF";
    // Two digits per byte plus the NUL, so 3 bytes need 7.
    unsigned long need = 2 * static_cast<unsigned long>(count) + 1;
    if (Size() < need) {
        Resize(need);
        // If the buffer is still smaller than need after Resize, nothing is written and the
        // function returns.
        if (Size() < need) return;
    }
    const unsigned char* in = static_cast<const unsigned char*>(data);
    char* text = Buffer();
    for (long i = 0; i < count; ++i) {
        text[2 * i] = kDigits[in[i] >> 4];
        text[2 * i + 1] = kDigits[in[i] & 0xF];
    }
    text[2 * count] = '\0';
}
