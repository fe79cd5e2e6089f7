// Physical names put into SQL the engine builds.
//
// A physical name read from a stored design or an outside catalogue is
// either checked or delimited before it goes into a statement, so that no
// such name can change what the statement does:
//   - a plain identifier is a letter or '_', then letters, digits, '_',
//     '$', '#', '@'; it goes in as it is;
//   - the DB2 kinds: a table is "name" or "owner.name"; a part that is not
//     a plain identifier goes in as a delimited identifier with its '"'
//     doubled, and so does such a column name;
//   - Oracle (kind 2), over SQLite, whose unknown delimited names read as
//     text constants: every part and column must be a plain identifier;
//   - dBase (kind 3): a table must be a plain table path
//     (IsPlainDbaseTablePath) and goes in delimited; a column must be a
//     plain identifier.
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
