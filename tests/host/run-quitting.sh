#!/bin/bash
# Ends sessions with DB2 queries still open, by quit, close and the end of
# input, several times over: vlmhost must exit 0 every time and leave no
# temporary table on the server.
#   run-quitting.sh VLMHOST SCRIPT
set -eu
vlmhost=$1 script=$2
export QUITDB=vlmquit
psql -X -q -v ON_ERROR_STOP=1 -d postgres -c "DROP DATABASE IF EXISTS $QUITDB" -c "CREATE DATABASE $QUITDB"
leftovers() {
    psql -X -A -t -d "$QUITDB" -c \
        "SELECT schemaname || '.' || tablename FROM pg_tables WHERE tablename ILIKE 'tmp%'"
}
failed=0
for round in 1 2 3; do
    for ending in quit close eof; do
        tdir=$(mktemp -d)
        { cat "$script"; [ "$ending" = eof ] || echo "$ending"; } >"$tdir/run.vlm"
        status=0
        TDIR=$tdir "$vlmhost" -f "$tdir/run.vlm" </dev/null >"$tdir/output" 2>&1 || status=$?
        if [ "$status" -ne 0 ]; then
            echo "round $round, ending '$ending': vlmhost exited with $status" >&2
            tail -n 20 "$tdir/output" >&2
            failed=1
        fi
        left=$(leftovers)
        if [ -n "$left" ]; then
            echo "round $round, ending '$ending': temporary tables left: $left" >&2
            failed=1
        fi
        rm -rf "$tdir"
    done
done
psql -X -q -d postgres -c "DROP DATABASE IF EXISTS $QUITDB" || true
exit $failed
