"""vlmhost as a person uses it: on a terminal, and with its two output streams.

Usage: terminal_check.py VLMHOST

On a pseudo-terminal: Ctrl-C drops the line being typed and the shell goes
on; an answer that names no button is asked again with the buttons listed;
Ctrl-C at a question takes the safe default; a password asked for by a
dialog is not echoed. With -f: results on standard output, errors on
standard error with the script's line; help lists the exit statuses. Prints every failure; exit status 1
when there is one.
"""
import os
import pty
import select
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
    t.send("cancel\r")
    t.expect("[answer] Cancel", "the dialog cancelled")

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
    # Cancel and the Ctrl-C default declined questions: exit status 3.
    check(status == 3, "exit status %r after declined questions, not 3" % status)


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


def main():
    vlmhost = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as tdir:
        open(os.path.join(tdir, "ora.db"), "w").close()
        streams(vlmhost, tdir)
        terminal_session(vlmhost, tdir)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
