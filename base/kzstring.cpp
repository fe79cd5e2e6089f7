// String class KZSTRING and the value interface.
#include "base/kzstring.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <new>

namespace {

// Factories by type code 0..8; constant-initialized, so value classes may
// register from namespace-scope initializers in any order.
constinit std::atomic<KZSTRING::Factory> g_factories[9] = {};

// Returns null instead of throwing when the allocation fails; Create passes that null on to its
// caller.
KZSTRING* MakeString() { return new (std::nothrow) KZSTRING; }

// Folds only A-Z, whatever the C locale says, so IComp orders the same bytes the same way in every
// locale.
unsigned char Fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

}  // namespace

// ---- construction, factory ----

void KZSTRING::RegisterValueClass(short type, Factory make) {
    // Slot 0 is never filled, and codes outside 1..8 are dropped, so Create falls back to a plain
    // KZSTRING for them.
    if (type < 1 || type > 8) return;
    // The release store pairs with the acquire load in Create, so a factory registered on one
    // thread is seen whole on another.
    g_factories[type].store(make, std::memory_order_release);
}

void KZSTRING::Create(KZSTRING** out, short type, unsigned long size) {
    if (!out) return;
    Factory make = (type >= 1 && type <= 8) ? g_factories[type].load(std::memory_order_acquire)
                                            : nullptr;
    // A derived object is made through its registered factory; the virtual destructor lets the
    // delete below free it as a KZSTRING.
    KZSTRING* s = make ? make() : MakeString();
    if (s && size != 0) {
        s->Resize(size);
        // Resize leaves the size unchanged when it fails, so comparing the size is how a failed
        // allocation shows up here.
        if (s->Size() != size) {  // the buffer could not be allocated
            delete s;
            s = nullptr;
        }
    }
    *out = s;
}

KZSTRING::KZSTRING() = default;

KZSTRING::KZSTRING(const KZSTRING& other) { Copy(other); }

KZSTRING& KZSTRING::operator=(const KZSTRING& other) {
    if (this != &other) Copy(other);
    return *this;
}

// The source is left without buffer, that is as the null value, and its destructor then frees
// nothing.
KZSTRING::KZSTRING(KZSTRING&& other) noexcept : m_text(other.m_text), m_size(other.m_size) {
    other.m_text = nullptr;
    other.m_size = 0;
}

KZSTRING& KZSTRING::operator=(KZSTRING&& other) noexcept {
    if (this != &other) {
        // The own buffer is freed before taking over the other one, since this object now owns
        // only the moved buffer.
        std::free(m_text);
        m_text = other.m_text;
        m_size = other.m_size;
        other.m_text = nullptr;
        other.m_size = 0;
    }
    return *this;
}

// ---- the value interface ----

KZSTRING::~KZSTRING() { std::free(m_text); }

long KZSTRING::DataType() const { return KZTYPE_TEXT; }

void KZSTRING::ToEditString(KZSTRING& out, const char*) const { out.Str(Text()); }

void KZSTRING::ToDisplayString(KZSTRING& out, const char*) const { out.Str(Text()); }

void KZSTRING::Str(const char* text, const char*) {
    // Passing the own buffer back in changes nothing. A text further inside the buffer is copied
    // down by memmove, so "hello" set from its own third byte gives "llo".
    if (text != nullptr && text == m_text) return;
    if (text == nullptr) {
        Clear();
        return;
    }
    unsigned long len = std::strlen(text);
    if (m_size < len + 1) {
        // text may lie inside the own buffer (past its start): copy it first.
        if (m_text && text > m_text && text < m_text + m_size) {
            KZSTRING tmp;
            tmp.Str(text);
            Str(tmp.m_text);
            return;
        }
        Resize(len + 1);
        if (m_size < len + 1) return;  // allocation failed: unchanged
    }
    std::memmove(m_text, text, len + 1);
}

const char* KZSTRING::Text() const { return m_text ? m_text : ""; }

void KZSTRING::FromEditString(const char* text, const char* format) { Str(text, format); }

void KZSTRING::Int(long value) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%ld", value);
    KZSTRING::Str(buf, nullptr);  // plain text, whatever the class
}

long KZSTRING::IntValue() const {
    if (!m_text) return 0;
    const char* p = m_text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    unsigned long v = 0;
    bool overflow = false;
    // For a negative number the limit is the magnitude of LONG_MIN, one more than LONG_MAX, so
    // "-9223372036854775808" still fits on a 64-bit long.
    const unsigned long limit = neg ? 0UL - static_cast<unsigned long>(LONG_MIN)
                                    : static_cast<unsigned long>(LONG_MAX);
    for (; *p >= '0' && *p <= '9'; ++p) {
        unsigned d = static_cast<unsigned>(*p - '0');
        // Checks before multiplying that v * 10 + d stays within the limit. With LONG_MAX
        // 9223372036854775807 and v 922337203685477580, a digit 7 passes because (limit - 7) / 10
        // equals v, but 8 fails. The remaining digits are still passed over.
        if (overflow || v > (limit - d) / 10) {
            overflow = true;
            continue;
        }
        v = v * 10 + d;
    }
    if (overflow) return neg ? LONG_MIN : LONG_MAX;  // as strtol saturates
    return neg ? static_cast<long>(0UL - v) : static_cast<long>(v);
}

// Unlike Int, this goes through the virtual Str, so a derived class reads the decimal text with
// its own Str.
void KZSTRING::Float(long double value) { Str(LongDoubleToString(value)); }

long double KZSTRING::FloatValue() const {
    if (!m_text) return 0;
    // Take white space, sign, digits, point, digits, and an exponent with
    // digits; read that prefix in the C locale (no "inf", "nan" or hex).
    const char* start = m_text;
    while (std::isspace(static_cast<unsigned char>(*start))) ++start;
    const char* p = start;
    if (*p == '+' || *p == '-') ++p;
    const char* digits = p;
    while (*p >= '0' && *p <= '9') ++p;
    bool any = p != digits;
    if (*p == '.') {
        ++p;
        const char* frac = p;
        while (*p >= '0' && *p <= '9') ++p;
        any = any || p != frac;
    }
    if (!any) return 0;
    // An exponent is taken only with at least one digit: "1.5e" and "1.5e+" are read as "1.5".
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (*q >= '0' && *q <= '9') {
            while (*q >= '0' && *q <= '9') ++q;
            p = q;
        }
    }
    // Made once on the first call. When it cannot be made, strtold uses the current locale, so the
    // decimal point is then the locale's one.
    static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char small[128];
    size_t n = static_cast<size_t>(p - start);
    // Prefixes below 128 bytes are copied to the stack. Longer ones go to the heap, and a failed
    // allocation gives 0.
    char* copy = n < sizeof small ? small : static_cast<char*>(std::malloc(n + 1));
    if (!copy) return 0;
    std::memcpy(copy, start, n);
    copy[n] = '\0';
    long double v = cLocale ? strtold_l(copy, nullptr, cLocale) : std::strtold(copy, nullptr);
    if (copy != small) std::free(copy);
    return v;
}

const char* KZSTRING::GetText() const { return Text(); }

// ---- non-virtual members ----

KZSTRING& KZSTRING::Resize(unsigned long size) {
    if (size == m_size) return *this;
    if (size == 0) {
        std::free(m_text);
        m_text = nullptr;
        m_size = 0;
        return *this;
    }
    char* buf;
    // A first buffer comes from calloc, so it is all zero and holds an empty text.
    if (!m_text) {
        buf = static_cast<char*>(std::calloc(size, 1));
        if (!buf) return *this;
    } else {
        // The failure returns leave the old buffer and size as they were. Callers check Size
        // afterwards.
        buf = static_cast<char*>(std::malloc(size));
        if (!buf) return *this;
        if (m_size < size) {
            std::memcpy(buf, m_text, m_size);
            std::memset(buf + m_size, 0, size - m_size);
        } else {
            // Shrinking "hello" (size 6) to 3 keeps "he" and a NUL.
            std::memcpy(buf, m_text, size - 1);
            buf[size - 1] = '\0';
        }
        std::free(m_text);
    }
    m_text = buf;
    m_size = size;
    return *this;
}

void KZSTRING::Copy(const KZSTRING& other) {
    if (this == &other) return;
    if (!other.m_text) {
        Resize(0);
        return;
    }
    Resize(other.m_size);
    // When Resize failed the sizes differ and nothing is copied, so this object keeps its old
    // text.
    if (m_size == other.m_size) std::memcpy(m_text, other.m_text, m_size);
}

unsigned long KZSTRING::Length() const { return m_text ? std::strlen(m_text) : 0; }

KZSTRING& KZSTRING::TrimTrail() {
    if (!m_text) return *this;
    size_t n = std::strlen(m_text);
    while (n > 0 && m_text[n - 1] == ' ') --n;
    // Only the text shrinks; the buffer keeps its size.
    m_text[n] = '\0';
    return *this;
}

KZSTRING& KZSTRING::TrimLead() {
    if (!m_text) return *this;
    size_t skip = 0;
    while (m_text[skip] == ' ') ++skip;
    // Moves the rest of the text down, NUL included.
    if (skip) std::memmove(m_text, m_text + skip, std::strlen(m_text + skip) + 1);
    return *this;
}

KZSTRING& KZSTRING::Trim() { return TrimLead().TrimTrail(); }

KZSTRING& KZSTRING::Mid(unsigned long start, unsigned long count) {
    if (!m_text) return *this;
    unsigned long len = std::strlen(m_text);
    if (start > len) return *this;
    // Clamps count to what is left: "hello".Mid(1, 10) gives "ello", and Mid(1, 3) gives "ell".
    // With start equal to the length, count becomes 0 and the text becomes empty.
    if (count > len - start) count = len - start;
    std::memmove(m_text, m_text + start, count);
    m_text[count] = '\0';
    return *this;
}

KZSTRING& KZSTRING::Left(unsigned long n) { return Mid(0, n); }

KZSTRING& KZSTRING::Right(unsigned long n) {
    unsigned long len = Length();
    if (n > len) return *this;
    // "hello".Right(2) is Mid(3, 2), which gives "lo".
    return Mid(len - n, n);
}

KZSTRING& KZSTRING::Tail(unsigned long start) {
    if (!m_text) return *this;
    unsigned long len = Length();
    if (start > len) return *this;
    return Mid(start, len - start);
}

long KZSTRING::Comp(const char* text) const {
    if (!m_text && !text) return 0;
    if (!m_text) return (*text) ? -1 : 0;
    if (!text) return (*m_text) ? 1 : 0;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(m_text);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    while (*a && *a == *b) ++a, ++b;
    return static_cast<long>(*a) - static_cast<long>(*b);
}

long KZSTRING::IComp(const char* text) const {
    if (!m_text && !text) return 0;
    if (!m_text) return (*text) ? -1 : 0;
    if (!text) return (*m_text) ? 1 : 0;
    const unsigned char* a = reinterpret_cast<const unsigned char*>(m_text);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(text);
    while (*a && Fold(*a) == Fold(*b)) ++a, ++b;
    return static_cast<long>(Fold(*a)) - static_cast<long>(Fold(*b));
}

void KZSTRING::Insert(const char* text, unsigned long pos) {
    if (!text || !*text) return;
    // An empty or bufferless string takes the text whole whatever pos is, so the buffer is sized
    // by Str.
    if (IsEmpty()) {
        Str(text);
        return;
    }
    unsigned long len = std::strlen(m_text);
    if (pos >= len) {
        Concat(text);
        return;
    }
    // Copied first, because Resize may free the buffer the text lies in, and the shift below would
    // overwrite it.
    if (text >= m_text && text < m_text + m_size) {  // a text inside the own buffer
        KZSTRING tmp;
        tmp.Str(text);
        Insert(tmp.m_text, pos);
        return;
    }
    unsigned long add = std::strlen(text);
    // Grows to exactly the new length plus the NUL. Inserting "el" at 1 into "hlo" needs size 6,
    // shifts "lo" and its NUL right by 2 and copies "el" in, giving "hello".
    if (m_size - 1 < len + add) {
        Resize(len + add + 1);
        if (m_size < len + add + 1) return;
    }
    std::memmove(m_text + pos + add, m_text + pos, len - pos + 1);
    std::memcpy(m_text + pos, text, add);
}

KZSTRING& KZSTRING::Delete(long pos, long count) {
    if (!m_text || pos < 0 || count <= 0) return *this;
    unsigned long len = std::strlen(m_text);
    unsigned long p = static_cast<unsigned long>(pos);
    if (p >= len) return *this;
    unsigned long c = static_cast<unsigned long>(count);
    // The count is clamped to the end: "hello".Delete(1, 2) moves "lo" and its NUL down to give
    // "hlo", and a larger count cuts to the end.
    if (c > len - p) c = len - p;
    std::memmove(m_text + p, m_text + p + c, len - p - c + 1);
    return *this;
}

KZSTRING& KZSTRING::Replace(const char* text, unsigned long pos) {
    if (!text || !*text || IsEmpty()) return *this;
    unsigned long len = std::strlen(m_text);
    if (pos >= len) return *this;
    // At most the characters up to the current end are used, so the length never changes:
    // "hello".Replace("XYZW", 3) gives "helXY".
    unsigned long n = strnlen(text, len - pos);
    std::memmove(m_text + pos, text, n);
    return *this;
}

void KZSTRING::Concat(const char* text) {
    if (!text || !*text) return;
    if (IsEmpty()) {
        Str(text);
        return;
    }
    if (text >= m_text && text < m_text + m_size) {  // a text inside the own buffer
        KZSTRING tmp;
        tmp.Str(text);
        Concat(tmp.m_text);
        return;
    }
    unsigned long len = std::strlen(m_text);
    unsigned long add = std::strlen(text);
    if (m_size - 1 < len + add) {
        Resize(len + add + 1);
        if (m_size < len + add + 1) return;
    }
    // Copies the NUL as well.
    std::memcpy(m_text + len, text, add + 1);
}

KZSTRING& KZSTRING::Upper() {
    if (!m_text) return *this;
    for (char* p = m_text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return *this;
}
