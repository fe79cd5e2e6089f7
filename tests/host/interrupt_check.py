"""Ctrl-C and locks another program holds, through vlmhost.

Usage: interrupt_check.py VLMHOST

A long UPDATE stopped by SIGINT (dBase once its journal exists, the Oracle
kind once its write-ahead log grows) is undone: every value as before,
exit status 130, and a message saying nothing was changed. A statement
waiting for a .DBF file another program holds locked gives up after the
bound naming the file and its holder; SIGINT ends the wait at once, and
SIGTERM ends the session. With a PostgreSQL server (PGHOST or PGPORT set),
the same for a DB2 kind: a long UPDATE and a wait for a locked table. Prints every failure; exit status 1 when there
is one.
"""
import fcntl
import os
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

import dbfread

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


def make_dbf(path, rows):
    """A dBase III table ID N(8,0), AMT N(10,0) holding ID = i, AMT = i % 1000."""
    fields = [(b"ID", b"N", 8), (b"AMT", b"N", 10)]
    with open(path, "wb") as f:
        f.write(struct.pack("<BBBBIHH20x", 3, 126, 1, 1, rows, 32 + 32 * len(fields) + 1, 19))
        for name, kind, width in fields:
            f.write(struct.pack("<11sc4xBB14x", name, kind, width, 0))
        f.write(b"\r")
        for start in range(1, rows + 1, 100000):
            f.write(b"".join(b" %8d%10d" % (i, i % 1000) for i in range(start, min(start + 100000, rows + 1))))
        f.write(b"\x1a")


def dbf_values(path):
    return [(r["ID"], r["AMT"]) for r in dbfread.DBF(path)]


def run(vlmhost, tdir, lines, env=None):
    script = os.path.join(tdir, "run.vlm")
    with open(script, "w") as f:
        f.write("open ${TDIR}/app\n" + "".join(line + "\n" for line in lines))
    # The login dialog of an Oracle-kind connection: as offered.
    answers = os.path.join(tdir, "run.answers")
    with open(answers, "w") as f:
        f.write("ok\n")
    return subprocess.Popen([vlmhost, "-f", script, "-a", answers], env=dict(os.environ, TDIR=tdir, **(env or {})),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def wait_for(condition, timeout):
    end = time.time() + timeout
    while time.time() < end:
        if condition():
            return True
        time.sleep(0.01)
    return False


def stopped_update(vlmhost, tdir, name, lines, started, values):
    """Runs lines, sends SIGINT once started() holds; the values must stay."""
    before = values()
    p = run(vlmhost, tdir, lines)
    began = wait_for(lambda: started() or p.poll() is not None, 60)
    check(began and p.poll() is None, name + ": the statement was not seen running")
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=60)
    check(p.returncode == 130, name + ": exit status %s, not 130: %s" % (p.returncode, err))
    check("nothing was changed" in err, name + ": no word that nothing was changed: " + err)
    check(values() == before, name + ": values changed by a stopped UPDATE")


def psql(db, sql):
    return subprocess.run(["psql", "-Atq", "-v", "ON_ERROR_STOP=1", "-c", sql, db], capture_output=True,
                          text=True, check=True).stdout.strip()


def db2_cases(vlmhost, tdir):
    """PostgreSQL behind a DB2 kind: a long UPDATE stopped, and a wait for a
    table another program holds locked ended by SIGINT."""
    db = "vlm_interrupt_%d" % os.getpid()
    psql("postgres", "DROP DATABASE IF EXISTS " + db)
    psql("postgres", "CREATE DATABASE " + db)
    try:
        psql(db, "CREATE TABLE big (id integer, amt integer); "
                 "INSERT INTO big SELECT i, i % 1000 FROM generate_series(1, 1000000) i")
        active = ("SELECT count(*) FROM pg_stat_activity WHERE datname = '%s' AND state = 'active' "
                  "AND query LIKE 'UPDATE%%'" % db)
        lines = ["connect P DSN=QEDBM;DB=" + db, 'exec P "UPDATE BIG SET AMT = AMT + 1"']
        stopped_update(vlmhost, tdir, "DB2 kind", lines, lambda: psql(db, active) == "1",
                       lambda: psql(db, "SELECT count(*), sum(amt), sum(amt::bigint * id % 7919) FROM big"))
        holder = subprocess.Popen(["psql", "-Atq", db], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        holder.stdin.write("BEGIN;\nLOCK TABLE big IN ACCESS EXCLUSIVE MODE;\nSELECT 'held';\n")
        holder.stdin.flush()
        check(holder.stdout.readline().strip() == "held", "DB2 kind: the lock was not taken")
        stopped_update(vlmhost, tdir, "DB2 kind, locked table", lines,
                       lambda: psql(db, "SELECT count(*) FROM pg_stat_activity WHERE datname = '%s' AND "
                                        "wait_event_type = 'Lock'" % db) == "1",
                       lambda: None)
        holder.stdin.close()
        holder.wait()
    finally:
        psql("postgres", "DROP DATABASE IF EXISTS %s WITH (FORCE)" % db)


def main():
    vlmhost = sys.argv[1]
    with tempfile.TemporaryDirectory() as tdir:
        subprocess.run([vlmhost], input="create %s/app\n" % tdir, text=True, capture_output=True, check=True)

        # dBase: SIGINT once the journal exists.
        big = os.path.join(tdir, "BIG.DBF")
        make_dbf(big, 1000000)
        stopped_update(vlmhost, tdir, "dBase", ['sql "UPDATE BIG SET AMT = AMT + 1"'],
                       lambda: os.path.exists(os.path.join(tdir, "BIG.DBJ")), lambda: dbf_values(big))
        check(not os.path.exists(os.path.join(tdir, "BIG.DBJ")), "dBase: the journal stayed")

        # Oracle kind: SIGINT once the write-ahead log has grown.
        ora = os.path.join(tdir, "ora.db")
        db = sqlite3.connect(ora)
        db.execute("CREATE TABLE BIG (ID INTEGER, AMT INTEGER)")
        db.execute("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 1000000) "
                   "INSERT INTO BIG SELECT i, i % 1000 FROM k")
        db.commit()
        db.close()
        wal = ora + "-wal"
        stopped_update(vlmhost, tdir, "Oracle kind",
                       ["connect O DSN=QEOR;SRVR=" + ora, 'exec O "UPDATE BIG SET AMT = AMT + 1"'],
                       lambda: os.path.exists(wal) and os.path.getsize(wal) > 1 << 20,
                       lambda: sqlite3.connect(ora).execute("SELECT COUNT(*), SUM(AMT), "
                                                            "SUM(AMT * ID % 7919) FROM BIG").fetchone())

        if os.environ.get("PGHOST") or os.environ.get("PGPORT"):
            db2_cases(vlmhost, tdir)

        # A table another program holds locked (the whole file, as lockf
        # does): an UPDATE and an INSERT give up after the bound, naming the
        # file and its holder; SIGINT ends a wait, SIGTERM the session.
        small = os.path.join(tdir, "T.DBF")
        make_dbf(small, 3)
        before = dbf_values(small)
        holder = open(small, "r+b")
        fcntl.lockf(holder, fcntl.LOCK_EX)
        start = time.time()
        p = run(vlmhost, tdir, ['-sql "UPDATE T SET AMT = AMT + 1"', '-sql "INSERT INTO T (ID, AMT) VALUES (4, 4)"'],
                env={"QE_LOCK_WAIT_MS": "1000"})
        out, err = p.communicate(timeout=60)
        check(p.returncode == 0, "bounded waits: exit status %s: %s" % (p.returncode, err))
        check(time.time() - start < 20, "bounded waits: took %.1f s" % (time.time() - start))
        refusals = [line for line in err.splitlines() if "error" in line]
        check(len(refusals) == 2 and all("T.DBF is locked by another program or statement" in line
                                         for line in refusals), "bounded waits: " + err)
        for sig, name in ((signal.SIGINT, "SIGINT"), (signal.SIGTERM, "SIGTERM")):
            p = run(vlmhost, tdir, ['sql "UPDATE T SET AMT = AMT + 1"', "echo not reached"])
            time.sleep(1.5)
            check(p.poll() is None, name + ": the UPDATE did not wait for the lock")
            start = time.time()
            p.send_signal(sig)
            out, err = p.communicate(timeout=60)
            check(time.time() - start < 5, name + ": the wait went on for %.1f s" % (time.time() - start))
            check(p.returncode == 130, name + ": exit status %s: %s" % (p.returncode, err))
            check("not reached" not in out, name + ": the session went on")
            check("stopped while waiting for " + small + ", which another program or statement holds locked" in err,
                  name + ": " + err)
        holder.close()
        check(dbf_values(small) == before, "locked table changed")
    if failures:
        sys.exit(1)
    print("ok")


main()
