// The engine's string table: the message catalogue 95-1000,
// compiled in. Read-only data; any thread may call.
#pragma once

namespace resources {

// The text of string id, null when the table holds none.
const char* EngineString(long id);

}  // namespace resources
