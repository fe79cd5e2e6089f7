// What the benchmarks that need PostgreSQL share: a connection that ends the
// program with a clear message when the server cannot be reached, a
// statement that must succeed, a scratch database named after the process,
// and the 10-column table of generated rows the fetch benchmarks read.
// Needs the PG* environment of a server (scripts/pg-server start).
#pragma once

#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pgscratch {

// False, with the command to run, when no PG* environment names a server.
inline bool HaveServer() {
    if (std::getenv("PGHOST") || std::getenv("PGPORT")) return true;
    std::fprintf(stderr, "No PG* environment: eval \"$(scripts/pg-server start)\" first\n");
    return false;
}

inline PGconn* Connect(const char* db) {
    const char* keys[] = {"dbname", nullptr};
    const char* vals[] = {db, nullptr};
    PGconn* c = PQconnectdbParams(keys, vals, 0);
    if (PQstatus(c) != CONNECTION_OK) {
        std::fprintf(stderr, "cannot reach the PostgreSQL server (eval \"$(scripts/pg-server start)\"): %s",
                     PQerrorMessage(c));
        std::exit(1);
    }
    PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return c;
}

inline void Run(PGconn* c, const std::string& sql) {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK) {
        std::fprintf(stderr, "%s: %s", sql.c_str(), PQerrorMessage(c));
        std::exit(1);
    }
    PQclear(r);
}

// Creates an empty database named prefix followed by the process id and
// returns its name.
inline std::string CreateDatabase(const char* prefix) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%06x", prefix, static_cast<unsigned>(getpid()) & 0xffffff);
    PGconn* admin = Connect("postgres");
    Run(admin, std::string("DROP DATABASE IF EXISTS ") + buf);
    Run(admin, std::string("CREATE DATABASE ") + buf);
    PQfinish(admin);
    return buf;
}

inline void DropDatabase(const std::string& name) {
    PGconn* admin = Connect("postgres");
    Run(admin, "DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
    PQfinish(admin);
}

// Every column of FETCHBENCH, in table order.
constexpr const char* kFetchQuery = "SELECT ID, QTY, AMOUNT, RATE, CODE, NAME, DAY, TM, TS, NOTE FROM FETCHBENCH";

// FETCHBENCH in database db: rows of ten columns of every common type.
inline void CreateFetchTable(const std::string& db, long rows) {
    PGconn* c = Connect(db.c_str());
    Run(c,
        "CREATE TABLE fetchbench (id integer, qty smallint, amount numeric(11,2), rate float8, code char(10), "
        "name varchar(30), day date, tm time, ts timestamp, note varchar(40))");
    Run(c, "INSERT INTO fetchbench SELECT g, g % 1000, g * 1.25, g / 7.0, 'C' || (g % 97), 'name ' || g, "
           "date '2020-01-01' + g % 1000, time '08:00' + (g % 3600) * interval '1 second', "
           "timestamp '2020-01-01' + g * interval '1 second', 'note ' || g FROM generate_series(1, " +
               std::to_string(rows) + ") g");
    Run(c, "VACUUM ANALYZE fetchbench");
    PQfinish(c);
}

// A scratch database named after prefix holding FETCHBENCH with rows rows;
// returns its name.
inline std::string CreateFetchDatabase(const char* prefix, long rows) {
    const std::string name = CreateDatabase(prefix);
    CreateFetchTable(name, rows);
    return name;
}

}  // namespace pgscratch
