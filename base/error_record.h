// The per-thread error record (internal to base/error*.cpp).
#pragma once

#include "base/kzerror.h"

struct KZTHREADERROR {
    long threadId;             // the owning thread (ThreadId)
    unsigned long hab;         // anchor block given by SetErrorHAB, 0 until then
    bool setUp;                // the thread may load catalogue texts (always, once it has a record)
    long code;                 // last error code, 0 for none
    char message[KZ_MESSAGE_MAX + 1];
    char location[KZ_LOCATION_SIZE];  // "LOC: %s:%ld" or empty
    long hold;                 // errors neither recorded nor cleared while above 0
    long* userErrorBuffer;     // where EMsg stores the code it shows
    char format[KZ_FORMAT_BUFFER_SIZE];  // the thread's formatting buffer
};

// The calling thread's record, made on first use; null when it cannot be
// allocated (then every operation does nothing and returns its usual result).
KZTHREADERROR* ThreadError();

// The one writer of a record: held: nothing; code 0: clear; else the code,
// the text (cut to KZ_MESSAGE_MAX) and the location (file null: none).
long RecordError(KZTHREADERROR* rec, long code, const char* text, const char* file, long line);
