// Search in an open select query: the next or previous row whose value in
// one column matches a text.
//
// When the searched column is the query's first sorted column the rows are
// bisected. Otherwise, in a sorted query, the data source is asked for the
// sort values of the matching rows (a candidate statement over the local
// result table, or a candidate query made from the user SQL), and each is
// located by bisection. What neither covers is scanned row by row.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "access/kzdb.h"
#include "base/kzcompare.h"
#include "base/kzdate.h"
#include "base/kzerror.h"
#include "base/sqlquote.h"
#include "catalog/kzdatabase.h"
#include "query/kzquery.h"

namespace {

constexpr long kDb2Kind = 1;

bool NumericLike(long type) {
    return type == KZTYPE_NUMBER || type == KZTYPE_TIMESTAMP || type == KZTYPE_DATE || type == KZTYPE_TIME;
}

long ValueType(const KZQUERYCOLUMN* column) {
    return column && column->currentValue ? column->currentValue->DataType() : KZTYPE_TEXT;
}

// Compares the column's current value with text: match is set when it
// matches, result is the comparison's sign otherwise.
long CompareColumn(KZQUERYCOLUMN* column, const char* text, unsigned long matchCase, long part, long& result) {
    if (!column->currentValue) column->AllocateData(KZTYPE_TEXT);
    return CompareDataToString(*column->currentValue, text ? text : "", matchCase, part, result);
}

// CompareColumn in the order the cursor's data source sorts: the DB2 kinds
// put NULLs after every value, so an empty value counts as the greatest.
long CompareInSortOrder(KZQUERYCOLUMN* column, const char* text, unsigned long matchCase, long part, bool nullsLast,
                        long& result) {
    if (const long rc = CompareColumn(column, text, matchCase, part, result)) return rc;
    if (!nullsLast || result == 0) return 0;
    const bool rowEmpty = column->currentValue->IsEmpty();
    const bool textEmpty = !text || !*text;
    if (rowEmpty && !textEmpty) result = -1;
    else if (!rowEmpty && textEmpty) result = 1;
    return 0;
}

// The sort column's value of a candidate row as edit text, read through a
// value of the sort column's type so that the column itself is untouched.
long SortValueText(const KZQUERYCOLUMN* sortColumn, KZSTRING& source, KZSTRING& text) {
    KZSTRING* raw = nullptr;
    KZSTRING::Create(&raw, static_cast<short>(ValueType(sortColumn)), 0);
    std::unique_ptr<KZSTRING> value(raw);
    if (!value) return LogKzErr(99, "query", __LINE__);
    value->KZSTRING::Str(source.Text());
    value->ToEditString(text, nullptr);
    return 0;
}

// A data source's escape literal ("[d'2024-08-01']") as the quoted text it
// stands for, which the query's condition parser reads as a constant (it
// would take the bracketed form for a parameter); other literals as they are.
std::string PlainLiteral(const std::string& literal) {
    if (literal.size() < 4 || literal.front() != '[' || literal.back() != ']') return literal;
    const size_t open = literal.find('\'');
    if (open == std::string::npos || literal[literal.size() - 2] != '\'') return literal;
    return literal.substr(open, literal.size() - 1 - open);
}

// The condition on the searched column that a candidate row must meet:
// "IS NULL", "LIKE '...'" or "=" and the data source's literal of the text
// read as the column's type (converted on connection; for a query's
// condition, forCondition, an escape literal is written plain). Every quote of the
// text is doubled. A case-insensitive search of a text column gets the
// condition in upper case (the searched expression is wrapped in UPPER).
long ConditionText(KZDB* connection, const KZQUERYCOLUMN* column, const char* text, unsigned long matchCase,
                   long part, bool forCondition, KZSTRING& out) {
    const std::string typed = text ? text : "";
    const long type = ValueType(column);
    std::string condition;
    if (typed.empty()) {
        condition = "IS NULL";
    } else if (part == 1) {
        condition = "LIKE " + SqlQuoted(typed + "%");
    } else if (part == 2) {
        condition = "LIKE " + SqlQuoted("%" + typed + "%");
    } else {
        KZSTRING* raw = nullptr;
        KZSTRING::Create(&raw, static_cast<short>(type), 0);
        std::unique_ptr<KZSTRING> value(raw);
        if (!value) return LogKzErr(99, "query", __LINE__);
        if (type == KZTYPE_DATE || type == KZTYPE_TIMESTAMP) {
            if (!ReadTypedDate(*value, typed.c_str()))
                return LogError("Value is not compatible with the data type of the field.");
        } else {
            value->Str(typed.c_str());
        }
        KZSTRING literal;
        if (const long rc = connection->ConvertDataToSqlConstant(*value, literal)) return rc;
        if (literal.IComp("NULL") == 0) return LogError("Value is not compatible with the data type of the field.");
        condition = "=" + (forCondition ? PlainLiteral(literal.Text()) : std::string(literal.Text()));
    }
    out.Str(condition.c_str());
    if (!matchCase && type == KZTYPE_TEXT) out.Upper();
    return 0;
}

// One candidate sort value: the rows holding it are located by bisection
// and scanned for one whose searched column matches. Repeated values are
// tried once.
long TryCandidate(KZQUERY& query, long start, long stop, KZQUERYCOLUMN* column, const char* text,
                  unsigned long matchCase, long part, unsigned long forward, KZQUERYCOLUMN* sortColumn,
                  KZSTRING& sortValue, std::string& lastTried, bool& tried, long& found) {
    found = 0;
    if (tried && lastTried == sortValue.Text()) return 0;
    tried = true;
    lastTried = sortValue.Text();
    if (const long rc = query.BinarySearch(start, stop, sortColumn, sortValue.Text(), 1, 0, forward, found)) return rc;
    if (found == 0) return 0;
    return query.ScanRowsWithMatchingSortColumn(stop, column, text, matchCase, part, forward, sortColumn,
                                                sortValue.Text(), found);
}

// Candidate query columns: the same name (any case) and either both
// without a source or both on the same table.
bool SameColumn(const KZQUERYCOLUMN* a, const KZQUERYCOLUMN* b) {
    if (a->name.IComp(b->name.Text()) != 0) return false;
    if (!a->source && !b->source) return true;
    return a->source && b->source && a->source->tableName == b->source->tableName;
}

KZQUERYCOLUMN* MatchingColumn(KZQUERY& query, const KZQUERYCOLUMN* column) {
    // A result column is matched with a result column first: a base column
    // of the same table may have the same name.
    for (auto* it = query.FirstColumnItem(); it; it = it->Next())
        if (!it->Data()->resultColumn == !column->resultColumn && SameColumn(it->Data(), column)) return it->Data();
    for (auto* it = query.FirstColumnItem(); it; it = it->Next())
        if (SameColumn(it->Data(), column)) return it->Data();
    return nullptr;
}

}  // namespace

long KZQUERY::Search(long start, long stop, unsigned long includeStart, KZQUERYCOLUMN* column, const char* text,
                     unsigned long matchCase, long part, unsigned long forward, long& found) {
    found = 0;
    if (!cursor) return LogKzErr(100, "query", __LINE__);
    long kind = 0;
    if (const long rc = cursor->DbType(&kind)) return rc;
    if (!column || !columns.FindData(column)) return LogError("Invalid column pointer passed to query search.");

    if (!includeStart) {
        if (start != 0) {
            start += forward ? 1 : -1;
            // Backwards from the first row: nothing is left to search.
            if (start < 1) return 0;
        } else if (stop != 0) {
            stop += forward ? -1 : 1;
        }
    }

    const std::vector<KZQUERYCOLUMN*> keys = SortColumns();
    KZQUERYCOLUMN* sortColumn = keys.empty() ? nullptr : keys.front();
    const long type = ValueType(column);
    // A typed date is read once, the international form included, and
    // searched for in the national form that every path below reads.
    std::string dateText;
    if (type == KZTYPE_DATE && part == 0 && text && *text) {
        KZDATE date;
        if (!ReadTypedDate(date, text)) return LogError("Value is not compatible with the data type of the field.");
        if (!date.IsEmpty()) {
            KZSTRING shown;
            date.ToEditString(shown, nullptr);
            dateText = shown.Text();
            text = dateText.c_str();
        }
    }
    const bool numeric = NumericLike(type);
    const bool edited = InsertedRowCount() != 0 || UpdatedRowCount() != 0;

    if (column == sortColumn && part != 2 && !edited && !(part == 1 && numeric) && (matchCase || numeric))
        return BinarySearch(start, stop, column, text, matchCase, part, forward, found);

    if (sortColumn && !edited && (part == 0 || !numeric) && !(kind == kDb2Kind && !matchCase && !numeric)) {
        if (!localResultTable.IsEmpty())
            return SearchCandidateStatement(start, stop, column, text, matchCase, part, forward, sortColumn, found);
        bool handled = false;
        const long rc =
            SearchCandidateQuery(start, stop, column, text, matchCase, part, forward, sortColumn, found, handled);
        if (rc != 0 || handled) return rc;
    }

    if (start == 0) {
        long current = 0;
        if (const long rc = CurrentRow(current)) return rc;
        if (forward) {
            start = 1;
            stop = current - 1;
        } else {
            if (const long rc = RowCount(start)) return rc;
            stop = current + 1;
        }
    }
    return ScanSearch(start, stop, column, text, matchCase, part, forward, found);
}

long KZQUERY::SearchCandidateStatement(long start, long stop, KZQUERYCOLUMN* column, const char* text,
                                       unsigned long matchCase, long part, unsigned long forward,
                                       KZQUERYCOLUMN* sortColumn, long& found) {
    found = 0;
    // The local result table lives in the work data source: the statement
    // runs there, with that data source's literals.
    KZDB connection(Database());
    long rc = connection.Connect(Database()->WorkConnectString());
    if (rc != 0) return rc;
    KZSTRING condition;
    rc = ConditionText(&connection, column, text, matchCase, part, false, condition);
    bool opened = false;
    if (rc == 0) {
        std::string searched = column->dbExpression.Text();
        if (!matchCase && ValueType(column) == KZTYPE_TEXT) searched = "UPPER(" + searched + ")";
        // The candidates come in the query's own order, so the first one in
        // the direction of the search is the nearest.
        const std::string sql = "SELECT " + std::string(sortColumn->dbExpression.Text()) + " FROM " +
                                localResultTable.Text() + " WHERE " + searched + " " + condition.Text() +
                                " ORDER BY " + sortColumn->dbExpression.Text() +
                                (sortColumn->sortDirection < 0 ? " DESC" : "");
        rc = connection.Open(sql.c_str(), 0);
        opened = rc == 0;
    }
    if (rc == 0) rc = forward ? connection.FetchFirst() : connection.FetchLast();
    std::string lastTried;
    bool tried = false;
    while (rc == 0 && found == 0) {
        KZSTRING raw, sortValue;
        rc = connection.GetColumn(1, raw);
        if (rc == 0) rc = SortValueText(sortColumn, raw, sortValue);
        if (rc == 0)
            rc = TryCandidate(*this, start, stop, column, text, matchCase, part, forward, sortColumn, sortValue,
                              lastTried, tried, found);
        if (rc == 0 && found == 0) rc = forward ? connection.FetchNext() : connection.FetchPrev();
    }
    if (rc == KZ_EOF) {
        ClearLastError();
        rc = 0;
    }
    if (rc != 0) found = 0;
    HoldError(1);
    if (opened) connection.Close();
    connection.Disconnect();
    HoldError(0);
    return rc;
}

long KZQUERY::SearchCandidateQuery(long start, long stop, KZQUERYCOLUMN* column, const char* text,
                                   unsigned long matchCase, long part, unsigned long forward,
                                   KZQUERYCOLUMN* sortColumn, long& found, bool& handled) {
    found = 0;
    handled = false;
    KZSTRING sql;
    if (const long rc = ConvertToUserSQL(sql)) return rc;
    KZQUERY* made = nullptr;
    if (const long rc = Database()->CreateSourceQuery(&made, sql.Text())) {
        delete made;
        return rc;
    }
    std::unique_ptr<KZQUERY> candidates(made);
    // The candidates are the rows of this query as it was opened: its
    // parameters keep the answers given then, and nobody is asked again.
    for (auto* it = parameters.First(); it; it = it->Next()) {
        auto p = std::make_unique<KZQUERYPARM>();
        p->name.Str(it->Data()->name.Text());
        p->type.Str(it->Data()->type.Text());
        p->value.Str(it->Data()->value.Text());
        if (candidates->parameters.AddLast(p.get())) p.release();
    }
    KZQUERYCOLUMN* searched = MatchingColumn(*candidates, column);
    KZQUERYCOLUMN* sorted = MatchingColumn(*candidates, sortColumn);
    // Without either column the candidates cannot be asked for: the caller
    // scans instead.
    if (!searched || !sorted) return 0;
    handled = true;
    sorted->sortDirection = sortColumn->sortDirection;

    KZSTRING condition;
    if (const long rc = ConditionText(cursor, column, text, matchCase, part, true, condition)) return rc;
    if (!matchCase && ValueType(column) == KZTYPE_TEXT) {
        const std::string expression = "UPPER([" + std::string(column->name.Text()) + "])";
        KZQUERYCOLUMN* upper = nullptr;
        if (const long rc = candidates->AddColumn(&upper, "Expr", expression.c_str(), "", nullptr, KZTYPE_TEXT,
                                                  column->width, column->decimals, column->nullable))
            return rc;
        upper->shown = 0;
        upper->resultColumn = 1;
        candidates->CalculateUniqueColumnName(upper);
        searched = upper;
    }
    std::string reference = "[" + std::string(searched->name.Text()) + "]";
    if (searched->source) reference = "[" + std::string(searched->source->alias.Text()) + "]." + reference;
    if (const long rc = candidates->AddGlobalCondition(reference.c_str(), condition)) return rc;

    long rc = candidates->Open(1);
    if (rc != 0) return rc;
    rc = forward ? candidates->FetchFirst() : candidates->FetchLast();
    std::string lastTried;
    bool tried = false;
    while (rc == 0 && found == 0) {
        KZSTRING sortValue;
        if (!sorted->currentValue) sorted->AllocateData(KZTYPE_TEXT);
        sorted->currentValue->ToEditString(sortValue, nullptr);
        rc = TryCandidate(*this, start, stop, column, text, matchCase, part, forward, sortColumn, sortValue,
                          lastTried, tried, found);
        if (rc == 0 && found == 0) rc = forward ? candidates->FetchNext() : candidates->FetchPrev();
    }
    if (rc == KZ_EOF) {
        ClearLastError();
        rc = 0;
    }
    if (rc != 0) found = 0;
    HoldError(1);
    candidates->Close();
    HoldError(0);
    return rc;
}

long KZQUERY::BinarySearch(long low, long high, KZQUERYCOLUMN* column, const char* text, unsigned long matchCase,
                           long part, unsigned long forward, long& found) {
    found = 0;
    if (!cursor) return LogKzErr(100, "query", __LINE__);
    long count = 0;
    if (const long rc = RowCount(count)) return rc;
    if (low == 0 && high == 0) {
        low = 1;
        high = count;
    } else if (low == 0) {
        if (forward) {
            low = 1;
        } else {
            low = high;
            high = count;
        }
    } else if (high == 0) {
        if (forward) {
            high = count;
        } else {
            high = low;
            low = 1;
        }
    } else if (!forward && low > high) {
        // A backward search starts at the higher row and stops at the lower.
        std::swap(low, high);
    }
    low = std::max(low, 1L);
    high = std::min(high, count);
    if (low > high) return 0;

    const bool ascending = column->sortDirection >= 0;
    long kind = 0;
    if (const long rc = cursor->DbType(&kind)) return rc;
    const bool nullsLast = kind == kDb2Kind;
    long rc = 0;
    long result = 1;
    do {
        const long mid = (low + high) / 2;
        if (mid == found) {
            found = found == low ? high : low;
            low = high = found;
        } else {
            found = mid;
        }
        rc = FetchAbsolute(found);
        if (rc == 0) rc = CompareInSortOrder(column, text, matchCase, part, nullsLast, result);
        if (rc == 0 && result != 0) {
            if ((result > 0) == ascending) low = found;
            else high = found;
        }
    } while (rc == 0 && result != 0 && low < high);

    if (rc != 0 || result != 0) {
        found = 0;
    } else {
        // The first matching row in the direction of the search.
        long row = found;
        while (rc == 0) {
            if (forward) {
                if (row - 1 < low) break;
                rc = FetchPrev();
                --row;
            } else {
                if (row + 1 > high) break;
                rc = FetchNext();
                ++row;
            }
            if (rc == 0) rc = CompareColumn(column, text, matchCase, part, result);
            if (rc != 0 || result != 0) break;
            found = row;
        }
    }
    if (rc == KZ_EOF) {
        ClearLastError();
        rc = 0;
    }
    return rc;
}

long KZQUERY::ScanSearch(long start, long stop, KZQUERYCOLUMN* column, const char* text, unsigned long matchCase,
                         long part, unsigned long forward, long& found) {
    found = start;
    long result = 1;
    long rc = FetchAbsolute(start);
    if (rc == 0) rc = CompareColumn(column, text, matchCase, part, result);
    while (rc == 0 && result != 0) {
        if (forward && (found < stop || stop == 0)) {
            ++found;
            rc = FetchNext();
        } else if (!forward && (found > stop || stop == 0)) {
            --found;
            rc = FetchPrev();
        } else {
            rc = KZ_EOF;
        }
        if (rc == 0) rc = CompareColumn(column, text, matchCase, part, result);
    }
    if (rc == KZ_EOF) {
        ClearLastError();
        rc = 0;
    }
    if (rc != 0 || result != 0) found = 0;
    return rc;
}

long KZQUERY::ScanRowsWithMatchingSortColumn(long stop, KZQUERYCOLUMN* column, const char* text,
                                             unsigned long matchCase, long part, unsigned long forward,
                                             KZQUERYCOLUMN* sortColumn, const char* sortValue, long& row) {
    long result = 1;
    long rc = FetchAbsolute(row);
    if (rc == 0) rc = CompareColumn(column, text, matchCase, part, result);
    while (rc == 0 && result != 0) {
        if (forward && (row < stop || stop == 0)) {
            ++row;
            rc = FetchNext();
        } else if (!forward && (row > stop || stop == 0)) {
            --row;
            rc = FetchPrev();
        } else {
            rc = KZ_EOF;
        }
        if (rc != 0) break;
        long same = 0;
        rc = CompareColumn(sortColumn, sortValue, 1, 0, same);
        if (rc == 0 && same != 0) {
            row = 0;  // the run of rows with this sort value is over
            return 0;
        }
        if (rc == 0) rc = CompareColumn(column, text, matchCase, part, result);
    }
    if (rc == KZ_EOF) {
        ClearLastError();
        rc = 0;
    }
    if (rc != 0 || result != 0) row = 0;
    return rc;
}
