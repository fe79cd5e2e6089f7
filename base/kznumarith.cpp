// KZNUMBER arithmetic and comparison on decimal digit strings.
//
// Operands are read as views of their digits (any numeral form), results
// are written in canonical form. Nothing goes through binary floating
// point; division is carried out exactly on base-10^9 limbs and rounded
// once.
#include "base/kznumber.h"

#include "base/kznumdigits.h"

#include <algorithm>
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

View ViewOf(const KZNUMBER& n, char sep2) { return kznum::Parse(n.Text(), sep2); }

// -1, 0, 1 comparing magnitudes.
int CompareMagnitude(const View& a, const View& b) {
  if (a.ilen != b.ilen) return a.ilen < b.ilen ? -1 : 1;
  if (int c = std::memcmp(a.ip, b.ip, a.ilen)) return c < 0 ? -1 : 1;
  size_t m = std::min(a.flen, b.flen);
  if (int c = std::memcmp(a.fp, b.fp, m)) return c < 0 ? -1 : 1;
  if (a.flen != b.flen) return a.flen < b.flen ? -1 : 1;
  return 0;
}

// Digit of a view at decimal position p (p >= 0 integer positions counted
// from the units, p < 0 fraction positions), 0 outside.
inline int DigitAt(const View& v, long p) {
  if (p >= 0) return static_cast<size_t>(p) < v.ilen ? v.ip[v.ilen - 1 - p] - '0' : 0;
  size_t f = static_cast<size_t>(-p - 1);
  return f < v.flen ? v.fp[f] - '0' : 0;
}

// Writes sign * (|a| + |b|) or sign * (|a| - |b|) (|a| >= |b|) into result.
void AddOrSubtractMagnitudes(const View& a, const View& b, bool subtract, bool neg, KZNUMBER& result) {
  const size_t il = std::max(a.ilen, b.ilen), fl = std::max(a.flen, b.flen);
  // Digits laid out as: carry digit, il integer digits, fl fraction digits.
  const size_t total = il + fl + 1;
  Scratch<char, 160> digits(total);
  char* d = digits.get();
  int carry = 0;
  for (size_t i = 0; i < il + fl; ++i) {
    long p = static_cast<long>(i) - static_cast<long>(fl);
    int x = DigitAt(a, p), y = DigitAt(b, p);
    int r;
    if (subtract) {
      r = x - y - carry;
      carry = r < 0;
      if (carry) r += 10;
    } else {
      r = x + y + carry;
      carry = r >= 10;
      if (carry) r -= 10;
    }
    d[total - 1 - i] = static_cast<char>('0' + r);
  }
  d[0] = static_cast<char>('0' + carry);
  Scratch<char, 168> out(total + 4);
  kznum::WriteCanonical(out.get(), neg, d, il + 1, d + il + 1, fl);
  result.KZSTRING::Str(out.get());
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

long KZNUMBER::Compare(const KZNUMBER& other) const {
  const bool e1 = IsEmpty(), e2 = other.IsEmpty();
  if (e1 || e2) return e1 == e2 ? 0 : (e1 ? -1 : 1);
  const char sep2 = kznum::NationalDecimal();
  View a = ViewOf(*this, sep2), b = ViewOf(other, sep2);
  if (a.neg != b.neg) return a.neg ? -1 : 1;
  int c = CompareMagnitude(a, b);
  return a.neg ? -c : c;
}

void KZNUMBER::Add(const KZNUMBER& other, KZNUMBER& result) const {
  if (IsEmpty() || other.IsEmpty()) {
    result.KZSTRING::Str(nullptr);
    return;
  }
  const char sep2 = kznum::NationalDecimal();
  SignedAdd(ViewOf(*this, sep2), ViewOf(other, sep2), false, result);
}

void KZNUMBER::Subtract(const KZNUMBER& other, KZNUMBER& result) const {
  if (IsEmpty() || other.IsEmpty()) {
    result.KZSTRING::Str(nullptr);
    return;
  }
  const char sep2 = kznum::NationalDecimal();
  SignedAdd(ViewOf(*this, sep2), ViewOf(other, sep2), true, result);
}

void KZNUMBER::Multiply(const KZNUMBER& other, KZNUMBER& result) const {
  if (IsEmpty() || other.IsEmpty()) {
    result.KZSTRING::Str(nullptr);
    return;
  }
  const char sep2 = kznum::NationalDecimal();
  View a = ViewOf(*this, sep2), b = ViewOf(other, sep2);
  if (a.IsZero() || b.IsZero()) {
    result.KZSTRING::Str("0");
    return;
  }
  const size_t na = a.ilen + a.flen, nb = b.ilen + b.flen, n = na + nb;
  // Digits of each operand, least significant first.
  Scratch<uint8_t, 128> da(na), db(nb);
  for (size_t i = 0; i < na; ++i) {
    size_t k = na - 1 - i;
    da[i] = static_cast<uint8_t>((k < a.ilen ? a.ip[k] : a.fp[k - a.ilen]) - '0');
  }
  for (size_t i = 0; i < nb; ++i) {
    size_t k = nb - 1 - i;
    db[i] = static_cast<uint8_t>((k < b.ilen ? b.ip[k] : b.fp[k - b.ilen]) - '0');
  }
  // Column sums first, one carry pass after: a column holds at most
  // 81 * min(na, nb), far inside 64 bits.
  Scratch<uint64_t, 128> col(n + 1);
  std::fill(col.get(), col.get() + n + 1, 0);
  const uint8_t* x = na <= nb ? da.get() : db.get();
  const uint8_t* y = na <= nb ? db.get() : da.get();
  const size_t nx = std::min(na, nb), ny = std::max(na, nb);
  for (size_t i = 0; i < nx; ++i) {
    const uint64_t xi = x[i];
    if (xi == 0) continue;
    uint64_t* c = col.get() + i;
    for (size_t j = 0; j < ny; ++j) c[j] += xi * y[j];
  }
  Scratch<char, 128> digits(n + 1);
  uint64_t carry = 0;
  char* p = digits.get() + n;
  for (size_t i = 0; i < n; ++i) {
    uint64_t v = col[i] + carry;
    *--p = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  const size_t scale = a.flen + b.flen;
  Scratch<char, 136> out(n + 4);
  kznum::WriteCanonical(out.get(), a.neg != b.neg, digits.get(), n - scale, digits.get() + n - scale, scale);
  result.KZSTRING::Str(out.get());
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

// Quotient q = u / v and whether the remainder is below, at or above half of
// v (-1, 0, 1). u has m + n limbs (m >= 0), v has n limbs, top limb nonzero.
// Knuth's algorithm D in base 10^9.
int DivideLimbs(const uint32_t* u, size_t ulen, const uint32_t* v, size_t n, uint32_t* q) {
  if (ulen < n) {
    // Quotient 0; remainder u.
    q[0] = 0;
    // Compare 2u with v.
    uint64_t carry = 0;
    Scratch<uint32_t, kLimbInline> twice(n + 1);
    for (size_t i = 0; i < n; ++i) {
      uint64_t t = (i < ulen ? 2ull * u[i] : 0) + carry;
      twice[i] = static_cast<uint32_t>(t % kBase);
      carry = t / kBase;
    }
    if (carry) return 1;
    for (size_t i = n; i-- > 0;)
      if (twice[i] != v[i]) return twice[i] < v[i] ? -1 : 1;
    return 0;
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
  Scratch<uint32_t, kLimbInline> twice(n + 1);
  carry = 0;
  for (size_t i = 0; i < n; ++i) {
    uint64_t t = 2ull * un[i] + carry;
    twice[i] = static_cast<uint32_t>(t % kBase);
    carry = t / kBase;
  }
  if (carry) return 1;
  for (size_t i = n; i-- > 0;)
    if (twice[i] != vn[i]) return twice[i] < vn[i] ? -1 : 1;
  return 0;
}

}  // namespace

void KZNUMBER::Divide(const KZNUMBER& divisor, KZNUMBER& result) const {
  if (IsEmpty() || divisor.IsEmpty()) {
    result.KZSTRING::Str(nullptr);
    return;
  }
  const char sep2 = kznum::NationalDecimal();
  View a = ViewOf(*this, sep2), b = ViewOf(divisor, sep2);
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
  Scratch<char, 9 * kLimbInline + 16> out(nd + 4);
  kznum::WriteCanonical(out.get(), a.neg != b.neg, d, intDigits, d + intDigits, static_cast<size_t>(F));
  result.KZSTRING::Str(out.get());
}
