// String class KZSTRING and the value interface.
//
// KZSTRING is the engine's one text type and the base of the value classes
// KZNUMBER (2), KZTIMESTAMP (3), KZBINARY (4), KZDATE (5), KZTIME (6), which
// keep their value as text in the same buffer and add no members. The
// buffer is owned by the object; no buffer is the null value, and an empty
// text in a kept buffer counts as empty too (IsEmpty, Text gives "").
//
// The value interface is the twelve virtual operations below, in slot
// order. A derived class overrides with the same signature; one that
// overrides Str repeats the default "= nullptr" for the format so that
// Str(text) keeps working on the derived type.
//
// Value type codes: 1 text, 2 number, 3 timestamp, 4 binary, 5 date,
// 6 time, 7 memo (held as KZSTRING), 8 counter (held as KZSTRING).
//
// Not thread-safe: one object is used by one thread at a time.
#pragma once

// Value type codes.
constexpr short KZTYPE_TEXT = 1;
constexpr short KZTYPE_NUMBER = 2;
constexpr short KZTYPE_TIMESTAMP = 3;
constexpr short KZTYPE_BINARY = 4;
constexpr short KZTYPE_DATE = 5;
constexpr short KZTYPE_TIME = 6;
constexpr short KZTYPE_MEMO = 7;
constexpr short KZTYPE_COUNTER = 8;

class KZSTRING {
public:
    // Makes a new object of the class registered for the type code (2
    // KZNUMBER, 3 KZTIMESTAMP, 4 KZBINARY, 5 KZDATE, 6 KZTIME; any other code
    // or a code nobody registered: KZSTRING), stores it in *out and, when
    // size is not 0, gives it a zero-filled buffer of that size. *out is
    // null when an allocation fails. The caller owns the object.
    static void Create(KZSTRING** out, short type, unsigned long size);

    // Registration hook for the value classes: each registers a factory for
    // its type code from its own .cpp (a namespace-scope initializer is
    // enough; the registry needs no initialization order). The factory
    // returns a new object without buffer, or null when allocation fails
    // (use new (std::nothrow)). Codes outside 1..8 are ignored.
    using Factory = KZSTRING* (*)();
    static void RegisterValueClass(short type, Factory make);

    KZSTRING();
    // Deep copies (Copy semantics), so value objects may be copied safely.
    KZSTRING(const KZSTRING& other);
    KZSTRING& operator=(const KZSTRING& other);
    KZSTRING(KZSTRING&& other) noexcept;
    KZSTRING& operator=(KZSTRING&& other) noexcept;

    // ---- the value interface, slots 1 to 12 ----
    // 1: frees the buffer.
    virtual ~KZSTRING();
    // 2: the value type code; 1 here.
    virtual long DataType() const;
    // 3: out.Str(own text); the format is not used here.
    virtual void ToEditString(KZSTRING& out, const char* format) const;
    // 4: out.Str(own text); the format is not used here.
    virtual void ToDisplayString(KZSTRING& out, const char* format) const;
    // 5: sets the text (a null text empties it, keeping the buffer); the
    // format is not used here. Grows the buffer to exactly length + 1 when
    // it is too small; never shrinks it. Text that is the own buffer: no change.
    virtual void Str(const char* text, const char* format = nullptr);
    // 6: the text, or "" without buffer.
    virtual const char* Text() const;
    // 7: Str(text, format) through slot 5.
    virtual void FromEditString(const char* text, const char* format);
    // 8: sets the text to the number in decimal.
    virtual void Int(long value);
    // 9: the text read as a long (white space, sign, digits); 0 without digits.
    virtual long IntValue() const;
    // 10: sets the text to LongDoubleToString(value).
    virtual void Float(long double value);
    // 11: the text read as a number (white space, sign, digits, point,
    // exponent); 0 without buffer or digits.
    virtual long double FloatValue() const;
    // 12: Text() through the table.
    virtual const char* GetText() const;

    // ---- non-virtual members (positions and counts are 0-based) ----
    // Sets the allocated size to exactly size: 0 frees the buffer; growth is
    // zero-filled; shrinking keeps the first size - 1 bytes and a NUL.
    KZSTRING& Resize(unsigned long size);
    // Same size as other's buffer and all of its bytes (those after the NUL
    // too); a source without buffer leaves this one without buffer.
    void Copy(const KZSTRING& other);
    KZSTRING& TrimTrail();  // removes trailing blanks (32 only)
    KZSTRING& TrimLead();   // removes leading blanks (32 only)
    KZSTRING& Trim();       // TrimLead, then TrimTrail
    // Keeps count characters from start; start above the length: no change;
    // start equal to the length: empty.
    KZSTRING& Mid(unsigned long start, unsigned long count);
    KZSTRING& Left(unsigned long n);   // Mid(0, n)
    KZSTRING& Right(unsigned long n);  // the last n; n above the length: no change
    KZSTRING& Tail(unsigned long start);  // Mid(start, length - start)
    // Ordering against a text: sign of the first differing unsigned byte;
    // no buffer and a null text count as "".
    long Comp(const char* text) const;
    long IComp(const char* text) const;  // the same, A-Z folded onto a-z
    void Insert(const char* text, unsigned long pos);  // before pos; at/after the end appends
    KZSTRING& Delete(long pos, long count);
    KZSTRING& Replace(const char* text, unsigned long pos);  // overwrites, never past the end
    void Concat(const char* text);
    KZSTRING& Upper();  // a-z only
    char* Buffer() const { return m_text; }  // null when there is none
    unsigned long Size() const { return m_size; }  // allocated size, NUL included
    unsigned long Length() const;  // 0 without buffer
    bool IsEmpty() const { return m_text == nullptr || m_text[0] == '\0'; }
    void Clear() { if (m_text) m_text[0] = '\0'; }
    char* At(unsigned long pos) const { return m_text + pos; }  // not checked

    bool operator==(const char* text) const { return Comp(text) == 0; }
    bool operator!=(const char* text) const { return Comp(text) != 0; }
    bool operator==(const KZSTRING& o) const { return Comp(o.m_text) == 0; }
    bool operator!=(const KZSTRING& o) const { return Comp(o.m_text) != 0; }
    bool operator>(const KZSTRING& o) const { return Comp(o.m_text) > 0; }
    bool operator<(const KZSTRING& o) const { return Comp(o.m_text) < 0; }
    bool operator>=(const KZSTRING& o) const { return Comp(o.m_text) >= 0; }
    bool operator<=(const KZSTRING& o) const { return Comp(o.m_text) <= 0; }

private:
    char* m_text = nullptr;      // owned, NUL-terminated, or null
    unsigned long m_size = 0;    // allocated bytes, 0 without buffer
};

// The value as plain decimal text:
// narrowed to double, the shortest digits that read back to the same double
// (std::to_chars), laid out without exponent: zeros before the digits when
// the point lies before them, zeros after them when it lies beyond, "."
// only when digits follow it, no zero before a leading point, "-" for a
// negative value. 0.5 gives ".5", -0.25 "-.25", 1e20 "1" and 20 zeros, 0
// (and -0) "0"; not-a-number "NAN", infinities "INFINITY". The text belongs
// to the calling thread until its next call.
const char* LongDoubleToString(const long double value);
