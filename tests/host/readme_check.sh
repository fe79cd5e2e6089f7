#!/bin/bash
# Runs the README's examples as written: every indented block that follows
# a paragraph saying it "runs as written", with /home/me and ${DIR} a fresh
# directory holding data/ and an empty ora.db. Each must end with exit
# status 0 and no error; a query's rows are checked against SQLite.
#   readme_check.sh VLMHOST README
set -eu
vlmhost=$1 readme=$2
tdir=$(mktemp -d)
trap 'rm -rf "$tdir"' EXIT
export XDG_RUNTIME_DIR=$tdir
fail() { echo "FAIL: $*" >&2; exit 1; }

/usr/bin/python3 - "$readme" "$tdir" <<'PY'
import re, sys
text = open(sys.argv[1]).read().split('\n')
n, i = 0, 0
while i < len(text):
    if 'runs as written' in text[i]:
        # The paragraph ends at a blank line; the block follows it.
        while i < len(text) and text[i].strip():
            i += 1
        while i < len(text) and not text[i].strip():
            i += 1
        block = []
        while i < len(text) and (text[i].startswith('    ') or not text[i].strip()):
            block.append(text[i][4:])
            i += 1
        n += 1
        open('%s/example%d.vlm' % (sys.argv[2], n), 'w').write('\n'.join(block).strip() + '\n')
    i += 1
if n < 2:
    sys.exit('the README has %d examples that say they run as written' % n)
PY
for example in "$tdir"/example*.vlm; do
    work=$(mktemp -d -p "$tdir")
    mkdir "$work/data"
    : >"$work/ora.db"
    sed -i "s|/home/me|$work|g" "$example"
    status=0
    DIR=$work "$vlmhost" -f "$example" </dev/null >"$work/out" 2>"$work/err" || status=$?
    [ "$status" -eq 0 ] || fail "$(basename "$example") exited with $status: $(cat "$work/err")"
    # Lines marked '-' may fail; nothing else may.
    grep -v -E "^$example:[0-9]+: error" "$work/err" | grep -q . && fail "$(basename "$example"): $(cat "$work/err")"
    grep -c -E "^$example:[0-9]+: error" "$work/err" | grep -q -x -E "$(grep -c '^-' "$example")" ||
        fail "$(basename "$example"): errors beside the lines marked '-': $(cat "$work/err")"
    # A query printed its rows: the same as SQLite gives for its SQL over
    # the same rows.
    if grep -q '^query Recent ' "$example"; then
        want=$(sqlite3 :memory: "CREATE TABLE ORDERS (ID, ADDED);
            INSERT INTO ORDERS VALUES (1, '2024-01-05'), (2, '2024-03-05');
            SELECT 'row ' || ROW_NUMBER() OVER (ORDER BY ID) || ': Id=' || ID FROM ORDERS WHERE ADDED > '2024-02-01'")
        got=$(grep '^row [0-9]*: ' "$work/out")
        [ "$got" = "$want" ] || fail "Recent gave '$got', SQLite '$want'"
    fi
done
echo ok
