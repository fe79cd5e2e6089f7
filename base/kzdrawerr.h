// Failure reporting shared by the drawing utilities (internal to base/).
#pragma once

namespace kzdraw {

constexpr const char* kModule = "utility";

// Records the failed step's window-system error with LogPmErr and returns
// its id; never 0, also when the error record is unavailable.
long Failed(long line);

}  // namespace kzdraw
