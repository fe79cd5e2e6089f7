// KZNUMBER arithmetic and comparison on decimal digit strings.
//
// Operands are read as views of their digits (any numeral form), results
// are written in canonical form. Nothing goes through binary floating
// point; division is carried out exactly on base-10^9 limbs and rounded
// once.
#include "base/kznumber.h"

#include "base/kznumdigits.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

using kznum::View;

namespace {

// A scratch array on the stack for the usual sizes, on the heap beyond.
template <typename T, size_t N>
class Scratch {
public:
  explicit Scratch(size_t n) : m_p(n <= N ? m_inline : (m_heap = std::make_unique<T[]>(n)).get()) {}
  T* get() { return m_p; }
  T& operator[](size_t i) { return m_p[i]; }

private:
  T m_inline[N];
  std::unique_ptr<T[]> m_heap;
  T* m_p;
};

// The readable bytes of a number's buffer end at its allocated size.
View ViewOf(const KZNUMBER& n) {
  const char* b = n.Buffer();
  return kznum::Parse(b, b ? b + n.Size() : nullptr);
}

// -1, 0, 1 comparing magnitudes.
int CompareMagnitude(const View& a, const View& b) {
  if (a.ilen != b.ilen) return a.ilen < b.ilen ? -1 : 1;
  if (int c = std::memcmp(a.ip, b.ip, a.ilen)) return c < 0 ? -1 : 1;
  size_t m = std::min(a.flen, b.flen);
  if (int c = std::memcmp(a.fp, b.fp, m)) return c < 0 ? -1 : 1;
  if (a.flen != b.flen) return a.flen < b.flen ? -1 : 1;
  return 0;
}

// Writes the canonical text of a sign and digit strings straight into the
// result's buffer (the operands are no longer read by then).
void StoreResult(KZNUMBER& result, bool neg, const char* ip, size_t ilen, const char* fp, size_t flen) {
  const unsigned long need = ilen + flen + 4;
  if (result.Size() < need) result.Resize(need);
  kznum::WriteCanonical(result.Buffer(), neg, ip, ilen, fp, flen);
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;

// Copies n digits; eight at a time (writing up to 7 bytes past the end)
// when the source may be read that far.
inline void CopyDigits(char* dst, const char* src, size_t n, const char* limit) {
  size_t k = 0;
  if (limit)
    for (; k < n && src + k + 8 <= limit; k += 8) std::memcpy(dst + k, src + k, 8);
  for (; k < n; ++k) dst[k] = src[k];
}

inline void StoreZeros(char* p) {
  const uint64_t zeros = 0x30 * kOnes;
  std::memcpy(p, &zeros, 8);
}

// Lays the digits of v into buf (width bytes, a multiple of 8, and 8 bytes
// of slack): il integer digits right-aligned, the separator slot at il
// holding point, then fl fraction digits left-aligned, zeros elsewhere.
void Lay(const View& v, size_t width, size_t il, char point, char* buf) {
  for (size_t k = 0; k < width + 8; k += 8) StoreZeros(buf + k);
  CopyDigits(buf + il - v.ilen, v.ip, v.ilen, v.limit);
  StoreZeros(buf + il);
  CopyDigits(buf + il + 1, v.fp, v.flen, v.limit);
  StoreZeros(buf + il + 1 + v.flen);
  buf[il] = point;
}

// Adds the digit texts x and y (n bytes, a multiple of 8) into d, eight
// digits at a time from the right; with complement set, y is taken as its
// nines' complement (so that x + ~y + 1 is x - y). Returns the carry out of
// the first digit.
int AddDigitWords(const char* x, const char* y, char* d, size_t n, bool complement, int carry) {
  for (size_t off = n; off > 0; off -= 8) {
    uint64_t wx, wy;
    std::memcpy(&wx, x + off - 8, 8);
    std::memcpy(&wy, y + off - 8, 8);
    // Rightmost digit in the lowest byte, digits 0..9.
    wx = __builtin_bswap64(wx) - 0x30 * kOnes;
    wy = __builtin_bswap64(wy) - 0x30 * kOnes;
    if (complement) wy = 0x09 * kOnes - wy;
    // 246 more in each byte: a byte whose digit sum reaches 10 carries
    // into the next and keeps sum - 10; the others hold 246 + sum.
    uint64_t t = wx + wy + 0xF6 * kOnes + static_cast<uint64_t>(carry);
    const uint64_t kept = (t >> 7) & kOnes;  // bytes that did not carry
    carry = static_cast<int>(kept >> 56) ^ 1;
    t = t - 0xF6 * kept + 0x30 * kOnes;
    t = __builtin_bswap64(t);
    std::memcpy(d + off - 8, &t, 8);
  }
  return carry;
}

// Writes sign * (|a| + |b|) or sign * (|a| - |b|) (|a| >= |b|) into result.
void AddOrSubtractMagnitudes(const View& a, const View& b, bool subtract, bool neg, KZNUMBER& result) {
  const size_t fl = std::max(a.flen, b.flen);
  // A carry digit, the longer integer part, the separator slot and the
  // longer fraction, rounded up to whole words.
  const size_t width = (std::max(a.ilen, b.ilen) + 2 + fl + 7) & ~size_t{7};
  const size_t il = width - 1 - fl;
  Scratch<char, 136> xs(width + 8), ys(width + 8), digits(width + 8);
  char *x = xs.get(), *y = ys.get(), *d = digits.get();
  // The separator slot holds 9 + 0 (or 9 + the complement of 9), which
  // passes a carry through unchanged.
  Lay(a, width, il, '9', x);
  Lay(b, width, il, subtract ? '9' : '0', y);
  if constexpr (std::endian::native == std::endian::little) {
    AddDigitWords(x, y, d, width, subtract, subtract ? 1 : 0);
  } else {
    int carry = 0;
    for (size_t i = width; i-- > 0;) {
      int r = subtract ? x[i] - y[i] - carry : x[i] + y[i] - 2 * '0' + carry;
      carry = subtract ? r < 0 : r >= 10;
      d[i] = static_cast<char>('0' + (subtract ? r + 10 * carry : r - 10 * carry));
    }
  }
  d[il] = '.';
  // The canonical text is one stretch of d.
  size_t first = 0;
  while (first + 1 < il && d[first] == '0') ++first;
  size_t end = width;
  while (end > il + 1 && d[end - 1] == '0') --end;
  if (end == il + 1) end = il;
  if (end - first == 1 && d[first] == '0') neg = false;
  const size_t len = end - first + (neg ? 1 : 0);
  if (result.Size() < len + 1) result.Resize(len + 1);
  char* out = result.Buffer();
  if (neg) *out++ = '-';
  std::memcpy(out, d + first, end - first);
  out[end - first] = '\0';
}

// result = a + (negate_b ? -b : b), on views.
void SignedAdd(View a, View b, bool negateB, KZNUMBER& result) {
  if (negateB && !b.IsZero()) b.neg = !b.neg;
  if (a.neg == b.neg) {
    AddOrSubtractMagnitudes(a, b, false, a.neg, result);
    return;
  }
  int c = CompareMagnitude(a, b);
  if (c == 0) {
    result.KZSTRING::Str("0");
  } else if (c > 0) {
    AddOrSubtractMagnitudes(a, b, true, a.neg, result);
  } else {
    AddOrSubtractMagnitudes(b, a, true, b.neg, result);
  }
}

}  // namespace

namespace {

// Sign and first significant position of a numeral, found without reading
// all of it: white space, "+", "-" and leading zeros passed. The national
// separator is looked up only when a numeral has no integer digit.
struct Head {
  const char* p;
  int sign;  // -1, 0 (zero) or 1
};

[[gnu::always_inline]] inline Head HeadOf(const char* s) {
  if (*s <= ' ' || *s == '+') {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    if (*s == '+') ++s;
  }
  const bool neg = *s == '-';
  s += neg;
  while (*s == '0') ++s;
  Head h{s, neg ? -1 : 1};
  if (*s >= '1' && *s <= '9') return h;
  // No integer digit: zero unless a nonzero fraction digit follows.
  const char* f = s;
  if (*f == '.' || *f == kznum::NationalDecimal()) {
    ++f;
    while (*f == '0') ++f;
    if (*f >= '1' && *f <= '9') return h;
  }
  h.sign = 0;
  return h;
}

// Compares n digits as decimal text: -1, 0, 1.
[[gnu::always_inline]] inline int CompareDigits(const char* a, const char* b, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    for (; n >= 8; n -= 8, a += 8, b += 8) {
      uint64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y) ? -1 : 1;
    }
  }
  for (; n > 0; --n, ++a, ++b)
    if (*a != *b) return *a < *b ? -1 : 1;
  return 0;
}

// Compares the fraction digits after fa and fb (each at its separator, or
// at the end of its integer digits), the shorter padded with zeros.
int CompareFractions(const char* fa, const char* fb, char sep2) {
  auto start = [sep2](const char* f) { return (*f == '.' || (*f == sep2 && sep2 != '\0')) ? f + 1 : f; };
  fa = start(fa);
  fb = start(fb);
  bool da = kznum::IsDigit(*fa), db = kznum::IsDigit(*fb);
  while (da || db) {
    const char x = da ? *fa : '0', y = db ? *fb : '0';
    if (x != y) return x < y ? -1 : 1;
    fa += da;
    fb += db;
    da = da && kznum::IsDigit(*fa);
    db = db && kznum::IsDigit(*fb);
  }
  return 0;
}

}  // namespace

namespace {

// Plain numerals ("-", up to 15 integer digits, "." and up to 16 fraction
// digits) are added as two words of integer digits and two of fraction
// digits, aligned at the separator; everything else goes through the views
// above.
struct Aligned {
  uint64_t w[4];  // integer digits right-aligned, fraction left-aligned, "0" filled
  bool neg;
};

constexpr uint64_t kZeros = 0x30 * kOnes;

inline void Store8(char* p, uint64_t w) { std::memcpy(p, &w, 8); }

// The eight bytes at p as a little-endian word, p inside a buffer of at
// least 8 bytes that ends at limit; bytes at or past limit read as zero.
[[gnu::always_inline]] inline uint64_t LoadFrom(const char* p, const char* limit) {
  uint64_t w;
  const size_t room = static_cast<size_t>(limit - p);
  if (room >= 8) {
    std::memcpy(&w, p, 8);
    return w;
  }
  std::memcpy(&w, limit - 8, 8);
  return w >> (8 * (8 - room));
}

// The v (1..8) bytes before end in the top of a word, "0" below them;
// end - v not before base, limit - base at least 8.
[[gnu::always_inline]] inline uint64_t LoadBefore(const char* end, size_t v, const char* base) {
  uint64_t w;
  const size_t before = static_cast<size_t>(end - base);
  if (before >= 8) {
    std::memcpy(&w, end - 8, 8);
  } else {
    std::memcpy(&w, base, 8);
    w <<= 8 * (8 - before);
  }
  const uint64_t keep = ~uint64_t{0} << (8 * (8 - v));
  return (w & keep) | (kZeros & ~keep);
}

// The first v (0..8) bytes of w, "0" above them.
[[gnu::always_inline]] inline uint64_t KeepFirst(uint64_t w, size_t v) {
  const uint64_t keep = v >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * v)) - 1;
  return (w & keep) | (kZeros & ~keep);
}

[[gnu::always_inline]] inline bool ReadAligned(const char* base, const char* limit, Aligned& x) {
  const char* p = base;
  x.neg = *p == '-';
  p += x.neg;
  uint64_t w0 = LoadFrom(p, limit);
  size_t ilen = kznum::DigitsInWord(w0);
  if (ilen == 8) {
    // Eight digits are followed by the NUL at the latest: p + 8 is inside.
    ilen += kznum::DigitsInWord(LoadFrom(p + 8, limit));
    if (ilen > 15) return false;
  }
  const char* sep = p + ilen;
  size_t flen = 0;
  uint64_t f0 = kZeros, f1 = kZeros;
  if (*sep == '.') {
    const char* fs = sep + 1;
    f0 = LoadFrom(fs, limit);
    flen = kznum::DigitsInWord(f0);
    if (flen == 8) {
      f1 = LoadFrom(fs + 8, limit);
      const size_t n = kznum::DigitsInWord(f1);
      if (n == 8 && kznum::IsDigit(fs[16])) return false;
      f1 = KeepFirst(f1, n);
    }
    f0 = KeepFirst(f0, std::min<size_t>(flen, 8));
  } else if (*sep != '\0') {
    return false;
  }
  x.w[0] = ilen > 8 ? LoadBefore(sep - 8, ilen - 8, base) : kZeros;
  x.w[1] = ilen > 0 ? LoadBefore(sep, std::min<size_t>(ilen, 8), base) : kZeros;
  x.w[2] = f0;
  x.w[3] = f1;
  return true;
}

// x + y, or x - y (x >= y) with subtract, on the four digit words; writes
// the digit words of the result into d. x's integer digits leave room for
// the carry (at most 15 of them).
[[gnu::always_inline]] inline void AddAligned(const uint64_t* x, const uint64_t* y, bool subtract, uint64_t* d) {
  uint64_t carry = subtract;
  for (int k = 3; k >= 0; --k) {
    // Rightmost digit in the lowest byte, digits 0..9; see AddDigitWords.
    const uint64_t wx = __builtin_bswap64(x[k]) - kZeros;
    uint64_t wy = __builtin_bswap64(y[k]) - kZeros;
    wy = subtract ? 0x09 * kOnes - wy : wy;
    uint64_t t = wx + wy + 0xF6 * kOnes + carry;
    const uint64_t kept = (t >> 7) & kOnes;
    carry = (kept >> 56) ^ 1;
    d[k] = __builtin_bswap64(t - 0xF6 * kept + kZeros);
  }
}

// Writes the canonical text of the digit words d (sign neg) at out (48
// bytes of room); returns its length.
size_t WriteAligned(char* out, bool neg, const uint64_t* d) {
  const uint64_t i1 = d[0] - kZeros, i0 = d[1] - kZeros, f0 = d[2] - kZeros, f1 = d[3] - kZeros;
  char* o = out;
  *o = '-';
  o += neg & ((i1 | i0 | f0 | f1) != 0);
  // Integer digits without leading zeros; one "0" stays for zero.
  if (i1) {
    const size_t lead = static_cast<size_t>(std::countr_zero(i1)) >> 3;
    Store8(o, d[0] >> (8 * lead));
    o += 8 - lead;
    Store8(o, d[1]);
    o += 8;
  } else {
    const size_t lead = i0 ? static_cast<size_t>(std::countr_zero(i0)) >> 3 : 7;
    Store8(o, d[1] >> (8 * lead));
    o += 8 - lead;
  }
  // Fraction digits up to the last nonzero one.
  if (f0 | f1) {
    *o = '.';
    Store8(o + 1, d[2]);
    Store8(o + 9, d[3]);
    o += 1 + (f1 ? 8 + (static_cast<size_t>(63 - std::countl_zero(f1)) >> 3) + 1
                 : (static_cast<size_t>(63 - std::countl_zero(f0)) >> 3) + 1);
  }
  *o = '\0';
  return static_cast<size_t>(o - out);
}

// result = a + (negateB ? -b : b) for plain numerals; false (result not
// touched) when an operand is of another form.
bool AlignedAdd(const KZNUMBER& a, const KZNUMBER& b, bool negateB, KZNUMBER& result) {
  if constexpr (std::endian::native != std::endian::little) return false;
  // Buffers under 16 bytes are read from a zero-padded copy.
  char shortA[16] = {}, shortB[16] = {};
  const char* ba = a.Buffer();
  const char* bb = b.Buffer();
  size_t sa = a.Size(), sb = b.Size();
  if (sa < 16) {
    std::memcpy(shortA, ba, sa);
    ba = shortA;
    sa = 16;
  }
  if (sb < 16) {
    std::memcpy(shortB, bb, sb);
    bb = shortB;
    sb = 16;
  }
  Aligned x, y;
  if (!ReadAligned(ba, ba + sa, x) || !ReadAligned(bb, bb + sb, y)) return false;
  y.neg ^= negateB;
  // Opposite signs: the larger magnitude minus the smaller, with the
  // larger's sign. Chosen without branches: the signs and the order of
  // the magnitudes are as good as random.
  using U128 = unsigned __int128;
  auto key = [](const uint64_t* w, int k) {
    return static_cast<U128>(__builtin_bswap64(w[k])) << 64 | __builtin_bswap64(w[k + 1]);
  };
  const U128 xh = key(x.w, 0), xl = key(x.w, 2), yh = key(y.w, 0), yl = key(y.w, 2);
  const bool smaller = (xh < yh) | ((xh == yh) & (xl < yl));
  const bool subtract = x.neg != y.neg;
  const bool swap = subtract & smaller;
  const Aligned* const ops[2] = {&x, &y};  // picked by index, not by a branch
  const Aligned& big = *ops[swap];
  uint64_t d[4];
  AddAligned(big.w, ops[!swap]->w, subtract, d);
  const bool neg = big.neg;
  char local[64];
  constexpr unsigned long kRoom = 48;
  char* out = result.Size() >= kRoom ? result.Buffer() : local;
  const size_t len = WriteAligned(out, neg, d);
  if (out == local) {
    if (result.Size() < len + 1) result.Resize(len + 1);
    if (result.Size() < len + 1) return true;  // no memory: unchanged
    std::memcpy(result.Buffer(), local, len + 1);
  }
  return true;
}

}  // namespace

long KZNUMBER::CompareAny(const KZNUMBER& other) const {
  const bool e1 = IsEmpty(), e2 = other.IsEmpty();
  if (e1 || e2) return e1 == e2 ? 0 : (e1 ? -1 : 1);
  if (IsSpecial() || other.IsSpecial()) {
    // -Infinity, the numerals, Infinity, NaN.
    auto rank = [](const KZNUMBER& n) {
      if (!n.IsSpecial()) return 0;
      const char c = n.Text()[0];
      return c == '-' ? -1 : (c == 'I' ? 1 : 2);
    };
    const int r1 = rank(*this), r2 = rank(other);
    return r1 == r2 ? 0 : (r1 < r2 ? -1 : 1);
  }
  const char *ta = Buffer(), *tb = other.Buffer();
  // Canonical texts of nonzero numbers: an optional "-", then 1 to 9.
  const size_t na = ta[0] == '-', nb = tb[0] == '-';
  const Head a = static_cast<unsigned char>(ta[na] - '1') < 9 ? Head{ta + na, na ? -1 : 1} : HeadOf(ta);
  const Head b = static_cast<unsigned char>(tb[nb] - '1') < 9 ? Head{tb + nb, nb ? -1 : 1} : HeadOf(tb);
  if (a.sign != b.sign) return a.sign < b.sign ? -1 : 1;
  if (a.sign == 0) return 0;
  // Same sign: by the count of integer digits, then the digits, then the
  // fractions.
  const char *la = ta + Size(), *lb = tb + other.Size();
  size_t off = 0;
  int c = 0;  // the first difference of the digits passed so far
  if constexpr (std::endian::native == std::endian::little) {
    // Both integer parts eight digits at a time while both buffers allow.
    while (a.p + off + 8 <= la && b.p + off + 8 <= lb) {
      uint64_t wa, wb;
      std::memcpy(&wa, a.p + off, 8);
      std::memcpy(&wb, b.p + off, 8);
      const size_t ea = kznum::DigitsInWord(wa), eb = kznum::DigitsInWord(wb);
      if (ea != eb) {
        c = ea < eb ? -1 : 1;  // the longer integer part
        return a.sign < 0 ? -c : c;
      }
      if (ea < 8) {
        // Both integer parts end in this word.
        const uint64_t keep = ea ? ~0ULL >> (64 - 8 * ea) : 0;
        wa &= keep;
        wb &= keep;
      }
      if (c == 0 && wa != wb) c = __builtin_bswap64(wa) < __builtin_bswap64(wb) ? -1 : 1;
      off += ea;
      if (ea < 8) {
        if (c == 0) c = CompareFractions(a.p + off, b.p + off, kznum::NationalDecimal());
        return a.sign < 0 ? -c : c;
      }
    }
  }
  const size_t ia = off + kznum::DigitRun(a.p + off, la), ib = off + kznum::DigitRun(b.p + off, lb);
  if (ia != ib) c = ia < ib ? -1 : 1;
  else if (c == 0) c = CompareDigits(a.p + off, b.p + off, ia - off);
  if (c == 0) c = CompareFractions(a.p + ia, b.p + ib, kznum::NationalDecimal());
  return a.sign < 0 ? -c : c;
}

void KZNUMBER::Add(const KZNUMBER& other, KZNUMBER& result) const {
  if (IsEmpty() || other.IsEmpty() || IsSpecial() || other.IsSpecial()) {
    result.KZSTRING::Str(nullptr);
    return;
  }
  if (!AlignedAdd(*this, other, false, result)) SignedAdd(ViewOf(*this), ViewOf(other), false, result);
}

void KZNUMBER::Subtract(const KZNUMBER& other, KZNUMBER& result) const {
  if (IsEmpty() || other.IsEmpty() || IsSpecial() || other.IsSpecial()) {
    result.KZSTRING::Str(nullptr);
    return;
  }
  if (!AlignedAdd(*this, other, true, result)) SignedAdd(ViewOf(*this), ViewOf(other), true, result);
}

namespace {

constexpr uint32_t kBase = 1000000000u;
constexpr size_t kLimbInline = 24;

// Base-10^9 limbs, least significant first, of the decimal digits d[0..n)
// followed by `zeros` zeros. Returns the count (at least 1).
size_t ToLimbs(const char* d, size_t n, size_t zeros, uint32_t* out) {
  const size_t total = n + zeros;
  size_t count = 0;
  for (long end = static_cast<long>(total); end > 0; end -= 9) {
    long begin = std::max(0L, end - 9);
    uint32_t v = 0;
    for (long i = begin; i < end; ++i) v = v * 10 + (static_cast<size_t>(i) < n ? static_cast<uint32_t>(d[i] - '0') : 0);
    out[count++] = v;
  }
  while (count > 1 && out[count - 1] == 0) --count;
  return count == 0 ? (out[0] = 0, 1) : count;
}

// Compares twice the remainder r (rlen <= n limbs) with v (n limbs): -1,
// 0 or 1 for a remainder below, at or above half of v.
int HalfCompare(const uint32_t* r, size_t rlen, const uint32_t* v, size_t n) {
  Scratch<uint32_t, kLimbInline> twice(n);
  uint64_t carry = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t t = (i < rlen ? 2ull * r[i] : 0) + carry;
    twice[i] = static_cast<uint32_t>(t % kBase);
    carry = t / kBase;
  }
  if (carry) return 1;
  for (size_t i = n; i-- > 0;)
    if (twice[i] != v[i]) return twice[i] < v[i] ? -1 : 1;
  return 0;
}

// Quotient q = u / v and whether the remainder is below, at or above half of
// v (-1, 0, 1). u has m + n limbs (m >= 0), v has n limbs, top limb nonzero.
// Knuth's algorithm D in base 10^9.
int DivideLimbs(const uint32_t* u, size_t ulen, const uint32_t* v, size_t n, uint32_t* q) {
  if (ulen < n) {
    // Quotient 0; remainder u.
    q[0] = 0;
    return HalfCompare(u, ulen, v, n);
  }
  const size_t m = ulen - n;
  if (n == 1) {
    const uint64_t d = v[0];
    uint64_t r = 0;
    for (size_t j = ulen; j-- > 0;) {
      uint64_t cur = r * kBase + u[j];
      q[j] = static_cast<uint32_t>(cur / d);
      r = cur % d;
    }
    return 2 * r < d ? -1 : (2 * r == d ? 0 : 1);
  }
  const uint64_t dnorm = kBase / (static_cast<uint64_t>(v[n - 1]) + 1);
  Scratch<uint32_t, kLimbInline> un(ulen + 1), vn(n);
  uint64_t carry = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t t = v[i] * dnorm + carry;
    vn[i] = static_cast<uint32_t>(t % kBase);
    carry = t / kBase;
  }
  carry = 0;
  for (size_t i = 0; i < ulen; ++i) {
    uint64_t t = u[i] * dnorm + carry;
    un[i] = static_cast<uint32_t>(t % kBase);
    carry = t / kBase;
  }
  un[ulen] = static_cast<uint32_t>(carry);
  const uint64_t vtop = vn[n - 1], vnext = vn[n - 2];
  for (size_t j = m + 1; j-- > 0;) {
    uint64_t num = static_cast<uint64_t>(un[j + n]) * kBase + un[j + n - 1];
    uint64_t qhat = num / vtop, rhat = num % vtop;
    while (qhat >= kBase || qhat * vnext > rhat * kBase + un[j + n - 2]) {
      --qhat;
      rhat += vtop;
      if (rhat >= kBase) break;
    }
    // un[j .. j+n] -= qhat * vn
    int64_t borrow = 0;
    uint64_t mc = 0;
    for (size_t i = 0; i < n; ++i) {
      uint64_t p = qhat * vn[i] + mc;
      mc = p / kBase;
      int64_t t = static_cast<int64_t>(un[i + j]) - static_cast<int64_t>(p % kBase) - borrow;
      borrow = t < 0;
      un[i + j] = static_cast<uint32_t>(t < 0 ? t + kBase : t);
    }
    int64_t top = static_cast<int64_t>(un[j + n]) - static_cast<int64_t>(mc) - borrow;
    if (top < 0) {
      --qhat;
      uint64_t c = 0;
      for (size_t i = 0; i < n; ++i) {
        uint64_t s = static_cast<uint64_t>(un[i + j]) + vn[i] + c;
        un[i + j] = static_cast<uint32_t>(s % kBase);
        c = s / kBase;
      }
      top += static_cast<int64_t>(c);
    }
    un[j + n] = static_cast<uint32_t>(top);
    q[j] = static_cast<uint32_t>(qhat);
  }
  // The remainder (times dnorm) is un[0..n); compare twice it with vn.
  return HalfCompare(un.get(), n, vn.get(), n);
}

}  // namespace

namespace {

// The digits of a view (integer digits, then fraction digits) as base-10^9
// limbs, least significant first; returns the count.
size_t ViewLimbs(const View& v, uint32_t* out) {
  const size_t n = v.ilen + v.flen;
  Scratch<char, 96> digits(n);
  std::memcpy(digits.get(), v.ip, v.ilen);
  std::memcpy(digits.get() + v.ilen, v.fp, v.flen);
  return ToLimbs(digits.get(), n, 0, out);
}

// Writes the decimal digits of limbs (most significant first, each limb as
// nine digits) into out; returns the count written (9 * n).
size_t LimbDigits(const uint32_t* limbs, size_t n, char* out) {
  char* o = out;
  for (size_t i = n; i-- > 0;) {
    uint32_t x = limbs[i];
    for (int k = 8; k >= 0; --k) {
      o[k] = static_cast<char>('0' + x % 10);
      x /= 10;
    }
    o += 9;
  }
  return static_cast<size_t>(o - out);
}

// Operands of up to 32 significant digits are multiplied on words of eight
// decimal digits: the products of two words fit 64 bits with room to sum a
// column of four, and the digits are read and written eight at a time.
constexpr size_t kWordDigits = 8;
constexpr size_t kShortWords = 4;
constexpr uint64_t kWordBase = 100000000;

// The value of eight ASCII digits, the first the most significant.
inline uint64_t EightDigits(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap64(v);
  v -= kZeros;
  // Pairs, then fours, then the eight: each step joins neighbours.
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
  return (v * 10000 + (v >> 32)) & 0xFFFFFFFFULL;
}

// Writes w (below 10^8) as eight digits.
inline void WriteEight(char* out, uint64_t w) {
  // Four digits in each half of a word, the first four in the low half;
  // then each half split into two pairs, and each pair into two digits,
  // dividing by multiplying with a scaled reciprocal (exact in range).
  uint64_t x = (w / 10000) | ((w % 10000) << 32);
  uint64_t q = ((x * 10486) >> 20) & 0x0000007F0000007FULL;  // / 100
  x = q | ((x - q * 100) << 16);
  q = ((x * 103) >> 10) & 0x000F000F000F000FULL;  // / 10
  x = q | ((x - q * 10) << 8);
  x += kZeros;
  if constexpr (std::endian::native != std::endian::little) x = __builtin_bswap64(x);
  std::memcpy(out, &x, 8);
}

// Copies n bytes (n <= 64) with fixed-size moves that may overlap, never
// touching a byte outside [src, src + n) or [dst, dst + n): no library call
// for the few digits of a short operand.
inline void CopySmall(char* dst, const char* src, size_t n) {
  if (n >= 8) {
    for (size_t k = 0; k + 8 < n; k += 8) std::memcpy(dst + k, src + k, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else if (n > 0) {
    const char first = src[0], middle = src[n / 2], last = src[n - 1];
    dst[0] = first;
    dst[n / 2] = middle;
    dst[n - 1] = last;
  }
}

// The digits of a view (at most 32) as words, least significant first;
// returns their count.
inline size_t ShortWords(const View& v, uint64_t* words) {
  char digits[kShortWords * kWordDigits];
  // Callers pass at most 32 digits; the bounds keep every copy inside digits.
  const size_t ilen = std::min(v.ilen, sizeof digits);
  const size_t flen = std::min(v.flen, sizeof digits - ilen);
  const size_t n = ilen + flen;
  const size_t count = (n + kWordDigits - 1) / kWordDigits;
  const size_t pad = count * kWordDigits - n;
  StoreZeros(digits);
  CopySmall(digits + pad, v.ip, ilen);
  CopySmall(digits + pad + ilen, v.fp, flen);
  for (size_t k = 0; k < count; ++k) words[k] = EightDigits(digits + (count - 1 - k) * kWordDigits);
  return count;
}

// result = a * b for views of at most 32 digits each, neither zero.
void MultiplyShort(const View& a, const View& b, KZNUMBER& result) {
  uint64_t x[kShortWords], y[kShortWords];
  const size_t nx = ShortWords(a, x), ny = ShortWords(b, y);
  uint64_t columns[2 * kShortWords] = {};
  for (size_t i = 0; i < nx; ++i)
    for (size_t j = 0; j < ny; ++j) columns[i + j] += x[i] * y[j];
  const size_t n = nx + ny;
  uint64_t carry = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint64_t t = columns[k] + carry;
    carry = t / kWordBase;
    columns[k] = t % kWordBase;
  }
  // Zero words at the top are not written, but enough words stay for the
  // fraction digits and one integer digit.
  const size_t scale = a.flen + b.flen;
  size_t top = n;
  while (top > 1 && columns[top - 1] == 0) --top;
  top = std::max(top, std::min(n, (scale + kWordDigits) / kWordDigits));
  char digits[2 * kShortWords * kWordDigits];
  for (size_t k = 0; k < top; ++k) WriteEight(digits + (top - 1 - k) * kWordDigits, columns[k]);
  const size_t total = top * kWordDigits;
  // The integer digits without their leading zeros, the fraction digits
  // without their trailing ones (the product has at least one nonzero).
  const char* ip = digits;
  size_t ilen = total - scale;
  while (ilen > 0 && *ip == '0') {
    ++ip;
    --ilen;
  }
  const char* fp = digits + total - scale;
  size_t flen = scale;
  while (flen > 0 && fp[flen - 1] == '0') --flen;
  const unsigned long need = ilen + flen + 4;
  if (result.Size() < need) result.Resize(need);
  char* o = result.Buffer();
  if (a.neg != b.neg) *o++ = '-';
  if (ilen == 0) {
    *o++ = '0';
  } else {
    CopySmall(o, ip, ilen);
    o += ilen;
  }
  if (flen > 0) {
    *o++ = '.';
    CopySmall(o, fp, flen);
    o += flen;
  }
  *o = '\0';
}

}  // namespace

void KZNUMBER::Multiply(const KZNUMBER& other, KZNUMBER& result) const {
  if (IsEmpty() || other.IsEmpty() || IsSpecial() || other.IsSpecial()) {
    result.KZSTRING::Str(nullptr);
    return;
  }
  View a = ViewOf(*this), b = ViewOf(other);
  if (a.IsZero() || b.IsZero()) {
    result.KZSTRING::Str("0");
    return;
  }
  if (a.ilen + a.flen <= kShortWords * kWordDigits && b.ilen + b.flen <= kShortWords * kWordDigits) {
    MultiplyShort(a, b, result);
    return;
  }
  // Long multiplication on base-10^9 limbs; the product of the digit
  // strings gets a.flen + b.flen fraction digits.
  Scratch<uint32_t, kLimbInline> xa((a.ilen + a.flen) / 9 + 2), xb((b.ilen + b.flen) / 9 + 2);
  const size_t na = ViewLimbs(a, xa.get()), nb = ViewLimbs(b, xb.get());
  Scratch<uint32_t, 2 * kLimbInline> prod(na + nb);
  std::fill(prod.get(), prod.get() + na + nb, 0u);
  for (size_t i = 0; i < na; ++i) {
    const uint64_t xi = xa[i];
    if (xi == 0) continue;
    uint64_t carry = 0;
    for (size_t j = 0; j < nb; ++j) {
      const uint64_t t = xi * xb[j] + prod[i + j] + carry;
      prod[i + j] = static_cast<uint32_t>(t % kBase);
      carry = t / kBase;
    }
    prod[i + nb] = static_cast<uint32_t>(carry);
  }
  const size_t scale = a.flen + b.flen;
  // At least one integer digit before the scale digits.
  const size_t raw = 9 * (na + nb);
  const size_t pad = raw < scale + 1 ? scale + 1 - raw : 0;
  Scratch<char, 9 * 2 * kLimbInline + 64> digits(raw + pad);
  std::memset(digits.get(), '0', pad);
  const size_t n = pad + LimbDigits(prod.get(), na + nb, digits.get() + pad);
  StoreResult(result, a.neg != b.neg, digits.get(), n - scale, digits.get() + n - scale, scale);
}

void KZNUMBER::Divide(const KZNUMBER& divisor, KZNUMBER& result) const {
  if (IsEmpty() || divisor.IsEmpty() || IsSpecial() || divisor.IsSpecial()) {
    result.KZSTRING::Str(nullptr);
    return;
  }
  View a = ViewOf(*this), b = ViewOf(divisor);
  if (a.IsZero()) {
    result.KZSTRING::Str("0");
    return;
  }
  if (b.IsZero()) {
    result.KZSTRING::Str(nullptr);
    return;
  }
  // a / b = (A / B) * 10^(Sb - Sa) with A, B the digit strings and Sa, Sb
  // the scales. The result keeps F = 16 + max(0, Sa - Sb) decimals, so the
  // quotient wanted is X = round(A * 10^e / B) with e = F + Sb - Sa.
  const long sa = static_cast<long>(a.flen), sb = static_cast<long>(b.flen);
  const long F = 16 + std::max(0L, sa - sb);
  const size_t e = static_cast<size_t>(F + sb - sa);

  const size_t na = a.ilen + a.flen, nb = b.ilen + b.flen;
  Scratch<char, 96> ad(na), bd(nb);
  std::memcpy(ad.get(), a.ip, a.ilen);
  std::memcpy(ad.get() + a.ilen, a.fp, a.flen);
  std::memcpy(bd.get(), b.ip, b.ilen);
  std::memcpy(bd.get() + b.ilen, b.fp, b.flen);
  // Leading zeros (from a zero integer part) would only make empty limbs.
  size_t sa0 = 0, sb0 = 0;
  while (sa0 < na && ad[sa0] == '0') ++sa0;
  while (sb0 < nb && bd[sb0] == '0') ++sb0;

  const size_t ulimbs = (na - sa0 + e) / 9 + 2, vlimbs = (nb - sb0) / 9 + 2;
  Scratch<uint32_t, kLimbInline> u(ulimbs), v(vlimbs), q(ulimbs + 1);
  size_t ulen = ToLimbs(ad.get() + sa0, na - sa0, e, u.get());
  size_t vlen = ToLimbs(bd.get() + sb0, nb - sb0, 0, v.get());
  const size_t qlen = ulen >= vlen ? ulen - vlen + 1 : 1;
  int half = DivideLimbs(u.get(), ulen, v.get(), vlen, q.get());
  q[qlen] = 0;
  // Round half to even: up above half, and at exactly half when odd.
  if (half > 0 || (half == 0 && (q[0] & 1u))) {
    for (size_t i = 0; i <= qlen; ++i) {
      if (++q[i] < kBase) break;
      q[i] = 0;
    }
  }
  size_t limbs = qlen + 1;
  while (limbs > 1 && q[limbs - 1] == 0) --limbs;
  // Decimal digits of the quotient, then F of them are the fraction.
  Scratch<char, 9 * kLimbInline + 8> digits(9 * limbs + static_cast<size_t>(F) + 2);
  char* d = digits.get();
  size_t nd = 0;
  // Leading zeros so that at least one integer digit stands before the F
  // fraction digits.
  const size_t rawDigits = 9 * limbs;
  const size_t pad = rawDigits < static_cast<size_t>(F) + 1 ? static_cast<size_t>(F) + 1 - rawDigits : 0;
  std::memset(d, '0', pad);
  nd = pad;
  for (size_t i = limbs; i-- > 0;) {
    uint32_t x = q[i];
    for (int k = 8; k >= 0; --k) {
      d[nd + k] = static_cast<char>('0' + x % 10);
      x /= 10;
    }
    nd += 9;
  }
  const size_t intDigits = nd - static_cast<size_t>(F);
  StoreResult(result, a.neg != b.neg, d, intDigits, d + intDigits, static_cast<size_t>(F));
}
