// Physical names put into SQL the engine builds.
//
// A physical name read from a stored design or an outside catalogue is
// either checked or delimited before it goes into a statement, so that no
// such name can change what the statement does:
//   - dBase (kind 3): a table must be a plain table path
//     (IsPlainDbaseTablePath) and goes in as a delimited identifier;
//   - the SQL kinds: a table is "name" or "owner.name"; each part that is a
//     plain identifier (a letter or '_', then letters, digits, '_', '$',
//     '#', '@') goes in as it is, any other part as a delimited identifier
//     with its '"' doubled. Columns follow the same rule on every kind.
// An empty name or part is refused.
//
// Every function returns 0 or -9999 recorded in the calling thread's error
// state.
#pragma once

#include <string>

// Appends the table name to sql as the data-source kind reads it.
long AppendSqlTableName(std::string& sql, long kind, const char* physicalName);
// Appends a column name to sql.
long AppendSqlColumnName(std::string& sql, const char* physicalName);
