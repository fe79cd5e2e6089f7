// Binary values KZBINARY: a value of type code 4 kept as
// hexadecimal text, two digits per byte, high nibble first (upper case when
// written by FromBinary). An empty text is the null value. Editing and
// display show the text as it is; Str stores any text unchanged.
#pragma once

#include "base/kzstring.h"

class KZBINARY : public KZSTRING {
public:
    KZBINARY() = default;
    ~KZBINARY() override = default;
    long DataType() const override;  // 4

    // The text's length divided by 2 (rounded down).
    long BinaryDataLength() const;
    // Decodes the text into at most size bytes of buffer: byte i from the
    // digits at 2i and 2i + 1 ("0"-"9", "A"-"F", "a"-"f"; any other
    // character counts as 0); an odd last digit gives a low nibble of 0.
    // Bytes of buffer beyond those written are left unchanged. Nothing for
    // a value without text or a null buffer.
    void ToBinary(void* buffer, long size) const;
    // Stores count bytes as upper-case hexadecimal text; null data or a
    // count below 1 empties the value (the buffer is kept).
    void FromBinary(const void* data, long count);
};
