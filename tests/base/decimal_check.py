"""Expected results of decimal arithmetic, computed with Python's decimal module.

Usage: decimal_check.py COUNT SEED

Prints COUNT lines of seven tab-separated fields: operand a, operand b (in
varied numeral forms: leading and trailing zeros, a bare leading point, both
signs), then a + b, a - b, a * b, the comparison (-1, 0, 1) and a / b in
canonical form. The quotient is rounded half to even to
16 + max(0, scale(a) - scale(b)) decimals, scales counted without trailing
zeros; 0 when a is zero (b too), else an empty field when b is zero.
"""
import random
import sys
from decimal import ROUND_05UP, ROUND_HALF_EVEN, Context, Decimal

EXACT = Context(prec=500)
# Rounding to the fixed decimals happens once, from a quotient carried far
# enough with ROUND_05UP, which keeps the second rounding correct.
STICKY = Context(prec=200, rounding=ROUND_05UP)
FINAL = Context(prec=500, rounding=ROUND_HALF_EVEN)


def canon(d):
    if d.is_zero():
        return "0"
    s = format(d, "f")
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    return s


def scale(d):
    if d.is_zero():
        return 0
    return max(0, -d.normalize(EXACT).as_tuple().exponent)


def operand(rng):
    kind = rng.random()
    if kind < 0.02:
        text = rng.choice(["0", "0.0", ".0", "000"])
    elif kind < 0.10:
        # Powers of two and five as divisors make exact quotients and ties.
        text = str(2 ** rng.randint(0, 60) * 5 ** rng.randint(0, 10))
        if rng.random() < 0.5:
            cut = rng.randint(0, len(text))
            text = (text[:cut] or "0") + "." + text[cut:] if cut < len(text) else text
    else:
        total = rng.randint(1, 30)
        digits = str(rng.randrange(10 ** total)).zfill(total)
        places = rng.randint(0, total)
        whole, frac = digits[: total - places], digits[total - places:]
        text = whole + ("." + frac if frac else "")
        if not whole:
            text = ("0" if rng.random() < 0.5 else "") + text
    shape = rng.random()
    if shape < 0.1:
        text = "00" + text
    elif shape < 0.2:
        text = text + ("0" if "." in text else ".00")
    if rng.random() < 0.5:
        text = "-" + text
    return text


def main():
    count, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        sa, sb = operand(rng), operand(rng)
        a, b = Decimal(sa), Decimal(sb)
        add = canon(EXACT.add(a, b))
        sub = canon(EXACT.subtract(a, b))
        mul = canon(EXACT.multiply(a, b))
        cmp = str(int(EXACT.compare(a, b)))
        if a.is_zero():
            div = "0"
        elif b.is_zero():
            div = ""
        else:
            places = 16 + max(0, scale(a) - scale(b))
            q = STICKY.divide(a, b)
            div = canon(q.quantize(Decimal(1).scaleb(-places), context=FINAL))
        out.append("\t".join((sa, sb, add, sub, mul, cmp, div)))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
