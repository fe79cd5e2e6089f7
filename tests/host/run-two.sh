#!/bin/bash
# Runs two vlmhost scripts one after the other, as two processes of one
# user sharing a fresh directory (${TDIR}) and a clipboard, and compares
# their output together with the expected one. Each must exit 0, or N when
# its script has a line "# exit status N".
#   run-two.sh VLMHOST DIR   (DIR holds 1.vlm, 2.vlm, optional N.answers, expected)
set -eu
vlmhost=$1 dir=$2
tdir=$(mktemp -d)
trap 'rm -rf "$tdir"' EXIT
export XDG_RUNTIME_DIR=$tdir
for n in 1 2; do
    args=(-f "$dir/$n.vlm")
    [ -f "$dir/$n.answers" ] && args+=(-a "$dir/$n.answers")
    status=0
    TDIR=$tdir "$vlmhost" "${args[@]}" </dev/null >>"$tdir/output" 2>&1 || status=$?
    want=$(sed -n 's/^# exit status \([0-9][0-9]*\)$/\1/p' "$dir/$n.vlm" | head -n 1)
    if [ "$status" -ne "${want:-0}" ]; then
        cat "$tdir/output" >&2
        echo "vlmhost exited with $status on $n.vlm" >&2
        exit 1
    fi
done
sed -e "s|$tdir|\${TDIR}|g" -e "s|$dir/||g" "$tdir/output" >"$tdir/output.cooked"
if ! diff -u "$dir/expected" "$tdir/output.cooked"; then
    echo "output of the scripts in $dir differs from $dir/expected" >&2
    exit 1
fi
