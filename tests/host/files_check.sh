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
grep -q "the damaged file is kept as $tdir/cut.VLB" "$tdir/out" || fail "no backup named: $(cat "$tdir/out")"
cmp -s "$tdir/cut.VLB" "$tdir/cut.copy" || fail "the backup is not the damaged file"
got=$(sed -n '/^repaired/,$p' "$tdir/out" | grep -E '^[0-9]+ (Application|Table|Query|Relation) ')
# Record numbers change with the new file: compare kinds and names.
[ "$(echo "$got" | cut -d' ' -f2-)" = "$(echo "$want" | cut -d' ' -f2-)" ] ||
    fail "after repair: $got; wanted: $want"
echo "$want" | grep -q 'Table Staff' || fail "the cut left no table to find: $want"

# The repaired file is sound: a second repair leaves it alone and says so.
cp "$tdir/cut.VLM" "$tdir/cut.sound"
"$vlmhost" >"$tdir/out" 2>&1 <<SCRIPT || fail "repair of a sound file failed: $(cat "$tdir/out")"
repair $tdir/cut
SCRIPT
grep -q "^$tdir/cut.VLM is not damaged: nothing to repair, the file is left as it is$" "$tdir/out" ||
    fail "no word that the file is sound: $(cat "$tdir/out")"
[ ! -e "$tdir/cut.VBB" ] || fail "a sound file was moved aside"
cmp -s "$tdir/cut.VLM" "$tdir/cut.sound" || fail "a sound file was changed"

# An application file that cannot be written opens to read: the shell names
# the file and the cause, lists its objects and refuses a change with the
# same words. Tests run as root, where mode bits do not stop writes: the
# file is made immutable (chattr), else (not root) its mode bits are used.
ro=$tdir/ro.VLM
cp "$tdir/cut.VLM" "$ro"
if chattr +i "$ro" 2>/dev/null; then
    trap 'chattr -i "$ro" 2>/dev/null; rm -rf "$tdir"' EXIT
elif [ "$(id -u)" != 0 ]; then
    chmod a-w "$ro"
else
    echo "skipped the read-only open: neither chattr nor mode bits stop writes here" >&2
    ro=
fi
if [ -n "$ro" ]; then
    cp "$ro" "$tdir/ro.before"
    "$vlmhost" >"$tdir/out" 2>&1 <<SCRIPT || true
open $tdir/ro
objects
query Fresh "SELECT * FROM Staff"
savequery
SCRIPT
    grep -q "warning 5: '$ro' is opened to read only (" "$tdir/out" || fail "no word of a read-only open: $(cat "$tdir/out")"
    grep -q "Table Staff" "$tdir/out" || fail "the read-only file was not read: $(cat "$tdir/out")"
    grep -q "'$ro' is open to read only (.*): the change cannot be stored." "$tdir/out" ||
        fail "a change was not refused with the reason: $(cat "$tdir/out")"
    ! grep -q "SYS0005" "$tdir/out" || fail "a bare access error: $(cat "$tdir/out")"
    cmp -s "$ro" "$tdir/ro.before" || fail "the read-only file changed"
fi
echo ok
