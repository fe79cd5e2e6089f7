// Comparing a typed text with a value of any value class (search).
#pragma once

#include "base/kzstring.h"

// Sets result below 0, 0 or above 0 as text sorts below, equal to or above
// the value; returns 0.
// - mode 0 and a number, date, time or timestamp: the value reads the text
//   with its own Str and the two compare by value (KZNUMBER::Compare); a
//   text that does not read counts as the null value, which sorts first,
//   except that against a null value it gives 1.
// - otherwise the value's edit text and the typed text compare, both
//   upper-cased (ASCII) unless matchCase: both empty 0, text empty -1,
//   value empty 1; mode 1 compares text with as many leading characters of
//   the value (0 when the value starts with it), mode 2 gives 0 when the
//   value contains text and 1 otherwise, any other mode compares bytes.
// The value is the same afterwards.
long CompareDataToString(KZSTRING& value, const char* text, unsigned long matchCase, long mode, long& result);
