// The system catalogues that each DB2 kind's programs read, as views over
// PostgreSQL's catalogue: SYSIBM (DB2/2, DB2/MVS), SYSTEM (SQL/DS) and QSYS2
// (DB2/400). A name the server folded (lower case, plain) reads upper case,
// as DB2 folds it. A name that would read the same unquoted (plain, upper
// case: made quoted, as "ID") or that starts with '"' reads delimited, its
// '"' doubled, so that it is not taken for a folded name; any other name
// (mixed case, blanks, quotes) reads as it is. Either way it reaches its
// table again delimited. Creators are
// blank-padded CHAR values so that LIKE patterns padded to the creator width
// match as on DB2.
#include <string>

#include "db2client/client.h"

namespace db2c {
namespace {

// Stored as the comment on schema qsys2 once the views are built. EnsureCatalogViews rebuilds
// whenever the comment differs, so a change to kViews needs a new marker, or databases that
// already carry this one keep their old views.
constexpr const char* kMarker = "vlm catalogue 3";

// Runs as one statement string inside EnsureCatalogViews' transaction. The DROP with CASCADE also
// removes views built on these, so every view is made anew. dbname gives orders as ORDERS, ID as
// "ID" and Mixed Name unchanged. Creators are padded to at least 8 characters (10 in qsys2), so
// PUBLIC reads as PUBLIC plus two blanks. For numeric(10,2) the typmod is 655366: less 4 and
// shifted right 16 it gives length 10, and its low 11 bits give scale 2. Index colnames read +A-B
// for A ascending and B descending, and system.sysindexes writes them as +A,-B.
constexpr const char* kViews = R"SQL(
CREATE SCHEMA IF NOT EXISTS sysibm;
CREATE SCHEMA IF NOT EXISTS system;
CREATE SCHEMA IF NOT EXISTS qsys2;
DROP VIEW IF EXISTS sysibm.systables, sysibm.syscolumns, sysibm.sysindexes, sysibm.syskeys,
  system.syscatalog, system.syscolumns, system.sysindexes,
  qsys2.systables, qsys2.syscolumns, qsys2.qadbxref CASCADE;
CREATE OR REPLACE FUNCTION sysibm.dbname(name text) RETURNS text LANGUAGE sql IMMUTABLE AS
$$SELECT CASE WHEN name ~ '^[a-z_][a-z0-9_$#@]*$' THEN upper(name)
              WHEN name ~ '^[A-Z_][A-Z0-9_$#@]*$' OR name LIKE '"%' THEN '"' || replace(name, '"', '""') || '"'
              ELSE name END$$;
CREATE VIEW sysibm.systables AS
SELECT sysibm.dbname(c.relname)::varchar(128) AS name,
       rpad(sysibm.dbname(n.nspname), greatest(8, length(n.nspname)))::bpchar AS creator,
       (CASE WHEN c.relkind IN ('v', 'm') THEN 'V' ELSE 'T' END)::char(1) AS type,
       c.relnatts::smallint AS colcount,
       coalesce(obj_description(c.oid, 'pg_class'), '')::varchar(254) AS remarks
FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE c.relkind IN ('r', 'v', 'm', 'p', 'f')
  AND n.nspname NOT IN ('pg_catalog', 'information_schema')
  AND n.nspname NOT LIKE 'pg\_toast%' AND n.nspname NOT LIKE 'pg\_temp%';
CREATE VIEW sysibm.syscolumns AS
SELECT sysibm.dbname(a.attname)::varchar(128) AS name,
       sysibm.dbname(c.relname)::varchar(128) AS tbname,
       rpad(sysibm.dbname(n.nspname), greatest(8, length(n.nspname)))::bpchar AS tbcreator,
       (a.attnum - 1)::smallint AS colno,
       rpad(CASE a.atttypid
              WHEN 23 THEN 'INTEGER' WHEN 21 THEN 'SMALLINT' WHEN 16 THEN 'SMALLINT'
              WHEN 20 THEN 'DECIMAL' WHEN 700 THEN 'FLOAT' WHEN 701 THEN 'FLOAT'
              WHEN 1700 THEN CASE WHEN a.atttypmod >= 4 THEN 'DECIMAL' ELSE 'FLOAT' END
              WHEN 1042 THEN 'CHAR'
              WHEN 1043 THEN CASE WHEN a.atttypmod BETWEEN 5 AND 4004 THEN 'VARCHAR' ELSE 'LONGVAR' END
              WHEN 25 THEN 'LONGVAR' WHEN 17 THEN 'LONGVAR'
              WHEN 1082 THEN 'DATE' WHEN 1083 THEN 'TIME'
              WHEN 1114 THEN 'TIMESTMP' WHEN 1184 THEN 'TIMESTMP'
              ELSE upper(format_type(a.atttypid, NULL)) END, 8)::bpchar AS coltype,
       (CASE a.atttypid
          WHEN 23 THEN 4 WHEN 21 THEN 2 WHEN 16 THEN 2 WHEN 20 THEN 19
          WHEN 700 THEN 4 WHEN 701 THEN 8
          WHEN 1700 THEN CASE WHEN a.atttypmod >= 4 THEN ((a.atttypmod - 4) >> 16) & 65535 ELSE 8 END
          WHEN 1042 THEN a.atttypmod - 4
          WHEN 1043 THEN CASE WHEN a.atttypmod BETWEEN 5 AND 4004 THEN a.atttypmod - 4 ELSE 32700 END
          WHEN 1082 THEN 4 WHEN 1083 THEN 3 WHEN 1114 THEN 10 WHEN 1184 THEN 10
          ELSE 32700 END)::smallint AS length,
       (CASE WHEN a.atttypid = 1700 AND a.atttypmod >= 4 THEN (a.atttypmod - 4) & 2047 ELSE 0 END)::smallint AS scale,
       (CASE WHEN a.attnotnull THEN 'N' ELSE 'Y' END)::char(1) AS nulls,
       coalesce(col_description(c.oid, a.attnum), '')::varchar(254) AS remarks
FROM pg_catalog.pg_attribute a
  JOIN pg_catalog.pg_class c ON c.oid = a.attrelid
  JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE a.attnum > 0 AND NOT a.attisdropped AND c.relkind IN ('r', 'v', 'm', 'p', 'f')
  AND n.nspname NOT IN ('pg_catalog', 'information_schema')
  AND n.nspname NOT LIKE 'pg\_toast%' AND n.nspname NOT LIKE 'pg\_temp%';
CREATE VIEW sysibm.sysindexes AS
SELECT sysibm.dbname(ic.relname)::varchar(128) AS name,
       rpad(sysibm.dbname(n.nspname), greatest(8, length(n.nspname)))::bpchar AS creator,
       sysibm.dbname(tc.relname)::varchar(128) AS tbname,
       rpad(sysibm.dbname(n.nspname), greatest(8, length(n.nspname)))::bpchar AS tbcreator,
       (CASE WHEN i.indisprimary THEN 'P' WHEN i.indisunique THEN 'U' ELSE 'D' END)::char(1) AS uniquerule,
       coalesce((SELECT string_agg(CASE WHEN (i.indoption[k.ord - 1] & 1) = 1 THEN '-' ELSE '+' END
                                   || sysibm.dbname(a.attname), '' ORDER BY k.ord)
                 FROM unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord)
                 JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum),
                '')::varchar(640) AS colnames,
       i.indnkeyatts::smallint AS colcount
FROM pg_catalog.pg_index i
  JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid
  JOIN pg_catalog.pg_class tc ON tc.oid = i.indrelid
  JOIN pg_catalog.pg_namespace n ON n.oid = tc.relnamespace
WHERE n.nspname NOT IN ('pg_catalog', 'information_schema')
  AND n.nspname NOT LIKE 'pg\_toast%' AND n.nspname NOT LIKE 'pg\_temp%';
CREATE VIEW sysibm.syskeys AS
SELECT sysibm.dbname(ic.relname)::varchar(128) AS ixname,
       rpad(sysibm.dbname(n.nspname), greatest(8, length(n.nspname)))::bpchar AS ixcreator,
       sysibm.dbname(a.attname)::varchar(128) AS colname,
       (a.attnum - 1)::smallint AS colno,
       k.ord::smallint AS colseq,
       (CASE WHEN (i.indoption[k.ord - 1] & 1) = 1 THEN 'D' ELSE 'A' END)::char(1) AS ordering
FROM pg_catalog.pg_index i
  JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid
  JOIN pg_catalog.pg_namespace n ON n.oid = ic.relnamespace
  CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord)
  JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum
WHERE n.nspname NOT IN ('pg_catalog', 'information_schema')
  AND n.nspname NOT LIKE 'pg\_toast%' AND n.nspname NOT LIKE 'pg\_temp%';
CREATE VIEW system.syscatalog AS
SELECT name AS tname, creator,
       (CASE type WHEN 'V' THEN 'V' ELSE 'R' END)::char(1) AS tabletype,
       (CASE type WHEN 'V' THEN 'V' ELSE 'R' END)::char(1) AS type,
       colcount AS ncols, remarks
FROM sysibm.systables;
CREATE VIEW system.syscolumns AS
SELECT name AS cname, tbname AS tname, tbcreator AS creator, colno,
       (CASE rtrim(coltype) WHEN 'LONGVAR' THEN 'LNGVCHAR' ELSE coltype END)::bpchar AS coltype,
       (CASE rtrim(coltype) WHEN 'DECIMAL' THEN length || ',' || scale ELSE length::text END)::varchar(12) AS length,
       nulls, remarks
FROM sysibm.syscolumns;
CREATE VIEW system.sysindexes AS
SELECT name AS iname, creator AS icreator, tbname AS tname, tbcreator AS creator,
       (CASE WHEN uniquerule IN ('P', 'U') THEN 'U' ELSE 'D' END)::char(1) AS indextype,
       (CASE uniquerule WHEN 'P' THEN 'P' ELSE ' ' END)::char(1) AS keytype,
       regexp_replace(colnames, '(.)([+-])', '\1,\2', 'g')::varchar(640) AS colnames
FROM sysibm.sysindexes;
CREATE VIEW qsys2.systables AS
SELECT name, rpad(rtrim(creator), greatest(10, length(rtrim(creator))))::bpchar AS system_table_schema,
       rtrim(creator)::varchar(128) AS table_schema, name AS table_name, type, remarks
FROM sysibm.systables;
CREATE VIEW qsys2.syscolumns AS
SELECT name, tbname, rpad(rtrim(tbcreator), greatest(10, length(rtrim(tbcreator))))::bpchar AS system_table_schema,
       colno, coltype, length, scale, nulls, remarks
FROM sysibm.syscolumns;
CREATE VIEW qsys2.qadbxref AS
SELECT system_table_schema AS dbxlib, rpad(name, greatest(10, length(name)))::bpchar AS dbxfil,
       (CASE type WHEN 'V' THEN 'V' ELSE 'D' END)::char(1) AS dbxtyp
FROM qsys2.systables;
GRANT USAGE ON SCHEMA sysibm, system, qsys2 TO PUBLIC;
GRANT SELECT ON ALL TABLES IN SCHEMA sysibm, system, qsys2 TO PUBLIC;
)SQL";

// Runs a command whose result is only wrapped in a PgResult and dropped. Its status is never
// looked at, so a failed BEGIN, ROLLBACK or COMMIT goes unnoticed here.
void Run(PGconn* conn, const char* sql) { PgResult(PQexec(conn, sql)); }

}  // namespace

// Makes sure the catalogue views of the current marker exist in the connected database. Everything
// runs in one transaction that first takes a transaction-level advisory lock on a key every caller
// shares. A second session therefore waits until the first commits or rolls back, and then finds
// the marker. The views and the marker comment are written in that same transaction, so a failed
// script leaves neither.
void EnsureCatalogViews(PGconn* conn) {
  // One session at a time checks and creates; the others then find them.
  Run(conn, "BEGIN;SELECT pg_advisory_xact_lock(7315020)");
  // A missing qsys2 schema gives no row, and a schema without the marker comment gives a different
  // text. Both count as not current, and so does a failed query.
  PgResult have(PQexec(conn,
                       "SELECT obj_description(oid, 'pg_namespace') FROM pg_namespace "
                       "WHERE nspname = 'qsys2'"));
  // Current only for exactly one row whose text equals kMarker. Any other marker text makes the
  // script run again.
  bool current = have && PQresultStatus(have.get()) == PGRES_TUPLES_OK && PQntuples(have.get()) == 1 &&
                 std::string(PQgetvalue(have.get(), 0, 0)) == kMarker;
  if (!current) {
    // The COMMENT is appended as the last statement, so it runs only if every view was created.
    // kMarker holds no quote, so it needs no escaping.
    std::string script = kViews;
    script += "COMMENT ON SCHEMA qsys2 IS '";
    script += kMarker;
    script += "'";
    PgResult r(PQexec(conn, script.c_str()));
    // For a string of several statements, libpq stops at the first error and returns that error,
    // else it returns the last command's result. COMMAND_OK here therefore means the whole script
    // ran.
    if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
      // Without the right to create them the views stay missing; programs
      // that read them get the server's error then.
      Run(conn, "ROLLBACK");
      // The rollback also frees the advisory lock. The next session to call takes the lock and
      // tries again.
      return;
    }
  }
  // Ends the transaction in both the current and the freshly built case, which makes the views
  // visible and frees the lock.
  Run(conn, "COMMIT");
}

}  // namespace db2c
