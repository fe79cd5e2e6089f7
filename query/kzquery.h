// KZQUERY: the stored query object and the parts of its design.
//
// A design is always built from user SQL (ConvertFromUserSQL) and written
// back to user SQL (ConvertToUserSQL); the stored query record keeps that
// text and a few values beside it, never the design lists.
//
// Stored query record (object kind 2): a field record of 13 fields:
//   name, query kind, host text, user SQL, distinct, host number,
//   source box list (four longs per source, each followed by ';'),
//   host properties text, five host properties numbers.
//
// Source files: kzquery.cpp (object, record, sources added by hand),
// kzquerycolumns.cpp (columns, conditions, column references),
// kzqueryread.cpp (design from user SQL), kzquerywrite.cpp (user SQL from a
// design), kzqueryjoins.cpp (joins and saved relations), kzquerysources.cpp
// (sources from the catalogue).
//
// Lists own their elements; pointers between parts (a column's source, a
// join's columns) do not own. A query is used by one thread at a time; the
// three configuration flags are process-wide, read once and then only read.
//
// Every operation that returns a long returns 0 or the code recorded in the
// calling thread's error state.
#pragma once

#include "base/kzfile.h"
#include "base/kzlist.h"
#include "base/kznumber.h"
#include "base/kzstring.h"
#include "catalog/kzdbobject.h"
#include "query/kzquerylogblock.h"
#include "sql/kzsyntax.h"

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class KZDATABASE;
class KZDB;
class KZRELATION;
class KZQUERYSOURCE;
class KZQUERYSOURCETABLE;

// Query kinds.
enum KZQUERYKIND : long {
    KZQUERY_SELECT = 0,
    KZQUERY_INSERT = 1,
    KZQUERY_UPDATE = 2,
    KZQUERY_DELETE = 3,
    KZQUERY_MAKETABLE = 4,
};

// Total functions of a column.
enum KZTOTAL : long {
    KZTOTAL_NONE = 0,
    KZTOTAL_GROUPBY = 1,
    KZTOTAL_COUNT = 2,
    KZTOTAL_SUM = 3,
    KZTOTAL_AVG = 4,
    KZTOTAL_MIN = 5,
    KZTOTAL_MAX = 6,
};

// Join types.
enum KZJOINTYPE : long {
    KZJOIN_INNER = 0,
    KZJOIN_LEFT = 1,
    KZJOIN_RIGHT = 2,
    KZJOIN_OUTER = 3,
};

// Clause modes of FindOrCreateColumnWithExpr.
constexpr long KZCLAUSE_PLAIN = 0;   // ORDER BY, SET, WHERE of update and delete
constexpr long KZCLAUSE_TOTALS = 1;  // GROUP BY, HAVING
constexpr long KZCLAUSE_WHERE = 2;   // WHERE of a select

// Condition rows one OR expansion may produce before it is refused.
constexpr long KZQUERY_MAX_CONDITION_ROWS = 1000;

class KZQUERYCONDITION {
public:
    long Level() const { return row; }

    long row = 0;             // from 1; rows are OR-ed, a row's conditions AND-ed
    KZSTRING text;            // the criterion as written, without the column ("> 5")
    KZSTRING translatedText;  // the same with data-source column references
};

class KZQUERYCOLUMN {
public:
    KZQUERYCOLUMN() = default;
    ~KZQUERYCOLUMN();
    KZQUERYCOLUMN(const KZQUERYCOLUMN&) = delete;
    KZQUERYCOLUMN& operator=(const KZQUERYCOLUMN&) = delete;

    // Makes the three value objects for a value type; values of that type
    // already present are kept, others replaced by empty ones.
    void AllocateData(long type);
    const char* Name() const { return name.Text(); }
    long TotalFunction() const { return totalFunction; }
    long SortDirection() const { return sortDirection; }
    KZSTRING* Value() const { return currentValue; }
    long IsCounter() const { return counter; }
    // A star column ("*" or "alias.*") that is not the argument of COUNT(*).
    bool IsStar() const;
    // COUNT(*): a count of rows, with no source and no expression of its own.
    bool CountsRows() const;

    KZSTRING name;
    KZSTRING expression;
    KZSTRING dbExpression;
    long width = 254;
    long decimals = 0;
    bool floating = false;  // a number of a table column that declares no places: any value
    long totalFunction = 0;
    long distinctAggregate = 0;
    long shown = 0;
    long resultColumn = 0;
    long hostLong1 = 112;
    long nullable = 1;
    long sortDirection = 0;  // 0 none, 1 ascending, -1 descending, 2 ascending but not in user SQL
    long sortRank = 0;       // place of the key in ORDER BY as written (1 first); 0 after those, in list order
    long fetched = 0;
    // A base column the local pass reads from the base SELECT (see
    // MarkLocallyReadColumns); a column not read is not selected.
    bool readLocally = true;
    KZSTRING extraText2;
    KZSTRING destinationColumn;
    KZSTRING updateTo;
    KZSTRING extraText1;
    KZSTRING extraText3;
    KZSTRING extraText4;
    KZSTRING description;
    KZQUERYSOURCE* source = nullptr;
    KZSTRING* currentValue = nullptr;
    KZSTRING* oldValue = nullptr;
    KZSTRING* spareValue = nullptr;
    KZLIST<KZQUERYCONDITION> conditions;
    long hostLong2 = 0;
    long readOnly = 0;
    long dataColumn = 0;
    KZSTRING savedDbExpression;
    KZQUERYSOURCETABLE* sourceTable = nullptr;
    KZSTRING tableColumn;
    long primaryKeyPosition = 0;
    long uniqueKeyPosition = 0;
    long hiddenRowId = 0;
    long evaluationState = 0;
    long counter = 0;
};

class KZQUERYSOURCE {
public:
    KZSTRING name;
    KZSTRING alias;
    KZSTRING tableName;
    KZSTRING text;
    long box[4] = {0, 0, 0, 0};
    long hostLong1 = 0;
    long hostLong2 = 0;
    KZSTRING temporaryTable;
    KZSTRING savedTableName;
    KZSTRING connectString;  // empty for a saved-query source
    long hasUniqueKey = 0;
    long reached = 0;
    long readOnly = 0;
    long joinSide = 0;
    char correlationName[12] = {};
};

class KZQUERYSOURCETABLE {
public:
    explicit KZQUERYSOURCETABLE(KZDATABASE* database);
    ~KZQUERYSOURCETABLE();
    KZQUERYSOURCETABLE(const KZQUERYSOURCETABLE&) = delete;
    KZQUERYSOURCETABLE& operator=(const KZQUERYSOURCETABLE&) = delete;

    KZDB* connection = nullptr;  // owned
    KZSTRING table;
    KZSTRING connectString;
    KZSTRING rowCondition;
    long inUse = 0;
    long inTransaction = 0;
    bool kept = false;     // connected, and stays connected from row to row
    bool setOpen = false;  // a set's transaction is open on the connection
    // The design check passed after a write of the open set: the set holds
    // the table's lock until it ends, so its later writes need no check.
    bool setChecked = false;
    // Another table of the same data source whose connection reads and
    // writes this table's row, in the same transaction; null: its own.
    KZQUERYSOURCETABLE* through = nullptr;  // not owned
    long nextColumnNumber = 0;
    KZQUERYSOURCETABLE* copy = nullptr;  // not owned
};

class KZQUERYJOIN {
public:
    KZQUERYCOLUMN* left = nullptr;   // not owned
    KZQUERYCOLUMN* right = nullptr;  // not owned
    long type = KZJOIN_INNER;
    long leftUnique = 0;
    long rightUnique = 0;
    long leftChecked = 0;
    long rightChecked = 0;
    long savedRelation = 0;
};

class KZQUERYPARM {
public:
    KZSTRING name;
    KZNUMBER type;
    KZSTRING value;
};

class KZDELETELOG {
public:
    long first = 0;
    long last = 0;
};

class KZQUERY : public KZDATABASEOBJECT {
public:
    explicit KZQUERY(KZDATABASE* owner);
    ~KZQUERY() override;
    KZQUERY(const KZQUERY&) = delete;
    KZQUERY& operator=(const KZQUERY&) = delete;

    // ---- the object and its record (kzquery.cpp) ----
    // A new query from user SQL; an empty name takes the next temporary
    // query name, an empty text gives an empty design.
    static long Create(KZQUERY** out, const char* name, const char* sql, KZDATABASE* database);
    // A new query from a stored query record.
    static long CreateFromRec(KZQUERY** out, KZSTRING& record, KZDATABASE* database);
    // Writes the stored query record; empty on failure.
    long CopyToRec(KZSTRING& record);
    // Stores the query in the application file. A name that belongs to a
    // table is taken over only when the user agrees.
    long Save();
    // Appends a source with a unique alias (64 characters at most).
    KZQUERYSOURCE* AddSource(const char* name, const char* tableName, const char* text, long box1, long box2,
                             long box3, long box4, long hostLong);
    KZLISTITEM<KZQUERYCOLUMN>* FirstColumnItem() const { return columns.First(); }
    KZLISTITEM<KZQUERYSOURCE>* FirstSourceItem() const { return sources.First(); }
    long InsertedRowCount() const { return insertedRows; }
    long UpdatedRowCount() const { return updatedRows; }
    long QueryKind() const { return kind.IntValue(); }

    // The three process-wide configuration flags (0 until read).
    static long AllowWhereGroupByHaving();
    static long BypassSelfJoinFix();
    static long ReorderSortColumns();
    // Sets the flags as if read (for programs that have no host to ask).
    static void SetConfiguration(long allowWhereGroupByHaving, long bypassSelfJoinFix, long reorderSortColumns);

    // ---- columns, conditions, column references (kzquerycolumns.cpp) ----
    void FullColumnName(KZQUERYCOLUMN* column, KZSTRING& out);
    KZQUERYCOLUMN* Column(const char* reference);
    KZQUERYCOLUMN* FindColumnByDbExpr(const char* text);
    long MoveColumn(KZQUERYCOLUMN* column, KZQUERYCOLUMN* before);
    KZQUERYCOLUMN* AddColumn();
    KZQUERYCOLUMN* AddColumnBefore(KZLISTITEM<KZQUERYCOLUMN>* before, long type);
    long AddColumn(KZQUERYCOLUMN** out, const char* name, const char* expression, const char* dbExpression,
                   const char* sourceAlias, long type, long width, long decimals, long nullable);
    long AddColumnBefore(KZLISTITEM<KZQUERYCOLUMN>* before, KZQUERYCOLUMN** out, const char* name,
                         const char* expression, const char* dbExpression, const char* sourceAlias, long type,
                         long width, long decimals, long nullable);
    void CheckForDupColumnNames();
    long CalculateUniqueColumnName(KZQUERYCOLUMN* column);
    void AddCondition(KZQUERYCONDITION** out, KZQUERYCOLUMN* column, long row, const char* text);
    KZQUERYCONDITION* FindColumnCondition(KZQUERYCOLUMN* column, long row);
    long AddGlobalCondition(const char* reference, KZSTRING& text);
    static void SplitColumnReference(const char* reference, KZSTRING& source, KZSTRING& column);
    long TranslateColumnReference(KZSTRING& token, KZSTRING& out, KZQUERYCOLUMN** column);
    void ExprToString(KZSYNTAXTREE* subtree, KZSTRING& out, long translate, KZQUERYCOLUMN** column);
    long CreateColumnWithExpr(KZQUERYCOLUMN** out, KZSYNTAXTREE* expression);
    long FindOrCreateColumnWithExpr(KZQUERYCOLUMN** out, KZSYNTAXTREE* expression, long clauseMode);
    static KZSYNTAXTREE* OrChild(KZSYNTAXTREE* node, KZSYNTAXTREE* root);
    static long SkipInactiveOr(KZSYNTAXTREE* node, KZSYNTAXTREE* root);

    // ---- user SQL from a design (kzquerywrite.cpp) ----
    long ConvertToUserSQL(KZSTRING& out);
    static void AddObjectNameToUserSql(KZSTRING& sql, KZSTRING& name);
    void AddSelectClauseToUserSql(KZSTRING& sql);
    std::vector<KZQUERYCOLUMN*> UserSqlSelectItems();
    long SelectItemPlace(const KZQUERYCOLUMN* column);
    void AddIntoClauseToUserSql(KZSTRING& sql);
    void AddInsertColumnsClauseToUserSql(KZSTRING& sql);
    void AddFromClauseToUserSql(KZSTRING& sql);
    void AddSetClauseToUserSql(KZSTRING& sql);
    long AddWhereClauseToUserSql(KZSTRING& sql);
    void AddGroupByClauseToUserSql(KZSTRING& sql);
    long AddHavingClauseToUserSql(KZSTRING& sql);
    void AddOrderByClauseToUserSql(KZSTRING& sql);

    // ---- design from user SQL (kzqueryread.cpp) ----
    long ConvertFromUserSQL(KZSTRING& sql);
    long ProcessSelect(KZSYNTAXTREE* first);
    long ProcessInsert(KZSYNTAXTREE* first);
    long ProcessUpdate(KZSYNTAXTREE* first);
    long ProcessDelete(KZSYNTAXTREE* first);
    long ProcessFromClause(KZSYNTAXTREE* clause);
    long ProcessSelectClause(KZSYNTAXTREE* clause);
    long ProcessWhereClause(KZSYNTAXTREE* clause, long clauseMode);
    long ProcessGroupByClause(KZSYNTAXTREE* clause);
    long ProcessHavingClause(KZSYNTAXTREE* clause);
    long ProcessOrderByClause(KZSYNTAXTREE* clause);
    long ProcessIntoClause(KZSYNTAXTREE* clause);
    long ProcessInsertClause(KZSYNTAXTREE* clause);
    long ProcessSetClause(KZSYNTAXTREE* clause);

    // ---- joins and saved relations (kzqueryjoins.cpp) ----
    long AddJoin(KZQUERYJOIN** out, const char* leftAlias, const char* leftColumn, const char* rightAlias,
                 const char* rightColumn, long type, long saved);
    long CreateRelationFromJoin(KZRELATION** out, KZQUERYJOIN* join);
    long SaveRelation(KZQUERYJOIN* join);
    long DeleteRelation(KZQUERYJOIN* join);

    // ---- sources from the catalogue (kzquerysources.cpp) ----
    long AddSourceByName(KZQUERYSOURCE** out, const char* name);
    long LoadDestinationTableColumns();

    // ---- running a select query ----
    // Execution SQL (kzqueryexec.cpp).
    long CreateDirectSelectStatement(KZSTRING& out, long* local);
    long CreateSelectStatement(KZSTRING& out);
    // Sets readLocally on the base columns the local pass reads: with totals
    // only those an evaluated expression or a condition names.
    void MarkLocallyReadColumns();
    long CreateSortSelectStatement(KZSTRING& out);
    long CreateTotalSelectStatement(KZSTRING& out);
    // 1 when the expression may go to the data source, else 0.
    long IsSqlExpression(KZSYNTAXTREE* tree);
    long EvaluateNonSqlFunctions(KZSYNTAXTREE* tree, long type);
    long ParameterContextType(KZSYNTAXTREE* node);
    long SelectDbColumn(KZQUERYCOLUMN* column);
    long MarkSelectColumnsInExpr(KZSTRING& expression, const KZQUERYCOLUMN* owner = nullptr);
    // A result column of constants alone beside totals: no source, no
    // total, no query column in its expression. The engine gives its value.
    bool IsConstantColumn(const KZQUERYCOLUMN* column);
    bool ShownThroughTwin(const KZQUERYCOLUMN* column);
    // The sorted columns by priority: their place in ORDER BY as written,
    // then list order.
    std::vector<KZQUERYCOLUMN*> SortColumns();
    static long EvalNonSqlIdentifier(void* query, const char* name, long aggregateMode, KZSTRING& value,
                                     long& type, long typesOnly);
    // Identifiers and parameters (kzqueryident.cpp).
    static long EvalColumnName(void* query, const char* name, long aggregateMode, KZSTRING& value, long& type,
                               long typesOnly);
    // The value of a result column: a source column by its reference, a
    // calculated column by evaluating its expression over the current row.
    long EvaluateColumnValue(KZQUERYCOLUMN* column, KZSTRING& value, long& type, long typesOnly);
    long PromptUserForIdentifierValue(const char* name, KZSTRING& value, long& type);
    // A parameter found standing for a date keeps its answer as that date,
    // so that every later evaluation of it reads a date.
    void KeepParameterAsDate(const char* name, const KZSTRING& date);
    long GetUserValue(const char* title, const char* prompt, KZSTRING& value, long& type, long limit);
    // Opening (kzqueryopen.cpp).
    long Open(long flags);
    long OpenSelect(long flags);
    // Opens as OpenSelect does, but a design the data source reads directly
    // has its statement made and its cursor connected without reading any
    // row; OpenDeferredRows then reads them (nothing to do otherwise).
    long OpenSelectDeferred();
    long OpenDeferredRows();
    long NeedLog(unsigned long flags);
    bool IsOpen() const { return cursor != nullptr; }
    // Temporary tables and table copies (kzquerytemp.cpp).
    long CopyToTempTable(const char* connectString, KZSTRING& table);
    long CopyToTable(const char* name, const char* connectString, const char* applicationFile, KZSTRING& table);
    long ReplaceSourcesWithTempTables();
    // True when the warning of a row read with values cut (a sentence "The
    // value of column NAME was cut ..." per value) names a fetched column
    // that one of stored takes its value from; a name that is no fetched
    // column counts as stored.
    bool StoresCutValue(const std::string& warning, const std::vector<KZQUERYCOLUMN*>& stored);
    long DeleteTempTables();
    // Local evaluation (kzquerylocal.cpp).
    long EvaluateSelectedColumnExpressions();
    long EvaluateSelectedColumnConditions(long* pass, unsigned long having);
    long CreateSelectResultSet(KZSTRING& table);
    // The WHERE pass into a new work table; computedAsChar: the computed
    // texts kept in character fields while they fit.
    // A totals design the engine adds up in the WHERE pass itself, its
    // groups written through the HAVING pass into the last work table;
    // done is false when it takes the work tables instead.
    long TotalInEngine(KZSTRING& table, bool& done);
    bool totalledInEngine = false;
    long PassIntoWorkTable(KZSTRING& table, const std::vector<KZQUERYCOLUMN*>& part,
                           const std::vector<KZQUERYCOLUMN*>& computedAsChar, bool wideAsMemo = false);
    long CreateTotalResultSet(KZSTRING& table);
    // The cursor and the row log (kzquerycursor.cpp).
    long Close();
    long GetColumns();
    long FetchFirst();
    long FetchLast();
    long FetchNext();
    long FetchPrev();
    long FetchAbsolute(long row);
    long CurrentRow(long& row);
    long RowCount(long& count);
    KZSTRING* Data(const char* column);
    KZSTRING* OldData(const char* column);
    long LogRowToRow(long& row);
    long RowToLogRow(long& row);
    long LogNewRow();
    long LogRow();
    long LogFetch(long logRow);
    // Writes out the blocks of the row log still waiting in memory: its
    // files then hold every row logged.
    long FlushRowLog();
    void LogDelete();
    // Editable columns and join uniqueness (kzqueryeditable.cpp).
    long FindEditableColumns();
    void CheckJoinsForUniqueness(KZQUERYSOURCE* source);
    long IsColumnInJoin(KZQUERYSOURCE* source, KZQUERYSOURCE* other, const char* column);
    void SetJoinSideUniqueFlag(KZQUERYSOURCE* source, KZQUERYSOURCE* other, unsigned long value);
    void SetJoinSideCheckedFlag(KZQUERYSOURCE* source, KZQUERYSOURCE* other, unsigned long value);
    long UnjoinedSourcesExist();
    long JoinSide(KZQUERYSOURCE* source);
    // Search (kzquerysearch.cpp): the next or previous row whose value in
    // column matches text (part 0 whole value, 1 beginning, 2 anywhere).
    // found receives the visible row, 0 when none; the current row is the
    // last row the search fetched.
    long Search(long start, long stop, unsigned long includeStart, KZQUERYCOLUMN* column, const char* text,
                unsigned long matchCase, long part, unsigned long forward, long& found);
    long BinarySearch(long low, long high, KZQUERYCOLUMN* column, const char* text, unsigned long matchCase,
                      long part, unsigned long forward, long& found);
    long ScanSearch(long start, long stop, KZQUERYCOLUMN* column, const char* text, unsigned long matchCase,
                    long part, unsigned long forward, long& found);
    long ScanRowsWithMatchingSortColumn(long stop, KZQUERYCOLUMN* column, const char* text,
                                        unsigned long matchCase, long part, unsigned long forward,
                                        KZQUERYCOLUMN* sortColumn, const char* sortValue, long& row);
    // Row editing (kzqueryedit.cpp). SetColumnData works on a closed query
    // too; the others return 100 when the query is not open.
    long SetColumnData(const char* column, KZSTRING& value);
    long SetColumnData(KZQUERYCOLUMN* column, KZSTRING& value);
    long Insert();
    long Lock();
    long Unlock();
    long Update();
    long Delete();
    // Marks fetched the columns that identify a row of each editable source:
    // its hidden row id, else the columns of its first unique key.
    long MarkRowKeyColumns();
    // Action queries, run on the worker thread of Open (kzqueryaction.cpp).
    // The job: thread result := OpenInThread(thread flags), thread error
    // text := the worker's last error message.
    static void QueryThread(KZQUERY* query);
    // Runs the query by its kind; 0 for a kind without an operation.
    long OpenInThread(long flags);
    long OpenInsert();
    // The SELECT of an insert query that the data source can run as one
    // INSERT ... SELECT: values[i] in order, each a column of the one
    // source table, under the design's conditions. direct is false (and
    // nothing written) when the query is not such a query: several sources
    // or joins, totals, distinct rows, a local result or a condition the
    // engine evaluates itself.
    long InsertSelectStatement(const std::vector<KZQUERYCOLUMN*>& values, KZSTRING& select, bool& direct);
    // The cursor of a design opened deferred, connected to connectString
    // and with no row read yet; null otherwise. It stays the query's: Close
    // ends it.
    KZDB* IdleCursorOn(const char* connectString);
    long OpenUpdate();
    long OpenDelete();
    long OpenMakeTable();

    KZNUMBER kind;
    KZSTRING hostText;
    KZNUMBER distinct;
    KZNUMBER hostNumber;
    KZSTRING hostProperties;
    KZNUMBER hostPropertyNumbers[5];
    KZDB* cursor = nullptr;  // owned
    KZLIST<KZQUERYCOLUMN> columns;
    KZLIST<KZQUERYSOURCE> sources;
    long hostLong1 = 0;
    long totals = 0;
    long hostLong2 = 0;
    KZLIST<KZQUERYJOIN> joins;
    KZLIST<KZSTRING> uniqueKeys;
    KZSTRING cursorDataSource;
    KZSTRING localResultTable;
    KZLIST<KZQUERYSOURCETABLE> sourceTables;
    // Row-by-row action runs: the table connections stay connected from row
    // to row, and with writeSets the writes share one transaction that the
    // run commits per set of rows (else each write commits on its own).
    // setRolledBack: a write's design check failed and the set was undone.
    bool keepTableConnections = false;
    bool writeSets = false;
    bool setRolledBack = false;
    // A row-by-row action run reads its rows once, in order, and closes the
    // query after: the query's own view of a row written or deleted is not
    // kept (its cursor is not updated or renumbered).
    bool rowRun = false;
    KZLIST<KZQUERYPARM> parameters;
    KZSTRING inFile;
    KZSTRING intoTable;
    KZSTRING destinationColumns;
    KZQUERY* parent = nullptr;  // not owned
    long insertedRows = 0;
    long updatedRows = 0;
    long rowLogInUse = 0;
    std::string deferredSelect;  // the direct SELECT not yet opened on the cursor
    bool selectDeferred = false;
    long currentLogRow = 0;
    char indexFileName[260] = {};
    KZFILE indexFile;
    char recordFileName[260] = {};
    KZFILE recordFile;
    KZQUERYLOGBLOCK indexBlock;   // the two files' writes, gathered in blocks
    KZQUERYLOGBLOCK recordBlock;
    std::vector<unsigned char> logRecord;  // LogRow's record, its room kept from row to row
    std::vector<KZQUERYCOLUMN*> unfetchedColumns;  // GetColumns' list, its room kept likewise
    // GetColumns' pairs (fetched column, unfetched column taking its value),
    // in fetch order, found on the first row of an open of this many columns.
    std::vector<std::pair<KZQUERYCOLUMN*, KZQUERYCOLUMN*>> copiesPlan;
    bool copiesPlanned = false;
    long copiesPlanColumns = 0;
    KZLIST<KZDELETELOG> deletedRanges;
    long threadFlags = 0;
    long threadResult = 0;
    KZSTRING threadErrorText;
    // The warning the job raised (a copy's rounded numbers), raised again
    // in the caller's thread.
    long threadWarning = 0;
    std::string threadWarningText;

private:
    // Running a select query: helpers of the files above.
    long WriteDirectExpr(KZSTRING& out, KZSYNTAXTREE* tree, long type, long* local);
    long WriteDirectColumn(KZSTRING& out, KZQUERYCOLUMN* column, long* local);
    long WriteDirectConditions(KZSTRING& out, long having, long joined, long* local);
    long MarkSelectColumnsInExprAt(KZSTRING& expression);
    long StartRowLog();
    void RemoveRowLog();
    void RestoreColumnsAfterClose();
    void CleanUpFailedOpen();
    long OpenSelectFor(long flags, bool defer);
    long IndexEntries(long& entries);
    long DbKind();
    // Search helpers: the candidate statement over the local result table
    // and the candidate query from the user SQL. handled is false when the
    // candidate query cannot name the searched or the sort column.
    long SearchCandidateStatement(long start, long stop, KZQUERYCOLUMN* column, const char* text,
                                  unsigned long matchCase, long part, unsigned long forward,
                                  KZQUERYCOLUMN* sortColumn, long& found);
    long SearchCandidateQuery(long start, long stop, KZQUERYCOLUMN* column, const char* text,
                              unsigned long matchCase, long part, unsigned long forward, KZQUERYCOLUMN* sortColumn,
                              long& found, bool& handled);
    // Row editing: helpers of kzqueryedit.cpp.
    long InsertThroughTables();
    long RefreshReadOnlyTables();
    long RecomputeColumns();
    long PutRowIntoCursor();
    long fetchRowKeys = 0;  // set while an open builds its SELECT
    // Action queries: the WHERE clause of a single UPDATE or DELETE, the
    // statement and the count of its rows, running them, and the row-by-row
    // runs.
    long ActionConditionClause(KZSTRING& out);
    long ActionSetClause(KZSTRING& out);
    // An update-to expression of texts joined by "&" (text columns of the
    // one source, quoted texts) as the data source's "||"; false, and sql
    // empty, for any other expression. joined receives the columns read.
    bool ConcatAsSql(KZSYNTAXTREE* tree, std::string& sql, std::vector<KZQUERYCOLUMN*>* joined);
    long ActionStatement(const char* verb, bool update, KZSTRING& statement, KZSTRING& counting);
    // probe: a count of the rows whose new values the row path would treat
    // otherwise (empty: none). With rowByRow, a probe that counts a row or
    // a statement the data source refuses writes nothing and sets it; the
    // caller then goes row by row, already asked.
    long RunActionStatement(const KZSTRING& statement, const KZSTRING& counting, const char* caption,
                            const char* question, const std::string& probe = std::string(),
                            bool* rowByRow = nullptr);
    long UpdateRowByRow(long count);
    // A row run's row whose one table has its connection kept and its set
    // open and checked may be found again, compared and written in one
    // request to the table's connection (UpdateInOneRequest).
    bool RowInOneRequest();
    // Locks, checks and writes the current row with the values set since it
    // was read, as Lock and Update would, in one request; tried false when
    // the row has no such way (nothing done, the values stay set).
    long UpdateInOneRequest(bool& tried);
    // The query's view of a row just written (the end of Update).
    long AfterRowWritten();
    long CommitTableSets();
    void ReleaseTableConnections();
    long DeleteRowByRow(long count);
    std::vector<std::pair<std::string, std::string>> savedExpressions;
    // A column that the last CopyToTable wrote, with its data-source
    // expression before the copy and its physical name in the copy.
    struct CopiedColumn {
        KZQUERYCOLUMN* column;
        std::string before;
        std::string physical;
    };
    std::vector<CopiedColumn> copiedColumns;
    long CopyRowsInto(KZDATABASE* target, const char* name, const char* connectString, KZSTRING& table);
    long LocalPath(long& firstTableMade);
    long DropWorkTables();
    long WorkTableStatement(const char* prefix, const char* table, std::string& sql);
    long uniqueKeysBeforeOpen = -1;
    // Names the host did not know during this open: not asked again.
    std::set<std::string> unknownHostNames;
    // The value of a column a name resolved to, and an expression text
    // evaluated over the current row (through the local pass's bound trees
    // while one runs).
    // name is the reference as written, else the one of via (a column with a source).
    long MatchedColumnValue(KZQUERYCOLUMN* match, const char* name, const KZQUERYCOLUMN* via, KZSTRING& value,
                            long& type, long typesOnly);
    // The calculated column whose expression is being evaluated: a name in
    // it that is the column's own name (an alias equal to a parameter's
    // name) cannot mean the column itself. A column that is nothing but its
    // own name names a column the sources lack.
    KZQUERYCOLUMN* computing = nullptr;
    static bool IsOwnAlias(const KZQUERYCOLUMN* c, const KZQUERYCOLUMN* owner) {
        return c == owner && !c->source && c->expression.IComp(c->name.Text()) != 0;
    }
    bool IsOwnName(const KZQUERYCOLUMN* c) const { return IsOwnAlias(c, computing); }
    long EvaluateExpressionText(const char* expr, KZSTRING& value, long& type, long typesOnly);
    // Set while a local pass runs (kzquerylocal.cpp): its expressions parsed
    // once, with their names bound to columns.
    class LocalBindings;
    LocalBindings* localBindings = nullptr;
    // During the HAVING pass only the columns with a total function hold
    // values: a name that also names a column of the WHERE pass means the
    // total's column.
    bool havingPass = false;
    bool TakesName(const KZQUERYCOLUMN* c) const { return !havingPass || c->totalFunction != KZTOTAL_NONE; }
    // The bound expressions of the calculated columns a fetch evaluates,
    // from the first such fetch to Close.
    struct LocalBindingsDeleter {
        void operator()(LocalBindings* bindings) const;
    };
    std::unique_ptr<LocalBindings, LocalBindingsDeleter> fetchBindings;
    // The column a name of an expression stands for during this open, when
    // the host does not know the name and exactly one column has it; else
    // null (the name is then resolved on every evaluation).
    KZQUERYCOLUMN* BindName(const char* name);
    long ConditionExprText(KZQUERYCOLUMN* column, KZQUERYCONDITION* condition, std::string& out);
    long TypeDateParameters(KZSYNTAXTREE* tree);
    bool CriteriaNameOtherColumns(const KZQUERYCOLUMN* column);
    // Work tables made by this open that are not yet dropped (the work
    // data source's physical names).
    std::vector<std::string> workTables;
    // Sizes of the row-log files and the cursor's row, kept while open so
    // that a sequential read needs neither a seek to learn them nor an
    // absolute fetch.
    unsigned long logRecordEnd = 0;
    long logIndexEntries = 0;
    long cursorRow = 0;  // expression, data-source expression while open

    // Joins and relation flags between the two sources of a join.
    void SetSavedFlag(KZQUERYJOIN* join, long value);
    // The column with a total function over an aggregate call of HAVING.
    long AggregateColumn(KZQUERYCOLUMN** out, KZSYNTAXTREE* call, long totalFunction);
    long WhereTerm(KZSYNTAXTREE* term, long row, long clauseMode);
    long WriteConditions(KZSTRING& sql, bool having);
};

// Total function of an aggregate name (COUNT .. MAX, any case); 0 for others.
long TotalFunctionOfName(const char* name);
