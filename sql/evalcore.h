// Internals shared by the evaluator's sources.
#pragma once

#include "base/kznumber.h"

// Types 3, 5 and 6: timestamps, dates and times.
bool IsDateType(long type);
// The number a value stands for: a date's Julian day, a time's day
// fraction, a timestamp's sum of both, a number's own value.
void StoredNumber(const char* text, long type, KZNUMBER& out);
