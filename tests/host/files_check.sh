#!/bin/bash
# What the application file holds, read beside the shell:
#  - no password of a connect string typed in a session, in any record;
#  - a file cut in half is repaired by 'repair': the backup is the cut file
#    byte for byte, and the objects whose records lay wholly before the cut
#    (read from the file's slots here, not from the engine) are there again.
#   files_check.sh VLMHOST
set -eu
vlmhost=$1
tdir=$(mktemp -d)
trap 'rm -rf "$tdir"' EXIT
export XDG_RUNTIME_DIR=$tdir
: >"$tdir/ora.db"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Passwords: a design, a query and the work data source that carry one.
"$vlmhost" -a /dev/null >"$tdir/out" 2>&1 <<SCRIPT || fail "the session with passwords failed: $(cat "$tdir/out")"
create $tdir/app
open $tdir/app
design Staff DSN=QEOR;SRVR=$tdir/ora.db;UID=scott;PWD=tiger
column Id number 5 0
savedesign
createtable Staff
workdb DSN=QEOR;SRVR=$tdir/ora.db;UID=scott;Password=tiger
query Q "SELECT * FROM Staff"
savequery
copy table Staff
SCRIPT
! grep -q tiger "$tdir/out" || fail "a password was shown: $(grep tiger "$tdir/out")"
! strings "$tdir/app.VLM" | grep -qi tiger || fail "the application file holds the password"
strings "$tdir/app.VLM" | grep -q 'UID=scott' || fail "the application file lost the user"
! grep -rqa tiger "$tdir"/.* "$tdir"/* 2>/dev/null || fail "a file holds the password: $(grep -rla tiger "$tdir")"

# Repair of a file cut in half.
rm -f "$tdir"/*.VLM
"$vlmhost" >/dev/null 2>&1 <<SCRIPT || fail "making the application failed"
create $tdir/cut
open $tdir/cut
design Staff DSN=QEDBF;
column Id number 5 0
column Name text 20
savedesign
design Dept DSN=QEDBF;
column Code text 4
savedesign
query Q1 "SELECT * FROM Staff"
savequery
query Q2 "SELECT * FROM Dept"
savequery
SCRIPT
size=$(stat -c %s "$tdir/cut.VLM")
truncate -s $((size / 2)) "$tdir/cut.VLM"
cp "$tdir/cut.VLM" "$tdir/cut.copy"
# The live records wholly before the cut, kind and name, in file order.
want=$(/usr/bin/python3 - "$tdir/cut.VLM" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
kinds = {0: 'Application', 1: 'Table', 2: 'Query', 6: 'Relation'}
pos = 8
while pos + 20 <= len(data):
    status, link, kind, slot, length = struct.unpack_from('<IIiII', data, pos)
    if slot < 24 or pos + slot > len(data):
        break
    if status == 0xA4A4A4A4:
        fields = data[pos + 20:pos + 20 + length].split(b'\xff')
        name = fields[1] if kind == 0 else fields[0]
        print(pos, kinds[kind], name.decode())
    pos += slot
PY
)
"$vlmhost" >"$tdir/out" 2>&1 <<SCRIPT || true
open $tdir/cut
objects
repair $tdir/cut
open $tdir/cut
objects
SCRIPT
grep -q "hint: 'repair $tdir/cut.VLM'" "$tdir/out" || fail "no hint to repair: $(cat "$tdir/out")"
grep -q "the damaged file is now $tdir/cut.VLB" "$tdir/out" || fail "no backup named: $(cat "$tdir/out")"
cmp -s "$tdir/cut.VLB" "$tdir/cut.copy" || fail "the backup is not the damaged file"
got=$(sed -n '/^repaired/,$p' "$tdir/out" | grep -E '^[0-9]+ (Application|Table|Query|Relation) ')
# Record numbers change with the new file: compare kinds and names.
[ "$(echo "$got" | cut -d' ' -f2-)" = "$(echo "$want" | cut -d' ' -f2-)" ] ||
    fail "after repair: $got; wanted: $want"
echo "$want" | grep -q 'Table Staff' || fail "the cut left no table to find: $want"
echo ok
