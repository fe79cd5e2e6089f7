"""vlmhost as a person uses it: on a terminal, and with its two output streams.

Usage: terminal_check.py VLMHOST

On a pseudo-terminal: Ctrl-C drops the line being typed and the shell goes
on; an answer that names no button is asked again with the buttons listed;
Ctrl-C at a question takes the safe default; a password asked for by a
dialog is not echoed; Ctrl-C during the fill of a locally evaluated query
stops it and leaves no work table and no open query; a session in which
Ctrl-C stopped a command exits 130 at quit. With -f: results on
standard output, errors on standard error with the script's line; help
lists the exit statuses; --help prints the usage. Prints every failure;
exit status 1 when there is one.
"""
import os
import pty
import select
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)


class Terminal:
    """vlmhost on a pseudo-terminal; everything it writes is kept in seen."""

    def __init__(self, argv, env):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execve(argv[0], argv, env)
        self.seen = b""  # not yet matched
        self.all = b""   # everything it wrote

    def read_until(self, text, timeout=20.0):
        end = time.time() + timeout
        want = text.encode()
        while want not in self.seen:
            left = end - time.time()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 4096)
            except OSError:
                return False
            if not chunk:
                return False
            self.seen += chunk
            self.all += chunk
        return True

    def expect(self, text, what):
        found = self.read_until(text)
        check(found, what + ": no '" + text + "' in " + repr(self.seen[-300:]))
        if found:
            self.seen = self.seen[self.seen.index(text.encode()) + len(text.encode()):]

    def send(self, text):
        os.write(self.fd, text.encode())

    def finish(self, timeout=30.0):
        end = time.time() + timeout
        while time.time() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                return os.waitstatus_to_exitcode(status)
            try:
                ready, _, _ = select.select([self.fd], [], [], 0.2)
                if ready:
                    os.read(self.fd, 4096)
            except OSError:
                pass
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)
        return None


def terminal_session(vlmhost, tdir):
    env = dict(os.environ, TERM="dumb")
    t = Terminal([vlmhost], env)
    t.expect("vlm> ", "the prompt")

    # Ctrl-C drops the half-typed line; the shell goes on.
    t.send("echo dropped")
    time.sleep(0.3)
    t.send("\x03")
    time.sleep(0.3)
    t.send("echo alive\r")
    t.expect("alive", "the shell after Ctrl-C")
    check(b"\ndropped\r\n" not in t.all, "the line typed before Ctrl-C was run")

    t.send("create %s/app\r" % tdir)
    t.expect("created application", "create")
    t.send("open %s/app\r" % tdir)
    t.expect("opened", "open")
    t.send('store query Kept "SELECT 1"\r')
    t.expect("stored Query", "store")

    # An answer that is no button of the box is asked again.
    t.send("delete query Kept\r")
    t.expect("[OK/Cancel]? ", "the delete question")
    t.send("yes\r")
    t.expect("is not a button of this message box", "the refusal of 'yes'")
    t.expect("[OK/Cancel]? ", "the question asked again")
    t.send("cancel\r")
    t.expect("[answer] Cancel", "the box after the second answer")
    t.send("list query\r")
    t.expect("Kept", "the query after Cancel")

    # A bare value at a dialog is asked again too.
    t.send("rename query Kept\r")
    t.expect("[field=text ...]? ", "the rename dialog")
    t.send("Other\r")
    t.expect("is not a button of this dialog", "the refusal of a bare value")
    t.expect("[field=text ...]? ", "the dialog asked again")
    # So are a field the dialog does not have and a list value that is
    # none of the list's entries.
    t.send("ok Nosuch=Other\r")
    t.expect("'Nosuch' is not a field of this dialog (fields: Query name (", "the refusal of an unknown field")
    t.expect("[field=text ...]? ", "the dialog asked again after an unknown field")
    t.send("cancel\r")
    t.expect("[answer] Cancel", "the dialog cancelled")
    t.send("-datasource\r")  # "-": its cancel is expected
    t.expect("[field=text ...]? ", "the data-source list")
    t.send('ok "Data Source=dBase"\r')
    t.expect("'dBase' is not an entry of the list Data Source", "the refusal of a value not in the list")
    t.expect("[field=text ...]? ", "the list asked again")
    t.send("cancel\r")
    t.expect("[answer] Cancel", "the list cancelled")

    # Ctrl-C at a question: the safe default, and the shell goes on.
    t.send("delete query Kept\r")
    t.expect("[OK/Cancel]? ", "the delete question again")
    t.send("\x03")
    t.expect("[answer] Cancel", "Ctrl-C at the question")
    t.send("echo still here\r")
    t.expect("still here", "the shell after Ctrl-C at a question")

    # The password of the login dialog is read without echo.
    secret = "Hunter2secret"
    t.send("connect ora DSN=QEOR;SRVR=%s/ora.db\r" % tdir)
    t.expect("[field=text ...]? ", "the login dialog")
    t.send("ok User=scott\r")
    t.expect("(not shown)", "the password asked for alone")
    t.send(secret + "\r")
    t.expect("connected ora", "the connection")
    check(secret.encode() not in t.all, "the password was echoed")

    t.send("quit\r")
    status = t.finish()
    # Cancel declined questions (3), but Ctrl-C stopped a command: 130.
    check(status == 130, "exit status %r after Ctrl-C at a question, not 130" % status)


def streams(vlmhost, tdir):
    script = os.path.join(tdir, "streams.vlm")
    with open(script, "w") as f:
        f.write("echo result\nopenquery Nothing\necho after\n")
    run = subprocess.run([vlmhost, "-f", script], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    check("result" in run.stdout and "after" in run.stdout, "results missing from standard output")
    check("error" not in run.stdout, "an error on standard output: " + run.stdout)
    check(run.stderr.startswith(script + ":2: error "), "standard error: " + repr(run.stderr))
    check(run.returncode == 1, "exit status %d after a failed command, not 1" % run.returncode)
    # help lists every exit status the shell uses.
    run = subprocess.run([vlmhost], input="help\n", capture_output=True, text=True)
    statuses = run.stdout[run.stdout.find("Exit status:"):]
    for status in ("0", "1", "2", "3", "130"):
        check(("\n  %s  " % status) in statuses, "help does not list exit status " + status)


def options(vlmhost):
    # --help and -h print the usage on standard output and succeed; an
    # unknown option prints it on standard error with exit status 2.
    for option in ("--help", "-h"):
        run = subprocess.run([vlmhost, option], stdin=subprocess.DEVNULL, capture_output=True, text=True)
        check(run.returncode == 0 and run.stdout.startswith("usage: vlmhost") and run.stderr == "",
              "%s: exit status %d, output %r, errors %r" % (option, run.returncode, run.stdout, run.stderr))
    run = subprocess.run([vlmhost, "--nosuch"], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    check(run.returncode == 2 and "usage: vlmhost" in run.stderr and run.stdout == "",
          "--nosuch: exit status %d, output %r" % (run.returncode, run.stdout))


PG_DB = "vlmctrlc"


def psql(*sql):
    args = ["psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-d", sql[0]]
    for s in sql[1:]:
        args += ["-c", s]
    return subprocess.run(args, capture_output=True, text=True).stdout.split()


def interrupted_fill(vlmhost, tdir):
    """Ctrl-C while openquery fills the work table of a query the engine
    evaluates itself: the fill stops at once, its work table is dropped and
    no query is left open, whatever the work data source."""
    rows = 1000000
    ora = os.path.join(tdir, "big.db")
    open(ora, "w").close()
    script = os.path.join(tdir, "big.vlm")
    with open(script, "w") as f:
        f.write("create %s/big\nopen %s/big\n" % (tdir, tdir) +
                "design Big DSN=QEOR;SRVR=%s\ncolumn Id number 10 0\ncolumn Name text 20\n" % ora +
                "savedesign\ncreatetable Big\n"
                "query Slow \"SELECT Big.Id, Big.Name & '-' & Big.Id AS Label FROM Big "
                "WHERE Big.Name & '' <> 'none'\"\nsavequery\n")
    answers = os.path.join(tdir, "big.answers")
    with open(answers, "w") as f:
        f.write("ok 102=clerk\n")
    run = subprocess.run([vlmhost, "-f", script, "-a", answers], stdin=subprocess.DEVNULL, capture_output=True,
                         text=True)
    check(run.returncode == 0, "setting up the big table: " + run.stdout + run.stderr)
    with sqlite3.connect(ora) as db:
        db.execute("INSERT INTO BIG SELECT value, 'n' || value FROM (WITH RECURSIVE s(value) AS "
                   "(SELECT 1 UNION ALL SELECT value + 1 FROM s WHERE value < ?) SELECT value FROM s)", (rows,))

    def ora_tables():
        with sqlite3.connect(ora) as db:
            return [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'BIG'")]

    kinds = [("Oracle-kind", "DSN=QEOR;SRVR=%s" % ora, ora_tables),
             ("dBase", "DSN=QEDBF;DB=%s" % tdir,
              lambda: [n for n in os.listdir(tdir) if n.upper().endswith(".DBF")])]
    if shutil.which("psql") and os.environ.get("PGPORT"):
        psql("postgres", "DROP DATABASE IF EXISTS " + PG_DB, "CREATE DATABASE " + PG_DB)
        kinds.append(("DB2/2", "DSN=QEDBM;DB=" + PG_DB,
                      lambda: psql(PG_DB, "SELECT tablename FROM pg_tables WHERE schemaname NOT IN "
                                          "('pg_catalog', 'information_schema')")))
    else:
        print("note: no PostgreSQL server (PGPORT), the DB2 kind is left out")

    t = Terminal([vlmhost], dict(os.environ, TERM="dumb"))
    t.expect("vlm> ", "the prompt")
    t.send("open %s/big\r" % tdir)
    t.expect("opened", "open")
    for kind, source, tables in kinds:
        before = len(t.all)
        t.send("workdb %s\r" % source)
        t.expect("vlm> ", kind + ": workdb")
        t.send("openquery Slow\r")
        if kind == "Oracle-kind":
            t.expect("[field=text ...]? ", "the Oracle login")
            t.send("ok 102=clerk\r")
            t.expect("(not shown)", "the password")
            t.send("\r")
        # Ctrl-C as soon as the work table is there.
        end = time.time() + 30
        while not tables() and time.time() < end:
            time.sleep(0.02)
        check(tables(), kind + ": no work table appeared")
        pressed = time.time()
        t.send("\x03")
        t.expect("interrupted", kind + ": Ctrl-C during the fill")
        took = time.time() - pressed
        check(took < 5, "%s: the fill went on for %.1f s after Ctrl-C" % (kind, took))
        check(b"opened 'Slow'" not in t.all[before:], kind + ": the query was opened all the same")
        t.expect("vlm> ", kind + ": the prompt after Ctrl-C")
        left = tables()
        check(not left, "%s: work tables left: %r" % (kind, left))
        t.send("closequery\r")
        t.expect("No query is open", kind + ": a query left open")
    t.send("quit\r")
    # Ctrl-C stopped a command: the session's status is 130 (not 3, which
    # stands for a question declined), though it went on to quit.
    status = t.finish()
    check(status == 130, "exit status %r after Ctrl-C stopped a fill, not 130" % status)
    if len(kinds) == 3:
        psql("postgres", "DROP DATABASE IF EXISTS " + PG_DB)


def main():
    vlmhost = os.path.abspath(sys.argv[1])
    options(vlmhost)
    with tempfile.TemporaryDirectory() as tdir:
        open(os.path.join(tdir, "ora.db"), "w").close()
        streams(vlmhost, tdir)
        terminal_session(vlmhost, tdir)
    with tempfile.TemporaryDirectory() as tdir:
        interrupted_fill(vlmhost, tdir)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
