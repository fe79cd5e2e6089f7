#!/bin/bash
# Runs the demo of scripts/demo (examples/demo.vlm) in a fresh directory and
# compares its output with examples/demo.expected.
#   run-demo.sh VLMHOST EXAMPLES
set -eu
vlmhost=$1 examples=$2
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
export XDG_RUNTIME_DIR=$demo
mkdir -p "$demo/data"
status=0
DEMO_DIR=$demo "$vlmhost" -c "$examples/VELMORA.CFG" -a "$examples/demo.answers" -f "$examples/demo.vlm" \
    </dev/null >"$demo/output" 2>&1 || status=$?
sed -e "s|$demo|\${DEMO_DIR}|g" -e "s|$examples/demo.vlm:|demo.vlm:|g" "$demo/output" >"$demo/output.cooked"
if ! diff -u "$examples/demo.expected" "$demo/output.cooked"; then
    echo "the demo's output differs from $examples/demo.expected" >&2
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "vlmhost exited with $status" >&2
    exit 1
fi
