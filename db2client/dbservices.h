// Database services of the DB2 client: start and stop using a database,
// start and stop the database manager, and scan the database directory.
// A database is a PostgreSQL database on the server that the standard PG*
// environment variables name; credentials come from libpq's own means.
#pragma once

#include "db2client/esql.h"

extern "C" {

// One entry of the database directory, blank-padded texts.
struct DbsDirEntry {
  char alias[8];        // offset 0
  char dbname[8];       // offset 8
  char drive[2];        // offset 16
  char intname[8];      // offset 18
  char nodename[8];     // offset 26
  char dbtype[20];      // offset 34
  char comment[30];     // offset 54
  int16_t codepage;     // offset 84
  char type;            // offset 86: '1' local
  char reserved;
};
static_assert(offsetof(DbsDirEntry, comment) == 54, "directory entry layout");

// Starts using database `name` for this process (use 'S' shared, 'X'
// exclusive); an empty or null password takes libpq's own. Ends any
// database in use first. Server not reachable: -1032; no such database:
// -1013; login refused: -30082.
int32_t DbsStartUsing(const char* name, const char* password, const char* use,
                      EsqlCommArea* sqlca);
// Stops using the database; the open unit of work is rolled back.
int32_t DbsStopUsing(EsqlCommArea* sqlca);

// The database manager is the server: start answers 0 when it is reachable,
// -1032 when not; stop answers 0, or -1025 while a database is in use.
int32_t DbsStartManager(void);
int32_t DbsStopManager(void);

// Scans the directory: the server's databases whose names fit an alias.
int32_t DbsOpenDirScan(char drive, uint16_t* handle, uint16_t* count,
                       EsqlCommArea* sqlca);
// *entry points to the next entry (valid until the scan is closed);
// past the last entry the SQLCODE is 1014.
int32_t DbsGetNextDirEntry(uint16_t handle, DbsDirEntry** entry,
                           EsqlCommArea* sqlca);
int32_t DbsCloseDirScan(uint16_t handle, EsqlCommArea* sqlca);

// The caller's check, asked while a request waits for the server: nonzero
// cancels the statement in progress (it is rolled back, SQLCODE -952). A
// request begun while the check already answers nonzero is not cancelled.
// Process-wide; null: none.
void DbsSetStopCheck(int (*check)());

}  // extern "C"
