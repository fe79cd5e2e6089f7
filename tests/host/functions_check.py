"""vlmhost's catalogue functions against Python's decimal and datetime.

Usage: functions_check.py VLMHOST [COUNT SEED]

Builds a table of calls (fixed edge cases and COUNT random ones), runs them
through vlmhost's eval command in one script, and compares each value and
type with what Python computes. Prints every mismatch; exit status 1 when
there is one.
"""
import datetime
import os
import random
import re
import subprocess
import sys
import tempfile
from decimal import ROUND_DOWN, ROUND_HALF_EVEN, ROUND_HALF_UP, Context, Decimal

EXACT = Context(prec=1000)
JULIAN_OFFSET = 1721425  # Julian day number of a date = its ordinal + this


def canon(d):
    d = EXACT.plus(d)
    if d.is_zero():
        return "0"
    s = format(d, "f")
    if "." in s:
        s = s.rstrip("0").rstrip(".")
    return s


def lit(text):
    return "'" + text.replace("'", "''") + "'"


def number(rng, digits=12):
    whole = str(rng.randrange(10 ** rng.randint(1, digits)))
    frac = str(rng.randrange(10 ** rng.randint(0, 8))) if rng.random() < 0.7 else ""
    text = whole + ("." + frac if frac else "")
    return ("-" if rng.random() < 0.4 else "") + text


def us_date(d):
    # The short date shows two-digit years for 1901 to 1999 only.
    year = "%02d" % (d.year % 100) if 1901 <= d.year <= 1999 else "%02d" % d.year
    return "%02d/%02d/%s" % (d.month, d.day, year)


def us_time(h, m, s):
    return "%d:%02d:%02d %s" % ((h % 12) or 12, m, s, "AM" if h < 12 else "PM")


def cases(count, seed):
    rng = random.Random(seed)
    out = []  # (expression, expected value, expected type)

    # Text functions, with UTF-8 characters counted as one. The shell splits
    # its lines at blanks, so a literal holds no run of blanks.
    texts = ["hello", " padded ", "", "héllo wörld", "O'Brien", "MiXeD 123", "日本語テキスト"]
    for t in texts:
        out.append(("Len(%s)" % lit(t), str(len(t)), 2))
        out.append(("Upper(%s)" % lit(t), "".join(c.upper() if c.isascii() else c for c in t), 1))
        out.append(("Lower(%s)" % lit(t), "".join(c.lower() if c.isascii() else c for c in t), 1))
        out.append(("Trim(%s)" % lit(t), t.strip(" "), 1))
        out.append(("LTrim(%s)" % lit(t), t.lstrip(" "), 1))
        out.append(("RTrim(%s)" % lit(t), t.rstrip(" "), 1))
        for n in (0, 1, 3, 20):
            out.append(("Left(%s, %d)" % (lit(t), n), t[:n], 1))
            out.append(("Right(%s, %d)" % (lit(t), n), t[len(t) - n:] if n <= len(t) else t, 1))
        for start, length in ((1, 2), (2, 3), (5, 10), (30, 2)):
            out.append(("Substr(%s, %d, %d)" % (lit(t), start, length), t[start - 1:start - 1 + length], 1))
        if t:
            out.append(("Ascii(%s)" % lit(t), str(ord(t[0])), 2))
    for code in (65, 97, 233, 0x65E5, 0x1F600):
        out.append(("Chr(%d)" % code, chr(code), 1))
    out.append(("Space(3) & '|'", "   |", 1))

    # Numbers.
    fixed = [("7", "3"), ("-7", "3"), ("7", "-3"), ("-7", "-3"), ("7.5", "2"), ("1", "3"),
             ("12345678901234567890.5", "7"), ("0.3", "0.1"), ("10", "2.5")]
    pairs = fixed + [(number(rng), number(rng, 6)) for _ in range(count)]
    for a, b in pairs:
        da, db = Decimal(a), Decimal(b)
        if not db.is_zero():
            out.append(("Mod(%s, %s)" % (lit(a), lit(b)), canon(EXACT.remainder(da, db)), 2))
        out.append(("Int(%s)" % lit(a), canon(da.to_integral_value(rounding=ROUND_DOWN)), 2))
        places = rng.randint(-3, 6)
        q = Decimal(1).scaleb(-places)
        out.append(("Round(%s, %d)" % (lit(a), places), canon(da.quantize(q, rounding=ROUND_HALF_UP, context=EXACT)), 2))
        out.append(("Truncate(%s, %d)" % (lit(a), places), canon(da.quantize(q, rounding=ROUND_DOWN, context=EXACT)), 2))
        out.append(("CharToNumber(%s)" % lit(" " + a + " "), canon(da), 2))
        out.append(("Greatest(%s, %s)" % (a, b), canon(max(da, db)), 2))
        out.append(("Least(%s, %s)" % (a, b), canon(min(da, db)), 2))
    for base, exp in (("2", 100), ("-3", 21), ("1.5", 7), ("0.1", 30), ("10", 0), ("7", 1)):
        out.append(("Pow(%s, %d)" % (base, exp), canon(EXACT.power(Decimal(base), exp)), 2))
    for base, exp in (("2", -3), ("8", -1), ("3", -2)):
        r = EXACT.divide(Decimal(1), EXACT.power(Decimal(base), -exp))
        r = r.quantize(Decimal(1).scaleb(-16), rounding=ROUND_HALF_EVEN)
        out.append(("Pow(%s, %d)" % (base, exp), canon(r), 2))

    # Dates, times and timestamps (the national settings are the US ones).
    # Years below 100 are left out: their short date reads back as 19xx.
    days = [datetime.date(2000, 1, 1), datetime.date(2024, 2, 29), datetime.date(1900, 3, 1),
            datetime.date(1901, 1, 1), datetime.date(1999, 12, 31), datetime.date(100, 1, 1),
            datetime.date(9999, 12, 31), datetime.date(1582, 10, 15)]
    days += [datetime.date.fromordinal(rng.randint(datetime.date(100, 1, 1).toordinal(), datetime.date(9999, 12, 31).toordinal()))
             for _ in range(count)]
    for d in days:
        iso = "%04d-%02d-%02d" % (d.year, d.month, d.day)
        jd = d.toordinal() + JULIAN_OFFSET
        as_date = "CharToDate(%s, 'yyyy-mm-dd')" % lit(iso)
        out.append((as_date, us_date(d), 5))
        out.append(("DateToNumber(%s)" % as_date, str(jd), 2))
        out.append(("NumberToDate(%d)" % jd, us_date(d), 5))
        out.append(("DateToChar(NumberToDate(%d), 'yyyy-mm-dd')" % jd, iso, 1))
        out.append(("Year(%s)" % lit(us_date(d)), str(d.year), 2))
        out.append(("Month(%s)" % lit(us_date(d)), str(d.month), 2))
        out.append(("Day(%s)" % lit(us_date(d)), str(d.day), 2))
        out.append(("DateToTimestamp(%s)" % as_date, us_date(d) + " 12:00:00 AM", 3))
        h, m, s = rng.randrange(24), rng.randrange(60), rng.randrange(60)
        secs = h * 3600 + m * 60 + s
        stamp = "CharToTimestamp(%s, 'yyyy-mm-dd hh:ii:ss')" % lit("%s %02d:%02d:%02d" % (iso, h, m, s))
        out.append((stamp, us_date(d) + " " + us_time(h, m, s), 3))
        out.append(("TimestampToDate(%s)" % stamp, us_date(d), 5))
        out.append(("TimestampToTime(%s)" % stamp, us_time(h, m, s), 6))
        out.append(("TimestampToChar(%s, 'yyyy-mm-dd hh:ii:ss')" % stamp,
                    "%s %02d:%02d:%02d" % (iso, h, m, s), 1))
        out.append(("Day(TimestampToChar(%s, ''))" % stamp, str(d.day), 2))
        time = "CharToTime(%s, 'hh:ii:ss')" % lit("%02d:%02d:%02d" % (h, m, s))
        out.append((time, us_time(h, m, s), 6))
        out.append(("TimeToChar(%s, 'hh.ii.ss')" % time, "%02d.%02d.%02d" % (h, m, s), 1))
        out.append(("TimeToNumber(%s) * 86400" % time, None, 2, float(secs)))
    today = datetime.date.today()
    out.append(("Date('yyyy-mm-dd')", today.isoformat(), 1))
    out.append(("TimeToDate(CharToTime('10:00:00', 'hh:ii:ss'))", us_date(today), 5))
    return out


def main():
    vlmhost = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 17
    table = cases(count, seed)
    with tempfile.TemporaryDirectory() as tdir:
        script = os.path.join(tdir, "calls.vlm")
        with open(script, "w", encoding="utf-8") as f:
            f.write("create %s/app %s/app check\nopen %s/app\n" % (tdir, tdir, tdir))
            for case in table:
                f.write("eval %s\n" % case[0])
        env = dict(os.environ)
        env.pop("USER_INI", None)
        run = subprocess.run([vlmhost, "-f", script], capture_output=True, env=env, stdin=subprocess.DEVNULL)
    lines = run.stdout.decode("utf-8", "replace").split("\n")
    results = []
    for i, line in enumerate(lines):
        if line.startswith("vlm> eval "):
            answer = lines[i + 1] if i + 1 < len(lines) else ""
            results.append(answer)
    bad = 0
    if len(results) != len(table):
        print("expected %d answers, got %d" % (len(table), len(results)))
        print(run.stdout.decode("utf-8", "replace")[-2000:])
        return 1
    for case, answer in zip(table, results):
        expr, value, vtype = case[0], case[1], case[2]
        m = re.match(r"^=> (.*) \(type (\d+)\)$", answer)
        ok = m is not None and int(m.group(2)) == vtype
        if ok and value is None:
            ok = abs(float(m.group(1)) - case[3]) < 1e-6
        elif ok:
            ok = m.group(1) == value
        if not ok:
            bad += 1
            print("eval %s\n  got      %s\n  expected => %s (type %d)" % (expr, answer, value, vtype))
    print("%d calls, %d mismatches" % (len(table), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
