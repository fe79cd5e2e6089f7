// Process-wide state of the DB2 client: the one PostgreSQL connection and
// its unit of work, the bound packages, prepared sections and cursors, and
// the message texts of the last results. Every exported call locks it.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "db2client/dbservices.h"
#include "db2client/esql.h"
#include "db2client/sqltext.h"

namespace db2c {

struct PgResultFree {
  void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;
struct PgConnFree {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using PgConn = std::unique_ptr<PGconn, PgConnFree>;

struct Column {
  uint32_t type;
  int32_t typmod;
  std::string name;
};

struct Package {
  std::string token;
  std::map<int16_t, std::string> cursors;  // section -> cursor name (lower case)
};

// An INSERT of one VALUES row ($1..$n) written for many rows in one
// statement: the text before the row, the row, and the statements prepared
// for each count of rows.
struct SetForm {
  std::string head;
  std::string row;
  int markers = 0;
  bool refused = false;  // the server would not prepare it: rows go one by one
  std::map<size_t, std::string> prepared;
  // The same rows as COPY ... FROM STDIN, when the row is the markers $1..$n
  // in order (each value then goes through its column's input function
  // exactly as the INSERT's parameter does); empty otherwise.
  std::string copy;
  std::string copyTable;     // the target's name as the INSERT writes it
  bool copyChecked = false;  // the target was looked at for rules
  bool copyRefused = false;  // the server would not start that COPY
};

// The SetForm of `sql` (markers numbered), or false when it is no INSERT of
// one VALUES row with every marker in that row.
bool SetFormOf(const std::string& sql, int markers, SetForm& form);

struct Section {
  Statement stmt;
  SetForm setForm;  // empty head: rows of a set run one statement each
  std::vector<Column> columns;
  // A statement with parameter markers is prepared on the server once, under
  // this name, and run with new values by every EXECUTE.
  int markers = 0;
  std::string prepared;
  std::vector<uint32_t> paramTypes;  // the server's type of each marker
};

// What one server round trip gave.
struct Outcome {
  int32_t sqlcode = 0;
  std::string message;
  std::string sqlstate;
  PgResult result;  // the wanted statement's result
  long rows = 0;    // rows the wanted statement changed
  long position = 0;  // character position of the error in its statement
};

struct Cursor {
  bool open = false;
  bool hold = false;     // survives a commit (read-only cursors)
  bool blocked = false;  // rows come in blocks; positioned statements refused
  bool done = false;     // the server has no more rows
  bool closedByCommit = false;  // a commit ended it; closing it again is no error
  std::vector<Column> columns;
  PgResult block;
  int row = 0;
  int rows = 0;
  int blockSize = 0;    // rows the next FETCH asks for
  int requested = 0;    // rows the FETCH of the current block asked for
  long served = 0;      // rows handed to the caller since the open
  std::unique_ptr<Outcome> prefetched;  // the next block, read ahead
};

struct DirScan {
  std::vector<DbsDirEntry> entries;
  size_t next = 0;
};

struct Client {
  std::mutex mu;
  PgConn conn;
  std::string database;
  std::map<std::string, Package> packages;  // creator + program name
  std::map<std::pair<std::string, int16_t>, Section> sections;
  std::map<std::string, Cursor> cursors;
  std::unordered_map<const void*, std::pair<int32_t, std::string>> messages;
  std::map<uint16_t, DirScan> scans;
  // Binary (bytea) columns of the tables written to, by the table as
  // written; forgotten when a statement changes definitions.
  std::map<std::string, std::vector<std::string>> binaryColumns;
  uint16_t nextScan = 1;
  uint32_t nextPrepared = 1;
  // A FETCH sent ahead for this cursor while its block is being read; its
  // result is collected before the connection is used for anything else.
  Cursor* pending = nullptr;
  bool pendingSent = false;
  // CLOSE statements of cursors not held over commits, sent in front of the
  // next statement (or alone before any other use of the connection); the
  // end of the unit of work closes those cursors itself.
  std::vector<std::string> closes;
};

Client& TheClient();

// The embedded statement under way on this thread (EsqlStart .. EsqlStop).
struct Embedded {
  EsqlCommArea* sqlca = nullptr;
  Package* package = nullptr;
  std::string packageKey;
  EsqlDescArea* da[9] = {};
  std::string text;
};
Embedded& Current();

// Maps a server SQLSTATE to the DB2 SQLCODE.
int32_t SqlCodeOf(const char* sqlstate);

// Fills sqlca with a result and keeps its full message for EsqlMessageText.
void Report(Client& c, EsqlCommArea* sqlca, int32_t code, const std::string& message,
            const std::string& sqlstate = {});

// Connects to database `name` with libpq's own credentials (or `password`).
// Returns 0 or the SQLCODE, with the message in `message`.
int32_t OpenConnection(const char* name, const char* password, PgConn& out, std::string& message);

// Runs statements (our own, around at most one user statement) so that a
// failure undoes only them, as a DB2 statement undoes only itself; each is
// parsed on its own, so a statement text can never hold a second one.
// `want` is the index of the statement whose result is kept.
Outcome Exec(Client& c, const std::vector<std::string>& statements, int want);

// Runs statements one after another, each inside its own savepoint as Exec
// runs one, in one round trip: a step that fails undoes only itself and the
// steps after it are not run. ran = the steps run (the failed one included);
// the outcomes of those steps. A -911 is left to the caller to act on.
std::vector<Outcome> ExecSteps(Client& c, const std::vector<std::string>& steps, size_t& ran);

// Prepares `sql` (markers written $1, $2, ...) on the server as `name`
// inside a savepoint, as Exec runs a statement; the result describes it.
Outcome PrepareNamed(Client& c, const std::string& name, const std::string& sql);

// Runs the prepared statement `name` with one text value per marker (null
// for NULL) inside a savepoint, so that a failure undoes only this run.
Outcome ExecNamed(Client& c, const std::string& name, const std::vector<const char*>& values,
                  const std::vector<int>& lengths);

// One run's values of a prepared statement: a text per marker (null for
// NULL) and its length.
struct ParamRow {
  std::vector<std::string> texts;
  std::vector<const char*> values;
  std::vector<int> lengths;
};

// Runs the prepared statement `name` once per row of `rows`, in order, as
// that many ExecNamed calls would, sending the rows in sets of a pipeline
// each inside one savepoint. When a row of a set is refused the set is
// undone, the rows before it are sent again and the refused row runs alone,
// so that the result is exactly that of running the rows one by one up to
// the first refused row: `done` = rows run (the refused row's index), and
// the outcome is that row's (rows = rows changed by all of them).
// With a set form, each set is first tried as one statement; when the
// server refuses it the set is undone and goes row by row as above.
Outcome ExecNamedSet(Client& c, const std::string& name, const std::vector<ParamRow>& rows, size_t& done,
                     SetForm* form = nullptr);

// Rolls back the unit of work and ends every cursor, as DB2 does when it
// answers -911.
void RollBackUnitOfWork(Client& c);

// Collects the FETCH sent ahead, if any, into its cursor, and sends the
// CLOSE statements put off.
void Drain(Client& c);

// Sends `fetch` for cur ahead of need.
void Prefetch(Client& c, Cursor& cur, const std::string& fetch);

// Begins the next unit of work when none is open.
void EnsureUnitOfWork(Client& c);

// Creates the DB2 catalogue views in the connected database when missing.
void EnsureCatalogViews(PGconn* conn);

}  // namespace db2c
