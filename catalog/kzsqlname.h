// Physical names put into SQL the engine builds.
//
// A physical name read from a stored design or an outside catalogue is
// either checked or delimited before it goes into a statement, so that no
// such name can change what the statement does:
//   - a plain identifier is a letter or '_', then letters, digits, '_',
//     '$', '#', '@'; it goes in as it is, unless it is a word of the kind's
//     SQL (IsSqlWord), which goes in delimited on every kind (a column
//     ORDER of a .DBF file as "ORDER");
//   - the DB2 kinds: a table is "name" or "owner.name"; a part that is not
//     a plain identifier, or holds lower-case letters (the server folds
//     unquoted names), goes in as a delimited identifier with its '"'
//     doubled, and so does such a column name;
//   - Oracle (kind 2), over SQLite, whose unknown delimited column names
//     read as text constants: table parts are delimited like the DB2
//     kinds', a column must be a plain identifier;
//   - dBase (kind 3): a table must be a table path without control bytes
//     or '"' (IsPlainDbaseTablePath) and goes in delimited; a column must be
//     a plain identifier.
// An empty name or part is refused.
//
// Every function returns 0 or -9999 recorded in the calling thread's error
// state.
#pragma once

#include <string>

// Appends the table name to sql as the data-source kind reads it.
long AppendSqlTableName(std::string& sql, long kind, const char* physicalName);
// Appends a column name to sql.
long AppendSqlColumnName(std::string& sql, long kind, const char* physicalName);

// The name as it goes into the kind's SQL in the query engine's
// statements: as it is when the data source reads it bare (so that plain
// names keep their text), else as the two functions above write it.
long SqlTableText(std::string& out, long kind, const char* physicalName);
long SqlColumnText(std::string& out, long kind, const char* physicalName);

// True when the name, without regard to case, is a word that the kind's
// data source or the engine's own SQL reads as part of the language
// (ORDER, GROUP, CHECK, SELECT, WHEN, USER, ...), so that it cannot stand
// unquoted as a table, column or key name. Physical names are never such a
// word.
bool IsSqlWord(long kind, const char* name);
