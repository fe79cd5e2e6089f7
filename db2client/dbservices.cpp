// Database services: using a database, the database manager and the
// database directory.
#include <cstring>
#include <string>

#include "db2client/client.h"

using namespace db2c;

namespace {

// Copies at most width bytes of src and fills the rest of the field with blanks, writing no
// terminating NUL; for example, width 8 and "sample" give "sample" followed by two blanks, and a
// ten-byte name keeps only its first eight bytes.
void Pad(char* dst, size_t width, const char* src) {
  size_t n = std::min(std::strlen(src), width);
  std::memset(dst, ' ', width);
  std::memcpy(dst, src, n);
}

}  // namespace

extern "C" {

int32_t DbsStartUsing(const char* name, const char* password, const char* use, EsqlCommArea* sqlca) {
  Client& c = TheClient();
  std::lock_guard lock(c.mu);
  (void)use;  // the server has no exclusive use of a database
  // An empty name is refused before the current connection is touched, so the database in use
  // stays in use.
  if (!name || !*name) {
    Report(c, sqlca, -1001, "The database name is not valid.", "2E000");
    return -1001;
  }
  // Everything tied to the old connection's server objects goes with it: the read-ahead FETCH, the
  // put-off CLOSEs, cursors, prepared sections and the cached binary columns; bound packages and
  // directory scans are kept.
  if (c.conn) {
    c.pending = nullptr;
    c.closes.clear();
    c.conn.reset();  // ends its unit of work with a rollback
    c.cursors.clear();
    c.sections.clear();
    c.database.clear();
    c.binaryColumns.clear();
  }
  std::string message;
  PgConn conn;
  int32_t code = OpenConnection(name, password, conn, message);
  // A failed open leaves no connection at all, since the old one is already ended; the SQLSTATE
  // follows the SQLCODE, and any code other than -1013 or -30082 reports 08001.
  if (code) {
    Report(c, sqlca, code, message, code == -1013 ? "3D000" : code == -30082 ? "28000" : "08001");
    return code;
  }
  // The views are made before the connection is stored, and the first unit of work is begun right
  // after.
  EnsureCatalogViews(conn.get());
  c.conn = std::move(conn);
  c.database = name;
  EnsureUnitOfWork(c);
  Report(c, sqlca, 0, "");
  return 0;
}

int32_t DbsStopUsing(EsqlCommArea* sqlca) {
  Client& c = TheClient();
  std::lock_guard lock(c.mu);
  if (!c.conn) {
    Report(c, sqlca, -1024, "A database connection does not exist.", "08003");
    return -1024;
  }
  // Same teardown as in DbsStartUsing.
  c.pending = nullptr;
  c.closes.clear();
  c.conn.reset();
  c.cursors.clear();
  c.sections.clear();
  c.database.clear();
  c.binaryColumns.clear();
  Report(c, sqlca, 0, "");
  return 0;
}

int32_t DbsStartManager(void) {
  Client& c = TheClient();
  std::lock_guard lock(c.mu);
  // With a connection open the server is plainly reachable; otherwise PQping uses libpq's
  // defaults, and a server that rejects connections still counts as started.
  if (c.conn) return 0;
  PGPing ping = PQping("");
  return ping == PQPING_OK || ping == PQPING_REJECT ? 0 : -1032;
}

int32_t DbsStopManager(void) {
  Client& c = TheClient();
  std::lock_guard lock(c.mu);
  // Nothing is stopped; only a database in use makes the stop fail.
  return c.conn ? -1025 : 0;
}

int32_t DbsOpenDirScan(char, uint16_t* handle, uint16_t* count, EsqlCommArea* sqlca) {
  Client& c = TheClient();
  std::lock_guard lock(c.mu);
  if (!handle || !count) {
    Report(c, sqlca, -1, "Invalid null parameter.");
    return -1;
  }
  // The server's databases, read over the open connection or, without one,
  // over a connection to libpq's default database.
  PgConn own;
  // A read-ahead FETCH must be collected before this query can use the shared connection.
  Drain(c);
  PGconn* conn = c.conn.get();
  if (!conn) {
    std::string message;
    const char* keys[] = {"application_name", nullptr};
    const char* vals[] = {"vlmdb2", nullptr};
    own.reset(PQconnectdbParams(keys, vals, 0));
    if (!own || PQstatus(own.get()) != CONNECTION_OK) {
      message = own ? PQerrorMessage(own.get()) : "out of memory";
      while (!message.empty() && message.back() == '\n') message.pop_back();
      Report(c, sqlca, -1032, message, "08001");
      return -1032;
    }
    conn = own.get();
  }
  // Only databases that accept connections, are not templates and have names of at most 8 bytes,
  // so each name fits the alias field uncut.
  PgResult r(PQexec(conn,
                    "SELECT datname, coalesce(shobj_description(oid, 'pg_database'), '') FROM pg_database "
                    "WHERE datallowconn AND NOT datistemplate AND octet_length(datname) <= 8 ORDER BY datname"));
  if (!r || PQresultStatus(r.get()) != PGRES_TUPLES_OK) {
    const char* s = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    std::string message = PQerrorMessage(conn);
    Report(c, sqlca, SqlCodeOf(s), message, s ? s : "");
    return SqlCodeOf(s);
  }
  DirScan scan;
  for (int i = 0; i < PQntuples(r.get()); ++i) {
    DbsDirEntry e;
    // Blanking the whole entry leaves the fields not set below, such as intname and nodename, as
    // blanks.
    std::memset(&e, ' ', sizeof e);
    Pad(e.alias, sizeof e.alias, PQgetvalue(r.get(), i, 0));
    Pad(e.dbname, sizeof e.dbname, PQgetvalue(r.get(), i, 0));
    Pad(e.drive, sizeof e.drive, "0");
    Pad(e.dbtype, sizeof e.dbtype, "PostgreSQL");
    Pad(e.comment, sizeof e.comment, PQgetvalue(r.get(), i, 1));
    e.codepage = 1208;
    e.type = '1';
    scan.entries.push_back(e);
  }
  uint16_t h = c.nextScan++;
  // Handles count up and skip 0 when the counter wraps.
  if (c.nextScan == 0) c.nextScan = 1;
  *count = static_cast<uint16_t>(scan.entries.size());
  c.scans[h] = std::move(scan);
  *handle = h;
  Report(c, sqlca, 0, "");
  return 0;
}

int32_t DbsGetNextDirEntry(uint16_t handle, DbsDirEntry** entry, EsqlCommArea* sqlca) {
  Client& c = TheClient();
  std::lock_guard lock(c.mu);
  auto it = c.scans.find(handle);
  if (it == c.scans.end() || !entry) {
    Report(c, sqlca, -1015, "The directory scan is not open.");
    return -1015;
  }
  DirScan& s = it->second;
  // Past the last entry every call answers +1014; the scan stays open until it is closed.
  if (s.next >= s.entries.size()) {
    Report(c, sqlca, 1014, "There are no more entries in the database directory.");
    return 1014;
  }
  *entry = &s.entries[s.next++];
  Report(c, sqlca, 0, "");
  return 0;
}

int32_t DbsCloseDirScan(uint16_t handle, EsqlCommArea* sqlca) {
  Client& c = TheClient();
  std::lock_guard lock(c.mu);
  // Closing an unknown or already closed handle gives -1015.
  if (c.scans.erase(handle) == 0) {
    Report(c, sqlca, -1015, "The directory scan is not open.");
    return -1015;
  }
  Report(c, sqlca, 0, "");
  return 0;
}

}  // extern "C"
