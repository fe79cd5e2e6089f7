"""Calendar facts from Python's datetime, for every day of 1600 to 2400.

Prints one line per day: year, month, day, the proleptic Gregorian ordinal
(1 for 0001-01-01) and the ISO weekday (1 Monday .. 7 Sunday).
"""
import datetime
import sys

day = datetime.date(1600, 1, 1)
last = datetime.date(2400, 12, 31)
one = datetime.timedelta(days=1)
out = []
while day <= last:
    out.append("%d %d %d %d %d" % (day.year, day.month, day.day, day.toordinal(), day.isoweekday()))
    day += one
sys.stdout.write("\n".join(out) + "\n")
