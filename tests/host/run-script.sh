#!/bin/bash
# Runs a vlmhost script in a fresh directory and compares its output.
#   run-script.sh VLMHOST SCRIPT EXPECTED FIXTURES
# The script sees the directory as ${TDIR} and the fixtures as ${FIXTURES};
# an optional SCRIPT without .vlm plus .answers is the answers file. The
# output is compared with the directory and the fixtures written back as
# ${TDIR} and ${FIXTURES}. A script named stdin_*.vlm is read from standard
# input instead of with -f.
set -eu
vlmhost=$1 script=$2 expected=$3 fixtures=$4
tdir=$(mktemp -d)
trap 'rm -rf "$tdir"' EXIT
# An Oracle-kind data source is a file that must exist: scripts get an empty one.
: >"$tdir/ora.db"
args=(-f "$script")
input=/dev/null
case $(basename "$script") in stdin_*) args=(); input=$script ;; esac
answers=${script%.vlm}.answers
[ -f "$answers" ] && args+=(-a "$answers")
status=0
TDIR=$tdir FIXTURES=$fixtures "$vlmhost" "${args[@]}" <"$input" >"$tdir/output" 2>&1 || status=$?
sed -e "s|$tdir|\${TDIR}|g" -e "s|$fixtures|\${FIXTURES}|g" "$tdir/output" >"$tdir/output.cooked"
if ! diff -u "$expected" "$tdir/output.cooked"; then
    echo "output of $script differs from $expected" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "vlmhost exited with $status" >&2
    exit 1
fi
