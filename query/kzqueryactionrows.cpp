// Action queries worked row by row through the query's cursor and its row
// operations, and make-table queries.
#include "base/kzerror.h"
#include "query/kzquery.h"

long KZQUERY::UpdateRowByRow(long) {
    return LogError("Query '%s' must be run row by row, which is not available yet.", Name());
}

long KZQUERY::DeleteRowByRow(long) {
    return LogError("Query '%s' must be run row by row, which is not available yet.", Name());
}

long KZQUERY::OpenMakeTable() {
    return LogError("Make-table query '%s' cannot be run yet.", Name());
}
