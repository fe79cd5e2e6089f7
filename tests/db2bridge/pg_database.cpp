/*
 * Gives each test process a PostgreSQL database of its own. Database() creates it on first call
 * through a function-local static Owned, whose destructor drops it when the program exits. Query
 * opens a fresh connection to that database on every call, and Admin does the same on the
 * maintenance database. Connect aborts the whole process when the server cannot be reached, while
 * Run only records a test failure on an SQL error and returns the first cell.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "pg_database.h"

namespace testpg {
namespace {

// Lets unique_ptr close a connection with PQfinish.
struct ConnFree {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnFree>;

Conn Connect(const char* db) {
  const char* keys[] = {"dbname", nullptr};
  const char* vals[] = {db, nullptr};
  // With expand_dbname 0, db is taken as a plain database name; host, port and user come from the
  // PG* environment.
  Conn c(PQconnectdbParams(keys, vals, 0));
  if (PQstatus(c.get()) != CONNECTION_OK) {
    std::fprintf(stderr, "cannot reach the PostgreSQL server: %s\n", PQerrorMessage(c.get()));
    std::abort();
  }
  // Server notices, for example those of DROP DATABASE IF EXISTS, are dropped instead of printed.
  PQsetNoticeProcessor(c.get(), [](void*, const char*) {}, nullptr);
  return c;
}

std::string Run(PGconn* c, const std::string& sql) {
  struct ResFree {
    void operator()(PGresult* r) const { PQclear(r); }
  };
  std::unique_ptr<PGresult, ResFree> r(PQexec(c, sql.c_str()));
  auto st = PQresultStatus(r.get());
  EXPECT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) << sql << ": " << PQerrorMessage(c);
  // The first cell of the first row; "" for commands and for empty results.
  if (st == PGRES_TUPLES_OK && PQntuples(r.get()) > 0) return PQgetvalue(r.get(), 0, 0);
  return {};
}

std::string maintenance() {
  const char* db = std::getenv("PGDATABASE");
  // A set, non-empty PGDATABASE wins; otherwise "postgres".
  return db && *db ? db : "postgres";
}

struct Owned {
  std::string name;
  Owned() {
    // Checked before any connection is tried, so that a missing server setup gives this hint
    // rather than a connection error.
    if (!std::getenv("PGHOST") && !std::getenv("PGPORT")) {
      std::fprintf(stderr,
                   "No PG* environment: start the test server with\n"
                   "  eval \"$(scripts/pg-server start)\"\n");
      std::abort();
    }
    char buf[16];
    // "vt" plus the low 24 bits of the pid in six hex digits: pid 0x12345 gives "vt012345", always
    // 8 characters.
    std::snprintf(buf, sizeof buf, "vt%06x", static_cast<unsigned>(getpid()) & 0xffffff);
    name = buf;
    Conn c = Connect(maintenance().c_str());
    // Drops any database left under the same name so that CREATE cannot fail; FORCE ends sessions
    // still connected to it.
    Run(c.get(), "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    Run(c.get(), "CREATE DATABASE " + name);
  }
  ~Owned() {
    Conn c = Connect(maintenance().c_str());
    // Uses PQexec instead of Run, so that no gtest expectation runs during program exit.
    PQclear(PQexec(c.get(), ("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)").c_str()));
  }
};

}  // namespace

const std::string& Database() {
  static Owned db;
  return db.name;
}

std::string Query(const std::string& sql) {
  Conn c = Connect(Database().c_str());
  return Run(c.get(), sql);
}

void Admin(const std::string& sql) {
  Conn c = Connect(maintenance().c_str());
  Run(c.get(), sql);
}

}  // namespace testpg
