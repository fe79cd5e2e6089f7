// Words of the data sources' SQL that a name cannot be unquoted: SQLite's
// (the dBase and Oracle kinds) and those of the server behind the DB2
// kinds, each with the words of the engine's own SQL (ORDER, GROUP, CHECK,
// SELECT, WHEN, USER, ...). Names are compared without regard to case.
#pragma once

#include <string_view>

bool IsSqliteWord(std::string_view name);
bool IsServerSqlWord(std::string_view name);
