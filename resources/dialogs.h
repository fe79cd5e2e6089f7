// The engine's dialog templates, compiled in beside the string table and
// registered with the platform's dialog layer when the engine loads.
// Read-only data; any thread may call.
#pragma once

#include <cstddef>

#include "platform/dialog.h"

namespace resources {

// The engine's templates: 101 and 102 (object name; 102 also asks for a
// value), 109 and 113 (choose from a list), 112 (Oracle login), 114 (dBase
// directory), 121 (table to attach); and 0x0FD1, the system's file dialog.
const platform::DialogTemplate* EngineDialogs(std::size_t& count);

}  // namespace resources
