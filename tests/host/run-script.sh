#!/bin/bash
# Runs a vlmhost script in a fresh directory and compares its output.
#   run-script.sh VLMHOST SCRIPT EXPECTED FIXTURES
# The script sees the directory as ${TDIR} and the fixtures as ${FIXTURES};
# an optional SCRIPT without .vlm plus .answers is the answers file. The
# output is compared with the directory and the fixtures written back as
# ${TDIR} and ${FIXTURES}, and the script's path as its file name (errors
# name it). A script named stdin_*.vlm is read from standard input instead
# of with -f. vlmhost must exit 0, or N when the script has a line
# "# exit status N". An optional SCRIPT without .vlm plus .check is then run
# by bash with TDIR set, to read what the script left in the directory.
set -eu
vlmhost=$1 script=$2 expected=$3 fixtures=$4
tdir=$(mktemp -d)
trap 'rm -rf "$tdir"' EXIT
# The clipboard of the script is its own.
export XDG_RUNTIME_DIR=$tdir
# An Oracle-kind data source is a file that must exist: scripts get three empty ones.
: >"$tdir/ora.db"
: >"$tdir/ora2.db"
: >"$tdir/ora3.db"
args=(-f "$script")
input=/dev/null
case $(basename "$script") in stdin_*) args=(); input=$script ;; esac
answers=${script%.vlm}.answers
[ -f "$answers" ] && args+=(-a "$answers")
status=0
TDIR=$tdir FIXTURES=$fixtures "$vlmhost" "${args[@]}" <"$input" >"$tdir/output" 2>&1 || status=$?
sed -e "s|$tdir|\${TDIR}|g" -e "s|$fixtures|\${FIXTURES}|g" -e "s|$script:|$(basename "$script"):|g" \
    "$tdir/output" >"$tdir/output.cooked"
want=$(sed -n 's/^# exit status \([0-9][0-9]*\)$/\1/p' "$script" | head -n 1)
want=${want:-0}
if ! diff -u "$expected" "$tdir/output.cooked"; then
    echo "output of $script differs from $expected" >&2
    exit 1
fi
if [ "$status" -ne "$want" ]; then
    echo "vlmhost exited with $status, not $want" >&2
    exit 1
fi
check=${script%.vlm}.check
if [ -f "$check" ]; then
    TDIR=$tdir bash "$check"
fi
