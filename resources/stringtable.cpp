// The message catalogue 95-1000, the engine's string table.
// Two blanks follow the full stop inside messages 112 and 204.
#include "resources/stringtable.h"

#include <algorithm>
#include <iterator>

namespace resources {
namespace {

// One row of the message catalogue. kStrings must stay sorted ascending by id for EngineString's
// binary search; if an id appeared twice, only its first row could ever be returned.
struct Entry {
    // The key EngineString searches on. The ids are sparse (95-98, then 100-114, then 200-212, and
    // so on), so any id that falls in a gap has no text.
    long id;
    // Points at a string literal with static storage, so the pointer EngineString hands out stays
    // valid for the life of the program and is never freed.
    const char* text;
};

// Sorted by id.
constexpr Entry kStrings[] = {
    {95, "Out of disk space or I/O error."},
    {96, "Canceled by user."},
    {97, "Invalid null parameter."},
    {98, "Linked list structure is corrupted."},
    {100, "Query is not open."},
    {101, "Invalid data type."},
    {102, "Unexpected end of SQL statement."},
    {103, "FROM expected after select clause."},
    {104, "Expression does not contain column reference."},
    {105, "Invalid expression syntax."},
    {106, "Condition with no column reference."},
    {107, "Query must contain at least one column."},
    {108, "Query must contain at least one source."},
    {109, "Query not found."},
    {110, "Invalid source reference."},
    {111, "Invalid column reference."},
    {112, "Can't join a table or query to itself.  Add it to the query a second time and join to the copy."},
    {113, "Invalid query name."},
    {114, "Duplicate alias defined for query column."},
    {200, "End of file reached."},
    {201, "Query already open."},
    {202, "Database not connected."},
    {203, "Random fetches not available when query opened with forward-only flag."},
    {204, "Data in row has been changed or deleted by another user.  You must requery the data before you can update it."},
    {205, "Database not initialized."},
    {206, "Transaction already in progress."},
    {207, "You must call BeginTrans before CommitTrans or RollbackTrans."},
    {208, "Log is already open."},
    {209, "No more handles available."},
    {210, "Invalid handle."},
    {211, "Invalid column number."},
    {212, "Error creating log file."},
    {300, "Table not found."},
    {301, "Column not found."},
    {302, "Application file already exists."},
    {303, "Application file does not exist."},
    {304, "Invalid application handle."},
    {305, "No application currently open."},
    {306, "Data source is not a table, query or select statement."},
    {307, "Invalid blank database name."},
    {400, "No more tokens."},
    {401, "Mismatched square brackets."},
    {402, "Mismatched double quotes."},
    {403, "Mismatched single quotes."},
    {404, "Mismatched parens."},
    {405, "Operator expected."},
    {406, "Value expected."},
    {407, "Number expected."},
    {408, "Column name expected."},
    {409, "AND expected."},
    {410, "Left parenthesis '(' expected."},
    {411, "Right parenthesis ')' expected."},
    {412, "NULL expected."},
    {413, "AND or OR expected."},
    {414, "SELECT expected."},
    {415, "FROM expected."},
    {416, "SQL statement expected."},
    {417, "Table name expected."},
    {418, "SQL clause expected."},
    {419, "WHERE expected."},
    {420, "Expression expected."},
    {421, "GROUP BY expected."},
    {422, "BY expected."},
    {423, "Column reference expected."},
    {424, "HAVING expected."},
    {425, "ORDER BY expected."},
    {426, "End of SQL statement expected."},
    {427, "Unknown function name."},
    {428, "Function already registered."},
    {429, "Not enough parameters to function."},
    {430, "Too many parameters to function."},
    {500, "Subtree already has parent."},
    {501, "Subtree already has child."},
    {502, "Parent already has subtree."},
    {600, "Create window failed."},
    {601, "Notebook insert page failed."},
    {602, "Notebook status text failed."},
    {603, "Notebook tab text failed."},
    {604, "Notebook page window failed."},
    {605, "Notebook major tab size could not be set."},
    {606, "Notebook minor tab size could not be set."},
    {607, "Notebook page button size could not be set."},
    {608, "Message queue full."},
    {609, "Window not open."},
    {610, "Could not set notebook page color."},
    {611, "Could not set notebook major tab color."},
    {612, "Could not set notebook major tab text color."},
    {613, "Could not set notebook minor tab color."},
    {614, "Could not set notebook minor tab text color."},
    {615, "No active window found."},
    {616, "No pages have been added to the notebook."},
    {617, "Invalid page used to find a notebook page."},
    {700, "Key name not found."},
    {701, "Column name not found."},
    {800, "Invalid section type."},
    {801, "Section already exists."},
    {802, "Section not found."},
    {803, "Invalid control type."},
    {804, "No controls with tab stop flag set in section."},
    {805, "Control name not found on form."},
    {806, "Form is not attached to database."},
    {807, "There are no open forms."},
    {808, "Form is not open."},
    {809, "Invalid form name."},
    {810, "Invalid data value."},
    {900, "Report name does not exist."},
    {901, "Error setting up printer device."},
    {902, "Invalid report section type."},
    {903, "Report section already exists."},
    {1000, "Macro name does not exist."},
};

}  // namespace

// Finds the text with a binary search over kStrings rather than a linear scan. For example, id 99
// lands on the row for 100 and gives null, id 1000 gives the last row, and ids below 95 or above
// 1000 also give null.
const char* EngineString(long id) {
    // Serves both as the upper bound of the search and as the not-found marker tested on return.
    const Entry* end = std::end(kStrings);
    // Returns the first row whose id is not less than the key. The lambda takes the row first and
    // the key second, which is the argument order std::lower_bound uses. A row out of order would
    // make lookups near it miss.
    const Entry* e = std::lower_bound(std::begin(kStrings), end, id,
                                      [](const Entry& a, long v) { return a.id < v; });
    // Both tests are needed. For an id above 1000 the search returns end, which must not be
    // dereferenced. For an id in a gap the search lands on the next larger id, which must be
    // rejected.
    return e != end && e->id == id ? e->text : nullptr;
}

}  // namespace resources
