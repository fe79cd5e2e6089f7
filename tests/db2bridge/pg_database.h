// A PostgreSQL database of its own for a test program, on the server the
// PG* environment names, dropped when the program ends.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace testpg {

// Name of this process's database (at most 8 characters, unique among the
// processes running now), created on first use. Fails the program when no
// server is configured or reachable.
const std::string& Database();

// Runs sql on this process's database over a connection of its own and
// returns the first column of the first row ("" when none); fails the
// test on an error.
std::string Query(const std::string& sql);

// Runs sql on the maintenance database.
void Admin(const std::string& sql);

}  // namespace testpg
